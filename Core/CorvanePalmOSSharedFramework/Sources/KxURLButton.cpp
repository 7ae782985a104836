/*
 * Opens the button's address on a click and, separately, turns a phrase in a label into a link.
 * The address is looked up at the click, so a later setURL or title change needs no reconnecting.
 */
#include "KxURLButton.h"

#include <QDesktopServices>
#include <QLabel>
#include <QUrl>

KxURLButton::KxURLButton(QWidget *parent) : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::clicked, this, &KxURLButton::launchURL);
}

KxURLButton::~KxURLButton() = default;

QString KxURLButton::url() const
{
    // Only a null string falls back to the title; an empty one that is not null is returned as it
    // is.
    return mURL.isNull() ? text() : mURL;
}

void KxURLButton::setURL(const QString &url)
{
    mURL = url;
}

void KxURLButton::launchURL()
{
    QDesktopServices::openUrl(QUrl(url()));
}

void KxURLButton::addLinkAttributeToTextField(QLabel *field, const QString &stringToTag, const QString &linkString)
{
    if (!field)
        return;
    const QString text = field->text();
    // An empty phrase would match at position 0 and make a link without text, so it counts as not
    // found.
    const qsizetype start = stringToTag.isEmpty() ? -1 : text.indexOf(stringToTag);
    if (start < 0) {
        field->setTextFormat(Qt::PlainText);
        return;
    }
    // Both values go into one arg call, so a "%2F" in the address is not mistaken for the second
    // placeholder.
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color: blue; text-decoration: underline;\">%2</a>")
                             .arg(linkString.toHtmlEscaped(), stringToTag.toHtmlEscaped());
    field->setTextFormat(Qt::RichText);
    field->setOpenExternalLinks(true);
    // The pieces are escaped separately, which leaves the link's own tags intact.
    field->setText(text.left(start).toHtmlEscaped() + link + text.mid(start + stringToTag.size()).toHtmlEscaped());
}
