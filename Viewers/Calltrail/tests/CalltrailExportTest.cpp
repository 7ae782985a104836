// Calls exported as comma-separated text, against golden files.
#include "CalltrailTestSupport.h"

#include "AtomicFile.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QRadioButton>
#include <QFile>

namespace {

// Waits for a scheduled export to write its file.
bool waitForFile(const QString &path)
{
    // The export is started from the event loop, so this wait has to keep processing events; a
    // plain sleep would never let it run. It gives up after ten seconds and returns false, which
    // the caller asserts. It looks only at whether the file exists, so a file left by an earlier
    // export would end the wait at once.
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(path) && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return QFile::exists(path);
}

QByteArray readAll(const QString &path)
{
    // A file that can't be opened reads as empty bytes, so a check on content or on the number of
    // lines fails instead of stopping the test here.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray golden(const char *name)
{
    // CALLTRAIL_TEST_DATA has to be a string literal, because it is joined to the slash before
    // QStringLiteral sees it.
    return readAll(QStringLiteral(CALLTRAIL_TEST_DATA "/") + QString::fromLatin1(name));
}

class CalltrailExportTest : public CalltrailFixture
{
protected:
    QString target() const { return Kx::Test::homeDir() + QStringLiteral("/Calls.csv"); }

    QList<Kx::ManagedObject *> twoCalls()
    {
        // The first call fills each field and gives the writer hard text: a line break and double
        // quotes in the notes, an apostrophe in the device, and a duration of exactly one hour.
        CallMO *a = addCall({{"type", 0},
                             {"startDate", QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7))},
                             {"duration", 3600},
                             {"number", "5551234567"},
                             {"name", "John Paul Smith (M)"},
                             {"deviceType", 0},
                             {"notes", "line one\nline \"two\""},
                             {"device", "Ann's Treo"}});
        CallMO *b = addCall({{"type", 2},
                             {"startDate", QDateTime(QDate(2026, 3, 5), QTime(23, 59, 59))},
                             {"duration", 12},
                             {"deviceType", 1},
                             {"notes", QStringLiteral("Caf\u00e9")},
                             {"device", "Treo"}});
        // An invalid QVariant leaves the number null, so the export also meets a call without a
        // number. This call has no name either.
        b->setValueForKey(QVariant(), QStringLiteral("number"));
        return {a, b};
    }
};

TEST_F(CalltrailExportTest, goldenFiles)
{
    // All three exports go to one target, so each comparison also needs the export to replace the
    // whole earlier content.
    ASSERT_TRUE(controller().exportRecords(twoCalls(), target()));
    EXPECT_EQ(readAll(target()), golden("calls.csv"));

    ASSERT_TRUE(controller().exportRecords({}, target()));
    EXPECT_EQ(readAll(target()), golden("calls-empty.csv"));

    // The arrow is U+2192, which Latin-1 can't hold, while the é of the earlier calls is U+00E9
    // and fits. That is why this call is exported alone and has its own golden file.
    CallMO *wide = addCall({{"type", 1},
                            {"startDate", QDateTime(QDate(2026, 3, 6), QTime(12, 0))},
                            {"duration", 59},
                            {"number", "5550001111"},
                            {"deviceType", 1},
                            {"notes", QStringLiteral("\u2192 call back")},
                            {"device", "Treo"}});
    ASSERT_TRUE(controller().exportRecords({wide}, target()));
    EXPECT_EQ(readAll(target()), golden("calls-utf16.csv"));
    EXPECT_TRUE(controller().errors.isEmpty());
}

TEST_F(CalltrailExportTest, withoutSelectionEveryCallOfTheStore)
{
    const QList<Kx::ManagedObject *> calls = twoCalls();
    CallMO *first = static_cast<CallMO *>(calls.first());
    // The true passed to exportToFile asks for the selected calls. With an empty selection it
    // falls back to the whole store, and the number of line breaks tells the two apart: 3 with
    // both calls, 2 with the first alone.
    controller().setSelectionProvider([] { return QList<CallMO *>(); });
    QFile::remove(target());
    controller().exportToFile(target(), true);
    ASSERT_TRUE(waitForFile(target()));
    EXPECT_EQ(readAll(target()).count('\n'), 3);

    controller().setSelectionProvider([first] { return QList<CallMO *>{first}; });
    // The first export left its file here. Without the removal the wait would return at once and
    // the old content would be counted.
    QFile::remove(target());
    controller().exportToFile(target(), true);
    ASSERT_TRUE(waitForFile(target()));
    EXPECT_EQ(readAll(target()).count('\n'), 2);
}

