/*
 * Serves a list of notes as a table model whose columns the user can show, hide, reorder and
 * resize. mState describes the columns by identifier, and mColumns lists the visible ones in
 * display order. awakeFromNib has to run before the columns are used: it merges the stored state
 * over the defaults, connects the header and builds mColumns. Later changes from the header or
 * from showHideColumnWithTitle update mState and are written to the user defaults, and data finds
 * each cell's value and format through the same state. While mApplyingLayout is set, header
 * signals come from this class's own changes and are ignored.
 */
#include "MemosController.h"

#include "BoolFormatter.h"
#include "DateFormatter.h"
#include "Memo.h"
#include "NumberFormatter.h"

#include <Bundle.h>
#include <MutableDeepCopy.h>
#include <UserDefaults.h>

#include <QAbstractProxyModel>
#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMimeData>
#include <QStyle>
#include <QTableView>

namespace {

const QString kStateKey = QStringLiteral("notes_table_columns_state");
// Marks drags that start in this table, so canDropMimeData can refuse them.
const QString kOwnDragType = QStringLiteral("com.kestrix.scriblet.pasteboard.notestable");
// The "_PERSISTS" ending decides what is stored: writeTableStateToDefaults copies only keys that
// end in it.
constexpr char kVisible[] = "visible_PERSISTS";
constexpr char kWidth[] = "col_width_PERSISTS";
constexpr char kIndex[] = "col_index_PERSISTS";
constexpr int kHeaderPadding = 20;

QString localized(const char *key)
{
    return Kx::Bundle::mainBundle().localizedString(QString::fromUtf8(key));
}

// Builds one column's description. A width of -1 leaves the header's own width. An index of -1
// means no place yet, and -2 asks for the first place when the column is shown. The value key
// carries a prefix before the first dot, which valueForColumn cuts off.
QVariantMap column(const char *menu, const char *header, bool visible, double width, int index, const char *valueKey,
                   const char *editableKey, int alignment, const char *formatter, const char *sorter)
{
    return {{QStringLiteral("menu_item_name"), localized(menu)},
            {QStringLiteral("col_name"), localized(header)},
            {QLatin1String(kVisible), visible},
            {QLatin1String(kWidth), width},
            {QLatin1String(kIndex), index},
            {QStringLiteral("key_path_value"), QString::fromUtf8(valueKey)},
            {QStringLiteral("editable_keypath"), QString::fromUtf8(editableKey)},
            {QStringLiteral("col_alignment"), alignment},
            {QStringLiteral("formatter_name"), QString::fromUtf8(formatter)},
            {QStringLiteral("sorter_name"), QString::fromUtf8(sorter)}};
}

// The only formatters a column may name: a stored state cannot make others.
QString formatted(const QString &formatterName, const QVariant &value)
{
    // An empty or unknown name falls through to the plain string of the value.
    if (formatterName == QLatin1String("NumberFormatter"))
        return NumberFormatter::stringForObjectValue(value);
    if (formatterName == QLatin1String("DateFormatter"))
        return DateFormatter::stringForObjectValue(value);
    if (formatterName == QLatin1String("BoolFormatter"))
        return BoolFormatter::stringForObjectValue(value);
    return value.toString();
}

// Codes other than 1 and 2 give left alignment; that covers the 4 used by the text columns and the
// 0 that a missing entry converts to.
Qt::Alignment alignmentFromCode(int code)
{
    switch (code) {
    case 1: return Qt::AlignRight | Qt::AlignVCenter;
    case 2: return Qt::AlignCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// The number goes through memoKindFromNum before the choice, and a result outside 0 to 4 gets the
// question icon.
QIcon kindIcon(int kind)
{
    const QStyle *style = QApplication::style();
    switch (Memo::memoKindFromNum(kind)) {
    case 0: return style->standardIcon(QStyle::SP_FileIcon);
    case 1: return style->standardIcon(QStyle::SP_DesktopIcon);
    case 2: return style->standardIcon(QStyle::SP_MediaVolume);
    case 3: return style->standardIcon(QStyle::SP_MediaPlay);
    case 4: return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    default: return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    }
}

} // namespace

// The defaults may be null: awakeFromNib then starts from the built-in state, and
// writeTableStateToDefaults stores nothing.
MemosController::MemosController(Kx::UserDefaults *defaults, QObject *parent)
    : QAbstractTableModel(parent), mDefaults(defaults)
{
}

// Built afresh on each call, with the titles localized at that moment. The keys are the column
// identifiers used in mState and mColumns and in the stored state, so renaming one cuts it off
// from what users have saved. Only the title column starts out visible.
QVariantMap MemosController::defaultStateDictionary()
{
    QVariantMap state;
    // The identifier column reads the note's uuid string: notes have no "uid".
    state[QStringLiteral("uid")] = column("ID", "ID", false, -1, -1, "arrangedObjects.uuidString", "", 1, "",
                                          "textCaseInsensitiveSorterForKey:");
    state[QStringLiteral("dateCreated")] = column("Date Created", "Created", false, -1, -1,
                                                  "arrangedObjects.dateCreated", "selection.dateCreatedIsEditable", 4,
                                                  "DateFormatter", "");
    state[QStringLiteral("numWords")] = column("Number of Words", "# Words", false, -1, -1, "arrangedObjects.numWords",
                                               "selection.numWordsIsEditable", 1, "NumberFormatter", "");
    state[QStringLiteral("position")] = column("Index", "Index", false, -1, -1, "arrangedObjects.position",
                                               "selection.positionIsEditable", 1, "NumberFormatter", "");
    QVariantMap privateColumn = column("Private", "Private", false, 14, -1, "arrangedObjects.privateMemo",
                                       "selection.privateIsEditable", 2, "", "");
    // The minimum wins over the width of 14 given above: applyWidths first asks for 14 and then
    // raises the section to 16.
    privateColumn[QStringLiteral("min_col_width")] = 16.0;
    privateColumn[QStringLiteral("data_cell_creator")] = QStringLiteral("createCheckboxDataCell");
    state[QStringLiteral("private")] = privateColumn;
    state[QStringLiteral("size")] = column("Size", "Size", false, -1, -1, "arrangedObjects.sizeForDisplay",
                                           "selection.sizeIsEditable", 1, "", "memoSizeSorter:");
    state[QStringLiteral("summary")] = column("Summary", "Summary", false, -1, -1, "arrangedObjects.summary",
                                              "selection.summaryIsEditable", 4, "",
                                              "textCaseInsensitiveSorterForKey:");
    state[QStringLiteral("category")] = column("Category", "Category", false, -1, -1, "arrangedObjects.categoryString",
                                               "selection.categoryIsEditable", 4, "", "categoryNameSorter:");
    state[QStringLiteral("dateModified")] = column("Date Modified", "Modified", false, -1, 2,
                                                   "arrangedObjects.dateModified", "selection.dateModifiedIsEditable",
                                                   4, "DateFormatter", "");
    state[QStringLiteral("title")] = column("Title", "Title", true, -1, 1, "arrangedObjects.title",
                                            "selection.titleIsEditable", 4, "", "textCaseInsensitiveSorterForKey:");
    // The -2 is read by showHideColumnWithTitle, which moves the newly shown column to the front.
    QVariantMap kindColumn = column("Kind", "", false, 16, -2, "arrangedObjects.kind", "selection.kindIsEditable", 2,
                                    "", "kindSorter:");
    kindColumn[QStringLiteral("min_col_width")] = 16.0;
    kindColumn[QStringLiteral("data_cell_creator")] = QStringLiteral("createKindImageDataCell");
    state[QStringLiteral("kind")] = kindColumn;
    return state;
}

// Fixes the menu's order, which the sorted state map could not give. Each name has to match a
// "menu_item_name" in defaultStateDictionary, because colIDFromTitle finds the column by that
// text.
QStringList MemosController::columnMenuTitles()
{
    QStringList titles;
    for (const char *name : {"Date Created", "Date Modified", "Kind", "Index", "Category", "Summary", "Title", "ID",
                             "Number of Words", "Private", "Size"})
        titles << localized(name);
    return titles;
}

// Merges nested maps key by key and replaces other values with deep copies. A stored title entry
// holding only a width of 200 therefore changes that width and keeps the default name, key path
// and alignment. Keys that the target lacks are added.
void MemosController::mergeWithDictionary(QVariantMap &target, const QVariantMap &other)
{
    for (auto it = other.begin(); it != other.end(); ++it) {
        auto existing = target.find(it.key());
        if (existing != target.end() && existing->typeId() == QMetaType::QVariantMap
            && it->typeId() == QMetaType::QVariantMap) {
            // toMap returns a copy, so the merged result has to be assigned back to the entry.
            QVariantMap inner = existing->toMap();
            mergeWithDictionary(inner, it->toMap());
            *existing = inner;
        } else {
            target[it.key()] = mutableDeepCopy(*it);
        }
    }
}

// Prepares the table in a fixed order: the state is complete before the header signals are
// connected, and the signals are connected before the columns are built. Without a table only the
// state is loaded.
void MemosController::awakeFromNib(QTableView *table)
{
    mTable = table;
    mState = defaultStateDictionary();
    const QVariant stored = mDefaults ? mDefaults->objectForKey(kStateKey) : QVariant();
    // A stored value of another type is ignored and the defaults stand.
    if (stored.typeId() == QMetaType::QVariantMap)
        mergeWithDictionary(mState, stored.toMap());
    if (!mTable)
        return;
    // A model that is already set stays in place, so the table may show this one through a proxy;
    // renameEntry allows for that.
    if (!mTable->model())
        mTable->setModel(this);
    QHeaderView *header = mTable->horizontalHeader();
    header->setSectionsMovable(true);
    header->setDefaultAlignment(Qt::AlignCenter);
    connect(header, &QHeaderView::sectionMoved, this, [this, header](int, int oldVisual, int newVisual) {
        if (mApplyingLayout)
            return;
        // The model keeps logical and visual order the same.
        mApplyingLayout = true;
        header->moveSection(newVisual, oldVisual);
        mApplyingLayout = false;
        moveColumn(oldVisual, newVisual);
    });
    // A width the user drags is stored under the column's identifier, so it follows the column
    // when the order changes.
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (!mApplyingLayout && logical >= 0 && logical < mColumns.size())
            tableViewColumnDidResize(mColumns.at(logical), size);
    });
    configureColumns();
    // Tests the value read at the start, since configureColumns may have written a state by now.
    // The last column is stretched only when nothing had been stored.
    if (!stored.isValid())
        header->setStretchLastSection(true);
}

