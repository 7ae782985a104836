// The call-log window: start-up and quit, the search and filter predicate,
// the totals, the devices and action menus, the Address Book commands, copy,
// delete and clear, the drawer, the row height, the sort order and the menus'
// validation.
#include "CalltrailController.h"

#include "ABAddressBook.h"
#include "ISyncException.h"
#include "ISyncSession.h"
#include "KxArrayController.h"
#include "ObjectContext.h"
#include "PhoneNumberFormatter.h"
#include "UserDefaults.h"
#include "ViewerAlerts.h"
#include "ViewerCloseWatcher.h"
#include "ViewerContacts.h"
#include "ViewerInfoDrawer.h"
#include "ViewerMenus.h"
#include "ViewerPredicates.h"
#include "ViewerStrings.h"
#include "ViewerToolbar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Runs the call-log window from start to quit. awakeFromNib() builds the window and restores the
// saved settings; buildWindow() ties the array controller to the table, so changes of the list or
// the selection refresh the totals and the details. Search text, filter type and device are
// separate states, and a change to one of them goes through doSearch(), which joins them into a
// single predicate. Menu and toolbar commands work on the selected calls. Deleting or clearing
// first lets go of the call shown in the drawer, because the notes editor writes straight to it.
const QString kFilterType = QStringLiteral("Filter Type");
const QString kFontSize = QStringLiteral("fontSize");
const QString kColumnsToSave = QStringLiteral("Columns to Save");
const QString kSortDescriptorKey = QStringLiteral("Calltrail Sort Descriptor");

// Keeps the ASCII digits only: "+1 (23)" gives "123", and text without digits gives an empty
// string.
QString digitsOf(const QString &text)
{
    QString digits;
    for (const QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits += c;
    return digits;
}

} // namespace

void CalltrailController::registerDefaults(Kx::UserDefaults &defaults)
{
    // These hold until the user's own values are stored: the drawer shown, -1 for calls of all
    // types, and a text size of 12.
    defaults.registerDefaults({{ViewerInfoDrawer::shownKey(), true}, {kFilterType, -1}, {kFontSize, 12}});
}

// The order of the steps matters. Defaults are registered before anything reads them, the window
// exists before its columns are restored, and the toolbar is set up before the saved filter is
// applied, so that the pop-up can follow it.
void CalltrailController::awakeFromNib()
{
    registerDefaults(prefs());
    buildWindow();
    Kx::UserDefaults &d = prefs();

    // 1: closing the window quits; Address Book changes arrive through
    // setAddressBook().
    mMainWindow->installEventFilter(new ViewerCloseWatcher(
        mMainWindow, [this] { return mTerminating; }, [this] { emit terminateRequested(); }));
    // 2, 3
    mTitleForNumberOfItems = QStringLiteral("calls");
    fontSizeChanged();
    // 4
    mTableColumns.clear();
    // Needed before the layout step, which can already rebuild the column menus from this list.
    for (const auto &column : mCalls->content().columns())
        mTableColumns.append(column.identifier);
    // 5
    const QVariant layout = d.objectForKey(kColumnsToSave);
    if (layout.typeId() == QMetaType::QVariantMap)
        adjustLayoutForAutosavedDictionary(layout.toMap());
    else if (tableShowsColumn(QStringLiteral("device")))
        contextMenuSelected(QStringLiteral("device"));
    // 6
    setupTableColumns();
    setupToolbar();
    setupActionMenu();
    // 7, 8
    ViewerInfoDrawer::restore(mMainWindow, mInfoDrawer, d, *this);
    // 9
    setFilterType(int(d.integerForKey(kFilterType)));
    // 11
    const QString lastDevice = ViewerMenus::lastDeviceName(d);
    if (!lastDevice.isEmpty()) {
        buildDevicesMenu();
        // The last device is taken up only if the menu still has it; a filter for a device without
        // calls would leave the list empty.
        if (ViewerMenus::menuHasDevice(mDevicesMenu, lastDevice))
            setCurrentDeviceName(lastDevice);
    }
    // 12
    mSetSyncHandler = false;
    updateTotals();
}

