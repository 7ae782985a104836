/*
 * Converts a QTextDocument to RTF and back. Writing walks the blocks and fragments into a body
 * first, collecting fonts, colours and attachments on the way, and afterwards puts the header with
 * the finished tables in front. Reading is a single pass over the bytes: an opening brace saves
 * the formatting state and a closing one restores it, and the state's destination decides whether
 * characters become document text, a table entry, a link instruction or an attachment name, or are
 * dropped. Text gathers in a buffer and is inserted at the cursor with the format in force when it
 * is flushed.
 */
#include "RtfCodec.h"

#include <QBuffer>
#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>
#include <QVariant>

#include <algorithm>

namespace Kx::Rtf {

namespace {

// A private destination, written after \* so that other readers skip the whole group. The reader
// below lists it among the starred destinations it does know.
constexpr char kAttachmentDestination[] = "kxattachment";

// ---- writing ---------------------------------------------------------------

void appendEscaped(QByteArray &out, const QString &text)
{
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        switch (unit) {
        case '\\': out += "\\\\"; continue;
        case '{': out += "\\{"; continue;
        case '}': out += "\\}"; continue;
        case '\t': out += "\\tab "; continue;
        case 0x2028: case '\n': out += "\\line "; continue;
        case 0x2029: out += "\\par\n"; continue;
        default: break;
        }
        if (unit >= 0x20 && unit < 0x80) {
            out += char(unit);
        } else if (unit < 0x20) {
            // Other control characters have no meaning in running text.
        } else {
            // \uN takes a signed 16-bit number; "?" is the fallback older
            // readers show. Surrogate halves are written one by one.
            out += "\\u" + QByteArray::number(int(qint16(unit))) + '?';
        }
    }
}

QString fontFamily(const QTextCharFormat &format)
{
    const QStringList families = format.fontFamilies().toStringList();
    return families.isEmpty() ? QString() : families.first();
}

// The fonts and colours used so far, in order of first use. A place in a list is the number
// already written into the body as \f or \cf, so entries must not be reordered or removed before
// the header is written.
struct Tables {
    QStringList fonts;
    QList<QColor> colours;

