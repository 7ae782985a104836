/*
 * Downloads a version list, compares its build number with the running bundle's, and offers an
 * update, a paid upgrade or an up-to-date notice. A timer tick or a direct call enters
 * checkForUpdate, which has a worker thread fetch the list; the parsed result returns as a queued
 * call, and checkForUpdateResult judges it on the object's own thread. Two flags keep checks from
 * overlapping: one covers the fetch, the other the time an alert is open. User defaults carry the
 * time of the last answer and the skipped paid version from one run to the next.
 */
#include "KxCheckForUpdates.h"

#include "AlertPresenter.h"
#include "BuildNumber.h"
#include "Clock.h"
#include "Format.h"
#include "KxSystemVersion.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "ServiceURL.h"
#include "Timing.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kTick = 5s;
constexpr std::chrono::milliseconds kFetchTimeout = 30s;
constexpr std::chrono::milliseconds kShutdownPoll = 100ms;
constexpr qint64 kCheckInterval = 604800; // seconds: a week
// Upper limit on the bytes received for a list; a longer reply is aborted and counts as a failed
// fetch.
constexpr qint64 kMaximumListBytes = 1024 * 1024;

const QString kEnabledKey = QStringLiteral("Check for updates");
const QString kLastCheckKey = QStringLiteral("Last Update Check");
const QString kLastPaidKey = QStringLiteral("Last Paid Upgrade Version");
const QString kHostKey = QStringLiteral("update host");
const QString kProductName = QStringLiteral("Corvane for Palm OS");

// Goes through text so that numbers and strings such as " 40 " read alike. Missing or unreadable
// values give 0, which the callers treat as not set.
int integerValue(const QVariant &value)
{
    return value.toString().trimmed().toInt();
}

} // namespace

KxCheckForUpdates::KxCheckForUpdates(Controller controller, const Kx::Bundle &bundle, PeriodicCheck periodic,
                                     QObject *parent)
    : QObject(parent)
    , mController(std::move(controller))
    , mBundle(bundle.isValid() ? bundle : Kx::Bundle::mainBundle())
    , mOpenURL([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    // With periodic checks off the timer pointer stays null, and only direct calls start a check.
    if (periodic == PeriodicCheck::On) {
        mUpdateTimer = new QTimer(this);
        mUpdateTimer->setInterval(Kx::Timing::scaled(kTick));
        connect(mUpdateTimer, &QTimer::timeout, this, &KxCheckForUpdates::periodicCheck);
        mUpdateTimer->start();
    }
}

// The flag must be set before waiting: the worker polls it and aborts its request, so the wait
// need not last for the full fetch timeout. Waiting is required because the worker uses this
// object.
KxCheckForUpdates::~KxCheckForUpdates()
{
    mShuttingDown = true;
    if (mWorker) {
        mWorker->wait();
        delete mWorker;
    }
}

bool KxCheckForUpdates::checkForUpdatesEnabled()
{
    const QVariant value = Kx::UserDefaults::standardUserDefaults().objectForKey(kEnabledKey);
    // A setting never stored counts as enabled.
    return !value.isValid() || value.toBool();
}

void KxCheckForUpdates::setCheckForUpdates(bool enabled)
{
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.setObject(enabled, kEnabledKey);
    defaults.synchronize();
}

// Can be called repeatedly or without a timer, since deleting null does nothing. A fetch already
// running goes on.
void KxCheckForUpdates::disableUpdateTimer()
{
    delete mUpdateTimer;
    mUpdateTimer = nullptr;
}

void KxCheckForUpdates::periodicCheck()
{
    const QDateTime last = Kx::UserDefaults::standardUserDefaults().objectForKey(kLastCheckKey).toDateTime();
    // Due when no time is stored or strictly more than 604800 seconds have passed; at exactly
    // 604800 it is not. While a fetch is out the old time still stands, so later ticks find the
    // check due again and checkForUpdate turns them away.
    const bool due = !last.isValid() || last.secsTo(Kx::currentDateTime()) > kCheckInterval;
    if (due && checkForUpdatesEnabled())
        checkForUpdate(true);
}

void KxCheckForUpdates::checkForUpdate(bool suppressDialogs)
{
    // The tick keeps running while a fetch is out; it only starts no
    // second one beside it.
    if (mDisplayingModalDialog || mCheckUnderWay)
        return;
    const QUrl url = Kx::serviceURL(Kx::UserDefaults::standardUserDefaults().stringForKey(kHostKey),
                                    QLatin1String(kVersionListPath));
    if (!url.isValid()) {
        // Without a usable address the failure is judged at once, within this call, and no worker
        // is started.
        checkForUpdateResult(std::nullopt, suppressDialogs);
        return;
    }
    // The last worker has already posted its answer, as mCheckUnderWay is clear, so this wait only
    // covers the thread's final steps before its object is deleted.
    if (mWorker) {
        mWorker->wait();
        delete mWorker;
        mWorker = nullptr;
    }
    // Set before the thread starts, so no later call can slip in a second fetch.
    mCheckUnderWay = true;
    mWorker = QThread::create([this, url, suppressDialogs] { fetchOnWorker(url, suppressDialogs); });
    mWorker->setObjectName(QStringLiteral("update check"));
    mWorker->start();
}

// Runs on the worker thread. Every failure leaves the list empty, so the main thread sees one kind
// of failure whatever the cause.
void KxCheckForUpdates::fetchOnWorker(const QUrl &url, bool suppressDialogs)
{
    std::optional<QVariantMap> list;
    {
        // Network objects belong to the thread that creates them, so they live and die inside this
        // block, before the result is posted.
        QNetworkAccessManager network;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        // Follows redirects except from https to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setTransferTimeout(int(Kx::Timing::scaled(kFetchTimeout).count()));
        QNetworkReply *reply = network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            // Aborting emits finished, which ends the loop below with an error set, so the partial
            // data is never parsed.
            if (received > kMaximumListBytes)
                reply->abort();
        });
        QTimer shutdown;
        QObject::connect(&shutdown, &QTimer::timeout, reply, [this, reply] {
            if (mShuttingDown)
                reply->abort();
        });
        shutdown.start(kShutdownPoll);
        // If the reply had already finished, the quit signal would have gone by and the loop would
        // never end.
        if (!reply->isFinished())
            loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
            const auto parsed = Kx::readPropertyList(reply->readAll());
            // Only a dictionary at the top level is accepted as a version list.
            if (parsed && parsed->typeId() == QMetaType::QVariantMap)
                list = parsed->toMap();
        }
        delete reply;
    }
    if (mShuttingDown)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, list, suppressDialogs] {
            // Cleared before judging; from here on showAlert's flag keeps other checks out while
            // an alert is open.
            mCheckUnderWay = false;
            checkForUpdateResult(list, suppressDialogs);
        },
        Qt::QueuedConnection);
}

