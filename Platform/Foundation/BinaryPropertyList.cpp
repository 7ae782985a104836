/*
 * Converts between a QVariant tree and the binary layout: an 8-byte header, the objects, a table
 * of their offsets and a 32-byte trailer. Writing takes two passes: add walks the tree, encoding
 * leaves and collecting the references of containers, and finish lays out the bytes once the
 * reference width is known. Reading starts from the trailer: layout must succeed first, because
 * read depends on the widths and table position it stores. A failure at any depth abandons the
 * whole conversion, and the public functions turn it into an error result.
 */
#include "BinaryPropertyList.h"

#include "PropertyList.h"
#include "PropertyListDate.h"

#include <QHash>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace Kx {

namespace {

// Bounds the recursion of both add and read. The root is at depth 0, so depth 512 still passes and
// 513 is refused.
constexpr int kMaxDepth = 512;
constexpr qsizetype kHeaderSize = 8;
constexpr qsizetype kTrailerSize = 32;
// The array also holds a terminating NUL, so copies and comparisons pass kHeaderSize to use just
// the eight characters.
const char kMagic[] = "bplist00";

// The high nibble of an object's marker byte. The low nibble holds a count, a size code or, for
// KindSimple, the value itself.
enum Kind : uint8_t {
    KindSimple = 0x0,
    KindInteger = 0x1,
    KindReal = 0x2,
    KindDate = 0x3,
    KindData = 0x4,
    KindAscii = 0x5,
    KindUtf16 = 0x6,
    KindUtf8 = 0x7,
    KindUid = 0x8,
    KindArray = 0xA,
    KindSet = 0xC,
    KindDictionary = 0xD,
};

// The smallest of the four widths that holds the value: 255 takes one byte, 256 takes two and
// 65536 takes four.
int widthFor(quint64 value)
{
    if (value <= 0xFF)
        return 1;
    if (value <= 0xFFFF)
        return 2;
    if (value <= 0xFFFFFFFFu)
        return 4;
    return 8;
}

// Bytes above the width are dropped, so the caller must pick one that fits. With width 2, 0x0102
// is shifted by 8 and then 0, giving 01 02.
void appendBigEndian(QByteArray &out, quint64 value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

// Integer markers store the width as a power of two, so 8 bytes become 3; a width not listed gives
// 4, the code for 16 bytes.
int log2Width(int width)
{
    return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : width == 8 ? 3 : 4;
}

// The value 300 at width 2 becomes the marker 0x11 followed by 01 2C.
void appendInteger(QByteArray &out, quint64 value, int width)
{
    out.append(char(KindInteger << 4 | log2Width(width)));
    appendBigEndian(out, value, width);
}

// A count below 15 sits in the marker; a larger one follows it as an integer.
void appendMarker(QByteArray &out, Kind kind, quint64 count)
{
    if (count < 0xF) {
        out.append(char(kind << 4 | count));
        return;
    }
    // Twenty ASCII characters start with 0x5F, then the integer 0x10 0x14.
    out.append(char(kind << 4 | 0xF));
    appendInteger(out, count, widthFor(count));
}

void appendDouble(QByteArray &out, Kind kind, double value)
{
    quint64 bits = 0;
    static_assert(sizeof bits == sizeof value);
    // Copying the bits into an integer lets appendBigEndian fix the byte order whatever the host
    // uses. The 3 in the marker stands for 2^3 bytes.
    std::memcpy(&bits, &value, sizeof bits);
    out.append(char(kind << 4 | 3));
    appendBigEndian(out, bits, 8);
}

// Objects are numbered in the order a depth-first walk meets them, the root
// first; a leaf's bytes are final at once, a container's wait for the width
// of a reference, known when every object is counted.
class Writer
{
public:
    // Stores the number of the object that holds the value in index. After a false return some
    // containers may be reserved but not closed, so the Writer must not go on to finish.
    bool add(const QVariant &value, int depth, quint64 &index)
    {
        if (depth > kMaxDepth)
            return false;
        switch (value.typeId()) {
        case QMetaType::Bool:
            index = leaf([&](QByteArray &out) { out.append(char(value.toBool() ? 0x09 : 0x08)); });
            return true;
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
            index = signedInteger(value.toLongLong());
            return true;
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::UChar: {
            const quint64 v = value.toULongLong();
            // Sharing signedInteger with the signed types means an unsigned 5 and a signed 5
            // become one object.
            if (v <= quint64(std::numeric_limits<qint64>::max())) {
                index = signedInteger(qint64(v));
                return true;
            }
            // Above INT64_MAX: the 16-byte form, its high half zero, is the
            // one readers take as unsigned.
            index = leaf([&](QByteArray &out) {
                out.append(char(KindInteger << 4 | 4));
                appendBigEndian(out, 0, 8);
                appendBigEndian(out, v, 8);
            });
            return true;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            index = leaf([&](QByteArray &out) { appendDouble(out, KindReal, value.toDouble()); });
            return true;
        case QMetaType::QString:
            index = string(value.toString());
            return true;
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            index = leaf([&](QByteArray &out) {
                appendMarker(out, KindData, quint64(data.size()));
                out.append(data);
            });
            return true;
        }
        case QMetaType::QDateTime: {
            const qint64 ms = propertyListMSecs(value.toDateTime());
            // The reader applies the same limit, so a date accepted here is not refused for its
            // range when read back. A time of 1500 ms is stored as 1.5.
            if (ms > kPropertyListDateLimitMSecs || ms < -kPropertyListDateLimitMSecs)
                return false;
            index = leaf([&](QByteArray &out) { appendDouble(out, KindDate, double(ms) / 1000.0); });
            return true;
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            const QVariantList list = value.toList();
            // The container takes its number before its children are added, which puts the root at
            // 0. Its references are gathered in a local vector, because nested containers append
            // their own to mRefs in the meantime.
            index = reserve(KindArray, quint64(list.size()));
            std::vector<quint64> refs;
            refs.reserve(size_t(list.size()));
            for (const QVariant &item : list) {
                quint64 child = 0;
                if (!add(item, depth + 1, child))
                    return false;
                refs.push_back(child);
            }
            close(index, refs);
            return true;
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            const QVariantMap map = value.toMap();
            // This test comes before the dictionary is reserved, so a UID map leaves neither a
            // container nor a key string behind.
            if (const std::optional<quint64> uid = propertyListUid(map)) {
                index = leaf([&](QByteArray &out) {
                    const int width = widthFor(*uid);
                    // A UID marker holds the width minus one, not its power of two: 5 becomes 0x80
                    // 05 and 300 becomes 0x81 01 2C.
                    out.append(char(KindUid << 4 | (width - 1)));
                    appendBigEndian(out, *uid, width);
                });
                return true;
            }
            index = reserve(KindDictionary, quint64(map.size()));
            // All keys come before all values: two entries are stored as key 0, key 1, value 0,
            // value 1. The vector has its full size from the start, so the element passed to add
            // by reference stays valid during the recursion.
            std::vector<quint64> refs(size_t(map.size()) * 2);
            size_t at = 0;
            for (auto it = map.cbegin(); it != map.cend(); ++it, ++at) {
                refs[at] = string(it.key());
                if (!add(it.value(), depth + 1, refs[at + size_t(map.size())]))
                    return false;
            }
            close(index, refs);
            return true;
        }
        // An invalid QVariant ends up here too, so one empty value inside a list makes the whole
        // tree unencodable.
        default:
            return false;
        }
    }

    QByteArray finish(quint64 top) const
    {
        const quint64 count = mObjects.size();
        // The largest reference is count - 1, so 256 objects still need one byte each and 257 need
        // two.
        const int refWidth = widthFor(count ? count - 1 : 0);
        QByteArray out;
        // This is a capacity estimate only; the appends below grow the buffer if it falls short.
        out.reserve(kHeaderSize + mLeaves.size() + qsizetype(mRefs.size()) * refWidth + qsizetype(count) * 10 +
                    kTrailerSize);
        out.append(kMagic, kHeaderSize);
        std::vector<quint64> offsets;
        offsets.reserve(count);
        for (const Object &o : mObjects) {
            // Offsets count from the start of the output, header included, so the first object is
            // at 8.
            offsets.push_back(quint64(out.size()));
            if (!o.container) {
                out.append(mLeaves.constData() + o.start, o.size);
                continue;
            }
            // For a dictionary, count is the number of entries while size is the number of
            // references, twice as many.
            appendMarker(out, Kind(o.kind), o.count);
            for (qsizetype i = 0; i < o.size; ++i)
                appendBigEndian(out, mRefs[size_t(o.start + i)], refWidth);
        }
        const quint64 table = quint64(out.size());
        // The table starts after the last object, so a width that holds its position holds every
        // object offset as well.
        const int offsetWidth = widthFor(table);
        for (quint64 offset : offsets)
            appendBigEndian(out, offset, offsetWidth);
        // The trailer adds up to kTrailerSize: six zero bytes, two widths and three 8-byte
        // numbers. The reader finds these fields by their fixed distance from the end.
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetWidth));
        out.append(char(refWidth));
        appendBigEndian(out, count, 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, table, 8);
        return out;
    }

private:
    // An object's position in mObjects is the number that references use, so entries are appended
    // and never moved or removed.
    struct Object {
        bool container = false;
        uint8_t kind = 0;
        quint64 count = 0;  // a container's elements
        qsizetype start = 0; // into mLeaves, or into mRefs for a container
        qsizetype size = 0;
    };

