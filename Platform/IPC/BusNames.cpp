/*
 * Builds and checks the names used on the bus. A login name is escaped and put into a name format
 * to give a bus name per user, and a selector is turned into a member name. The functions keep no
 * state; text that cannot form a member name gives an empty string.
 */
#include "BusNames.h"

#include <QByteArray>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Kx {

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isIdentifier(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Tested before narrowing to char, which would otherwise turn some other characters into
        // ASCII letters.
        if (c.unicode() > 0x7f)
            return false;
        const char a = char(c.unicode());
        if (!(isAsciiLetter(a) || a == '_' || (i > 0 && isAsciiDigit(a))))
            return false;
    }
    return true;
}

} // namespace

QString loginName()
{
    // sysconf() gives -1 when the system sets no limit, hence the fallback size.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // An unknown uid also returns 0 but leaves found null. The name lies in buffer, so it is
    // copied into a QString before returning.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name
        && *found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    // Containers often run under a uid the password database does not know.
    const QString user = qEnvironmentVariable("USER");
    if (!user.isEmpty())
        return user;
    return QStringLiteral("uid%1").arg(geteuid());
}

// Writes every byte that is not an ASCII letter or a later digit as an underscore and two hex
// digits: "j.doe1" becomes "j_2Edoe1" and "1a" becomes "_31a". The underscore itself becomes
// "_5F", so two logins never share a result.
QString escapedLoginName(const QString &login)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = login.toUtf8();
    QString escaped;
    escaped.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (isAsciiLetter(c) || (isAsciiDigit(c) && i > 0)) {
            escaped += QLatin1Char(c);
        } else {
            // A plain char may be negative for bytes above 0x7f, and the shift would then index
            // outside the hex table.
            const auto byte = static_cast<unsigned char>(c);
            escaped += QLatin1Char('_');
            escaped += QLatin1Char(hex[byte >> 4]);
            escaped += QLatin1Char(hex[byte & 0xf]);
        }
    }
    return escaped;
}

QString busNameFor(const QString &nameFormat, const QString &login)
{
    QString name = nameFormat;
    return name.replace(QLatin1String("%@"), escapedLoginName(login));
}

bool isValidBusName(const QString &name)
{
    constexpr qsizetype kMaximumLength = 255;
    if (name.isEmpty() || name.size() > kMaximumLength)
        return false;
    // Empty parts are kept by the split, so "a..b" and a trailing dot are refused below.
    const QStringList elements = name.split(QLatin1Char('.'));
    if (elements.size() < 2)
        return false;
    for (const QString &element : elements) {
        if (element.isEmpty() || (element[0].unicode() < 0x80 && isAsciiDigit(char(element[0].unicode()))))
            return false;
        for (QChar c : element) {
            if (c.unicode() > 0x7f)
                return false;
            const char a = char(c.unicode());
            if (!(isAsciiLetter(a) || isAsciiDigit(a) || a == '_' || a == '-'))
                return false;
        }
    }
    return true;
}

QString interfaceForProtocol(const QString &protocolName)
{
    return QLatin1String(kInterfacePrefix) + protocolName;
}

// Joins the keywords with their first letters raised: "setValue:forKey:" becomes "SetValueForKey".
// "stop" and "stop:" both give "Stop", so the argument count is not kept.
QString memberForSelector(const QString &selector)
{
    // A selector without arguments has no colon; one with arguments ends in one.
    QStringView rest(selector);
    if (rest.endsWith(QLatin1Char(':')))
        rest.chop(1);
    if (rest.isEmpty())
        return {};
    QString member;
    for (QStringView keyword : rest.split(QLatin1Char(':'))) {
        // Also refuses empty keywords, as in "a::b", so first(1) below has a character to take.
        if (!isIdentifier(keyword))
            return {};
        member += keyword.first(1).toString().toUpper();
        member += keyword.sliced(1);
    }
    constexpr qsizetype kMaximumMemberLength = 255;
    return member.size() <= kMaximumMemberLength ? member : QString();
}

} // namespace Kx
