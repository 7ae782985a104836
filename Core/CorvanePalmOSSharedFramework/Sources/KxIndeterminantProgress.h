#pragma once

#include <QString>

// A progress sink for long operations that have no visible progress
// display: every message is dropped.
class KxIndeterminantProgress
{
public:
    KxIndeterminantProgress() = default;
    virtual ~KxIndeterminantProgress();
    KxIndeterminantProgress(const KxIndeterminantProgress &) = delete;
    KxIndeterminantProgress &operator=(const KxIndeterminantProgress &) = delete;

    virtual void setMessage(const QString &message);
};
