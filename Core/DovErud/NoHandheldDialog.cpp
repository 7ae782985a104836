/*
 * Asks for a handheld name in a modal dialog and returns it once the caller's check accepts it.
 * The dialog lives on the stack and its button handlers capture locals by reference, which holds
 * because exec does not return before the dialog closes.
 */
#include "NoHandheldDialog.h"

#include "AlertPresenter.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("NoHandheldDialog", text);
}

// The dialog's result codes.
constexpr int kAdded = 0;
constexpr int kQuit = 1;

} // namespace

std::optional<QString> NoHandheldDialog::run(QWidget *parent, const std::function<bool(const QString &)> &accept)
{
    QDialog window(parent);
    window.setObjectName(QStringLiteral("noUserWindow"));
    window.setWindowTitle(tr("Corvane for Palm OS"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(tr("Enter a name for this handheld:")));
    auto *name = new QLineEdit(&window);
    name->setObjectName(QStringLiteral("noUserTextField"));
    layout->addWidget(name);
    auto *refused = new QLabel(&window);
    refused->setObjectName(QStringLiteral("noUserRefusedText"));
    // The label repeats what the user typed, so "<b>" in a name must show as typed and not as
    // markup.
    refused->setTextFormat(Qt::PlainText);
    refused->hide();
    layout->addWidget(refused);
    auto *buttons = new QDialogButtonBox(&window);
    QPushButton *quit = buttons->addButton(tr("Quit"), QDialogButtonBox::RejectRole);
    QPushButton *ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setDefault(true);
    layout->addWidget(buttons);
    QString added;
    QObject::connect(quit, &QPushButton::clicked, &window, [&window] { window.done(kQuit); });
    QObject::connect(ok, &QPushButton::clicked, &window, [&] {
        const QString userName = name->text().trimmed();
        if (userName.isEmpty())
            return;
        if (!accept(userName)) {
            refused->setText(tr("The name \"%1\" cannot be used. Enter another name.").arg(userName));
            refused->show();
            // With the refused name selected, typing replaces it.
            name->selectAll();
            return;
        }
        added = userName;
        window.done(kAdded);
    });
    const int response = AlertPresenter::shared().exec(&window);
    // Escape or the close button ends the dialog with QDialog::Rejected, which is 0 and so equals
    // kAdded. The name tells the two apart: it is null unless OK accepted one.
    if (response != kAdded || added.isNull())
        return std::nullopt;
    return added;
}
