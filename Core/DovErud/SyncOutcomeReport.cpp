#include "SyncOutcomeReport.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SyncOutcomeReport", text);
}

QString joined(const QString &first, const QString &second)
{
    if (second.isEmpty())
        return first;
    return first + QStringLiteral("\n\n") + second;
}

} // namespace

QString SyncOutcomeReport::statusLine() const
{
    return cause.isEmpty() ? title : title + QStringLiteral(": ") + cause;
}

bool SyncOutcomeReport::wantsModalAlert(bool conduitMessages) const
{
    switch (outcome) {
    case SyncOutcome::Completed:
    case SyncOutcome::Refused:
        return false;
    case SyncOutcome::Cancelled:
        return conduitMessages;
    case SyncOutcome::CompletedWithMessages:
    case SyncOutcome::LinkLost:
    case SyncOutcome::Failed:
        return true;
    }
    return true;
}

SyncOutcomeReport SyncOutcomeReport::forOutcome(SyncOutcome outcome, const QString &cause)
{
    SyncOutcomeReport report;
    report.outcome = outcome;
    report.cause = cause;
    const QStringList choices{tr("OK"), tr("View Sync History")};
    const QString errorText = tr("An error occurred during sync. Check the sync history for details.");
    switch (outcome) {
    case SyncOutcome::Completed:
        report.title = tr("Sync complete");
        report.body = cause;
        report.style = Alert::Style::Informational;
        report.iconName = QStringLiteral("dialog-information");
        report.urgency = 0;
        break;
    case SyncOutcome::CompletedWithMessages:
        report.title = tr("Sync complete");
        report.body = tr("Sync complete. One or more conduits logged messages. Check the sync history for details.");
        report.buttons = choices;
        report.style = Alert::Style::Warning;
        report.iconName = QStringLiteral("dialog-warning");
        report.urgency = 1;
        break;
    case SyncOutcome::Cancelled:
        report.title = tr("Sync cancelled");
        report.body = cause;
        report.buttons = choices;
        report.style = Alert::Style::Informational;
        report.iconName = QStringLiteral("dialog-information");
        report.urgency = 0;
        break;
    case SyncOutcome::Refused:
        report.title = tr("Handheld refused");
        report.body = cause;
        report.buttons = choices;
        report.style = Alert::Style::Warning;
        report.iconName = QStringLiteral("dialog-warning");
        report.urgency = 1;
        break;
    case SyncOutcome::LinkLost:
    case SyncOutcome::Failed:
        report.title = tr("Sync Error");
        report.body = joined(errorText, cause == errorText ? QString() : cause);
        report.buttons = choices;
        report.style = Alert::Style::Critical;
        report.iconName = QStringLiteral("dialog-error");
        report.urgency = 2;
        break;
    }
    return report;
}
