/*
 * Builds the display strings of a message and describes the entity's attributes to the object
 * model. Date, time and type start from the message's own attributes, while names, company and
 * formatted number are looked up by senderNumber() through one pointer that all messages share.
 * Until setSenderInfo() has supplied that pointer, the looked-up strings are empty.
 */
#include "SMSMO.h"

#include "KxNSStringExtensions.h"
#include "ObjectModel.h"
#include "ViewerDateFormats.h"
#include "ViewerModel.h"
#include "ViewerStrings.h"

const QString SMSMO::kEntityName = QStringLiteral("Messages");

namespace {

// Not owned and not deleted here, so it must stay valid for as long as messages may be asked for
// their strings.
SMSSenderInfo *gInfo = nullptr;

Kx::UserDefaults *infoDefaults()
{
    return gInfo ? gInfo->senderDefaults() : nullptr;
}

} // namespace

std::shared_ptr<Kx::ObjectModel> SMSMO::makeModel()
{
    using T = Kx::AttributeType;
    // The attribute names must match the keys that the getters pass to valueForKey().
    return makeViewerModel(kEntityName,
                           {{"date", T::Date}, {"type", T::Integer32}, {"sms", T::String}, {"note", T::String},
                            {"number", T::String}, {"senderNumber", T::String}, {"name", T::String},
                            {"device", T::String}, {"deviceType", T::Integer32}, {"folder", T::Undefined},
                            {"syncUUID", T::String}},
                           [] { return std::make_unique<SMSMO>(); });
}

void SMSMO::setSenderInfo(SMSSenderInfo *info)
{
    gInfo = info;
}

SMSSenderInfo *SMSMO::senderInfo()
{
    return gInfo;
}

void SMSMO::awakeFromInsert()
{
    setPrimitiveValue(KxNSStringExtensions::uuidAsString(), QStringLiteral("syncUUID"));
}

QString SMSMO::dateString() const
{
    return ViewerDateFormats::dateString(date(), infoDefaults());
}

QString SMSMO::timeString() const
{
    return ViewerDateFormats::timeString(date(), infoDefaults());
}

QString SMSMO::typeString() const
{
    const QVariant value = valueForKey(QStringLiteral("type"));
    // Has to come before the switch: toInt() turns a missing type into 0, which would label the
    // message as received.
    if (value.isNull())
        return {};
    switch (value.toInt()) {
    case 0: return viewerString(QStringLiteral("Received SMS"));
    case 1: return viewerString(QStringLiteral("Sent SMS"));
    default: return {};
    }
}

QString SMSMO::firstNameString() const
{
    return gInfo ? gInfo->firstNameStringForNumber(senderNumber()) : QString();
}

QString SMSMO::lastNameString() const
{
    return gInfo ? gInfo->lastNameStringForNumber(senderNumber()) : QString();
}

QString SMSMO::company() const
{
    return gInfo ? gInfo->companyForNumber(senderNumber()) : QString();
}

QString SMSMO::numberString() const
{
    return gInfo ? gInfo->formattedNumberForNumber(senderNumber()) : QString();
}
