/*
 * Turns a sync outcome and its cause into the texts, buttons and severity the user sees.
 * forOutcome fills the report, with setSeverity deriving icon and urgency from the alert style;
 * statusLine and wantsModalAlert then read the finished report.
 */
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

// The alert's style decides the notification's icon and urgency, so the
// two ways of showing a result never disagree.
void setSeverity(SyncOutcomeReport &report, Alert::Style style)
{
    report.style = style;
    switch (style) {
    case Alert::Style::Critical:
        report.iconName = QStringLiteral("dialog-error");
        report.urgency = 2;
        break;
    case Alert::Style::Warning:
        report.iconName = QStringLiteral("dialog-warning");
        report.urgency = 1;
        break;
    case Alert::Style::Informational:
        report.iconName = QStringLiteral("dialog-information");
        report.urgency = 0;
        break;
    }
}

} // namespace

QString SyncOutcomeReport::statusLine() const
{
    // A cancel with the cause "Stopped by user" gives "Sync cancelled: Stopped by user".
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
    // Reached just for a value outside the enumeration, which is shown rather than passed over.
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
        setSeverity(report, Alert::Style::Informational);
        break;
    case SyncOutcome::CompletedWithMessages:
        report.title = tr("Sync complete");
        // The cause is left out of this body but stays in the report, so the status line still
        // shows it.
        report.body = tr("Sync complete. One or more conduits logged messages. Check the sync history for details.");
        report.buttons = choices;
        setSeverity(report, Alert::Style::Warning);
        break;
    case SyncOutcome::Cancelled:
        report.title = tr("Sync cancelled");
        report.body = cause;
        report.buttons = choices;
        setSeverity(report, Alert::Style::Informational);
        break;
    case SyncOutcome::Refused:
        report.title = tr("Handheld refused");
        report.body = cause;
        report.buttons = choices;
        setSeverity(report, Alert::Style::Warning);
        break;
    case SyncOutcome::LinkLost:
    case SyncOutcome::Failed:
        report.title = tr("Sync Error");
        // A cause that is the general error text itself is dropped, or the alert would say the
        // same thing twice. Any other cause follows that text after a blank line. The comparison
        // is made with the translated text, so it matches a cause in the same language and
        // wording.
        report.body = joined(errorText, cause == errorText ? QString() : cause);
        report.buttons = choices;
        setSeverity(report, Alert::Style::Critical);
        break;
    }
    return report;
}
