#pragma once

#include <QString>
#include <QUrl>

class Memo;

namespace Kx {
class ObjectContext;
}

// Links of the "scriblet" scheme that name a saved note: the host and path
// of the note's object URI under the application's own scheme.
class MemoUtilities
{
public:
    static const QString APPLICATION_URL_SCHEME;
    static const QString COREDATA_URL_SCHEME;

    // Empty for a note that was never saved.
    static QUrl applicationURLForMemo(const Memo *memo);
    // The note a link names, when it still exists in that context's stores.
    static Memo *memoForApplicationURL(const QUrl &url, Kx::ObjectContext *context);
};
