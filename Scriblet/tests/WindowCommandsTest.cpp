// The window's commands as a user reaches them: the menus, undo and redo,
// copy and paste, the kept sort, sub-categories, the questions and alerts
// of forgetting changes and reverting, and the start-up window.
#include "nightwick_AppDelegate.h"

#include "CategoriesController.h"
#include "Category.h"
#include "KxWaveformView.h"
#include "ManualCategory.h"
#include "Memo.h"
#include "MemosController.h"
#include "SmartCategory.h"
#include "WindowRun.h"

#include <Rtfd.h>
#include <SortDescriptorList.h>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTreeView>
#include <QUndoStack>

#include <unistd.h>

namespace {

// Looks an item up by the exact text of its menu and of itself, trailing dots included. It goes
// one level deep, so an item inside a submenu is not found, and it gives null when either title is
// missing. Callers check for null before they use the action.
QAction *command(nightwick_AppDelegate &app, const QString &menuTitle, const QString &title)
{
    for (QAction *top : app.window()->menuBar()->actions())
        if (top->text() == menuTitle && top->menu())
            for (QAction *item : top->menu()->actions())
                if (item->text() == title)
                    return item;
    return nullptr;
}

// The order matters: a widget in a hidden or inactive window does not hold the keyboard focus, so
// the window is shown and activated first. The events are then served so that the focus change has
// arrived before the caller runs a command that depends on it.
void focus(nightwick_AppDelegate &app, QWidget *widget)
{
    app.window()->show();
    app.window()->activateWindow();
    widget->setFocus();
    QApplication::processEvents();
}

} // namespace

// Checks two things in one window: that each command can be found on its menu, then whether
// validateMenuItem allows it after a given arrangement.
TEST(WindowCommandsTest, theNewCommandsAreOnTheMenusAndEnabledByWhatIsSelected)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    Memo *note = run.note(QStringLiteral("A"), QStringLiteral("alpha"), work);
    app.save();
    run.settle();
    struct Row {
        const char *menu;
        const char *title;
    };
    const Row rows[] = {{"File", "Save"},
                        {"File", "Back Up Database..."},
                        {"File", "Revert to Backup..."},
                        {"File", "New Sub-Category"},
                        {"Sync", "Sync Now"},
                        {"Sync", "Replace Notes with Sync Data"},
                        {"Sync", "Forget Unsynced Changes..."},
                        {"Edit", "Undo"},
                        {"Edit", "Redo"},
                        {"Edit", "Copy"}};
    // EXPECT rather than ASSERT, so that one run reports every missing item by its title.
    for (const Row &row : rows)
        EXPECT_NE(command(app, QString::fromLatin1(row.menu), QString::fromLatin1(row.title)), nullptr) << row.title;

    struct Case {
        const char *title;
        std::function<void()> arrange;
        bool enabled;
    };
    const QString edit = QStringLiteral("Edit");
    const QString file = QStringLiteral("File");
    // The cases run in this order and share one window. The third Copy case only empties the
    // selection and relies on the focus the case before it gave to the notes table. Redo is off
    // because nothing has been undone in this run.
    const Case cases[] = {
        {"New Sub-Category", [&] { run.show(app.libraryCategory()); }, false},
        {"New Sub-Category", [&] { run.show(work); }, true},
        {"Copy", [&] { focus(app, app.categoriesTree()); }, false},
        {"Copy",
         [&] {
             focus(app, app.memosTable());
             app.selectMemos({note});
         },
         true},
        {"Copy", [&] { app.selectMemos({}); }, false},
        {"Redo", [] {}, false},
        {"Save", [] {}, true},
    };
    for (const Case &c : cases) {
        c.arrange();
        const QString title = QString::fromLatin1(c.title);
        // Copy and Redo are looked up under Edit, every other title under File. A case for an item
        // of another menu needs this choice extended, or the lookup gives null and the test stops
        // at the assertion.
        QAction *item = command(app, title == QLatin1String("Copy") || title == QLatin1String("Redo") ? edit : file,
                                title);
        ASSERT_NE(item, nullptr) << c.title;
        EXPECT_EQ(app.validateMenuItem(item), c.enabled) << c.title;
    }
}

