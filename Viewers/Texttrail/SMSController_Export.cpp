// Messages as comma-separated lines.
#include "SMSController.h"

#include "KxNSStringExtensions.h"
#include "ObjectContext.h"
#include "ViewerDateFormats.h"
#include "ViewerStrings.h"

namespace {
QString field(const QString &value)
{
    return QLatin1Char('"') + KxNSStringExtensions::escapeQuotesForCSV(value) + QLatin1Char('"');
}
} // namespace

QString SMSController::smsDataString(SMSMO *message)
{
    if (!message)
        return viewerString(QStringLiteral(
            "\"Type\",\"Date\",\"Time\",\"Number\",\"First Name\",\"Last Name\",\"Company\",\"Message\",\"Device\""));
    const QStringList fields{
        field(viewerString(message->type() == 1 ? QStringLiteral("Sent") : QStringLiteral("Received"))),
        field(ViewerDateFormats::formatDate(message->date(), ViewerDateFormats::shortDateFormat(&defaults()))),
        field(message->timeString()),
        field(message->numberString()),
        field(message->firstNameString()),
        field(message->lastNameString()),
        field(message->company()),
        field(message->sms()),
        field(message->device())};
    return fields.join(QLatin1Char(','));
}

QString SMSController::dataString(Kx::ManagedObject *record)
{
    if (!record)
        return smsDataString(nullptr);
    auto *message = dynamic_cast<SMSMO *>(record);
    return message ? smsDataString(message) : QString();
}

QList<Kx::ManagedObject *> SMSController::recordsForExport(bool selected)
{
    QList<Kx::ManagedObject *> records;
    if (selected && mShown)
        for (SMSMO *message : mShown())
            records.append(message);
    if (!records.isEmpty())
        return records;
    Kx::FetchRequest request(SMSMO::kEntityName);
    request.setSortDescriptors(mSort);
    Kx::ObjectContext *context = managedObjectContext();
    if (!context)
        return records;
    const auto fetched = context->executeFetchRequest(request);
    return fetched.isOk() ? fetched.value() : records;
}
