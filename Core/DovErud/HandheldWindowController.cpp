/*
 * Shows the handhelds of the KxDovErudModel in a sortable table and passes edits back to it. Table
 * rows are not model indices: mSortedHandheldArray maps a row to a handheld, and
 * convertRowToHandheld does the lookup for painting, editing and the buttons. The sort column and
 * direction live in the user defaults, so a header click writes them there and updateData then
 * re-sorts the map and resets the table model. The hideShow methods read preferences and change
 * the column list through setColumns. Profile cells carry indices into mProfileMenu, which must be
 * built before profile columns are painted or sorted.
 */
#include "HandheldWindowController.h"

#include "AlertPresenter.h"
#include "ConduitProfiles.h"
#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "UserManager.h"
#include "WindowFrameAutosave.h"

#include "UserDefaults.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kSortColumnKey = QStringLiteral("Handheld Table Sort Column");
const QString kSortDescendingKey = QStringLiteral("Handheld Table Sort Descending");
const QString kHeaderStateKey = QStringLiteral("handheldtable");

Kx::UserDefaults &defaults()
{
    return Kx::UserDefaults::standardUserDefaults();
}

// Doubles as the test for a profile column: callers take a result of 0 or more as a connection
// type and -1 as some other column.
int connectionType(const QString &column)
{
    if (column == QLatin1String("usbprofile"))
        return KxDovErudModel::USBConnection;
    if (column == QLatin1String("bluetoothprofile"))
        return KxDovErudModel::BluetoothConnection;
    if (column == QLatin1String("networkprofile"))
        return KxDovErudModel::NetworkConnection;
    return -1;
}

QString columnTitle(const QString &identifier)
{
    // QT_TRANSLATE_NOOP only marks the titles for extraction; translate() does the lookup on each
    // call, so the static table does not freeze the language. An unknown identifier gives an empty
    // title.
    static const QHash<QString, const char *> titles{
        {QStringLiteral("name"), QT_TRANSLATE_NOOP("HandheldWindowController", "Name")},
        {QStringLiteral("lastSyncDateString"), QT_TRANSLATE_NOOP("HandheldWindowController", "Last Sync")},
        {QStringLiteral("reminder"), QT_TRANSLATE_NOOP("HandheldWindowController", "Reminder")},
        {QStringLiteral("netsync"), QT_TRANSLATE_NOOP("HandheldWindowController", "Network Sync")},
        {QStringLiteral("usbprofile"), QT_TRANSLATE_NOOP("HandheldWindowController", "USB Profile")},
        {QStringLiteral("bluetoothprofile"), QT_TRANSLATE_NOOP("HandheldWindowController", "Bluetooth Profile")},
        {QStringLiteral("networkprofile"), QT_TRANSLATE_NOOP("HandheldWindowController", "Network Profile")},
    };
    return QCoreApplication::translate("HandheldWindowController", titles.value(identifier, ""));
}

} // namespace

// The rows of the handhelds table: the sorted model positions, one column
// per shown identifier.
class HandheldTableModel : public QAbstractTableModel
{
public:
    explicit HandheldTableModel(HandheldWindowController *owner)
        : QAbstractTableModel(owner)
        , mOwner(owner)
    {
    }

    QStringList columns;

    void setColumnList(const QStringList &list)
    {
        beginResetModel();
        columns = list;
        endResetModel();
    }

