#pragma once

#include "FetchRequest.h"
#include "Predicate.h"
#include "SortDescriptorList.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace Kx {
class UserDefaults;
}

// The viewers' filters as predicate objects: texts from the handheld (a
// device name, a number) are values of a comparison, never predicate text.
namespace ViewerPredicates {

// A LIKE pattern that matches `text` itself: its "*", "?" and "\" escaped.
QString literalLikePattern(const QString &text);
// "device like <the name, literally>".
Kx::Predicate deviceIs(const QString &device);
// A predicate from a format whose placeholders take the arguments.
Kx::Predicate fromFormat(const QString &format, const QVariantList &arguments);
// Both, or the one that is set.
Kx::Predicate both(const Kx::Predicate &first, const Kx::Predicate &second);

// Sort descriptors as the defaults keep them (the store's form).
using Kx::sortDescriptorsAsPropertyList;
using Kx::sortDescriptorsFromPropertyList;
// None when the key is unset.
std::optional<QList<Kx::SortDescriptor>> sortDescriptorsForUserDefaults(Kx::UserDefaults &defaults,
                                                                      const QString &key);
void setDefaultForDescriptor(Kx::UserDefaults &defaults, const QString &key,
                             const QList<Kx::SortDescriptor> &descriptors);

} // namespace ViewerPredicates
