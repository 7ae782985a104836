// The settings sheet on the offscreen platform, driven as a user would.
// With CORVANE_SCREENSHOT set, the sheet is also saved there as an image.

#include "PhotosConduit.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

std::optional<QVariantMap> runSheet(PhotosConduit &conduit, const std::function<void(QDialog *)> &steps)
{
    QTimer::singleShot(0, [&] {
        auto *sheet = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(sheet);
        QCOMPARE(sheet->objectName(), QStringLiteral("PhotosConduit"));
        steps(sheet);
        if (sheet->isVisible())
            sheet->reject();
    });
    return conduit.configureConduitAndReturnSettings(nullptr, conduit.readSettingsForConduit());
}

template <typename T> T *child(QDialog *sheet, const char *name)
{
    return sheet->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

namespace Kx::Test {
void prepareEnvironment();
}

class PhotosConduitSheetGuiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(UserManager::defaultManager()->addUser(QStringLiteral("Ada")), 0); }

    void cancelAnswersNothingAndOkAnswersWhatTheSheetShows()
    {
        PhotosConduit conduit;
        QVERIFY(conduit.storeSettingsForConduit({{QStringLiteral("Download photos from handheld"), 1},
                                                 {QStringLiteral("Sync every connection"), 0},
                                                 {QStringLiteral("Sync frequency"), 0}}));
        const auto cancelled = runSheet(conduit, [](QDialog *sheet) {
            QVERIFY(child<QCheckBox>(sheet, "downloadFromHandheldButton")->isChecked());
            QVERIFY(child<QRadioButton>(sheet, "folderCell")->isChecked());
            QVERIFY(!child<QCheckBox>(sheet, "downloadToHandheldButton")->isEnabled());
            child<QCheckBox>(sheet, "removeButton")->click();
            child<QPushButton>(sheet, "cancelButton")->click();
        });
        QVERIFY(!cancelled);

        const auto answer = runSheet(conduit, [](QDialog *sheet) {
            // The frequency cell with 0 hours: every connection after all.
            QVERIFY(child<QRadioButton>(sheet, "frequencyCell")->isChecked());
            child<QSpinBox>(sheet, "frequencyField")->setValue(0);
            child<QCheckBox>(sheet, "removeButton")->click();
            const QString shots = qEnvironmentVariable("CORVANE_SCREENSHOT");
            if (!shots.isEmpty())
                sheet->grab().save(shots);
            child<QPushButton>(sheet, "okButton")->click();
        });
        QVERIFY(answer);
        QCOMPARE(answer->value(QStringLiteral("Remove Photos After Downloading")).toInt(), 1);
        QCOMPARE(answer->value(QStringLiteral("Sync every connection")).toInt(), 1);
        QCOMPARE(answer->value(QStringLiteral("Sync Option")).toInt(), 1);
        QCOMPARE(answer->value(QStringLiteral("Card Type")).toInt(), 0);
    }
};

int main(int argc, char **argv)
{
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    PhotosConduitSheetGuiTest test;
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "PhotosConduitSheetGuiTest.moc"
