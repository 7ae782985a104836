/*
 * Searches lists for a string or a path, and compares, archives and splices variant lists. The
 * public lookups all run through the template indexOf(), which walks the list from the front and
 * asks the matching memberString() overload for each member as text. The two archive functions are
 * each other's inverse and give up as a whole on the first member that fails.
 */
#include "KxArrayExtensions.h"

#include "PropertyList.h"

#include <limits>

namespace KxArrayExtensions {

namespace {

// The result points at holder, so it holds only until the next call with the same holder. Null
// tells indexOf() to skip the member.
const QString *memberString(const QVariantList &array, qsizetype i, QString &holder)
{
    const QVariant &member = array.at(i);
    // The exact type is tested because toString() would also turn numbers and byte arrays into
    // text, which could then match.
    if (member.typeId() != QMetaType::QString)
        return nullptr;
    holder = member.toString();
    return &holder;
}

const QString *memberString(const QStringList &array, qsizetype i, QString &)
{
    return &array.at(i);
}

QString asAbsolute(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

template <typename List>
qint32 indexOf(const List &array, const QString &string, bool isPath)
{
    // Tested before the slash is added: an empty path would otherwise become "/" and match the
    // root.
    if (string.isEmpty())
        return -1;
    const QString wanted = isPath ? asAbsolute(string) : string;
    QString holder;
    // The second bound keeps the qint32 cast below from overflowing.
    for (qsizetype i = 0; i < array.size() && i <= std::numeric_limits<qint32>::max(); ++i) {
        const QString *member = memberString(array, i, holder);
        if (!member)
            continue;
        const QString candidate = isPath ? asAbsolute(*member) : *member;
        if (candidate.compare(wanted, Qt::CaseInsensitive) == 0)
            return qint32(i);
    }
    return -1;
}

} // namespace

bool containsString(const QVariantList &array, const QString &string)
{
    return indexOf(array, string, false) >= 0;
}

bool containsString(const QStringList &array, const QString &string)
{
    return indexOf(array, string, false) >= 0;
}

qint32 indexOfString(const QVariantList &array, const QString &string)
{
    return indexOf(array, string, false);
}

qint32 indexOfString(const QStringList &array, const QString &string)
{
    return indexOf(array, string, false);
}

bool containsPathString(const QVariantList &array, const QString &path)
{
    return indexOf(array, path, true) >= 0;
}

bool containsPathString(const QStringList &array, const QString &path)
{
    return indexOf(array, path, true) >= 0;
}

qint32 indexOfPathString(const QVariantList &array, const QString &path)
{
    return indexOf(array, path, true);
}

qint32 indexOfPathString(const QStringList &array, const QString &path)
{
    return indexOf(array, path, true);
}

bool containsSameValues(const QVariantList &array, const QVariantList &other)
{
    if (array.size() != other.size())
        return false;
    QVariantList rest = array;
    // removeAll() drops every duplicate at once, so [a, a] against [a, b] is true, while [a, b]
    // against [a, a] leaves b and is false.
    for (const QVariant &member : other)
        rest.removeAll(member);
    return rest.isEmpty();
}

std::optional<QVariantList> dataArray(const QVariantList &array)
{
    QVariantList archives;
    archives.reserve(array.size());
    for (const QVariant &member : array) {
        const Kx::Result<QByteArray> archive = Kx::writePropertyList(member, Kx::PropertyListFormat::Binary);
        if (!archive)
            return std::nullopt;
        archives.append(*archive);
    }
    return archives;
}

std::optional<QVariantList> arrayWithDataArray(const QVariantList &dataArray)
{
    QVariantList members;
    members.reserve(dataArray.size());
    for (const QVariant &archive : dataArray) {
        // Checked first because toByteArray() would also convert a string.
        if (archive.typeId() != QMetaType::QByteArray)
            return std::nullopt;
        const Kx::Result<QVariant> member = Kx::readPropertyList(archive.toByteArray());
        if (!member)
            return std::nullopt;
        members.append(*member);
    }
    return members;
}

bool insertObjectsFromArray(QVariantList &array, const QVariantList &objects, qsizetype index)
{
    if (index < 0 || index > array.size())
        return false;
    // A copy, so inserting an array into itself reads the members as they were.
    const QVariantList inserted = objects;
    // Advancing index keeps the order: [x, y] put at 1 into [a, b] gives [a, x, y, b].
    for (const QVariant &object : inserted)
        array.insert(index++, object);
    return true;
}

} // namespace KxArrayExtensions
