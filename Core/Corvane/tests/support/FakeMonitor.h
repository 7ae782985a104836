#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

// A transport monitor for tests: serves TransportMonitorProtocol under the
// monitor's name on the test process's private bus, from a thread of its
// own, over a scripted handheld. It counts every message it receives and can
// fail or hang an operation on request. Operations it does not script answer
// a D-Bus error, which the managers report as a failed message.
//
// Script and read it from the test's thread at any time; it is thread-safe.
class FakeMonitor
{
public:
    // Record attribute bits, as the handheld keeps them.
    static constexpr uint8_t kRecordDeleted = 0x80;
    static constexpr uint8_t kRecordDirty = 0x40;
    static constexpr uint8_t kRecordSecret = 0x10;
    static constexpr uint8_t kRecordArchived = 0x08;

    struct Record {
        uint32_t id = 0;
        uint8_t attributes = 0;
        int16_t category = 0;
        QByteArray body;
    };
    struct Resource {
        uint32_t type = 0;
        uint16_t id = 0;
        QByteArray body;
    };
    struct Database {
        QByteArray name;
        uint32_t type = 0;
        uint32_t creator = 0;
        uint16_t flags = 0;
        uint16_t version = 0;
        QList<Record> records;
        QList<Resource> resources;
        QByteArray appInfo;
        QByteArray sortInfo;
        // As the database list reports them.
        uint32_t createDate = 0;
        uint32_t modDate = 0;
        uint32_t backupDate = 0;
        uint32_t modNumber = 0;
    };
    struct Preference {
        uint32_t creator = 0;
        uint16_t id = 0;
        uint16_t version = 0;
        bool backedUp = false;
        QByteArray body;
    };

    FakeMonitor();
    ~FakeMonitor();
    FakeMonitor(const FakeMonitor &) = delete;
    FakeMonitor &operator=(const FakeMonitor &) = delete;

    // Serves on the session bus DBUS_SESSION_BUS_ADDRESS names (a test
    // calls Kx::Test::privateSessionBus() first); false (see errorString())
    // when the name cannot be had.
    [[nodiscard]] bool start();
    void stop();
    QString errorString() const;

    // Databases are also made by createDB and removed by deleteDB (a
    // database's handle is its place in the list, so a removal renumbers the
    // ones after it). Block and resource writes, and the large-record writes,
    // land in the database of the handle.
    void addDatabase(const Database &database);
    QList<Database> databases() const;
    std::optional<Database> database(const QByteArray &name) const;
    void setFeature(uint32_t creator, uint16_t number, uint32_t value);
    void setPreference(const Preference &preference);
    void setSystemInfo(uint32_t romVersion, uint32_t localeId, const QByteArray &productId);
    void setUserName(const QByteArray &name, uint32_t userId);
    // The password bytes the handheld's user record reports (none by default).
    void setUserPassword(const QByteArray &password);
    void setSpecialPIMInfo(const QVariantMap &info);
    // What the handheld application answers to every remote module call.
    void setRemoteModuleResult(uint32_t resultCode, const QByteArray &result);
    // Answers for the next remote module calls, one each, before the
    // standing result above takes over again; the action codes called.
    void queueRemoteModuleResult(uint32_t resultCode, const QByteArray &result);
    QList<uint16_t> remoteModuleActions() const;

    // From now on card 0's information is answered: its RAM database count
    // is the number of databases, with 64 MB free. Off by default.
    void setServesCardInfo(bool serves);

