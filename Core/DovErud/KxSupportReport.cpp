/*
 * Builds a support report as plain text, picks the files to pack with it, and writes the XML
 * request and reads its reply. gatherReport() joins the contact details with the output of system
 * tools, and reportWithFiles() appends logs and preferences to that text. archiveEntries() gives
 * the report and those files distinct names for an archive, whose bytes requestDocument() can
 * embed, and parseReply() reduces the answer to a success flag and a detail text. The functions
 * share no state, so the caller carries each result to the next step. Tools run one after another
 * and block the caller meanwhile.
 */
#include "KxSupportReport.h"

#include "Bundle.h"
#include "Format.h"
#include "KxSystemVersion.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace KxSupportReport {

namespace {

// The limit holds for each tool, not for the report: gatherReport() runs five, so it can block for
// about five minutes if all of them hang.
constexpr int kToolTimeoutMs = 60 * 1000;
// 72 characters of base64 carry 54 bytes of the archive.
constexpr int kBase64LineLength = 72;

void appendLine(QString &text, const QString &line)
{
    text += line;
    text += QLatin1Char('\n');
}

// Only the user's own home is expanded: with the home /home/u, "~/logs/a.log" becomes
// "/home/u/logs/a.log", as mid(1) keeps the slash. A path such as "~other/a.log" comes back
// unchanged.
QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

bool isSmallEnough(const QFileInfo &info)
{
    // A missing file or a directory fails isFile(), and a file of exactly kMaximumLogBytes is
    // already too large.
    return info.isFile() && info.size() < kMaximumLogBytes;
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The sync logs are UTF-16 with a byte-order mark.
    if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff")) {
        // The decoder takes the byte order from the mark and leaves the mark out of the text, so
        // both orders work with the same call.
        QStringDecoder decoder(QStringConverter::Utf16);
        return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

} // namespace

QString separator()
{
    return QString(88, QLatin1Char('-'));
}

QString toolOutput(const QString &program, const QStringList &arguments)
{
    // Bare names are looked up in PATH. A tool that is not installed yields an empty string, so
    // its section in the report stays but has no content.
    const QString found = QFileInfo(program).isAbsolute() ? program : QStandardPaths::findExecutable(program);
    if (found.isEmpty() || !QFileInfo(found).isExecutable())
        return {};
    QProcess process;
    // Keeps the tool's error messages out of the report, since only standard output is read below.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A tool that reads its input sees the end of file at once instead of waiting until the
    // timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(found, arguments);
    if (!process.waitForStarted())
        return {};
    if (!process.waitForFinished(kToolTimeoutMs)) {
        // The second wait lets the killed process end before the QProcess is destroyed. What it
        // wrote before the timeout is still returned.
        process.kill();
        process.waitForFinished();
    }
    return QString::fromLatin1(process.readAllStandardOutput());
}

QString loginItems()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    const QDir autostart(config + QStringLiteral("/autostart"));
    QString text;
    for (const QFileInfo &entry : autostart.entryInfoList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString program;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("Exec=")) {
                // Arguments are dropped: "Exec=/usr/bin/foo --tray" gives "/usr/bin/foo" and the
                // line "foo - /usr/bin/foo". The loop stops at the first Exec line, so those of
                // later groups in the entry, such as extra actions, are not used.
                program = QString::fromUtf8(line.mid(5)).trimmed().section(QLatin1Char(' '), 0, 0);
                break;
            }
        }
        // An entry without a program is still listed, under the path of its own desktop file.
        const QString path = program.isEmpty() ? entry.filePath() : expandTilde(program);
        appendLine(text, Kx::format(QStringLiteral("%@ - %@"), QFileInfo(path).fileName(), path));
    }
    return text;
}

