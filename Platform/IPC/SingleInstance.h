#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace Kx {

class BusServer;

// One running instance of a program per user: the first to start owns a
// name on the session bus; a later one hands its arguments to it and leaves.
// The owner gets them through activated(), on the thread that claimed.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role {
        Primary,   // this process owns the name
        Secondary, // another process does: forward() and leave
        NoBus,     // no session bus: run alone
    };

    static constexpr char kInterface[] = "com.kestrix.corvane.SingleInstance";
    static constexpr char kActivateMember[] = "Activate";

    explicit SingleInstance(QString busName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Tries to own the name, serving from the calling thread's event loop.
    Role claim();
    // Hands the arguments to the owner and waits for it to take them.
    // Call it from a Secondary; false when the owner did not answer.
    bool forward(const QStringList &arguments,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Gives the name up; safe when not owning it.
    void stop();
    QString errorString() const { return mErrorString; }

signals:
    void activated(const QStringList &arguments);

private:
    QString mBusName;
    std::unique_ptr<BusServer> mServer;
    QString mErrorString;
};

} // namespace Kx
