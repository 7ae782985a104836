/*
 * Turns bytes into base64 text, with line feeds if wanted, and back. Both directions depend on the
 * same order of characters: encoding indexes the alphabet by six-bit value and decoding reverses
 * that through valueOf, so the two must change together. No state is kept between calls.
 */
#include "Base64Encoding.h"

namespace Base64Encoding {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

bool isCharacterPartOfBase64Encoding(char c)
{
    return valueOf(c) >= 0;
}

QString base64EncodingWithLineLength(const QByteArray &data, unsigned lineLength)
{
    QByteArray out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8. The
    // extra 8 leave room for a few line feeds; more make the array grow.
    out.reserve((data.size() + 2) / 3 * 4 + 8);
    unsigned lineCount = 0;
    for (qsizetype i = 0; i < data.size(); i += 3) {
        const qsizetype left = data.size() - i;
        const quint32 b0 = quint8(data[i]);
        const quint32 b1 = left > 1 ? quint8(data[i + 1]) : 0;
        const quint32 b2 = left > 2 ? quint8(data[i + 2]) : 0;
        // Missing bytes count as zero. The single byte 0x4D gives 0x4D0000, whose first sextets
        // are 19 and 16, hence "TQ==".
        const quint32 group = (b0 << 16) | (b1 << 8) | b2;
        out.append(kAlphabet[(group >> 18) & 0x3f]);
        out.append(kAlphabet[(group >> 12) & 0x3f]);
        out.append(left > 1 ? kAlphabet[(group >> 6) & 0x3f] : '=');
        out.append(left > 2 ? kAlphabet[group & 0x3f] : '=');
        if (lineLength > 0) {
            lineCount += 4;
            // Groups are not split: with length 6 the feed comes after 8 characters. The last
            // group can get one too.
            if (lineCount >= lineLength) {
                out.append('\n');
                lineCount = 0;
            }
        }
    }
    return QString::fromLatin1(out);
}

QByteArray dataWithBase64EncodedString(const QString &text)
{
    if (text.isEmpty())
        return {};
    for (QChar c : text)
        if (c.unicode() > 0x7f)
            return {};
    const QByteArray ascii = text.toLatin1();
    QByteArray out;
    out.reserve(ascii.size() / 4 * 3);
    int values[4];
    int count = 0;
    for (char c : ascii) {
        if (c == '=') {
            // Padding: what the group holds so far gives its last bytes.
            if (count >= 2) {
                // For "TQ==" the values 19 and 16 give 76 | 1 = 77, the byte 0x4D again.
                out.append(char((values[0] << 2) | (values[1] >> 4)));
                if (count == 3)
                    out.append(char(((values[1] & 0x0f) << 4) | (values[2] >> 2)));
            } else if (count == 1) {
                out.append(char(values[0] << 2));
            }
            return out;
        }
        const int v = valueOf(c);
        if (v < 0)
            continue;
        values[count++] = v;
        if (count == 4) {
            out.append(char((values[0] << 2) | (values[1] >> 4)));
            out.append(char(((values[1] & 0x0f) << 4) | (values[2] >> 2)));
            out.append(char(((values[2] & 0x03) << 6) | values[3]));
            count = 0;
        }
    }
    return out;
}

} // namespace Base64Encoding
