#pragma once

#include "FakeMonitor.h"
#include "ISyncClient.h"
#include "KitRecords.h"
#include "PIMSyncFixture.h"
#include "PIMTestConduit.h"

#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

// The host process's identity, the private bus, a fresh truth with the
// built-in schemas, the handheld user "Ada" and a fake monitor whose
// handheld has the test conduit's contacts database.
class PIMFixture : public PIMSyncFixture
{
protected:
    PIMFixture();

    // Starts the monitor with the database as scripted so far.
    void start();
    void addContact(uint32_t id, const QString &first, const QString &last, const QString &phone,
                    uint8_t attributes = 0, int16_t category = 0);
    QList<FakeMonitor::Record> handheldRecords() const;
    // The conduit, made once the monitor runs.
    PIMTestConduit &conduit();
    // One sync of the conduit with the given sync properties.
    int32_t runSync(uint8_t firstDevice = 1, uint8_t syncType = 0);
    PIMTestSync &engine() { return *conduit().lastEngine; }

    QByteArray clientsDump() const;
    QByteArray truthDump() const;

    // The desktop side: a client of its own in the same truth.
    ISyncClient &desktop();
    // Pushes the records (identifier -> record) and deletions, accepts what
    // comes, commits.
    void desktopSync(const QMap<QString, QVariantMap> &records, const QStringList &deletions = {});
    static QVariantMap contact(const QString &first, const QString &last, const QStringList &phones = {});
    static QVariantMap phone(const QString &contactIdentifier, const QString &value);
    // Truth records of the entity, identifier -> record, in global ids.
    QVariantMap truthRecords(const QString &entity) const;

    FakeMonitor::Database contacts;
};
