/*
 * Interprets a note's record map: its kind, its category, its text, and the bytes and file name it
 * is exported with. The kind steers most of this, since string() decodes the content by kind, and
 * title(), attributedString() and dataForFile() build on it. The file name functions don't touch
 * the record; they work from the title, kind and original path passed in.
 */
#include "SyncNote.h"

#include "KxNSImageExtensions.h"
#include "KxNSStringExtensions.h"
#include "KxQTUtils.h"

#include <Bundle.h>
#include <Rtfd.h>

#include <QFileInfo>
#include <QImage>
#include <QTextDocument>

namespace {

const char kBundleAnchor = 0;

// Looked up in the program or plug-in that holds this copy of the class.
QString localized(const QString &key)
{
    const auto bundle = Kx::Bundle::forAddress(&kBundleAnchor);
    return (bundle ? *bundle : Kx::Bundle::mainBundle()).localizedString(key);
}

// Counted in UTF-16 units, whereas the file name limit below is in UTF-8 bytes and includes the
// dot and extension.
constexpr int kMaxTitleUnits = 40;
constexpr qsizetype kMaxFilenameBytes = 255;

QString stringFromUtf16Data(const QByteArray &data)
{
    // UTF-16 takes two bytes a unit, so an odd length is rejected as a whole and gives a null
    // string.
    if (data.size() % 2 != 0)
        return {};
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    qsizetype start = 0;
    bool littleEndian = false; // without a mark, UTF-16 is big-endian
    // A byte order mark sets the order and is left out of the text: FF FE 41 00 and 00 41 both
    // decode to "A".
    if (data.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        littleEndian = true;
        start = 2;
    } else if (data.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        start = 2;
    }
    QString text;
    text.reserve((data.size() - start) / 2);
    for (qsizetype i = start; i + 1 < data.size(); i += 2)
        text += QChar(littleEndian ? char16_t(bytes[i] | (bytes[i + 1] << 8)) : char16_t((bytes[i] << 8) | bytes[i + 1]));
    return text;
}

// Writes little-endian units after the mark FF FE, so "A" becomes FF FE 41 00, a form
// stringFromUtf16Data() reads back. Empty text still gives the two mark bytes.
QByteArray utf16DataWithMark(const QString &text)
{
    QByteArray data("\xFF\xFE", 2);
    data.reserve(2 + text.size() * 2);
    for (const QChar ch : text) {
        data += char(ch.unicode() & 0xFF);
        data += char(ch.unicode() >> 8);
    }
    return data;
}

// What follows the last dot of the last path component, as path functions see it.
QString pathExtension(const QString &path)
{
    // fileName() is empty for a path ending in "/", so such a path has no extension.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

QString deletingPathExtension(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot must lie beyond the first character of the last component. "/a.b/c" keeps its
    // folder's dot, "/a/.rc" stays whole, and "a.txt" becomes "a".
    return dot > slash + 1 ? path.left(dot) : path;
}

QString lastPathComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// The longest prefix whose UTF-8 form fits, never ending inside a surrogate pair.
QString cutToUtf8Bytes(const QString &text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        // A proper surrogate pair is read as one code point and so is kept or dropped as a whole;
        // a lone surrogate is counted as three bytes.
        const char32_t code = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                                  ? QChar::surrogateToUcs4(text[i], text[i + 1])
                                  : text[i].unicode();
        const qsizetype units = code > 0xFFFF ? 2 : 1;
        const qsizetype need = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        // With a limit of 5, "a€€" is cut to "a€": 1 + 3 bytes fit, and another 3 would make 7.
        if (bytes + need > maxBytes)
            break;
        bytes += need;
        i += units;
    }
    return text.left(i);
}

} // namespace

SyncNote::SyncNote(QVariantMap record, QString categoryTitle)
    : SyncObject(std::move(record)), _categoryTitle(std::move(categoryTitle))
{
}

// The position in this list is the kind plus one, with "unknown" first for -1. kindFromString()
// and stringFromKind() both depend on that, so the order must match the kind values.
const QStringList &SyncNote::noteKindStrings()
{
    static const QStringList strings = {
        QStringLiteral("unknown"), QStringLiteral("plain text"), QStringLiteral("image"),
        QStringLiteral("audio"),   QStringLiteral("movie"),      QStringLiteral("rich text"),
        QStringLiteral("PDF"),     QStringLiteral("web archive"),
    };
    return strings;
}

