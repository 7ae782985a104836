// Calls as comma-separated lines.
#include "CalltrailController.h"

#include "KxNSStringExtensions.h"
#include "ViewerDateFormats.h"
#include "ViewerStrings.h"

namespace {
QString field(const QString &value)
{
    return QLatin1Char('"') + KxNSStringExtensions::escapeQuotesForCSV(value) + QLatin1Char('"');
}
} // namespace

QString CalltrailController::callDataString(CallMO *call)
{
    if (!call)
        return viewerString(QStringLiteral(
            "\"Type\",\"Date\",\"Time\",\"Duration\",\"Number\",\"First Name\",\"Last Name\",\"Company\",\"Notes\","
            "\"Device\""));
    const QStringList fields{
        field(call->callTypeString()),
        field(ViewerDateFormats::formatDate(call->startDate(), ViewerDateFormats::shortDateFormat(defaults()))),
        field(call->timeString()),
        field(call->durationStringForExport()),
        field(call->numberString()),
        field(call->firstNameString()),
        field(call->lastNameString()),
        field(call->company()),
        field(call->notes()),
        field(call->device())};
    return fields.join(QLatin1Char(','));
}

QString CalltrailController::dataString(Kx::ManagedObject *record)
{
    if (!record)
        return callDataString(nullptr);
    auto *call = dynamic_cast<CallMO *>(record);
    return call ? callDataString(call) : QString();
}

QList<Kx::ManagedObject *> CalltrailController::recordsForExport(bool selected)
{
    QList<Kx::ManagedObject *> records;
    if (selected && mSelection)
        for (CallMO *call : mSelection())
            records.append(call);
    if (records.isEmpty())
        records = allRecords(managedObjectContext());
    return records;
}
