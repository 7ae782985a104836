/*
 * Reads the keys of a section from an INI stream and writes their values, converted, into
 * destinations the caller supplies. IniReadKey wraps a single key in a request table for
 * IniReadKeys, which opens the file and hands the stream to IniReadKeysFromStream for the line by
 * line work. A null key ends a request table. Destinations of keys that are not found stay
 * untouched, so defaults can be put there beforehand.
 */
#include "IniReader.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr size_t kLineCapacity = 1024;

bool isBlank(char c)
{
    // The cast matters: isspace is undefined for negative values other than EOF, which a byte
    // above 127 gives where char is signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void trimTrailingBlanks(std::string &text)
{
    while (!text.empty() && isBlank(text.back()))
        text.pop_back();
}

// An exact header matches in any letter case. A section starting with * matches by its ending,
// with case: "*Profile" makes the tail "Profile]", found in "[Home Profile]".
bool headerMatches(const std::string &current, const std::string &requested, const char *section)
{
    if (strcasecmp(current.c_str(), requested.c_str()) == 0)
        return true;
    if (section[0] != '*')
        return false;
    const std::string tail = std::string(section + 1) + ']';
    return current.find(tail) != std::string::npos;
}

// The key and value of a line inside a matching section.
void splitLine(const char *line, std::string *key, std::string *value)
{
    const char *equals = std::strchr(line, '=');
    if (!equals) {
        *key = line;
        value->clear();
        return;
    }
    key->assign(line, size_t(equals - line));
    trimTrailingBlanks(*key);
    const char *cursor = equals + 1;
    while (isBlank(*cursor))
        ++cursor;
    // Further equals signs are skipped, so a == 5 gives 5.
    while (*cursor == '=') {
        ++cursor;
        while (isBlank(*cursor))
            ++cursor;
    }
    value->assign(cursor);
    // A trailing comment, unless a quote after the last ";" shows that the
    // ";" belongs to quoted text.
    const size_t semicolon = value->rfind(';');
    // Only the last ; is looked at: 5 ; note becomes 5, while "a;b" in quotes keeps its ;.
    if (semicolon != std::string::npos && value->find('"', semicolon) == std::string::npos)
        value->erase(semicolon);
    trimTrailingBlanks(*value);
}

int32_t decimalInteger(const char *text)
{
    // As atoi reads it, without its undefined overflow: the long is cut
    // down to 32 bits.
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

bool storeValue(const IniKeyRequest &request, const std::string &value)
{
    switch (request.type) {
    case kIniText: {
        // A leading quote takes the last character with it, so "abc" in quotes stores abc. The
        // destination needs room for kIniTextCapacity bytes; request.capacity is not used here.
        std::string text = value;
        if (!text.empty() && text.front() == '"') {
            text.erase(0, 1);
            if (!text.empty())
                text.pop_back();
        }
        if (text.size() > kIniTextCapacity - 1)
            text.resize(kIniTextCapacity - 1);
        std::memcpy(request.destination, text.c_str(), text.size() + 1);
        return true;
    }
    case kIniInt8:
        *static_cast<int8_t *>(request.destination) = static_cast<int8_t>(decimalInteger(value.c_str()));
        return true;
    case kIniInt32:
    case kIniInt32Alt:
    case kIniLong:
    case kIniLongAlt:
        *static_cast<int32_t *>(request.destination) = decimalInteger(value.c_str());
        return true;
    case kIniDouble:
        *static_cast<double *>(request.destination) = std::strtod(value.c_str(), nullptr);
        return true;
    // The first letter alone decides, and the destination is a full int32_t.
    case kIniBoolean: {
        const char first = value.empty() ? '\0' : value.front();
        *static_cast<int32_t *>(request.destination) =
            (first == 'y' || first == 'Y' || first == 't' || first == 'T') ? 1 : 0;
        return true;
    }
    // Runs of separators count as one, so 1, 2,,3 fills three elements. Numbers beyond the
    // capacity are dropped, and elements past the last number keep their value.
    case kIniInt32Array: {
        auto *elements = static_cast<int32_t *>(request.destination);
        size_t stored = 0;
        size_t position = 0;
        const char *separators = " ,\t";
        while (stored < request.capacity) {
            position = value.find_first_not_of(separators, position);
            if (position == std::string::npos)
                break;
            const size_t end = value.find_first_of(separators, position);
            const std::string piece = value.substr(position, end == std::string::npos ? std::string::npos : end - position);
            elements[stored++] = decimalInteger(piece.c_str());
            if (end == std::string::npos)
                break;
            position = end;
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace

// Returns the number of values stored: a key that occurs twice counts twice and the last one wins.
// kIniBadType ends the reading at once, with earlier values already written.
int IniReadKeysFromStream(FILE *stream, const char *section, const IniKeyRequest *requests)
{
    const std::string requested = std::string("[") + section + ']';
    // Lines before the first header belong to "[]", so an empty section name reads them.
    std::string current = "[]";
    std::string key;
    std::string value;
    int count = 0;
    char buffer[kLineCapacity];
    while (std::fgets(buffer, sizeof buffer, stream)) {
        size_t length = std::strlen(buffer);
        // A line without = becomes the key whole, so a line end left on it would spoil the
        // comparison.
        while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n'))
            buffer[--length] = '\0';
        const char *line = buffer;
        while (isBlank(*line))
            ++line;
        if (*line == '\0' || *line == ';' || *line == '%' || *line == '#')
            continue;
        if (*line == '[') {
            current = line;
            continue;
        }
        if (!headerMatches(current, requested, section))
            continue;
        splitLine(line, &key, &value);
        for (const IniKeyRequest *request = requests; request->key; ++request) {
            if (strcasecmp(request->key, key.c_str()) != 0)
                continue;
            if (!storeValue(*request, value))
                return kIniBadType;
            ++count;
        }
    }
    return std::ferror(stream) ? kIniReadError : count;
}

int IniReadKeys(const char *path, const char *section, const IniKeyRequest *requests)
{
    FILE *stream = std::fopen(path, "r");
    if (!stream)
        return kIniReadError;
    const int result = IniReadKeysFromStream(stream, section, requests);
    std::fclose(stream);
    return result;
}

int IniReadKey(const char *path, const char *section, const char *key, void *destination, int32_t type,
               size_t capacity)
{
    // The second entry, with its null key, ends the loop over the requests.
    const IniKeyRequest requests[] = {{key, destination, type, capacity}, {nullptr, nullptr, 0, 0}};
    return IniReadKeys(path, section, requests);
}
