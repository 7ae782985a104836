// Undo and redo: the store's steps, unless a text field has the focus and
// keeps its own.
#include "nightwick_AppDelegate.h"
#include "nightwick_AppDelegate_Ui.h"

#include <UndoCommands.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUndoStack>

namespace {

// -1: no text field has the focus; else whether it can step that way.
int focusedTextCanStep(bool redo)
{
    // The order of tests is shared with stepFocusedText, so the enabled state and the step refer
    // to the same field. A read-only rich or plain text view answers 0, which still keeps the step
    // away from the store.
    QWidget *focus = QApplication::focusWidget();
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        return redo ? line->isRedoAvailable() : line->isUndoAvailable();
    if (auto *text = qobject_cast<QTextEdit *>(focus))
        return !text->isReadOnly() && (redo ? text->document()->isRedoAvailable()
                                            : text->document()->isUndoAvailable());
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        return !plain->isReadOnly() && (redo ? plain->document()->isRedoAvailable()
                                             : plain->document()->isUndoAvailable());
    return -1;
}

// True means that a text field had the focus, not that its text changed: a field with nothing left
// to undo still uses up the step.
bool stepFocusedText(bool redo)
{
    QWidget *focus = QApplication::focusWidget();
    if (auto *line = qobject_cast<QLineEdit *>(focus)) {
        redo ? line->redo() : line->undo();
        return true;
    }
    if (auto *text = qobject_cast<QTextEdit *>(focus)) {
        redo ? text->redo() : text->undo();
        return true;
    }
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus)) {
        redo ? plain->redo() : plain->undo();
        return true;
    }
    return false;
}

} // namespace

QUndoStack *nightwick_AppDelegate::undoStack() const
{
    // Null while there is no context, so callers test the result before use.
    return mContext ? mContext->undoStack() : nullptr;
}

void nightwick_AppDelegate::addUndoCommands(QMenu *edit)
{
    QUndoStack *stack = undoStack();
    if (!stack)
        return;
    const Kx::UndoCommands commands =
        Kx::makeUndoCommands(stack, edit, localized("Undo"), localized("Redo"), [this](bool redo) {
            // The focused field goes first. Only without one are the content pane's edits and the
            // context's pending changes brought in, so that they precede the store's step.
            if (stepFocusedText(redo))
                return true;
            // Edits made in the content pane become their note's change first.
            checkContentDirty();
            if (mContext)
                mContext->processPendingChanges();
            return false;
        });
    for (QAction *item : {commands.undo, commands.redo}) {
        const bool redo = item == commands.redo;
        item->setProperty("actionName", redo ? QStringLiteral("redo:") : QStringLiteral("undo:"));
        // Each store step is saved, so what the list shows is what syncs.
        connect(item, &QAction::triggered, this, [this] {
            // Only the sign counts here, so the argument makes no difference: 0 and 1 both mean a
            // text field took the step, and the store has nothing new to save.
            if (focusedTextCanStep(false) >= 0)
                return;
            QString error;
            if (!save(&error))
                runAlert(error, {}, {localized("OK")});
        });
        edit->addAction(item);
        mUi->commandItems << item;
    }
    edit->addSeparator();
}

bool nightwick_AppDelegate::canStepUndo(bool redo) const
{
    // Three outcomes: 1 enables the command, 0 disables it even if the store could step, and -1
    // hands the question to the store's stack.
    const int text = focusedTextCanStep(redo);
    if (text >= 0)
        return text > 0;
    const QUndoStack *stack = undoStack();
    return stack && (redo ? stack->canRedo() : stack->canUndo());
}

void nightwick_AppDelegate::clearUndoSteps()
{
    if (!mContext)
        return;
    // Pending changes are processed before the clear, so that steps they may add to the stack are
    // dropped with the rest.
    mContext->processPendingChanges();
    if (QUndoStack *stack = undoStack())
        stack->clear();
}
