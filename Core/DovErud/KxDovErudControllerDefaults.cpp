/*
 * Fills in missing user defaults and brings stored conduit profiles up to date. initializeDefaults
 * takes the stored preferences version, drops profiles that are too old, writes a default for each
 * absent key and then runs the migrations that apply to that version. Each migration rewrites the
 * conduit lists of all profiles through replaceConduits. The order matters: profiles must be
 * dropped before the defaults are written, so that the standard ones take their place.
 */
#include "KxDovErudController.h"

#include "KxSystemVersion.h"
#include "UserDefaults.h"

#include <QCoreApplication>

namespace {

const QString kProfilesKey = QStringLiteral("conduitProfiles");
const QString kProfileName = QStringLiteral("conduitProfileName");
const QString kProfileConduits = QStringLiteral("conduitProfileConduits");

// The first release that keeps the migrated profile names.
constexpr int kResetProfilesUpTo = 9;

QVariantList defaultProfiles()
{
    return {
        QVariantMap{{kProfileName, QCoreApplication::translate("KxDovErudController", "Install")},
                    {kProfileConduits, QStringList{QStringLiteral("Handover Conduit.plugin")}}},
        QVariantMap{{kProfileName, QCoreApplication::translate("KxDovErudController", "Backup")},
                    {kProfileConduits, QStringList{QStringLiteral("Safestow Conduit.plugin")}}},
    };
}

struct Replacement
{
    QString from;
    QStringList to;
};

// Replacements for settings whose stored version is upTo or lower. With needsTiger set, they are
// also skipped on systems before 10.4.
struct Migration
{
    int upTo;
    QList<Replacement> replacements;
    bool needsTiger = false;
};

bool runningTigerOrLater()
{
    // The version is in hexadecimal digits, and the mask drops the last one, the minor update:
    // 0x1049 becomes 0x1040 and passes, 0x1039 becomes 0x1030 and does not.
    return (KxSystemVersion() & 0xFFF0) >= 0x1040;
}

// Applies the replacements in list order, so a later one can act on names that an earlier one
// added. Profiles without a conduit list are kept unchanged.
void migrate(Kx::UserDefaults &defaults, const QList<Replacement> &replacements)
{
    if (!defaults.objectForKey(kProfilesKey).isValid())
        return;
    QVariantList profiles = defaults.arrayForKey(kProfilesKey);
    for (QVariant &entry : profiles) {
        QVariantMap profile = entry.toMap();
        if (!profile.contains(kProfileConduits))
            continue;
        QVariantList conduits = profile.value(kProfileConduits).toList();
        for (const Replacement &replacement : replacements)
            conduits = KxDovErudController::replaceConduits(conduits, replacement.from, replacement.to);
        profile.insert(kProfileConduits, conduits);
        entry = profile;
    }
    defaults.removeObjectForKey(kProfilesKey);
    defaults.setObject(profiles, kProfilesKey);
    defaults.synchronize();
}

} // namespace

// Removes every exact match of from and, if there was one, appends the names in to once at the
// end. Replacing X with Y and Z turns A, X, B, X into A, B, Y, Z. Without a match the list keeps
// its content and order, and an empty to just deletes.
QVariantList KxDovErudController::replaceConduits(const QVariantList &conduits, const QString &from,
                                                  const QStringList &to)
{
    QVariantList result;
    bool found = false;
    for (const QVariant &name : conduits) {
        if (name.toString() == from)
            found = true;
        else
            result.append(name);
    }
    if (found) {
        for (const QString &name : to)
            result.append(name);
    }
    return result;
}

void KxDovErudController::initializeDefaults(Kx::UserDefaults &defaults, int bundleVersion)
{
    const QVariant stored = defaults.objectForKey(QStringLiteral("Prefs Version"));
    // Without a stored version the settings count as being at bundleVersion, so older migrations
    // are skipped.
    const int storedVersion = stored.isValid() ? stored.toInt() : bundleVersion;

    if (storedVersion <= kResetProfilesUpTo)
        defaults.removeObjectForKey(kProfilesKey);

    const QList<std::pair<QString, QVariant>> table = {
        {QStringLiteral("logMoreDetails"), false},
        {QStringLiteral("remind to sync"), true},
        {QStringLiteral("days to remind to sync"), 7},
        {QStringLiteral("seconds for timeout"), 15},
        {QStringLiteral("lastTabSelected"), QStringLiteral("conduits")},
        {QStringLiteral("Listen on USB"), true},
        {QStringLiteral("Listen on Network"), false},
        {QStringLiteral("Listen on Bluetooth"), true},
        {QStringLiteral("Check for updates"), true},
        {QStringLiteral("Confirm File Deletion"), true},
        {QStringLiteral("Sync End Alert Timeout"), 120},
        {kProfilesKey, defaultProfiles()},
    };
    for (const auto &[key, value] : table) {
        // Tests for presence, not for truth, so a stored false or 0 is kept.
        if (!defaults.objectForKey(key).isValid())
            defaults.setObject(value, key);
    }

    // Ordered by version, and each one works on the result of those before it. From version 20,
    // MemoPadConduit.plugin becomes KestrixMemoPadConduit.plugin and the last entry no longer
    // matches it. From version 100 only the last entry applies, giving KestrixNotesConduit.plugin.
    const QList<Migration> migrations = {
        {28, {{QStringLiteral("MemoPadConduit.plugin"), {QStringLiteral("KestrixMemoPadConduit.plugin")}}}},
        {71,
         {{QStringLiteral("Handover Conduit"), {QStringLiteral("Handover Conduit.plugin")}},
          {QStringLiteral("Safestow Conduit"), {QStringLiteral("Safestow Conduit.plugin")}}}},
        {80,
         {{QStringLiteral("Apple"),
           {QStringLiteral("KestrixSyncServicesContactsConduit.plugin"),
            QStringLiteral("KestrixSyncServicesEventsConduit.plugin"),
            QStringLiteral("KestrixSyncServicesTasksConduit.plugin")}}},
         true},
        {153, {{QStringLiteral("MemoPadConduit.plugin"), {QStringLiteral("KestrixNotesConduit.plugin")}}}},
    };
    for (const Migration &migration : migrations) {
        // The limit is inclusive: stored version 80 skips the entries for 28 and 71 but runs those
        // for 80, if the system allows, and 153.
        if (storedVersion > migration.upTo)
            continue;
        if (migration.needsTiger && !runningTigerOrLater())
            continue;
        migrate(defaults, migration.replacements);
    }
    defaults.synchronize();
}
