/*
 * Fetches URLs to disk and shows each fetch as a row in a small window. beginDownload() ties
 * together a network reply, a row in mRows and, once body bytes arrive with a 2xx status, an open
 * file kept in mFiles under the reply. The reply's signals then drive the work, from the length
 * header through the writes to downloadDidFinish(), which closes the file and detaches the reply
 * from its row. A row counts as active while its webDownload() is set, and the same pointer tells
 * its current reply from a replaced one. Rows can be saved to the user defaults and come back
 * idle, with no transfer started.
 */
#include "KxStoreDownloads.h"

#include "AlertPresenter.h"
#include "DownloadViewController.h"
#include "Keychain.h"
#include "ServiceURL.h"
#include "UserDefaults.h"

#include <QAuthenticator>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Both strings are keys in the stored defaults: after a change here, values saved under the former
// key are no longer found.
const QString kStoreDownloadsKey = QStringLiteral("Store Downloads");
const QString kDownloadFolderKey = QStringLiteral("Download Folder");

// Opens `folder/name`, or a free variant of it, new and exclusively: an
// existing file is never opened, let alone overwritten.
QFile *createDestination(const QString &folder, const QString &name)
{
    // Splits at the last dot so that the number lands before the suffix: "a.tar.gz" gives "a.tar"
    // and "gz", hence "a.tar-1.gz". A name without a dot, "readme", becomes "readme-1".
    const QFileInfo info(name);
    const QString base = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() || info.completeBaseName().isEmpty() ? QString()
                                                                                        : QLatin1Char('.') + info.suffix();
    // The plain name is tried first, then the numbers 1 to 9999.
    for (int n = 0; n < 10000; ++n) {
        const QString candidate = n == 0 ? name : QStringLiteral("%1-%2%3").arg(base).arg(n).arg(suffix);
        const QString path = folder + QLatin1Char('/') + candidate;
        // O_EXCL makes the test for an existing file and its creation one step, so no other
        // process can slip a file in between. A symbolic link at that path also counts as
        // existing.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0644);
        if (fd >= 0) {
            auto *file = new QFile;
            // A QFile opened on a descriptor forgets its name; keep it beside.
            file->setObjectName(path);
            // With AutoCloseHandle the QFile closes the descriptor from here on. When open() fails
            // it has not taken it over, so it is closed by hand.
            if (file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
                return file;
            ::close(fd);
            delete file;
            return nullptr;
        }
        // Only a taken name is worth another number. Other errors, such as a missing folder or no
        // write permission, would hit the next candidate as well.
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

// Answers the server's text as it came, possibly with path parts or empty; it must go through
// safeFileName() before it becomes part of a path.
QString suggestedName(QNetworkReply *reply)
{
    const QString disposition = QString::fromLatin1(reply->rawHeader("Content-Disposition"));
    const QRegularExpression quoted(QStringLiteral("filename\\s*=\\s*\"([^\"]*)\""));
    const QRegularExpression bare(QStringLiteral("filename\\s*=\\s*([^;\\s]+)"));
    // The quoted form has to be tried first: on filename="my file.zip" the bare pattern also
    // matches, but would stop at the space and keep the opening quote. Bare names such as
    // filename=a.zip; size=3 end at the semicolon.
    QRegularExpressionMatch match = quoted.match(disposition);
    if (!match.hasMatch())
        match = bare.match(disposition);
    if (match.hasMatch())
        return match.captured(1);
    // Without a usable header the last path part of the URL serves, which is empty for a URL that
    // ends in a slash.
    return reply->url().fileName();
}

} // namespace

KxStoreDownloads::KxStoreDownloads(QObject *parent)
    : QObject(parent)
    , mNetwork(new QNetworkAccessManager(this))
{
    // The manager raises this for whichever reply is challenged, so one slot serves them all and
    // looks the row up by its reply.
    connect(mNetwork, &QNetworkAccessManager::authenticationRequired, this,
            &KxStoreDownloads::didReceiveAuthenticationChallenge);

    // Has no parent, so the destructor must delete it.
    mWindow = new QDialog;
    mWindow->setObjectName(QStringLiteral("storeDownloadsWindow"));
    mWindow->setWindowTitle(tr("Store Downloads"));
    auto *layout = new QVBoxLayout(mWindow);
    storeDownloadsTable = new QTableView(mWindow);
    storeDownloadsTable->setObjectName(QStringLiteral("storeDownloadsTable"));
    mModel = new QStandardItemModel(0, 1, this);
    storeDownloadsTable->setModel(mModel);
    storeDownloadsTable->horizontalHeader()->hide();
    storeDownloadsTable->horizontalHeader()->setStretchLastSection(true);
    storeDownloadsTable->verticalHeader()->hide();
    storeDownloadsTable->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(storeDownloadsTable);
    auto *bottom = new QHBoxLayout;
    storeDownloadsTextField = new QLabel(mWindow);
    storeDownloadsTextField->setObjectName(QStringLiteral("storeDownloadsTextField"));
    storeDownloadsClearAllButton = new QPushButton(tr("Clear All"), mWindow);
    storeDownloadsClearAllButton->setObjectName(QStringLiteral("storeDownloadsClearAllButton"));
    storeDownloadsClearAllButton->setEnabled(false);
    connect(storeDownloadsClearAllButton, &QPushButton::clicked, this, &KxStoreDownloads::storeWindowClearAll);
    bottom->addWidget(storeDownloadsTextField);
    bottom->addStretch();
    bottom->addWidget(storeDownloadsClearAllButton);
    layout->addLayout(bottom);
}

// Order matters: transfers stop first, then their files and rows go. abort() can emit finished()
// at once and so run downloadDidFinish(), which still needs the row, mFiles and the table.
KxStoreDownloads::~KxStoreDownloads()
{
    for (DownloadViewController *row : std::as_const(mRows)) {
        if (QNetworkReply *reply = row->webDownload())
            reply->abort();
    }
    qDeleteAll(mFiles);
    mFiles.clear();
    qDeleteAll(mRows);
    delete mWindow.data();
}

// The user's folder counts only while it exists as a directory; if it was removed or its disk is
// not mounted, the default is used without touching the setting.
QString KxStoreDownloads::downloadPath()
{
    const QString chosen = Kx::UserDefaults::standardUserDefaults().stringForKey(kDownloadFolderKey);
    if (!chosen.isEmpty() && QFileInfo(chosen).isDir())
        return chosen;
    // The desktop's download folder (XDG_DOWNLOAD_DIR), else the home folder.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::homePath() : downloads;
}

// Reduces a name from outside to a single path component: "../../x/passwd" gives "passwd",
// "C:\x\a.zip" gives "a.zip", "..rc" gives "rc". If nothing is left, as with "a/", the answer is
// "download".
QString KxStoreDownloads::safeFileName(const QString &suggested)
{
    QString name = suggested;
    // Backslashes are turned first, so that the cut at the last slash handles both kinds of
    // separator.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    // A NUL would end the path early once it is handed to open() as a C string.
    name.remove(QChar(0));
    // Trimming comes before the dots are stripped; otherwise the leading space in " .x" would hide
    // the dot from the loop below.
    name = name.trimmed();
    // A hidden name or a bare dot sequence is no file of the user's.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("download") : name;
}

int KxStoreDownloads::currentNumberOfActiveStoreDownloads() const
{
    int active = 0;
    for (const DownloadViewController *row : mRows)
        active += row->webDownload() ? 1 : 0;
    return active;
}

void KxStoreDownloads::showStoreDownloadsWindow()
{
    mWindow->show();
    mWindow->raise();
}

void KxStoreDownloads::startDownload(const QUrl &url)
{
    beginDownload(url, nullptr);
}

// Reuses the row, so it keeps its place in the list. A row that is not in mRows is ignored.
void KxStoreDownloads::restartDownload(DownloadViewController *row)
{
    if (mRows.contains(row))
        beginDownload(row->url(), row);
}

void KxStoreDownloads::beginDownload(const QUrl &url, DownloadViewController *row)
{
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = mNetwork->get(request);

    showStoreDownloadsWindow();
    // Lets the first challenge after a start try the stored password again.
    mAuthenticationCount = 0;
    if (!row) {
        row = new DownloadViewController(this, this);
        mRows.append(row);
    }
    row->setFilename(url.fileName());
    row->setURL(url);
    // Makes this reply the row's current one. After a restart the pointer differs from the former
    // reply, whose late data and outcome are then left out of the row.
    row->setWebDownload(reply);

    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, row] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A server need not announce the length; -1 then stands for an unknown size.
        row->setExpectedBytes(length.isValid() ? length.toLongLong() : -1);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, row] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The body of an error page or of a replaced reply must not end up in the user's file.
        if (status < 200 || status >= 300 || row->webDownload() != reply)
            return;
        // The file is made with the first accepted data, when the headers that may name it are in.
        // A request refused with an error status therefore creates none.
        QFile *file = mFiles.value(reply);
        if (!file && !didCreateDestination(reply, row))
            return;
        // Looked up again because didCreateDestination() has put the new file in the map.
        file = mFiles.value(reply);
        const QByteArray bytes = reply->readAll();
        if (file->write(bytes) != bytes.size()) {
            row->setErrorString(file->errorString());
            return;
        }
        row->incrementReceivedBytes(bytes.size());
    });
    // The row is captured here since rowFor() could no longer find it for a reply that has been
    // replaced.
    connect(reply, &QNetworkReply::finished, this, [this, reply, row] { downloadDidFinish(reply, row); });
    reloadTable();
}

