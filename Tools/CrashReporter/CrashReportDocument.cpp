/*
 * Builds the body of a crash report from its fields and holds the text encodings this needs. Texts
 * pass through up to three layers in a fixed order: Base64 for the two long ones, then
 * percent-escaping, then XML entities as the element is written.
 */
#include "CrashReportDocument.h"

#include <QSysInfo>

namespace {

// A text node as an XML writer puts it: "&", "<" and ">" as entities. The
// percent-escaped texts keep "&", and the plain ones may hold any of them.
QByteArray xmlText(const QByteArray &text)
{
    // Going byte by byte is right for UTF-8, because its multi-byte characters contain no byte
    // below 0x80.
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

void addElement(QByteArray &document, const char *name, const QByteArray &text)
{
    document += '<';
    document += name;
    document += '>';
    document += xmlText(text);
    document += "</";
    document += name;
    document += '>';
}

} // namespace

QByteArray convertStringToEncodedData(const QString &text)
{
    // The argument lists characters to keep. "+" is not among them, so "a+b c" becomes
    // "a%2Bb%20c".
    return text.toUtf8().toPercentEncoding("!*'();/?:@&=$,");
}

QString convertStringToBase64Text(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString architectureName()
{
    const QString cpu = QSysInfo::currentCpuArchitecture();
    // 64-bit Intel is reported as i386 too. Processors that are neither Intel nor Power, such as
    // arm64, end up as "?".
    if (cpu == QLatin1String("i386") || cpu == QLatin1String("x86_64"))
        return QStringLiteral("i386");
    if (cpu.startsWith(QLatin1String("power")))
        return QStringLiteral("ppc");
    return QStringLiteral("?");
}

QByteArray createXMLCrashReport(const CrashReportFields &fields)
{
    QByteArray document("<?xml version=\"1.0\" encoding=\"utf-8\"?><CRASHREPORT>");
    addElement(document, "version", (fields.version.isEmpty() ? QStringLiteral("Unknown") : fields.version).toUtf8());
    addElement(document, "product", kCrashReportProduct);
    // An absent value drops the element, while a present but empty one still writes an empty
    // element.
    if (fields.osVersion)
        addElement(document, "osversion", fields.osVersion->toUtf8());
    if (fields.language)
        addElement(document, "language", fields.language->toUtf8());
    addElement(document, "hardwarestring", convertStringToEncodedData(fields.hardware));
    addElement(document, "architecture", convertStringToEncodedData(fields.architecture));
    addElement(document, "email", convertStringToEncodedData(fields.email));
    // Base64 may contain "+", which the escaping turns into "%2B"; its "/" and "=" stay as they
    // are.
    addElement(document, "crashdescription", convertStringToEncodedData(convertStringToBase64Text(fields.description)));
    addElement(document, "crashlog", convertStringToEncodedData(convertStringToBase64Text(fields.log)));
    document += "</CRASHREPORT>";
    return QByteArrayLiteral("XACT=") + document;
}
