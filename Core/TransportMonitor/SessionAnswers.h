#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// What the handheld answers the same way for the whole of a session, kept
// so that the many callers asking again (the conduit host, each conduit,
// the monitor itself) cost no further handheld request. An answer is kept
// until a call that may change it arrives: a database list until anything
// but a read reaches a database, slot and volume answers until a card call
// changes the volumes or an answer says a card or volume is gone,
// everything once code runs on the handheld. Only answers the handheld
// really gave are kept, its own errors included; a failed link keeps
// nothing. Used on the main thread, which serves every handheld call.
class SessionAnswers
{
public:
    enum class Kind : uint8_t { SystemInfo, Feature, DatabaseList, Slots, CardPresent, Volumes, VolumeInfo };

    // A library result (0 or more, or a negative code), the handheld's own
    // error for PI_ERR_DLP_PALMOS, and the reply's bytes.
    struct Answer {
        int result = 0;
        int handheldError = 0;
        QByteArray data;
    };

    SessionAnswers();

    // The kept answer for `key`, or the one `ask` gets from the handheld
    // (kept when the handheld gave it).
    Answer answer(Kind kind, const QByteArray &key, const std::function<Answer()> &ask);

    // Before a monitor call runs: drops what that call may change.
    void beforeCall(const QString &member);
    // A card call answered `handheldError`: a card or volume that is gone
    // drops every slot and volume answer.
    void noteCardAnswer(int result, int handheldError);
    // A new session, or none.
    void clear();

    bool holds(Kind kind) const;

private:
    enum class Effect : uint8_t { Keeps, ChangesCards, RunsCode, ChangesDatabases };

    void forget(Kind kind);
    void forgetCards();

    QHash<QString, Effect> mEffects;
    QHash<QByteArray, Answer> mAnswers[7];
};
