/*
 * Compares two conduit rows by the chosen column, for use in sorting the table.
 */
#include "CompareConduitRows.h"

int CompareConduitRows(int first, int second, const ConduitSortContext &context)
{
    if (!context.settings)
        return 0;
    const KxConduitSettingsList &list = *context.settings;
    // A row outside the list compares equal to any other instead of reading past the end.
    if (first < 0 || second < 0 || size_t(first) >= list.size() || size_t(second) >= list.size())
        return 0;
    // Swapping the operands reverses the order for each column below and leaves equal rows equal.
    if (context.descending)
        std::swap(first, second);
    KxConduitSettings &a = *list.at(size_t(first));
    KxConduitSettings &b = *list.at(size_t(second));
    // Disabled against enabled gives 0 - 1 = -1.
    if (context.column == QLatin1String("enabled"))
        return int(a.enabled()) - int(b.enabled());
    if (context.column == QLatin1String("lastSyncDateString")) {
        const QDateTime da = a.lastSyncDate();
        const QDateTime db = b.lastSyncDate();
        return da < db ? -1 : (db < da ? 1 : 0);
    }
    if (context.column == QLatin1String("nextSyncDescription"))
        return a.nextSyncDescription().compare(b.nextSyncDescription(), Qt::CaseInsensitive);
    return a.name().compare(b.name(), Qt::CaseInsensitive);
}
