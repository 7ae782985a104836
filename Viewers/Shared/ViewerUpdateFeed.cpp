/*
 * Builds the list of key and value maps for an update request from the bundle's values: three maps
 * at most, one at least.
 */
#include "ViewerUpdateFeed.h"

#include <QString>

namespace ViewerUpdateFeed {

QVariantList feedParametersForUpdater(const QVariantMap &info, const QString &fallbackName, bool sendsSystemProfile)
{
    QVariantList parameters;
    // The name and version are added only when sendsSystemProfile is false; when it is true the
    // list holds just the "type" entry.
    if (!sendsSystemProfile) {
        QString name = info.value(QStringLiteral("CFBundleDisplayName")).toString();
        if (name.isEmpty())
            name = info.value(QStringLiteral("CFBundleName")).toString();
        // The first non-empty name wins: with no display name and a CFBundleName of "Trail", the
        // value is "Trail"; with neither, it is fallbackName.
        if (name.isEmpty())
            name = fallbackName;
        parameters.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("appName")},
                                      {QStringLiteral("displayKey"), QStringLiteral("Application Name")},
                                      {QStringLiteral("value"), name},
                                      {QStringLiteral("displayValue"), name}});
        const QString version = info.value(QStringLiteral("CFBundleVersion")).toString();
        // An absent version gives no entry rather than one with an empty value.
        if (!version.isEmpty())
            parameters.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("appVersion")},
                                          {QStringLiteral("displayKey"), QStringLiteral("Application Version")},
                                          {QStringLiteral("value"), version},
                                          {QStringLiteral("displayValue"), version}});
    }
    parameters.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("type")},
                                  {QStringLiteral("value"), QStringLiteral("release")}});
    return parameters;
}

} // namespace ViewerUpdateFeed
