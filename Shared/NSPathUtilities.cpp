/*
 * Splits, joins and trims "/" paths purely as text. Most functions first drop trailing slashes
 * through one shared helper, so "/a/b/" and "/a/b" give the same last component, parent and
 * extension. Joining a list of components is repeated appending, and only standardizing hands the
 * work to QDir.
 */
#include "NSPathUtilities.h"

#include <QDir>

namespace NSPathUtilities {

namespace {

QString withoutTrailingSlashes(const QString &path)
{
    QString result = path;
    // The size test keeps the root: "//" shrinks to "/", not to an empty string.
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

} // namespace

QStringList pathComponents(const QString &path)
{
    QStringList components;
    if (path.isEmpty())
        return components;
    if (path.startsWith(QLatin1Char('/')))
        components.append(QStringLiteral("/"));
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        components.append(part);
    // "/a/b/" gives "/", "a", "b", "/"; the size test keeps "/" itself from being listed twice.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        components.append(QStringLiteral("/"));
    return components;
}

QString pathWithComponents(const QStringList &components)
{
    QString path;
    for (const QString &component : components) {
        if (component.isEmpty())
            continue;
        // A final "/" component adds nothing, because appending trims the result: "/", "a", "/"
        // joins to "/a".
        path = path.isEmpty() ? component : stringByAppendingPathComponent(path, component);
    }
    return path;
}

QString lastPathComponent(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    // Without a slash lastIndexOf() gives -1, so mid(0) returns the whole name.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString pathExtension(const QString &path)
{
    const QString name = lastPathComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "archive.tar.gz" gives "gz"; a name with no dot gives "", as does ".profile".
    return dot <= 0 ? QString(QLatin1String("")) : name.mid(dot + 1);
}

QString stringByDeletingLastPathComponent(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QLatin1String("");
    if (slash == 0)
        return QStringLiteral("/");
    // Cutting at the last slash can leave others before it: "a//b" is cut to "a/" and then trimmed
    // to "a".
    return withoutTrailingSlashes(trimmed.left(slash));
}

QString stringByDeletingPathExtension(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    const QString extension = pathExtension(trimmed);
    // A name ending in a dot has an empty extension but still loses the dot: "name." becomes
    // "name".
    if (extension.isEmpty() && !lastPathComponent(trimmed).endsWith(QLatin1Char('.')))
        return trimmed;
    return trimmed.left(trimmed.size() - extension.size() - 1);
}

QString stringByAppendingPathComponent(const QString &path, const QString &component)
{
    if (path.isEmpty())
        return withoutTrailingSlashes(component);
    if (component.isEmpty())
        return withoutTrailingSlashes(path);
    QString joined = withoutTrailingSlashes(path);
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    // Slashes that lead the component are dropped so that "/a/" and "/b" join to "/a/b".
    QString rest = component;
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return withoutTrailingSlashes(joined + rest);
}

QString stringByAppendingPathExtension(const QString &path, const QString &extension)
{
    return withoutTrailingSlashes(path) + QLatin1Char('.') + extension;
}

QString stringByStandardizingPath(const QString &path, const QString &homeFolder)
{
    if (path.isNull())
        return {};
    QString expanded = path;
    // Only the user's own "~" is expanded; "~name" stays as it is.
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
        expanded = homeFolder + expanded.mid(1);
    if (expanded.isEmpty())
        return expanded;
    QString clean = QDir::cleanPath(expanded);
    // A relative path that cleans down to nothing comes back from cleanPath() as ".", which is
    // turned into "".
    if (!QDir::isAbsolutePath(clean) && clean == QLatin1String("."))
        clean = QLatin1String("");
    return clean;
}

} // namespace NSPathUtilities