    // The encoder may append as many bytes as it likes to mLeaves; the growth of the buffer gives
    // the object's size. It must not add other objects, since the number is given out only
    // afterwards.
    template <typename Encode>
    quint64 leaf(Encode encode)
    {
        Object o;
        o.start = mLeaves.size();
        encode(mLeaves);
        o.size = mLeaves.size() - o.start;
        mObjects.push_back(o);
        return mObjects.size() - 1;
    }

    quint64 signedInteger(qint64 v)
    {
        if (auto it = mIntegers.constFind(v); it != mIntegers.constEnd())
            return *it;
        // Negative values take all eight bytes, as readers sign-extend only those.
        const quint64 bits = quint64(v);
        // So -1 becomes 0x13 and eight FF bytes, while 200 becomes 0x10 C8 and is read back as 200
        // because short widths are not sign-extended.
        const quint64 index = leaf([&](QByteArray &out) { appendInteger(out, bits, v < 0 ? 8 : widthFor(bits)); });
        mIntegers.insert(v, index);
        return index;
    }

    // Dictionary keys and string values share one lookup, so a value equal to some key refers to
    // the key's object.
    quint64 string(const QString &text)
    {
        if (auto it = mStrings.constFind(text); it != mStrings.constEnd())
            return *it;
        // One character outside ASCII switches the whole string to UTF-16. The count is then in
        // code units, so a surrogate pair counts as two.
        const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
        const quint64 index = leaf([&](QByteArray &out) {
            appendMarker(out, ascii ? KindAscii : KindUtf16, quint64(text.size()));
            if (ascii) {
                out.append(text.toLatin1());
                return;
            }
            for (QChar c : text)
                appendBigEndian(out, c.unicode(), 2);
        });
        mStrings.insert(text, index);
        return index;
    }

