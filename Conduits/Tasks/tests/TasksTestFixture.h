#pragma once

#include "CvTaskConduit.h"
#include "PIMSyncFixture.h"

#include <QMap>
#include <QStringList>
#include <QVariantMap>

// The tasks conduit as built, its resources from the staged bundle.
class TestTasksConduit : public CvTaskConduit
{
public:
    TestTasksConduit();
};

// Whole syncs of the tasks conduit at noon UTC on 20 February 2021: the
// handheld holds the databases scripted before start().
class TasksFixture : public PIMSyncFixture
{
protected:
    TasksFixture();
    void SetUp() override;

    // The handheld's ToDoDB from the test data.
    static FakeMonitor::Database toDoDatabase();
    QList<FakeMonitor::Record> handheldRecords(const QByteArray &name = "ToDoDB") const;
    int32_t runSync(uint8_t firstDevice = 0, uint8_t syncType = 0);
    TestTasksConduit &conduit() { return static_cast<TestTasksConduit &>(*mConduit); }

    QString clientIdentifier() const;
    ISyncClient &desktop();
    // Pushes the records (identifier -> record), accepts what comes, commits.
    void desktopSync(const QMap<QString, QVariantMap> &records, const QStringList &deletions = {});
    QVariantMap truthRecords(const QStringList &entities, bool asClient = false) const;
    QVariantMap tasks(bool asClient = false) const;
    // The global identifier of the truth's calendar of that title.
    QString calendarNamed(const QString &title) const;
};
