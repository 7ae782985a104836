/*
 * Keeps a note's content as a kind number plus one block of bytes, from which its text, picture,
 * export file and pasteboard forms are worked out. The content setters store the kind, then the
 * data, and stamp the modification date last; loading a file with its properties overwrites that
 * stamp with the file's own dates. The title is the stored one or, when that is empty, one derived
 * from the content and cached, so a content change has to drop the cache. Moving between
 * categories goes through the categories' own add and remove methods.
 */
#include "Memo.h"

#include "Category.h"
#include "ObjContextLocker.h"

#include <AtomicFile.h>
#include <Bundle.h>
#include <KxFileInfo.h>
#include <KxNSImageExtensions.h>
#include <ObjectContext.h>
#include <PropertyList.h>
#include <RtfCodec.h>
#include <Rtfd.h>
#include <SyncNote.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QMimeData>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QUrl>

const QString Memo::kPrivatePasteboardType =
    QStringLiteral("application/x-com.kestrix.scriblet.pasteboard.notesarray");
const QString Memo::kRtfdPasteboardType = QStringLiteral("application/x-kestrix-rtfd");

namespace {

const QString kFileNamesType = QStringLiteral("text/uri-list");
const QString kStringType = QStringLiteral("text/plain");
const QString kRtfType = QStringLiteral("text/rtf");
// Our stand-in for the picture type of the original pasteboards.
const QString kPictType = QStringLiteral("image/png");
const QString kTiffType = QStringLiteral("image/tiff");
constexpr int kSummaryLength = 100;

QString localized(const char *key)
{
    return Kx::Bundle::mainBundle().localizedString(QString::fromUtf8(key));
}

// The mark is written in the machine's own byte order, like the text after it, so the two agree on
// any machine and decodeUtf16() can tell which was used. On a little-endian machine "A" becomes FF
// FE 41 00, and an empty text still becomes the two bytes of the mark.
QByteArray utf16WithByteOrderMark(const QString &text)
{
    QByteArray bytes;
    const char16_t mark = 0xFEFF;
    bytes.append(reinterpret_cast<const char *>(&mark), sizeof mark);
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
    return bytes;
}

QString decodeUtf16(const QByteArray &bytes)
{
    const quint16 mark = Memo::isBOMInBytes(bytes);
    if (mark == 0xFFFE)
        return QStringDecoder(QStringConverter::Utf16LE)(bytes.mid(2));
    if (mark == 0xFEFF)
        return QStringDecoder(QStringConverter::Utf16BE)(bytes.mid(2));
    // Without a mark Qt assumes the machine's byte order.
    return QStringDecoder(QStringConverter::Utf16)(bytes);
}

// A byte order mark decides for UTF-16; otherwise the bytes must be valid UTF-8. Nothing is
// returned when they are not, which lets the caller choose its own fallback, while empty input
// gives an empty text.
std::optional<QString> decodeText(const QByteArray &bytes)
{
    if (bytes.size() >= 2 && Memo::isBOMInBytes(bytes))
        return decodeUtf16(bytes);
    QStringDecoder utf8(QStringConverter::Utf8);
    // Assigning to a QString is what runs the decoder, so hasError() means something only after
    // this line.
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

// An image that cannot be encoded gives empty bytes.
QByteArray imageBytes(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format))
        return {};
    return bytes;
}

} // namespace

// ---- attributes

int Memo::kind() const
{
    const QVariant stored = getForKey(QStringLiteral("kind"));
    // A note with no stored kind counts as text.
    return stored.isValid() ? stored.toInt() : TextKind;
}

void Memo::setKind(int kind)
{
    set(kind, QStringLiteral("kind"));
}

// Numbers outside the known range collapse to UnknownKind, so setKindFromString() cannot store a
// kind the switches here have no case for.
int Memo::memoKindFromNum(int number)
{
    return number >= UnknownKind && number <= RichTextKind ? number : UnknownKind;
}

QString Memo::memoKindAsString() const
{
    // The table of names starts one place before kind 0, so kind 0 reads entry 1. An index outside
    // the table gives a null string.
    return SyncNote::noteKindStrings().value(memoKind() + 1);
}

