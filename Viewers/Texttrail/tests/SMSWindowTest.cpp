// The SMS window offscreen: sender keys, the gathering of the sender list,
// the timed search, the device choice, the conversation, copy, delete and
// the colours.
#include "TexttrailTestSupport.h"

#include "KxAlertPresenter.h"
#include "KxArrayController.h"
#include "KxTableHeaderView.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "ViewerWindowTestSupport.h"
#include "ViewerToolbar.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

using ViewerTest::AlertAnswerer;

// Drives one controller and its real widgets. Messages that the first build must see have to be
// added before window() is first called; add() itself creates the controller but not its window.
class SMSWindowTest : public TexttrailFixture
{
protected:
    ViewerTest::BlankMailHandlerIcon mBlankMailIcon;

    // Loads, shows and fills the window on the first call only, taking a null main window as the
    // sign that this has not happened yet. Later calls change nothing, so a count read from the
    // controller is not disturbed by asking for it again.
    TestSMSController &window()
    {
        TestSMSController &c = controller();
        if (!c.mainWindow()) {
            c.awakeFromNib();
            c.mainWindow()->show();
            c.setupData();
        }
        return c;
    }
    // Dates run one minute apart from 8:00, so the order of the calls is also the order by date:
    // the third message of a test is dated 8:02. An empty device is left out of the values rather
    // than stored.
    SMSMO *add(const QString &number, const QString &text, int type = 0, const QString &device = {})
    {
        QVariantMap values{{"number", number}, {"sms", text}, {"type", type},
                           {"date", QDateTime(QDate(2026, 3, 1), QTime(8, 0)).addSecs(mNext++ * 60)}};
        if (!device.isEmpty())
            values.insert("device", device);
        return addMessage(values);
    }
    QStringList shownKeys()
    {
        QStringList keys;
        for (const QVariantMap &sender : controller().senderArray().senders())
            keys << sender.value("Number").toString();
        return keys;
    }
    // Gives -1 for a key that is not shown, so the row needs a check before it is selected.
    int rowOf(const QString &key)
    {
        return int(shownKeys().indexOf(key));
    }
    // Processes events so that timers can fire. After 5000 ms it returns without reporting a
    // failure, so the expectations that follow have to catch a timeout.
    void waitFor(const std::function<bool()> &done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    int mNext = 0;
};

TEST_F(SMSWindowTest, oneSenderForThreeFormsOfANumber)
{
    // The same list passes through all the calls: the first number adds an entry and the later
    // ones are matched against it, which is how the seven digits 1234567 resolve to the ten-digit
    // key.
    QList<QVariantMap> senders;
    EXPECT_EQ(SMSController::keyForNumber("(555) 123-4567", senders), QStringLiteral("5551234567"));
    EXPECT_EQ(SMSController::keyForNumber("5551234567", senders), QStringLiteral("5551234567"));
    EXPECT_EQ(SMSController::keyForNumber("123-4567", senders), QStringLiteral("5551234567")) << "contained";
    // A null number and one without digits both give a null key and leave the list as it is, so
    // its size is still 1 below.
    EXPECT_TRUE(SMSController::keyForNumber({}, senders).isNull());
    EXPECT_TRUE(SMSController::keyForNumber("( )-", senders).isNull());
    EXPECT_EQ(senders.size(), 1);
    // A short code joins an unrelated number that holds its digits.
    EXPECT_EQ(SMSController::keyForNumber("234", senders), QStringLiteral("5551234567"));

    // The eleven digits of the first entry end up under the ten-digit key. The keys stay parallel
    // to the input, with a null string for the entry without a number, whose name creates no
    // sender.
    const auto gathered = SMSController::gatherSenders(
        {{"+1 (555) 123-4567", "Ann Lee"}, {"5551234567", {}}, {"123-4567", "Ann"}, {{}, "Nobody"}});
    ASSERT_EQ(gathered.senders.size(), 1);
    EXPECT_EQ(gathered.keys, (QStringList{"5551234567", "5551234567", "5551234567", QString()}));
    // The one sender holds the name that came last but the full number that came first.
    EXPECT_EQ(gathered.senders.first().value("Raw Name"), QStringLiteral("Ann"));
    EXPECT_EQ(gathered.senders.first().value("Full Phone Number"), QStringLiteral("+1 (555) 123-4567"));
}

TEST_F(SMSWindowTest, theFirstBuildWritesTheKeysOnTheMainThread)
{
    // Neither message is given a sender number here, so the keys checked below can only come from
    // the build inside window().
    SMSMO *a = add("+1 (555) 123-4567", "one");
    SMSMO *b = add("123-4567", "two");
    TestSMSController &c = window();
    EXPECT_EQ(shownKeys(), QStringList{"5551234567"});
    // Nothing is waited for: the keys must be on the objects themselves by the time window()
    // returns.
    EXPECT_EQ(a->senderNumber(), QStringLiteral("5551234567"));
    EXPECT_EQ(b->senderNumber(), QStringLiteral("5551234567"));
    EXPECT_TRUE(c.hasOriginalSenderArray());
    EXPECT_GE(c.progressSheet().timesShown(), 1);
}

TEST_F(SMSWindowTest, aStarCodeShowsOnlyItsOwnMessages)
{
    // Were the star dropped, the remaining 67 would be contained in 6700000 and the two could
    // share a sender, as shorter numbers do with longer ones.
    add("*67", "star");
    add("5559990000", "other");
    add("6700000", "contains 67");
    TestSMSController &c = window();
    // "*67" is no LIKE pattern: it names only itself.
    const int row = rowOf("*67");
    ASSERT_GE(row, 0) << shownKeys().join(",").toStdString();
    c.selectSenderRow(row);
    QStringList texts;
    for (Kx::ManagedObject *m : c.messageArrayController()->arrangedObjects())
        texts << static_cast<SMSMO *>(m)->sms();
    EXPECT_EQ(texts, QStringList{"star"});
    const auto predicate = SMSController::conversationPredicate(QStringLiteral("*67"), {});
    // Equality matters because in a pattern the star would stand for any run of characters, and
    // numbers that merely end in 67 would join the conversation.
    ASSERT_TRUE(predicate);
    EXPECT_EQ(predicate->comparisonOperator(), Kx::Predicate::Operator::Equal);
}

TEST_F(SMSWindowTest, typingRebuildsOncePerPauseAndClearingAtOnce)
{
    add("5551000001", "hello there");
    add("5551000002", "goodbye");
    TestSMSController &c = window();
    // The window has already been built, so later counts are taken relative to this one.
    const int before = c.setupDataCount();
    // The fixture shortens timings to a hundredth. At that scale the pause could end between two
    // keystrokes and rebuild more than once, so the real scale is restored for this test.
    Kx::Timing::ScopedScale real(1.0);
    QTest::keyClicks(c.searchField(), "hel");
    EXPECT_EQ(c.setupDataCount(), before) << "nothing before the pause";
    EXPECT_TRUE(c.hasPendingSearch());
    waitFor([&] { return !c.hasPendingSearch(); });
    // Three keystrokes give one rebuild, and "hel" is found in "hello there" but not in "goodbye".
    EXPECT_EQ(c.setupDataCount(), before + 1);
    EXPECT_EQ(shownKeys(), QStringList{"5551000001"});
    c.searchField()->clear();
    EXPECT_EQ(c.setupDataCount(), before + 2) << "clearing rebuilds at once";
    EXPECT_EQ(shownKeys().size(), 2);
}

TEST_F(SMSWindowTest, aDeviceChoiceClearsTheSearchAndNarrowsTheConversations)
{
    // The first number has a message on each device and the second only on the Phone, so choosing
    // Treo must drop one sender and also hide half of the other's conversation.
    add("5551000001", "on the treo", 0, "Treo");
    add("5551000001", "on the phone", 1, "Phone");
    add("5551000002", "only on phone", 0, "Phone");
    TestSMSController &c = window();
    c.setSearchString("only");
    // Fired by hand, so the test need not sit out the pause after typing.
    c.fireSearchTimer();
    EXPECT_EQ(shownKeys(), QStringList{"5551000002"});
    c.buildDevicesMenu();
    ASSERT_TRUE(c.devicesMenuItem());
    EXPECT_EQ(c.viewMenu()->actions().first(), c.devicesMenuItem());
    // The search for "only" is still active here and matches nothing on the Treo. If it outlived
    // the choice, the list below would be empty.
    c.setCurrentDeviceName("Treo");
    EXPECT_TRUE(c.searchString().isEmpty());
    EXPECT_TRUE(c.searchField()->text().isEmpty());
    EXPECT_EQ(shownKeys(), QStringList{"5551000001"});
    c.selectSenderRow(0);
    ASSERT_EQ(c.messageArrayController()->arrangedCount(), 1);
    EXPECT_EQ(static_cast<SMSMO *>(c.messageArrayController()->arrangedObjectAt(0))->sms(), QStringLiteral("on the treo"));

    // Deleting the correspondent there deletes only its messages there,
    // and takes it out of the shown list only.
    AlertAnswerer yes(QStringLiteral("Yes"));
    // The focus is put on the sender table so that the deletion takes the correspondent and not
    // single messages.
    c.senderTable()->setFocus();
    c.deleteSelected();
    ASSERT_EQ(yes.texts.size(), 1);
    QStringList left;
    for (SMSMO *m : c.allMessages())
        left << m->sms();
    // Sorted because the order of allMessages() is not part of what is checked.
    left.sort();
    EXPECT_EQ(left, (QStringList{"on the phone", "only on phone"}));
    EXPECT_TRUE(shownKeys().isEmpty());
    // A null name lifts the device choice. The number is back because its Phone message was kept.
    c.setCurrentDeviceName(QString());
    EXPECT_EQ(shownKeys().size(), 2) << "the complete list still holds it";
}

TEST_F(SMSWindowTest, conversationRowsCopyAndColours)
{
    SMSMO *first = add("5551000001", "See you at 6");
    SMSMO *second = add("5551000001", "OK", 1);
    TestSMSController &c = window();
    c.selectSenderRow(0);
    ASSERT_EQ(c.messageArrayController()->arrangedCount(), 2);
    EXPECT_EQ(c.messageArrayController()->arrangedObjectAt(0), first) << "oldest first";
    // No pictures here: each row is its text and 26 more.
    const QFontMetrics metrics(c.messageTable()->font());
    // The width is the real column width and the height is only a generous bound, so the measured
    // height depends on the wrapping alone.
    const int text = metrics.boundingRect(QRect(0, 0, c.messageTable()->columnWidth(0), 100000), Qt::TextWordWrap,
                                          first->sms()).height();
    EXPECT_EQ(c.heightOfMessageRow(0), text + 26);
    EXPECT_EQ(c.messageTable()->rowHeight(0), text + 26);

    c.messageArrayController()->setSelectedObjects({first, second});
    c.copyMessage();
    // Each message ends with a carriage return and another separates it from the next, hence two
    // after the first message and one after the last.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("%1 %2: See you at 6\r\r%3 %4: OK\r")
                  .arg(first->dateString(), first->timeString(), second->dateString(), second->timeString()));

