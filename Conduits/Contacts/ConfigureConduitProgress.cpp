#include "ConfigureConduitProgress.h"

#include "Clock.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <chrono>

ConfigureConduitProgress::ConfigureConduitProgress(QWidget *session, QProgressBar *progressIndicator,
                                                   QLabel *textField, bool indeterminate)
    : itsSession(session), itsProgressIndicator(progressIndicator), itsTextField(textField)
{
    if (indeterminate && itsProgressIndicator)
        itsProgressIndicator->setRange(0, 0);
}

uint64_t ConfigureConduitProgress::ticksNow()
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Kx::clock().monotonicTime());
    return uint64_t(now.count()) * 60 / 1000;
}

void ConfigureConduitProgress::setMessage(const QString &message)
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
