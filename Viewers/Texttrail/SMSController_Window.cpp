// The SMS window: start-up and quit, the timed search, the device choice,
// the conversation's colours and pictures, copy, delete and clear, the
// Address Book commands, the drawer and the menus' validation.
#include "SMSController.h"

#include "ABAddressBook.h"
#include "Bundle.h"
#include "ISyncException.h"
#include "ISyncSession.h"
#include "KxArrayController.h"
#include "KxTableHeaderView.h"
#include "MessageTextCell.h"
#include "ObjectContext.h"
#include "PhoneNumberFormatter.h"
#include "PropertyList.h"
#include "SMSSenderTableModel.h"
#include "Timing.h"
#include "UserDefaults.h"
#include "ViewerAlerts.h"
#include "ViewerCloseWatcher.h"
#include "ViewerContacts.h"
#include "ViewerInfoDrawer.h"
#include "ViewerMenus.h"
#include "ViewerStrings.h"
#include "ViewerToolbar.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDebug>
#include <QDockWidget>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>

#include <exception>

using namespace std::chrono_literals;

namespace {

// Builds the main window, its menus and preferences, and carries out their commands.
// awakeFromNib() puts the parts together, then doInitialSync() or an earlier applicationOpenFile()
// fills the lists and sets mInitialDataSetup so that the other does not repeat it. Search text and
// device are shared state: changing either ends in setupData(), which rebuilds the sender list.
// The contact commands and the details work on the key of the topmost selected sender.
const QString kFontSize = QStringLiteral("fontSize");
const QString kSentColor = QStringLiteral("Sent Color");
const QString kReceivedColor = QStringLiteral("Received Color");
const QString kNumber = QStringLiteral("Number");

} // namespace

// The colour becomes a small XML property list with four parts from 0 to 1, the form
// unarchivedColor() reads. If writing fails, the bytes are empty.
QByteArray SMSController::archivedColor(const QColor &color)
{
    const QVariantMap components{{QStringLiteral("r"), color.redF()},
                                 {QStringLiteral("g"), color.greenF()},
                                 {QStringLiteral("b"), color.blueF()},
                                 {QStringLiteral("a"), color.alphaF()}};
    const auto bytes = Kx::writePropertyList(components, Kx::PropertyListFormat::Xml);
    return bytes.isOk() ? bytes.value() : QByteArray();
}

