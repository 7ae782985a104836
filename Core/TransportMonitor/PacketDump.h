#pragma once

#include <QByteArray>

// What of a packet from the handheld may go into the debug log: the packet
// itself, except that the password bytes of a user-information reply are
// replaced by '*', whether the reply starts the packet or follows a
// network datagram header.
QByteArray maskedForLog(const QByteArray &packet);
