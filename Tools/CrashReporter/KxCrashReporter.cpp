/*
 * Watches the crash log folder, shows a new log of one of the suite's programs in a window, and
 * posts it with the user's details when asked. awakeFromNib must run first, as it creates the
 * window, the network manager and the watcher that the other steps use. From then on a folder
 * change leads to findNewCrashLog and displayCrashWindow, and the two buttons lead to sendReport
 * or ignoreReport. The window's fields are the only store of the report: what they show at sending
 * time is what goes out.
 */
#include "KxCrashReporter.h"

#include "Bundle.h"
#include "Folders.h"
#include "KxAlertPresenter.h"
#include "PreferredLanguages.h"
#include "PropertyList.h"
#include "Timing.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The system version the suite's version checks see on Linux (10.5.8).
constexpr unsigned kEmulatedSystemVersion = 0x1058;
// The shown log is cut off where this heading starts.
constexpr char kPPCThreadState[] = "PPC Thread State:";
// Marks a log as already shown. The text before its first underscore is "CV", which is no program
// name, so findNewCrashLog passes over it.
constexpr char kLogPrefix[] = "CV_";
constexpr char kSupportPlaceholder[] = "SUPPORT_URL_DO_NOT_TRANSLATE";
constexpr int kLogLineScroll = 30;

QString localized(const char *text)
{
    return Kx::Bundle::mainBundle().localizedString(QString::fromUtf8(text));
}

QString productName()
{
    return localized(KxCrashReporter::kProductName);
}

// The bundle version as a build number: "6.0.0" reads as 600, as the main
// application reads it.
qint64 buildNumber(const QVariant &value)
{
    // A number is taken as it is. Text loses its dots first, and text that is still no number, or
    // a missing value, gives 0, so a listed build above 0 then counts as newer.
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    return value.toString().remove(QLatin1Char('.')).toLongLong();
}

} // namespace

// Serves two checks: the start of a log's file name, where case does not matter, and the command
// name of a running process, where it does.
const QStringList &KxCrashReporter::reportedPrograms()
{
    static const QStringList programs{QStringLiteral("Corvane for Palm OS"), QStringLiteral("Conduitor"),
                                      QStringLiteral("Corvane Menu Bar"), QStringLiteral("Corvane Monitor")};
    return programs;
}

KxCrashReporter::KxCrashReporter(Kx::UserDefaults &defaults, QObject *parent) : QObject(parent), mDefaults(defaults) {}

KxCrashReporter::~KxCrashReporter() = default;

QString KxCrashReporter::crashLogFolder()
{
    return Kx::folderPath(Kx::Folder::Logs) + QStringLiteral("/CrashReporter");
}

