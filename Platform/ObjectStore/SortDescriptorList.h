#pragma once

#include "FetchRequest.h"

#include <QList>
#include <QVariantList>

namespace Kx {

// Sort descriptors as settings keep them: an array of {"key", "ascending",
// "selector"} dictionaries, in order. Reading skips entries without a key;
// a selector other than a case-insensitive one compares plainly.
QVariantList sortDescriptorsAsPropertyList(const QList<SortDescriptor> &descriptors);
QList<SortDescriptor> sortDescriptorsFromPropertyList(const QVariantList &list);

} // namespace Kx
