// The main window's parts: the conduits and install tabs, the menus, the
// info drawer and the conduit settings sheet.

#include "KxDovErudController.h"

#include "KxConduitSettings.h"
#include "KxDovErudModel.h"
#include "DragDropImageView.h"
#include "KxTableView.h"

#include "UserDefaults.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Builds the window's widgets in code and wires their signals to the controller's methods; mWindow
// and mTabView must exist first. Object names act as keys throughout: the Delete command tells
// tabs apart by them, menu actions are filed under them in mMenuActions, and info labels in
// mInfoFields. The widgets start empty, with selection-dependent buttons disabled and the info
// drawer and card list hidden, so the controller's other methods fill and enable them later.
// Ownership passes to the Qt parents, apart from the drop targets, which get no parent here.
constexpr int kInstallListGap = 16;

// The desktop's keys for a standard command; where the platform's key
// scheme binds none (not every desktop binds Preferences), the common one.
QList<QKeySequence> standardShortcuts(QKeySequence::StandardKey key, QKeyCombination common)
{
    // An empty list means the platform has no key for the command. For Preferences that gives
    // Ctrl+comma; where the platform does bind keys, its whole list is used and the common key is
    // ignored.
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
    return bindings.isEmpty() ? QList<QKeySequence>{QKeySequence(common)} : bindings;
}

// Gives each column a fixed identifier beside its translated title, so code can recognise a column
// whatever the language. A title missing from the shorter list becomes an empty string.
void setColumnIdentifiers(QTableWidget *table, const QStringList &identifiers, const QStringList &titles)
{
    // The count must be set first, because a header item for a column that does not exist is not
    // taken by the table.
    table->setColumnCount(int(identifiers.size()));
    for (int i = 0; i < identifiers.size(); ++i) {
        auto *header = new QTableWidgetItem(titles.value(i));
        header->setData(Qt::UserRole, identifiers.at(i));
        table->setHorizontalHeaderItem(i, header);
    }
}

// Lays the two install lists out by hand: the handheld list above, the
// card list below when it is shown, equally high with a 16-point gap.
class InstallAreaLayout : public QObject
{
public:
    // The area becomes the parent, so this object goes away with it and the caller need not keep a
    // pointer. It watches the area for size changes and the card list for being shown or hidden.
    InstallAreaLayout(QWidget *area, QWidget *handheld, QWidget *card)
        : QObject(area)
        , mArea(area)
        , mHandheld(handheld)
        , mCard(card)
    {
        area->installEventFilter(this);
        card->installEventFilter(this);
    }

    void relayout()
    {
        const QRect whole = mArea->rect();
        // Asks whether the card list would show once the area does. Plain isVisible() would be
        // false while the window or tab is still hidden, and the lists would be laid out as if
        // there were no card.
        if (mCard->isVisibleTo(mArea)) {
            // At a height of 416 each list gets (416 - 16) * 0.5 = 200, and the card list starts
            // at 216. At 417 the half is cut off, so the lists stay at 200 and one row of pixels
            // is left over at the bottom.
            const int h = int((whole.height() - kInstallListGap) * 0.5);
            mHandheld->setGeometry(whole.x(), whole.y(), whole.width(), h);
            mCard->setGeometry(whole.x(), whole.y() + h + kInstallListGap, whole.width(), h);
        } else {
            mHandheld->setGeometry(whole);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The ToParent events are sent when the card list itself is shown or hidden, even while
        // its parents are not on screen, so the geometry is right before the tab is first opened.
        if ((watched == mArea && event->type() == QEvent::Resize)
            || (watched == mCard && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)))
            relayout();
        // The event is only observed, never swallowed, so the watched widgets still handle it
        // themselves.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *mArea;
    QWidget *mHandheld;
    QWidget *mCard;
};

} // namespace