    int fontIndex(const QString &family)
    {
        int index = fonts.indexOf(family);
        if (index < 0) {
            fonts << family;
            index = int(fonts.size()) - 1;
        }
        return index;
    }
    // Index 0 of the colour table is the reader's default colour.
    int colourIndex(const QColor &colour)
    {
        // Compared by rgb(), which leaves out alpha, so a half-transparent red shares the entry of
        // an opaque one. The first colour gets number 1, after the default entry that write() puts
        // first.
        const QColor rgb = colour.toRgb();
        for (int i = 0; i < colours.size(); ++i)
            if (colours[i].rgb() == rgb.rgb())
                return i + 1;
        colours << rgb;
        return int(colours.size());
    }
};

QString attachmentName(const QString &wanted, const Attachments &taken)
{
    QString name = QFileInfo(wanted).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("Attachment.png");
    const QString base = QFileInfo(name).completeBaseName();
    const QString suffix = QFileInfo(name).suffix();
    // Numbers go before the suffix: with photo.png and photo-1.png taken, the next is photo-2.png.
    // Each image gets its own name, even when its bytes equal a stored one.
    for (int n = 1; taken.contains(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    return name;
}

QByteArray imageBytes(const QTextDocument &document, const QString &name)
{
    // A resource already held as bytes is passed through in its own encoding; only a decoded image
    // is encoded anew, as PNG. A missing one gives empty bytes, and write() still stores and
    // references its name.
    const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(name));
    if (resource.typeId() == QMetaType::QByteArray)
        return resource.toByteArray();
    QImage image = resource.value<QImage>();
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QByteArray runControls(const QTextCharFormat &format, Tables &tables)
{
    QByteArray controls;
    const QString family = fontFamily(format);
    if (!family.isEmpty())
        controls += "\\f" + QByteArray::number(tables.fontIndex(family));
    const double size = format.fontPointSize();
    // \fs counts half points: 10.5 pt is written as \fs21. A size set in pixels has no point size
    // and is left out.
    if (size > 0)
        controls += "\\fs" + QByteArray::number(qRound(size * 2));
    if (format.fontWeight() > QFont::Medium)
        controls += "\\b";
    if (format.fontItalic())
        controls += "\\i";
    if (format.fontUnderline())
        controls += "\\ul";
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush)
        controls += "\\cf" + QByteArray::number(tables.colourIndex(format.foreground().color()));
    return controls;
}

} // namespace

QByteArray write(const QTextDocument &document, AttachmentMode mode, Attachments *attachments)
{
    Tables tables;
    Attachments localAttachments;
    // Without a map from the caller, names still have to be unique within the document, so a local
    // one takes its place. Entries already in the caller's map are kept, and new names avoid them.
    Attachments &stored = attachments ? *attachments : localAttachments;
    QByteArray body;

    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // \par separates paragraphs, so none is written before the first; otherwise a round trip
        // would add an empty paragraph each time.
        if (block != document.begin())
            body += "\\par\n";
        // \pard resets the alignment to left, which the previous paragraph would otherwise pass
        // on; left itself therefore needs no control.
        body += "\\pard";
        switch (block.blockFormat().alignment() & Qt::AlignHorizontal_Mask) {
        case Qt::AlignHCenter: body += "\\qc"; break;
        case Qt::AlignRight: body += "\\qr"; break;
        case Qt::AlignJustify: body += "\\qj"; break;
        default: break;
        }
        body += ' ';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                if (mode != AttachmentMode::Reference)
                    continue;
                const QString wanted = format.toImageFormat().name();
                const QByteArray bytes = imageBytes(document, wanted);
                // One reference per image character of the fragment.
                for (int i = 0; i < fragment.length(); ++i) {
                    const QString name = attachmentName(wanted, stored);
                    stored.insert(name, bytes);
                    body += "{\\*\\" + QByteArray(kAttachmentDestination) + ' ';
                    appendEscaped(body, name);
                    body += '}';
                }
                continue;
            }
            const QByteArray controls = runControls(format, tables);
            // The space ends the last control word; without one it would be text.
            QByteArray run = controls.isEmpty() ? QByteArray("{") : "{" + controls + ' ';
            appendEscaped(run, fragment.text());
            run += '}';
            if (format.isAnchor() && !format.anchorHref().isEmpty()) {
                QByteArray field = "{\\field{\\*\\fldinst{HYPERLINK \"";
                QString href = format.anchorHref();
                // A quote would end the address in the instruction, so it is percent-encoded;
                // appendEscaped deals with braces and backslashes.
                href.replace(QLatin1Char('"'), QStringLiteral("%22"));
                appendEscaped(field, href);
                field += "\"}}{\\fldrslt " + run + "}}";
                run = field;
            }
            body += run;
        }
    }

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0";
    out += "{\\fonttbl";
    if (tables.fonts.isEmpty())
        tables.fonts << QStringLiteral("Helvetica");
    for (int i = 0; i < tables.fonts.size(); ++i) {
        out += "{\\f" + QByteArray::number(i) + "\\fnil ";
        appendEscaped(out, QString(tables.fonts[i]).remove(QLatin1Char(';')));
        out += ";}";
    }
    out += '}';
    if (!tables.colours.isEmpty()) {
        // The bare semicolon is entry 0, the reader's default colour; colours[0] follows as entry
        // 1, as colourIndex() counts.
        out += "{\\colortbl;";
        for (const QColor &c : tables.colours)
            out += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue"
                   + QByteArray::number(c.blue()) + ';';
        out += '}';
    }
    out += '\n';
    out += body;
    out += "}\n";
    return out;
}

bool looksLikeRtf(const QByteArray &data)
{
    return data.startsWith("{\\rtf");
}

// ---- reading ---------------------------------------------------------------

