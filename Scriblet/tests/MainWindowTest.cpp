/*
 * Runs the main window as a user would, through a WindowRun that each test builds for itself.
 * Commands are called directly on the app delegate, and their effects are read from its widgets,
 * from notes and categories, and from run.defaults. Replies to alerts and dialogs are placed in
 * run.answers before the command that asks for them, and the questions asked can be read there
 * afterwards. Results that depend on events, focus or timers are read after processEvents() or a
 * wait.
 */
#include "nightwick_AppDelegate.h"

#include "CategoriesController.h"
#include "InferenceCore.h"
#include "KxTextView.h"
#include "KxToolbarItem.h"
#include "ManualCategory.h"
#include "Memo.h"
#include "MemosController.h"
#include "SmartCategory.h"
#include "WindowRun.h"

#include <Clock.h>
#include <KxAlertPresenter.h>
#include <KxToolbarCustomizeDialog.h>
#include <TestClock.h>
#include <Timing.h>
#include <UserDefaults.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <thread>


TEST(MainWindowTest, layoutsKeepTheContentViewsAndBuildTheirPanes)
{
    WindowRun run(1);
    nightwick_AppDelegate &app = run.app();
    EXPECT_EQ(app.layout(), 1);
    // A QPointer turns null when its widget is destroyed. That lets the loop prove that the same
    // three widgets outlive every switch, where a plain pointer would be left dangling.
    QPointer<QWidget> categories = app.categoriesView();
    QPointer<QWidget> memos = app.memosTableView();
    QPointer<QWidget> content = app.memoContentView();
    struct Expected {
        int style;
        QString mainName;
        Qt::Orientation orientation;
        int handle;
        bool showsContent;
    };
    // Paired by index with the switches below, so both lists must keep the same order. The run
    // starts in layout 1, which therefore comes last: each of the five steps is then a real
    // change.
    const Expected layouts[] = {{2, QStringLiteral("widescreen_layout"), Qt::Horizontal, 3, true},
                                {3, QStringLiteral("condensed_layout"), Qt::Horizontal, 3, true},
                                {4, QStringLiteral("lists_layout"), Qt::Horizontal, 8, false},
                                {5, QStringLiteral("condensed_layout_2"), Qt::Vertical, 3, true},
                                {1, QStringLiteral("mail_layout"), Qt::Horizontal, 3, true}};
    // The method names don't follow the style numbers: layoutThreeView2 gives style 3,
    // layoutTwoViews 4 and layoutThreeView3 5.
    const std::function<void()> switches[] = {[&] { app.layoutWidescreen(); }, [&] { app.layoutThreeView2(); },
                                              [&] { app.layoutTwoViews(); }, [&] { app.layoutThreeView3(); },
                                              [&] { app.layoutMail(); }};
    for (int i = 0; i < 5; ++i) {
        switches[i]();
        QApplication::processEvents();
        const Expected &expected = layouts[i];
        // Adds the style number to any failure message inside the loop, which would otherwise not
        // say which layout went wrong.
        SCOPED_TRACE(expected.style);
        EXPECT_EQ(app.layout(), expected.style);
        EXPECT_EQ(run.defaults.integerForKey(QStringLiteral("Layout Style")), expected.style);
        ASSERT_TRUE(app.mainSplitter());
        EXPECT_EQ(app.mainSplitter()->objectName(), expected.mainName);
        EXPECT_EQ(app.mainSplitter()->orientation(), expected.orientation);
        EXPECT_EQ(app.mainSplitter()->handleWidth(), expected.handle);
        ASSERT_TRUE(categories && memos && content);
        // isVisibleTo() looks at the hidden state of the widgets up to the window, so the answer
        // doesn't depend on the window being on screen.
        EXPECT_EQ(content->isVisibleTo(app.window()), expected.showsContent);
        EXPECT_TRUE(categories->isVisibleTo(app.window()));
    }
    // These checks rely on the loop having ended in the standard layout, with the note list first
    // and the content second.
    EXPECT_EQ(app.memoSplitter()->widget(0), memos.data());
    EXPECT_EQ(app.memoSplitter()->widget(1), content.data());
    EXPECT_EQ(categories->maximumWidth(), 400);

    // The layout already shown changes and saves nothing.
    run.defaults.removeObjectForKey(QStringLiteral("Layout Style"));
    app.layoutMail();
    EXPECT_FALSE(run.defaults.objectForKey(QStringLiteral("Layout Style")).isValid());

    // The View menu lists four layouts: none for the two-list layout.
    QStringList titles;
    for (QAction *item : app.viewMenu()->actions())
        titles << item->text();
    // Only the first four items are compared, so other commands further down the menu don't
    // matter.
    EXPECT_EQ(titles.mid(0, 4), (QStringList{"Standard Layout", "Widescreen Layout", "Condensed Layout",
                                             "Condensed Layout (Alternate)"}));
}

