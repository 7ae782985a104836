/*
 * Sends synthetic drag events to a text field and a box that accept dropped files, and checks what
 * they accept, highlight and pass on. Paths travel as local file URLs in a QMimeData, through the
 * control under test, to a target object that records each list it is handed. The fixture supplies
 * two real folders and one real file, because acceptance can depend on what a path refers to.
 * Highlighting may be passed to another control, which gets its own test.
 */
#include "KxBoxWithFileDrop.h"
#include "KxTextFieldWithFileDrop.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

class DropTarget : public QObject
{
    Q_OBJECT
public:
    // Q_INVOKABLE registers the method with the meta-object, so it can be called by name on a
    // plain QObject. Each call appends one list, so the size of received counts the drops
    // delivered.
    Q_INVOKABLE void handleFileDrag(const QStringList &paths) { received.append(paths); }
    QList<QStringList> received;
};

// Answers no handleFileDrag.
class DeafTarget : public QObject
{
    Q_OBJECT
};

std::unique_ptr<QMimeData> filesDrag(const QStringList &paths)
{
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    mime->setUrls(urls);
    return mime;
}

// Enters and drops as the desktop would; answers whether each was taken.
struct DragOutcome {
    bool entered = false;
    bool highlightedWhileOver = false;
    bool dropped = false;
};

// The drop is sent even when the enter was refused, so the control's drop handling has to judge
// the data for itself. Both events only point at mime, which must stay alive until this returns; a
// temporary in the caller's expression does.
template <typename Control>
DragOutcome dragAndDrop(Control &control, const QMimeData &mime)
{
    DragOutcome outcome;
    const QPoint where(4, 4);
    QDragEnterEvent enter(where, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&control, &enter);
    outcome.entered = enter.isAccepted();
    // Read between the two events, because a drop is expected to clear the highlight.
    outcome.highlightedWhileOver = control.isHighlighted();
    QDropEvent drop(QPointF(where), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Starting as not accepted means that an accepted event afterwards is the control's own doing.
    drop.setAccepted(false);
    QApplication::sendEvent(&control, &drop);
    outcome.dropped = drop.isAccepted();
    return outcome;
}

class KxFileDropControlTest : public ::testing::Test
{
protected:
    // Each test gets a fresh temporary directory. A failed assertion here keeps the test body from
    // running against missing folders.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(folderA()));
        ASSERT_TRUE(QDir().mkpath(folderB()));
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QString folderA() const { return mRoot.filePath(QStringLiteral("Photos")); }
    QString folderB() const { return mRoot.filePath(QStringLiteral("Music")); }
    QString filePath() const { return mRoot.filePath(QStringLiteral("notes.txt")); }

    QTemporaryDir mRoot;
};

TEST_F(KxFileDropControlTest, singleItemFieldRefusesTwoFolders)
{
    KxTextFieldWithFileDrop field;
    DropTarget target;
    field.setTarget(&target);
    field.setAcceptSingleFile(true);

    const auto two = filesDrag({folderA(), folderB()});
    const DragOutcome refused = dragAndDrop(field, *two);
    EXPECT_FALSE(refused.entered);
    EXPECT_FALSE(refused.highlightedWhileOver);
    EXPECT_FALSE(refused.dropped);
    EXPECT_TRUE(target.received.isEmpty());

    const auto one = filesDrag({folderA()});
    const DragOutcome taken = dragAndDrop(field, *one);
    EXPECT_TRUE(taken.entered);
    EXPECT_TRUE(taken.highlightedWhileOver);
    EXPECT_TRUE(taken.dropped);
    EXPECT_FALSE(field.isHighlighted()) << "the highlight outlived the drop";
    ASSERT_EQ(target.received.size(), 1);
    EXPECT_EQ(target.received[0], QStringList{folderA()});
}

// One plain file spoils the whole drag, even beside a folder. A path that does not exist is no
// plain file, so it passes and reaches the target along with the folder.
TEST_F(KxFileDropControlTest, foldersOnlyBoxTakesFoldersAndMissingPaths)
{
    KxBoxWithFileDrop box;
    DropTarget target;
    box.setTarget(&target);
    box.setDirectoriesOnly(true);

    EXPECT_FALSE(dragAndDrop(box, *filesDrag({filePath()})).dropped);
    EXPECT_FALSE(dragAndDrop(box, *filesDrag({folderA(), filePath()})).dropped);
    EXPECT_TRUE(target.received.isEmpty());

    EXPECT_TRUE(dragAndDrop(box, *filesDrag({folderA()})).dropped);
    const QString missing = mRoot.filePath(QStringLiteral("gone"));
    EXPECT_TRUE(dragAndDrop(box, *filesDrag({folderB(), missing})).dropped);
    ASSERT_EQ(target.received.size(), 2);
    EXPECT_EQ(target.received[0], QStringList{folderA()});
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(target.received[1], (QStringList{folderB(), missing}));
}

TEST_F(KxFileDropControlTest, dragsWithoutLocalFilesAreRefused)
{
    KxTextFieldWithFileDrop field;
    DropTarget target;
    field.setTarget(&target);
    QMimeData text;
    text.setText(QStringLiteral("plain words"));
    EXPECT_FALSE(dragAndDrop(field, text).entered);
    // This drag does carry a URL, but one without a local path, so having URLs is not enough to be
    // accepted.
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.invalid/a.prc"))});
    EXPECT_FALSE(dragAndDrop(field, remote).dropped);
    EXPECT_TRUE(target.received.isEmpty());
}

TEST_F(KxFileDropControlTest, highlightGoesToTheNamedViewUnlessItNamesBack)
{
    KxTextFieldWithFileDrop field;
    KxBoxWithFileDrop box;
    field.setHighlightView(&box);
    const auto drag = filesDrag({folderA()});
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &enter);
    EXPECT_TRUE(box.isHighlighted());
    EXPECT_FALSE(field.isHighlighted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&field, &leave);
    EXPECT_FALSE(box.isHighlighted());

    // Now each control names the other, and passing the highlight on would lead in a circle. Each
    // therefore lights itself when a drag enters it.
    box.setHighlightView(&field);
    QDragEnterEvent again(QPoint(2, 2), Qt::CopyAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &again);
    EXPECT_TRUE(field.isHighlighted());
    EXPECT_FALSE(box.isHighlighted());
    QDragEnterEvent onBox(QPoint(2, 2), Qt::CopyAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &onBox);
    EXPECT_TRUE(box.isHighlighted());
}

