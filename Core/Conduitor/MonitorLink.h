#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Conduitor's own way to the transport monitor, beside the sync manager's:
// the connection type, the peer's address, the end of the session and a
// cancel. The sync's main thread uses it; cancelSync and isConnected may
// come from any thread, so implementations keep no unguarded state.
class MonitorLink
{
public:
    virtual ~MonitorLink();

    // Whether the monitor's object can be reached at all.
    virtual bool isAvailable() = 0;
    // 1 USB, 16 network, 256 Bluetooth; 1 when the monitor does not say.
    virtual int32_t currentConnectionType() = 0;
    virtual QString incomingIPAddressString() = 0;
    // Ends the handheld session; false when the monitor did not answer in
    // time.
    virtual bool stopSync() = 0;
    // Ends the session telling the handheld how the sync ended (0 normal,
    // 2 cancelled, 3 another error): whether the handheld had the word,
    // nullopt when the monitor did not answer.
    virtual std::optional<bool> endSync(uint16_t endCode)
    {
        (void)endCode;
        return stopSync() ? std::optional<bool>(true) : std::nullopt;
    }
    // Tells the monitor's cancel name to cancel; false when that name is
    // not there.
    virtual bool cancelSync() = 0;
    // Whether the monitor still has the handheld's link; nullopt when the
    // monitor does not say (its cancel name does not answer).
    virtual std::optional<bool> isConnected() = 0;
    // What ended the handheld's link, in the monitor's words ("connection
    // reset by the handheld"); empty when the link did not fail or the
    // monitor does not say.
    virtual QString lastLinkError() { return {}; }
    // The number of card slots the handheld reports (at most 32); 0 when
    // it has none or does not answer.
    virtual int slotCount() = 0;
};

// The monitor on the session bus: `com.kestrix.corvane.monitor-%@` and
// `com.kestrix.corvane.monitor.cancel-%@` for the login.
class BusMonitorLink final : public MonitorLink
{
public:
    bool isAvailable() override;
    int32_t currentConnectionType() override;
    QString incomingIPAddressString() override;
    bool stopSync() override;
    std::optional<bool> endSync(uint16_t endCode) override;
    bool cancelSync() override;
    std::optional<bool> isConnected() override;
    QString lastLinkError() override;
    int slotCount() override;
};