QColor SMSController::unarchivedColor(const QByteArray &data)
{
    const auto plist = Kx::readPropertyList(data);
    // Data that does not parse, or that holds something other than a dictionary, gives an invalid
    // colour.
    if (!plist.isOk() || plist.value().typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap c = plist.value().toMap();
    // A missing or non-numeric part takes its fallback: 0 for red, green and blue, 1 for alpha, so
    // a colour without alpha is opaque. A number out of range is clamped, 1.5 to 1.0, because
    // fromRgbF() accepts only 0 to 1.
    auto component = [&](const char *key, double fallback) {
        bool ok = false;
        const double value = c.value(QString::fromLatin1(key)).toDouble(&ok);
        return ok ? std::clamp(value, 0.0, 1.0) : fallback;
    };
    return QColor::fromRgbF(float(component("r", 0)), float(component("g", 0)), float(component("b", 0)),
                            float(component("a", 1)));
}

void SMSController::registerDefaults(Kx::UserDefaults &defaults)
{
    defaults.registerDefaults(
        {{ViewerInfoDrawer::shownKey(), false},
         {kFontSize, 12},
         {kSentColor, archivedColor(QColor::fromRgbF(0.839506f, 0.939494f, 1.0f, 1.0f))},
         {kReceivedColor, archivedColor(QColor::fromRgbF(0.569277f, 0.730057f, 0.819005f, 1.0f))}});
}

// The order matters. The defaults come first because the window reads its font size and the
// preferences their colours; the sender list is set before any look-up; the toolbar and the action
// menu need what buildWindow() makes.
void SMSController::awakeFromNib()
{
    registerDefaults(prefs());
    setSenderList(&mSenderArray);
    buildWindow();
    buildPreferences();
    // The watcher gets a function, not the value, so that it sees mTerminating as it is when the
    // window closes.
    mMainWindow->installEventFilter(new ViewerCloseWatcher(
        mMainWindow, [this] { return mTerminating; }, [this] { emit terminateRequested(); }));
    connect(this, &SMSController::sendersChanged, this, [this] {
        reloadSenders();
        updateDetails();
    });
    setupToolbar();
    setupActionMenu();
    // The toolbar is there by now, so a change of the drawer's visibility can show on its info
    // item.
    ViewerInfoDrawer::restore(mMainWindow, mInfoDrawer, prefs(), *this);
    setResetHandler([this] {
        // After a sync: both lists go, the search text too, and the list is
        // built afresh.
        mOriginalSenderArray.reset();
        // This clears the text without a rebuild of its own; the setupData() below does it once
        // for both resets.
        resetSearchString();
        // The conversation's controller holds its own fetched records, so it must fetch again to
        // see what the sync brought.
        mMessages->fetch();
        setupData();
        // From here on needsResetAfterSync() asks only whether the store changed.
        mInitialDataSetup = true;
        setInitialDataSetupDone(true);
    });
    // Export uses this list, so "selected" there means the messages arranged in the conversation,
    // not the highlighted rows.
    setShownMessagesProvider([this] {
        QList<SMSMO *> shown;
        for (Kx::ManagedObject *object : mMessages->arrangedObjects())
            if (auto *message = dynamic_cast<SMSMO *>(object))
                shown.append(message);
        return shown;
    });
}

void SMSController::buildWindow()
{
    mMainWindow = new QMainWindow;
    mMainWindow->setObjectName(QStringLiteral("TexttrailWindow"));
    mMainWindow->setWindowTitle(viewerString(QStringLiteral("Texttrail")));
    setWindow(mMainWindow);

    mMessages = new KxArrayController(managedObjectContext(), SMSMO::kEntityName, this);
    mMessages->content().setColumns({{QStringLiteral("messages"), viewerString(QStringLiteral("Messages"))}});
    // The table has one column; the text cell gets text, side, date line, picture and background
    // of a message through separate roles. Pictures come from the caches, as this runs on each
    // repaint.
    mMessages->content().setCellData([this](Kx::ManagedObject *object, const QString &, int role) -> QVariant {
        auto *message = dynamic_cast<SMSMO *>(object);
        if (!message)
            return {};
        const bool sent = message->type() == 1;
        switch (role) {
        case Qt::DisplayRole:
            return message->sms();
        case MessageTextCell::SentRole:
            return sent;
        case MessageTextCell::DateStringRole:
            return QStringLiteral("%1 %2").arg(message->dateString(), message->timeString());
        case MessageTextCell::ImageRole:
            return sent ? meImage() : pictureForNumber(message->senderNumber());
        case Qt::BackgroundRole:
            return sent ? sentColor() : receivedColor();
        default:
            return {};
        }
    });
    mMessages->setSortDescriptors(mSort);
    mMessages->fetch();
    // Until a first set-up or selection sets a real filter, the conversation stays empty.
    mMessages->setFilterPredicate(Kx::Predicate::falsePredicate());
    mMessages->rearrangeObjects();

    auto *splitter = new QSplitter(mMainWindow);
    mSenderModel = new SMSSenderTableModel(*this, this);
    mSenderTable = new QTableView(splitter);
    mSenderTable->setObjectName(QStringLiteral("senderTable"));
    mSenderTable->setModel(mSenderModel);
    mSenderTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mSenderTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mSenderTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mSenderTable->verticalHeader()->hide();
    mMessageTable = new QTableView(splitter);
    mMessageTable->setObjectName(QStringLiteral("messageTable"));
    mMessageTable->setModel(mMessages);
    // The table shares the controller's selection, which makes selectedObjects() follow the user's
    // rows. It must come after setModel(), which installs a selection model of its own.
    mMessageTable->setSelectionModel(mMessages->selectionModel());
    mMessageTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mMessageTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mMessageTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mMessageTable->verticalHeader()->hide();
    // In this mode resizeSection() may give each row its own height, as reloadConversation() does;
    // sizing to contents or stretching would take that over.
    mMessageTable->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    mMessageTable->setShowGrid(false);
    // Header clicks do nothing in either table.
    for (QTableView *table : {mMessageTable, mSenderTable}) {
        auto *header = new KxTableHeaderView(Qt::Horizontal, table);
        table->setHorizontalHeader(header);
        header->setStretchLastSection(true);
    }
    mSenderTable->setColumnWidth(0, 36);
    mMessageCell = new MessageTextCell(mMessageTable);
    mMessageTable->setItemDelegateForColumn(0, mMessageCell);
    QFont font = mMessageTable->font();
    // setPointSize() needs a size above zero, so another stored value leaves the table's own font
    // size.
    if (prefs().integerForKey(kFontSize) > 0)
        font.setPointSize(int(prefs().integerForKey(kFontSize)));
    mMessageTable->setFont(font);
    splitter->addWidget(mSenderTable);
    splitter->addWidget(mMessageTable);
    splitter->setStretchFactor(1, 3);
    mMainWindow->setCentralWidget(splitter);

    // Connected only after setModel(), since that call replaces the selection model.
    connect(mSenderTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SMSController::senderSelectionDidChange);
    connect(mSenderTable, &QTableView::doubleClicked, this, &SMSController::senderTableDoubleClick);
    // Another width wraps the text differently, so the row heights must be worked out again.
    connect(mMessageTable->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { reloadConversation(); });

    const ViewerInfoDrawer::Details details = ViewerInfoDrawer::make(mMainWindow);
    mInfoDrawer = details.drawer;
    mDetailsPictureLabel = details.picture;
    mDetailsTitleLabel = details.title;
    mDetailsFields = details.fields;
    details.layout->addStretch(1);
    ViewerInfoDrawer::install(mMainWindow, details);
    // The drawer can also be closed by its own button, so the toolbar item follows its visibility
    // and not the command. mToolbar is still null while the window is being built.
    connect(mInfoDrawer, &QDockWidget::visibilityChanged, this, [this] {
        if (!mToolbar)
            return;
        if (QAction *info = mToolbar->itemWithIdentifier(ViewerWindowToolbar::infoIdentifier()))
            ViewerWindowToolbar::showDrawerState(info, isDrawerOpen());
    });

    buildMenus();
    mMainWindow->resize(860, 520);
}

void SMSController::buildMenus()
{
    QMenuBar *bar = mMainWindow->menuBar();
    // The selector names tie a command to its validation: validateMenuItem() compares them with
    // the item's object name, so both places must be changed together.
    auto command = [this](QMenu *menu, const QString &title, const char *selector, std::function<void()> action,
                          const QKeySequence &key = {}) {
        return ViewerMenus::addCommand(menu, this, title, selector, std::move(action), key);
    };
    QMenu *file = bar->addMenu(viewerString(QStringLiteral("File")));
    command(file, QStringLiteral("About Texttrail"), "showAboutBox:", [this] { showAboutBox(); });
    command(file, QStringLiteral("Preferences\u2026"), "showPreferences:", [this] { showPreferences(); });
    command(file, QStringLiteral("Save"), "saveAction:", [this] { saveAction(); }, QKeySequence::Save);
    command(file, QStringLiteral("Export\u2026"), "exportAction:", [this] { exportAction(); });
    file->addSeparator();
    command(file, QStringLiteral("Quit"), "terminate:", [this] { emit terminateRequested(); }, QKeySequence::Quit);

    QMenu *edit = bar->addMenu(viewerString(QStringLiteral("Edit")));
    ViewerMenus::addUndoRedo(edit, undoManager());
    command(edit, QStringLiteral("Copy"), "copyMessage:", [this] { copyMessage(); }, QKeySequence::Copy);
    command(edit, QStringLiteral("Delete"), "delete:", [this] { deleteSelected(); }, QKeySequence::Delete);
    command(edit, QStringLiteral("Clear Texttrail\u2026"), "clearLogAction:", [this] { clearLogAction(); });

    mViewMenu = bar->addMenu(viewerString(QStringLiteral("View")));
    ViewerMenus::addViewCommands(mViewMenu, this, *this);

    QMenu *contact = ViewerMenus::addContactMenu(bar, this, *this);

    mMenus = {file, edit, mViewMenu, contact};
    // Items are validated when a menu is shown, so their state fits the selection and focus of
    // that moment.
    ViewerMenus::validateOnShow(mMenus, mMainWindow, this, [this](QAction *item) { return validateMenuItem(item); });

    mActionMenu = ViewerMenus::newActionMenu(mMainWindow);
    mDevicesMenu = ViewerMenus::newDevicesMenu(mMainWindow);
    mSenderTable->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position is given relative to the viewport, not the table, so the viewport has to map it
    // to the screen.
    connect(mSenderTable, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        mActionMenu->popup(mSenderTable->viewport()->mapToGlobal(at));
    });
}

