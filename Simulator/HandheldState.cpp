/*
 * Loads a handheld's folder into memory and writes changes back. load() builds the profile,
 * databases and volumes, or fails as a whole on the first bad item; the other methods edit or
 * search those lists without touching the disk until save(). Pending work is carried by two marks:
 * isModified on a database to be written, and mRemovedFiles for files to be deleted. Card contents
 * are not read here; hostPathOnVolume() only maps a card path to a host path.
 */
#include "HandheldState.h"

#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace HandheldSim {

namespace {

using StateResult = Kx::Result<HandheldState>;

const QStringList kDatabaseFilePatterns{QStringLiteral("*.pdb"), QStringLiteral("*.prc"), QStringLiteral("*.pqa"),
                                        QStringLiteral("*.PDB"), QStringLiteral("*.PRC")};

// A file name for a new database: its name with characters a file system
// would misread replaced, plus the extension of its kind.
QString fileNameFor(const PalmDatabaseFile &db, const QStringList &taken)
{
    QString base;
    for (const char c : db.name()) {
        const uchar u = uchar(c);
        // Bytes from 0x7F up are replaced too, so the base stays plain ASCII whatever encoding the
        // name uses.
        base += (u < 0x20 || c == '/' || c == '\\' || u >= 0x7F) ? QChar('_') : QChar(c);
    }
    // An empty name still needs a base. A leading dot would hide the file on Unix, and load()
    // lists without hidden files, so the database would be missed.
    if (base.isEmpty() || base.startsWith(QLatin1Char('.')))
        base.prepend(QLatin1Char('_'));
    const QString extension = db.isResourceDatabase() ? QStringLiteral(".prc") : QStringLiteral(".pdb");
    QString name = base + extension;
    // Case is ignored because some file systems do not tell Memo.pdb from memo.pdb. With Memo.pdb
    // and memo-2.pdb taken, a database named Memo gets Memo-3.pdb.
    for (int n = 2; taken.contains(name, Qt::CaseInsensitive); ++n)
        name = QStringLiteral("%1-%2%3").arg(base).arg(n).arg(extension);
    return name;
}

} // namespace

