#pragma once

// The main window's widgets and state, shared by the delegate's window,
// content, list, command, status and preference sources. Not part of the
// delegate's interface.
#include "nightwick_AppDelegate.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include <chrono>
#include <mutex>

class CategoriesController;
class CategoryCell;
class KxImageView;
class KxQTMovieView;
class KxTextView;
class KxToolbarItem;
class KxWaveformView;
class MemosController;
class MemosFilterModel;

struct nightwick_AppDelegate::Ui {
    // Parks the panes while no layout holds them (and the content pane in
    // the two-list layout), so they live for the whole run.
    QWidget *holder = nullptr;

    QWidget *categoriesView = nullptr;
    QTreeView *categoriesTree = nullptr;
    QWidget *dragMainSplit = nullptr;
    QWidget *memosTableView = nullptr;
    QTableView *memosTable = nullptr;
    QWidget *memoContentView = nullptr;

    QPointer<QSplitter> mainSplitter;
    QSplitter *memoSplitter = nullptr;
    QSplitter *listsSplitter = nullptr;
    QWidget *categoriesSplit = nullptr;
    QWidget *memosSplit = nullptr;
    QWidget *listsSplit = nullptr;
    QWidget *stationarySplit = nullptr;
    QWidget *stationarySplit2 = nullptr;
    QWidget *splitWithExtraDrag = nullptr;
    int layoutStyle = 0;
    bool categoriesListIsShowing = true;
    int dragStartX = 0;

    CategoriesController *categoriesController = nullptr;
    CategoryCell *categoryCell = nullptr;
    MemosController *memosController = nullptr;
    MemosFilterModel *memosFilter = nullptr;

    // Content pane.
    KxTextView *textView = nullptr;
    KxImageView *imageView = nullptr;
    KxQTMovieView *movieContainer = nullptr;
    QWidget *audioSubview = nullptr;
    KxWaveformView *waveformView = nullptr;
    QPushButton *audioPlayButton = nullptr;
    QLabel *multipleItemsSelectedView = nullptr;
    QLabel *noMemoView = nullptr;
    QPointer<QWidget> viewToPrint;
    Memo *curMemo = nullptr;
    bool contentDirty = false;
    bool settingDataFlag = false;
    QTimer *textViewUpdateTimer = nullptr;
    double updateTextViewInterval = 3.0;

    // Toolbar and menus.
    QToolBar *toolbar = nullptr;
    QLineEdit *searchField = nullptr;
    QHash<QString, KxToolbarItem *> toolbarItems;
    QMenu *viewMenu = nullptr;
    QAction *showHideCategoriesItem = nullptr;
    QAction *hideToolbarItem = nullptr;
    QAction *aboutItem = nullptr;
    bool aboutTitled = false;
    QList<QAction *> layoutItems;
    QList<QAction *> columnItems;
    QList<QAction *> commandItems;

    // Start-up restoration, once per process.
    bool firstCategorySelectionHandled = false;
    bool firstMemoSelectionHandled = false;
    bool restoringSelection = false;

    // Status sheet; the fields are guarded by statusLock.
    std::recursive_mutex statusLock;
    QPointer<QDialog> statusWindow;
    QLabel *statusText = nullptr;
    QLabel *subStatusText = nullptr;
    QProgressBar *statusProgress = nullptr;
    bool statusShown = false;
    bool hasLastStatusUpdate = false;
    std::chrono::nanoseconds lastStatusUpdateTime{0};
    double lastStatusPercentDone = -1;
    double delayToShow = 0; // negated, as a time measured into the past
};