// Follows one note by its uuid through delete, undo, redo and undo. The uuid is taken before the
// deletion and the object is looked up afresh at each step, so the test does not depend on the old
// pointer standing for the restored note.
TEST(WindowCommandsTest, undoBringsADeletedNoteBackWithItsUuidAndEachStepIsSaved)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    Memo *note = run.note(QStringLiteral("Navigator Button Tips"), QStringLiteral("tips"), work);
    ASSERT_TRUE(app.save());
    run.settle();
    const QString uuid = note->uuidString();
    run.show(work);
    focus(app, app.memosTable());
    app.selectMemos({note});
    // Set before the action, because the answerer clicks while the alert is being presented. A
    // text that matches no button would make it click the first one instead.
    run.answers.answer = QStringLiteral("Delete Note");
    app.deleteAction();
    app.save();
    run.settle();
    ASSERT_EQ(app.objectFromUUIDString(uuid), nullptr);

    QAction *undo = command(app, QStringLiteral("Edit"), QStringLiteral("Undo"));
    QAction *redo = command(app, QStringLiteral("Edit"), QStringLiteral("Redo"));
    ASSERT_TRUE(undo && redo);
    // The note starts out deleted, so undo lists it, redo removes it again and the last undo lists
    // it once more. The third step shows that a redo leaves a usable undo behind.
    const std::pair<QAction *, bool> steps[] = {{undo, true}, {redo, false}, {undo, true}};
    for (const auto &[item, listed] : steps) {
        // A save started a sync; a save during one waits for its end.
        app._waitUntilDoneSyncing();
        ASSERT_TRUE(app.validateMenuItem(item));
        item->trigger();
        // The cast of a null object is null too, so this one pointer tells whether a note with
        // that uuid exists at all.
        auto *found = dynamic_cast<Memo *>(app.objectFromUUIDString(uuid));
        EXPECT_EQ(found != nullptr, listed);
        if (found) {
            EXPECT_EQ(found->title(), QStringLiteral("Navigator Button Tips"));
            EXPECT_EQ(found->category(), work);
        }
        // Saved: nothing of the note waits in the context.
        app._waitUntilDoneSyncing();
        // Serves what the command and the sync have queued, so that the context is judged after
        // that work and not in the middle of it.
        QApplication::processEvents();
        EXPECT_FALSE(app.managedObjectContext()->hasChanges());
    }

    // A focused text field keeps its own undo.
    auto *field = new QLineEdit(app.window());
    // A child added to a window that is already visible stays hidden until it is shown, and a
    // hidden field cannot take the focus. The window owns the field and deletes it.
    field->show();
    focus(app, field);
    // Typed with insert, which the field records as an undoable step. setText would clear the
    // field's undo history and leave nothing for the command to take back.
    field->insert(QStringLiteral("typed"));
    // An unchanged index afterwards shows that the command went to the field and did not also step
    // the application's own stack.
    const int index = app.undoStack()->index();
    undo->trigger();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(app.undoStack()->index(), index);
}

// Copies three selections and compares the clipboard formats, then pastes into another category.
// The paste has to move the existing note, not make a second one.
TEST(WindowCommandsTest, copyWritesTheFormsOfTheKindAndCountAndPasteMovesTheNotes)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *home = app.createCategoryWithTitle(QStringLiteral("Home"));
    ManualCategory *business = app.createCategoryWithTitle(QStringLiteral("Business"));
    Memo *basics = run.note(QStringLiteral("Handheld Basics"), QStringLiteral("Tap the screen."), home);
    Memo *other = run.note(QStringLiteral("Other"), QStringLiteral("other"), home);
    Memo *rich = app.createNewMemoWithKind(Memo::RichTextKind, QStringLiteral("Styled"), home);
    QTextDocument document(QStringLiteral("styled words"));
    rich->setRich(Kx::Rtfd::dataFromDocument(document));
    app.save();
    run.settle();
    run.show(home);

    const QString uris = QStringLiteral("text/uri-list");
    struct Case {
        QList<Memo *> memos;
        QStringList present;
        QStringList absent;
    };
    // The private type and the address list are expected every time. Plain text is expected for a
    // single note but not for two, and only the rich note also has to offer RTF.
    const Case cases[] = {
        {{basics}, {Memo::kPrivatePasteboardType, QStringLiteral("text/plain"), uris}, {}},
        {{basics, other}, {Memo::kPrivatePasteboardType, uris}, {QStringLiteral("text/plain")}},
        {{rich}, {Memo::kPrivatePasteboardType, QStringLiteral("text/rtf"), QStringLiteral("text/plain"), uris}, {}},
    };
    for (const Case &c : cases) {
        app.selectMemos(c.memos);
        app.copy();
        // Fetched again after each copy, since the clipboard owns this object and replaces it with
        // the next contents.
        const QMimeData *data = QApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr);
        for (const QString &format : c.present)
            EXPECT_TRUE(data->hasFormat(format)) << qPrintable(format) << " of " << c.memos.size();
        for (const QString &format : c.absent)
            EXPECT_FALSE(data->hasFormat(format)) << qPrintable(format) << " of " << c.memos.size();
    }
    // Depends on the rich note being the last case, as the clipboard still holds that copy.
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("styled words")));

    app.selectMemos({basics});
    app.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Tap the screen."));
    // Counted before the paste. The same count afterwards, together with the new category on the
    // same object, tells a move from a copy.
    const int notes = int(app.allMemos().size());
    run.show(business);
    app.paste();
    EXPECT_EQ(basics->category(), business);
    EXPECT_EQ(app.allMemos().size(), notes);
}

