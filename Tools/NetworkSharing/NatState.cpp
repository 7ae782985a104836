/*
 * Keeps a NatState in a small text file. storeNatState formats the state and replaces the file in
 * one step, or removes it when nothing is left to undo; readNatState fetches the text under an
 * owner and size limit and hands it to parseNatState, which accepts only the three lines in their
 * written order.
 */
#include "NatState.h"

#include "DecimalNumber.h"
#include "SafeFileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

namespace Kx::NetworkSharing {

namespace {

// The longest text formatNatState writes is 42 bytes: 16 for a user line with ten digits and 13
// for each flag line.
constexpr std::size_t kMaxStateSize = 128;

// Cuts the first line off `text` and returns the digits after `key`: "user=501" gives "501". The
// line is gone even when the key doesn't match, so a caller must give up at the first failure.
std::optional<std::string_view> takeLine(std::string_view &text, std::string_view key)
{
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.substr(0, key.size()) != key || line.size() == key.size())
        return std::nullopt;
    line.remove_prefix(key.size());
    for (const char c : line) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return line;
}

std::optional<bool> flag(std::string_view value)
{
    if (value == "0")
        return false;
    if (value == "1")
        return true;
    return std::nullopt;
}

} // namespace

std::string formatNatState(const NatState &state)
{
    return "user=" + std::to_string(state.user) + "\nforwarding=" + (state.forwarding ? "1" : "0")
           + "\nmasquerade=" + (state.masquerade ? "1" : "0") + "\n";
}

std::optional<NatState> parseNatState(std::string_view text)
{
    const auto user = takeLine(text, "user=");
    const auto forwarding = user ? takeLine(text, "forwarding=") : std::nullopt;
    const auto masquerade = forwarding ? takeLine(text, "masquerade=") : std::nullopt;
    if (!masquerade || !text.empty())
        return std::nullopt;
    const auto id = parseDecimal(*user);
    const auto on = flag(*forwarding);
    const auto added = flag(*masquerade);
    // The range is checked before the cast, which would otherwise wrap a large number round to
    // another user's id.
    if (!id || *id > std::numeric_limits<uid_t>::max() || !on || !added)
        return std::nullopt;
    return NatState {static_cast<uid_t>(*id), *on, *added};
}

std::optional<NatState> readNatState(const std::string &path)
{
    const std::optional<std::string> contents = readOwnedFile(path, 0, kMaxStateSize);
    if (!contents)
        return std::nullopt;
    return parseNatState(*contents);
}

bool storeNatState(const std::string &path, const NatState &state)
{
    // A file that is already absent is the wanted result, so clearing twice succeeds.
    if (state.isEmpty())
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        // Makes the last folder only; its parent must exist, and a folder already there keeps its
        // mode.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // Written beside and renamed over, so a state is always whole.
    const std::string partial = path + ".partial";
    // Truncation drops what an interrupted write left behind, and a symbolic link under this name
    // is refused rather than followed.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string text = formatNatState(state);
    ssize_t written = 0;
    do {
        written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    // The data is flushed before the rename, which could otherwise reach the disk first and leave
    // an incomplete file under the final name.
    const bool whole = written == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // The close comes first in the condition, so the descriptor is released even when the write
    // failed.
    if (::close(fd) != 0 || !whole || std::rename(partial.c_str(), path.c_str()) != 0) {
        ::unlink(partial.c_str());
        return false;
    }
    return true;
}

} // namespace Kx::NetworkSharing
