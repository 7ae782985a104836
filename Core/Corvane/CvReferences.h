#pragma once

// Reference-counted objects the framework's C functions hand out and take:
// strings and file URLs. A function whose documentation says the caller owns
// what it hands out gives a reference the caller gives back with CvRelease;
// arguments are borrowed. Counting is thread-safe; an object itself is
// immutable.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct CvObject *CvTypeRef;
typedef const struct CvObject *CvStringRef;
typedef const struct CvObject *CvURLRef;

// Adds a reference and answers the object; null stays null.
CvTypeRef CvRetain(CvTypeRef object);
// Drops a reference; the last one frees the object. Null is ignored.
void CvRelease(CvTypeRef object);
// The object's reference count; 0 for null.
int32_t CvGetRetainCount(CvTypeRef object);

// A string from NUL-terminated UTF-8; null for a null argument or bytes that
// are not UTF-8. The caller owns it.
CvStringRef CvStringCreateWithUTF8(const char *text);
// The string's UTF-8 length in bytes, without a terminator; 0 for null or a
// URL.
size_t CvStringGetUTF8Length(CvStringRef string);
// Copies the string as UTF-8 with a terminating NUL into `buffer`. False,
// with the buffer untouched, when it is null, too small, or not a string.
int CvStringGetUTF8(CvStringRef string, char *buffer, size_t capacity);

// A file URL of an absolute path (NUL-terminated UTF-8); null for a null,
// empty or relative path. The caller owns it.
CvURLRef CvURLCreateWithPath(const char *path);
// The URL's path as a new string the caller owns; null when `url` is not a
// URL.
CvStringRef CvURLCopyPath(CvURLRef url);

#ifdef __cplusplus
} // extern "C"
#endif
