#pragma once

#include <QString>

class QDockWidget;
class QLabel;
class QMainWindow;
class QVBoxLayout;
class QWidget;
class ViewerWindow;

namespace Kx {
class UserDefaults;
}

// The info drawer both viewer windows keep on their right: a closable
// dock ("infoDrawer", titled "Info") holding a picture, a title and the
// fields of what is selected, shown as the user left it.
namespace ViewerInfoDrawer {

struct Details {
    QDockWidget *drawer = nullptr;
    QWidget *content = nullptr;
    // Below the fields the window adds its own widgets.
    QVBoxLayout *layout = nullptr;
    QLabel *picture = nullptr; // 64 by 64
    QLabel *title = nullptr;   // bold
    QLabel *fields = nullptr;  // plain text, selectable
};

// The drawer and its details, not yet on the window.
Details make(QMainWindow *window);
// Puts the drawer, hidden, on the window's right.
void install(QMainWindow *window, const Details &details);
bool isOpen(const QDockWidget *drawer);

// The key of whether it is shown, "Info Drawer Shown" (each window
// registers its own default).
QString shownKey();
// The width the user left it at, then shown through `window` when it was.
void restore(QMainWindow *mainWindow, QDockWidget *drawer, Kx::UserDefaults &defaults, ViewerWindow &window);
void save(const QDockWidget *drawer, Kx::UserDefaults &defaults);

} // namespace ViewerInfoDrawer