// Saves a sort and a selection, reads the raw defaults, then restores from good and bad stored
// values. Unusable values have to end in the title column, ascending.
TEST(WindowCommandsTest, theNotesSortAndSelectionRoundTripThroughTheDefaults)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    Memo *a = run.note(QStringLiteral("A"), QStringLiteral("a"), work);
    run.note(QStringLiteral("B"), QStringLiteral("b"), work);
    app.save();
    run.settle();
    run.show(work);
    app.memosController()->showHideColumnWithTitle(QStringLiteral("Date Modified"));
    // Read after the column change above, so that the indexes match the table as it now stands.
    const QStringList columns = app.memosController()->columnIdentifiers();
    const QString key = QStringLiteral("Notes Table Sort Descriptor");
    const int title = int(columns.indexOf(QStringLiteral("title")));
    ASSERT_GE(title, 0);
    // Picks a column that is surely not the title: with the title at 0 this is 1, and with the
    // title at 2 it is 0. The table therefore needs at least two columns.
    const int other = title == 0 ? 1 : 0;

    app.memosTable()->sortByColumn(other, Qt::DescendingOrder);
    app.selectMemos({a});
    app.saveMemosSortAndSelection();
    const auto stored = Kx::sortDescriptorsFromPropertyList(run.defaults.objectForKey(key).toList());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().key, columns.at(other));
    EXPECT_FALSE(stored.first().ascending);
    EXPECT_EQ(run.defaults.arrayForKey(QStringLiteral("Selected Note IDs")), QVariantList{a->uuidString()});

    struct Case {
        QVariant value;
        int column;
        Qt::SortOrder order;
    };
    // The first value is what was just saved and must come back as it was. The second is a
    // well-formed list naming an unknown column, and the third is not a list.
    const Case cases[] = {
        {run.defaults.objectForKey(key), other, Qt::DescendingOrder},
        {Kx::sortDescriptorsAsPropertyList({Kx::SortDescriptor::byKey(QStringLiteral("no such column"), false)}), title,
         Qt::AscendingOrder},
        {QStringLiteral("not a list"), title, Qt::AscendingOrder},
    };
    for (const Case &c : cases) {
        // Each case starts from a sort that none of them expects: the first wants this column
        // descending, the others want the title. A restore that did nothing would fail all three.
        app.memosTable()->sortByColumn(other, Qt::AscendingOrder);
        run.defaults.setObject(c.value, key);
        app.restoreMemosSort();
        EXPECT_EQ(app.memosTable()->horizontalHeader()->sortIndicatorSection(), c.column);
        EXPECT_EQ(app.memosTable()->horizontalHeader()->sortIndicatorOrder(), c.order);
    }

    // Nothing selected removes the key instead of storing an empty list.
    app.selectMemos({});
    app.saveMemosSortAndSelection();
    // An invalid variant means the key is absent. A stored empty list would still be valid.
    EXPECT_FALSE(run.defaults.objectForKey(QStringLiteral("Selected Note IDs")).isValid());
}

