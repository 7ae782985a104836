// The call-log window offscreen: the search predicate, the totals, the
// devices menu, the drawer and columns at first launch, the sort order,
// cache files, the toolbar, the column layout and the Address Book commands.
#include "CalltrailTestSupport.h"

#include "ABAddressBook.h"
#include "ABURLOpener.h"
#include "KxAlertPresenter.h"
#include "KxArrayController.h"
#include "KxToolbarCustomizeDialog.h"
#include "PhoneNumberFormatter.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "ViewerWindowTestSupport.h"
#include "ViewerToolbar.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>

namespace {

using ViewerTest::AlertAnswerer;

// What the desktop was handed.
class OpenedURLs
{
public:
    OpenedURLs()
    {
        // The opener is shared by the whole process and this function captures the object, so the
        // destructor has to take it out again. Returning true reports each address as opened, and
        // nothing reaches the desktop.
        ABURLOpener::shared().setDesktopOpener([this](const QUrl &url) {
            urls.append(url);
            return true;
        });
    }
    ~OpenedURLs() { ABURLOpener::shared().setDesktopOpener({}); }
    QList<QUrl> urls;
};

class CalltrailWindowTest : public CalltrailFixture
{
protected:
    ViewerTest::BlankMailHandlerIcon mBlankMailIcon;


    // The window as the program opens it, after the calls are in the store.
    TestCalltrailController &window()
    {
        TestCalltrailController &c = controller();
        // The main window is null until awakeFromNib has run, so the window is built once per
        // controller, and again after a restart.
        if (!c.mainWindow()) {
            c.awakeFromNib();
            c.mainWindow()->show();
        }
        return c;
    }
    void restart()
    {
        // These are the steps of quitting, in order: the quit handlers, the save, then the release
        // of the controller. References from window() and pointers to calls taken before this are
        // no longer valid, so a test has to ask for the window again.
        mController->applicationShouldTerminate();
        mController->applicationWillTerminate();
        ASSERT_TRUE(mController->saveData());
        reopen();
    }
    CallMO *add(int type, int duration, const QString &number, const QString &name, const QString &device = {})
    {
        // Each call starts a minute after the one before: the first at 08:00, the second at 08:01.
        // The list shows the newest first, so calls appear in the reverse of the order in which
        // they were added.
        QVariantMap values{{"type", type}, {"duration", duration}, {"number", number}, {"name", name},
                           {"deviceType", 0}, {"startDate", QDateTime(QDate(2026, 3, 1), QTime(8, 0)).addSecs(mNext++ * 60)}};
        // Without a device name the attribute stays unset instead of becoming an empty string.
        if (!device.isEmpty())
            values.insert("device", device);
        return addCall(values);
    }
    int mNext = 0;
};

TEST_F(CalltrailWindowTest, searchPredicates)
{
    const PhoneNumberFormatter formatter(QStringList{QStringLiteral("###-####")});
    CallMO *ann = add(0, 10, "5551234", "Ann Lee");
    CallMO *twelve = add(1, 10, "5551299", "Bob Ray");
    CallMO *literal = add(2, 10, "5550000", "Cy Doe", QStringLiteral("Ann's \\ Treo*?"));
    // This device name differs from the one before only at its end, where XY stands for *?. If the
    // asterisk and the question mark worked as wildcards, a search for the other device would find
    // this call too.
    CallMO *wildcardTwin = add(2, 10, "5550001", "Dee", QStringLiteral("Ann's \\ TreoXY"));
    // A missing predicate lets every call through, as it would in the list. Matches come in the
    // order of this array, so the expected lists have to keep that order.
    auto shown = [&](const std::optional<Kx::Predicate> &p) {
        QList<CallMO *> matching;
        for (CallMO *c : {ann, twelve, literal, wildcardTwin})
            if (!p || p->evaluate(QVariant::fromValue<Kx::ManagedObject *>(c)))
                matching.append(c);
        return matching;
    };

    // A name with two digits searches the numbers only, for the digits'
    // address-book form (none fits two digits, so the digits themselves).
    const auto digits = CalltrailController::searchPredicate("Ann 12", -1, {}, formatter);
    ASSERT_TRUE(digits);
    EXPECT_TRUE(digits->format().contains(QLatin1String("numberString"))) << qPrintable(digits->format());
    EXPECT_FALSE(digits->format().contains(QLatin1String("nameString")));
    // The digits 12 occur in 5551234 and 5551299 but not in 5550000 or 5550001. Bob Ray matches
    // although the search text says Ann, because the name is dropped once there are two digits.
    EXPECT_EQ(shown(digits), (QList<CallMO *>{ann, twelve}));
    // Seven digits take the address-book form.
    EXPECT_TRUE(CalltrailController::searchPredicate("5551234", -1, {}, formatter)->format().contains("555-1234"));
    // The search ignores case and looks at names, not devices: the two calls on "Ann's" devices
    // are not found.
    EXPECT_EQ(shown(CalltrailController::searchPredicate("ann", -1, {}, formatter)), QList<CallMO *>{ann});

    // A device alone: "device like" with no prefix; none at all: every call.
    const auto device = CalltrailController::searchPredicate({}, -1, literal->device(), formatter);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->kind(), Kx::Predicate::Kind::Comparison);
    EXPECT_EQ(device->comparisonOperator(), Kx::Predicate::Operator::Like);
    EXPECT_FALSE(CalltrailController::searchPredicate({}, -1, {}, formatter));
    // The quote, the backslash and the wildcards of a device name are its
    // own text, alone and as the prefix.
    EXPECT_EQ(shown(device), QList<CallMO *>{literal});
    // Both calls of type 2 pass the type filter, so the device name alone has to tell them apart.
    // A type of -1 in the other searches means every type.
    EXPECT_EQ(shown(CalltrailController::searchPredicate({}, 2, literal->device(), formatter)), QList<CallMO *>{literal});
    EXPECT_EQ(shown(CalltrailController::searchPredicate("Cy", 2, literal->device(), formatter)),
              QList<CallMO *>{literal});
    EXPECT_EQ(shown(CalltrailController::searchPredicate({}, 1, {}, formatter)), QList<CallMO *>{twelve});
}

