// The main window: its panes, the five layouts of nested splitters, the
// saved frame and pane sizes, the categories pane and the window title.
#include "nightwick_AppDelegate.h"
#include "nightwick_AppDelegate_Ui.h"

#include "CategoriesController.h"
#include "Category.h"
#include "CategoryCell.h"
#include "KxTextView.h"
#include "KxToolbarItem.h"
#include "MemosController.h"
#include "ManualCategory.h"
#include "Memo.h"
#include "MemosFilterModel.h"
#include "SmartCategory.h"

#include <Bundle.h>
#include <UserDefaults.h>

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kLayoutStyleKey = QStringLiteral("Layout Style");
const QString kAllowCustomLayoutsKey = QStringLiteral("Allow Custom Layouts");
const QString kWindowFrameKey = QStringLiteral("Scriblet Main Window Frame");
// Default sizes use the saved form, a pane count and then one size per pane: here 474 for the
// container of both lists and 293 for the content.
const QString kWidescreenMainDefault = QStringLiteral("2 474 293");
// Sizes may be fractional. restoreSplitter rounds them, so 291.777 becomes 292.
const QString kWidescreenListsDefault = QStringLiteral("2 177 291.777");
// Layout 4 gets the thick divider, the other layouts the thin one.
constexpr int kThinDivider = 3;
constexpr int kThickDivider = 8;
constexpr int kGripHeight = 16;

// Saves the frame on every move and resize of the main window.
class FrameWatcher : public QObject
{
public:
    FrameWatcher(nightwick_AppDelegate *delegate, QObject *parent) : QObject(parent), mDelegate(delegate) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter only observes. saveWindowSizeAndPosition itself ignores events that arrive
        // while the window is hidden.
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            if (watched == mDelegate->window())
                mDelegate->saveWindowSizeAndPosition();
        return false;
    }

private:
    nightwick_AppDelegate *mDelegate;
};

// Lets the grip at the foot of the categories pane drag the divider after
// the pane that takes the extra drag.
class GripFilter : public QObject
{
public:
    // The filter keeps a plain pointer to the Ui, which must outlive it. The callback stores the
    // new sizes, because QSplitter emits splitterMoved for its own handles but not for setSizes.
    GripFilter(nightwick_AppDelegate::Ui *ui, std::function<void(QSplitter *)> saved, QObject *parent)
        : QObject(parent), mUi(ui), mSaved(std::move(saved))
    {
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseMove)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The pane is looked up on each event, since every layout switch replaces the splitters
        // and may name another pane.
        QWidget *pane = mUi->splitWithExtraDrag;
        auto *splitter = pane ? qobject_cast<QSplitter *>(pane->parentWidget()) : nullptr;
        const int index = splitter ? splitter->indexOf(pane) : -1;
        // A drag trades space between the pane and the one after it, so a pane outside a splitter,
        // or the last one in it, leaves the event unhandled.
        if (index < 0 || index + 1 >= splitter->count())
            return false;
        // Global coordinates are needed because the grip moves along with the pane it resizes,
        // which would shift a local position under the pointer.
        const QPoint global = mouse->globalPosition().toPoint();
        const int position = splitter->orientation() == Qt::Horizontal ? global.x() : global.y();
        if (event->type() == QEvent::MouseButtonPress) {
            mLast = position;
            return true;
        }
        // A move without the left button held is passed on and leaves both the sizes and the last
        // position alone.
        if (!(mouse->buttons() & Qt::LeftButton))
            return false;
        QList<int> sizes = splitter->sizes();
        const int delta = position - mLast;
        mLast = position;
        // What one pane gains the next one loses, so the total stays the same: sizes 200 and 300
        // with the pointer moved from 500 to 520 become 220 and 280.
        sizes[index] += delta;
        sizes[index + 1] -= delta;
        splitter->setSizes(sizes);
        mSaved(splitter);
        return true;
    }

private:
    nightwick_AppDelegate::Ui *mUi;
    std::function<void(QSplitter *)> mSaved;
    int mLast = 0;
};

