#pragma once

#include <cstdint>

// Read an integer stored big-endian at any address, aligned or not, into
// host order. A null output writes a console message and stores nothing.
void KxReadBigIntToHost(const void *bigEndian, int16_t *outInt);
void KxReadBigIntToHost(const void *bigEndian, int32_t *outInt);
void KxReadBigIntToHost(const void *bigEndian, uint32_t *outInt);
