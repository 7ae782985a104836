/*
 * Converts big-endian integers to host order through one template behind three typed overloads.
 */
#include "KxReadBigIntToHost.h"

#include <QtEndian>

#include <cstdio>

namespace {

// The signedness of T decides the reading: bytes FF FE give -2 as int16_t.
template <typename T>
void readBig(const void *bigEndian, T *outInt)
{
    if (!outInt) {
        std::fputs("KxReadBigIntToHost: outInt can't be nil!\n", stderr);
        return;
    }
    *outInt = qFromBigEndian<T>(bigEndian);
}

} // namespace

void KxReadBigIntToHost(const void *bigEndian, int16_t *outInt)
{
    readBig(bigEndian, outInt);
}

void KxReadBigIntToHost(const void *bigEndian, int32_t *outInt)
{
    readBig(bigEndian, outInt);
}

void KxReadBigIntToHost(const void *bigEndian, uint32_t *outInt)
{
    readBig(bigEndian, outInt);
}
