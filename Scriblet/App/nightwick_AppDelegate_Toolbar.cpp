// Menus, the toolbar built from one table, which commands are enabled, and
// the Delete, Return and Enter keys of the two lists.
#include "nightwick_AppDelegate.h"
#include "nightwick_AppDelegate_Ui.h"

#include "CategoriesController.h"
#include "Category.h"
#include "KxToolbarItem.h"
#include "Memo.h"
#include "MemosController.h"

#include <AboutBox.h>
#include <Bundle.h>
#include <KxAlertPresenter.h>
#include <KxToolbarCustomizeDialog.h>
#include <UserDefaults.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QSizePolicy>

// Builds the menus and toolbar from QActions whose work is named by strings, and routes list keys
// to the same commands. A triggered action hands its name to perform(), which picks the method to
// run, while a matching "enable" name goes to enable(), which answers from focus, selection,
// clipboard and sync state. Menus are validated as they open, the toolbar when focus moves or its
// items are rebuilt. Both rely on the widgets and controllers in mUi, so these must exist before
// buildMenus() and setupToolbar() run.
const QString nightwick_AppDelegate::kNightWickToolbarIdentifier = QStringLiteral("Scriblet Toolbar Identifier");

namespace {

// keyDownSender() translates Qt key codes into these characters, so its later tests compare one
// value whichever way the key arrived. The two delete characters lead to the same action, and so
// do Return and Enter.
constexpr char16_t kDeleteCharacter = 127;
constexpr char16_t kForwardDeleteCharacter = 0xF728;
constexpr char16_t kReturnCharacter = 13;
constexpr char16_t kEnterCharacter = 3;
constexpr int kSpaceWidth = 16;

// Makes one row of the toolbar table. The action string must be a name perform() knows and the
// menu string a name enable() knows, because nothing checks the spelling: a mistyped action does
// nothing and a mistyped menu name leaves the item disabled.
QVariantMap entry(const QString &id, const char *label, const char *tooltip, const char *image, const char *action,
                  const char *menu, bool isDefault, bool defaultOnly = false)
{
    QVariantMap record{{QStringLiteral("id"), id},
                       {QStringLiteral("label"), QString::fromUtf8(label)},
                       {QStringLiteral("tooltip"), QString::fromUtf8(tooltip)},
                       {QStringLiteral("image"), QString::fromUtf8(image)},
                       {QStringLiteral("action"), QString::fromUtf8(action)},
                       {QStringLiteral("menu"), QString::fromUtf8(menu)},
                       {QStringLiteral("default"), isDefault}};
    // The key is written only when true. Readers use value().toBool(), which gives false for a
    // missing key, so the other rows need no entry.
    if (defaultOnly)
        record[QStringLiteral("default only")] = true;
    return record;
}

// Makes a row for an item the customise dialog class defines. The label is deliberately equal to
// the identifier: itemForItemIdentifier() takes that as the sign to ask for the standard label,
// and customizeToolbar() to leave the row out of its list. No menu name is stored, which the
// validation code has to allow for.
QVariantMap standard(const char *id, bool isDefault, bool defaultOnly = false)
{
    const QString identifier = QString::fromLatin1(id);
    QVariantMap record{{QStringLiteral("id"), identifier},
                       {QStringLiteral("label"), identifier},
                       {QStringLiteral("default"), isDefault}};
    if (defaultOnly)
        record[QStringLiteral("default only")] = true;
    // Of the standard items, only this one runs a command, so it gets an action name and is then
    // connected to perform() like the rows made by entry().
    if (identifier == QLatin1String(KxToolbarCustomizeDialog::kCustomizeItemIdentifier))
        record[QStringLiteral("action")] = QStringLiteral("customizeToolbar:");
    return record;
}

// Hands the lists' key presses to the delegate first.
class ListKeyFilter : public QObject
{
public:
    // The parent is the list being watched, so the filter is destroyed along with it. The
    // controller is kept only to tell keyDownSender() which list the key came from.
    ListKeyFilter(nightwick_AppDelegate *delegate, QObject *controller, QObject *parent)
        : QObject(parent), mDelegate(delegate), mController(controller)
    {
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The cast below is valid only for key events, so other types must leave here first.
        // Returning false passes an event on to the list; a true result from keyDownSender() stops
        // it there.
        if (event->type() != QEvent::KeyPress)
            return false;
        return mDelegate->keyDownSender(static_cast<QKeyEvent *>(event), mController);
    }

private:
    nightwick_AppDelegate *mDelegate;
    QObject *mController;
};

QString localizedText(const QString &key)
{
    return Kx::Bundle::mainBundle().localizedString(key);
}

} // namespace

