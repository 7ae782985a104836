/*
 * Answers the monitor's D-Bus interface from scripted data in memory, so callers can be tested
 * without a handheld. Test threads set up and query the state through the public methods, while
 * bus calls enter handle() from the server's thread; one mutex guards the state both sides share.
 * handle() counts the call, compares its signature with the interface file and applies scripted
 * exits, hangs and failures. What is left goes to answer(), which picks the operation by its
 * selector and hands card operations to answerCard(). Writes change the stored databases and card
 * files, so later reads and the test see them.
 */
#include "FakeMonitor.h"

#include "RecordBatchWire.h"

#include "BusNames.h"
#include "BusServer.h"
#include "BusValues.h"
#include "KitRecordLayout.h"
#include "SyncErrorCodes.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QXmlStreamReader>
#include <QtEndian>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace {

// Clears the record bytewise, padding included, so a field that is not set afterwards goes out as
// zero and not as stack contents.
template <typename T>
T zeroed()
{
    T record;
    std::memset(static_cast<void *>(&record), 0, sizeof record);
    return record;
}

// Decodes onto a zeroed record, so fields that fromWire does not fill read as zero.
template <typename T>
T recordFrom(const QByteArray &data)
{
    T record = zeroed<T>();
    KitLayout::fromWire(&data, record);
    return record;
}

// Wraps the encoded record as optional data, the "(bay)" type of the interface. Operations that
// declare a plain byte array must send toWire's result directly, as readUserID does.
template <typename T>
QVariant answerRecord(const T &record)
{
    return QVariant::fromValue(Kx::OptionalData(KitLayout::toWire(record)));
}

// Both maps get an entry for each method read. The in types are joined to one string, because a
// call's signature comes that way; the out types stay apart, because a failure needs one empty
// value for each.
struct Signatures {
    QHash<QString, QString> in;      // member -> the in arguments' signature
    QHash<QString, QStringList> out; // member -> the out arguments' types
};

// The signatures of every operation, read from the interface file, so calls
// can be checked against it and a failure or an unscripted operation answers
// with the right shape.
Signatures readSignatures()
{
    Signatures signatures;
    QFile file(QStringLiteral(CORVANE_MONITOR_INTERFACE));
    // Empty maps are the sign of an unreadable interface file; start() refuses to serve with them.
    if (!file.open(QIODevice::ReadOnly))
        return signatures;
    QXmlStreamReader xml(&file);
    // Holds the method whose element was read last, so the arg elements inside it are filed under
    // the right name.
    QString member;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("method")) {
            member = xml.attributes().value(QLatin1String("name")).toString();
            // Naming the entry creates it. A method without arguments would otherwise be missing
            // from the map, and calls to it would count as mismatches.
            signatures.in[member];
            signatures.out[member];
        } else if (xml.name() == QLatin1String("arg")) {
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            // An arg without a direction counts as an in argument, which is the D-Bus default for
            // methods.
            if (xml.attributes().value(QLatin1String("direction")) == QLatin1String("out"))
                signatures.out[member] << type;
            else
                signatures.in[member] += type;
        }
    }
    return signatures;
}

// Gives the empty value for a D-Bus type. The C++ type decides the signature on the bus, so the
// casts matter: a plain 0 for "q" would go out as "i" and the caller would see a reply of the
// wrong shape.
QVariant emptyValue(const QString &type)
{
    if (type == QLatin1String("u"))
        return QVariant::fromValue(0u);
    if (type == QLatin1String("i"))
        return QVariant::fromValue(0);
    if (type == QLatin1String("q"))
        return QVariant::fromValue(ushort(0));
    if (type == QLatin1String("n"))
        return QVariant::fromValue(short(0));
    if (type == QLatin1String("y"))
        return QVariant::fromValue(uchar(0));
    if (type == QLatin1String("b"))
        return QVariant::fromValue(false);
    if (type == QLatin1String("s"))
        return QVariant::fromValue(QString());
    if (type == QLatin1String("(bay)"))
        return QVariant::fromValue(Kx::OptionalData());
    if (type == QLatin1String("a{sv}"))
        return QVariant::fromValue(QVariantMap());
    if (type == QLatin1String("au"))
        return QVariant::fromValue(QList<uint>());
    if (type == QLatin1String("aay"))
        return QVariant::fromValue(QList<QByteArray>());
    if (type == QLatin1String("a(bay)"))
        return QVariant::fromValue(QList<Kx::OptionalData>());
    // Serves "ay" and also any type not listed above. A new out type in the interface file needs
    // its own case here.
    return QVariant::fromValue(QByteArray());
}

// A missing argument gives a default value such as 0 or an empty array, since value() answers an
// invalid variant beyond the end of the list. Handlers therefore need no check on the number of
// arguments.
template <typename T>
T arg(const QDBusMessage &call, int index)
{
    return qdbus_cast<T>(call.arguments().value(index));
}

} // namespace

// State behind the fake. The mutex guards what handle() and the test's methods share; the
// functions in here expect it to be held already and do not lock it again, which would deadlock.
// The signatures are read at construction and not changed later.
struct FakeMonitor::Private {
    Kx::BusServer server{FakeMonitor::busName()};
    QString error;

    mutable std::mutex mutex;
    // Waited on by a hanging call, with the mutex released meanwhile, and notified by
    // releaseHang().
    std::condition_variable hangReleased;
    Signatures signatures = readSignatures();
    QStringList mismatches;
    // A database's handle is its position in this list plus one, so deleting a database moves the
    // handles of those after it.
    QList<Database> databases;
    // Keyed by creator and feature number.
    QMap<QPair<uint32_t, uint16_t>, uint32_t> features;
    QList<Preference> preferences;
    uint32_t romVersion = 0x05400000;
    uint32_t localeId = 0;
    QByteArray productId;
    QByteArray userName;
    QByteArray userPassword;
    uint32_t userId = 0;
    QVariantMap specialPIMInfo;
    uint32_t moduleResultCode = 0;
    QByteArray moduleResult;
    // Bytes taken off the end of the bodies sent, while the sizes in the records stay as they
    // were. This lets a test see how a caller treats a body shorter than announced.
    int bodyCut = 0;
    // Answers used up one per module call; when the queue is empty, the standing moduleResultCode
    // and moduleResult apply.
    QList<QPair<uint32_t, QByteArray>> moduleQueue;
    QList<uint16_t> moduleActions;
    QByteArray slotReply;
    QByteArray cardInfoReply;
    uint32_t slotMediaType = 0;
    QList<uint16_t> volumes;
    QByteArray volumeLabel;
    // Labels for single volumes; a volume without one gets volumeLabel.
    QHash<uint16_t, QByteArray> volumeLabels;
    QHash<uint16_t, QPair<uint32_t, uint32_t>> volumeSizes;
    QHash<uint16_t, FakeMonitor::Slot> slotsByRef;
    QHash<uint16_t, VolumeInfoTag> volumeInfos;
    // Folder reference to its chunks and the code that ends the listing, 0 for a normal end.
    QHash<uint32_t, QPair<QList<QByteArray>, uint32_t>> folderListings;
    // Full card path to contents. Folders need no entry of their own: a path below them is enough
    // for isCardFolder().
    QMap<QString, QByteArray> cardFiles;
    QStringList cardFolders;
    QHash<QString, QString> defaultDirectories;
    QHash<QString, QPair<uint32_t, uint32_t>> cardFileDates;
    // The card folder a folder reference opened (listed from the card files
    // when no listing is scripted for it).
    QHash<uint32_t, QString> openFolders;
    // When set, opening a folder path gives a folder reference, and the create and truncate mode
    // bits take effect. When not set, opening works for existing card files and ignores those
    // bits.
    bool servesCardFolders = false;
    // Without this, readSingleCardInfo falls through to the unsupported answer.
    bool servesCardInfo = false;
    // A path is a folder if it was created as one or if some card file lies below it.
    bool isCardFolder(const QString &path) const
    {
        if (cardFolders.contains(path))
            return true;
        // The closing slash keeps names with a common start apart: a file "/DCIM2/a.jpg" must not
        // make "/DCIM" a folder.
        const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        for (auto it = cardFiles.cbegin(); it != cardFiles.cend(); ++it) {
            if (it.key().startsWith(prefix))
                return true;
        }
        return false;
    }
    // Builds one chunk with the direct children of a folder. For "/DCIM" with the files
    // "/DCIM/a.jpg" and "/DCIM/Camera/b.jpg", the remainders are "a.jpg", which has no slash and
    // is a file, and "Camera/b.jpg", which gives the folder "Camera".
    QByteArray folderListingOf(const QString &path) const
    {
        const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        QStringList files;
        QStringList folders;
        auto note = [&](const QString &item) {
            if (!item.startsWith(prefix) || item.size() == prefix.size())
                return;
            const QString rest = item.mid(prefix.size());
            const qsizetype slash = rest.indexOf(QLatin1Char('/'));
            // No further slash means the item lies directly in this folder. Otherwise its first
            // part names a subfolder, noted once however many files are below it.
            if (slash < 0) {
                if (!files.contains(rest))
                    files << rest;
            } else if (!folders.contains(rest.left(slash))) {
                folders << rest.left(slash);
            }
        };
        for (auto it = cardFiles.cbegin(); it != cardFiles.cend(); ++it)
            note(it.key());
        // The added slash makes note() take the item as a folder even when nothing is in it. For
        // the listed folder itself the item equals the prefix and is skipped.
        for (const QString &folder : cardFolders)
            note(folder + QLatin1Char('/'));
        QByteArray bulk;
        // An entry is the attributes in big-endian order, the name in UTF-8 and a terminating
        // zero, padded to an even length.
        auto add = [&](const QString &name, uint32_t attributes) {
            char bytes[4];
            qToBigEndian(attributes, bytes);
            bulk.append(bytes, 4);
            const QByteArray encoded = name.toUtf8();
            bulk += encoded;
            bulk += '\0';
            // "Camera" takes 4 + 6 + 1 = 11 bytes and gets one more zero to make 12; "a.jpg" takes
            // 10 and gets none. Without the padding the next entry would start at an odd offset.
            if ((4 + encoded.size() + 1) % 2)
                bulk += '\0';
        };
        // Folders go first and carry the attribute value 0x10, files follow with 0.
        for (const QString &folder : std::as_const(folders))
            add(folder, 0x10);
        for (const QString &file : std::as_const(files))
            add(file, 0);
        // Empty for a folder with no children; the caller then adds no chunk, so the listing ends
        // at once.
        return bulk;
    }
    // Keeps the path and not the contents, so several references to one file see each other's
    // writes while each has its own position.
    struct OpenFile {
        QString path;
        qsizetype position = 0;
    };
    QHash<uint32_t, OpenFile> openFiles;
    // Shared by files and folders, so a reference is never in use for both. It is raised before
    // use, which makes 0x101 the first one given out.
    uint32_t nextFileRef = 0x100;
    QString currentPath;
    QStringList wholeFileCopies;
    QByteArray customControlData;
    QList<QByteArray> logEntries;
    QHash<QString, uint32_t> failures;
    // Selector -> (calls still answered normally, then the failure's code).
    QHash<QString, QPair<int, uint32_t>> laterFailures;
    // Selector -> (calls still to fail, their code).
    QHash<QString, QPair<int, uint32_t>> nextFailures;
    // Member name of the call to block on; empty when none is set.
    QString hangMember;
    QString exitMember;
    // True while a call is blocked, so that a test can wait for that moment.
    bool hanging = false;
    // The condition the blocked call waits for. It is kept apart from the notification, so a
    // release that comes before the wait is not lost and a spurious wake-up does not end the hang.
    bool hangOpen = false;
    QHash<QString, int> counts;
    int total = 0;
    // Record reads by index as the handheld saw them, and the ones scripted
    // to fail: index -> code, and the code of every read from an index on.
    QList<uint16_t> indexReads;
    // Most IDs that one readPositionXMap answer holds; 0 means the caller's own limit is the only
    // one.
    uint16_t positionMapLimit = 0;
    // Where the next readNextModifiedRec of a handle goes on from.
    QHash<uint8_t, qsizetype> modifiedCursors;
    QHash<uint16_t, uint32_t> indexFailures;
    // First index and code: reads from that index on fail, and this wins over an entry in
    // indexFailures.
    std::optional<QPair<uint16_t, uint32_t>> failuresFrom;

