/*
 * Works out the reporter's addresses from the user's settings and the build's defaults. The two
 * addresses that requests go to are checked and completed with a fixed path, and stay empty when
 * the check fails; the two page addresses are kept as plain text.
 */
#include "CrashReporterHosts.h"

#include "UserDefaults.h"

#include <QHostAddress>

namespace {

QString setting(const Kx::UserDefaults &defaults, const char *key, const char *buildDefault)
{
    // An empty setting counts as unset, so an address cannot be switched off by blanking it.
    const QString value = defaults.stringForKey(QLatin1String(key));
    return value.isEmpty() ? QLatin1String(buildDefault) : value;
}

std::optional<QUrl> endpoint(const QString &base, const char *path)
{
    QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || !CrashReporterHosts::isAcceptableServer(url))
        return std::nullopt;
    // Trailing slashes go first because the added path starts with one: a base path of "/a//"
    // becomes "/a", and a lone "/" becomes empty.
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + QLatin1String(path));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace

bool CrashReporterHosts::isAcceptableServer(const QUrl &url)
{
    if (url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    // QHostAddress reads literal addresses only and looks no names up, so "localhost" is compared
    // as text and other host names stay null and are refused.
    const QHostAddress address(url.host());
    return url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

CrashReporterHosts CrashReporterHosts::fromDefaults(const Kx::UserDefaults &defaults)
{
    CrashReporterHosts hosts;
    hosts.reportURL = endpoint(setting(defaults, kWebServiceKey, CORVANE_CRASH_WEB_SERVICE), "/webservices/request.php");
    hosts.versionListURL =
        endpoint(setting(defaults, kUpdateServerKey, CORVANE_UPDATE_SERVER), "/DeviceList/PalmOS/v6/Version.plist");
    hosts.downloadsPage = setting(defaults, kDownloadsPageKey, CORVANE_DOWNLOADS_PAGE);
    hosts.supportPage = setting(defaults, kSupportPageKey, CORVANE_SUPPORT_PAGE);
    return hosts;
}
