/*
 * Routes key presses to a delegate looked up by method signature at run time, so the delegate
 * needs no common base class. The delete shortcut is tried first, in event(); whatever it declines
 * continues through QWidget's handling to keyPressEvent.
 */
#include "KxWindow.h"

#include <QKeyEvent>
#include <QMetaObject>

namespace {

// Finds only methods known to the meta-object, such as slots and invokables, and needs the
// signature in normalized form, without spaces. A null object gives false.
bool responds(const QObject *object, const char *signature)
{
    return object && object->metaObject()->indexOfMethod(signature) >= 0;
}

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

} // namespace

KxWindow::KxWindow(QWidget *parent) : QWidget(parent, Qt::Window) {}

KxWindow::~KxWindow() = default;

void KxWindow::setDelegate(QObject *delegate)
{
    mDelegate = delegate;
}

bool KxWindow::performKeyEquivalent(QKeyEvent *event)
{
    // The desktop's Command is Ctrl here, and its Delete key is Backspace.
    if (event->key() != Qt::Key_Backspace || !(event->modifiers() & Qt::ControlModifier))
        return false;
    // The guarded pointer becomes null when the delegate is destroyed, which then counts as not
    // responding.
    QObject *delegate = mDelegate;
    if (!responds(delegate, "tableViewDeleteSelection(QObject*)"))
        return false;
    QMetaObject::invokeMethod(delegate, "tableViewDeleteSelection", Qt::DirectConnection,
                              Q_ARG(QObject *, nullptr));
    return true;
}

bool KxWindow::event(QEvent *event)
{
    // Returning before QWidget::event keeps a handled shortcut from also reaching keyDown.
    if (event->type() == QEvent::KeyPress && performKeyEquivalent(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void KxWindow::keyPressEvent(QKeyEvent *event)
{
    // Modifier changes are not passed on.
    event->accept();
    if (isModifierKey(event->key()))
        return;
    QObject *delegate = mDelegate;
    // The direct call finishes before this returns, while the event pointer is still valid.
    if (responds(delegate, "keyDown(QKeyEvent*)"))
        QMetaObject::invokeMethod(delegate, "keyDown", Qt::DirectConnection, Q_ARG(QKeyEvent *, event));
}
