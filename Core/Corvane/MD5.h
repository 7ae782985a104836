#pragma once

// MD5 message digests (RFC 1321), with the kit's context layout, for
// callers that digest data themselves; the user manager's password digests
// are made with them.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MD5Context {
    uint32_t bitCount[2];   // bits digested so far, low word first
    uint32_t state[4];      // A, B, C, D
    unsigned char input[64];
    unsigned char digest[16]; // valid after MD5Final
} MD5Context;

void MD5Init(MD5Context *context);
// Digests `length` more bytes.
void MD5Update(MD5Context *context, const unsigned char *bytes, uint16_t length);
// Pads, appends the bit count and leaves the digest in context->digest.
void MD5Final(MD5Context *context);
// Digests the bytes of a NUL-terminated string, of any length, and writes
// the digest as 32 lower-case hexadecimal digits and a NUL: `out` must hold
// 33 bytes.
void MD5String(const char *string, char *out);

#ifdef __cplusplus
} // extern "C"
#endif
