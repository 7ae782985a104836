#pragma once

// What the notes conduit's tests share: the handheld of the fake monitor
// loaded from a real memo database, a host bundle with a version, the
// staged conduit bundle, the truth, and one conduit run.

#include "Bundle.h"
#include "FakeMonitor.h"
#include "KitRecords.h"
#include "NotesConduit.h"

#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace NotesTest {

// The memo database of the shared testdata ("MemoDB.pdb" and the like) as
// the fake handheld holds it.
FakeMonitor::Database databaseFromFile(const QString &path);
// A bundle at `folder` that stands for the host program: Conduitor's
// identifier (which keeps the sync log) and the given short version.
QString writeHostBundle(const QString &folder, const QString &version);
// The staged conduit bundle.
Kx::Bundle conduitBundle();
// Memo text as the handheld stores it: the bytes and a NUL.
QByteArray memoBody(const QByteArray &text);

// A notes conduit made in the test binary, with the staged bundle's
// resources as its own.
class TestNotesConduit : public NotesConduit
{
public:
    TestNotesConduit();
};

class NotesSyncTest : public ::testing::Test
{
public:
    // The text of a Scriblet note record's "content".
    static QString noteText(const QVariantMap &note);

protected:
    NotesSyncTest();
    ~NotesSyncTest() override;
    void SetUp() override;
    void TearDown() override;
    // Edits the memo database before the handheld is started.
    virtual void prepareHandheld(FakeMonitor::Database &) {}

    // One sync: a fresh conduit (as Conduitor makes one per sync) run with
    // these properties.
    int32_t sync(uint8_t firstDevice = 0, uint8_t syncType = 0);
    // The current handheld user's sync log so far.
    QString syncLog() const;
    QString userFolder() const;
    QString conduitSettings(const QString &name) const;
    // The truth's records of one entity, by global identifier.
    QVariantMap truthRecords(const QString &entity) const;
    qint64 truthSequence() const;
    QVariantMap settingsFile() const;
    void writeSettingsFile(const QVariantMap &settings) const;
    // Changes the truth as the notes application would: `records` by
    // identifier (a global id for an existing record, a new one for new).
    void pushAsDesktop(const QMap<QString, QVariantMap> &records);

    QTemporaryDir mHostFolder;
    std::unique_ptr<Kx::ScopedMainBundle> mHost;
    FakeMonitor monitor;
};

} // namespace NotesTest
