#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The dialog that asks for a first handheld's name: a name field, "OK"
// and "Quit". OK does nothing while the field is empty; otherwise the name
// goes to `accept`, and the dialog stays up when it refuses the name.
namespace NoHandheldDialog {

// The accepted name, or nothing for "Quit" (or an aborted dialog).
std::optional<QString> run(QWidget *parent, const std::function<bool(const QString &name)> &accept);

} // namespace NoHandheldDialog
