/*
 * Converts a tree of QVariant values to a keyed archive and back, around a flat object table in
 * which entries name each other by index. For writing, Archiver walks the value depth first,
 * encoding the children of a container before the container itself, since a parent stores their
 * indexes; the finished table is then wrapped in the archive header and handed to the property
 * list writer. For reading, the header is checked first, then Unarchiver follows references from
 * the root and picks a decoder by class name. Both directions carry a depth count against one
 * shared limit, and report failure through an error text that the two public functions turn into a
 * Result.
 */
#include "KeyedArchive.h"

#include "PropertyList.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QTime>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace Kx {

namespace {

const QString kUidKey = QStringLiteral("CF$UID");
const QString kClassKey = QStringLiteral("$class");
const QString kClassNameKey = QStringLiteral("$classname");
const QString kClassesKey = QStringLiteral("$classes");
const QString kRootKey = QStringLiteral("root");
constexpr qint64 kArchiveVersion = 100000;
// Limit on recursion for both directions, so that deep input ends in an error and not in an
// exhausted stack. The root has depth 0, so depth 256 still passes and 257 is refused.
constexpr int kMaxDepth = 256;

// The zero point of archived dates, midnight UTC on 1 January 2001. Fixing the zone to UTC keeps
// the stored seconds independent of the machine's local time. The static is built once, on first
// use.
const QDateTime &referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

// In memory a reference is a map whose single key is CF$UID, for example {"CF$UID": 7} for entry
// 7. isUid recognises the same shape, so the two must change together.
QVariant uid(qint64 index)
{
    return QVariantMap{{kUidKey, index}};
}

// Demands exactly one key, so a dictionary that merely contains CF$UID among others is not taken
// for a reference. The index is written only on success, and its range is left for the caller to
// check, since the table size is not known here.
bool isUid(const QVariant &value, qint64 *index = nullptr)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = value.toMap();
    if (map.size() != 1 || !map.contains(kUidKey))
        return false;
    bool ok = false;
    const qint64 n = map.value(kUidKey).toLongLong(&ok);
    if (!ok)
        return false;
    if (index)
        *index = n;
    return true;
}

