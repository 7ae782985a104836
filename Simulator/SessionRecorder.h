#pragma once

#include "DlpReply.h"
#include "DlpRequest.h"
#include "PacketIo.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QString>

#include <memory>

namespace HandheldSim {

// Observes a session: a JSON-lines transcript of every request and reply
// (written as they happen, so a dropped session keeps its lines), and a raw
// log of the link's bytes in the recordings' form, a JSON array of
// {"type": "read" | "write", "data": hex} with the directions as the
// desktop sees them ("read" = from the handheld).
class SessionRecorder
{
public:
    enum class Framing {
        NetSyncDatagrams, // one raw entry per whole datagram, as recorded
        AsTransferred,    // one entry per read or write of the pipe
    };

    SessionRecorder(const QString &transcriptPath, const QString &rawLogPath, Framing framing);
    ~SessionRecorder();

    bool isOpen() const { return mError.isEmpty(); }
    // Stamps each transcript line with "ms", the milliseconds since the
    // recorder was made (off: transcripts of one session compare equal).
    void setTimed(bool timed) { mTimed = timed; }
    QString errorString() const { return mError; }

    void request(const DesktopLink::DlpRequest &request);
    void reply(const DesktopLink::DlpReply &reply, quint8 requestFunction);
    void event(const QString &what);

    // A pipe that passes everything through and logs it raw.
    std::unique_ptr<DesktopLink::PacketIo> wrap(DesktopLink::PacketIo &io);

    // Writes the raw log (atomically); called at the end of the session.
    void finish();

private:
    class RecordingIo;
    void writeLine(const QJsonObject &line);
    void raw(const char *type, const DesktopLink::Bytes &bytes);
    void received(const uint8_t *data, size_t size);

    QFile mTranscript;
    // Each line says when, in milliseconds since the recorder was made.
    QElapsedTimer mClock;
    bool mTimed = false;
    QString mRawLogPath;
    Framing mFraming;
    QJsonArray mRaw;
    DesktopLink::Bytes mIncoming;
    QString mError;
};

} // namespace HandheldSim
