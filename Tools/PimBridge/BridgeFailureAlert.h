#pragma once

#include <QString>

#include <memory>

namespace Kx {
class DesktopAlert;
}

// Tells the user that the bridge failed, through the desktop's
// notifications: while one failure is on screen a repeated one does not
// pile up, and a sync that works again takes it away.
// Home thread: the main thread.
class BridgeFailureAlert
{
public:
    BridgeFailureAlert();
    ~BridgeFailureAlert();
    BridgeFailureAlert(const BridgeFailureAlert &) = delete;
    BridgeFailureAlert &operator=(const BridgeFailureAlert &) = delete;

    static QString title();
    // The text for a failure whose cause is `reason`.
    static QString text(const QString &reason);

    // Shows the failure (and writes it to standard error).
    void show(const QString &reason);
    // The bridge works again: the last failure leaves the screen.
    void clear();
    // For a program about to end on its failure: the notification stays
    // on screen after it.
    void leaveOnScreen();

private:
    std::unique_ptr<Kx::DesktopAlert> mAlert;
};