void MemosController::setMemos(QList<Memo *> memos)
{
    beginResetModel();
    mMemos = std::move(memos);
    endResetModel();
    // Puts the stored widths and minimums back once the views have handled the reset.
    applyWidths();
}

// Null for a row outside the list, which the callers test instead of checking the range
// themselves.
Memo *MemosController::memoAt(int row) const
{
    return row >= 0 && row < mMemos.size() ? mMemos.at(row) : nullptr;
}

// Gives -1 for a note that is not in the list. The row is this model's own, before any proxy sorts
// or filters.
int MemosController::rowOfMemo(Memo *memo) const
{
    return int(mMemos.indexOf(memo));
}

void MemosController::refresh()
{
    // With no rows or no columns there is no valid corner index to report, so nothing is emitted.
    if (!mMemos.isEmpty() && !mColumns.isEmpty())
        emit dataChanged(index(0, 0), index(int(mMemos.size()) - 1, int(mColumns.size()) - 1));
}

// Returns a copy, so a change has to be written back to mState. An unknown identifier gives an
// empty map, whose values read as false, 0 or an empty string.
QVariantMap MemosController::stateInfoForColumnWithID(const QString &identifier) const
{
    return mState.value(identifier).toMap();
}

// Compares localized menu titles with the built-in columns, not with mState, so a stored state
// cannot change which column a menu item stands for. No match gives an empty string.
QString MemosController::colIDFromTitle(const QString &title) const
{
    const QVariantMap defaults = defaultStateDictionary();
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        if (it->toMap().value(QStringLiteral("menu_item_name")).toString() == title)
            return it.key();
    return QString(QLatin1String(""));
}

