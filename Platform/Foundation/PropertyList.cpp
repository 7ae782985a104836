/*
 * Turns property lists into Qt values and back. Bytes that begin with bplist00, and values to be
 * written as Binary, go to the binary reader and writer; XML goes through libplist, with fromNode
 * and toNode walking between its nodes and QVariant. Where libplist's calls cannot show an
 * integer's sign or a date's full range, the value takes a detour through XML text. One failing
 * value anywhere makes the whole list fail.
 */
#include "PropertyList.h"

#include "AtomicFile.h"
#include "BinaryPropertyList.h"
#include "PropertyListDate.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTimeZone>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

namespace Kx {

namespace {

// plist_free takes a node with everything below it, so a Node may own only a root or a node not
// yet put into a container; a child belongs to its parent.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

// Bounds the recursion of fromNode and toNode, so deeply nested input fails instead of using up
// the stack. The root is depth 0, so depth 512 still passes and 513 fails.
constexpr int kMaxDepth = 512;

// The XML text libplist writes for one node, in an array of its own.
QByteArray xmlOf(plist_t node)
{
    // An array takes over what is appended to it and frees it with itself, so it gets a copy and
    // `node` stays with its own tree.
    Node wrapper(plist_new_array());
    plist_array_append_item(wrapper.get(), plist_copy(node));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(wrapper.get(), &xml, &length);
    const QByteArray text = xml ? QByteArray(xml, static_cast<qsizetype>(length)) : QByteArray();
    std::free(xml);
    return text;
}

// libplist keeps one integer node type and tells signed from unsigned by the
// node's internal width, which only its writers show; values above INT64_MAX
// are the only ones where the two readings differ.
bool isUnsignedWide(plist_t node)
{
    // Asked only for raw values above INT64_MAX: -1 and 18446744073709551615 share their 64 bits,
    // and only the first is written with a minus sign.
    return !xmlOf(node).contains("<integer>-");
}

plist_t newUnsignedWide(quint64 value)
{
    const QByteArray xml = "<plist><integer>" + QByteArray::number(value) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &node);
    return node;
}

// libplist hands dates out as 32-bit seconds, which end in 1901 and 2038,
// but writes its XML text from the whole value; dates come from that text
// (an XML date holds whole seconds).
QDateTime dateOf(plist_t node)
{
    const QByteArray text = xmlOf(node);
    const qsizetype start = text.indexOf("<date>");
    const qsizetype end = text.indexOf("</date>");
    // A missing end tag gives -1, which is below the start, so one test covers it. With the 6
    // letters of <date> skipped, <date>2008-03-14T10:15:30Z</date> found at 0 leaves the 20
    // characters from 6 to 26.
    if (start < 0 || end < start)
        return {};
    QDateTime date = QDateTime::fromString(QString::fromLatin1(text.mid(start + 6, end - start - 6)), Qt::ISODate);
    return date.isValid() ? date.toUTC() : QDateTime();
}

// Outside libplist's 32-bit seconds a date node is made from its XML text,
// which the library reads into its full value.
plist_t newWideDate(const QDateTime &value)
{
    const QDateTime utc = value.toUTC();
    // The format writes four year digits, so years outside 1 to 9999 are refused; the null makes
    // toNode fail.
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return nullptr;
    const QByteArray xml = "<plist><date>" + utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1() +
                           "</date></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &node);
    return node;
}

// `out` is set only on success: containers are built in a local list or map, so a bad value deep
// inside leaves the caller's variant as it was. A null node fails like an unreadable one.
bool fromNode(plist_t node, QVariant &out, int depth)
{
    if (!node || depth > kMaxDepth)
        return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        out = bool(v);
        return true;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // The getter hands out raw 64 bits: -5 arrives as 18446744073709551611, above INT64_MAX,
        // and the cast turns it back into -5. The text is asked for only above that limit, as it
        // costs a copy of the node.
        if (v > static_cast<uint64_t>(std::numeric_limits<qint64>::max()) && isUnsignedWide(node))
            out = QVariant::fromValue<quint64>(v);
        else
            out = QVariant::fromValue<qint64>(static_cast<qint64>(v));
        return true;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        out = v;
        return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        out = QString::fromUtf8(text, static_cast<qsizetype>(length));
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *data = plist_get_data_ptr(node, &length);
        out = QByteArray(data, static_cast<qsizetype>(length));
        return true;
    }
    case PLIST_DATE: {
        const QDateTime date = dateOf(node);
        if (!date.isValid())
            return false;
        out = date;
        return true;
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        // A UID becomes a dictionary with this one key; toNode makes a UID of that shape again.
        out = QVariantMap{{QStringLiteral("CF$UID"), QVariant::fromValue<qint64>(static_cast<qint64>(v))}};
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            QVariant item;
            if (!fromNode(plist_array_get_item(node, i), item, depth + 1))
                return false;
            list.append(item);
        }
        out = list;
        return true;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            // A null key marks the end. The key is the caller's to free, once its text is copied
            // and before either exit; the value stays part of the dictionary. The map sorts by
            // key, so the file's order is not kept.
            plist_dict_next_item(node, it, &key, &value);
            if (!key)
                break;
            QVariant item;
            const bool ok = fromNode(value, item, depth + 1);
            const QString name = QString::fromUtf8(key);
            std::free(key);
            if (!ok) {
                std::free(it);
                return false;
            }
            map.insert(name, item);
        }
        std::free(it);
        out = map;
        return true;
    }
    default:
        return false;
    }
}

