#include "KxMonitorConnectionError.h"

KxMonitorConnectionError::KxMonitorConnectionError(const std::string &what) : std::runtime_error(what) {}

// Out of line, so the class's type information lives in the library and a
// catch in a conduit matches what the library throws.
KxMonitorConnectionError::~KxMonitorConnectionError() = default;