void KxDovErudController::buildConduitsTab()
{
    // Five columns, matching the five identifiers below. Code further down relies on the positions
    // too: column 0 is "enabled" and column 2, "nextSyncDescription", takes the spare width.
    mConduitsTable = new KxTableView(0, 5);
    mConduitsTable->setObjectName(QStringLiteral("conduits"));
    setColumnIdentifiers(mConduitsTable,
                         {QStringLiteral("enabled"), QStringLiteral("name"), QStringLiteral("nextSyncDescription"),
                          QStringLiteral("lastSyncDateString"), QStringLiteral("helperapp")},
                         {tr("Enabled"), tr("Conduit"), tr("Next Sync Action"), tr("Last Sync"), QString()});
    mConduitsTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    mConduitsTable->verticalHeader()->hide();
    mConduitsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mConduitsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mConduitsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mConduitsTable->horizontalHeader()->setSectionsClickable(true);
    mConduitsViewport = mConduitsTable->viewport();
    // Mouse and drag events of an item view arrive at its viewport, not at the table, so the
    // controller's filter has to sit there.
    mConduitsViewport->installEventFilter(this);
    connect(mConduitsTable, &QTableWidget::itemSelectionChanged, this,
            [this] { tableViewSelectionDidChange(mConduitsTable); });
    connect(mConduitsTable, &QTableWidget::cellClicked, this, &KxDovErudController::conduitTableClicked);
    connect(mConduitsTable, &QTableWidget::cellDoubleClicked, this,
            [this](int, int column) {
                // Column 0 is left out so that two quick clicks on "enabled" do not open the
                // settings sheet.
                if (column != 0)
                    editSelectedConduitSettings();
            });
    connect(mConduitsTable, &KxTableView::tableViewDeleteSelection, this,
            [this](KxTableView *table) { tableViewDeleteSelection(table); });
    // A click on the current sort column reverses the order; a click on another column sorts by
    // that one, ascending. Sorted by "name" ascending, a click on "name" stores descending = true,
    // and a click on "lastSyncDateString" after that stores false.
    connect(mConduitsTable->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        const QString identifier = mConduitsTable->horizontalHeaderItem(column)->data(Qt::UserRole).toString();
        auto &defaults = Kx::UserDefaults::standardUserDefaults();
        if (defaults.stringForKey(QStringLiteral("Conduit Table Sort Column")) == identifier)
            defaults.setObject(!defaults.boolForKey(QStringLiteral("Conduit Table Sort Descending")),
                               QStringLiteral("Conduit Table Sort Descending"));
        else
            defaults.setObject(false, QStringLiteral("Conduit Table Sort Descending"));
        // Written after the comparison above, which needs the previous column; written earlier,
        // each click would look like a repeat and flip the order.
        defaults.setObject(identifier, QStringLiteral("Conduit Table Sort Column"));
        // The array must be sorted before the table is filled from it.
        rebuildSortedConduitArray();
        reloadConduitsTable();
    });

    auto *page = new QWidget;
    // The Delete command in buildMenus compares the current tab's name with this one. The table
    // has the same name, so a lookup by name must also ask for the right type.
    page->setObjectName(QStringLiteral("conduits"));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(mConduitsTable);
    auto *bottom = new QHBoxLayout;
    mConduitProfilePopup = new QComboBox;
    mConduitProfilePopup->setObjectName(QStringLiteral("conduitProfilePopup"));
    // activated is sent only for a choice made by the user, so filling the popup or setting its
    // index in code does not switch the profile. The card popup in buildInstallTab uses it for the
    // same reason.
    connect(mConduitProfilePopup, &QComboBox::activated, this, &KxDovErudController::selectConduitProfile);
    bottom->addWidget(new QLabel(tr("Profile:")));
    bottom->addWidget(mConduitProfilePopup);
    bottom->addStretch();
    auto *settings = new QPushButton(tr("Conduit Settings..."));
    settings->setObjectName(QStringLiteral("conduitSettingsBtn"));
    // No row is selected yet, so there is nothing to edit.
    settings->setEnabled(false);
    connect(settings, &QPushButton::clicked, this, &KxDovErudController::editSelectedConduitSettings);
    bottom->addWidget(settings);
    layout->addLayout(bottom);
    mTabView->addTab(page, tr("Conduits"));
}

