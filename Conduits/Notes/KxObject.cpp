/*
 * Keeps a key that was set to nothing in the table: setObject stores the sync null for an invalid
 * value, and objectForKey turns it back into an invalid QVariant.
 */
#include "KxObject.h"

#include "Format.h"
#include "SyncValues.h"

#include <cstdint>

QVariant KxObject::objectForKey(const QString &key) const
{
    const QVariant value = mExtendedProperties.value(key);
    if (Kx::isSyncNull(value))
        return {};
    return value;
}

void KxObject::setObject(const QVariant &value, const QString &key)
{
    mExtendedProperties.insert(key, value.isValid() ? value : Kx::syncNull());
}

QString KxObject::description() const
{
    return Kx::format(QStringLiteral("%@ @%08x"), className(), reinterpret_cast<std::uintptr_t>(this));
}