    // Outcome of one indexed read, used for the single read and for each step of the batched one,
    // so both follow the same script.
    struct IndexAnswer {
        uint32_t result = 0;
        QByteArray body;
        Kx::OptionalData record;
    };
    IndexAnswer readByIndex(CRawRecordInfo info);

    QDBusMessage handle(const QDBusMessage &call);
    QDBusMessage answer(const QDBusMessage &call, const QString &member);
    bool answerCard(const QDBusMessage &call, const QString &member, QDBusMessage &out);
    // Builds a failed answer in the shape the interface declares: the code first, then an empty
    // value for each further out argument. Without these a caller could not decode the reply and
    // would report a bus fault instead of the code.
    QDBusMessage failure(const QDBusMessage &call, const QString &member, uint32_t code) const
    {
        QVariantList values{QVariant::fromValue(code)};
        const QStringList outs = signatures.out.value(member);
        // Starts at 1 because the first out argument is the result code already in the list.
        for (qsizetype i = 1; i < outs.size(); ++i)
            values << emptyValue(outs.at(i));
        return call.createReply(values);
    }
    // Turns a handle into its database, or null for 0 and for a handle beyond the list. The
    // pointer goes into the list, so it must not be kept across a change to the list.
    Database *database(uint8_t handle)
    {
        return handle >= 1 && handle <= databases.size() ? &databases[handle - 1] : nullptr;
    }
    // Position of the first database with this name, or -1.
    qsizetype indexOf(const QByteArray &name) const
    {
        for (qsizetype i = 0; i < databases.size(); ++i) {
            if (databases[i].name == name)
                return i;
        }
        return -1;
    }
    // Type and ID together identify a resource: a match is replaced in place and keeps its
    // position, anything else goes to the end.
    static void putResource(Database &db, const Resource &resource)
    {
        for (Resource &existing : db.resources) {
            if (existing.type == resource.type && existing.id == resource.id) {
                existing = resource;
                return;
            }
        }
        db.resources << resource;
    }
    // Stores a record and returns its ID. A known ID is replaced in place, an unknown one is
    // appended as given, and 0 asks for a new ID.
    static uint32_t putRecord(Database &db, Record record)
    {
        for (Record &existing : db.records) {
            if (record.id != 0 && existing.id == record.id) {
                existing = record;
                return record.id;
            }
        }
        if (record.id == 0) {
            // One above the highest in use: with the IDs 3 and 7 the new record gets 8, and in an
            // empty database it gets 1.
            uint32_t highest = 0;
            for (const Record &existing : db.records)
                highest = std::max(highest, existing.id);
            record.id = highest + 1;
        }
        db.records << record;
        return record.id;
    }
};

// Reads one record for the single and the batched operation. The request is taken by value and
// filled in as the answer, so a batch can go on using its own copy with the byte limit unchanged.
FakeMonitor::Private::IndexAnswer FakeMonitor::Private::readByIndex(CRawRecordInfo info)
{
    // Noted before any check, so failed reads show up in indexReads() too.
    indexReads << info.m_RecIndex;
    uint32_t failure = indexFailures.value(info.m_RecIndex, 0);
    // Checked second so that it overrides a code scripted for this one index.
    if (failuresFrom && info.m_RecIndex >= failuresFrom->first)
        failure = failuresFrom->second;
    const Database *db = database(info.m_FileHandle);
    // A scripted failure keeps its code even when the handle or index does not exist; not found is
    // set only when nothing was scripted.
    if (failure == 0 && (!db || info.m_RecIndex >= db->records.size()))
        failure = kSyncErrNotFound;
    // The record goes back as it came in, so the caller still sees which index failed.
    if (failure != 0)
        return {failure, QByteArray(), Kx::OptionalData(KitLayout::toWire(info))};
    const Record &record = db->records[info.m_RecIndex];
    info.m_RecId = record.id;
    info.m_Attribs = record.attributes;
    info.m_CatId = record.category;
    info.m_RecSize = static_cast<uint32_t>(record.body.size());
    // The limit applies to the body, not to the reported size. For a body of 100 bytes with
    // m_TotalBytes 80 and bodyCut 5, the record says 100 and 75 bytes are sent.
    const QByteArray body = record.body.left(info.m_TotalBytes);
    return {0, body.left(std::max<qsizetype>(0, body.size() - bodyCut)), Kx::OptionalData(KitLayout::toWire(info))};
}