// The call controller is made first, since the table, the signal connections and the drawer's
// details all depend on it.
void CalltrailController::buildWindow()
{
    mMainWindow = new QMainWindow;
    mMainWindow->setObjectName(QStringLiteral("CalltrailWindow"));
    mMainWindow->setWindowTitle(viewerString(QStringLiteral("Calltrail")));
    // The table is still read at quit to save its layout, so closing the window must not delete
    // it.
    mMainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    setWindow(mMainWindow);

    mCalls = new KxArrayController(managedObjectContext(), CallMO::kEntityName, this);
    mCalls->content().setColumns({{QStringLiteral("picture"), viewerString(QStringLiteral("Picture"))},
                                  {QStringLiteral("type"), viewerString(QStringLiteral("Type"))},
                                  {QStringLiteral("note"), viewerString(QStringLiteral("Note"))},
                                  {QStringLiteral("name"), viewerString(QStringLiteral("Name"))},
                                  {QStringLiteral("number"), viewerString(QStringLiteral("Number"))},
                                  {QStringLiteral("company"), viewerString(QStringLiteral("Company"))},
                                  {QStringLiteral("date"), viewerString(QStringLiteral("Date"))},
                                  {QStringLiteral("time"), viewerString(QStringLiteral("Time"))},
                                  {QStringLiteral("duration"), viewerString(QStringLiteral("Duration"))},
                                  {QStringLiteral("device"), viewerString(QStringLiteral("Device"))}});
    mCalls->content().setCellData([this](Kx::ManagedObject *object, const QString &column, int role) {
        auto *call = dynamic_cast<CallMO *>(object);
        return call ? cellData(call, column, role) : QVariant();
    });
    mCalls->setSortDescriptors(calltrailSortDescriptors());
    mCalls->fetch();
    setSelectionProvider([this] { return selectedCalls(); });
    // The content is refreshed before it is arranged, so the new order rests on current values.
    // The toolbar is checked as well, because a call may have gained or lost its contact.
    setResortHandler([this] {
        mCalls->content().refresh();
        mCalls->rearrangeObjects();
        if (mToolbar)
            mToolbar->validateVisibleItems();
    });

    auto *central = new QWidget(mMainWindow);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    mTable = new CalltrailTableView(central);
    mTable->setObjectName(QStringLiteral("mainTableView"));
    mTable->setModel(mCalls);
    // Comes after setModel(), which gives the view a new selection model of its own. Sharing the
    // controller's model lets a selection made through mCalls show in the table.
    mTable->setSelectionModel(mCalls->selectionModel());
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->verticalHeader()->hide();
    // Row heights are set by fontSizeChanged(), and the fixed mode keeps the user from dragging
    // them.
    mTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    mTable->horizontalHeader()->setSectionsMovable(true);
    mTable->horizontalHeader()->setSectionsClickable(true);
    mTable->horizontalHeader()->setSortIndicatorShown(true);
    mTable->horizontalHeader()->setStretchLastSection(false);
    connect(mTable->horizontalHeader(), &QHeaderView::sectionClicked, this, &CalltrailController::headerClicked);
    connect(mCalls->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CalltrailController::tableViewSelectionDidChange);
    // The list can change while the selection stays the same, so the totals and details are
    // refreshed here too.
    connect(mCalls, &KxArrayController::arrangedObjectsChanged, this, [this] {
        updateTotals();
        updateDetails();
    });
    layout->addWidget(mTable);
    mTotals = new QLabel(central);
    mTotals->setObjectName(QStringLiteral("totals"));
    mTotals->setAlignment(Qt::AlignCenter);
    layout->addWidget(mTotals);
    mMainWindow->setCentralWidget(central);
    showSortIndicator();

    buildDrawer();
    buildMenus();
    mMainWindow->resize(820, 480);
}

void CalltrailController::buildDrawer()
{
    const ViewerInfoDrawer::Details details = ViewerInfoDrawer::make(mMainWindow);
    mInfoDrawer = details.drawer;
    mDetailsPicture = details.picture;
    mDetailsTitle = details.title;
    mDetailsTitle->setObjectName(QStringLiteral("detailsTitle"));
    mDetailsFields = details.fields;
    mDetailsFields->setObjectName(QStringLiteral("detailsFields"));
    mDetailsNotes = new QPlainTextEdit(details.content);
    mDetailsNotes->setObjectName(QStringLiteral("detailsNotes"));
    mDetailsNotes->setPlaceholderText(viewerString(QStringLiteral("Notes")));
    // A call's notes reach the store, through the undo stack, as typed.
    connect(mDetailsNotes, &QPlainTextEdit::textChanged, this, [this] {
        // updateDetails() disables the editor and clears mDetailsCall while it fills in text. This
        // check keeps such changes from being written back as if they had been typed.
        if (!mDetailsCall || !mDetailsNotes->isEnabled())
            return;
        const QString text = mDetailsNotes->toPlainText();
        // Text equal to the stored notes is not written, so it makes no change to undo. Emptied
        // notes are stored as a null value, not as an empty string.
        if (text != mDetailsCall->notes())
            mDetailsCall->setValueForKey(text.isEmpty() ? QVariant() : QVariant(text), QStringLiteral("notes"));
    });
    details.layout->addWidget(mDetailsNotes, 1);
    ViewerInfoDrawer::install(mMainWindow, details);
    connect(mInfoDrawer, &QDockWidget::visibilityChanged, this, &CalltrailController::drawerVisibilityChanged);
    updateDetails();
}

