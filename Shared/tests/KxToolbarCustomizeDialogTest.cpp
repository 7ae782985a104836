/*
 * Drives the toolbar customizing dialog without showing it and compares its list of identifiers
 * with the expected sets. The tests share one settings store in a temporary folder, and the stored
 * key is cleared before each run so that a test begins as a fresh user. Edits go through the
 * dialog's own methods, while the list widget is looked up by object name to check labels and to
 * set the insertion point. Accepting is then checked through the signal, the stored value and a
 * second store over the same folder.
 */
#include "KxToolbarCustomizeDialog.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace Kx::Test {
void prepareEnvironment();
void finishEnvironment();
}

namespace {

const QString kKey = QStringLiteral("Test Toolbar Identifier");
const QString kSeparator = QLatin1String(KxToolbarCustomizeDialog::kSeparatorItemIdentifier);
const QString kFlexible = QLatin1String(KxToolbarCustomizeDialog::kFlexibleSpaceItemIdentifier);
const QString kCustomize = QLatin1String(KxToolbarCustomizeDialog::kCustomizeItemIdentifier);

// A default set holding a separator the palette does not offer, as the
// applications' toolbars do.
const QStringList kDefaults{QStringLiteral("new"), kSeparator, QStringLiteral("delete"), kFlexible, kCustomize};
const QStringList kAllowed{QStringLiteral("new"), QStringLiteral("delete"), QStringLiteral("export"), kSeparator,
                           kFlexible, kCustomize};

// Describes just the three application items. The separator, flexible space and customize entries
// have no description here, yet the dialog must still label them, as the check for "Separator"
// shows.
QList<KxToolbarItemDescription> descriptions()
{
    return {{QStringLiteral("new"), QStringLiteral("New"), {}},
            {QStringLiteral("delete"), QStringLiteral("Delete"), {}},
            {QStringLiteral("export"), QStringLiteral("Export"), {}}};
}

} // namespace

class KxToolbarCustomizeDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. The folder outlives the
    // single tests, so without the removal a list stored by one row would be read by the next.
    void init()
    {
        mDefaults = std::make_unique<Kx::UserDefaults>(QStringLiteral("test.toolbar"), mFolder.path());
        mDefaults->removeObjectForKey(kKey);
    }

    void freshUserGetsTheDefaultSet()
    {
        KxToolbarCustomizeDialog dialog(descriptions(), kDefaults, kAllowed, kKey, mDefaults.get());
        QCOMPARE(dialog.identifiers(), kDefaults);
        QCOMPARE(dialog.availableIdentifiers(), kAllowed);
        auto *toolbar = dialog.findChild<QListWidget *>(QStringLiteral("toolbarItems"));
        QVERIFY(toolbar);
        QCOMPARE(toolbar->item(0)->text(), QStringLiteral("New"));
        QCOMPARE(toolbar->item(1)->text(), QStringLiteral("Separator"));
    }

    void storedListsAreReadLeniently_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("kept order")
            << QVariant(QStringList{QStringLiteral("export"), QStringLiteral("new")})
            << QStringList{QStringLiteral("export"), QStringLiteral("new")};
        // Repeats are judged by kind: the second "new" goes, but both separators stay, since a
        // toolbar may hold several. Five stored entries thus become three.
        QTest::newRow("unknown and repeated dropped, separators kept")
            << QVariant(QStringList{QStringLiteral("new"), QStringLiteral("bogus"), kSeparator, QStringLiteral("new"),
                                    kSeparator})
            << QStringList{QStringLiteral("new"), kSeparator, kSeparator};
        // A lone string must not pass as a list of one entry, although QVariant would convert it
        // to one.
        QTest::newRow("not a list") << QVariant(QStringLiteral("new")) << kDefaults;
        QTest::newRow("list of numbers") << QVariant(QVariantList{1, 2}) << kDefaults;
        // An empty list is a valid choice and stays empty, unlike a value of the wrong type, which
        // falls back to the defaults.
        QTest::newRow("empty toolbar") << QVariant(QStringList{}) << QStringList{};
    }

    void storedListsAreReadLeniently()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, expected);
        QVERIFY(mDefaults->setObject(stored, kKey));
        QCOMPARE(KxToolbarCustomizeDialog::storedIdentifiers(kKey, kDefaults, kAllowed, *mDefaults), expected);
    }

    void editingRespectsTheAllowedSet()
    {
        KxToolbarCustomizeDialog dialog(descriptions(), kDefaults, kAllowed, kKey, mDefaults.get());
        QVERIFY(!dialog.addIdentifier(QStringLiteral("new")));   // already there
        QVERIFY(!dialog.addIdentifier(QStringLiteral("bogus"))); // not offered
        dialog.removeItemAt(-1);
        dialog.removeItemAt(99);
        // A target row outside the list must leave the order alone rather than be clamped to the
        // end; the comparison below covers all five refused edits at once.
        dialog.moveItem(0, 99);
        QCOMPARE(dialog.identifiers(), kDefaults);

        auto *toolbar = dialog.findChild<QListWidget *>(QStringLiteral("toolbarItems"));
        // New items go in after the current row, so the row is fixed first. Each added item then
        // leads the next: "new" at 0 is followed by "export" at 1 and the separators at 2 and 3.
        toolbar->setCurrentRow(0);
        QVERIFY(dialog.addIdentifier(QStringLiteral("export")));
        QVERIFY(dialog.addIdentifier(kSeparator));
        QVERIFY(dialog.addIdentifier(kSeparator));
        QCOMPARE(dialog.identifiers().mid(0, 4),
                 (QStringList{QStringLiteral("new"), QStringLiteral("export"), kSeparator, kSeparator}));

        dialog.moveItem(1, 0);
        QCOMPARE(dialog.identifiers().first(), QStringLiteral("export"));
        dialog.removeItemAt(0);
        QVERIFY(!dialog.identifiers().contains(QStringLiteral("export")));
        dialog.restoreDefaultSet();
        QCOMPARE(dialog.identifiers(), kDefaults);
    }

    void acceptStoresAndCancelDoesNot()
    {
        {
            // The inner scope destroys the cancelled dialog before the next one is built on the
            // same store.
            KxToolbarCustomizeDialog dialog(descriptions(), kDefaults, kAllowed, kKey, mDefaults.get());
            dialog.removeItemAt(0);
            dialog.reject();
        }
        QVERIFY(!mDefaults->objectForKey(kKey).isValid());

        KxToolbarCustomizeDialog dialog(descriptions(), kDefaults, kAllowed, kKey, mDefaults.get());
        // The spy has to be connected before accept(), or the one expected signal would be missed.
        QSignalSpy chosen(&dialog, &KxToolbarCustomizeDialog::identifiersChosen);
        dialog.removeItemAt(0);
        dialog.accept();
        // Removing row 0 drops "new", so the expected list is the default set from its second
        // entry on.
        const QStringList expected = kDefaults.mid(1);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toStringList(), expected);
        QCOMPARE(KxToolbarCustomizeDialog::storedIdentifiers(kKey, kDefaults, kAllowed, *mDefaults), expected);

        // A second process sees the stored choice.
        Kx::UserDefaults other(QStringLiteral("test.toolbar"), mFolder.path());
        KxToolbarCustomizeDialog reopened(descriptions(), kDefaults, kAllowed, kKey, &other);
        QCOMPARE(reopened.identifiers(), expected);
    }

private:
    // Declared before the store so that it is destroyed after it, which keeps the folder in place
    // while the store is torn down.
    QTemporaryDir mFolder;
    std::unique_ptr<Kx::UserDefaults> mDefaults;
};

// As QTEST_MAIN, with the temporary home every test process gets.
int main(int argc, char **argv)
{
    Kx::Test::prepareEnvironment();
    QApplication app(argc, argv);
    KxToolbarCustomizeDialogTest test;
    const int status = QTest::qExec(&test, argc, argv);
    Kx::Test::finishEnvironment();
    return status;
}

#include "KxToolbarCustomizeDialogTest.moc"
