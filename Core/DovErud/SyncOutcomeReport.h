#pragma once

#include "AlertPresenter.h"
#include "SyncOutcome.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// What the main application shows of one sync's outcome: the result alert
// (or desktop notification), with its icon and urgency, and the main
// window's status-bar line. Texts are plain; a handheld's name or a path in
// the cause is never markup.
struct SyncOutcomeReport {
    SyncOutcome outcome = SyncOutcome::Completed;
    QString title;
    QString body;
    QString cause;
    // Empty for a completed sync: nothing to choose.
    QStringList buttons;
    Alert::Style style = Alert::Style::Informational;
    // The freedesktop icon name and notification urgency (0 low, 1 normal,
    // 2 critical).
    QString iconName;
    uint8_t urgency = 0;

    // "title: cause", or the title alone without a cause.
    QString statusLine() const;
    // Whether the result is shown as a modal alert when there is no
    // desktop notification to show it instead: as before for messages and
    // errors, a cancel that left messages, never for a refused handheld.
    bool wantsModalAlert(bool conduitMessages) const;

    static SyncOutcomeReport forOutcome(SyncOutcome outcome, const QString &cause);
};
