#pragma once

#include <QPointer>
#include <QWidget>

// A window that hands keys to its delegate, as the suite's settings
// windows expect: Ctrl+Backspace goes to the delegate's invokable
// tableViewDeleteSelection(QObject *) (called with null) when it has one;
// other key presses go to its invokable keyDown(QKeyEvent *), or are
// dropped; modifier keys alone reach nobody. Keys the window's children
// leave unhandled arrive here as well. The delegate is not owned.
class KxWindow : public QWidget
{
    Q_OBJECT
public:
    explicit KxWindow(QWidget *parent = nullptr);
    ~KxWindow() override;

    QObject *delegate() const { return mDelegate; }
    void setDelegate(QObject *delegate);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool performKeyEquivalent(QKeyEvent *event);

    QPointer<QObject> mDelegate;
};
