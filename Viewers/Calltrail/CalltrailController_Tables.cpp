// The call table's columns: the header's and the View menu's column menus,
// the saved layout, the cells, the sort by header click, and the table's
// own mouse and keys.
#include "CalltrailController.h"

#include "KxArrayController.h"
#include "ViewerToolbar.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {
// Lets the user choose, order, size and sort the table's columns, and turns that layout into a map
// from column identifier to width and position. Menus and saved data know a column by its
// identifier, the header by its logical index and the screen by its visual index, so the code
// keeps translating between the three. A column picked in a menu goes through
// contextMenuSelected(), which changes the header and then rebuilds both column menus. A header
// click becomes a sort key, which setCalltrailSortDescriptors() stores and applies.
const QString kWidth = QStringLiteral("AutosavedColumnWidth");
const QString kIndex = QStringLiteral("AutosavedColumnIndex");
} // namespace

QStringList CalltrailController::tableColumns() const
{
    return mTableColumns;
}

// Walks the header by visual index, so the result follows the order the user has given the
// columns, without the hidden ones.
QStringList CalltrailController::shownColumns() const
{
    QStringList shown;
    if (!mTable)
        return shown;
    QHeaderView *header = mTable->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            shown.append(mCalls->content().columns().at(logical).identifier);
    }
    return shown;
}

bool CalltrailController::tableShowsColumn(const QString &identifier) const
{
    if (!mTable)
        return false;
    const int logical = mCalls->content().columnForIdentifier(identifier);
    return logical >= 0 && !mTable->horizontalHeader()->isSectionHidden(logical);
}

void CalltrailController::setupTableColumns()
{
    // The header's menu is made and connected once; later calls only refill it, so the connection
    // is not doubled.
    if (!mHeaderMenu) {
        mHeaderMenu = new QMenu(QStringLiteral("Table Context Menu"), mMainWindow);
        mHeaderMenu->setObjectName(QStringLiteral("Table Context Menu"));
        QHeaderView *header = mTable->horizontalHeader();
        header->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(header, &QHeaderView::customContextMenuRequested, this,
                [this, header](const QPoint &at) { mHeaderMenu->popup(header->mapToGlobal(at)); });
    }
    setupTableColumnsForMenu(mHeaderMenu);
    setupTableColumnsForMenu(mViewColumnsMenu);
    // Showing or hiding the picture column changes rowHeight(), so the rows are set again after
    // each change of columns.
    fontSizeChanged();
}

// The items come from mTableColumns, which must be filled before this runs. A null menu is
// skipped.
void CalltrailController::setupTableColumnsForMenu(QMenu *menu)
{
    if (!menu)
        return;
    menu->clear();
    const auto &columns = mCalls->content().columns();
    for (const QString &identifier : mTableColumns) {
        const int logical = mCalls->content().columnForIdentifier(identifier);
        const QString title = columns.at(logical).title;
        auto *item = new QAction(title, menu);
        item->setCheckable(true);
        item->setChecked(tableShowsColumn(identifier));
        item->setData(identifier);
        connect(item, &QAction::triggered, this, [this, identifier] { contextMenuSelected(identifier); });
        // Before the first item whose title is not ordered before this one.
        QAction *before = nullptr;
        // Titles are translated, so the locale decides their order. With Date and Type in the
        // menu, Name stops at Type and goes before it; a title that finds no stop is inserted
        // before null, which appends it.
        for (QAction *existing : menu->actions()) {
            if (QString::localeAwareCompare(existing->text(), title) >= 0) {
                before = existing;
                break;
            }
        }
        menu->insertAction(before, item);
    }
}

// Toggles a column. One that is shown again goes to the end of the header, not back to its old
// place.
void CalltrailController::contextMenuSelected(const QString &identifier)
{
    const int logical = mCalls->content().columnForIdentifier(identifier);
    if (logical < 0)
        return;
    QHeaderView *header = mTable->horizontalHeader();
    if (!header->isSectionHidden(logical)) {
        header->hideSection(logical);
    } else {
        header->showSection(logical);
        header->moveSection(header->visualIndex(logical), header->count() - 1);
    }
    setupTableColumns();
}

// Positions are counted without the hidden columns: for type, a hidden note and name, type gets 0
// and name gets 1. A column missing from the map is one to hide when the layout is read back.
QVariantMap CalltrailController::dictionaryForAutosavingLayout() const
{
    QVariantMap layout;
    if (!mTable)
        return layout;
    QHeaderView *header = mTable->horizontalHeader();
    int position = 0;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical))
            continue;
        layout.insert(mCalls->content().columns().at(logical).identifier,
                      QVariantMap{{kWidth, double(header->sectionSize(logical))}, {kIndex, position}});
        ++position;
    }
    return layout;
}

void CalltrailController::adjustLayoutForAutosavedDictionary(const QVariantMap &layout)
{
    // A layout without entries is ignored, since the last loop would hide every column for it.
    if (layout.isEmpty())
        return;
    QStringList identifiers = layout.keys();
    // The map hands out its keys in alphabetical order, so they are sorted by saved position
    // first; equal positions stay alphabetical.
    std::stable_sort(identifiers.begin(), identifiers.end(), [&](const QString &a, const QString &b) {
        return layout.value(a).toMap().value(kIndex).toInt() < layout.value(b).toMap().value(kIndex).toInt();
    });
    QHeaderView *header = mTable->horizontalHeader();
    // Saved positions count the shown columns only: the ones kept are laid
    // out first, in their saved order.
    for (const QString &identifier : identifiers) {
        const int logical = mCalls->content().columnForIdentifier(identifier);
        if (logical < 0)
            continue; // a column that no longer exists
        const QVariantMap entry = layout.value(identifier).toMap();
        const int saved = entry.value(kIndex).toInt();
        // moveSection() needs a valid visual index, so a position outside the header is brought to
        // the nearest end.
        const int target = std::clamp(saved, 0, header->count() - 1);
        header->showSection(logical);
        // The moves go upward from the lowest position and push the other columns back. With name
        // saved at 0 and date at 1, name moves to the front and date lands right behind it.
        header->moveSection(header->visualIndex(logical), target);
        const QHeaderView::ResizeMode mode = header->sectionResizeMode(logical);
        // In a mode such as Stretch the header decides the width itself, so the section is made
        // interactive while the saved width is set.
        header->setSectionResizeMode(logical, QHeaderView::Interactive);
        const double width = entry.value(kWidth).toDouble();
        if (width > 0)
            header->resizeSection(logical, int(width));
        header->setSectionResizeMode(logical, mode);
    }
    for (int logical = 0; logical < header->count(); ++logical)
        if (!layout.contains(mCalls->content().columns().at(logical).identifier))
            header->hideSection(logical);
}

