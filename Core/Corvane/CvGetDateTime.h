#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The current local time in the handheld's clock format: seconds since
// 1 January 1904 in the local time zone, modulo 2^32.
uint32_t CvGetDateTime(void);

#ifdef __cplusplus
} // extern "C"
#endif
