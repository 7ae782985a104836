/*
 * Throttles the reader's messages: those arriving too soon after the last refresh are dropped, not
 * queued.
 */
#include "ReadAlbumsProgress.h"

#include "Clock.h"
#include "EventLoop.h"

#include <QLabel>
#include <QProgressBar>

ReadAlbumsProgress::ReadAlbumsProgress(QWidget *session, QProgressBar *indicator, QLabel *textField)
    : itsSession(session), itsProgressIndicator(indicator), itsTextField(textField)
{
}

void ReadAlbumsProgress::setMessage(const QString &message)
{
    const quint32 now = Kx::tickCount();
    if (now - lastTimeHere < kTicksBetweenRefreshes)
        return;
    if (itsProgressIndicator) {
        // A busy indicator moves on each repaint.
        itsProgressIndicator->setValue(itsProgressIndicator->value() + 1);
        itsProgressIndicator->repaint();
    }
    if (itsTextField)
        itsTextField->setText(message);
    Kx::processEvents();
    // The clock is read again so that time spent handling events doesn't count towards the next
    // interval.
    lastTimeHere = Kx::tickCount();
}
