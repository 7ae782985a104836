#pragma once

#include "KxIndeterminantProgress.h"

#include <QPointer>
#include <QtGlobal>

class QLabel;
class QProgressBar;
class QWidget;

// Shows the library reader's messages on the sheet's small album-reading
// panel while the albums are read on the main thread: at most one refresh
// every 6 ticks, each running the panel's events once so it stays drawn.
class ReadAlbumsProgress : public KxIndeterminantProgress
{
public:
    static constexpr quint32 kTicksBetweenRefreshes = 6;

    ReadAlbumsProgress(QWidget *itsSession, QProgressBar *itsProgressIndicator, QLabel *itsTextField);

    void setMessage(const QString &message) override;

private:
    QPointer<QWidget> itsSession;
    QPointer<QProgressBar> itsProgressIndicator;
    QPointer<QLabel> itsTextField;
    quint32 lastTimeHere = 0;
};
