/*
 * Answers desktop requests about expansion cards by mapping each volume onto a host folder. A
 * request first passes a switch for functions that name a slot, volume or path; what is left is
 * taken to start with an open-file reference and goes to a second switch. Open files are table
 * entries holding a host path, mode and position, and the host file is opened anew for each
 * transfer. A raw write takes two steps: the request records a pending write, and the data that
 * follows completes it. Further methods walk folders by reference, write photo listings and report
 * the files present.
 */
#include "CardFileServer.h"

#include "DlpServer_p.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>

namespace HandheldSim {

using DesktopLink::DlpArgument;
using DesktopLink::DlpReply;
using DesktopLink::DlpRequest;
using namespace Detail;

namespace {

// Palm OS expansion and file-system codes carried in the error field.
enum CardError : quint16 {
    ExpansionCardNotPresent = 0x2903,
    ExpansionInvalidSlot = 0x2904,
    ExpansionEnumerationEmpty = 0x290D,
    VfsBufferOverflow = 0x2A01,
    VfsGeneric = 0x2A02,
    VfsBadFileRef = 0x2A03,
    VfsStillOpen = 0x2A04,
    VfsPermission = 0x2A05,
    VfsExists = 0x2A06,
    VfsEndOfFile = 0x2A07,
    VfsNotFound = 0x2A08,
    VfsBadVolume = 0x2A09,
    VfsBadData = 0x2A0C,
    VfsDirectoryNotEmpty = 0x2A0D,
    VfsBadName = 0x2A0E,
    VfsVolumeFull = 0x2A0F,
    VfsUnimplemented = 0x2A10,
    VfsNotADirectory = 0x2A11,
    VfsIsADirectory = 0x2A12,
    VfsDirectoryNotFound = 0x2A13,
};

// Mode bits of an open request; they are tested one by one, so a request may combine them.
constexpr quint16 kModeRead = 0x0002;
constexpr quint16 kModeWrite = 0x0004;
constexpr quint16 kModeCreate = 0x0008;
constexpr quint16 kModeTruncate = 0x0010;
constexpr quint32 kAttributeReadOnly = 0x01;
constexpr quint32 kAttributeHidden = 0x02;
constexpr quint32 kAttributeDirectory = 0x10;
// Returned in place of the next iterator once a listing has reached its last entry.
constexpr quint32 kEnumerationDone = 0xFFFFFFFF;
// Directory iterators count entries in steps of this, so the 64 the
// desktop adds to each iterator it hands back falls within the step.
constexpr quint32 kIteratorStep = 128;
// The simulated capacity, 64 MiB. It is the size reported for a volume and also the upper limit
// for the length of a single file.
constexpr quint32 kVolumeSize = 64 * 1024 * 1024;
constexpr qint64 kMaxRawRead = 0x10000;

CardFileServer::Answer answer(quint8 function, quint16 error = 0)
{
    CardFileServer::Answer a;
    a.reply = reply(function, error).reply;
    return a;
}

// Takes the payload by value so that callers can move a finished block in or pass one built in
// place.
CardFileServer::Answer answer(quint8 function, Data data)
{
    CardFileServer::Answer a;
    a.reply = reply(function, std::move(data)).reply;
    return a;
}

// Derives card attributes from the host file: no write permission becomes read-only, and a leading
// dot becomes hidden.
quint32 attributesOf(const QFileInfo &info)
{
    quint32 a = 0;
    if (info.isDir())
        a |= kAttributeDirectory;
    if (!info.isWritable())
        a |= kAttributeReadOnly;
    if (info.fileName().startsWith(QLatin1Char('.')))
        a |= kAttributeHidden;
    return a;
}

// Converts to local time first, because the card's dates are wall-clock values without a zone. An
// invalid date becomes 0.
quint32 macSecondsOf(const QDateTime &when)
{
    return when.isValid() ? macSeconds(when.toLocalTime()) : 0;
}

// Decodes the seconds as UTC to get the plain date and time, then builds a local time from the
// same digits. A value that reads 12:00 thus stays 12:00 here, whatever the host's zone.
QDateTime fromMacSeconds(quint32 seconds)
{
    const QDateTime wall = QDateTime::fromSecsSinceEpoch(qint64(seconds) - PalmDatabaseFile::kMacEpochOffset,
                                                         QTimeZone::utc());
    return QDateTime(wall.date(), wall.time());
}

// Sums the file sizes, hidden files included, over the whole tree. Directories themselves add
// nothing.
qint64 bytesUnder(const QString &root)
{
    qint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

} // namespace

CardFileServer::CardFileServer(HandheldState &state) : mState(state) {}

// Returns nullptr for an unknown reference. The pointer goes into the table and stays usable until
// that entry is erased.
CardFileServer::OpenFile *CardFileServer::openFile(quint32 ref)
{
    const auto it = mFiles.find(ref);
    return it == mFiles.end() ? nullptr : &it->second;
}

// Compares the path text exactly and covers open folders as well as files. Delete and rename ask
// this first, since a table entry would otherwise keep a path that no longer exists.
bool CardFileServer::isOpen(const QString &hostPath) const
{
    return std::any_of(mFiles.begin(), mFiles.end(), [&](const auto &f) { return f.second.hostPath == hostPath; });
}

CardFileServer::Answer CardFileServer::handle(const DlpRequest &r)
{
    const quint8 f = r.function;
    const Fields a(r.argument(DlpArgument::kFirstId));

    // Requests that name a volume and a path, resolved once here.
    const HandheldVolume *volume = nullptr;
    // Stores its result in the shared pointer that pathAt reads, so it has to be called first;
    // without a volume, pathAt yields nothing.
    auto volumeAt = [&](size_t offset) {
        volume = mState.findVolume(a.u16(offset));
        return volume;
    };
    auto pathAt = [&](size_t offset) -> std::optional<QString> {
        const auto cardPath = a.cString(offset);
        if (!volume || !cardPath)
            return std::nullopt;
        return mState.hostPathOnVolume(*volume, *cardPath);
    };

    // Slots are not stored on their own but gathered from the volumes, each once and in order of
    // first appearance. Volumes in slots 1, 1 and 2 give the list 1, 2.
    QList<quint16> slotRefs;
    for (const HandheldVolume &v : mState.volumes) {
        if (!slotRefs.contains(v.slotRef))
            slotRefs.append(v.slotRef);
    }

    switch (f) {
    case 0x3C: { // slot enumerate
        Data d;
        d.u16(quint16(slotRefs.size()));
        for (quint16 s : slotRefs)
            d.u16(s);
        return answer(f, std::move(d));
    }
    case 0x3D: // card present
        return answer(f, slotRefs.contains(a.u16(0)) ? 0 : ExpansionInvalidSlot);
    case 0x3E: { // card info
        if (!slotRefs.contains(a.u16(0)))
            return answer(f, ExpansionInvalidSlot);
        Data d;
        d.u32(0x01).u16(4).cString("Simulated").cString("SD Card").cString("sdig").cString(QByteArray::number(a.u16(0)));
        return answer(f, std::move(d));
    }
    case 0x5D: // slot media type
        if (!slotRefs.contains(a.u16(0)))
            return answer(f, ExpansionInvalidSlot);
        return answer(f, Data().u32(fourCharCode("sdig")));
    case 0x55: { // volume enumerate
        if (mState.volumes.isEmpty())
            return answer(f, ExpansionEnumerationEmpty);
        Data d;
        d.u16(quint16(mState.volumes.size()));
        for (const HandheldVolume &v : mState.volumes)
            d.u16(v.volumeRef);
        return answer(f, std::move(d));
    }
    case 0x56: { // volume info
        if (!volumeAt(0))
            return answer(f, VfsBadVolume);
        Data d;
        d.u32(0x01).u32(fourCharCode("vfat")).u32(fourCharCode("vfat")).u32(fourCharCode("libs"));
        d.u16(1).u16(volume->slotRef).u32(fourCharCode("sdig")).u32(0);
        return answer(f, std::move(d));
    }
    case 0x57: // volume label
        if (!volumeAt(0))
            return answer(f, VfsBadVolume);
        return answer(f, Data().cString(volume->label.toLatin1()));
    case 0x58: { // set volume label
        if (!volumeAt(0))
            return answer(f, VfsBadVolume);
        const auto label = a.cString(2);
        // The label becomes the name of a host folder, so a slash, "." or ".." would lead out of
        // the parent folder, and an empty label would name the parent itself.
        if (!label || label->isEmpty() || label->contains('/') || *label == "." || *label == "..")
            return answer(f, VfsBadName);
        const QString newRoot = QFileInfo(volume->rootPath).dir().filePath(QString::fromLatin1(*label));
        if (!QDir().rename(volume->rootPath, newRoot))
            return answer(f, VfsGeneric);
        // The pointer found above is const, so the volume is looked up again by its reference to
        // be changed.
        for (HandheldVolume &v : mState.volumes) {
            if (v.volumeRef == volume->volumeRef) {
                for (auto &[ref, open] : mFiles) {
                    if (open.hostPath.startsWith(v.rootPath))
                        open.hostPath.replace(0, v.rootPath.size(), newRoot);
                }
                v.label = QString::fromLatin1(*label);
                // Replaced last, because the loop over the open files still needs the old root to
                // know how much of each path to swap.
                v.rootPath = newRoot;
            }
        }
        return answer(f);
    }
    case 0x59: { // volume size
        if (!volumeAt(0))
            return answer(f, VfsBadVolume);
        const qint64 used = bytesUnder(volume->rootPath);
        // The used size is capped at the capacity, so a host folder holding more than 64 MiB reads
        // as a full card rather than a larger one.
        return answer(f, Data().u32(quint32(std::min<qint64>(used, kVolumeSize))).u32(kVolumeSize));
    }
    case 0x54: // volume format
    case 0x3F: // custom control
        return answer(f, VfsUnimplemented);
    case 0x40: { // default directory for a type
        if (!volumeAt(0))
            return answer(f, VfsBadVolume);
        // A missing string becomes an empty one and ends in the not-found answer. Lower-casing
        // makes ".JPG" and ".jpg" equal.
        const QByteArray type = a.cString(2).value_or(QByteArray()).toLower();
        QByteArray path;
        if (type == ".jpg" || type == ".jpeg" || type == "image/jpeg")
            path = "/DCIM/";
        else if (type == ".prc" || type == ".pdb" || type == ".pqa")
            path = "/PALM/Launcher/";
        else if (type == ".mp3" || type == "audio/mpeg")
            path = "/AUDIO/";
        else if (type == ".txt" || type == ".doc")
            path = "/Documents/";
        else
            return answer(f, VfsNotFound);
        Data d;
        // The length counts the terminating zero: "/DCIM/" has six characters and is announced as
        // 7.
        d.u16(quint16(path.size() + 1)).cString(path);
        return answer(f, std::move(d));
    }
    case 0x50: // directory create
    case 0x43: { // file create
        if (!volumeAt(0))
            return answer(f, VfsBadVolume);
        const auto path = pathAt(2);
        if (!path)
            return answer(f, VfsBadName);
        const QFileInfo info(*path);
        if (info.exists())
            return answer(f, VfsExists);
        // Parent folders are not created on the way; a missing one is an error for both functions.
        if (!info.dir().exists())
            return answer(f, VfsDirectoryNotFound);
        if (f == 0x50)
            return answer(f, QDir().mkdir(*path) ? 0 : VfsGeneric);
        QFile file(*path);
        // Opening for writing is what creates the empty file. It is closed again when the local
        // object goes away, and no reference is handed out.
        return answer(f, file.open(QIODevice::WriteOnly) ? 0 : VfsGeneric);
    }
    case 0x48: { // delete
        if (!volumeAt(0))
            return answer(f, VfsBadVolume);
        const auto path = pathAt(2);
        if (!path)
            return answer(f, VfsBadName);
        const QFileInfo info(*path);
        if (!info.exists())
            return answer(f, VfsNotFound);
        if (isOpen(*path))
            return answer(f, VfsStillOpen);
        if (info.isDir()) {
            // Hidden and system entries count too, so a folder that merely looks empty is reported
            // as not empty instead of failing in rmdir.
            if (!QDir(*path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                return answer(f, VfsDirectoryNotEmpty);
            return answer(f, QDir().rmdir(*path) ? 0 : VfsGeneric);
        }
        return answer(f, QFile::remove(*path) ? 0 : VfsPermission);
    }
    case 0x49: { // rename
        if (!volumeAt(0))
            return answer(f, VfsBadVolume);
        const auto path = pathAt(4);
        const auto oldName = a.cString(4);
        if (!path || !oldName)
            return answer(f, VfsBadName);
        // The new name follows the old one's terminating zero. An old path "/a.txt" of 6
        // characters starts at offset 4, so the new name starts at 4 + 6 + 1 = 11.
        const auto newName = a.cString(4 + size_t(oldName->size()) + 1);
        if (!newName || newName->isEmpty() || newName->contains('/') || *newName == "." || *newName == "..")
            return answer(f, VfsBadName);
        const QFileInfo info(*path);
        if (!info.exists())
            return answer(f, VfsNotFound);
        // The target is built in the old file's own folder, and a slash was refused above, so a
        // rename cannot move anything elsewhere.
        const QString target = info.dir().filePath(QString::fromLatin1(*newName));
        if (QFileInfo::exists(target))
            return answer(f, VfsExists);
        if (isOpen(*path))
            return answer(f, VfsStillOpen);
        return answer(f, QDir().rename(*path, target) ? 0 : VfsGeneric);
    }
    case 0x44: { // file open
        if (!volumeAt(0))
            return answer(f, VfsBadVolume);
        quint16 mode = a.u16(2);
        const auto path = pathAt(4);
        if (!path)
            return answer(f, VfsBadName);
        QFileInfo info(*path);
        if (!info.exists()) {
            // A missing file is created just when the create bit is set. Truncation is looked at
            // solely for files that were there before, since a new one is empty already.
            if (!(mode & kModeCreate))
                return answer(f, VfsNotFound);
            if (!info.dir().exists())
                return answer(f, VfsDirectoryNotFound);
            QFile create(*path);
            if (!create.open(QIODevice::WriteOnly))
                return answer(f, VfsGeneric);
            // QFileInfo caches what it read, so it is refreshed before isDir() is asked about the
            // new file.
            info.refresh();
        } else if ((mode & kModeTruncate) && info.isFile()) {
            QFile truncate(*path);
            if (!truncate.resize(0))
                return answer(f, VfsPermission);
        }
        // A folder is opened for reading whatever was asked, so the write bit never gets into its
        // table entry.
        if (info.isDir())
            mode = kModeRead;
        // References come from one counter shared with openFolder, so files and folders do not
        // collide in the table. The position starts at 0.
        const quint32 ref = mNextFileRef++;
        mFiles[ref] = {volume->volumeRef, *path, info.isDir(), mode, 0};
        return answer(f, Data().u32(ref));
    }
    case 0x45: // file close
        // erase() returns how many entries went, so 0 means that the reference was unknown.
        return answer(f, mFiles.erase(a.u32(0)) ? 0 : VfsBadFileRef);
    case 0x41: { // import a database file into RAM
        if (!volumeAt(0))
            return answer(f, VfsBadVolume);
        const auto path = pathAt(2);
        if (!path)
            return answer(f, VfsBadName);
        if (!QFileInfo(*path).isFile())
            return answer(f, VfsNotFound);
        auto db = PalmDatabaseFile::readFile(*path);
        if (!db)
            return answer(f, VfsBadData);
        // Names are unique in the handheld's memory; an import does not replace a database that is
        // already there.
        if (mState.findDatabase(db->name()))
            return answer(f, VfsExists);
        PalmDatabaseFile imported = std::move(db).value();
        // The open flag describes the database's state where the file was written, not here, so it
        // is cleared before the database is added.
        imported.attributes &= quint16(~PalmDatabaseFile::OpenAttribute);
        const HandheldDatabase &added = mState.addDatabase(std::move(imported));
        return answer(f, Data().u16(0).u32(added.localId));
    }
    case 0x42: { // export a database to a card file
        if (!volumeAt(0))
            return answer(f, VfsBadVolume);
        const quint32 localId = a.u32(4);
        const auto path = pathAt(8);
        if (!path)
            return answer(f, VfsBadName);
        // The database is picked by its local ID, not by name. An existing card file is left as it
        // is and answered with an error.
        const auto db = std::find_if(mState.databases.begin(), mState.databases.end(),
                                     [localId](const HandheldDatabase &d) { return d.localId == localId; });
        if (db == mState.databases.end())
            return answer(f, DlpErrorNotFound);
        if (QFileInfo::exists(*path))
            return answer(f, VfsExists);
        if (!QFileInfo(*path).dir().exists())
            return answer(f, VfsDirectoryNotFound);
        const auto written = db->file.writeFile(*path);
        return answer(f, written ? 0 : VfsGeneric);
    }
    default:
        break;
    }

    // The rest act on an open file.
    OpenFile *file = openFile(a.u32(0));
    if (!file)
        return answer(f, VfsBadFileRef);
    // Built anew for each request, so sizes and dates include earlier writes.
    const QFileInfo info(file->hostPath);
    switch (f) {
    case 0x51: { // directory entries
        if (!file->isDirectory)
            return answer(f, VfsNotADirectory);
        // The iterator is a position in this list, so the sorting has to be the same from one
        // request to the next.
        const QFileInfoList entries = QDir(file->hostPath).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::DirsFirst);
        // Division drops what the desktop added: entry 5 was handed out as 640, comes back as 704,
        // and 704 / 128 is 5 again. The end marker gives an index far past the list and thus an
        // empty answer.
        quint32 index = a.u32(4) / kIteratorStep;
        const quint32 room = std::min<quint32>(a.u32(8), 0xFF00);
        Data list;
        quint32 count = 0;
        for (; index < quint32(entries.size()); ++index) {
            const QByteArray name = entries[int(index)].fileName().toLatin1();
            // Attributes, name, terminating zero and padding to an even size. "a.txt" takes 4 + 5
            // + 1 = 10 bytes, "ab.txt" takes 4 + 6 + 1 + 1 = 12.
            const size_t entrySize = 4 + size_t(name.size()) + 1 + ((name.size() + 1) % 2);
            // The 8 bytes are the iterator and count placed before the list. The first entry goes
            // out even when it exceeds the room, because otherwise the same iterator would come
            // back and the listing would never advance.
            if (8 + list.size() + entrySize > room && count > 0)
                break;
            list.u32(attributesOf(entries[int(index)])).cString(name).padToEven();
            ++count;
        }
        Data d;
        d.u32(index >= quint32(entries.size()) ? kEnumerationDone : index * kIteratorStep).u32(count);
        d.raw().insert(d.raw().end(), list.raw().begin(), list.raw().end());
        return answer(f, std::move(d));
    }
    case 0x47: { // raw read
        if (file->isDirectory)
            return answer(f, VfsIsADirectory);
        QFile in(file->hostPath);
        if (!in.open(QIODevice::ReadOnly) || !in.seek(file->position))
            return answer(f, VfsGeneric);
        const qint64 left = in.size() - file->position;
        if (left <= 0)
            return answer(f, VfsEndOfFile);
        // The count announced may be less than asked: one message stays
        // well inside what a link takes in one datagram.
        const qint64 count = std::min<qint64>({a.u32(4), left, kMaxRawRead});
        const QByteArray bytes = in.read(count);
        if (bytes.size() != count)
            return answer(f, VfsGeneric);
        file->position += count;
        Answer result = answer(f, Data().u32(quint32(count)));
        // The reply carries just the count; the bytes travel after it as a raw block of their own.
        result.followUps.emplace_back(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                      reinterpret_cast<const uint8_t *>(bytes.constData()) + bytes.size());
        return result;
    }
    case 0x46: { // raw write
        if (file->isDirectory)
            return answer(f, VfsIsADirectory);
        if (!(file->mode & kModeWrite))
            return answer(f, VfsPermission);
        const quint32 length = a.u32(4);
        // Added in 64 bits, so a very large length cannot wrap round and slip under the limit.
        if (quint64(file->position) + length > kVolumeSize)
            return answer(f, VfsVolumeFull);
        // Nothing is written yet and the position stays put. The reference and length are kept for
        // handleRawData, and another write request before the data would replace them.
        mPendingWrite = {a.u32(0), length};
        Answer result = answer(f, Data().u32(length));
        result.expectsRawData = true;
        return result;
    }
    case 0x4A: // end of file
        return answer(f, Data().u8(file->position >= info.size() ? 1 : 0));
    case 0x4B: // tell
        return answer(f, Data().u32(quint32(file->position)));
    case 0x5C: // size
        return answer(f, Data().u32(quint32(info.size())));
    case 0x5A: { // seek
        const quint16 origin = a.u16(4);
        // The offset is signed: 0xFFFFFFF6 means -10, which from the end of a 100-byte file leads
        // to 90.
        const qint64 offset = qint32(a.u32(6));
        const qint64 base = origin == 0 ? 0 : origin == 1 ? file->position : info.size();
        if (origin > 2)
            return answer(f, DlpErrorParameter);
        const qint64 target = base + offset;
        // The position may equal the size, which is the end of the file, but cannot go beyond it.
        if (target < 0 || target > info.size())
            return answer(f, VfsEndOfFile);
        file->position = target;
        return answer(f);
    }
    case 0x5B: { // resize
        if (!(file->mode & kModeWrite) || file->isDirectory)
            return answer(f, VfsPermission);
        if (a.u32(4) > kVolumeSize)
            return answer(f, VfsVolumeFull);
        QFile out(file->hostPath);
        // The position is left alone. If the file becomes shorter than that, the next read finds
        // nothing left and answers end of file.
        return answer(f, out.resize(a.u32(4)) ? 0 : VfsGeneric);
    }
    case 0x4C: // get attributes
        return answer(f, Data().u32(attributesOf(info)));
    case 0x4D: { // set attributes: only read-only maps onto Linux
        QFile target(file->hostPath);
        // Starts from the current permissions so that read and execute bits survive. Read-only
        // takes the write bit from everyone, while clearing it gives writing back to the owner
        // alone.
        QFileDevice::Permissions p = target.permissions();
        if (a.u32(4) & kAttributeReadOnly)
            p &= ~(QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther);
        else
            p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
        return answer(f, target.setPermissions(p) ? 0 : VfsPermission);
    }
    case 0x4E: { // get date
        const quint16 which = a.u16(4);
        quint32 date = 0;
        if (which == 1) {
            // A creation date set earlier by the desktop wins. Otherwise the host's birth time is
            // used, or the modification time on file systems that record no birth time.
            const auto set = mCreationDates.find(file->hostPath);
            date = set != mCreationDates.end() ? set->second
                                               : macSecondsOf(info.birthTime().isValid() ? info.birthTime() : info.lastModified());
        } else if (which == 2) {
            date = macSecondsOf(info.lastModified());
        } else if (which == 3) {
            date = macSecondsOf(info.lastRead());
        } else {
            return answer(f, DlpErrorParameter);
        }
        return answer(f, Data().u32(date));
    }
    case 0x4F: { // set date
        const quint16 which = a.u16(4);
        const QDateTime when = fromMacSeconds(a.u32(6));
        if (which == 1) {
            // Kept in memory in the form it was sent, and the host file is not touched, so reading
            // the date back gives the identical number.
            mCreationDates[file->hostPath] = a.u32(6);
            return answer(f);
        }
        if (which != 2 && which != 3)
            return answer(f, DlpErrorParameter);
        QFile target(file->hostPath);
        // setFileTime needs an open file, and ExistingOnly keeps the opening from creating one. A
        // folder cannot be opened this way and gets the permission error.
        if (!target.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            return answer(f, VfsPermission);
        const bool ok = target.setFileTime(when, which == 2 ? QFileDevice::FileModificationTime : QFileDevice::FileAccessTime);
        return answer(f, ok ? 0 : VfsGeneric);
    }
    default:
        break;
    }
    // Reached when the reference is valid but neither switch knows the function.
    return answer(f, DlpErrorIllegalRequest);
}

// Completes the write announced by function 0x46: looks up the file again, stores the block at the
// file's position and then moves the position on.
DlpReply CardFileServer::handleRawData(const DesktopLink::Bytes &data)
{
    // The second reply of a write: the Palm OS result in bytes 2 and 3 of
    // its one argument.
    auto secondReply = [](quint16 result) {
        DlpReply r;
        r.function = 0x46 | DlpReply::kReplyFlag;
        r.arguments.push_back({DlpArgument::kFirstId, Data().u16(0).u16(result).take()});
        return r;
    };
    if (!mPendingWrite)
        return secondReply(VfsGeneric);
    // The values are copied out before the reset. Clearing the pending write ahead of the checks
    // means that one block uses it up whether or not the write succeeds.
    const auto [ref, length] = *mPendingWrite;
    mPendingWrite.reset();
    OpenFile *file = openFile(ref);
    // The file may have been closed since the announcement, and the block must have exactly the
    // announced length.
    if (!file || data.size() != length)
        return secondReply(file ? VfsBadData : VfsBadFileRef);
    QFile out(file->hostPath);
    // ReadWrite keeps the existing contents, whereas WriteOnly alone would truncate the file.
    if (!out.open(QIODevice::ReadWrite) || !out.seek(file->position))
        return secondReply(VfsGeneric);
    // The flush brings out errors that buffering would hide, so the position advances just for
    // data that was handed to the system.
    if (out.write(reinterpret_cast<const char *>(data.data()), qint64(data.size())) != qint64(data.size()) || !out.flush())
        return secondReply(VfsGeneric);
    file->position += qint64(data.size());
    return secondReply(0);
}

// Writes a listing of the photos into the /DCIM/ folder of each volume that has one: first the
// files directly inside, then those one album level down. Volumes without the folder are skipped.
void CardFileServer::writeCollectionFiles(quint16 hiddenVolumeRef)
{
    // Both listing names are left out at the top level, so a listing written earlier does not show
    // up as a photo.
    static const QStringList kCollectionNames{QStringLiteral("card.db"), QStringLiteral("CollectData.db")};
    // One record: the length of the name, the name without a terminating zero, the modification
    // date and a closing type byte, with zero fields between them.
    auto item = [](Data &d, const QByteArray &name, const QFileInfo &file) {
        d.u16(quint16(name.size())).u16(0).bytes(name).u16(0).u16(0).u32(macSecondsOf(file.lastModified()));
        d.u16(0).u16(0).u8(1); // a file
    };
    for (const HandheldVolume &volume : std::as_const(mState.volumes)) {
        const auto folder = mState.hostPathOnVolume(volume, "/DCIM/");
        if (!folder || !QFileInfo(*folder).isDir())
            continue;
        Data d;
        d.u32(fourCharCode("DTHD")).u32(0);
        const QDir photos(*folder);
        for (const QFileInfo &file : photos.entryInfoList(QDir::Files, QDir::Name)) {
            if (!kCollectionNames.contains(file.fileName()))
                item(d, file.fileName().toLatin1(), file);
        }
        for (const QFileInfo &album : photos.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            // An album file is named with a backslash, such as "Trip\\1.jpg" in source form, while
            // a top-level file has its bare name.
            for (const QFileInfo &file : QDir(album.filePath()).entryInfoList(QDir::Files, QDir::Name))
                item(d, album.fileName().toLatin1() + '\\' + file.fileName().toLatin1(), file);
        }
        // One volume, chosen by the caller, gets the other file name; the contents are built the
        // same way.
        const QString name = volume.volumeRef == hiddenVolumeRef ? QStringLiteral("CollectData.db") : QStringLiteral("card.db");
        QFile out(photos.filePath(name));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const DesktopLink::Bytes bytes = d.take();
            out.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
        }
    }
}

// Opens a folder without a request and enters it in the same table, so its reference also works in
// handle(). Returns 0 if the volume is unknown or the path is not a folder.
quint32 CardFileServer::openFolder(quint16 volumeRef, const QByteArray &cardPath)
{
    const HandheldVolume *volume = mState.findVolume(volumeRef);
    if (!volume)
        return 0;
    const auto path = mState.hostPathOnVolume(*volume, cardPath);
    if (!path || !QFileInfo(*path).isDir())
        return 0;
    const quint32 ref = mNextFileRef++;
    mFiles[ref] = {volumeRef, *path, true, kModeRead, 0};
    return ref;
}

// Returns one entry for a plain index, not the stepped iterator of the directory request. With
// three entries, 0 leads to 1, 1 to 2 and 2 to the end marker; index 3 gives nothing.
std::optional<CardFileServer::FolderEntry> CardFileServer::folderEntry(quint32 folderRef, quint32 iterator) const
{
    const auto it = mFiles.find(folderRef);
    if (it == mFiles.end() || !it->second.isDirectory)
        return std::nullopt;
    const QFileInfoList entries = QDir(it->second.hostPath)
                                      .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                     QDir::Name | QDir::DirsFirst);
    if (iterator >= quint32(entries.size()))
        return std::nullopt;
    const QFileInfo &entry = entries[int(iterator)];
    const quint32 next = iterator + 1 < quint32(entries.size()) ? iterator + 1 : kEnumerationDone;
    return FolderEntry{next, attributesOf(entry), entry.fileName().toLatin1()};
}

// The caller has just the lower 16 bits of the reference, so the table is searched. Open files are
// passed over, and without a match nothing happens.
void CardFileServer::closeFolder(quint16 lowBits)
{
    for (auto it = mFiles.begin(); it != mFiles.end(); ++it) {
        if (it->second.isDirectory && quint16(it->first & 0xFFFF) == lowBits) {
            mFiles.erase(it);
            // Leaves at once, because erasing has made the iterator invalid.
            return;
        }
    }
}

QVariantList CardFileServer::fileList() const
{
    QVariantList files;
    for (const HandheldVolume &v : mState.volumes) {
        QDirIterator it(v.rootPath, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList names;
        while (it.hasNext())
            names.append(it.next());
        // The directory iterator promises no order, so sorting makes the result repeatable.
        // Volumes keep their own order.
        names.sort();
        for (const QString &name : names)
            files.append(QVariantMap{{QStringLiteral("path"), v.label + QLatin1Char(':') + name.mid(v.rootPath.size())},
                                     {QStringLiteral("size"), QFileInfo(name).size()}});
    }
    return files;
}

} // namespace HandheldSim