    quint64 reserve(Kind kind, quint64 count)
    {
        Object o;
        o.container = true;
        o.kind = kind;
        o.count = count;
        mObjects.push_back(o);
        return mObjects.size() - 1;
    }

    void close(quint64 index, const std::vector<quint64> &refs)
    {
        // The object is looked up by number only now, since adding the children may have moved the
        // vector's storage. Each container is closed once, after its last child.
        Object &o = mObjects[index];
        o.start = qsizetype(mRefs.size());
        o.size = qsizetype(refs.size());
        mRefs.insert(mRefs.end(), refs.begin(), refs.end());
    }

    std::vector<Object> mObjects;
    QByteArray mLeaves;
    // Object numbers, not offsets, with one unbroken run for each closed container; inner
    // containers come before the ones that hold them.
    std::vector<quint64> mRefs;
    QHash<QString, quint64> mStrings;
    QHash<qint64, quint64> mIntegers;
};

// Works directly on the caller's bytes without copying them, so they must outlive the Reader.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : mData(reinterpret_cast<const uchar *>(bytes.constData())), mSize(bytes.size()),
          // Every object a reader meets is named by a reference of at least
          // one byte, so a walk far longer than the file can only be
          // references shared over and over, built to exhaust the reader.
          mBudget(qint64(bytes.size()) * 8 + 1024)
    {
    }

    bool layout()
    {
        if (mSize < kHeaderSize + kTrailerSize || std::memcmp(mData, kMagic, kHeaderSize) != 0)
            return false;
        const qsizetype trailer = mSize - kTrailerSize;
        mOffsetWidth = mData[trailer + 6];
        mRefWidth = mData[trailer + 7];
        quint64 table = 0;
        if (!uintAt(trailer + 8, 8, mCount) || !uintAt(trailer + 16, 8, mTop) || !uintAt(trailer + 24, 8, table))
            return false;
        if (mOffsetWidth < 1 || mOffsetWidth > 8 || mRefWidth < 1 || mRefWidth > 8)
            return false;
        // The table has to lie between the header and the trailer; its start then serves as the
        // end of the object area in later checks.
        if (table < quint64(kHeaderSize) || table > quint64(trailer))
            return false;
        mTable = qsizetype(table);
        // Dividing the space avoids the overflow that multiplying an arbitrary count could cause:
        // 50 bytes at width 2 allow at most 25 objects. It also keeps the table lookups in header
        // within the file for each reference below mCount.
        if (mCount == 0 || mCount > quint64(trailer - mTable) / quint64(mOffsetWidth) || mTop >= mCount)
            return false;
        return true;
    }

    quint64 top() const { return mTop; }

    // Builds the value for one object and, through recursion, for what it refers to. An object
    // referenced twice is decoded twice.
    bool read(quint64 ref, int depth, QVariant &out)
    {
        // A container that refers back to itself is stopped by the depth limit; the budget stops
        // wide sharing that stays shallow.
        if (depth > kMaxDepth || --mBudget < 0)
            return false;
        Header h;
        if (!header(ref, h))
            return false;
        switch (h.kind) {
        case KindSimple:
            if (h.low != 0x8 && h.low != 0x9)
                return false; // null and fill have no value here
            out = h.low == 0x9;
            return true;
        case KindInteger: {
            if (h.low > 4)
                return false;
            const int width = 1 << h.low;
            if (width == 16) {
                quint64 high = 0, low = 0;
                if (!bodyFits(h, 16) || !uintAt(h.body, 8, high) || !uintAt(h.body + 8, 8, low))
                    return false;
                // Reverses the writer's 16-byte form: a zero high half with the top bit of the low
                // half set is a large unsigned number. When both halves are all ones, the result
                // is -1.
                if (high == 0 && low > quint64(std::numeric_limits<qint64>::max()))
                    out = QVariant::fromValue<quint64>(low);
                else
                    out = QVariant::fromValue<qint64>(qint64(low));
                return true;
            }
            quint64 v = 0;
            if (!bodyFits(h, width) || !uintAt(h.body, width, v))
                return false;
            // Widths below eight are zero-extended, so a single byte FF is 255, while eight FF
            // bytes become -1 through the cast.
            out = QVariant::fromValue<qint64>(qint64(v));
            return true;
        }
        case KindReal: {
            double v = 0;
            if (!real(h, v))
                return false;
            out = v;
            return true;
        }
        case KindDate: {
            double seconds = 0;
            // NaN has to be refused here, because the limit comparison below is false for it and
            // the cast to an integer would be undefined.
            if (h.low != 3 || !real(h, seconds) || !std::isfinite(seconds))
                return false;
            // Rounding restores the millisecond that was written, even when the product lands just
            // under a whole number.
            const double ms = std::round(seconds * 1000.0);
            if (std::fabs(ms) > double(kPropertyListDateLimitMSecs))
                return false;
            out = propertyListDate(qint64(ms));
            return true;
        }
        case KindData:
            if (!counted(h, 1))
                return false;
            // This constructor copies the bytes, so the result does not depend on the input
            // buffer.
            out = QByteArray(reinterpret_cast<const char *>(mData + h.body), qsizetype(h.count));
            return true;
        case KindAscii:
        case KindUtf8:
        case KindUtf16: {
            QString text;
            if (!string(h, text))
                return false;
            out = text;
            return true;
        }
        case KindUid: {
            quint64 v = 0;
            // A low nibble above 7 asks for more than eight bytes, which uintAt refuses.
            if (!bodyFits(h, h.low + 1) || !uintAt(h.body, h.low + 1, v))
                return false;
            out = QVariantMap{{QStringLiteral("CF$UID"), QVariant::fromValue<qint64>(qint64(v))}};
            return true;
        }
        case KindArray:
        // A set is returned as a list as well, so writing it back produces an array.
        case KindSet: {
            if (!counted(h, mRefWidth))
                return false;
            QVariantList list;
            // counted has already limited the count to what the file can hold, so a false count
            // cannot request a huge allocation.
            list.reserve(qsizetype(h.count));
            for (quint64 i = 0; i < h.count; ++i) {
                quint64 child = 0;
                QVariant item;
                if (!refAt(h.body, i, child) || !read(child, depth + 1, item))
                    return false;
                list.append(std::move(item));
            }
            out = std::move(list);
            return true;
        }
        case KindDictionary: {
            // Each entry needs two references, hence the doubled unit. The value for entry i is
            // reference count + i: with 3 entries, entry 1 has its key at 1 and its value at 4.
            if (h.count > quint64(std::numeric_limits<qint64>::max() / 2) || !counted(h, mRefWidth * 2))
                return false;
            QVariantMap map;
            for (quint64 i = 0; i < h.count; ++i) {
                quint64 keyRef = 0, valueRef = 0;
                QString key;
                QVariant item;
                if (!refAt(h.body, i, keyRef) || !refAt(h.body, h.count + i, valueRef) || !key_(keyRef, key) ||
                    !read(valueRef, depth + 1, item))
                    return false;
                // When a key occurs twice, the later entry replaces the earlier one.
                map.insert(key, std::move(item));
            }
            out = std::move(map);
            return true;
        }
        default:
            return false;
        }
    }

    // Meaningful after read has failed. It is set for a key containing a NUL; a key that is not a
    // string, or does not fit, leaves it false.
    bool badKey() const { return mBadKey; }

