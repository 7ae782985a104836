#pragma once

#include <QString>

#include <functional>

class QAction;
class QObject;
class QUndoStack;

namespace Kx {

// The Undo and Redo commands of a store's undo stack, with the standard
// keys; each is enabled while the stack has a step that way.
struct UndoCommands {
    QAction *undo = nullptr;
    QAction *redo = nullptr;
};

// `takeFirst`, when given, is offered each trigger first (true for a redo)
// and answers whether it handled it, so a focused text field can keep its
// own undo; otherwise the stack steps.
UndoCommands makeUndoCommands(QUndoStack *stack, QObject *parent, const QString &undoTitle,
                              const QString &redoTitle, std::function<bool(bool redo)> takeFirst = {});

} // namespace Kx
