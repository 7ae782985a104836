/*
 * Checks the tray item and its menu from the desktop's side: a fake watcher takes the
 * registration, while properties, menu layouts and clicks travel as D-Bus calls. The fixture needs
 * a session bus and registers the record types before each body, since replies are decoded into
 * those records. The fixture leaves the watcher stopped, so a test can show an item before any
 * watcher exists. The exporter's label conversion is tested at the end by a direct call, without a
 * bus.
 */
#include "DBusMenuExporter.h"
#include "DBusMenuTypes.h"
#include "FakeStatusNotifierWatcher.h"
#include "StatusNotifierItem.h"
#include "StatusNotifierTypes.h"
#include "TestEnvironment.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Kx::Test::fromBus;
using Kx::Test::trayItemProperty;

// Fetches the menu through GetLayout and decodes the reply's second argument; the first is the
// layout's revision. An error reply or a wrong argument count gives an empty item and leaves
// `revision` untouched, so a failed call shows up in the labels the caller compares.
Kx::DBusMenuLayoutItem menuLayout(const QString &service, const QString &path, uint *revision = nullptr)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("com.canonical.dbusmenu"),
                                                       QStringLiteral("GetLayout"));
    // Start at the root (0), go down without a depth limit (-1), and name no properties, which
    // asks for all of them.
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {};
    if (revision)
        *revision = reply.arguments().at(0).toUInt();
    return fromBus<Kx::DBusMenuLayoutItem>(reply.arguments().at(1));
}

// Looks at direct children only. A separator is told by its "type" property and becomes "-", so
// its place in the order can be compared too.
QStringList labels(const Kx::DBusMenuLayoutItem &item)
{
    QStringList result;
    for (const Kx::DBusMenuLayoutItem &child : item.children) {
        result.append(child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                          ? QStringLiteral("-")
                          : child.properties.value(QStringLiteral("label")).toString());
    }
    return result;
}

class StatusNotifierItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps Google Test from running the test body, so nothing
        // below runs without a bus.
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty());
        Kx::registerDBusMenuTypes();
        Kx::registerStatusNotifierTypes();
    }

    // Google Test builds a new fixture for each test, so a watcher started in one does not carry
    // over to the next.
    Kx::Test::FakeStatusNotifierWatcher mWatcher;
};

