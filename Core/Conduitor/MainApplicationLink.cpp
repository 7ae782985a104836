/*
 * Turns each call into a bus message to one of the main application's two objects. Questions and
 * requests wait for a reply, while progress, text and closing messages are only queued. Status
 * messages take their address from statusDestination, which reads the owner that
 * statusObjectAnswers stored; a mutex guards that one changing field. A missing reply becomes
 * false or nothing, so callers see no bus errors. A sync should call statusObjectAnswers first, or
 * its messages go to the plain name or to an owner found earlier.
 */
#include "MainApplicationLink.h"

#include "BusCall.h"
#include "BusNames.h"
#include "BusValues.h"

#include <QDBusArgument>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// How long the main application may take to answer. Not shortened by the
// timing factor: it is the other program's pace, and a main application
// still busy starting up would otherwise count as absent, its announcement
// be dropped and the session end unsynced.
constexpr auto kLookUpTimeout = 2500ms;
constexpr auto kPingTimeout = 5s;

QString statusInterface()
{
    return Kx::interfaceForProtocol(QStringLiteral("ConduitStatusProtocol"));
}

// "(bu)": a creator code, or none.
QVariant optionalCreator(std::optional<uint32_t> creator)
{
    // The bus has no absent value, so the flag carries it: none travels as (false, 0) and a code
    // as (true, code), which keeps a code of 0 distinct from none. The structure makes both one
    // argument.
    QDBusArgument argument;
    argument.beginStructure();
    argument << creator.has_value() << uint32_t(creator.value_or(0));
    argument.endStructure();
    return QVariant::fromValue(argument);
}

} // namespace

// Both names are built once and stay constant, so any thread may read them without the lock.
MainApplicationLink::MainApplicationLink()
    : mStatusName(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitstatus-%@")))
    , mUIStatusName(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.palmos.uistatus-%@")))
{
}

QString MainApplicationLink::statusDestination() const
{
    // The lock covers only the copying of the string. The bus call comes after it, so a long wait
    // in one thread does not hold up messages from another.
    const std::lock_guard lock(mOwnerMutex);
    return mStatusOwner.isEmpty() ? mStatusName : mStatusOwner;
}

Kx::BusReply MainApplicationLink::callStatus(const char *selector, const QVariantList &arguments) const
{
    // The wait must suit calls that last as long as the user takes, such as displayErrorAlert.
    return Kx::callMember(statusDestination(), statusInterface(), Kx::memberForSelector(QLatin1String(selector)),
                          arguments, Kx::kWaitForCallee);
}

void MainApplicationLink::sendStatus(const char *selector, const QVariantList &arguments) const
{
    (void)Kx::sendOneWay(statusDestination(), statusInterface(), Kx::memberForSelector(QLatin1String(selector)),
                         arguments);
}

Kx::BusReply MainApplicationLink::callUIStatus(const char *selector, std::chrono::milliseconds timeout) const
{
    return Kx::callMember(mUIStatusName, Kx::interfaceForProtocol(QStringLiteral("UIStatusProtocol")),
                          Kx::memberForSelector(QLatin1String(selector)), {}, timeout);
}

std::optional<bool> MainApplicationLink::isBusy() const
{
    const Kx::BusReply reply = callUIStatus("isBusy", Kx::kWaitForCallee);
    // Silence is kept apart from false, so the caller can tell an idle application from one that
    // did not answer.
    if (!reply)
        return std::nullopt;
    return reply.value<bool>(0);
}

void MainApplicationLink::stopModalDialogs() const
{
    (void)callUIStatus("stopModalDialogs", Kx::kWaitForCallee);
}

bool MainApplicationLink::answersBusyQuestion() const
{
    // Only the arrival of a reply counts, not its value: an application that answers "busy" is
    // alive.
    return bool(callUIStatus("isBusy", kPingTimeout));
}

bool MainApplicationLink::statusObjectAnswers() const
{
    // Asks the name rather than the remembered owner, so a restarted application is found under
    // its new owner. Both look-ups run before the lock is taken, since they may take seconds.
    const bool answers = Kx::nameAnswers(mStatusName, kLookUpTimeout);
    QString owner;
    if (answers)
        owner = Kx::nameOwner(mStatusName);
    const std::lock_guard lock(mOwnerMutex);
    // Without an answer this stores an empty owner, which sends later status calls back to the
    // plain name.
    mStatusOwner = owner;
    return answers;
}

bool MainApplicationLink::startSync() const
{
    const Kx::BusReply reply = callStatus("startSync");
    // False means either a refusal or no answer.
    return reply && reply.value<bool>(0);
}

void MainApplicationLink::setProgressIndeterminate() const
{
    sendStatus("setProgressIndeterminate");
}

void MainApplicationLink::setStatusText(const QString &text) const
{
    sendStatus("setStatusText:", {Kx::presentTextForBus(text)});
}

void MainApplicationLink::setUserText(const QString &text) const
{
    sendStatus("setUserText:", {text});
}

void MainApplicationLink::setConduitName(const QString &name) const
{
    sendStatus("setConduitName:", {name});
}

void MainApplicationLink::setProgressMaximumValue(int32_t maximum) const
{
    sendStatus("setProgressMaximumValue:", {maximum});
}

void MainApplicationLink::setProgressCurrentValue(int32_t current) const
{
    sendStatus("setProgressCurrentValue:", {current});
}

void MainApplicationLink::displayErrorAlert(const QString &text) const
{
    (void)callStatus("displayErrorAlert:", {text});
}

bool MainApplicationLink::verifyPassword(const QByteArray &password, uint32_t osVersion) const
{
    const Kx::BusReply reply = callStatus("verifyPassword:osVersion:", {password, osVersion});
    // False also covers an application that did not reply, so it does not prove the password
    // wrong.
    return reply && reply.value<bool>(0);
}

bool MainApplicationLink::selectUser() const
{
    const Kx::BusReply reply = callStatus("selectUser");
    return reply && reply.value<bool>(0);
}

void MainApplicationLink::checkSetupAssistantsWithCurrentPalmUserID() const
{
    (void)callStatus("checkSetupAssistantsWithCurrentPalmUserID");
}

void MainApplicationLink::setLastSyncDateForConduit(std::optional<uint32_t> creator) const
{
    sendStatus("setLastSyncDateForConduit:", {optionalCreator(creator)});
}

void MainApplicationLink::setSyncOutcome(SyncOutcome outcome, const QString &cause) const
{
    // The outcome goes out as a plain 32-bit number because Qt's bus types do not include an
    // unregistered enum.
    sendStatus("setSyncOutcome:", {uint32_t(outcome), cause});
}

void MainApplicationLink::endSync(bool errorOccurred, bool conduitMessages) const
{
    // The message is only queued here; the flush after it keeps it, and those queued earlier, from
    // being lost if the process exits right away.
    sendStatus("endSync:conduitMessage:", {errorOccurred, conduitMessages});
    (void)Kx::flushBus(QDBusConnection::sessionBus());
}

void MainApplicationLink::terminateUI() const
{
    // Needs the same flush as endSync, since this may be the last message before the process ends.
    sendStatus("terminateUI");
    (void)Kx::flushBus(QDBusConnection::sessionBus());
}
