#pragma once

#include <QObject>

class QSocketNotifier;

namespace Kx {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the thread that made
// the object, so a program asked to stop by the session, a service manager
// or a test leaves its event loop and shuts down in order (settings
// written, logs closed) instead of dying where it stands. One instance per
// process; the previous dispositions come back when it goes.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the signals could not be caught (a second instance, or no
    // descriptors left); the default dispositions then stay.
    bool isActive() const { return mNotifier != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    void readPending();

    QSocketNotifier *mNotifier = nullptr;
};

} // namespace Kx
