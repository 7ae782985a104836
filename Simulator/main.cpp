// handheld-sim: a simulated Palm OS handheld that starts a HotSync.

#include "DlpServer.h"
#include "FaultPlan.h"
#include "FileDescriptorPipe.h"
#include "HandheldCreator.h"
#include "HandheldSession.h"
#include "HandheldState.h"
#include "SimulatedBlueZ.h"

#include "AtomicFile.h"
#include "ProgramInformation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <QThread>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace HandheldSim;

namespace {

// Exit status tells the caller where a run ended. ExitCompleted also covers --help, --version, a
// finished --create and a link dropped because a fault asked for it. ExitHandheld means the folder
// could not be created, loaded or saved, and a failed save outranks whatever the session itself
// reported.
enum ExitCode {
    ExitCompleted = 0,
    ExitUsage = 1,
    ExitHandheld = 2,
    ExitLink = 3,
};

// Shared between main and the signal handler, hence volatile sig_atomic_t. While either is -1 the
// handler does nothing, so main sets both before installing it and takes the link's number back
// before closing the pipe.
volatile std::sig_atomic_t gLinkDescriptor = -1;
volatile std::sig_atomic_t gNullDescriptor = -1;

// Interrupted or told to stop: put /dev/null in the link's place, so the
// session sees the link end and what the desktop applied is saved.
void endLink(int)
{
    // dup2 is one of the calls POSIX allows inside a signal handler, and it swaps the file behind
    // the number in one step. The pipe goes on using the same descriptor, but a read from
    // /dev/null gives end of file, so session.run() can return and main goes on to save.
    if (gLinkDescriptor >= 0 && gNullDescriptor >= 0)
        ::dup2(gNullDescriptor, gLinkDescriptor);
}

// Messages go to stderr, which leaves stdout to the help and version texts. The session gets this
// same function as its logger.
void say(const QString &text)
{
    std::fprintf(stderr, "handheld-sim: %s\n", qPrintable(text));
}

// Hands the code back so that a check in main can report and leave in one return statement.
int fail(const QString &text, int code)
{
    say(text);
    return code;
}

} // namespace