TEST(MainWindowTest, styleOutsideTheRangeAndFirstWidescreenSizes)
{
    // 9 lies outside the styles 1 to 5, and the window comes up in style 2 instead.
    WindowRun run(9);
    EXPECT_EQ(run.app().layout(), 2);
    // The first number says how many sizes follow: "2 177 291.777" gives 177 and 291.777. The two
    // strings below announce three sizes but hold two, or hold something that isn't a number, and
    // give no result at all rather than a partial one.
    EXPECT_EQ(nightwick_AppDelegate::splitterSizesFromState(QStringLiteral("2 177 291.777")),
              (QList<double>{177, 291.777}));
    EXPECT_FALSE(nightwick_AppDelegate::splitterSizesFromState(QStringLiteral("3 1 2")));
    EXPECT_FALSE(nightwick_AppDelegate::splitterSizesFromState(QStringLiteral("2 a 2")));

    // Rebuilt at the default's own width, the panes take the default sizes.
    run.app().layoutMail();
    // The keys are removed after the switch to the mail layout, so any sizes stored on leaving the
    // widescreen layout cannot come back when it is rebuilt.
    run.defaults.removeObjectForKey(QStringLiteral("widescreen_layout"));
    run.defaults.removeObjectForKey(QStringLiteral("widescreen_layout_lists"));
    // The two panes plus the 3 pixel handle make 770, so the default sizes fit exactly and need no
    // scaling.
    run.app().window()->centralWidget()->setFixedWidth(474 + 3 + 293);
    QApplication::processEvents();
    run.app().layoutWidescreen();
    run.app().window()->centralWidget()->adjustSize();
    QApplication::processEvents();
    EXPECT_EQ(run.app().mainSplitter()->sizes(), (QList<int>{474, 293}));
    const QList<int> lists = run.app().listsSplitter()->sizes();
    ASSERT_EQ(lists.size(), 2);
    // Splitter sizes are whole pixels while the defaults have fractions, such as 291.777, so a
    // difference of up to 2 is allowed.
    EXPECT_NEAR(lists[0], 177, 2);
    EXPECT_NEAR(lists[1], 292, 2);
}

TEST(MainWindowTest, hidingTheCategoriesRetitlesTheViewItem)
{
    WindowRun run;
    QAction *item = nullptr;
    // The item is looked up by its tag because its text is the very thing that changes.
    for (QAction *candidate : run.app().viewMenu()->actions())
        if (candidate->data().toInt() == nightwick_AppDelegate::kShowHideCategoriesTag)
            item = candidate;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(), QStringLiteral("Hide Categories List"));
    run.app().hideCategoriesList();
    EXPECT_FALSE(run.app().categoriesListIsShowing());
    EXPECT_EQ(item->text(), QStringLiteral("Show Categories List"));
    // A second call must leave the list hidden. hideCategoriesList() only hides, while
    // showHideCategories() below switches between the two states.
    run.app().hideCategoriesList();
    EXPECT_EQ(item->text(), QStringLiteral("Show Categories List"));
    run.app().showHideCategories();
    EXPECT_TRUE(run.app().categoriesListIsShowing());
    EXPECT_EQ(item->text(), QStringLiteral("Hide Categories List"));
}

