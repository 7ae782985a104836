#include "SMSMO.h"

#include "KxNSStringExtensions.h"
#include "ObjectModel.h"
#include "ViewerDateFormats.h"
#include "ViewerStrings.h"

const QString SMSMO::kEntityName = QStringLiteral("Messages");

namespace {

SMSSenderInfo *gInfo = nullptr;

QVariantMap attribute(const char *name, Kx::AttributeType type)
{
    return {{QStringLiteral("name"), QString::fromLatin1(name)}, {QStringLiteral("type"), int(type)}};
}

Kx::UserDefaults *infoDefaults()
{
    return gInfo ? gInfo->senderDefaults() : nullptr;
}

} // namespace

std::shared_ptr<Kx::ObjectModel> SMSMO::makeModel()
{
    using T = Kx::AttributeType;
    const QVariantList attributes{attribute("date", T::Date),          attribute("type", T::Integer32),
                                  attribute("sms", T::String),         attribute("note", T::String),
                                  attribute("number", T::String),      attribute("senderNumber", T::String),
                                  attribute("name", T::String),        attribute("device", T::String),
                                  attribute("deviceType", T::Integer32), attribute("folder", T::Undefined),
                                  attribute("syncUUID", T::String)};
    const QVariantMap plist{
        {QStringLiteral("entities"),
         QVariantList{QVariantMap{{QStringLiteral("name"), kEntityName}, {QStringLiteral("attributes"), attributes}}}}};
    auto model = Kx::ObjectModel::fromPropertyList(plist);
    if (!model.isOk())
        return nullptr;
    model.value()->registerClass(kEntityName, [] { return std::make_unique<SMSMO>(); });
    return model.value();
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
