#pragma once

#include "KxSimpleSetupAssistant.h"

#include <QPointer>

#include <cstdint>

class KxYesNoMatrix;
class QAbstractButton;
class QPushButton;

// What the assistants that offer one conduit share: the yes/no choice of
// their page, the configure button, and what finishing the window does to
// the conduit (enable it and reset its sync actions, or disable it).
class KxOneConduitSetupAssistant : public KxSimpleSetupAssistant
{
    Q_OBJECT
public:
    using KxSimpleSetupAssistant::initWithPalmUserID;

    // The creator code whose one-time and permanent actions a "yes" resets.
    virtual uint32_t conduitCreator() const = 0;

    // Whether the page says yes; before the page exists, whether the
    // conduit was enabled for the user.
    bool willInstall() override;
    void close(bool apply) override;

    // The choice's action: the configure button follows the choice, and the
    // window hears of it.
    virtual void updateButtons(QObject *sender);

protected:
    // Connects the form's outlets (`configure` may be null for a page
    // without one), then calls awakeFromNib().
    void connectOutlets(QAbstractButton *use, QAbstractButton *doNotUse, QPushButton *configure);
    virtual void awakeFromNib();
    // Called on a finished "yes" after the conduit is enabled and its sync
    // actions are reset.
    virtual void conduitWasEnabled() {}
    // Reports the choice to the window, when there is one.
    void reportWillInstall();

    QPointer<KxYesNoMatrix> yesNoMatrix;
    QPointer<QPushButton> configButton;
};