void KxCrashReporter::awakeFromNib()
{
    // Comes before the widgets because the subtitle's link below needs the support page.
    mHosts = CrashReporterHosts::fromDefaults(mDefaults);
    mNetwork = new QNetworkAccessManager(this);

    // The window has no parent and belongs to the unique_ptr. The widgets put into its layouts
    // become its children and are deleted with it, so the plain member pointers to them are valid
    // only as long as the window is.
    mWindow = std::make_unique<QWidget>();
    mWindow->setWindowTitle(localized("Corvane Crash Reporter"));
    auto *layout = new QVBoxLayout(mWindow.get());
    mMainTitleField = new QLabel(localized("%@ quit unexpectedly.").replace(QLatin1String("%@"), productName()));
    QFont titleFont = mMainTitleField->font();
    titleFont.setBold(true);
    mMainTitleField->setFont(titleFont);
    mSubTitleField = new QLabel(localized("Please tell us what you were doing when %@ quit, so we can fix it. "
                                   "For personal help, file a support request at SUPPORT_URL_DO_NOT_TRANSLATE.")
                                    .replace(QLatin1String("%@"), productName()));
    mSubTitleField->setWordWrap(true);
    layout->addWidget(mMainTitleField);
    layout->addWidget(mSubTitleField);
    setHyperlinkWithTextField(mSubTitleField, mHosts.supportPage);

    auto *fields = new QFormLayout;
    mEmailAddress = new QLineEdit;
    mTypeOfHandheld = new QLineEdit;
    mTypeOfHandheldStatic = new QLabel(localized("Handheld model:"));
    fields->addRow(localized("E-mail address:"), mEmailAddress);
    fields->addRow(mTypeOfHandheldStatic, mTypeOfHandheld);
    layout->addLayout(fields);

    layout->addWidget(new QLabel(localized("What were you doing when the problem happened?")));
    mDescriptionView = new QTextEdit;
    // Keeps the formatting of pasted text out; the report takes plain text only.
    mDescriptionView->setAcceptRichText(false);
    layout->addWidget(mDescriptionView, 1);
    layout->addWidget(new QLabel(localized("Crash log:")));
    mLogView = new QTextEdit;
    mLogView->setAcceptRichText(false);
    mLogView->setReadOnly(true);
    mLogView->setLineWrapMode(QTextEdit::NoWrap);
    layout->addWidget(mLogView, 2);

    auto *buttons = new QHBoxLayout;
    auto *ignore = new QPushButton(localized("Ignore"));
    auto *send = new QPushButton(localized("Send Report"));
    send->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ignore);
    buttons->addWidget(send);
    layout->addLayout(buttons);
    connect(ignore, &QPushButton::clicked, this, &KxCrashReporter::ignoreReport);
    connect(send, &QPushButton::clicked, this, &KxCrashReporter::sendReport);
    mWindow->resize(560, 620);

    const QString email = mDefaults.stringForKey(QLatin1String(kEmailKey));
    if (!email.isNull())
        mEmailAddress->setText(email);
    const QString handheld = mDefaults.stringForKey(QLatin1String(kHandheldKey));
    if (!handheld.isNull())
        mTypeOfHandheld->setText(handheld);

    const QString folder = crashLogFolder();
    // The watcher cannot add a folder that does not exist, so it is created first. The signal
    // tells of later changes; nothing in this method looks for logs that are already there.
    QDir().mkpath(folder);
    mWatcher = new QFileSystemWatcher(this);
    mWatcher->addPath(folder);
    connect(mWatcher, &QFileSystemWatcher::directoryChanged, this, &KxCrashReporter::folderChanged);
}

// Turns the placeholder in the label's text into a link. The label becomes rich text by this, so
// the parts around the link are HTML-escaped to keep showing as written. A text without the
// placeholder, perhaps from a translation, is left as it was.
void KxCrashReporter::setHyperlinkWithTextField(QLabel *field, const QString &urlString)
{
    const QString text = field->text();
    const qsizetype at = text.indexOf(QLatin1String(kSupportPlaceholder));
    if (at < 0)
        return;
    const QUrl url(urlString);
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color: blue; text-decoration: underline;\">%2</a>")
                             .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), urlString.toHtmlEscaped());
    field->setTextFormat(Qt::RichText);
    // sizeof counts the closing NUL, hence the - 1: the placeholder has 28 characters and sizeof
    // gives 29.
    field->setText(text.left(at).toHtmlEscaped() + link + text.mid(at + qsizetype(sizeof kSupportPlaceholder - 1)).toHtmlEscaped());
    field->setTextInteractionFlags(Qt::TextBrowserInteraction);
    field->setOpenExternalLinks(true);
}

// Returns the first match in name order, so several new logs are taken one per call. A name
// matches when the part before its first underscore is a reported program: "Conduitor_1.crash"
// does, "CV_Conduitor_1.crash" does not, and names without an underscore are skipped.
std::optional<QString> KxCrashReporter::findNewCrashLog() const
{
    const QDir folder(crashLogFolder());
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const qsizetype underscore = name.indexOf(QLatin1Char('_'));
        if (underscore < 0)
            continue;
        if (reportedPrograms().contains(name.left(underscore), Qt::CaseInsensitive))
            return folder.filePath(name);
    }
    return std::nullopt;
}