// A null or empty QString is still a valid variant, so it is archived as a string and not as nil.
bool isNil(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// Run lengths and attribute indexes of a multi-run attributed string, as
// base-128 numbers, low group first, the high bit marking a following byte.
void appendVarint(QByteArray &out, quint64 value)
{
    // The loop body runs before the test so that 0 still yields one byte, 00. For 300 the first
    // pass takes the low seven bits, 2C, and sets the high bit because 2 remains, giving AC; the
    // second writes 02.
    do {
        quint8 byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.append(char(byte));
    } while (value);
}

// Reads one number at pos and leaves pos just after it, so calls can be chained. Fails when the
// input ends inside a number.
bool readVarint(const QByteArray &in, qsizetype &pos, quint64 &value)
{
    value = 0;
    // Shifts run from 0 to 63, which allows ten bytes, enough for 64 bits. A tenth byte that still
    // announces a successor ends the loop and fails, so the shift never reaches the width of the
    // type.
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= in.size())
            return false;
        const quint8 byte = quint8(in.at(pos++));
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// Writes the numbers as text with single spaces between them and a closing NUL: {1, 0.5, 0}
// becomes "1 0.5 0" and a zero byte. The shortest form that reads back to the same double is used,
// so a colour survives a round trip exactly. components() is the reverse.
QByteArray colorComponents(std::initializer_list<double> values)
{
    QByteArray text;
    for (double v : values) {
        if (!text.isEmpty())
            text.append(' ');
        text.append(QByteArray::number(v, 'g', QLocale::FloatingPointShortest));
    }
    text.append('\0');
    return text;
}

// Builds the object table for one archive. Indexes are positions in the list, so entries are only
// appended or filled in place, never removed or moved. After a failure the table may hold entries
// that nothing refers to, and the caller drops the whole instance.
class Archiver
{
public:
    // Entry 0 stands for nil, which is why encode can answer 0 for a nil value without adding
    // anything.
    QVariantList objects{QStringLiteral("$null")};
    QString error;

    // The UID of the encoded value, or -1 after recording an error.
    qint64 encode(const QVariant &value, int depth)
    {
        if (depth > kMaxDepth) {
            error = QStringLiteral("value nested too deeply");
            return -1;
        }
        if (isNil(value))
            return 0;
        // Numbers and bytes go into the table as they are, one entry for each occurrence; only
        // strings and class dictionaries are shared.
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::QByteArray:
            return append(value);
        case QMetaType::QString: {
            const QString s = value.toString();
            // A plain "$null" entry reads back as nil, so a real string with that text is wrapped
            // in an NSString object, which decodeEntry returns as text.
            if (s == QLatin1String("$null"))
                return object(QStringLiteral("NSString"), {QStringLiteral("NSString")}, {{QStringLiteral("NS.string"), s}});
            // Equal strings share one entry. Dictionary keys pass through here too, so a list of
            // maps with the same keys stores each key text once.
            auto it = mStrings.constFind(s);
            if (it != mStrings.constEnd())
                return *it;
            const qint64 index = append(s);
            mStrings.insert(s, index);
            return index;
        }
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            if (!date.isValid()) {
                error = QStringLiteral("invalid date");
                return -1;
            }
            // Seconds from the reference date, negative before it, with milliseconds as the
            // fraction: 1500 ms after it is stored as 1.5. Anything finer than a millisecond is
            // not kept.
            const double seconds = double(referenceDate().msecsTo(date)) / 1000.0;
            return object(QStringLiteral("NSDate"), {QStringLiteral("NSDate")}, {{QStringLiteral("NS.time"), seconds}});
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            QVariantList refs;
            // Every item is encoded before the array takes its own slot, so the array's index is
            // higher than those of the items it newly added. One item that fails makes the whole
            // array fail.
            for (const QVariant &item : value.toList()) {
                const qint64 ref = encode(item, depth + 1);
                if (ref < 0)
                    return -1;
                refs.append(uid(ref));
            }
            return object(QStringLiteral("NSArray"), {QStringLiteral("NSArray")}, {{QStringLiteral("NS.objects"), refs}});
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            // A hash is turned into a map first, so both kinds are written in sorted key order.
            return encodeMap(value.toMap(), depth);
        default:
            break;
        }
        // These types are registered at run time and have no constant usable as a case label, so
        // they are compared by their meta type id after the switch.
        if (value.canConvert<ArchivedColor>() && value.userType() == qMetaTypeId<ArchivedColor>())
            return encodeColor(value.value<ArchivedColor>());
        if (value.userType() == qMetaTypeId<AttributedString>())
            return encodeAttributedString(value.value<AttributedString>(), depth);
        if (value.userType() == qMetaTypeId<ArchivedObject>())
            return encodeObject(value.value<ArchivedObject>(), depth);
        error = QStringLiteral("value of type %1 has no archived form").arg(QString::fromLatin1(value.typeName()));
        return -1;
    }

private:
    // Index of each plain string and each class dictionary already in the table, keyed by text and
    // by class name.
    QHash<QString, qint64> mStrings;
    QHash<QString, qint64> mClasses;

    qint64 append(const QVariant &value)
    {
        objects.append(value);
        return objects.size() - 1;
    }

    // The class dictionary is shared by every object of the class.
    qint64 classReference(const QString &name, const QStringList &chain)
    {
        // The lookup uses the name alone, so the chain given with the first object of a class is
        // the one stored for all later objects of that name.
        auto it = mClasses.constFind(name);
        if (it != mClasses.constEnd())
            return *it;
        // The stored list runs from the class itself to its root: {"NSArray"} becomes NSArray,
        // NSObject. A chain that already starts with the name and holds NSObject is stored
        // unchanged, which keeps the chain of a decoded object intact.
        QStringList classes = chain;
        if (classes.isEmpty() || classes.first() != name)
            classes.prepend(name);
        if (!classes.contains(QLatin1String("NSObject")))
            classes.append(QStringLiteral("NSObject"));
        const qint64 index = append(QVariantMap{{kClassNameKey, name}, {kClassesKey, QVariant(classes)}});
        mClasses.insert(name, index);
        return index;
    }

    qint64 object(const QString &className, const QStringList &chain, QVariantMap fields)
    {
        // Reserve the slot first so the object precedes nothing it refers to
        // by accident; readers do not depend on the order either way.
        const qint64 index = append(QVariant());
        // The class may be appended to the table here, which can move the list's storage. The slot
        // is therefore addressed by index afterwards and not through a reference taken earlier.
        // Inserting the class key also replaces any the caller's fields carried.
        fields.insert(kClassKey, uid(classReference(className, chain)));
        objects[index] = fields;
        return index;
    }

    // Keys and values become two parallel lists, where position i of one belongs to position i of
    // the other. They must be appended in pairs, because the reader rejects lists of different
    // length.
    qint64 encodeMap(const QVariantMap &map, int depth)
    {
        QVariantList keys;
        QVariantList values;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const qint64 key = encode(it.key(), depth + 1);
            if (key < 0)
                return -1;
            const qint64 item = encode(it.value(), depth + 1);
            if (item < 0)
                return -1;
            keys.append(uid(key));
            values.append(uid(item));
        }
        return object(QStringLiteral("NSDictionary"), {QStringLiteral("NSDictionary")},
                      {{QStringLiteral("NS.keys"), keys}, {QStringLiteral("NS.objects"), values}});
    }

    qint64 encodeColor(const ArchivedColor &color)
    {
        // Opaque colours are written with three components and others with four. The reader fills
        // in 1.0 when the fourth is missing, so leaving it out loses nothing.
        QByteArray rgb = color.alpha == 1.0 ? colorComponents({color.red, color.green, color.blue})
                                            : colorComponents({color.red, color.green, color.blue, color.alpha});
        return object(QStringLiteral("NSColor"), {QStringLiteral("NSColor")},
                      {{QStringLiteral("NSColorSpace"), 1}, {QStringLiteral("NSRGB"), rgb}});
    }

    qint64 encodeAttributedString(const AttributedString &text, int depth)
    {
        QVariantMap fields;
        const qint64 string = encode(text.string, depth + 1);
        if (string < 0)
            return -1;
        fields.insert(QStringLiteral("NSString"), uid(string));
        // Checks that each run starts where the one before it ended. For "abcde" with runs (0, 2)
        // and (2, 3), next goes 0, 2, 5 and matches the length. This matters because only lengths
        // are written below: a gap or overlap would silently shift later runs on reading.
        qsizetype next = 0;
        for (const AttributeRun &run : text.runs) {
            if (run.location != next || run.length <= 0) {
                error = QStringLiteral("attribute runs must be in order, touch and not be empty");
                return -1;
            }
            next += run.length;
        }
        if (!text.runs.isEmpty() && next != text.string.size()) {
            error = QStringLiteral("attribute runs must cover the whole string");
            return -1;
        }
        // With at most one run the attributes are a single dictionary that applies to the whole
        // string, and no run table is needed. The reader tells the two forms apart by whether
        // NSAttributes decodes to a map or a list.
        if (text.runs.size() <= 1) {
            const QVariantMap attributes = text.runs.isEmpty() ? QVariantMap() : text.runs.first().attributes;
            const qint64 ref = encodeMap(attributes, depth + 1);
            if (ref < 0)
                return -1;
            fields.insert(QStringLiteral("NSAttributes"), uid(ref));
        } else {
            // Each different attribute set is stored once, and the runs refer to it by position.
            // Runs of length 2, 3 and 1 with attributes A, B, A give the sets [A, B] and the bytes
            // 02 00 03 01 01 00, a length and an index for each run.
            QList<QVariantMap> distinct;
            QByteArray info;
            for (const AttributeRun &run : text.runs) {
                qsizetype index = distinct.indexOf(run.attributes);
                if (index < 0) {
                    distinct.append(run.attributes);
                    index = distinct.size() - 1;
                }
                appendVarint(info, quint64(run.length));
                appendVarint(info, quint64(index));
            }
            QVariantList refs;
            for (const QVariantMap &attributes : distinct) {
                const qint64 ref = encodeMap(attributes, depth + 1);
                if (ref < 0)
                    return -1;
                refs.append(uid(ref));
            }
            const qint64 list = object(QStringLiteral("NSArray"), {QStringLiteral("NSArray")},
                                       {{QStringLiteral("NS.objects"), refs}});
            fields.insert(QStringLiteral("NSAttributes"), uid(list));
            fields.insert(QStringLiteral("NSAttributeInfo"), info);
        }
        return object(QStringLiteral("NSAttributedString"), {QStringLiteral("NSAttributedString")}, fields);
    }

    // Numbers and bytes stay inline, as scalar fields are coded; everything
    // else becomes an object of its own.
    qint64 encodeObject(const ArchivedObject &value, int depth)
    {
        QVariantMap fields;
        for (auto it = value.fields.cbegin(); it != value.fields.cend(); ++it) {
            const QVariant &field = it.value();
            switch (field.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Double:
            case QMetaType::QByteArray:
                fields.insert(it.key(), field);
                continue;
            default:
                break;
            }
            // Strings, dates, lists, maps and nil end up here and leave a reference in the field;
            // nil becomes a reference to entry 0. decodeField reverses both forms, telling them
            // apart by whether the field is a reference.
            const qint64 ref = encode(field, depth + 1);
            if (ref < 0)
                return -1;
            fields.insert(it.key(), uid(ref));
        }
        return object(value.className, value.classes, fields);
    }
};