// Entering looks at the dragged data and not at the target, so it succeeds here. The drop is
// accepted only if the target could be called, which fails both for an object without the method
// and for no target.
TEST_F(KxFileDropControlTest, targetWithoutHandlerFailsTheDrop)
{
    KxTextFieldWithFileDrop field;
    DeafTarget deaf;
    field.setTarget(&deaf);
    const DragOutcome outcome = dragAndDrop(field, *filesDrag({filePath()}));
    EXPECT_TRUE(outcome.entered);
    EXPECT_FALSE(outcome.dropped);

    KxTextFieldWithFileDrop noTarget;
    EXPECT_FALSE(dragAndDrop(noTarget, *filesDrag({filePath()})).dropped);
}

TEST_F(KxFileDropControlTest, highlightIsAFrameInTheHighlightColour)
{
    KxBoxWithFileDrop box;
    box.resize(120, 80);
    // The colour is set before both pictures are taken, so the highlight is the only difference
    // between them.
    QPalette palette = box.palette();
    palette.setColor(QPalette::Highlight, QColor(10, 200, 30));
    box.setPalette(palette);
    const QImage plain = box.grab().toImage();
    box.setHighlight(true);
    const QImage framed = box.grab().toImage();
    // In a box of 120 by 80, (1, 40) lies on the left edge, (60, 1) on the top edge and (60, 40)
    // in the centre.
    EXPECT_EQ(framed.pixelColor(1, 40), QColor(10, 200, 30));
    EXPECT_EQ(framed.pixelColor(60, 1), QColor(10, 200, 30));
    EXPECT_EQ(framed.pixelColor(60, 40), plain.pixelColor(60, 40)) << "the frame covered the inside";
}

} // namespace

#include "KxFileDropControlTest.moc"
