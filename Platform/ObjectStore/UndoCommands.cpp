/*
 * Builds a pair of actions that step a QUndoStack and follow what it can do; a null stack gives a
 * pair of null pointers.
 */
#include "UndoCommands.h"

#include <QAction>
#include <QKeySequence>
#include <QUndoStack>

namespace Kx {

UndoCommands makeUndoCommands(QUndoStack *stack, QObject *parent, const QString &undoTitle,
                              const QString &redoTitle, std::function<bool(bool redo)> takeFirst)
{
    UndoCommands commands;
    if (!stack)
        return commands;
    auto make = [&](const QString &title, const QKeySequence &key, bool redo) {
        auto *action = new QAction(title, parent);
        action->setShortcut(key);
        // The stack signals changes alone, so the state at creation has to be set by hand.
        action->setEnabled(redo ? stack->canRedo() : stack->canUndo());
        QObject::connect(stack, redo ? &QUndoStack::canRedoChanged : &QUndoStack::canUndoChanged, action,
                         &QAction::setEnabled);
        // The stack is the context object, so the connection goes when the stack is destroyed.
        QObject::connect(action, &QAction::triggered, stack, [stack, takeFirst, redo] {
            if (takeFirst && takeFirst(redo))
                return;
            redo ? stack->redo() : stack->undo();
        });
        return action;
    };
    commands.undo = make(undoTitle, QKeySequence::Undo, false);
    commands.redo = make(redoTitle, QKeySequence::Redo, true);
    return commands;
}

} // namespace Kx
