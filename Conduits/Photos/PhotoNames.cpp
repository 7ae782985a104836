/*
 * Turns a photo's title into names for the handheld along two paths: databaseBase() and
 * databaseName() make a byte-limited database name, cardName() and cardFileName() a card file
 * name. Both number the name from attempt 1 on, so a caller can raise the attempt until a name is
 * free.
 */
#include "PhotoNames.h"

#include "KxEncodingUtilities.h"

namespace PhotoNames {

namespace {

constexpr int kMostDatabaseNameBytes = 31;

// The position of the extension's dot in the last path component, or -1.
qsizetype extensionDot(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    // A dot that opens the last component is no extension: ".jpg" has dot 0 and slash -1, and 0 >
    // 0 fails.
    return dot > slash + 1 ? dot : -1;
}

QString chopLastCharacter(const QString &text)
{
    qsizetype size = text.size() - 1;
    // A surrogate pair goes as a whole, since half of one is no valid character.
    if (size > 0 && text.at(size).isLowSurrogate() && text.at(size - 1).isHighSurrogate())
        --size;
    return text.left(size);
}

QString cutToCharacters(const QString &text, int characters)
{
    QString cut = text;
    while (cut.size() > characters)
        cut = chopLastCharacter(cut);
    return cut;
}

} // namespace

QString databaseBase(const QString &title)
{
    const qsizetype dot = extensionDot(title);
    return cutToCharacters(dot < 0 ? title : title.left(dot), kMostBaseCharacters);
}

QByteArray databaseName(const QString &base, uint32_t attempt)
{
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    const QString suffix =
        attempt == 0 ? QStringLiteral(".jpg") : QStringLiteral("_%1.jpg").arg(attempt);
    QString cut = base;
    // The limit counts encoded bytes, so each shorter base is encoded again; an empty base ends
    // the loop whatever the suffix takes.
    for (;;) {
        const QByteArray name = encoding->convertToDeviceEncoding(cut + suffix);
        if (name.size() <= kMostDatabaseNameBytes || cut.isEmpty())
            return name;
        cut = chopLastCharacter(cut);
    }
}

CardName cardName(const QString &title)
{
    QString safe = title;
    // Done before the dot is sought, so "a.b/c" becomes "a.b-c" with extension "b-c".
    safe.replace(QLatin1Char('/'), QLatin1Char('-'));
    const qsizetype dot = extensionDot(safe);
    if (dot < 0)
        return {safe, QStringLiteral("jpg")};
    return {safe.left(dot), safe.mid(dot + 1)};
}

QString cardFileName(const CardName &name, uint32_t attempt)
{
    if (attempt == 0)
        return name.base + QLatin1Char('.') + name.extension;
    return QStringLiteral("%1_%2.%3").arg(name.base, QString::number(attempt), name.extension);
}

} // namespace PhotoNames
