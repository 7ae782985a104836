#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace Kx {

// The records of the desktop's tray protocol (org.kde.StatusNotifierItem).

// One picture: width, height and ARGB32 pixels in network byte order,
// (iiay).
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using StatusNotifierPixmapList = QList<StatusNotifierPixmap>;

// The item's tooltip: icon name, pictures, title and text, (sa(iiay)ss).
struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierPixmapList pixmaps;
    QString title;
    QString text;
};

// Registers the records with QtDBus; safe to call more than once.
void registerStatusNotifierTypes();

QDBusArgument &operator<<(QDBusArgument &argument, const StatusNotifierPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, StatusNotifierPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const StatusNotifierToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, StatusNotifierToolTip &toolTip);

} // namespace Kx

Q_DECLARE_METATYPE(Kx::StatusNotifierPixmap)
Q_DECLARE_METATYPE(Kx::StatusNotifierToolTip)
