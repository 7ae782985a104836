#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Archbridge's reason to keep running: a process of this user that runs
// from a bundle of one of the three hosts (Conduitor, the main application,
// the menu-bar item). For each process the executable's path less its last
// three components (Name.app/Contents/Linux/<file>) is opened as a bundle
// and its identifier compared, letter case ignored.
bool checkTermination();

// The quit-check thread: while checkTermination answers true it waits 3
// seconds (scaled) and asks again; then `quit` runs (on the check thread:
// hop to the main thread there). Stopped and joined by its destructor.
class QuitCheckThread
{
public:
    explicit QuitCheckThread(std::function<void()> quit);
    ~QuitCheckThread();
    QuitCheckThread(const QuitCheckThread &) = delete;
    QuitCheckThread &operator=(const QuitCheckThread &) = delete;

private:
    void run();

    std::function<void()> mQuit;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mStop = false;
    std::thread mThread;
};