QString gatherReport(const Contact &contact)
{
    QString text;
    // Tool output usually ends in a newline of its own, so the one added after the body leaves a
    // blank line before the separator.
    const auto section = [&text](const QString &title, const QString &body) {
        appendLine(text, title);
        appendLine(text, body);
        appendLine(text, separator());
    };
    appendLine(text, separator());
    appendLine(text, Kx::format(QStringLiteral("Name: %@"), contact.name));
    appendLine(text, Kx::format(QStringLiteral("Email: %@"), contact.email));
    appendLine(text, Kx::format(QStringLiteral("Ticket Number: %@"), contact.ticketNumber));
    appendLine(text, separator());

    // Three sources are joined into one section; one that is missing adds nothing and does not
    // hold back the others.
    QString profile = toolOutput(QStringLiteral("uname"), {QStringLiteral("-a")});
    QFile release(QStringLiteral("/etc/os-release"));
    if (release.open(QIODevice::ReadOnly))
        profile += QString::fromLatin1(release.readAll());
    profile += toolOutput(QStringLiteral("lscpu"), {});
    section(QStringLiteral("System Profile"), profile);
    section(QStringLiteral("Process Information"), toolOutput(QStringLiteral("/bin/ps"), {QStringLiteral("awwwwwwwwwxl")}));
    section(QStringLiteral("Open Files"), toolOutput(QStringLiteral("lsof"), {}));
    section(QStringLiteral("Login Items"), loginItems());
    section(QStringLiteral("User Journal"), toolOutput(QStringLiteral("journalctl"),
                                                       {QStringLiteral("--user"), QStringLiteral("-b"),
                                                        QStringLiteral("--no-pager")}));
    return text;
}

QString reportWithFiles(const QString &report, const QStringList &logFiles, const QStringList &prefsFiles)
{
    QString text = report;
    for (const QString &log : logFiles) {
        const QString path = expandTilde(log);
        // The path is written before any check, so a log that is missing or too large still shows
        // up in the report, with nothing under it.
        appendLine(text, path);
        appendLine(text, QString());
        const QFileInfo info(path);
        if (isSmallEnough(info))
            text += readText(path);
        appendLine(text, QString());
        appendLine(text, separator());
    }
    for (const QString &prefs : prefsFiles) {
        const QString path = expandTilde(prefs);
        appendLine(text, path);
        appendLine(text, QString());
        if (QFileInfo::exists(path)) {
            // A file that does not parse as a property list leaves only its path. No size limit
            // applies here, unlike for the logs.
            if (const auto dictionary = Kx::readPropertyListFile(path))
                text += Kx::format(QStringLiteral("%@"), *dictionary);
        }
        appendLine(text, QString());
        appendLine(text, separator());
    }
    return text;
}

QList<KxArchiveWriter::Entry> archiveEntries(const QString &reportPath, const QStringList &logFiles,
                                             const QStringList &prefsFiles)
{
    // The report comes first and is added without a check, so the caller must have written it
    // before the archive is packed.
    QStringList paths{reportPath};
    for (const QString &log : logFiles) {
        const QString path = expandTilde(log);
        if (isSmallEnough(QFileInfo(path)))
            paths.append(path);
    }
    for (const QString &prefs : prefsFiles) {
        const QString path = expandTilde(prefs);
        if (QFileInfo(path).isFile())
            paths.append(path);
    }
    // Names are counted before any is given out, so every file in a clash gets its folder's name,
    // not just the later ones: /a/x/sync.log and /b/y/sync.log become "x - sync.log" and "y -
    // sync.log".
    QHash<QString, int> uses;
    for (const QString &path : std::as_const(paths))
        ++uses[QFileInfo(path).fileName()];
    QList<KxArchiveWriter::Entry> entries;
    QSet<QString> taken;
    for (const QString &path : std::as_const(paths)) {
        const QFileInfo info(path);
        QString name = info.fileName();
        if (uses.value(name) > 1)
            name = info.dir().dirName() + QStringLiteral(" - ") + name;
        const QString base = name;
        // Folders can share a name too, and a path can be listed twice. /a/x/sync.log and
        // /b/x/sync.log become "x - sync.log" and "x - sync.log 2"; the number goes after the
        // extension.
        for (int n = 2; taken.contains(name); ++n)
            name = base + QLatin1Char(' ') + QString::number(n);
        taken.insert(name);
        entries.append({name, path, {}});
    }
    return entries;
}