TEST_F(CalltrailWindowTest, totalsLine)
{
    CallMO *a = add(0, 1800, "5551000001", "A");
    CallMO *b = add(1, 1800, "5551000002", "B");
    CallMO *missed = add(2, 500, "5551000003", "C");
    add(0, 1, "5551000004", "D");
    add(0, 2, "5551000005", "E");
    TestCalltrailController &c = window();
    EXPECT_EQ(c.listItemsInfo(), QStringLiteral("5 calls"));
    c.callArrayController()->setSelectedObjects({a, b});
    // Two calls of 1800 seconds make 3600, which is where the hours appear. At 3599, below, the
    // text is only minutes and seconds.
    EXPECT_EQ(c.listItemsInfo(), QStringLiteral("2 of 5 calls (01:00:00)"));
    c.callArrayController()->setSelectedObjects({missed});
    // A call of type 2 adds nothing to the total, even though this one has a duration of 500.
    EXPECT_EQ(c.selectedItemsDuration(), QStringLiteral("00:00"));
    a->setValueForKey(3599, "duration");
    EXPECT_EQ(CalltrailController::durationTotal({a}), QStringLiteral("59:59"));
    c.setSearchString(QStringLiteral("zzz"));
    // Once a search is set, the line counts what was found and no longer the calls of the store.
    EXPECT_EQ(c.listItemsInfo(), QStringLiteral("0 found"));
}

TEST_F(CalltrailWindowTest, devicesMenuFollowsTheStore)
{
    CallMO *treo = add(0, 1, "5551000001", "A", "Treo");
    // The second spelling differs only in case. The menu lists the two as one entry, but the
    // filter behind that entry tells them apart.
    add(0, 1, "5551000002", "B", "treo");
    add(0, 1, "5551000003", "C");
    TestCalltrailController &c = window();
    c.buildDevicesMenu();
    ASSERT_TRUE(c.devicesMenuItem());
    const QList<QAction *> view = c.viewMenu()->actions();
    EXPECT_EQ(view.indexOf(c.devicesMenuItem()), 1) << "right after the columns item";
    QStringList titles;
    for (QAction *item : c.devicesMenu()->actions())
        if (!item->isSeparator())
            titles << item->text();
    EXPECT_EQ(titles, (QStringList{"All", "Treo"})) << "one spelling per name";

    // The menu starts with "All" and ends with the devices, so the last item is Treo. Its filter
    // leaves out the call whose device is "treo".
    c.devicesMenu()->actions().last()->trigger();
    EXPECT_EQ(c.currentDeviceName(), QStringLiteral("Treo"));
    EXPECT_EQ(c.arrangedCalls().size(), 1) << "device like is case-sensitive";
    // Going back to "All" also matters further on: both calls with a device have to be in the list
    // before they can be selected and deleted.
    c.devicesMenu()->actions().first()->trigger();
    EXPECT_TRUE(c.currentDeviceName().isEmpty());
    EXPECT_TRUE(c.devicesMenu()->actions().first()->isChecked());

    // Deleting the last calls with a device takes "Devices" out.
    AlertAnswerer yes(QStringLiteral("Yes"));
    // The answerer above has to exist before deleteSelected runs, since the question is asked and
    // answered within that call.
    QList<Kx::ManagedObject *> both;
    for (CallMO *call : c.allCalls())
        if (!call->device().isEmpty())
            both << call;
    c.callArrayController()->setSelectedObjects(both);
    c.deleteSelected();
    ASSERT_EQ(yes.texts, QStringList{"Are you sure you want to delete the selected items?"});
    EXPECT_TRUE(yes.windowModal);
    EXPECT_TRUE(yes.defaultNo);
    // Only the call without a device is left, so the deletion itself has to bring the menu up to
    // date; nothing here builds it again.
    EXPECT_EQ(c.allCalls().size(), 1);
    EXPECT_FALSE(c.devicesMenuItem());
    EXPECT_FALSE(c.viewMenu()->actions().contains(nullptr));
    Q_UNUSED(treo)
}