void CalltrailController::buildMenus()
{
    QMenuBar *bar = mMainWindow->menuBar();
    // validateMenuItem() tells the entries apart by selector, read from the action's object name,
    // so a selector changed here must change there too.
    auto command = [this](QMenu *menu, const QString &title, const char *selector, std::function<void()> action,
                          const QKeySequence &key = {}) {
        return ViewerMenus::addCommand(menu, this, title, selector, std::move(action), key);
    };
    QMenu *file = bar->addMenu(viewerString(QStringLiteral("File")));
    command(file, QStringLiteral("About Calltrail"), "showAboutBox:", [this] { showAboutBox(); });
    command(file, QStringLiteral("Export\u2026"), "exportAction:", [this] { exportAction(); });
    file->addSeparator();
    command(file, QStringLiteral("Quit"), "terminate:", [this] { emit terminateRequested(); }, QKeySequence::Quit);

    QMenu *edit = bar->addMenu(viewerString(QStringLiteral("Edit")));
    ViewerMenus::addUndoRedo(edit, undoManager());
    command(edit, QStringLiteral("Copy"), "copy:", [this] { copy(); }, QKeySequence::Copy);
    command(edit, QStringLiteral("Delete"), "delete:", [this] { deleteSelected(); }, QKeySequence::Delete);
    command(edit, QStringLiteral("Clear Calltrail\u2026"), "clearLogAction:", [this] { clearLogAction(); });

    mViewMenu = bar->addMenu(viewerString(QStringLiteral("View")));
    mViewColumnsMenu = new QMenu(viewerString(QStringLiteral("Columns")), mViewMenu);
    mViewColumnsItem = mViewMenu->addMenu(mViewColumnsMenu);
    ViewerMenus::addViewCommands(mViewMenu, this, *this);
    QMenu *sizes = mViewMenu->addMenu(viewerString(QStringLiteral("Text Size")));
    // rowHeight() knows these sizes. A new one needs its own height there, or its rows get the 20
    // meant for size 12.
    for (int size : {12, 18, 24}) {
        QAction *item = sizes->addAction(QString::number(size));
        connect(item, &QAction::triggered, this, [this, size] {
            // Stored first, because fontSizeChanged() reads the size back from the preferences.
            prefs().setObject(size, kFontSize);
            fontSizeChanged();
        });
    }

    QMenu *contact = ViewerMenus::addContactMenu(bar, this, *this);

    mMenus = {file, edit, mViewMenu, contact};
    ViewerMenus::validateOnShow(mMenus, mMainWindow, this, [this](QAction *item) { return validateMenuItem(item); });

    mActionMenu = ViewerMenus::newActionMenu(mMainWindow);
    mDevicesMenu = ViewerMenus::newDevicesMenu(mMainWindow);
    mTable->setContextMenu(mActionMenu);
}

// Works on the direct items of each menu. Items without an object name, such as separators, keep
// the state they have.
void CalltrailController::validateMenus()
{
    for (QMenu *menu : mMenus)
        for (QAction *item : menu->actions())
            if (!item->objectName().isEmpty())
                item->setEnabled(validateMenuItem(item));
}

void CalltrailController::applicationDidFinishLaunching()
{
    if (mConfigureCrashReporter)
        mConfigureCrashReporter();
    // No software-update framework: the distribution updates the suite, and
    // no system profile is sent anywhere.
    try {
        // A sync exception goes to handleException() and does not end the launch: saving, the
        // re-sort and the devices menu follow in either case.
        registerSyncClient();
        runSyncSession();
    } catch (const ISyncException &e) {
        handleException(e);
    }
    saveData();
    updateData();
    if (needsMetadataRebuild()) {
        clearMetadataRebuildFlag();
        rebuildMetadataCache();
    }
    // Built after the sync, which may have brought in calls from other devices.
    buildDevicesMenu();
    launchSyncDone();
}

