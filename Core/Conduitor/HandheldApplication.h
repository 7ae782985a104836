#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <compare>
#include <optional>

class SyncManager;

// The suite's handheld application "Corvane.prc": where the desktop keeps
// it, its version on the handheld, and what it tells about the card.
namespace HandheldApplication {

struct Version {
    int major = 0;
    int minor = 0;
    int fix = 0;
    auto operator<=>(const Version &) const = default;
};
inline constexpr Version kCurrentVersion{6, 0, 1};

// The "Corvane.prc" resource of the main application that holds
// Conduitor's bundle in its SharedSupport; empty when Conduitor lies
// elsewhere or the main application has none.
QString prcPath(const QString &conduitorBundlePath);

// Copies the file into the folder under its own name, replacing a copy
// already queued; the folder never holds a half-written file.
bool copyInto(const QString &file, const QString &folder);

// A 'tver' resource body: "6.0.1" and the like, dots or blanks between the
// numbers; nothing when it holds no number.
std::optional<Version> parseVersion(const QByteArray &body);

// Reads the application's 'tver' resource from the handheld database of
// that name; nothing when it cannot.
std::optional<Version> readVersion(SyncManager &sync, const char *databaseName);

// The application's answer about the card: a big-endian 32-bit count and
// that many NUL-terminated strings; the strings that are whole.
QStringList parseAcceptedTypes(const QByteArray &answer);

} // namespace HandheldApplication
