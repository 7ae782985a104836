#pragma once

#include "Bundle.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThread;
class QTimer;

// Asks the update server whether a newer build of the suite exists: every
// 5 seconds it checks whether the last answer is a week old, and the menu
// command checks at once. The fetch runs on a worker thread; the answer is
// judged and shown on the main thread. Main thread only otherwise.
class KxCheckForUpdates : public QObject
{
    Q_OBJECT
public:
    // What the checker asks of the main controller.
    struct Controller
    {
        // Starts a store download of the address.
        std::function<void(const QUrl &)> startDownload;
        // Shows the address in the store tab.
        std::function<void(const QUrl &)> gotoStoreURL;
    };
    enum class PeriodicCheck { On, Off };

    static constexpr const char *kVersionListPath = "/DeviceList/PalmOS/v6/Version.plist";

    // `bundle` invalid: the main bundle.
    explicit KxCheckForUpdates(Controller controller, const Kx::Bundle &bundle = Kx::Bundle(),
                               PeriodicCheck periodic = PeriodicCheck::On, QObject *parent = nullptr);
    ~KxCheckForUpdates() override;

    static bool checkForUpdatesEnabled();
    static void setCheckForUpdates(bool enabled);

    void disableUpdateTimer();
    void periodicCheck();
    // Starts a check unless one of the checker's alerts is up or a check is
    // already under way; `suppressDialogs` keeps the no-answer, up-to-date
    // and paid-upgrade alerts back.
    void checkForUpdate(bool suppressDialogs);
    bool isCheckUnderWay() const { return mCheckUnderWay; }
    // Judges a version list (none: the fetch failed) and shows the outcome.
    void checkForUpdateResult(const std::optional<QVariantMap> &list, bool suppressDialogs);

    // How web pages are opened; the desktop's browser unless replaced.
    void setOpenURL(std::function<void(const QUrl &)> open) { mOpenURL = std::move(open); }

    // "5.1.3" as its three numbers; missing ones are 0.
    static std::array<int, 3> versionNumbers(const QString &version);

signals:
    // A check's answer has been judged (after its alert, if any).
    void checkFinished();

private:
    void fetchOnWorker(const QUrl &url, bool suppressDialogs);
    QUrl downloadsPage() const;
    void forceAppToFront();
    int showAlert(const QString &text, const QStringList &buttons);

    Controller mController;
    Kx::Bundle mBundle;
    QTimer *mUpdateTimer = nullptr;
    bool mDisplayingModalDialog = false;
    std::atomic<bool> mCheckUnderWay{false};
    std::atomic<bool> mShuttingDown{false};
    QThread *mWorker = nullptr;
    std::function<void(const QUrl &)> mOpenURL;
};
