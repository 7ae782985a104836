/*
 * Presents the controller's sender list as a two-column table. The model holds no rows of its own:
 * each call fetches the sender's number by row and asks the controller for the picture or name.
 * After the list has changed, reload() makes attached views read everything again.
 */
#include "SMSSenderTableModel.h"

#include "SMSController.h"
#include "ViewerStrings.h"

QString SMSSenderTableModel::columnIdentifier(int column)
{
    return column == 0 ? QStringLiteral("image") : QStringLiteral("name");
}

void SMSSenderTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

int SMSSenderTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : int(mController.senderArray().size());
}

int SMSSenderTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant SMSSenderTableModel::data(const QModelIndex &index, int role) const
{
    const QString key =
        mController.senderArray().senderDictionaryAtIndex(index.row()).value(QStringLiteral("Number")).toString();
    // Without a number there is no key to look up, so the cell stays blank.
    if (key.isEmpty())
        return {};
    if (index.column() == 0 && role == Qt::DecorationRole) {
        const QImage picture = mController.pictureForNumber(key);
        // Fits the picture into 24 by 24 and keeps its shape: 64 by 32 becomes 24 by 12.
        return picture.isNull() ? QVariant()
                                : QVariant(picture.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    if (index.column() == 1 && role == Qt::DisplayRole)
        return mController.nameForNumber(key);
    return {};
}

QVariant SMSSenderTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? QString() : viewerString(QStringLiteral("Name"));
}
