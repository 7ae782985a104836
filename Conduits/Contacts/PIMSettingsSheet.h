#pragma once

#include "DesktopSourcePopup.h"

#include <QDialog>
#include <QLatin1String>
#include <QVariantMap>

#include <functional>
#include <optional>

class PIMConduit;
class QButtonGroup;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// The settings keys a PIM sheet's common parts write.
struct PIMSheetKeys
{
    QLatin1String overwrite;
    QLatin1String overwriteAlways;
    QLatin1String handheldOverwrites;
    QLatin1String useDebugLog;
};

// What the contacts, tasks and events settings sheets share: the sync
// method with its overwrite alert, the advanced sheet with the debug-log
// box, the unregister button and OK and Cancel. Window-modal over the parent
// window; its alerts go through KxAlertPresenter. A subclass adds its own
// controls to content() and answers OK.
class PIMSettingsSheet : public QDialog
{
    Q_OBJECT

public:
    // `unregisterQuestion` is the English key of the unregister alert;
    // `unregister` runs when it is answered "Yes".
    PIMSettingsSheet(PIMConduit *conduit, QObject *parentWindow, const PIMSheetKeys &keys,
                     const char *unregisterQuestion, std::function<void()> unregister);

    void cancel();

    // Whether Option is down when the sheet opens; the keyboard by default.
    static void setOptionDownForTesting(std::optional<bool> down);
    // Where the desktop-source pop-ups of sheets made from now on list the
    // sources; empty: the installed bridge.
    static void setDesktopSourceListerForTesting(DesktopSourcePopup::Lister lister);

    // The sheet's controls, for the tests.
    QRadioButton *methodSynchronize = nullptr;
    QRadioButton *methodOverwrite = nullptr;
    QPushButton *advancedButton = nullptr;
    QPushButton *unregisterButton = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;
    // The desktop store the bridge keeps in step with this conduit's items.
    DesktopSourcePopup *desktopSource = nullptr;

public Q_SLOTS:
    void methodMatrixHit(int row);
    virtual void configureConduitOK() = 0;
    void configureConduitCancel();
    void showAdvancedOptions();
    void unregisterButtonHit();

protected:
    // The localized text of an English key.
    QString text(const char *english) const;
    // Where a subclass puts its controls, between the method and the buttons.
    QVBoxLayout *content() const { return mContent; }
    // Adds the pop-up of the desktop's stores of `kind` to content(); it is
    // filled when the sheet runs and stored at OK.
    void addDesktopSourcePopup(DesktopSourceKind kind, const QString &label);
    // Notes Option; call first when the sheet is set up.
    void noteOptionKey();
    // The method row from the overwrite key.
    void setUpMethod();
    // Shows the sheet until OK or Cancel; the settings OK kept, or nothing.
    std::optional<QVariantMap> runSheet();
    // More than 15 categories (16 with Unfiled): the warning, and true.
    bool warnOfTooManyCategories(qsizetype count, bool hasUnfiled);
    // The method's keys at OK.
    void storeMethod();
    // Keeps the settings and closes the sheet.
    void acceptSettings();

    PIMConduit *mConduit;
    QVariantMap mSettings;
    int mLastSelectedAction = 0;

private:
    PIMSheetKeys mKeys;
    const char *mUnregisterQuestion;
    std::function<void()> mUnregister;
    std::optional<QVariantMap> mPreferences;
    QButtonGroup *mMethodGroup = nullptr;
    QVBoxLayout *mContent = nullptr;
    bool mOptionDown = false;
};