TEST(MainWindowTest, textTimerSavesOnceAfterAPause)
{
    // Shortens the app's delays to a hundredth, so that the waits below can be brief. It is made
    // before the run so that it already applies during launch.
    const Kx::Timing::ScopedScale fast(0.01);
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    Memo *memo = run.note(QStringLiteral("Draft"), QStringLiteral("one"), work);
    run.show(work);
    app.selectMemos({memo});
    QApplication::processEvents();
    ASSERT_EQ(app.curMemo(), memo);
    // The first sync of the launch holds saves back; it is not what is tested.
    QTRY_VERIFY_WITH_TIMEOUT(!app.isSyncing(), 20000);
    // Clears out what creating the category and the note left pending, so that the save counted
    // below comes from the typed text alone.
    ASSERT_TRUE(app.save());
    // That save starts a sync of its own, which holds saves back too.
    QTRY_VERIFY_WITH_TIMEOUT(!app.isSyncing(), 20000);
    int saves = 0;
    // Connected only now, after the launch and the save above, so the count starts at zero for the
    // edit.
    QObject::connect(app.managedObjectContext(), &Kx::ObjectContext::didSave, [&] { ++saves; });
    app.textView()->moveCursor(QTextCursor::End);
    app.textView()->insertPlainText(QStringLiteral(" two"));
    // Typing marks the content as dirty at once; the note itself gets the text only when the timer
    // fires.
    EXPECT_TRUE(app.isContentDirty());
    QTest::qWait(120);
    EXPECT_EQ(memo->string(), QStringLiteral("one two"));
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(app.isContentDirty());
    // A second wait shows that the timer does not fire again once nothing is left to save.
    QTest::qWait(100);
    EXPECT_EQ(saves, 1);
}

TEST(MainWindowTest, selectionDecidesTheContentAndPrint)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    Memo *a = run.note(QStringLiteral("A"), QStringLiteral("alpha"), work);
    Memo *b = run.note(QStringLiteral("B"), QStringLiteral("beta"), work);
    run.show(work);
    app.selectMemos({a, b});
    // Lets the change of selection reach the content pane before its text and visibility are read.
    QApplication::processEvents();
    EXPECT_EQ(app.multipleItemsSelectedView()->text(), QStringLiteral("Multiple Items Selected"));
    EXPECT_TRUE(app.multipleItemsSelectedView()->isVisibleTo(app.window()));
    EXPECT_FALSE(app.enablePrint());
    app.selectMemos({});
    // No events are processed here, so the text must already be right when selectMemos() returns.
    EXPECT_EQ(app.multipleItemsSelectedView()->text(), QStringLiteral("Nothing Selected"));
    app.selectMemos({b});
    EXPECT_TRUE(app.enablePrint());
    EXPECT_EQ(app.textView()->toPlainText(), QStringLiteral("beta"));
    // Typed text reaches the first note before the second is shown.
    app.textView()->setPlainText(QStringLiteral("beta edited"));
    // There is no wait after the edit, so the text timer cannot be what stores it: the change of
    // selection has to do so before it loads the other note.
    app.selectMemos({a});
    EXPECT_EQ(b->string(), QStringLiteral("beta edited"));
    EXPECT_EQ(app.textView()->toPlainText(), QStringLiteral("alpha"));
}