void KxDovErudController::buildInstallTab()
{
    // Both install lists come from here, so they share columns and behaviour. No selection mode is
    // set, unlike the conduits table, which is limited to one row.
    const auto makeTable = [this](const QString &name) {
        auto *table = new KxTableView(0, 2);
        table->setObjectName(name);
        setColumnIdentifiers(table, {QStringLiteral("fileName"), QStringLiteral("fileSize")},
                             {tr("Name"), tr("Size")});
        table->horizontalHeader()->setStretchLastSection(true);
        table->verticalHeader()->hide();
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // This signal does not say which table sent it, so the lambda captures the table and
        // passes it along; the two KxTableView signals below carry theirs.
        connect(table, &QTableWidget::itemSelectionChanged, this, [this, table] { tableViewSelectionDidChange(table); });
        connect(table, &KxTableView::tableViewBecameFirstResponder, this,
                [this](KxTableView *which) { tableViewBecameFirstResponder(which); });
        connect(table, &KxTableView::tableViewDeleteSelection, this,
                [this](KxTableView *which) { tableViewDeleteSelection(which); });
        return table;
    };
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("install"));
    auto *layout = new QVBoxLayout(page);
    // The drop targets live in the small window (setUpInstallDragAndDrop).
    mInternalCardDropTarget = new DragDropImageView;
    mInternalCardDropTarget->setText(tr("Internal"));
    mInternalCardDropTarget->setObjectName(QStringLiteral("internalCardDropTarget"));
    // Gives "card1DropTarget" to "card3DropTarget". The names count from 1 but the list from 0, so
    // card 1 is mCardDropTargets[0]. They start hidden, unlike the internal one.
    for (int i = 1; i <= 3; ++i) {
        auto *target = new DragDropImageView;
        target->setObjectName(QStringLiteral("card%1DropTarget").arg(i));
        target->hide();
        mCardDropTargets.append(target);
    }

    mInstallArea = new QWidget;
    mInstallArea->setObjectName(QStringLiteral("installArea"));
    // The area has no Qt layout and so gets no minimum size from its children. At 160 with the
    // card list shown, each list still has (160 - 16) / 2 = 72.
    mInstallArea->setMinimumHeight(160);
    mHandheldFileListUI = new QWidget(mInstallArea);
    mHandheldFileListUI->setObjectName(QStringLiteral("handheldFileListUI"));
    auto *handheld = new QVBoxLayout(mHandheldFileListUI);
    handheld->setContentsMargins(0, 0, 0, 0);
    handheld->addWidget(new QLabel(tr("Files to install on the handheld:")));
    mHandheldTable = makeTable(QStringLiteral("filesToInstallOnHandheldTable"));
    handheld->addWidget(mHandheldTable);
    mHandheldTotalText = new QLabel;
    mHandheldTotalText->setObjectName(QStringLiteral("handheldTotalText"));
    handheld->addWidget(mHandheldTotalText);

    mMemoryCardFileListUI = new QWidget(mInstallArea);
    mMemoryCardFileListUI->setObjectName(QStringLiteral("memoryCardFileListUI"));
    auto *card = new QVBoxLayout(mMemoryCardFileListUI);
    card->setContentsMargins(0, 0, 0, 0);
    auto *cardTop = new QHBoxLayout;
    cardTop->addWidget(new QLabel(tr("Files to install on the card:")));
    mMemoryCardPopup = new QComboBox;
    mMemoryCardPopup->setObjectName(QStringLiteral("memoryCardPopup"));
    // The index that comes with the signal is dropped; showFilesForSelectedCard takes no argument.
    connect(mMemoryCardPopup, &QComboBox::activated, this, [this] { showFilesForSelectedCard(); });
    cardTop->addWidget(mMemoryCardPopup);
    cardTop->addStretch();
    card->addLayout(cardTop);
    mCardTable = makeTable(QStringLiteral("filesToInstallOnCardTable"));
    card->addWidget(mCardTable);
    mCardTotalText = new QLabel;
    mCardTotalText->setObjectName(QStringLiteral("cardTotalText"));
    card->addWidget(mCardTotalText);
    // Hidden before the area's layout object is made, so the handheld list starts with the whole
    // area.
    mMemoryCardFileListUI->hide();
    // The pointer need not be kept: mInstallArea owns the object, which works through its event
    // filters alone.
    new InstallAreaLayout(mInstallArea, mHandheldFileListUI, mMemoryCardFileListUI);
    layout->addWidget(mInstallArea, 1);

    // Only adding to the handheld is possible at the start: the two Remove buttons wait for a
    // selection, and the card buttons also begin disabled, like the hidden card list.
    auto *buttons = new QHBoxLayout;
    auto *removeHandheld = new QPushButton(tr("Remove"));
    removeHandheld->setObjectName(QStringLiteral("removeFileFromHandheldBtn"));
    removeHandheld->setEnabled(false);
    connect(removeHandheld, &QPushButton::clicked, this, [this] { removeSelectedFilesFromInstall(mHandheldTable); });
    auto *removeCard = new QPushButton(tr("Remove from Card"));
    removeCard->setObjectName(QStringLiteral("removeFileFromCardBtn"));
    removeCard->setEnabled(false);
    connect(removeCard, &QPushButton::clicked, this, [this] { removeSelectedFilesFromInstall(mCardTable); });
    auto *addHandheld = new QPushButton(tr("Add..."));
    addHandheld->setObjectName(QStringLiteral("addFileToHandheldBtn"));
    connect(addHandheld, &QPushButton::clicked, this, &KxDovErudController::addFileToInstallOnHandHeld);
    auto *addCard = new QPushButton(tr("Add to Card..."));
    addCard->setObjectName(QStringLiteral("addFileToCardBtn"));
    connect(addCard, &QPushButton::clicked, this, &KxDovErudController::addFileToInstallOnCard);
    addCard->setEnabled(false);
    buttons->addWidget(addHandheld);
    buttons->addWidget(removeHandheld);
    // Repeats the gap between the two lists to set the handheld buttons apart from the card
    // buttons.
    buttons->addSpacing(kInstallListGap);
    buttons->addWidget(addCard);
    buttons->addWidget(removeCard);
    buttons->addStretch();
    layout->addLayout(buttons);
    mTabView->addTab(page, tr("Install"));
}