namespace {

// Nesting beyond this is not a document anybody wrote; it only serves to
// exhaust the stack or memory.
constexpr int kMaxDepth = 512;

// What character() does with the text of the current group. A group starts with the destination of
// the one around it, a destination word changes it, and the closing brace brings the outer one
// back.
enum class Destination {
    Text,
    Skip,
    FontTable,
    FontEntry,
    ColourTable,
    FieldInstruction,
    FieldResult,
    Attachment,
};

// Everything a closing brace must undo. run() pushes a copy at an opening brace and closeGroup()
// takes it back, so a setting added here is scoped to its group without further work. A font of -1
// and a halfPoints or colour of 0 mean not set.
struct State {
    Destination destination = Destination::Text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int font = -1;
    int halfPoints = 0;
    int colour = 0;
    int unicodeSkip = 1;
    int fontEntryNumber = -1;
    int fieldIndex = -1; // the field this group belongs to, in Reader::fields
};

// Windows-1252's characters 0x80-0x9F; the rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

QChar fromCp1252(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(kCp1252High[byte - 0x80]);
    return QChar(byte);
}

// Keeps a reference to the input and pointers to the document and attachments, so all of them must
// outlive it. One instance reads once: run(), then finish().
class Reader
{
public:
    Reader(const QByteArray &rtf, QTextDocument *document, const Attachments *attachments)
        : mIn(rtf), mDocument(document), mAttachments(attachments), mCursor(document)
    {
    }

    void run();
    // Text still pending when the input ends without closing its groups.
    void finish() { if (mState.destination == Destination::Text || mState.destination == Destination::FieldResult) flushText(); }

private:
    struct Field {
        QString instruction;
    };

    void control(const QByteArray &word, bool hasParameter, int parameter);
    void character(QChar ch);
    void flushText();
    void closeGroup();
    QTextCharFormat currentFormat() const;
    QString fieldHref(int fieldIndex) const;

