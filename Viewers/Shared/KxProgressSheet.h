#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

// The sheet the viewers show while a worker runs: a text and a bar, modal
// to the main window. A request while it is shown shows nothing more.
// Main thread only; workers reach it through Kx::runOnMainThread.
class KxProgressSheet
{
public:
    KxProgressSheet();
    ~KxProgressSheet();
    KxProgressSheet(const KxProgressSheet &) = delete;
    KxProgressSheet &operator=(const KxProgressSheet &) = delete;

    // Shows the sheet with the text and an indeterminate, animated bar;
    // nothing when it is already shown. A null window gives a free dialog.
    void startProgress(const QString &text, QWidget *window);
    void stopProgress();
    bool isShown() const;
    // How many times the sheet was put on screen (for tests).
    int timesShown() const { return mTimesShown; }

    // The same range for both ends makes the bar indeterminate.
    void setMinMaxValue(int minimum, int maximum);
    void setValue(int value);

    QString text() const;
    QProgressBar *bar() const { return mBar; }
    QDialog *dialog() const { return mDialog; }

private:
    void make(QWidget *window);

    QPointer<QDialog> mDialog;
    QLabel *mLabel = nullptr;
    QProgressBar *mBar = nullptr;
    int mTimesShown = 0;
};
