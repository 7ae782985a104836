/*
 * Describes one table column and names value kinds for printing. The Sync Services flag takes a
 * path of its own: it is written to and read from the keyed values of the base object, while name,
 * kind and field name are plain members.
 */
#include "KxAttribute.h"

#include "Format.h"

namespace {
const QString kIsSyncServicesAttributeKey = QStringLiteral("isSyncServicesAttribute");

// Float is not in the list, so a flag stored as a float reads as false.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}
} // namespace

QString kxValueKindClassName(KxValueKind kind)
{
    switch (kind) {
    case KxValueKind::Array: return QStringLiteral("NSArray");
    case KxValueKind::Number: return QStringLiteral("NSNumber");
    case KxValueKind::CalendarDate: return QStringLiteral("NSCalendarDate");
    case KxValueKind::Date: return QStringLiteral("NSDate");
    case KxValueKind::Color: return QStringLiteral("NSColor");
    case KxValueKind::Data: return QStringLiteral("NSData");
    case KxValueKind::Dictionary: return QStringLiteral("NSDictionary");
    case KxValueKind::String: return QStringLiteral("NSString");
    case KxValueKind::Url: return QStringLiteral("NSURL");
    case KxValueKind::None: break;
    }
    // Reached for None and for a value outside the enumeration.
    return QStringLiteral("(null)");
}

std::shared_ptr<KxAttribute> KxAttribute::attribute()
{
    return std::make_shared<KxAttribute>();
}

bool KxAttribute::isSyncServicesAttribute() const
{
    const QVariant flag = objectForKey(kIsSyncServicesAttributeKey);
    // The kind is tested first because toBool also accepts text: a stored "1" would convert to
    // true, but here it reads as false.
    return isNumber(flag) && flag.toBool();
}

void KxAttribute::setIsSyncServicesAttribute(bool flag)
{
    setObject(flag ? 1 : 0, kIsSyncServicesAttributeKey);
}

QString KxAttribute::description() const
{
    return Kx::format(QStringLiteral("%@ (%@) Field name = %@\n"), mName, kxValueKindClassName(mType), mFieldName);
}
