#pragma once

#include "CallMO.h"
#include "KxViewerController.h"
#include "ViewerWindow.h"
#include "ViewerWindowToolbar.h"

#include "FetchRequest.h"

#include <QHash>
#include <QList>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <QToolButton>

#include <functional>
#include <optional>

class CallMO;
class CalltrailTableView;
class KxArrayController;
class PhoneNumberFormatter;
class ViewerToolbar;
class QDockWidget;
class QLabel;
class QPlainTextEdit;

// Calltrail's application delegate and window controller: the store of
// calls, the sync client com.kestrix.corvane.calltrail, the export, the
// progress sheet, the cache files and the per-number contact cache (below
// the window), and the call-log window with its table, search, filters,
// devices menu, action menu, drawer, toolbar and columns.
class CalltrailController : public KxViewerController, public CallLookupHost, public ViewerWindow
{
    Q_OBJECT
public:
    static KxViewerTraits calltrailTraits();

    explicit CalltrailController(QString resourcesPath, Kx::UserDefaults *defaults = nullptr,
                                 QObject *parent = nullptr);
    ~CalltrailController() override;

    // The calls selected in the call list (none: export all).
    void setSelectionProvider(std::function<QList<CallMO *>()> provider) { mSelection = std::move(provider); }
    // Sorts and filters the call list again (main thread).
    void setResortHandler(std::function<void()> handler) { mResort = std::move(handler); }
    QList<CallMO *> allCalls();

    // Progress: the re-sort after launch.
    void updateData();

    // AddressBook: the per-number cache.
    std::optional<QVariantMap> recordForNumber(const QString &number) const override;
    void addRecordForNumber(const QString &number, const QVariantMap &record) override;
    void removedRecordForNumber(const QString &number) override;
    ABAddressBook *addressBook() const override;
    Kx::UserDefaults *defaults() const override { return &KxViewerController::defaults(); }
    void setAddressBook(ABAddressBook *book);
    // Another program changed contacts: the calls of the updated and deleted
    // people look them up again.
    void addressBookChanged(const QVariantMap &userInfo);

    // Export.
    QString callDataString(CallMO *call);

    // Window (CalltrailController_Window.cpp).
    static void registerDefaults(Kx::UserDefaults &defaults);
    // Builds the window as the interface file would and sets it up.
    void awakeFromNib();
    QMainWindow *mainWindow() const { return mMainWindow; }
    CalltrailTableView *mainTableView() const { return mTable; }
    KxArrayController *callArrayController() const { return mCalls; }
    void applicationDidFinishLaunching();
    bool applicationShouldTerminate();
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    // `searchText`: the desktop search's text; without it nothing is done.
    bool applicationOpenFile(const QString &path, const QString &searchText);

    // Search and filter.
    QString searchString() const override { return mSearchString; }
    void setSearchString(const QString &text) override;
    int filterType() const { return mFilterType; }
    void setFilterType(int type);
    QString currentDeviceName() const override { return mCurrentDeviceName; }
    void setCurrentDeviceName(const QString &device);
    QString titleForNumberOfItems() const { return mTitleForNumberOfItems; }
    void doSearch();
    // The list's predicate for search text, call type and device; none
    // shows every call.
    static std::optional<Kx::Predicate> searchPredicate(const QString &searchText, int filterType,
                                                        const QString &device, const PhoneNumberFormatter &formatter);
    QString listItemsInfo() const;
    QString selectedItemsDuration() const;
    static QString durationTotal(const QList<CallMO *> &calls);
    QList<CallMO *> selectedCalls() const;
    QList<CallMO *> arrangedCalls() const;

    // Menus and commands.
    void buildDevicesMenu();
    QAction *devicesMenuItem() const { return mDevicesMenuItem; }
    QMenu *devicesMenu() const override { return mDevicesMenu; }
    void devicesMenuSelected(const QString &device);
    void setupActionMenu();
    QMenu *actionMenu() const { return mActionMenu; }
    QMenu *viewMenu() const { return mViewMenu; }
    QMenu *viewColumnsMenu() const { return mViewColumnsMenu; }
    void copy();
    void deleteSelected();
    void clearLogAction();
    void toggleDetailsDrawer() override;
    bool isDrawerOpen() const override;
    QDockWidget *infoDrawer() const { return mInfoDrawer; }
    void toggleToolbar() override;
    void showAboutBox();
    void exportAction();
    void gearButtonAction() override;
    void openContact() override;
    void sendEmail() override;
    void addContact() override;
    // Enables the command named by the action's object name (its selector)
    // and sets its title where it has one that changes.
    bool validateMenuItem(QAction *item);
    void validateMenus();

    // Row height and sort order.
    int rowHeight() const;
    void fontSizeChanged();
    QList<Kx::SortDescriptor> calltrailSortDescriptors();
    void setCalltrailSortDescriptors(const QList<Kx::SortDescriptor> &descriptors);