    // For a change of rows: updateData fills mSortedHandheldArray first and calls this afterwards.
    // The reset also drops the view's selection.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(mOwner->mSortedHandheldArray.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(columns.size()); }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= columns.size())
            return {};
        if (role == Qt::DisplayRole)
            return columnTitle(columns.at(section));
        if (role == Qt::UserRole)
            return columns.at(section);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        const QString column = columns.value(index.column());
        if (column == QLatin1String("name") || connectionType(column) >= 0)
            flags |= Qt::ItemIsEditable;
        if (column == QLatin1String("reminder") || column == QLatin1String("netsync"))
            flags |= Qt::ItemIsUserCheckable;
        return flags;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        KxDovErudModel *model = mOwner->mController->model();
        const int handheld = mOwner->convertRowToHandheld(index.row());
        // convertRowToHandheld returns a row outside the map unchanged, so the result must still
        // be checked against the model's list.
        if (!model || handheld < 0 || handheld >= model->handhelds().size())
            return {};
        KxUserProfile profile = model->handhelds().at(handheld);
        const QString column = columns.value(index.column());
        if (const int type = connectionType(column); type >= 0) {
            const int item = mOwner->indexOfProfile(handheld, type);
            // The editor works with the menu index and the cell shows the text at that index. A
            // handheld without a stored profile has index 0 and so shows the first menu entry.
            if (role == Qt::EditRole)
                return item;
            if (role == Qt::DisplayRole)
                return mOwner->mProfileMenu.value(item);
            return {};
        }
        if (column == QLatin1String("reminder") || column == QLatin1String("netsync")) {
            if (role != Qt::CheckStateRole)
                return {};
            const bool on = column == QLatin1String("reminder") ? profile.reminder() : profile.netsync();
            return on ? Qt::Checked : Qt::Unchecked;
        }
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        if (column == QLatin1String("name"))
            return profile.name();
        if (column == QLatin1String("lastSyncDateString"))
            return profile.lastSyncDateString();
        return {};
    }

    // A new name can change the sort order and needs updateData. A check box or profile change
    // only repaints its cell, so the row keeps its place even when the table is sorted by that
    // column, until the next updateData.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        KxDovErudModel *model = mOwner->mController->model();
        const int handheld = mOwner->convertRowToHandheld(index.row());
        if (!model || handheld < 0)
            return false;
        const QString column = columns.value(index.column());
        if (column == QLatin1String("name") && role == Qt::EditRole) {
            const QString name = value.toString();
            if (name.isEmpty())
                return false;
            // An inline rename that is refused fails silently.
            if (model->renameHandheldAtIndex(handheld, name)) {
                mOwner->mController->updateHandheldPopups(name);
                // This resets the table model, so index is no longer valid after it and must not
                // be used below.
                mOwner->updateData();
            }
            return true;
        }
        if (role == Qt::CheckStateRole) {
            const bool on = value.toInt() == Qt::Checked;
            if (column == QLatin1String("netsync"))
                model->setNetSyncForHandheldAtIndex(handheld, on);
            else if (column == QLatin1String("reminder"))
                model->setSyncReminderForHandheldAtIndex(handheld, on);
            else
                return false;
            emit dataChanged(index, index);
            return true;
        }
        // The value is a menu index from ProfileDelegate. setProfile ignores a separator or an
        // index out of range, and the repaint then shows the old profile.
        if (const int type = connectionType(column); type >= 0 && role == Qt::EditRole) {
            mOwner->setProfile(handheld, type, value.toInt());
            emit dataChanged(index, index);
            return true;
        }
        return false;
    }

private:
    HandheldWindowController *mOwner;
};

namespace {

// A pop-up over the profile menu for the three profile columns.
class ProfileDelegate : public QStyledItemDelegate
{
public:
    ProfileDelegate(HandheldWindowController *owner, const HandheldTableModel *model)
        : QStyledItemDelegate(owner)
        , mOwner(owner)
        , mModel(model)
    {
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (connectionType(mModel->columns.value(index.column())) < 0)
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto *popup = new QComboBox(parent);
        const QStringList menu = mOwner->profileMenu();
        for (int i = 0; i < menu.size(); ++i) {
            // A separator takes up an index in the combo box, so its indices stay equal to those
            // of the menu: with a title, an empty string and "Travel", the last is index 2 in
            // both. Leaving the separator out would shift each profile by one.
            if (menu.at(i).isEmpty() && i > 0)
                popup->insertSeparator(i);
            else
                popup->addItem(menu.at(i));
        }
        return popup;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *popup = qobject_cast<QComboBox *>(editor))
            popup->setCurrentIndex(index.data(Qt::EditRole).toInt());
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *popup = qobject_cast<QComboBox *>(editor))
            model->setData(index, popup->currentIndex(), Qt::EditRole);
        else
            QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    HandheldWindowController *mOwner;
    const HandheldTableModel *mModel;
};

} // namespace