private:
    struct Header {
        uint8_t kind = 0;
        uint8_t low = 0;
        quint64 count = 0;
        qsizetype body = 0;
    };

    bool uintAt(qsizetype offset, int width, quint64 &value) const
    {
        // The width is subtracted from the size rather than added to the offset, so a large offset
        // cannot overflow the comparison.
        if (width < 1 || width > 8 || offset < 0 || offset > mSize - width)
            return false;
        value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | mData[offset + i];
        return true;
    }

    // Callers check the count with counted first, which keeps this product within the file.
    bool refAt(qsizetype body, quint64 i, quint64 &ref) const
    {
        return uintAt(body + qsizetype(i) * mRefWidth, mRefWidth, ref);
    }

    // The marker, its count (from the integer after it when the low nibble
    // is 0xF) and where the body starts; objects lie between the header and
    // the offset table.
    bool header(quint64 ref, Header &h) const
    {
        quint64 offset = 0;
        if (ref >= mCount || !uintAt(mTable + qsizetype(ref) * mOffsetWidth, mOffsetWidth, offset))
            return false;
        if (offset < quint64(kHeaderSize) || offset >= quint64(mTable))
            return false;
        const qsizetype at = qsizetype(offset);
        h.kind = mData[at] >> 4;
        h.low = mData[at] & 0x0F;
        h.count = h.low;
        h.body = at + 1;
        // For the other kinds the low nibble is a size code or a value, so 0xF does not announce a
        // separate count.
        const bool countedKind = h.kind == KindData || h.kind == KindAscii || h.kind == KindUtf8 ||
                                 h.kind == KindUtf16 || h.kind == KindArray || h.kind == KindSet ||
                                 h.kind == KindDictionary;
        if (countedKind && h.low == 0xF) {
            if (at + 2 > mTable || (mData[at + 1] >> 4) != KindInteger || (mData[at + 1] & 0x0F) > 3)
                return false;
            // For the bytes 5F 10 14 the width is 1, the count is 20 and the body starts three
            // bytes after the marker.
            const int width = 1 << (mData[at + 1] & 0x0F);
            if (at + 2 + width > mTable || !uintAt(at + 2, width, h.count))
                return false;
            h.body = at + 2 + width;
        }
        return true;
    }

    bool bodyFits(const Header &h, qsizetype bytes) const { return bytes <= mTable - h.body; }

    bool counted(const Header &h, int unit) const
    {
        // header leaves body at or before mTable, so the difference is not negative. With 10 bytes
        // left and a unit of 2, a count of 5 passes and 6 fails.
        return h.count <= quint64(mTable - h.body) / quint64(unit);
    }

    bool real(const Header &h, double &value) const
    {
        if (h.low == 2) {
            quint64 bits = 0;
            if (!bodyFits(h, 4) || !uintAt(h.body, 4, bits))
                return false;
            // Narrowing to 32 bits first makes the copy take the value bits on hosts of either
            // byte order.
            const auto narrow = quint32(bits);
            float f = 0;
            std::memcpy(&f, &narrow, sizeof f);
            value = f;
            return true;
        }
        quint64 bits = 0;
        if (h.low != 3 || !bodyFits(h, 8) || !uintAt(h.body, 8, bits))
            return false;
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }

    bool string(const Header &h, QString &text) const
    {
        if (h.kind == KindUtf16) {
            if (!counted(h, 2))
                return false;
            text.resize(qsizetype(h.count));
            for (quint64 i = 0; i < h.count; ++i) {
                const qsizetype at = h.body + qsizetype(i) * 2;
                // Direct indexing relies on the counted check above. Surrogate pairs are carried
                // over as two units, unchanged.
                text[qsizetype(i)] = QChar(char16_t(mData[at] << 8 | mData[at + 1]));
            }
            return true;
        }
        if (!counted(h, 1))
            return false;
        // ASCII is a subset of UTF-8, so both kinds share this conversion.
        text = QString::fromUtf8(reinterpret_cast<const char *>(mData + h.body), qsizetype(h.count));
        return true;
    }

    // Keys are strings without a NUL, as every reader of these files expects.
    bool key_(quint64 ref, QString &key)
    {
        Header h;
        // Keys are leaves, so they are decoded without going through read and use up neither depth
        // nor budget.
        if (!header(ref, h) || (h.kind != KindAscii && h.kind != KindUtf8 && h.kind != KindUtf16) || !string(h, key))
            return false;
        if (key.contains(QChar(u'\0'))) {
            mBadKey = true;
            return false;
        }
        return true;
    }

    const uchar *mData;
    qsizetype mSize;
    qint64 mBudget;
    int mOffsetWidth = 0;
    int mRefWidth = 0;
    quint64 mCount = 0;
    quint64 mTop = 0;
    qsizetype mTable = 0;
    bool mBadKey = false;
};

} // namespace

