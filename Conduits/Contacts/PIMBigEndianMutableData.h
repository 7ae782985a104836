#pragma once

#include "NSBigEndianMutableData.h"

#include <cstdint>

// The handheld's packed date: year - 1904 in bits 15-9, month in 8-5, day
// in 4-0; 0xFFFF for none.
struct DateType {
    uint16_t value = 0xFFFF;
};

// The Contacts application's birthday flags word.
struct AddressDBBirthdayFlags {
    uint16_t value = 0;
};

// The contacts record writer: big-endian integers, and the two handheld
// value types of the Contacts format.
class PIMBigEndianMutableData : public NSBigEndianMutableData
{
public:
    using NSBigEndianMutableData::NSBigEndianMutableData;
    using NSBigEndianMutableData::appendInt;

    void appendInt(DateType date);
    void appendInt(AddressDBBirthdayFlags flags);
};