// Entry point for calls from the bus. The order is fixed: count and check, exit, hang, then
// failures, then the real answer. A call that hangs or fails is therefore counted, and a hanging
// call can still fail once it is released.
QDBusMessage FakeMonitor::Private::handle(const QDBusMessage &call)
{
    const QString member = call.member();
    // A unique_lock, because the wait below has to release it.
    std::unique_lock lock(mutex);
    ++counts[member];
    ++total;
    // A mismatch is noted and the call still answered, so the test can report it at the end
    // through signatureMismatches().
    if (!signatures.in.contains(member) || signatures.in.value(member) != call.signature())
        mismatches << member + QLatin1String(" (") + call.signature() + QLatin1Char(')');
    // Ends the process at once, without destructors or a reply, so the caller sees the service
    // vanish in the middle of a call.
    if (member == exitMember)
        _exit(kExitedOnRequest);
    if (member == hangMember) {
        hanging = true;
        // The mutex is free during the wait; otherwise isHanging() and releaseHang() would block
        // and the hang could not end.
        hangReleased.wait(lock, [this] { return hangOpen; });
        hanging = false;
    }
    // Counts down the calls that still succeed, then turns the script into a lasting failure. With
    // a count of 2, the first two calls bring it to 0 and are answered; the third moves the code
    // to failures and fails below, as do those after it.
    if (auto later = laterFailures.find(member); later != laterFailures.end()) {
        if (later->first > 0)
            --later->first;
        else
            failures[member] = laterFailures.take(member).second;
    }
    // Failures for a limited number of calls come before the lasting ones. With a count of 1 the
    // entry is erased on its first use, and the next call is answered normally.
    if (auto next = nextFailures.find(member); next != nextFailures.end()) {
        // Copied first, since erasing the entry makes the iterator invalid.
        const uint32_t code = next->second;
        if (--next->first <= 0)
            nextFailures.erase(next);
        return failure(call, member, code);
    }
    if (failures.contains(member))
        return failure(call, member, failures.value(member));
    return answer(call, member);
}