void SMSController::buildPreferences()
{
    // Qt::Window makes this a window of its own, although the main window remains its parent and
    // deletes it.
    auto *window = new QWidget(mMainWindow, Qt::Window);
    window->setObjectName(QStringLiteral("preferencesWindow"));
    window->setWindowTitle(viewerString(QStringLiteral("Texttrail Preferences")));
    auto *form = new QFormLayout(window);
    auto swatch = [this, window](const QString &name, bool sent) {
        auto *button = new QPushButton(window);
        button->setObjectName(name);
        button->setFixedSize(64, 24);
        // The colour is read anew at each call, so the same function serves the first painting and
        // the one after a choice. name() leaves alpha out, so the button shows the colour opaque.
        auto paint = [this, button, sent] {
            const QColor c = sent ? sentColor() : receivedColor();
            button->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid gray;").arg(c.name()));
        };
        paint();
        connect(button, &QPushButton::clicked, this, [this, button, sent, paint] {
            auto *dialog = new QColorDialog(sent ? sentColor() : receivedColor(), button);
            // open() returns at once and no pointer to the dialog is kept, so it has to delete
            // itself when closed.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setOption(QColorDialog::ShowAlphaChannel);
            connect(dialog, &QColorDialog::colorSelected, this, [this, sent, paint](const QColor &color) {
                if (sent)
                    setSentColor(color);
                else
                    setReceivedColor(color);
                // This comes after the setter, or the button would show the old colour.
                paint();
            });
            dialog->open();
        });
        return button;
    };
    form->addRow(viewerString(QStringLiteral("Sent messages:")), swatch(QStringLiteral("sentColor"), true));
    form->addRow(viewerString(QStringLiteral("Received messages:")), swatch(QStringLiteral("receivedColor"), false));
    mPreferencesWindow = window;
}