// The result tells whether quitting may go on. When saving fails it is false and the crash
// reporter is not stopped, but the device name is kept either way.
bool CalltrailController::applicationShouldTerminate()
{
    const bool saved = syncAndSaveForQuit();
    if (saved && mTerminateCrashReporter)
        mTerminateCrashReporter();
    ViewerMenus::keepLastDeviceName(prefs(), mCurrentDeviceName);
    return saved;
}

void CalltrailController::applicationWillTerminate()
{
    // The close watcher set up in awakeFromNib() reads this to know that a quit is under way.
    mTerminating = true;
    Kx::UserDefaults &d = prefs();
    // awakeFromNib() restores the layout, drawer and filter written here. The layout has to be
    // taken while the table still exists, since without one the map comes out empty.
    d.setObject(dictionaryForAutosavingLayout(), kColumnsToSave);
    ViewerInfoDrawer::save(mInfoDrawer, d);
    d.setObject(mFilterType, kFilterType);
    d.synchronize();
}

// Selects the call that belongs to the opened file. The result is true even when nothing is done,
// be it for lack of a search text or of a matching call.
bool CalltrailController::applicationOpenFile(const QString &path, const QString &searchText)
{
    // Only files a desktop search opens are handled.
    if (searchText.isEmpty())
        return true;
    mCalls->fetch();
    auto *call = dynamic_cast<CallMO *>(recordForCacheFile(path));
    if (!call)
        return true;
    // The type filter and the search are lifted before the call is selected, because a call they
    // hide would have no row to scroll to.
    setFilterType(-1);
    setSearchString(QString());
    if (QLineEdit *field = mWindowToolbar.searchField())
        field->clear();
    mCalls->setSelectedObjects({call});
    const int row = mCalls->rowOfObject(call);
    if (row >= 0)
        mTable->scrollTo(mCalls->index(row, 0));
    return true;
}

// --- search and filter

void CalltrailController::setSearchString(const QString &text)
{
    mSearchString = text;
    // The search can refresh the totals through arrangedObjectsChanged while the old noun still
    // stands, so they are written again once the noun is set.
    doSearch();
    mTitleForNumberOfItems = text.isEmpty() ? QStringLiteral("calls") : QStringLiteral("found");
    updateTotals();
}

// Takes -1 for all types. Moving the pop-up fires its signal, which calls this method again with
// the same type; by then the index matches, so the second call only repeats the search and ends.
void CalltrailController::setFilterType(int type)
{
    mFilterType = type;
    if (mFilterPopup) {
        const int index = mFilterPopup->findData(type);
        if (index >= 0 && index != mFilterPopup->currentIndex())
            mFilterPopup->setCurrentIndex(index);
    }
    doSearch();
}

// An empty name stands for all devices, and the button then says so.
void CalltrailController::setCurrentDeviceName(const QString &device)
{
    mCurrentDeviceName = device;
    if (QToolButton *popup = mWindowToolbar.devicesPopup())
        popup->setText(device.isEmpty() ? viewerString(QStringLiteral("All")) : device);
    doSearch();
}

// Builds the list's filter from the search text, type and device. A single digit in the text makes
// it a search by number, which leaves names, companies and notes aside; text without digits
// searches those three and not the number. No text, type -1 and no device together give no
// predicate, so nothing is filtered out.
std::optional<Kx::Predicate> CalltrailController::searchPredicate(const QString &searchText, int filterType,
                                                                  const QString &device,
                                                                  const PhoneNumberFormatter &formatter)
{
    using ViewerPredicates::both;
    using ViewerPredicates::fromFormat;
    const bool hasDevice = !device.isEmpty();
    // The device is a value of its own comparison, never predicate text.
    auto withDevice = [&](const Kx::Predicate &p) { return hasDevice ? both(ViewerPredicates::deviceIs(device), p) : p; };

    QString probe;
    if (!searchText.isEmpty()) {
        const QString digits = digitsOf(searchText);
        if (!digits.isEmpty()) {
            // Typed punctuation plays no part: "5-12" is reduced to 512 and formatted anew. If the
            // formatter gives nothing, the bare digits are used.
            probe = formatter.formatLikeAddressBook(digits);
            if (probe.isEmpty())
                probe = digits;
        }
    }
    if (searchText.isEmpty()) {
        if (filterType == -1)
            return hasDevice ? std::optional(ViewerPredicates::deviceIs(device)) : std::nullopt;
        return withDevice(fromFormat(QStringLiteral("type == %d"), {filterType}));
    }
    // The parentheses hold the ORs together, so a type or device joined with AND applies to all
    // three. The text goes in as arguments, so quotes or percent signs in it are not read as
    // predicate syntax; [cd] ignores case and accents.
    const QString textSearch =
        QStringLiteral("(nameString contains[cd] %@ OR company contains[cd] %@ OR notes contains[cd] %@)");
    if (filterType == -1) {
        if (!probe.isEmpty())
            return withDevice(fromFormat(QStringLiteral("(numberString contains[cd] %@)"), {probe}));
        return withDevice(fromFormat(textSearch, {searchText, searchText, searchText}));
    }
    if (!probe.isEmpty())
        return withDevice(
            fromFormat(QStringLiteral("(numberString contains[cd] %@ AND type == %d)"), {probe, filterType}));
    return withDevice(fromFormat(QStringLiteral("(") + textSearch + QStringLiteral(" AND type == %d)"),
                                 {searchText, searchText, searchText, filterType}));
}