// Picks the operation by comparing member names and answers from the stored state. Values in a
// reply must have the exact types of the interface, which is why many are wrapped or cast. Called
// with the mutex held.
QDBusMessage FakeMonitor::Private::answer(const QDBusMessage &call, const QString &member)
{
    auto reply = [&](QVariantList values) { return call.createReply(values); };
    // Takes bodyCut off the end, stopping at an empty body when the cut is longer than the data.
    auto sent = [&](const QByteArray &body) { return body.left(std::max<qsizetype>(0, body.size() - bodyCut)); };
    // Handlers are named by selector and compared by the member name derived from it, the same
    // mapping that the scripting methods use.
    auto is = [&](const char *selector) { return member == Kx::memberForSelector(QLatin1String(selector)); };
    // The record at `index` of the call's database, described in the call's
    // record info (whose m_TotalBytes bounds the body sent).
    auto replyWithRecord = [&](qsizetype index) {
        // The request is decoded again to keep its other fields in the answer. The caller must
        // have checked the handle and the index, as neither is checked here.
        CRawRecordInfo info = recordFrom<CRawRecordInfo>(arg<QByteArray>(call, 0));
        const Record &record = database(info.m_FileHandle)->records[index];
        info.m_RecId = record.id;
        info.m_RecIndex = static_cast<uint16_t>(index);
        info.m_Attribs = record.attributes;
        info.m_CatId = record.category;
        info.m_RecSize = static_cast<uint32_t>(record.body.size());
        return reply({0u, sent(record.body.left(info.m_TotalBytes)), answerRecord(info)});
    };

    if (is("addLogEntry:")) {
        logEntries << arg<QByteArray>(call, 0);
        return reply({0u});
    }
    if (is("readUserID:")) {
        CUserIDInfo user = recordFrom<CUserIDInfo>(arg<QByteArray>(call, 0));
        // Cleared first, so that nothing from the caller's record is left behind a shorter name.
        std::memset(user.m_pName, 0, sizeof user.m_pName);
        std::memcpy(user.m_pName, userName.constData(), std::min<std::size_t>(userName.size(), 63));
        user.m_NameLength = static_cast<int32_t>(userName.size());
        user.m_Id = userId;
        std::memset(user.m_Password, 0, sizeof user.m_Password);
        std::memcpy(user.m_Password, userPassword.constData(),
                    std::min<std::size_t>(userPassword.size(), sizeof user.m_Password));
        user.m_PasswdLength = static_cast<int32_t>(userPassword.size());
        return reply({0u, KitLayout::toWire(user)});
    }
    if (is("writeUserID:")) {
        const CUserIDInfo user = recordFrom<CUserIDInfo>(arg<QByteArray>(call, 0));
        // Bounded by the field's size, since a name that fills the field has no terminating zero.
        userName = QByteArray(user.m_pName, static_cast<qsizetype>(strnlen(user.m_pName, sizeof user.m_pName)));
        userId = user.m_Id;
        return reply({0u});
    }
    if (is("readSystemInfo:localeID:productIDLength:prodName:"))
        return reply({0u, romVersion, localeId, QVariant::fromValue(ushort(productId.size())), productId});
    if (is("registerConduit:"))
        return reply({0u, 1u});
    if (is("unRegisterConduit:") || is("closeDB:") || is("closeDBEx:bOptFlags:"))
        return reply({0u});
    if (is("tickleDevice"))
        return reply({});
    if (is("specialPIMInfoDictionary"))
        return reply({specialPIMInfo});
    if (is("readSysDateTime:"))
        return reply({0u, 0});
    if (is("maxRemoteRecSize:"))
        return reply({0u, 0xFFE1u});
    if (is("readFeature:wFtrNum:pdwFtrValue:")) {
        const auto key = qMakePair(arg<uint>(call, 0), arg<ushort>(call, 1));
        // Asking for the key first tells a feature stored with the value 0 from one that is not
        // there.
        if (!features.contains(key))
            return failure(call, member, kSyncErrNotFound);
        return reply({0u, features.value(key)});
    }
    // The fake stands for a monitor without the combined open, so callers'
    // way back to the separate calls is what the tests see.
    if (is("openDBReadingInfo:openMode:infoOptions:blockInfo:"))
        return call.createErrorReply(QDBusError::UnknownMethod, member);
    if (is("openDB:rHandle:openMode:")) {
        const QByteArray name = arg<QByteArray>(call, 0);
        for (qsizetype i = 0; i < databases.size(); ++i) {
            if (databases[i].name == name) {
                // Opening starts the walk through modified records afresh. A place left by an
                // earlier user of the same handle would make the new one miss records.
                modifiedCursors.remove(uint8_t(i + 1));
                return reply({0u, uint(i + 1)});
            }
        }
        return failure(call, member, kSyncErrNotFound);
    }
    if (is("getDBRecordCount:rNumRecs:")) {
        const Database *db = database(arg<uchar>(call, 0));
        if (!db)
            return failure(call, member, kSyncErrNotFound);
        return reply({0u, QVariant::fromValue(ushort(db->records.size()))});
    }
    // With card info off, the condition fails and the call ends as not supported at the bottom of
    // this function.
    if (is("readSingleCardInfo:outData:") && servesCardInfo) {
        CCardInfo info = zeroed<CCardInfo>();
        info.m_RamDbCount = static_cast<uint16_t>(databases.size());
        info.m_FreeRam = 64u << 20;
        return reply({0u, answerRecord(info)});
    }
    if (is("readDBList:startIx:bRam:pList:rCnt:")) {
        const ushort start = arg<ushort>(call, 1);
        const int wanted = arg<int>(call, 3);
        QByteArray list;
        int delivered = 0;
        // Delivers up to the wanted number of entries from the start index on; a start beyond the
        // list gives none.
        for (qsizetype i = start; i < databases.size() && delivered < wanted; ++i, ++delivered) {
            CDbList entry = zeroed<CDbList>();
            // One byte less than the field is copied, and the entry was zeroed, so a name that is
            // too long is cut and still terminated.
            std::memcpy(entry.m_Name, databases[i].name.constData(),
                        std::min<std::size_t>(databases[i].name.size(), sizeof entry.m_Name - 1));
            entry.m_DbType = databases[i].type;
            entry.m_Creator = databases[i].creator;
            entry.m_DbFlags = databases[i].flags;
            entry.m_Version = databases[i].version;
            entry.m_CreateDate = databases[i].createDate;
            entry.m_ModDate = databases[i].modDate;
            entry.m_BackupDate = databases[i].backupDate;
            entry.m_ModNumber = databases[i].modNumber;
            // The position in the whole list, not in this answer, so that a caller can go on from
            // it.
            entry.m_Index = static_cast<uint16_t>(i);
            list += KitLayout::toWire(entry);
        }
        const uint32_t result = start + delivered < databases.size() ? kSyncErrNotFound : 0;
        return reply({result, list, delivered});
    }
    if (is("readRecordByIndex:data:outRecordInfo:")) {
        const IndexAnswer answer = readByIndex(recordFrom<CRawRecordInfo>(arg<QByteArray>(call, 0)));
        return reply({answer.result, answer.body, QVariant::fromValue(answer.record)});
    }
    if (is("readOpenDbInfo:data:")) {
        const SyncReadOpenDbInfoParams params = recordFrom<SyncReadOpenDbInfoParams>(arg<QByteArray>(call, 0));
        const Database *db = database(params.bDbHandle);
        if (!db)
            return reply({kSyncErrNotFound, QVariant::fromValue(Kx::OptionalData())});
        SyncDatabaseInfoType info = zeroed<SyncDatabaseInfoType>();
        // Sizes are worked out only when the options ask for them; otherwise these fields stay
        // zero.
        if (params.bOptFlags & kSyncFindDbSizes) {
            info.dwNumRecords = static_cast<uint32_t>(db->records.size());
            info.dwAppBlkSize = static_cast<uint32_t>(db->appInfo.size());
            info.dwSortBlkSize = static_cast<uint32_t>(db->sortInfo.size());
            for (const Record &record : db->records)
                info.dwDataBytes += static_cast<uint32_t>(record.body.size());
            // Records plus both blocks: two records of 10 and 20 bytes, 8 bytes of application
            // info and no sort info give 30 data bytes and 38 in total.
            info.dwTotalBytes = info.dwDataBytes + info.dwAppBlkSize + info.dwSortBlkSize;
        }
        // A separate option, so it can be asked for without the sizes. A database without records
        // answers 0.
        if (params.bOptFlags & kSyncFindDbMaxRecSize) {
            for (const Record &record : db->records)
                info.dwMaxRecSize = std::max(info.dwMaxRecSize, static_cast<uint32_t>(record.body.size()));
        }
        return reply({0u, answerRecord(info)});
    }
    if (is("readRecordsByIndex:count:data:index:")) {
        const QByteArray in = arg<QByteArray>(call, 0);
        const ushort count = arg<ushort>(call, 1);
        // The record must have exactly its wire size, and a batch holds 1 to 64 records; anything
        // else fails before a read is noted.
        if (count == 0 || count > 64 || in.size() != qsizetype(KitLayout::wireSize<CRawRecordInfo>))
            return failure(call, member, kSyncErrBadParameter);
        CRawRecordInfo info = recordFrom<CRawRecordInfo>(in);
        // Worked out in 32 bits and capped at the highest 16-bit index. A start of 0xFFF0 with 64
        // records would end at 0x1002F and stops at 0xFFFF instead.
        const uint32_t last = std::min<uint32_t>(uint32_t(info.m_RecIndex) + count - 1, 0xFFFF);
        std::vector<RecordBatchWire::Answer> answers;
        // The counter is wider than the index field, so it can pass 0xFFFF and end the loop; a
        // 16-bit one would wrap to 0.
        for (uint32_t index = info.m_RecIndex; index <= last; ++index) {
            info.m_RecIndex = static_cast<uint16_t>(index);
            IndexAnswer answer = readByIndex(info);
            answers.push_back({answer.result, answer.body, answer.record});
            // The failed read stays in the batch as its last answer, with its own code, while the
            // call itself reports success. The records before it are thus not lost.
            if (answer.result != 0)
                break;
        }
        QByteArray bytes;
        QList<uint> packedIndex;
        RecordBatchWire::pack(answers, bytes, packedIndex);
        return reply({0u, bytes, QVariant::fromValue(packedIndex)});
    }
    if (is("readRecordById:data:outRecordInfo:")) {
        CRawRecordInfo info = recordFrom<CRawRecordInfo>(arg<QByteArray>(call, 0));
        Database *db = database(info.m_FileHandle);
        // Stays -1 for an unknown handle as well, because the loop does not run without a
        // database, so both cases end in the same answer.
        qsizetype index = -1;
        for (qsizetype i = 0; db && i < db->records.size(); ++i) {
            if (db->records[i].id == info.m_RecId)
                index = i;
        }
        if (index < 0)
            return reply({kSyncErrNotFound, QByteArray(), QVariant::fromValue(Kx::OptionalData())});
        return replyWithRecord(index);
    }
    if (is("readResRecordByIndex:bBody:data:outRecordInfo:")) {
        CRawRecordInfo info = recordFrom<CRawRecordInfo>(arg<QByteArray>(call, 0));
        const Database *db = database(info.m_FileHandle);
        if (!db || info.m_RecIndex >= db->resources.size())
            return reply({kSyncErrNotFound, QByteArray(), QVariant::fromValue(Kx::OptionalData())});
        const Resource &resource = db->resources[info.m_RecIndex];
        // The fields change meaning between request and answer: the index moves to m_CatId,
        // m_RecId takes the type and m_RecIndex the resource ID. The index has to be saved before
        // it is overwritten.
        info.m_CatId = static_cast<int16_t>(info.m_RecIndex);
        info.m_RecId = resource.type;
        info.m_RecIndex = resource.id;
        info.m_RecSize = static_cast<uint32_t>(resource.body.size());
        // Without the body flag the caller gets the description alone, with the full size in
        // m_RecSize.
        const QByteArray body = arg<ushort>(call, 1) ? sent(resource.body.left(info.m_TotalBytes)) : QByteArray();
        return reply({0u, body, answerRecord(info)});
    }
    if (is("writeRec:data:outRecordInfo:")) {
        CRawRecordInfo info = recordFrom<CRawRecordInfo>(arg<QByteArray>(call, 0));
        Database *db = database(info.m_FileHandle);
        if (!db)
            return reply({kSyncErrNotFound, QVariant::fromValue(Kx::OptionalData(KitLayout::toWire(info)))});
        // putRecord() may choose the ID, so its result goes back in the record; a caller that sent
        // 0 learns the new ID here.
        info.m_RecId = putRecord(*db, Record{info.m_RecId, info.m_Attribs, info.m_CatId, arg<QByteArray>(call, 1)});
        return reply({0u, answerRecord(info)});
    }
    if (is("writeResourceRec:data:")) {
        const CRawRecordInfo info = recordFrom<CRawRecordInfo>(arg<QByteArray>(call, 0));
        Database *db = database(info.m_FileHandle);
        if (!db)
            return failure(call, member, kSyncErrNotFound);
        // m_RecSize limits what is stored; data sent beyond it is dropped.
        const QByteArray body = arg<QByteArray>(call, 1).left(info.m_RecSize);
        // When writing, m_RecIndex carries the resource ID, not a position, matching what
        // readResRecordByIndex answers.
        putResource(*db, Resource{info.m_RecId, info.m_RecIndex, body});
        return reply({0u});
    }
    if (is("dmWriteRecord:data:flags:recordID:attrib:category:offset:")) {
        Database *db = database(arg<uchar>(call, 0));
        if (!db)
            return failure(call, member, kSyncErrNotFound);
        // The same storing rules as writeRec, with the fields as separate arguments and the ID as
        // an answer of its own.
        const uint32_t id = putRecord(*db, Record{arg<uint>(call, 3), arg<uchar>(call, 4), int16_t(arg<uchar>(call, 5)),
                                                  arg<QByteArray>(call, 1)});
        return reply({0u, id});
    }
    if (is("dmWriteResource:data:type:resID:offset:")) {
        Database *db = database(arg<uchar>(call, 0));
        if (!db)
            return failure(call, member, kSyncErrNotFound);
        putResource(*db, Resource{arg<uint>(call, 2), arg<ushort>(call, 3), arg<QByteArray>(call, 1)});
        return reply({0u});
    }
    if (is("createDB:outHandle:")) {
        const CDbCreateDB info = recordFrom<CDbCreateDB>(arg<QByteArray>(call, 0));
        const QByteArray name(info.m_Name, static_cast<qsizetype>(strnlen(info.m_Name, sizeof info.m_Name)));
        // Names have to stay unique, since opening and deleting find a database by name and take
        // the first match.
        if (indexOf(name) >= 0)
            return failure(call, member, kSyncErrAlreadyExists);
        Database db;
        db.name = name;
        db.type = info.m_Type;
        db.creator = info.m_Creator;
        db.flags = info.m_Flags;
        db.version = info.m_Version;
        databases << db;
        // The new database is the last in the list, so the list's size is its handle and it can be
        // written to without being opened.
        return reply({0u, uint(databases.size())});
    }
    if (is("deleteDB:name:")) {
        const qsizetype index = indexOf(arg<QByteArray>(call, 1));
        if (index < 0)
            return failure(call, member, kSyncErrNotFound);
        databases.removeAt(index);
        return reply({0u});
    }
    if (is("writeDBAppInfoBlock:infoData:data:") || is("writeDBSortInfoBlock:infoData:data:")) {
        const CDbGenInfo info = recordFrom<CDbGenInfo>(arg<QByteArray>(call, 1));
        Database *db = database(arg<uchar>(call, 0));
        if (!db)
            return failure(call, member, kSyncErrNotFound);
        // m_BytesRead gives the length to store here, and the selector decides which of the two
        // blocks is replaced.
        const QByteArray body = arg<QByteArray>(call, 2).left(info.m_BytesRead);
        (is("writeDBAppInfoBlock:infoData:data:") ? db->appInfo : db->sortInfo) = body;
        return reply({0u});
    }
    if (is("readDBSortInfoBlock:inInfo:data:outInfo:")) {
        CDbGenInfo info = recordFrom<CDbGenInfo>(arg<QByteArray>(call, 1));
        const Database *db = database(arg<uchar>(call, 0));
        // A missing sort block is an error here, while readDBAppInfoBlock answers success with no
        // bytes for an empty block.
        if (!db || db->sortInfo.isEmpty())
            return reply({kSyncErrNotFound, QByteArray(), answerRecord(info)});
        // The full size, even when sent() shortens the body that goes with it.
        info.m_BytesRead = static_cast<uint16_t>(db->sortInfo.size());
        return reply({0u, sent(db->sortInfo), answerRecord(info)});
    }
    if (is("rebootSystem"))
        return reply({0u});
    if (is("readDBAppInfoBlock:inInfo:data:outInfo:")) {
        CDbGenInfo info = recordFrom<CDbGenInfo>(arg<QByteArray>(call, 1));
        const Database *db = database(arg<uchar>(call, 0));
        if (!db)
            return reply({kSyncErrNotFound, QByteArray(), answerRecord(info)});
        info.m_BytesRead = static_cast<uint16_t>(db->appInfo.size());
        return reply({0u, sent(db->appInfo), answerRecord(info)});
    }
    if (is("readAppPreference:data:outRecordInfo:")) {
        CRawPreferenceInfo info = recordFrom<CRawPreferenceInfo>(arg<QByteArray>(call, 0));
        for (const Preference &preference : preferences) {
            // Creator, ID and the backed-up flag must all match, so a saved and an unsaved
            // preference can share a creator and an ID. The first match in the list answers.
            if (preference.creator != info.m_Creator || preference.id != info.m_PrefId ||
                preference.backedUp != (info.m_BackedUp != 0))
                continue;
            info.m_ActBytes = static_cast<uint16_t>(preference.body.size());
            // For a request of 10 bytes and a preference of 25, m_ActBytes is 25 and m_RetBytes
            // 10, from which the caller can tell that there is more.
            info.m_RetBytes = std::min(info.m_ReqBytes, info.m_ActBytes);
            info.m_Version = preference.version;
            return reply({0u, sent(preference.body.left(info.m_RetBytes)), answerRecord(info)});
        }
        return reply({kSyncErrNotFound, QByteArray(), answerRecord(info)});
    }
    if (is("readNextModifiedRec:data:outRecordInfo:")) {
        CRawRecordInfo info = recordFrom<CRawRecordInfo>(arg<QByteArray>(call, 0));
        Database *db = database(info.m_FileHandle);
        if (!db)
            return reply({kSyncErrNotFound, QByteArray(), QVariant::fromValue(Kx::OptionalData())});
        // A handle seen for the first time starts at 0. It is a reference, so the step below is
        // kept for the next call.
        qsizetype &cursor = modifiedCursors[info.m_FileHandle];
        while (cursor < db->records.size()) {
            // Moves on before the record is judged, so neither a skipped record nor an answered
            // one comes up again. If records 1 and 3 of four are dirty, the calls answer 1, then
            // 3, then not found.
            const qsizetype index = cursor++;
            const Record &record = db->records[index];
            if (!(record.attributes & (kRecordDirty | kRecordDeleted)))
                continue;
            info.m_RecId = record.id;
            info.m_RecIndex = static_cast<uint16_t>(index);
            info.m_Attribs = record.attributes;
            info.m_CatId = record.category;
            info.m_RecSize = static_cast<uint32_t>(record.body.size());
            return reply({0u, sent(record.body.left(info.m_TotalBytes)), answerRecord(info)});
        }
        return reply({kSyncErrNotFound, QByteArray(), QVariant::fromValue(Kx::OptionalData())});
    }
    if (is("resetRecordIndex:")) {
        // Without an entry the next readNextModifiedRec begins at the first record again.
        modifiedCursors.remove(arg<uchar>(call, 0));
        return reply({0u});
    }
    if (is("deleteRec:")) {
        const CRawRecordInfo info = recordFrom<CRawRecordInfo>(arg<QByteArray>(call, 0));
        Database *db = database(info.m_FileHandle);
        if (!db)
            return failure(call, member, kSyncErrNotFound);
        // By record ID only, as the monitor sends it on.
        const qsizetype removed = db->records.removeIf([&](const Record &r) { return r.id == info.m_RecId; });
        // Nothing removed means the ID was unknown.
        if (removed == 0)
            return failure(call, member, kSyncErrNotFound);
        return reply({0u});
    }
    if (is("resetSyncFlags:") || is("purgeAllRecs:") || is("purgeDeletedRecs:") ||
        is("purgeAllRecsInCategory:category:")) {
        const uint8_t handle = arg<uchar>(call, 0);
        Database *db = database(handle);
        if (!db)
            return failure(call, member, kSyncErrNotFound);
        if (is("resetSyncFlags:")) {
            // Clears the dirty bit alone; deleted and archived marks stay, so such records can
            // still be purged.
            for (Record &record : db->records)
                record.attributes &= uint8_t(~kRecordDirty);
        } else if (is("purgeAllRecs:")) {
            db->records.clear();
        } else if (is("purgeDeletedRecs:")) {
            // Archived records go together with the deleted ones.
            db->records.removeIf([](const Record &r) { return r.attributes & (kRecordDeleted | kRecordArchived); });
        } else {
            const short category = arg<short>(call, 1);
            db->records.removeIf([category](const Record &r) { return r.category == category; });
        }
        // Purging moves the records that are left, so a remembered position would point at the
        // wrong one.
        modifiedCursors.remove(handle);
        return reply({0u});
    }
    if (is("findDbByTypeCreator:infoData:")) {
        const auto params = recordFrom<SyncFindDbByTypeCreatorParams>(arg<QByteArray>(call, 0));
        for (const Database &db : std::as_const(databases)) {
            // A type or creator of 0 matches anything; with both 0 the first database is found.
            if ((params.dwType != 0 && db.type != params.dwType) || (params.dwCreator != 0 && db.creator != params.dwCreator))
                continue;
            SyncDatabaseInfoType info = zeroed<SyncDatabaseInfoType>();
            std::memcpy(info.baseInfo.m_Name, db.name.constData(),
                        std::min<std::size_t>(db.name.size(), sizeof info.baseInfo.m_Name - 1));
            info.baseInfo.m_DbType = db.type;
            info.baseInfo.m_Creator = db.creator;
            info.baseInfo.m_DbFlags = db.flags;
            info.baseInfo.m_Version = db.version;
            // Of the size fields only the record count is filled in here; the others stay zero.
            if (params.bOptFlags & kSyncFindDbSizes)
                info.dwNumRecords = static_cast<uint32_t>(db.records.size());
            return reply({0u, answerRecord(info)});
        }
        return reply({kSyncErrNotFound, QVariant::fromValue(Kx::OptionalData())});
    }
    if (is("readPositionXMap:outData:")) {
        const CPositionInfo info = recordFrom<CPositionInfo>(arg<QByteArray>(call, 0));
        const Database *db = database(info.m_FileHandle);
        if (!db)
            return failure(call, member, kSyncErrNotFound);
        QByteArray ids;
        // The smaller of the caller's limit and the scripted one, so a test can make a caller
        // fetch the IDs in several steps.
        const qsizetype most = positionMapLimit ? std::min(info.m_MaxEntries, positionMapLimit) : info.m_MaxEntries;
        // Each ID takes 4 bytes, so the length divided by 4 is the number collected so far. With 5
        // records, a first position of 3 and room for 10, the answer holds 2 IDs.
        for (qsizetype i = info.m_FirstPos; i < db->records.size() && ids.size() / 4 < most; ++i) {
            char bytes[4];
            qToBigEndian(db->records[i].id, bytes);
            ids.append(bytes, 4);
        }
        return reply({0u, ids});
    }
    if (is("callRemoteModule:inData:outRec:outData:")) {
        CCallModuleParams params = recordFrom<CCallModuleParams>(arg<QByteArray>(call, 0));
        // Noted in the order of arrival, for remoteModuleActions().
        moduleActions << params.m_ActionCode;
        const QPair<uint32_t, QByteArray> answer =
            moduleQueue.isEmpty() ? qMakePair(moduleResultCode, moduleResult) : moduleQueue.takeFirst();
        // The handheld fills a receive buffer of the record's result size.
        const QByteArray result = answer.second.left(params.m_ResultBufSize);
        // The size after the limit of the receive buffer but before bodyCut, so a cut body is
        // shorter than the size stated here.
        params.m_ActualResultSize = static_cast<uint32_t>(result.size());
        params.m_ResultCode = answer.first;
        return reply({0u, answerRecord(params), sent(result)});
    }
    if (is("writeAppPreference:data:")) {
        const CRawPreferenceInfo info = recordFrom<CRawPreferenceInfo>(arg<QByteArray>(call, 0));
        preferences << Preference{info.m_Creator, info.m_PrefId, info.m_Version, info.m_BackedUp != 0,
                                  arg<QByteArray>(call, 1)};
        return reply({0u});
    }
    if (is("dmReadRecordByIndex:index:outID:offset:numBytes:outData:outTotalSize:outAttribs:outCategory:") ||
        is("dmReadRecordById:recordID:outIndex:offset:numBytes:outData:outTotalSize:outAttribs:outCategory:")) {
        // Both selectors share this code and take the same arguments; they differ in what the key
        // means and in which identity goes back.
        const bool byIndex = member.startsWith(QLatin1String("DmReadRecordByIndex"));
        const Database *db = database(arg<uchar>(call, 0));
        const uint key = arg<uint>(call, 1);
        const uint offset = arg<uint>(call, 2);
        const uint count = arg<uint>(call, 3);
        qsizetype index = -1;
        for (qsizetype i = 0; db && i < db->records.size(); ++i) {
            // For an index the loop also serves as the range check, because a key beyond the
            // records matches nothing.
            if (byIndex ? i == qsizetype(key) : db->records[i].id == key)
                index = i;
        }
        if (index < 0)
            return failure(call, member, kSyncErrNotFound);
        const Record &record = db->records[index];
        const QByteArray body = record.body.mid(offset, count);
        const uint total = static_cast<uint>(record.body.size());
        // Data left behind the part that was read is reported as a partial read, with the data
        // still sent. For 10 bytes, offset 4 and count 3 give 7 < 10 and so partial; offset 7 and
        // count 3 reach 10 and give 0.
        const uint32_t result = offset + body.size() < total ? kSyncErrPartialRead : 0;
        // The caller gets the identity it did not have: the ID for a read by index, the index for
        // a read by ID. Their types differ on the bus, a 32-bit and a 16-bit value.
        const QVariant identity = byIndex ? QVariant::fromValue(record.id) : QVariant::fromValue(ushort(index));
        return reply({result, identity, body, total, QVariant::fromValue(short(record.attributes)),
                      QVariant::fromValue(short(record.category))});
    }
    if (is("dmReadResource:index:offset:numBytes:outData:outType:outID:outTotalSize:")) {
        const Database *db = database(arg<uchar>(call, 0));
        const uint index = arg<uint>(call, 1);
        if (!db || index >= uint(db->resources.size()))
            return failure(call, member, kSyncErrNotFound);
        const Resource &resource = db->resources[index];
        const uint offset = arg<uint>(call, 2);
        const QByteArray body = resource.body.mid(offset, arg<uint>(call, 3));
        const uint total = static_cast<uint>(resource.body.size());
        // The same partial-read rule as for records.
        return reply({offset + body.size() < total ? kSyncErrPartialRead : 0u, body, resource.type,
                      QVariant::fromValue(resource.id), total});
    }
    // The card operations are tried last; an operation that neither function knows fails as not
    // supported, in its declared shape.
    if (QDBusMessage card; answerCard(call, member, card))
        return card;
    return failure(call, member, kSyncErrNotSupported);
}

