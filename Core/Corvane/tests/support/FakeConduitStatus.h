#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <memory>

// A stand-in for the main application's sync status object: serves
// ConduitStatusProtocol under this login's name, on a thread of its own,
// and records every call it receives. Two-way calls answer true (StartSync,
// VerifyPasswordOsVersion, SelectUser) or nothing. For tests only.
class FakeConduitStatus
{
public:
    struct Call {
        QString member;
        QVariantList arguments; // "(bs)" and "(bu)" arrive as two-element lists
    };

    FakeConduitStatus();
    ~FakeConduitStatus();
    FakeConduitStatus(const FakeConduitStatus &) = delete;
    FakeConduitStatus &operator=(const FakeConduitStatus &) = delete;

    // False, with the reason, when the name could not be served.
    [[nodiscard]] bool start(QString *error = nullptr);
    void stop();

    // Waits until at least `count` calls arrived (or the time-out passed)
    // and answers all calls so far.
    QList<Call> waitForCalls(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    QList<Call> calls() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