bool MemosController::isVisibleColumnWithName(const QString &title) const
{
    const QString identifier = colIDFromTitle(title);
    return !identifier.isEmpty() && stateInfoForColumnWithID(identifier).value(QLatin1String(kVisible)).toBool();
}

// An unknown identifier gives -1, the same value as a column that has no place yet.
int MemosController::columnIndexForMenuItemNamed(const QString &identifier) const
{
    if (!mState.contains(identifier))
        return -1;
    return stateInfoForColumnWithID(identifier).value(QLatin1String(kIndex)).toInt();
}

double MemosController::columnWidthForMenuItemNamed(const QString &identifier) const
{
    if (!mState.contains(identifier))
        return -1;
    return stateInfoForColumnWithID(identifier).value(QLatin1String(kWidth)).toDouble();
}

// Adds the column at the right end without storing anything or looking for duplicates; the caller
// makes sure that it is not shown already and writes the state afterwards.
void MemosController::appendColumn(const QString &identifier)
{
    beginInsertColumns({}, int(mColumns.size()), int(mColumns.size()));
    mColumns.append(identifier);
    endInsertColumns();
    applyWidths();
}

// Pushes the state's widths into the header. The flag keeps these resizes from coming back through
// sectionResized and being stored as if the user had made them.
void MemosController::applyWidths()
{
    if (!mTable)
        return;
    mApplyingLayout = true;
    QHeaderView *header = mTable->horizontalHeader();
    for (int i = 0; i < mColumns.size(); ++i) {
        const QVariantMap info = stateInfoForColumnWithID(mColumns.at(i));
        const double width = info.value(QLatin1String(kWidth), -1).toDouble();
        // A width of -1 means none was stored, so the section keeps the size the header gave it.
        if (width != -1)
            header->resizeSection(i, int(width));
        const int minimum = info.value(QStringLiteral("min_col_width")).toInt();
        if (minimum > 0 && header->sectionSize(i) < minimum)
            header->resizeSection(i, minimum);
    }
    mApplyingLayout = false;
}

