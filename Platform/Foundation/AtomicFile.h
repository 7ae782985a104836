#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace Kx {

// The steps of an atomic write, so tests can fail any one of them.
struct AtomicFileOperations {
    std::function<bool(int fd, const char *data, size_t size)> write;
    std::function<bool(int fd)> sync;
    std::function<bool(const QString &from, const QString &to)> rename;

    static const AtomicFileOperations &system();
};

// Writes `bytes` to a temporary file in the target's folder, sets its mode,
// syncs it and renames it over `path`. On any failure the target is left as
// it was, the temporary file is removed and the error says which step failed.
// A symbolic link at `path` is followed, so the link survives.
Result<bool> writeFileAtomically(const QString &path, const QByteArray &bytes, int permissions = 0644,
                                 const AtomicFileOperations &operations = AtomicFileOperations::system());

} // namespace Kx
