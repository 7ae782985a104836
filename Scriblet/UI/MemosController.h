#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QTableView>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class Memo;
class QMimeData;
class QTableView;

namespace Kx {
class UserDefaults;
}

// The notes list: its model (one row per note, one column per shown column
// description) and the column rules: which columns show, their order and
// widths, kept under "notes_table_columns_state" in the defaults (only the
// "_PERSISTS" keys). Formatters and cell kinds come from a fixed table of
// names; names in the stored state never make anything else.
class MemosController : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int SortRole = Qt::UserRole + 1;
    static constexpr int MemoRole = Qt::UserRole + 2;

    explicit MemosController(Kx::UserDefaults *defaults, QObject *parent = nullptr);

    static QVariantMap defaultStateDictionary();
    // Recursively merges `other` into `target` (the KxMerge rule).
    static void mergeWithDictionary(QVariantMap &target, const QVariantMap &other);

    // Builds the state from the defaults and the stored one, and the columns.
    void awakeFromNib(QTableView *table);
    QTableView *table() const { return mTable; }

    void setMemos(QList<Memo *> memos);
    QList<Memo *> memos() const { return mMemos; }
    Memo *memoAt(int row) const;
    int rowOfMemo(Memo *memo) const;
    void refresh();

    // Column rules.
    QStringList columnIdentifiers() const { return mColumns; }
    QVariantMap tableColumnState() const { return mState; }
    QVariantMap stateInfoForColumnWithID(const QString &identifier) const;
    QString colIDFromTitle(const QString &title) const;
    bool isVisibleColumnWithName(const QString &title) const;
    int columnIndexForMenuItemNamed(const QString &identifier) const;
    double columnWidthForMenuItemNamed(const QString &identifier) const;
    void configureColumns();
    void showHideColumnWithTitle(const QString &title);
    // The shown column at `from` goes to `to`, as a drag of its header does.
    void moveColumn(int from, int to);
    void tableViewColumnDidMove();
    void tableViewColumnDidResize(const QString &identifier, double width);
    void writeTableStateToDefaults();
    static QStringList columnMenuTitles();

    QString itemName() const;
    // Starts editing the note's title in place; nothing with the title hidden.
    void renameEntry(Memo *memo);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction; }
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

    using PasteboardReader = std::function<bool(const QMimeData *)>;
    void setPasteboardReader(PasteboardReader reader) { mReader = std::move(reader); }

signals:
    void editObjectDidEnd();

private:
    QVariant valueForColumn(Memo *memo, const QString &identifier, int role) const;
    void appendColumn(const QString &identifier);
    void applyWidths();
    void fitColumnToHeader(const QString &identifier);

    Kx::UserDefaults *mDefaults;
    QPointer<QTableView> mTable;
    QVariantMap mState;
    QStringList mColumns;
    QList<Memo *> mMemos;
    PasteboardReader mReader;
    bool mApplyingLayout = false;
};