int SyncNote::kindFromString(const QString &kindString)
{
    if (kindString.isNull())
        return UnknownKind;
    const QStringList &strings = noteKindStrings();
    // "image" is at index 2 and gives kind 1; a string not in the list gives UnknownKind.
    for (qsizetype i = 0; i < strings.size(); ++i)
        if (strings[i].compare(kindString, Qt::CaseInsensitive) == 0)
            return int(i) - 1;
    return UnknownKind;
}

QString SyncNote::stringFromKind(int kind)
{
    // Checked first because at() must not be called with an index outside the list.
    if (kind < UnknownKind || kind > WebArchiveKind)
        return {};
    return noteKindStrings().at(kind + 1);
}

int SyncNote::kind() const
{
    return kindFromString(_info.value(QStringLiteral("noteKind")).toString());
}

QString SyncNote::categoryUUID() const
{
    const QVariantList ids = _info.value(QStringLiteral("category")).toList();
    // Only the first category id counts, even if the record lists several.
    return ids.isEmpty() ? QString(QLatin1String("")) : ids.first().toString();
}

QVariantMap SyncNote::category() const
{
    const QVariantMap *raw = rawCategories();
    if (!raw)
        return {};
    return raw->value(categoryUUID()).toMap();
}

QString SyncNote::categoryTitle() const
{
    const QVariantMap *raw = rawCategories();
    // A category found in the table decides the title even when it has none, giving "". The title
    // passed to the constructor is used only when the table or the entry is missing.
    if (raw && raw->contains(categoryUUID()))
        return category().value(QStringLiteral("title"), QString(QLatin1String(""))).toString();
    return _categoryTitle.isNull() ? QString(QLatin1String("")) : _categoryTitle;
}

QDateTime SyncNote::dateCreated() const
{
    return _info.value(QStringLiteral("dateCreated")).toDateTime();
}

QDateTime SyncNote::dateModified() const
{
    return _info.value(QStringLiteral("dateModified")).toDateTime();
}

QString SyncNote::origFilepath() const
{
    return _info.value(QStringLiteral("origFilePath")).toString();
}

QString SyncNote::origFilename() const
{
    const QString path = origFilepath();
    return path.isEmpty() ? QString(QLatin1String("")) : lastPathComponent(path);
}

QByteArray SyncNote::data() const
{
    return _info.value(QStringLiteral("content")).toByteArray();
}

QString SyncNote::string() const
{
    const QString empty(QLatin1String(""));
    const QByteArray content = data();
    if (content.isEmpty())
        return empty;
    // Only the two text kinds have text; images, sound and the rest give "".
    switch (kind()) {
    case PlainTextKind:
        return stringFromUtf16Data(content);
    case RichTextKind: {
        QTextDocument document;
        return Kx::Rtfd::readData(content, &document) ? document.toPlainText() : empty;
    }
    default:
        return empty;
    }
}

// The caller owns the document. Kinds without text get an empty one, not a null pointer.
std::unique_ptr<QTextDocument> SyncNote::attributedString() const
{
    auto document = std::make_unique<QTextDocument>();
    if (isRichText())
        Kx::Rtfd::readData(data(), document.get());
    else
        document->setPlainText(string());
    return document;
}

QString SyncNote::title() const
{
    const QString stored = _info.value(QStringLiteral("title")).toString();
    if (!stored.isEmpty())
        return stored;
    // The derived title is worked out anew on each call and is not put into the record.
    return autoTitleFromString(string(), kind());
}

// Takes the first line that has something on it, without leading blanks and cut at 40 units: "\n
// Hello\nWorld" gives "Hello". Empty text gives a localized placeholder chosen by kind, while text
// made only of blanks and line breaks gives "".
QString SyncNote::autoTitleFromString(const QString &text, int kind)
{
    if (text.isEmpty()) {
        switch (kind) {
        case PlainTextKind:
        case RichTextKind: return localized(QStringLiteral("untitled text"));
        case ImageKind: return localized(QStringLiteral("untitled image"));
        case AudioKind: return localized(QStringLiteral("untitled audio"));
        case MovieKind: return localized(QStringLiteral("untitled movie"));
        default: return localized(QStringLiteral("unknown type"));
        }
    }
    QString title(QLatin1String(""));
    for (const QChar ch : text) {
        if (title.size() >= kMaxTitleUnits)
            break;
        const char16_t unit = ch.unicode();
        if (unit == '\n' || unit == '\r') {
            // A line break ends the title once it has begun; before that it is skipped as a blank
            // line.
            if (!title.isEmpty())
                break;
            continue;
        }
        if ((unit == ' ' || unit == '\t') && title.isEmpty())
            continue;
        title += ch;
    }
    return title;
}