// Tab and Backtab arrive as EditNextItem and EditPreviousItem, and the base class would open the
// neighbouring cell for them. With NoHint the edit just ends, since the delegate has already
// committed the value. RevertModelCache, the hint of Escape, passes unchanged.
void HandheldTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Return commits the name and stays on the row.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem
        || hint == QAbstractItemDelegate::SubmitModelCache)
        hint = QAbstractItemDelegate::NoHint;
    QTableView::closeEditor(editor, hint);
    setFocus();
}

// The order matters: the selection model exists only once setModel has run, the columns must be in
// place before the saved header state is restored, and the profile menu must be filled before the
// first sort.
HandheldWindowController::HandheldWindowController(KxDovErudController *controller, QObject *parent)
    : QObject(parent)
    , mController(controller)
{
    mWindow = new QWidget(nullptr, Qt::Window);
    mWindow->setObjectName(QStringLiteral("Handhelds"));
    mWindow->setWindowTitle(tr("Handhelds"));
    mWindow->resize(560, 300);
    auto *layout = new QVBoxLayout(mWindow);
    mUsersTable = new HandheldTableView;
    mUsersTable->setObjectName(QStringLiteral("usersTable"));
    mTableModel = new HandheldTableModel(this);
    mUsersTable->setModel(mTableModel);
    mUsersTable->setItemDelegate(new ProfileDelegate(this, mTableModel));
    mUsersTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mUsersTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mUsersTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    mUsersTable->verticalHeader()->hide();
    mUsersTable->setWordWrap(false);
    mUsersTable->horizontalHeader()->setSectionsClickable(true);
    mUsersTable->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(mUsersTable);
    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(tr("New..."));
    mEditUserBtn = new QPushButton(tr("Rename..."));
    mRemoveUserBtn = new QPushButton(tr("Remove"));
    buttons->addWidget(add);
    buttons->addWidget(mEditUserBtn);
    buttons->addWidget(mRemoveUserBtn);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, &HandheldWindowController::makeNewUser);
    connect(mEditUserBtn, &QPushButton::clicked, this, &HandheldWindowController::editSelectedUser);
    connect(mRemoveUserBtn, &QPushButton::clicked, this, &HandheldWindowController::removeSelectedUser);
    connect(mUsersTable->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &HandheldWindowController::didClickTableColumn);
    // Covers selection by the user. A model reset clears the selection without this signal, which
    // is why updateData sets the buttons too.
    connect(mUsersTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const bool selected = selectedHandheld() >= 0;
        mRemoveUserBtn->setEnabled(selected);
        mEditUserBtn->setEnabled(selected);
    });
    mRemoveUserBtn->setEnabled(false);
    mEditUserBtn->setEnabled(false);
    new WindowFrameAutosave(mWindow, QStringLiteral("handhelds"));

    mTableModel->columns = {QStringLiteral("name"), QStringLiteral("lastSyncDateString")};
    // These calls build on each other's positions. With each optional column shown, the list ends
    // as name, lastSyncDateString, reminder, netsync, usbprofile, bluetoothprofile,
    // networkprofile: the reminder call comes last but inserts right behind the last sync.
    hideShowNetSyncColumn();
    hideShowUSBProfileColumn();
    hideShowBluetoothProfileColumn();
    hideShowSyncReminderColumn();
    const QByteArray state = defaults().objectForKey(kHeaderStateKey).toByteArray();
    if (!state.isEmpty())
        mUsersTable->horizontalHeader()->restoreState(state);
    // Connected only now: the column calls above resize sections, and saving those widths would
    // overwrite the stored state before it is read.
    connect(mUsersTable->horizontalHeader(), &QHeaderView::sectionResized, this,
            &HandheldWindowController::saveHeaderState);
    rebuildProfileList();
    didClickTableColumn(-1);
    if (state.isEmpty())
        mUsersTable->resizeColumnsToContents();
}

