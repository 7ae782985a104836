// Job 2 onto memory cards: JPEG files in "/DCIM/Kestrix/".
#include "PhotosConduit.h"

#include "Format.h"
#include "KxEncodingUtilities.h"
#include "KxProgress.h"
#include "PhotoNames.h"
#include "SyncErrorCodes.h"
#include "VFSDirEnumeratorParser.h"
#include "VFSManager.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

namespace {

constexpr char kPhotoFolder[] = "/DCIM/Kestrix/";
constexpr uint16_t kVfsModeRead = 0x0002;
constexpr uint32_t kAttributeDirectory = 0x10;
// The handheld's path buffers: a path of 1023 bytes and its NUL.
constexpr qsizetype kMostPathBytes = 1023;
// The search loop includes this bound, so it tries attempts 0 to 65535, which is 65536 names for
// each photo and card, before it leaves the name empty.
constexpr uint32_t kMostNameAttempts = 0xFFFF;
// Results of making a folder that count as having it.
bool isFolderThere(uint32_t result)
{
    return result == 0 || result == 0x2A06 || result == 0x2A15 || result == 0x400D;
}

} // namespace

// Makes the parents before the children by cutting the path at each slash. "/DCIM/Kestrix/" gives
// "/DCIM", then "/DCIM/Kestrix", then the whole path. The search starts at index 1, because the
// leading slash would otherwise give an empty folder name. The first real failure stops the walk
// and is returned. A path of 1023 bytes is accepted and one of 1024 is refused before the card is
// touched.
uint32_t PhotosConduit::createDevicePath(uint16_t volRefNum, const QByteArray &path)
{
    if (path.size() > kMostPathBytes)
        return kSyncErrBadParameter;
    for (qsizetype at = path.indexOf('/', 1); at > 0; at = path.indexOf('/', at + 1)) {
        const uint32_t made = mVFSMgr->dirCreate(volRefNum, path.left(at).constData());
        if (!isFolderThere(made))
            return made;
    }
    const uint32_t made = mVFSMgr->dirCreate(volRefNum, path.constData());
    return isFolderThere(made) ? 0 : made;
}

// The answer runs parallel to `volumes`: names[i] belongs to volumes[i]. A card whose label is
// empty or cannot be read is called "UNKNOWN", and a name already taken gets its position as a
// suffix, so two unlabelled cards become "UNKNOWN" and "UNKNOWN-1".
QStringList PhotosConduit::cardVolumeNames(const QList<uint16_t> &volumes) const
{
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    QStringList names;
    for (qsizetype i = 0; i < volumes.size(); ++i) {
        char label[256] = {};
        uint16_t length = sizeof label;
        QString name;
        if (mVFSMgr->volumeGetLabel(volumes[i], label, &length) == 0) {
            // Forces an end inside the buffer even when the label fills all 256 bytes.
            label[sizeof label - 1] = '\0';
            name = encoding->convertFromCString(label);
        }
        if (name.isEmpty())
            name = QStringLiteral("UNKNOWN");
        if (names.contains(name))
            name += QStringLiteral("-%1").arg(i);
        names << name;
    }
    return names;
}

