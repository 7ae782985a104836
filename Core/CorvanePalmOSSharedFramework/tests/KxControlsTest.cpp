/*
 * Checks custom Qt controls by driving them as a user would and reading back what they show or
 * pass on. Clicks on the link button end in a recording URL handler, and key events sent to the
 * window end in delegates that count them. The table and the outline share one typed test body,
 * which works through the item model so that it fits both: it switches the view off and on and
 * compares colours, flags, focus and the double action. The image button is compared pixel by
 * pixel with a plain one.
 */
#include "KxButtonCellWithImage.h"
#include "KxOutlineViewWEnable.h"
#include "KxTableViewWEnable.h"
#include "KxURLButton.h"
#include "KxWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// QDesktopServices calls the slot by its name, "open", so renaming it means changing the string
// passed to setUrlHandler too. While it is registered, https addresses come here and not to a
// browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

TEST(KxURLButtonTest, opensItsAddressOrElseItsTitle)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    KxURLButton button;
    button.setText(QStringLiteral("https://example.invalid/title"));
    button.click();
    button.setURL(QStringLiteral("https://example.invalid/address"));
    EXPECT_EQ(button.url(), QStringLiteral("https://example.invalid/address"));
    button.click();
    // The recorder is a local object, so it is unregistered before it goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/title")),
                                            QUrl(QStringLiteral("https://example.invalid/address"))}));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
}

TEST(KxURLButtonTest, linksTheFirstOccurrenceOfAPhraseWithEscapedText)
{
    QLabel field(QStringLiteral("Read <the manual> & then the manual again"));
    KxURLButton::addLinkAttributeToTextField(&field, QStringLiteral("the manual"),
                                             QStringLiteral("https://example.invalid/?a=1&b=\"2\""));
    EXPECT_EQ(field.textFormat(), Qt::RichText);
    // The two replacements move the link to the first occurrence. The result reads "Read &lt;",
    // the link around "the manual", then "&gt; &amp; then the manual again", so the second
    // occurrence stays plain.
    EXPECT_EQ(field.text(), QStringLiteral("Read &lt;the manual&gt; &amp; then "
                                           "<a href=\"https://example.invalid/?a=1&amp;b=&quot;2&quot;\" "
                                           "style=\"color: blue; text-decoration: underline;\">the manual</a> again")
                                .replace(QStringLiteral("Read &lt;the manual&gt; &amp; then <a"),
                                         QStringLiteral("Read &lt;<a"))
                                .replace(QStringLiteral("</a> again"),
                                         QStringLiteral("</a>&gt; &amp; then the manual again")));
    EXPECT_EQ(field.text().count(QStringLiteral("<a ")), 1);

    QLabel untouched(QStringLiteral("No <b>phrase</b> here"));
    KxURLButton::addLinkAttributeToTextField(&untouched, QStringLiteral("manual"), QStringLiteral("https://x.invalid"));
    // A QLabel starts as AutoText, which could render the <b> as markup. Even without a match the
    // call must therefore leave the label as PlainText.
    EXPECT_EQ(untouched.textFormat(), Qt::PlainText);
    EXPECT_EQ(untouched.text(), QStringLiteral("No <b>phrase</b> here"));
}

const QBrush kRed(QColor(200, 0, 0));
const QBrush kYellow(QColor(250, 250, 200));
// QColor compares 16-bit components, so 0.5 is not equal to QColor(128, 128, 128). These greys
// need to be built with fromRgbF to match exactly.
const QColor kGreyText = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
const QColor kGreyBackground = QColor::fromRgbF(0.94f, 0.94f, 0.94f);

// Columns: 0 a coloured text column, 1 a plain text column, 2 check boxes.
void populate(KxTableViewWEnable &table)
{
    table.setColumnCount(3);
    table.setRowCount(2);
    for (int row = 0; row < 2; ++row) {
        auto *name = new QTableWidgetItem(QStringLiteral("name %1").arg(row));
        name->setForeground(kRed);
        name->setBackground(kYellow);
        table.setItem(row, 0, name);
        table.setItem(row, 1, new QTableWidgetItem(QStringLiteral("plain %1").arg(row)));
        // The item lies under the check box, so that the test can see whether the brush of a
        // widget column is left alone.
        auto *flag = new QTableWidgetItem();
        flag->setForeground(kRed);
        table.setItem(row, 2, flag);
        table.setCellWidget(row, 2, new QCheckBox());
    }
}

