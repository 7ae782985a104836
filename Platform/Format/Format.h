#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace Kx {

// printf-style formatting of our own texts, with the arguments as values.
//
// The format must be a literal of ours (or a localized text from our own
// bundles). Never pass a text that came from outside (the handheld, the
// network, a file, a user): put it in an argument behind "%@" or "%s".
//
// Grammar: %[n$][flags][width][.precision][length]conversion
//   flags      - + space # 0 '
//   width      digits, * or *n$   (a negative * width left-aligns)
//   precision  .digits, .* or .*n$
//   length     hh h l ll q j z t L
//   conversion d i u o x X c s p f F e E g G a A %, plus
//              @  an object: strings plain, numbers in decimal, lists and
//                 maps in the classic description form (describe() below)
//              C  one UTF-16 unit (also %lc)
//              S  a UTF-16 string (also %ls)
// Integer conversions keep the bits the length says: none is a 32-bit C
// int or unsigned, h 16 bits, hh 8 bits, l ll q j z t 64 bits. %c takes a
// byte (an integer, or the first character of a string); %s takes a
// QString, or a QByteArray read as UTF-8; %p prints 0x and lower-case hex.
// A missing or unusable argument prints a placeholder such as
// "<missing argument 2>"; %n is not supported and is printed as it stands.
QString formatList(const QString &format, const QVariantList &arguments);

inline QString format(const QString &format, std::initializer_list<QVariant> arguments)
{
    return formatList(format, QVariantList(arguments));
}

// The text "%@" gives for a value.
QString describe(const QVariant &value);

namespace FormatDetail {

template <typename T>
QVariant toArgument(const T &value)
{
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, QVariant>) {
        return value;
    } else if constexpr (std::is_same_v<V, bool>) {
        return QVariant(value);
    } else if constexpr (std::is_same_v<V, char> || std::is_same_v<V, signed char>) {
        return QVariant(int(value));
    } else if constexpr (std::is_enum_v<V>) {
        return toArgument(static_cast<std::underlying_type_t<V>>(value));
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        if constexpr (sizeof(V) <= sizeof(int))
            return QVariant(int(value));
        else
            return QVariant(qlonglong(value));
    } else if constexpr (std::is_integral_v<V>) {
        if constexpr (sizeof(V) <= sizeof(uint))
            return QVariant(uint(value));
        else
            return QVariant(qulonglong(value));
    } else if constexpr (std::is_floating_point_v<V>) {
        return QVariant(double(value));
    } else if constexpr (std::is_array_v<V> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<V>>, char>) {
        return QVariant(QString::fromUtf8(value));
    } else if constexpr (std::is_same_v<V, const char *> || std::is_same_v<V, char *>) {
        return value ? QVariant(QString::fromUtf8(value)) : QVariant();
    } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
        return QVariant(QString::fromUtf8(value.data(), qsizetype(value.size())));
    } else if constexpr (std::is_same_v<V, QStringView> || std::is_same_v<V, QLatin1StringView>) {
        return QVariant(value.toString());
    } else if constexpr (std::is_same_v<V, QByteArrayView>) {
        return QVariant(value.toByteArray());
    } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
        return QVariant();
    } else if constexpr (std::is_pointer_v<V>) {
        // Pointers travel as their address, for %p.
        return QVariant(qulonglong(reinterpret_cast<std::uintptr_t>(value)));
    } else {
        return QVariant::fromValue(value);
    }
}

} // namespace FormatDetail

// The same with the arguments given one by one:
// Kx::format(QStringLiteral("Failed %@ (0x%04x)"), name, code).
// Each argument is one value: a QVariantList passed here is one object for
// %@; a list that holds the arguments goes to formatList().
template <typename... Args>
QString format(const QString &format, const Args &...arguments)
{
    return formatList(format, QVariantList{FormatDetail::toArgument(arguments)...});
}

} // namespace Kx
