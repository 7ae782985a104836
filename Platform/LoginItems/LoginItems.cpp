/*
 * Reads, writes and removes the desktop-entry files of the autostart folder, one LoginItem per
 * file. A command passes through two layers on its way to disk: execValueForProgram() quotes it as
 * an Exec argument, then escaped() applies the string escapes of the file format. Reading takes
 * off only the second layer, so LoginItem::exec still holds the quoting until execArguments()
 * splits it. Nothing is cached: each listing reads the folder again, and readEntry() serves both
 * the list of all entries and the one limited to those with a bundle identifier.
 */
#include "LoginItems.h"

#include "Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#include <unistd.h>

namespace Kx {

namespace {

const QByteArray kDesktopEntryGroup = QByteArrayLiteral("[Desktop Entry]");
const QByteArray kIdentifierKey = QByteArrayLiteral("X-Corvane-Bundle-Identifier");
// In bytes: a file of exactly 65536 is still read, a larger one is treated as unreadable.
constexpr qint64 kLargestEntry = 64 * 1024;

// The string escapes of the desktop-entry format: \s \n \t \r \\.
QString unescaped(const QByteArray &value)
{
    // Works on bytes and decodes at the end; a backslash byte never occurs inside a multi-byte
    // UTF-8 character.
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != '\\' || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        switch (const char next = value.at(++i)) {
        case 's': out.append(' '); break;
        case 'n': out.append('\n'); break;
        case 't': out.append('\t'); break;
        case 'r': out.append('\r'); break;
        case '\\': out.append('\\'); break;
        // An unknown escape keeps both characters: "\q" stays "\q".
        default: out.append('\\').append(next); break;
        }
    }
    return QString::fromUtf8(out);
}

// The inverse of unescaped(), for values written here.
QByteArray escaped(const QString &value)
{
    // A raw line break in a value would end its line, and the rest would be read as another key or
    // group.
    QByteArray out;
    for (const char c : value.toUtf8()) {
        switch (c) {
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\t': out.append("\\t"); break;
        case '\r': out.append("\\r"); break;
        default: out.append(c); break;
        }
    }
    return out;
}

// Characters that oblige an Exec argument to be quoted.
bool isReserved(QChar c)
{
    return QLatin1String(" \t\n\"'\\><~|&;$*?#()`").contains(c);
}

// Characters that take a backslash inside a quoted Exec argument.
bool isEscapedInQuotes(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

} // namespace

// `exec` gets only the string escapes, so the caller has to pass it already quoted for Exec.
// `fileName` is used as given and needs the .desktop ending for the listing functions to find it.
bool addLoginItem(const QString &fileName, const QString &name, const QString &bundleIdentifier, const QString &exec)
{
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName.startsWith(QLatin1Char('.')) ||
        bundleIdentifier.isEmpty())
        return false;
    const QString folder = loginItemsFolder();
    if (!QDir().mkpath(folder))
        return false;
    QSaveFile file(folder + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "[Desktop Entry]\nType=Application\nName=" + escaped(name) + "\nExec=" + escaped(exec) +
                      "\nX-GNOME-Autostart-enabled=true\n" + kIdentifierKey + '=' + escaped(bundleIdentifier) + '\n';
    // The result need not be checked here: QSaveFile remembers a failed write, and commit() then
    // returns false without replacing the old file.
    file.write(text);
    return file.commit();
}

QString loginItemsFolder()
{
    // The preferences folder is $XDG_CONFIG_HOME/kestrix, so its parent is
    // the configuration home under the same rules.
    return QFileInfo(folderPath(Folder::Preferences)).path() + QStringLiteral("/autostart");
}

namespace {

// Accepts an entry without an identifier and leaves that field empty; readLoginItem() does the
// filtering. When a key is repeated, the last one wins.
std::optional<LoginItem> readEntry(const QString &entryPath)
{
    QFile file(entryPath);
    if (file.size() > kLargestEntry || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    LoginItem item;
    item.entryPath = entryPath;
    bool inEntryGroup = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // The same key may stand in other groups with another meaning, so keys count only
            // while the latest header is the main group.
            inEntryGroup = line == kDesktopEntryGroup;
            continue;
        }
        // The first "=" splits the line, so "Exec=a --x=1" gives the value "a --x=1". A line
        // without "=" or with nothing before it is skipped.
        const qsizetype equals = line.indexOf('=');
        if (!inEntryGroup || equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        // Trimmed before the escapes are resolved, so that a leading or trailing space written as
        // "\s" survives.
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == kIdentifierKey)
            item.bundleIdentifier = unescaped(value);
        else if (key == "Exec")
            item.exec = unescaped(value);
    }
    return item;
}

} // namespace

