// Stands in for Conduitor in the card end-to-end test: takes Conduitor's
// identity and works on the simulated handheld's card through the kit's VFS
// and Exp functions. Arguments: the desktop folder to copy in. Exits 0 when
// every step answered as expected; prints one line per step.

#include "Bundle.h"
#include "BusCall.h"
#include "BusNames.h"
#include "MonitorConnection.h"
#include "ExpFunctions.h"
#include "VFSDirEnumeratorParser.h"
#include "VFSFunctions.h"
#include "VFSManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

// Decides the exit code at the end of main.
int failures = 0;

// A failed step is counted but does not stop the run, so one run reports the later steps too.
// Flushing after each line keeps the steps so far readable if the program dies in the next one.
bool check(bool ok, const char *step, uint32_t result = 0)
{
    std::printf("%s %s (0x%x)\n", ok ? "ok" : "FAILED", step, result);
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
    // Exit code 2 tells a missing folder argument apart from failed steps, which give 1.
    if (argc < 2)
        return 2;
    // The desktop names big.bin and back.bin used below are relative and resolve against this
    // folder.
    QDir::setCurrent(QString::fromLocal8Bit(argv[1]));

    // The count goes in as the room in the array and comes back as the number found, so it must
    // not exceed the array's size.
    uint16_t slotCount = 4;
    uint16_t slotRefs[4] = {};
    uint32_t r = ExpSlotEnumerate(&slotCount, slotRefs, nullptr);
    check(r == 0 && slotCount >= 1, "ExpSlotEnumerate", r);
    r = ExpCardPresent(slotRefs[0], nullptr);
    check(r == 0, "ExpCardPresent", r);

    uint16_t volumeCount = 4;
    uint16_t volumes[4] = {};
    r = VFSVolumeEnumerate(&volumeCount, volumes);
    check(r == 0 && volumeCount >= 1, "VFSVolumeEnumerate", r);
    const uint16_t volume = volumes[0];

    r = VFSDirCreate(volume, "/Corvane");
    check(r == 0, "VFSDirCreate", r);
    r = VFSFilePut(volume, "/Corvane/big.bin", "big.bin");
    check(r == 0, "VFSFilePut", r);
    r = VFSFileGet(volume, "/Corvane/big.bin", "back.bin");
    check(r == 0, "VFSFileGet", r);
    QFile sent(QStringLiteral("big.bin"));
    QFile back(QStringLiteral("back.bin"));
    // The files are opened before they are read, and the size test keeps two empty files from
    // passing as equal.
    check(sent.open(QIODevice::ReadOnly) && back.open(QIODevice::ReadOnly) && sent.readAll() == back.readAll() &&
              back.size() == 100000,
          "round trip");

    uint32_t folder = 0;
    r = VFSFileOpen(volume, "/Corvane", 2, &folder);
    check(r == 0, "VFSFileOpen folder", r);
    QByteArray listing;
    r = VFSManager::manager()->dirEntryEnumerateBulk(folder, &listing);
    VFSDirEnumeratorParser parser(listing);
    char name[256] = {};
    uint32_t attributes = 0;
    // The result is tested first, so the parser is consulted only for a listing that arrived. One
    // entry must be counted, and Next must then hand out its name.
    check(r == 0 && parser.Count() == 1 && parser.Next(&attributes, name) == 1 && std::strcmp(name, "big.bin") == 0,
          "bulk listing", r);
    // The folder holds a single entry, so starting at 1 is already past it: the call must answer
    // 0x2A07 and set the iterator to all ones.
    uint32_t iterator = 1;
    FileInfoTag info{0, name, sizeof name};
    r = VFSDirEntryEnumerate(folder, &iterator, &info);
    check(r == 0x2A07 && iterator == 0xFFFFFFFF, "VFSDirEntryEnumerate past the last entry", r);
    VFSFileClose(folder);

    // The file goes first, so the folder is empty when its own turn comes.
    r = VFSFileDelete(volume, "/Corvane/big.bin");
    check(r == 0, "VFSFileDelete file", r);
    r = VFSFileDelete(volume, "/Corvane");
    check(r == 0, "VFSFileDelete folder", r);
    VFSManager::releaseManager();
    // Conduitor ends the session itself.
    check(claimMonitorSession(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"))) == 0,
          "claimSession");
    // StopSync goes to the same bus name that was just claimed, with 30 seconds allowed for the
    // answer.
    const Kx::BusReply stop = Kx::callMember(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@")),
                                             QStringLiteral("com.kestrix.corvane.TransportMonitorProtocol"),
                                             QStringLiteral("StopSync"), {}, std::chrono::seconds(30));
    check(bool(stop), "stopSync");
    return failures ? 1 : 0;
}