void CalltrailController::tableViewSelectionDidChange()
{
    updateTotals();
    updateDetails();
    if (mToolbar)
        mToolbar->validateVisibleItems();
}

// Date and time both sort by startDate, so times are ordered across days and not by the hour
// alone. An empty key marks a column that has no sort order, such as picture.
QString CalltrailController::sortKeyForColumn(const QString &identifier) const
{
    if (identifier == QLatin1String("type") || identifier == QLatin1String("duration")
        || identifier == QLatin1String("device") || identifier == QLatin1String("company"))
        return identifier;
    if (identifier == QLatin1String("note"))
        return QStringLiteral("notes");
    if (identifier == QLatin1String("name"))
        return QStringLiteral("nameString");
    if (identifier == QLatin1String("number"))
        return QStringLiteral("numberString");
    if (identifier == QLatin1String("date") || identifier == QLatin1String("time"))
        return QStringLiteral("startDate");
    return {};
}

void CalltrailController::headerClicked(int section)
{
    const QString key = sortKeyForColumn(mCalls->content().columns().value(section).identifier);
    if (key.isEmpty())
        return;
    const QList<Kx::SortDescriptor> current = calltrailSortDescriptors();
    // A click on the column already sorted by reverses the order, and a new key starts ascending.
    // Date and time share a key, so clicking one after the other reverses too.
    const bool ascending = !current.isEmpty() && current.first().key == key ? !current.first().ascending : true;
    // Type, duration and start date are compared as values; the remaining keys are text, compared
    // without regard to case.
    const bool text = key != QLatin1String("type") && key != QLatin1String("duration")
                      && key != QLatin1String("startDate");
    setCalltrailSortDescriptors({Kx::SortDescriptor::byKey(
        key, ascending,
        text ? Kx::SortDescriptor::Comparison::CaseInsensitiveCompare : Kx::SortDescriptor::Comparison::Compare)});
}

void CalltrailController::showSortIndicator()
{
    if (!mTable)
        return;
    const QList<Kx::SortDescriptor> current = calltrailSortDescriptors();
    QHeaderView *header = mTable->horizontalHeader();
    if (current.isEmpty()) {
        header->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    // The first column with the key gets the arrow. For startDate that is date, which stands
    // before time in the column list.
    for (const auto &column : mCalls->content().columns()) {
        if (sortKeyForColumn(column.identifier) == current.first().key) {
            header->setSortIndicator(mCalls->content().columnForIdentifier(column.identifier),
                                     current.first().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            return;
        }
    }
}

QVariant CalltrailController::cellData(CallMO *call, const QString &column, int role)
{
    if (role == Qt::DisplayRole) {
        if (column == QLatin1String("type"))
            return call->callTypeString();
        if (column == QLatin1String("name"))
            return call->nameString();
        if (column == QLatin1String("number"))
            return call->numberString();
        if (column == QLatin1String("company"))
            return call->company();
        if (column == QLatin1String("date"))
            return call->dateString();
        if (column == QLatin1String("time"))
            return call->timeString();
        if (column == QLatin1String("duration"))
            return call->durationString();
        if (column == QLatin1String("device"))
            return call->device();
        return {};
    }
    if (role == Qt::DecorationRole) {
        if (column == QLatin1String("picture")) {
            const QImage picture = call->picture();
            // The picture is fitted into 28 by 28 with its proportions kept, so 56 by 28 becomes
            // 28 by 14. This stays within the 32 that rowHeight() gives while the column is shown.
            return picture.isNull() ? QVariant() : QVariant(picture.scaled(28, 28, Qt::KeepAspectRatio,
                                                                            Qt::SmoothTransformation));
        }
        if (column == QLatin1String("note") && !call->noteIcon().isEmpty())
            return QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView);
        return {};
    }
    if (role == Qt::ToolTipRole && column == QLatin1String("note"))
        return call->notes();
    return {};
}

// The row under the pointer replaces the former selection before the menu opens, so the commands
// act on that call. A click on empty space leaves the selection as it is.
QMenu *CalltrailTableView::menuForEvent(const QPoint &position)
{
    const QModelIndex index = indexAt(position);
    if (index.isValid() && selectionModel()) {
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    return mMenu;
}

void CalltrailTableView::contextMenuEvent(QContextMenuEvent *event)
{
    if (QMenu *menu = menuForEvent(event->pos())) {
        menu->popup(event->globalPos());
        event->accept();
        return;
    }
    QTableView::contextMenuEvent(event);
}

// Home and End scroll the list without changing the selection, and they are consumed even when the
// table is empty.
void CalltrailTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
        const int rows = model() ? model()->rowCount() : 0;
        if (rows > 0) {
            if (event->key() == Qt::Key_Home)
                scrollToTop();
            else
                scrollToBottom();
        }
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}
