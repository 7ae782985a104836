/*
 * Shows a progress text in a wait window, and skips calls that come too soon after the last one it
 * showed.
 */
#include "CreateAssistantsProgress.h"

#include "Clock.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>

namespace {
constexpr quint32 kRefreshTicks = 6;
}

CreateAssistantsProgress::CreateAssistantsProgress(QDialog *session, QProgressBar *indicator, QLabel *textField)
    : itsSession(session)
    , itsProgressIndicator(indicator)
    , itsTextField(textField)
{
}

void CreateAssistantsProgress::setMessage(const QString &message)
{
    const quint32 now = Kx::tickCount();
    // A skipped text is dropped, not kept for later; the unsigned subtraction still holds when the
    // tick counter wraps.
    if (lastTimeHere != 0 && now - lastTimeHere < kRefreshTicks)
        return;
    if (itsProgressIndicator) {
        // A busy indicator: no range, so Qt animates it.
        itsProgressIndicator->setRange(0, 0);
        itsProgressIndicator->setValue(0);
    }
    if (itsTextField)
        itsTextField->setText(message);
    if (itsSession)
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    // Zero means nothing shown yet, so a tick count of 0 is stored as 1.
    lastTimeHere = now == 0 ? 1 : now;
}
