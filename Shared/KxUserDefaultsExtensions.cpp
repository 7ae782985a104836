/*
 * Gives access to single keys of a named defaults domain and picks the route by the domain's name.
 * The own domain goes through the key calls of the defaults object; for another domain the whole
 * map is fetched, changed and stored back. The forms with a GUID work one level deeper, on a map
 * nested in the domain's map, and fall back to the plain forms when the GUID is empty. The Boolean
 * forms sit on top of the object forms. A write reports success only when both the change and the
 * synchronize() after it succeed.
 */
#include "KxUserDefaultsExtensions.h"

#include "Bundle.h"
#include "UserDefaults.h"

#include <QVariantMap>

KxUserDefaultsExtensions::KxUserDefaultsExtensions()
    : KxUserDefaultsExtensions(Kx::UserDefaults::standardUserDefaults(),
                               Kx::UserDefaults::standardUserDefaults().domainName())
{
}

KxUserDefaultsExtensions::KxUserDefaultsExtensions(Kx::UserDefaults &defaults, const Kx::Bundle &bundle)
    : KxUserDefaultsExtensions(defaults, bundle.identifier())
{
}

// Both other constructors end up here. The defaults are held by reference and not owned, so they
// must outlive this object.
KxUserDefaultsExtensions::KxUserDefaultsExtensions(Kx::UserDefaults &defaults, QString bundleIdentifier)
    : mDefaults(defaults), mBundleIdentifier(std::move(bundleIdentifier))
{
}

bool KxUserDefaultsExtensions::isOwnDomain(const QString &domain) const
{
    return domain.compare(mBundleIdentifier, Qt::CaseInsensitive) == 0;
}

QVariant KxUserDefaultsExtensions::objectForKey(const QString &key, const QString &domain) const
{
    if (key.isEmpty() || domain.isEmpty())
        return {};
    if (isOwnDomain(domain))
        return mDefaults.objectForKey(key);
    // A missing domain is treated as an empty map, so a missing domain and a missing key both give
    // an invalid QVariant.
    return mDefaults.persistentDomainForName(domain).value_or(QVariantMap()).value(key);
}

bool KxUserDefaultsExtensions::setObject(const QVariant &value, const QString &key, const QString &domain)
{
    // An invalid QVariant is refused, not taken as a removal; removeObjectForKey() is the way to
    // delete a key.
    if (key.isEmpty() || domain.isEmpty() || !value.isValid())
        return false;
    // The && skips synchronize() when the change itself was refused.
    if (isOwnDomain(domain))
        return mDefaults.setObject(value, key) && mDefaults.synchronize();
    // setPersistentDomain() is given the complete map, so the domain's other keys must be read
    // first or they would be missing from what is stored.
    QVariantMap values = mDefaults.persistentDomainForName(domain).value_or(QVariantMap());
    values.insert(key, value);
    return mDefaults.setPersistentDomain(values, domain) && mDefaults.synchronize();
}

bool KxUserDefaultsExtensions::removeObjectForKey(const QString &key, const QString &domain)
{
    if (key.isEmpty() || domain.isEmpty())
        return false;
    if (isOwnDomain(domain))
        return mDefaults.removeObjectForKey(key) && mDefaults.synchronize();
    std::optional<QVariantMap> values = mDefaults.persistentDomainForName(domain);
    // With no such domain there is nothing to remove, which counts as success and writes nothing.
    if (!values)
        return true;
    values->remove(key);
    const bool isStored = values->isEmpty() ? mDefaults.removePersistentDomainForName(domain)
                                            : mDefaults.setPersistentDomain(*values, domain);
    return isStored && mDefaults.synchronize();
}

bool KxUserDefaultsExtensions::boolForKey(const QString &key, const QString &domain) const
{
    return booleanValue(objectForKey(key, domain));
}

bool KxUserDefaultsExtensions::setBool(bool flag, const QString &key, const QString &domain)
{
    return setObject(flag, key, domain);
}

QVariant KxUserDefaultsExtensions::objectForKey(const QString &key, const QString &domain, const QString &guid) const
{
    if (guid.isEmpty())
        return objectForKey(key, domain);
    if (key.isEmpty() || domain.isEmpty())
        return {};
    const QVariant sub = mDefaults.persistentDomainForName(domain).value_or(QVariantMap()).value(guid);
    // A value under the GUID that is not a dictionary reads as nothing.
    if (sub.typeId() != QMetaType::QVariantMap)
        return {};
    return sub.toMap().value(key);
}

bool KxUserDefaultsExtensions::setObject(const QVariant &value, const QString &key, const QString &domain,
                                         const QString &guid)
{
    if (guid.isEmpty())
        return setObject(value, key, domain);
    if (key.isEmpty() || domain.isEmpty() || !value.isValid())
        return false;
    QVariantMap values = mDefaults.persistentDomainForName(domain).value_or(QVariantMap());
    const QVariant stored = values.value(guid);
    // When the GUID is absent or holds something other than a dictionary, a new dictionary is
    // started, and it replaces whatever was there.
    QVariantMap sub = stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    sub.insert(key, value);
    // toMap() returned a copy, so the changed dictionary has to be put back into the domain's map
    // before that is stored.
    values.insert(guid, sub);
    return mDefaults.setPersistentDomain(values, domain) && mDefaults.synchronize();
}

bool KxUserDefaultsExtensions::removeObjectForKey(const QString &key, const QString &domain, const QString &guid)
{
    if (guid.isEmpty())
        return removeObjectForKey(key, domain);
    if (key.isEmpty() || domain.isEmpty())
        return false;
    std::optional<QVariantMap> values = mDefaults.persistentDomainForName(domain);
    if (!values)
        return true;
    const QVariant stored = values->value(guid);
    // No dictionary under the GUID means the key is already gone: success without a write.
    if (stored.typeId() != QMetaType::QVariantMap)
        return true;
    QVariantMap sub = stored.toMap();
    sub.remove(key);
    values->insert(guid, sub);
    return mDefaults.setPersistentDomain(*values, domain) && mDefaults.synchronize();
}

bool KxUserDefaultsExtensions::boolForKey(const QString &key, const QString &domain, const QString &guid) const
{
    return booleanValue(objectForKey(key, domain, guid));
}

bool KxUserDefaultsExtensions::setBool(bool flag, const QString &key, const QString &domain, const QString &guid)
{
    return setObject(flag, key, domain, guid);
}

bool KxUserDefaultsExtensions::booleanValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        // Strings such as "1" and "true" therefore read as false.
        return value.toString().compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return value.toLongLong() != 0 || value.toULongLong() != 0;
    case QMetaType::Double:
    case QMetaType::Float:
        // Compared as a floating-point number, so 0.5 is true; going through an integer could lose
        // the fraction.
        return value.toDouble() != 0;
    default:
        return false;
    }
}
