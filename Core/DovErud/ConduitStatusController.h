#pragma once

#include "AlertPresenter.h"
#include "SyncOutcome.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class KxDovErudController;
class QDBusMessage;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class QWidget;

namespace Kx {
class BusServer;
class DesktopAlert;
}
struct SyncOutcomeReport;

// The sync status object every HotSync reports to. It serves the status
// name (ConduitStatusProtocol) on the main thread and the busy name
// (UIStatusProtocol) on a thread of its own, shows the sync in the status
// view at the top of the main window, watches Conduitor and the monitor
// while a sync runs, and asks the handheld questions.
//
// Lives on the main thread; only isBusy() and stopModalDialogs() are called
// from the busy name's thread.
class ConduitStatusController : public QObject
{
    Q_OBJECT
public:
    // Queues the handheld application for the user unless it was queued.
    static void copyPalmAppToHandheld(const QString &userName);
    explicit ConduitStatusController(KxDovErudController *controller, QObject *parent = nullptr);
    ~ConduitStatusController() override;

    // Registers both names. False when either is taken (a second copy of the
    // application): that copy then serves neither and hears no sync.
    bool startServer();
    bool isServing() const;

    QWidget *statusView() const { return mStatusView; }
    QLabel *syncIconView() const { return mSyncIconView; }

    // --- ConduitStatusProtocol
    bool startSync();
    void endSync(bool error, bool messages);
    // How the sync ended and why; kept for the result step of the next
    // endSync (values that name no outcome are ignored).
    void setSyncOutcome(uint32_t outcome, const QString &cause);
    void setUserText(const QString &name);
    void setConduitName(const QString &name);
    // A null text is ignored.
    void setStatusText(const QString &text);
    void setStatusTextWithProgress(const QString &text, double currentValue, double maxValue);
    void setProgressIndeterminate();
    void setProgressMaximumValue(int maximum);
    void setProgressCurrentValue(int current);
    void displayErrorAlert(const QString &text);
    void terminateUI();
    // Nothing: the handheld's last sync; a creator: that conduit's.
    void setLastSyncDateForConduit(std::optional<uint32_t> creator);
    // Asks the user for the handheld's password in a window-modal sheet and
    // answers whether its encoded form equals `password` (the bytes the
    // handheld reported). No display to ask on, a cancel, a wrong password
    // or no answer in time is NO. The typed password is kept nowhere.
    bool verifyPassword(const QByteArray &password, uint32_t osVersion);
    bool selectUser();
    void checkSetupAssistantsWithCurrentPalmUserID();

    // --- UIStatusProtocol (any thread)
    bool isBusy() const;
    void stopModalDialogs();

    // --- own operations
    void cancelSyncAction();
    void terminateConduitor();
    bool doingSync() const { return mDoingSync; }
    bool forcedCancel() const { return mForcedCancel; }
    // The last result's status-bar line (also shown in the main window's
    // status bar until the next sync starts).
    QString resultStatusLine() const { return mResultStatusLine; }

    // Conduitor's executable, which the forced end looks for in the process
    // list; by default the one in the main bundle's SharedSupport.
    QString conduitorExecutablePath() const;
    void setConduitorExecutablePath(const QString &path) { mConduitorExecutablePath = path; }

    QLabel *statusField() const { return mStatusField; }
    QLabel *conduitNameField() const { return mConduitNameField; }
    QLabel *userField() const { return mUserField; }
    QProgressBar *progressIndicator() const { return mProgressIndicator; }
    QProgressBar *inConduitProgressIndicator() const { return mInConduitProgressIndicator; }
    QPushButton *cancelButton() const { return mCancelButton; }

    // The status-line text fitted into a field this wide: unchanged when it
    // fits, else cut and followed by "...".
    static QString fittedStatusText(const QString &text, const QFont &font, int fieldWidth);

signals:
    void syncStarted();
    // After the result step (alert answered, quit decided).
    void syncFinished(int resultCode);

private:
    QDBusMessage handleStatusCall(const QDBusMessage &call);
    void buildStatusView();
    void showStatusText(const QString &text);
    void periodicTask();
    void cancelTask();
    void localEndSync(bool error, bool messages);
    // How the sync ending with `code` went, for the tray.
    SyncOutcome endedAs(int code) const;
    void realLocalEndSync(int code);
    void setDate(std::optional<uint32_t> creator);
    void badgeAppIcon();
    void setupMenus(bool enabled);
    void keepDeviceAliveTask();
    int runAlert(const QString &title, const QString &text, const QStringList &buttons,
                 Alert::Style style = Alert::Style::Warning);
    bool runSelectUserWindow();
    bool runNoUserWindow();
    void stopTimers();
    void showResultStatusLine(const QString &line);
    // Tells the user of a settings file set aside as unreadable.
    void reportUnreadableSettings(const QString &aside);
    // Shows the outcome's alert; answers whether the sync history was
    // asked for, and through `aborted` whether the next sync closed it.
    bool presentOutcome(SyncOutcome outcome, const QString &cause, bool conduitMessages, bool *aborted);
    // The result as a desktop notification, when the desktop's service can
    // show its buttons: an application started for the sync waits for the
    // answer, the notification's close or the next sync, in no modal loop.
    void showResultNotification(const SyncOutcomeReport &report, int code, bool launchedForSync, bool hiddenAtStart);
    void finishResultWait(const QString &answer);
    // Ends a result wait because the next sync is starting.
    void endResultWaitForNextSync();

    KxDovErudController *mController;
    std::unique_ptr<Kx::BusServer> mStatusServer;
    std::unique_ptr<Kx::BusServer> mUIStatusServer;

    QWidget *mStatusView = nullptr;
    QLabel *mStatusField = nullptr;
    QLabel *mConduitNameField = nullptr;
    QLabel *mUserField = nullptr;
    QLabel *mSyncIconView = nullptr;
    QProgressBar *mProgressIndicator = nullptr;
    QProgressBar *mInConduitProgressIndicator = nullptr;
    std::unique_ptr<QProgressBar> mDockProgressIndicator;
    QPushButton *mCancelButton = nullptr;

    QTimer *mTimer = nullptr;
    QTimer *mCancelTimer = nullptr;
    QString mConduitorExecutablePath;

    bool mDoingSync = false;
    bool mHiddenAtStart = false;
    bool mMainWindowVisibleAtStart = false;
    bool mAbnormalTermination = false;
    bool mNormalTermination = false;
    bool mForcedCancel = false;
    bool mShowLog = false;
    std::optional<std::pair<SyncOutcome, QString>> mOutcome;
    QString mResultStatusLine;
    // Counts the syncs started, so a result step can tell that the next sync
    // began while its alert was up.
    uint64_t mSyncGeneration = 0;
    // The next sync takes over an application started for the one whose
    // result the next sync's start closed: it quits after that sync instead.
    bool mLaunchedForClosedResult = false;
    // The last result's notification (one at a time: the next takes its
    // place) and the wait of an application started for its sync.
    QPointer<Kx::DesktopAlert> mResultAlert;
    quint32 mResultNotificationId = 0;
    struct ResultWait {
        int code = 0;
        bool hiddenAtStart = false;
    };
    std::optional<ResultWait> mResultWait;
    QTimer *mResultWaitLimit = nullptr;
    int mFudgeFactor = 4;
};
