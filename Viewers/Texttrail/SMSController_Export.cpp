// Messages as comma-separated lines.
#include "SMSController.h"

#include "ObjectContext.h"
#include "ViewerDateFormats.h"
#include "ViewerModel.h"
#include "ViewerStrings.h"


// Builds the comma-separated export: no record gives the heading line, a message gives its fields
// in the heading's order, and an object of another type gives an empty string. recordsForExport()
// picks the messages, from the conversation on show or from the whole store.
QString SMSController::smsDataString(SMSMO *message)
{
    if (!message)
        return viewerString(QStringLiteral(
            "\"Type\",\"Date\",\"Time\",\"Number\",\"First Name\",\"Last Name\",\"Company\",\"Message\",\"Device\""));
    // The order must follow the heading above, as nothing but position ties a value to its column.
    const QStringList fields{
        csvField(viewerString(message->type() == 1 ? QStringLiteral("Sent") : QStringLiteral("Received"))),
        csvField(ViewerDateFormats::formatDate(message->date(), ViewerDateFormats::shortDateFormat(&defaults()))),
        csvField(message->timeString()),
        csvField(message->numberString()),
        csvField(message->firstNameString()),
        csvField(message->lastNameString()),
        csvField(message->company()),
        csvField(message->sms()),
        csvField(message->device())};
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
    // With no messages on show, a "selected" export falls through to the whole store;
    // offersSelectedExport() tells whether there are any.
    if (!records.isEmpty())
        return records;
    Kx::FetchRequest request(SMSMO::kEntityName);
    request.setSortDescriptors(mSort);
    Kx::ObjectContext *context = managedObjectContext();
    if (!context)
        return records;
    const auto fetched = context->executeFetchRequest(request);
    // A failed fetch gives an empty list, not an error.
    return fetched.isOk() ? fetched.value() : records;
}

bool SMSController::offersSelectedExport()
{
    return mShown && !mShown().isEmpty();
}
