// The settings sheet of the phone-log conduits on the offscreen platform,
// driven as a user would.

#include "CalltrailConduit.h"
#include "SMSConduit.h"

#include "Bundle.h"
#include "KxWorkspace.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The staged bundle, not one from the build tree, so the stage directory must be filled before
// these tests run.
QString calltrailBundle()
{
    return QStringLiteral(CORVANE_STAGE_DIR "/share/Palm HotSync/Conduits/KestrixCalltrailConduit.plugin");
}

// The sheet works with process-wide state: the application folders, the user manager and the user
// defaults. SetUp prepares it and TearDown resets it, so a choice stored by one test does not
// reach the next.
class PhoneLogSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mApplications.isValid());
        // The search for a viewer is confined to an empty temporary folder, so one installed on
        // the machine cannot affect the result.
        KxWorkspace::setApplicationFolders({mApplications.path()});
        UserManager::defaultManager()->addUser(QStringLiteral("Ann"));
        mConduit.setConduitBundle(*Kx::Bundle::open(calltrailBundle()));
    }
    void TearDown() override
    {
        KxWorkspace::setApplicationFolders({});
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
    }

    // Runs the sheet on `parent` and, once it is up, `steps` on it; whatever
    // the steps leave open is cancelled.
    void runSheet(QWidget *parent, const std::function<void(QDialog *)> &steps)
    {
        // configureConduit returns only after the sheet has closed, so the steps must be queued
        // before the call. The timer then fires in the sheet's own event loop, while the variables
        // captured by reference are still alive.
        QTimer::singleShot(0, [&] {
            auto *sheet = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            ASSERT_TRUE(sheet);
            EXPECT_EQ(sheet->objectName(), QString::fromLatin1(CalltrailConduit::kIdentifier));
            steps(sheet);
            // A sheet left open would keep configureConduit from returning and hang the test.
            if (sheet->isVisible())
                sheet->reject();
        });
        // The result is 0 for OK and for cancel alike, so the tests tell the two apart by the
        // stored action.
        EXPECT_EQ(mConduit.configureConduit(nullptr, QString(), parent), 0);
    }

    // The one-time action stored for the conduit, or nothing when the lookup fails. This lets a
    // test tell "no choice stored" from any stored value.
    static std::optional<uint16_t> storedAction()
    {
        uint16_t action = 0;
        if (UserManager::defaultManager()->getUserTempSyncPreferences(0, CalltrailConduit::kCreator, &action) != 0)
            return std::nullopt;
        return action;
    }

    // A viewer whose program leaves a mark when it starts.
    QString installViewer()
    {
        // The bundle goes into the only folder searched for applications, so from this call on the
        // viewer can be found.
        const QString bundle = mApplications.filePath(QStringLiteral("Calltrail.app"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/Linux"));
        EXPECT_TRUE(Kx::writePropertyListFile(bundle + QStringLiteral("/Contents/Info.plist"),
                                              QVariantMap{{"CFBundleIdentifier", "com.kestrix.corvane.calltrail"},
                                                          {"CFBundleName", "Calltrail"},
                                                          {"CFBundleExecutable", "Calltrail"}},
                                              Kx::PropertyListFormat::Xml, 0644));
        const QString mark = mApplications.filePath(QStringLiteral("started"));
        QFile program(bundle + QStringLiteral("/Contents/Linux/Calltrail"));
        EXPECT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\ntouch '" + mark.toUtf8() + "'\n");
        program.close();
        // Without the execute permission the script could not be started.
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return mark;
    }

    QTemporaryDir mApplications;
    CalltrailConduit mConduit;
};

TEST_F(PhoneLogSheetTest, okStoresTheChosenOneTimeAction)
{
    QWidget window;
    window.show();
    runSheet(&window, [&](QDialog *sheet) {
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->parentWidget(), &window);
        // With nothing stored yet, the sheet starts on synchronizing.
        EXPECT_TRUE(sheet->findChild<QRadioButton *>(QStringLiteral("synchronizeButton"))->isChecked());
        sheet->findChild<QRadioButton *>(QStringLiteral("doNothingButton"))->click();
        sheet->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    });
    EXPECT_EQ(storedAction(), PhoneLogConduit::kActionDoNothing);
    // Doing nothing has an empty description, while synchronizing has a text, as checked further
    // down.
    EXPECT_EQ(mConduit.getActionString(nullptr, QString()), QString());

    runSheet(&window, [&](QDialog *sheet) {
        // The second sheet must show the choice stored by the first.
        EXPECT_TRUE(sheet->findChild<QRadioButton *>(QStringLiteral("doNothingButton"))->isChecked());
        sheet->findChild<QRadioButton *>(QStringLiteral("synchronizeButton"))->click();
        sheet->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    });
    EXPECT_EQ(storedAction(), PhoneLogConduit::kActionSynchronize);
    EXPECT_EQ(mConduit.getActionString(nullptr, QString()), QStringLiteral("Synchronize"));

    // The choice is changed before cancelling, so a sheet that stored on the click itself would be
    // caught.
    runSheet(&window, [&](QDialog *sheet) {
        sheet->findChild<QRadioButton *>(QStringLiteral("doNothingButton"))->click();
        sheet->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    });
    EXPECT_EQ(storedAction(), PhoneLogConduit::kActionSynchronize) << "cancel stores nothing";
}

TEST_F(PhoneLogSheetTest, viewerButtonActsAsOkOnlyWhenTheViewerOpens)
{
    // Taken inside the steps, because runSheet closes an open sheet right after them and its
    // visibility would then say nothing.
    bool stillOpen = false;
    runSheet(nullptr, [&](QDialog *sheet) {
        sheet->findChild<QRadioButton *>(QStringLiteral("doNothingButton"))->click();
        sheet->findChild<QPushButton *>(QStringLiteral("helperButton"))->click();
        stillOpen = sheet->isVisible();
    });
    EXPECT_TRUE(stillOpen) << "no viewer is installed";
    // The sheet stayed open and was then cancelled by runSheet, so the choice clicked before the
    // helper button must not have been stored.
    EXPECT_FALSE(storedAction());

    const QString mark = installViewer();
    runSheet(nullptr, [&](QDialog *sheet) {
        sheet->findChild<QRadioButton *>(QStringLiteral("doNothingButton"))->click();
        sheet->findChild<QPushButton *>(QStringLiteral("helperButton"))->click();
        stillOpen = sheet->isVisible();
    });
    // This time the button closes the sheet itself and stores the choice, as OK does.
    EXPECT_FALSE(stillOpen);
    EXPECT_EQ(storedAction(), PhoneLogConduit::kActionDoNothing);
    QElapsedTimer started;
    started.start();
    // The viewer is a separate process and may write its mark after the sheet has closed, so the
    // test looks every 20 ms for up to ten seconds.
    while (!QFile::exists(mark) && started.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_TRUE(QFile::exists(mark)) << "the viewer was started";
}

} // namespace