void KxDovErudController::buildMenus()
{
    QMenuBar *bar = mWindow->menuBar();
    // Files the item in mMenuActions under its action name, which is also its object name, so a
    // name must be used once only: a second insert would replace the first. The item is returned
    // so that the caller can chain shortcuts or a menu role.
    const auto add = [this](QMenu *menu, const QString &action, const QString &title, auto slot) {
        QAction *item = menu->addAction(title);
        item->setObjectName(action);
        mMenuActions.insert(action, item);
        connect(item, &QAction::triggered, this, slot);
        return item;
    };
    // Enabled states are worked out each time the menu opens, from the items it holds at that
    // moment, so an item added later, such as Store Downloads, is checked as well. Separators and
    // submenus are passed over.
    const auto validateOnShow = [this](QMenu *menu) {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            for (QAction *item : menu->actions()) {
                if (!item->isSeparator() && !item->menu())
                    item->setEnabled(validateMenuItem(item));
            }
        });
    };

    QMenu *file = bar->addMenu(tr("File"));
    add(file, QStringLiteral("addFileToInstallOnHandHeld:"), tr("Add to Handheld..."),
        [this] { addFileToInstallOnHandHeld(); })
        ->setShortcuts(standardShortcuts(QKeySequence::Open, Qt::CTRL | Qt::Key_O));
    add(file, QStringLiteral("addFileToInstallOnCard:"), tr("Add to Card..."), [this] { addFileToInstallOnCard(); });
    file->addSeparator();
    add(file, QStringLiteral("printAction:"), tr("Print..."), [this] { printAction(); })
        ->setShortcuts(standardShortcuts(QKeySequence::Print, Qt::CTRL | Qt::Key_P));
    add(file, QStringLiteral("closeAction:"), tr("Close"), [this] { closeAction(); })
        ->setShortcuts(standardShortcuts(QKeySequence::Close, Qt::CTRL | Qt::Key_W));
    file->addSeparator();
    add(file, QStringLiteral("hide:"), tr("Hide Corvane for Palm OS"), [this] { applicationWillHide(); });
    // The cast marks the return value of quitApplication as deliberately ignored.
    add(file, QStringLiteral("terminate:"), tr("Quit"), [this] { (void)quitApplication(); })
        ->setShortcuts(standardShortcuts(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));
    validateOnShow(file);

    QMenu *edit = bar->addMenu(tr("Edit"));
    add(edit, QStringLiteral("deleteItem:"), tr("Delete"), [this] {
        // On the conduits tab null is passed in place of a table; on other tabs the table that
        // currently has a selection is looked up first.
        if (mTabView->currentWidget()->objectName() == QLatin1String("conduits"))
            tableViewDeleteSelection(nullptr);
        else
            tableViewDeleteSelection(tableWithSelection());
    });
    edit->addSeparator();
    QAction *preferences =
        add(edit, QStringLiteral("showPreferences:"), tr("Preferences..."), [this] { showConnectionsWindow(); });
    // On macOS this role moves the item into the application menu. Setting it outright keeps that
    // independent of the translated title; the About item is treated alike.
    preferences->setMenuRole(QAction::PreferencesRole);
    preferences->setShortcuts(standardShortcuts(QKeySequence::Preferences, Qt::CTRL | Qt::Key_Comma));
    validateOnShow(edit);

    QMenu *view = bar->addMenu(tr("View"));
    add(view, QStringLiteral("showInfoAction:"), tr("Show Info"), [this] { showInfoAction(); });
    // One action serves both directions, switching on the toolbar's visibility at the time of the
    // click.
    add(view, QStringLiteral("hideToolbar:"), tr("Hide Toolbar"), [this] { mToolbar->setVisible(!mToolbar->isVisible()); });
    add(view, QStringLiteral("customizeToolbar:"), tr("Customize Toolbar..."), [this] { customizeToolbar(); });
    view->addSeparator();
    add(view, QStringLiteral("doZoom:"), tr("Small Window"), [this] { doZoom(); });
    validateOnShow(view);

    // Gets no items and no validation here, unlike the other menus; the member and the object name
    // are there to reach it later.
    mCurrentHandheldMenu = bar->addMenu(tr("Handhelds"));
    mCurrentHandheldMenu->setObjectName(QStringLiteral("currentHandheldMenu"));

    QMenu *conduits = bar->addMenu(tr("Conduits"));
    add(conduits, QStringLiteral("editSelectedConduitSettings:"), tr("Conduit Settings..."),
        [this] { editSelectedConduitSettings(); });
    add(conduits, QStringLiteral("checkForConduitConflicts:"), tr("Check for Conduit Conflicts"),
        [this] { checkForConduitConflicts(); });
    validateOnShow(conduits);

    QMenu *window = bar->addMenu(tr("Window"));
    add(window, QStringLiteral("showLogWindow:"), tr("Sync History"), [this] { showLogWindow(); });
    add(window, QStringLiteral("showHandheldsWindow:"), tr("Handhelds"), [this] { showHandheldsWindow(); });
    validateOnShow(window);

    QMenu *help = bar->addMenu(tr("Help"));
    add(help, QStringLiteral("openUserGuide:"), tr("Corvane for Palm OS User's Guide"), [this] { openUserGuide(); })
        ->setShortcuts(standardShortcuts(QKeySequence::HelpContents, Qt::Key_F1));
    // The argument picks the document: 0 for the Read Me, 1 for the release notes.
    add(help, QStringLiteral("viewReadme:"), tr("Read Me"), [this] { viewReadme(0); });
    add(help, QStringLiteral("viewReleaseNotes:"), tr("Release Notes"), [this] { viewReadme(1); });
    add(help, QStringLiteral("showSetupAssistants:"), tr("Run Setup Assistant..."), [this] {
        // Without a model the command does nothing. The model is told whether a sync is running
        // and is left to act on it.
        if (mModel)
            mModel->runSetupAssistants(mDoingSync, 0, 0);
    });
    help->addSeparator();
    add(help, QStringLiteral("checkForUpdateAction:"), tr("Check for Updates..."), [this] { checkForUpdateAction(); });
    QAction *about = add(help, QStringLiteral("showAboutBox:"), tr("About Corvane for Palm OS"),
                         [this] { showAboutBox(); });
    about->setMenuRole(QAction::AboutRole);
    validateOnShow(help);
}

