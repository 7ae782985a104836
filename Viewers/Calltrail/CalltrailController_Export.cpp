// Calls as comma-separated lines.
#include "CalltrailController.h"

#include "ViewerDateFormats.h"
#include "ViewerModel.h"
#include "ViewerStrings.h"


// Turns call records into the text of an export. With no call it gives the quoted header line, and
// with one it gives a line whose ten fields stand in the header's order, so a column added or
// moved must change in both lists. dataString() brings records of the general type here, and
// recordsForExport() picks which ones are written.
QString CalltrailController::callDataString(CallMO *call)
{
    if (!call)
        return viewerString(QStringLiteral(
            "\"Type\",\"Date\",\"Time\",\"Duration\",\"Number\",\"First Name\",\"Last Name\",\"Company\",\"Notes\","
            "\"Device\""));
    const QStringList fields{
        csvField(call->callTypeString()),
        csvField(ViewerDateFormats::formatDate(call->startDate(), ViewerDateFormats::shortDateFormat(defaults()))),
        csvField(call->timeString()),
        csvField(call->durationStringForExport()),
        csvField(call->numberString()),
        csvField(call->firstNameString()),
        csvField(call->lastNameString()),
        csvField(call->company()),
        csvField(call->notes()),
        csvField(call->device())};
    return fields.join(QLatin1Char(','));
}

// A null record asks for the header line; a record that is not a call gives an empty string.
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
    // Reached when the whole list is wanted, and also when a selected export finds nothing
    // selected.
    if (records.isEmpty())
        records = allRecords(managedObjectContext());
    return records;
}

bool CalltrailController::offersSelectedExport()
{
    return mSelection && !mSelection().isEmpty();
}