// Row order is the order of the default toolbar. The same identifier may appear twice: the
// separators and flexible space marked default only fix positions in the default layout, while
// their unmarked rows offer the same item once in the allowed set. A new command needs its row
// here plus matching branches in perform() and enable().
const QList<QVariantMap> &nightwick_AppDelegate::toolbarInfo()
{
    using Dialog = KxToolbarCustomizeDialog;
    // Made once and kept for the process: never freed, so no exit-time work.
    static const QList<QVariantMap> *info = new QList<QVariantMap>{
        entry(QStringLiteral("toolbar-Show Categories"), "Hide Categories", "Conceals the categories list",
              "hidecategory", "showHideCategories:", "enableShowHideCategories:", true),
        entry(QStringLiteral("toolbar-New Category"), "Category", "Create New Note Category", "new_group_toolbar_icon",
              "createCategory:", "enableCreateCategory:", true),
        standard(Dialog::kSeparatorItemIdentifier, true, true),
        entry(QStringLiteral("toolbar-New Memo from Clipboard"), "Clipboard", "Create Note From Clipboard Contents",
              "new_from_clipboard_toolbar_icon", "createMemoFromPasteboard:", "enableCreateMemoFromPasteboard:", true),
        entry(QStringLiteral("toolbar-New Text Memo"), "Text", "Create Text Note", "new_plaintext_toolbar_icon",
              "createPlainTextMemo:", "enableCreatePlainTextMemo:", true),
        standard(Dialog::kSeparatorItemIdentifier, true, true),
        entry(QStringLiteral("toolbar-Delete"), "Delete", "Delete Selected Category or Notes", "delete_toolbar_icon",
              "delete:", "enableDelete:", true),
        standard(Dialog::kFlexibleSpaceItemIdentifier, false),
        standard(Dialog::kSpaceItemIdentifier, false),
        standard(Dialog::kSeparatorItemIdentifier, false),
        entry(QStringLiteral("toolbar-Export"), "Export", "Export Selected Notes to Files", "export_toolbar_icon",
              "export:", "enableExport:", false),
        entry(QStringLiteral("toolbar-Import"), "Import", "Import Notes from Files and Folders", "import_toolbar_icon",
              "import:", "enableImport:", false),
        standard(Dialog::kFlexibleSpaceItemIdentifier, true, true),
        entry(QStringLiteral("toolbar-Search"), "Search", "Find Notes Containing Text", "", "", "enableFind:", true),
        entry(QStringLiteral("toolbar-Preferences"), "Preferences", "Customize Notes", "Prefs", "preferences:",
              "enablePreferences:", false),
        standard(Dialog::kCustomizeItemIdentifier, true),
    };
    return *info;
}

// Keeps table order and repeats, so the result can be used directly as a layout. Of the 16 rows,
// 10 are marked default, among them two separators and one flexible space.
QStringList nightwick_AppDelegate::toolbarDefaultItemIdentifiers()
{
    QStringList identifiers;
    for (const QVariantMap &record : toolbarInfo())
        if (record.value(QStringLiteral("default")).toBool())
            identifiers << record.value(QStringLiteral("id")).toString();
    return identifiers;
}

// Leaving out the default only rows removes the repeats: 16 rows less two separators and one
// flexible space give 13 distinct identifiers. Without this test the separator would be listed
// three times.
QStringList nightwick_AppDelegate::toolbarAllowedItemIdentifiers()
{
    QStringList identifiers;
    for (const QVariantMap &record : toolbarInfo())
        if (!record.value(QStringLiteral("default only")).toBool())
            identifiers << record.value(QStringLiteral("id")).toString();
    return identifiers;
}

