/*
 * Feeds arbitrary bytes to the INI reader through an in-memory stream, asking for keys of several
 * value kinds in three sections in turn, and ignores what the reader answers.
 */
#include "IniReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!data || size == 0)
        return 0;
    // fmemopen needs a writable buffer in some libc versions; the reader
    // only reads it.
    FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!stream)
        return 0;
    char text[kIniTextCapacity];
    int32_t number = 0;
    int8_t small = 0;
    double real = 0;
    int32_t array[4] = {};
    const IniKeyRequest requests[] = {{"Welcome", text, kIniText},     {"PalmFiles", &number, kIniLong},
                                      {"Small", &small, kIniInt8},     {"Real", &real, kIniDouble},
                                      {"Flag", &number, kIniBoolean},  {"List", array, kIniInt32Array, 4},
                                      {nullptr, nullptr, 0}};
    for (const char *section : {"SimpleInstaller", "*Install", ""}) {
        // Each pass has to start at the first byte again, because the previous one leaves the
        // position wherever its reading stopped.
        std::rewind(stream);
        (void)IniReadKeysFromStream(stream, section, requests);
    }
    std::fclose(stream);
    return 0;
}
