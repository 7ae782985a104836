// Both contact decoders over arbitrary record bytes: the first byte chooses
// the format (Address or Contacts), the rest is the record, in a buffer of
// exactly its size. A decoded record is packed and turned into its
// dictionary too.

#include "AddressBookModel.h"

#include "FuzzRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<FuzzRecord> record = fuzzRecord(data, size);
    if (!record)
        return 0;
    const AddressBookModel contact =
        record->secondFormat ? AddressBookModel::fromContactsData(record->data(), record->size(), 1, 0, 0)
                             : AddressBookModel::fromAddressData(record->data(), record->size(), 1, 0, 0);
    (void)contact.packPalmData();
    (void)contact.dictionary();
    return 0;
}
