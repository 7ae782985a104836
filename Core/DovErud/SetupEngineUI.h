#pragma once

#include <QString>

// The setup window as the setup-assistant engine sees it.
class SetupEngineUI
{
public:
    virtual ~SetupEngineUI() = default;
    // Shows (with the message) or hides the window's progress while the
    // engine applies the run.
    virtual void showProgress(bool show, const QString &message) = 0;
};