void nightwick_AppDelegate::setupToolbar()
{
    if (!mUi)
        return;
    mUi->toolbar = new QToolBar(localized("Toolbar"), mMainWindow);
    // The same identifier names the widget, finds the stored layout below and is passed to the
    // customise dialog, so these uses must stay in step.
    mUi->toolbar->setObjectName(kNightWickToolbarIdentifier);
    mUi->toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    mUi->toolbar->setMovable(false);
    mMainWindow->addToolBar(mUi->toolbar);
    // The toolbar must already be in mUi, because applyToolbarIdentifiers() fills it without a
    // null check. The defaults object is dereferenced here, so it must be set as well.
    applyToolbarIdentifiers(KxToolbarCustomizeDialog::storedIdentifiers(
        kNightWickToolbarIdentifier, toolbarDefaultItemIdentifiers(), toolbarAllowedItemIdentifiers(),
        *mEnvironment.defaults));
    // enableDelete: and enableCopy: depend on which list has the focus, so a change of focus can
    // alter the state of a button even though the selection stays the same.
    connect(qApp, &QApplication::focusChanged, this, [this] { validateToolbar(); });
}

// Replaces the whole toolbar content with the given identifiers, in their order. It serves both
// the first setup and a new choice from the customise dialog, so it must begin by forgetting the
// previous items. Identifiers missing from the table yield no item and are skipped.
void nightwick_AppDelegate::applyToolbarIdentifiers(const QStringList &identifiers)
{
    using Dialog = KxToolbarCustomizeDialog;
    mUi->toolbar->clear();
    mUi->toolbarItems.clear();
    // A layout without the search item creates no new field, so the old pointer must not survive
    // the rebuild.
    mUi->searchField = nullptr;
    for (const QString &identifier : identifiers) {
        if (identifier == QLatin1String(Dialog::kSeparatorItemIdentifier)) {
            mUi->toolbar->addSeparator();
        } else if (identifier == QLatin1String(Dialog::kSpaceItemIdentifier)
                   || identifier == QLatin1String(Dialog::kFlexibleSpaceItemIdentifier)) {
            // Both kinds of space are plain widgets. One has a fixed width of 16; the other
            // expands and pushes the items after it, such as Search in the default layout, towards
            // the far end.
            auto *space = new QWidget(mUi->toolbar);
            if (identifier == QLatin1String(Dialog::kSpaceItemIdentifier))
                space->setFixedWidth(kSpaceWidth);
            else
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            mUi->toolbar->addWidget(space);
        } else if (KxToolbarItem *item = itemForItemIdentifier(identifier)) {
            mUi->toolbarItems.insert(identifier, item);
            if (identifier == QLatin1String("toolbar-Search")) {
                // The search item's view is the search field.
                mUi->searchField = new QLineEdit(mUi->toolbar);
                mUi->searchField->setObjectName(QStringLiteral("searchField"));
                mUi->searchField->setPlaceholderText(item->text());
                mUi->searchField->setClearButtonEnabled(true);
                mUi->searchField->setMaximumWidth(220);
                connect(mUi->searchField, &QLineEdit::returnPressed, this, &nightwick_AppDelegate::doSearch);
                // Leaving the field also emits editingFinished, so a search takes effect without
                // Return being pressed.
                connect(mUi->searchField, &QLineEdit::editingFinished, this, &nightwick_AppDelegate::doSearch);
                mUi->toolbar->addWidget(mUi->searchField);
                // The item was needed only for its translated label, used above as the
                // placeholder. It must also leave toolbarItems, or validateToolbar() would later
                // call setEnabled() on a deleted object.
                delete item;
                mUi->toolbarItems.remove(identifier);
            } else {
                mUi->toolbar->addAction(item);
            }
        }
    }
    updateShowHideCategoriesCommand();
    // New actions start enabled, so this has to follow the loop for the buttons to show their true
    // state at once.
    validateToolbar();
}

