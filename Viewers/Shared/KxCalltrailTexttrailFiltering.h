#pragma once

#include <QDateTime>
#include <QList>

namespace Kx {
class UserDefaults;
}

// The dates of the records the user deleted, kept under "LogFilteringArray"
// in the viewer's own defaults, so that a conduit pushing the handheld's
// whole log again cannot bring a deleted record back. Dates compare to the
// second, the precision a property list keeps. The list is never pruned.
// One object lives for one sync; its dates are stored back when it ends.
class KxCalltrailTexttrailFiltering
{
public:
    // The standard defaults when none are given (not owned).
    explicit KxCalltrailTexttrailFiltering(Kx::UserDefaults *defaults = nullptr);
    ~KxCalltrailTexttrailFiltering();
    KxCalltrailTexttrailFiltering(const KxCalltrailTexttrailFiltering &) = delete;
    KxCalltrailTexttrailFiltering &operator=(const KxCalltrailTexttrailFiltering &) = delete;

    void addObjectToArray(const QDateTime &date);
    bool isObjectInArray(const QDateTime &date) const;
    const QList<QDateTime> &dates() const { return mLogFilteringArray; }

private:
    Kx::UserDefaults &mDefaults;
    QList<QDateTime> mLogFilteringArray;
};
