#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Writes zip archives. The archive is built beside its destination and
// renamed into place only once complete, so a failed write leaves no
// partial archive.
class KxArchiveWriter
{
public:
    struct Entry
    {
        QString name;       // stored name, a plain file name
        QString sourcePath; // the file's bytes, or
        QByteArray data;    // these when sourcePath is empty
    };

    // False, with the reason in *error (may be null), when an entry cannot
    // be read or the archive cannot be written.
    [[nodiscard]] static bool writeZip(const QString &destination, const QList<Entry> &entries,
                                       QString *error = nullptr);
};