// Rebuilds the visible list from mState. The map yields its keys in sorted order, so dateModified
// comes before title; the loop then moves columns towards their stored index. With title stored at
// 0 and dateModified at 1, the second pass moves title from 1 to 0.
void MemosController::configureColumns()
{
    beginResetModel();
    mColumns.clear();
    for (auto it = mState.begin(); it != mState.end(); ++it)
        if (it->toMap().value(QLatin1String(kVisible)).toBool())
            mColumns.append(it.key());
    endResetModel();
    applyWidths();
    for (int i = 0; i < mColumns.size(); ++i) {
        const int stored = columnIndexForMenuItemNamed(mColumns.at(i));
        if (stored == i)
            continue;
        // A column without a place goes to the end. A stored index to the right of the present
        // one, or a -2, leaves the column where it is.
        if (stored == -1)
            moveColumn(i, int(mColumns.size()) - 1);
        else if (stored >= 0 && stored <= i)
            moveColumn(i, stored);
    }
}

// Ignores positions outside the list. Equal positions skip the move but still renumber and store
// the indexes.
void MemosController::moveColumn(int from, int to)
{
    if (from < 0 || from >= mColumns.size() || to < 0 || to >= mColumns.size())
        return;
    if (from != to) {
        // Sizes belong to section numbers, so they are remembered by identifier across the reset.
        // When a title 200 wide and a size column 60 wide change places, each gets its own width
        // back and not its neighbour's.
        QHash<QString, int> widths;
        if (mTable)
            for (int i = 0; i < mColumns.size(); ++i)
                widths.insert(mColumns.at(i), mTable->horizontalHeader()->sectionSize(i));
        beginResetModel();
        mColumns.move(from, to);
        endResetModel();
        if (mTable) {
            // The sizes being put back are the ones the sections just had, so they are kept from
            // being stored one by one.
            mApplyingLayout = true;
            for (int i = 0; i < mColumns.size(); ++i)
                mTable->horizontalHeader()->resizeSection(i, widths.value(mColumns.at(i)));
            mApplyingLayout = false;
        }
    }
    tableViewColumnDidMove();
}

