#pragma once

#include <QAbstractTableModel>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTableView>

class KxDovErudController;
class QPushButton;
class QWidget;
class HandheldTableModel;

// The handhelds table: Return ends an edit in place instead of moving on.
class HandheldTableView : public QTableView
{
    Q_OBJECT
public:
    using QTableView::QTableView;

protected:
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
};

// The Handhelds window: the handheld users with their last sync, the
// optional sync-reminder, network-sync and per-connection profile columns,
// sorting by any column (kept in the user defaults), and adding, renaming
// and removing users through the model.
//
// Main thread only.
class HandheldWindowController : public QObject
{
    Q_OBJECT
public:
    explicit HandheldWindowController(KxDovErudController *controller, QObject *parent = nullptr);
    ~HandheldWindowController() override;

    QWidget *window() const { return mWindow; }
    HandheldTableView *usersTable() const { return mUsersTable; }
    QPushButton *removeUserBtn() const { return mRemoveUserBtn; }
    QPushButton *editUserBtn() const { return mEditUserBtn; }
    KxDovErudController *controller() const { return mController; }

    // The column identifiers shown, in order.
    QStringList columns() const;
    void hideShowNetSyncColumn();
    void hideShowSyncReminderColumn();
    void hideShowBluetoothProfileColumn();
    void hideShowUSBProfileColumn();

    void makeNewUser();
    void removeSelectedUser();
    void editSelectedUser();
    void updateData();
    void rebuildProfileList();
    // "All Conduits", then the stored profiles' names; separators as empty
    // strings (index 1 when there are profiles).
    QStringList profileMenu() const { return mProfileMenu; }
    int indexOfProfile(int handheld, int type) const;
    void setProfile(int handheld, int type, int menuIndex);
    int selectedHandheld() const;
    int convertRowToHandheld(int row) const;
    void rebuildSortedHandheldArray();
    // A header click; -1 stands for no column (puts the indicator back).
    void didClickTableColumn(int column);

    // Asks for a handheld name (tests replace it): the typed text, or a
    // null string for Cancel.
    void setNameAsker(std::function<QString(const QString &initial)> asker) { mNameAsker = std::move(asker); }

    static int CompareHandheldTableRows(int first, int second, const QString &column, bool descending,
                                        KxDovErudController *controller, const QStringList &profileMenu);

private:
    void placeColumn(const QString &identifier, bool shown, const QStringList &after, bool reapply);
    void setColumns(const QStringList &columns);
    QString askName(const QString &initial);
    void saveHeaderState();

    KxDovErudController *mController;
    QPointer<QWidget> mWindow;
    HandheldTableView *mUsersTable = nullptr;
    HandheldTableModel *mTableModel = nullptr;
    QPushButton *mRemoveUserBtn = nullptr;
    QPushButton *mEditUserBtn = nullptr;
    QStringList mProfileMenu;
    QList<int> mSortedHandheldArray;
    QString mSortingColumn;
    std::function<QString(const QString &)> mNameAsker;
    friend class HandheldTableModel;
};
