/*
 * Compares the value's integer form with the limit; what toInt cannot convert counts as 0 and
 * passes.
 */
#include "KxLessThanMaxCategories.h"

QVariant KxLessThanMaxCategories::transformedValue(const QVariant &value)
{
    return value.toInt() <= kMaxCategories;
}
