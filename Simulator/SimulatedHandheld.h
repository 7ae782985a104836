#pragma once

#include "FaultPlan.h"
#include "HandheldSession.h"

#include <QString>

#include <memory>

namespace HandheldSim {

// The whole simulated handheld for a test: loads a handheld folder, runs one
// session on its own thread over one end of a socket pair, and saves the
// folder when the session ends. The test (or a fake USB or Bluetooth device
// it builds) reads and writes the other end, desktopDescriptor(): a byte
// stream, or with Link::Packets a packet socket on which every write of the
// handheld arrives as one packet, as USB bulk transfers do.
class SimulatedHandheld
{
public:
    enum class Link { Stream, Packets };
    struct Options {
        Link link = Link::Stream;
        HandheldSession::Transport transport = HandheldSession::Transport::NetSync;
        HandheldSession::DatagramWrites datagramWrites = HandheldSession::DatagramWrites::Whole;
        bool sendsPppFrameFirst = false;
        FaultPlan faults;
        QString transcriptPath;
        QString rawLogPath;
    };

    SimulatedHandheld();
    // Ends the link (if still running) and waits for the session thread.
    ~SimulatedHandheld();
    SimulatedHandheld(const SimulatedHandheld &) = delete;
    SimulatedHandheld &operator=(const SimulatedHandheld &) = delete;

    // Loads the folder and starts the session; false with errorString() set
    // when the folder does not load or no socket pair can be made.
    [[nodiscard]] bool start(const QString &handheldFolder, const Options &options);

    // The desktop's end of the link, owned by this object until
    // takeDesktopDescriptor() hands it over.
    int desktopDescriptor() const { return mDesktopFd; }
    int takeDesktopDescriptor();

    // Waits for the session to end (the desktop closing its end also ends
    // it) and for the folder to be saved; the session's outcome.
    HandheldSession::Outcome wait();
    bool wasSaved() const;
    QString errorString() const;

private:
    struct Running;
    std::unique_ptr<Running> mRunning;
    int mDesktopFd = -1;
    QString mError;
};

} // namespace HandheldSim