void Memo::setKindFromString(const QString &kindString)
{
    setKind(memoKindFromNum(SyncNote::kindFromString(kindString)));
}

QByteArray Memo::data() const
{
    return getForKey(QStringLiteral("data")).toByteArray();
}

void Memo::setData(const QByteArray &data)
{
    set(data.isNull() ? QByteArray("") : data, QStringLiteral("data"));
}

QString Memo::origFilePath() const
{
    return getForKey(QStringLiteral("origFilePath")).toString();
}

void Memo::setOrigFilePath(const QString &path)
{
    set(path.isNull() ? QString(QLatin1String("")) : path, QStringLiteral("origFilePath"));
}

QDateTime Memo::dateCreated() const
{
    return getForKey(QStringLiteral("dateCreated")).toDateTime();
}

// An invalid date is replaced by the current time, so a record or file without a usable date still
// leaves the note with one.
void Memo::setDateCreated(const QDateTime &date)
{
    set(date.isValid() ? date : QDateTime::currentDateTimeUtc(), QStringLiteral("dateCreated"));
}

QDateTime Memo::dateModified() const
{
    return getForKey(QStringLiteral("dateModified")).toDateTime();
}

void Memo::setDateModified(const QDateTime &date)
{
    set(date.isValid() ? date : QDateTime::currentDateTimeUtc(), QStringLiteral("dateModified"));
}

QString Memo::dateCreatedString() const
{
    // The date is converted to local time before the day is taken: a note made at 23:30 UTC shows
    // the next day in a zone two hours ahead.
    return QLocale().toString(dateCreated().toLocalTime().date(), QLocale::ShortFormat);
}

QString Memo::dateModifiedString() const
{
    return QLocale().toString(dateModified().toLocalTime().date(), QLocale::ShortFormat);
}

bool Memo::privateMemo() const
{
    return getForKey(QStringLiteral("private")).toBool();
}

void Memo::setPrivateMemo(bool isPrivate)
{
    set(isPrivate, QStringLiteral("private"));
}

int Memo::numWords() const
{
    return getForKey(QStringLiteral("numWords")).toInt();
}

void Memo::setNumWords(int count)
{
    set(count, QStringLiteral("numWords"));
}

int Memo::position() const
{
    return getForKey(QStringLiteral("position")).toInt();
}

void Memo::setPosition(int position)
{
    set(position, QStringLiteral("position"));
}

void Memo::touch()
{
    setDateModified(QDateTime::currentDateTimeUtc());
}

// ---- category

Category *Memo::category() const
{
    return dynamic_cast<Category *>(toOne(QStringLiteral("category")));
}

// Passing null, or a category that does not take notes, leaves the note without a category.
void Memo::setCategory(Category *newCategory)
{
    Category *current = category();
    if (newCategory && newCategory->allowsMemos()) {
        // Leaving early for the same category avoids a needless remove and add, each of which
        // rewrites the category's note count.
        if (current && current->compare(newCategory) == 0)
            return;
        // The old category lets go first, while the note still belongs to it, so that its count
        // goes down before the new one's goes up.
        if (current)
            current->removeMemo(this);
        newCategory->addMemo(this);
        return;
    }
    if (current)
        current->removeMemo(this);
    setToOne(QStringLiteral("category"), nullptr);
}

QString Memo::categoryString() const
{
    Category *holder = category();
    return holder ? holder->title() : QString();
}

// The relationship travels as a list, though a note has at most one category: the list holds one
// UUID or is empty.
QStringList Memo::categoriesForSync() const
{
    Category *holder = category();
    return holder ? QStringList{holder->uuidString()} : QStringList{};
}

// ---- title and text

QString Memo::_title() const
{
    return getForKey(QStringLiteral("title")).toString();
}

// Not const, because it may fill the cache; const callers cast for that reason. The cache serves
// both a title that was set and a derived one, and it wins over the stored value, so every path
// that changes either source has to clear it. An empty derived title is not kept in effect: the
// next call derives it again.
QString Memo::title()
{
    if (!mCachedTitle.isEmpty())
        return mCachedTitle;
    const QString stored = _title();
    if (!stored.isEmpty())
        return stored;
    mCachedTitle = SyncNote::autoTitleFromString(summary(), memoKind());
    return mCachedTitle;
}

