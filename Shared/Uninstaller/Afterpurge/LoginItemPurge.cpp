/*
 * Turns a parsed property list into the programs it names and removes their login items. The
 * parsing half only reads the list; its result feeds the purging half, which looks up the current
 * login items and deletes those whose identifier matches.
 */
#include "LoginItemPurge.h"

#include "LoginItems.h"

#include <QVariantMap>

namespace Kx {

namespace {

std::optional<LoginItemApplication> application(const QVariantMap &map)
{
    const QVariant identifier = map.value(QStringLiteral("ApplicationIdentifier"));
    const QVariant path = map.value(QStringLiteral("PathToApp"));
    // Only the identifier is required, as matching rests on it alone; an array entry without a
    // path is kept with an empty one.
    if (identifier.typeId() != QMetaType::QString || identifier.toString().isEmpty())
        return std::nullopt;
    return LoginItemApplication{identifier.toString(), path.toString()};
}

} // namespace

QList<LoginItemApplication> loginItemApplications(const QVariant &plist)
{
    QList<LoginItemApplication> applications;
    const QVariantMap map = plist.toMap();
    const QVariant array = map.value(QStringLiteral("AppArray"));
    if (array.typeId() == QMetaType::QVariantList) {
        for (const QVariant &entry : array.toList()) {
            if (const auto app = application(entry.toMap()))
                applications.append(*app);
        }
    } else if (map.contains(QStringLiteral("ApplicationIdentifier")) && map.contains(QStringLiteral("PathToApp"))) {
        if (const auto app = application(map))
            applications.append(*app);
    }
    return applications;
}

int purgeLoginItems(const QList<LoginItemApplication> &applications)
{
    int removed = 0;
    for (const LoginItemApplication &app : applications) {
        // Listed anew for each program, so removals made for an earlier one are taken into
        // account.
        const QList<LoginItem> items = loginItems();
        // The removed program's bundle is gone, so the entry's identifier
        // is what tells whose it is.
        for (auto it = items.crbegin(); it != items.crend(); ++it) {
            if (it->bundleIdentifier.compare(app.applicationIdentifier, Qt::CaseInsensitive) == 0 && removeLoginItem(*it))
                ++removed;
        }
    }
    return removed;
}

} // namespace Kx