QUrl KxCheckForUpdates::downloadsPage() const
{
    return Kx::serviceURL(Kx::UserDefaults::standardUserDefaults().stringForKey(kHostKey),
                          QStringLiteral("/downloads.html"));
}

// Splits at dots and spaces and stops at the first piece that is not a number: "5.1 beta" gives 5,
// 1, 0 and "6.2b.1" gives 6, 0, 0. Pieces after the third are ignored.
std::array<int, 3> KxCheckForUpdates::versionNumbers(const QString &version)
{
    std::array<int, 3> numbers{0, 0, 0};
    const QStringList parts =
        QString(version).replace(QLatin1Char('.'), QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        bool ok = false;
        const int value = parts[i].toInt(&ok);
        if (!ok)
            break;
        numbers[std::size_t(i)] = value;
    }
    return numbers;
}

void KxCheckForUpdates::forceAppToFront()
{
    const QString identifier = mBundle.identifier();
    if (identifier.contains(QLatin1String("com.kestrix"), Qt::CaseInsensitive) &&
        mBundle.infoValue(QStringLiteral("LSUIElement")).toString() == QLatin1String("1")) {
        if (QWidget *window = QApplication::activeWindow())
            window->raise();
    }
}

int KxCheckForUpdates::showAlert(const QString &text, const QStringList &buttons)
{
    // The alert runs its own event loop in which timer ticks still arrive; the flag makes
    // checkForUpdate ignore them until the alert closes.
    mDisplayingModalDialog = true;
    const int answer = AlertPresenter::shared().runAlert({kProductName, text, buttons, Alert::Style::Informational});
    mDisplayingModalDialog = false;
    return answer;
}

