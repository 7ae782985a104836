// Both task decoders over arbitrary record bytes: the first byte chooses
// the format, the rest is the record, in a buffer of exactly its size. A
// decoded record is packed and turned into its dictionary too.

#include "TaskModel.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size - 1 > std::numeric_limits<uint16_t>::max())
        return 0;
    const std::vector<uint8_t> record(data + 1, data + size);
    const uint8_t *bytes = record.empty() ? nullptr : record.data();
    const auto count = uint16_t(record.size());
    const TaskModel task = (data[0] & 1) ? TaskModel::fromPalmTaskData(bytes, count, 1, 0, 0)
                                         : TaskModel::fromPalmToDoData(bytes, count, 1, 0, 0);
    (void)task.packPalmData();
    (void)task.dictionary();
    return 0;
}
