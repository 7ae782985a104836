/*
 * Turns a stored settings dictionary into the state of the settings sheet, and that state back
 * into a dictionary. The constructor settles each default and fallback once, from the settings,
 * the library's albums and the card slots; the sheet then edits the public fields, and okSettings
 * reads them. Since okSettings starts from an empty map, an old key survives only if it is written
 * there again.
 */
#include "PhotosSettingsPresenter.h"

#include <QFileInfo>
#include <QDir>

#include <algorithm>

namespace {

// The fallback covers both a missing key and a value that can't be read as a number.
int intValue(const QVariantMap &map, const char *key, int fallback)
{
    bool ok = false;
    const int value = map.value(QString::fromUtf8(key)).toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

PhotosSettingsPresenter::PhotosSettingsPresenter(const QVariantMap &settings, const QVariantList &importable,
                                                 const QStringList &slotNames, PhotoApplication application,
                                                 const QString &defaultFolder)
    : mOld(settings)
{
    const QString albumName = settings.value(QStringLiteral("Album Name")).toString().isEmpty()
                                  ? QStringLiteral("Library")
                                  : settings.value(QStringLiteral("Album Name")).toString();
    const int albumID = intValue(settings, "Album ID", 999000);
    const QString storedFolder = settings.value(QStringLiteral("Folder Path")).toString();
    // A stored folder that has since been deleted, or is not a folder, gives way to the default.
    folderPath = storedFolder.isEmpty() || !QFileInfo(storedFolder).isDir() ? defaultFolder : storedFolder;
    const bool libraryUsable = application == PhotoApplication::Usable;
    // Without a usable library the album option can't be kept, so the folder option is forced.
    syncOption = libraryUsable ? intValue(settings, "Sync Option", 0) : 1;
    removeAfterDownload = intValue(settings, "Remove Photos After Downloading", 0) == 1;
    downloadDuplicates = intValue(settings, "Download Duplicates", 0) == 1;

    for (const QVariant &entry : importable) {
        const QVariantMap album = entry.toMap();
        if (album.value(QStringLiteral("Type")).toString().compare(QLatin1String("Regular"), Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        // An unreadable ID becomes -1. The albumID != -1 test below keeps a stored -1 from
        // matching such an album.
        int id = album.value(QStringLiteral("ID")).toInt(&ok);
        if (!ok)
            id = -1;
        const QString name = album.value(QStringLiteral("Name")).toString();
        if (albumIndex < 0 &&
            (name.compare(albumName, Qt::CaseInsensitive) == 0 || (albumID != -1 && id == albumID)))
            albumIndex = int(albums.size());
        albums.append({id, name});
    }
    // When the stored album is not found, the first one is selected; with no albums the index
    // stays -1 and okSettings writes no album keys.
    if (albumIndex < 0 && !albums.isEmpty())
        albumIndex = 0;
    albumChoiceEnabled = libraryUsable && !importable.isEmpty();
    if (!albumChoiceEnabled) {
        // The alert must be worked out before syncOption changes below, as it depends on the album
        // option having been stored.
        if (libraryUsable) {
            iPhotoNote = QStringLiteral("No iPhoto albums were found.");
            noAlbumsAlert = syncOption == 0;
        } else {
            iPhotoNote = QStringLiteral("iPhoto support requires iPhoto 5 or later.");
        }
        if (syncOption == 0)
            syncOption = 1;
    }

    downloadFromHandheld = intValue(settings, "Download photos from handheld", 0) != 0;
    // An older application with albums still lets job 2 run.
    downloadToHandheldEnabled = application != PhotoApplication::Missing && !importable.isEmpty();
    albumsNoteShown = !downloadToHandheldEnabled;
    // When job 2 is unavailable it shows as off whatever was stored, and okSettings then writes 0.
    downloadToHandheld = downloadToHandheldEnabled && intValue(settings, "Download photos to handheld", 0) != 0;

    cardItems = QStringList{QStringLiteral("First card"), QStringLiteral("All cards")} + slotNames;
    const int cardType = intValue(settings, "Card Type", 0);
    const QString cardName = settings.value(QStringLiteral("Card Name")).toString();
    // Two fixed items come before the slots: with slots "SIMCARD" and "SECOND", a stored "SECOND"
    // gives 2 + 1 = 3. A named card without a slot falls back to the first card.
    if (cardType == 1) {
        cardIndex = 1;
    } else if (cardType == 2 && !cardName.isEmpty() && slotNames.contains(cardName)) {
        cardIndex = 2 + int(slotNames.indexOf(cardName));
    } else {
        cardIndex = 0;
    }
    // Without a stored reserve the text stays empty, which clampedReserve turns into the first
    // choice, 5, on saving.
    if (settings.contains(QStringLiteral("Internal Free space to leave")))
        internalReserve = settings.value(QStringLiteral("Internal Free space to leave")).toString();
    if (settings.contains(QStringLiteral("Card Free space to leave")))
        cardReserve = settings.value(QStringLiteral("Card Free space to leave")).toString();
    frequencyHours = intValue(settings, "Sync frequency", 4);
    if (frequencyHours == 0)
        frequencyHours = 4;
    // The tag is the reverse of the setting: a stored 0 means every n hours, which is tag 1.
    frequencyTag = intValue(settings, "Sync every connection", 1) == 0 ? 1 : 0;
    destination = intValue(settings, "Download Destination", 0);
    scale = intValue(settings, "Scale Images", 0);
    scaleHeight = intValue(settings, "Scale Images Height", 320);
    scaleWidth = intValue(settings, "Scale Images Width", 320);
    albumsToDownload = settings.value(QStringLiteral("Albums to download")).toList();
}

QString PhotosSettingsPresenter::folderTitle() const
{
    // cleanPath removes a trailing slash; otherwise "/home/Pictures/" would give an empty file
    // name.
    return QStringLiteral("Download photos to folder: \"%1\"").arg(QFileInfo(QDir::cleanPath(folderPath)).fileName());
}

// "70000" becomes 65535 and "-3" becomes 0, while empty text, "12.5" or a number too long for 64
// bits gives the fallback. Spaces around the number are ignored.
int PhotosSettingsPresenter::clampedReserve(const QString &text, int fallback)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return fallback;
    return int(std::clamp<qlonglong>(value, 0, 65535));
}

QVariantMap PhotosSettingsPresenter::okSettings() const
{
    QVariantMap out;
    // The conduit's record of stored photos has no control on the sheet, so it is copied over;
    // dropping it would make imagesContainsImage find nothing.
    if (mOld.contains(QStringLiteral("Stored Images")))
        out.insert(QStringLiteral("Stored Images"), mOld.value(QStringLiteral("Stored Images")));
    out.insert(QStringLiteral("Sync Option"), syncOption);
    if (!folderPath.isEmpty())
        out.insert(QStringLiteral("Folder Path"), folderPath);
    if (albumIndex >= 0 && albumIndex < albums.size()) {
        // The selected album's own ID: two albums may share a name.
        out.insert(QStringLiteral("Album ID"), albums[albumIndex].id);
        out.insert(QStringLiteral("Album Name"), albums[albumIndex].name);
    }
    out.insert(QStringLiteral("Remove Photos After Downloading"), removeAfterDownload ? 1 : 0);
    out.insert(QStringLiteral("Download Duplicates"), downloadDuplicates ? 1 : 0);
    out.insert(QStringLiteral("Download photos from handheld"), downloadFromHandheld ? 1 : 0);
    out.insert(QStringLiteral("Download photos to handheld"), downloadToHandheld ? 1 : 0);
    out.insert(QStringLiteral("Card Free space to leave"), clampedReserve(cardReserve, kReserveChoices[0]));
    out.insert(QStringLiteral("Internal Free space to leave"), clampedReserve(internalReserve, kReserveChoices[0]));
    out.insert(QStringLiteral("Sync frequency"), frequencyHours);
    // Writes 0, the value that lets the conduit skip a sync, only if the interval is chosen and
    // not zero hours.
    out.insert(QStringLiteral("Sync every connection"), frequencyTag == 1 && frequencyHours != 0 ? 0 : 1);
    out.insert(QStringLiteral("Download Destination"), destination);
    out.insert(QStringLiteral("Scale Images"), scale);
    out.insert(QStringLiteral("Scale Images Height"), scaleHeight);
    out.insert(QStringLiteral("Scale Images Width"), scaleWidth);
    if (!albumsToDownload.isEmpty())
        out.insert(QStringLiteral("Albums to download"), albumsToDownload);
    // Reverses the constructor's mapping: index 3 is stored as type 2 with the name in
    // cardItems[3], while 0 and 1 are stored as they are.
    if (cardIndex > 1) {
        out.insert(QStringLiteral("Card Type"), 2);
        if (cardIndex < cardItems.size() && !cardItems[cardIndex].isEmpty())
            out.insert(QStringLiteral("Card Name"), cardItems[cardIndex]);
    } else {
        out.insert(QStringLiteral("Card Type"), cardIndex);
    }
    return out;
}
