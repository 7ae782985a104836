#pragma once

#include "HandheldProfile.h"
#include "PalmDatabaseFile.h"
#include "Result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace HandheldSim {

// A database of the handheld: its file's contents plus where it lives.
struct HandheldDatabase {
    PalmDatabaseFile file;
    bool isInRom = false;
    QString fileName;         // inside RAM/ or ROM/; empty until first saved
    bool isModified = false;  // to be written when the state is saved
    quint32 localId = 0;      // the handheld's memory ID, stable for the session
};

// A mounted card volume: Cards/<slot>/<label>/ of the handheld folder.
struct HandheldVolume {
    quint16 slotRef = 0;
    quint16 volumeRef = 0;
    QString label;
    QString rootPath;
};

// The simulated handheld's state, loaded from and saved to a handheld folder:
//   RAM/       one PDB or PRC file per RAM database
//   ROM/       databases in ROM (listed, never written)
//   Cards/<slot>/<volume>/   card file trees
//   profile.plist           user, system information, features, preferences
// Changes apply to this object at once; save() writes them back, each file
// atomically, so a crash leaves every file whole.
class HandheldState
{
public:
    enum Error {
        FolderError = 1,
        DatabaseError = 2,
        ProfileError = 3,
        SaveError = 4,
    };

    static Kx::Result<HandheldState> load(const QString &folder);

    // Writes the profile and every modified RAM database, then removes the
    // files of deleted databases. A failure leaves the other files as they
    // were and says which file failed.
    [[nodiscard]] Kx::Result<bool> save();

    QString folder() const { return mFolder; }

    HandheldProfile profile;
    QList<HandheldDatabase> databases; // RAM databases first, then ROM

    HandheldDatabase *findDatabase(const QByteArray &name);
    // Adds a RAM database, marked modified, with a fresh local ID.
    HandheldDatabase &addDatabase(PalmDatabaseFile file);
    // Forgets a RAM database; its file goes at the next save.
    void removeDatabase(qsizetype index);

    QList<HandheldVolume> volumes;
    const HandheldVolume *findVolume(quint16 volumeRef) const;

    // Resolves a card path ("/PALM/Launcher/x.prc") inside the volume; none
    // for a path that is not absolute or would leave the volume (".." parts).
    std::optional<QString> hostPathOnVolume(const HandheldVolume &volume, const QByteArray &cardPath) const;

private:
    QString mFolder;
    QStringList mRemovedFiles;
    quint32 mNextLocalId = 0x00010000;
};

} // namespace HandheldSim
