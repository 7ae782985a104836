// Stands in for Conduitor in the monitor's end-to-end test: takes
// Conduitor's identity and runs a small sync through the kit's C interface,
// which reaches the handheld through the monitor. Exits 0 when every step
// answered as expected, else non-zero naming the step.

#include "Bundle.h"
#include "BusCall.h"
#include "BusNames.h"
#include "MonitorConnection.h"
#include "SyncFunctions.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

// Packs a four-letter creator id with its first letter in the top byte, so code("CORV") gives
// 0x434F5256. The array type char[5] admits only four letters plus the closing NUL, and going
// through uint8_t keeps a char above 0x7F from sign-extending over its neighbours.
constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

// Failed steps so far. Most steps go on after a failure, so one run reports them all, and the exit
// code is taken from this count at the end.
int failures = 0;

// Returns `ok` so that a caller can stop where later steps depend on this one.
bool check(bool ok, const char *step, uint32_t result = 0)
{
    std::printf("%s %s (0x%x)\n", ok ? "ok" : "FAILED", step, result);
    // Flushed after each step, so the lines already printed survive if a later step crashes or
    // hangs and the process is killed.
    std::fflush(stdout);
    if (!ok)
        ++failures;
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Conduitor"));
    const QByteArray writtenText = argc > 1 ? QByteArray(argv[1]) : QByteArray("Written by the end-to-end sync");

    CUserIDInfo user{};
    uint32_t r = SyncReadUserID(&user);
    check(r == 0 && user.m_NameLength > 0, "SyncReadUserID", r);

    char product[64] = {};
    CSystemInfo system{};
    system.m_ProductIdText = reinterpret_cast<uint8_t *>(product);
    system.m_AllocedLen = sizeof product;
    r = SyncReadSystemInfo(&system);
    check(r == 0 && system.m_RomSoftVersion != 0, "SyncReadSystemInfo", r);

    CDbList list[64] = {};
    // Goes in as the capacity of `list` and comes back as the number of entries, which bounds the
    // search for MemoDB below.
    int32_t count = 64;
    r = SyncReadDBList(0, 0, 1, list, &count);
    bool haveMemo = false;
    for (int32_t i = 0; i < count; ++i)
        haveMemo = haveMemo || std::strcmp(list[i].m_Name, "MemoDB") == 0;
    check(r == 0 && count >= 5 && haveMemo, "SyncReadDBList", r);

    uint32_t conduitId = 0;
    check(SyncRegisterConduit(&conduitId) == 0 && conduitId == 1, "SyncRegisterConduit");

    uint8_t handle = 0;
    r = SyncOpenDB("MemoDB", 0, &handle, 0xC0);
    // The record steps below all need this handle, so the run ends here with 2, distinct from the
    // 1 given for failed steps at the end.
    if (!check(r == 0, "SyncOpenDB MemoDB", r))
        return 2;
    uint16_t records = 0;
    r = SyncGetDBRecordCount(handle, &records);
    check(r == 0 && records > 0, "SyncGetDBRecordCount", r);

    uint8_t body[4096] = {};
    CRawRecordInfo byIndex{};
    byIndex.m_FileHandle = handle;
    byIndex.m_RecIndex = 0;
    byIndex.m_pBytes = body;
    byIndex.m_TotalBytes = sizeof body;
    r = SyncReadRecordByIndex(&byIndex);
    check(r == 0 && byIndex.m_RecId != 0 && byIndex.m_RecSize > 0, "SyncReadRecordByIndex", r);

    // A separate buffer, so the comparison sets two independent reads of the same record side by
    // side.
    uint8_t body2[4096] = {};
    CRawRecordInfo byId{};
    byId.m_FileHandle = handle;
    byId.m_RecId = byIndex.m_RecId;
    byId.m_pBytes = body2;
    byId.m_TotalBytes = sizeof body2;
    r = SyncReadRecordById(&byId);
    check(r == 0 && byId.m_RecSize == byIndex.m_RecSize && std::memcmp(body, body2, byId.m_RecSize) == 0,
          "SyncReadRecordById", r);

    CRawRecordInfo modified{};
    uint8_t body3[4096] = {};
    modified.m_FileHandle = handle;
    modified.m_pBytes = body3;
    modified.m_TotalBytes = sizeof body3;
    r = SyncReadNextModifiedRec(&modified);
    // Either 0 or 0x4003 passes, so this step does not depend on which records the handheld holds
    // as modified.
    check(r == 0 || r == 0x4003, "SyncReadNextModifiedRec", r);

    QByteArray text = writtenText;
    // The NUL becomes part of the record and is counted in its size: the default text of 30
    // characters is written as 31 bytes.
    text.append('\0');
    CRawRecordInfo written{};
    written.m_FileHandle = handle;
    // Goes in as 0 and must come back as the id of the new record.
    written.m_RecId = 0;
    written.m_CatId = 0;
    written.m_pBytes = reinterpret_cast<uint8_t *>(text.data());
    written.m_RecSize = static_cast<uint32_t>(text.size());
    r = SyncWriteRec(&written);
    check(r == 0 && written.m_RecId != 0, "SyncWriteRec", r);

    CRawRecordInfo deleted{};
    deleted.m_FileHandle = handle;
    // Deletes the record read first, not the one just written, so the written text stays on the
    // handheld.
    deleted.m_RecId = byIndex.m_RecId;
    r = SyncDeleteRec(&deleted);
    check(r == 0, "SyncDeleteRec", r);

    uint8_t block[2048] = {};
    CDbGenInfo appInfo{};
    std::strcpy(appInfo.m_FileName, "MemoDB");
    appInfo.m_pBytes = block;
    appInfo.m_TotalBytes = sizeof block;
    r = SyncReadDBAppInfoBlock(handle, &appInfo);
    check(r == 0 && appInfo.m_BytesRead > 0, "SyncReadDBAppInfoBlock", r);
    // Hands back the structure the read has just filled.
    r = SyncWriteDBAppInfoBlock(handle, &appInfo);
    check(r == 0, "SyncWriteDBAppInfoBlock", r);
    check(SyncCloseDB(handle) == 0, "SyncCloseDB");

    r = SyncOpenDB("Corvane", 0, &handle, 0x80);
    // A failure here is counted but does not end the run, since only the resource read needs this
    // handle.
    if (check(r == 0, "SyncOpenDB Corvane", r)) {
        uint8_t resource[65535] = {};
        CRawRecordInfo res{};
        res.m_FileHandle = handle;
        res.m_RecIndex = 0;
        res.m_pBytes = resource;
        res.m_TotalBytes = 65535;
        r = SyncReadResRecordByIndex(&res, 1);
        check(r == 0 && res.m_RecId != 0 && res.m_RecSize > 0, "SyncReadResRecordByIndex", r);
        SyncCloseDB(handle);
    }

    char preference[] = "end-to-end preference";
    CRawPreferenceInfo pref{};
    pref.m_Creator = code("CORV");
    pref.m_PrefId = 7;
    pref.m_Version = 3;
    pref.m_BackedUp = 1;
    pref.m_pBytes = reinterpret_cast<uint8_t *>(preference);
    // Counts the closing NUL, 22 bytes for this text, which lets the read-back be compared as a
    // string.
    pref.m_BufSize = sizeof preference;
    r = SyncWriteAppPreference(&pref);
    check(r == 0, "SyncWriteAppPreference", r);
    char readBack[128] = {};
    CRawPreferenceInfo readPref{};
    readPref.m_Creator = code("CORV");
    readPref.m_PrefId = 7;
    readPref.m_BackedUp = 1;
    readPref.m_ReqBytes = sizeof readBack;
    readPref.m_pBytes = reinterpret_cast<uint8_t *>(readBack);
    readPref.m_BufSize = sizeof readBack;
    // The version is left at 0 in the request, so the 3 checked next must have come from the
    // stored preference.
    r = SyncReadAppPreference(&readPref);
    check(r == 0 && readPref.m_Version == 3 && std::strcmp(readBack, preference) == 0, "SyncReadAppPreference", r);

    r = SyncAddLogEntry("End-to-end sync ran.\n");
    check(r == 0, "SyncAddLogEntry", r);

    // `user` still holds what the first step read, so only this field changes on the handheld.
    user.m_LastSyncPC = 0x12345678;
    r = SyncWriteUserID(&user);
    check(r == 0, "SyncWriteUserID", r);
    check(SyncUnRegisterConduit(conduitId) == 0, "SyncUnRegisterConduit");

    // Conduitor ends the session itself.
    check(claimMonitorSession(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"))) == 0,
          "claimSession");
    // Sent after the claim above, because the monitor does not end a session for a caller that has
    // not joined it.
    const Kx::BusReply stop = Kx::callMember(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@")),
                                             QStringLiteral("com.kestrix.corvane.TransportMonitorProtocol"),
                                             QStringLiteral("StopSync"), {}, std::chrono::seconds(30));
    check(bool(stop), "stopSync");
    return failures == 0 ? 0 : 1;
}