TEST(MainWindowTest, searchIgnoresCaseAndAccentsAndLooksAtTheCategory)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *cafes = app.createCategoryWithTitle(QStringLiteral("Cafés"));
    ManualCategory *other = app.createCategoryWithTitle(QStringLiteral("Other"));
    // Each note tests one way to match "café": "Cafe" by its title without the accent, "Beans"
    // only through its category "Cafés", and "Tea" not at all.
    Memo *cafe = run.note(QStringLiteral("Cafe"), QStringLiteral("x"), other);
    Memo *filed = run.note(QStringLiteral("Beans"), QStringLiteral("y"), cafes);
    run.note(QStringLiteral("Tea"), QStringLiteral("z"), other);
    run.show(app.libraryCategory());
    ASSERT_EQ(app.memosTable()->model()->rowCount(), 4); // with the welcome note
    app.searchWithString(QStringLiteral("café"));
    QList<Memo *> shown;
    // The model hands out each note as a void pointer under MemoRole, so it has to be cast back to
    // Memo.
    for (int row = 0; row < app.memosTable()->model()->rowCount(); ++row)
        shown << static_cast<Memo *>(
            app.memosTable()->model()->index(row, 0).data(MemosController::MemoRole).value<void *>());
    // The size together with the two contains() checks fixes the exact result without depending on
    // the sort order.
    EXPECT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown.contains(cafe));
    EXPECT_TRUE(shown.contains(filed));
    app.searchField()->setText(QStringLiteral("tea"));
    app.selectCategory(other);
    EXPECT_TRUE(app.searchField()->text().isEmpty());
    // Both notes in Other are listed, "Cafe" and "Tea". With the search still active only one of
    // them would be left.
    EXPECT_EQ(app.memosTable()->model()->rowCount(), 2);
}

TEST(MainWindowTest, renamingToAnotherCategorysTitleIsRefused)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    ManualCategory *home = app.createCategoryWithTitle(QStringLiteral("Home"));
    run.show(home);
    CategoriesController *controller = app.categoriesController();
    const QModelIndex index = controller->index(controller->rowOfCategory(home));
    // "wORK" differs from the existing "Work" only in case, and that is enough for setData() to
    // refuse it and leave the title as it was.
    EXPECT_FALSE(controller->setData(index, QStringLiteral("wORK"), Qt::EditRole));
    EXPECT_EQ(home->title(), QStringLiteral("Home"));
    // Entering the category's own title again is accepted, so the check for duplicates must leave
    // out the category being renamed.
    EXPECT_TRUE(controller->setData(index, QStringLiteral("Home"), Qt::EditRole));
    EXPECT_TRUE(controller->setData(index, QStringLiteral("House"), Qt::EditRole));
    EXPECT_EQ(home->title(), QStringLiteral("House"));
    EXPECT_EQ(work->title(), QStringLiteral("Work"));
    const QModelIndex library = controller->index(controller->rowOfCategory(app.libraryCategory()));
    // The library's title is fixed, so its row must not offer an editor in the first place.
    EXPECT_FALSE(controller->flags(library) & Qt::ItemIsEditable);
}

TEST(MainWindowTest, deletingACategoryOnlyMovesItsNotesToUnfiled)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    // Needed for the end of the test: this category sorts above "Work" and takes over the
    // selection.
    ManualCategory *first = app.createCategoryWithTitle(QStringLiteral("A first"));
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    QList<Memo *> notes;
    for (const char *title : {"1", "2", "3"})
        notes << run.note(QString::fromLatin1(title), QStringLiteral("t"), work);
    run.show(work);
    app.window()->show();
    // A widget gets the keyboard focus only in an active window, and deleteAction() goes by the
    // focus to choose what to delete. Without this the steps below would test nothing, hence the
    // ASSERT on hasFocus().
    app.window()->activateWindow();
    app.categoriesTree()->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(app.categoriesTree()->hasFocus());
    // The reply is the text of the button to press, and must be set before the command brings up
    // the alert.
    run.answers.answer = QStringLiteral("Delete Category Only");
    app.deleteAction();
    ASSERT_EQ(run.answers.seen.size(), 1);
    EXPECT_TRUE(run.answers.seen.last().contains(QStringLiteral("\"Work\"")));
    EXPECT_TRUE(run.answers.seen.last().contains(QStringLiteral("3 notes")));
    EXPECT_FALSE(work->isValid());
    for (Memo *memo : notes) {
        // Checked with ASSERT so that category() is never called on a note that went away with its
        // category. Deleting the category straight through the context would delete the notes as
        // well.
        ASSERT_TRUE(memo->isValid());
        EXPECT_EQ(memo->category(), app.unfiledCategory());
    }
    // The category above the deleted one is selected.
    EXPECT_EQ(app.curCategory(), first);

    // With the content pane focused nothing is deleted.
    app.textView()->setFocus();
    QApplication::processEvents();
    app.deleteAction();
    // The count is still 1, so no second alert came up. The earlier reply is still in place and
    // would have confirmed a deletion.
    EXPECT_EQ(run.answers.seen.size(), 1);
}

