#pragma once

#include "ConnectionInfo.h"
#include "USBDevice.h"

#include <QString>

#include <functional>
#include <optional>

namespace Kx {

// The bulk pair a session runs on, and the writes and reads over it.
class USBPipes
{
public:
    // Device-list flags that change how the pair is used.
    static constexpr uint32_t kPauseAfterShortWrite = 0x0002;
    static constexpr uint32_t kSkipMissingCreator = 0x0008;
    static constexpr uint32_t kSearchUpwards = 0x0010;

    USBPipes(USBDevice &device, uint32_t flags) : mDevice(device), mFlags(flags) {}

    // Asks for the connection information: the extended form, then the old
    // one when the extended form gives no port, with the control requests
    // the model wants around them (USBQuirks). None when neither answers.
    // `log`, when given, receives a line on each step.
    using Logger = std::function<void(const QString &line)>;
    static std::optional<ConnectionInfo> requestConnectionInfo(USBDevice &device, const Logger &log = {});

    // Picks the pair for `creator` ('ppp_' or 'sync'); `lastPass` allows the
    // fixed 4/3 guess when the information names nothing. True when both
    // pipes were found.
    bool choose(const std::optional<ConnectionInfo> &info, uint32_t creator, bool lastPass);

    // 0, or -1. A short write to a handheld flagged for it is followed by a
    // 3-tick pause.
    int write(const QByteArray &bytes);
    // Reads at least one whole packet of the in-endpoint's size.
    int read(int wanted, int timeoutMs, QByteArray *bytes);
    // Clears a stall of the in-pipe: 0, or a negative error.
    int clearInputStall();

    std::optional<USBDevice::Endpoint> input() const { return mInput; }
    std::optional<USBDevice::Endpoint> output() const { return mOutput; }

private:
    bool pick(uint8_t inNumber, uint8_t outNumber);
    void searchAll();

    USBDevice &mDevice;
    uint32_t mFlags;
    std::optional<USBDevice::Endpoint> mInput;
    std::optional<USBDevice::Endpoint> mOutput;
};

} // namespace Kx