// Showing a log renames it, which changes the folder again and can bring another call here. That
// does not go round for ever, since a renamed log no longer matches; the next new log, if there is
// one, is then shown. The signal is sent whether or not a log was found.
void KxCrashReporter::folderChanged()
{
    if (const auto log = findNewCrashLog())
        displayCrashWindow(*log);
    emit crashLogFolderChecked();
}

// Loads the log, shows the window and only then renames the file. The early returns for a missing,
// unreadable or empty file skip the rename, so such a log can still be found at a later folder
// change.
void KxCrashReporter::displayCrashWindow(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return;
    mLogView->setReadOnly(false);
    mLogView->clear();
    if (!file.open(QIODevice::ReadOnly))
        return;
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    if (text.isEmpty())
        return;
    // What is cut here is also missing from the report, because createXMLCrashReport reads the log
    // back from the view.
    const qsizetype cut = text.indexOf(QLatin1String(kPPCThreadState));
    if (cut >= 0)
        text.truncate(cut);
    mLogView->setPlainText(text);
    mLogView->setReadOnly(true);
    mLogView->verticalScrollBar()->setSingleStep(kLogLineScroll);

    if (const QScreen *screen = mWindow->screen()) {
        QRect frame = mWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        mWindow->move(frame.topLeft());
    }
    mWindow->show();
    mWindow->raise();
    mWindow->activateWindow();

    const QFileInfo info(path);
    const QString renamed = info.dir().filePath(QLatin1String(kLogPrefix) + info.fileName());
    QFile::rename(path, renamed);
    emit crashLogShown(renamed);
}

QByteArray KxCrashReporter::createXMLCrashReport() const
{
    CrashReportFields fields;
    const Kx::Bundle bundle = Kx::Bundle::mainBundle();
    fields.version = bundle.localizedInfoValue(QStringLiteral("CFBundleShortVersionString")).toString();
    // Written in base 16, so 0x1058 is sent as "1058" and not as its decimal value.
    fields.osVersion = QString::number(kEmulatedSystemVersion, 16);
    const QStringList languages = Kx::preferredLanguages();
    if (!languages.isEmpty())
        fields.language = languages.first();
    fields.hardware = mTypeOfHandheld->text();
    fields.architecture = architectureName();
    fields.email = mEmailAddress->text();
    fields.description = mDescriptionView->toPlainText();
    fields.log = mLogView->toPlainText();
    // The leading :: is needed, as the member of the same name hides the free function.
    return ::createXMLCrashReport(fields);
}

// Sends a POST when there is a body and a GET when postBody is null, and waits for the end in a
// local event loop. The result is empty when no usable HTTP answer came, for example after a
// timeout; an error page such as a 404 still gives a reply, so callers have to check the status
// themselves.
std::optional<KxCrashReporter::Reply> KxCrashReporter::runRequest(const QUrl &url, const QByteArray *postBody)
{
    QNetworkRequest request(url);
    // Keeps a cached copy from answering, so the version list is the server's current one.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The timeout also ends the wait below: it aborts the transfer, and an aborted reply still
    // emits finished.
    request.setTransferTimeout(int(Kx::Timing::scaled(kRequestTimeout).count()));
    QNetworkReply *reply = nullptr;
    if (postBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        reply = mNetwork->post(request, *postBody);
    } else {
        reply = mNetwork->get(request);
    }
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // For a reply that has already finished the signal would not come again, and the loop would
    // never end. User input is held back during the wait, so a second click on a button cannot
    // start another request inside this one.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    std::optional<Reply> result;
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Codes below 200 are the transport's and the proxy's; above, the
    // server answered and its status tells.
    if (status.isValid() && (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied))
        result = Reply{status.toInt(), reply->readAll()};
    reply->deleteLater();
    return result;
}