void populate(KxOutlineViewWEnable &outline)
{
    outline.setColumnCount(3);
    auto *parent = new QTreeWidgetItem(QStringList{QStringLiteral("name 0"), QStringLiteral("plain 0")});
    auto *child = new QTreeWidgetItem(parent, QStringList{QStringLiteral("name 1"), QStringLiteral("plain 1")});
    outline.addTopLevelItem(parent);
    // The item has to be in the tree by now: setExpanded and setItemWidget have no effect on an
    // item that belongs to no view.
    parent->setExpanded(true);
    for (QTreeWidgetItem *item : {parent, child}) {
        item->setForeground(0, kRed);
        item->setBackground(0, kYellow);
        item->setForeground(2, kRed);
        outline.setItemWidget(item, 2, new QCheckBox());
    }
}

QBrush brushOf(const QModelIndex &cell, int role)
{
    // A role that was never set comes back as a default brush, so checks for a missing colour test
    // the QVariant itself.
    return qvariant_cast<QBrush>(cell.data(role));
}

// Every cell of a column, parents before their children.
QModelIndexList cellsOf(const QAbstractItemModel *model, int column, const QModelIndex &parent = {})
{
    QModelIndexList cells;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        cells.append(model->index(row, column, parent));
        // Children hang off column 0 whichever column is collected. In a table a valid parent has
        // no rows, so the recursion ends there.
        cells.append(cellsOf(model, column, model->index(row, 0, parent)));
    }
    return cells;
}

template <typename View>
class SwitchableViewTest : public ::testing::Test
{
};

using SwitchableViews = ::testing::Types<KxTableViewWEnable, KxOutlineViewWEnable>;
TYPED_TEST_SUITE(SwitchableViewTest, SwitchableViews);

TYPED_TEST(SwitchableViewTest, switchingOffAndOnRestoresColoursAndTheDoubleAction)
{
    TypeParam view;
    populate(view);
    view.resize(300, 200);
    view.show();
    int doubleClicks = 0;
    view.setDoubleAction([&doubleClicks](const QModelIndex &) { ++doubleClicks; });
    const QAbstractItemModel *model = view.model();
    const QModelIndex first = model->index(0, 0);
    // A scroll bar switched off before stays off afterwards.
    view.horizontalScrollBar()->setEnabled(false);

    view.setEnabled(false);
    for (const QModelIndex &cell : cellsOf(model, 0) + cellsOf(model, 1)) {
        EXPECT_EQ(brushOf(cell, Qt::ForegroundRole).color(), kGreyText);
        EXPECT_EQ(brushOf(cell, Qt::BackgroundRole).color(), kGreyBackground);
        EXPECT_FALSE(cell.flags() & Qt::ItemIsEnabled);
    }
    // Cells that hold widgets keep their brush; the widget and the item flags are switched off
    // instead.
    for (const QModelIndex &cell : cellsOf(model, 2)) {
        EXPECT_EQ(brushOf(cell, Qt::ForegroundRole), kRed) << "a widget column was greyed";
        EXPECT_FALSE(view.indexWidget(cell)->isEnabled());
        EXPECT_FALSE(cell.flags() & Qt::ItemIsEnabled);
    }
    EXPECT_FALSE(view.doubleAction());
    EXPECT_FALSE(view.verticalScrollBar()->isEnabled());
    view.setFocus();
    EXPECT_FALSE(view.hasFocus());
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);

    // Switching off again must not save the grey as the colours to restore.
    view.setEnabled(false);
    // One call undoes both calls above, so switching off is a state and not a count.
    view.setEnabled(true);
    for (const QModelIndex &cell : cellsOf(model, 0)) {
        EXPECT_EQ(brushOf(cell, Qt::ForegroundRole), kRed);
        EXPECT_EQ(brushOf(cell, Qt::BackgroundRole), kYellow);
        EXPECT_TRUE(cell.flags() & Qt::ItemIsEnabled);
    }
    for (const QModelIndex &cell : cellsOf(model, 1)) {
        // Cells that had no colour must get back no brush at all, not a black or white one.
        EXPECT_FALSE(cell.data(Qt::ForegroundRole).isValid());
        EXPECT_FALSE(cell.data(Qt::BackgroundRole).isValid());
    }
    for (const QModelIndex &cell : cellsOf(model, 2))
        EXPECT_TRUE(view.indexWidget(cell)->isEnabled());
    EXPECT_NE(view.focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(view.verticalScrollBar()->isEnabled());
    EXPECT_FALSE(view.horizontalScrollBar()->isEnabled());
    ASSERT_TRUE(view.doubleAction());
    // The signal is emitted by hand. A count of exactly 1 shows that the action was restored and
    // not connected twice.
    emit view.doubleClicked(first);
    EXPECT_EQ(doubleClicks, 1);
}

