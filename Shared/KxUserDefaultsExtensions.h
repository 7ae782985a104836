#pragma once

#include <QString>
#include <QVariant>

namespace Kx {
class Bundle;
class UserDefaults;
} // namespace Kx

// Keys of a named defaults domain, normally another application's, read
// and written through the caller's own defaults; optionally inside a
// per-handheld sub-dictionary stored under a GUID in that domain.
//
// A domain whose name equals the caller's bundle identifier (ignoring case)
// is the caller's own defaults; any other is a persistent domain. A null or
// empty key or domain reads as nothing and changes nothing. Every change is
// written at once.
class KxUserDefaultsExtensions
{
public:
    // The standard defaults, the caller being the main bundle.
    KxUserDefaultsExtensions();
    // `defaults` are the caller's own, `bundle` (a plug-in's, say) its own.
    KxUserDefaultsExtensions(Kx::UserDefaults &defaults, const Kx::Bundle &bundle);
    KxUserDefaultsExtensions(Kx::UserDefaults &defaults, QString bundleIdentifier);

    QVariant objectForKey(const QString &key, const QString &domain) const;
    // False when nothing was stored: a bad key or domain, an invalid value,
    // or a failed write.
    bool setObject(const QVariant &value, const QString &key, const QString &domain);
    // Removing the last key of a persistent domain removes the domain.
    bool removeObjectForKey(const QString &key, const QString &domain);
    bool boolForKey(const QString &key, const QString &domain) const;
    bool setBool(bool flag, const QString &key, const QString &domain);

    // The same inside the dictionary under `guid` in the persistent domain
    // (also for the own domain); a null or empty GUID means the forms above.
    // A sub-dictionary emptied by a removal stays.
    QVariant objectForKey(const QString &key, const QString &domain, const QString &guid) const;
    bool setObject(const QVariant &value, const QString &key, const QString &domain, const QString &guid);
    bool removeObjectForKey(const QString &key, const QString &domain, const QString &guid);
    bool boolForKey(const QString &key, const QString &domain, const QString &guid) const;
    bool setBool(bool flag, const QString &key, const QString &domain, const QString &guid);

    // The rule the Boolean forms read with: nothing is false; a string is
    // true only when it is "YES" (any case); a Boolean is itself; a number
    // is true when non-zero; anything else is false.
    static bool booleanValue(const QVariant &value);

private:
    bool isOwnDomain(const QString &domain) const;

    Kx::UserDefaults &mDefaults;
    QString mBundleIdentifier;
};
