/*
 * Keeps at most one notification about a failed bridge, in mAlert. show() puts it up, clear()
 * closes and drops it, and leaveOnScreen() detaches it before the program ends; the last two do
 * nothing while there is no alert.
 */
#include "BridgeFailureAlert.h"

#include "DesktopAlert.h"

#include <cstdio>

BridgeFailureAlert::BridgeFailureAlert() = default;

// Defined here, where DesktopAlert is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
BridgeFailureAlert::~BridgeFailureAlert() = default;

QString BridgeFailureAlert::title()
{
    return QStringLiteral("Corvane PIM Bridge");
}

QString BridgeFailureAlert::text(const QString &reason)
{
    return QStringLiteral("The desktop's address book, calendar and task list could not be brought in step with "
                          "the handheld's contacts, events and tasks; nothing was changed on either side.\n%1")
        .arg(reason);
}

void BridgeFailureAlert::show(const QString &reason)
{
    // Written before the early return, so a repeated failure still reaches standard error.
    std::fprintf(stderr, "corvane-pim-bridge: %s\n", qUtf8Printable(reason));
    // One failure on screen is enough; once the user has closed it, the
    // next failure shows again.
    if (mAlert && mAlert->isOpen())
        return;
    mAlert = std::make_unique<Kx::DesktopAlert>(title(), text(reason), QStringList());
    mAlert->setIconName(QStringLiteral("corvane"));
    mAlert->show();
}

void BridgeFailureAlert::clear()
{
    if (mAlert)
        mAlert->close();
    mAlert.reset();
}

void BridgeFailureAlert::leaveOnScreen()
{
    if (mAlert)
        mAlert->detach();
}
