#pragma once

#include "MenuBarLogic.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QTimer;

namespace Kx {
class StatusNotifierItem;
}

// Where the menu-bar item learns about the installed conduits; tests
// replace both.
struct MenuBarSources {
    // The installed conduits' bundle file names, nothing loaded.
    std::function<QStringList()> installedConduits;
    // Each installed conduit's helper application, the conduits loaded.
    std::function<QList<HelperAnswer>()> helperAnswers;

    static MenuBarSources installed();
};

// Corvane Menu Bar's one controller: the status item (the suite's tray
// item, with the suite's icon, the state's picture over it and the last
// sync's time and result), its menu, the 30-second timer and the observers of
// the user manager's, the monitor's and the main application's
// notifications. Main thread only; the monitor calls block it for at most
// their 5-second time-out.
class MenuBarController : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kTimerInterval{30};
    static constexpr std::chrono::seconds kMonitorTimeout{5};
    static constexpr char kSharedDomain[] = "com.kestrix.corvane.palmos";
    static constexpr char kConnectionModeKey[] = "Connection Mode";

    explicit MenuBarController(MenuBarSources sources = MenuBarSources::installed(), QObject *parent = nullptr);
    ~MenuBarController() override;

    // Observers, timer, status item, helper list, first updateMenu().
    void awakeFromNib();

    void updateMenu();
    void buildMenu();
    void rebuildHelperAppArray();
    void rebuildHandheldList();
    QString currentConduitProfileName() const;

    // The monitor's state; a monitor that is missing or does not answer
    // reads as not connected in mode 0.
    bool isConnected() const;
    int isMonitorRunning(bool *connected) const;
    void launchTransportMonitor();
    void terminateTransportMonitor();

    // Actions.
    void openCorvane();
    void selectCurrentHandheld(QAction *sender);
    void selectCurrentProfile(QAction *sender);
    void launchHelperApp(QAction *sender);
    void doSynchronize();
    void doInternetSharing();
    void doNothing();
    // Ends the menu-bar item, and with it the suite's tray item.
    void quit();

    QMenu *theMenu() const { return mMenu.get(); }
    Kx::StatusNotifierItem *statusItem() const { return mStatusItem; }
    QString statusPicture() const { return mStatusPicture; }
    int synchronizationMode() const { return mSynchronizationMode; }
    const QList<HelperApp> &helperApps() const { return mHelperAppArray; }
    const QStringList &handhelds() const { return mHandhelds; }

signals:
    // After each buildMenu().
    void menuBuilt();

private:
    QAction *constructMenuItem(QMenu *menu, const QString &title, void (MenuBarController::*action)(QAction *));
    QAction *constructMenuItem(QMenu *menu, const QString &title, void (MenuBarController::*action)());
    void addHelperAppsToMenu();
    void setStatusPicture(const QString &name);
    void showLastSync();
    void setConnectionMode(int mode, const char *name);
    QString bundlePath() const;

    MenuBarSources mSources;
    std::unique_ptr<QMenu> mMenu;
    Kx::StatusNotifierItem *mStatusItem = nullptr;
    QTimer *mMainTimer = nullptr;
    int mSynchronizationMode = 0;
    QStringList mHandhelds;
    QList<HelperApp> mHelperAppArray;
    int mLastMode = -1;
    bool mLastConnected = false;
    QString mStatusPicture;
    QList<int> mObservers;
};
