/*
 * Places a window from its stored frame and stores the frame again as the window changes. The
 * constructor restores or centres first and then starts to filter the window's events, from which
 * save is called. The object is the window's child, so the window pointer stays good for its life.
 */
#include "WindowFrameAutosave.h"

#include "KxWindowFrame.h"
#include "UserDefaults.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

WindowFrameAutosave::WindowFrameAutosave(QWidget *window, const QString &name)
    : QObject(window)
    , mWindow(window)
    , mKey(keyForName(name))
{
    if (!restore()) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = window->geometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->setGeometry(frame);
        }
    }
    // Installed after the placing above, so that the initial position is not taken for a move by
    // the user.
    window->installEventFilter(this);
}

bool WindowFrameAutosave::restore() const
{
    const std::optional<QRect> frame =
        KxWindowFrame::frameFromString(Kx::UserDefaults::standardUserDefaults().stringForKey(mKey));
    if (!frame)
        return false;
    // A frame left on a screen that is gone would put the window out of
    // reach: it must overlap a screen there is now.
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Any overlap will do; a frame partly off the screen is kept.
    const bool onScreen = std::any_of(screens.begin(), screens.end(), [&frame](const QScreen *screen) {
        return screen->availableGeometry().intersects(*frame);
    });
    if (!onScreen)
        return false;
    mWindow->setGeometry(*frame);
    return true;
}

QString WindowFrameAutosave::keyForName(const QString &name)
{
    return QStringLiteral("NSWindow Frame %1").arg(name);
}

void WindowFrameAutosave::save() const
{
    KxWindowFrame::saveFrame(mWindow, mKey);
}

bool WindowFrameAutosave::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mWindow) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Hide:
            // Moves and resizes before the window is shown are not stored. A hidden window no
            // longer counts as visible, so Hide needs its own test.
            if (mWindow->isVisible() || event->type() == QEvent::Hide)
                save();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
