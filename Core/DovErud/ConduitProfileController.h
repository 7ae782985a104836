#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

class KxDovErudController;
class QDialog;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

// The conduit-profile editor: the stored profiles, and a sheet that names a
// profile and checks its conduits. Created once, on first use, and kept.
//
// Main thread only.
class ConduitProfileController : public QObject
{
    Q_OBJECT
public:
    explicit ConduitProfileController(KxDovErudController *controller, QObject *parent = nullptr);
    ~ConduitProfileController() override;

    QWidget *window() const { return mWindow; }
    QTableWidget *profileTable() const { return mProfileTable; }
    QTableWidget *conduitTable() const { return mConduitTable; }
    QLineEdit *nameTextField() const { return mNameTextField; }
    QDialog *profileSheet() const { return mProfileSheet; }

    void displayWindow();
    void rebuildProfileList();
    void newAction();
    void editAction();
    void deleteAction();
    // Checks each conduit whose file name is listed; all for nothing.
    void buildConduitList(const std::optional<QStringList> &fileNames);
    QStringList checkedFileNames() const;
    void setAllChecked(bool checked);
    // The sheet's OK: true when the sheet may close (then saved).
    bool editOKAction();
    void profileSheetDidEnd(bool accepted);

private:
    void openSheet();
    int selectedProfileRow() const;

    KxDovErudController *mController;
    QPointer<QWidget> mWindow;
    QTableWidget *mProfileTable = nullptr;
    QPushButton *mEditButton = nullptr;
    QPushButton *mDeleteButton = nullptr;
    QDialog *mProfileSheet = nullptr;
    QLineEdit *mNameTextField = nullptr;
    QTableWidget *mConduitTable = nullptr;
    QStringList mConduitFileNames;
    bool mDoingEdit = false;
    QString mTypedName;
};
