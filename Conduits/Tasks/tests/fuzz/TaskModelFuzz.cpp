// Both task decoders over arbitrary record bytes: the first byte chooses
// the format, the rest is the record, in a buffer of exactly its size. A
// decoded record is packed and turned into its dictionary too.

#include "TaskModel.h"

#include "FuzzRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<FuzzRecord> record = fuzzRecord(data, size);
    if (!record)
        return 0;
    const TaskModel task = record->secondFormat
                               ? TaskModel::fromPalmTaskData(record->data(), record->size(), 1, 0, 0)
                               : TaskModel::fromPalmToDoData(record->data(), record->size(), 1, 0, 0);
    (void)task.packPalmData();
    (void)task.dictionary();
    return 0;
}
