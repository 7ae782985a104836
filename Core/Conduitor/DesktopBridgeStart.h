#pragma once

#include <QString>

#include <optional>

// Brings the desktop's address book, calendar and task list in step after
// a sync: when the sync's conduits changed the sync truth, the PIM bridge is
// started once the handheld's session is over. A bridge already running for
// this login heard the truth's change notifications and syncs by itself, so
// none is started then. Home thread: the main thread.
class DesktopBridgeStart
{
public:
    static constexpr char kBundleFileName[] = "Corvane PIM Bridge.app";
    static constexpr char kBusNameFormat[] = "com.kestrix.corvane.pimbridge-%@";
    static constexpr char kEnabledKey[] = "PIMBridgeEnabled";

    // `conduitorBundlePath`: Conduitor's own bundle, in the main
    // application's SharedSupport folder; the bridge's bundle lies beside
    // the main application's.
    explicit DesktopBridgeStart(QString conduitorBundlePath);

    // Notes where the truth stands before the sync.
    void noteTruthBeforeSync();

    enum class Outcome { TruthUnchanged, SwitchedOff, AlreadyRunning, Started, NotStarted };
    // Call once the session has ended. NotStarted (with the reason in the
    // debug log) when the bridge is missing or cannot be started.
    Outcome startIfTruthChanged();

    // The truth's change sequence; nothing when there is no truth yet.
    static std::optional<qint64> truthSequence();
    // The bridge's executable in the installation of `conduitorBundlePath`;
    // empty when it is not installed.
    static QString bridgeExecutable(const QString &conduitorBundlePath);

private:
    QString mConduitorBundlePath;
    std::optional<qint64> mSequenceBefore;
};
