#pragma once

#include <QString>

// A text of the conduit framework's own localized strings (default table).
// The framework's English texts are their keys, so without a translation the
// key itself is answered.
QString kxFrameworkString(const char *key);