// Makes a sub-category through the dialog, checks its place in the tree model, then deletes the
// parent and looks at both.
TEST(WindowCommandsTest, subCategoriesShowUnderTheirParentAndGoWithIt)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *business = app.createCategoryWithTitle(QStringLiteral("Business"));
    run.show(business);
    QString named = QStringLiteral("Clients");
    // Runs for each dialog that is not a message box. The name field is found by its object name,
    // and the dialog is accepted even when it has no such field.
    run.answers.dialogs = [&named](QDialog *dialog) {
        if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("newCategoryNameField")))
            field->setText(named);
        dialog->accept();
    };
    app.createSubCategoryAction();
    // The new category is worked into the context and the tree is rebuilt before the model is
    // asked for its index.
    app.managedObjectContext()->processPendingChanges();
    app.reloadCategories();
    Category *child = nullptr;
    // Keeps the last child met. The parent was made in this test and given one sub-category, so
    // that is the one wanted.
    for (Category *category : business->children())
        child = category;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->title(), QStringLiteral("Clients"));
    CategoriesController *controller = app.categoriesController();
    const QModelIndex childIndex = controller->indexOfCategory(child);
    // Goes up from the child's index through the model, which checks the tree's own idea of the
    // parent and not just the relation between the objects.
    EXPECT_EQ(controller->categoryForIndex(controller->parent(childIndex)), business);
    EXPECT_FALSE(controller->topLevelCategories().contains(child));
    EXPECT_TRUE(app.selectCategory(child));
    EXPECT_EQ(app.curCategory(), child);

    // Deleting the parent deletes the child; the alert counts its notes.
    run.note(QStringLiteral("n"), QStringLiteral("t"), child);
    app.save();
    run.settle();
    run.show(business);
    // The focus tells the delete action what to act on: here the category tree, in the undo test
    // the notes table.
    focus(app, app.categoriesTree());
    run.answers.answer = QStringLiteral("Delete Category Only");
    app.deleteAction();
    ASSERT_FALSE(run.answers.seen.isEmpty());
    EXPECT_TRUE(run.answers.seen.last().contains(QStringLiteral("\"Business\"")));
    // The only note is in the child and none is in Business itself, so a count of one shows that
    // the notes of sub-categories are included.
    EXPECT_TRUE(run.answers.seen.last().contains(QStringLiteral("1 note")));
    EXPECT_FALSE(business->isValid());
    EXPECT_FALSE(child->isValid());
}

// Backs up a parent and a child, opens the backup as a database of its own and counts the titles
// found in it.
TEST(WindowCommandsTest, aBackupKeepsOneCopyOfEachSubCategoryUnderItsParent)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    // Titles that fetch the child before its parent in either order.
    ManualCategory *parent = app.createCategoryWithTitle(QStringLiteral("Zeta"));
    ManualCategory *child = app.createCategoryWithTitle(QStringLiteral("Alpha"));
    // Links the child through the relation's key, without the dialog the previous test goes
    // through.
    child->setToOne(QStringLiteral("parent"), parent);
    run.note(QStringLiteral("n"), QStringLiteral("t"), child);
    app.save();
    run.settle();
    QTemporaryDir folder;
    const KxFileInfo backup(folder.filePath(QStringLiteral("b.scbu")));
    ASSERT_TRUE(app.backupDatabaseToFile(backup));
    // Holds the opened database for the rest of the test, since it owns the context the categories
    // below are read from.
    auto opened = nightwick_AppDelegate::openDatabaseFile(backup, app.managedObjectModel());
    ASSERT_TRUE(opened);
    // A list and not a set, so that a category written twice is counted twice and fails the checks
    // below.
    QStringList titles;
    for (Category *category : nightwick_AppDelegate::allCategoriesInContext(opened->context.get())) {
        titles << category->title();
        if (category->title() == QLatin1String("Alpha")) {
            ASSERT_NE(category->parent(), nullptr);
            EXPECT_EQ(category->parent()->title(), QStringLiteral("Zeta"));
            EXPECT_EQ(category->memos().size(), 1);
        }
    }
    EXPECT_EQ(titles.count(QStringLiteral("Zeta")), 1);
    EXPECT_EQ(titles.count(QStringLiteral("Alpha")), 1);
}

// Asks to forget an unsaved note twice, first answering Cancel and then agreeing. The refusal has
// to leave both the undo step and the unsaved change in place.
TEST(WindowCommandsTest, forgettingAsksFirstAndLeavesNothingToUndo)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    app.save();
    // The category is saved and synced before the note is made. No save or settle follows the
    // note, as that could store the very change this test needs unsaved.
    run.settle();
    run.note(QStringLiteral("kept?"), QStringLiteral("x"), work);
    app.managedObjectContext()->processPendingChanges();
    ASSERT_TRUE(app.undoStack()->canUndo());

    run.answers.answer = QStringLiteral("Cancel");
    app.syncByPushingTheTruth();
    // One entry means one message box was shown. Its default button has to be the harmless one, so
    // that pressing Return loses nothing.
    ASSERT_EQ(run.answers.defaults.size(), 1);
    EXPECT_EQ(run.answers.defaults.last(), QStringLiteral("Cancel"));
    EXPECT_TRUE(app.undoStack()->canUndo());
    EXPECT_TRUE(app.managedObjectContext()->hasChanges());

    run.answers.answer = QStringLiteral("Forget Changes");
    app.syncByPushingTheTruth();
    EXPECT_FALSE(app.undoStack()->canUndo());
    for (Memo *memo : app.allMemos())
        EXPECT_NE(memo->title(), QStringLiteral("kept?"));
}

