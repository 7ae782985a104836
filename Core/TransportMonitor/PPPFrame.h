#pragma once

#include <QByteArray>

// Whether a link's first packet opens PPP: an LCP frame in HDLC-like
// framing, plain, with the control byte escaped, or with address and
// control escaped, compared from its first byte. Packets of 4 bytes or
// fewer never are.
bool isPPPFrame(const QByteArray &packet);
