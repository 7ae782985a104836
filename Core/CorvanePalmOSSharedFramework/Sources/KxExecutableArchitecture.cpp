/*
 * Tells PowerPC executables from others by testing the start of the file against the ELF, Mach-O
 * and PEF layouts in turn. A file that cannot be opened or matches none of them gives false, so
 * false does not mean that the code can run here.
 */
#include "KxExecutableArchitecture.h"

#include <QFile>

#include <cstdint>

namespace {

// Room for the largest slice table accepted below: 8 + 32 * 20 = 648 bytes.
constexpr qsizetype kHeaderBytes = 4096;
constexpr uint32_t kMachOPowerPC = 18;
constexpr uint32_t kMachOArchitectureMask = 0x00FFFFFF; // without the 64-bit ABI flag

uint32_t read32(const QByteArray &bytes, qsizetype offset, bool bigEndian)
{
    // Past the end reads as 0, which matches no magic and no CPU type tested here.
    if (offset + 4 > bytes.size())
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

bool isElfPowerPC(const QByteArray &header)
{
    if (header.size() < 20 || !header.startsWith("\x7F" "ELF"))
        return false;
    // Byte 5 gives the file's byte order, 2 being high byte first. The machine number is the two
    // bytes at offset 18, hence the minimum of 20.
    const bool bigEndian = header.at(5) == 2;
    const auto *p = reinterpret_cast<const unsigned char *>(header.constData() + 18);
    const uint16_t machine = bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    return machine == 20 || machine == 21;
}

bool isMachOPowerPC(const QByteArray &header)
{
    const uint32_t magic = read32(header, 0, true);
    if (magic == 0xFEEDFACE || magic == 0xFEEDFACF)
        return (read32(header, 4, true) & kMachOArchitectureMask) == kMachOPowerPC;
    // The same magics with their bytes reversed: the file is low byte first, so its CPU type must
    // be read that way. Masking turns the 64-bit type 0x01000012 into 18.
    if (magic == 0xCEFAEDFE || magic == 0xCFFAEDFE)
        return (read32(header, 4, false) & kMachOArchitectureMask) == kMachOPowerPC;
    if (magic != 0xCAFEBABE)
        return false;
    // A universal file: PowerPC only when every slice is. A count this
    // small also tells it from a Java class file, which shares the magic.
    const uint32_t slices = read32(header, 4, true);
    if (slices == 0 || slices > 32 || 8 + qsizetype(slices) * 20 > header.size())
        return false;
    for (uint32_t i = 0; i < slices; ++i) {
        // Slice entries take 20 bytes after an 8-byte header, with the CPU type first; the second
        // one starts at 28.
        if ((read32(header, 8 + qsizetype(i) * 20, true) & kMachOArchitectureMask) != kMachOPowerPC)
            return false;
    }
    return true;
}

bool isPefPowerPC(const QByteArray &header)
{
    return header.size() >= 12 && header.startsWith("Joy!") && header.mid(4, 4) == "peff" && header.mid(8, 4) == "pwpc";
}

} // namespace

bool KxIsPowerPCHeader(const QByteArray &header)
{
    return isElfPowerPC(header) || isMachOPowerPC(header) || isPefPowerPC(header);
}

bool KxIsPowerPCCode(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return KxIsPowerPCHeader(file.read(kHeaderBytes));
}

QString KxPowerPCRefusal(const QString &path)
{
    return path + QStringLiteral(": PowerPC code cannot run on this system");
}
