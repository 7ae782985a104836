/*
 * Builds object IDs and converts them to and from URIs; permanent IDs can be read back, temporary
 * ones cannot.
 */
#include "ObjectID.h"

#include <QRegularExpression>

namespace Kx {

namespace {
constexpr char kScheme[] = "x-coredata";
}

ObjectID ObjectID::temporary(const QString &entityName, quint64 serial)
{
    ObjectID id;
    id.mEntityName = entityName;
    id.mKey = qint64(serial);
    id.mTemporary = true;
    return id;
}

ObjectID ObjectID::permanent(const QString &storeUUID, const QString &entityName, qint64 key)
{
    ObjectID id;
    id.mStoreUUID = storeUUID;
    id.mEntityName = entityName;
    id.mKey = key;
    return id;
}

QUrl ObjectID::uriRepresentation() const
{
    if (isNull())
        return {};
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    if (mTemporary) {
        url.setPath(QStringLiteral("/%1/t%2").arg(mEntityName).arg(mKey));
        return QUrl(QStringLiteral("%1://%2").arg(QString::fromLatin1(kScheme), url.path()));
    }
    url.setHost(mStoreUUID);
    url.setPath(QStringLiteral("/%1/p%2").arg(mEntityName).arg(mKey));
    return url;
}

ObjectID ObjectID::fromURIRepresentation(const QUrl &uri)
{
    // The empty host of a temporary ID is refused here.
    if (uri.scheme() != QLatin1String(kScheme) || uri.host().isEmpty())
        return {};
    // At most 18 digits, which always fit a qint64; zero and leading zeros do not match.
    static const QRegularExpression pathForm(QStringLiteral("^/([A-Za-z_][A-Za-z0-9_]*)/p([1-9][0-9]{0,17})$"));
    const auto match = pathForm.match(uri.path());
    if (!match.hasMatch())
        return {};
    // QUrl lower-cases hosts; store uuids are compared without regard to case.
    return permanent(uri.host().toUpper(), match.captured(1), match.captured(2).toLongLong());
}

} // namespace Kx