void CalltrailController::doSearch()
{
    // The states can be set before the list exists; they are kept and take effect with the next
    // search.
    if (!mCalls)
        return;
    mCalls->setFilterPredicate(
        searchPredicate(mSearchString, mFilterType, mCurrentDeviceName, PhoneNumberFormatter::defaultFormatter()));
    mCalls->rearrangeObjects();
}

// Records that are not calls are left out. Before the controller exists the list is empty.
QList<CallMO *> CalltrailController::selectedCalls() const
{
    QList<CallMO *> calls;
    if (mCalls)
        for (Kx::ManagedObject *object : mCalls->selectedObjects())
            if (auto *call = dynamic_cast<CallMO *>(object))
                calls.append(call);
    return calls;
}

QList<CallMO *> CalltrailController::arrangedCalls() const
{
    QList<CallMO *> calls;
    if (mCalls)
        for (Kx::ManagedObject *object : mCalls->arrangedObjects())
            if (auto *call = dynamic_cast<CallMO *>(object))
                calls.append(call);
    return calls;
}

// Adds up seconds, leaving out type 2, which the filter pop-up calls Missed, and durations not
// above zero. Under an hour the result has minutes and seconds, so 75 gives 01:15. From 3600 on it
// has hours too: 3725 is 1 hour, 62 % 60 = 2 minutes and 5 seconds, or 01:02:05.
QString CalltrailController::durationTotal(const QList<CallMO *> &calls)
{
    qint64 total = 0;
    for (CallMO *call : calls)
        if (call->type() != 2 && call->duration() > 0)
            total += call->duration();
    if (total < 3600)
        return QString::asprintf("%02d:%02d", int(total / 60), int(total % 60));
    return QString::asprintf("%02d:%02d:%02d", int(total / 3600), int(total / 60 % 60), int(total % 60));
}

QString CalltrailController::selectedItemsDuration() const
{
    const QList<CallMO *> selected = selectedCalls();
    return selected.isEmpty() ? QString(QLatin1String("")) : durationTotal(selected);
}

// Without a selection the text reads like "12 calls", with one like "2 of 12 calls (01:15)". While
// a search text is set the noun is "found". The larger count covers the calls the filter lets
// through, not the whole store.
QString CalltrailController::listItemsInfo() const
{
    const int arranged = mCalls ? mCalls->arrangedCount() : 0;
    const QString noun = viewerString(mTitleForNumberOfItems);
    const QList<CallMO *> selected = selectedCalls();
    if (selected.isEmpty())
        return QStringLiteral("%1 %2").arg(arranged).arg(noun);
    // The last arg() fills both remaining places in one pass, so a percent sign in the translated
    // noun is not taken for the place of the duration.
    return QStringLiteral("%1 of %2 %3 (%4)").arg(selected.size()).arg(arranged).arg(noun, selectedItemsDuration());
}

void CalltrailController::updateTotals()
{
    if (mTotals)
        mTotals->setText(listItemsInfo());
}

// --- devices menu