TEST_F(CalltrailExportTest, unwritableTargetIsReportedAndTheOldFileKept)
{
    QFile old(target());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old export\n");
    old.close();
    // This writer does the real atomic write with one operation replaced: the rename, which would
    // put the new bytes in the target's place, reports failure. An empty string means success to
    // the controller, and other text is the error message.
    controller().writer = [](const QString &path, const QByteArray &bytes) {
        Kx::AtomicFileOperations failing = Kx::AtomicFileOperations::system();
        failing.rename = [](const QString &, const QString &) { return false; };
        const auto written = Kx::writeFileAtomically(path, bytes, 0644, failing);
        return written.isOk() ? QString() : written.message();
    };
    EXPECT_FALSE(controller().exportRecords(twoCalls(), target()));
    ASSERT_EQ(controller().errors.size(), 1);
    EXPECT_TRUE(controller().errors.first().contains(target()));
    EXPECT_EQ(readAll(target()), QByteArray("old export\n"));
    // The progress sheet has to come down after a failed export as well as after a good one.
    EXPECT_FALSE(controller().progressSheet().isShown());
}

TEST_F(CalltrailExportTest, aSecondProgressRequestShowsNothingMore)
{
    controller().startProgress(QStringLiteral("one"));
    controller().startProgress(QStringLiteral("two"));
    EXPECT_EQ(controller().progressSheet().timesShown(), 1);
    EXPECT_EQ(controller().progressSheet().text(), QStringLiteral("one"));
    // Starts are not counted: a second one changes neither the text nor the number of showings,
    // and a single stop hides the sheet.
    controller().stopProgress();
    EXPECT_FALSE(controller().progressSheet().isShown());
}

} // namespace

namespace {

TEST_F(CalltrailExportTest, savePanelOffersSelectedOnlyWithASelection)
{
    const QList<Kx::ManagedObject *> calls = twoCalls();
    CallMO *first = static_cast<CallMO *>(calls.first());
    controller().handleExport();
    QFileDialog *panel = controller().exportPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->defaultSuffix(), QStringLiteral("csv"));
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    // No selection provider is set yet, so the panel has no choice between selected and all calls
    // to offer.
    EXPECT_FALSE(panel->findChild<QRadioButton *>(QStringLiteral("exportSelected")));
    panel->reject();
    // Whatever the closed panel has posted is delivered before handleExport is called again.
    QCoreApplication::processEvents();

    controller().setSelectionProvider([first] { return QList<CallMO *>{first}; });
    controller().handleExport();
    panel = controller().exportPanel();
    ASSERT_TRUE(panel);
    QRadioButton *selected = panel->findChild<QRadioButton *>(QStringLiteral("exportSelected"));
    ASSERT_TRUE(selected);
    // The click moves the export type away from 0, and the export started by fileSelected then
    // writes only the selection.
    selected->click();
    EXPECT_NE(controller().exportType(), 0);
    QFile::remove(target());
    // The signal is sent by hand in place of a user choosing a file. It starts the export, so the
    // reject that follows just closes the panel and does not cancel the writing.
    emit panel->fileSelected(target());
    panel->reject();
    ASSERT_TRUE(waitForFile(target()));
    EXPECT_EQ(readAll(target()).count('\n'), 2) << "the header and the selected call";
}

} // namespace

namespace {

TEST_F(CalltrailExportTest, scriptingExportReachesTheExport)
{
    twoCalls();
    ASSERT_TRUE(controller().publishExportCommand(QStringLiteral("com.kestrix.test.calltrail")));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("com.kestrix.test.calltrail"), QStringLiteral("/ExportCommand"),
        QStringLiteral("com.kestrix.corvane.ExportCommand"), QStringLiteral("Export"));
    call.setArguments({target(), false});
    // The message goes to this same process. send() doesn't wait for a reply; a blocking call
    // would hold up the thread whose event loop has to deliver the message.
    QDBusConnection::sessionBus().send(call);
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(target()) && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(readAll(target()).count('\n'), 3);
    // The session bus connection is shared by the whole process and outlives this test's
    // controller, so the name and the path are given back here.
    QDBusConnection::sessionBus().unregisterService(QStringLiteral("com.kestrix.test.calltrail"));
    QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/ExportCommand"));
}

} // namespace
