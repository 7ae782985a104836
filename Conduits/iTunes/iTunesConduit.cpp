/*
 * Copies the tracks of the chosen playlists to the handheld's memory cards and removes tracks it
 * copied earlier that are no longer chosen. A sync checks the interval, card support and
 * selection, then resolves playlists to local files, lists the card folders, deletes, and copies
 * what is not there yet. The stored settings carry a record of the files this conduit installed;
 * deletion depends on it, so it is updated with each copy and removal and saved at the end. Chosen
 * smart playlists are refreshed last.
 */
#include "iTunesConduit.h"

#include "Format.h"
#include "KxArrayExtensions.h"
#include "KxEncodingUtilities.h"
#include "KxFileInfo.h"
#include "KxProgress.h"
#include "KxQTUtils.h"
#include "LogManager.h"
#include "PlaylistsText.h"
#include "PropertyList.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "VFSDirEnumeratorParser.h"
#include "VFSManager.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

constexpr uint16_t kReadMode = 2;
constexpr uint32_t kDirectoryAttribute = 0x10;
constexpr uint32_t kNoDefaultFolder = 0x2A08;
constexpr uint16_t kMaxVolumes = 64;
constexpr qint64 kMegabyte = 1048576;

// Settings key of the record of installed files: a list of maps with "Card" (the label) and "Name"
// (in lower case).
constexpr QLatin1String kInstalledFiles("Installed Files");

// One string for a card and file pair, with a line break keeping the two apart. The file name is
// compared without case, the label exactly: "CARD" and "Song.MP3" give "CARD", a line break,
// "song.mp3".
QString installedKey(const QString &label, const QString &name)
{
    return label + QLatin1Char('\n') + name.toLower();
}

} // namespace

iTunesConduit::iTunesConduit()
    : mSyncMgr(SyncManager::manager())
    , mLogMgr(LogManager::manager())
    , mUserMgr(UserManager::defaultManager())
    , mVFSMgr(VFSManager::manager())
{
    setFlags(kWantsProgressObject);
}

iTunesConduit::~iTunesConduit() = default;

// The English text is its own key, and it comes back unchanged when there is no bundle.
QString iTunesConduit::localized(const char *text) const
{
    const QString key = QString::fromUtf8(text);
    const auto bundle = classBundle();
    return bundle ? bundle->localizedString(key, key) : key;
}

void iTunesConduit::log(const QString &text, int32_t activity) const
{
    mLogMgr->addEntryToCurrentUser(text, activity, false);
}

// The progress object is held only while openConduitWithProgress runs, and every return there
// clears the pointer; hence the test.
void iTunesConduit::setProgressMessage(const QString &text) const
{
    if (mProgress)
        mProgress->setProgressMessage(text);
}

bool iTunesConduit::cancelled() const
{
    return mSyncMgr->getStatusBits() & 1;
}

