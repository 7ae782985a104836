#include "ConfigureConduitProgress.h"

#include "Clock.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <chrono>

CONFIGURE_CONDUIT_PROGRESS_CLASS::CONFIGURE_CONDUIT_PROGRESS_CLASS(QWidget *session, QProgressBar *progressIndicator,
                                                                   QLabel *textField)
    : itsSession(session), itsProgressIndicator(progressIndicator), itsTextField(textField)
{
#if CONFIGURE_CONDUIT_PROGRESS_INDETERMINATE
    if (itsProgressIndicator)
        itsProgressIndicator->setRange(0, 0);
#endif
}

uint64_t CONFIGURE_CONDUIT_PROGRESS_CLASS::ticksNow()
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Kx::clock().monotonicTime());
    return uint64_t(now.count()) * 60 / 1000;
}

void CONFIGURE_CONDUIT_PROGRESS_CLASS::setMessage(const QString &message)
{
    const uint64_t now = ticksNow();
    if (now - mLastTimeHere < kTicksBetweenUpdates)
        return;
    if (itsProgressIndicator) {
        if (itsProgressIndicator->maximum() > itsProgressIndicator->minimum())
            itsProgressIndicator->setValue(itsProgressIndicator->value() >= itsProgressIndicator->maximum()
                                               ? itsProgressIndicator->minimum()
                                               : itsProgressIndicator->value() + 1);
        else
            itsProgressIndicator->update();
    }
    if (itsTextField)
        itsTextField->setText(message);
    if (itsSession)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    mLastTimeHere = now;
}
