// Both event decoders over arbitrary record bytes: the first byte chooses
// the format (Date Book or Calendar), the rest is the record, in a buffer of
// exactly its size. A decoded record is packed and turned into its
// dictionary too.

#include "EventModel.h"

#include "FuzzRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<FuzzRecord> record = fuzzRecord(data, size);
    if (!record)
        return 0;
    const EventModel event = record->secondFormat
                                 ? EventModel::fromPalmEventData(record->data(), record->size(), 1, 0, 0)
                                 : EventModel::fromPalmDateData(record->data(), record->size(), 1, 0, 0);
    (void)event.packPalmData();
    (void)event.dictionary();
    return 0;
}
