// A conduit written against the conduit kit alone: at each HotSync it counts
// the databases in the handheld's RAM and says so in the Sync Log.
#include <CorvaneConduitAPI.h>
#include <LogFunctions.h>
#include <SyncErrorCodes.h>
#include <SyncFunctions.h>

#include <cstdio>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A plain line of the Sync Log, neither a warning nor an error.
constexpr int32_t kPlainLogEntry = -1;
constexpr int kListBatch = 16;

void showProgress(CorvaneStatusStringFn progress, const char *text)
{
    if (!progress)
        return;
    CvStringRef string = CvStringCreateWithUTF8(text);
    progress(string);
    CvRelease(string);
}

} // namespace

EXPORT int32_t CopyConduitNameAsCFStringRef(CvStringRef *outName)
{
    *outName = CvStringCreateWithUTF8("Sample Conduit");
    return 0;
}

EXPORT int32_t OpenConduitCarbon(CorvaneStatusStringFn progress, CSyncProperties *)
{
    uint32_t conduitId = 0;
    if (const uint32_t error = SyncRegisterConduit(&conduitId))
        return int32_t(error);
    showProgress(progress, "Counting the handheld's databases");

    int total = 0;
    uint16_t next = 0;
    uint32_t result = 0;
    for (;;) {
        CDbList list[kListBatch] = {};
        int32_t count = kListBatch;
        result = SyncReadDBList(0, next, 1, list, &count);
        if (count > 0)
            total += count;
        if (result != 0 || count <= 0)
            break;
        next = uint16_t(list[count - 1].m_Index + 1);
    }
    SyncUnRegisterConduit(conduitId);

    // The end of the list comes as "not found".
    if (result != 0 && result != kSyncErrNotFound) {
        LogAddEntry("Sample Conduit could not read the handheld's database list", kPlainLogEntry, 0);
        return int32_t(result);
    }
    char line[128];
    std::snprintf(line, sizeof line, "Sample Conduit: the handheld holds %d databases in RAM", total);
    LogAddEntry(line, kPlainLogEntry, 0);
    return 0;
}