// Decodes table entries on demand, starting from the index it is given, so entries that nothing
// reaches are never looked at. It holds the table by reference, and the list must outlive it.
class Unarchiver
{
public:
    explicit Unarchiver(const QVariantList &objects) : mObjects(objects) {}

    QString error;

    // Turns a table index into a value. Entry 0 is answered as nil without being read. The order
    // of the other checks matters: the range comes before any access, and a finished entry is
    // returned before the depth and cycle checks, as it needs no more recursion.
    bool decode(qint64 index, QVariant &out, int depth)
    {
        if (index == 0) {
            out = QVariant();
            return true;
        }
        if (index < 0 || index >= mObjects.size())
            return fail(QStringLiteral("reference %1 outside the object table").arg(index));
        auto done = mDone.constFind(index);
        if (done != mDone.constEnd()) {
            out = *done;
            return true;
        }
        if (depth > kMaxDepth)
            return fail(QStringLiteral("objects nested too deeply"));
        // An entry that is reached again while it is still being decoded refers to itself,
        // directly or through others, for example an array at index 5 that lists reference 5.
        // Values here are held by copy and cannot form a cycle, so this is an error.
        if (mInProgress.contains(index))
            return fail(QStringLiteral("object %1 contains itself").arg(index));
        mInProgress.insert(index);
        const bool ok = decodeEntry(mObjects.at(index), out, depth);
        mInProgress.remove(index);
        // Only finished values are kept. An entry shared by many parents is thus decoded once,
        // which also stops heavily shared input from multiplying the work.
        if (ok)
            mDone.insert(index, out);
        return ok;
    }

private:
    const QVariantList &mObjects;
    QSet<qint64> mInProgress;
    QHash<qint64, QVariant> mDone;