    // Expansion slots and cards: the handheld's raw replies to the slot
    // list and card information, the media type of every slot, the volumes.
    void setSlotReply(const QByteArray &reply);
    void setCardInfoReply(const QByteArray &reply);
    void setSlotMediaType(uint32_t mediaType);
    void setVolumes(const QList<uint16_t> &volumes, const QByteArray &label);
    // The label of one volume, instead of the common one above.
    void setVolumeLabel(uint16_t volRef, const QByteArray &label);
    // What vfsVolumeSize answers for the volume (else 0 used of 64 MB).
    void setVolumeSize(uint16_t volRef, uint32_t used, uint32_t total);
    // Slots with their own media types and card-present answers; replaces
    // the slot reply above.
    struct Slot {
        uint16_t ref = 0;
        uint32_t mediaType = 0;
        uint32_t cardPresentResult = 0; // 0: a card is in the slot
    };
    void setSlots(const QList<Slot> &slotList);
    // A mounted volume, added to the volume list, whose information names
    // its slot; attribute 0x00000002 marks it read-only.
    static constexpr uint32_t kVolumeReadOnly = 0x00000002;
    void addVolume(uint16_t volRef, uint16_t slotRef, uint32_t attributes = 0, uint32_t mountClass = 0x6C696273 /* 'libs' */);
    // A card folder listing: `chunks` in the bulk form, one answer each
    // (iterators 0, 1, ...; the last answers the end), then `failure`
    // instead of the end when it is not 0.
    void setFolderListing(uint32_t dirRef, const QList<QByteArray> &chunks, uint32_t failure = 0);
    // Card files by path (volume ignored), and folders made by dirCreate
    // (a second dirCreate of a folder answers "already exists", 0x2A06).
    // filePut copies the desktop file into the card files, at the given path
    // or, for an empty one, into the folder vfsGetDefaultDirectory names for
    // the file's extension; a desktop file it cannot read is only recorded
    // in wholeFileCopies(), as before.
    void addCardFile(const QString &path, const QByteArray &contents);
    // From now on, opening a card folder (one made by dirCreate, or one
    // holding card files) gives a folder reference whose listing, unless one
    // is scripted for it, is its sub-folders and files in one bulk answer;
    // and the create and truncate open modes take effect. Off by default.
    void setServesCardFolders(bool serves);
    // The folder vfsGetDefaultDirectory answers for a file type (else
    // "/DCIM/<type>").
    void setDefaultDirectory(const QString &fileType, const QString &path);
    // The handheld times (seconds since 1904) vfsFileGetDate answers for a
    // card file; without them the call fails.
    void setCardFileDates(const QString &path, uint32_t created, uint32_t modified);
    QByteArray cardFile(const QString &path) const;
    QStringList cardFilePaths() const;
    QStringList cardFolders() const;
    // The whole-file copies asked for, as "selector volume device local
    // currentPath".
    QStringList wholeFileCopies() const;
    // The in data of the last custom control call; answers it reversed.
    QByteArray lastCustomControlData() const;

    // A faulty monitor: every body it sends (records, blocks, preferences,
    // module results) lacks its last `bytes` bytes, while the records still
    // state the full sizes.
    void cutBodiesBy(int bytes);

    // The operation answers `code` without doing anything, from now on.
    void failWith(const char *selector, uint32_t code);
    // The next `succeeding` calls of the operation are answered as usual,
    // every later one `code`, as failWith does.
    void failWithAfter(const char *selector, uint32_t code, int succeeding);
    // The next `count` calls of the operation answer `code` without doing
    // anything; later ones are answered as usual.
    void failNext(const char *selector, uint32_t code, int count);
    // The operation is answered as usual again.
    void clearFailure(const char *selector);
    // Reads of the record at `index` (single or batched) answer `code`
    // without reading, and with `andLaterOnes` those of every index after it
    // too (a cancel in the middle of a database).
    void failRecordRead(uint16_t index, uint32_t code, bool andLaterOnes = false);
    // The record reads by index the handheld saw, single or batched, in order.
    QList<uint16_t> indexReads() const;
    // At most this many record IDs in one position-map answer (0: no cap),
    // as a handheld answers a long map in pieces.
    void setPositionMapLimit(uint16_t limit);

    // The operation blocks until releaseHang() (or stop()).
    void hangOn(const char *selector);
    void releaseHang();
    // The whole process ends (exit status kExitedOnRequest) when a call of
    // `selector` arrives, without answering it: a monitor that dies mid-call.
    void exitProcessOn(const char *selector);
    static constexpr int kExitedOnRequest = 3;
    // True once a call of `selector` is waiting in hangOn's block.
    bool isHanging() const;

    // Messages received so far, by selector, and in all.
    int count(const char *selector) const;
    int totalCount() const;
    void resetCounts();

    // Calls whose member or argument types the interface file does not
    // have, as "Member (signature)".
    QStringList signatureMismatches() const;

    QList<QByteArray> logEntries() const;
    // The records of the database named so, as the handheld now holds them.
    QList<Record> records(const QByteArray &databaseName) const;

    // The bus name it serves.
    static QString busName();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Four characters as a big-endian code: fourCharCode("DATA").
constexpr uint32_t fourCharCode(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}
