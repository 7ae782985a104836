#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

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

private:
    int mFd = -1;
};

} // namespace LogFile