void SMSController::showPreferences()
{
    if (mPreferencesWindow) {
        mPreferencesWindow->show();
        mPreferencesWindow->raise();
    }
}

// --- launch and quit

void SMSController::applicationDidFinishLaunching()
{
    // No crash hooks in Texttrail, no software-update framework, no system
    // profile sent; the first sync comes a moment after launch.
    QTimer::singleShot(Kx::Timing::scaled(500ms), this, &SMSController::doInitialSync);
}

void SMSController::doInitialSync()
{
    try {
        // An opened file may have set up the data during the delay after launch; then only the
        // device menu is left to do.
        if (!mInitialDataSetup) {
            if (needsMetadataRebuild()) {
                clearMetadataRebuildFlag();
                rebuildMetadataCache();
            }
            try {
                // mInitialDataSetup is still false while the session runs, so
                // needsResetAfterSync() answers yes even if the sync changes nothing.
                registerSyncClient();
                runSyncSession();
            } catch (const ISyncException &e) {
                handleException(e);
                // Without Sync Services the store still shows.
                if (!mOriginalSenderArray)
                    setupData();
            }
            mInitialDataSetup = true;
            setInitialDataSetupDone(true);
        }
        const QString last = ViewerMenus::lastDeviceName(prefs());
        buildDevicesMenu();
        // The last device is chosen again only if the menu still lists it; otherwise all devices
        // stay shown.
        if (!last.isEmpty() && ViewerMenus::menuHasDevice(mDevicesMenu, last))
            setCurrentDeviceName(last);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("_doInitialSync caught an exception: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    // This stands outside the try block, so the launch is also finished after a caught exception.
    launchSyncDone();
}

// The device is remembered whatever the save returns; only the save decides the answer.
bool SMSController::applicationShouldTerminate()
{
    const bool saved = syncAndSaveForQuit();
    ViewerMenus::keepLastDeviceName(prefs(), mCurrentDeviceName);
    return saved;
}

void SMSController::applicationWillTerminate()
{
    // Set first, so that the close watcher knows a window closing from now on is part of quitting.
    mTerminating = true;
    ViewerInfoDrawer::save(mInfoDrawer, prefs());
    prefs().synchronize();
}

bool SMSController::applicationOpenFile(const QString &path, const QString &searchText)
{
    // Without a search text there is nothing to look for. True is also returned below when no
    // message belongs to the file.
    if (searchText.isEmpty())
        return true;
    // A file can be opened before the first sync has run, so the lists are built here and
    // doInitialSync() then skips its own set-up.
    if (!mInitialDataSetup) {
        resetSearchString();
        setupData();
        if (needsMetadataRebuild()) {
            clearMetadataRebuildFlag();
            rebuildMetadataCache();
        }
        mInitialDataSetup = true;
        setInitialDataSetupDone(true);
    }
    auto *message = dynamic_cast<SMSMO *>(recordForCacheFile(path));
    if (!message)
        return true;
    // Device and search text are lifted so that the message's sender is not filtered out of the
    // list.
    setCurrentDeviceName(QString());
    resetSearchString();
    // resetSearchString() does not rebuild, so a list narrowed by a search is still short here: 3
    // shown against 12 in the full list calls for a set-up, equal sizes do not.
    if (!mOriginalSenderArray || mSenderArray.size() != qsizetype(mOriginalSenderArray->size()))
        setupData();
    QList<QVariantMap> senders = mSenderArray.senders();
    const QString key = message->senderNumber();
    for (qsizetype row = 0; row < senders.size(); ++row) {
        if (senders.at(row).value(kNumber).toString() == key) {
            // Selecting the sender filters the conversation and clears its selection, so the
            // message can only be selected afterwards.
            selectSenderRow(int(row));
            break;
        }
    }
    mMessages->setSelectedObjects({message});
    const int row = mMessages->rowOfObject(message);
    if (row >= 0)
        mMessageTable->scrollTo(mMessages->index(row, 0));
    return true;
}

// --- search and devices

void SMSController::setSearchString(const QString &text)
{
    // The field's own clearing by resetSearchString() is no search.
    if (mSettingSearchField || text == mSearchString)
        return;
    mSearchString = text;
    // A pending search is dropped at each change. Typing three letters quickly therefore starts
    // three timers, but only the last one fires and rebuilds the list.
    if (mSearchTimer) {
        mSearchTimer->stop();
        mSearchTimer->deleteLater();
        mSearchTimer = nullptr;
    }
    // An emptied field takes effect at once; only typed text waits.
    if (text.isEmpty()) {
        setupData();
        return;
    }
    mSearchTimer = new QTimer(this);
    mSearchTimer->setSingleShot(true);
    connect(mSearchTimer, &QTimer::timeout, this, &SMSController::fireSearchTimer);
    mSearchTimer->start(Kx::Timing::scaled(200ms));
}

void SMSController::fireSearchTimer()
{
    if (mSearchTimer) {
        // The timer is the sender of the running signal, so it is deleted later and not on the
        // spot.
        mSearchTimer->deleteLater();
        mSearchTimer = nullptr;
    }
    setupData();
}

// Only the state is cleared, including a search still waiting; the caller has to run setupData()
// if the list is to change.
void SMSController::resetSearchString()
{
    if (mSearchTimer) {
        mSearchTimer->stop();
        mSearchTimer->deleteLater();
        mSearchTimer = nullptr;
    }
    mSearchString.clear();
    QLineEdit *field = mWindowToolbar.searchField();
    if (field && !field->text().isEmpty()) {
        // clear() reports its change before it returns. The flag covers just that call and stops
        // setSearchString() from reading it as the user's input.
        mSettingSearchField = true;
        field->clear();
        mSettingSearchField = false;
    }
}

// An empty name stands for all devices. The same device again returns early, so callers cannot
// count on a rebuild.
void SMSController::setCurrentDeviceName(const QString &device)
{
    if (device == mCurrentDeviceName)
        return;
    mCurrentDeviceName = device;
    resetSearchString();
    setupData();
    if (QToolButton *popup = mWindowToolbar.devicesPopup())
        popup->setText(device.isEmpty() ? viewerString(QStringLiteral("All")) : device);
    for (QAction *item : mDevicesMenu->actions()) {
        if (item->isSeparator())
            continue;
        // The item without data is the one for all devices and is checked when no device is
        // chosen; the others are compared by their text.
        item->setChecked(item->data().isNull() ? device.isEmpty()
                                               : item->text().compare(device, Qt::CaseInsensitive) == 0);
    }
}

void SMSController::buildDevicesMenu()
{
    if (!mMainWindow)
        return;
    // All messages are used, not those shown, so choosing one device does not remove the others
    // from the menu.
    const QList<SMSMO *> messages = allMessages();
    ViewerMenus::updateDevicesMenu(
        mDevicesMenu, QList<Kx::ManagedObject *>(messages.cbegin(), messages.cend()), mCurrentDeviceName,
        [this](const QString &device) { setCurrentDeviceName(device); }, mViewMenu, mDevicesMenuItem,
        [this]() -> QAction * {
            // First in the View menu.
            const QList<QAction *> items = mViewMenu->actions();
            return items.isEmpty() ? nullptr : items.first();
        },
        mWindowToolbar.devicesPopup());
}

// --- colours and pictures

QColor SMSController::sentColor()
{
    // Read from the preferences once, then kept, because each repaint of a message asks for it.
    // setSentColor() must therefore change both the stored and the kept value.
    if (!mSentColor)
        mSentColor = unarchivedColor(prefs().dataForKey(kSentColor));
    return *mSentColor;
}

void SMSController::setSentColor(const QColor &color)
{
    prefs().setObject(archivedColor(color), kSentColor);
    mSentColor = color;
    reloadConversation();
}

QColor SMSController::receivedColor()
{
    if (!mReceivedColor)
        mReceivedColor = unarchivedColor(prefs().dataForKey(kReceivedColor));
    return *mReceivedColor;
}

void SMSController::setReceivedColor(const QColor &color)
{
    prefs().setObject(archivedColor(color), kReceivedColor);
    mReceivedColor = color;
    // The message cells take their background from receivedColor(), so the conversation is redrawn
    // after the change.
    reloadConversation();
}

QImage SMSController::meImage()
{
    // Even a null result is kept, so a missing picture is not searched for again at each repaint.
    // The book's own card is tried first, then the image in the bundle.
    if (!mMeImage) {
        QImage image;
        if (ABAddressBook *book = addressBook())
            if (const auto me = book->me(); me && !me->imageData().isEmpty())
                image.loadFromData(me->imageData());
        if (image.isNull()) {
            const QString path = Kx::Bundle::mainBundle().pathForResource(QStringLiteral("me"), QStringLiteral("png"));
            if (!path.isEmpty())
                image.load(path);
        }
        mMeImage = image;
    }
    return *mMeImage;
}

// --- commands

void SMSController::copyMessage()
{
    QString text;
    bool first = true;
    for (SMSMO *message : selectedMessages()) {
        if (!first)
            text += QLatin1Char('\r');
        first = false;
        // Each message ends with a return and another one precedes all but the first, so two
        // messages are parted by an empty line. One arg() call for all three parts keeps a "%1" in
        // the message text as it is.
        text += QStringLiteral("%1 %2: %3\r").arg(message->dateString(), message->timeString(), message->sms());
    }
    QGuiApplication::clipboard()->setText(text);
}

void SMSController::deleteSelected()
{
    const QList<int> rows = selectedSenderRows();
    if (rows.isEmpty())
        return;
    const QString question =
        rows.size() > 1
            ? viewerString(QStringLiteral("Are you sure you want to delete the selected contacts? This will delete "
                                          "all messages to and from these contacts."))
            : viewerString(QStringLiteral("Are you sure you want to delete the selected contact? This will delete "
                                          "all messages to and from this contact."));
    // Nothing has been changed up to here, so a "no" leaves list and messages as they were.
    if (!ViewerAlerts::askYesNo(mMainWindow, viewerString(QStringLiteral("Texttrail")), question))
        return;
    const std::optional<QString> key = selectedSenderKey();
    // The filter is set again so that the arranged objects removed below are those of the key and
    // device, not the whole store.
    mMessages->setFilterPredicate(conversationPredicate(key, mCurrentDeviceName));
    mMessages->rearrangeObjects();
    mMessages->removeObjects(mMessages->arrangedObjects());
    mMessages->clearSelection();
    reloadConversation();
    if (key)
        mSenderArray.removeSender(*key);
    reloadSenders();
    mSenderTable->clearSelection();
}

void SMSController::clearLogAction()
{
    if (!ViewerAlerts::askYesNo(mMainWindow, viewerString(QStringLiteral("Texttrail")),
                                viewerString(QStringLiteral("Are you sure you want to clear the Texttrail?"))))
        return;
    // The filter is lifted first, so the controller no longer shows one sender's part while all
    // messages are removed.
    mMessages->setFilterPredicate(std::nullopt);
    mMessages->rearrangeObjects();
    QList<Kx::ManagedObject *> all;
    for (SMSMO *message : allMessages())
        all.append(message);
    mMessages->removeObjects(all);
    // Without this reset setupData() would bring back the old senders from the kept list.
    mOriginalSenderArray.reset();
    resetSearchString();
    setupData();
}

void SMSController::openContact()
{
    setupActionMenu();
    const auto key = selectedSenderKey();
    // Neither a missing selection nor an empty key leads to a person, so the command ends quietly.
    if (!key || key->isEmpty())
        return;
    if (const auto person = addressBookRecordForNumber(*key))
        ViewerContacts::open(person->uniqueId());
}

void SMSController::sendEmail()
{
    setupActionMenu();
    const auto key = selectedSenderKey();
    if (!key || key->isEmpty())
        return;
    const auto person = addressBookRecordForNumber(*key);
    if (!person)
        return;
    // Only the person's first address is used; without one no mail is started.
    const QString first = ViewerContacts::firstEmail(*person);
    if (!first.isEmpty())
        ViewerContacts::mail({first});
}

// Clears the same fields as addressBookChanged(), but for one sender; a new field derived from the
// person belongs in both lists. The number and raw name stay.
void SMSController::forgetSenderPerson(const QString &key)
{
    for (const char *field : {"UniqueID", "name", "Picture", "Picture Set", "Company", "First Name", "Last Name"})
        mSenderArray.setObjectForNumber(QVariant(), key, QString::fromLatin1(field));
}

void SMSController::addContact()
{
    setupActionMenu();
    const auto key = selectedSenderKey();
    if (!key)
        return;
    ABPerson person = ABPerson::newPerson();
    // There is normally no person yet, so these names come from the raw name in the messages and
    // fill the new card in advance.
    const QString first = firstNameStringForNumber(*key);
    const QString last = lastNameStringForNumber(*key);
    if (!first.isEmpty())
        person.setValue(first, kABFirstNameProperty);
    if (!last.isEmpty())
        person.setValue(last, kABLastNameProperty);
    // The full number is used and not the key, because the key has lost its "+", a leading "1" and
    // the punctuation.
    const QString full = mSenderArray.objectForNumber(*key, QStringLiteral("Full Phone Number")).toString();
    if (!full.isEmpty()) {
        ABMultiValue values;
        // The form of the sender decides the card's field: with "@" a home e-mail address,
        // otherwise a mobile number.
        if (full.contains(QLatin1Char('@'))) {
            values.addValue(full, kABEmailHomeLabel);
            person.setValue(QVariant::fromValue(values), kABEmailProperty);
        } else {
            values.addValue(full, kABPhoneMobileLabel);
            person.setValue(QVariant::fromValue(values), kABPhoneProperty);
        }
    }
    ViewerContacts::addAndEdit(addressBook(), person);
    // The stored miss has to go, or the look-ups would go on answering that this sender has no
    // person.
    forgetSenderPerson(*key);
    reloadSenders();
    // Cleared once more after the reload, so that an id or miss stored in the meantime does not
    // last; the next look-up searches the book.
    mSenderArray.setObjectForNumber(QVariant(), *key, QStringLiteral("UniqueID"));
}

void SMSController::senderTableDoubleClick()
{
    setupActionMenu();
    const auto key = selectedSenderKey();
    if (!key || key->isEmpty())
        return;
    if (const auto person = addressBookRecordForNumber(*key))
        ViewerContacts::open(person->uniqueId());
}

void SMSController::saveAction()
{
    saveData();
}

// The entries are made afresh from the present state. The contact commands call this first, so the
// menu fits the selection when it is next opened.
void SMSController::setupActionMenu()
{
    if (!mActionMenu)
        return;
    ViewerMenus::fillActionMenu(mActionMenu, ViewerMenus::contactEntries(*this));
}

void SMSController::gearButtonAction()
{
    ViewerMenus::popUpMenuAtButton(mActionMenu, mWindowToolbar.actionButton());
}

bool SMSController::isDrawerOpen() const
{
    return ViewerInfoDrawer::isOpen(mInfoDrawer);
}

void SMSController::toggleDetailsDrawer()
{
    if (!mInfoDrawer)
        return;
    if (isDrawerOpen())
        mInfoDrawer->hide();
    else
        mInfoDrawer->show();
}

void SMSController::toggleToolbar()
{
    if (mToolbar)
        mToolbar->toggleShown();
}

void SMSController::showAboutBox()
{
    ViewerMenus::showAboutBox();
}

void SMSController::exportAction()
{
    handleExport();
}

void SMSController::updateDetails()
{
    // The sender signals can arrive before the drawer is built; then there is nothing to fill.
    if (!mDetailsFields)
        return;
    // All is emptied before the key is checked, so without a selected sender no earlier details
    // remain.
    mDetailsTitle.clear();
    mDetailsTitleLabel->clear();
    mDetailsPictureLabel->clear();
    mDetailsFields->clear();
    const auto key = selectedSenderKey();
    if (!key || key->isEmpty())
        return;
    const QString name = nameForNumber(*key);
    const QString company = companyForNumber(*key);
    const QString phone = formattedNumberForNumber(*key);
    const QImage picture = pictureForNumber(*key);
    // nameForNumber() gives at least a placeholder for a listed sender, so company and "Unknown"
    // serve only a key that is not in the list.
    mDetailsTitle = !name.isEmpty() ? name : !company.isEmpty() ? company : viewerString(QStringLiteral("Unknown"));
    mDetailsTitleLabel->setText(mDetailsTitle);
    // The picture fits into 64 by 64 with its proportions kept: 200 by 100 becomes 64 by 32.
    if (!picture.isNull())
        mDetailsPictureLabel->setPixmap(
            QPixmap::fromImage(picture.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    QStringList lines;
    if (!name.isEmpty())
        lines << name;
    if (!company.isEmpty())
        lines << company;
    if (!phone.isEmpty())
        lines << phone;
    mDetailsFields->setText(lines.join(QLatin1Char('\n')));
}

bool SMSController::selectedSenderHasRecord(bool needsEmail)
{
    const auto key = selectedSenderKey();
    if (!key || key->isEmpty())
        return false;
    const auto person = addressBookRecordForNumber(*key);
    if (!person)
        return false;
    // With `needsEmail` the person must also have an address, as the mail command would otherwise
    // do nothing.
    return !needsEmail || !ViewerContacts::firstEmail(*person).isEmpty();
}

bool SMSController::selectedSenderLacksRecord()
{
    const auto key = selectedSenderKey();
    if (!key)
        return false;
    // An empty key counts as having no person and is not looked up; no selection at all has
    // already answered false.
    return key->isEmpty() || !addressBookRecordForNumber(*key);
}

bool SMSController::validateMenuItem(QAction *item)
{
    const QString selector = item->objectName();
    QWidget *focus = mMainWindow ? mMainWindow->focusWidget() : nullptr;
    // Delete acts on senders and copy on messages, so each also asks for the focus in its own
    // table; a shortcut typed in the search field then does not reach the list.
    if (selector == QLatin1String("delete:"))
        return !selectedSenderRows().isEmpty() && focus == mSenderTable;
    if (selector == QLatin1String("copyMessage:"))
        return !selectedMessages().isEmpty() && focus == mMessageTable;
    if (selector == QLatin1String("openContact:"))
        return selectedSenderHasRecord(false);
    if (selector == QLatin1String("sendEmail:"))
        return selectedSenderHasRecord(true);
    if (selector == QLatin1String("addContact:"))
        return selectedSenderLacksRecord();
    // What is not a view command either stays enabled, such as saving, exporting and quitting.
    return ViewerMenus::validateViewCommand(item, *this, mMainWindow).value_or(true);
}