TEST(MainWindowTest, delayedStatusSheetShowsOnlyAfterTheDelay)
{
    Kx::TestClock clock;
    // Installed before the run is built, so that the app reads this clock from the start, and
    // removed only after the run has gone.
    const Kx::ScopedClock installed(clock);
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ASSERT_TRUE(app.initStatusWithText(QStringLiteral("Working"), {}, 0, 2.0));
    // Only one status can be active at a time, and the first one holds the place even while its
    // sheet is still waiting to appear.
    EXPECT_FALSE(app.initStatusWithText(QStringLiteral("Second"), {}, 0, 0));
    // Ten steps of 100 ms make 1 s, half of the 2 s delay, so updates alone must not bring up the
    // sheet early.
    for (int i = 0; i < 10; ++i) {
        clock.advance(std::chrono::milliseconds(100));
        app.updateProgress(QStringLiteral("step"), i * 10.0, false);
    }
    EXPECT_FALSE(app.isStatusShown());
    // Moved back by the second already spent above, so that the differences below count from
    // initStatusWithText(). The 3 s limit ends the loop if the sheet never appears.
    const auto start = clock.monotonicTime() - std::chrono::seconds(1);
    while (!app.isStatusShown() && clock.monotonicTime() - start < std::chrono::seconds(3)) {
        clock.advance(std::chrono::milliseconds(100));
        app.updateProgress(QStringLiteral("step"), 50, false);
    }
    EXPECT_TRUE(app.isStatusShown());
    EXPECT_GE(clock.monotonicTime() - start, std::chrono::seconds(2));
    // The clock moves in steps of 100 ms, so the sheet may be up to one step late: between 2.0 s
    // and 2.1 s.
    EXPECT_LE(clock.monotonicTime() - start, std::chrono::milliseconds(2100));
    // Within 0.2 s only a forced update reaches the sheet.
    EXPECT_FALSE(app.progressTimeCheck(false));
    // The clock has not moved since the line above, so the force argument alone makes the
    // difference.
    EXPECT_TRUE(app.progressTimeCheck(true));
    app.removeStatus();
    EXPECT_FALSE(app.isStatusShown());
    EXPECT_FALSE(app.isStatusInited());
    // Calling it again with no status active must do no harm.
    app.removeStatus();
}

