#pragma once

#include <QAbstractListModel>
#include <QList>

#include <functional>

class Category;
class QMimeData;

// The categories list's model: every category in its sort order, titles
// edited in place after the delegate's check, notes and files dropped on a
// category, categories dragged out as exported files.
class CategoriesController : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { CategoryRole = Qt::UserRole + 1, CountRole, ImageNameRole };
    // Drag masks: local destinations may copy, link or move; others copy.
    static constexpr Qt::DropActions kLocalDragActions = Qt::CopyAction | Qt::LinkAction | Qt::MoveAction;

    using Validator = std::function<bool(Category *, const QString &)>;
    using PasteboardReader = std::function<bool(const QMimeData *, Category *, bool moveMemos)>;

    explicit CategoriesController(QObject *parent = nullptr);

    void setCategories(QList<Category *> categories);
    QList<Category *> categories() const { return mCategories; }
    Category *categoryAt(int row) const;
    int rowOfCategory(Category *category) const;
    // Counts and titles changed underneath.
    void refresh();

    void setValidator(Validator validator) { mValidator = std::move(validator); }
    void setPasteboardReader(PasteboardReader reader) { mReader = std::move(reader); }

    bool canAdd() const { return true; }
    static bool canRemove(Category *lastSelected);

    int rowCount(const QModelIndex &parent = {}) const override;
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
    QList<Category *> mCategories;
    Validator mValidator;
    PasteboardReader mReader;
};
