#pragma once

#include <FetchRequest.h>

#include <QAbstractItemModel>
#include <QHash>
#include <QList>

#include <functional>

class Category;
class QMimeData;

// The categories list's model: a tree of the categories over their
// "parent" and "children" links, each level in the categories' sort order;
// titles edited in place after the delegate's check, notes and files
// dropped on a category, categories dragged out as exported files.
class CategoriesController : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role { CategoryRole = Qt::UserRole + 1, CountRole, ImageNameRole };
    // Drag masks: local destinations may copy, link or move; others copy.
    static constexpr Qt::DropActions kLocalDragActions = Qt::CopyAction | Qt::LinkAction | Qt::MoveAction;

    using Validator = std::function<bool(Category *, const QString &)>;
    using PasteboardReader = std::function<bool(const QMimeData *, Category *, bool moveMemos)>;

    explicit CategoriesController(QObject *parent = nullptr);

    // The one order of every level: the categories' own comparison.
    static QList<Kx::SortDescriptor> sortDescriptors();

    void setCategories(QList<Category *> categories);
    // Every category shown, depth first in list order.
    QList<Category *> categories() const { return mOrdered; }
    QList<Category *> topLevelCategories() const { return mTopLevel; }
    // By position in the depth-first order.
    Category *categoryAt(int row) const;
    int rowOfCategory(Category *category) const;
    Category *categoryForIndex(const QModelIndex &index) const;
    QModelIndex indexOfCategory(Category *category) const;
    // Whether the tree shows exactly these categories under the parents
    // they now have.
    bool showsTreeOf(const QList<Category *> &categories) const;
    // Counts and titles changed underneath.
    void refresh();

    void setValidator(Validator validator) { mValidator = std::move(validator); }
    void setPasteboardReader(PasteboardReader reader) { mReader = std::move(reader); }

    bool canAdd() const { return true; }
    static bool canRemove(Category *lastSelected);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    // The index of the category at that depth-first position.
    QModelIndex index(int row) const { return indexOfCategory(categoryAt(row)); }
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return kLocalDragActions; }
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

signals:
    void editObjectDidEnd();

private:
    QList<Category *> childrenShown(const Category *category) const;
    Category *parentShown(const Category *category) const;

    QList<Category *> mOrdered;
    QList<Category *> mTopLevel;
    QHash<const Category *, QList<Category *>> mChildren;
    QHash<const Category *, Category *> mParents;
    Validator mValidator;
    PasteboardReader mReader;
};
