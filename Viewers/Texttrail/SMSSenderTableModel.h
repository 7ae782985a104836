#pragma once

#include <QAbstractTableModel>

class SMSController;

// The sender table: one row per shown sender, the columns "image" (its
// picture) and "name"; what they show comes from the look-ups.
class SMSSenderTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit SMSSenderTableModel(SMSController &controller, QObject *parent = nullptr)
        : QAbstractTableModel(parent), mController(controller)
    {
    }

    static QString columnIdentifier(int column);
    void reload();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    SMSController &mController;
};