    // Tables (CalltrailController_Tables.cpp).
    QStringList tableColumns() const;
    QStringList shownColumns() const;
    bool tableShowsColumn(const QString &identifier) const;
    void setupTableColumns();
    void setupTableColumnsForMenu(QMenu *menu);
    void contextMenuSelected(const QString &identifier);
    QVariantMap dictionaryForAutosavingLayout() const;
    void adjustLayoutForAutosavedDictionary(const QVariantMap &layout);
    QMenu *headerMenu() const { return mHeaderMenu; }
    void tableViewSelectionDidChange();

    // Toolbar (CalltrailController_Toolbar.cpp).
    void setupToolbar();
    ViewerToolbar *toolbar() const override { return mToolbar; }
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();
    bool validateToolbarItem(const QString &identifier);
    QAction *activeSearchItem() const { return mWindowToolbar.searchItem(); }
    QAction *filterToolbarItem() const { return mFilterToolbarItem; }
    QAction *deviceToolbarItem() const { return mWindowToolbar.deviceItem(); }
    QAction *actionToolbarItem() const { return mWindowToolbar.actionItem(); }
    QLineEdit *searchField() const { return mWindowToolbar.searchField(); }
    QComboBox *filterPopup() const { return mFilterPopup; }
    QToolButton *devicesPopup() const { return mWindowToolbar.devicesPopup(); }

    // The program's crash hooks (tests run without).
    void setCrashHooks(std::function<void()> configure, std::function<void()> terminate)
    {
        mConfigureCrashReporter = std::move(configure);
        mTerminateCrashReporter = std::move(terminate);
    }

Q_SIGNALS:
    // The window was closed or Quit chosen: the program runs the quit sequence.
    void terminateRequested();

protected:
    std::shared_ptr<Kx::ObjectModel> makeModel() const override;
    bool isRecord(const Kx::ManagedObject *object) const override;
    QString dataString(Kx::ManagedObject *record) override;
    QList<Kx::ManagedObject *> recordsForExport(bool selected) override;
    bool offersSelectedExport() override;
    QVariantMap cacheDictionary(Kx::ManagedObject *record, const QString &name) override;
    QString cacheName(Kx::ManagedObject *record) override;
    void didCreateContext(bool noCacheFilesNorCalls) override;
    void resetDataAfterSync() override;

private:
    Kx::UserDefaults &prefs() const { return KxViewerController::defaults(); }
    static QString addContactToolbarIdentifier();
    void buildWindow();
    void buildMenus();
    void buildDrawer();
    void updateDetails();
    void updateTotals();
    void drawerVisibilityChanged(bool open);
    QVariant cellData(CallMO *call, const QString &column, int role);
    void headerClicked(int section);
    void showSortIndicator();
    QString sortKeyForColumn(const QString &identifier) const;
    bool exactlyOneWithRecord(bool needsEmail);

    QHash<QString, QVariantMap> mRecordsByNumber;
    ABAddressBook *mAddressBook = nullptr;
    QMetaObject::Connection mBookConnection;
    std::function<QList<CallMO *>()> mSelection;
    std::function<void()> mResort;

    QPointer<QMainWindow> mMainWindow;
    CalltrailTableView *mTable = nullptr;
    KxArrayController *mCalls = nullptr;
    QLabel *mTotals = nullptr;
    QDockWidget *mInfoDrawer = nullptr;
    QLabel *mDetailsTitle = nullptr;
    QLabel *mDetailsPicture = nullptr;
    QLabel *mDetailsFields = nullptr;
    QPlainTextEdit *mDetailsNotes = nullptr;
    CallMO *mDetailsCall = nullptr;
    QMenu *mViewMenu = nullptr;
    QMenu *mViewColumnsMenu = nullptr;
    QAction *mViewColumnsItem = nullptr;
    QMenu *mHeaderMenu = nullptr;
    QMenu *mDevicesMenu = nullptr;
    QPointer<QAction> mDevicesMenuItem;
    QMenu *mActionMenu = nullptr;
    QList<QMenu *> mMenus;
    ViewerToolbar *mToolbar = nullptr;
    ViewerWindowToolbar mWindowToolbar{*this, this, addContactToolbarIdentifier()};
    QPointer<QAction> mFilterToolbarItem;
    QPointer<QComboBox> mFilterPopup;
    QStringList mTableColumns;
    QString mSearchString;
    QString mTitleForNumberOfItems = QStringLiteral("calls");
    QString mCurrentDeviceName;
    int mFilterType = -1;
    std::optional<QList<Kx::SortDescriptor>> mSortDescriptors;
    bool mSetSyncHandler = true;
    bool mTerminating = false;
    std::function<void()> mConfigureCrashReporter;
    std::function<void()> mTerminateCrashReporter;
};

// The call table: a context click selects the row under the mouse first;
// Home and End scroll to the first and the last row.
class CalltrailTableView : public QTableView
{
    Q_OBJECT
public:
    using QTableView::QTableView;
    void setContextMenu(QMenu *menu) { mMenu = menu; }
    QMenu *menuForEvent(const QPoint &position);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<QMenu> mMenu;
};
