#pragma once

#include <QSet>
#include <QString>

#include <chrono>
#include <map>
#include <optional>

namespace HandheldSim {

// The misbehaviours the simulated handheld can be told to show, each one a
// fault seen on real devices or a case the desktop must survive.
struct FaultPlan {
    // Function number to the error code its reply carries (DLP error or
    // Palm OS 0x29xx/0x2Axx code), instead of answering it.
    std::map<quint8, quint16> failures;
    // Functions whose reply arguments are cut short.
    QSet<quint8> truncatedReplies;
    // Functions whose successful replies come without any argument.
    QSet<quint8> argumentlessReplies;
    // FindDB replies lack the sizes argument 0x21.
    bool findDbWithoutSizes = false;
    // Answer with the reply functions some handhelds send: 0x56 as 0xD9,
    // 0x24 as 0xAF, 0x20 and 0x60 swapped.
    bool mismatchedReplyFunctions = false;
    // The first reply argument carries the long flag without a length, as
    // handhelds below DLP 1.4 were seen to send.
    QSet<quint8> longArgumentReplies;
    // ReadDBList answers more databases than fit the desktop's count.
    bool extraDatabases = false;
    // OpenConduit answers "cancelled on the handheld".
    bool cancelledOnHandheld = false;

    // Link-level faults.
    bool headerlessHello = false;
    // Tickles sent between each request and its reply.
    int ticklesBeforeReply = 0;
    // Wait before replying to this function (all when 0).
    std::optional<quint8> delayedFunction;
    std::chrono::milliseconds delay{0};
    // Drop the connection on receiving this function, before replying.
    std::optional<quint8> dropAtFunction;
    // Drop the connection on receiving the N-th request of the session
    // (counted from 1), before replying.
    std::optional<int> dropAtRequest;
    // Drop the connection on receiving the N-th request of the session that
    // changes a database (counted from 1), before replying.
    std::optional<int> dropAtWrite;
    // Keep the link open after EndOfSync until the desktop closes it.
    bool noCloseAfterEndOfSync = false;

    // Adds "FUNCTION=CODE" (numbers decimal or 0x-hex, "0x17=5"); returns
    // an error message, or an empty string when the text was taken.
    QString addFailure(const QString &spec);

    // A function number 0x10 to 0x7F, decimal or 0x-hex.
    static std::optional<quint8> parseFunction(const QString &text);
    // Whether the function creates, deletes or changes a database: its
    // records, resources, blocks or sync flags.
    static bool changesADatabase(quint8 function);
};

} // namespace HandheldSim
