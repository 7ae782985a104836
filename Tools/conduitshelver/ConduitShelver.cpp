/*
 * Finds the conduits in the global folder whose bundle identifiers mark them as the handheld
 * maker's or the system's, and counts them or moves them aside. shelveConduits first reads whether
 * an earlier move left its record, then, for a move, writes that record, and only afterwards goes
 * through the folder. Each name is tested by isShelvingCandidate and, when moving, handed to
 * moveAside, which finds a free name in the disabled folder. The order matters: the old state must
 * be read before the new record is written.
 */
#include "ConduitShelver.h"

#include "Bundle.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>

namespace Kx {

namespace {

// Only the presence of this key is tested, so a stored value of false would also count as checked.
const QString kConduitsChecked = QStringLiteral("Conduits Checked");

// A file that cannot be read gives an empty map, and so counts as not checked yet.
QVariantMap readPreferences(const QString &path)
{
    const Result<QVariant> read = readPropertyListFile(path);
    return read ? read->toMap() : QVariantMap();
}

// Moves the candidate under its own name, or the first free "<name>-<n>".
// RENAME_NOREPLACE keeps a conduit already in the folder from being
// replaced by one of the same name, even one that appears meanwhile.
bool moveAside(const QString &from, const QString &folder, const QString &name)
{
    constexpr int kMostTries = 1000;
    const QByteArray source = QFile::encodeName(from);
    // The first round tries the plain name, the later ones "-1" to "-1000", which makes 1001 tries
    // before giving up.
    for (int n = 0; n <= kMostTries; ++n) {
        const QString target = n == 0 ? folder + QLatin1Char('/') + name : QStringLiteral("%1/%2-%3").arg(folder, name).arg(n);
        const QByteArray encoded = QFile::encodeName(target);
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, encoded.constData(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the flag: look before moving.
            if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
                continue;
            return ::rename(source.constData(), encoded.constData()) == 0;
        }
        // Only a taken name is worth another number. Another error, such as a missing right, would
        // come back for the next name too.
        if (errno != EEXIST && errno != ENOTEMPTY)
            return false;
    }
    return false;
}

} // namespace

bool isShelvingCandidate(const QString &path)
{
    if (!QFileInfo(path).isDir())
        return false;
    const auto bundle = Bundle::open(path);
    if (!bundle)
        return false;
    const QString identifier = bundle->identifier().toLower();
    return identifier.startsWith(QLatin1String("com.palm")) || identifier.startsWith(QLatin1String("com.apple"))
        || identifier.startsWith(QLatin1String("com.palmone"));
}

int shelveConduits(ShelverMode mode, const InstallationLayout &layout)
{
    const QString preferencesFile = layout.allUsersPreferencesFile();
    // Read before the move below writes the key; otherwise a first move would find its own record
    // and shelve nothing.
    const bool alreadyChecked = readPreferences(preferencesFile).contains(kConduitsChecked);

    if (mode == ShelverMode::Move) {
        QDir().mkpath(layout.disabledConduitsFolder());
        // The map is read and written back whole, so that the other preferences stay beside the
        // new key.
        QVariantMap preferences = readPreferences(preferencesFile);
        preferences.insert(kConduitsChecked, true);
        QDir().mkpath(QFileInfo(preferencesFile).path());
        (void)writePropertyListFile(preferencesFile, preferences, PropertyListFormat::Xml, 0644);
    } else if (QFileInfo::exists(layout.coreLibrary())) {
        return 0;
    }

    // For a move this comes after the record is written, so the record is made even when nothing
    // is shelved.
    if (QFileInfo(layout.hotSyncLibrariesFolder()).isSymLink() || alreadyChecked)
        return 0;

    const QString conduits = layout.globalConduitsFolder();
    // The names are listed in full before the first rename, so moving items out does not disturb
    // the loop.
    const QStringList names = QDir(conduits).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                       QDir::Name);
    int count = 0;
    for (const QString &name : names) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = conduits + QLatin1Char('/') + name;
        if (!isShelvingCandidate(path))
            continue;
        // Counted before the move and whatever its result, so the answer is the number of
        // candidates, not of bundles moved.
        ++count;
        if (mode == ShelverMode::Move)
            (void)moveAside(path, layout.disabledConduitsFolder(), name);
    }
    return count;
}

} // namespace Kx
