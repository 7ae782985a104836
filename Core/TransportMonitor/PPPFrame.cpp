/*
 * Compares the raw bytes with three fixed openings, without undoing escapes or checking a
 * checksum.
 */
#include "PPPFrame.h"

bool isPPPFrame(const QByteArray &packet)
{
    static const QByteArray plain = QByteArray::fromHex("7eff03c021");
    static const QByteArray controlEscaped = QByteArray::fromHex("7eff7d23c021");
    static const QByteArray bothEscaped = QByteArray::fromHex("7e7ddf7d23c021");
    if (packet.size() <= 4)
        return false;
    if (packet.startsWith(plain))
        return true;
    // A packet cut short still counts when what there is matches.
    if (packet.size() == 5 ? controlEscaped.startsWith(packet) : packet.startsWith(controlEscaped))
        return true;
    // With 5 or 6 bytes the packet must be a prefix of the 7-byte pattern, so 7e7ddf7d23 passes.
    return packet.size() < bothEscaped.size() ? bothEscaped.startsWith(packet) : packet.startsWith(bothEscaped);
}
