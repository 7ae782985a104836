/*
 * Unwraps the two handheld value types and appends their 16-bit words.
 */
#include "PIMBigEndianMutableData.h"

void PIMBigEndianMutableData::appendInt(DateType date)
{
    appendInt(date.value);
}

void PIMBigEndianMutableData::appendInt(AddressDBBirthdayFlags flags)
{
    appendInt(flags.value);
}