    // Colours: the registered ones, then the chosen ones, kept as data.
    EXPECT_EQ(c.sentColor().name(), QColor::fromRgbF(0.839506f, 0.939494f, 1.0f).name());
    c.setReceivedColor(QColor(10, 20, 30));
    // Read from the defaults rather than from the controller, to show that the colour was stored
    // and can be decoded again.
    EXPECT_EQ(SMSController::unarchivedColor(c.defaults().dataForKey("Received Color")), QColor(10, 20, 30));
    // Row 0 holds a message of type 0, so it takes the received colour.
    EXPECT_EQ(c.messageArrayController()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(10, 20, 30));
    EXPECT_FALSE(SMSController::unarchivedColor("not a property list").isValid());

    // Header clicks do nothing in either table.
    auto *header = qobject_cast<KxTableHeaderView *>(c.messageTable()->horizontalHeader());
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->allowsClicks());
}

TEST_F(SMSWindowTest, aCacheFileWithSearchTextShowsItsMessage)
{
    add("5551000001", "first");
    SMSMO *wanted = add("5551000002", "wanted", 0, "Treo");
    // The controller is used without window(), because the first build must not have run yet: the
    // test watches initialDataSetup() go from false to true.
    TestSMSController &c = controller();
    c.awakeFromNib();
    ASSERT_TRUE(c.saveData());
    const QString path = Kx::Test::homeDir() + QStringLiteral("/m.kestrixsms");
    ASSERT_TRUE(Kx::writePropertyListFile(path, QVariantMap{{"id", wanted->objectID().uriRepresentation().toString()}},
                                          Kx::PropertyListFormat::Xml)
                    .isOk());
    // The result is true with and without search text, so it does not tell whether a message was
    // shown. The flag checked after each call does.
    EXPECT_TRUE(c.applicationOpenFile(path, {}));
    EXPECT_FALSE(c.initialDataSetup()) << "without search text nothing is done";
    EXPECT_TRUE(c.applicationOpenFile(path, QStringLiteral("wanted")));
    EXPECT_TRUE(c.initialDataSetup()) << "the first build ran, so the deferred sync is skipped";
    ASSERT_TRUE(c.selectedSenderKey());
    EXPECT_EQ(*c.selectedSenderKey(), QStringLiteral("5551000002"));
    EXPECT_EQ(c.selectedMessages(), QList<SMSMO *>{wanted});
}

} // namespace

namespace {

// With CORVANE_VIEWER_SCREENSHOTS naming a folder (run under Xvfb), the
// window and the colours window are saved there.
TEST_F(SMSWindowTest, screenshots)
{
    const QString folder = qEnvironmentVariable("CORVANE_VIEWER_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "no screenshot folder";
    // The name is set separately because add() takes none.
    add("+1 (555) 123-4567", "Are we still on for dinner?")->setValueForKey(QStringLiteral("Ann Lee"), "name");
    add("5551234567", "Yes! See you at 6", 1);
    add("123-4567", "Great, I'll book a table by the window.");
    add("5559876543", "Running late, start without me")->setValueForKey(QStringLiteral("Bob Ray"), "name");
    TestSMSController &c = window();
    c.mainWindow()->resize(900, 460);
    c.selectSenderRow(0);
    // Lets the event loop run for a while, so pending layout and painting are done before the
    // grab.
    QTest::qWait(300);
    EXPECT_TRUE(c.mainWindow()->grab().save(folder + QStringLiteral("/Texttrail.png")));
    c.showPreferences();
    QTest::qWait(300);
    EXPECT_TRUE(c.preferencesWindow()->grab().save(folder + QStringLiteral("/Texttrail Colours.png")));
}

} // namespace