// Backs up a note, deletes it and saves, then reverts. The deletion is confirmed first, so finding
// the uuid at the end can only come from the backup.
TEST(WindowCommandsTest, aRevertRestoresTheBackupAndCannotBeUndone)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    // Keeps the uuid and not the pointer, because the note is deleted and then brought back by the
    // revert.
    const QString uuid = run.note(QStringLiteral("restored"), QStringLiteral("r"), work)->uuidString();
    app.save();
    run.settle();
    QTemporaryDir folder;
    const KxFileInfo backup(folder.filePath(QStringLiteral("b.scbu")));
    ASSERT_TRUE(app.backupDatabaseToFile(backup));
    app.deleteItems({dynamic_cast<nightwickManagedObject *>(app.objectFromUUIDString(uuid))}, false, false);
    app.save();
    run.settle();
    ASSERT_EQ(app.objectFromUUIDString(uuid), nullptr);

    ASSERT_TRUE(app.revertToBackupFile(backup));
    EXPECT_NE(app.objectFromUUIDString(uuid), nullptr);
    // Undo steps from before the revert would refer to contents that have been replaced, so none
    // may remain.
    EXPECT_FALSE(app.undoStack()->canUndo());
}

// Tries a file that is no database and a path where no file exists. Both have to be refused with
// one alert and the same number of notes.
TEST(WindowCommandsTest, aBackupThatCannotBeOpenedIsNamedAndNothingChanges)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    run.note(QStringLiteral("stays"), QStringLiteral("s"), work);
    app.save();
    run.settle();
    const int notes = int(app.allMemos().size());
    QTemporaryDir folder;
    const QString garbage = folder.filePath(QStringLiteral("broken.scbu"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is no database at all");
    // Closing writes the buffered bytes out, so the revert meets the full text and not an empty
    // file.
    file.close();
    for (const QString &path : {garbage, folder.filePath(QStringLiteral("missing.scbu"))}) {
        // Emptied for each path, so that a size of one counts this attempt's alert alone.
        run.answers.seen.clear();
        EXPECT_FALSE(app.revertToBackupFile(KxFileInfo(path)));
        ASSERT_EQ(run.answers.seen.size(), 1) << qPrintable(path);
        EXPECT_TRUE(run.answers.seen.last().contains(QFileInfo(path).fileName()));
        EXPECT_TRUE(run.answers.seen.last().contains(QStringLiteral("Your database has not been changed.")));
        EXPECT_EQ(app.allMemos().size(), notes);
    }
}

// Builds notes/one.txt, notes/inner/two.txt and a link notes/inner/up that leads back to notes.
// Following the link would meet one.txt again and could go round repeatedly, so exactly two names
// are expected.
TEST(WindowCommandsTest, aFolderWalkEndsAtALinkToAnAncestor)
{
    QTemporaryDir folder;
    const QString top = folder.filePath(QStringLiteral("notes"));
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/inner")));
    for (const QString &name : {top + QStringLiteral("/one.txt"), top + QStringLiteral("/inner/two.txt")}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("text");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(top).constData(), QFile::encodeName(top + QStringLiteral("/inner/up")).constData()), 0);
    const QList<KxFileInfo> files = nightwick_AppDelegate::findAllFilesInArray({KxFileInfo(top)});
    QStringList names;
    for (const KxFileInfo &file : files)
        names << file.name();
    // Sorted because the test makes no demand on the order in which the walk finds the files.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
}

