#pragma once

#include <QObject>
#include <QString>

class QWidget;

// Keeps a window's frame in the user defaults under "NSWindow Frame
// <name>" as "x y w h": restored when set up, else (none stored, a
// malformed one, or one on no screen there is now) the window is centred
// on its screen; written again whenever it moves, is resized or hidden.
class WindowFrameAutosave : public QObject
{
    Q_OBJECT
public:
    WindowFrameAutosave(QWidget *window, const QString &name);

    static QString keyForName(const QString &name);
    void save() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool restore() const;

    QWidget *mWindow;
    QString mKey;
};
