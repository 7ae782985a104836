#pragma once

#include <QRect>
#include <QString>

#include <optional>

class QWidget;

// A settings window's frame, kept in the showing program's standard user
// defaults as the desktop writes it: "x y width height".
namespace KxWindowFrame {

QString frameString(const QRect &frame);
// Nothing for text that is not four integers with a positive size.
std::optional<QRect> frameFromString(const QString &text);
// Gives the window the frame stored under `key`; false when there is none.
bool restoreFrame(QWidget *window, const QString &key);
void saveFrame(const QWidget *window, const QString &key);

} // namespace KxWindowFrame
