/*
 * Ties two buttons into one exclusive group under fixed ids, so that a choice can be read and set
 * by number.
 */
#include "KxYesNoMatrix.h"

#include <QAbstractButton>

KxYesNoMatrix::KxYesNoMatrix(QAbstractButton *use, QAbstractButton *doNotUse, QObject *parent)
    : QButtonGroup(parent)
{
    setExclusive(true);
    addButton(use, kUseTag);
    addButton(doNotUse, kDoNotUseTag);
}

void KxYesNoMatrix::selectCellWithTag(int tag)
{
    // An unknown tag changes nothing.
    if (QAbstractButton *cell = button(tag))
        cell->setChecked(true);
}

void KxYesNoMatrix::setEnabled(bool enabled)
{
    for (QAbstractButton *cell : buttons())
        cell->setEnabled(enabled);
}