// An empty title is stored as such and means "derive one": title() then builds it from the content
// on the next read. The cache is cleared first so that no earlier title survives.
void Memo::setTitle(const QString &title)
{
    mCachedTitle.clear();
    if (!title.isEmpty())
        mCachedTitle = title;
    set(title.isNull() ? QString(QLatin1String("")) : title, QStringLiteral("title"));
}

void Memo::setAutoTitle()
{
    setTitle(QLatin1String(""));
}

bool Memo::isUsingAutoTitle() const
{
    return _title().isEmpty();
}

// New data makes a derived title stale, so it is dropped; a title that was set is left alone. The
// title written here comes back, if at all, under another key, so this does not call itself again.
void Memo::didChangeValueForKey(const QString &key)
{
    if (key == QLatin1String("data") && isUsingAutoTitle())
        setAutoTitle();
}

// Splits the text at word boundaries and counts the pieces holding at least one letter or digit.
// "Hi, 42!" gives 2: the comma, the space and the exclamation mark are pieces too, but hold
// neither.
int Memo::countWords(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    int words = 0;
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        if (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem) {
            for (qsizetype i = start; i < end; ++i) {
                if (text[i].isLetterOrNumber()) {
                    ++words;
                    break;
                }
            }
        }
        // The start moves on at every boundary, counted or not; otherwise a skipped piece would be
        // joined to the next one.
        start = end;
    }
    return words;
}

void Memo::setString(const QString &text)
{
    const QString value = text.isNull() ? QString(QLatin1String("")) : text;
    setKind(TextKind);
    setData(utf16WithByteOrderMark(value));
    setNumWords(countWords(value));
    // The stored title is empty here, so the cache can only hold one derived from the old text.
    if (isUsingAutoTitle())
        mCachedTitle.clear();
    touch();
}

void Memo::setRich(const QByteArray &rtfd)
{
    setKind(RichTextKind);
    setData(rtfd.isNull() ? QByteArray("") : rtfd);
    if (isUsingAutoTitle())
        mCachedTitle.clear();
    touch();
}

// Text that cannot be read comes back empty. The other kinds answer with a localized word, which
// also reaches title() through summary() and so names an untitled picture or sound.
QString Memo::string() const
{
    switch (memoKind()) {
    case TextKind:
        return decodeUtf16(data());
    case RichTextKind:
        return rtfdToPlainText(data()).value_or(QString());
    case ImageKind:
        return localized("image");
    case AudioKind:
        return localized("audio");
    case MovieKind:
        return localized("movie");
    default:
        return localized("n/a");
    }
}

QString Memo::summary() const
{
    const QString text = string();
    // Only real text is cut, to its first 100 UTF-16 units; the localized words for other kinds
    // pass whole.
    if (memoKind() == TextKind || memoKind() == RichTextKind)
        return text.left(kSummaryLength);
    return text;
}

void Memo::setImage(const QImage &image)
{
    setKind(ImageKind);
    // The data no longer comes from a file. The empty path also matters later: dataForExport()
    // re-encodes only pictures that have none.
    setOrigFilePath({});
    setData(KxNSImageExtensions::jpeg(image, 1.0));
    touch();
}

void Memo::setAudio(const QByteArray &movieData)
{
    setKind(AudioKind);
    setOrigFilePath({});
    setData(movieData);
    touch();
}

QImage Memo::image() const
{
    const QByteArray bytes = data();
    return bytes.isEmpty() ? QImage() : QImage::fromData(bytes);
}

std::optional<KxQTUtils::Movie> Memo::movie() const
{
    const QByteArray bytes = data();
    if (bytes.isEmpty())
        return std::nullopt;
    return KxQTUtils::movieFromData(bytes, KxFileInfo(origFilePath()).name());
}

