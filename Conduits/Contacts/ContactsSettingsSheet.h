#pragma once

#include <QDialog>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class CvAddressBookConduit;
class QButtonGroup;
class QCheckBox;
class QListWidget;
class QPushButton;
class QRadioButton;

// The contacts conduit's settings sheet: the sync method, the groups whose
// contacts go to the handheld, and (with Option held while it opens) the
// advanced options. Window-modal over the parent window; its alerts go
// through KxAlertPresenter.
class ContactsSettingsSheet : public QDialog
{
    Q_OBJECT

public:
    ContactsSettingsSheet(CvAddressBookConduit *conduit, QObject *parentWindow);

    // Sets the sheet up from the settings and runs it; the new settings, or
    // nothing when cancelled.
    std::optional<QVariantMap> run(const QVariantMap &settings);
    void cancel();

    // Whether Option is down when the sheet opens; the keyboard by default.
    static void setOptionDownForTesting(std::optional<bool> down);

    // The sheet's controls, for the tests.
    QRadioButton *methodSynchronize = nullptr;
    QRadioButton *methodOverwrite = nullptr;
    QRadioButton *allGroups = nullptr;
    QRadioButton *selectedGroups = nullptr;
    QListWidget *groupsList = nullptr;
    QPushButton *advancedButton = nullptr;
    QPushButton *unregisterButton = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;

public Q_SLOTS:
    void contactsMethodMatrixHit(int row);
    void contactsRadioMatrixHit();
    void configureConduitOK();
    void configureConduitCancel();
    void showAdvancedOptions();
    void unregisterButtonHit();

private:
    void readGroups();
    void setListEnabled(bool enabled);

    CvAddressBookConduit *mConduit;
    QVariantMap mSettings;
    std::optional<QVariantMap> mPreferences;
    std::optional<QStringList> _prefsGroupsArray;
    QVariantMap _groupIdentifiersDictionary;
    QVariantList mEntries;
    int mLastSelectedAction = 0;
    QButtonGroup *mMethodGroup = nullptr;
};
