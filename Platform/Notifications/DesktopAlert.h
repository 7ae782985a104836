#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace Kx {

// An alert that does not hold up its program: it goes to the desktop's
// notification service (org.freedesktop.Notifications on the session bus)
// with one action per button; where that service offers no actions, to the
// menu-bar item, which shows it as a dialog (MenuBarAlertProtocol); where
// neither is there, to the debug log only. answered() tells which button was
// chosen, or kClosed.
//
// Main thread only (its bus connection delivers there). Destroying an open
// alert closes it.
class DesktopAlert : public QObject
{
    Q_OBJECT
public:
    // The answer of an alert closed without a button: by the user, by the
    // server, by close(), or one that could only be logged.
    static constexpr char kClosed[] = "closed";

    // The notification service's urgency levels.
    enum class Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };

    // Where show() sent the alert.
    enum class Route { NotShown, Notification, MenuBar, DebugLog };

    DesktopAlert(QString title, QString text, QStringList buttons, QObject *parent = nullptr);
    ~DesktopAlert() override;

    // Before show(): the icon's theme name (empty: none), the urgency
    // (Normal unless set), and the id of an earlier notification this one
    // takes the place of (0: a new one; only the notification service
    // uses it).
    void setIconName(const QString &iconName) { mIconName = iconName; }
    void setUrgency(Urgency urgency) { mUrgency = urgency; }
    void setReplacesId(quint32 id) { mReplacesId = id; }

    // Shows the alert once. True when it is on screen (a notification or
    // the menu-bar item's dialog); false when it only went to the debug
    // log, which answers kClosed from the event loop.
    bool show();

    // Takes the alert off the screen; answered(kClosed) follows at once
    // unless an answer came already. Safe to call at any time.
    void close();

    // Stops following the alert: it stays on screen after this object is
    // gone, and no answer comes. For a program that ends straight after
    // showing it.
    void detach();

    bool isOpen() const { return mOpen; }
    Route route() const { return mRoute; }
    // The notification service's id of the alert (0 on the other routes),
    // for a later alert's setReplacesId.
    quint32 notificationId() const { return mNotificationId; }
    // The chosen button's label, kClosed, or empty while no answer came.
    const QString &answer() const { return mAnswer; }
    // The chosen button's index, -1 for kClosed or no answer yet.
    int answerIndex() const { return mAnswerIndex; }

    const QString &title() const { return mTitle; }
    const QString &text() const { return mText; }
    const QStringList &buttons() const { return mButtons; }

    // Where the debug-log route writes: each program points it at its own
    // debug log at start; unset, lines go to Qt's logging. Not thread-safe:
    // set once before alerts are shown.
    using LogFunction = void (*)(const QString &line);
    static void setLogFunction(LogFunction log);

signals:
    // Once per alert: the chosen button's label, or kClosed.
    void answered(const QString &answer);

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);
    void onAlertAnswered(const QString &identifier, int button);

private:
    bool showAsNotification(const QStringList &capabilities);
    bool showOnMenuBar();
    void finish(int buttonIndex);
    void disconnectSignals();

    QString mTitle;
    QString mText;
    QStringList mButtons;
    QString mIconName;
    Urgency mUrgency = Urgency::Normal;
    quint32 mReplacesId = 0;

    Route mRoute = Route::NotShown;
    bool mOpen = false;
    bool mShown = false;
    quint32 mNotificationId = 0;
    QString mMenuBarName;
    QString mMenuBarIdentifier;
    QString mAnswer;
    int mAnswerIndex = -1;
};

} // namespace Kx