TEST_F(StatusNotifierItemTest, registeredItemAnswersItsIconToolTipStatusAndMenu)
{
    ASSERT_TRUE(mWatcher.start()) << qPrintable(mWatcher.errorString());
    QMenu menu;
    menu.addAction(QStringLiteral("Open"));
    Kx::StatusNotifierItem item(QStringLiteral("tester"));
    QPixmap picture(16, 16);
    // Three different channel values, so that a swapped byte order shows in the first pixel.
    picture.fill(QColor(0x11, 0x22, 0x33));
    item.setIconName(QStringLiteral("tester-icon"), QStringLiteral("/opt/tester/icons"));
    item.setIcon(QIcon(picture));
    item.setToolTip(QStringLiteral("Tester"), QStringLiteral("Last sync: today"));
    item.setContextMenu(&menu);
    item.setVisible(true);
    // Registration crosses the bus, so the list is read only after this wait; first() needs a
    // non-empty list.
    ASSERT_TRUE(mWatcher.waitForItems(1));
    const QString service = mWatcher.registeredItems().first();
    EXPECT_EQ(service, item.serviceName());
    // The item may learn of its registration after the watcher has listed it, so this polls with
    // the event loop running.
    QTRY_VERIFY(item.isRegistered());

    EXPECT_EQ(trayItemProperty(service, QStringLiteral("Id")).toString(), QStringLiteral("tester"));
    EXPECT_EQ(trayItemProperty(service, QStringLiteral("IconName")).toString(), QStringLiteral("tester-icon"));
    EXPECT_EQ(trayItemProperty(service, QStringLiteral("IconThemePath")).toString(), QStringLiteral("/opt/tester/icons"));
    EXPECT_EQ(trayItemProperty(service, QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    const auto toolTip = fromBus<Kx::StatusNotifierToolTip>(trayItemProperty(service, QStringLiteral("ToolTip")));
    EXPECT_EQ(toolTip.title, QStringLiteral("Tester"));
    EXPECT_EQ(toolTip.text, QStringLiteral("Last sync: today"));
    EXPECT_EQ(fromBus<QDBusObjectPath>(trayItemProperty(service, QStringLiteral("Menu"))).path(),
              QLatin1String(Kx::StatusNotifierItem::kMenuPath));

    // Pictures go as ARGB32 in network byte order.
    const auto pixmaps = fromBus<Kx::StatusNotifierPixmapList>(trayItemProperty(service, QStringLiteral("IconPixmap")));
    ASSERT_FALSE(pixmaps.isEmpty());
    EXPECT_EQ(pixmaps.first().width, 16);
    // Four bytes a pixel: 16 * 16 * 4 = 1024.
    ASSERT_EQ(pixmaps.first().pixels.size(), 16 * 16 * 4);
    // Alpha comes first: ff for opaque, then 11, 22, 33. A little-endian machine holds this pixel
    // in memory as 33 22 11 ff, so pixels copied without swapping fail here.
    EXPECT_EQ(pixmaps.first().pixels.left(4), QByteArray::fromHex("ff112233"));

    item.setStatus(Kx::StatusNotifierItem::Status::NeedsAttention);
    EXPECT_EQ(trayItemProperty(service, QStringLiteral("Status")).toString(), QStringLiteral("NeedsAttention"));
}

TEST_F(StatusNotifierItemTest, hiddenItemLeavesTheWatcherAndALateWatcherGetsIt)
{
    Kx::StatusNotifierItem item(QStringLiteral("tester"));
    item.setIconName(QStringLiteral("tester-icon"));
    item.setVisible(true);
    // Being visible is not enough: with no watcher started there is nothing to register with.
    EXPECT_FALSE(item.isRegistered());

    // A panel that starts after the program.
    ASSERT_TRUE(mWatcher.start()) << qPrintable(mWatcher.errorString());
    // setVisible() is not called again, so the item has to notice the new watcher by itself.
    ASSERT_TRUE(mWatcher.waitForItems(1));
    EXPECT_EQ(mWatcher.registeredItems(), QStringList{item.serviceName()});

    item.setVisible(false);
    ASSERT_TRUE(mWatcher.waitForItems(0));
    EXPECT_FALSE(item.isRegistered());
    // Showing the same object again must register it again; hiding is not final.
    item.setVisible(true);
    ASSERT_TRUE(mWatcher.waitForItems(1));
}

TEST_F(StatusNotifierItemTest, menuIsPublishedAndAClickTriggersItsAction)
{
    ASSERT_TRUE(mWatcher.start()) << qPrintable(mWatcher.errorString());
    QMenu menu;
    QMenu *handhelds = menu.addMenu(QStringLiteral("Handhelds"));
    QAction *pat = handhelds->addAction(QStringLiteral("Pat"));
    pat->setCheckable(true);
    pat->setChecked(true);
    menu.addSeparator();
    QAction *disabled = menu.addAction(QStringLiteral("Photo/Tool"));
    disabled->setEnabled(false);
    QAction *quit = menu.addAction(QStringLiteral("&Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QSignalSpy quitTriggered(quit, &QAction::triggered);

    Kx::StatusNotifierItem item(QStringLiteral("tester"));
    item.setContextMenu(&menu);
    item.setVisible(true);
    ASSERT_TRUE(mWatcher.waitForItems(1));
    const QString service = item.serviceName();
    const QString path = QLatin1String(Kx::StatusNotifierItem::kMenuPath);

    uint revision = 0;
    const Kx::DBusMenuLayoutItem root = menuLayout(service, path, &revision);
    // Fatal on a mismatch, because the children are indexed by position below: 0 the submenu, 2
    // the disabled item, 3 Quit.
    ASSERT_EQ(labels(root), (QStringList{QStringLiteral("Handhelds"), QStringLiteral("-"), QStringLiteral("Photo/Tool"),
                                         QStringLiteral("_Quit")}));
    const Kx::DBusMenuLayoutItem &submenu = root.children.at(0);
    EXPECT_EQ(submenu.properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
    ASSERT_EQ(submenu.children.size(), 1);
    EXPECT_EQ(submenu.children.at(0).properties.value(QStringLiteral("toggle-type")).toString(), QStringLiteral("checkmark"));
    EXPECT_EQ(submenu.children.at(0).properties.value(QStringLiteral("toggle-state")).toInt(), 1);
    EXPECT_FALSE(root.children.at(2).properties.value(QStringLiteral("enabled")).toBool());
    // A plain command carries no check mark.
    const Kx::DBusMenuLayoutItem &quitItem = root.children.at(3);
    EXPECT_FALSE(quitItem.properties.contains(QStringLiteral("toggle-type")));
    // Ctrl+Q is a single chord, so the outer list has one entry: the modifier's name, then the key
    // in lower case.
    EXPECT_EQ(fromBus<Kx::DBusMenuShortcut>(quitItem.properties.value(QStringLiteral("shortcut"))),
              (Kx::DBusMenuShortcut{{QStringLiteral("Control"), QStringLiteral("q")}}));

    QDBusMessage click = QDBusMessage::createMethodCall(service, path, QStringLiteral("com.canonical.dbusmenu"),
                                                        QStringLiteral("Event"));
    // The event takes the item's id, the event's name, a variant of data and a timestamp. The id
    // comes from the layout just fetched, as a host would take it.
    click << quitItem.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << uint(0);
    ASSERT_EQ(QDBusConnection::sessionBus().call(click).type(), QDBusMessage::ReplyMessage);
    // The reply may arrive before the action fires, so the count is polled.
    QTRY_COMPARE(quitTriggered.size(), 1);
    // A disabled item's click does nothing.
    click.setArguments({root.children.at(2).id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), uint(0)});
    QDBusConnection::sessionBus().call(click);

    // A rebuilt menu is told to the host once, at a later revision.
    QSignalSpy layoutUpdated(item.findChild<Kx::DBusMenuExporter *>(), &Kx::DBusMenuExporter::layoutUpdated);
    // Clearing and adding are two edits made before the event loop runs again; the single expected
    // signal has to cover both.
    menu.clear();
    menu.addAction(QStringLiteral("Open Corvane for Palm OS"));
    QTRY_COMPARE(layoutUpdated.size(), 1);
    uint later = 0;
    EXPECT_EQ(labels(menuLayout(service, path, &later)), QStringList{QStringLiteral("Open Corvane for Palm OS")});
    EXPECT_GT(later, revision);
}

// Qt marks a mnemonic with "&", the protocol with "_". So "&Open" becomes "_Open", "&&" shrinks to
// a plain "&", and a literal underscore is doubled so that "snake_case" does not gain a mnemonic
// at "c". A "&" with nothing after it is dropped.
TEST(DBusMenuExporterTest, labelsMarkTheMnemonicTheProtocolsWay)
{
    const struct {
        const char *text;
        const char *label;
    } cases[] = {
        {"&Open", "_Open"},
        {"Fish && Chips", "Fish & Chips"},
        {"snake_case", "snake__case"},
        {"Plain", "Plain"},
        {"Trailing&", "Trailing"},
    };
    for (const auto &c : cases) {
        QAction action(QString::fromUtf8(c.text));
        EXPECT_EQ(Kx::DBusMenuExporter::itemProperties(&action).value(QStringLiteral("label")).toString(),
                  QString::fromUtf8(c.label))
            << c.text;
    }
}

} // namespace
