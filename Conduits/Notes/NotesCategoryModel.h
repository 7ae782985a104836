#pragma once

#include <QAbstractListModel>
#include <QVariantList>

#include <algorithm>

// The settings window's category list: the category information
// dictionaries as checkable rows, a checked row being a selected category.
// A selected category is known by its "uuid", so a renamed one stays
// selected; a category without one by its "safe_title".
class NotesCategoryModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit NotesCategoryModel(QObject *parent = nullptr);

    void setCategories(const QVariantList &categories);
    const QVariantList &categories() const { return mCategories; }
    // Checks the rows of the given categories and unchecks the others.
    void setSelectedCategories(const QVariantList &selection);
    // The checked rows' dictionaries, in list order.
    QVariantList selectedCategories() const;
    void selectAll();
    void setCheckable(bool checkable);
    int selectedCount() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void selectionChanged();

private:
    QVariantList mCategories;
    QList<bool> mChecked;
    bool mCheckable = true;
};