std::optional<LoginItem> readLoginItem(const QString &entryPath)
{
    std::optional<LoginItem> item = readEntry(entryPath);
    if (!item || item->bundleIdentifier.isEmpty())
        return std::nullopt;
    return item;
}

QList<LoginItem> autostartEntries()
{
    QList<LoginItem> items;
    const QDir folder(loginItemsFolder());
    // A folder that does not exist gives an empty list, not an error.
    for (const QString &name : folder.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
        if (auto item = readEntry(folder.filePath(name)))
            items.append(*item);
    }
    return items;
}

// Walks the value once with two flags: inQuotes picks the rules for the next character, inArgument
// tells an empty quoted argument from a mere gap. For example, prog --x %U "a b" gives prog, --x
// and a b. Outside quotes a backslash is an ordinary character.
QStringList execArguments(const QString &exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool inQuotes = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                // The closing quote does not end the argument: a"b c"d is the single argument ab
                // cd.
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() && isEscapedInQuotes(exec.at(i + 1))) {
                // Only the four characters of isEscapedInQuotes() lose their backslash; before any
                // other the backslash is kept as text.
                current.append(exec.at(++i));
            } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
                // The character after "%" is consumed either way, and only a second "%" leaves
                // anything behind. A "%" at the very end is kept as it is.
                if (exec.at(++i) == QLatin1Char('%'))
                    current.append(QLatin1Char('%'));
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            // Runs of blanks add no empty arguments.
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inQuotes = true;
            // Set at the opening quote, so that "" counts as an empty argument.
            inArgument = true;
        } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            // A field code alone makes no argument; "%%" is a percent sign.
            if (exec.at(++i) == QLatin1Char('%')) {
                current.append(QLatin1Char('%'));
                inArgument = true;
            }
        } else {
            current.append(c);
            inArgument = true;
        }
    }
    if (inQuotes)
        return {};
    if (inArgument)
        arguments.append(current);
    return arguments;
}

// The inverse of execArguments() for a single argument. A "%" is doubled but does not call for
// quotes, so /opt/100%/m becomes /opt/100%%/m.
QString execValueForProgram(const QString &program)
{
    QString value;
    // An empty program becomes "", which reads back as one empty argument instead of none.
    bool needsQuotes = program.isEmpty();
    for (const QChar c : program) {
        needsQuotes = needsQuotes || isReserved(c);
        if (c == QLatin1Char('%'))
            value.append(QLatin1Char('%'));
        value.append(c);
    }
    if (!needsQuotes)
        return value;
    // The backslashes go in only on this branch, because execArguments() does not resolve them
    // outside quotes: a$b becomes "a\$b".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : value) {
        if (isEscapedInQuotes(c))
            quoted.append(QLatin1Char('\\'));
        quoted.append(c);
    }
    return quoted + QLatin1Char('"');
}

std::optional<LoginItem> writeLoginItem(const LoginItemSpec &spec)
{
    if (spec.bundleIdentifier.isEmpty() || spec.executable.isEmpty())
        return std::nullopt;
    // The identifier names the file; one that could climb out of the folder
    // or hide the entry is refused.
    if (spec.bundleIdentifier.contains(QLatin1Char('/')) || spec.bundleIdentifier.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const QString folder = loginItemsFolder();
    if (!QDir().mkpath(folder))
        return std::nullopt;
    LoginItem item;
    item.entryPath = folder + QLatin1Char('/') + spec.bundleIdentifier + QStringLiteral(".desktop");
    item.bundleIdentifier = spec.bundleIdentifier;
    // Kept without the string escapes, the form in which readEntry() returns it, so the item
    // returned equals the one listed later.
    item.exec = execValueForProgram(spec.executable);

    QByteArray text = kDesktopEntryGroup + '\n';
    text += "Type=Application\n";
    text += "Name=" + escaped(spec.name.isEmpty() ? spec.bundleIdentifier : spec.name) + '\n';
    // The second layer doubles the backslashes of the first: "a\$b" stands in the file as "a\\$b".
    text += "Exec=" + escaped(item.exec) + '\n';
    text += "Terminal=false\n";
    if (!spec.hasWindow)
        text += "NoDisplay=true\n";
    text += kIdentifierKey + '=' + escaped(spec.bundleIdentifier) + '\n';

    QSaveFile file(item.entryPath);
    // On any failure the QSaveFile is destroyed uncommitted, which discards its temporary file and
    // leaves an older entry as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return std::nullopt;
    return item;
}

QList<LoginItem> loginItems()
{
    QList<LoginItem> items;
    const QDir folder(loginItemsFolder());
    for (const QString &name : folder.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
        if (auto item = readLoginItem(folder.filePath(name)))
            items.append(*item);
    }
    return items;
}

bool removeLoginItem(const LoginItem &item)
{
    return ::unlink(QFile::encodeName(item.entryPath).constData()) == 0 || errno == ENOENT;
}

} // namespace Kx