// The caller owns the node returned. Null means the value, or one inside it, has no form here; the
// Node holding a half-built container then frees it with the children added so far.
plist_t toNode(const QVariant &value, int depth)
{
    if (depth > kMaxDepth)
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const quint64 v = value.toULongLong();
        if (v > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            return newUnsignedWide(v);
        return plist_new_uint(v);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), static_cast<uint64_t>(data.size()));
    }
    case QMetaType::QDateTime: {
        // An XML date holds whole seconds: the second a date falls in, as
        // libplist would otherwise round a fraction before 2001 towards it.
        const qint64 ms = propertyListMSecs(value.toDateTime());
        // Division rounds towards zero, so a negative remainder takes one off: -500 ms gives 0 - 1
        // = -1 and -1500 gives -2, while -1000 stays -1 and 1500 gives 1.
        const qint64 sec = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
        if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max())
            return newWideDate(value.toDateTime());
        return plist_new_date(static_cast<int32_t>(sec), 0);
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        Node array(plist_new_array());
        for (const QVariant &item : value.toList()) {
            plist_t child = toNode(item, depth + 1);
            if (!child)
                return nullptr;
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const QVariantMap map = value.toMap();
        // Asked first, or a UID read by fromNode would be written back as a plain dictionary.
        if (const std::optional<quint64> uid = propertyListUid(map))
            return plist_new_uid(*uid);
        Node dict(plist_new_dict());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = toNode(it.value(), depth + 1);
            if (!child)
                return nullptr;
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), child);
        }
        return dict.release();
    }
    default:
        return nullptr;
    }
}

} // namespace

Result<QVariant> readPropertyList(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return Result<QVariant>::failure(PropertyListMalformed, QStringLiteral("empty property list"));
    // Checked before the cast to 32 bits below, which could cut a longer size short.
    if (bytes.size() > std::numeric_limits<int32_t>::max())
        return Result<QVariant>::failure(PropertyListMalformed, QStringLiteral("property list too large"));
    plist_t root = nullptr;
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    if (bytes.startsWith("bplist00"))
        return readBinaryPropertyList(bytes);
    plist_from_xml(bytes.constData(), length, &root);
    Node owner(root);
    if (!root)
        return Result<QVariant>::failure(PropertyListMalformed, QStringLiteral("malformed property list"));
    QVariant value;
    if (!fromNode(root, value, 0))
        return Result<QVariant>::failure(PropertyListMalformed, QStringLiteral("property list has an unreadable value"));
    return value;
}

Result<QByteArray> writePropertyList(const QVariant &value, PropertyListFormat format)
{
    if (format == PropertyListFormat::Binary)
        return writeBinaryPropertyList(value);
    Node root(toNode(value, 0));
    if (!root)
        return Result<QByteArray>::failure(PropertyListUnsupportedValue,
                                           QStringLiteral("value has no property-list form"));
    char *out = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &out, &length);
    if (!out)
        return Result<QByteArray>::failure(PropertyListUnsupportedValue, QStringLiteral("cannot encode property list"));
    QByteArray bytes(out, static_cast<qsizetype>(length));
    std::free(out);
    return bytes;
}

bool isPropertyListValue(const QVariant &value)
{
    // The binary form's test answers for both formats, so a type added to toNode alone would not
    // change the answer.
    return hasBinaryPropertyListForm(value);
}

Result<QVariant> readPropertyListFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QVariant>::failure(PropertyListFileError,
                                         QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // The code is passed on as it is and only the message gains the path; PropertyListFileError
    // stands for a file that cannot be opened.
    Result<QVariant> result = readPropertyList(bytes);
    if (!result)
        return Result<QVariant>::failure(result.code(), QStringLiteral("%1: %2").arg(path, result.message()));
    return result;
}

Result<bool> writePropertyListFile(const QString &path, const QVariant &value, PropertyListFormat format,
                                   int permissions)
{
    // Encoding comes first, so a refused value leaves the file untouched.
    const Result<QByteArray> bytes = writePropertyList(value, format);
    if (!bytes)
        return Result<bool>::failure(bytes.code(), bytes.message());
    const Result<bool> written = writeFileAtomically(path, *bytes, permissions);
    if (!written)
        return Result<bool>::failure(PropertyListFileError, written.message());
    return true;
}

} // namespace Kx