    bool fail(const QString &message)
    {
        // The first message stays, so the caller sees the innermost cause.
        if (error.isEmpty())
            error = message;
        return false;
    }

    // A field that must be a reference; nil when the key is missing.
    bool decodeReference(const QVariantMap &fields, const QString &key, QVariant &out, int depth)
    {
        if (!fields.contains(key)) {
            out = QVariant();
            return true;
        }
        qint64 index = 0;
        if (!isUid(fields.value(key), &index))
            return fail(QStringLiteral("field %1 is not a reference").arg(key));
        return decode(index, out, depth + 1);
    }

    // Appends one value for each reference, nil included, so positions match the stored list. The
    // dictionary branch depends on this to pair keys with values.
    bool decodeReferenceList(const QVariant &list, QVariantList &out, int depth)
    {
        if (list.typeId() != QMetaType::QVariantList)
            return fail(QStringLiteral("expected a list of references"));
        for (const QVariant &item : list.toList()) {
            qint64 index = 0;
            if (!isUid(item, &index))
                return fail(QStringLiteral("expected a reference"));
            QVariant value;
            if (!decode(index, value, depth + 1))
                return false;
            out.append(value);
        }
        return true;
    }

    // Reads the class entry straight from the table and not through decode, because a class
    // dictionary has no class of its own and decodeEntry would refuse it. Index 0 is refused as
    // well, since nil cannot be a class.
    bool className(const QVariantMap &fields, QString &name, QStringList &classes)
    {
        qint64 index = 0;
        if (!isUid(fields.value(kClassKey), &index) || index <= 0 || index >= mObjects.size())
            return fail(QStringLiteral("object without a class"));
        const QVariant entry = mObjects.at(index);
        if (entry.typeId() != QMetaType::QVariantMap)
            return fail(QStringLiteral("class reference is not a class"));
        const QVariantMap description = entry.toMap();
        name = description.value(kClassNameKey).toString();
        if (name.isEmpty())
            return fail(QStringLiteral("class without a name"));
        classes = description.value(kClassesKey).toStringList();
        return true;
    }

