// The settings sheet: synchronize or do nothing at the next sync, and a
// button that opens the viewer.

#include "PhoneLogConduit.h"

#include "Bundle.h"
#include "KxWorkspace.h"
#include "UserManager.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// Builds the dialog in code, runs it and stores the user's choice. The dialog and its button group
// are kept in configureWindow and selectMatrix, because the two slots below work on them while
// exec() is still running. OK stores the choice and closes the dialog, Cancel closes it without
// storing, and a successful viewer launch goes through the OK slot, so it stores the choice as
// well.
int32_t PhoneLogConduit::configureConduit(CSyncPreference *, const QString &, QObject *parentWindow)
{
    // Only a program with windows can show the sheet; Conduitor has none.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return 0;
    auto *parent = qobject_cast<QWidget *>(parentWindow);
    auto *window = new QDialog(parent);
    configureWindow = window;
    window->setObjectName(mTraits.bundleIdentifier);
    window->setWindowTitle(getConduitName());
    auto *layout = new QVBoxLayout(window);

    auto *synchronize = new QRadioButton(localized("Synchronize"));
    synchronize->setObjectName(QStringLiteral("synchronizeButton"));
    auto *doNothing = new QRadioButton(localized("Do nothing"));
    doNothing->setObjectName(QStringLiteral("doNothingButton"));
    selectMatrix = new QButtonGroup(window);
    // These ids are the link to configureConduitOK, which takes 0 as synchronize and another
    // checked id as do nothing.
    selectMatrix->addButton(synchronize, 0);
    selectMatrix->addButton(doNothing, 1);
    layout->addWidget(synchronize);
    layout->addWidget(doNothing);

    auto *buttons = new QDialogButtonBox;
    QPushButton *helper = buttons->addButton(localized("Open Viewer"), QDialogButtonBox::ActionRole);
    helper->setObjectName(QStringLiteral("helperButton"));
    QPushButton *cancel = buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *ok = buttons->addButton(localized("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    layout->addWidget(buttons);
    connect(ok, &QPushButton::clicked, this, &PhoneLogConduit::configureConduitOK);
    connect(cancel, &QPushButton::clicked, window, &QDialog::reject);
    connect(helper, &QPushButton::clicked, this, &PhoneLogConduit::configureConduitLaunchHelperApp);

    uint16_t action = 0;
    // When the preference cannot be read, stored is false and Synchronize is checked, whatever
    // action holds.
    const bool stored = mUserMgr->getUserTempSyncPreferences(0, mTraits.creator, &action) == 0;
    (stored && action != 0 ? doNothing : synchronize)->setChecked(true);

    // With a parent only that window is blocked; without one exec() makes the dialog modal for the
    // whole application.
    if (parent)
        window->setWindowModality(Qt::WindowModal);
    window->exec();
    if (configureWindow)
        configureWindow->hide();
    // The button group, the layout and the buttons belong to the dialog and go with it.
    delete configureWindow;
    return 0;
}

void PhoneLogConduit::configureConduitOK()
{
    const bool doNothing = selectMatrix && selectMatrix->checkedId() != 0;
    mUserMgr->setUserTempSyncPreferences(0, mTraits.creator, doNothing ? kActionDoNothing : kActionSynchronize);
    if (configureWindow)
        configureWindow->accept();
}

void PhoneLogConduit::configureConduitLaunchHelperApp()
{
    const auto bundle = mConduitBundle ? mConduitBundle : classBundle();
    QString identifier;
    if (bundle)
        identifier = bundle->infoValue(QStringLiteral("HelperApp Identifier")).toString();
    // The bundle's own value wins; the conduit information is asked only when that value is
    // missing or empty.
    if (identifier.isEmpty())
        identifier = getConduitInformation().value(QStringLiteral("HelperApp Identifier")).toString();
    if (identifier.isEmpty())
        return;
    const QString path = KxWorkspace::pathForApplicationWithIdentifier(identifier);
    // A viewer that is not found or does not start leaves the sheet open and the preference as it
    // was.
    if (path.isEmpty() || !KxWorkspace::launchApplication(path))
        return;
    configureConduitOK();
}
