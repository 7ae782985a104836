/*
 * Asks a yes/no question in a message box and reports whether "Yes" was clicked. "No" is both the
 * default and the escape button, so Enter on the untouched box or Escape gives false.
 */
#include "ViewerAlerts.h"

#include "KxAlertPresenter.h"
#include "ViewerStrings.h"

#include <QMessageBox>
#include <QPushButton>

namespace ViewerAlerts {

bool askYesNo(QWidget *window, const QString &messageText, const QString &informativeText)
{
    QMessageBox box(window);
    // Window modality needs a parent to block; without one the whole application is blocked.
    box.setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box.setIcon(QMessageBox::Warning);
    box.setText(messageText);
    box.setInformativeText(informativeText);
    box.setTextFormat(Qt::PlainText);
    QPushButton *no = box.addButton(viewerString(QStringLiteral("No")), QMessageBox::RejectRole);
    QPushButton *yes = box.addButton(viewerString(QStringLiteral("Yes")), QMessageBox::AcceptRole);
    no->setObjectName(QStringLiteral("No"));
    yes->setObjectName(QStringLiteral("Yes"));
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    KxAlertPresenter::shared().exec(&box);
    return box.clickedButton() == yes;
}

} // namespace ViewerAlerts
