#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// Base of the schema's attributes and entities: a table of extended
// properties that extensions of the schema classes keep their flags in.
class KxObject
{
public:
    KxObject() = default;
    virtual ~KxObject() = default;
    KxObject(const KxObject &) = default;
    KxObject &operator=(const KxObject &) = default;

    // Nothing (an invalid QVariant) where no value or the null value is stored.
    QVariant objectForKey(const QString &key) const;
    // An invalid value stores the null value.
    void setObject(const QVariant &value, const QString &key);
    const QVariantMap &extendedProperties() const { return mExtendedProperties; }

    virtual QString className() const { return QStringLiteral("KxObject"); }
    virtual QString description() const;

private:
    QVariantMap mExtendedProperties;
};