// Picks the unit by size and divides in steps of 1024: 1023 stays in B, 1536 becomes 1.5 KB. Just
// below a limit rounding can reach 1,024, as 1048575 bytes give 1,024 KB rather than 1 MB.
QString Memo::sizeForDisplay(qint64 n)
{
    float value;
    const char *unit;
    if (n <= 1023) {
        value = float(n);
        unit = "B";
    } else if (n <= 1048575) {
        value = float(n) / 1024.0f;
        unit = "KB";
    } else if (n >= 1073741824) {
        value = float(n) / 1073741824.0f;
        unit = "GB";
    } else {
        value = float(n) / 1048576.0f;
        unit = "MB";
    }
    // "#,##0.#": grouped, at most one decimal, none when it is zero.
    QLocale locale;
    QString number = locale.toString(double(value), 'f', 1);
    // The ending is built from the locale's own decimal point and zero, so "2,0" is shortened to
    // "2" where a comma is used.
    const QString zero = locale.decimalPoint() + locale.zeroDigit();
    if (number.endsWith(zero))
        number.chop(zero.size());
    // The localized "%@ %@" joins number and unit; its placeholders are
    // filled in order, so a translation may not reorder them.
    QString text = localized("%@ %@");
    for (const QString &part : {number, localized(unit)}) {
        const qsizetype at = text.indexOf(QLatin1String("%@"));
        if (at < 0)
            break;
        text.replace(at, 2, part);
    }
    return text;
}

// ---- files

void Memo::setPropertiesFromFile(const KxFileInfo &file)
{
    QFileInfo info(file.path());
    setOrigFilePath(file.path());
    setTitle(file.name());
    const QDateTime born = info.birthTime();
    // Some file systems record no creation time; the modification time then stands in for it.
    setDateCreated(born.isValid() ? born : info.lastModified());
    setDateModified(info.lastModified());
}

// Shared by pictures, sounds and films: the bytes are kept as they are in the file, and a file
// that cannot be read counts as empty.
bool Memo::setContentFromFile(int kind, const KxFileInfo &file, bool updateProperties)
{
    setKind(kind);
    setData(file.fileContents().value_or(QByteArray("")));
    // This must come before the properties are taken over, since those replace the new stamp with
    // the file's modification date.
    touch();
    if (updateProperties)
        setPropertiesFromFile(file);
    else
        setOrigFilePath({});
    return true;
}

bool Memo::setImageFromFile(const KxFileInfo &file, bool updateProperties)
{
    return setContentFromFile(ImageKind, file, updateProperties);
}

bool Memo::setMovieFromFile(const KxFileInfo &file, bool updateProperties)
{
    bool audioOnly = false;
    KxQTUtils::isMovieFile(file, &audioOnly);
    // The kind follows the flag filled in by the call above: a file with sound only becomes an
    // audio note.
    return setContentFromFile(audioOnly ? AudioKind : MovieKind, file, updateProperties);
}

// Every file read here ends as a plain text note, RTF included, because setString() sets the kind.
// Files without the rtf extension are decoded directly, and bytes that are not valid text give an
// empty note.
bool Memo::setStringFromFile(const KxFileInfo &file, bool updateProperties)
{
    const QByteArray bytes = file.fileContents().value_or(QByteArray());
    std::optional<QString> text;
    if (file.extension().compare(QLatin1String("rtf"), Qt::CaseInsensitive) != 0) {
        text = decodeText(bytes).value_or(QString(QLatin1String("")));
    } else {
        text = rtfToPlainText(bytes);
        if (!text) {
            // Not readable as a document: take the bytes as text, as UTF-8
            // when they are, else in the 8-bit fallback encoding.
            text = decodeText(bytes);
            if (!text && !bytes.isEmpty())
                text = QString::fromLatin1(bytes);
        }
    }
    if (text)
        setString(*text);
    setOrigFilePath(file.path());
    if (updateProperties)
        setPropertiesFromFile(file);
    return true;
}

// The note's present kind, not the file, decides how the file is read, so it must be set
// beforehand. A rich text note turns into a plain one on this path, and an unknown kind leaves the
// note untouched.
bool Memo::readFromFile(const KxFileInfo &file)
{
    switch (kind()) {
    case ImageKind:
        return setImageFromFile(file, true);
    case AudioKind:
    case MovieKind:
        return setMovieFromFile(file, true);
    case TextKind:
    case RichTextKind:
        return setStringFromFile(file, true);
    default:
        return false;
    }
}

