#pragma once

#include "KxPercentDoneReceiver.h"

// Maps one item's progress (0.0 to 1.0) onto its share of a whole task:
// x becomes x * percentForTask + basePercent on the parent receiver, which
// must outlive the helper.
class KxProgressHelper : public KxPercentDoneReceiver
{
public:
    KxProgressHelper(KxPercentDoneReceiver *progress, float startingPercent, float percentForThisItem);
    static KxProgressHelper initWithProgress(KxPercentDoneReceiver *progress, float startingPercent,
                                             float percentForThisItem)
    {
        return KxProgressHelper(progress, startingPercent, percentForThisItem);
    }

    void setPercentDone(float fraction) override;
    void setPercentDone(float fraction, const QString &text) override;

private:
    KxPercentDoneReceiver *itsProgress;
    float basePercent;
    float percentForTask;
};
