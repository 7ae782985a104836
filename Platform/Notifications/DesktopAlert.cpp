/*
 * Sends an alert down the first route that works: the notification service, the menu-bar item, or
 * the log. show() makes blocking calls to choose the route; the answer arrives later from the
 * event loop through a bus signal or a timer. Each ending that gives an answer runs through
 * finish(), which mOpen lets through once, while detach() clears mOpen so that no answer follows.
 * Both bus routes connect their signals before sending, and a route that fails disconnects them
 * before the next is tried.
 */
#include "DesktopAlert.h"

#include "NotificationNames.h"

#include "BusCall.h"
#include "BusNames.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QTimer>
#include <QVariantMap>

#include <utility>

namespace Kx {

namespace {

using namespace Kx::Notifications;

// How long the notification service may take to answer, including its
// start when the bus activates it; its absence is answered at once.
constexpr int kServiceCallMilliseconds = 5000;

// Shared by all alerts of the process.
DesktopAlert::LogFunction gLog = nullptr;

void writeLog(const QString &line)
{
    if (gLog)
        gLog(line);
    else
        qInfo("%s", qUtf8Printable(line));
}

QDBusMessage serviceCall(const char *member, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QLatin1String(member));
    call.setArguments(arguments);
    return call;
}

// The service's capabilities; empty when there is no service.
QStringList serviceCapabilities()
{
    // Holds up the caller until the answer or the time limit. An error and an empty list look the
    // same to show(): the service is passed over.
    const QDBusReply<QStringList> reply =
        QDBusConnection::sessionBus().call(serviceCall("GetCapabilities", {}), QDBus::Block, kServiceCallMilliseconds);
    return reply.isValid() ? reply.value() : QStringList();
}

// The first button gets kDefaultAction, the others their index as text, such as "1" for the
// second. Sending and answering both use this function, so the keys always match.
QString actionKey(qsizetype index)
{
    return index == 0 ? QLatin1String(kDefaultAction) : QString::number(index);
}

QString menuBarInterface()
{
    return interfaceForProtocol(QLatin1String(kMenuBarAlertProtocol));
}

} // namespace

DesktopAlert::DesktopAlert(QString title, QString text, QStringList buttons, QObject *parent)
    : QObject(parent), mTitle(std::move(title)), mText(std::move(text)), mButtons(std::move(buttons))
{
}

DesktopAlert::~DesktopAlert()
{
    // Nobody is left to hear the answer: only take the alert off the screen.
    blockSignals(true);
    // After detach() this does nothing, which is how the alert can outlive the object.
    close();
}

void DesktopAlert::setLogFunction(LogFunction log)
{
    gLog = log;
}

bool DesktopAlert::show()
{
    // A second call sends nothing and repeats the result of the first.
    if (mShown)
        return mRoute == Route::Notification || mRoute == Route::MenuBar;
    mShown = true;
    mOpen = true;

    const QStringList capabilities = serviceCapabilities();
    // Without actions the service could show the alert but never say which
    // button was chosen; an alert without buttons needs none.
    const bool serviceFits = !capabilities.isEmpty()
                             && (mButtons.isEmpty() || capabilities.contains(QLatin1String(kActionsCapability)));
    // A service that looks fit may still refuse the call; the menu-bar item is then tried.
    if (serviceFits && showAsNotification(capabilities))
        return true;
    if (showOnMenuBar())
        return true;

    mRoute = Route::DebugLog;
    writeLog(mTitle + QStringLiteral(": ") + mText);
    // Deferred so that show() returns before the answer comes and the caller can still connect to
    // answered(). If close() comes first, finish() finds the alert closed and does nothing; if the
    // object is gone, the timer does not fire.
    QTimer::singleShot(0, this, [this] { finish(-1); });
    return false;
}

bool DesktopAlert::showAsNotification(const QStringList &capabilities)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Connected before the call, so an answer that comes straight after it
    // is not missed.
    bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));

    QStringList actions;
    // Keys and labels alternate in one flat list: buttons OK and Cancel give kDefaultAction, OK,
    // "1", Cancel.
    for (qsizetype i = 0; i < mButtons.size(); ++i)
        actions << actionKey(i) << mButtons[i];
    // A server that reads the body as markup would take a "<" or "&" of
    // the text for a tag or an entity.
    const QString body =
        capabilities.contains(QLatin1String(kBodyMarkupCapability)) ? mText.toHtmlEscaped() : mText;
    // Sent as a byte, the type the notification protocol sets for this hint.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(uchar(mUrgency))}};
    // The order and the exact types form the call's signature, hence the explicit uint and int.
    const QVariantList arguments{QCoreApplication::applicationName(),
                                 uint(mReplacesId),
                                 mIconName,
                                 mTitle,
                                 body,
                                 actions,
                                 hints,
                                 // Never expires: an alert waits for its answer.
                                 int(0)};
    // Blocking here does not run the event loop, so a signal that arrives early is handled only
    // after the id and the route below are set, which the slots compare against.
    const QDBusReply<uint> reply = bus.call(serviceCall("Notify", arguments), QDBus::Block, kServiceCallMilliseconds);
    if (!reply.isValid()) {
        writeLog(QStringLiteral("the notification service refused the alert \"%1\": %2")
                     .arg(mTitle, reply.error().message()));
        disconnectSignals();
        return false;
    }
    mNotificationId = reply.value();
    mRoute = Route::Notification;
    return true;
}

