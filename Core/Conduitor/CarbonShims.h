#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// What the conduit hosts put in place of a few system calls of the classic
// desktop environment that conduits make: the thread stack query, thread
// creation, ExitToShell, and the two status callbacks every conduit gets.
// The conduit kinds call these functions directly; nothing of the system
// is patched.

// The status callbacks handed to every conduit: the text goes to the main
// application's status line. Any thread; answer 0.
using CarbonStatusCallback = int32_t (*)(const QString &text);
using ClassicStatusCallback = int32_t (*)(const char *text);
int32_t CarbonStatusFunction(const QString &text);
// The C string is read as UTF-8, bytes that are not valid UTF-8 as
// Windows code page 1252.
int32_t ClassicStatusFunction(const char *text);

// Where the status callbacks send their text (the host's status object);
// none drops it.
void setStatusTextReceiver(std::function<void(const QString &)> receiver);

// Always 20000 bytes; answers 0.
int32_t MyThreadCurrentStackSpace(uint32_t thread, uint32_t *outSize);

using ThreadEntryProcPtr = void *(*)(void *parameter);
// Starts `entry` with `parameter` on a thread of its own; stack size and
// options are accepted and ignored. `outThread` (may be null) gets a
// non-zero thread number. Answers 0, or -1 when no thread could be made
// or no entry was given.
int32_t MyNewThread(uint32_t style, ThreadEntryProcPtr entry, void *parameter, uint32_t stackSize,
                    uint32_t options, void **outResult, uint32_t *outThread);

// The thread start record MyNewThread hands its threads.
struct ThreadStartRecord {
    void *parameter = nullptr;
    ThreadEntryProcPtr entry = nullptr;
};
// Runs the record's entry with its parameter and frees the record; answers
// the entry's result (null without a record).
void *MyThreadEntryProcPtr(ThreadStartRecord *record);

// The name of the conduit now running, for the ExitToShell alert; empty
// between conduits. The calling thread is taken as the conduit's thread.
void setRunningConduitName(const QString &name);
QString runningConduitName();
// True on the thread that set a running conduit's name, while it runs.
bool isRunningConduitThread();

// How a conduit's ExitToShell ends the host; the program installs its own,
// tests theirs.
struct ExitToShellHooks {
    std::function<void(const QString &title, const QString &text, const QString &button)> showCriticalAlert;
    std::function<void()> originalExitToShell;
    // Before the alert: the host ends its sync, so the handheld is not
    // left waiting on an alert nobody may answer.
    std::function<void(const QString &conduitName)> endSync;
    // The C library's exit (tests put their own).
    std::function<void(int status)> libraryExit;
};
// Installs the hooks; the previous ones are answered.
ExitToShellHooks SetupExitToShellPatch(ExitToShellHooks hooks);
// A conduit that calls ExitToShell while it runs: the host's sync ends, the
// alert names it, then the process ends through the original ExitToShell.
void MyExitToShell();
// What the hosts' own exit() does: a call from the running conduit's thread
// is the conduit's ExitToShell; any other is the C library's exit.
void conduitHostExit(int status);

// The text of the alert for a conduit of that name; `supportAddress` is
// the support page named to users of one conduit ("Documents To Go"),
// left out when empty.
QString improperExitToShellText(const QString &conduitName, const QString &supportAddress);

// Sets the Finder file type and creator of the file, where the file system
// keeps extended attributes; false when it cannot.
bool setFileTypeAndCreator(const QString &path, uint32_t type, uint32_t creator);