// Takes the indexes from the current order in mColumns. Hidden columns are not found there and get
// -1.
void MemosController::tableViewColumnDidMove()
{
    for (auto it = mState.begin(); it != mState.end(); ++it) {
        QVariantMap info = it->toMap();
        info[QLatin1String(kIndex)] = int(mColumns.indexOf(it.key()));
        *it = info;
    }
    writeTableStateToDefaults();
}

// The guard keeps an unknown identifier from creating an entry that holds nothing but a width.
void MemosController::tableViewColumnDidResize(const QString &identifier, double width)
{
    if (!mState.contains(identifier))
        return;
    QVariantMap info = stateInfoForColumnWithID(identifier);
    info[QLatin1String(kWidth)] = width;
    mState[identifier] = info;
    writeTableStateToDefaults();
}

// Stores visibility, width and index for each column. Titles, key paths and formatters are left
// out and come from defaultStateDictionary at the next start, so changing them in the code also
// reaches users who have a stored state.
void MemosController::writeTableStateToDefaults()
{
    QVariantMap stored;
    for (auto it = mState.begin(); it != mState.end(); ++it) {
        QVariantMap persisted;
        const QVariantMap info = it->toMap();
        for (auto key = info.begin(); key != info.end(); ++key)
            if (key.key().endsWith(QLatin1String("_PERSISTS")))
                persisted.insert(key.key(), mutableDeepCopy(*key));
        stored.insert(it.key(), persisted);
    }
    if (!mDefaults)
        return;
    mDefaults->setObject(stored, kStateKey);
    mDefaults->synchronize();
}

// Widens a section to its title plus 20 pixels and never narrows it: a title 45 wide needs 65, so
// a section of 50 grows while one of 80 stays. The new size is kept out of the stored widths.
void MemosController::fitColumnToHeader(const QString &identifier)
{
    if (!mTable)
        return;
    const int section = int(mColumns.indexOf(identifier));
    if (section < 0)
        return;
    QHeaderView *header = mTable->horizontalHeader();
    const QString text = stateInfoForColumnWithID(identifier).value(QStringLiteral("col_name")).toString();
    const int needed = header->fontMetrics().horizontalAdvance(text) + kHeaderPadding;
    if (header->sectionSize(section) < needed) {
        mApplyingLayout = true;
        header->resizeSection(section, needed);
        mApplyingLayout = false;
    }
}

// Toggles the column that belongs to a menu title. A title without a column changes nothing and
// only writes the present state again.
void MemosController::showHideColumnWithTitle(const QString &title)
{
    const QString identifier = colIDFromTitle(title);
    if (!mState.contains(identifier)) {
        writeTableStateToDefaults();
        return;
    }
    QVariantMap info = stateInfoForColumnWithID(identifier);
    const bool show = !info.value(QLatin1String(kVisible)).toBool();
    info[QLatin1String(kVisible)] = show;
    mState[identifier] = info;
    if (!show) {
        const int section = int(mColumns.indexOf(identifier));
        if (section >= 0) {
            if (mTable) {
                // The width is read while the section still exists. Showing the column again
                // applies it through appendColumn, so the column returns at the size it had.
                info[QLatin1String(kWidth)] = double(mTable->horizontalHeader()->sectionSize(section));
                mState[identifier] = info;
            }
            // Qt requires the announcement before the list changes and the matching end call after
            // it.
            beginRemoveColumns({}, section, section);
            mColumns.removeAt(section);
            endRemoveColumns();
        } else {
            // The state called the column visible but it was not in the list, so the list is
            // rebuilt from the state.
            configureColumns();
        }
    } else {
        appendColumn(identifier);
        // A newly appended column is the last one, so it is moved from there to the front. info is
        // still the copy taken before the append, so it holds the index the column had while
        // hidden.
        if (info.value(QLatin1String(kIndex)).toInt() == -2)
            moveColumn(int(mColumns.size()) - 1, 0);
        // Looks the section up by identifier, so it works whether or not the column was just moved
        // to the front.
        fitColumnToHeader(identifier);
    }
    writeTableStateToDefaults();
}