// Answers slot, volume and card file operations. True means that out holds the reply, a failure
// included; false means the operation is not handled here and out is untouched.
bool FakeMonitor::Private::answerCard(const QDBusMessage &call, const QString &member, QDBusMessage &out)
{
    auto is = [&](const char *selector) { return member == Kx::memberForSelector(QLatin1String(selector)); };
    auto reply = [&](QVariantList values) {
        out = call.createReply(values);
        return true;
    };
    auto fail = [&](uint32_t code) {
        out = failure(call, member, code);
        return true;
    };
    constexpr uint32_t kFileNotFound = 0x2A0A;
    if (is("slotEnumerate:"))
        return reply({0u, slotReply});
    if (is("cardInfo:data:"))
        return reply({0u, cardInfoReply});
    if (is("cardPresent:")) {
        const auto slot = slotsByRef.find(arg<ushort>(call, 0));
        // The scripted value is itself the result code of the call. A slot that was not set up
        // answers 0.
        return reply({slot == slotsByRef.end() ? 0u : slot->cardPresentResult});
    }
    if (is("slotMediaType:pui32SlotMediaType:")) {
        const auto slot = slotsByRef.find(arg<ushort>(call, 0));
        return reply({0u, slot == slotsByRef.end() ? slotMediaType : slot->mediaType});
    }
    if (is("vfsVolumeInfo:outVolInfo:")) {
        // Only volumes added with addVolume() have this info; one known from setVolumes() alone
        // fails as not supported.
        const auto info = volumeInfos.find(arg<ushort>(call, 0));
        if (info == volumeInfos.end())
            return fail(kSyncErrNotSupported);
        return reply({0u, answerRecord(*info)});
    }
    if (is("vfsVolumeEnumerate:outVolumeList:")) {
        QByteArray list;
        for (uint16_t volume : volumes) {
            char bytes[2];
            qToBigEndian(volume, bytes);
            list.append(bytes, 2);
        }
        return reply({0u, QVariant::fromValue(ushort(volumes.size())), list});
    }
    if (is("vfsVolumeGetLabel:name:"))
        return reply({0u, QString::fromLatin1(volumeLabels.value(arg<ushort>(call, 0), volumeLabel))});
    if (is("vfsVolumeSize:used:total:")) {
        // A volume without scripted sizes reports 0 bytes used of 64 MiB (64 << 20 = 67108864).
        const auto size = volumeSizes.value(arg<ushort>(call, 0), qMakePair(0u, 64u << 20));
        return reply({0u, size.first, size.second});
    }
    if (is("vfsGetDefaultDirectory:type:name:")) {
        const QString type = arg<QString>(call, 1);
        if (defaultDirectories.contains(type))
            return reply({0u, defaultDirectories.value(type)});
        // Without a scripted folder the type is put below "/DCIM/": "image/jpeg" gives
        // "/DCIM/image/jpeg".
        return reply({0u, QStringLiteral("/DCIM/") + type});
    }
    if (is("vfsDirEntryEnumerate:entry:info:")) {
        auto listing = folderListings.value(arg<uint>(call, 0));
        // A scripted listing comes first, even an empty one. Otherwise the chunk is built anew
        // from the card files for each call, so it shows changes made since the folder was opened.
        if (!folderListings.contains(arg<uint>(call, 0)) && openFolders.contains(arg<uint>(call, 0))) {
            const QByteArray bulk = folderListingOf(openFolders.value(arg<uint>(call, 0)));
            if (!bulk.isEmpty())
                listing.first << bulk;
        }
        // The iterator is the index of the chunk to send, and 0xFFFFFFFF in the answer ends the
        // walk.
        const uint iterator = arg<uint>(call, 1);
        if (iterator >= uint(listing.first.size())) {
            if (listing.second)
                return fail(listing.second);
            return reply({0u, 0xFFFFFFFFu, QByteArray()});
        }
        // With a failure scripted, the last chunk is not marked as last. The caller then asks once
        // more and gets the code: two chunks and a failure answer 1, 2 and then the failure.
        const bool last = iterator + 1 == uint(listing.first.size()) && !listing.second;
        return reply({0u, last ? 0xFFFFFFFFu : iterator + 1, listing.first.at(iterator)});
    }
    if (is("vfsCustomControl:apiCreator:selector:inData:outData:")) {
        customControlData = arg<QByteArray>(call, 3);
        // Sending the data back reversed gives an answer that depends on the input and still
        // differs from it, so a test can tell that the bytes went both ways.
        QByteArray reversed = customControlData;
        std::reverse(reversed.begin(), reversed.end());
        return reply({0u, reversed});
    }
    if (is("setCurrentPath:")) {
        // Kept for the whole-file copies, which resolve relative local paths against it.
        currentPath = arg<QString>(call, 0);
        return reply({});
    }
    if (is("vfsFileGet:devicePath:localPath:") || is("vfsFilePut:devicePath:localPath:")) {
        // The two paths and the current path are filled in by one call, so a "%1" inside a path is
        // not taken for a placeholder.
        wholeFileCopies << QStringLiteral("%1 %2 %3 %4 %5")
                               .arg(member)
                               .arg(arg<ushort>(call, 0))
                               .arg(arg<QString>(call, 1), arg<QString>(call, 2), currentPath);
        // A get is only noted, and no local file is written. A put also brings the local file onto
        // the card.
        if (is("vfsFilePut:devicePath:localPath:")) {
            const QString localPath = arg<QString>(call, 2);
            QFile local(QDir(currentPath).absoluteFilePath(localPath));
            if (!localPath.isEmpty() && local.open(QIODevice::ReadOnly)) {
                QString cardPath = arg<QString>(call, 1);
                // Without a card path the suffix chooses the folder: "photos/a.jpg" goes to
                // "/DCIM/.jpg/a.jpg".
                if (cardPath.isEmpty()) {
                    const QFileInfo info(localPath);
                    cardPath = QStringLiteral("/DCIM/.") + info.suffix() + QLatin1Char('/') + info.fileName();
                }
                cardFiles[cardPath] = local.readAll();
            }
        }
        return reply({0u});
    }
    if (is("vfsDirCreate:name:")) {
        const QString folder = arg<QString>(call, 1);
        constexpr uint32_t kFolderExists = 0x2A06;
        // A file of the same name stands in the way too. Only folders created explicitly are
        // compared, not those implied by the path of a file.
        if (cardFolders.contains(folder) || cardFiles.contains(folder))
            return fail(kFolderExists);
        cardFolders << folder;
        return reply({0u});
    }
    if (is("vfsFileCreate:name:")) {
        // An existing file of this name is emptied.
        cardFiles[arg<QString>(call, 1)] = QByteArray();
        return reply({0u});
    }
    if (is("vfsFileDelete:name:"))
        return cardFiles.remove(arg<QString>(call, 1)) ? reply({0u}) : fail(kFileNotFound);
    if (is("vfsFileOpen:name:mode:outFileRef:")) {
        const QString path = arg<QString>(call, 1);
        const ushort mode = arg<ushort>(call, 2);
        constexpr ushort kModeCreate = 0x0008;
        constexpr ushort kModeTruncate = 0x0010;
        // A file wins over a folder with the same path. The reference is kept in openFolders,
        // where vfsDirEntryEnumerate looks it up.
        if (servesCardFolders && !cardFiles.contains(path) && isCardFolder(path)) {
            openFolders.insert(++nextFileRef, path);
            return reply({0u, nextFileRef});
        }
        // Creating comes before the check for existence, so a new file passes it; without the
        // create bit a missing file fails below.
        if (servesCardFolders && !cardFiles.contains(path) && (mode & kModeCreate))
            cardFiles[path] = QByteArray();
        if (!cardFiles.contains(path))
            return fail(kFileNotFound);
        // Done at opening, before a reference exists, so the position 0 fits the emptied file.
        if (servesCardFolders && (mode & kModeTruncate))
            cardFiles[path].clear();
        openFiles.insert(++nextFileRef, OpenFile{path, 0});
        return reply({0u, nextFileRef});
    }
    // Folder references are closed here, as the lookup below knows files only and would fail them.
    // The selector is tested first, so the other operations do not remove anything.
    if (is("vfsFileClose:") && openFolders.remove(arg<uint>(call, 0)))
        return reply({0u});
    OpenFile *file = nullptr;
    // What is left of the file operations takes a file reference as its first argument. One lookup
    // serves them all, and an unknown or closed reference fails here.
    if (member.startsWith(QLatin1String("VfsFile"))) {
        auto found = openFiles.find(arg<uint>(call, 0));
        if (found == openFiles.end())
            return fail(kFileNotFound);
        file = &*found;
    }
    if (!file)
        return false;
    // A reference to the stored bytes, so a write below changes the card file itself.
    QByteArray &contents = cardFiles[file->path];
    if (is("vfsFileClose:")) {
        openFiles.remove(arg<uint>(call, 0));
        return reply({0u});
    }
    if (is("vfsFileSize:size:"))
        return reply({0u, uint(contents.size())});
    if (is("vfsFileGetDate:whichDate:date:")) {
        constexpr ushort kCreated = 1;
        constexpr ushort kModified = 2;
        const ushort which = arg<ushort>(call, 1);
        // Dates exist only where a test set them, and just these two kinds are known.
        if (!cardFileDates.contains(file->path) || (which != kCreated && which != kModified))
            return fail(kSyncErrNotSupported);
        const auto dates = cardFileDates.value(file->path);
        return reply({0u, which == kCreated ? dates.first : dates.second});
    }
    if (is("vfsFileEOF:isEOF:"))
        return reply({0u, file->position >= contents.size()});
    if (is("vfsFileRead:numBytes:outData:")) {
        // At or beyond the end this gives no bytes, and the answer is the end-of-file code with
        // empty data.
        const QByteArray data = contents.mid(file->position, arg<uint>(call, 1));
        file->position += data.size();
        // A short read still delivers its data. With 10 bytes, position 8 and 4 asked for, 2 bytes
        // go out with the end-of-file code and the position becomes 10.
        const uint32_t result = data.size() < qsizetype(arg<uint>(call, 1)) ? kSyncErrEndOfFile : 0;
        return reply({result, data});
    }
    if (is("vfsFileWrite:data:bytesWritten:")) {
        const QByteArray data = arg<QByteArray>(call, 1);
        // Overwrites in place and grows the file at its end: "XY" written at position 2 of
        // "abcdef" gives "abXYef", and written at position 6 gives "abcdefXY".
        contents = contents.left(file->position) + data + contents.mid(file->position + data.size());
        file->position += data.size();
        return reply({0u, uint(data.size())});
    }
    return false;
}

