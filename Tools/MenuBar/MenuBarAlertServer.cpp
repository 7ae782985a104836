/*
 * Queues alerts received over the bus, shows them one at a time as modal dialogs and signals the
 * chosen button. handle() only queues or cancels; showNext() runs from the event loop, waits in
 * runAlert, sends the answer and schedules itself again while alerts are waiting. Bus calls can
 * arrive while a dialog runs its loop, so the two methods share the current identifier and the
 * closed flag.
 */
#include "MenuBarAlertServer.h"

#include "KxAlertPresenter.h"
#include "NotificationNames.h"

#include "BusNames.h"
#include "BusValues.h"

#include <QTimer>

namespace N = Kx::Notifications;

namespace {

QString alertInterface()
{
    return Kx::interfaceForProtocol(QLatin1String(N::kMenuBarAlertProtocol));
}

} // namespace

MenuBarAlertServer::MenuBarAlertServer(QObject *parent)
    : QObject(parent), mServer(Kx::busNameFor(QLatin1String(N::kMenuBarAlertName)))
{
}

MenuBarAlertServer::~MenuBarAlertServer()
{
    // The handler captures this, and mServer is destroyed after the members declared below it, so
    // serving ends while the queue still exists.
    mServer.stop();
}

bool MenuBarAlertServer::start()
{
    return mServer.serveOnCurrentThread([this](const QDBusMessage &call) { return handle(call); });
}

QDBusMessage MenuBarAlertServer::handle(const QDBusMessage &call)
{
    if (call.interface() != alertInterface())
        return call.createErrorReply(QDBusError::UnknownInterface, call.interface());
    if (call.member() == QLatin1String("ShowAlert") && call.signature() == QLatin1String("a{sv}")) {
        const QVariantMap alert = Kx::plainMap(call.arguments().value(0));
        Alert queued{alert.value(QLatin1String(N::kAlertIdentifierKey)).toString(),
                     alert.value(QLatin1String(N::kAlertTitleKey)).toString(),
                     alert.value(QLatin1String(N::kAlertTextKey)).toString(),
                     alert.value(QLatin1String(N::kAlertButtonsKey)).toStringList()};
        if (queued.identifier.isEmpty())
            return call.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("the alert has no identifier"));
        mQueue.append(queued);
        // Never shown inside the bus call: the dialog runs its own loop.
        QTimer::singleShot(0, this, &MenuBarAlertServer::showNext);
        // The choice is not known yet; the sender learns it later from the AlertAnswered signal.
        return QDBusMessage();
    }
    if (call.member() == QLatin1String("CloseAlert") && call.signature() == QLatin1String("s")) {
        const QString identifier = call.arguments().value(0).toString();
        // Without the second test an empty identifier would match when no alert is on screen.
        if (identifier == mCurrent && !mCurrent.isEmpty()) {
            // Set before the dialog is aborted, because showNext() reads it once runAlert returns
            // and sends the answer itself.
            mCurrentClosed = true;
            KxAlertPresenter::shared().abortModal();
        } else {
            for (qsizetype i = 0; i < mQueue.size(); ++i) {
                // A waiting alert never reaches showNext(), so its closed answer is sent from
                // here. An unknown identifier changes nothing.
                if (mQueue[i].identifier == identifier) {
                    mQueue.removeAt(i);
                    answer(identifier, N::kAlertClosedButton);
                    break;
                }
            }
        }
        return QDBusMessage();
    }
    return call.createErrorReply(QDBusError::UnknownMethod, call.member());
}

void MenuBarAlertServer::showNext()
{
    // A timer can fire inside the dialog's own loop; this keeps a second dialog from opening over
    // the first.
    if (mShowing || mQueue.isEmpty())
        return;
    mShowing = true;
    const Alert alert = mQueue.takeFirst();
    mCurrent = alert.identifier;
    mCurrentClosed = false;
    const int chosen = KxAlertPresenter::shared().runAlert(alert.title, alert.text, alert.buttons);
    // With two buttons, 0 and 1 are passed on, while -1 or 2 counts as closed.
    const bool closed = mCurrentClosed || chosen < 0 || chosen >= alert.buttons.size();
    mCurrent.clear();
    mShowing = false;
    answer(alert.identifier, closed ? N::kAlertClosedButton : chosen);
    // Timers that fired during the dialog returned at the first test, so the waiting alerts need a
    // new one.
    if (!mQueue.isEmpty())
        QTimer::singleShot(0, this, &MenuBarAlertServer::showNext);
}

void MenuBarAlertServer::answer(const QString &identifier, int button)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(Kx::kObjectPath), alertInterface(), QStringLiteral("AlertAnswered"));
    signal.setArguments({identifier, button});
    mServer.connection().send(signal);
}