QString Memo::preferredFileExtension() const
{
    if (memoKind() == TextKind)
        return QStringLiteral("txt");
    return SyncNote::preferredFileExtension(memoKind(), origFilePath());
}

// The check looks at the last suffix only: "v1.2" becomes "v1.2.txt", while "list.TXT" is kept.
QString Memo::preferredFilename() const
{
    QString name = SyncNote::preferredFilename(const_cast<Memo *>(this)->title(), memoKind(), origFilePath());
    if (memoKind() == TextKind && QFileInfo(name).suffix().compare(QLatin1String("txt"), Qt::CaseInsensitive) != 0)
        name += QStringLiteral(".txt");
    return name;
}

// A picture without an original file may be stored in another format, such as the PNG taken from a
// pasteboard, so it goes out as JPEG at full quality. Other content, including pictures loaded
// with their file's properties, leaves byte for byte.
QByteArray Memo::dataForExport() const
{
    if (memoKind() == ImageKind && origFilePath().isEmpty()) {
        const QImage picture = image();
        return picture.isNull() ? QByteArray() : KxNSImageExtensions::jpeg(picture, 1.0);
    }
    return data();
}

bool Memo::writeToFile(const KxFileInfo &file)
{
    auto written = Kx::writeFileAtomically(file.path(), dataForExport());
    if (!written)
        qWarning("Scriblet: the note could not be written to \"%s\": %s", qUtf8Printable(file.path()),
                 qUtf8Printable(written.message()));
    return written.isOk();
}

// Gives nothing when the write fails; the pasteboard methods rely on that to leave such a note out
// of their file lists.
std::optional<KxFileInfo> Memo::exportToFolder(const KxFileInfo &folder)
{
    const KxFileInfo target = folder.find(folder.uniqueFilename(preferredFilename()));
    if (!writeToFile(target))
        return std::nullopt;
    return target;
}

// ---- conversions

std::optional<QByteArray> Memo::rtfToRTFD(const QByteArray &rtf)
{
    QTextDocument document;
    if (!Kx::Rtf::read(rtf, &document))
        return std::nullopt;
    return Kx::Rtfd::dataFromDocument(document);
}

std::optional<QByteArray> Memo::rtfdToRTF(const QByteArray &rtfd)
{
    QTextDocument document;
    if (!Kx::Rtfd::readData(rtfd, &document))
        return std::nullopt;
    return Kx::Rtf::write(document);
}

std::optional<QString> Memo::rtfToPlainText(const QByteArray &rtf)
{
    QTextDocument document;
    // The look at the bytes comes first, so plain text in a file named .rtf is refused here and
    // setStringFromFile() can take it as text.
    if (!Kx::Rtf::looksLikeRtf(rtf) || !Kx::Rtf::read(rtf, &document))
        return std::nullopt;
    return document.toPlainText();
}

std::optional<QString> Memo::rtfdToPlainText(const QByteArray &rtfd)
{
    QTextDocument document;
    if (!Kx::Rtfd::readData(rtfd, &document))
        return std::nullopt;
    return document.toPlainText();
}

// The result spells the two bytes in the order they stand, not the character they encode: FF FE
// gives 0xFFFE and means little-endian, FE FF gives 0xFEFF and means big-endian. Anything else, or
// fewer than two bytes, gives 0.
quint16 Memo::isBOMInBytes(const QByteArray &bytes)
{
    if (bytes.size() < 2)
        return 0;
    const auto a = quint8(bytes[0]);
    const auto b = quint8(bytes[1]);
    if (a == 0xFF && b == 0xFE)
        return 0xFFFE;
    if (a == 0xFE && b == 0xFF)
        return 0xFEFF;
    return 0;
}

// ---- pasteboard

QStringList Memo::graphicsFileTypes()
{
    QStringList types;
    // The list depends on the image plugins Qt finds at run time.
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        types.append(QString::fromLatin1(format));
    return types;
}