bool KxStoreDownloads::didCreateDestination(QNetworkReply *reply, DownloadViewController *row)
{
    const QString folder = downloadPath();
    // The result is not needed: if the folder cannot be made, creating the file in it fails and
    // the row gets the error.
    QDir().mkpath(folder);
    QFile *file = createDestination(folder, safeFileName(suggestedName(reply)));
    if (!file) {
        row->setErrorString(tr("The file could not be created in \"%1\".").arg(folder));
        return false;
    }
    mFiles.insert(reply, file);
    // The path really opened, which can differ from the suggestion: with "a.zip" taken it ends in
    // "a-1.zip".
    row->setDownloadPath(file->objectName());
    return true;
}

// The request reads the authenticator when this slot returns, so the answer has to be filled in
// before that; this is why the panel runs in a nested event loop. Returning with it untouched
// means no credentials.
void KxStoreDownloads::didReceiveAuthenticationChallenge(QNetworkReply *reply, QAuthenticator *authenticator)
{
    const QUrl url = reply->url();
    const Kx::InternetProtocol protocol = Kx::internetProtocolForScheme(url.scheme());
    // Gives the scheme's default when the URL names no port, so the keychain entry is looked up
    // and stored under the same number either way.
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    Kx::Keychain &keychain = Kx::Keychain::defaultKeychain();
    ++mAuthenticationCount;
    // A stored password goes out by itself only where nobody on the way can
    // read it.
    const bool privateLink = url.scheme() == QLatin1String("https") || Kx::isLoopbackHost(url.host());
    // A second challenge suggests that the stored password was refused, so it is not sent again
    // and the user is asked.
    if (mAuthenticationCount == 1 && privateLink) {
        if (const auto stored = keychain.findInternetPassword(url.host(), port, protocol)) {
            if (!stored->account.isEmpty() && !stored->password.isEmpty()) {
                authenticator->setUser(stored->account);
                authenticator->setPassword(stored->password);
                return;
            }
        }
    }

    QDialog panel(mWindow);
    panel.setObjectName(QStringLiteral("authenticationWindow"));
    panel.setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(&panel);
    // User info is removed so that a password written into the URL does not show up in the panel.
    auto *text = new QLabel(tr("In order to access \"%1\" you must enter a username and password")
                                .arg(url.toString(QUrl::RemoveUserInfo)),
                            &panel);
    text->setObjectName(QStringLiteral("authenticationText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *form = new QFormLayout;
    auto *name = new QLineEdit(&panel);
    name->setObjectName(QStringLiteral("authenticationName"));
    auto *password = new QLineEdit(&panel);
    password->setObjectName(QStringLiteral("authenticationPassword"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Name:"), name);
    form->addRow(tr("Password:"), password);
    layout->addLayout(form);
    auto *store = new QCheckBox(tr("Remember this password in my keychain"), &panel);
    store->setObjectName(QStringLiteral("authenticationStorePassword"));
    layout->addWidget(store);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(tr("Cancel"), &panel);
    cancel->setObjectName(QStringLiteral("authenticationCancelButton"));
    auto *ok = new QPushButton(tr("OK"), &panel);
    ok->setObjectName(QStringLiteral("authenticationOKButton"));
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // OK does nothing while either field is empty; the panel just stays open.
    connect(ok, &QPushButton::clicked, &panel, [&] {
        if (!name->text().isEmpty() && !password->text().isEmpty())
            panel.done(0);
    });
    connect(cancel, &QPushButton::clicked, &panel, [&panel] { panel.done(1); });

    const int answer = AlertPresenter::shared().exec(&panel);
    if (answer != 0) {
        // Left unanswered, the challenge fails the request; the row is
        // marked once the network code is done with it.
        if (DownloadViewController *row = rowFor(reply))
            QMetaObject::invokeMethod(row, &DownloadViewController::cancelDownload, Qt::QueuedConnection);
        return;
    }
    if (store->isChecked()) {
        // Uses the same host, port and protocol as the lookup above, so a later first challenge
        // finds this entry. An existing one is modified instead of added a second time. The
        // results are dropped because the login uses the typed values in either case.
        const Kx::InternetPassword entry{url.host(), port, protocol, name->text(), password->text()};
        if (keychain.findInternetPassword(url.host(), port, protocol))
            (void)keychain.modifyInternetPassword(entry);
        else
            (void)keychain.addInternetPassword(entry);
    }
    authenticator->setUser(name->text());
    authenticator->setPassword(password->text());
    password->clear();
}

void KxStoreDownloads::downloadDidFinish(QNetworkReply *reply, DownloadViewController *row)
{
    // This runs inside the reply's own signal, where deleting it directly would pull the object
    // from under its caller.
    reply->deleteLater();
    // Done for replaced replies too, so that their file is closed and no map entry outlives the
    // reply.
    QFile *file = mFiles.take(reply);
    if (file) {
        file->close();
        delete file;
    }
    const bool current = row->webDownload() == reply;
    if (current) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A cancelled transfer is no error to show. The second branch catches replies Qt regards
        // as successful although the status is not 2xx, for example 304.
        if (reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::OperationCanceledError)
            row->setErrorString(reply->errorString());
        else if (reply->error() == QNetworkReply::NoError && (status < 200 || status >= 300))
            row->setErrorString(tr("The server answered %1.").arg(status));
        // Disk images are not opened: the row just completes.
        row->setWebDownload(nullptr);
    }
    reloadTable();
    // Emitted for a replaced reply as well, so a receiver cannot take it to mean that the row is
    // idle.
    emit downloadFinished(row);
}

DownloadViewController *KxStoreDownloads::rowFor(QNetworkReply *reply) const
{
    for (DownloadViewController *row : mRows) {
        if (row->webDownload() == reply)
            return row;
    }
    return nullptr;
}

// Brings the table in line with mRows: table row i always shows mRows[i]. Call it after each
// change to the list.
void KxStoreDownloads::reloadTable()
{
    mModel->setRowCount(int(mRows.size()));
    for (int i = 0; i < mRows.size(); ++i) {
        const QModelIndex index = mModel->index(i, 0);
        // QTableView deletes an index widget when another takes its cell, so a view already in
        // place is left alone.
        if (storeDownloadsTable->indexWidget(index) != mRows[i]->view()) {
            mRows[i]->view()->setParent(nullptr);
            storeDownloadsTable->setIndexWidget(index, mRows[i]->view());
        }
        storeDownloadsTable->setRowHeight(i, mRows[i]->view()->sizeHint().height());
    }
    if (!mRows.isEmpty())
        storeDownloadsTable->scrollToBottom();
    setDownloadText();
    storeDownloadsClearAllButton->setEnabled(!mRows.isEmpty());
}

QString KxStoreDownloads::downloadText() const
{
    return storeDownloadsTextField->text();
}

void KxStoreDownloads::setDownloadText()
{
    // Counts all rows, finished and failed ones included: 0 gives an empty text, 1 "1 download", 3
    // "3 downloads".
    const int count = int(mRows.size());
    storeDownloadsTextField->setText(count == 0 ? QString() : count == 1 ? tr("1 download") : tr("%1 downloads").arg(count));
}

// Removes the rows without a running transfer. Going from the end keeps the lower indexes valid:
// with rows 0 to 2 and row 1 active, 2 and then 0 go, and the active one moves up to 0.
void KxStoreDownloads::storeWindowClearAll()
{
    for (qsizetype i = mRows.size() - 1; i >= 0; --i) {
        if (mRows[i]->webDownload())
            continue;
        // The table owns the row's view once it is shown; take it back first.
        const QModelIndex index = mModel->index(int(i), 0);
        storeDownloadsTable->setIndexWidget(index, nullptr);
        delete mRows.takeAt(i);
        // The model shrinks along with mRows, so the index computed in the next round still points
        // at the matching table row.
        mModel->removeRow(int(i));
    }
    reloadTable();
}

// Writes one map per row in list order. Empty strings are left out, since a missing key reads back
// as an empty string. A running transfer is stored like the others, with the bytes received so
// far.
void KxStoreDownloads::saveStoreDownloads() const
{
    QVariantList list;
    for (const DownloadViewController *row : mRows) {
        QVariantMap entry;
        if (!row->filename().isEmpty())
            entry.insert(QStringLiteral("filename"), row->filename());
        if (!row->errorString().isEmpty())
            entry.insert(QStringLiteral("Error String"), row->errorString());
        if (!row->destinationPath().isEmpty())
            entry.insert(QStringLiteral("destinationPath"), row->destinationPath());
        entry.insert(QStringLiteral("receivedLength"), row->receivedBytes());
        entry.insert(QStringLiteral("Cancelled"), row->cancelled());
        if (row->url().isValid())
            entry.insert(QStringLiteral("URL"), row->url().toString());
        list.append(entry);
    }
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.setObject(list, kStoreDownloadsKey);
    defaults.synchronize();
}

// Appends to the rows already there, so a second call would list the saved ones twice. With
// nothing saved the list is empty and only the table is refreshed.
void KxStoreDownloads::restoreStoreDownloads()
{
    const QVariantList list = Kx::UserDefaults::standardUserDefaults().objectForKey(kStoreDownloadsKey).toList();
    for (const QVariant &value : list) {
        const QVariantMap entry = value.toMap();
        // Gets no reply, so it is idle until restartDownload() is called with it.
        auto *row = new DownloadViewController(this, this);
        row->setFilename(entry.value(QStringLiteral("filename")).toString());
        row->setErrorString(entry.value(QStringLiteral("Error String")).toString());
        row->setReceivedBytes(entry.value(QStringLiteral("receivedLength")).toLongLong());
        row->setCancelled(entry.value(QStringLiteral("Cancelled")).toBool());
        if (entry.contains(QStringLiteral("URL")))
            row->setURL(QUrl(entry.value(QStringLiteral("URL")).toString()));
        row->setDownloadPath(entry.value(QStringLiteral("destinationPath")).toString());
        row->updateDisplay();
        mRows.append(row);
    }
    reloadTable();
}
