/*
 * Gathers a report, shows a modal window with contact fields, and on Send zips the report with
 * logs and preferences and posts it. runMainWindow has to come first: it sets the file lists, the
 * folder and the report text that the other actions read. Slow work goes through runUntilDone,
 * which holds up its caller but keeps events running, so Cancel works during a send. _didCancel
 * and _URLConnection carry that cancel to the code that resumes afterwards. Success closes the
 * window, while failure leaves it open for another try.
 */
#include "KxTechSupportHelperWindowController.h"

#include "AlertPresenter.h"
#include "KxTechSupportHelper.h"
#include "LogManager.h"
#include "ServiceURL.h"
#include "Timing.h"
#include "UserDefaults.h"

#include <QDesktopServices>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kPostTimeout = 60s;
const QString kEmailKey = QStringLiteral("techsupporthelper-emailaddress");
const QString kNameKey = QStringLiteral("techsupporthelper-name");
const QString kHostKey = QStringLiteral("support host");
const char *const kIdentifier = "com.kestrix.corvane.palmos";

QUrl supportURL(const QString &path)
{
    return Kx::serviceURL(Kx::UserDefaults::standardUserDefaults().stringForKey(kHostKey), path);
}

QString ellipsis(const char *key)
{
    return KxTechSupportHelper::text(key) + QChar(0x2026);
}

} // namespace

KxTechSupportHelperWindowController::KxTechSupportHelperWindowController()
    : mNetwork(new QNetworkAccessManager(this))
{
    buildWindows();
}

KxTechSupportHelperWindowController::~KxTechSupportHelperWindowController()
{
    if (_URLConnection)
        _URLConnection->abort();
    // Both windows are created without a parent, so they are deleted here; their labels, fields
    // and buttons go with them.
    delete _progressWindow.data();
    delete mWindow.data();
}

QString KxTechSupportHelperWindowController::reportPath() const
{
    // The path is empty until runMainWindow has made the folder.
    return mFolder ? mFolder->filePath(QString::fromLatin1(kIdentifier) + QStringLiteral(".techsupporthelper")) : QString();
}

QString KxTechSupportHelperWindowController::archivePath() const
{
    return mFolder ? mFolder->filePath(QString::fromLatin1(kIdentifier) + QStringLiteral(".techsupporthelper.zip"))
                   : QString();
}

QString KxTechSupportHelperWindowController::reportText() const
{
    return mReport;
}