QStringList Memo::graphicsTypes()
{
    return {kPictType};
}

QStringList Memo::textFileTypes()
{
    return {QStringLiteral("txt"), QStringLiteral("text"), QStringLiteral("rtf"), QStringLiteral("rtfd")};
}

QStringList Memo::textPasteboardTypes()
{
    return {kRtfdPasteboardType, kRtfType, kStringType};
}

QStringList Memo::textTypes()
{
    return textFileTypes() + textPasteboardTypes();
}

// The order is the order of preference: canInitFromPasteboard() takes the first type present, so
// the application's own notes win over files, files over pictures, and rich text over plain.
QStringList Memo::readablePasteboardTypes()
{
    return QStringList{kPrivatePasteboardType, kFileNamesType} + graphicsTypes() + textTypes();
}

// Both outputs are optional and are set even when the answer is false. A pasteboard offering an
// image under no listed type gives true with an empty bestType.
bool Memo::canInitFromPasteboard(const QMimeData *pasteboard, bool *canMove, QString *bestType)
{
    if (canMove)
        *canMove = pasteboard && pasteboard->hasFormat(kPrivatePasteboardType);
    if (bestType)
        bestType->clear();
    if (!pasteboard)
        return false;
    for (const QString &type : readablePasteboardTypes()) {
        if (pasteboard->hasFormat(type)) {
            if (bestType)
                *bestType = type;
            return true;
        }
    }
    return pasteboard->hasImage();
}

bool Memo::readFromPasteboard(const QMimeData *pasteboard, const QString &type)
{
    // Rich text from a pasteboard is reduced to plain text, and text that cannot be read makes an
    // empty note.
    if (type == kRtfdPasteboardType) {
        setString(rtfdToPlainText(pasteboard->data(type)).value_or(QString()));
        return true;
    }
    if (type == kRtfType) {
        setString(rtfToPlainText(pasteboard->data(type)).value_or(QString()));
        return true;
    }
    if (type == kStringType) {
        setString(pasteboard->text());
        return true;
    }
    QByteArray bytes = pasteboard->data(type);
    // When the type's bytes are no image, as with an empty type, the image Qt holds itself is
    // taken and encoded as PNG.
    if (QImage::fromData(bytes).isNull() && pasteboard->hasImage())
        bytes = imageBytes(qvariant_cast<QImage>(pasteboard->imageData()), "PNG");
    if (!QImage::fromData(bytes).isNull()) {
        setKind(ImageKind);
        setOrigFilePath({});
        setData(bytes);
        touch();
    }
    return false;
}

QStringList Memo::writablePasteboardTypes() const
{
    switch (memoKind()) {
    case TextKind:
        return {kPrivatePasteboardType, kStringType, kFileNamesType};
    case ImageKind:
        return {kPrivatePasteboardType, kPictType, kTiffType, kFileNamesType};
    case AudioKind:
    case MovieKind:
        return {kPrivatePasteboardType, kFileNamesType};
    default:
        return {};
    }
}

// Returns the types offered, in writing order; a picture that cannot be decoded or a file that
// cannot be written drops its type and the rest go on.
QStringList Memo::writeToPasteboard(QMimeData *pasteboard)
{
    QStringList written;
    for (const QString &type : writablePasteboardTypes()) {
        if (type == kPrivatePasteboardType) {
            writePrivateMemos({this}, pasteboard);
        } else if (type == kStringType) {
            pasteboard->setText(string());
        } else if (type == kPictType || type == kTiffType) {
            const QImage picture = image();
            if (picture.isNull())
                continue;
            pasteboard->setData(type, imageBytes(picture, type == kPictType ? "PNG" : "TIFF"));
        } else if (type == kFileNamesType) {
            // A file promise, kept at once: the note as a file in the
            // temporary folder.
            auto file = exportToFolder(KxFileInfo::tempFolder());
            if (!file)
                continue;
            pasteboard->setUrls({QUrl::fromLocalFile(file->path())});
        }
        written.append(type);
    }
    return written;
}

