/*
 * Computes MD5 digests piece by piece. The context carries the chaining state, the bit count and a
 * partly filled 64-byte block from one call to the next; update fills that block and runs
 * transform whenever it is full. MD5Init comes first, then the MD5Update calls, then MD5Final
 * once, which pads through the same update path. MD5String runs the whole sequence on a context of
 * its own.
 */
#include "MD5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// The sine table: floor(abs(sin(i + 1)) * 2^32) for i = 0..63.
constexpr uint32_t kSineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// One row per round of 16 steps, one column per i % 4: step 17 is in round 1 and rotates by
// kShifts[1][1], which is 9.
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t rotateLeft(uint32_t x, int n)
{
    // The counts in kShifts run from 4 to 23, so neither shift here reaches 32 bits, which would
    // be undefined.
    return (x << n) | (x >> (32 - n));
}

uint32_t littleEndianWord(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void storeLittleEndian(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = littleEndianWord(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        // Each round reads all 16 words once, in its own order: steps 16 to 19 take words 1, 6, 11
        // and 0.
        int k;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            k = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) % 16;
            break;
        }
        const uint32_t rotated = rotateLeft(a + f + kSineTable[i] + x[k], kShifts[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void update(MD5Context *context, const unsigned char *bytes, size_t length)
{
    // The bit count also tells how full the block is: after 70 bytes it is 560, shifted right by 3
    // that is 70, and the low six bits give 6 buffered bytes. It must be read before the count
    // grows.
    size_t filled = (context->bitCount[0] >> 3) & 0x3f;
    const uint64_t bits = uint64_t(length) << 3;
    const uint32_t low = context->bitCount[0] + static_cast<uint32_t>(bits);
    // A sum smaller than before means the low word wrapped, so one carries over: 0xfffffff8 plus 8
    // gives 0.
    if (low < context->bitCount[0])
        ++context->bitCount[1];
    context->bitCount[0] = low;
    context->bitCount[1] += static_cast<uint32_t>(bits >> 32);

    while (length > 0) {
        const size_t take = std::min(length, 64 - filled);
        std::memcpy(context->input + filled, bytes, take);
        filled += take;
        bytes += take;
        length -= take;
        if (filled == 64) {
            transform(context->state, context->input);
            filled = 0;
        }
    }
}

} // namespace

extern "C" {

void MD5Init(MD5Context *context)
{
    std::memset(context, 0, sizeof *context);
    std::memcpy(context->state, kInitialState, sizeof kInitialState);
}

void MD5Update(MD5Context *context, const unsigned char *bytes, uint16_t length)
{
    update(context, bytes, length);
}

void MD5Final(MD5Context *context)
{
    // The count is saved before padding, because update adds the padding's own bits to bitCount.
    unsigned char lengthBytes[8];
    storeLittleEndian(lengthBytes, context->bitCount[0]);
    storeLittleEndian(lengthBytes + 4, context->bitCount[1]);

    static const unsigned char padding[64] = {0x80};
    const size_t filled = (context->bitCount[0] >> 3) & 0x3f;
    // Padding stops at byte 56 of a block, leaving 8 for the count, and is at least 1 byte, for
    // the 0x80 mark: 55 filled bytes take 1, while 56 take 64 and run into another block.
    const size_t padLength = filled < 56 ? 56 - filled : 120 - filled;
    update(context, padding, padLength);
    update(context, lengthBytes, sizeof lengthBytes);

    for (int i = 0; i < 4; ++i)
        storeLittleEndian(context->digest + 4 * i, context->state[i]);
}

void MD5String(const char *string, char *out)
{
    MD5Context context;
    MD5Init(&context);
    // The whole string, however long: a count cut to 16 bits would digest
    // only part of a long one.
    update(&context, reinterpret_cast<const unsigned char *>(string), std::strlen(string));
    MD5Final(&context);
    // Each pass writes two digits and a NUL that the next pass overwrites; the last NUL lands at
    // out[32].
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", context.digest[i]);
}

} // extern "C"