// The window has no parent, so it is deleted here. The table model is a child of the controller
// and goes after it.
HandheldWindowController::~HandheldWindowController()
{
    delete mWindow;
}

void HandheldWindowController::saveHeaderState()
{
    defaults().setObject(mUsersTable->horizontalHeader()->saveState(), kHeaderStateKey);
}

QStringList HandheldWindowController::columns() const
{
    return mTableModel->columns;
}

void HandheldWindowController::setColumns(const QStringList &columns)
{
    // A reset would cost the selection and the widths, so an equal list stops here. placeColumn
    // relies on this when it puts a column back where it already is.
    if (columns == mTableModel->columns)
        return;
    // The arrow belongs to a section number, so it is hidden when the sorted column leaves and
    // aimed again below when positions have shifted.
    if (!columns.contains(mSortingColumn)) {
        mUsersTable->horizontalHeader()->setSortIndicatorShown(false);
    }
    mTableModel->setColumnList(columns);
    const int sorted = int(columns.indexOf(mSortingColumn));
    if (sorted >= 0) {
        mUsersTable->horizontalHeader()->setSortIndicatorShown(true);
        mUsersTable->horizontalHeader()->setSortIndicator(
            sorted, defaults().boolForKey(kSortDescendingKey) ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    mUsersTable->resizeColumnsToContents();
}

// Inserts a column behind the first identifier of after that is shown. With columns name,
// lastSyncDateString, networkprofile and after reminder, lastSyncDateString, name, the first is
// absent and the second sits at 1, so the column goes in at 2. An empty after means the end. Only
// with reapply is a column that is already shown moved.
void HandheldWindowController::placeColumn(const QString &identifier, bool shown, const QStringList &after,
                                           bool reapply)
{
    QStringList columns = mTableModel->columns;
    const bool present = columns.contains(identifier);
    if (!shown) {
        columns.removeAll(identifier);
        setColumns(columns);
        return;
    }
    if (present && !reapply)
        return;
    columns.removeAll(identifier);
    qsizetype place = columns.size();
    bool found = false;
    for (const QString &other : after) {
        const qsizetype at = columns.indexOf(other);
        if (at >= 0) {
            place = std::min(at + 1, columns.size());
            found = true;
            break;
        }
    }
    if (!found && !after.isEmpty())
        place = std::min<qsizetype>(1, columns.size());
    columns.insert(place, identifier);
    setColumns(columns);
}

void HandheldWindowController::hideShowSyncReminderColumn()
{
    placeColumn(QStringLiteral("reminder"), defaults().boolForKey(QStringLiteral("remind to sync")),
                {QStringLiteral("lastSyncDateString"), QStringLiteral("name")}, true);
}

// The netsync column shows only while network listening is on and the preference for unknown
// handhelds is off; the network profile column needs listening and connection based profiles. The
// latter is given no neighbours and goes to the end, behind the USB and Bluetooth columns.
void HandheldWindowController::hideShowNetSyncColumn()
{
    const bool network = defaults().boolForKey(QStringLiteral("Listen on Network"));
    placeColumn(QStringLiteral("netsync"),
                network && !defaults().boolForKey(QStringLiteral("Allow Unknown Handhelds to Network Sync")),
                {QStringLiteral("reminder"), QStringLiteral("lastSyncDateString"), QStringLiteral("name")}, true);
    const bool profiles = defaults().boolForKey(QStringLiteral("Use connection based profiles"));
    placeColumn(QStringLiteral("networkprofile"), network && profiles, {}, false);
}

// Goes in front of networkprofile, which moves one to the right, or to the end without it. A
// column that is already shown stays put and setColumns is not called.
void HandheldWindowController::hideShowBluetoothProfileColumn()
{
    const bool shown = defaults().boolForKey(QStringLiteral("Listen on Bluetooth"))
        && defaults().boolForKey(QStringLiteral("Use connection based profiles"));
    QStringList columns = mTableModel->columns;
    if (!shown || !columns.contains(QStringLiteral("bluetoothprofile"))) {
        columns.removeAll(QStringLiteral("bluetoothprofile"));
        if (shown) {
            const qsizetype network = columns.indexOf(QStringLiteral("networkprofile"));
            columns.insert(network >= 0 ? network : columns.size(), QStringLiteral("bluetoothprofile"));
        }
        setColumns(columns);
    }
}

// Looks for bluetoothprofile first and networkprofile second, so the order USB, Bluetooth, network
// comes out whichever preference is switched on first.
void HandheldWindowController::hideShowUSBProfileColumn()
{
    const bool shown = defaults().boolForKey(QStringLiteral("Listen on USB"))
        && defaults().boolForKey(QStringLiteral("Use connection based profiles"));
    QStringList columns = mTableModel->columns;
    if (!shown || !columns.contains(QStringLiteral("usbprofile"))) {
        columns.removeAll(QStringLiteral("usbprofile"));
        if (shown) {
            qsizetype at = columns.indexOf(QStringLiteral("bluetoothprofile"));
            if (at < 0)
                at = columns.indexOf(QStringLiteral("networkprofile"));
            columns.insert(at >= 0 ? std::min(at, columns.size()) : columns.size(), QStringLiteral("usbprofile"));
        }
        setColumns(columns);
    }
}

QString HandheldWindowController::askName(const QString &initial)
{
    if (mNameAsker)
        return mNameAsker(initial);
    QInputDialog sheet(mWindow);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setLabelText(tr("Handheld name:"));
    sheet.setTextValue(initial);
    if (AlertPresenter::shared().exec(&sheet) != QDialog::Accepted)
        return {};
    return sheet.textValue();
}

void HandheldWindowController::makeNewUser()
{
    const QString name = askName(QString());
    if (name.isEmpty())
        return;
    KxDovErudModel *model = mController->model();
    if (!model->addHandheldWithName(name)) {
        AlertPresenter::shared().runAlert({tr("Unable to add handheld"), tr("A handheld with this name already exists."),
                                           {tr("OK")}, Alert::Style::Critical});
        return;
    }
    // The popups and the table are refreshed first, so the new handheld is already listed when the
    // setup assistants start.
    mController->updateHandheldPopups(name);
    updateData();
    if (!defaults().boolForKey(QStringLiteral("Suppress Setup Assistants for New Handhelds")))
        model->runSetupAssistants(mController->doingSync(), 0, 1);
}

void HandheldWindowController::editSelectedUser()
{
    const int handheld = selectedHandheld();
    KxDovErudModel *model = mController->model();
    if (handheld < 0 || handheld >= model->handhelds().size()) {
        QApplication::beep();
        return;
    }
    const QString name = askName(model->handhelds().at(handheld).name());
    if (name.isEmpty())
        return;
    if (!model->renameHandheldAtIndex(handheld, name)) {
        AlertPresenter::shared().runAlert(
            {tr("Unable to rename handheld"),
             tr("A handheld with this name already exists and this handheld cannot be renamed."), {tr("OK")},
             Alert::Style::Critical});
        return;
    }
    mController->updateHandheldPopups(name);
    updateData();
}

void HandheldWindowController::removeSelectedUser()
{
    const int handheld = selectedHandheld();
    KxDovErudModel *model = mController->model();
    if (handheld < 0 || handheld >= model->handhelds().size()) {
        QApplication::beep();
        return;
    }
    // Checked before the question below, so the user is not asked to confirm a removal that is
    // then refused.
    if (mTableModel->rowCount() == 1) {
        AlertPresenter::shared().runAlert(
            {tr("Unable to remove"), tr("At least one handheld must exist so you cannot remove this handheld."),
             {tr("OK")}, Alert::Style::Critical});
        return;
    }
    const QString message = tr("Do you really want to remove the handheld \"%1\" and all associated data?")
                                .arg(model->handhelds().at(handheld).name());
    // runAlert gives the position of the pressed button, so 0 is Remove and anything else leaves
    // the handheld alone.
    if (AlertPresenter::shared().runAlert({tr("Remove Handheld"), message, {tr("Remove"), tr("Cancel")},
                                           Alert::Style::Critical})
        != 0)
        return;
    model->removeHandheldAtIndex(handheld);
    mController->updateHandheldPopups(QString());
    updateData();
}

// Has to follow each change to the handhelds, the sort settings or the profile menu. The map is
// rebuilt before the reset because views ask for rows again once it ends. The reset clears the
// selection, so the buttons end up disabled.
void HandheldWindowController::updateData()
{
    rebuildSortedHandheldArray();
    mTableModel->reset();
    const bool selected = selectedHandheld() >= 0;
    mRemoveUserBtn->setEnabled(selected);
    mEditUserBtn->setEnabled(selected);
}

// Index 0 is the title for all conduits. With two stored profiles the menu has four entries: 1 is
// the empty separator and the profiles are 2 and 3; with none it has one entry. Cell texts and
// profile sorting depend on the menu, so it ends with updateData.
void HandheldWindowController::rebuildProfileList()
{
    mProfileMenu = {ConduitProfiles::allConduitsTitle()};
    const QVariantList profiles = ConduitProfiles::storedProfiles();
    if (!profiles.isEmpty()) {
        mProfileMenu.append(QString());
        for (const QVariant &profile : profiles)
            mProfileMenu.append(ConduitProfiles::nameOf(profile));
    }
    updateData();
}

int HandheldWindowController::indexOfProfile(int handheld, int type) const
{
    const QString name = mController->model()->profileForHandheldAtIndex(handheld, type);
    // Must come before the search: indexOf would find an empty name at the separator, index 1.
    if (name.isEmpty())
        return 0;
    const int index = int(mProfileMenu.indexOf(name));
    // A profile that is no longer stored gives -1 and falls back to 0, like a handheld without
    // one.
    return index > 0 ? index : 0;
}

// The model is given a name, not an index, so a choice survives a reordered menu. Index 0 stores
// the title of the first entry, which indexOfProfile maps back to 0.
void HandheldWindowController::setProfile(int handheld, int type, int menuIndex)
{
    if (menuIndex < 0 || menuIndex >= mProfileMenu.size())
        return;
    const QString title = mProfileMenu.at(menuIndex);
    if (menuIndex != 0 && title.isEmpty())
        return;
    mController->model()->setProfileForHandheldAtIndex(handheld, type, title);
}

int HandheldWindowController::selectedHandheld() const
{
    const QModelIndexList rows = mUsersTable->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : convertRowToHandheld(rows.first().row());
}

// With the map 2, 0, 1, row 0 gives handheld 2. A row outside the map comes back unchanged: -1
// stays -1 for callers that test for no row, and too large a row is left for them to check.
int HandheldWindowController::convertRowToHandheld(int row) const
{
    if (row < 0 || mSortedHandheldArray.isEmpty() || row >= mSortedHandheldArray.size())
        return row;
    return mSortedHandheldArray.at(row);
}

// Gives a negative, zero or positive number like strcmp. Descending swaps the two handhelds
// instead of reversing the order afterwards, so ties stay 0 and keep their model order in both
// directions. first and second must be valid model indices.
int HandheldWindowController::CompareHandheldTableRows(int first, int second, const QString &column, bool descending,
                                                       KxDovErudController *controller, const QStringList &profileMenu)
{
    KxDovErudModel *model = controller->model();
    if (descending)
        std::swap(first, second);
    KxUserProfile a = model->handhelds().at(first);
    KxUserProfile b = model->handhelds().at(second);
    if (column == QLatin1String("lastSyncDateString")) {
        const QDateTime da = a.lastSyncDate();
        const QDateTime db = b.lastSyncDate();
        return da < db ? -1 : (db < da ? 1 : 0);
    }
    if (column == QLatin1String("netsync"))
        return int(a.netsync()) - int(b.netsync());
    if (column == QLatin1String("reminder"))
        return int(a.reminder()) - int(b.reminder());
    if (const int type = connectionType(column); type >= 0) {
        // Compares what the cell shows: a missing or no longer stored profile counts as the first
        // menu entry, the same fallback as in indexOfProfile.
        const auto profileName = [&](int handheld) {
            const QString name = model->profileForHandheldAtIndex(handheld, type);
            return name.isEmpty() || !profileMenu.contains(name) ? profileMenu.value(0) : name;
        };
        return profileName(first).compare(profileName(second), Qt::CaseInsensitive);
    }
    return a.name().compare(b.name(), Qt::CaseInsensitive);
}

// Starts from model order and sorts indices, not handhelds. Handhelds named b, a, c give 1, 0, 2
// ascending and 2, 0, 1 descending.
void HandheldWindowController::rebuildSortedHandheldArray()
{
    const int count = int(mController->model()->handhelds().size());
    mSortedHandheldArray.clear();
    for (int i = 0; i < count; ++i)
        mSortedHandheldArray.append(i);
    QString column = defaults().stringForKey(kSortColumnKey);
    // The stored column may have been hidden since. The fallback to the name is stored too, so the
    // old column does not become the sort key again when it is shown later.
    if (column.isEmpty() || !mTableModel->columns.contains(column)) {
        column = QStringLiteral("name");
        defaults().setObject(column, kSortColumnKey);
        defaults().synchronize();
    }
    const bool descending = defaults().boolForKey(kSortDescendingKey);
    std::stable_sort(mSortedHandheldArray.begin(), mSortedHandheldArray.end(), [&](int a, int b) {
        return CompareHandheldTableRows(a, b, column, descending, mController, mProfileMenu) < 0;
    });
}

// A click on the sorted column flips the direction, a click on another starts ascending. Sorted by
// name, a first click on the last sync sorts it ascending and a second one descending.
void HandheldWindowController::didClickTableColumn(int column)
{
    if (defaults().stringForKey(kSortColumnKey).isEmpty()) {
        defaults().setObject(QStringLiteral("name"), kSortColumnKey);
        defaults().synchronize();
    }
    QHeaderView *header = mUsersTable->horizontalHeader();
    if (column >= 0 && column < mTableModel->columns.size()) {
        const QString identifier = mTableModel->columns.at(column);
        if (identifier == mSortingColumn) {
            defaults().setObject(!defaults().boolForKey(kSortDescendingKey), kSortDescendingKey);
        } else if (!mSortingColumn.isEmpty()) {
            header->setSortIndicatorShown(false);
            defaults().setObject(false, kSortDescendingKey);
        }
        defaults().setObject(identifier, kSortColumnKey);
        defaults().synchronize();
    }
    const QString stored = defaults().stringForKey(kSortColumnKey);
    const int index = int(mTableModel->columns.indexOf(stored));
    if (index >= 0) {
        header->setSortIndicatorShown(true);
        // Only draws the arrow: sorting is not enabled on the view, so the row order comes from
        // updateData below.
        header->setSortIndicator(index, defaults().boolForKey(kSortDescendingKey) ? Qt::DescendingOrder
                                                                                   : Qt::AscendingOrder);
        mSortingColumn = stored;
    } else {
        mSortingColumn.clear();
    }
    // Rows are about to change places, so a selected row would stand for another handheld.
    mUsersTable->clearSelection();
    updateData();
}