FakeMonitor::FakeMonitor() : d(std::make_unique<Private>())
{
    // Qt has to know the custom types before values such as the optional data can be sent or read.
    Kx::registerBusTypes();
}

FakeMonitor::~FakeMonitor()
{
    // The handler holds a raw pointer to the private state, so serving must end before that state
    // is destroyed.
    stop();
}

QString FakeMonitor::busName()
{
    return Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"));
}

bool FakeMonitor::start()
{
    // Without signatures each call would count as a mismatch, and failures could not be given
    // their proper shape.
    if (d->signatures.in.isEmpty()) {
        d->error = QStringLiteral("cannot read %1").arg(QStringLiteral(CORVANE_MONITOR_INTERFACE));
        return false;
    }
    // The handler captures this pointer and not the FakeMonitor; the private object stays in place
    // until the destructor.
    Private *p = d.get();
    if (!d->server.serveOnOwnThread([p](const QDBusMessage &call) { return p->handle(call); })) {
        d->error = d->server.errorString();
        return false;
    }
    return true;
}

void FakeMonitor::stop()
{
    // A call blocked in handle() has to be let go first, or the serving thread could not finish.
    releaseHang();
    d->server.stop();
}

QString FakeMonitor::errorString() const
{
    return d->error;
}

void FakeMonitor::addDatabase(const Database &database)
{
    std::lock_guard lock(d->mutex);
    // The first database added gets handle 1, the next one handle 2.
    d->databases << database;
}