// One note is offered in all the forms of its kind; several are offered only as private UUIDs and
// exported files. Notes whose export fails are left out of the files, and if none remain the
// answer is false, although the UUIDs are already on the pasteboard.
bool Memo::writeMemos(const QList<Memo *> &memos, QMimeData *pasteboard)
{
    if (memos.isEmpty())
        return false;
    if (memos.size() == 1)
        return !memos.first()->writeToPasteboard(pasteboard).isEmpty();
    writePrivateMemos(memos, pasteboard);
    QList<QUrl> urls;
    for (Memo *memo : memos)
        if (auto file = memo->exportToFolder(KxFileInfo::tempFolder()))
            urls.append(QUrl::fromLocalFile(file->path()));
    if (urls.isEmpty())
        return false;
    pasteboard->setUrls(urls);
    return true;
}

// Only the UUIDs are written, not the content, so the reader has to look the notes up again
// through its resolver.
void Memo::writePrivateMemos(const QList<Memo *> &memos, QMimeData *pasteboard)
{
    QVariantList uuids;
    for (Memo *memo : memos)
        uuids.append(memo->uuidString());
    auto plist = Kx::writePropertyList(uuids, Kx::PropertyListFormat::Xml);
    if (plist)
        pasteboard->setData(kPrivatePasteboardType, plist.value());
}

// No value means the private type is absent; an empty list means it is there but unreadable, or
// names no note the resolver finds. UUIDs without a note are skipped.
std::optional<QList<Memo *>> Memo::privateMemosFromPasteboard(const QMimeData *pasteboard,
                                                               const UUIDResolver &resolve)
{
    if (!pasteboard || !pasteboard->hasFormat(kPrivatePasteboardType))
        return std::nullopt;
    QList<Memo *> memos;
    auto plist = Kx::readPropertyList(pasteboard->data(kPrivatePasteboardType));
    if (!plist)
        return memos;
    for (const QVariant &uuid : plist->toList())
        if (Memo *memo = resolve ? resolve(uuid.toString()) : nullptr)
            memos.append(memo);
    return memos;
}

// ---- order, sync, copy

int Memo::compareKind(const Memo *other) const
{
    // A missing note compares as coming after this one.
    if (!other)
        return -1;
    const int a = kind();
    const int b = other->kind();
    return a < b ? -1 : a > b ? 1 : 0;
}

