#pragma once

#include <stdexcept>
#include <string>

// Thrown by the managers' handheld methods when the message to the transport
// monitor fails on the way (the monitor went away, the bus broke, the reply
// was malformed). The call lock is released by then. The conduit hosts catch
// it around each conduit; the kit's C functions answer 0x400A instead, so it
// never crosses into C code.
class KxMonitorConnectionError : public std::runtime_error
{
public:
    explicit KxMonitorConnectionError(const std::string &what);
    ~KxMonitorConnectionError() override;
};
