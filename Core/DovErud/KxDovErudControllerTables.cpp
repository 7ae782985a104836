// The main window's tables: the conduits table over the model's settings,
// the two install tables over folder 0 and the selected card, and the
// store downloads; the info pane follows their selection.

#include "KxDovErudController.h"

#include "AlertPresenter.h"
#include "CompareConduitRows.h"
#include "KxDovErudModel.h"
#include "KxFilesToInstallForFolder.h"
#include "KxTableView.h"
#include "StringForByteCount.h"

#include "UserDefaults.h"
#include "UserManager.h"
#include "UserManagerSuspension.h"

#include <QApplication>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

#include <algorithm>

namespace {

// Columns are recognised by the identifier stored in their header item, not by position, so they
// can be reordered without touching the code that fills them. A column without a header item
// yields an empty string and matches none of the known names.
QString columnIdentifier(const QTableWidget *table, int column)
{
    const QTableWidgetItem *header = table->horizontalHeaderItem(column);
    return header ? header->data(Qt::UserRole).toString() : QString();
}

// The selection model promises no order, so the rows are sorted; callers take the first one as the
// topmost. Only rows selected across all their columns are reported.
QList<int> selectedRows(const QTableWidget *table)
{
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

// A table that does not exist counts as having no selection, which lets callers skip their own
// null test.
int KxDovErudController::selectedRowCount(QTableWidget *table)
{
    return table ? int(table->selectionModel()->selectedRows().size()) : 0;
}

// Builds the map from table rows to positions in the model's settings; the settings themselves are
// not moved. With conduits C, A, B in the model and an ascending sort by name, the array becomes
// 1, 2, 0, so row 0 shows conduit 1. The sort column and direction come from the user defaults,
// with the name as the fallback.
void KxDovErudController::rebuildSortedConduitArray()
{
    const KxConduitSettingsList &settings = mModel->conduitSettings();
    mSortedConduitArray.clear();
    for (int i = 0; i < int(settings.size()); ++i)
        mSortedConduitArray.append(i);
    auto &defaults = Kx::UserDefaults::standardUserDefaults();
    QString column = defaults.stringForKey(QStringLiteral("Conduit Table Sort Column"));
    if (column.isEmpty())
        column = QStringLiteral("name");
    const ConduitSortContext context{column, defaults.boolForKey(QStringLiteral("Conduit Table Sort Descending")),
                                     &settings};
    // A stable sort keeps conduits that compare equal in model order, so they do not change places
    // from one rebuild to the next.
    std::stable_sort(mSortedConduitArray.begin(), mSortedConduitArray.end(),
                     [&](int a, int b) { return CompareConduitRows(a, b, context) < 0; });
    if (mConduitsTable) {
        for (int i = 0; i < mConduitsTable->columnCount(); ++i) {
            if (columnIdentifier(mConduitsTable, i) == column) {
                mConduitsTable->horizontalHeader()->setSortIndicatorShown(true);
                mConduitsTable->horizontalHeader()->setSortIndicator(
                    i, context.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
            }
        }
    }
}

// Turns a table row into a model index. A row beyond the sorted array is returned unchanged, as if
// the table were unsorted: with an empty array, row 2 gives 2. The result can therefore lie
// outside the settings, and callers handling clicks check it against their size.
int KxDovErudController::convertRowToConduit(int row) const
{
    if (row < 0)
        return -1;
    if (row < mSortedConduitArray.size())
        return mSortedConduitArray.at(row);
    return row;
}

// Returns a model index, not a row, or -1 without a selection. With several rows selected the
// topmost counts. The table must exist.
int KxDovErudController::selectedConduit() const
{
    const QList<int> rows = selectedRows(mConduitsTable);
    return rows.isEmpty() ? -1 : convertRowToConduit(rows.first());
}

// Refills the table from the settings. Does nothing until both the table and the model are there,
// so it can be called early.
void KxDovErudController::reloadConduitsTable()
{
    if (!mConduitsTable || !mModel)
        return;
    const KxConduitSettingsList &settings = mModel->conduitSettings();
    // Only a changed number of conduits triggers a new sort here. After a change of sort column or
    // direction, rebuildSortedConduitArray has to be called first.
    if (mSortedConduitArray.size() != qsizetype(settings.size()))
        rebuildSortedConduitArray();
    const int selected = selectedConduit();
    // Setting items and check states would otherwise emit itemChanged and similar signals of the
    // table as if the user had made the changes.
    const QSignalBlocker blocker(mConduitsTable);
    mConduitsTable->setRowCount(int(settings.size()));
    for (int row = 0; row < int(settings.size()); ++row) {
        KxConduitSettings &conduit = *settings.at(size_t(convertRowToConduit(row)));
        for (int column = 0; column < mConduitsTable->columnCount(); ++column) {
            const QString identifier = columnIdentifier(mConduitsTable, column);
            auto *item = new QTableWidgetItem;
            // Leaves out the editable flag, so cells cannot be typed into; only the "enabled"
            // column gains a check box.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (identifier == QLatin1String("enabled")) {
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(conduit.enabled() ? Qt::Checked : Qt::Unchecked);
            } else if (identifier == QLatin1String("name")) {
                item->setText(conduit.name());
            } else if (identifier == QLatin1String("nextSyncDescription")) {
                item->setText(conduit.nextSyncDescription());
            } else if (identifier == QLatin1String("lastSyncDateString")) {
                item->setText(conduit.lastSyncDateString());
            } else if (identifier == QLatin1String("helperapp")) {
                // The helper's own icon; a helper without one shows the
                // stock link icon, so that the cell still offers the click.
                if (conduit.conduit() && conduit.conduit()->hasHelperApp()) {
                    const QIcon icon = conduit.helperAppIcon();
                    item->setIcon(icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_FileLinkIcon) : icon);
                }
            }
            // The table takes ownership of the item and deletes the one that was in the cell, so
            // refilling does not leak.
            mConduitsTable->setItem(row, column, item);
        }
    }
    for (int row = 0; row < mConduitsTable->rowCount(); ++row) {
        if (selected >= 0 && convertRowToConduit(row) == selected)
            mConduitsTable->selectRow(row);
    }
}

// Switches one conduit, or all of them with the modifier. In the second case enabled is ignored
// and the present state decides: with one of three on, all go off; with none on, all go on.
// Afterwards the profile pop-ups are matched anew, since the changed set may fit another profile
// or none.
void KxDovErudController::tableSetEnabled(int row, bool enabled, bool allModifier)
{
    const KxConduitSettingsList &settings = mModel->conduitSettings();
    const int index = convertRowToConduit(row);
    if (index < 0 || size_t(index) >= settings.size())
        return;
    if (!allModifier) {
        settings.at(size_t(index))->setEnabled(enabled);
    } else {
        const bool anyEnabled = std::any_of(settings.begin(), settings.end(),
                                            [](const std::shared_ptr<KxConduitSettings> &s) { return s->enabled(); });
        setAllConduitsEnabled(!anyEnabled);
    }
    reloadConduitsTable();
    selectCurrentConduitProfile();
}

// The two install tables share one info pane and are kept to one selection between them: selecting
// in one clears the other. The pane shows a single file's details, a summary for several files, or
// nothing. The conduits table only updates its settings button and the pane.
void KxDovErudController::tableViewSelectionDidChange(QTableWidget *table)
{
    const auto showDetails = [this](QTableWidget *which) {
        const int handheld = indexOfSelectedHandheld();
        const QList<int> rows = selectedRows(which);
        // Folder 0 belongs to the handheld, the others to memory cards. Without a selected
        // handheld, a folder or a file, the details are cleared.
        const int card = which == mHandheldTable ? 0 : indexOfSelectedMemoryCard();
        KxFilesToInstallForFolder *folder = handheld >= 0 ? mModel->filesToInstallFolderAtIndex(card) : nullptr;
        const KxFileToInstall *file = folder && !rows.isEmpty() ? folder->fileAtIndex(rows.first()) : nullptr;
        if (file)
            displayDetailsForFile(*file);
        else
            clearDetailsForFile();
    };
    if (table == mHandheldTable || table == mCardTable) {
        QTableWidget *other = table == mHandheldTable ? mCardTable : mHandheldTable;
        const char *button = table == mHandheldTable ? "removeFileFromHandheldBtn" : "removeFileFromCardBtn";
        if (auto *remove = mWindow->findChild<QPushButton *>(QLatin1String(button)))
            remove->setEnabled(selectedRowCount(table) > 0);
        if (selectedRowCount(table) > 0) {
            if (selectedRowCount(table) == 1)
                showDetails(table);
            else
                displayMultipleItems();
            // Blocked so that clearing the other table does not emit its itemSelectionChanged and
            // disturb the pane that was just filled.
            const QSignalBlocker blocker(other);
            // This table has lost its selection, but the other may still have one, so the pane
            // falls back to that before it is emptied.
            other->clearSelection();
        } else if (selectedRowCount(other) == 1) {
            showDetails(other);
        } else if (selectedRowCount(other) > 1) {
            displayMultipleItems();
        } else {
            displayNothing();
        }
        return;
    }
    if (table == mConduitsTable) {
        if (auto *settings = mWindow->findChild<QPushButton *>(QStringLiteral("conduitSettingsBtn")))
            settings->setEnabled(selectedConduit() >= 0);
        if (selectedConduit() >= 0)
            displayConduitInfo();
        else
            displayNothing();
    }
}

// Called when a table gets the focus. The other install table is cleared first; the pane is
// refreshed afterwards, so it ends up showing this table's files. Tables other than the two
// install tables are ignored.
void KxDovErudController::tableViewBecameFirstResponder(QTableWidget *table)
{
    if (table == mHandheldTable)
        mCardTable->clearSelection();
    else if (table == mCardTable)
        mHandheldTable->clearSelection();
    else
        return;
    if (selectedRowCount(table) > 0 && indexOfSelectedHandheld() >= 0)
        tableViewSelectionDidChange(table);
}

// The handheld table is asked first and wins if both have selected rows. Null means there is
// nothing selected to install or remove.
KxTableView *KxDovErudController::tableWithSelection() const
{
    if (selectedRowCount(mHandheldTable) > 0)
        return mHandheldTable;
    if (selectedRowCount(mCardTable) > 0)
        return mCardTable;
    return nullptr;
}

// A null table stands for the menu command, a non-null one for the Delete key in that table. For
// the install tables the files are removed without a question here; the comparison just before the
// cast guarantees that the table is a KxTableView.
void KxDovErudController::tableViewDeleteSelection(QTableWidget *table)
{
    if (table && (table == mHandheldTable || table == mCardTable)) {
        removeSelectedFilesFromInstall(static_cast<KxTableView *>(table));
        return;
    }
    if (!table && mTabView->currentWidget()->objectName() == QLatin1String("conduits") && selectedConduit() >= 0) {
        const int answer = AlertPresenter::shared().runAlert(
            {tr("Remove Conduit"), tr("Do you really want to remove the selected conduit?"), {tr("Cancel"), tr("OK")},
             Alert::Style::Critical});
        // The answer is the button's position, and Cancel comes first here, so OK is 1.
        removeConduitSheetDidEnd(answer == 1);
        return;
    }
    // The Delete key in the conduits table only beeps: removing a conduit
    // takes the menu command.
    QApplication::beep();
}

void KxDovErudController::conduitTableClicked(int row, int column)
{
    if (row < 0 || column < 0)
        return;
    const QString identifier = columnIdentifier(mConduitsTable, column);
    if (identifier == QLatin1String("enabled")) {
        QTableWidgetItem *item = mConduitsTable->item(row, column);
        const KxConduitSettingsList &settings = mModel->conduitSettings();
        const int index = convertRowToConduit(row);
        if (!item || index < 0 || size_t(index) >= settings.size())
            return;
        const bool checked = item->checkState() == Qt::Checked;
        // The check box has toggled already; the settings say what it was.
        // Alt stands for Option: all conduits at once.
        const bool all = mLastClickModifiers.testFlag(Qt::AltModifier)
            || QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier);
        // A click beside the check box leaves the item equal to the settings and changes nothing.
        // If the conduit was off and the item is now checked, the two differ and it is enabled.
        // With Alt held, a click anywhere in the cell counts.
        if (checked != settings.at(size_t(index))->enabled() || all)
            tableSetEnabled(row, checked, all);
        return;
    }
    // Goes by the selection rather than by the clicked row, so nothing is launched when no conduit
    // is selected.
    if (identifier == QLatin1String("helperapp") && selectedConduit() >= 0) {
        const KxConduitSettingsList &settings = mModel->conduitSettings();
        settings.at(size_t(selectedConduit()))->launchHelperApp();
    }
}

