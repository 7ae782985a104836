/*
 * Turns a window's geometry into a short text and back, and keeps that text in the standard user
 * defaults under a key the caller picks. A stored text that does not parse leaves the window's
 * geometry as it was.
 */
#include "KxWindowFrame.h"

#include "UserDefaults.h"

#include <QStringList>
#include <QWidget>

namespace KxWindowFrame {

QString frameString(const QRect &frame)
{
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> frameFromString(const QString &text)
{
    // Skipping empty parts lets extra spaces through: "10  20 300 200" still gives four parts.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts.at(i).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // "10 20 0 300" has four good integers but no width, so it yields nothing.
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

bool restoreFrame(QWidget *window, const QString &key)
{
    if (!window)
        return false;
    const std::optional<QRect> frame = frameFromString(Kx::UserDefaults::standardUserDefaults().stringForKey(key));
    if (!frame)
        return false;
    window->setGeometry(*frame);
    return true;
}

void saveFrame(const QWidget *window, const QString &key)
{
    if (!window)
        return;
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.setObject(frameString(window->geometry()), key);
    defaults.synchronize();
}

} // namespace KxWindowFrame
