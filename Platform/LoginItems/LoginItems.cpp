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
constexpr qint64 kLargestEntry = 64 * 1024;

// The string escapes of the desktop-entry format: \s \n \t \r \\.
QString unescaped(const QByteArray &value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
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
        default: out.append('\\').append(next); break;
        }
    }
    return QString::fromUtf8(out);
}

// The string escapes of the desktop-entry format, for writing a value.
QByteArray escaped(const QString &value)
{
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

} // namespace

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
    file.write(text);
    return file.commit();
}

QString loginItemsFolder()
{
    // The preferences folder is $XDG_CONFIG_HOME/kestrix, so its parent is
    // the configuration home under the same rules.
    return QFileInfo(folderPath(Folder::Preferences)).path() + QStringLiteral("/autostart");
}

std::optional<LoginItem> readLoginItem(const QString &entryPath)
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
            inEntryGroup = line == kDesktopEntryGroup;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inEntryGroup || equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == kIdentifierKey)
            item.bundleIdentifier = unescaped(value);
        else if (key == "Exec")
            item.exec = unescaped(value);
    }
    if (item.bundleIdentifier.isEmpty())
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