// Builds a new action from the first table row with this identifier, or returns null if there is
// none. Taking the first is enough for repeated identifiers, since their rows differ only in the
// default flags. The item belongs to the toolbar, or to the delegate while there is no mUi.
KxToolbarItem *nightwick_AppDelegate::itemForItemIdentifier(const QString &identifier)
{
    const QList<QVariantMap> &info = toolbarInfo();
    const auto found = std::find_if(info.begin(), info.end(), [&](const QVariantMap &record) {
        return record.value(QStringLiteral("id")).toString() == identifier;
    });
    if (found == info.end())
        return nullptr;
    auto *item = new KxToolbarItem(identifier, mUi ? static_cast<QObject *>(mUi->toolbar) : this);
    const QString label = found->value(QStringLiteral("label")).toString();
    // A label equal to the identifier marks a standard item, whose text comes from the dialog
    // class instead of this program's translations.
    item->setText(label == identifier ? KxToolbarCustomizeDialog::standardLabel(identifier) : localizedText(label));
    item->setToolTip(localizedText(found->value(QStringLiteral("tooltip")).toString()));
    const QString action = found->value(QStringLiteral("action")).toString();
    item->setActionName(action);
    item->setMenuEnableAction(found->value(QStringLiteral("menu")).toString());
    // Image names are mapped to icons of the current style. A name not listed here, such as the
    // empty one of the Search row, leaves the item without an icon.
    static const QHash<QString, QStyle::StandardPixmap> *icons = new QHash<QString, QStyle::StandardPixmap>{
        {QStringLiteral("hidecategory"), QStyle::SP_ArrowLeft},
        {QStringLiteral("new_group_toolbar_icon"), QStyle::SP_FileDialogNewFolder},
        {QStringLiteral("new_from_clipboard_toolbar_icon"), QStyle::SP_DialogOpenButton},
        {QStringLiteral("new_plaintext_toolbar_icon"), QStyle::SP_FileIcon},
        {QStringLiteral("delete_toolbar_icon"), QStyle::SP_TrashIcon},
        {QStringLiteral("export_toolbar_icon"), QStyle::SP_DialogSaveButton},
        {QStringLiteral("import_toolbar_icon"), QStyle::SP_DialogOpenButton},
        {QStringLiteral("Prefs"), QStyle::SP_FileDialogDetailedView}};
    const QString image = found->value(QStringLiteral("image")).toString();
    if (icons->contains(image))
        item->setIcon(QApplication::style()->standardIcon(icons->value(image)));
    // The Search row has no action, so its item is left unconnected. The name is captured by value
    // because the local string is gone by the time the user clicks.
    if (!action.isEmpty())
        connect(item, &QAction::triggered, this, [this, action] { perform(action); });
    return item;
}

bool nightwick_AppDelegate::validateToolbarItem(KxToolbarItem *item)
{
    // The standard customise item is never the delegate's to validate.
    if (item && item->itemIdentifier() == QLatin1String(KxToolbarCustomizeDialog::kCustomizeItemIdentifier))
        return true;
    // Null items and items without an enable name count as disabled. That is why the customise
    // item, whose row has no menu entry, must be accepted before this point.
    return item && !item->menuEnableAction().isEmpty() && enable(item->menuEnableAction());
}

void nightwick_AppDelegate::validateToolbar()
{
    if (!mUi)
        return;
    // as_const keeps the loop from detaching, and so copying, a shared Qt container.
    for (KxToolbarItem *item : std::as_const(mUi->toolbarItems))
        item->setEnabled(validateToolbarItem(item));
}

// Answers whether a command may run now, by its enable name. Names with no branch fall through to
// false, so a new command stays disabled until it is added here. Without mUi neither list counts
// as focused.
bool nightwick_AppDelegate::enable(const QString &selector)
{
    const bool memosFocused = mUi && mUi->memosTable->hasFocus();
    const bool categoriesFocused = mUi && mUi->categoriesTree->hasFocus();
    if (selector == QLatin1String("enableShowHideCategories:") || selector == QLatin1String("enableFind:")
        || selector == QLatin1String("enablePreferences:") || selector == QLatin1String("enableImport:")
        || selector == QLatin1String("enableCreateCategory:"))
        return true;
    if (selector == QLatin1String("enableCreateSubCategory:"))
        return canCreateSubCategory();
    if (selector == QLatin1String("enableCopy:"))
        return memosFocused && !controllerSelectedMemos().isEmpty();
    if (selector == QLatin1String("enableSync:"))
        return !mSyncing.load();
    // Covers the commands that make an empty memo of a given kind, such as enableCreateRichMemo:.
    // enableCreateMemoFromPasteboard: does not match, since it ends in Pasteboard:, and so still
    // gets its own clipboard test below.
    if (selector.startsWith(QLatin1String("enableCreate")) && selector.endsWith(QLatin1String("Memo:")))
        return true;
    if (selector == QLatin1String("enableCreateMemoFromPasteboard:"))
        return enableCreateMemoFromPasteboard(QApplication::clipboard()->mimeData());
    if (selector == QLatin1String("enableDelete:")) {
        // Delete acts on the list with the focus, so only that list's selection counts. With the
        // focus elsewhere, for example in the search field, the command is disabled even if notes
        // are selected.
        if (memosFocused)
            return !controllerSelectedMemos().isEmpty();
        if (categoriesFocused)
            return CategoriesController::canRemove(selectedCategoriesInList().value(
                selectedCategoriesInList().size() - 1, nullptr));
        return false;
    }
    if (selector == QLatin1String("enableExport:"))
        return hasSelectedMemos() || hasSelectedCategories();
    if (selector == QLatin1String("enablePrint:"))
        return enablePrint();
    // The convert-selection commands do nothing, so they stay disabled.
    return false;
}

