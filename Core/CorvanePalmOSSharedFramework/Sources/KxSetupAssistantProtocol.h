#pragma once

#include <QString>

class QWidget;
class SetupAssistantUI;

// What the setup-assistant engine asks of every assistant.
class KxSetupAssistantProtocol
{
public:
    virtual ~KxSetupAssistantProtocol() = default;

    // The setup window while this assistant is shown, else null; not owned.
    virtual void setUI(SetupAssistantUI *ui) = 0;
    virtual bool willInstall() = 0;
    // The assistant's page, null until installView() made it.
    virtual QWidget *view() = 0;
    virtual void installView(QWidget *container) = 0;
    // Finishing (apply) or cancelling.
    virtual void close(bool apply) = 0;
    virtual bool canContinue() = 0;
    // Whether the assistant is to run; *needsWindow is set when the user
    // must see it.
    virtual bool needsToRun(bool *needsWindow) = 0;
    virtual QString name() = 0;
    virtual bool canRun() = 0;
};
