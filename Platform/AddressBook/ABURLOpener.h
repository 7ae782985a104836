#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

class ABAddressBook;
class ABPerson;

// Where the programs send the address book's and the mail program's URLs.
// There is no address book application on the desktop: an
// "addressbook://<unique ID>" URL (with or without "?edit") becomes a
// vCard 3.0 file of that person in the user's own temporary folder, which
// the desktop opens with its contacts program; a "mailto:" URL goes to the
// desktop as it is. Main thread only.
class ABURLOpener
{
public:
    // What hands a URL to the desktop; tests put their own in.
    using DesktopOpener = std::function<bool(const QUrl &url)>;

    static ABURLOpener &shared();

    // False when the URL names nothing that can be opened. An addressbook
    // URL is read as text: its unique ID ("com.apple.syncservices:<uuid>")
    // is no host name.
    bool openURL(const QString &url);

    // Null: the desktop's own (QDesktopServices).
    void setDesktopOpener(DesktopOpener opener) { mDesktop = std::move(opener); }
    // Null: the shared address book.
    void setAddressBook(ABAddressBook *book) { mBook = book; }

    // The person as a vCard 3.0 text (CRLF lines, folded at 75 bytes).
    static QByteArray vCardForPerson(const ABPerson &person);
    // The file an addressbook URL of that person is written to.
    static QString vCardPath(const ABPerson &person);

private:
    bool openAddressBookURL(const QString &url);
    bool toDesktop(const QUrl &url);

    DesktopOpener mDesktop;
    ABAddressBook *mBook = nullptr;
};