QVariantMap iTunesConduit::getConduitInformation()
{
    const auto bundle = classBundle();
    if (!bundle)
        return {};
    const auto info =
        Kx::readPropertyListFile(bundle->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist")));
    return info ? info->toMap() : QVariantMap();
}

QString iTunesConduit::getConduitName()
{
    return getConduitInformation().value(QStringLiteral("Conduit Name")).toString();
}

QString iTunesConduit::getActionString(CSyncPreference *, const QString &)
{
    if (!KxITunes::hasITunes())
        return localized("iTunes is not installed");
    if (readSettingsForConduit().toMap().value(QStringLiteral("Playlists")).toString().isEmpty())
        return localized("No playlists selected");
    return localized("Synchronize playlists to handheld");
}

int32_t iTunesConduit::configureConduit(CSyncPreference *, const QString &, QObject *parentWindow)
{
    // An invalid answer leaves the stored settings as they are.
    const QVariant answer = configureConduitAndReturnSettings(parentWindow, readSettingsForConduit());
    if (answer.isValid())
        storeSettingsForConduit(answer);
    return 0;
}

// A failed lookup gives an invalid value. Callers turn it into a map, so to them it looks like
// empty settings and their defaults apply.
QVariant iTunesConduit::readSettingsForConduit()
{
    QVariantMap settings;
    if (mUserMgr->getDictionaryForConduitDomain(0, QString::fromLatin1(kIdentifier), &settings) != 0)
        return {};
    return settings;
}

bool iTunesConduit::storeSettingsForConduit(const QVariant &settings)
{
    QVariantMap replacement = settings.toMap();
    // Settings handed in without the record keep the stored one. Losing it would make the conduit
    // take its own files on the cards for someone else's and never remove them.
    if (!replacement.contains(kInstalledFiles)) {
        const QVariantMap stored = readSettingsForConduit().toMap();
        if (stored.contains(kInstalledFiles))
            replacement.insert(kInstalledFiles, stored.value(kInstalledFiles));
    }
    return mUserMgr->setDictionaryForConduitDomain(0, QString::fromLatin1(kIdentifier), replacement) == 0;
}

int32_t iTunesConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *)
{
    mProgress = progress;
    const QString library = KxITunes::defaultPlaylistDataXMLFile();
    const QVariantMap preferences = readSettingsForConduit().toMap();
    const qint64 frequency = preferences.value(QStringLiteral("Sync frequency"), 4).toLongLong();
    const qint64 everyConnection = preferences.value(QStringLiteral("Sync every connection"), 1).toLongLong();
    // The interval counts only when syncing at every connection is off, and that is on by default.
    // With a frequency of 4 and a last sync at 10:00, a connection at 13:00 is skipped and one at
    // 14:00 goes ahead. When no last time is known, the sync runs.
    if (frequency != 0 && everyConnection == 0) {
        QDateTime last;
        if (mUserMgr->getLastSyncTime(0, kCreator, &last) == 0 && last.isValid()) {
            const QDateTime next = last.addSecs(frequency * 3600);
            if (QDateTime::currentDateTimeUtc() < next) {
                log(Kx::format(localized("Skipping iTunes sync. Next sync on or before %@."),
                               QLocale().toString(next.toLocalTime(), QLocale::ShortFormat)),
                    -1);
                mProgress = nullptr;
                return kSkipped;
            }
        }
    }
    uint32_t version = 0;
    uint32_t volumes = 0;
    // Asked before the library is looked at, since nothing can be copied without card support.
    // This is the only case here that answers -1; a missing library or selection is logged and the
    // result stays 0.
    if (mVFSMgr->support(&version, &volumes) != 0 || version == 0) {
        log(localized("Handheld does not support VFS functions"), 22);
        mProgress = nullptr;
        return -1;
    }
    int32_t result = 0;
    if (KxITunes::hasITunes() && !library.isEmpty()) {
        if (!preferences.value(QStringLiteral("Playlists")).toString().isEmpty())
            result = synchronizePlaylists(library, preferences);
        else
            log(localized("No playlists selected to synchronize"), -1);
    } else {
        log(localized("iTunes is not installed"), -1);
    }
    mProgress = nullptr;
    return result;
}

