/*
 * Shows one modal alert at a time for the controller, plus a corrupt-installation alert that is
 * detached. mModalAlert and mDisplayingModalDialog change together: showAlert closes any earlier
 * alert before it sets them, and both the answer handler and killModalDialog reset them. The
 * answer reaches the caller's callback after that reset, so the callback may itself show another
 * alert.
 */
#include "TransportMonitorController.h"

#include "DesktopAlert.h"

void TransportMonitorController::showAlert(const QString &title, const QString &text, const QStringList &buttons,
                                           std::function<void(int button)> answered)
{
    killModalDialog();
    auto *alert = new Kx::DesktopAlert(title, text, buttons, this);
    mModalAlert = alert;
    mDisplayingModalDialog = true;
    connect(alert, &Kx::DesktopAlert::answered, this, [this, alert, answered = std::move(answered)] {
        // An earlier alert may answer after a newer one took its place; the comparison keeps it
        // from clearing the newer one's state.
        if (mModalAlert == alert) {
            mModalAlert = nullptr;
            mDisplayingModalDialog = false;
        }
        alert->deleteLater();
        if (answered)
            answered(alert->answerIndex());
    });
    alert->show();
}

void TransportMonitorController::killModalDialog()
{
    if (!mDisplayingModalDialog)
        return;
    mDisplayingModalDialog = false;
    if (Kx::DesktopAlert *alert = mModalAlert.data()) {
        mModalAlert = nullptr;
        alert->close();
    }
}

void TransportMonitorController::showInstallationCorruptAlert()
{
    Kx::DesktopAlert alert(QStringLiteral("Corvane Monitor"),
                           QStringLiteral("Corvane has detected that your installation of the software is corrupt. "
                                          "Run the Corvane application to repair the installation.")
                               + QStringLiteral("\n\n") + QStringLiteral("Corvane Monitor will now terminate."),
                           {QStringLiteral("OK")});
    alert.setIconName(QStringLiteral("dialog-error"));
    alert.show();
    alert.detach();
}
