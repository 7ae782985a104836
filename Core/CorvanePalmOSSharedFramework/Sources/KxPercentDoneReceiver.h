#pragma once

#include <QString>

class KxProgress;

// What the photo importers report their progress to: fractions from 0.0 to
// 1.0, with or without a status text. Called on the conduit's thread.
class KxPercentDoneReceiver
{
public:
    virtual ~KxPercentDoneReceiver();
    virtual void setPercentDone(float fraction) = 0;
    // Without a text of its own a receiver shows only the fraction.
    virtual void setPercentDone(float fraction, const QString &text);
};

// Hands the importers' progress to a conduit's progress object (the sync
// window). The object must outlive the receiver.
class KxConduitProgressReceiver : public KxPercentDoneReceiver
{
public:
    explicit KxConduitProgressReceiver(const KxProgress &progress) : mProgress(progress) {}
    void setPercentDone(float fraction) override;
    void setPercentDone(float fraction, const QString &text) override;

private:
    const KxProgress &mProgress;
};
