#pragma once

#include "KxIndeterminantProgress.h"

#include <QPointer>
#include <QtGlobal>

class QDialog;
class QLabel;
class QProgressBar;

// The wait window's progress while the setup assistants are created:
// shows the text, moves the indicator and lets the window's events through,
// at most every 6 ticks however often it is called. Main thread only.
class CreateAssistantsProgress : public KxIndeterminantProgress
{
public:
    CreateAssistantsProgress(QDialog *session, QProgressBar *indicator, QLabel *textField);

    void setMessage(const QString &message) override;

private:
    QPointer<QDialog> itsSession;
    QPointer<QProgressBar> itsProgressIndicator;
    QPointer<QLabel> itsTextField;
    quint32 lastTimeHere = 0;
};