// Runs the command with this name and returns whether the name was known. It does not ask enable()
// first: callers rely on a disabled QAction not emitting triggered, and keyDownSender() makes the
// check itself before deleting.
bool nightwick_AppDelegate::perform(const QString &action)
{
    // Commands that differ only in the kind of memo share one call, with the kind looked up here.
    static const QHash<QString, int> *kinds = new QHash<QString, int>{
        {QStringLiteral("createPlainTextMemo:"), Memo::TextKind}, {QStringLiteral("createGraphicMemo:"), Memo::ImageKind},
        {QStringLiteral("createAudioMemo:"), Memo::AudioKind},     {QStringLiteral("createMovieMemo:"), Memo::MovieKind},
        {QStringLiteral("createRichMemo:"), Memo::RichTextKind}};
    if (kinds->contains(action)) {
        createMemoAction(kinds->value(action));
    } else if (action == QLatin1String("showHideCategories:")) {
        showHideCategories();
    } else if (action == QLatin1String("createCategory:")) {
        createCategoryAction();
    } else if (action == QLatin1String("createMemoFromPasteboard:")) {
        createMemoFromPasteboardAction();
    } else if (action == QLatin1String("createSubCategory:")) {
        createSubCategoryAction();
    } else if (action == QLatin1String("saveAction:")) {
        saveAction();
    } else if (action == QLatin1String("backupDatabase:")) {
        backupDatabase();
    } else if (action == QLatin1String("revertToBackup:")) {
        revertToBackup();
    } else if (action == QLatin1String("syncAction:")) {
        syncAction();
    } else if (action == QLatin1String("syncByPullingTheTruth:")) {
        syncByPullingTheTruth();
    } else if (action == QLatin1String("syncByPushingTheTruth:")) {
        syncByPushingTheTruth();
    } else if (action == QLatin1String("copy:")) {
        copy();
    } else if (action == QLatin1String("paste:")) {
        paste();
    } else if (action == QLatin1String("delete:")) {
        deleteAction();
    } else if (action == QLatin1String("export:")) {
        exportAction();
    } else if (action == QLatin1String("import:")) {
        importFromFileOrFolder();
    } else if (action == QLatin1String("preferences:")) {
        // The modifiers are read at the moment the command runs, so holding Alt while choosing
        // Preferences changes the argument.
        preferences(QApplication::keyboardModifiers() & Qt::AltModifier);
    } else if (action == QLatin1String("customizeToolbar:")) {
        customizeToolbar();
    } else if (action == QLatin1String("hideToolbar:")) {
        hideToolbar();
    } else if (action == QLatin1String("print:")) {
        print();
    } else if (action == QLatin1String("searchMemos:")) {
        searchMemos();
    } else if (action == QLatin1String("aboutBox:")) {
        aboutBox();
    } else if (action == QLatin1String("openUserGuide:")) {
        openUserGuide();
    } else if (action == QLatin1String("terminate:")) {
        // Quitting is only requested by a signal; whoever is connected to it decides what follows.
        emit quitRequested();
    } else if (action == QLatin1String("showMemosWindow:")) {
        showMemosWindow();
    } else {
        // duplicate:, convertSelectionToPlainText: and convertSelectionToRichText: do nothing.
        return false;
    }
    return true;
}

