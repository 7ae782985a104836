#pragma once

#include <QString>

// Copies `source` (a file, or a folder with all it holds) to `target`,
// replacing whatever stands there only once the copy is complete: the copy
// is made under a hidden name beside the target and renamed over it. A
// failed copy leaves the earlier item as it was.
[[nodiscard]] bool replaceItemByCopy(const QString &source, const QString &target);