void KxTechSupportHelperWindowController::buildWindows()
{
    mWindow = new QDialog;
    mWindow->setObjectName(QStringLiteral("techSupportWindow"));
    mWindow->setWindowTitle(KxTechSupportHelper::text("MENU_TITLE"));
    auto *layout = new QVBoxLayout(mWindow);
    _contactSupportText = new QLabel(mWindow);
    _contactSupportText->setObjectName(QStringLiteral("contactSupportText"));
    _contactSupportText->setWordWrap(true);
    _contactSupportText->setTextFormat(Qt::RichText);
    // The label does not open links by itself; contactSupportLink does that and also closes the
    // window.
    connect(_contactSupportText, &QLabel::linkActivated, this, [this] { contactSupportLink(); });
    layout->addWidget(_contactSupportText);
    auto *form = new QFormLayout;
    _nameField = new QLineEdit(mWindow);
    _nameField->setObjectName(QStringLiteral("nameField"));
    _emailAddressField = new QLineEdit(mWindow);
    _emailAddressField->setObjectName(QStringLiteral("emailAddressField"));
    _ticketNumberField = new QLineEdit(mWindow);
    _ticketNumberField->setObjectName(QStringLiteral("ticketNumberField"));
    form->addRow(tr("Name:"), _nameField);
    form->addRow(tr("Email:"), _emailAddressField);
    form->addRow(tr("Ticket Number:"), _ticketNumberField);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    auto *view = new QPushButton(tr("View Information"), mWindow);
    view->setObjectName(QStringLiteral("viewInformationButton"));
    auto *cancel = new QPushButton(tr("Cancel"), mWindow);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *send = new QPushButton(tr("Send"), mWindow);
    send->setObjectName(QStringLiteral("sendButton"));
    send->setDefault(true);
    buttons->addWidget(view);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(send);
    layout->addLayout(buttons);
    connect(view, &QPushButton::clicked, this, &KxTechSupportHelperWindowController::viewInformationAction);
    connect(cancel, &QPushButton::clicked, this, &KxTechSupportHelperWindowController::cancelAction);
    connect(send, &QPushButton::clicked, this, &KxTechSupportHelperWindowController::sendInformationAction);

    _progressWindow = new QDialog;
    _progressWindow->setObjectName(QStringLiteral("techSupportProgress"));
    auto *progressLayout = new QVBoxLayout(_progressWindow);
    _progressTextField = new QLabel(_progressWindow);
    _progressIndicator = new QProgressBar(_progressWindow);
    // A minimum and maximum of 0 turn the bar into a busy indicator, as there is no step count to
    // show.
    _progressIndicator->setRange(0, 0);
    _progressIndicator->setTextVisible(false);
    _progressWindowCancelButton = new QPushButton(tr("Cancel"), _progressWindow);
    _progressWindowCancelButton->setObjectName(QStringLiteral("progressCancelButton"));
    progressLayout->addWidget(_progressTextField);
    progressLayout->addWidget(_progressIndicator);
    progressLayout->addWidget(_progressWindowCancelButton, 0, Qt::AlignRight);
    connect(_progressWindowCancelButton, &QPushButton::clicked, this,
            &KxTechSupportHelperWindowController::cancelServerConnection);
}

void KxTechSupportHelperWindowController::showProgress(const QString &title, bool cancellable)
{
    _progressTextField->setText(title);
    _progressWindowCancelButton->setEnabled(cancellable);
    // Qt applies a changed modality only when the window is next shown, so it is set before show.
    _progressWindow->setWindowModality(Qt::ApplicationModal);
    _progressWindow->show();
}

// Returns only when the work has ended, so the work may capture the caller's locals by reference.
// Events are handled while it waits: slots such as cancelServerConnection can run before the
// caller resumes, which then has to check the shared state again.
void KxTechSupportHelperWindowController::runUntilDone(const std::function<void()> &work)
{
    QThread *worker = QThread::create(work);
    QEventLoop loop;
    // The signal comes from the worker thread, so quit arrives as a queued call. If the thread
    // ends between the check below and exec, the call waits in the queue and still ends the loop.
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    if (!worker->isFinished())
        loop.exec();
    // The finished signal is emitted shortly before the thread has really ended, and deleting a
    // running QThread is fatal.
    worker->wait();
    delete worker;
}

