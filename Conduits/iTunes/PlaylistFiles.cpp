/*
 * Reads playlist files into a title and a list of existing local files. The entry point loads the
 * bytes and picks the parser by suffix, and both parsers hand each candidate path to one helper
 * that either keeps it or counts it as passed over. The count is logged once, when parsing is
 * done. An XSPF file can be refused as a whole, while M3U text always gives a playlist, which may
 * be empty.
 */
#include "PlaylistFiles.h"

#include "KxITunes.h"
#include "__LogDebug.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamReader>

namespace PlaylistFiles {

namespace {

constexpr QLatin1String kXSPFNamespace("http://xspf.org/ns/0/");

QString suffixOf(const QString &fileName)
{
    return QFileInfo(fileName).suffix().toLower();
}

// A local path kept when it is a regular file (links followed).
void keepIfFile(const QString &path, Playlist &playlist)
{
    // Cleaning gives one spelling per path: "/Music/Lists/../a.mp3" becomes "/Music/a.mp3". The
    // music library numbers tracks by this string, so two spellings would count as two tracks. An
    // empty path stands for an entry with no local file and is counted as passed over.
    const QString cleaned = QDir::cleanPath(path);
    if (!path.isEmpty() && QFileInfo(cleaned).isFile())
        playlist.files << cleaned;
    else
        ++playlist.passedOver;
}

void logPassedOver(const Playlist &playlist, const QString &path)
{
    if (playlist.passedOver > 0)
        __LogDebug(QStringLiteral("Playlist \"%1\": %2 entries passed over (not a local file, missing or not a "
                                  "regular file).")
                       .arg(path)
                       .arg(playlist.passedOver));
}

// Text of an M3U file: ".m3u8" is UTF-8; ".m3u" is UTF-8 when it decodes
// as such, else ISO 8859-1, as older players wrote it.
QString decodeM3U(QByteArray bytes, const QString &path)
{
    // Were the mark left in, the ISO 8859-1 fallback would turn it into three characters before
    // the first line, and a "#" there would no longer be seen as the start of a comment.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // A lone byte E9 before a plain letter is not valid UTF-8, so a ".m3u" holding it is decoded
    // again and shows "é". For ".m3u8" the first decoding stands, with replacement characters for
    // the bad bytes.
    if (utf8.hasError() && suffixOf(path) != QLatin1String("m3u8"))
        text = QString::fromLatin1(bytes);
    return text;
}

} // namespace

bool isPlaylistFile(const QString &fileName)
{
    const QString suffix = suffixOf(fileName);
    return suffix == QLatin1String("m3u") || suffix == QLatin1String("m3u8") || suffix == QLatin1String("xspf");
}

Playlist readM3U(const QByteArray &bytes, const QString &path)
{
    // A scheme of two or more letters: a one-letter one would be a drive.
    const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    const QString folder = QFileInfo(path).absolutePath();
    Playlist playlist;
    // Splitting at either character covers all three line endings. A CR LF pair only adds an empty
    // line, which the loop drops.
    const QStringList lines = decodeM3U(bytes, path).split(QRegularExpression(QStringLiteral("[\r\n]")));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (scheme.match(line).hasMatch())
            keepIfFile(KxITunes::localPathForLocation(line), playlist); // other schemes answer empty
        else if (line.startsWith(QLatin1Char('/')))
            keepIfFile(line, playlist);
        else
            keepIfFile(folder + QLatin1Char('/') + line, playlist);
    }
    logPassedOver(playlist, path);
    return playlist;
}

std::optional<Playlist> readXSPF(const QByteArray &bytes, const QString &path)
{
    // The base is the playlist file itself, not its folder, because URL resolving drops the last
    // path part: "../b.mp3" in "/Music/Lists/a.xspf" gives "/Music/b.mp3".
    const QUrl base = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    QXmlStreamReader xml(bytes);
    Playlist playlist;
    // Element names from the root down; only elements of the XSPF namespace
    // count, extensions are read past.
    QStringList open;
    bool trackHasLocation = false;
    bool rootChecked = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Only the first start element is tested, so a file of another kind is refused before
            // any entry is looked up on disk.
            if (!rootChecked) {
                rootChecked = true;
                if (xml.name() != QLatin1String("playlist") || xml.namespaceUri() != kXSPFNamespace) {
                    __LogDebug(QStringLiteral("Playlist \"%1\" is not an XSPF playlist; it is left out.").arg(path));
                    return std::nullopt;
                }
            }
            // A foreign element is pushed under an empty name: the depth stays right, yet a
            // foreign "title" or "location" matches none of the tests below.
            const QString name = xml.namespaceUri() == kXSPFNamespace ? xml.name().toString() : QString();
            open << name;
            if (open == QStringList{QStringLiteral("playlist"), QStringLiteral("title")}) {
                // Reading the text also consumes the end tag, so the EndElement branch never sees
                // it and the name must be taken off here. Otherwise all later elements would seem
                // one level too deep.
                playlist.title = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                open.removeLast();
            } else if (open.size() == 3 && name == QLatin1String("track")) {
                // Each new track may take one location again.
                trackHasLocation = false;
            } else if (open.size() == 4 && name == QLatin1String("location") && open.at(2) == QLatin1String("track") &&
                       open.at(1) == QLatin1String("trackList")) {
                const QString location = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                open.removeLast();
                if (trackHasLocation)
                    continue; // only a track's first location is its file
                trackHasLocation = true;
                const QUrl resolved = base.resolved(QUrl(location));
                keepIfFile(KxITunes::localPathForLocation(resolved.toString(QUrl::FullyEncoded)), playlist);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (!open.isEmpty())
                open.removeLast();
        }
    }
    // An error ends the loop as the end of the document does. Entries gathered before it are
    // dropped with the playlist, so a damaged file never gives a partial list.
    if (xml.hasError() || !rootChecked) {
        __LogDebug(QStringLiteral("Playlist \"%1\" is not well-formed XSPF (%2); it is left out.")
                       .arg(path, xml.hasError() ? xml.errorString() : QStringLiteral("no root element")));
        return std::nullopt;
    }
    logPassedOver(playlist, path);
    return playlist;
}

std::optional<Playlist> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        __LogDebug(QStringLiteral("Couldn't read the playlist \"%1\" (%2); it is left out.").arg(path, file.errorString()));
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // A failed read can still return some bytes, so the error is checked before they are parsed.
    if (file.error() != QFileDevice::NoError) {
        __LogDebug(QStringLiteral("Couldn't read the playlist \"%1\" (%2); it is left out.").arg(path, file.errorString()));
        return std::nullopt;
    }
    if (suffixOf(path) == QLatin1String("xspf"))
        return readXSPF(bytes, path);
    return readM3U(bytes, path);
}

} // namespace PlaylistFiles
