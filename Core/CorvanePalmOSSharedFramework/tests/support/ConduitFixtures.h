#pragma once

#include "KxResourceFile.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

// Builders for the framework's tests: conduit-information resources and
// installed copies of the fixture conduits.
namespace ConduitFixtures {

struct Information {
    int16_t nativeConduit = 2;
    int32_t version = 0x0100;
    uint32_t creator = 0;
    QByteArray name;
    QByteArray directory;
    int16_t priority = 0;
    int16_t wantsUI = 0;
    QList<QByteArray> remote;
    QList<QByteArray> local;
};

// The 'CInf' resource bytes.
QByteArray conduitInformation(const Information &information);
// A resource file holding just that 'CInf' ID 0.
QByteArray conduitInformationFile(const Information &information);

bool copyFolder(const QString &from, const QString &to);
bool writeFile(const QString &path, const QByteArray &bytes);

// Copies the fragment fixture to `path`, marks it 'Gld9' and writes its
// resource file beside it.
bool installFragment(const QString &path, const Information &information);
// Copies the Carbon fixture bundle to `path` and writes its Localized.rsrc.
bool installCarbonBundle(const QString &path, const Information &information);
// Rewrites keys of a bundle's Info.plist (an invalid value removes the key).
bool editInfoPlist(const QString &bundlePath, const QVariantMap &changes);

} // namespace ConduitFixtures