void KxCheckForUpdates::checkForUpdateResult(const std::optional<QVariantMap> &list, bool suppressDialogs)
{
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    // Stored before the outcome is known, so a failed check also puts the next periodic one off by
    // a week.
    defaults.setObject(Kx::currentDateTime(), kLastCheckKey);
    defaults.synchronize();
    const QString page = downloadsPage().toString();

    if (!list) {
        if (!suppressDialogs) {
            const QString text =
                Kx::format(tr("%@ was unable to determine if a new version is available. Visit: "), kProductName) +
                page + tr(" to check for a new version.");
            // Answers are positions in the button list, so 1 is the website button.
            if (showAlert(text, {tr("OK"), tr("Visit Website")}) == 1)
                mOpenURL(downloadsPage());
        }
        emit checkFinished();
        return;
    }

    const int runningBuild = BuildNumber::ofBundle(mBundle);
    const int currentBuild = BuildNumber::fromValue(list->value(QStringLiteral("Current Build")));
    // A newer build is announced even when suppressDialogs is set, and it takes precedence over a
    // paid upgrade.
    if (currentBuild > runningBuild) {
        const auto running = versionNumbers(mBundle.localizedInfoValue(QStringLiteral("CFBundleShortVersionString")).toString());
        const auto newest = versionNumbers(list->value(QStringLiteral("Current Short Version")).toString());
        const QUrl download(list->value(QStringLiteral("Download URL")).toString());
        // The direct download is offered only within the same major version: from 6.1.0 to 6.2.0
        // it is, from 6.1.0 to 7.0.0 the user gets just the website button. An unreadable running
        // version gives 0 and no offer.
        bool offerDownload = running[0] > 0 && running[0] == newest[0] && download.isValid() &&
                             !download.isEmpty() && mController.startDownload;
        const int minimumOS = integerValue(mBundle.infoValue(QStringLiteral("Minimum OS Version")));
        // The minimum is checked as positive before the unsigned cast; 0 means no requirement.
        if (offerDownload && minimumOS > 0 && uint32_t(minimumOS) > KxSystemVersion())
            offerDownload = false;
        forceAppToFront();
        QStringList buttons{tr("OK"), tr("Visit Website")};
        if (offerDownload)
            buttons.append(tr("Download update"));
        const QString text = Kx::format(tr("A newer version of %@ is available. Visit: "), kProductName) + page +
                             tr(" for information about the update.");
        const int answer = showAlert(text, buttons);
        if (answer == 1)
            mOpenURL(downloadsPage());
        else if (answer == 2 && offerDownload)
            mController.startDownload(download);
        emit checkFinished();
        return;
    }

    bool paidShown = false;
    const QString paidVersion = list->value(QStringLiteral("Paid Upgrade Short Version")).toString();
    if (!suppressDialogs && integerValue(list->value(QStringLiteral("Paid Upgrade Available"))) != 0 &&
        !paidVersion.isEmpty()) {
        const QVariant skipped = defaults.objectForKey(kLastPaidKey);
        bool newer = true;
        // With no skipped version on record the upgrade counts as new.
        if (skipped.isValid()) {
            const auto paid = versionNumbers(paidVersion);
            const auto last = versionNumbers(skipped.toString());
            newer = paid[0] > last[0] || paid[1] > last[1] || paid[2] > last[2];
        }
        if (newer) {
            paidShown = true;
            forceAppToFront();
            const QUrl info(list->value(QStringLiteral("Paid Upgrade Info URL")).toString());
            QStringList buttons{tr("Remind Later")};
            const bool withInfo = !info.isEmpty() && info.isValid();
            if (withInfo)
                buttons.append(tr("Purchase Update"));
            buttons.append(tr("Skip Version"));
            const QString text =
                Kx::format(tr("A paid upgrade for %s is available for version %@."), kProductName, paidVersion);
            // The purchase button may be missing, which moves the skip button from position 2 to
            // 1, so the answer is turned back into its text. A position outside the list gives an
            // empty string and acts like being reminded later.
            const QString chosen = buttons.value(showAlert(text, buttons));
            if (chosen == tr("Purchase Update") && mController.gotoStoreURL) {
                mController.gotoStoreURL(info);
            } else if (chosen == tr("Skip Version")) {
                // Only skipping is recorded; after the other answers a later check can ask again.
                defaults.setObject(paidVersion, kLastPaidKey);
                defaults.synchronize();
            }
        }
    }
    // A paid version that was skipped earlier leaves paidShown false, so the user still gets an
    // answer here.
    if (!paidShown && !suppressDialogs) {
        (void)showAlert(Kx::format(tr("You are running the latest version of %@.\r\rNo update is required."),
                                   kProductName),
                        {tr("OK")});
    }
    emit checkFinished();
}
