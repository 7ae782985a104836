#pragma once

#include "FaultPlan.h"
#include "HandheldState.h"

#include "DlpReply.h"
#include "DlpRequest.h"

#include <QStringList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <vector>

namespace HandheldSim {

class CardFileServer;

// Error field values a handheld puts in its replies.
enum DlpError : quint16 {
    DlpErrorNone = 0,
    DlpErrorSystem = 1,
    DlpErrorIllegalRequest = 2,
    DlpErrorMemory = 3,
    DlpErrorParameter = 4,
    DlpErrorNotFound = 5,
    DlpErrorNoneOpen = 6,
    DlpErrorAlreadyOpen = 7,
    DlpErrorTooManyOpen = 8,
    DlpErrorAlreadyExists = 9,
    DlpErrorCannotOpen = 10,
    DlpErrorRecordDeleted = 11,
    DlpErrorRecordBusy = 12,
    DlpErrorNotSupported = 13,
    DlpErrorReadOnly = 15,
    DlpErrorNoSpace = 16,
    DlpErrorLimit = 17,
    DlpErrorCancelled = 18,
    DlpErrorBadWrapper = 19,
    DlpErrorArgumentMissing = 20,
    DlpErrorBadSize = 21,
};

// The handheld's side of every Desktop Link request: decoded requests in,
// replies out, the handheld state changed at once. Transport-free, so the
// same server answers over NetSync, the serial stack or a test's pipe.
class DlpServer
{
public:
    struct Answer {
        DesktopLink::DlpReply reply;
        // Raw messages that follow the reply (card-file reads).
        std::vector<DesktopLink::Bytes> followUps;
        // The desktop sends a raw message next (a card-file write), to be
        // given to handleRawData().
        bool expectsRawData = false;
        // EndOfSync: the handheld closes the link after this reply.
        bool endsSession = false;
    };

    explicit DlpServer(HandheldState &state, FaultPlan faults = {});
    ~DlpServer();

    Answer handle(const DesktopLink::DlpRequest &request);
    // The raw data after a card-file write request; answers its second reply.
    DesktopLink::DlpReply handleRawData(const DesktopLink::Bytes &data);

    DesktopLink::DlpVersion version() const;
    const FaultPlan &faults() const { return mFaults; }
    bool hasEnded() const { return mEnded; }
    // Closes every open database (as the handheld does when the link ends),
    // so their modification dates are stamped before the state is saved.
    void closeAll();

    // What the session did: records written, log text, user, clock, cards.
    QVariantMap stateDump() const;

    // The handheld clock, as local wall-clock time.
    QDateTime handheldNow() const;

private:
    struct OpenDatabase {
        quint32 localId = 0;
        quint8 mode = 0;
        qsizetype modifiedCursor = 0;
        qsizetype categoryCursor = 0;
        bool isChanged = false;
    };

    Answer dispatch(const DesktopLink::DlpRequest &request);
    HandheldDatabase *databaseFor(quint8 handle, OpenDatabase **open = nullptr);
    quint16 closeDatabase(quint8 handle, quint8 options);
    void markChanged(OpenDatabase &open, HandheldDatabase &db);
    quint8 nextHandle();
    static quint32 newRecordId(PalmDatabaseFile &file);

    Answer readUserInfo();
    Answer writeUserInfo(const DesktopLink::DlpRequest &r);
    Answer readSysInfo(const DesktopLink::DlpRequest &r);
    Answer readStorageInfo(const DesktopLink::DlpRequest &r);
    Answer readDbList(const DesktopLink::DlpRequest &r);
    Answer openDb(const DesktopLink::DlpRequest &r);
    Answer createDb(const DesktopLink::DlpRequest &r);
    Answer closeDb(const DesktopLink::DlpRequest &r);
    Answer deleteDb(const DesktopLink::DlpRequest &r);
    Answer readBlock(const DesktopLink::DlpRequest &r, bool sortBlock);
    Answer writeBlock(const DesktopLink::DlpRequest &r, bool sortBlock);
    Answer readNextRecord(const DesktopLink::DlpRequest &r, bool modifiedOnly, bool inCategory);
    Answer readRecord(const DesktopLink::DlpRequest &r);
    Answer writeRecord(const DesktopLink::DlpRequest &r);
    Answer deleteRecord(const DesktopLink::DlpRequest &r);
    Answer readResource(const DesktopLink::DlpRequest &r);
    Answer writeResource(const DesktopLink::DlpRequest &r);
    Answer deleteResource(const DesktopLink::DlpRequest &r);
    Answer cleanUpOrResetFlags(const DesktopLink::DlpRequest &r, bool cleanUp);
    Answer callApplication(const DesktopLink::DlpRequest &r);
    Answer readOpenDbInfo(const DesktopLink::DlpRequest &r);
    Answer moveCategory(const DesktopLink::DlpRequest &r);
    Answer readRecordIdList(const DesktopLink::DlpRequest &r);
    Answer readAppPreference(const DesktopLink::DlpRequest &r);
    Answer writeAppPreference(const DesktopLink::DlpRequest &r);
    Answer readNetSyncInfo();
    Answer writeNetSyncInfo(const DesktopLink::DlpRequest &r);
    Answer readFeature(const DesktopLink::DlpRequest &r);
    Answer findDb(const DesktopLink::DlpRequest &r);
    Answer readRecordEx(const DesktopLink::DlpRequest &r);
    Answer readNextRecordEx(const DesktopLink::DlpRequest &r);
    Answer readResourceEx(const DesktopLink::DlpRequest &r);
    Answer writeRecordEx(const DesktopLink::DlpRequest &r);
    Answer writeResourceEx(const DesktopLink::DlpRequest &r);

    HandheldState &mState;
    FaultPlan mFaults;
    std::unique_ptr<CardFileServer> mCards;
    std::map<quint8, OpenDatabase> mOpen;
    quint32 mFindIterator = 0;
    quint8 mLastHandle = 0;
    bool mEnded = false;
    QStringList mLogEntries;
    QVariantList mWrites;
};

} // namespace HandheldSim
