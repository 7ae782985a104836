/*
 * Builds the info dock and carries its width and open state between runs through the defaults.
 * make() comes first, then the window can add its own widgets to the layout, and install() places
 * the finished content. restore() relies on the drawer being hidden as install() leaves it, and
 * save() writes the two keys that restore() reads.
 */
#include "ViewerInfoDrawer.h"

#include "UserDefaults.h"
#include "ViewerStrings.h"
#include "ViewerWindow.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

namespace ViewerInfoDrawer {

namespace {
const QString kDrawerWidth = QStringLiteral("Drawer Width");
} // namespace

// Qt's parent links own everything made here: the window owns the drawer and the drawer its
// content, so the pointers in Details must not be deleted separately.
Details make(QMainWindow *window)
{
    Details details;
    details.drawer = new QDockWidget(viewerString(QStringLiteral("Info")), window);
    details.drawer->setObjectName(QStringLiteral("infoDrawer"));
    details.drawer->setAllowedAreas(Qt::RightDockWidgetArea);
    details.drawer->setFeatures(QDockWidget::DockWidgetClosable);
    details.content = new QWidget(details.drawer);
    details.layout = new QVBoxLayout(details.content);
    details.picture = new QLabel(details.content);
    details.picture->setFixedSize(64, 64);
    details.title = new QLabel(details.content);
    QFont bold = details.title->font();
    bold.setBold(true);
    details.title->setFont(bold);
    details.fields = new QLabel(details.content);
    details.fields->setTextFormat(Qt::PlainText);
    details.fields->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details.layout->addWidget(details.picture);
    details.layout->addWidget(details.title);
    details.layout->addWidget(details.fields);
    return details;
}

void install(QMainWindow *window, const Details &details)
{
    details.drawer->setWidget(details.content);
    window->addDockWidget(Qt::RightDockWidgetArea, details.drawer);
    details.drawer->hide();
}

bool isOpen(const QDockWidget *drawer)
{
    // Unlike isVisible(), isHidden() does not depend on the window being on screen, so an open
    // drawer still counts as open while its window is hidden.
    return drawer && !drawer->isHidden();
}

QString shownKey()
{
    return QStringLiteral("Info Drawer Shown");
}

void restore(QMainWindow *mainWindow, QDockWidget *drawer, Kx::UserDefaults &defaults, ViewerWindow &window)
{
    const int width = int(defaults.integerForKey(kDrawerWidth));
    // Without a positive stored width the dock keeps the size the layout gives it.
    if (width > 0)
        mainWindow->resizeDocks({drawer}, {width}, Qt::Horizontal);
    if (defaults.boolForKey(shownKey()))
        window.toggleDetailsDrawer();
}

void save(const QDockWidget *drawer, Kx::UserDefaults &defaults)
{
    // A null drawer is stored as not shown, and the stored width is then left alone.
    defaults.setObject(isOpen(drawer), shownKey());
    if (drawer)
        defaults.setObject(qint64(drawer->width()), kDrawerWidth);
}

} // namespace ViewerInfoDrawer