TEST_F(CalltrailWindowTest, firstLaunchAndRowHeights)
{
    add(0, 1, "5551000001", "A");
    TestCalltrailController &c = window();
    EXPECT_FALSE(c.tableShowsColumn("device"));
    EXPECT_TRUE(c.isDrawerOpen());
    EXPECT_EQ(c.rowHeight(), 32) << "the picture column";
    // Choosing a shown column hides it. Without pictures the height follows the text: 20 at first,
    // 25 at size 18 and 32 at size 24.
    c.contextMenuSelected("picture");
    EXPECT_EQ(c.rowHeight(), 20);
    c.defaults()->setObject(18, "fontSize");
    EXPECT_EQ(c.rowHeight(), 25);
    c.defaults()->setObject(24, "fontSize");
    EXPECT_EQ(c.rowHeight(), 32);
    c.contextMenuSelected("picture");
    // Size 24 gives 32 with or without pictures. Back at 18 the text alone would need 25, so a
    // height of 32 shows that the picture column decides.
    c.defaults()->setObject(18, "fontSize");
    EXPECT_EQ(c.rowHeight(), 32) << "with pictures whatever the size";
    EXPECT_EQ(c.shownColumns().last(), QStringLiteral("picture")) << "shown again at the right end";
}

TEST_F(CalltrailWindowTest, aHeaderSortSurvivesARestart)
{
    add(0, 30, "5551000001", "Bea");
    add(0, 10, "5551000002", "Al");
    TestCalltrailController &c = window();
    EXPECT_EQ(c.arrangedCalls().first()->name(), QStringLiteral("Al")) << "newest first";
    QHeaderView *header = c.mainTableView()->horizontalHeader();
    // The column is looked up by its identifier, so the test doesn't depend on where the column
    // stands.
    const int duration = c.callArrayController()->content().columnForIdentifier("duration");
    // A header view receives its mouse events in the viewport, so the click goes there, a few
    // pixels inside the section and halfway down.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(duration) + 5, header->height() / 2));
    EXPECT_EQ(c.arrangedCalls().first()->duration(), 10);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(duration) + 5, header->height() / 2));
    // Al comes first by date and also by rising duration, so it is the second click, which turns
    // the order round and puts Bea's 30 seconds first, that shows the header is sorting.
    EXPECT_EQ(c.arrangedCalls().first()->duration(), 30);
    restart();
    // The restart destroyed the controller that the earlier reference named, so the window is
    // asked for anew.
    TestCalltrailController &again = window();
    const auto sort = again.calltrailSortDescriptors();
    ASSERT_EQ(sort.size(), 1);
    EXPECT_EQ(sort.first().key, QStringLiteral("duration"));
    EXPECT_FALSE(sort.first().ascending);
    EXPECT_EQ(again.arrangedCalls().first()->duration(), 30);
    const QVariantList stored = again.defaults()->arrayForKey("Calltrail Sort Descriptor");
    // The order is kept in the defaults as a plain list of maps, and the new controller reads it
    // back from there.
    EXPECT_EQ(stored, (QVariantList{QVariantMap{{"key", "duration"}, {"ascending", false}, {"selector", "compare:"}}}));
}

