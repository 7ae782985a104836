/*
 * Finds the bulk in and out endpoints a session uses and moves its data over them. A caller gets
 * the connection information from the static request, hands it to choose(), then writes and reads.
 * choose() tries a port's endpoint numbers through pick() and, when they give no full pair, takes
 * bulk endpoints through searchAll(). Both fill the same two optional endpoints, which choose()
 * empties first; an operation whose endpoint is unset returns -1.
 */
#include "USBPipes.h"

#include "Timing.h"
#include "USBQuirks.h"

namespace Kx {

namespace {

// Standard device-to-host requests some devices want first.
constexpr uint8_t kStandardIn = 0x80;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kGetInterface = 10;

// Bit 7 of an endpoint address is its direction: 0x82 is in, 0x02 is out.
bool isIn(const USBDevice::Endpoint &e)
{
    return (e.address & 0x80) != 0;
}

} // namespace

std::optional<ConnectionInfo> USBPipes::requestConnectionInfo(USBDevice &device, const Logger &log)
{
    const auto say = [&log](const QString &line) {
        if (log)
            log(line);
    };
    const auto request = [&](uint8_t which, QByteArray *reply) {
        const int result = device.controlIn(ConnectionInfo::kRequestType, which, 0, 0, ConnectionInfo::kReplyLength,
                                            reply);
        // Failures are only logged here; the caller sees false and goes on to its next step.
        if (result == USBDevice::kPipeStalled)
            say(QStringLiteral("QueryAppsAndPipes - control pipe stalled."));
        else if (result < 0)
            say(QStringLiteral("QueryAppsAndPipes - ControlRequest error 0x%1.")
                    .arg(QString::number(uint32_t(result), 16).rightJustified(8, QLatin1Char('0')).toUpper()));
        // A reply of no bytes is no answer either.
        return result > 0;
    };

    const USBQuirks::Setup setup = USBQuirks::setupFor(device.vendorID(), device.productID());
    if (setup == USBQuirks::Setup::NoControlRequests)
        return std::nullopt;
    // Neither the results nor the bytes are looked at, so a model that refuses these two still
    // gets the extended request.
    if (setup == USBQuirks::Setup::EarlySony) {
        QByteArray one;
        device.controlIn(kStandardIn, kGetConfiguration, 0, 0, 1, &one);
        device.controlIn(kStandardIn, kGetInterface, 0, 0, 1, &one);
    }

    say(QStringLiteral("QueryAppsAndPipes"));
    std::optional<ConnectionInfo> info;
    QByteArray reply;
    if (request(ConnectionInfo::kGetExtConnectionInfo, &reply)) {
        say(QStringLiteral("QueryAppsAndPipes - new style connection info."));
        info = ConnectionInfo::parseExtended(reply);
    }
    if (setup == USBQuirks::Setup::Tapwave) {
        // The repeats only satisfy the device: the first answer stands, so a
        // failed first request still falls back to the old form.
        for (int repeat = 0; repeat < 2; ++repeat) {
            QByteArray ignored;
            device.controlIn(ConnectionInfo::kRequestType, ConnectionInfo::kGetExtConnectionInfo, 0, 0,
                             ConnectionInfo::kReplyLength, &ignored);
        }
    }
    // Tests the parsed information, not whether a reply came: an extended reply of four zero bytes
    // is an answer but names no port, and still leads here.
    if (!info) {
        reply.clear();
        if (request(ConnectionInfo::kGetConnectionInfo, &reply)) {
            say(QStringLiteral("QueryAppsAndPipes - old style connection info."));
            info = ConnectionInfo::parseOld(reply);
        }
    }
    if (setup != USBQuirks::Setup::Tapwave) {
        QByteArray available;
        device.controlIn(ConnectionInfo::kRequestType, ConnectionInfo::kBytesAvailable, 0, 0, 2, &available);
    }
    return info;
}

// Compares only the low four bits, so 2 and 0x82 both match in-address 0x82, and keeps the first
// bulk match for each direction. A half match stays set and gives false; searchAll() clears it.
bool USBPipes::pick(uint8_t inNumber, uint8_t outNumber)
{
    for (const USBDevice::Endpoint &e : mDevice.endpoints()) {
        if (!e.bulk)
            continue;
        const uint8_t number = e.address & 0x0F;
        if (isIn(e) && number == (inNumber & 0x0F) && !mInput)
            mInput = e;
        else if (!isIn(e) && number == (outNumber & 0x0F) && !mOutput)
            mOutput = e;
    }
    return mInput && mOutput;
}

// The directions are filled independently from the endpoint list. For 0x81, 0x01, 0x82, 0x02 the
// default backward walk takes 0x82 and 0x02, while kSearchUpwards takes 0x81 and 0x01.
void USBPipes::searchAll()
{
    mInput.reset();
    mOutput.reset();
    QList<USBDevice::Endpoint> all = mDevice.endpoints();
    if (!(mFlags & kSearchUpwards))
        std::reverse(all.begin(), all.end());
    for (const USBDevice::Endpoint &e : all) {
        if (!e.bulk)
            continue;
        if (isIn(e) && !mInput)
            mInput = e;
        else if (!isIn(e) && !mOutput)
            mOutput = e;
    }
}

bool USBPipes::choose(const std::optional<ConnectionInfo> &info, uint32_t creator, bool lastPass)
{
    mInput.reset();
    mOutput.reset();
    std::optional<ConnectionInfo::Port> port = info ? info->find(creator) : std::nullopt;
    // With kSkipMissingCreator the attempt ends before any guess, both endpoints empty. Otherwise
    // an earlier pass borrows the first listed port, and the last pass ignores the list and tries
    // the fixed numbers.
    if (!port) {
        if (mFlags & kSkipMissingCreator)
            return false;
        if (!lastPass && info && !info->ports.isEmpty())
            port = info->ports.first();
        else if (lastPass)
            port = ConnectionInfo::Port{0, 4, 3};
    }
    if (!port || !pick(port->inEndpoint, port->outEndpoint))
        searchAll();
    return mInput && mOutput;
}

int USBPipes::write(const QByteArray &bytes)
{
    if (!mOutput || mDevice.bulkWrite(mOutput->address, bytes) != 0)
        return -1;
    if ((mFlags & kPauseAfterShortWrite) && bytes.size() < 64)
        Kx::Timing::sleep(std::chrono::milliseconds(50)); // 3 ticks
    return 0;
}

int USBPipes::read(int wanted, int timeoutMs, QByteArray *bytes)
{
    if (!mInput)
        return -1;
    // Asking for less than a packet could not hold what the device sends: 6 wanted bytes on a
    // 512-byte endpoint become a request for 512.
    int size = std::max(mInput->maxPacketSize, wanted);
    if (size <= 0)
        size = 64;
    return mDevice.bulkRead(mInput->address, size, timeoutMs, bytes);
}

int USBPipes::clearInputStall()
{
    return mInput ? mDevice.clearHalt(mInput->address) : -1;
}

} // namespace Kx
