/*
 * Runs one handheld session on a thread of its own over one end of a socket pair and keeps the
 * other end for the desktop. What the thread works with is built by start inside Running, which
 * stays at one heap address while the thread refers to it. The thread writes the outcome, the
 * saved flag and the error without a lock, so they are to be read after wait has joined it.
 */
#include "SimulatedHandheld.h"

#include "DlpServer.h"
#include "FileDescriptorPipe.h"
#include "HandheldState.h"
#include "PacketSocketPipe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace HandheldSim {

struct SimulatedHandheld::Running {
    std::unique_ptr<HandheldState> state;
    std::unique_ptr<DlpServer> server;
    std::unique_ptr<DesktopLink::PacketIo> pipe;
    std::function<void()> closePipe;
    std::thread thread;
    HandheldSession::Outcome outcome = HandheldSession::Outcome::HandshakeFailed;
    bool saved = false;
    QString error;
};

SimulatedHandheld::SimulatedHandheld() = default;

SimulatedHandheld::~SimulatedHandheld()
{
    // Closing the desktop's end ends a session still waiting on it, so the join below can return.
    // Once the descriptor has been taken, its new owner has to close it instead.
    if (mDesktopFd >= 0) {
        ::close(mDesktopFd);
        mDesktopFd = -1;
    }
    if (mRunning && mRunning->thread.joinable())
        mRunning->thread.join();
}

bool SimulatedHandheld::start(const QString &handheldFolder, const Options &options)
{
    auto loaded = HandheldState::load(handheldFolder);
    if (!loaded) {
        mError = loaded.message();
        return false;
    }
    int fds[2];
    const bool paired = options.link == Link::Packets ? PacketSocketPipe::makePair(fds)
                                                      : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
    if (!paired) {
        mError = QStringLiteral("cannot make a socket pair");
        return false;
    }
    mDesktopFd = fds[1];
    mRunning = std::make_unique<Running>();
    Running &r = *mRunning;
    r.state = std::make_unique<HandheldState>(std::move(loaded).value());
    r.server = std::make_unique<DlpServer>(*r.state, options.faults);
    if (options.link == Link::Packets) {
        auto pipe = std::make_unique<PacketSocketPipe>(fds[0]);
        // Keeps the concrete pipe's close callable after the pointer is stored as a PacketIo.
        r.closePipe = [p = pipe.get()] { p->close(); };
        r.pipe = std::move(pipe);
    } else {
        auto pipe = std::make_unique<FileDescriptorPipe>(fds[0]);
        r.closePipe = [p = pipe.get()] { p->close(); };
        r.pipe = std::move(pipe);
    }
    // The options are copied because the thread can outlive the caller's object.
    r.thread = std::thread([&r, options] {
        HandheldSession session(*r.server, *r.pipe, options.transport);
        session.setDatagramWrites(options.datagramWrites);
        session.setSendsPppFrameFirst(options.sendsPppFrameFirst);
        session.setTranscriptPaths(options.transcriptPath, options.rawLogPath);
        r.outcome = session.run();
        r.error = session.errorString();
        // The link closes first, so the desktop sees its end without waiting for the save.
        r.closePipe();
        r.server->closeAll();
        const auto saved = r.state->save();
        r.saved = bool(saved);
        // A failed save replaces the session's own error message.
        if (!saved)
            r.error = saved.message();
    });
    return true;
}

int SimulatedHandheld::takeDesktopDescriptor()
{
    const int fd = mDesktopFd;
    mDesktopFd = -1;
    return fd;
}

HandheldSession::Outcome SimulatedHandheld::wait()
{
    if (!mRunning)
        return HandheldSession::Outcome::HandshakeFailed;
    if (mRunning->thread.joinable())
        mRunning->thread.join();
    return mRunning->outcome;
}

bool SimulatedHandheld::wasSaved() const
{
    return mRunning && mRunning->saved;
}

QString SimulatedHandheld::errorString() const
{
    return mRunning ? mRunning->error : mError;
}

} // namespace HandheldSim