void KxTechSupportHelperWindowController::runMainWindow(const QStringList &logFiles, const QStringList &prefsFiles)
{
    _logFilesToGather = logFiles;
    _prefsFilesToGather = prefsFiles;
    // The folder is kept between runs while it is valid; QTemporaryDir removes it with its
    // contents when the controller is destroyed.
    if (!mFolder || !mFolder->isValid())
        mFolder = std::make_unique<QTemporaryDir>();
    // Cancel is disabled here because nothing in the gathering step checks for it.
    showProgress(ellipsis("TITLE_FOR_GATHERING_INFORMATION"), false);

    // The fields' values are taken here, on the main thread.
    const KxSupportReport::Contact contact{_nameField->text(), _emailAddressField->text(), _ticketNumberField->text()};
    const QString path = reportPath();
    QString gathered;
    // The worker writes gathered by reference, and it is read only after the thread has been
    // joined; the other values are copies.
    runUntilDone([&gathered, contact, path, logFiles, prefsFiles] {
        const QString report = KxSupportReport::gatherReport(contact);
        QFile file(path);
        // The file gets the bare report. Log and preference contents join only the text on
        // display, since those files become archive entries of their own.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(report.toUtf8());
        gathered = KxSupportReport::reportWithFiles(report, logFiles, prefsFiles);
    });
    mReport = gathered;
    _progressWindow->hide();

    const QString page = supportURL(QStringLiteral("/support/request_palmos.html")).toString();
    const QString link = QStringLiteral("<a href=\"%1\">%1</a>").arg(page.toHtmlEscaped());
    // The sentence is escaped before the link goes in; the other way round, the link's tags would
    // show up as text.
    _contactSupportText->setText(
        tr("If technical support has asked you for more information, enter your details and click Send. To open a "
           "request first, visit %@.")
            .toHtmlEscaped()
            .replace(QLatin1String("%@"), link));
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    // A stored value replaces the field's only if its key exists, so a first run leaves the fields
    // as they are.
    if (defaults.objectForKey(kEmailKey).isValid())
        _emailAddressField->setText(defaults.stringForKey(kEmailKey));
    if (defaults.objectForKey(kNameKey).isValid())
        _nameField->setText(defaults.stringForKey(kNameKey));
    // The window is reused between runs, so the ticket number of the last one has to be cleared.
    _ticketNumberField->clear();
    _nameField->setFocus();
    (void)AlertPresenter::shared().exec(mWindow);

    // Reached however the window was closed, so a cancel also removes the report file and saves
    // the name and address.
    mWindow->hide();
    QFile::remove(reportPath());
    defaults.setObject(_emailAddressField->text(), kEmailKey);
    defaults.setObject(_nameField->text(), kNameKey);
    defaults.synchronize();
}

int KxTechSupportHelperWindowController::runSheet(const QString &message, const QString &informative)
{
    QMessageBox sheet(mWindow);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setWindowTitle(message);
    sheet.setText(message);
    sheet.setInformativeText(informative);
    sheet.addButton(tr("OK"), QMessageBox::AcceptRole);
    return AlertPresenter::shared().exec(&sheet);
}

void KxTechSupportHelperWindowController::sendInformationAction()
{
    if (_ticketNumberField->text().isEmpty()) {
        (void)runSheet(KxTechSupportHelper::text("MESSAGE_TEXT_FOR_ERROR"),
                       KxTechSupportHelper::text("INFORMATIVE_TEXT_FOR_ENTERTICKETNUMBER"));
        return;
    }
    // Cleared for each attempt: a cancel left from the last one would stop this one after zipping.
    _didCancel = false;
    showProgress(ellipsis("TITLE_FOR_SENDING_INFORMATION"), true);
    const QList<KxArchiveWriter::Entry> entries =
        KxSupportReport::archiveEntries(reportPath(), _logFilesToGather, _prefsFilesToGather);
    const QString archive = archivePath();
    runUntilDone([entries, archive] {
        // The archive of an earlier send goes first, so that it is not posted again if writing the
        // new one fails.
        QFile::remove(archive);
        QString error;
        if (!KxArchiveWriter::writeZip(archive, entries, &error))
            LogManager::logMessage(QStringLiteral("The support archive could not be written: ") + error);
    });
    // A cancel during zipping only sets the flag, as there is no connection to abort yet. The zip
    // runs to its end and the post is dropped here.
    if (_didCancel) {
        _progressWindow->hide();
        return;
    }
    postReport();
}

