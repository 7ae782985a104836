#include "WindowFrameAutosave.h"

#include "KxWindowFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

WindowFrameAutosave::WindowFrameAutosave(QWidget *window, const QString &name)
    : QObject(window)
    , mWindow(window)
    , mKey(keyForName(name))
{
    if (!KxWindowFrame::restoreFrame(window, mKey)) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = window->geometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->setGeometry(frame);
        }
    }
    window->installEventFilter(this);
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
            if (mWindow->isVisible() || event->type() == QEvent::Hide)
                save();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
