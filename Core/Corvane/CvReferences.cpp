/*
 * Implements the reference-counted strings and file URLs behind the C interface, plus the bridges
 * to Qt types. Both kinds share one immutable object, so each accessor checks the kind before it
 * reads the text. Every create or copy function starts a new object at a count of one, which the
 * caller must release.
 */
#include "CvReferenceBridges.h"

#include <QStringDecoder>

#include <atomic>
#include <cstring>

struct CvObject {
    enum class Kind { String, URL };

    CvObject(Kind k, QString t) : kind(k), text(std::move(t)), utf8(text.toUtf8()) {}

    const Kind kind;
    const QString text;   // the string, or the URL's path
    // Converted once from text, so it must stay declared after it: members are initialised in
    // declaration order.
    const QByteArray utf8;
    mutable std::atomic<int32_t> retainCount{1};
};

namespace {

bool isKind(CvTypeRef object, CvObject::Kind kind)
{
    return object && object->kind == kind;
}

} // namespace

extern "C" {

CvTypeRef CvRetain(CvTypeRef object)
{
    // Relaxed order is enough here, because the caller already holds a reference that keeps the
    // object alive.
    if (object)
        object->retainCount.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void CvRelease(CvTypeRef object)
{
    // fetch_sub gives the count before the decrement, so 1 means this was the last reference. The
    // acquire-release order makes other threads' earlier use of the object happen before the
    // delete.
    if (object && object->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete object;
}

int32_t CvGetRetainCount(CvTypeRef object)
{
    return object ? object->retainCount.load(std::memory_order_relaxed) : 0;
}

CvStringRef CvStringCreateWithUTF8(const char *text)
{
    if (!text)
        return nullptr;
    // Stateless makes a sequence cut off at the end an error instead of holding it back for more
    // input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString string = decoder(QByteArrayView(text, qsizetype(std::strlen(text))));
    if (decoder.hasError())
        return nullptr;
    // An empty text must not become a null QString, which the Qt bridge uses to mean no string.
    return new CvObject(CvObject::Kind::String, string.isNull() ? QStringLiteral("") : string);
}

size_t CvStringGetUTF8Length(CvStringRef string)
{
    return isKind(string, CvObject::Kind::String) ? size_t(string->utf8.size()) : 0;
}

int CvStringGetUTF8(CvStringRef string, char *buffer, size_t capacity)
{
    // Equal sizes fail too, as the terminator needs a byte: "abc" takes a capacity of at least 4.
    if (!isKind(string, CvObject::Kind::String) || !buffer || capacity <= size_t(string->utf8.size()))
        return 0;
    // The extra byte is the NUL that QByteArray keeps after its data.
    std::memcpy(buffer, string->utf8.constData(), size_t(string->utf8.size()) + 1);
    return 1;
}

CvURLRef CvURLCreateWithPath(const char *path)
{
    if (!path || path[0] != '/')
        return nullptr;
    return new CvObject(CvObject::Kind::URL, QString::fromUtf8(path));
}

CvStringRef CvURLCopyPath(CvURLRef url)
{
    if (!isKind(url, CvObject::Kind::URL))
        return nullptr;
    return new CvObject(CvObject::Kind::String, url->text);
}

} // extern "C"

CvStringRef CvStringCreateWithQString(const QString &string)
{
    if (string.isNull())
        return nullptr;
    return new CvObject(CvObject::Kind::String, string);
}

CvURLRef CvURLCreateWithQUrl(const QUrl &url)
{
    if (!url.isValid() || !url.isLocalFile())
        return nullptr;
    const QString path = url.toLocalFile();
    if (!path.startsWith(QLatin1Char('/')))
        return nullptr;
    return new CvObject(CvObject::Kind::URL, path);
}

QString CvStringToQString(CvStringRef string)
{
    return isKind(string, CvObject::Kind::String) ? string->text : QString();
}

QUrl CvURLToQUrl(CvURLRef url)
{
    return isKind(url, CvObject::Kind::URL) ? QUrl::fromLocalFile(url->text) : QUrl();
}
