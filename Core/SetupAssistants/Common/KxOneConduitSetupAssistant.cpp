/*
 * Turns the yes/no choice of a one-conduit page into changes to the user's conduits.
 * connectOutlets() builds the choice from the form's buttons and sets its first value; each click
 * then goes through updateButtons() to the configure button and the window. Nothing is written
 * until close(true), which reads the choice once more and enables or disables the conduit.
 */
#include "KxOneConduitSetupAssistant.h"

#include "KxYesNoMatrix.h"
#include "SetupAssistantUI.h"
#include "UserManager.h"

#include <QAbstractButton>
#include <QPushButton>

namespace {
constexpr uint32_t kSynchronize = 0;
}

bool KxOneConduitSetupAssistant::willInstall()
{
    if (!yesNoMatrix)
        return KxSimpleSetupAssistant::willInstall();
    return yesNoMatrix->isUseSelected();
}

void KxOneConduitSetupAssistant::close(bool apply)
{
    // The base class is closed even on a cancel; only the conduit changes below depend on apply.
    KxSimpleSetupAssistant::close(apply);
    if (!apply)
        return;
    // A page the user never saw changes nothing of the conduit.
    if (!itsView)
        return;
    if (willInstall()) {
        enableConduit();
        if (mUserMgr) {
            (void)mUserMgr->setUserTempSyncPreferences(palmUserID(), conduitCreator(), kSynchronize);
            (void)mUserMgr->setUserPermSyncPreferences(palmUserID(), conduitCreator(), kSynchronize);
        }
        conduitWasEnabled();
    } else {
        disableConduit();
    }
}

void KxOneConduitSetupAssistant::updateButtons(QObject *)
{
    const bool install = willInstall();
    if (configButton)
        configButton->setEnabled(install);
    reportWillInstall();
}

void KxOneConduitSetupAssistant::reportWillInstall()
{
    if (SetupAssistantUI *window = ui())
        window->enableAssistant(willInstall());
}

void KxOneConduitSetupAssistant::connectOutlets(QAbstractButton *use, QAbstractButton *doNotUse,
                                                QPushButton *configure)
{
    yesNoMatrix = new KxYesNoMatrix(use, doNotUse, this);
    yesNoMatrix->setObjectName(QStringLiteral("yesNoMatrix"));
    connect(yesNoMatrix.data(), &QButtonGroup::idClicked, this, [this] { updateButtons(yesNoMatrix); });
    configButton = configure;
    // A page without a configure button passes null, and updateButtons() skips the button in the
    // same way.
    if (configure)
        connect(configure, &QPushButton::clicked, this, [this] { (void)this->configure(configButton); });
    // Comes last because awakeFromNib() uses yesNoMatrix without testing it.
    awakeFromNib();
}

void KxOneConduitSetupAssistant::awakeFromNib()
{
    // KxSimpleSetupAssistant::willInstall() is whether the conduit was
    // enabled for the user when the assistant was made.
    if (KxSimpleSetupAssistant::willInstall()) {
        // The configure button keeps the state the form gives it.
        yesNoMatrix->selectCellWithTag(KxYesNoMatrix::kUseTag);
        return;
    }
    yesNoMatrix->selectCellWithTag(KxYesNoMatrix::kDoNotUseTag);
    updateButtons(yesNoMatrix);
}