void KxDovErudController::buildInfoDrawer()
{
    mInfoDrawer = new QDockWidget(tr("Info"), mWindow);
    mInfoDrawer->setObjectName(QStringLiteral("infoDrawer"));
    mInfoPages = new QStackedWidget;
    // Pages are told apart by object name. The first one added becomes the current page, so the
    // drawer starts on "nothing".
    const auto addPage = [this](const QString &name, QWidget *page) {
        page->setObjectName(name);
        mInfoPages->addWidget(page);
    };
    addPage(QStringLiteral("nothing"), new QLabel(tr("No selection")));
    addPage(QStringLiteral("multiple"), new QLabel(tr("Multiple items selected")));
    auto *conduit = new QWidget;
    auto *form = new QFormLayout(conduit);
    // Each pair holds the label's object name and its untranslated title. QT_TR_NOOP only marks
    // the text for the translators; the lookup happens in tr(title) below, when the row is added.
    for (const auto &[field, title] : {std::pair{"infoConduitName", QT_TR_NOOP("Name:")},
                                       std::pair{"infoConduitLocation", QT_TR_NOOP("Location:")},
                                       std::pair{"infoConduitInfo", QT_TR_NOOP("Information:")},
                                       std::pair{"infoConduitDescription", QT_TR_NOOP("Description:")}}) {
        auto *label = new QLabel;
        label->setObjectName(QLatin1String(field));
        // A label otherwise guesses the format, and text from a conduit that looks like HTML would
        // be rendered as markup. The file labels below and the sheet's default field are set the
        // same way.
        label->setTextFormat(Qt::PlainText);
        // Only the conduit labels wrap, so a long description grows downwards and does not force
        // the drawer wider.
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        mInfoFields.insert(QLatin1String(field), label);
        form->addRow(tr(title), label);
    }
    addPage(QStringLiteral("conduit"), conduit);
    auto *filePage = new QWidget;
    auto *fileForm = new QFormLayout(filePage);
    auto *preview = new QLabel;
    preview->setObjectName(QStringLiteral("infoFileImagePreview"));
    // A fixed size keeps the rows below in place whether or not a picture is shown. The preview
    // has no title, so it spans both columns of the form.
    preview->setFixedSize(128, 128);
    // Stored beside the text labels, so code that walks mInfoFields meets the preview as well.
    mInfoFields.insert(QStringLiteral("infoFileImagePreview"), preview);
    fileForm->addRow(preview);
    for (const auto &[field, title] : {std::pair{"infoFileName", QT_TR_NOOP("Name:")},
                                       std::pair{"infoFileKind", QT_TR_NOOP("Kind:")},
                                       std::pair{"infoFileCreated", QT_TR_NOOP("Created:")},
                                       std::pair{"infoFileModified", QT_TR_NOOP("Modified:")},
                                       std::pair{"infoFileSize", QT_TR_NOOP("Size:")},
                                       std::pair{"infoFileVersion", QT_TR_NOOP("Version:")}}) {
        auto *label = new QLabel;
        label->setObjectName(QLatin1String(field));
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        mInfoFields.insert(QLatin1String(field), label);
        fileForm->addRow(tr(title), label);
    }
    addPage(QStringLiteral("file"), filePage);
    mInfoDrawer->setWidget(mInfoPages);
    mWindow->addDockWidget(Qt::RightDockWidgetArea, mInfoDrawer);
    // Starts closed; the toolbar's Info item and the View menu both open it through
    // showInfoAction.
    mInfoDrawer->hide();
}