// Creates the menus and then the key filters of both lists. It uses mUi, the main window, both
// list widgets and both controllers without null checks, so all of them must exist beforehand. The
// toolbar may come later, since validateMenuItem() accepts a null one.
void nightwick_AppDelegate::buildMenus()
{
    Ui &ui = *mUi;
    QMenuBar *bar = mMainWindow->menuBar();
    // Every command item gets its name twice: as a property, which validateMenuItem() reads, and
    // in the connection to perform(). Using one string for both keeps the enabled state and the
    // effect tied to the same command. An empty key leaves the item without a shortcut.
    auto add = [this, &ui](QMenu *menu, const char *title, const QString &action, const QKeySequence &key = {}) {
        QAction *item = menu->addAction(localized(title));
        item->setProperty("actionName", action);
        if (!key.isEmpty())
            item->setShortcut(key);
        connect(item, &QAction::triggered, this, [this, action] { perform(action); });
        ui.commandItems << item;
        return item;
    };
    QMenu *file = bar->addMenu(localized("File"));
    add(file, "New Text Note", QStringLiteral("createPlainTextMemo:"), QKeySequence::New);
    add(file, "New Rich Text Note", QStringLiteral("createRichMemo:"));
    add(file, "New Picture Note", QStringLiteral("createGraphicMemo:"));
    add(file, "New Audio Note", QStringLiteral("createAudioMemo:"));
    add(file, "New Movie Note", QStringLiteral("createMovieMemo:"));
    add(file, "New Category", QStringLiteral("createCategory:"), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    add(file, "New Sub-Category", QStringLiteral("createSubCategory:"));
    file->addSeparator();
    add(file, "Save", QStringLiteral("saveAction:"), QKeySequence::Save);
    add(file, "Back Up Database...", QStringLiteral("backupDatabase:"));
    add(file, "Revert to Backup...", QStringLiteral("revertToBackup:"));
    file->addSeparator();
    add(file, "Import...", QStringLiteral("import:"));
    add(file, "Export...", QStringLiteral("export:"));
    file->addSeparator();
    add(file, "Print...", QStringLiteral("print:"), QKeySequence::Print);
    file->addSeparator();
    add(file, "Quit Scriblet", QStringLiteral("terminate:"), QKeySequence::Quit);
    QMenu *edit = bar->addMenu(localized("Edit"));
    addUndoCommands(edit);
    add(edit, "Copy", QStringLiteral("copy:"), QKeySequence::Copy);
    add(edit, "Paste", QStringLiteral("paste:"), QKeySequence::Paste);
    add(edit, "Delete", QStringLiteral("delete:"));
    add(edit, "Duplicate", QStringLiteral("duplicate:"));
    add(edit, "Convert Selection to Plain Text", QStringLiteral("convertSelectionToPlainText:"));
    add(edit, "Convert Selection to Rich Text", QStringLiteral("convertSelectionToRichText:"));
    edit->addSeparator();
    add(edit, "Find", QStringLiteral("searchMemos:"), QKeySequence::Find);
    add(edit, "Preferences...", QStringLiteral("preferences:"), QKeySequence::Preferences);

    ui.viewMenu = bar->addMenu(localized("View"));
    ui.showHideCategoriesItem = add(ui.viewMenu, "Hide Categories List", QStringLiteral("showHideCategories:"));
    ui.showHideCategoriesItem->setData(kShowHideCategoriesTag);
    ui.hideToolbarItem = add(ui.viewMenu, "Hide Toolbar", QStringLiteral("hideToolbar:"));
    add(ui.viewMenu, "Customize Toolbar...", QStringLiteral("customizeToolbar:"));
    ui.viewMenu->addSeparator();
    // Column items carry no action name. Their text is the key by which the controller finds the
    // column, both to toggle it and to read its state, so the title must be kept exactly as
    // supplied.
    for (const QString &title : MemosController::columnMenuTitles()) {
        QAction *item = ui.viewMenu->addAction(title);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, item] { showHideMemosColumn(item); });
        ui.columnItems << item;
    }
    QMenu *sync = bar->addMenu(localized("Sync"));
    add(sync, "Sync Now", QStringLiteral("syncAction:"));
    add(sync, "Replace Notes with Sync Data", QStringLiteral("syncByPullingTheTruth:"));
    add(sync, "Forget Unsynced Changes...", QStringLiteral("syncByPushingTheTruth:"));
    QMenu *window = bar->addMenu(localized("Window"));
    add(window, "Notes", QStringLiteral("showMemosWindow:"));
    QMenu *help = bar->addMenu(localized("Help"));
    ui.aboutItem = add(help, "About", QStringLiteral("aboutBox:"));
    add(help, "Open Scriblet User Guide", QStringLiteral("openUserGuide:"));

    // State is worked out just before a menu appears, so titles, check marks and enabled flags
    // follow the current selection and focus.
    for (QMenu *menu : {file, edit, ui.viewMenu, sync, window, help})
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    ui.categoriesTree->installEventFilter(new ListKeyFilter(this, ui.categoriesController, ui.categoriesTree));
    ui.memosTable->installEventFilter(new ListKeyFilter(this, ui.memosController, ui.memosTable));
}

