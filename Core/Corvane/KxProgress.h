#pragma once

#include <QString>

// The progress object a conduit whose flags ask for one receives for its
// sync. It forwards status text and progress to the main application's sync
// status window, sending each call one-way: a conduit never waits for the
// window to draw, nor for the bus to take it (the sync's end flushes the
// session bus once). Calls look the status object up until it is first
// found; from then on they go to its name unasked, so a window that comes
// or goes in the middle of a sync is still followed. Without it a call
// logs one debug line and does nothing.
//
// Holds no state of its own: any thread of the conduit may call it.
class KxProgress
{
public:
    // The status object's bus name for this login,
    // "com.kestrix.corvane.conduitstatus-<login>".
    static QString statusBusName();

    // True when the status object's name is owned now (one round trip to the
    // bus daemon; never waits for the main application itself).
    bool uiProxy() const;

    // Shows the text in the sync window's status line.
    void setProgressMessage(const QString &text) const;
    // `fraction` from 0.0 to 1.0; the window shows it as a percentage
    // (fraction times 100 of 100).
    void setPercentDone(float fraction) const;
    void setPercentDone(float fraction, const QString &text) const;
};