void CalltrailController::buildDevicesMenu()
{
    if (!mMainWindow)
        return;
    // Taken from all calls and not from the filtered list, so choosing one device does not make
    // the others vanish from the menu.
    const QList<CallMO *> calls = allCalls();
    ViewerMenus::updateDevicesMenu(
        mDevicesMenu, QList<Kx::ManagedObject *>(calls.cbegin(), calls.cend()), mCurrentDeviceName,
        [this](const QString &device) { devicesMenuSelected(device); }, mViewMenu, mDevicesMenuItem,
        [this]() -> QAction * {
            // Right after the item that holds the columns menu, in its menu.
            const QList<QAction *> items = mViewMenu->actions();
            const qsizetype at = items.indexOf(mViewColumnsItem);
            // Null when the columns item is missing or last, as there is then no item after it.
            return at >= 0 && at + 1 < items.size() ? items.at(at + 1) : nullptr;
        },
        mWindowToolbar.devicesPopup());
}

// The filter changes first, because the menu is rebuilt with the device name that is then current.
void CalltrailController::devicesMenuSelected(const QString &device)
{
    setCurrentDeviceName(device);
    buildDevicesMenu();
}

// --- action menu and Address Book commands

void CalltrailController::setupActionMenu()
{
    if (!mActionMenu)
        return;
    // The contact entries come first and the copy command follows. The commands call this method
    // again before they act, so the menu is filled anew each time.
    ViewerMenus::fillActionMenu(mActionMenu,
                                ViewerMenus::contactEntries(*this)
                                    << ViewerMenus::ActionEntry{viewerString(QStringLiteral("Copy Name and Number")),
                                                                [this] { copy(); }});
}

void CalltrailController::gearButtonAction()
{
    ViewerMenus::popUpMenuAtButton(mActionMenu, mWindowToolbar.actionButton());
}

void CalltrailController::openContact()
{
    setupActionMenu();
    for (CallMO *call : selectedCalls()) {
        const QString id = call->abRecordID();
        // A call without a contact has an empty ID and is passed over.
        if (!id.isEmpty())
            ViewerContacts::open(id);
    }
}

// Gathers the first address of each selected call's contact into one mail. Calls without a contact
// or without an address are skipped.
void CalltrailController::sendEmail()
{
    setupActionMenu();
    QStringList addresses;
    for (CallMO *call : selectedCalls()) {
        const auto person = call->addressBookRecord();
        if (!person)
            continue;
        const QString first = ViewerContacts::firstEmail(*person);
        if (!first.isEmpty())
            addresses.append(first);
    }
    ViewerContacts::mail(addresses);
}

// Makes one new contact for each selected call. Name parts and number are set only where the call
// has them, so the contact gets no empty values.
void CalltrailController::addContact()
{
    setupActionMenu();
    for (CallMO *call : selectedCalls()) {
        ABPerson person = ABPerson::newPerson();
        const QString first = call->firstNameString();
        const QString last = call->lastNameString();
        if (!first.isEmpty())
            person.setValue(first, kABFirstNameProperty);
        if (!last.isEmpty())
            person.setValue(last, kABLastNameProperty);
        if (!call->number().isEmpty()) {
            // Mobile is the label unless a call of device type 0 carries a mark in its name. The
            // marks are tried in turn and the first one found wins, so a name with both (W) and
            // (H) is labelled as work.
            QString label = kABPhoneMobileLabel;
            if (call->deviceType() == 0) {
                // The handheld's own name: the display name has lost its label.
                const QString name = call->name();
                if (name.contains(QLatin1String("(W)")))
                    label = kABPhoneWorkLabel;
                else if (name.contains(QLatin1String("(H)")))
                    label = kABPhoneHomeLabel;
                else if (name.contains(QLatin1String("(M)")))
                    label = kABPhoneMobileLabel;
                else if (name.contains(QLatin1String("(P)")))
                    label = kABPhonePagerLabel;
            }
            ABMultiValue phones;
            phones.addValue(call->number(), label);
            person.setValue(QVariant::fromValue(phones), kABPhoneProperty);
        }
        ViewerContacts::addAndEdit(addressBook(), person);
        // Makes the call look up its contact again. The toolbar check below depends on it, since
        // the add item is enabled only while the call has no contact.
        call->resetRecord();
    }
    if (mToolbar)
        mToolbar->validateVisibleItems();
}

// --- copy, delete, clear