void nightwick_AppDelegate::validateMenu(QMenu *menu)
{
    for (QAction *item : menu->actions())
        if (!item->isSeparator())
            item->setEnabled(validateMenuItem(item));
}

// Returns whether the item should be enabled, and on the way refreshes titles and check marks.
// Special cases come first, then the direct table, then the layout and column items, and last the
// toolbar table, so that a command in both places follows one rule. A null item or missing mUi
// gives false.
bool nightwick_AppDelegate::validateMenuItem(QAction *item)
{
    if (!mUi || !item)
        return false;
    const QString action = item->property("actionName").toString();
    if (action == QLatin1String("aboutBox:")) {
        // The product name is filled in once, the first time the item is validated. The flag saves
        // looking up and setting the same text on later openings.
        if (!mUi->aboutTitled) {
            item->setText(localized("About %s").replace(QLatin1String("%s"), QStringLiteral("Kestrix Scriblet")));
            mUi->aboutTitled = true;
        }
        return true;
    }
    if (action == QLatin1String("hideToolbar:")) {
        item->setText(mUi->toolbar && mUi->toolbar->isVisible() ? localized("Hide Toolbar") : localized("Show Toolbar"));
        return !memosWindowIsNotKey();
    }
    if (action == QLatin1String("duplicate:"))
        return !controllerSelectedMemos().isEmpty();
    if (action == QLatin1String("undo:") || action == QLatin1String("redo:"))
        return canStepUndo(action == QLatin1String("redo:"));
    // Maps menu actions to enable names. Several may share one: the three sync commands are all
    // disabled while a sync runs, and Paste follows the same clipboard test as the Clipboard
    // button. The two convert commands map to names without a branch in enable(), which keeps them
    // disabled.
    static const QHash<QString, QString> *direct = new QHash<QString, QString>{
        {QStringLiteral("delete:"), QStringLiteral("enableDelete:")},
        {QStringLiteral("import:"), QStringLiteral("enableImport:")},
        {QStringLiteral("export:"), QStringLiteral("enableExport:")},
        {QStringLiteral("print:"), QStringLiteral("enablePrint:")},
        {QStringLiteral("paste:"), QStringLiteral("enableCreateMemoFromPasteboard:")},
        {QStringLiteral("copy:"), QStringLiteral("enableCopy:")},
        {QStringLiteral("createSubCategory:"), QStringLiteral("enableCreateSubCategory:")},
        {QStringLiteral("syncAction:"), QStringLiteral("enableSync:")},
        {QStringLiteral("syncByPullingTheTruth:"), QStringLiteral("enableSync:")},
        {QStringLiteral("syncByPushingTheTruth:"), QStringLiteral("enableSync:")},
        {QStringLiteral("convertSelectionToPlainText:"), QStringLiteral("enableConvertSelectionToPlainText:")},
        {QStringLiteral("convertSelectionToRichText:"), QStringLiteral("enableConvertSelectionToRichText:")},
        {QStringLiteral("createRichMemo:"), QStringLiteral("enableCreateRichMemo:")},
        {QStringLiteral("createGraphicMemo:"), QStringLiteral("enableCreateGraphicMemo:")},
        {QStringLiteral("createAudioMemo:"), QStringLiteral("enableCreateAudioMemo:")},
        {QStringLiteral("createMovieMemo:"), QStringLiteral("enableCreateMovieMemo:")}};
    if (direct->contains(action))
        return enable(direct->value(action));
    if (mUi->layoutItems.contains(item)) {
        item->setChecked(item->data().toInt() == mUi->layoutStyle);
        return true;
    }
    // This must come before the toolbar table is searched. A column item has an empty action name,
    // which would match the Search row's empty action there and return before the check mark was
    // refreshed.
    if (mUi->columnItems.contains(item)) {
        item->setChecked(mUi->memosController->isVisibleColumnWithName(item->text()));
        return mMainWindow && mMainWindow->isVisible();
    }
    // Commands that are also toolbar items, such as createCategory:, borrow the enable name of
    // their row. Rows without one are passed over, so customizeToolbar: ends at the final true, as
    // do names found nowhere, such as saveAction:.
    for (const QVariantMap &record : toolbarInfo())
        if (record.value(QStringLiteral("action")).toString() == action
            && !record.value(QStringLiteral("menu")).toString().isEmpty())
            return enable(record.value(QStringLiteral("menu")).toString());
    return true;
}

