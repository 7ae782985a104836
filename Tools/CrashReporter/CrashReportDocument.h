#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The crash report the reporter posts: the ASCII text "XACT=" directly
// followed by the UTF-8 XML document
//   <?xml version="1.0" encoding="utf-8"?><CRASHREPORT><version>…</version>
//   <product>CORVN-PALMOS</product><osversion>…</osversion><language>…</language>
//   <hardwarestring>…</hardwarestring><architecture>…</architecture><email>…</email>
//   <crashdescription>…</crashdescription><crashlog>…</crashlog></CRASHREPORT>
// with no white space between the elements. The last five texts are
// percent-escaped (the two long ones Base64 first), so the server, which
// decodes the body as a form, sees "+" as itself.
struct CrashReportFields {
    QString version;                  // "Unknown" when empty
    std::optional<QString> osVersion; // lower-case hexadecimal; left out when none
    std::optional<QString> language;  // left out when none
    QString hardware;
    QString architecture;
    QString email;
    QString description;
    QString log;

    friend bool operator==(const CrashReportFields &, const CrashReportFields &) = default;
};

inline constexpr char kCrashReportProduct[] = "CORVN-PALMOS";

QByteArray createXMLCrashReport(const CrashReportFields &fields);

// URL percent-escaping of the UTF-8 text that also escapes "+"; the
// characters a URL may hold as they are (letters, digits and
// -_.!~*'();/?:@&=$,) stay.
QByteArray convertStringToEncodedData(const QString &text);

// The UTF-8 text in standard Base64, on one line.
QString convertStringToBase64Text(const QString &text);

// "ppc", "i386" or "?" for the processor this runs on.
QString architectureName();
