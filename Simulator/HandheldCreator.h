#pragma once

#include "PalmDatabaseFile.h"
#include "Result.h"

#include <QString>

namespace HandheldSim {

// Writes a small, realistic handheld folder: contacts, events, tasks and
// memos in the standard Address, Date Book, To Do and Memo formats (with the
// dirty and backup bits a handheld that was never synced has), one
// application, a few ROM applications, a card with files and a profile.
// The contents are fixed, so two folders made this way are identical.
class HandheldCreator
{
public:
    // Fails when the folder exists and is not empty: nothing is overwritten.
    [[nodiscard]] static Kx::Result<bool> create(const QString &folder);

    static PalmDatabaseFile addressDatabase();
    static PalmDatabaseFile datebookDatabase();
    static PalmDatabaseFile toDoDatabase();
    static PalmDatabaseFile memoDatabase();
    static PalmDatabaseFile applicationDatabase();
};

} // namespace HandheldSim