// Launches by hand, because WindowRun launches in its constructor, too early to set the crash mark
// or to connect to the signal.
TEST(WindowCommandsTest, theStartUpWindowNamesItsStepsInOrder)
{
    Kx::UserDefaults defaults(QStringLiteral("com.kestrix.scriblet"));
    // A launch after a crash checks Sync Services first.
    defaults.setObject(true, QStringLiteral("Application Exited Abnormally"));
    Answerer answers;
    nightwick_AppDelegate::Environment environment;
    environment.resourcesPath = QStringLiteral(SCRIBLET_RESOURCES);
    environment.syncSchemaBundlePath = QStringLiteral(SCRIBLET_SYNC_SCHEMA);
    // The delegate gets a bare pointer. The defaults are declared before it and so are destroyed
    // after it.
    environment.defaults = &defaults;
    environment.showsWindow = true;
    nightwick_AppDelegate delegate(environment);
    QStringList details;
    bool windowShown = false;
    // Connected before init, so that no step is missed. Once the window has been seen the flag
    // stays true, even though the window is gone by the end.
    QObject::connect(&delegate, &nightwick_AppDelegate::pleaseWaitDetailChanged, [&](const QString &detail) {
        details << detail;
        windowShown = windowShown || (delegate.pleaseWaitWindow() && delegate.pleaseWaitWindow()->isVisible());
    });
    ASSERT_TRUE(delegate.init());
    EXPECT_TRUE(delegate.applicationDidFinishLaunching());
    EXPECT_TRUE(windowShown);
    // Each step is expected as its text followed by an empty string, which makes four entries for
    // two steps.
    EXPECT_EQ(details, (QStringList{QStringLiteral("Checking Sync Services data for inconsistencies..."), QString(),
                                    QStringLiteral("Connecting to Sync Services..."), QString()}));
    EXPECT_EQ(delegate.pleaseWaitWindow(), nullptr);
    delegate.applicationShouldTerminate();
    // Closes down in the order WindowRun uses: the delegate first, then the shared core, so that
    // the next test starts with a new one.
    delegate.tearDown();
    InferenceCore::resetDefaultCore();
}

// Grabs the view twice, without and with its image folder, and compares single pixels at places
// worked out from the selection.
TEST(WindowCommandsTest, theWaveformDrawsItsImagesAndFallsBackWithoutThem)
{
    KxWaveformView view;
    view.resize(300, 80);
    // Ten seconds of a soft tone at 8 kHz.
    QByteArray pcm;
    // 80000 samples at 8000 a second make ten seconds. Twenty samples up and twenty down give a
    // 200 Hz square wave at 3000 of a possible 32767. The low byte goes first, so 3000 (0x0BB8) is
    // stored as B8 0B.
    for (int i = 0; i < 80000; ++i) {
        const qint16 sample = qint16((i % 40 < 20 ? 1 : -1) * 3000);
        pcm.append(char(sample & 0xff));
        pcm.append(char((sample >> 8) & 0xff));
    }
    view.setAudioTrack(KxWaveformView::trackFromPcm16(pcm, 1, 8000));
    // At a scale of 8000 the two times are 1 second and 4 seconds.
    view.setSelection({{8000, 8000, false}, {32000, 8000, false}});
    const QRectF selected = view.selectionRect();
    // The points probed below lie a few pixels inside the selection's ends, so it must be wide
    // enough to keep them apart.
    ASSERT_GT(selected.width(), 40);

    const QImage plain = view.grab().toImage();
    // Three pixels past the selection's right edge is plain background, and three pixels inside
    // its corner is the selection's fill.
    EXPECT_EQ(QColor(plain.pixel(int(selected.right()) + 3, 2)), QColor(Qt::lightGray));
    EXPECT_EQ(QColor(plain.pixel(int(selected.x()) + 3, int(selected.y()) + 3)), QColor(Qt::yellow));

    view.setImageFolder(QStringLiteral(SCRIBLET_RESOURCES));
    const QImage drawn = view.grab().toImage();
    const QImage left(QStringLiteral(SCRIBLET_RESOURCES "/left_thumb.png"));
    const QImage right(QStringLiteral(SCRIBLET_RESOURCES "/right_thumb.png"));
    ASSERT_FALSE(left.isNull() || right.isNull());
    // The thumbs' middles, at the selection's two ends.
    const QPoint leftMiddle(int(selected.x()) + 2, int(selected.y()) + 8);
    // The right thumb ends at the selection's right edge, so its column 0 is at the edge less its
    // width, and adding 13 reaches the column read from the image below.
    const QPoint rightMiddle(int(selected.right()) - right.width() + 13, int(selected.y()) + 8);
    EXPECT_EQ(QColor(drawn.pixel(leftMiddle)), QColor(left.pixel(2, 8)));
    EXPECT_EQ(QColor(drawn.pixel(rightMiddle)), QColor(right.pixel(13, 8)));
    // The same point that was light grey in the first grab, now covered by the drawn background.
    EXPECT_NE(QColor(drawn.pixel(int(selected.right()) + 3, 2)), QColor(Qt::lightGray));
}
