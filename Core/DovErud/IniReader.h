#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The reader of the small ".ini" install descriptors that handheld software
// ships with. Plain C++ over buffered file input, independent of the rest of
// the application.

// How a value is converted and what its destination points at.
enum IniValueType : int32_t {
    kIniText = 0,        // char[kIniTextCapacity]; quotes around the value dropped
    kIniInt8 = 1,        // int8_t, the low 8 bits of a decimal integer
    kIniInt32 = 2,       // int32_t
    kIniInt32Alt = 3,    // int32_t
    kIniLong = 4,        // int32_t, read as a long
    kIniLongAlt = 5,     // int32_t, read as a long
    kIniDouble = 6,      // double
    kIniBoolean = 7,     // int32_t: 1 for a value beginning with y, Y, t or T
    kIniInt32Array = 8,  // int32_t[capacity]: pieces split at " ,\t"
};

// Size of a text destination: at most 1,023 characters and the zero.
constexpr size_t kIniTextCapacity = 1024;

// One entry of the table handed to IniReadKeys; a null key ends the table.
struct IniKeyRequest
{
    const char *key;
    void *destination;
    int32_t type;
    // Elements of an array destination (type 8); pieces beyond it are
    // dropped. Not used by the other types.
    size_t capacity = 0;
};

// Result codes besides the count of values stored.
constexpr int kIniBadType = -1;   // a matching key asked for a type outside 0 to 8
constexpr int kIniReadError = -2; // the file cannot be opened or failed while read

// Reads the whole descriptor at `path` and stores the value of every
// requested key met in a section matching `section`: the name compared
// ignoring case, or, for a name beginning with "*", any header containing
// the rest followed by "]", case kept. Answers the number of values stored
// (a key met twice counts twice, the last one winning), kIniBadType or
// kIniReadError; values stored before a failure stay stored.
int IniReadKeys(const char *path, const char *section, const IniKeyRequest *requests);

// IniReadKeys with a table of one request.
int IniReadKey(const char *path, const char *section, const char *key, void *destination, int32_t type,
               size_t capacity = 0);

// IniReadKeys over an open stream, read from its current position; the
// stream is not closed.
int IniReadKeysFromStream(FILE *stream, const char *section, const IniKeyRequest *requests);