int Memo::compareName(Memo *other)
{
    if (!other)
        return -1;
    // Compares the titles as displayed, derived ones included, ignoring case: "apple" and "Apple"
    // are equal.
    const int c = title().compare(other->title(), Qt::CaseInsensitive);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Maps each sync field to a key that valueForKey() answers. The title goes by "_title", the stored
// value, so a derived title is sent as empty rather than as if it had been chosen.
QMap<QString, QString> Memo::syncAttributeNames() const
{
    QMap<QString, QString> names{
        {QStringLiteral("title"), QStringLiteral("_title")},
        {QStringLiteral("position"), QStringLiteral("position")},
        {QStringLiteral("content"), QStringLiteral("data")},
        {QStringLiteral("dateCreated"), QStringLiteral("calendarDateCreated")},
        {QStringLiteral("dateModified"), QStringLiteral("calendarDateModified")},
        {QStringLiteral("noteKind"), QStringLiteral("memoKindAsString")},
        {QStringLiteral("origFilePath"), QStringLiteral("origFilePath")},
        {QStringLiteral("private"), QStringLiteral("privateMemo")}};
    // Where both maps have a field, the base class's entry replaces the one above.
    names.insert(nightwickManagedObject::syncAttributeNames());
    return names;
}

QMap<QString, QString> Memo::syncRelationshipNames() const
{
    QMap<QString, QString> names{{QStringLiteral("category"), QStringLiteral("categoriesForSync")}};
    names.insert(nightwickManagedObject::syncRelationshipNames());
    return names;
}

// Most fields missing from the record keep their present value, but the title is set regardless:
// the given name wins, then the record's title, and with neither the note gets a derived one.
void Memo::updateFromSyncRecord(const QVariantMap &record, const QString &name)
{
    if (record.contains(QStringLiteral("uuid")))
        setUUID(record.value(QStringLiteral("uuid")).toString());
    setTitle(!name.isEmpty() ? name : record.value(QStringLiteral("title")).toString());
    if (record.contains(QStringLiteral("position")))
        setPosition(record.value(QStringLiteral("position")).toInt());
    // The content is read only together with its kind, since the bytes cannot be interpreted
    // without it.
    if (record.contains(QStringLiteral("noteKind"))) {
        setKindFromString(record.value(QStringLiteral("noteKind")).toString());
        setData(record.value(QStringLiteral("content")).toByteArray());
    }
    if (record.contains(QStringLiteral("origFilePath")))
        setOrigFilePath(record.value(QStringLiteral("origFilePath")).toString());
    if (record.contains(QStringLiteral("dateCreated")))
        setDateCreated(record.value(QStringLiteral("dateCreated")).toDateTime());
    const QDateTime modified = record.value(QStringLiteral("dateModified")).toDateTime();
    // The creation date is the fallback, so it has to be taken from the record before this line.
    setDateModified(modified.isValid() ? modified : dateCreated());
    if (record.contains(QStringLiteral("private")))
        setPrivateMemo(record.value(QStringLiteral("private")).toBool());
}

// The lock is held until the method returns, covering both the insertion and the copying. Without
// a store the placement is left to the context, and no category is set on the copy here.
nightwickManagedObject *Memo::copyToContext(Kx::ObjectContext *context, Kx::PersistentStore *store)
{
    ObjContextLocker locker(context, QStringLiteral("Memo, copyToContext:"));
    auto *copy = dynamic_cast<Memo *>(context->insertNewObject(entityName()));
    if (!copy)
        return nullptr;
    if (store)
        context->assignObjectToStore(copy, store);
    copy->copyAttributesFromObject(this);
    return copy;
}

QString Memo::description() const
{
    auto *self = const_cast<Memo *>(this);
    // All four values are filled in by one call, so a title containing "%2" is not itself
    // expanded.
    return QStringLiteral("Note: '%1' kind='%2' id='%3' category='%4'")
        .arg(self->title(), memoKindAsString(), uuidString(), categoryString());
}

QString Memo::longDescription() const
{
    auto *self = const_cast<Memo *>(this);
    return QStringLiteral("Note:\n   title='%1'\n   kind='%2'\n   id='%3'\n   category='%4'")
        .arg(self->title(), memoKindAsString(), uuidString(), categoryString());
}

// Derived values are answered here and other keys go to the base class. "title" gives the title as
// displayed, "_title" the stored one, which may be empty.
QVariant Memo::valueForKey(const QString &key) const
{
    auto *self = const_cast<Memo *>(this);
    if (key == QLatin1String("title"))
        return self->title();
    if (key == QLatin1String("_title"))
        return _title();
    if (key == QLatin1String("uuidString"))
        return uuidString();
    if (key == QLatin1String("string"))
        return string();
    if (key == QLatin1String("categoryString"))
        return categoryString();
    if (key == QLatin1String("summary"))
        return summary();
    if (key == QLatin1String("memoKindAsString"))
        return memoKindAsString();
    if (key == QLatin1String("privateMemo"))
        return privateMemo();
    if (key == QLatin1String("calendarDateCreated"))
        return dateCreated();
    if (key == QLatin1String("calendarDateModified"))
        return dateModified();
    if (key == QLatin1String("categoriesForSync"))
        return categoriesForSync();
    if (key == QLatin1String("size"))
        return size();
    if (key == QLatin1String("kind"))
        return kind();
    return nightwickManagedObject::valueForKey(key);
}

void Memo::awakeFromInsert()
{
    nightwickManagedObject::awakeFromInsert();
    mCachedTitle.clear();
}

void Memo::awakeFromFetch()
{
    // The stored title or data may differ from what the cache was built on, so the title is worked
    // out afresh.
    mCachedTitle.clear();
}

void Memo::didTurnIntoFault()
{
    // Once the values are released the cache must not outlive them, because title() would return
    // it without looking at the store.
    mCachedTitle.clear();
}
