/*
 * Times a scope from constructor to destructor and sends one line at each end through a
 * replaceable sink. The shared level gives the depth, so guards must end in reverse order of
 * creation.
 */
#include "KxTimeIt.h"

#include "__LogDebug.h"

int KxTimeIt::level = 0;

std::function<void(const QString &)> &KxTimeIt::sink()
{
    static std::function<void(const QString &)> current = [](const QString &line) { __LogDebug(line); };
    return current;
}

#ifdef KX_SHARED_NOTES_BUILD

KxTimeIt::KxTimeIt(const QString &) {}
KxTimeIt::~KxTimeIt() {}

#else

namespace {
QString nameOrUnknown(const QString &name)
{
    return name.isNull() ? QStringLiteral("unknown") : name;
}
} // namespace

KxTimeIt::KxTimeIt(const QString &taskName) : mTaskName(taskName)
{
    // Counted first, hence the minus one below: the outermost guard shows no mark, one inside it
    // shows ">".
    ++level;
    sink()(QStringLiteral("%1Task '%2' beginning.")
               .arg(QString(qMax(0, level - 1), QLatin1Char('>')), nameOrUnknown(mTaskName)));
    // Read after logging, so the time spent in the sink is not measured.
    mStart = QDateTime::currentDateTimeUtc();
}

KxTimeIt::~KxTimeIt()
{
    if (mStart.isValid()) {
        mEnd = QDateTime::currentDateTimeUtc();
        const double seconds = mStart.msecsTo(mEnd) / 1000.0;
        sink()(QStringLiteral("%1Task '%2' took %3 seconds.")
                   .arg(QString(qMax(0, level - 1), QLatin1Char('<')), nameOrUnknown(mTaskName))
                   .arg(seconds, 0, 'f', 6));
    }
    --level;
}

#endif