void CalltrailController::copy()
{
    setupActionMenu();
    QString text;
    for (CallMO *call : selectedCalls()) {
        // A piece is the name, a space and the number, and pieces are parted by a carriage return:
        // A with 12 and B with 34 give "A 12", a return and "B 34". A call without a name gives
        // the number alone, and one with neither adds no empty line.
        QString piece;
        const QString name = call->nameString();
        if (!name.isEmpty())
            piece = name;
        if (!piece.isEmpty())
            piece += QLatin1Char(' ');
        const QString number = call->numberString();
        if (!number.isEmpty())
            piece += number;
        if (!text.isEmpty() && !piece.isEmpty())
            text += QLatin1Char('\r');
        text += piece;
    }
    // When there is nothing to copy, the clipboard keeps what it had.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void CalltrailController::deleteSelected()
{
    // Taken before the question is asked, so the calls removed are the ones that were selected at
    // that moment.
    const QList<Kx::ManagedObject *> selected = mCalls->selectedObjects();
    if (selected.isEmpty())
        return;
    const QString question = selected.size() > 1
                                 ? viewerString(QStringLiteral("Are you sure you want to delete the selected items?"))
                                 : viewerString(QStringLiteral("Are you sure you want to delete the selected item?"));
    if (!ViewerAlerts::askYesNo(mMainWindow, viewerString(QStringLiteral("Calltrail")), question))
        return;
    // Let go before the removal, or the notes editor could still write to a call that is gone.
    mDetailsCall = nullptr;
    mCalls->removeObjects(selected);
    doSearch();
    // The last call of a device may have been removed, so the device list is made again.
    buildDevicesMenu();
}

void CalltrailController::clearLogAction()
{
    if (!ViewerAlerts::askYesNo(mMainWindow, viewerString(QStringLiteral("Calltrail")),
                                viewerString(QStringLiteral("Are you sure you want to clear the Calltrail?"))))
        return;
    mDetailsCall = nullptr;
    // arrangedObjects() holds only what the filter lets through. With the filter lifted it covers
    // the hidden calls as well, and doSearch() puts the filter back afterwards.
    mCalls->setFilterPredicate(std::nullopt);
    mCalls->rearrangeObjects();
    mCalls->removeObjects(mCalls->arrangedObjects());
    doSearch();
    buildDevicesMenu();
}

// --- drawer, toolbar, about, export

bool CalltrailController::isDrawerOpen() const
{
    return ViewerInfoDrawer::isOpen(mInfoDrawer);
}

void CalltrailController::toggleDetailsDrawer()
{
    if (!mInfoDrawer)
        return;
    if (isDrawerOpen()) {
        mInfoDrawer->hide();
    } else {
        // A drawer docked on another side is brought back to the right when it is opened from
        // here.
        if (mMainWindow->dockWidgetArea(mInfoDrawer) != Qt::RightDockWidgetArea)
            mMainWindow->addDockWidget(Qt::RightDockWidgetArea, mInfoDrawer);
        mInfoDrawer->show();
    }
    drawerVisibilityChanged(isDrawerOpen());
}

// The value from the signal is not used; the drawer is asked for its state instead. The method can
// therefore run twice for one change, from toggleDetailsDrawer() and from the signal, with the
// same outcome.
void CalltrailController::drawerVisibilityChanged(bool)
{
    const bool open = isDrawerOpen();
    if (!mToolbar)
        return;
    if (QAction *info = mToolbar->itemWithIdentifier(ViewerWindowToolbar::infoIdentifier())) {
        ViewerWindowToolbar::showDrawerState(info, open);
        info->setProperty("paletteLabel", info->text());
    }
}

void CalltrailController::toggleToolbar()
{
    if (mToolbar)
        mToolbar->toggleShown();
}

void CalltrailController::showAboutBox()
{
    ViewerMenus::showAboutBox();
}

void CalltrailController::exportAction()
{
    handleExport();
}

// --- details

void CalltrailController::updateDetails()
{
    // The signals connected in buildWindow() can arrive before the drawer has been made.
    if (!mDetailsFields)
        return;
    const QList<CallMO *> selected = selectedCalls();
    // Details are shown for exactly one call. With none or several selected, the fields are
    // emptied and the notes editor is disabled.
    CallMO *call = selected.size() == 1 ? selected.first() : nullptr;
    // Cleared first and set again as the last step, so text changes made in between reach no call.
    mDetailsCall = nullptr;
    if (!call) {
        mDetailsTitle->clear();
        mDetailsPicture->clear();
        mDetailsFields->clear();
        mDetailsNotes->setEnabled(false);
        mDetailsNotes->clear();
        return;
    }
    mDetailsTitle->setText(call->detailsCallTitle());
    const QImage picture = call->picture();
    mDetailsPicture->setPixmap(picture.isNull() ? QPixmap()
                                                : QPixmap::fromImage(picture.scaled(64, 64, Qt::KeepAspectRatio,
                                                                                    Qt::SmoothTransformation)));
    QStringList lines;
    auto line = [&](const QString &label, const QString &value) {
        // A label without a value gets no line. The date line holds at least the space between
        // date and time, so it is there for every call.
        if (!value.isEmpty())
            lines << viewerString(label) + QStringLiteral(": ") + value;
    };
    line(QStringLiteral("Number"), call->numberString());
    line(QStringLiteral("Company"), call->company());
    line(QStringLiteral("Date"), call->dateString() + QLatin1Char(' ') + call->timeString());
    line(QStringLiteral("Duration"), call->durationString());
    line(QStringLiteral("Type"), call->callTypeString());
    line(QStringLiteral("Device"), call->device());
    mDetailsFields->setText(lines.join(QLatin1Char('\n')));
    mDetailsNotes->setEnabled(false);
    mDetailsNotes->setPlainText(call->notes());
    mDetailsNotes->setEnabled(true);
    mDetailsCall = call;
}

// --- validation

bool CalltrailController::exactlyOneWithRecord(bool needsEmail)
{
    const QList<CallMO *> selected = selectedCalls();
    // The menu and the toolbar both ask here, so a contact command is enabled under the same
    // conditions in both: one selected call, a contact for it and, for mail, an address.
    if (selected.size() != 1)
        return false;
    const auto person = selected.first()->addressBookRecord();
    if (!person)
        return false;
    return !needsEmail || !ViewerContacts::firstEmail(*person).isEmpty();
}

bool CalltrailController::validateMenuItem(QAction *item)
{
    const QString selector = item->objectName();
    if (selector == QLatin1String("copy:") || selector == QLatin1String("delete:"))
        return !selectedCalls().isEmpty();
    if (selector == QLatin1String("openContact:"))
        return exactlyOneWithRecord(false);
    if (selector == QLatin1String("sendEmail:"))
        return exactlyOneWithRecord(true);
    if (selector == QLatin1String("addContact:")) {
        const QList<CallMO *> selected = selectedCalls();
        return selected.size() == 1 && !selected.first()->addressBookRecord();
    }
    // Entries not settled above go to the shared view commands, and one that gets no answer there
    // stays enabled.
    return ViewerMenus::validateViewCommand(item, *this, mMainWindow).value_or(true);
}

// --- row height and sort order

int CalltrailController::rowHeight() const
{
    // The picture column outweighs the text size, as its images are up to 28 high. Without it,
    // size 24 gives 32, size 18 gives 25, and other sizes give 20.
    if (tableShowsColumn(QStringLiteral("picture")))
        return 32;
    const qint64 size = prefs().integerForKey(kFontSize);
    if (size == 24)
        return 32;
    if (size == 18)
        return 25;
    return 20;
}

void CalltrailController::fontSizeChanged()
{
    if (!mTable)
        return;
    QFont font = mTable->font();
    const qint64 size = prefs().integerForKey(kFontSize);
    // Qt accepts only point sizes above zero, so for other values the font stays as it was.
    if (size > 0)
        font.setPointSize(int(size));
    mTable->setFont(font);
    // Lowered first, so the style's own minimum section size sets no floor under the height from
    // rowHeight().
    mTable->verticalHeader()->setMinimumSectionSize(1);
    mTable->verticalHeader()->setDefaultSectionSize(rowHeight());
}

// Read from the preferences at first use and kept from then on. Without a saved order the newest
// calls come first, by startDate descending.
QList<Kx::SortDescriptor> CalltrailController::calltrailSortDescriptors()
{
    if (!mSortDescriptors) {
        mSortDescriptors = ViewerPredicates::sortDescriptorsForUserDefaults(prefs(), kSortDescriptorKey);
        if (!mSortDescriptors)
            mSortDescriptors = QList<Kx::SortDescriptor>{Kx::SortDescriptor::byKey(QStringLiteral("startDate"), false)};
    }
    return *mSortDescriptors;
}

// The kept order, the saved one and the list's own change together, so they cannot drift apart.
// The arrow comes last, because showSortIndicator() reads the kept order.
void CalltrailController::setCalltrailSortDescriptors(const QList<Kx::SortDescriptor> &descriptors)
{
    mSortDescriptors = descriptors;
    ViewerPredicates::setDefaultForDescriptor(prefs(), kSortDescriptorKey, descriptors);
    if (mCalls) {
        mCalls->setSortDescriptors(descriptors);
        mCalls->rearrangeObjects();
    }
    showSortIndicator();
}