TEST(MainWindowTest, toolbarDefaultsAndTheCustomiseDialog)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    using Dialog = KxToolbarCustomizeDialog;
    const QString separator = QLatin1String(Dialog::kSeparatorItemIdentifier);
    const QString flexible = QLatin1String(Dialog::kFlexibleSpaceItemIdentifier);
    EXPECT_EQ(nightwick_AppDelegate::toolbarDefaultItemIdentifiers(),
              (QStringList{"toolbar-Show Categories", "toolbar-New Category", separator,
                           "toolbar-New Memo from Clipboard", "toolbar-New Text Memo", separator, "toolbar-Delete",
                           flexible, "toolbar-Search", QLatin1String(Dialog::kCustomizeItemIdentifier)}));
    const QStringList allowed = nightwick_AppDelegate::toolbarAllowedItemIdentifiers();
    // A fixed count, so adding or removing an allowed item means changing this number too.
    EXPECT_EQ(allowed.size(), 13);
    EXPECT_TRUE(allowed.contains(QStringLiteral("toolbar-Export")));
    EXPECT_TRUE(allowed.contains(QLatin1String(Dialog::kSpaceItemIdentifier)));
    EXPECT_TRUE(app.searchField());
    ASSERT_TRUE(app.itemForItemIdentifier(QStringLiteral("toolbar-Delete")));
    EXPECT_FALSE(app.itemForItemIdentifier(QStringLiteral("nothing")));
    // The convert-selection commands stay disabled.
    EXPECT_FALSE(app.enable(QStringLiteral("enableConvertSelectionToPlainText:")));
    EXPECT_FALSE(app.enable(QStringLiteral("enableConvertSelectionToRichText:")));

    // Called with the dialog while customizeToolbar() is running it. The ASSERT leaves only this
    // function, not the test, which is why the results are checked again afterwards.
    run.answers.dialogs = [](QDialog *d) {
        auto *dialog = qobject_cast<KxToolbarCustomizeDialog *>(d);
        ASSERT_TRUE(dialog);
        // Item 0 is "toolbar-Show Categories", the first of the defaults checked above.
        dialog->removeItemAt(0);
        dialog->addIdentifier(QStringLiteral("toolbar-Export"));
        dialog->accept();
    };
    app.customizeToolbar();
    const QStringList stored = run.defaults.objectForKey(QStringLiteral("Scriblet Toolbar Identifier")).toStringList();
    EXPECT_FALSE(stored.contains(QStringLiteral("toolbar-Show Categories")));
    EXPECT_TRUE(stored.contains(QStringLiteral("toolbar-Export")));
    QStringList shown;
    // The stored list and the live toolbar are checked separately, because either could change
    // without the other. Actions that are not a KxToolbarItem give null in the cast and are
    // skipped.
    for (QAction *action : app.toolbar()->actions())
        if (auto *item = qobject_cast<KxToolbarItem *>(action))
            shown << item->itemIdentifier();
    EXPECT_TRUE(shown.contains(QStringLiteral("toolbar-Export")));
    EXPECT_FALSE(shown.contains(QStringLiteral("toolbar-Show Categories")));
}

TEST(MainWindowTest, printingALongNoteFillsAsManyPagesAsItNeeds)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    QStringList lines;
    // 400 lines are more than four pages can hold. The exact number of pages depends on the font,
    // so the test asks only for more than 4 and then compares with the file itself.
    for (int i = 0; i < 400; ++i)
        lines << QStringLiteral("Line %1 of a long note").arg(i);
    Memo *memo = run.note(QStringLiteral("Long one"), lines.join(QLatin1Char('\n')), work);
    run.show(work);
    app.selectMemos({memo});
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("note.pdf")));
    const int pages = app.printToPrinter(printer);
    EXPECT_GT(pages, 4);
    EXPECT_EQ(printer.docName(), QStringLiteral("Long one"));
    QFile pdf(printer.outputFileName());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    // Counts the page objects in the PDF. The character after "/Page" is part of each pattern so
    // that "/Type /Pages", the node that groups the pages, is not counted as a page.
    EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), pages);
    // Printing must leave the text on screen as it was.
    EXPECT_EQ(app.textView()->toPlainText(), memo->string());
}

TEST(MainWindowTest, preferencesShowWholeSizesAndKeepTheStoredOne)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    // The application's own font family is used so that the test doesn't depend on one particular
    // font being installed.
    const QString family = QApplication::font().family();
    run.defaults.setObject(family, QStringLiteral("Text Notes Font Name"));
    run.defaults.setObject(12.5, QStringLiteral("Text Notes Font Size"));
    QString shown;
    // Starts as true so that the first check for false can pass only if the handler really ran.
    // The second call then has to turn it back to true.
    bool advancedVisible = true;
    run.answers.dialogs = [&](QDialog *d) {
        shown = d->findChild<QLineEdit *>(QStringLiteral("Text Notes size"))->text();
        advancedVisible = d->findChild<QPushButton *>(QStringLiteral("advancedOptionsButton"))->isVisibleTo(d);
        d->accept();
    };
    app.preferences(false);
    EXPECT_EQ(shown, QStringLiteral("12"));
    EXPECT_FALSE(advancedVisible);
    // The field shows 12, but accepting the dialog without an edit must not write that rounded
    // value over the stored 12.5.
    EXPECT_EQ(run.defaults.doubleForKey(QStringLiteral("Text Notes Font Size")), 12.5);
    app.preferences(true);
    EXPECT_TRUE(advancedVisible);
}