// Brings the info pane in line with the tab just opened. For a single selected file it reuses
// tableViewSelectionDidChange, which also sets the remove button. Tabs other than conduits and
// install have no details, so the drawer is hidden.
void KxDovErudController::tabViewDidSelect(const QString &identifier)
{
    if (identifier == QLatin1String("conduits")) {
        if (selectedConduit() != -1)
            displayConduitInfo();
        else
            displayNothing();
    } else if (identifier == QLatin1String("install")) {
        if (selectedRowCount(mHandheldTable) == 1)
            tableViewSelectionDidChange(mHandheldTable);
        else if (selectedRowCount(mCardTable) == 1)
            tableViewSelectionDidChange(mCardTable);
        else if (selectedRowCount(mHandheldTable) > 1 || selectedRowCount(mCardTable) > 1)
            displayMultipleItems();
        else
            displayNothing();
    } else {
        displayNothing();
        mInfoDrawer->hide();
    }
    // A separate test, because the store tab also passes through the last branch above. The home
    // page is requested only while the store has not been loaded.
    if (identifier == QLatin1String("store") && !mStoreLoaded)
        storeHomeAction();
}

// Fills both install tables from the model's folders. A null folder gives zero rows, which is how
// a table is emptied when its handheld or card goes away.
void KxDovErudController::reloadInstallTables()
{
    const int handheld = indexOfSelectedHandheld();
    const auto fill = [](KxTableView *table, KxFilesToInstallForFolder *folder) {
        const QSignalBlocker blocker(table);
        const int rows = folder ? int(folder->count()) : 0;
        table->setRowCount(rows);
        QStringList paths;
        for (int row = 0; row < rows; ++row) {
            const KxFileToInstall *file = folder->fileAtIndex(row);
            paths.append(file->filePath());
            for (int column = 0; column < table->columnCount(); ++column) {
                // The column identifier doubles as the key for the file's value, so a new column
                // needs only a header identifier that valueForKey understands. Sizes arrive as
                // plain numbers and are formatted for display.
                const QString identifier = columnIdentifier(table, column);
                const QVariant value = file->valueForKey(identifier);
                auto *item = new QTableWidgetItem(identifier == QLatin1String("fileSize")
                                                      ? StringForByteCount(value.toLongLong())
                                                      : value.toString());
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
                table->setItem(row, column, item);
            }
        }
        // The paths are in row order, so entry n belongs to table row n and a dragged row finds
        // its file.
        table->setDragFileArray(paths);
    };
    fill(mHandheldTable, handheld >= 0 ? mModel->filesToInstallFolderAtIndex(0) : nullptr);
    const int card = indexOfSelectedMemoryCard();
    // The card table needs a selected handheld with at least one card and a card index above 0,
    // since 0 is the handheld's own folder. Card 2 shows folder 2; index 0 or -1 leaves the table
    // empty.
    fill(mCardTable, handheld >= 0 && mModel->memoryCardCountOnHandheld(handheld) > 0 && card > 0
                         ? mModel->filesToInstallFolderAtIndex(card)
                         : nullptr);
}