// The singular is used for exactly one note; an empty list gives the plural.
QString MemosController::itemName() const
{
    return mMemos.size() == 1 ? localized("note") : localized("notes");
}

// Opens the title cell of a note for editing. Nothing happens when the title column is hidden, the
// note is not listed or there is no table.
void MemosController::renameEntry(Memo *memo)
{
    const int section = int(mColumns.indexOf(QStringLiteral("title")));
    const int row = rowOfMemo(memo);
    if (!mTable || section < 0 || row < 0)
        return;
    QModelIndex target = index(row, section);
    // The table expects indexes of its own model, so with a proxy in between the source index has
    // to be mapped first.
    if (auto *proxy = qobject_cast<QAbstractProxyModel *>(mTable->model()))
        target = proxy->mapFromSource(target);
    mTable->selectionModel()->select(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mTable->edit(target);
}

// Table models have no child rows, so a valid parent gives 0; columnCount does the same.
int MemosController::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mMemos.size());
}

int MemosController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mColumns.size());
}

// Finds the column's value through its key path and then shapes it for the role.
// "arrangedObjects.title" is cut after the first dot to "title"; a key that matches no branch
// leaves the value invalid.
QVariant MemosController::valueForColumn(Memo *memo, const QString &identifier, int role) const
{
    const QVariantMap info = stateInfoForColumnWithID(identifier);
    // Values come from a fixed table of the note's keys, whatever the state says.
    const QString key = info.value(QStringLiteral("key_path_value")).toString().section(QLatin1Char('.'), 1);
    // The size column has two forms: the plain size for sorting and the display text for the other
    // roles.
    QVariant value;
    if (key == QLatin1String("title"))
        value = memo->title();
    else if (key == QLatin1String("categoryString"))
        value = memo->categoryString();
    else if (key == QLatin1String("sizeForDisplay"))
        value = role == SortRole ? QVariant(memo->size()) : QVariant(memo->sizeForDisplay());
    else if (key == QLatin1String("dateCreated"))
        value = memo->dateCreated();
    else if (key == QLatin1String("dateModified"))
        value = memo->dateModified();
    else if (key == QLatin1String("numWords"))
        value = memo->numWords();
    else if (key == QLatin1String("position"))
        value = memo->position();
    else if (key == QLatin1String("privateMemo"))
        value = memo->privateMemo();
    else if (key == QLatin1String("kind"))
        value = memo->kind();
    else if (key == QLatin1String("summary") || key == QLatin1String("uuidString"))
        value = memo->valueForKey(key);
    // Leaves before any formatting, so a proxy compares dates and numbers themselves, and the
    // checkbox and icon columns can be sorted too.
    if (role == SortRole)
        return value;
    const QString creator = info.value(QStringLiteral("data_cell_creator")).toString();
    // A checkbox column answers only the check state and an icon column only the decoration;
    // returning nothing for other roles keeps text such as "true" out of the cell.
    if (creator == QLatin1String("createCheckboxDataCell")) {
        if (role == Qt::CheckStateRole)
            return value.toBool() ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (creator == QLatin1String("createKindImageDataCell")) {
        if (role == Qt::DecorationRole)
            return kindIcon(value.toInt());
        return {};
    }
    // An editor gets the raw value, while the display goes through the column's formatter.
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return role == Qt::EditRole ? value : QVariant(formatted(info.value(QStringLiteral("formatter_name")).toString(), value));
    return {};
}

QVariant MemosController::data(const QModelIndex &index, int role) const
{
    Memo *memo = memoAt(index.row());
    // A listed note may no longer be valid, so this is tested before its values are read; such a
    // row shows empty cells.
    if (!memo || !memo->isValid() || index.column() >= mColumns.size())
        return {};
    // Hands the note out as a void pointer, so the receiver has to cast it back to Memo.
    if (role == MemoRole)
        return QVariant::fromValue(static_cast<void *>(memo));
    if (role == Qt::TextAlignmentRole)
        return int(alignmentFromCode(
            stateInfoForColumnWithID(mColumns.at(index.column())).value(QStringLiteral("col_alignment")).toInt()));
    return valueForColumn(memo, mColumns.at(index.column()), role);
}

// Accepts only a title edit and a click on the private checkbox. The title cell is flagged
// editable for each note, so a note whose title may not change is turned away here, where
// canEditTitle is asked.
bool MemosController::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Memo *memo = memoAt(index.row());
    if (!memo || index.column() >= mColumns.size())
        return false;
    const QString identifier = mColumns.at(index.column());
    if (identifier == QLatin1String("title") && role == Qt::EditRole && memo->canEditTitle()) {
        memo->setTitle(value.toString());
    } else if (identifier == QLatin1String("private") && role == Qt::CheckStateRole) {
        memo->setPrivateMemo(value.toInt() == Qt::Checked);
    } else {
        return false;
    }
    // Views are told about the new value before editObjectDidEnd reports the finished edit; a
    // refused edit reaches neither signal.
    emit dataChanged(index, index);
    emit editObjectDidEnd();
    return true;
}

