#pragma once

#include <cstddef>
#include <sys/types.h>

namespace Kx {

// Writes all of `bytes` to a non-blocking descriptor, waiting at most
// `roomTimeoutMs` each time it has no room. A socket's peer that has gone
// fails the write instead of raising SIGPIPE.
bool writeAllToDescriptor(int descriptor, const char *bytes, size_t length, int roomTimeoutMs);

// Reads (or with `peek`, looks at) what a non-blocking socket holds, up to
// `length` bytes, waiting at most `waitMs` for something to come. Answers
// the bytes read, 0 when nothing came in time, -1 with errno set when the
// link has failed; a peer that has closed fails it with ECONNRESET.
ssize_t receiveFromDescriptor(int descriptor, char *into, size_t length, bool peek, int waitMs);

} // namespace Kx