Kx::Result<HandheldState> HandheldState::load(const QString &folder)
{
    const QDir root(folder);
    if (!root.exists())
        return StateResult::failure(FolderError, QStringLiteral("%1: no such handheld folder").arg(folder));

    HandheldState state;
    state.mFolder = root.absolutePath();

    const QString profilePath = root.filePath(QStringLiteral("profile.plist"));
    // A folder without a profile is accepted and gets the defaults, but a profile that is there
    // and cannot be read fails the load.
    if (QFileInfo::exists(profilePath)) {
        const auto plist = Kx::readPropertyListFile(profilePath);
        if (!plist)
            return StateResult::failure(ProfileError, QStringLiteral("%1: %2").arg(profilePath, plist.message()));
        auto profile = HandheldProfile::fromVariant(plist->toMap());
        if (!profile)
            return StateResult::failure(ProfileError, profile.message());
        state.profile = *profile;
    } else {
        state.profile = HandheldProfile::defaults();
    }

    // RAM goes first to give the list the order addDatabase() relies on. A missing folder lists no
    // names and so counts as empty.
    for (const bool rom : {false, true}) {
        const QDir dir(root.filePath(rom ? QStringLiteral("ROM") : QStringLiteral("RAM")));
        const QStringList names = dir.entryList(kDatabaseFilePatterns, QDir::Files, QDir::Name);
        for (const QString &name : names) {
            auto file = PalmDatabaseFile::readFile(dir.filePath(name));
            if (!file)
                return StateResult::failure(DatabaseError, file.message());
            // Names must be unique across RAM and ROM together, since findDatabase() stops at the
            // first match.
            if (state.findDatabase(file->name()))
                return StateResult::failure(DatabaseError,
                                            QStringLiteral("%1: a second database named \"%2\"")
                                                .arg(dir.filePath(name), QString::fromLatin1(file->name())));
            HandheldDatabase db;
            db.file = std::move(file).value();
            db.isInRom = rom;
            db.fileName = name;
            db.localId = state.mNextLocalId++;
            state.databases.append(std::move(db));
        }
    }

    const QDir cards(root.filePath(QStringLiteral("Cards")));
    // Volume numbers run on across slots: Cards/1/A, Cards/1/B and Cards/2/C get 1, 2 and 3.
    // Folders are sorted as text, so slot 10 is numbered before slot 2.
    quint16 nextVolume = 1;
    for (const QString &slotName : cards.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        bool isNumber = false;
        const uint slot = slotName.toUInt(&isNumber);
        if (!isNumber || slot == 0 || slot > 0xFFFF)
            return StateResult::failure(FolderError,
                                        QStringLiteral("%1: card slots are folders named 1, 2, ...").arg(cards.filePath(slotName)));
        const QDir slotDir(cards.filePath(slotName));
        for (const QString &label : slotDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            state.volumes.append({quint16(slot), nextVolume++, label, QFileInfo(slotDir.filePath(label)).canonicalFilePath()});
    }
    return state;
}

Kx::Result<bool> HandheldState::save()
{
    const QDir root(mFolder);
    if (!root.mkpath(QStringLiteral("RAM")))
        return Kx::Result<bool>::failure(SaveError, QStringLiteral("%1: cannot make the RAM folder").arg(mFolder));

    const auto profileWritten = Kx::writePropertyListFile(root.filePath(QStringLiteral("profile.plist")),
                                                          profile.toVariant(), Kx::PropertyListFormat::Xml, 0600);
    if (!profileWritten)
        return Kx::Result<bool>::failure(SaveError, profileWritten.message());

    // The files of removed databases are still on disk and listed here, so a new database cannot
    // take one of their names and then be deleted below.
    QStringList taken = QDir(root.filePath(QStringLiteral("RAM"))).entryList(QDir::Files);
    for (HandheldDatabase &db : databases) {
        if (db.isInRom || !db.isModified)
            continue;
        if (db.fileName.isEmpty()) {
            db.fileName = fileNameFor(db.file, taken);
            // Keeps a second new database in this same save from choosing the same file.
            taken.append(db.fileName);
        }
        const auto written = db.file.writeFile(root.filePath(QStringLiteral("RAM/") + db.fileName));
        if (!written)
            return Kx::Result<bool>::failure(SaveError, written.message());
        // Cleared one by one, so a retry after a failure writes only the databases still pending.
        db.isModified = false;
        // A queued name can be free again if its file had already gone from RAM; the copy just
        // written must not fall to the removal loop.
        mRemovedFiles.removeAll(db.fileName);
    }
    // Only once every new copy is in place are the deleted databases' files removed.
    for (const QString &name : std::as_const(mRemovedFiles)) {
        QFile file(root.filePath(QStringLiteral("RAM/") + name));
        // A file that is already gone counts as removed, so a save that stopped partway through
        // the removals can be repeated.
        if (file.exists() && !file.remove())
            return Kx::Result<bool>::failure(SaveError, QStringLiteral("cannot remove %1: %2").arg(file.fileName(), file.errorString()));
    }
    mRemovedFiles.clear();
    return true;
}

// The pointer leads into the databases list, so adding or removing a database can invalidate it.
HandheldDatabase *HandheldState::findDatabase(const QByteArray &name)
{
    for (HandheldDatabase &db : databases) {
        if (db.file.name() == name)
            return &db;
    }
    return nullptr;
}

// With two RAM and three ROM databases the new one lands at index 2 and each ROM index grows by
// one. The returned reference holds only until the list next changes.
HandheldDatabase &HandheldState::addDatabase(PalmDatabaseFile file)
{
    HandheldDatabase db;
    db.file = std::move(file);
    db.isModified = true;
    db.localId = mNextLocalId++;
    // RAM databases come before the ROM ones.
    qsizetype at = 0;
    while (at < databases.size() && !databases[at].isInRom)
        ++at;
    databases.insert(at, std::move(db));
    return databases[at];
}

void HandheldState::removeDatabase(qsizetype index)
{
    if (index < 0 || index >= databases.size() || databases[index].isInRom)
        return;
    // A database that was never saved has no file to delete.
    if (!databases[index].fileName.isEmpty())
        mRemovedFiles.append(databases[index].fileName);
    databases.removeAt(index);
}

const HandheldVolume *HandheldState::findVolume(quint16 volumeRef) const
{
    for (const HandheldVolume &v : volumes) {
        if (v.volumeRef == volumeRef)
            return &v;
    }
    return nullptr;
}

std::optional<QString> HandheldState::hostPathOnVolume(const HandheldVolume &volume, const QByteArray &cardPath) const
{
    // The path comes from the desktop: it must not reach outside the card.
    if (!cardPath.startsWith('/'))
        return std::nullopt;
    // Empty and "." parts are dropped: "/PALM//./x.prc" gives the root path plus "/PALM/x.prc",
    // and "/" gives the root path itself. Nothing here checks that the result exists.
    QString path = volume.rootPath;
    for (const QByteArray &part : cardPath.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == ".." || part.contains('\0') || part.contains('\\'))
            return std::nullopt;
        path += QLatin1Char('/') + QString::fromLatin1(part);
    }
    return path;
}

} // namespace HandheldSim
