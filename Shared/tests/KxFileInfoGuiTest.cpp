/*
 * Qt Test program for the parts of KxFileInfo and KxNSStringExtensions that are tested under a
 * running QApplication: previews, HTML flattening, the image extension list and the folder panel.
 * Qt Test calls the private slots one by one, and AnsweringPresenter takes the panel's place so
 * that no window waits for a user. The moc file is included at the end because the Q_OBJECT class
 * is defined in this source file and has no header.
 */
#include "KxFileInfo.h"
#include "KxNSStringExtensions.h"
#include "OpenPanelPresenter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace Kx::Test {
void prepareEnvironment();
void finishEnvironment();
}

namespace {

// Records the request and returns a prepared answer at once. An unset answer stands for a panel
// closed without a choice.
class AnsweringPresenter : public Kx::OpenPanelPresenter
{
public:
    std::optional<QStringList> runModal(const Kx::OpenPanelRequest &request) override
    {
        asked = request;
        return answer;
    }
    Kx::OpenPanelRequest asked;
    std::optional<QStringList> answer;
};

} // namespace

class KxFileInfoGuiTest : public QObject
{
    Q_OBJECT

private slots:
    void previewIsTheImageOrAnIcon()
    {
        QTemporaryDir dir;
        QImage image(7, 5, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(dir.filePath(QStringLiteral("picture.png"))));
        QFile text(dir.filePath(QStringLiteral("notes.txt")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("plain");
        // Closing writes out the buffered bytes before the preview looks at the file.
        text.close();

        // An image is shown at its own size, another file as a 128 by 128 icon, and a missing file
        // gives a null preview.
        QCOMPARE(KxFileInfo(dir.filePath(QStringLiteral("picture.png"))).preview().size(), QSize(7, 5));
        QCOMPARE(KxFileInfo(dir.filePath(QStringLiteral("notes.txt"))).preview().size(), QSize(128, 128));
        QVERIFY(KxFileInfo(dir.filePath(QStringLiteral("missing"))).preview().isNull());
    }

    // Qt Test runs the slot of the same name without _data once for each row added here.
    void flattenHTMLGivesPlainText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("plain");
        QTest::newRow("markup") << QStringLiteral("<p><b>a</b> &amp; b</p>") << QStringLiteral("a & b");
        QTest::newRow("empty") << QString(QLatin1String("")) << QString(QLatin1String(""));
        // This character does not exist in Mac Roman, so a conversion through that encoding would
        // lose it.
        QTest::newRow("short-outside-mac-roman") << QStringLiteral("\u4E2D") << QStringLiteral("\u4E2D");
    }
    void flattenHTMLGivesPlainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, plain);
        QCOMPARE(KxNSStringExtensions::flattenHTML(html), plain);
    }

    void imageExtensionsAreBuiltOnTheMainThread()
    {
        QString fromWorker;
        // The lambda writes to a local variable by reference, so the variable must outlive the
        // thread and is read only after the thread has finished.
        QThread *worker = QThread::create(
            [&] { fromWorker = KxNSStringExtensions::stringByDeletingImageExtension(QStringLiteral("Photo.JPG")); });
        worker->start();
        // QTRY_VERIFY keeps handling events while it waits. Blocking here with wait() would hang
        // if the worker needs the main thread to build the list.
        QTRY_VERIFY(worker->isFinished());
        delete worker;
        QCOMPARE(fromWorker, QStringLiteral("Photo"));
        QCOMPARE(KxNSStringExtensions::stringByDeletingImageExtension(QStringLiteral("pic.png")), QStringLiteral("pic"));
        // An extension that is not an image's is left on; for images the case does not matter, as
        // Photo.JPG shows.
        QCOMPARE(KxNSStringExtensions::stringByDeletingImageExtension(QStringLiteral("a.txt")), QStringLiteral("a.txt"));
    }

    void chooseFolderGoesThroughThePresenter()
    {
        AnsweringPresenter presenter;
        // install hands back the former presenter. It is put back at the end because this one
        // lives on the stack.
        Kx::OpenPanelPresenter *previous = Kx::OpenPanelPresenter::install(&presenter);
        presenter.answer = QStringList{QStringLiteral("/chosen/folder")};
        const std::optional<KxFileInfo> chosen =
            KxFileInfo::chooseFolderWithPrompt(QStringLiteral("Pick"), QStringLiteral("/start"));
        QVERIFY(chosen);
        QCOMPARE(chosen->path(), QStringLiteral("/chosen/folder"));
        QCOMPARE(presenter.asked.prompt, QStringLiteral("Pick"));
        QCOMPARE(presenter.asked.startFolder, QStringLiteral("/start"));
        QVERIFY(presenter.asked.canChooseFolders && !presenter.asked.canChooseFiles);
        QVERIFY(presenter.asked.canCreateFolders && presenter.asked.resolvesAliases);
        QVERIFY(!presenter.asked.allowsMultipleSelection);
        // With no answer, the caller gets no folder. This call also uses an empty item as the
        // start folder instead of a path.
        presenter.answer.reset();
        QVERIFY(!KxFileInfo::chooseFolderWithPrompt(QStringLiteral("Pick"), KxFileInfo()));
        Kx::OpenPanelPresenter::install(previous);
    }
};

// As QTEST_MAIN, with the temporary home every test process gets.
int main(int argc, char **argv)
{
    // Comes before QApplication, which already reads environment variables while it is
    // constructed.
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    KxFileInfoGuiTest test;
    // The number of failures is kept so that the clean-up can run before it becomes the exit code.
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "KxFileInfoGuiTest.moc"