// Works in two passes. The first lists the photo folder of each chosen card, puts files that still
// match `images` into `kept` and deletes the others. The second copies the images not in `kept`,
// going on to the next card when one is full. A photo that fails is logged and does not change the
// result; only cancelling gives a nonzero one.
int32_t PhotosConduit::storeFilesOnCard(const QVariantMap &images, KxProgress *progress)
{
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    QVariantList kept;
    int32_t result = 0;
    // 0 means the first card the handheld lists, 2 the card called "Card Name", and other values
    // every card. Type 2 without a name falls back to the first card.
    int cardType = intSetting("Card Type", 0);
    const QString wantedCard = mPreferences.value(QStringLiteral("Card Name")).toString();
    if (cardType == 2 && wantedCard.isEmpty())
        cardType = 0;

    // Each way out from here on goes through this, so "Stored Images" holds what was gathered up
    // to that point, also after a cancel. It captures by reference and so sees `kept` and `result`
    // as they are at the call. Until then mPreferences still holds the previous list.
    auto finish = [&] {
        mPreferences.insert(QStringLiteral("Stored Images"), kept);
        return result;
    };

    uint32_t version = 0;
    uint32_t available = 0;
    if (mVFSMgr->support(&version, &available) != 0 || available == 0)
        return finish();
    // The count travels as 16 bits, so the buffer is capped to match.
    std::vector<uint16_t> references(std::min<uint32_t>(available, 0xFFFF));
    uint16_t count = uint16_t(references.size());
    if (mVFSMgr->volumeEnumerate(&count, references.data()) != 0 || count == 0)
        return finish();
    QList<uint16_t> all(references.begin(), references.begin() + std::min<size_t>(count, references.size()));
    if (cardType == 0)
        all = all.mid(0, 1);
    // Named before the list is narrowed to one card, so that a suffix such as "-1" comes from the
    // position among all the cards.
    const QStringList allNames = cardVolumeNames(all);
    QList<uint16_t> volumes = all;
    QStringList names = allNames;
    if (cardType == 2) {
        const qsizetype named = allNames.indexOf(wantedCard);
        // A name no card has: every card, as with Card Type 1.
        if (named >= 0) {
            volumes = {all[named]};
            names = {allNames[named]};
        }
    }

    const QByteArray folder(kPhotoFolder);
    for (qsizetype v = 0; v < volumes.size(); ++v) {
        const uint16_t volume = volumes[v];
        // The result is not needed here: the open that follows decides whether the folder can be
        // listed.
        createDevicePath(volume, folder);
        uint32_t folderRef = 0;
        if (mVFSMgr->fileOpen(volume, folder.constData(), kVfsModeRead, &folderRef) != 0)
            continue;
        QByteArray listing;
        const uint32_t listed = mVFSMgr->dirEntryEnumerateBulk(folderRef, &listing);
        QList<QByteArray> unknown;
        // Entries from a listing that broke off are still matched, so that photos found there can
        // count as present in the second pass.
        VFSDirEnumeratorParser parser(listing);
        uint32_t attributes = 0;
        char nameBuffer[256];
        while (parser.Next(&attributes, nameBuffer)) {
            nameBuffer[sizeof nameBuffer - 1] = '\0';
            // Hidden files and subfolders are neither kept nor deleted.
            if (nameBuffer[0] == '.' || (attributes & kAttributeDirectory))
                continue;
            const QString name = encoding->convertFromCString(nameBuffer);
            // Has the same form as the entry written after a copy: lower-case name, card name and
            // the "On Card" mark.
            QVariantMap entry{{QStringLiteral("Filename"), name.toLower()},
                              {QStringLiteral("Card Name"), names[v]},
                              {QStringLiteral("On Card"), 1}};
            QString path;
            if (imagesContainsImage(entry, images, &path)) {
                entry.insert(QStringLiteral("ImagePath"), path);
                kept << entry;
            } else if (QFileInfo(name).suffix().compare(QLatin1String("db"), Qt::CaseInsensitive) != 0) {
                // Keeps the bytes the card gave, not the converted name, so that the deletion
                // names exactly this file. Files with the suffix "db" in any case do not get here
                // and stay on the card.
                unknown << folder + QByteArray(nameBuffer);
            }
        }
        mVFSMgr->fileClose(folderRef);
        // Only a whole listing tells which files are no longer wanted.
        if (listed != 0)
            continue;
        for (const QByteArray &path : unknown) {
            if (mVFSMgr->fileDelete(volume, path.constData()) == 0)
                log(Kx::format(localized("Removed \"%@\" from card"),
                               encoding->convertFromCString(path.constData() + folder.size())),
                    -1);
        }
    }

    if (images.isEmpty() || volumes.isEmpty())
        return finish();
    const uint64_t reserve = reserveBytes("Card Free space to leave");
    // Only moves forward and is shared by all photos: once a photo did not fit on card 0, the
    // later ones start at card 1.
    qsizetype current = 0;
    for (const QVariant &value : images) {
        const QVariantMap image = value.toMap();
        const QString path = resolvedImagePath(image);
        if (path.isEmpty())
            continue;
        if (isCancelled()) {
            result = int32_t(kSyncErrCancelled);
            return finish();
        }
        const QString fileName = QFileInfo(path).fileName();
        // `kept` also grows with each copy below, so a photo that sits in two chosen albums is
        // checked against its own earlier copy.
        if (fileName.startsWith(QLatin1Char('.')) || existingImageAlreadyOnHandheld(path, kept))
            continue;
        const PhotoNames::CardName cardName = PhotoNames::cardName(imageTitle(image, path));

        QString scaled;
        // An empty `scaled` can mean that scaling is off or failed, so a separate flag records the
        // attempt. Without it, each further card would try to scale the photo again.
        bool scaledYet = false;
        bool copied = false;
        while (!copied) {
            const uint16_t volume = volumes[current];
            uint32_t used = 0;
            uint32_t capacity = 0;
            // Read again for each photo, since the copies before it used up space. A card that
            // cannot tell its size ends the whole run.
            if (mVFSMgr->volumeSize(volume, &used, &capacity) != 0) {
                if (!scaled.isEmpty())
                    QFile::remove(scaled);
                return finish();
            }
            QString name;
            QByteArray cardPath;
            bool tooLong = false;
            for (uint32_t attempt = 0; attempt <= kMostNameAttempts; ++attempt) {
                const QString candidate = PhotoNames::cardFileName(cardName, attempt);
                const QByteArray encoded = encoding->convertToCString(candidate);
                const QByteArray candidatePath = folder + encoded;
                if (encoded.size() > PhotoNames::kMostCardNameBytes || candidatePath.size() > kMostPathBytes) {
                    tooLong = true;
                    break;
                }
                uint32_t fileRef = 0;
                // A name counts as free when no file opens under it. The search is repeated for
                // each card, because a name free on one may be taken on the next.
                if (mVFSMgr->fileOpen(volume, candidatePath.constData(), kVfsModeRead, &fileRef) != 0) {
                    name = candidate;
                    cardPath = candidatePath;
                    break;
                }
                mVFSMgr->fileClose(fileRef);
            }
            if (tooLong || name.isEmpty()) {
                log(Kx::format(localized("The name of \"%@\" is too long for the card; it was not copied."), fileName),
                    22);
                break;
            }
            if (!scaledYet) {
                scaled = scaleFile(path);
                scaledYet = true;
            }
            const QString photo = scaled.isEmpty() ? path : scaled;
            const uint64_t size = uint64_t(QFileInfo(photo).size());
            const uint64_t free = capacity > used ? uint64_t(capacity) - used : 0;
            // Testing the size first keeps the unsigned subtraction from wrapping. With 10,000,000
            // bytes free and a reserve of 5,000,000, a photo of 4,000,000 leaves 6,000,000 and
            // fits; a second one would leave 2,000,000 and goes to the next card. On the last card
            // the run ends, and smaller photos that follow are not tried.
            if (size > free || free - size < reserve) {
                if (current + 1 < volumes.size()) {
                    ++current;
                    continue;
                }
                if (!scaled.isEmpty())
                    QFile::remove(scaled);
                return finish();
            }
            if (progress)
                progress->setProgressMessage(Kx::format(localized("Installing %@"), fileName));
            const uint32_t put = mVFSMgr->filePut(volume, cardPath.constData(), photo.toUtf8().constData());
            if (put != 0) {
                log(Kx::format(localized("Unable to install \"%@\" to card (%d)"), fileName, int32_t(put)), 22);
            } else {
                log(Kx::format(localized("Installed \"%@\" on card"), fileName), -1);
                // "ImagePath" is the library's file, not the scaled copy, which is deleted below.
                kept << QVariantMap{{QStringLiteral("Filename"), name.toLower()},
                                    {QStringLiteral("Card Name"), names[current]},
                                    {QStringLiteral("On Card"), 1},
                                    {QStringLiteral("ImagePath"), path}};
            }
            // Set after a failed copy too: the photo is then given up, not tried on another card.
            copied = true;
        }
        if (!scaled.isEmpty())
            QFile::remove(scaled);
    }
    return finish();
}
