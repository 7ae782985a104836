#pragma once

// The setup window's controller as an assistant sees it.
class SetupAssistantUI
{
public:
    virtual ~SetupAssistantUI() = default;
    // Shows whether the current assistant will install anything, and
    // restarts the window's automatic-dismissal timer.
    virtual void enableAssistant(bool willInstall) = 0;
};
