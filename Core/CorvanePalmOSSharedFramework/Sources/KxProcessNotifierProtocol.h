#pragma once

#include <cstdint>

// The event a process notifier reports, laid out and numbered as the BSD
// kernel event queues number theirs, so delegates read it the same way.
struct KxKEvent {
    uint32_t ident = 0;   // the process id
    int16_t filter = 0;   // kKEventFilterProc
    uint16_t flags = 0;   // kKEventAdd | kKEventClear
    uint32_t fflags = 0;  // kKEventNoteExit
    int32_t data = 0;
    void *udata = nullptr; // the notifier that reports it
};

inline constexpr int16_t kKEventFilterProc = -5;        // EVFILT_PROC
inline constexpr uint16_t kKEventAdd = 0x0001;          // EV_ADD
inline constexpr uint16_t kKEventClear = 0x0020;        // EV_CLEAR
inline constexpr uint32_t kKEventNoteExit = 0x80000000u; // NOTE_EXIT

// Receives a notifier's events, on the notifier's watcher thread: a
// delegate that touches the interface hands the work to the main thread.
class KxProcessNotifierProtocol
{
public:
    virtual ~KxProcessNotifierProtocol() = default;
    virtual void handleProcessNotifierEvent(KxKEvent event) = 0;
};