int32_t iTunesConduit::synchronizePlaylists(const QString &, const QVariantMap &preferences)
{
    mITunes.initWithoutProgress();
    const QVariantList playlists = mITunes.playlists();
    const QVariantMap tracks = mITunes.tracks();
    int cardType = preferences.value(QStringLiteral("Card Type"), 0).toInt();
    const QString cardName = preferences.value(QStringLiteral("Card Name")).toString();
    // Type 0 uses the first card and type 2 the card with the given label, so type 2 without a
    // label falls back to the first card. Other values use all cards.
    if (cardType == 2 && cardName.isEmpty())
        cardType = 0;
    const QString playlistsText = preferences.value(QStringLiteral("Playlists")).toString();
    // Text that does not parse counts as no playlist chosen.
    const QStringList chosen = PlaylistsText::parse(playlistsText).value_or(QStringList());

    // Tracks of the chosen playlists, each once, in library order.
    QList<qint64> trackIDs;
    QSet<qint64> seen;
    for (const QVariant &item : playlists) {
        const QVariantMap playlist = item.toMap();
        if (!chosen.contains(playlist.value(QStringLiteral("Playlist Persistent ID")).toString(), Qt::CaseSensitive))
            continue;
        for (const QVariant &entry : playlist.value(QStringLiteral("Playlist Items")).toList()) {
            const qint64 id = entry.toMap().value(QStringLiteral("Track ID")).toLongLong();
            // A track often comes more than once, for instance through a folder playlist and a
            // playlist inside it.
            if (!seen.contains(id)) {
                seen.insert(id);
                trackIDs << id;
            }
        }
    }
    QStringList files;
    QSet<QString> fileNames;
    for (const qint64 id : std::as_const(trackIDs)) {
        // An ID without a track entry yields an empty location and is dropped by the next test.
        // The path is compared as well as the ID, because two tracks may point to the same file.
        const QString location = KxITunes::localPathForLocation(
            tracks.value(QString::number(id)).toMap().value(QStringLiteral("Location")).toString());
        if (location.isEmpty() || KxArrayExtensions::containsPathString(files, location))
            continue;
        // Only a file that opens and shows a picture is left out.
        bool audioOnly = true;
        if (KxQTUtils::isMovieFile(KxFileInfo(location), &audioOnly) && !audioOnly)
            continue; // a video with picture does not play on the card
        // The card keeps one file per name: a later track of the same file
        // name (two albums' "Track 01.mp3") would replace the first there.
        const QString fileName = QFileInfo(location).fileName().toLower();
        if (fileNames.contains(fileName)) {
            log(Kx::format(localized("Passed over \"%@\": a chosen track of the same file name is already copied."),
                           location),
                22);
            continue;
        }
        fileNames.insert(fileName);
        files << location;
    }

    int32_t result = 0;
    // The whole settings map is read here and written back at the end with only the record
    // changed, so the other settings survive.
    QVariantMap stored = readSettingsForConduit().toMap();
    QVariantList installed = stored.value(kInstalledFiles).toList();
    // A quick lookup over the record. Set and list describe the same files, so whatever changes
    // one must change the other.
    QSet<QString> installedKeys;
    for (const QVariant &entry : std::as_const(installed))
        installedKeys.insert(installedKey(entry.toMap().value(QStringLiteral("Card")).toString(),
                                          entry.toMap().value(QStringLiteral("Name")).toString()));
    const auto forget = [&](const QString &label, const QString &name) {
        const QString key = installedKey(label, name);
        installedKeys.remove(key);
        // Runs from the end so that removing an entry does not shift those still to be checked.
        for (qsizetype i = installed.size() - 1; i >= 0; --i) {
            const QVariantMap entry = installed.at(i).toMap();
            if (installedKey(entry.value(QStringLiteral("Card")).toString(),
                             entry.value(QStringLiteral("Name")).toString()) == key)
                installed.removeAt(i);
        }
    };

    // With no file to copy, the cards are not touched at all: nothing is listed, removed or
    // installed.
    if (!files.isEmpty()) {
        QStringList names;
        QStringList extensions;
        for (const QString &file : std::as_const(files)) {
            // Names stay in step with the files by index; the copy loop relies on that.
            const QString name = QFileInfo(file).fileName();
            names << name;
            const QString extension = QLatin1Char('.') + QFileInfo(name).suffix().toLower();
            if (!extensions.contains(extension))
                extensions << extension;
        }

        uint32_t version = 0;
        uint32_t available = 0;
        std::vector<uint16_t> volumes;
        if (mVFSMgr->support(&version, &available) == 0 && available > 0) {
            // The count goes in as the room in the array and comes back as the number of volumes
            // filled in. It is capped again below, so the array can only shrink.
            uint16_t count = uint16_t(std::min<uint32_t>(available, kMaxVolumes));
            volumes.assign(count, 0);
            if (mVFSMgr->volumeEnumerate(&count, volumes.data()) == 0)
                volumes.resize(std::min<size_t>(count, volumes.size()));
            else
                volumes.clear();
        }
        // Labels made unique by position, as the window lists them.
        QStringList labels;
        const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
        for (size_t i = 0; i < volumes.size(); ++i) {
            // The stated length leaves the last byte free, and that byte is set to zero after the
            // call, so the label always ends inside the buffer.
            char buffer[256] = {};
            uint16_t length = 255;
            QString label;
            if (mVFSMgr->volumeGetLabel(volumes[i], buffer, &length) == 0) {
                buffer[255] = 0;
                label = encoding->convertFromCString(buffer);
            }
            if (label.isEmpty())
                label = QStringLiteral("UNKNOWN");
            // Two cards labelled "CARD" at positions 0 and 1 become "CARD" and "CARD-1". The
            // record stores these labels, so a card's position can be part of its identity there.
            if (labels.contains(label, Qt::CaseInsensitive))
                label += QStringLiteral("-%1").arg(i);
            labels << label;
        }
        // Positions into both the volume and the label list, in the order in which the cards are
        // filled.
        QList<int> used;
        if (!volumes.empty()) {
            const int wanted = cardType == 0 ? 1 : int(volumes.size());
            for (int i = 0; i < wanted; ++i)
                used << i;
            if (cardType == 2) {
                // With three cards and a match at position 1, the list shrinks from 0, 1, 2 to
                // just 1. If no label matches, all cards stay in use.
                const qsizetype match = labels.indexOf(cardName); // exact
                if (match >= 0)
                    used = {int(match)};
            }
        }

        // Shared by all cards in use: a track found on one of them is not copied to another.
        QSet<QString> present;
        for (const int index : std::as_const(used)) {
            const uint16_t volume = volumes[size_t(index)];
            const QString &label = labels.at(index);
            // The folders of the chosen types and of what was put there before.
            QStringList folderExtensions = extensions;
            // A type that is no longer chosen still needs its folder listed. If only MP3 files are
            // chosen now but a ".wav" was installed before, that file could not be found for
            // removal otherwise.
            for (const QVariant &entry : std::as_const(installed)) {
                const QVariantMap map = entry.toMap();
                if (map.value(QStringLiteral("Card")).toString() != label)
                    continue;
                const QString extension =
                    QLatin1Char('.') + QFileInfo(map.value(QStringLiteral("Name")).toString()).suffix().toLower();
                if (!folderExtensions.contains(extension))
                    folderExtensions << extension;
            }
            QStringList folders;
            for (const QString &extension : std::as_const(folderExtensions)) {
                char path[1024] = {};
                uint16_t length = 1023;
                QString folder;
                if (mVFSMgr->getDefaultDirectory(volume, encoding->convertToCString(extension).constData(), path,
                                                 &length) == 0) {
                    path[1023] = 0;
                    folder = encoding->convertFromCString(path);
                }
                // Only MP3 has a folder to fall back on, the same one the copy step below creates.
                // Other types without a default folder are not looked for.
                if (folder.isEmpty()) {
                    if (extension != QLatin1String(".mp3"))
                        continue;
                    folder = QStringLiteral("/Audio/");
                }
                if (!folder.endsWith(QLatin1Char('/')))
                    folder += QLatin1Char('/');
                // Several types can share a folder. Listing it twice would queue the same file for
                // deletion twice, and the second attempt would fail.
                if (!folders.contains(folder, Qt::CaseInsensitive))
                    folders << folder;
            }
            QStringList deletions;
            for (const QString &folder : std::as_const(folders)) {
                uint32_t ref = 0;
                if (mVFSMgr->fileOpen(volume, encoding->convertToCString(folder).constData(), kReadMode, &ref) != 0)
                    continue;
                QByteArray data;
                // The answer is kept instead of ending the step: names from an incomplete listing
                // still count as present, but nothing is deleted on the strength of it.
                const uint32_t listed = mVFSMgr->dirEntryEnumerateBulk(ref, &data);
                mVFSMgr->fileClose(ref);
                VFSDirEnumeratorParser parser(data);
                uint32_t attributes = 0;
                char raw[256] = {};
                while (!data.isEmpty() && parser.Next(&attributes, raw)) {
                    raw[255] = 0;
                    const QString name = encoding->convertFromCString(raw);
                    if (name.startsWith(QLatin1Char('.')) || (attributes & kDirectoryAttribute))
                        continue;
                    // Chosen names are tested first, so a file that is both chosen and in the
                    // record stays. Deletion needs a successful listing and an entry in the record
                    // for this very card.
                    if (names.contains(name, Qt::CaseInsensitive))
                        present.insert(name.toLower());
                    else if (listed == 0 && installedKeys.contains(installedKey(label, name)))
                        deletions << folder + name;
                    // Anything else is not the conduit's to remove.
                }
            }
            // Deletions come before any copying, so the room they free is there for the new files.
            // A file that could not be deleted keeps its place in the record, and a later sync can
            // try again.
            for (const QString &path : std::as_const(deletions)) {
                // Folders end in a slash, so what follows the last one is the file name.
                const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
                const uint32_t answer = mVFSMgr->fileDelete(volume, encoding->convertToCString(path).constData());
                if (answer == 0) {
                    log(Kx::format(localized("Removed \"%@\" from card."), name), -1);
                    forget(label, name);
                } else {
                    log(Kx::format(localized("Unable to remove \"%@\" from card (err=0x%08X)."), name, answer), 22);
                }
            }
        }

        // The setting is in megabytes: the default 5 leaves 5242880 bytes.
        const qint64 reserve = preferences.value(QStringLiteral("Free space to leave"), 5).toLongLong() * kMegabyte;
        // Only ever moves forward. Once a track does not fit on a card, that card is done, even
        // for smaller tracks that come later.
        int current = 0;
        for (qsizetype i = 0; i < files.size() && !used.isEmpty(); ++i) {
            // Checked between files, so a copy under way is finished first. Leaving the loop
            // rather than the method lets the record of what was already copied be saved.
            if (cancelled()) {
                result = int32_t(kCancelled);
                break;
            }
            const QString &name = names.at(i);
            if (name.startsWith(QLatin1Char('.')) || present.contains(name.toLower()))
                continue;
            const qint64 size = QFileInfo(files.at(i)).size();
            bool fits = false;
            while (current < used.size()) {
                uint32_t usedBytes = 0;
                uint32_t totalBytes = 0;
                // A card whose size cannot be read ends the copying altogether: the position goes
                // past the last card, and no file fits any more.
                if (mVFSMgr->volumeSize(volumes[size_t(used[current])], &usedBytes, &totalBytes) != 0) {
                    current = int(used.size());
                    break;
                }
                // The comparison comes first because an unsigned subtraction would wrap to a huge
                // number. With 20 MB free and 5 MB to leave, a 10 MB track fits, while one of 16
                // MB would leave only 4 MB and goes on to the next card.
                const qint64 free = totalBytes > usedBytes ? qint64(totalBytes) - qint64(usedBytes) : 0;
                if (free >= size && free - size >= reserve) {
                    fits = true;
                    break;
                }
                ++current;
            }
            // No card is left, so the remaining files are not tried either.
            if (!fits)
                break;
            const uint16_t volume = volumes[size_t(used[current])];
            setProgressMessage(Kx::format(localized("Installing \"%@\"..."), name));
            const QByteArray local = files.at(i).toUtf8();
            uint32_t answer = mVFSMgr->filePut(volume, "", local.constData());
            // An MP3 refused for want of a default folder is sent once more with a full path below
            // "/Audio". The listing above falls back to the same folder, so the next sync finds
            // the file there. The second answer replaces the first for the report below.
            if (answer == kNoDefaultFolder && QFileInfo(name).suffix().toLower() == QLatin1String("mp3")) {
                // The folder may not be there yet; an existing one answers
                // "exists", which is as good.
                mVFSMgr->dirCreate(volume, "/Audio");
                answer = mVFSMgr->filePut(volume,
                                          encoding->convertToCString(QStringLiteral("/Audio/") + name).constData(),
                                          local.constData());
            }
            if (answer == 0) {
                log(Kx::format(localized("Installed file \"%@\"."), name), -1);
                const QString label = labels.at(used[current]);
                // A file may already be in the record, for instance when it was deleted from the
                // card by other means and is now copied again. The test keeps one entry per card
                // and name.
                if (!installedKeys.contains(installedKey(label, name))) {
                    installedKeys.insert(installedKey(label, name));
                    installed << QVariantMap{{QStringLiteral("Card"), label}, {QStringLiteral("Name"), name.toLower()}};
                }
            } else {
                log(Kx::format(localized("Unable to install file \"%@\" (err=0x%08X). The handheld may not be able to "
                                         "play that format."),
                               name, answer),
                    22);
            }
        }
    }

    // Reached after a cancelled sync or failed copies as well, so the record matches what was
    // really done. An empty record is removed rather than stored as an empty list.
    if (installed.isEmpty())
        stored.remove(kInstalledFiles);
    else
        stored.insert(kInstalledFiles, installed);
    mUserMgr->setDictionaryForConduitDomain(0, QString::fromLatin1(kIdentifier), stored);

    // Done after the copying, because the script empties the playlist in iTunes; the tracks copied
    // above come from the lists read at the start. Only chosen playlists with a "Smart Info" entry
    // qualify, so ordinary playlists keep their tracks.
    if (!playlistsText.isEmpty() && preferences.value(QStringLiteral("Refresh Smart Playlists")).toBool()) {
        for (const QVariant &item : playlists) {
            const QVariantMap playlist = item.toMap();
            if (chosen.contains(playlist.value(QStringLiteral("Playlist Persistent ID")).toString(),
                                Qt::CaseSensitive) &&
                playlist.contains(QStringLiteral("Smart Info")))
                telliTunesToRefreshList(playlist.value(QStringLiteral("Name")).toString());
        }
    }
    return result;
}

QString iTunesConduit::refreshScript(const QString &name)
{
    QString literal;
    // Quotes and backslashes are escaped so that the name cannot end the script's string early: My
    // "Best" becomes My \"Best\".
    for (const QChar c : name) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            literal += QLatin1Char('\\');
        literal += c;
    }
    return QStringLiteral("tell application \"iTunes\" to delete every track of playlist \"") + literal +
           QLatin1Char('"');
}

void iTunesConduit::telliTunesToRefreshList(const QString &name)
{
    if (name.isEmpty())
        return;
    // A runner set on the conduit is used in place of the default one.
    const Kx::ScriptRunner runner = mScriptRunner.value_or(Kx::ScriptRunner());
    mSyncMgr->yieldCycles(200);
    const Kx::ScriptResult result = runner.run(refreshScript(name));
    // These three error numbers are taken as quietly as success; any other failure is logged and
    // does not change the result of the sync.
    if (result.succeeded() || result.errorNumber == -1712 || result.errorNumber == -1708 ||
        result.errorNumber == -609)
        return;
    log(Kx::format(localized("Unable to refresh smart playlist \"%@\". The error was '%@'."), name,
                   result.errorMessage.isEmpty() ? localized("Unknown") : result.errorMessage),
        22);
}