QList<FakeMonitor::Database> FakeMonitor::databases() const
{
    std::lock_guard lock(d->mutex);
    return d->databases;
}

std::optional<FakeMonitor::Database> FakeMonitor::database(const QByteArray &name) const
{
    std::lock_guard lock(d->mutex);
    const qsizetype index = d->indexOf(name);
    if (index < 0)
        return std::nullopt;
    // A copy, taken under the mutex, so the test can look at it while calls go on.
    return d->databases[index];
}

void FakeMonitor::setFeature(uint32_t creator, uint16_t number, uint32_t value)
{
    std::lock_guard lock(d->mutex);
    d->features[qMakePair(creator, number)] = value;
}

void FakeMonitor::setPreference(const Preference &preference)
{
    std::lock_guard lock(d->mutex);
    d->preferences << preference;
}

void FakeMonitor::setSystemInfo(uint32_t romVersion, uint32_t localeId, const QByteArray &productId)
{
    std::lock_guard lock(d->mutex);
    d->romVersion = romVersion;
    d->localeId = localeId;
    d->productId = productId;
}

void FakeMonitor::setUserName(const QByteArray &name, uint32_t userId)
{
    std::lock_guard lock(d->mutex);
    d->userName = name;
    d->userId = userId;
}

void FakeMonitor::setUserPassword(const QByteArray &password)
{
    std::lock_guard lock(d->mutex);
    d->userPassword = password;
}

void FakeMonitor::setSpecialPIMInfo(const QVariantMap &info)
{
    std::lock_guard lock(d->mutex);
    d->specialPIMInfo = info;
}

void FakeMonitor::setRemoteModuleResult(uint32_t resultCode, const QByteArray &result)
{
    std::lock_guard lock(d->mutex);
    // The standing answer; results queued with queueRemoteModuleResult() are used up first.
    d->moduleResultCode = resultCode;
    d->moduleResult = result;
}

void FakeMonitor::cutBodiesBy(int bytes)
{
    std::lock_guard lock(d->mutex);
    d->bodyCut = bytes;
}

void FakeMonitor::failWith(const char *selector, uint32_t code)
{
    std::lock_guard lock(d->mutex);
    // Lasts until clearFailure(), and a later code for the same selector replaces it.
    d->failures[Kx::memberForSelector(QLatin1String(selector))] = code;
}

void FakeMonitor::failWithAfter(const char *selector, uint32_t code, int succeeding)
{
    std::lock_guard lock(d->mutex);
    // The count is of calls still answered normally; 0 makes the very next call fail, and the
    // failure then lasts.
    d->laterFailures[Kx::memberForSelector(QLatin1String(selector))] = qMakePair(succeeding, code);
}

