#pragma once

#include "BusReply.h"
#include "SyncOutcome.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

// The main application as Conduitor reaches it on the session bus: its
// status object (`com.kestrix.corvane.conduitstatus-%@`,
// ConduitStatusProtocol) and its busy question
// (`com.kestrix.corvane.palmos.uistatus-%@`, UIStatusProtocol).
//
// Every call is made as the original made it through a proxy inside an
// exception handler: a main application that is gone or fails makes the
// call answer its "no" value, never throw. Usable from any thread.
//
// `statusObjectAnswers` remembers which process owns the status name, and
// the status calls go straight to it until the next time it is asked: a
// sync sends a few hundred of them. Progress and text messages are queued
// without waiting for the bus daemon; `endSync` and `terminateUI`, the last
// a sync sends, wait until all of them are out.
class MainApplicationLink
{
public:
    MainApplicationLink();

    // --- UIStatusProtocol

    // Nothing when the uistatus name is not registered.
    std::optional<bool> isBusy() const;
    void stopModalDialogs() const;
    // The liveness question of the 2.5-second check: true when `isBusy`
    // was answered within the 5-second time-out.
    bool answersBusyQuestion() const;

    // --- ConduitStatusProtocol

    // Whether the status object can be reached now.
    bool statusObjectAnswers() const;
    bool startSync() const;
    void setProgressIndeterminate() const;
    void setStatusText(const QString &text) const;
    void setUserText(const QString &text) const;
    void setConduitName(const QString &name) const;
    void setProgressMaximumValue(int32_t maximum) const;
    void setProgressCurrentValue(int32_t current) const;
    // Returns once the user dismissed the alert.
    void displayErrorAlert(const QString &text) const;
    bool verifyPassword(const QByteArray &password, uint32_t osVersion) const;
    bool selectUser() const;
    void checkSetupAssistantsWithCurrentPalmUserID() const;
    // Nothing: the handheld's own last sync time.
    void setLastSyncDateForConduit(std::optional<uint32_t> creator) const;
    // How the sync ended and why, in plain text; sent before endSync.
    void setSyncOutcome(SyncOutcome outcome, const QString &cause) const;
    void endSync(bool errorOccurred, bool conduitMessages) const;
    void terminateUI() const;

private:
    // The status name's owner as last looked up, else the name itself.
    QString statusDestination() const;
    Kx::BusReply callStatus(const char *selector, const QVariantList &arguments = {}) const;
    void sendStatus(const char *selector, const QVariantList &arguments = {}) const;
    Kx::BusReply callUIStatus(const char *selector, std::chrono::milliseconds timeout) const;

    const QString mStatusName;
    const QString mUIStatusName;
    mutable std::mutex mOwnerMutex;
    mutable QString mStatusOwner;
};
