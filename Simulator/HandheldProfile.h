#pragma once

#include "Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace HandheldSim {

struct HandheldUser {
    QByteArray name;     // handheld encoding, no NUL
    QByteArray password; // any bytes
    quint32 userId = 0;
    quint32 viewerId = 0;
    quint32 lastSyncPc = 0;
    QDateTime successfulSyncDate; // local wall-clock; invalid = never
    QDateTime lastSyncDate;
    bool operator==(const HandheldUser &) const = default;
};

struct HandheldSystem {
    quint32 romVersion = 0x05403017;
    quint32 locale = 0x00010000;
    QByteArray productId = QByteArray::fromHex("00020000");
    QByteArray productName = "Simulated Handheld";
    quint16 dlpMajor = 1;
    quint16 dlpMinor = 2;
    quint16 compatibleMajor = 3;
    quint16 compatibleMinor = 0;
    quint32 maxRecordSize = 0xFFE1;
    QString encoding = QStringLiteral("Windows-1252");
    bool operator==(const HandheldSystem &) const = default;
};

struct HandheldFeature {
    quint32 creator = 0;
    quint16 number = 0;
    quint32 value = 0;
    bool operator==(const HandheldFeature &) const = default;
};

struct HandheldPreference {
    quint32 creator = 0;
    quint16 id = 0;
    quint16 version = 0;
    bool isBackedUp = true; // the backed-up (saved) store, else the unsaved one
    QByteArray data;
    bool operator==(const HandheldPreference &) const = default;
};

struct HandheldNetSyncInfo {
    quint8 lanSync = 0;
    QByteArray hostName;
    QByteArray hostAddress;
    QByteArray subnetMask;
    bool operator==(const HandheldNetSyncInfo &) const = default;
};

// What the suite's handheld application ('CORV') answers to remote calls.
struct HandheldApplicationAnswers {
    bool isInstalled = true;
    QStringList acceptedFileTypes{QStringLiteral(".jpg"), QStringLiteral(".mp3"), QStringLiteral(".txt")};
    quint16 hiddenVolume = 0;
    quint32 videoKind = 0;
    bool hasSonyFolders = false;
    // The media application ('SYME') of handhelds that carry one.
    bool hasSyncMedia = false;
    bool operator==(const HandheldApplicationAnswers &) const = default;
};

// Everything of the handheld that is not a database or a card file:
// profile.plist of the handheld folder.
struct HandheldProfile {
    HandheldUser user;
    HandheldSystem system;
    QList<HandheldFeature> features;
    QList<HandheldPreference> preferences;
    HandheldNetSyncInfo netSync;
    HandheldApplicationAnswers application;
    // The handheld clock runs this many seconds ahead of the host's local time.
    qint64 clockOffsetSeconds = 0;
    QStringList syncLog;
    bool isResetPending = false;

    static HandheldProfile defaults();
    static Kx::Result<HandheldProfile> fromVariant(const QVariantMap &map);
    QVariantMap toVariant() const;

    bool operator==(const HandheldProfile &) const = default;
};

} // namespace HandheldSim
