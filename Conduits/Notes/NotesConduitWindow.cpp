// The settings window and the category list behind it.

#include "NotesConduit.h"

#include "KxLessThanMaxCategories.h"
#include "NotesCategoryModel.h"
#include "UserDefaults.h"
#include "ui_NotesConduit.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>

#include <algorithm>

namespace {

// The frame as the desktop stores it: "x y width height".
QString frameString(const QRect &frame)
{
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

// Reads the text written by frameString: "10 20 300 200" gives a frame at 10, 20 that is 300 wide
// and 200 high. Anything but four whole numbers with a positive width and height gives nothing,
// and the caller then leaves the window where it is.
std::optional<QRect> frameFromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts.at(i).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

// The entry of `list` that names the same category as `old`: its uuid,
// else its safe title.
std::optional<QVariant> infoWithCategories(const QVariantList &list, const QVariantMap &old)
{
    // The whole list is searched by uuid before the safe title is tried, so a renamed category is
    // still found. An empty key is skipped, as it identifies no category.
    for (const char *key : {"uuid", "safe_title"}) {
        const QString name = QString::fromLatin1(key);
        const QVariant wanted = old.value(name);
        if (!wanted.isValid() || wanted.toString().isEmpty())
            continue;
        for (const QVariant &item : list)
            if (item.toMap().value(name) == wanted)
                return item;
    }
    return std::nullopt;
}

} // namespace

// Brings the list in the window into line with the sync mode. For all categories the selection
// becomes a copy of the full list and the boxes are locked; otherwise the stored selection is
// ticked again. Without a window there is no model and nothing happens.
void NotesConduit::applySelectionRule()
{
    if (!mCategoriesController)
        return;
    mCategoriesController->setCategories(mCategories);
    if (syncAllCategories()) {
        mCategoriesToSync = mCategories;
        mCategoriesController->selectAll();
        mCategoriesController->setCheckable(false);
    } else {
        mCategoriesController->setCheckable(true);
        mCategoriesController->setSelectedCategories(mCategoriesToSync);
    }
    emit tooManyCategoriesChanged();
}

// Creates the dialog and connects it. ui lives only for this call, so widgets needed later are
// kept as members or captured by pointer. The current choices are set before the signals are
// connected, so filling in the window does not run the handlers.
void NotesConduit::buildWindow(QWidget *parent)
{
    auto *window = new QDialog(parent);
    Ui::NotesConduitWindow ui;
    ui.setupUi(window);
    mConfigureWindow = window;
    mSyncSelectedCategoriesRadio = ui.syncSelectedCategoriesRadio;
    mCategoriesMatrix = ui.categoriesMatrix;
    mResetSyncHistory = ui.resetSyncHistory;
    mCategoriesController = new NotesCategoryModel(window);
    ui.categoriesMatrix->setModel(mCategoriesController);

    ui.syncAppPopUp->setCurrentIndex(mSyncApp);
    // Keeps a stored value outside 0 to 2 from selecting no entry: 5 becomes 2 and -1 becomes 0.
    ui.syncTypePopUp->setCurrentIndex(std::clamp(mSyncType, 0, 2));
    (syncAllCategories() ? ui.syncAllCategoriesRadio : ui.syncSelectedCategoriesRadio)->setChecked(true);

    QPushButton *ok = ui.buttonBox->button(QDialogButtonBox::Ok);
    QLabel *tooMany = ui.tooManyCategoriesLabel;
    QRadioButton *selected = ui.syncSelectedCategoriesRadio;
    QRadioButton *all = ui.syncAllCategoriesRadio;
    // Counts the ticked boxes when single categories are chosen, else the full list. A count that
    // does not fit disables OK and shows the warning.
    const auto refreshLimit = [this, ok, tooMany] {
        const int count = willSyncSelectedCategories() && mCategoriesController ? mCategoriesController->selectedCount()
                                                                                 : int(mCategories.size());
        const bool fits = KxLessThanMaxCategories::transformedValue(count).toBool();
        ok->setEnabled(fits);
        tooMany->setVisible(!fits);
    };
    const auto refreshChoice = [this, selected, all] {
        selected->setEnabled(canSyncSelectedCategories());
        (syncAllCategories() ? all : selected)->setChecked(true);
    };
    // The window is the context object here: the conduit outlives the dialog, and Qt drops these
    // connections with the window, so the lambdas do not touch deleted widgets.
    connect(mCategoriesController, &NotesCategoryModel::selectionChanged, window, refreshLimit);
    connect(this, &NotesConduit::tooManyCategoriesChanged, window, refreshLimit);
    connect(this, &NotesConduit::canSyncSelectedCategoriesChanged, window, refreshChoice);
    connect(this, &NotesConduit::syncCategoriesChanged, window, refreshChoice);
    // The new app is set first so that updateCategoriesList loads its categories, and the
    // selection rule comes last to show the result.
    connect(ui.syncAppPopUp, &QComboBox::currentIndexChanged, this, [this](int index) {
        setSyncApp(index);
        updateCategoriesList();
        // Its notes are always synchronised whole.
        if (mSyncApp == 1)
            setSyncCategories(0);
        applySelectionRule();
    });
    connect(ui.syncTypePopUp, &QComboBox::currentIndexChanged, this, [this](int index) { setSyncType(index); });
    // toggled is also sent when the button goes off or is set by refreshChoice. The test lets
    // through just a real change of mode, so the two do not keep calling each other.
    connect(ui.syncAllCategoriesRadio, &QRadioButton::toggled, this, [this](bool on) {
        if (on && !syncAllCategories()) {
            setSyncCategories(0);
            applySelectionRule();
        }
    });
    connect(ui.syncSelectedCategoriesRadio, &QRadioButton::toggled, this, [this](bool on) {
        if (on && syncAllCategories()) {
            setSyncCategories(1);
            applySelectionRule();
        }
    });
    connect(ok, &QPushButton::clicked, this, &NotesConduit::configureConduitOK);
    connect(ui.buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
            &NotesConduit::configureConduitCancel);
    connect(ui.resetSyncHistory, &QPushButton::clicked, this, &NotesConduit::resetSyncHistory);
    refreshChoice();
    refreshLimit();
}

std::optional<QVariantMap> NotesConduit::configureConduitAndReturnSettings(QObject *parentWindow,
                                                                           const QVariantMap &settings)
{
    // Only a program with windows can show it; Conduitor has none.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return std::nullopt;
    auto *parent = qobject_cast<QWidget *>(parentWindow);
    // 3.
    readPreferences();
    setPreferencesDictionary(settings);
    // Taken after the given settings are applied, as the value that configureConduitOK compares
    // with.
    mOldSyncCategories = mSyncCategories;
    // 1.
    buildWindow(parent);
    // 2. The reset button is for those who hold Alt while opening.
    mResetSyncHistory->setVisible(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
    // 4.
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    const QString frameKey = QString::fromLatin1(kWindowFrameKey);
    if (const std::optional<QRect> frame = frameFromString(defaults.stringForKey(frameKey)))
        mConfigureWindow->setGeometry(*frame);
    // 5.
    applySelectionRule();
    // 6.
    if (parent)
        mConfigureWindow->setWindowModality(Qt::WindowModal);
    // Blocks until the dialog closes. By then OK has saved the choices or Cancel has read the
    // stored ones back, so the same return value serves both.
    mConfigureWindow->exec();
    if (mConfigureWindow) {
        defaults.setObject(frameString(mConfigureWindow->geometry()), frameKey);
        defaults.synchronize();
        mConfigureWindow->hide();
    }
    delete mConfigureWindow;
    // The model is a child of the window and was deleted with it. Clearing the pointer matters
    // because applySelectionRule and configureConduitOK test it before use.
    mCategoriesController = nullptr;
    // 7.
    return preferencesDictionary();
}

void NotesConduit::configureConduitOK()
{
    const QVariantList selection = mCategoriesController ? mCategoriesController->selectedCategories() : QVariantList();
    // Compared before setCategoriesToSync replaces the old selection. The comparison includes the
    // order, as both are lists.
    const bool unchanged = mSyncCategories == mOldSyncCategories && mCategoriesToSync == selection;
    mForceRefreshSync = !unchanged;
    setCategoriesToSync(selection);
    writePreferences();
    if (mConfigureWindow)
        mConfigureWindow->accept();
}

void NotesConduit::configureConduitCancel()
{
    readPreferences();
    if (mConfigureWindow)
        mConfigureWindow->reject();
}

void NotesConduit::updateCategoriesList()
{
    try {
        loadCategories();
    } catch (const std::exception &) {
    }
    emit syncCategoriesChanged();
}

// Works during a sync and from the settings window, where engine and client may not exist yet.
// What is missing is created here and dropped again at the end.
void NotesConduit::loadCategories()
{
    const bool ownEngine = !mNotesEngine;
    if (ownEngine)
        createNotesEngine();
    NotesSyncEngine &engine = *mNotesEngine;
    QVariantList categories;
    ISyncClient *previousClient = syncClient();
    try {
        if (!syncClient()) {
            setupForSyncWithEngine(engine);
            if (!registerClient())
                raise(localized(QStringLiteral("Could not register the notes client with Sync Services.")));
        }
        mDeviceOnlyCategories = categoriesFromDevice();
        // A store that is not open is passed as null, and the list is then built without it.
        KxDataStore *store = dataStore() && dataStore()->isDatabaseOpen() ? dataStore() : nullptr;
        categories = engine.buildCategoriesWithDeviceCategories(mDeviceOnlyCategories, syncClient(), store);
    } catch (const std::exception &) {
        categories.clear();
    }
    // A client that was there before the call, or one that a running session needs, is kept.
    if (!previousClient && !syncSession())
        setSyncClient(nullptr);
    if (ownEngine)
        mNotesEngine.reset();
    QList<QVariantMap> sorted;
    for (const QVariant &item : categories)
        sorted << item.toMap();
    std::stable_sort(sorted.begin(), sorted.end(), NotesSyncEngine::sortCategoriesByName);
    QVariantList list;
    for (const QVariantMap &item : sorted)
        list << item;
    // Copied before the lists are replaced. Each old choice is then looked up in the new list, so
    // the selection holds current entries and a vanished category drops out.
    const QVariantList previous = mCategoriesToSync;
    setCategories(list);
    QVariantList selection;
    if (!list.isEmpty())
        for (const QVariant &old : previous)
            if (const std::optional<QVariant> found = infoWithCategories(list, old.toMap()))
                selection << *found;
    setCategoriesToSync(selection);
    writePreferences();
}
