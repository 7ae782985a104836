#pragma once

#include <QPushButton>
#include <QString>

class QLabel;

// A button that opens a web address (its title when none is set) with the
// desktop's opener, showing the pointing-hand cursor.
class KxURLButton : public QPushButton
{
    Q_OBJECT
public:
    explicit KxURLButton(QWidget *parent = nullptr);
    ~KxURLButton() override;

    QString url() const;
    void setURL(const QString &url);
    void launchURL();

    // Shows the label's text with the first occurrence of the phrase as a
    // blue, underlined link to the address; without the phrase the text is
    // shown plain. The text is escaped, never read as markup.
    static void addLinkAttributeToTextField(QLabel *field, const QString &stringToTag, const QString &linkString);

private:
    QString mURL;
};
