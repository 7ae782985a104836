/*
 * Turns a server setting into a base URL and puts paths under it, giving an invalid URL for a
 * setting it refuses. Privacy is checked after the scheme is filled in, so typed and assumed
 * schemes meet the same rule.
 */
#include "ServiceURL.h"

#include <QStringList>

namespace Kx {

bool isLoopbackHost(const QString &host)
{
    QString name = host.toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name == QLatin1String("localhost") || name == QLatin1String("::1"))
        return true;
    // Needs all four parts, each a number: 255 passes as the last one, 256 does not, and neither
    // does a short form with fewer parts.
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.first() != QLatin1String("127"))
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255)
            return false;
    }
    return true;
}

bool isPrivateWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

QUrl serviceBaseURL(const QString &setting)
{
    QString text = setting.trimmed();
    if (text.isEmpty())
        return {};
    // Without a scheme the text is parsed as http only to find its host, apart from any port or
    // path.
    if (!text.contains(QLatin1String("://"))) {
        // A bare host: HTTPS, but a local test server speaks plain HTTP.
        const QUrl probe(QStringLiteral("http://") + text);
        text.prepend(probe.isValid() && isLoopbackHost(probe.host()) ? QLatin1String("http://")
                                                                      : QLatin1String("https://"));
    }
    QUrl base(text, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty() || !base.userInfo().isEmpty() || base.hasQuery() ||
        base.hasFragment())
        return {};
    if (!isPrivateWebAddress(base))
        return {};
    QString path = base.path();
    // A path of /api/ is cut to /api, so adding /v1 gives /api/v1 and no double slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    base.setPath(path);
    return base;
}

QUrl serviceURL(const QString &setting, const QString &path)
{
    QUrl url = serviceBaseURL(setting);
    if (!url.isValid())
        return {};
    url.setPath(url.path() + path);
    return url;
}

} // namespace Kx
