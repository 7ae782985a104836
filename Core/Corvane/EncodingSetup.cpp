#include "EncodingSetup.h"

#include "SyncErrorCodes.h"
#include "SyncManager.h"

#include <atomic>

namespace {

constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

constexpr uint32_t kDefaultEncodingNumber = 3;
std::atomic<uint32_t> encodingNumber{kDefaultEncodingNumber};

} // namespace

void setupEncodingWithSyncManager(SyncManager &manager)
{
    uint32_t number = kDefaultEncodingNumber;
    uint32_t value = 0;
    if (manager.readFeature(code("psys"), 11, &value) == kSyncErrNone)
        number = value;
    if (manager.readFeature(code("dCJK"), 2003, &value) == kSyncErrNone)
        number = value;
    encodingNumber = number;
}

void setupSpecialPIMInfoWithSyncManager(const QVariantMap &info, SyncManager &manager)
{
    if (info.isEmpty())
        return;
    uint32_t deviceId = 0;
    uint32_t companyId = 0;
    (void)manager.readFeature(code("psys"), 21, &deviceId);
    (void)manager.readFeature(code("psys"), 20, &companyId);
}

uint32_t handheldEncodingNumber()
{
    return encodingNumber;
}