std::optional<quint64> propertyListUid(const QVariantMap &map)
{
    if (map.size() != 1 || map.cbegin().key() != QLatin1String("CF$UID"))
        return std::nullopt;
    bool ok = false;
    const qlonglong uid = map.cbegin().value().toLongLong(&ok);
    const int kind = map.cbegin().value().typeId();
    // toLongLong also converts text, fractions and booleans, so those types are excluded by name:
    // the number 3 makes a UID, while 3.0 or the text 3 leaves an ordinary dictionary.
    if (!ok || uid < 0 || kind == QMetaType::QString || kind == QMetaType::Double || kind == QMetaType::Bool)
        return std::nullopt;
    return quint64(uid);
}

Result<QVariant> readBinaryPropertyList(const QByteArray &bytes)
{
    Reader reader(bytes);
    if (!reader.layout())
        return Result<QVariant>::failure(PropertyListMalformed, QStringLiteral("malformed property list"));
    QVariant value;
    if (!reader.read(reader.top(), 0, value))
        return Result<QVariant>::failure(PropertyListMalformed,
                                         reader.badKey()
                                             ? QStringLiteral("malformed property list: unreadable dictionary key")
                                             : QStringLiteral("property list has an unreadable value"));
    return value;
}

Result<QByteArray> writeBinaryPropertyList(const QVariant &value)
{
    Writer writer;
    quint64 top = 0;
    if (!writer.add(value, 0, top))
        return Result<QByteArray>::failure(PropertyListUnsupportedValue,
                                           QStringLiteral("value has no property-list form"));
    return writer.finish(top);
}

// Runs the same walk as the writer and discards the result. finish has no failure of its own, so
// the answer matches, at the cost of encoding all the leaves.
bool hasBinaryPropertyListForm(const QVariant &value)
{
    Writer writer;
    quint64 top = 0;
    return writer.add(value, 0, top);
}

} // namespace Kx
