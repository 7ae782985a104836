/*
 * Passes progress on to a parent receiver, either unchanged to the conduit's progress or scaled to
 * one item's share of a task. A receiver that has no use for texts inherits a version that drops
 * them.
 */
#include "KxProgressHelper.h"

#include "KxProgress.h"

KxPercentDoneReceiver::~KxPercentDoneReceiver() = default;

void KxPercentDoneReceiver::setPercentDone(float fraction, const QString &)
{
    setPercentDone(fraction);
}

void KxConduitProgressReceiver::setPercentDone(float fraction)
{
    mProgress.setPercentDone(fraction);
}

void KxConduitProgressReceiver::setPercentDone(float fraction, const QString &text)
{
    mProgress.setPercentDone(fraction, text);
}

KxProgressHelper::KxProgressHelper(KxPercentDoneReceiver *progress, float startingPercent, float percentForThisItem)
    : itsProgress(progress), basePercent(startingPercent), percentForTask(percentForThisItem)
{
}

void KxProgressHelper::setPercentDone(float fraction)
{
    // With a base of 0.4 and a share of 0.2, a fraction of 0.5 reports 0.5.
    if (itsProgress)
        itsProgress->setPercentDone(fraction * percentForTask + basePercent);
}

void KxProgressHelper::setPercentDone(float fraction, const QString &text)
{
    if (itsProgress)
        itsProgress->setPercentDone(fraction * percentForTask + basePercent, text);
}