// Options are checked first, then the folder is loaded, then the link is opened, so a bad option
// or an unreadable folder ends the run before the desktop is contacted. Once the session has
// started there is no early return until the state has been saved.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("handheld-sim"));
    QCoreApplication::setApplicationVersion(Kx::suiteVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated Palm OS handheld. Its RAM is a folder of PDB/PRC files, its cards are folder trees, "
        "its user and system information come from profile.plist. It starts a HotSync to a desktop and "
        "answers every Desktop Link request; what the desktop changes is saved back when the session ends."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption create(QStringLiteral("create"), QStringLiteral("Write a new, realistic handheld folder and exit."), QStringLiteral("DIR"));
    const QCommandLineOption handheld(QStringLiteral("handheld"), QStringLiteral("The handheld folder to sync."), QStringLiteral("DIR"));
    const QCommandLineOption connectTo(QStringLiteral("connect"), QStringLiteral("Start a HotSync over TCP (NetSync)."), QStringLiteral("HOST:PORT"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Start a HotSync over the serial stack on a pty, tty or Unix socket."), QStringLiteral("PATH"));
    const QCommandLineOption bluetooth(QStringLiteral("bluetooth"), QStringLiteral("Start a HotSync over the serial stack on an RFCOMM channel: play BlueZ (a powered adapter, a paired device) on the bus in DBUS_SYSTEM_BUS_ADDRESS and open a channel to the desktop's serial-port profile once it is registered."));
    const QCommandLineOption bluetoothChannel(QStringLiteral("bluetooth-channel"), QStringLiteral("With --bluetooth: the registration on this RFCOMM channel (default: the first one registered)."), QStringLiteral("N"));
    const QCommandLineOption unpaired(QStringLiteral("unpaired"), QStringLiteral("With --bluetooth: the device is not paired."));
    const QCommandLineOption pppFirst(QStringLiteral("ppp-first"), QStringLiteral("Send a PPP LCP frame before the hello."));
    const QCommandLineOption dlp(QStringLiteral("dlp"), QStringLiteral("Desktop Link version to report, 1.2 or 1.4 (default: the profile's)."), QStringLiteral("VERSION"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("Seconds to wait for the desktop (default 30)."), QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption transcript(QStringLiteral("transcript"), QStringLiteral("Write a JSON-lines transcript of every request and reply."), QStringLiteral("FILE"));
    const QCommandLineOption transcriptTimes(QStringLiteral("transcript-times"), QStringLiteral("Stamp each transcript line with \"ms\", the milliseconds since the start."));
    const QCommandLineOption rawLog(QStringLiteral("raw-log"), QStringLiteral("Write the link's bytes in the recordings' JSON form."), QStringLiteral("FILE"));
    const QCommandLineOption stateDump(QStringLiteral("state-dump"), QStringLiteral("Write the handheld's final state as JSON."), QStringLiteral("FILE"));
    const QCommandLineOption failOption(QStringLiteral("fail"), QStringLiteral("Answer FUNCTION with error CODE, e.g. 0x17=5 (repeatable)."), QStringLiteral("FUNCTION=CODE"));
    const QCommandLineOption truncate(QStringLiteral("truncate"), QStringLiteral("Cut the reply to FUNCTION short (repeatable)."), QStringLiteral("FUNCTION"));
    const QCommandLineOption withoutArgument(QStringLiteral("without-argument"), QStringLiteral("Answer FUNCTION successfully but without its reply arguments (repeatable)."), QStringLiteral("FUNCTION"));
    const QCommandLineOption findDbWithoutSizes(QStringLiteral("find-db-without-sizes"), QStringLiteral("Leave argument 0x21 out of FindDB replies."));
    const QCommandLineOption mismatch(QStringLiteral("mismatch-replies"), QStringLiteral("Answer with the reply functions some handhelds send (0x56 as 0xD9, 0x24 as 0xAF, 0x20/0x60 swapped)."));
    const QCommandLineOption longArgument(QStringLiteral("long-argument"), QStringLiteral("Flag the reply to FUNCTION's first argument long without a length (repeatable)."), QStringLiteral("FUNCTION"));
    const QCommandLineOption extraDatabases(QStringLiteral("extra-databases"), QStringLiteral("Answer ReadDBList with more databases than asked for."));
    const QCommandLineOption cancelled(QStringLiteral("cancelled"), QStringLiteral("OpenConduit answers \"cancelled on the handheld\"."));
    const QCommandLineOption headerless(QStringLiteral("headerless-hello"), QStringLiteral("Send the NetSync hello without its datagram header."));
    const QCommandLineOption tickles(QStringLiteral("tickles"), QStringLiteral("Send N tickles between each request and its reply."), QStringLiteral("N"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Wait MS milliseconds before each reply (or only --delay-function's)."), QStringLiteral("MS"));
    const QCommandLineOption delayFunction(QStringLiteral("delay-function"), QStringLiteral("The function --delay applies to."), QStringLiteral("FUNCTION"));
    const QCommandLineOption dropAt(QStringLiteral("drop-at"), QStringLiteral("Drop the connection on receiving FUNCTION, before replying."), QStringLiteral("FUNCTION"));
    const QCommandLineOption dropAtRequest(QStringLiteral("drop-at-request"), QStringLiteral("Drop the connection on receiving the N-th request of the sync (from 1), before replying."), QStringLiteral("N"));
    const QCommandLineOption dropAtWrite(QStringLiteral("drop-at-write"), QStringLiteral("Drop the connection on receiving the N-th request of the sync that changes a database (from 1), before replying."), QStringLiteral("N"));
    const QCommandLineOption noClose(QStringLiteral("no-close"), QStringLiteral("Keep the link open after EndOfSync until the desktop closes it."));
    parser.addOptions({create, handheld, connectTo, serial, bluetooth, bluetoothChannel, unpaired, pppFirst, dlp, timeout, transcript, transcriptTimes, rawLog, stateDump, failOption,
                       truncate, withoutArgument, findDbWithoutSizes, mismatch, longArgument, extraDatabases, cancelled, headerless, tickles,
                       delay, delayFunction, dropAt, dropAtRequest, dropAtWrite, noClose});
    // parse() only reports what it found, where process() would print and exit by itself. That
    // keeps usage errors on this program's own exit code, and it is why --help and --version have
    // to be handled by hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText() + QStringLiteral(" (see --help)"), ExitUsage);
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return ExitCompleted;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("handheld-sim %s\n", qPrintable(Kx::suiteVersion()));
        return ExitCompleted;
    }
    // No option takes a bare word, so a path given without its --handheld is reported here instead
    // of being silently ignored.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()), ExitUsage);

    // Creating is a run of its own: it returns before --handheld or a link is demanded, and the
    // values of other options given with it are not looked at.
    if (parser.isSet(create)) {
        const auto created = HandheldCreator::create(parser.value(create));
        if (!created)
            return fail(created.message(), ExitHandheld);
        return ExitCompleted;
    }

    if (!parser.isSet(handheld))
        return fail(QStringLiteral("--handheld DIR is needed to sync (or --create DIR to make one; see --help)"), ExitUsage);
    // Each set option counts as 1, so no link at all gives 0 and --connect together with --serial
    // gives 2; both are refused.
    if (int(parser.isSet(connectTo)) + int(parser.isSet(serial)) + int(parser.isSet(bluetooth)) != 1)
        return fail(QStringLiteral("give exactly one of --connect HOST:PORT, --serial PATH and --bluetooth"), ExitUsage);
    if (!parser.isSet(bluetooth) && (parser.isSet(bluetoothChannel) || parser.isSet(unpaired)))
        return fail(QStringLiteral("--bluetooth-channel and --unpaired go with --bluetooth"), ExitUsage);
    // Left empty, it means that the first registration found will do.
    std::optional<quint16> wantedChannel;
    if (parser.isSet(bluetoothChannel)) {
        bool counted = false;
        const uint n = parser.value(bluetoothChannel).toUInt(&counted);
        // The range is checked on the full uint before narrowing. Otherwise 65537 would wrap to 1
        // as a quint16 and pass for a valid channel.
        if (!counted || n < 1 || n > 30)
            return fail(QStringLiteral("--bluetooth-channel wants an RFCOMM channel from 1 to 30"), ExitUsage);
        wantedChannel = quint16(n);
    }
    // Playing BlueZ on the machine's own system bus would stand in for
    // its real daemon: only a bus named for the purpose is used.
    if (parser.isSet(bluetooth) && qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"))
        return fail(QStringLiteral("--bluetooth plays BlueZ on the bus in DBUS_SYSTEM_BUS_ADDRESS, which is not set"),
                    ExitUsage);

    FaultPlan faults;
    // values() returns every use of the repeatable option, in order. addFailure answers with an
    // error text, empty when the entry was taken, and the first bad entry ends the run.
    for (const QString &spec : parser.values(failOption)) {
        if (const QString error = faults.addFailure(spec); !error.isEmpty())
            return fail(error, ExitUsage);
    }
    // Shared by the repeatable options that name a function. It has already said what is wrong
    // when it returns false, so the caller only returns the exit code. A function given twice ends
    // up in the set once.
    auto functionList = [&](const QCommandLineOption &option, QSet<quint8> &into) -> bool {
        for (const QString &text : parser.values(option)) {
            const auto function = FaultPlan::parseFunction(text);
            if (!function) {
                say(QStringLiteral("--%1: \"%2\" is not a function number (0x10 to 0x7F)").arg(option.names().first(), text));
                return false;
            }
            into.insert(*function);
        }
        return true;
    };
    // The || stops at the first list that fails, so one bad option gives one message.
    if (!functionList(truncate, faults.truncatedReplies) || !functionList(withoutArgument, faults.argumentlessReplies) ||
        !functionList(longArgument, faults.longArgumentReplies))
        return ExitUsage;
    // For options that name one function. An absent option counts as success and leaves the
    // optional as it was; only a value that does not parse returns false.
    auto oneFunction = [&](const QCommandLineOption &option, std::optional<quint8> &into) -> bool {
        if (!parser.isSet(option))
            return true;
        into = FaultPlan::parseFunction(parser.value(option));
        if (!into)
            say(QStringLiteral("--%1: \"%2\" is not a function number (0x10 to 0x7F)").arg(option.names().first(), parser.value(option)));
        return into.has_value();
    };
    if (!oneFunction(delayFunction, faults.delayedFunction) || !oneFunction(dropAt, faults.dropAtFunction))
        return ExitUsage;
    // A count from 1; false after saying what the option wants.
    auto countFromOne = [&](const QCommandLineOption &option, const char *what, std::optional<int> &into) -> bool {
        if (!parser.isSet(option))
            return true;
        bool counted = false;
        const int n = parser.value(option).toInt(&counted);
        // Text such as "abc" leaves counted false, while "0" does parse and is caught by the lower
        // bound, because requests are numbered from 1.
        if (!counted || n < 1) {
            say(QStringLiteral("--%1 wants a %2 number from 1").arg(option.names().first(), QLatin1String(what)));
            return false;
        }
        into = n;
        return true;
    };
    if (!countFromOne(dropAtRequest, "request", faults.dropAtRequest) ||
        !countFromOne(dropAtWrite, "write", faults.dropAtWrite))
        return ExitUsage;
    faults.findDbWithoutSizes = parser.isSet(findDbWithoutSizes);
    faults.mismatchedReplyFunctions = parser.isSet(mismatch);
    faults.extraDatabases = parser.isSet(extraDatabases);
    faults.cancelledOnHandheld = parser.isSet(cancelled);
    faults.headerlessHello = parser.isSet(headerless);
    faults.noCloseAfterEndOfSync = parser.isSet(noClose);
    // Shared by the three number checks below. Each toInt overwrites it, so it has to be tested
    // before the next conversion.
    bool ok = true;
    if (parser.isSet(tickles)) {
        faults.ticklesBeforeReply = parser.value(tickles).toInt(&ok);
        if (!ok || faults.ticklesBeforeReply < 0 || faults.ticklesBeforeReply > 100)
            return fail(QStringLiteral("--tickles wants a count from 0 to 100"), ExitUsage);
    }
    if (parser.isSet(delay)) {
        const int ms = parser.value(delay).toInt(&ok);
        if (!ok || ms < 0 || ms > 600000)
            return fail(QStringLiteral("--delay wants milliseconds from 0 to 600000"), ExitUsage);
        faults.delay = std::chrono::milliseconds(ms);
    }
    // Needs no isSet test, because the option's default of "30" is returned when it was not given.
    const int timeoutSeconds = parser.value(timeout).toInt(&ok);
    if (!ok || timeoutSeconds <= 0 || timeoutSeconds > 3600)
        return fail(QStringLiteral("--timeout wants seconds from 1 to 3600"), ExitUsage);

    auto loaded = HandheldState::load(parser.value(handheld));
    if (!loaded)
        return fail(loaded.message(), ExitHandheld);
    // The value is moved out only after the check above, since a failed load has a message but no
    // state.
    HandheldState state = std::move(loaded).value();
    if (parser.isSet(dlp)) {
        const QString v = parser.value(dlp);
        if (v != QLatin1String("1.2") && v != QLatin1String("1.4"))
            return fail(QStringLiteral("--dlp wants 1.2 or 1.4"), ExitUsage);
        // Both accepted versions have major 1, so only the minor differs. The profile is changed
        // before the server is built on this state.
        state.profile.system.dlpMajor = 1;
        state.profile.system.dlpMinor = v == QLatin1String("1.4") ? 4 : 2;
    }

    // Filled by connectTcp or openSerial and reported once below. The Bluetooth branch reports its
    // own failures and returns.
    QString error;
    const bool overTcp = parser.isSet(connectTo);
    // Declared outside the branch so that the simulated service stays on the bus for the whole
    // session, not just while the channel is being opened.
    std::unique_ptr<SimulatedBlueZ> blueZ;
    int fd = -1;
    if (parser.isSet(bluetooth)) {
        blueZ = std::make_unique<SimulatedBlueZ>(QDBusConnection::SystemBus);
        if (!blueZ->isServing())
            return fail(QStringLiteral("cannot serve org.bluez on the bus in DBUS_SYSTEM_BUS_ADDRESS"), ExitLink);
        blueZ->setPaired(!parser.isSet(unpaired));
        // The desktop registers its profile when it starts listening.
        std::optional<BlueZRegistration> registration;
        // A steady clock keeps the wait right when the system time is changed. The same number of
        // seconds is given to the pipe later, so the wait for a profile does not use up the time
        // allowed on the link.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        while (!registration && std::chrono::steady_clock::now() < deadline) {
            // With a wanted channel, registrations on other channels are passed over and the wait
            // goes on. Without one, the first entry of the list is taken.
            if (wantedChannel) {
                registration = blueZ->registrationOn(*wantedChannel);
            } else if (const QList<BlueZRegistration> all = blueZ->registrations(); !all.isEmpty()) {
                registration = all.first();
            }
            if (!registration)
                QThread::msleep(50);
        }
        if (!registration)
            return fail(wantedChannel ? QStringLiteral("no profile was registered on RFCOMM channel %1 within %2 seconds")
                                            .arg(*wantedChannel)
                                            .arg(timeoutSeconds)
                                      : QStringLiteral("no profile was registered within %1 seconds").arg(timeoutSeconds),
                        ExitLink);
        // The socket pair stands in for the radio link: pair[0] is offered to the desktop's
        // profile and pair[1] becomes this side's link.
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return fail(QStringLiteral("cannot make the channel's socket pair: %1").arg(QString::fromLocal8Bit(std::strerror(errno))),
                        ExitLink);
        // pair[0] is closed here whether or not the offer was taken. A copy kept open in this
        // process would keep pair[1] from seeing end of file when the desktop hangs up.
        const bool offered = blueZ->openChannel(registration->channel(), pair[0]);
        ::close(pair[0]);
        // The profile can be unregistered between the wait above and this call. pair[1] has no
        // owner yet, so it is closed by hand.
        if (!offered) {
            ::close(pair[1]);
            return fail(QStringLiteral("the profile on RFCOMM channel %1 went away").arg(registration->channel()), ExitLink);
        }
        say(QStringLiteral("opened RFCOMM channel %1 to %2").arg(registration->channel()).arg(registration->path));
        fd = pair[1];
    } else {
        fd = overTcp ? FileDescriptorPipe::connectTcp(parser.value(connectTo), &error)
                     : FileDescriptorPipe::openSerial(parser.value(serial), &error);
    }
    // Only the TCP and serial openers can leave a negative descriptor here, and they are the ones
    // that were given the error text to fill.
    if (fd < 0)
        return fail(error, ExitLink);
    FileDescriptorPipe pipe(fd, std::chrono::seconds(timeoutSeconds));
    // Opened for reading and writing because it may replace a link that is used both ways. It is
    // opened ahead of time, so the handler has nothing left to do but dup2. If the open fails, the
    // value is -1 and the handler does nothing.
    gNullDescriptor = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    gLinkDescriptor = fd;
    // Zero-initialised, so sa_flags holds no SA_RESTART: a blocking read that the signal
    // interrupts returns with EINTR instead of being resumed by the kernel.
    struct sigaction stop {};
    stop.sa_handler = endLink;
    sigemptyset(&stop.sa_mask);
    // Until here the signals keep their default action and end the process, which loses nothing
    // because the desktop has not changed anything yet.
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    // The server's changes land in this state object, which is what makes the state.save() below
    // keep them.
    DlpServer server(state, faults);
    // Bluetooth uses the serial transport as well; only --connect speaks NetSync.
    HandheldSession session(server, pipe, overTcp ? HandheldSession::Transport::NetSync : HandheldSession::Transport::Serial);
    session.setSendsPppFrameFirst(parser.isSet(pppFirst));
    session.setTranscriptPaths(parser.value(transcript), parser.value(rawLog), parser.isSet(transcriptTimes));
    session.setLogger(say);
    const HandheldSession::Outcome outcome = session.run();
    // Cleared before the descriptor is closed. The number may be reused at once, for instance by a
    // file that the save opens, and a late signal would otherwise put /dev/null in that file's
    // place.
    gLinkDescriptor = -1;
    pipe.close();

    // Whatever ended the session, what the desktop applied is kept.
    server.closeAll();
    // The result is looked at only after the state dump, so the dump is written even when the
    // folder could not be saved.
    const auto saved = state.save();
    if (parser.isSet(stateDump)) {
        const auto written = Kx::writeFileAtomically(
            parser.value(stateDump), QJsonDocument(QJsonObject::fromVariantMap(server.stateDump())).toJson());
        // A dump that cannot be written is reported but does not change the exit code.
        if (!written)
            say(written.message());
    }
    // Tested before the outcome: a sync that completed but could not be saved still exits with 2.
    if (!saved)
        return fail(QStringLiteral("could not save the handheld: %1").arg(saved.message()), ExitHandheld);

    switch (outcome) {
    case HandheldSession::Outcome::Completed:
        return ExitCompleted;
    // The drop was requested by a --drop-at option, so reaching it is a success.
    case HandheldSession::Outcome::DroppedByFault:
        say(QStringLiteral("dropped the link as asked"));
        return ExitCompleted;
    // The session's own explanation is preferred; the general text is used when it has none.
    case HandheldSession::Outcome::LinkLost:
    case HandheldSession::Outcome::HandshakeFailed:
        return fail(session.errorString().isEmpty() ? QStringLiteral("the session ended before EndOfSync")
                                                    : session.errorString(),
                    ExitLink);
    }
    // Reached only if the outcome is none of the listed values. Without a default label, a
    // compiler can warn when an enumerator is added and not handled.
    return ExitLink;
}