QVariant MemosController::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= mColumns.size())
        return {};
    if (role == Qt::DisplayRole)
        return stateInfoForColumnWithID(mColumns.at(section)).value(QStringLiteral("col_name"));
    return {};
}

Qt::ItemFlags MemosController::flags(const QModelIndex &index) const
{
    // An invalid index gets the drop flag as well, which lets the empty area below the rows take
    // drops.
    Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (index.column() >= 0 && index.column() < mColumns.size()) {
        const QString identifier = mColumns.at(index.column());
        if (identifier == QLatin1String("title"))
            flags |= Qt::ItemIsEditable;
        // The checkable flag goes with the check state that valueForColumn returns for this column
        // and with the branch in setData that stores it.
        if (identifier == QLatin1String("private"))
            flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

QStringList MemosController::mimeTypes() const
{
    return Memo::readablePasteboardTypes();
}

// Qt passes one index per selected cell, so the notes are collected without repeats: two selected
// rows of three columns give six indexes but two notes. Without any note the result is null and no
// drag begins; otherwise the caller takes over the data object.
QMimeData *MemosController::mimeData(const QModelIndexList &indexes) const
{
    QList<Memo *> dragged;
    for (const QModelIndex &index : indexes)
        if (Memo *memo = memoAt(index.row()); memo && !dragged.contains(memo))
            dragged.append(memo);
    if (dragged.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    Memo::writeMemos(dragged, data);
    // Only the presence of this type is tested, not its content.
    data->setData(kOwnDragType, QByteArrayLiteral("1"));
    return data;
}

// Refuses drags from this table, then lets Memo decide whether it can read the data. The position
// plays no part.
bool MemosController::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &) const
{
    if (!data || data->hasFormat(kOwnDragType))
        return false;
    return Memo::canInitFromPasteboard(data, nullptr, nullptr);
}

// Repeats the check made while dragging and passes the data to mReader, whose result tells whether
// the drop was taken. Without a reader the drop is refused. The row and column are not passed on,
// so the drop position does not place the new notes.
bool MemosController::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                   const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent) || !mReader)
        return false;
    return mReader(data);
}