TEST_F(CalltrailWindowTest, aCacheFileWithSearchTextSelectsItsCall)
{
    add(0, 1, "5551000001", "A");
    CallMO *b = add(0, 1, "5551000002", "B");
    TestCalltrailController &c = window();
    // The store is saved before the call's identifier is written to the file, so that the file
    // refers to a stored call.
    ASSERT_TRUE(c.saveData());
    const QString path = Kx::Test::homeDir() + QStringLiteral("/b.kestrixcall");
    ASSERT_TRUE(Kx::writePropertyListFile(path, QVariantMap{{"id", b->objectID().uriRepresentation().toString()}},
                                          Kx::PropertyListFormat::Xml)
                    .isOk());
    // Both calls are of type 0, so this filter hides them. Selecting one from the cache file can
    // work only if the filter is taken off first.
    c.setFilterType(2);
    EXPECT_TRUE(c.applicationOpenFile(path, {}));
    EXPECT_TRUE(c.selectedCalls().isEmpty()) << "a double-click in the file manager does nothing";
    EXPECT_EQ(c.filterType(), 2);
    EXPECT_TRUE(c.applicationOpenFile(path, QStringLiteral("B")));
    // Opening with a search text sets the filter back to every type, since B would otherwise not
    // be in the list to select.
    EXPECT_EQ(c.filterType(), -1);
    EXPECT_EQ(c.selectedCalls(), QList<CallMO *>{b});
    // A file that doesn't exist still counts as handled, so no failure is reported to the caller.
    EXPECT_TRUE(c.applicationOpenFile(Kx::Test::homeDir() + QStringLiteral("/missing.kestrixcall"), "B"));
}

TEST_F(CalltrailWindowTest, toolbarItemsAndTheEmailItemWithoutAMailHandler)
{
    OpenedURLs opened;
    ABPerson person = ABPerson::newPerson();
    person.setValue(QStringLiteral("Ann"), kABFirstNameProperty);
    ABMultiValue phones;
    // The number is stored with hyphens while the call has only digits, so the person is found
    // only if punctuation is ignored.
    phones.addValue(QStringLiteral("555-100-0001"), kABPhoneMobileLabel);
    person.setValue(QVariant::fromValue(phones), kABPhoneProperty);
    ABMultiValue emails;
    emails.addValue(QStringLiteral("ann@example.com"), kABEmailHomeLabel);
    person.setValue(QVariant::fromValue(emails), kABEmailProperty);
    ASSERT_TRUE(ABAddressBook::sharedAddressBook()->addRecord(person));
    CallMO *call = add(0, 1, "5551000001", "Ann");
    TestCalltrailController &c = window();

    const QString flexible = QString::fromLatin1(KxToolbarCustomizeDialog::kFlexibleSpaceItemIdentifier);
    EXPECT_EQ(c.toolbar()->itemIdentifiers(),
              (QStringList{"Filter Toolbar Identifier", "Info Toolbar Identifier", "Email Toolbar Identifier",
                           "Address Toolbar Identifier", "Add Sender Toolbar Identifier", flexible,
                           "Search Toolbar Identifier"}));
    QAction *email = c.toolbar()->itemWithIdentifier("Email Toolbar Identifier");
    ASSERT_TRUE(email);
    EXPECT_TRUE(email->icon().isNull());
    EXPECT_EQ(email->toolTip(), QStringLiteral("Send email"));
    // The item needs a selected call whose person has an email address. With nothing selected it
    // is off, and selecting the call turns it on without further action.
    EXPECT_FALSE(email->isEnabled());
    c.callArrayController()->setSelectedObjects({call});
    EXPECT_TRUE(email->isEnabled());
    email->trigger();
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls.first().toString(), QStringLiteral("mailto:ann@example.com"));

    // The drawer's item follows it.
    QAction *info = c.toolbar()->itemWithIdentifier("Info Toolbar Identifier");
    // The drawer is open at first launch, so the item starts with the text for hiding it.
    EXPECT_EQ(info->text(), QStringLiteral("Hide Info"));
    c.toggleDetailsDrawer();
    EXPECT_EQ(info->text(), QStringLiteral("Show Info"));
    EXPECT_EQ(info->toolTip(), QStringLiteral("Show the info drawer"));

    // Without the search item the controller keeps none; back, it keeps it.
    ASSERT_TRUE(c.activeSearchItem());
    c.toolbar()->setItemIdentifiers({"Info Toolbar Identifier"});
    EXPECT_FALSE(c.activeSearchItem());
    EXPECT_FALSE(c.searchField());
    c.toolbar()->setItemIdentifiers({"Search Toolbar Identifier", "Filter Toolbar Identifier"});
    // Taking the search item out also ended its field, so the field is fetched again here and not
    // kept from before.
    ASSERT_TRUE(c.searchField());
    QTest::keyClicks(c.searchField(), "An");
    EXPECT_EQ(c.searchString(), QStringLiteral("An"));
    // Each change of the toolbar is written to the defaults at once, without waiting for the
    // program to quit.
    EXPECT_EQ(c.defaults()->objectForKey("Toolbar Identifier").toStringList(),
              (QStringList{"Search Toolbar Identifier", "Filter Toolbar Identifier"}));
}

