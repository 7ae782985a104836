#include "MenuBarAlertServer.h"

#include "DesktopAlert.h"
#include "KxAlertPresenter.h"

#include "ProcessTestSupport.h"
#include "TestEnvironment.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class MenuBarAlertServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()); }
};

QAbstractButton *buttonLabelled(QDialog *dialog, const QString &label)
{
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (button->text() == label)
            return button;
    }
    return nullptr;
}

} // namespace

// With no notification service on the bus, the alert comes up as the menu-bar
// item's dialog and its button goes back to the program that asked.
TEST_F(MenuBarAlertServerTest, showsTheAlertAndAnswersTheButtonChosen)
{
    MenuBarAlertServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();

    QString shownText;
    const auto connection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented,
                                             [&](QDialog *dialog) {
                                                 if (auto *box = qobject_cast<QMessageBox *>(dialog))
                                                     shownText = box->text();
                                                 if (QAbstractButton *button =
                                                         buttonLabelled(dialog, QStringLiteral("OK & Don't Remind")))
                                                     button->click();
                                             });
    Kx::DesktopAlert alert(QStringLiteral("Corvane for Palm OS"), QStringLiteral("You have not synchronized <x>."),
                           {QStringLiteral("OK"), QStringLiteral("OK & Don't Remind")});
    QSignalSpy answered(&alert, &Kx::DesktopAlert::answered);
    ASSERT_TRUE(alert.show());
    EXPECT_EQ(alert.route(), Kx::DesktopAlert::Route::MenuBar);
    ASSERT_TRUE(Kx::Test::waitUntil([&] { return answered.size() > 0; }));
    QObject::disconnect(connection);
    EXPECT_EQ(shownText, QStringLiteral("You have not synchronized <x>."));
    EXPECT_EQ(alert.answer(), QStringLiteral("OK & Don't Remind"));
}

// A program that closes its alert (a handheld connected) takes the dialog
// off the screen; the answer is "closed", not a button.
TEST_F(MenuBarAlertServerTest, closeAlertTakesTheDialogAway)
{
    MenuBarAlertServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();

    Kx::DesktopAlert alert(QStringLiteral("Corvane for Palm OS"), QStringLiteral("reminder"), {QStringLiteral("OK")});
    // The dialog runs its own loop: the program's close arrives while it is up.
    bool wasUp = false;
    const auto connection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented, &alert,
                                             [&](QDialog *) {
                                                 wasUp = !server.currentIdentifier().isEmpty();
                                                 alert.close();
                                             });
    ASSERT_TRUE(alert.show());
    ASSERT_TRUE(Kx::Test::waitUntil([&] { return wasUp && !KxAlertPresenter::shared().isRunning(); }));
    QObject::disconnect(connection);
    EXPECT_EQ(alert.answer(), QLatin1String(Kx::DesktopAlert::kClosed));
    EXPECT_TRUE(server.currentIdentifier().isEmpty());
}