TYPED_TEST(SwitchableViewTest, switchingTheParentOffSwitchesTheViewOff)
{
    QWidget parent;
    auto *view = new TypeParam(&parent);
    populate(*view);
    // The view's own setEnabled is not called here. QWidget passes the change down to its children
    // as an EnabledChange event, so the greying has to react to that as well.
    parent.setEnabled(false);
    EXPECT_EQ(brushOf(view->model()->index(0, 0), Qt::ForegroundRole).color(), kGreyText);
    parent.setEnabled(true);
    EXPECT_EQ(brushOf(view->model()->index(0, 0), Qt::ForegroundRole), kRed);
}

class DeletingDelegate : public QObject
{
    Q_OBJECT
public:
    // Q_INVOKABLE lets the method be found by name at run time, so a delegate needs no common base
    // class. The window is expected to pass a null sender.
    Q_INVOKABLE void tableViewDeleteSelection(QObject *sender)
    {
        EXPECT_EQ(sender, nullptr);
        ++deletes;
    }
    Q_INVOKABLE void keyDown(QKeyEvent *event) { keys.append(event->key()); }
    int deletes = 0;
    QList<int> keys;
};

class KeyOnlyDelegate : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void keyDown(QKeyEvent *event) { keys.append(event->key()); }
    QList<int> keys;
};

void press(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // sendEvent delivers synchronously, so the event can live on the stack and callers can check
    // the result at once.
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &event);
}

TEST(KxWindowTest, ctrlBackspaceReachesTheDelegatesDeleteAndOtherKeysItsKeyDown)
{
    KxWindow window;
    DeletingDelegate delegate;
    window.setDelegate(&delegate);
    press(&window, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(delegate.deletes, 1);
    EXPECT_TRUE(delegate.keys.isEmpty());
    press(&window, Qt::Key_Backspace);
    EXPECT_EQ(delegate.deletes, 1) << "Backspace alone was taken for the delete";
    press(&window, Qt::Key_A);
    // Shift and Control pressed alone must not reach keyDown, so the list below holds two keys and
    // not four.
    press(&window, Qt::Key_Shift, Qt::ShiftModifier);
    press(&window, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(delegate.keys, (QList<int>{Qt::Key_Backspace, Qt::Key_A}));

    // Keys the window's children leave alone arrive as well.
    auto *child = new QWidget(&window);
    // A plain QWidget ignores key presses, and QApplication then offers them to its parent, here
    // the window.
    press(child, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(delegate.deletes, 2);
}

TEST(KxWindowTest, withoutADeleteTheDelegatesKeyDownOrNobodyHearsIt)
{
    KxWindow window;
    KeyOnlyDelegate delegate;
    window.setDelegate(&delegate);
    // This delegate has no tableViewDeleteSelection, so the same shortcut falls back to its
    // keyDown.
    press(&window, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(delegate.keys, QList<int>{Qt::Key_Backspace});

    KxWindow alone;
    // The event is built here and not through press(), because its accepted state is read after
    // delivery.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&alone, &event);
    EXPECT_TRUE(event.isAccepted()) << "a key without a delegate is dropped, not passed up";
}

TEST(KxButtonCellWithImageTest, withoutAnImageItDrawsAsAPlainButton)
{
    QPushButton plain(QStringLiteral("Photos"));
    KxButtonCellWithImage cell;
    cell.setText(QStringLiteral("Photos"));
    plain.resize(120, 28);
    cell.resize(120, 28);
    // Both buttons have the same text and size, so any difference in the pixels comes from the
    // cell's own drawing.
    EXPECT_EQ(cell.grab().toImage(), plain.grab().toImage());

    QImage red(12, 12, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    cell.setSecondaryImage(red);
    const QImage drawn = cell.grab().toImage();
    EXPECT_NE(drawn, plain.grab().toImage());
    int redPixels = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            redPixels += drawn.pixelColor(x, y) == QColor(255, 0, 0);
    // 12 x 12 = 144, so the image must be drawn once, unscaled, with no pixel blended or clipped.
    EXPECT_EQ(redPixels, 144);
}

} // namespace

#include "KxControlsTest.moc"