TEST_F(CalltrailWindowTest, columnLayoutSurvivesARestart)
{
    add(0, 1, "5551000001", "A");
    {
        // This reference dies with the restart at the end of the block, and the block keeps it
        // from being used afterwards.
        TestCalltrailController &c = window();
        for (const QString &column : c.shownColumns())
            if (column != QLatin1String("number"))
                c.contextMenuSelected(column);
        ASSERT_EQ(c.shownColumns(), QStringList{"number"});
        // resizeSection takes the column's index in the model, not its place on screen, so hidden
        // or moved columns don't matter.
        c.mainTableView()->horizontalHeader()->resizeSection(
            c.callArrayController()->content().columnForIdentifier("number"), 137);
        restart();
    }
    TestCalltrailController &c = window();
    EXPECT_EQ(c.shownColumns(), QStringList{"number"});
    EXPECT_EQ(c.dictionaryForAutosavingLayout().value("number").toMap().value("AutosavedColumnWidth").toDouble(), 137);

    // A column that no longer exists is skipped; a position past the end
    // puts the column last.
    c.adjustLayoutForAutosavedDictionary(
        {{"gone", QVariantMap{{"AutosavedColumnWidth", 50.0}, {"AutosavedColumnIndex", 0}}},
         {"name", QVariantMap{{"AutosavedColumnWidth", 90.0}, {"AutosavedColumnIndex", 99}}},
         {"date", QVariantMap{{"AutosavedColumnWidth", 80.0}, {"AutosavedColumnIndex", 1}}}});
    // "gone" is skipped, so the date at position 1 comes first and the name at 99 goes to the end.
    // The number column is not in the dictionary and is therefore hidden.
    EXPECT_EQ(c.shownColumns(), (QStringList{"date", "name"}));

    // The menus list every column by title, shown ones checked.
    QStringList titles;
    for (QAction *item : c.headerMenu()->actions())
        titles << item->text();
    QStringList sorted = titles;
    // The expected order compares titles by the rules of the user's language, as a plain
    // comparison by character code could give another result.
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return QString::localeAwareCompare(a, b) < 0;
    });
    EXPECT_EQ(titles, sorted);
    EXPECT_EQ(titles.size(), c.tableColumns().size());
}