// Whatever goes wrong here, be it no address, no answer, a bad status or an unreadable list,
// counts as "no update", so a failed check does not hold up the report.
bool KxCrashReporter::isUpdateAvailable()
{
    if (!mHosts.versionListURL)
        return false;
    const auto reply = runRequest(*mHosts.versionListURL, nullptr);
    if (!reply || reply->status < 200 || reply->status > 299)
        return false;
    const auto plist = Kx::readPropertyList(reply->body);
    if (!plist)
        return false;
    const QVariant current = plist->toMap().value(QStringLiteral("Current Build"));
    // Only a real integer in the list is accepted; a build number written as a string is turned
    // down.
    if (current.typeId() != QMetaType::LongLong && current.typeId() != QMetaType::ULongLong)
        return false;
    // With a bundle version of "6.0.0", read as 600, a listed build of 601 is an update and 600 is
    // not.
    return current.toLongLong() > buildNumber(Kx::Bundle::mainBundle().infoValue(QStringLiteral("CFBundleVersion")));
}

// Looks for an update first. If there is one, the user is told of it and the program quits without
// sending the report or saving the fields.
void KxCrashReporter::sendReport()
{
    if (isUpdateAvailable()) {
        const QString message = localized("An update is available for %@ that may fix your issue. Visit: ")
                                    .replace(QLatin1String("%@"), productName())
                              + mHosts.downloadsPage + localized(" for information about the update.");
        const int choice = KxAlertPresenter::shared().runAlert(productName(), message,
                                                               {localized("OK"), localized("Visit Website")});
        // The choice is the index into the button list above, so 1 is "Visit Website".
        if (choice == 1)
            QDesktopServices::openUrl(QUrl(mHosts.downloadsPage));
        QCoreApplication::quit();
        // quit() returns to its caller, so without this return the report would still be sent.
        return;
    }
    // Saved before the attempt, so the next start can fill in both fields even if sending fails.
    mDefaults.setObject(mEmailAddress->text(), QLatin1String(kEmailKey));
    mDefaults.setObject(mTypeOfHandheld->text(), QLatin1String(kHandheldKey));

    bool sent = false;
    // Without an acceptable address nothing is sent, and the user gets the same error message as
    // for a failed post.
    if (mHosts.reportURL) {
        const QByteArray body = createXMLCrashReport();
        const auto reply = runRequest(*mHosts.reportURL, &body);
        // Only a 2xx status means the service took the report; an error
        // page must not make the user's text vanish.
        sent = reply && reply->status >= 200 && reply->status <= 299;
    }
    emit reportSent(sent);
    if (!sent) {
        KxAlertPresenter::shared().runAlert(productName(), localized(kSendErrorText), {localized("OK")});
        // The window stays open with the user's text in it, so the report can be sent again.
        return;
    }
    mWindow->hide();
}

// The log was renamed when it was shown, so hiding the window is enough to keep it from being
// offered again.
void KxCrashReporter::ignoreReport()
{
    mWindow->hide();
}

// Tells whether the reporter still has work: either its window is open or one of the reported
// programs is running. The null check covers calls made before awakeFromNib has created the
// window.
bool KxCrashReporter::isNeeded(const QList<Kx::ProcessInfo> &processes) const
{
    if (mWindow && mWindow->isVisible())
        return true;
    return std::any_of(processes.cbegin(), processes.cend(), [](const Kx::ProcessInfo &process) {
        return reportedPrograms().contains(process.commandName);
    });
}

// Removes the entry only when it is present, so a normal exit leaves the settings untouched.
void KxCrashReporter::applicationShouldTerminate()
{
    if (mDefaults.objectForKey(QLatin1String(kCrashAppKey)).isValid())
        mDefaults.removeObjectForKey(QLatin1String(kCrashAppKey));
}
