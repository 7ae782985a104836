#pragma once

#include <QString>

class QWidget;

// The viewers' questions: a sheet on the main window (a window-modal
// dialog run through KxAlertPresenter, which tests answer) with the
// default button "No" and the alternate button "Yes".
namespace ViewerAlerts {

// True when the user chose "Yes".
bool askYesNo(QWidget *window, const QString &messageText, const QString &informativeText);

} // namespace ViewerAlerts
