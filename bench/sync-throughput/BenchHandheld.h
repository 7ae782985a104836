#pragma once

#include "Result.h"

#include <QString>

// The handheld every run of the benchmark syncs: the simulator's stock
// folder (profile, ROM, card) with its RAM replaced by `databases` record
// databases holding `records` records between them, each database marked
// for backup and never backed up, as on a handheld that was never synced.
class BenchHandheld
{
public:
    struct Size {
        int databases = 100;
        int records = 10000;
        int recordBytes = 100;
    };

    // Fails when the folder exists and is not empty, or a file cannot be
    // written; nothing already there is overwritten.
    [[nodiscard]] static Kx::Result<bool> create(const QString &folder, const Size &size);

    // Whether every RAM database of the handheld folder has a backup file in
    // `backups` with the same records (IDs, data) and blocks; the first
    // difference as the failure's message.
    [[nodiscard]] static Kx::Result<bool> verifyBackups(const QString &folder, const QString &backups);

    // The name of database `index` (from 0) on the handheld.
    static QByteArray databaseName(int index);
    // How many records database `index` holds: the records shared out as
    // evenly as the count allows, the first databases taking the remainder.
    static int recordsIn(int index, const Size &size);
};