void KxDovErudController::buildConduitSettingsSheet()
{
    mConduitSettingsSheet = new QDialog(mWindow);
    mConduitSettingsSheet->setObjectName(QStringLiteral("conduitSettingsSheet"));
    mConduitSettingsSheet->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(mConduitSettingsSheet);
    auto *box = new QGroupBox;
    box->setObjectName(QStringLiteral("connSettingsConduitName"));
    auto *choices = new QVBoxLayout(box);
    // The group keeps the choices exclusive and maps them to numbers. It belongs to the sheet, not
    // to the box the buttons sit in.
    mConnSettingsChoice = new QButtonGroup(mConduitSettingsSheet);
    // The button's id is the sync action itself, 0 to 3, so the chosen id can be stored without
    // translation. Another action needs a wider range here and a text from getTextForDefault.
    for (uint16_t action = 0; action <= 3; ++action) {
        auto *button = new QRadioButton(KxConduitSettings::getTextForDefault(action));
        mConnSettingsChoice->addButton(button, action);
        choices->addWidget(button);
    }
    layout->addWidget(box);
    auto *defaultRow = new QHBoxLayout;
    defaultRow->addWidget(new QLabel(tr("Default:")));
    mConnSettingsDefaultField = new QLabel;
    mConnSettingsDefaultField->setObjectName(QStringLiteral("connSettingsDefaultField"));
    mConnSettingsDefaultField->setTextFormat(Qt::PlainText);
    defaultRow->addWidget(mConnSettingsDefaultField);
    defaultRow->addStretch();
    layout->addLayout(defaultRow);
    auto *buttons = new QHBoxLayout;
    auto *makeDefault = new QPushButton(tr("Make Default"));
    makeDefault->setObjectName(QStringLiteral("makeDefault"));
    auto *cancel = new QPushButton(tr("Cancel"));
    auto *ok = new QPushButton(tr("OK"));
    // Return presses OK unless another button has the focus.
    ok->setDefault(true);
    buttons->addWidget(makeDefault);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // Make Default is connected to the controller alone, so this connection does not close the
    // sheet as OK and Cancel do.
    connect(makeDefault, &QPushButton::clicked, this, &KxDovErudController::conduitSettingsMakeDefault);
    connect(cancel, &QPushButton::clicked, mConduitSettingsSheet, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, [this] {
        // With no settings attached, OK just closes the sheet and stores nothing.
        if (mSheetSettings) {
            const int chosen = mConnSettingsChoice->checkedId();
            // checkedId() is -1 when no button is checked, which would turn into 65535 as a
            // uint16_t, so that case is stored as action 0. A checked third button stores 2.
            mSheetSettings->setTempSyncAction(uint16_t(chosen < 0 ? 0 : chosen));
            // The permanent action comes from mConnSyncAction and not from the buttons: the choice
            // alone changes only the temporary action.
            mSheetSettings->setPermanentSyncAction(uint16_t(mConnSyncAction));
        }
        // accept() sends finished, which runs conduitSettingsSheetDidEnd before returning, so the
        // settings must be written first. The table is reloaded afterwards to show the new action.
        mConduitSettingsSheet->accept();
        reloadConduitsTable();
    });
    // finished is sent for OK, Cancel and Escape alike, so the closing work is done once here and
    // not in each button's handler.
    connect(mConduitSettingsSheet, &QDialog::finished, this, [this] { conduitSettingsSheetDidEnd(); });
}