    bool decodeEntry(const QVariant &entry, QVariant &out, int depth)
    {
        // A reference is itself a map, so it has to be ruled out before the map branch treats it
        // as an object.
        if (isUid(entry))
            return fail(QStringLiteral("reference stored as an object"));
        if (entry.typeId() != QMetaType::QVariantMap) {
            if (entry.typeId() == QMetaType::QVariantList)
                return fail(QStringLiteral("bare list in the object table"));
            if (entry.typeId() == QMetaType::QString && entry.toString() == QLatin1String("$null")) {
                out = QVariant();
                return true;
            }
            out = entry;
            return true;
        }
        const QVariantMap fields = entry.toMap();
        QString name;
        QStringList classes;
        if (!className(fields, name, classes))
            return false;

        // The choice goes by the class name alone, not by its chain, so a subclass under another
        // name is kept as an unknown object. Sets also become plain lists in stored order, and are
        // written back as NSArray.
        if (name == QLatin1String("NSArray") || name == QLatin1String("NSMutableArray") ||
            name == QLatin1String("NSSet") || name == QLatin1String("NSMutableSet") ||
            name == QLatin1String("NSOrderedSet") || name == QLatin1String("NSMutableOrderedSet")) {
            QVariantList items;
            // A missing list counts as empty. In a dictionary, keys without any values still fail,
            // through the comparison of the counts.
            if (!decodeReferenceList(fields.value(QStringLiteral("NS.objects"), QVariantList()), items, depth))
                return false;
            out = items;
            return true;
        }
        if (name == QLatin1String("NSDictionary") || name == QLatin1String("NSMutableDictionary")) {
            QVariantList keys, values;
            if (!decodeReferenceList(fields.value(QStringLiteral("NS.keys"), QVariantList()), keys, depth) ||
                !decodeReferenceList(fields.value(QStringLiteral("NS.objects"), QVariantList()), values, depth))
                return false;
            if (keys.size() != values.size())
                return fail(QStringLiteral("dictionary with %1 keys and %2 values").arg(keys.size()).arg(values.size()));
            QVariantMap map;
            for (qsizetype i = 0; i < keys.size(); ++i) {
                if (keys.at(i).typeId() != QMetaType::QString)
                    return fail(QStringLiteral("dictionary key is not a string"));
                // When a key occurs twice the later value wins.
                map.insert(keys.at(i).toString(), values.at(i));
            }
            out = map;
            return true;
        }
        if (name == QLatin1String("NSString") || name == QLatin1String("NSMutableString")) {
            const QVariant text = fields.value(QStringLiteral("NS.string"));
            if (text.typeId() == QMetaType::QString) {
                out = text;
                return true;
            }
            if (text.typeId() == QMetaType::QByteArray) {
                out = QString::fromUtf8(text.toByteArray());
                return true;
            }
            return fail(QStringLiteral("string object without text"));
        }
        if (name == QLatin1String("NSData") || name == QLatin1String("NSMutableData")) {
            const QVariant data = fields.value(QStringLiteral("NS.data"));
            if (data.typeId() != QMetaType::QByteArray)
                return fail(QStringLiteral("data object without bytes"));
            out = data;
            return true;
        }
        if (name == QLatin1String("NSDate")) {
            bool ok = false;
            const double seconds = fields.value(QStringLiteral("NS.time")).toDouble(&ok);
            // The finite test is needed apart from the limit, because NaN compares false with
            // everything. The limit keeps the product in range: 1e14 seconds is 1e17 ms, well
            // inside a 64-bit integer, so llround has a defined result.
            if (!ok || !std::isfinite(seconds) || std::fabs(seconds) > 1e14)
                return fail(QStringLiteral("date without a time"));
            out = referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
            return true;
        }
        if (name == QLatin1String("NSColor")) {
            ArchivedColor color;
            // A colour that cannot be read is no error: control falls through to decodeUnknown,
            // which keeps its fields so it can be written back.
            if (decodeColor(fields, color)) {
                out = QVariant::fromValue(color);
                return true;
            }
        }
        if (name == QLatin1String("NSAttributedString") || name == QLatin1String("NSMutableAttributedString"))
            return decodeAttributedString(fields, out, depth);
        return decodeUnknown(name, classes, fields, out, depth);
    }

