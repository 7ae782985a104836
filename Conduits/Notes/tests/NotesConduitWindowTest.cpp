// The settings window, shown for real on the offscreen platform.

#include "Bundle.h"
#include "KeyedArchive.h"
#include "KxLessThanMaxCategories.h"
#include "NotesCategoryModel.h"
#include "NotesConduit.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

QVariantMap category(const QString &title, const QString &uuid)
{
    // The title doubles as the safe title, while the uuid is the identity: tests that rename a
    // category change the first argument and keep the second.
    return {{QStringLiteral("title"), title}, {QStringLiteral("safe_title"), title}, {QStringLiteral("uuid"), uuid}};
}

class WindowConduit : public NotesConduit
{
public:
    WindowConduit()
    {
        // A bundle that fails to open leaves mConduitBundle as the base class made it, and no
        // failure is recorded here.
        const auto bundle = Kx::Bundle::open(QStringLiteral(NOTES_BUNDLE));
        if (bundle)
            mConduitBundle = *bundle;
    }
};

} // namespace

namespace Kx::Test {
void prepareEnvironment();
}

class NotesConduitWindowTest : public QObject
{
    Q_OBJECT

private:
    QString settingsPath() const
    {
        // The path lies inside the folder of the user at 0, so it makes sense only after init()
        // has seen to it that a user exists.
        QString folder;
        UserManager::defaultManager()->copyUserDirectoryString(0, &folder);
        return QDir(folder).filePath(QStringLiteral("Conduit Settings/Kestrix Notes Conduit Settings.plist"));
    }
    // Categories and selection go into one keyed archive, which is then stored as a data value
    // inside the XML property list. A failing QVERIFY leaves only this helper, so the calling test
    // still runs on, already marked as failed.
    void writeSettings(int syncCategories, const QVariantList &categories, const QVariantList &selected)
    {
        QString folder;
        UserManager::defaultManager()->copyUserDirectoryString(0, &folder);
        QDir().mkpath(QDir(folder).filePath(QStringLiteral("Conduit Settings")));
        const auto archive = Kx::archivedDataWithRootObject(QVariantMap{
            {QStringLiteral("Categories"), categories}, {QStringLiteral("CategoriesToSync"), selected}});
        QVERIFY(archive);
        QVERIFY(Kx::writePropertyListFile(settingsPath(),
                                          QVariantMap{{QStringLiteral("SyncCategories"), syncCategories},
                                                      {QStringLiteral("CategoriesInfo"), *archive}},
                                          Kx::PropertyListFormat::Xml));
    }
    // Reads the file anew on each call, so a check sees what the window saved and not what the
    // conduit holds in memory. A missing file gives an empty map, in which an absent key reads as
    // false or 0.
    QVariantMap settings() const
    {
        const auto plist = Kx::readPropertyListFile(settingsPath());
        return plist ? plist->toMap() : QVariantMap();
    }
    // Opens the window and, once it shows, runs `act` on it.
    void runWindow(WindowConduit &conduit, const std::function<void(QDialog *)> &act)
    {
        // The timer is queued before configureConduit() because that call does not return until
        // the window is done. It fires inside the window's event loop, where QTRY_VERIFY keeps
        // processing events until the window is visible. `act` therefore has to end by closing the
        // window with OK or Cancel.
        QTimer::singleShot(0, &conduit, [&conduit, act] {
            QTRY_VERIFY(conduit.configureWindow() && conduit.configureWindow()->isVisible());
            act(conduit.configureWindow());
        });
        conduit.configureConduit(nullptr, QString(), nullptr);
    }
    static void pressOK(QDialog *window)
    {
        // Finds the button by its standard role, so its label or language does not matter.
        window->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    }

private slots:
    void init()
    {
        UserManager::releaseManager();
        // The user folder outlives the manager released above, so a user left by an earlier test
        // is used again and not added twice.
        if (UserManager::defaultManager()->numUsers() == 0)
            QCOMPARE(UserManager::defaultManager()->addUser(QStringLiteral("Ada")), 0);
        // Without this a test that writes no settings would start from those of the test before
        // it.
        QFile::remove(settingsPath());
    }
    void cleanup() { UserManager::releaseManager(); }

    void okWithoutChangesForcesNoRefresh()
    {
        const QVariantList all{category("Business", "u1"), category("Personal", "u2")};
        // SyncCategories 1 means that only selected categories sync, and 0 means all of them. Here
        // one of two categories is selected.
        writeSettings(1, all, {all[0]});
        WindowConduit conduit;
        runWindow(conduit, pressOK);
        QCOMPARE(settings().value(QStringLiteral("force refresh sync")).toBool(), false);

        // The same conduit opens its window a second time. Ticking row 1, "Personal", changes the
        // selection from one category to two, and that alone turns the flag on.
        runWindow(conduit, [](QDialog *window) {
            auto *list = window->findChild<QListView *>(QStringLiteral("categoriesMatrix"));
            list->model()->setData(list->model()->index(1, 0), Qt::Checked, Qt::CheckStateRole);
            pressOK(window);
        });
        QCOMPARE(settings().value(QStringLiteral("force refresh sync")).toBool(), true);
    }