void KxTechSupportHelperWindowController::postReport()
{
    const QUrl url = supportURL(QStringLiteral("/webservices/request.php"));
    // The progress window is still up from Send and is application-modal, so it has to be hidden
    // before the error sheet can take input.
    if (!url.isValid()) {
        endConnectionToServer();
        showFailError(QString());
        return;
    }
    KxSupportReport::RequestInfo info = KxSupportReport::currentRequestInfo();
    // The fields are read again, so edits made after gathering reach the request.
    info.contact = {_nameField->text(), _emailAddressField->text(), _ticketNumberField->text()};
    std::optional<QByteArray> archive;
    QFile zip(archivePath());
    // If the archive cannot be opened, the value stays unset and the request goes out without one.
    if (zip.open(QIODevice::ReadOnly))
        archive = zip.readAll();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The limit is 60000 ms before scaling. Qt aborts a transfer that stalls for this long, and
    // the handler below then sees a reply with an error.
    request.setTransferTimeout(int(Kx::Timing::scaled(kPostTimeout).count()));
    _doingServerConnection = true;
    QNetworkReply *reply = mNetwork->post(request, KxSupportReport::requestDocument(info, archive));
    _URLConnection = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The reply is still emitting its signal here, so it cannot be deleted directly.
        reply->deleteLater();
        // A cancelled reply, or one that is no longer the current connection, ends without a
        // sheet.
        if (reply != _URLConnection || _didCancel)
            return;
        const bool ok = reply->error() == QNetworkReply::NoError;
        const QByteArray data = ok ? reply->readAll() : QByteArray();
        endConnectionToServer();
        if (ok)
            handleServerResult(data);
        else
            showFailError(QString());
    });
}

// Forgets the reply without aborting or deleting it: cancelServerConnection aborts beforehand, and
// the finished handler schedules the deletion.
void KxTechSupportHelperWindowController::endConnectionToServer()
{
    _doingServerConnection = false;
    _progressWindow->hide();
    _URLConnection = nullptr;
}

void KxTechSupportHelperWindowController::handleServerResult(const QByteArray &data)
{
    const KxSupportReport::Reply reply = KxSupportReport::parseReply(data);
    if (reply.success)
        showSuccess();
    else
        showFailError(reply.detail);
}

void KxTechSupportHelperWindowController::showSuccess()
{
    (void)runSheet(KxTechSupportHelper::text("MESSAGE_TEXT_FOR_SUCCESS"),
                   KxTechSupportHelper::text("INFORMATIVE_TEXT_FOR_SUCCESS"));
    // Ends the exec in runMainWindow, which then cleans up; the value 1 is not looked at there.
    mWindow->done(1);
}

void KxTechSupportHelperWindowController::showFailError(const QString &detail)
{
    QString text = KxTechSupportHelper::text("INFORMATIVE_TEXT_FOR_ERROR");
    // A detail such as Unknown ticket follows the general text after an empty line, in quotes; an
    // empty detail adds nothing.
    if (!detail.isEmpty())
        text += QStringLiteral("\n\n\"") + detail + QLatin1Char('"');
    (void)runSheet(KxTechSupportHelper::text("MESSAGE_TEXT_FOR_ERROR"), text);
}

void KxTechSupportHelperWindowController::cancelServerConnection()
{
    // Set before the abort, which can emit finished before it returns: the handler must already
    // see the cancel, or it would show the failure sheet.
    _didCancel = true;
    if (_URLConnection)
        _URLConnection->abort();
    endConnectionToServer();
}

void KxTechSupportHelperWindowController::cancelAction()
{
    mWindow->done(1);
}

void KxTechSupportHelperWindowController::viewInformationAction()
{
    QDialog panel(mWindow);
    panel.setObjectName(QStringLiteral("techSupportReportPanel"));
    panel.setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(&panel);
    auto *view = new QPlainTextEdit(&panel);
    view->setObjectName(QStringLiteral("logWindowTextView"));
    // Set as plain text, so markup inside a log or preference file appears as written.
    view->setPlainText(mReport);
    view->setReadOnly(true);
    view->moveCursor(QTextCursor::Start);
    auto *ok = new QPushButton(tr("OK"), &panel);
    connect(ok, &QPushButton::clicked, &panel, &QDialog::accept);
    layout->addWidget(view);
    layout->addWidget(ok, 0, Qt::AlignRight);
    (void)AlertPresenter::shared().exec(&panel);
}

void KxTechSupportHelperWindowController::contactSupportLink()
{
    const QUrl page = supportURL(QStringLiteral("/support/request_palmos.html"));
    if (page.isValid())
        QDesktopServices::openUrl(page);
    // The window closes even when the address was not valid and no page was opened.
    mWindow->done(1);
}
