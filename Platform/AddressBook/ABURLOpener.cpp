/*
 * Turns a URL into something the desktop can open. A mail URL is passed on, while an address book
 * URL is reduced to a unique ID, looked up in the book, written out as a vCard file and passed on
 * as the URL of that file. Both paths end in the same desktop hand-over, which a caller can
 * replace. A failure at any step gives false, and nothing reaches the desktop.
 */
#include "ABURLOpener.h"

#include "ABAddressBook.h"
#include "ABPerson.h"
#include "AtomicFile.h"
#include "FSFindFolder.h"
#include "ProcessShutdown.h"

#include <QDesktopServices>
#include <QDir>
#include <QRegularExpression>

namespace {

ABURLOpener *gShared = nullptr;

// Escapes what would otherwise end a field or a line: "Lee; Jr." becomes "Lee\; Jr.". Carriage
// returns are dropped, so a CRLF in the text leaves one "\n" escape, not two.
QString escapeText(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u';': out += QLatin1String("\\;"); break;
        case u',': out += QLatin1String("\\,"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': break;
        default: out += c;
        }
    }
    return out;
}

// A content line folded at 75 bytes, never inside a UTF-8 sequence.
void appendLine(QByteArray &out, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    qsizetype start = 0;
    qsizetype limit = 75;
    while (bytes.size() - start > limit) {
        qsizetype cut = start + limit;
        // Steps back over UTF-8 continuation bytes to the start of a character. With a two-byte
        // character at offsets 74 and 75, the cut moves from 75 to 74 and the whole character goes
        // to the next line.
        while (cut > start && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
            --cut;
        out += bytes.mid(start, cut - start);
        out += "\r\n ";
        start = cut;
        limit = 74; // the folded line's leading blank counts
    }
    out += bytes.mid(start);
    out += "\r\n";
}

// An empty result tells the caller to write no type for the label. Mobile and pager count for
// phones only; work and home count for both kinds.
QString typeForLabel(const QString &label, bool phone)
{
    const QString lower = label.toLower();
    if (phone) {
        if (lower == QLatin1String("mobile"))
            return QStringLiteral("CELL");
        if (lower == QLatin1String("pager"))
            return QStringLiteral("PAGER");
    }
    if (lower == QLatin1String("work") || lower == QLatin1String("home"))
        return lower.toUpper();
    return {};
}

} // namespace

ABURLOpener &ABURLOpener::shared()
{
    if (!gShared) {
        gShared = new ABURLOpener;
        // The shutdown step also clears the pointer, so a later call would build a new opener
        // instead of returning a deleted one.
        Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("ABURLOpener"), [] {
            delete gShared;
            gShared = nullptr;
        });
    }
    return *gShared;
}

bool ABURLOpener::openURL(const QString &url)
{
    if (url.startsWith(QLatin1String("addressbook://"), Qt::CaseInsensitive))
        return openAddressBookURL(url);
    if (url.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return toDesktop(QUrl(url));
    return false;
}

bool ABURLOpener::toDesktop(const QUrl &url)
{
    return mDesktop ? mDesktop(url) : QDesktopServices::openUrl(url);
}

bool ABURLOpener::openAddressBookURL(const QString &url)
{
    QString id = url.mid(int(qstrlen("addressbook://")));
    const qsizetype query = id.indexOf(QLatin1Char('?'));
    if (query >= 0)
        id.truncate(query);
    ABAddressBook *book = mBook ? mBook : ABAddressBook::sharedAddressBook();
    if (id.isEmpty() || !book)
        return false;
    const auto person = book->recordForUniqueId(id);
    if (!person)
        return false;
    const QString path = vCardPath(*person);
    // The file must be complete before the desktop hears of it. Mode 0600 keeps the contact's data
    // readable by its owner alone.
    if (path.isEmpty() || !Kx::writeFileAtomically(path, vCardForPerson(*person), 0600).isOk())
        return false;
    return toDesktop(QUrl::fromLocalFile(path));
}

QString ABURLOpener::vCardPath(const ABPerson &person)
{
    const auto folder = Kx::userTemporaryFolder();
    if (!folder.isOk())
        return {};
    // The unique ID is the truth's; keep only what is safe in a file name.
    QString name = person.uniqueId();
    // The colon of a unique ID is among the characters replaced: "ABC-1:ABPerson" gives
    // "ABC-1_ABPerson.vcf". The name depends on the ID alone, so opening the same person again
    // writes to the same path.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    // Keeps the file from being hidden or nameless: ".x" becomes "contact.x".
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1String("contact"));
    return QDir(folder.value()).filePath(name + QStringLiteral(".vcf"));
}

QByteArray ABURLOpener::vCardForPerson(const ABPerson &person)
{
    const QString first = person.valueForProperty(kABFirstNameProperty).toString();
    const QString last = person.valueForProperty(kABLastNameProperty).toString();
    const QString organization = person.valueForProperty(kABOrganizationProperty).toString();
    // Trimming removes the blank that the join leaves when one of the names is empty; a card
    // without names shows the organization.
    QString full = QStringList{first, last}.join(QLatin1Char(' ')).trimmed();
    if (full.isEmpty())
        full = organization;

    QByteArray out;
    appendLine(out, QStringLiteral("BEGIN:VCARD"));
    appendLine(out, QStringLiteral("VERSION:3.0"));
    // Both texts go into one arg call, which replaces the markers in a single pass; with chained
    // calls a "%2" inside a last name would be taken for a marker.
    appendLine(out, QStringLiteral("N:%1;%2;;;").arg(escapeText(last), escapeText(first)));
    appendLine(out, QStringLiteral("FN:") + escapeText(full));
    if (!organization.isEmpty())
        appendLine(out, QStringLiteral("ORG:") + escapeText(organization));
    const ABMultiValue phones = person.multiValueForProperty(kABPhoneProperty);
    for (qsizetype i = 0; i < phones.count(); ++i) {
        const QString type = typeForLabel(phones.labelAtIndex(i), true);
        appendLine(out, QStringLiteral("TEL%1:%2")
                            .arg(type.isEmpty() ? QString() : QStringLiteral(";TYPE=") + type,
                                 escapeText(phones.valueAtIndex(i).toString())));
    }
    const ABMultiValue emails = person.multiValueForProperty(kABEmailProperty);
    for (qsizetype i = 0; i < emails.count(); ++i) {
        const QString type = typeForLabel(emails.labelAtIndex(i), false);
        appendLine(out, QStringLiteral("EMAIL;TYPE=INTERNET%1:%2")
                            .arg(type.isEmpty() ? QString() : QStringLiteral(",") + type,
                                 escapeText(emails.valueAtIndex(i).toString())));
    }
    const QString note = person.valueForProperty(kABNoteProperty).toString();
    if (!note.isEmpty())
        appendLine(out, QStringLiteral("NOTE:") + escapeText(note));
    // The base64 text is one long content line here; appendLine does the folding.
    if (!person.imageData().isEmpty())
        appendLine(out, QStringLiteral("PHOTO;ENCODING=b:") + QString::fromLatin1(person.imageData().toBase64()));
    // Carries the unique ID as the book knows it, not the altered form used in the file name.
    appendLine(out, QStringLiteral("UID:") + escapeText(person.uniqueId()));
    appendLine(out, QStringLiteral("END:VCARD"));
    return out;
}
