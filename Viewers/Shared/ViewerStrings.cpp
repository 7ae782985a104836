/*
 * Looks texts up in the main bundle; the ellipsis variant works on what the plain lookup returns.
 */
#include "ViewerStrings.h"

#include "Bundle.h"

QString viewerString(const QString &key)
{
    return Kx::Bundle::mainBundle().localizedString(key);
}

QString viewerStringWithEllipsis(const QString &key)
{
    QString text = viewerString(key);
    text.replace(QStringLiteral("%C"), QString(QChar(0x2026)));
    return text;
}