RequestInfo currentRequestInfo(const Kx::Bundle *bundle)
{
    const Kx::Bundle main = bundle ? *bundle : Kx::Bundle::mainBundle();
    RequestInfo info;
    // Tries the localized value, then the plain one, then "Unknown", so the version sent is never
    // empty.
    info.version = main.localizedInfoValue(QStringLiteral("CFBundleShortVersionString")).toString();
    if (info.version.isEmpty())
        info.version = main.infoValue(QStringLiteral("CFBundleShortVersionString")).toString();
    if (info.version.isEmpty())
        info.version = QStringLiteral("Unknown");
    // Written in base 16 without a prefix: the value 0x1049, decimal 4169, is sent as "1049".
    info.osVersion = QString::number(KxSystemVersion(), 16);
    const QStringList languages = QLocale::system().uiLanguages();
    if (!languages.isEmpty())
        info.language = languages.first();
    const QString cpu = QSysInfo::currentCpuArchitecture();
    // 64-bit and 32-bit x86 are both reported as "i386", and any name starting with "power" as
    // "ppc"; other processors, such as arm64, give "?".
    info.architecture = cpu.startsWith(QLatin1String("x86_64")) || cpu.startsWith(QLatin1String("i386"))
                            ? QStringLiteral("i386")
                        : cpu.startsWith(QLatin1String("power")) ? QStringLiteral("ppc")
                                                                 : QStringLiteral("?");
    return info;
}

QByteArray requestDocument(const RequestInfo &info, const std::optional<QByteArray> &archive)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(false);
    writer.writeStartElement(QStringLiteral("TECHSUPPORTINFO"));
    writer.writeTextElement(QStringLiteral("version"), info.version);
    writer.writeTextElement(QStringLiteral("product"), QStringLiteral("CORVN-PALMOS"));
    // An unset optional leaves its element out altogether, while the plain fields are written even
    // when empty.
    if (info.osVersion)
        writer.writeTextElement(QStringLiteral("osversion"), *info.osVersion);
    if (info.language)
        writer.writeTextElement(QStringLiteral("language"), *info.language);
    writer.writeTextElement(QStringLiteral("architecture"), info.architecture);
    writer.writeTextElement(QStringLiteral("email"), info.contact.email);
    writer.writeTextElement(QStringLiteral("name"), info.contact.name);
    writer.writeTextElement(QStringLiteral("ticketnumber"), info.contact.ticketNumber);
    if (archive) {
        const QByteArray encoded = archive->toBase64();
        QByteArray lines;
        // The newline goes between lines only. An archive of 100 bytes encodes to 136 characters,
        // so it becomes lines of 72 and 64 with a single newline.
        for (qsizetype i = 0; i < encoded.size(); i += kBase64LineLength) {
            if (i > 0)
                lines += '\n';
            lines += encoded.mid(i, kBase64LineLength);
        }
        writer.writeTextElement(QStringLiteral("infofile"), QString::fromLatin1(lines));
    }
    writer.writeEndElement();
    // The writer was never asked to start a document, so the declaration is put in front by hand;
    // it matches the UTF-8 that the writer produces for a byte array.
    return QByteArray("XACT=") + QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + xml;
}

Reply parseReply(const QByteArray &bytes)
{
    QXmlStreamReader reader(bytes);
    Reply reply;
    QString result;
    // Counts open elements: the root is 1, so only its direct children, at 2, can be a result or a
    // detail. Elements of the same name further down are ignored.
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QString name = reader.name().toString().toLower();
            if (depth == 2 && (name == QLatin1String("result") || name == QLatin1String("detail"))) {
                QString text;
                // This takes one token beyond the start tag. After text, the end tag is left for
                // the main loop to count; for an empty element such as <detail/> the token is the
                // end tag itself, which the loop will not see again, hence the decrement below.
                if (reader.readNext() == QXmlStreamReader::Characters)
                    text = reader.text().toString();
                (name == QLatin1String("result") ? result : reply.detail) = text;
                // readElementText would swallow the rest; step out by hand.
                if (reader.tokenType() == QXmlStreamReader::EndElement)
                    --depth;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // A reply that is malformed or cut short is a failure even if "ok" was already read; any
    // detail found before the error is kept. Empty input ends here too.
    if (reader.hasError())
        return {false, reply.detail};
    // Spaces and case do not matter, so " OK " succeeds, and a reply without a result element
    // compares as empty and fails.
    reply.success = result.trimmed().compare(QLatin1String("ok"), Qt::CaseInsensitive) == 0;
    return reply;
}

} // namespace KxSupportReport