// The panes outlive the layouts, so limits set for one, such as the 400 maximum on the categories,
// would otherwise carry over into the next.
void resetPaneLimits(QWidget *pane)
{
    if (!pane)
        return;
    pane->setMinimumSize(0, 0);
    pane->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// Limits apply along the splitter's own axis: widths in a horizontal splitter, heights in a
// vertical one. The pane must already be in the splitter, because its index is looked up below.
void setPaneLimits(QSplitter *splitter, QWidget *pane, int minimum, int maximum = QWIDGETSIZE_MAX)
{
    if (splitter->orientation() == Qt::Horizontal) {
        pane->setMinimumWidth(minimum);
        pane->setMaximumWidth(maximum);
    } else {
        pane->setMinimumHeight(minimum);
        pane->setMaximumHeight(maximum);
    }
    // Collapsible panes may go to 0 in spite of their minimum, which is how showHideCategories
    // hides the categories.
    splitter->setCollapsible(splitter->indexOf(pane), true);
}

// Two panes of 200 and 600 give "2 200 600", the form that splitterSizesFromState reads back.
QString stateString(const QSplitter *splitter)
{
    QStringList parts{QString::number(splitter->count())};
    for (int size : splitter->sizes())
        parts << QString::number(size);
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Accepts a count followed by exactly that many numbers: "2 177 291.777" gives 177 and 291.777.
// The result is empty for a blank string, a count that is not positive, a wrong number of parts,
// or a size that is negative or not a number. The window frame is read through here too.
std::optional<QList<double>> nightwick_AppDelegate::splitterSizesFromState(const QString &state)
{
    const QStringList parts = state.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool ok = false;
    // value(0) yields an empty string when there are no parts, so a setting that was never stored
    // fails the conversion instead of indexing past the end.
    const int count = parts.value(0).toInt(&ok);
    if (!ok || count <= 0 || parts.size() != count + 1)
        return std::nullopt;
    QList<double> sizes;
    for (int i = 1; i <= count; ++i) {
        const double size = parts.at(i).toDouble(&ok);
        if (!ok || size < 0)
            return std::nullopt;
        sizes << size;
    }
    return sizes;
}

void nightwick_AppDelegate::awakeFromNib()
{
    // Builds the window at most once, as a second call finds mUi set. Without a QApplication no
    // widget may be created, so mUi stays null, and the methods below test for that.
    if (mUi || !mEnvironment.showsWindow || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    mUi = std::make_unique<Ui>();
    buildWindow();
    updateMainStatus();
    setupToolbar();
    restoreWindowSizeAndPosition();
    mUi->updateTextViewInterval = 3.0;

    // 0 stands for no layout yet. It differs from every valid style, so the switchLayout call
    // below can't return early and does build one.
    mUi->layoutStyle = 0;
    const bool custom = mEnvironment.defaults->boolForKey(kAllowCustomLayoutsKey);
    // The stored style counts only when custom layouts are allowed. Otherwise the window starts in
    // layout 2.
    const int stored = custom ? int(mEnvironment.defaults->integerForKey(kLayoutStyleKey)) : 2;
    if (custom) {
        QList<QAction *> existing = mUi->viewMenu->actions();
        // The layout items go ahead of what buildMenus put in the menu. With an empty menu this is
        // null, and inserting before null appends.
        QAction *before = existing.value(0);
        const std::pair<const char *, int> items[] = {{"Standard Layout", 1},
                                                      {"Widescreen Layout", 2},
                                                      {"Condensed Layout", 3},
                                                      {"Condensed Layout (Alternate)", 5}};
        // Shortcuts count the items, not the styles: Ctrl+1 to Ctrl+3 choose styles 1 to 3, but
        // Ctrl+4 chooses style 5. Style 4 has no item here.
        int key = 1;
        for (const auto &[title, style] : items) {
            auto *item = new QAction(localized(title), mUi->viewMenu);
            item->setCheckable(true);
            item->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(key++)));
            item->setData(style);
            // The init-capture copies the style into the lambda, which runs long after the loop
            // variable is gone.
            connect(item, &QAction::triggered, this, [this, style = style] { switchLayout(style); });
            mUi->viewMenu->insertAction(before, item);
            mUi->layoutItems << item;
        }
        mUi->viewMenu->insertSeparator(before);
    }
    // A stored value outside 1 to 5, such as 0 when nothing was saved, falls back to 2.
    switchLayout(stored >= 1 && stored <= 5 ? stored : 2);
    updateFromPrefs();
    // Restored sizes can leave the categories pane at 0, so the flag is taken from the splitter
    // instead of keeping its initial true.
    mUi->categoriesListIsShowing = categoriesListIsShowing();
}

void nightwick_AppDelegate::buildWindow()
{
    Ui &ui = *mUi;
    mMainWindow = new QMainWindow;
    // Closing only hides the window, so mMainWindow stays valid and showMemosWindow can bring it
    // back.
    mMainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    mMainWindow->setObjectName(QStringLiteral("Scriblet Main Window"));
    mMainStatus = new QLabel(mMainWindow);
    mMainWindow->statusBar()->addWidget(mMainStatus, 1);
    mMainWindow->resize(800, 520);
    mMainWindow->setCentralWidget(new QWidget(mMainWindow));
    auto *central = new QVBoxLayout(mMainWindow->centralWidget());
    central->setContentsMargins(0, 0, 0, 0);
    mMainWindow->installEventFilter(new FrameWatcher(this, mMainWindow));

    ui.holder = new QWidget;
    ui.holder->hide();

    // The categories pane: the list and, at its foot, the grip.
    ui.categoriesView = new QWidget(ui.holder);
    ui.categoriesView->setObjectName(QStringLiteral("categoriesView"));
    auto *categoriesLayout = new QVBoxLayout(ui.categoriesView);
    categoriesLayout->setContentsMargins(0, 0, 0, 0);
    categoriesLayout->setSpacing(0);
    auto *header = new QLabel(localized("Categories"), ui.categoriesView);
    header->setAlignment(Qt::AlignCenter);
    categoriesLayout->addWidget(header);
    ui.categoriesTree = new QTreeView(ui.categoriesView);
    ui.categoriesTree->setObjectName(QStringLiteral("categoriesTree"));
    ui.categoriesTree->setHeaderHidden(true);
    // Sub-categories open and close under their parents.
    ui.categoriesTree->setRootIsDecorated(true);
    ui.categoriesTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui.categoriesTree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    ui.categoriesTree->setDragEnabled(true);
    ui.categoriesTree->setAcceptDrops(true);
    ui.categoriesTree->setDropIndicatorShown(true);
    categoriesLayout->addWidget(ui.categoriesTree, 1);
    ui.dragMainSplit = new QWidget(ui.categoriesView);
    ui.dragMainSplit->setObjectName(QStringLiteral("dragMainSplit"));
    ui.dragMainSplit->setFixedHeight(kGripHeight);
    ui.dragMainSplit->setCursor(Qt::SplitHCursor);
    // The grip owns its filter, so the two go together. The filter finds the splitter to move
    // through the shared Ui.
    ui.dragMainSplit->installEventFilter(
        new GripFilter(mUi.get(), [this](QSplitter *splitter) { saveSplitter(splitter); }, ui.dragMainSplit));
    categoriesLayout->addWidget(ui.dragMainSplit);

    ui.categoriesController = new CategoriesController(this);
    ui.categoriesController->setValidator(
        [this](Category *category, const QString &title) { return validateCategoryForNewName(category, title); });
    // The reader reports success only if at least one note was created from the dropped or pasted
    // data.
    ui.categoriesController->setPasteboardReader([this](const QMimeData *data, Category *category, bool move) {
        return !createMemosFromPasteboardIntoCategory(data, category, move).isEmpty();
    });
    connect(ui.categoriesController, &CategoriesController::editObjectDidEnd, this,
            &nightwick_AppDelegate::editObjectDidEnd);
    // Setting the model gives the view a new selection model, so the selection signal must be
    // connected after this line. The same holds for the notes table below.
    ui.categoriesTree->setModel(ui.categoriesController);
    ui.categoryCell = new CategoryCell(ui.categoriesTree);
    ui.categoriesTree->setItemDelegate(ui.categoryCell);
    connect(ui.categoriesTree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &nightwick_AppDelegate::outlineViewSelectionDidChange);

    // The notes pane.
    ui.memosTable = new QTableView(ui.holder);
    ui.memosTable->setObjectName(QStringLiteral("memosTable"));
    ui.memosTableView = ui.memosTable;
    ui.memosTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui.memosTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui.memosTable->setSortingEnabled(true);
    ui.memosTable->verticalHeader()->hide();
    ui.memosTable->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    ui.memosTable->setDragEnabled(true);
    ui.memosTable->setAcceptDrops(true);
    ui.memosTable->setDropIndicatorShown(true);
    ui.memosController = new MemosController(mEnvironment.defaults, this);
    ui.memosController->setPasteboardReader([this](const QMimeData *data) {
        return !createMemosFromPasteboardInCurrentCategory(data).isEmpty();
    });
    connect(ui.memosController, &MemosController::editObjectDidEnd, this, &nightwick_AppDelegate::editObjectDidEnd);
    ui.memosFilter = new MemosFilterModel(this);
    // The table shows the filter model, not the controller, so the table's rows are the filter's
    // and need not match the controller's.
    ui.memosFilter->setSourceModel(ui.memosController);
    ui.memosFilter->setSortCaseSensitivity(Qt::CaseInsensitive);
    ui.memosTable->setModel(ui.memosFilter);
    ui.memosController->awakeFromNib(ui.memosTable);
    // indexOf gives -1 if there is no title column, and sorting then falls back to column 0.
    const int titleColumn = int(ui.memosController->columnIdentifiers().indexOf(QStringLiteral("title")));
    ui.memosTable->sortByColumn(std::max(0, titleColumn), Qt::AscendingOrder);
    connect(ui.memosTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &nightwick_AppDelegate::tableViewSelectionDidChange);

    // The content pane is built before awakeFromNib switches to a layout, because buildLayout
    // moves it into the splitters.
    buildContentPane();
    buildMenus();

    if (mContext)
        connect(mContext.get(), &Kx::ObjectContext::objectsDidChange, this, [this] {
            // The reload is queued, so the lists are rebuilt from the event loop and not in the
            // middle of the code that made the change.
            QMetaObject::invokeMethod(this, [this] { refreshAfterChange(); }, Qt::QueuedConnection);
        });
    reloadCategories();
}

void nightwick_AppDelegate::refreshAfterChange()
{
    if (!mUi)
        return;
    // The categories are reloaded first, then the notes list.
    reloadCategories();
    reloadMemos();
}

int nightwick_AppDelegate::layout() const
{
    return mUi ? mUi->layoutStyle : 0;
}

void nightwick_AppDelegate::layoutMail() { switchLayout(1); }
void nightwick_AppDelegate::layoutWidescreen() { switchLayout(2); }
void nightwick_AppDelegate::layoutThreeView2() { switchLayout(3); }
void nightwick_AppDelegate::layoutTwoViews() { switchLayout(4); }
void nightwick_AppDelegate::layoutThreeView3() { switchLayout(5); }

// Choosing the current layout does nothing. Otherwise the panes move into new splitters, and the
// style is recorded before saveLayoutStyle, which reads it from the Ui.
void nightwick_AppDelegate::switchLayout(int style)
{
    if (!mUi || mUi->layoutStyle == style)
        return;
    buildLayout(style);
    mUi->layoutStyle = style;
    saveLayoutStyle();
    updateShowHideCategoriesCommand();
}

// Takes the three panes back into the hidden holder before the splitters go. A widget deletes its
// children, so a pane left inside would be destroyed with the old layout.
void nightwick_AppDelegate::unhookViews()
{
    Ui &ui = *mUi;
    for (QWidget *view : {ui.categoriesView, ui.memosTableView, ui.memoContentView}) {
        if (!view)
            continue;
        view->setParent(ui.holder);
        resetPaneLimits(view);
    }
    if (ui.mainSplitter) {
        // The inner splitters, and the container in layout 2, are children of the main one and are
        // deleted with it. Deletion waits for the event loop, and clearing the parent takes the
        // old splitter out of the window at once.
        ui.mainSplitter->hide();
        ui.mainSplitter->deleteLater();
        ui.mainSplitter->setParent(nullptr);
    }
    ui.mainSplitter = nullptr;
    // These pointers lead into the old layout. Each layout sets only those it uses, so the rest
    // must be null and not left over.
    ui.memoSplitter = ui.listsSplitter = nullptr;
    ui.categoriesSplit = ui.memosSplit = ui.listsSplit = nullptr;
    ui.stationarySplit = ui.stationarySplit2 = ui.splitWithExtraDrag = nullptr;
}

// Nests the panes for one style, then sets limits, dividers and stretch, and restores sizes last,
// when each splitter has all its panes. The caller records the style.
void nightwick_AppDelegate::buildLayout(int style)
{
    Ui &ui = *mUi;
    unhookViews();
    auto makeSplitter = [this](Qt::Orientation orientation, const QString &name, QWidget *parent) {
        auto *splitter = new QSplitter(orientation, parent);
        // The name is also the defaults key for the splitter's sizes, so renaming one loses the
        // sizes saved for that layout.
        splitter->setObjectName(name);
        splitter->setChildrenCollapsible(true);
        connect(splitter, &QSplitter::splitterMoved, this, [this, splitter] { saveSplitter(splitter); });
        return splitter;
    };
    QSplitter *main = nullptr;
    switch (style) {
    case 1: {
        main = makeSplitter(Qt::Horizontal, QStringLiteral("mail_layout"), nullptr);
        main->addWidget(ui.categoriesView);
        ui.memoSplitter = makeSplitter(Qt::Vertical, QStringLiteral("mail_layout_memos"), main);
        main->addWidget(ui.memoSplitter);
        ui.memoSplitter->addWidget(ui.memosTableView);
        ui.memoSplitter->addWidget(ui.memoContentView);
        ui.categoriesSplit = ui.categoriesView;
        ui.memosSplit = ui.memosTableView;
        // The categories keep a width of 150 to 400 here, unless they are collapsed to 0.
        setPaneLimits(main, ui.categoriesSplit, 150, 400);
        setPaneLimits(ui.memoSplitter, ui.memosSplit, 74);
        // The stationary panes get stretch 0 further down: the first one in the main splitter, the
        // second in the inner one.
        ui.stationarySplit = ui.categoriesSplit;
        ui.stationarySplit2 = ui.memosSplit;
        ui.splitWithExtraDrag = ui.categoriesSplit;
        break;
    }
    case 3:
    case 5: {
        const bool condensed = style == 3;
        main = makeSplitter(condensed ? Qt::Horizontal : Qt::Vertical,
                            condensed ? QStringLiteral("condensed_layout") : QStringLiteral("condensed_layout_2"),
                            nullptr);
        ui.listsSplitter = makeSplitter(condensed ? Qt::Vertical : Qt::Horizontal,
                                        condensed ? QStringLiteral("condensed_layout_lists")
                                                  : QStringLiteral("condensed_layout_2_lists"),
                                        main);
        main->addWidget(ui.listsSplitter);
        main->addWidget(ui.memoContentView);
        ui.listsSplitter->addWidget(ui.categoriesView);
        ui.listsSplitter->addWidget(ui.memosTableView);
        ui.categoriesSplit = ui.categoriesView;
        ui.memosSplit = ui.memosTableView;
        ui.listsSplit = ui.listsSplitter;
        // The same numbers limit different directions. In layout 3 the lists are stacked, so 150
        // and 74 are heights and 150 below is the width of both lists. In layout 5 the lists sit
        // side by side, so 150 and 32 are widths and 74 is their common height.
        setPaneLimits(ui.listsSplitter, ui.categoriesSplit, 150);
        setPaneLimits(ui.listsSplitter, ui.memosSplit, condensed ? 74 : 32);
        setPaneLimits(main, ui.listsSplit, condensed ? 150 : 74);
        ui.stationarySplit = ui.listsSplit;
        ui.stationarySplit2 = ui.categoriesSplit;
        // The condensed layout's grip matches no pane, so it drags nothing.
        ui.splitWithExtraDrag = condensed ? static_cast<QWidget *>(main) : ui.listsSplitter;
        break;
    }
    case 4: {
        // The content pane isn't added, so it stays in the hidden holder where unhookViews put it.
        // There is no inner splitter either, which leaves the second stationary pane null.
        main = makeSplitter(Qt::Horizontal, QStringLiteral("lists_layout"), nullptr);
        main->addWidget(ui.categoriesView);
        main->addWidget(ui.memosTableView);
        ui.categoriesSplit = ui.categoriesView;
        ui.memosSplit = ui.memosTableView;
        setPaneLimits(main, ui.categoriesSplit, 150, 400);
        setPaneLimits(main, ui.memosSplit, 74);
        ui.stationarySplit = ui.categoriesSplit;
        ui.splitWithExtraDrag = ui.categoriesSplit;
        break;
    }
    default: {
        main = makeSplitter(Qt::Horizontal, QStringLiteral("widescreen_layout"), nullptr);
        // The container stands between the two splitters, so the main splitter's direct child is
        // the container and not the lists' splitter. That is why the container, not listsSplitter,
        // is the stationary pane below.
        auto *container = new QWidget(main);
        container->setObjectName(QStringLiteral("listsContainer"));
        auto *containerLayout = new QVBoxLayout(container);
        containerLayout->setContentsMargins(0, 0, 0, 0);
        ui.listsSplitter = makeSplitter(Qt::Horizontal, QStringLiteral("widescreen_layout_lists"), container);
        containerLayout->addWidget(ui.listsSplitter);
        main->addWidget(container);
        main->addWidget(ui.memoContentView);
        ui.listsSplitter->addWidget(ui.categoriesView);
        ui.listsSplitter->addWidget(ui.memosTableView);
        ui.categoriesSplit = ui.categoriesView;
        ui.memosSplit = ui.memosTableView;
        setPaneLimits(ui.listsSplitter, ui.categoriesSplit, 150, 400);
        setPaneLimits(ui.listsSplitter, ui.memosSplit, 50);
        ui.stationarySplit = container;
        ui.stationarySplit2 = ui.categoriesSplit;
        ui.splitWithExtraDrag = ui.categoriesSplit;
        break;
    }
    }
    ui.mainSplitter = main;
    const int divider = style == 4 ? kThickDivider : kThinDivider;
    // Layouts have one or two splitters, and the pointers they don't use are null.
    for (QSplitter *splitter : {main, ui.memoSplitter, ui.listsSplitter}) {
        if (!splitter)
            continue;
        splitter->setHandleWidth(divider);
        // Only direct children are compared. In layout 2 the container gets 0 and the content 1,
        // so a wider window widens the content while the lists keep their width.
        QWidget *stationary = splitter == main ? ui.stationarySplit : ui.stationarySplit2;
        for (int i = 0; i < splitter->count(); ++i)
            splitter->setStretchFactor(i, splitter->widget(i) == stationary ? 0 : 1);
    }
    // Changing a widget's parent hides it, so panes placed in a splitter must be shown again. A
    // pane still in the holder is left out.
    for (QWidget *view : {ui.categoriesView, ui.memosTableView, ui.memoContentView})
        if (view && view->parent() != ui.holder)
            view->show();
    mMainWindow->centralWidget()->layout()->addWidget(main);

    switch (style) {
    case 3:
    case 5:
        restoreSplitter(ui.listsSplitter, ui.listsSplitter->objectName());
        restoreSplitter(main, main->objectName());
        break;
    case 2: {
        // The two widescreen states are used as a pair: if the main one can't be read, both
        // splitters take the built-in sizes, even if the lists have a saved state.
        const QString stored = mEnvironment.defaults->stringForKey(main->objectName());
        if (splitterSizesFromState(stored)) {
            restoreSplitter(main, main->objectName());
            restoreSplitter(ui.listsSplitter, ui.listsSplitter->objectName());
        } else {
            restoreSplitter(main, {}, kWidescreenMainDefault);
            restoreSplitter(ui.listsSplitter, {}, kWidescreenListsDefault);
        }
        break;
    }
    default:
        restoreSplitter(main, main->objectName());
        if (ui.memoSplitter)
            restoreSplitter(ui.memoSplitter, ui.memoSplitter->objectName());
        break;
    }
    main->show();
}

// A name reads the saved state and an empty name uses the fallback; a named state that is missing
// isn't replaced by the fallback.
void nightwick_AppDelegate::restoreSplitter(QSplitter *splitter, const QString &name, const QString &fallback)
{
    const QString state = name.isEmpty() ? fallback : mEnvironment.defaults->stringForKey(name);
    const auto sizes = splitterSizesFromState(state);
    // A state for a different number of panes is ignored, and the splitter keeps the sizes it has.
    if (!sizes || sizes->size() != splitter->count())
        return;
    QList<int> rounded;
    for (double size : *sizes)
        rounded << int(std::lround(size));
    // The sizes act as proportions when their sum differs from the room available: QSplitter
    // spreads the difference over the panes.
    splitter->setSizes(rounded);
}

void nightwick_AppDelegate::saveSplitter(QSplitter *splitter)
{
    // Without a name there is no key to store the sizes under.
    if (!splitter || splitter->objectName().isEmpty())
        return;
    mEnvironment.defaults->setObject(stateString(splitter), splitter->objectName());
}

void nightwick_AppDelegate::saveLayoutStyle()
{
    mEnvironment.defaults->setObject(mUi ? mUi->layoutStyle : 0, kLayoutStyleKey);
    mEnvironment.defaults->synchronize();
}

void nightwick_AppDelegate::restoreWindowSizeAndPosition()
{
    if (!mMainWindow || mMainWindow->objectName().isEmpty())
        return;
    // The frame has the same form as a splitter state, with a count of 4 before x, y, width and
    // height, so one parser serves both.
    const auto frame = splitterSizesFromState(mEnvironment.defaults->stringForKey(kWindowFrameKey));
    if (!frame || frame->size() != 4)
        return;
    // A stored size below 200 by 150 is raised to that minimum, so the window can't come back too
    // small to use.
    mMainWindow->setGeometry(int(frame->at(0)), int(frame->at(1)), std::max(200, int(frame->at(2))),
                             std::max(150, int(frame->at(3))));
}

void nightwick_AppDelegate::saveWindowSizeAndPosition()
{
    // A hidden window is not saved, so the sizes it is given during set-up don't replace the
    // stored frame.
    if (!mMainWindow || mMainWindow->objectName().isEmpty() || !mMainWindow->isVisible())
        return;
    const QRect frame = mMainWindow->geometry();
    // A window of 800 by 520 at 100, 50 is stored as "4 100 50 800 520". Position and size exclude
    // the title bar, which matches setGeometry on the way back.
    mEnvironment.defaults->setObject(QStringLiteral("4 %1 %2 %3 %4")
                                         .arg(frame.x())
                                         .arg(frame.y())
                                         .arg(frame.width())
                                         .arg(frame.height()),
                                     kWindowFrameKey);
}

void nightwick_AppDelegate::showMemosWindow()
{
    if (!mMainWindow)
        return;
    mMainWindow->show();
    mMainWindow->raise();
    mMainWindow->activateWindow();
}

bool nightwick_AppDelegate::memosWindowIsNotKey() const
{
    // True without a window, and also while a dialog of the application is the active one.
    return !mMainWindow || QApplication::activeWindow() != mMainWindow;
}

void nightwick_AppDelegate::updateWindowTitleFromCategory(Category *category)
{
    if (!mMainWindow)
        return;
    // Null and empty differ here: no category gives a null title and a blank window title, while a
    // category whose title is empty but not null still gets the "Notes - " prefix.
    const QString title = category ? category->title() : QString();
    mMainWindow->setWindowTitle(title.isNull() ? QString(QLatin1String(""))
                                               : localized("Notes - %@").replace(QLatin1String("%@"), title));
}

// Measures the pane instead of reading the flag in Ui, so a pane that was dragged shut counts as
// hidden. The categories' direct parent is the splitter that holds them in every layout.
bool nightwick_AppDelegate::categoriesListIsShowing() const
{
    if (!mUi || !mUi->categoriesSplit)
        return false;
    auto *splitter = qobject_cast<QSplitter *>(mUi->categoriesSplit->parentWidget());
    const int index = splitter ? splitter->indexOf(mUi->categoriesSplit) : -1;
    return index >= 0 && splitter->sizes().value(index) > 0;
}

void nightwick_AppDelegate::showCategoriesList()
{
    // The toggle runs only when the state has to change, so repeated calls leave the list shown.
    if (!mUi || categoriesListIsShowing())
        return;
    showHideCategories();
}

void nightwick_AppDelegate::hideCategoriesList()
{
    if (!mUi || !categoriesListIsShowing())
        return;
    showHideCategories();
}

void nightwick_AppDelegate::showHideCategories()
{
    if (!mUi || !mUi->categoriesSplit)
        return;
    auto *splitter = qobject_cast<QSplitter *>(mUi->categoriesSplit->parentWidget());
    const int index = splitter ? splitter->indexOf(mUi->categoriesSplit) : -1;
    if (index < 0)
        return;
    QList<int> sizes = splitter->sizes();
    // The space goes to or comes from the next pane, or from the previous one if the categories
    // are last.
    const int neighbour = index + 1 < sizes.size() ? index + 1 : index - 1;
    if (sizes.value(index) > 0) {
        // The size is kept on the pane itself, which survives a layout switch, while the splitters
        // don't. Hiding turns 180 and 320 into 0 and 500, and showing gives 180 and 320 again.
        mUi->categoriesSplit->setProperty("expandedSize", sizes[index]);
        sizes[neighbour] += sizes[index];
        sizes[index] = 0;
        mUi->categoriesListIsShowing = false;
    } else {
        const int minimum = splitter->orientation() == Qt::Horizontal ? mUi->categoriesSplit->minimumWidth()
                                                                       : mUi->categoriesSplit->minimumHeight();
        // The property is missing if the pane was not hidden through here, and toInt then gives 0,
        // so the pane opens at its minimum, for example 150.
        const int size = std::max(minimum, mUi->categoriesSplit->property("expandedSize").toInt());
        sizes[index] = size;
        // The neighbour may have less than the pane asks for. It then stops at 0 instead of
        // getting a negative size.
        sizes[neighbour] = std::max(0, sizes[neighbour] - size);
        mUi->categoriesListIsShowing = true;
    }
    splitter->setSizes(sizes);
    updateShowHideCategoriesCommand();
}

void nightwick_AppDelegate::updateShowHideCategoriesCommand()
{
    if (!mUi)
        return;
    // Uses the flag, so code that changes the pane must set it before calling this.
    const bool showing = mUi->categoriesListIsShowing;
    if (mUi->showHideCategoriesItem)
        mUi->showHideCategoriesItem->setText(showing ? localized("Hide Categories List")
                                                     : localized("Show Categories List"));
    // The constant view keeps the loop from detaching the hash. Items are matched by action name,
    // so every item with this action is updated.
    for (KxToolbarItem *item : std::as_const(mUi->toolbarItems)) {
        if (item->actionName() != QLatin1String("showHideCategories:"))
            continue;
        item->setText(showing ? localized("Hide Categories") : localized("Show Categories"));
        item->setToolTip(showing ? localized("Conceals the categories list") : localized("Reveals the categories list"));
        item->setIcon(QApplication::style()->standardIcon(showing ? QStyle::SP_ArrowLeft : QStyle::SP_ArrowRight));
    }
}

void nightwick_AppDelegate::updateFromPrefs()
{
    if (!mUi)
        return;
    const std::pair<const char *, QWidget *> fonts[] = {
        {"Categories Table", mUi->categoriesTree}, {"Notes List", mUi->memosTable}, {"Text Notes", mUi->textView}};
    for (const auto &[prefix, widget] : fonts) {
        const QString family = mEnvironment.defaults->stringForKey(QStringLiteral("%1 Font Name").arg(QLatin1String(prefix)));
        const double size = mEnvironment.defaults->doubleForKey(QStringLiteral("%1 Font Size").arg(QLatin1String(prefix)));
        // Family and size must both be set; with either missing the widget keeps its current font.
        if (family.isEmpty() || size <= 0)
            continue;
        QFont font(family);
        font.setPointSizeF(size);
        widget->setFont(font);
    }
    mUi->memosTable->setAlternatingRowColors(useAlternatingRowColors());
    // Row height follows the font, so this comes after the fonts are set: 13 pixels give rows of
    // 21. QFontInfo gives a pixel size even for a font set in points.
    mUi->memosTable->verticalHeader()->setDefaultSectionSize(QFontInfo(mUi->memosTable->font()).pixelSize() + 8);
    mUi->memosTable->viewport()->update();
    updateMemoContentView();
    mCheckSyncInterval = 30.0;
}

// Null before the window is built. The accessors below answer null in the same way, so callers
// have to test them.
QSplitter *nightwick_AppDelegate::mainSplitter() const { return mUi ? mUi->mainSplitter.data() : nullptr; }
// Set in layouts 2, 3 and 5 only. The memo splitter below exists in layout 1 only.
QSplitter *nightwick_AppDelegate::listsSplitter() const { return mUi ? mUi->listsSplitter : nullptr; }
QSplitter *nightwick_AppDelegate::memoSplitter() const { return mUi ? mUi->memoSplitter : nullptr; }
QWidget *nightwick_AppDelegate::categoriesView() const { return mUi ? mUi->categoriesView : nullptr; }
QWidget *nightwick_AppDelegate::memosTableView() const { return mUi ? mUi->memosTableView : nullptr; }
QWidget *nightwick_AppDelegate::memoContentView() const { return mUi ? mUi->memoContentView : nullptr; }
QTreeView *nightwick_AppDelegate::categoriesTree() const { return mUi ? mUi->categoriesTree : nullptr; }
QTableView *nightwick_AppDelegate::memosTable() const { return mUi ? mUi->memosTable : nullptr; }
CategoriesController *nightwick_AppDelegate::categoriesController() const
{
    return mUi ? mUi->categoriesController : nullptr;
}
MemosController *nightwick_AppDelegate::memosController() const { return mUi ? mUi->memosController : nullptr; }
QLineEdit *nightwick_AppDelegate::searchField() const { return mUi ? mUi->searchField : nullptr; }
QToolBar *nightwick_AppDelegate::toolbar() const { return mUi ? mUi->toolbar : nullptr; }
QMenu *nightwick_AppDelegate::viewMenu() const { return mUi ? mUi->viewMenu : nullptr; }

void nightwick_AppDelegate::prepareScreenshot()
{
    if (!mUi || !mContext)
        return;
    mMainWindow->resize(1000, 640);
    // This goes through the normal switch, so layout 2 is also saved as the chosen style.
    switchLayout(2);
    Category *shown = nullptr;
    // The loop doesn't stop at a match, so the last category that takes notes and isn't the
    // unfiled one is shown.
    for (Category *category : allCategories())
        if (category->allowsMemos() && !category->isUnfiled())
            shown = category;
    Memo *first = nullptr;
    // Sample notes are created only if no such category exists, so existing notes are used when
    // there are some.
    if (!shown) {
        ManualCategory *recipes = createCategoryWithTitle(localized("Recipes"));
        const std::pair<const char *, const char *> notes[] = {
            {"Pancakes", "Pancakes\n\n2 eggs, 250 ml milk, 120 g flour, a pinch of salt.\nWhisk, rest 20 minutes, "
                         "fry thin in a hot pan."},
            {"Bread", "Bread\n\n500 g flour, 350 ml water, 10 g salt, 5 g yeast."},
            {"Shopping list", "Shopping list\n\nEggs\nMilk\nFlour"}};
        for (const auto &[title, text] : notes) {
            Memo *memo = createNewMemoWithKind(Memo::TextKind, QString::fromUtf8(title), recipes);
            memo->setString(QString::fromUtf8(text));
            if (!first)
                first = memo;
        }
        // The new objects are processed before the lists reload below, which need them.
        mContext->processPendingChanges();
        shown = recipes;
    }
    // The order matters: a category must be in the tree before it is selected, and its notes must
    // be in the table before one of them is.
    reloadCategories();
    selectCategory(shown);
    reloadMemos();
    if (!first && !mUi->memosController->memos().isEmpty())
        first = mUi->memosController->memos().first();
    if (first)
        selectMemos({first});
    // Lets the queued refreshes and repaints run before a picture is taken.
    QApplication::processEvents();
}

void nightwick_AppDelegate::prepareSyncMenuScreenshot()
{
    prepareScreenshot();
    if (!mUi || !mContext)
        return;
    // The category that prepareScreenshot selected becomes the parent. Without one that takes
    // notes, the first scene stays as it is.
    Category *parent = curCategory();
    if (!parent || !parent->allowsMemos())
        return;
    ManualCategory *child = createCategoryWithTitle(newCategoryNameWithName(localized("Voice Memos")));
    if (!child)
        return;
    // Makes the new category a sub-category of the selected one.
    child->setToOne(QStringLiteral("parent"), parent);
    // Six seconds of a rising and falling tone, as a WAV file in memory.
    constexpr int kRate = 8000;
    // 8000 samples a second for 6 seconds make 48000 samples, or 96000 bytes at two bytes each.
    constexpr int kSeconds = 6;
    QByteArray pcm;
    for (int i = 0; i < kRate * kSeconds; ++i) {
        const double t = double(i) / kRate;
        // The envelope stays between 0.2 and 1.0, so samples stay within 9000 either way and fit
        // into 16 bits.
        const double envelope = 0.2 + 0.8 * std::abs(std::sin(t * 1.7));
        const auto sample = qint16(9000 * envelope * std::sin(2 * M_PI * (220 + 40 * std::sin(t)) * t));
        // WAV stores the low byte first. Writing the bytes one by one gives that order on any
        // machine.
        pcm.append(char(sample & 0xff)).append(char((sample >> 8) & 0xff));
    }
    QByteArray wav("RIFF");
    auto le32 = [&wav](quint32 v) {
        for (int k = 0; k < 4; ++k)
            wav.append(char((v >> (8 * k)) & 0xff));
    };
    auto le16 = [&wav](quint16 v) { wav.append(char(v & 0xff)).append(char(v >> 8)); };
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus 96000 of
    // samples give 96036.
    le32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    // The format block is 16 bytes long: PCM, one channel, 8000 samples and 16000 bytes a second,
    // 2 bytes a frame and 16 bits a sample. The byte rate and frame size must agree with the rate
    // and the sample width.
    le32(16);
    le16(1);
    le16(1);
    le32(kRate);
    le32(kRate * 2);
    le16(2);
    le16(16);
    wav.append("data");
    le32(quint32(pcm.size()));
    wav.append(pcm);
    Memo *audio = createNewMemoWithKind(Memo::AudioKind, localized("Meeting reminder"), child);
    if (!audio)
        return;
    // The sound is attached before the changes are processed and the lists reload, so the note is
    // complete when it is selected.
    audio->setAudio(wav);
    mContext->processPendingChanges();
    reloadCategories();
    selectCategory(child);
    reloadMemos();
    selectMemos({audio});
    // The menu can open only under a visible window, and saveScreenGrab copies what is on the
    // screen.
    mMainWindow->show();
    mMainWindow->raise();
    QApplication::processEvents();
    // The Sync menu open under its title.
    for (QAction *top : mMainWindow->menuBar()->actions())
        if (top->menu() && top->text() == localized("Sync")) {
            // Making the title the active action opens its menu. Both sides of the comparison are
            // translated, so the search works in any language.
            mMainWindow->menuBar()->setActiveAction(top);
            break;
        }
    // Gives the menu time to open and paint, in up to 20 rounds of at most 20 ms each, so about
    // 0.4 seconds in all.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool nightwick_AppDelegate::saveScreenGrab(const QString &path)
{
    if (!mMainWindow)
        return false;
    // Pending repaints are handled first, so the picture shows the current contents.
    QApplication::processEvents();
    QScreen *screen = mMainWindow->screen();
    if (!screen)
        return false;
    // The screen holds the open menu too, which the window's own grab leaves out.
    const QRect frame = mMainWindow->frameGeometry();
    // Window 0 means the whole screen, cut down to the window's frame with its title bar. False
    // also comes back if the file can't be written.
    return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(path, "PNG");
}

bool nightwick_AppDelegate::saveScreenshot(const QString &path)
{
    if (!mMainWindow)
        return false;
    QApplication::processEvents();
    // The window paints itself into the picture, so it need not be visible on the screen, and its
    // title bar is not included.
    return mMainWindow->grab().save(path, "PNG");
}