TEST_F(CalltrailWindowTest, homeAndEndScrollOnlyWhenThereAreRows)
{
    TestCalltrailController &c = window();
    // With no rows there is nowhere to scroll to, and the keys must neither fail nor select
    // anything.
    QTest::keyClick(c.mainTableView(), Qt::Key_End);
    QTest::keyClick(c.mainTableView(), Qt::Key_Home);
    EXPECT_TRUE(c.selectedCalls().isEmpty());
    // The index is padded to five digits so that every number has the same length: 7 gives
    // 5551000007.
    for (int i = 0; i < 80; ++i)
        add(0, 1, QStringLiteral("55510%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("N%1").arg(i));
    // These calls were added after the window opened, so the list has to fetch them. The small
    // size below then makes 80 rows overflow the view.
    c.callArrayController()->fetch();
    c.mainTableView()->resize(400, 200);
    QScrollBar *bar = c.mainTableView()->verticalScrollBar();
    QTest::keyClick(c.mainTableView(), Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    // If everything fitted, the maximum would be 0 and the check before this one would hold
    // without any scrolling.
    EXPECT_GT(bar->maximum(), 0);
    QTest::keyClick(c.mainTableView(), Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(c.selectedCalls().isEmpty());

    // A context click selects the row under it alone and gives the action menu.
    c.callArrayController()->setSelectedObjects(c.callArrayController()->arrangedObjects().mid(0, 3));
    // Three rows are selected beforehand, so the context click has to drop rows 0 and 2 and not
    // just add its own. The rectangle is in viewport coordinates, as the menu expects.
    const QRect second = c.mainTableView()->visualRect(c.callArrayController()->index(1, 3));
    QMenu *menu = c.mainTableView()->menuForEvent(second.center());
    EXPECT_EQ(menu, c.actionMenu());
    EXPECT_EQ(c.callArrayController()->selectedRows(), QList<int>{1});
    QStringList titles;
    for (QAction *item : menu->actions())
        titles << item->text();
    EXPECT_EQ(titles, (QStringList{"Open in Address Book", "Send email", "Add Contact", "Copy Name and Number"}));
}

TEST_F(CalltrailWindowTest, addressBookCommandsAndCopy)
{
    OpenedURLs opened;
    // The letter in brackets after the name decides the label of the phone number when the person
    // is added: W gives work and P gives pager.
    CallMO *work = add(0, 1, "5552000001", "Jo Ray (W)");
    CallMO *pager = add(1, 1, "5552000002", "Al Fox (P)");
    TestCalltrailController &c = window();

    c.callArrayController()->setSelectedObjects({work, pager});
    // The pager call was added last and is the newer one, so it is copied first although it was
    // selected second. A carriage return separates the entries, and none follows the last.
    c.copy();
    // In the list's order: the newest call first.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), pager->nameString() + " " + pager->numberString() + "\r"
                                                        + work->nameString() + " " + work->numberString());

    c.callArrayController()->setSelectedObjects({work});
    c.addContact();
    const auto person = work->addressBookRecord();
    ASSERT_TRUE(person) << "the added person is found again";
    EXPECT_EQ(person->multiValueForProperty(kABPhoneProperty).labelAtIndex(0), kABPhoneWorkLabel);
    // Adding a contact also opens the new person, so one address has already been handed over
    // before openContact is tried.
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_TRUE(opened.urls.first().isLocalFile()) << "the person, as a vCard file";

    c.callArrayController()->setSelectedObjects({pager});
    c.addContact();
    ASSERT_TRUE(pager->addressBookRecord());
    EXPECT_EQ(pager->addressBookRecord()->multiValueForProperty(kABPhoneProperty).labelAtIndex(0), kABPhonePagerLabel);

    // Both additions have opened something by now. Clearing the list makes the next count belong
    // to openContact alone.
    opened.urls.clear();
    c.callArrayController()->setSelectedObjects({work});
    c.openContact();
    ASSERT_EQ(opened.urls.size(), 1);
    QFile card(opened.urls.first().toLocalFile());
    ASSERT_TRUE(card.open(QIODevice::ReadOnly));
    const QByteArray text = card.readAll();
    EXPECT_TRUE(text.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n")) << text.constData();
    // The number is written to the card with the digits of the call, without hyphens.
    EXPECT_TRUE(text.contains("TEL;TYPE=WORK:5552000001")) << text.constData();
}

} // namespace

namespace {

// With CORVANE_VIEWER_SCREENSHOTS naming a folder (run under Xvfb), the
// window with a few calls is saved there as "Calltrail.png".
TEST_F(CalltrailWindowTest, screenshot)
{
    const QString folder = qEnvironmentVariable("CORVANE_VIEWER_SCREENSHOTS");
    // An unset variable reads as empty, so a normal run skips this test before it builds anything.
    if (folder.isEmpty())
        GTEST_SKIP() << "no screenshot folder";
    add(1, 300, "5551234567", "Ann Lee (M)", "Treo");
    add(2, 0, "5559876543", "Bob Ray (W)", "Treo");
    add(0, 4000, "5550001111", "Cy Doe (H)", "Centro")->setValueForKey(QStringLiteral("Call back"), "notes");
    // This row shows how a call looks with no name and with a number that is not only digits.
    add(3, 95, "*67", "", "Centro");
    TestCalltrailController &c = window();
    c.buildDevicesMenu();
    // The device column is hidden at first launch, so choosing it here shows it.
    c.contextMenuSelected("device");
    // The newest call is at index 0, so index 1 is Cy Doe, the one with a note and a duration of
    // more than an hour.
    c.callArrayController()->setSelectedObjects({c.arrangedCalls().at(1)});
    c.mainWindow()->resize(980, 420);
    // The event loop needs time to lay out and paint the resized window before it is grabbed.
    QTest::qWait(300);
    EXPECT_TRUE(c.mainWindow()->grab().save(folder + QStringLiteral("/Calltrail.png")));
}

} // namespace
