#pragma once

#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Kx {

// The user's defaults: named persistent domains, each one property list
// "<domain>.plist" in the preferences folder, shared by every process of the
// user, plus an in-memory registered-defaults layer.
//
// An instance has an own domain (the standard instance's is the main
// bundle's identifier); objectForKey() looks there first, then in the
// registered defaults. Every change is written at once: the write takes an
// advisory lock on the domain, re-reads the file and applies only the keys
// this instance set or removed, so keys other processes wrote in between
// survive and removed keys stay removed. A domain whose last key goes is
// deleted. Reads pick up other processes' writes when the file changed on
// disk. Changes to different keys never conflict; for one key, the last
// writer wins. Thread-safe.
class UserDefaults
{
public:
    // Defaults whose own domain is `domainName`, kept in `folder` (the
    // preferences folder when empty).
    explicit UserDefaults(QString domainName, QString folder = {});
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The process's defaults for the main bundle's domain, made on first use.
    static UserDefaults &standardUserDefaults();
    // Drops the standard instance; the next call makes a fresh one. For tests,
    // and after the main bundle's identity changed.
    static void resetStandardUserDefaults();

    QString domainName() const { return mDomainName; }
    QString folder() const { return mFolder; }
    // The file behind a domain; empty for a name that cannot be a file name.
    QString pathForDomain(const QString &name) const;
    // Whether a name can be a domain ("", ".", "..", names holding "/" or
    // starting with "." cannot).
    static bool isValidDomainName(const QString &name);

    // Called, in the process that did it, when a read found a domain file
    // holding no dictionary and moved it aside to `aside`; other processes
    // then read no file. Called on the reading thread, with this object
    // locked: a handler must not use the defaults itself, only queue work.
    // Files set aside before a handler is set reach the first one set.
    using UnreadableFileHandler = std::function<void(const QString &path, const QString &aside)>;
    static void setUnreadableFileHandler(UnreadableFileHandler handler);

    // The value in the own domain, else the registered one; invalid when none.
    QVariant objectForKey(const QString &key) const;
    // Typed readers of objectForKey(): a missing or mismatched value reads as
    // false, 0, a null string, or an empty list or map. boolForKey() also
    // takes numbers (non-zero) and the strings "YES" and "true" (any case) or
    // a non-zero integer text.
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QString stringForKey(const QString &key) const;
    QByteArray dataForKey(const QString &key) const;
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;

    // Set or remove a key of the own domain and write it. An invalid value
    // removes the key. False when the value has no property-list form or the
    // write failed (the change then stays pending for the next write).
    bool setObject(const QVariant &value, const QString &key);
    bool removeObjectForKey(const QString &key);

    // Writes whatever is pending and re-reads every domain changed on disk.
    bool synchronize();

    // A named domain as stored, or nothing when it does not exist.
    std::optional<QVariantMap> persistentDomainForName(const QString &name) const;
    // Replaces a named domain. Only the keys whose values differ from what
    // this instance last read are written, so keys another process changed
    // since then keep their new values. An empty dictionary deletes it.
    bool setPersistentDomain(const QVariantMap &domain, const QString &name);
    bool removePersistentDomainForName(const QString &name);

    // Adds values to the registered layer (not stored; later calls override
    // earlier ones key by key).
    void registerDefaults(const QVariantMap &defaults);
    QVariantMap volatileRegistrationDomain() const;

private:
    struct Domain;
    Domain &domain(const QString &name) const;
    void refresh(const QString &name, Domain &d) const;
    bool write(const QString &name, Domain &d);

    const QString mDomainName;
    const QString mFolder;
    mutable QMutex mMutex;
    mutable std::map<QString, std::unique_ptr<Domain>> mDomains;
    QVariantMap mRegistered;
};

} // namespace Kx
