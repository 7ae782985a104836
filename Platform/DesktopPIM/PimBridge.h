#pragma once

#include "PimSourceRegistry.h"

#include <QString>

namespace Kx::Pim {

// The sources the bridge keeps in step with the truth; an empty UID is the
// service's default of its kind.
struct PimBridgeSources {
    QString addressBook;
    QString calendar;
    QString taskList;

    friend bool operator==(const PimBridgeSources &, const PimBridgeSources &) = default;
};

// A client of the sync truth that keeps it in step with the desktop's PIM
// service both ways: contacts with an address book (groups as the cards'
// categories), events with a calendar and tasks with a task list (the
// truth's calendar of each as a property of the item).
//
// Each sync is one truth session per domain. What changed on the desktop
// since the last sync (the bridge's map of item to record, with each item's
// picture at that sync, lives in the client's storage) is pushed; what the
// truth changed is written to the service. Without the map the sync is slow
// and matches records instead of adding them. A deletion crosses only for
// an item the map knows. Any fault cancels the truth session and undoes
// the service writes of that session.
class PimBridge
{
public:
    static constexpr char kClientIdentifier[] = "com.kestrix.corvane.pimbridge";

    PimBridge(const PimSourceRegistry &registry, PimBridgeSources sources);

    struct Report {
        int pushed = 0;   // items sent to the truth
        int written = 0;  // items written to the service
        int deleted = 0;  // deletions passed on, either way
        int skipped = 0;  // items the mapping could not read
    };

    // False, with the reason in errorString(), when a source or the truth
    // cannot be reached or a session failed.
    [[nodiscard]] bool syncOnce();
    const Report &report() const { return mReport; }
    QString errorString() const { return mError; }

    // Forgets the map, so the next sync is slow.
    static void forgetMap();

private:
    const PimSourceRegistry &mRegistry;
    PimBridgeSources mSources;
    Report mReport;
    QString mError;
};

} // namespace Kx::Pim
