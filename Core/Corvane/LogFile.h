#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Appending to the suite's log files, shared by several processes at once.
namespace LogFile {

// A file larger than this is moved aside before the next line.
inline constexpr int64_t kRotationSize = 4096000;

// An open log file; closes on destruction.
class Appender
{
public:
    // Opens `path` for appending, creating it when missing. A file larger
    // than kRotationSize is first moved to `path` + ".old" (replacing an
    // older one), so the next line starts a new file.
    explicit Appender(const QString &path);
    ~Appender();
    Appender(const Appender &) = delete;
    Appender &operator=(const Appender &) = delete;

    bool isOpen() const { return mFd >= 0; }
    // True when the file holds no bytes yet.
    bool isEmpty() const;
    // Up to `count` bytes from the start of the file.
    QByteArray head(int count) const;
    // Appends the bytes in one write, so lines of several writers stay whole.
    bool append(const QByteArray &bytes);

    // Which file is open (device and inode), to tell whether the path still
    // names it; nothing when closed.
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const Identity &) const = default;
    };
    std::optional<Identity> identity() const;

private:
    int mFd = -1;
};

// A log file a process writes line after line: it stays open between lines
// instead of being opened and closed for each one. Before each line one
// stat of the path tells whether the open file is still the one the path
// names and whether it is full; the file is opened again after a rotation
// (by this or another process), a removal, a replacement or a failed write.
// Not thread-safe: callers serialise.
class KeptAppender
{
public:
    explicit KeptAppender(const QString &path);
    ~KeptAppender();
    KeptAppender(const KeptAppender &) = delete;
    KeptAppender &operator=(const KeptAppender &) = delete;

    enum class Outcome {
        Written,
        // The file could not be opened (its folder may be missing).
        NotOpened,
        // Opened, but the write failed; part of the line may be in the file.
        WriteFailed,
    };
    // Appends the bytes in one write, as Appender does, rotating a full
    // file first.
    Outcome append(const QByteArray &bytes);

    QString path() const { return mPath; }
    bool isOpen() const { return mAppender && mAppender->isOpen(); }

private:
    bool isCurrent() const;
    bool reopen();

    QString mPath;
    QByteArray mEncodedPath;
    std::unique_ptr<Appender> mAppender;
    Appender::Identity mIdentity;
};

} // namespace LogFile