TEST(MainWindowTest, returnInTheSyncRepairAlertsMeansCancel)
{
    WindowRun run;
    // With this reply both commands stop at their alert, so only the questions themselves are
    // recorded.
    run.answers.answer = QStringLiteral("Cancel");
    run.app().replaceTruth();
    run.app().unregister();
    // One alert for each command. ASSERT is needed because the lines below index into the list.
    ASSERT_EQ(run.answers.buttons.size(), 2);
    EXPECT_EQ(run.answers.buttons[0], (QStringList{"Cancel", "Erase Sync Data"}));
    EXPECT_EQ(run.answers.buttons[1], (QStringList{"Cancel", "Unregister"}));
    // The default button is the one the Return key presses, so a hasty Return must not erase or
    // unregister anything.
    EXPECT_EQ(run.answers.defaults, (QStringList{"Cancel", "Cancel"}));
}

TEST(MainWindowTest, windowTitleFollowsTheCategoryAndClosingKeepsRunning)
{
    WindowRun run;
    ManualCategory *work = run.app().createCategoryWithTitle(QStringLiteral("Work"));
    run.show(work);
    EXPECT_EQ(run.app().window()->windowTitle(), QStringLiteral("Notes - Work"));
    // With no category the title becomes empty instead of keeping the last one.
    run.app().updateWindowTitleFromCategory(nullptr);
    EXPECT_EQ(run.app().window()->windowTitle(), QString());
    // Closing must leave the window object in place, because showMemosWindow() shows it again and
    // the test goes on using it.
    run.app().window()->close();
    run.app().showMemosWindow();
    EXPECT_TRUE(run.app().window()->isVisible());
}

TEST(MainWindowTest, heartbeatFromAnotherThreadStepsTheBarOnTheMainThread)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    // A delay of 0 brings the sheet up at once, so the update below has something to act on.
    ASSERT_TRUE(app.initStatusWithText(QStringLiteral("Syncing"), {}, -1, 0));
    ASSERT_TRUE(app.isStatusShown());
    std::thread worker([&app] {
        // Longer than the 0.2 s within which unforced updates are held back, so this one is let
        // through.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        app.updateProgress();
    });
    // The main thread handles no events while it waits here, so updateProgress() must not wait for
    // it in turn, or both would hang. processEvents() then runs whatever the worker has queued.
    worker.join();
    QApplication::processEvents();
    app.removeStatus();
    EXPECT_FALSE(app.isStatusInited());
}

TEST(MainWindowTest, returnRenamesOneNoteAndDeleteNeedsAFocusedList)
{
    WindowRun run;
    nightwick_AppDelegate &app = run.app();
    ManualCategory *work = app.createCategoryWithTitle(QStringLiteral("Work"));
    Memo *a = run.note(QStringLiteral("A"), QStringLiteral("alpha"), work);
    Memo *b = run.note(QStringLiteral("B"), QStringLiteral("beta"), work);
    run.show(work);
    app.window()->show();
    // The check for a focused line edit below works only in an active window.
    app.window()->activateWindow();
    app.memosTable()->setFocus();
    QApplication::processEvents();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    app.selectMemos({a, b});
    // With two notes selected there is no single title to edit, so the key is left unhandled.
    EXPECT_FALSE(app.keyDownSender(&enter, app.memosController()));
    app.selectMemos({a});
    EXPECT_TRUE(app.keyDownSender(&enter, app.memosController()));
    // The return value says only that the key was taken; a line edit with the focus shows that the
    // title editor really opened.
    EXPECT_TRUE(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    // Keys from anything but the two lists are not ours.
    EXPECT_FALSE(app.keyDownSender(&enter, app.textView()));

    app.textView()->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(app.enable(QStringLiteral("enableDelete:")));
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    // The sender is the note list, yet the focus is in the text, and the focus decides: Backspace
    // must not delete the note selected in the list.
    EXPECT_FALSE(app.keyDownSender(&backspace, app.memosController()));
    EXPECT_TRUE(a->isValid());
}
