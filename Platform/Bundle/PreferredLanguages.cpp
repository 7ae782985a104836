/*
 * Answers the user's languages from the override that the innermost ScopedPreferredLanguages set,
 * else from the system locale; those objects save and restore the override under a mutex, so they
 * must end in reverse order of creation.
 */
#include "PreferredLanguages.h"

#include <QLocale>

#include <mutex>

namespace Kx {

namespace {

std::mutex gMutex;
std::optional<QStringList> gOverride;

QStringList sessionLanguages()
{
    QStringList languages;
    for (const QString &language : QLocale::system().uiLanguages()) {
        // C and POSIX become en before the duplicate check, so C followed by en yields a single
        // en.
        const QString tag = language == QLatin1String("C") || language == QLatin1String("POSIX")
                                ? QStringLiteral("en")
                                : language;
        if (!languages.contains(tag))
            languages.append(tag);
    }
    if (languages.isEmpty())
        languages.append(QStringLiteral("en"));
    return languages;
}

} // namespace

QStringList preferredLanguages()
{
    {
        const std::lock_guard lock(gMutex);
        if (gOverride)
            return *gOverride;
    }
    return sessionLanguages();
}

ScopedPreferredLanguages::ScopedPreferredLanguages(const QStringList &languages)
{
    const std::lock_guard lock(gMutex);
    mPrevious = gOverride;
    gOverride = languages;
}

ScopedPreferredLanguages::~ScopedPreferredLanguages()
{
    const std::lock_guard lock(gMutex);
    gOverride = mPrevious;
}

} // namespace Kx