bool DesktopAlert::showOnMenuBar()
{
    mMenuBarName = busNameFor(QLatin1String(kMenuBarAlertName));
    if (nameOwner(mMenuBarName).isEmpty())
        return false;
    static QAtomicInteger<quint32> counter;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection's unique bus name keeps programs apart and the counter keeps the alerts of
    // one program apart, as in ":1.42/1" and ":1.42/2".
    mMenuBarIdentifier = bus.baseService() + QLatin1Char('/') + QString::number(counter.fetchAndAddRelaxed(1) + 1);
    bus.connect(mMenuBarName, QLatin1String(kObjectPath), menuBarInterface(), QStringLiteral("AlertAnswered"), this,
                SLOT(onAlertAnswered(QString, int)));
    const QVariantMap alert{{QLatin1String(kAlertIdentifierKey), mMenuBarIdentifier},
                            {QLatin1String(kAlertTitleKey), mTitle},
                            {QLatin1String(kAlertTextKey), mText},
                            {QLatin1String(kAlertButtonsKey), mButtons}};
    if (!callOneWay(mMenuBarName, menuBarInterface(), QStringLiteral("ShowAlert"), {alert})) {
        disconnectSignals();
        return false;
    }
    mRoute = Route::MenuBar;
    return true;
}

void DesktopAlert::close()
{
    if (!mOpen)
        return;
    if (mRoute == Route::Notification) {
        QDBusMessage call = serviceCall("CloseNotification", {uint(mNotificationId)});
        // Closing an alert must not start a service that is no longer running.
        call.setAutoStartService(false);
        QDBusConnection::sessionBus().send(call);
    } else if (mRoute == Route::MenuBar) {
        (void)callOneWay(mMenuBarName, menuBarInterface(), QStringLiteral("CloseAlert"), {mMenuBarIdentifier});
    }
    // Answers at once, without waiting for the service; a closing signal that comes later finds
    // the alert already finished.
    finish(-1);
}

void DesktopAlert::detach()
{
    // With mOpen cleared, close(), the destructor and a late signal all pass by without effect;
    // answer() stays empty.
    mOpen = false;
    disconnectSignals();
}

void DesktopAlert::onActionInvoked(uint id, const QString &key)
{
    // The service's signals also report the notifications of other programs, so the id decides
    // whether this one is meant.
    if (!mOpen || mRoute != Route::Notification || id != mNotificationId)
        return;
    // A key that belongs to no button is ignored and the alert stays open.
    for (qsizetype i = 0; i < mButtons.size(); ++i) {
        if (actionKey(i) == key) {
            finish(int(i));
            return;
        }
    }
}

void DesktopAlert::onNotificationClosed(uint id, uint)
{
    // When a closing signal follows a chosen button, mOpen is already false and the button's
    // answer stands.
    if (mOpen && mRoute == Route::Notification && id == mNotificationId)
        finish(-1);
}

void DesktopAlert::onAlertAnswered(const QString &identifier, int button)
{
    if (!mOpen || mRoute != Route::MenuBar || identifier != mMenuBarIdentifier)
        return;
    // An index outside the button list counts as closed, so finish() can use any index from 0 up
    // without checking it again.
    finish(button >= 0 && button < mButtons.size() ? button : -1);
}

void DesktopAlert::finish(int buttonIndex)
{
    if (!mOpen)
        return;
    // The state is complete before the signal goes out: a slot can read answer() and
    // answerIndex(), and a close() from within it does nothing.
    mOpen = false;
    mAnswerIndex = buttonIndex;
    mAnswer = buttonIndex >= 0 ? mButtons[buttonIndex] : QString::fromLatin1(kClosed);
    disconnectSignals();
    emit answered(mAnswer);
}

void DesktopAlert::disconnectSignals()
{
    // Names and slot signatures have to repeat those of the connect calls exactly, or the
    // connection stays. Disconnecting one that was never made has no effect, so this serves each
    // route.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                   QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.disconnect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                   QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
    // Empty until showOnMenuBar() has been tried, so there is no connection to take down before
    // that.
    if (!mMenuBarName.isEmpty())
        bus.disconnect(mMenuBarName, QLatin1String(kObjectPath), menuBarInterface(), QStringLiteral("AlertAnswered"),
                       this, SLOT(onAlertAnswered(QString, int)));
}

} // namespace Kx
