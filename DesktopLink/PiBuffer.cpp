// The C byte buffer of the interface.
#include "DesktopLink.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {

pi_buffer_t *pi_buffer_new(size_t capacity)
{
    // Zeroed memory makes an empty buffer with a null data pointer; a capacity of 0 leaves it so
    // until the first growth.
    auto *buffer = static_cast<pi_buffer_t *>(std::calloc(1, sizeof(pi_buffer_t)));
    if (!buffer)
        return nullptr;
    if (capacity) {
        buffer->data = static_cast<unsigned char *>(std::malloc(capacity));
        if (!buffer->data) {
            std::free(buffer);
            return nullptr;
        }
        buffer->allocated = capacity;
    }
    return buffer;
}

void pi_buffer_free(pi_buffer_t *buffer)
{
    if (!buffer)
        return;
    std::free(buffer->data);
    std::free(buffer);
}

void pi_buffer_clear(pi_buffer_t *buffer)
{
    if (buffer)
        buffer->used = 0;
}

pi_buffer_t *pi_buffer_expect(pi_buffer_t *buffer, size_t expect)
{
    if (!buffer)
        return nullptr;
    // Keeps needed at or below SIZE_MAX / 2, so the doubling below can't overflow.
    if (expect > SIZE_MAX / 2 - buffer->used)
        return nullptr;
    const size_t needed = buffer->used + expect;
    if (needed <= buffer->allocated)
        return buffer;
    // Doubles from the current size, or from 64: an empty buffer asked for 200 bytes goes 64, 128,
    // 256.
    size_t capacity = buffer->allocated ? buffer->allocated : 64;
    while (capacity < needed)
        capacity *= 2;
    // Held in a separate pointer, because a failed realloc leaves the old block valid and still
    // owned by buffer. Success may move the block, so earlier pointers into it go stale.
    auto *data = static_cast<unsigned char *>(std::realloc(buffer->data, capacity));
    if (!data)
        return nullptr;
    buffer->data = data;
    buffer->allocated = capacity;
    return buffer;
}

pi_buffer_t *pi_buffer_append(pi_buffer_t *buffer, const void *data, size_t length)
{
    if (!pi_buffer_expect(buffer, length))
        return nullptr;
    if (length)
        std::memcpy(buffer->data + buffer->used, data, length);
    buffer->used += length;
    return buffer;
}

} // extern "C"