    const QByteArray &mIn;
    qsizetype mPos = 0;
    QTextDocument *mDocument;
    const Attachments *mAttachments;
    QTextCursor mCursor;
    State mState;
    QList<State> mStack;
    QMap<int, QString> mFonts;
    QList<QColor> mColours;
    QColor mColourBuilding{0, 0, 0};
    bool mColourHasComponents = false;
    QList<Field> mFields;
    QString mPending;       // text with the current format, not yet inserted
    QString mGroupText;     // text of a font entry, field instruction or attachment
    int mSkipUnits = 0;     // fallback characters still to skip after \uN
    bool mFirstBlock = true;
};

QTextCharFormat Reader::currentFormat() const
{
    // Font, size and colour are set only when the state names usable ones, so a \f number missing
    // from the font table or a \cf past the colour table leaves the document's default. \fs21
    // gives 10.5 pt.
    QTextCharFormat format;
    format.setFontWeight(mState.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(mState.italic);
    format.setFontUnderline(mState.underline);
    if (mState.font >= 0 && mFonts.contains(mState.font))
        format.setFontFamilies({mFonts.value(mState.font)});
    if (mState.halfPoints > 0)
        format.setFontPointSize(mState.halfPoints / 2.0);
    if (mState.colour > 0 && mState.colour < mColours.size() && mColours[mState.colour].isValid())
        format.setForeground(mColours[mState.colour]);
    // The address is looked up when text is inserted, so the instruction's group has to be closed
    // before the link text is flushed.
    if (mState.fieldIndex >= 0) {
        const QString href = fieldHref(mState.fieldIndex);
        if (!href.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(href);
        }
    }
    return format;
}

QString Reader::fieldHref(int fieldIndex) const
{
    if (fieldIndex < 0 || fieldIndex >= mFields.size())
        return {};
    const QString instruction = mFields[fieldIndex].instruction.trimmed();
    if (!instruction.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive))
        return {};
    // 9 is the length of HYPERLINK. If "ab" follows in quotes, the closing quote is at 3 and
    // mid(1, 2) gives ab. Without a closing quote the rest is taken, and without quotes the part
    // up to the first space.
    QString rest = instruction.mid(9).trimmed();
    if (rest.startsWith(QLatin1Char('"'))) {
        const qsizetype end = rest.indexOf(QLatin1Char('"'), 1);
        return end < 0 ? rest.mid(1) : rest.mid(1, end - 1);
    }
    return rest.section(QLatin1Char(' '), 0, 0);
}

void Reader::flushText()
{
    if (mPending.isEmpty())
        return;
    // The format is read now and not when the characters came, so callers that change the state
    // must flush first.
    mCursor.insertText(mPending, currentFormat());
    mPending.clear();
}

void Reader::character(QChar ch)
{
    if (mSkipUnits > 0) {
        --mSkipUnits;
        return;
    }
    switch (mState.destination) {
    case Destination::Text:
    case Destination::FieldResult:
        mPending += ch;
        break;
    case Destination::FontEntry:
    case Destination::FieldInstruction:
    case Destination::Attachment:
        mGroupText += ch;
        break;
    case Destination::FontTable:
        // A font table may list its entries without their own groups.
        mGroupText += ch;
        // \f0 Arial;\f1 Times; gives two entries this way: the semicolon stores the text before it
        // under the latest number and starts afresh.
        if (ch == QLatin1Char(';')) {
            if (mState.fontEntryNumber >= 0)
                mFonts.insert(mState.fontEntryNumber, mGroupText.chopped(1).trimmed());
            mGroupText.clear();
        }
        break;
    case Destination::ColourTable:
        // An entry without components is the reader's default colour.
        if (ch == QLatin1Char(';')) {
            // Entries are appended in order, so the place in the list is the \cf number:
            // \colortbl;\red255\green0\blue0; gives an invalid colour at 0 and red at 1.
            mColours << (mColourHasComponents ? mColourBuilding : QColor());
            mColourBuilding = QColor(0, 0, 0);
            mColourHasComponents = false;
        }
        break;
    case Destination::Skip:
        break;
    }
}

void Reader::closeGroup()
{
    // Copied before the outer state returns: pending text must be inserted with the inner format,
    // and the cases below compare both destinations. run() makes sure the stack is not empty.
    const State closing = mState;
    if (closing.destination == Destination::Text || closing.destination == Destination::FieldResult)
        flushText();
    mState = mStack.takeLast();
    // The collected text is used only when the destination's outermost group closes. An inner
    // group, as in {\fldinst{HYPERLINK ...}}, has the same destination on both sides and only
    // leaves its text in mGroupText.
    if (closing.destination == Destination::FontEntry && mState.destination != Destination::FontEntry) {
        QString name = mGroupText.trimmed();
        if (name.endsWith(QLatin1Char(';')))
            name.chop(1);
        if (closing.fontEntryNumber >= 0)
            mFonts.insert(closing.fontEntryNumber, name.trimmed());
        mGroupText.clear();
    } else if (closing.destination == Destination::FieldInstruction
               && mState.destination != Destination::FieldInstruction) {
        if (closing.fieldIndex >= 0 && closing.fieldIndex < mFields.size())
            mFields[closing.fieldIndex].instruction += mGroupText;
        mGroupText.clear();
    } else if (closing.destination == Destination::Attachment && mState.destination != Destination::Attachment) {
        const QString name = mGroupText.trimmed();
        mGroupText.clear();
        // A name the caller did not supply inserts nothing. Otherwise pending text goes in first,
        // or the image would land ahead of the words before it.
        if (mAttachments && mAttachments->contains(name)) {
            flushText();
            const QByteArray bytes = mAttachments->value(name);
            const QImage image = QImage::fromData(bytes);
            // Bytes that do not decode are kept as they are under the name, so write() can hand
            // them out again; a decoded image is encoded as PNG then.
            if (!image.isNull())
                mDocument->addResource(QTextDocument::ImageResource, QUrl(name), image);
            else
                mDocument->addResource(QTextDocument::ImageResource, QUrl(name), bytes);
            QTextImageFormat format;
            format.setName(name);
            mCursor.insertImage(format);
        }
    }
}

void Reader::control(const QByteArray &word, bool hasParameter, int parameter)
{
    // \b and \b1 switch on, \b0 switches off.
    const bool on = !hasParameter || parameter != 0;
    Destination &dest = mState.destination;
    const bool inText = dest == Destination::Text || dest == Destination::FieldResult;

    // Destinations.
    if (word == "fonttbl") {
        dest = Destination::FontTable;
        return;
    }
    if (word == "colortbl") {
        dest = Destination::ColourTable;
        return;
    }
    if (word == "field") {
        mFields.append(Field{});
        // The groups of the instruction and the result inherit this number, which ties the two
        // together.
        mState.fieldIndex = int(mFields.size()) - 1;
        return;
    }
    if (word == "fldinst") {
        dest = Destination::FieldInstruction;
        return;
    }
    if (word == "fldrslt") {
        dest = mState.fieldIndex >= 0 ? Destination::FieldResult : Destination::Skip;
        return;
    }
    if (word == kAttachmentDestination) {
        dest = Destination::Attachment;
        return;
    }
    static const QList<QByteArray> skipped = {
        "info", "stylesheet", "pict", "header", "footer", "headerl", "headerr", "headerf", "footerl",
        "footerr", "footerf", "footnote", "object", "listtable", "listoverridetable", "revtbl",
        "rsidtbl", "generator", "xmlnstbl", "themedata", "colorschememapping", "latentstyles",
        "datastore", "mmathPr", "filetbl", "pgdsctbl", "bkmkstart", "bkmkend",
    };
    if (skipped.contains(word)) {
        flushText();
        dest = Destination::Skip;
        return;
    }

    if (dest == Destination::FontTable || dest == Destination::FontEntry) {
        if (word == "f" && hasParameter) {
            mState.fontEntryNumber = parameter;
            if (dest == Destination::FontTable)
                mGroupText.clear();
        }
        return;
    }
    if (dest == Destination::ColourTable)
        return;
    if (dest == Destination::Skip || dest == Destination::FontEntry)
        return;

    if (word == "uc" && hasParameter) {
        mState.unicodeSkip = qBound(0, parameter, 16);
        return;
    }
    if (word == "u" && hasParameter) {
        char16_t unit = char16_t(parameter < 0 ? parameter + 65536 : parameter);
        mSkipUnits = 0;
        character(QChar(unit));
        mSkipUnits = mState.unicodeSkip;
        return;
    }

    if (!inText) {
        // In a field instruction or attachment name only characters count.
        if (word == "tab")
            character(QLatin1Char('\t'));
        return;
    }

    auto setFormat = [&](auto apply) {
        // In "one \b two" this inserts "one " before bold is set; the other way round both words
        // would be bold.
        flushText();
        apply();
    };
    if (word == "par" || word == "sect") {
        flushText();
        mCursor.insertBlock();
    } else if (word == "line") {
        character(QChar(0x2028));
    } else if (word == "tab") {
        character(QLatin1Char('\t'));
    } else if (word == "emdash") {
        character(QChar(0x2014));
    } else if (word == "endash") {
        character(QChar(0x2013));
    } else if (word == "bullet") {
        character(QChar(0x2022));
    } else if (word == "lquote") {
        character(QChar(0x2018));
    } else if (word == "rquote") {
        character(QChar(0x2019));
    } else if (word == "ldblquote") {
        character(QChar(0x201C));
    } else if (word == "rdblquote") {
        character(QChar(0x201D));
    } else if (word == "b") {
        setFormat([&] { mState.bold = on; });
    } else if (word == "i") {
        setFormat([&] { mState.italic = on; });
    } else if (word == "ul") {
        setFormat([&] { mState.underline = on; });
    } else if (word == "ulnone") {
        setFormat([&] { mState.underline = false; });
    } else if (word == "f" && hasParameter) {
        setFormat([&] { mState.font = parameter; });
    } else if (word == "fs" && hasParameter) {
        setFormat([&] { mState.halfPoints = qBound(0, parameter, 3276); });
    } else if (word == "cf" && hasParameter) {
        setFormat([&] { mState.colour = qMax(0, parameter); });
    } else if (word == "plain") {
        setFormat([&] {
            mState.bold = mState.italic = mState.underline = false;
            mState.font = -1;
            mState.halfPoints = 0;
            mState.colour = 0;
        });
    } else if (word == "pard") {
        flushText();
        QTextBlockFormat block = mCursor.blockFormat();
        block.setAlignment(Qt::AlignLeft);
        mCursor.setBlockFormat(block);
    } else if (word == "qc" || word == "qr" || word == "qj" || word == "ql") {
        flushText();
        QTextBlockFormat block = mCursor.blockFormat();
        block.setAlignment(word == "qc" ? Qt::AlignHCenter
                           : word == "qr" ? Qt::AlignRight
                           : word == "qj" ? Qt::AlignJustify
                                          : Qt::AlignLeft);
        mCursor.setBlockFormat(block);
    }
}

void Reader::run()
{
    const qsizetype size = mIn.size();
    bool ignorable = false; // saw "\*": the next destination may be skipped
    while (mPos < size) {
        const char c = mIn[mPos++];
        if (c == '{') {
            if (mStack.size() >= kMaxDepth)
                return;
            // The state is saved before the change below, so the closing brace returns to
            // FontTable: in {\fonttbl{\f0 Arial;}} the inner group becomes a FontEntry and
            // closeGroup() stores Arial as font 0.
            mStack.append(mState);
            if (mState.destination == Destination::FontTable)
                mState.destination = Destination::FontEntry;
            mSkipUnits = 0;
            continue;
        }
        if (c == '}') {
            mSkipUnits = 0;
            if (mStack.isEmpty())
                return;
            closeGroup();
            if (mStack.isEmpty())
                return; // the end of the document's own group
            continue;
        }
        if (c == '\r' || c == '\n')
            continue;
        if (c != '\\') {
            character(fromCp1252(static_cast<unsigned char>(c)));
            continue;
        }
        if (mPos >= size)
            return;
        const char next = mIn[mPos];
        if (!(next >= 'a' && next <= 'z') && !(next >= 'A' && next <= 'Z')) {
            ++mPos;
            if (next == '\'') {
                if (size - mPos < 2)
                    return;
                bool ok = false;
                const int value = QByteArray(mIn.constData() + mPos, 2).toInt(&ok, 16);
                mPos += 2;
                if (ok)
                    character(fromCp1252(static_cast<unsigned char>(value)));
            } else if (next == '*') {
                ignorable = true;
            } else if (next == '~') {
                character(QChar(0x00A0));
            } else if (next == '_') {
                character(QChar(0x2011));
            } else if (next == '\\' || next == '{' || next == '}') {
                character(QLatin1Char(next));
            } else if (next == '\n' || next == '\r') {
                control("par", false, 0);
            }
            continue;
        }
        QByteArray word;
        while (mPos < size && word.size() < 32
               && ((mIn[mPos] >= 'a' && mIn[mPos] <= 'z') || (mIn[mPos] >= 'A' && mIn[mPos] <= 'Z')))
            word += mIn[mPos++];
        while (mPos < size && ((mIn[mPos] >= 'a' && mIn[mPos] <= 'z') || (mIn[mPos] >= 'A' && mIn[mPos] <= 'Z')))
            ++mPos; // an absurdly long word is cut, not trusted
        bool hasParameter = false;
        bool negative = false;
        qint64 parameter = 0;
        if (mPos < size && mIn[mPos] == '-') {
            negative = true;
            ++mPos;
        }
        // Ten digits at most are added up, which a qint64 holds with room to spare; the rest are
        // read past, and the clamp brings the value into the range of int.
        int digits = 0;
        while (mPos < size && mIn[mPos] >= '0' && mIn[mPos] <= '9') {
            if (digits < 10)
                parameter = parameter * 10 + (mIn[mPos] - '0');
            ++digits;
            ++mPos;
            hasParameter = true;
        }
        if (negative)
            parameter = -parameter;
        parameter = std::clamp<qint64>(parameter, -2147483647, 2147483647);
        // One space belongs to the control word and is dropped; a second one is text.
        if (mPos < size && mIn[mPos] == ' ')
            ++mPos;

        // Handled here because control() returns without acting on these words in a colour table.
        // A component left out stays 0, as each entry starts from black.
        if (mState.destination == Destination::ColourTable
            && (word == "red" || word == "green" || word == "blue") && hasParameter) {
            const int v = int(std::clamp<qint64>(parameter, 0, 255));
            if (word == "red")
                mColourBuilding.setRed(v);
            else if (word == "green")
                mColourBuilding.setGreen(v);
            else
                mColourBuilding.setBlue(v);
            mColourHasComponents = true;
            continue;
        }

        // A starred destination outside this list is dropped with its text, as the star permits.
        if (ignorable) {
            ignorable = false;
            static const QList<QByteArray> known = {"fldinst", kAttachmentDestination};
            if (!known.contains(word)) {
                flushText();
                mState.destination = Destination::Skip;
                continue;
            }
        }
        control(word, hasParameter, int(parameter));
    }
}

} // namespace

bool read(const QByteArray &rtf, QTextDocument *document, const Attachments *attachments)
{
    // Cleared before the check, so a false answer also leaves an empty document.
    document->clear();
    if (!looksLikeRtf(rtf))
        return false;
    Reader reader(rtf, document, attachments);
    // run() can stop in the middle of a group, for cut-off or too deeply nested input, and the
    // answer is still true; what was inserted by then is kept.
    reader.run();
    reader.finish();
    return true;
}

} // namespace Kx::Rtf
