#pragma once

#include <QString>

// The viewers' user-visible texts: the main bundle's string table, keyed by
// the English text.
QString viewerString(const QString &key);
// The text with its one "%C" filled with the ellipsis (U+2026).
QString viewerStringWithEllipsis(const QString &key);