    void switchingToAllCategoriesForcesARefresh()
    {
        const QVariantList all{category("Business", "u1")};
        // The only category is already selected, so the set of categories stays the same and just
        // the change of mode from 1 to 0 can cause the refresh.
        writeSettings(1, all, all);
        WindowConduit conduit;
        runWindow(conduit, [](QDialog *window) {
            window->findChild<QRadioButton *>(QStringLiteral("syncAllCategoriesRadio"))->click();
            pressOK(window);
        });
        QCOMPARE(settings().value(QStringLiteral("SyncCategories")).toInt(), 0);
        QCOMPARE(settings().value(QStringLiteral("force refresh sync")).toBool(), true);
    }

    void entourageSyncsAllCategories()
    {
        writeSettings(1, {category("Business", "u1")}, {category("Business", "u1")});
        WindowConduit conduit;
        // The spy has to exist before the window opens, or signals sent while it is in use would
        // be missed.
        QSignalSpy changed(&conduit, &NotesConduit::canSyncSelectedCategoriesChanged);
        runWindow(conduit, [](QDialog *window) {
            // Entry 1 of the pop-up is stored as SyncWithApp 1. Choosing it disables the radio
            // button for selected categories at once, before OK.
            window->findChild<QComboBox *>(QStringLiteral("syncAppPopUp"))->setCurrentIndex(1);
            QVERIFY(!window->findChild<QRadioButton *>(QStringLiteral("syncSelectedCategoriesRadio"))->isEnabled());
            pressOK(window);
        });
        QVERIFY(!conduit.canSyncSelectedCategories());
        // The settings began with SyncCategories 1, so this shows that the choice of application
        // overrides the stored mode.
        QVERIFY(conduit.syncAllCategories());
        QVERIFY(changed.count() >= 1);
        QCOMPARE(settings().value(QStringLiteral("SyncWithApp")).toInt(), 1);
    }

    void theLimitIsSixteenCategories()
    {
        // The limit is inclusive, whatever "less than" in the name suggests: 16 passes and 17 does
        // not.
        QCOMPARE(KxLessThanMaxCategories::transformedValue(16).toBool(), true);
        QCOMPARE(KxLessThanMaxCategories::transformedValue(17).toBool(), false);
        QVariantList all;
        // Two-digit titles, C00 to C16, sort the same by text as by number, so row 16 is the
        // unselected category even in a list sorted by title.
        for (int i = 0; i < 17; ++i)
            all << category(QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("u%1").arg(i));
        writeSettings(1, all, all.mid(0, 16));
        WindowConduit conduit;
        QVERIFY(!conduit.tooManyCategories());
        runWindow(conduit, [](QDialog *window) {
            QPushButton *ok =
                window->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
            QVERIFY(ok->isEnabled());
            auto *list = window->findChild<QListView *>(QStringLiteral("categoriesMatrix"));
            // Brings the count from 16 to 17. The button has to follow the model right away, since
            // the window is still open.
            list->model()->setData(list->model()->index(16, 0), Qt::Checked, Qt::CheckStateRole);
            QVERIFY2(!ok->isEnabled(), "17 selected categories cannot be confirmed");
            // OK is disabled by now, so Cancel is what ends the window and lets configureConduit()
            // return.
            window->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Cancel)->click();
        });
    }

    void aRenamedCategoryStaysSelected()
    {
        NotesCategoryModel model;
        model.setCategories({category("Work", "u1"), category("Home", "u2")});
        model.setSelectedCategories({category("Work", "u1")});
        // The new list carries "Office" under the uuid that "Work" had, so the selection follows
        // the uuid and takes over the new title.
        model.setCategories({category("Office", "u1"), category("Home", "u2")});
        QCOMPARE(model.selectedCategories(), (QVariantList{category("Office", "u1")}));
        // Now u1 is gone from the list, and a selected category that no longer exists is dropped,
        // leaving a count of 0.
        model.setCategories({category("Elsewhere", "u9"), category("Home", "u2")});
        QCOMPARE(model.selectedCount(), 0);
    }

    void theResetButtonNeedsAlt()
    {
        WindowConduit conduit;
        runWindow(conduit, [](QDialog *window) {
            // A child of a hidden window is never visible, so the check means something only
            // because runWindow() waits for the window to show first.
            QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("resetSyncHistory"))->isVisible());
            pressOK(window);
        });
    }
};

// As QTEST_MAIN, with the temporary home every test process gets.
int main(int argc, char **argv)
{
    // Has to come before QApplication, which reads its environment while it is constructed.
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    NotesConduitWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "NotesConduitWindowTest.moc"
