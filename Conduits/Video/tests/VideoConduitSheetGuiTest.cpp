// The settings sheet on the offscreen platform, driven as a user would.
// With CORVANE_SCREENSHOT set, the sheet is also saved there as an image.

#include "TestEnvironment.h"
#include "UserManager.h"
#include "VideoConduit.h"
#include "VideoConduitPrefs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Runs the sheet and, once it is up, `steps` on it; the steps must close it.
QVariantMap runSheet(VideoConduit &conduit, const std::function<void(QDialog *)> &steps)
{
    QTimer::singleShot(0, [&] {
        auto *sheet = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(sheet);
        QCOMPARE(sheet->objectName(), QStringLiteral("VideoConduit"));
        steps(sheet);
        if (sheet->isVisible()) // a failed step must not leave the test hanging
            sheet->reject();
    });
    return conduit.configureConduitAndReturnSettings(nullptr, VideoConduitPrefs::readSettingsForConduit());
}

template <typename T> T *child(QDialog *sheet, const char *name)
{
    return sheet->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

namespace Kx::Test {
void prepareEnvironment();
}

class VideoConduitSheetGuiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(UserManager::defaultManager()->addUser(QStringLiteral("Ada")), 0); }

    void init()
    {
        QVERIFY(VideoConduitPrefs::storeSettingsForConduit({{QStringLiteral("_import"), true},
                                                            {QStringLiteral("_importDestination"), 1},
                                                            {QStringLiteral("_exportDeviceType"), 1},
                                                            {QStringLiteral("_maxWidth"), 176}}));
    }

    void sheetShowsTheStoredSettingsAndCancelStoresNothing()
    {
        const QVariantMap before = VideoConduitPrefs::readSettingsForConduit();
        VideoConduit conduit;
        const QVariantMap answer = runSheet(conduit, [](QDialog *sheet) {
            QVERIFY(child<QCheckBox>(sheet, "importButton")->isChecked());
            QVERIFY(child<QRadioButton>(sheet, "folderButton")->isChecked());
            QCOMPARE(child<QSpinBox>(sheet, "maxWidthField")->value(), 176);
            QCOMPARE(child<QComboBox>(sheet, "deviceTypePopup")->currentIndex(), 1);
            QVERIFY(child<QLabel>(sheet, "folderLabel")->text().startsWith(QStringLiteral("Folder: \"")));
            child<QCheckBox>(sheet, "importButton")->click();
            child<QCheckBox>(sheet, "exportButton")->click();
            child<QPushButton>(sheet, "cancelButton")->click();
        });
        QCOMPARE(VideoConduitPrefs::readSettingsForConduit(), before);
        QCOMPARE(answer.value(QStringLiteral("_import")).toBool(), true);
        QCOMPARE(conduit._import, true);
        QCOMPARE(conduit._export, false);
    }

    void okStoresWhatTheSheetShowsWithTheFolderAbbreviated()
    {
        VideoConduit conduit;
        runSheet(conduit, [](QDialog *sheet) {
            child<QCheckBox>(sheet, "exportButton")->click();
            child<QCheckBox>(sheet, "deleteAfterImportButton")->click();
            child<QComboBox>(sheet, "deviceTypePopup")->setCurrentIndex(0);
            const QString shots = qEnvironmentVariable("CORVANE_SCREENSHOT");
            if (!shots.isEmpty())
                sheet->grab().save(shots);
            child<QPushButton>(sheet, "okButton")->click();
        });
        const QVariantMap stored = VideoConduitPrefs::readSettingsForConduit();
        QCOMPARE(stored.value(QStringLiteral("_export")).toBool(), true);
        QCOMPARE(stored.value(QStringLiteral("_deleteAfterImport")).toBool(), true);
        QCOMPARE(stored.value(QStringLiteral("_exportDeviceType")).toInt(), 0);
        QCOMPARE(stored.value(QStringLiteral("_maxWidth")).toInt(), 176);
        QVERIFY(stored.value(QStringLiteral("_importToFolderPath")).toString().startsWith(QLatin1Char('~')));
        // No album to select: the key is left out.
        QVERIFY(!stored.contains(QStringLiteral("_importToAlbumID")));
    }
};

// As QTEST_MAIN, with the temporary home every test process gets.
int main(int argc, char **argv)
{
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    VideoConduitSheetGuiTest test;
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "VideoConduitSheetGuiTest.moc"