QByteArray SyncNote::jpeg(double quality) const
{
    if (!isImage())
        return {};
    const QImage image = QImage::fromData(data());
    // Content that can't be decoded as an image gives an empty result, the same as a note of
    // another kind.
    if (image.isNull())
        return {};
    return KxNSImageExtensions::jpeg(image, quality);
}

QByteArray SyncNote::wav() const
{
    if (!isAudio())
        return {};
    // The original file name is passed along with the bytes, and the result is tested before it is
    // dereferenced.
    const auto movie = KxQTUtils::movieFromData(data(), origFilename());
    if (!movie)
        return {};
    return KxQTUtils::wavFromMovie(*movie);
}

QByteArray SyncNote::dataForFile(LineEndings lineEndings) const
{
    switch (kind()) {
    case PlainTextKind:
        // The line ending choice matters for plain text only. Any value but Windows writes the
        // text with its line breaks untouched, as UTF-16 with a mark.
        if (lineEndings == LineEndings::Windows)
            return KxNSStringExtensions::dataWithWindowsLineEndings(string());
        return utf16DataWithMark(string());
    case ImageKind:
        return jpeg();
    case AudioKind:
        return wav();
    case RichTextKind:
        return Kx::Rtf::write(*attributedString());
    default:
        // Movies, PDFs, web archives and unknown kinds are exported as the stored bytes.
        return data();
    }
}

QString SyncNote::preferredFileExtension(int kind, const QString &originalPath)
{
    // The original extension wins over the kind's own, so an image that came from "photo.png" gets
    // "png", not "jpg".
    const QString extension = pathExtension(originalPath);
    if (!extension.isEmpty())
        return extension;
    switch (kind) {
    case PlainTextKind: return QStringLiteral("txt");
    case ImageKind: return QStringLiteral("jpg");
    case AudioKind: return QStringLiteral("wav");
    case MovieKind: return QStringLiteral("mov");
    case RichTextKind: return QStringLiteral("rtf");
    case PdfKind: return QStringLiteral("pdf");
    default: return QString(QLatin1String(""));
    }
}

QString SyncNote::preferredFilename(const QString &givenTitle, FilenameCheck check, int kind,
                                    const QString &originalPath)
{
    QString title = givenTitle;
    if (check == FilenameCheck::MakeValid && !title.isEmpty())
        title = KxNSStringExtensions::windowsValidFilename(title);
    // Tested after the clean-up, since that may leave nothing of the title. The original file name
    // comes next, and the localized name is used only without a path.
    if (title.isEmpty())
        title = !originalPath.isEmpty() ? lastPathComponent(originalPath) : localized(QStringLiteral("Untitled Note"));

    QString extension = pathExtension(originalPath);
    if (extension.isEmpty())
        extension = preferredFileExtension(kind, originalPath);
    // Plain text is named "txt" whatever the original extension was.
    if (kind == PlainTextKind)
        extension = QStringLiteral("txt");

    // An extension already in the title is removed so that it isn't doubled: "report.doc" for a
    // plain text note ends up as "report.txt".
    QString base = deletingPathExtension(title);
    if (base.isEmpty())
        base = Kx::Bundle::mainBundle().localizedString(QStringLiteral("Untitled Note"));

    // The extra byte is the dot. With "jpg" that reserves 4 bytes and leaves 251 for the base.
    const qsizetype extensionBytes = extension.isEmpty() ? 0 : extension.toUtf8().size() + 1;
    // Only the base is shortened, so the extension survives intact; qMax() keeps the allowance
    // from going negative when the extension alone is over the limit.
    base = cutToUtf8Bytes(base, qMax<qsizetype>(0, kMaxFilenameBytes - extensionBytes));
    return extension.isEmpty() ? base : base + QLatin1Char('.') + extension;
}