    // Reads text such as "0.2 0.4 0.6" up to the first NUL, with any run of white space as one
    // separator. A single bad part empties the result, and so does empty text, which splits into
    // one empty part; callers then reject it by its size.
    static QList<double> components(const QVariant &field)
    {
        QList<double> values;
        QByteArray text = field.toByteArray();
        const qsizetype nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        for (const QByteArray &part : text.simplified().split(' ')) {
            bool ok = false;
            const double v = part.toDouble(&ok);
            if (!ok)
                return {};
            values.append(v);
        }
        return values;
    }

    // RGB (spaces 1, 2) and grey (3, 4) colours; others stay unknown objects.
    static bool decodeColor(const QVariantMap &fields, ArchivedColor &color)
    {
        const int space = fields.value(QStringLiteral("NSColorSpace")).toInt();
        if (space == 1 || space == 2) {
            const QList<double> v = components(fields.value(QStringLiteral("NSRGB")));
            if (v.size() != 3 && v.size() != 4)
                return false;
            color = {v[0], v[1], v[2], v.size() == 4 ? v[3] : 1.0};
            return true;
        }
        if (space == 3 || space == 4) {
            const QList<double> v = components(fields.value(QStringLiteral("NSWhite")));
            if (v.size() != 1 && v.size() != 2)
                return false;
            // The grey level is used for all three channels, so "0.5" becomes 0.5, 0.5, 0.5 with
            // alpha 1. A second number is the alpha.
            color = {v[0], v[0], v[0], v.size() == 2 ? v[1] : 1.0};
            return true;
        }
        return false;
    }

    bool decodeAttributedString(const QVariantMap &fields, QVariant &out, int depth)
    {
        QVariant string;
        if (!decodeReference(fields, QStringLiteral("NSString"), string, depth))
            return false;
        AttributedString text;
        if (string.typeId() != QMetaType::QString)
            return fail(QStringLiteral("attributed string without a string"));
        text.string = string.toString();
        QVariant attributes;
        if (!decodeReference(fields, QStringLiteral("NSAttributes"), attributes, depth))
            return false;
        if (attributes.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = attributes.toMap();
            // One dictionary covers the whole string. Without attributes or without text no run is
            // made, since a run of length 0 would be refused by encodeAttributedString.
            if (!map.isEmpty() && !text.string.isEmpty())
                text.runs.append({0, text.string.size(), map});
        } else if (attributes.typeId() == QMetaType::QVariantList) {
            const QVariantList list = attributes.toList();
            const QByteArray info = fields.value(QStringLiteral("NSAttributeInfo")).toByteArray();
            qsizetype pos = 0;
            qsizetype location = 0;
            // Reads pairs of length and index and sums the lengths into start positions. For a
            // string of six units, 02 00 03 01 01 00 gives runs at 0, 2 and 5, and location ends
            // at 6.
            while (pos < info.size()) {
                quint64 length = 0, index = 0;
                if (!readVarint(info, pos, length) || !readVarint(info, pos, index))
                    return fail(QStringLiteral("attribute runs cut short"));
                if (index >= quint64(list.size()) || list.at(qsizetype(index)).typeId() != QMetaType::QVariantMap)
                    return fail(QStringLiteral("attribute run refers to missing attributes"));
                // Empty runs are dropped, which keeps the result in a form the encoder accepts.
                if (length == 0)
                    continue;
                // Compares with the room that is left and does not add to location first, so a
                // huge length cannot overflow. location never passes the string's size, so the
                // difference is not negative.
                if (length > quint64(text.string.size() - location))
                    return fail(QStringLiteral("attribute runs longer than the string"));
                text.runs.append({location, qsizetype(length), list.at(qsizetype(index)).toMap()});
                location += qsizetype(length);
            }
            // Once there is a run, the runs must reach the end of the string. No runs at all is
            // accepted and means a string without attributes.
            if (!text.runs.isEmpty() && location != text.string.size())
                return fail(QStringLiteral("attribute runs shorter than the string"));
        } else if (attributes.isValid()) {
            return fail(QStringLiteral("attributes of unknown form"));
        }
        out = QVariant::fromValue(text);
        return true;
    }