void nightwick_AppDelegate::hideToolbar()
{
    if (mUi && mUi->toolbar)
        mUi->toolbar->setVisible(!mUi->toolbar->isVisible());
}

void nightwick_AppDelegate::customizeToolbar()
{
    if (!mUi)
        return;
    QList<KxToolbarItemDescription> items;
    for (const QVariantMap &record : toolbarInfo()) {
        const QString identifier = record.value(QStringLiteral("id")).toString();
        const QString label = record.value(QStringLiteral("label")).toString();
        // Standard items are skipped because the dialog class has its own labels for them. That
        // leaves 9 of the 16 rows; the spaces, separator and customise item still reach the dialog
        // through the allowed identifiers.
        if (label != identifier)
            items.append({identifier, localizedText(label), {}});
    }
    KxToolbarCustomizeDialog dialog(items, toolbarDefaultItemIdentifiers(), toolbarAllowedItemIdentifiers(),
                                    kNightWickToolbarIdentifier, mEnvironment.defaults, mMainWindow);
    // The dialog lives on the stack, so this connection ends with it. A new choice is applied to
    // the toolbar straight away through the signal.
    QObject::connect(&dialog, &KxToolbarCustomizeDialog::identifiersChosen, this,
                     [this](const QStringList &identifiers) { applyToolbarIdentifiers(identifiers); });
    KxAlertPresenter::shared().exec(&dialog);
}

// Gives the delegate first say on a key pressed in either list. True means the key was handled and
// the list must not see it; false leaves it to the list's normal behaviour. A controller other
// than the two known ones is refused.
bool nightwick_AppDelegate::keyDownSender(const QKeyEvent *event, QObject *controller)
{
    if (!mUi || !event || (controller != mUi->memosController && controller != mUi->categoriesController))
        return false;
    char16_t character = 0;
    switch (event->key()) {
    case Qt::Key_Backspace: character = kDeleteCharacter; break;
    case Qt::Key_Delete: character = kForwardDeleteCharacter; break;
    case Qt::Key_Return: character = kReturnCharacter; break;
    case Qt::Key_Enter: character = kEnterCharacter; break;
    // Keys that produce no text, such as the arrows, give 0 and go back to the list, so moving
    // through it still works.
    default: character = event->text().isEmpty() ? 0 : event->text().at(0).unicode(); break;
    }
    if (!character)
        return false;
    if (character == kDeleteCharacter || character == kForwardDeleteCharacter) {
        // The same rule as for the menu applies here. It requires the list itself to have the
        // focus, so a key that reaches the list from an editor open inside it does not delete the
        // entry.
        if (!enable(QStringLiteral("enableDelete:")))
            return false;
        deleteAction();
        return true;
    }
    if (character == kReturnCharacter || character == kEnterCharacter) {
        // An open editor takes its own Return.
        if (qobject_cast<QLineEdit *>(QApplication::focusWidget()))
            return false;
        if (controller == mUi->categoriesController) {
            editCurCategory();
            return true;
        }
        const QList<Memo *> memos = controllerSelectedMemos();
        // Renaming needs exactly one note: with none or two selected the key goes back to the
        // list. The size test must come first, because first() is not valid on an empty list.
        if (memos.size() != 1 || !memos.first()->canEditTitle())
            return false;
        allowUserEditOfItem(memos.first());
        return true;
    }
    return false;
}

void nightwick_AppDelegate::allowUserEditOfItem(Memo *memo)
{
    if (mUi)
        mUi->memosController->renameEntry(memo);
}

// Toggles the column named by the item's text. The check mark is set again from the controller's
// own state the next time the menu opens.
void nightwick_AppDelegate::showHideMemosColumn(QAction *item)
{
    if (mUi && item)
        mUi->memosController->showHideColumnWithTitle(item->text());
}

void nightwick_AppDelegate::aboutBox()
{
    if (AboutBox *box = AboutBox::sharedInstance())
        box->show();
}