void FakeMonitor::failNext(const char *selector, uint32_t code, int count)
{
    std::lock_guard lock(d->mutex);
    // A count of zero or less changes nothing, and an earlier script for the selector stays in
    // place.
    if (count > 0)
        d->nextFailures[Kx::memberForSelector(QLatin1String(selector))] = qMakePair(count, code);
}

void FakeMonitor::clearFailure(const char *selector)
{
    std::lock_guard lock(d->mutex);
    const QString member = Kx::memberForSelector(QLatin1String(selector));
    // A failure may sit in any of the three maps, and one from failWithAfter() moves from the
    // second to the first, so all of them are cleared. Codes set with failRecordRead() stay.
    d->failures.remove(member);
    d->laterFailures.remove(member);
    d->nextFailures.remove(member);
}

void FakeMonitor::failRecordRead(uint16_t index, uint32_t code, bool andLaterOnes)
{
    std::lock_guard lock(d->mutex);
    // There is one threshold, so a second call replaces it, while codes for single indexes add up.
    if (andLaterOnes)
        d->failuresFrom = qMakePair(index, code);
    else
        d->indexFailures[index] = code;
}

QList<uint16_t> FakeMonitor::indexReads() const
{
    std::lock_guard lock(d->mutex);
    return d->indexReads;
}

void FakeMonitor::setPositionMapLimit(uint16_t limit)
{
    std::lock_guard lock(d->mutex);
    d->positionMapLimit = limit;
}

void FakeMonitor::hangOn(const char *selector)
{
    std::lock_guard lock(d->mutex);
    d->hangMember = Kx::memberForSelector(QLatin1String(selector));
    // Undoes an earlier releaseHang(), which would let the next blocked call straight through.
    d->hangOpen = false;
}

void FakeMonitor::exitProcessOn(const char *selector)
{
    std::lock_guard lock(d->mutex);
    d->exitMember = Kx::memberForSelector(QLatin1String(selector));
}

void FakeMonitor::releaseHang()
{
    {
        std::lock_guard lock(d->mutex);
        // Set under the mutex, so the waiting call cannot miss the change between its test and its
        // wait. Clearing the member keeps later calls from hanging.
        d->hangOpen = true;
        d->hangMember.clear();
    }
    // Notified after the mutex is free, so the woken call can take it at once.
    d->hangReleased.notify_all();
}

bool FakeMonitor::isHanging() const
{
    std::lock_guard lock(d->mutex);
    return d->hanging;
}

int FakeMonitor::count(const char *selector) const
{
    std::lock_guard lock(d->mutex);
    // Includes calls that failed or are still hanging, as handle() counts before anything else.
    return d->counts.value(Kx::memberForSelector(QLatin1String(selector)));
}

int FakeMonitor::totalCount() const
{
    std::lock_guard lock(d->mutex);
    return d->total;
}

void FakeMonitor::resetCounts()
{
    std::lock_guard lock(d->mutex);
    // Noted signature mismatches, read indexes and module actions are kept.
    d->counts.clear();
    d->total = 0;
}

QStringList FakeMonitor::signatureMismatches() const
{
    std::lock_guard lock(d->mutex);
    return d->mismatches;
}

QList<QByteArray> FakeMonitor::logEntries() const
{
    std::lock_guard lock(d->mutex);
    return d->logEntries;
}

QList<FakeMonitor::Record> FakeMonitor::records(const QByteArray &databaseName) const
{
    std::lock_guard lock(d->mutex);
    for (const Database &db : d->databases) {
        if (db.name == databaseName)
            return db.records;
    }
    // An unknown name and a database without records look the same here; database() tells them
    // apart.
    return {};
}

void FakeMonitor::queueRemoteModuleResult(uint32_t resultCode, const QByteArray &result)
{
    std::lock_guard lock(d->mutex);
    d->moduleQueue << qMakePair(resultCode, result);
}

QList<uint16_t> FakeMonitor::remoteModuleActions() const
{
    std::lock_guard lock(d->mutex);
    return d->moduleActions;
}

void FakeMonitor::setSlotReply(const QByteArray &reply)
{
    std::lock_guard lock(d->mutex);
    d->slotReply = reply;
}

void FakeMonitor::setCardInfoReply(const QByteArray &reply)
{
    std::lock_guard lock(d->mutex);
    d->cardInfoReply = reply;
}

void FakeMonitor::setSlotMediaType(uint32_t mediaType)
{
    std::lock_guard lock(d->mutex);
    d->slotMediaType = mediaType;
}

void FakeMonitor::setVolumes(const QList<uint16_t> &volumes, const QByteArray &label)
{
    std::lock_guard lock(d->mutex);
    d->volumes = volumes;
    d->volumeLabel = label;
}

void FakeMonitor::setSlots(const QList<Slot> &slotList)
{
    std::lock_guard lock(d->mutex);
    // The new list replaces the old slots, together with any reply given to setSlotReply().
    d->slotsByRef.clear();
    // The reply is the number of slots and then their references, each as 16 bits in big-endian
    // order: slots 1 and 2 give the bytes 00 02 00 01 00 02.
    QByteArray reply(2, '\0');
    qToBigEndian(uint16_t(slotList.size()), reply.data());
    for (const Slot &slot : slotList) {
        d->slotsByRef.insert(slot.ref, slot);
        char bytes[2];
        qToBigEndian(slot.ref, bytes);
        reply.append(bytes, 2);
    }
    d->slotReply = reply;
}

void FakeMonitor::addVolume(uint16_t volRef, uint16_t slotRef, uint32_t attributes, uint32_t mountClass)
{
    std::lock_guard lock(d->mutex);
    // Adding a volume again replaces its info without listing it twice.
    if (!d->volumes.contains(volRef))
        d->volumes << volRef;
    VolumeInfoTag info = zeroed<VolumeInfoTag>();
    info.attributes = attributes;
    info.mountClass = mountClass;
    info.slotRef = slotRef;
    // The media type is copied from the slot at this moment, so setSlots() has to come first; for
    // an unknown slot it stays zero.
    const auto slot = d->slotsByRef.find(slotRef);
    if (slot != d->slotsByRef.end())
        info.mediaType = slot->mediaType;
    d->volumeInfos.insert(volRef, info);
}

void FakeMonitor::setFolderListing(uint32_t dirRef, const QList<QByteArray> &chunks, uint32_t failure)
{
    std::lock_guard lock(d->mutex);
    // Replaces an earlier listing for this reference, and outranks a listing built from the card
    // files.
    d->folderListings[dirRef] = qMakePair(chunks, failure);
}

void FakeMonitor::setVolumeLabel(uint16_t volRef, const QByteArray &label)
{
    std::lock_guard lock(d->mutex);
    d->volumeLabels.insert(volRef, label);
}

void FakeMonitor::setVolumeSize(uint16_t volRef, uint32_t used, uint32_t total)
{
    std::lock_guard lock(d->mutex);
    d->volumeSizes.insert(volRef, qMakePair(used, total));
}

void FakeMonitor::setServesCardInfo(bool serves)
{
    std::lock_guard lock(d->mutex);
    d->servesCardInfo = serves;
}

void FakeMonitor::setServesCardFolders(bool serves)
{
    std::lock_guard lock(d->mutex);
    d->servesCardFolders = serves;
}

void FakeMonitor::setDefaultDirectory(const QString &fileType, const QString &path)
{
    std::lock_guard lock(d->mutex);
    d->defaultDirectories[fileType] = path;
}

void FakeMonitor::setCardFileDates(const QString &path, uint32_t created, uint32_t modified)
{
    std::lock_guard lock(d->mutex);
    d->cardFileDates[path] = qMakePair(created, modified);
}

void FakeMonitor::addCardFile(const QString &path, const QByteArray &contents)
{
    std::lock_guard lock(d->mutex);
    d->cardFiles[path] = contents;
}

QByteArray FakeMonitor::cardFile(const QString &path) const
{
    std::lock_guard lock(d->mutex);
    // Empty for a missing file as well as for an empty one; cardFilePaths() shows which it is.
    return d->cardFiles.value(path);
}

QStringList FakeMonitor::cardFilePaths() const
{
    std::lock_guard lock(d->mutex);
    // Sorted by path, as the files are kept in a QMap, so a test can compare the list directly.
    return d->cardFiles.keys();
}

QStringList FakeMonitor::cardFolders() const
{
    std::lock_guard lock(d->mutex);
    // Only folders made through vfsDirCreate; those implied by file paths are not listed.
    return d->cardFolders;
}

QStringList FakeMonitor::wholeFileCopies() const
{
    std::lock_guard lock(d->mutex);
    return d->wholeFileCopies;
}

QByteArray FakeMonitor::lastCustomControlData() const
{
    std::lock_guard lock(d->mutex);
    return d->customControlData;
}