    // Resolves a field of an unknown object. Lists are walked item by item because references may
    // sit inside them; everything else that is not a reference is passed on unchanged.
    bool decodeField(const QVariant &field, QVariant &out, int depth)
    {
        qint64 index = 0;
        if (isUid(field, &index))
            return decode(index, out, depth + 1);
        if (field.typeId() == QMetaType::QVariantList) {
            QVariantList items;
            for (const QVariant &item : field.toList()) {
                QVariant value;
                if (!decodeField(item, value, depth + 1))
                    return false;
                items.append(value);
            }
            out = items;
            return true;
        }
        out = field;
        return true;
    }

    bool decodeUnknown(const QString &name, const QStringList &classes, const QVariantMap &fields, QVariant &out,
                       int depth)
    {
        ArchivedObject object;
        object.className = name;
        object.classes = classes;
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            // The class key is left out because className and classes already carry it, and
            // Archiver::object adds a new one, with an index valid in the new table, when the
            // object is written again.
            if (it.key() == kClassKey)
                continue;
            QVariant value;
            if (!decodeField(it.value(), value, depth))
                return false;
            object.fields.insert(it.key(), value);
        }
        out = QVariant::fromValue(object);
        return true;
    }
};

} // namespace

Result<QByteArray> archivedDataWithRootObject(const QVariant &root)
{
    // Only a negative result is a failure. A nil root gives index 0, a valid archive whose root
    // reads back as an invalid QVariant.
    Archiver archiver;
    const qint64 top = archiver.encode(root, 0);
    if (top < 0)
        return Result<QByteArray>::failure(KeyedArchiveUnsupportedValue, archiver.error);
    const QVariantMap archive{
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$version"), kArchiveVersion},
        {QStringLiteral("$top"), QVariantMap{{kRootKey, uid(top)}}},
        {QStringLiteral("$objects"), archiver.objects},
    };
    Result<QByteArray> bytes = writePropertyList(archive, PropertyListFormat::Binary);
    // A tree that encodes but that the property list writer refuses is reported under the same
    // error code, with the writer's own message.
    if (!bytes)
        return Result<QByteArray>::failure(KeyedArchiveUnsupportedValue, bytes.message());
    return bytes;
}

Result<QVariant> unarchiveObjectWithData(const QByteArray &bytes)
{
    const Result<QVariant> plist = readPropertyList(bytes);
    if (!plist)
        return Result<QVariant>::failure(KeyedArchiveMalformed, plist.message());
    if (plist->typeId() != QMetaType::QVariantMap)
        return Result<QVariant>::failure(KeyedArchiveMalformed, QStringLiteral("not a keyed archive"));
    const QVariantMap archive = plist->toMap();
    if (archive.value(QStringLiteral("$archiver")).toString() != QLatin1String("NSKeyedArchiver"))
        return Result<QVariant>::failure(KeyedArchiveMalformed, QStringLiteral("not a keyed archive"));
    const QVariant objects = archive.value(QStringLiteral("$objects"));
    const QVariant top = archive.value(QStringLiteral("$top"));
    // Both types are tested before use, because toList and toMap answer an empty container for a
    // wrong type and would hide the real cause.
    if (objects.typeId() != QMetaType::QVariantList || top.typeId() != QMetaType::QVariantMap)
        return Result<QVariant>::failure(KeyedArchiveMalformed, QStringLiteral("archive without objects or top"));
    const QVariantMap topMap = top.toMap();
    qint64 rootIndex = 0;
    if (!isUid(topMap.value(kRootKey), &rootIndex))
        return Result<QVariant>::failure(KeyedArchiveMalformed, QStringLiteral("archive without a root object"));
    // Kept in a named variable because the Unarchiver refers to this list for as long as it
    // decodes.
    const QVariantList table = objects.toList();
    Unarchiver unarchiver(table);
    QVariant value;
    if (!unarchiver.decode(rootIndex, value, 0))
        return Result<QVariant>::failure(KeyedArchiveMalformed, unarchiver.error);
    return value;
}

} // namespace Kx
