#pragma once

#include "Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The handheld of the PIM benchmark: the simulator's stock folder with its
// Address Book, Date Book and To Do List holding `records` records each,
// written here in the handheld applications' own record layouts (not by the
// conduits' encoders), every record dirty as on a handheld never synced.
// Events repeat (daily, weekly, monthly, yearly, some with exceptions) and
// carry alarms in a fixed share; tasks have due dates, priorities and notes.
namespace PimHandheld {

struct Database {
    QByteArray name; // "AddressDB"
    QString file;    // "AddressDB.pdb", under RAM/
    QString kind;    // "contacts", "events", "tasks"
};

// The three databases, in the order the figures list them.
const QList<Database> &databases();

// Fails when the folder exists and is not empty or a file cannot be written.
[[nodiscard]] Kx::Result<bool> create(const QString &folder, int records);

// Edits every hundredth record of each database (at least one) as the
// handheld's applications would: new text, the dirty bit set. Returns how
// many records changed in all.
[[nodiscard]] Kx::Result<int> changeOnePercent(const QString &folder, int round);

// Records in a database of the folder, deleted ones aside.
[[nodiscard]] Kx::Result<int> liveRecords(const QString &folder, const Database &database);

} // namespace PimHandheld
