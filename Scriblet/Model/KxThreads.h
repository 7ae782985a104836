#pragma once

class QThread;

// The thread the application started on, remembered on first use; the
// application delegate asks first, on the main thread.
class KxThreads
{
public:
    static QThread *mainThread();
    static bool isMainThread();
};
