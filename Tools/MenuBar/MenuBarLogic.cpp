/*
 * Pure functions behind the menu: each works from its arguments alone and keeps no state, so
 * results depend only on what the caller gathered. Helper answers are filtered, named, stripped of
 * duplicates and then sorted. The profile lookup compares sorted lists of conduit names, and the
 * picture is chosen from the connection before the mode.
 */
#include "MenuBarLogic.h"

#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>

namespace {

constexpr int kHelperURL = 1;
constexpr int kHelperScript = 2;

// Works on its own copy, so the caller's list keeps its order. Case affects only the ordering; the
// comparison made with the result is still exact.
QStringList sortedIgnoringCase(QStringList names)
{
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

} // namespace

QList<HelperApp> helperAppArray(const QList<HelperAnswer> &answers)
{
    QList<HelperApp> apps;
    for (const HelperAnswer &answer : answers) {
        if (answer.path.isEmpty() || answer.kind == kHelperURL || answer.ourApp)
            continue;
        HelperApp app;
        // The colon is replaced after the path is split, so the new slash is not taken for a
        // separator: "/apps/Photo:Tool.app" gives "Photo:Tool", then "Photo/Tool".
        app.name = QFileInfo(answer.path).completeBaseName().replace(QLatin1Char(':'), QLatin1Char('/'));
        app.path = answer.path;
        if (answer.kind == kHelperScript)
            app.script = answer.script;
        const bool known = std::any_of(apps.cbegin(), apps.cend(), [&](const HelperApp &other) {
            return other.path == app.path || other.name.compare(app.name, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            apps.append(app);
    }
    std::stable_sort(apps.begin(), apps.end(), [](const HelperApp &a, const HelperApp &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return apps;
}

QString currentConduitProfileName(const QStringList &installedConduits, const QStringList &disabledConduits,
                                  const QVariantList &profiles, const QString &allConduits, const QString &noProfile)
{
    QStringList enabled;
    bool anyDisabled = false;
    for (const QString &name : installedConduits) {
        // Only installed names are looked up, so a disabled name that is not installed does not
        // count as disabled.
        if (disabledConduits.contains(name))
            anyDisabled = true;
        else
            enabled.append(name);
    }
    enabled = sortedIgnoringCase(enabled);
    for (const QVariant &entry : profiles) {
        const QVariantMap profile = entry.toMap();
        if (sortedIgnoringCase(profile.value(QStringLiteral("conduitProfileConduits")).toStringList()) != enabled)
            continue;
        const QString name = profile.value(QStringLiteral("conduitProfileName")).toString();
        if (!name.isEmpty())
            return name;
        // A matching profile without a name ends the search, and the fallback below names the
        // result.
        break;
    }
    return anyDisabled ? noProfile : allConduits;
}

QString statusPictureName(bool connected, int mode, const QString &previous)
{
    if (!connected || mode == 0)
        return QStringLiteral("configfornothing");
    if (mode == 1)
        return QStringLiteral("syncing");
    if (mode == 2)
        return QStringLiteral("sharingnet");
    return previous;
}
