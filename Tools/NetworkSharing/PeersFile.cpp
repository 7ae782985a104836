/*
 * Builds the text of pppd's peers file and puts it on disk so that a reader finds either the old
 * file or the complete new one. The text half touches no files: a server picked from resolv.conf
 * text is joined with the desktop address and the handheld address derived from it. The disk half
 * creates missing folders from the top down, then writes, syncs and renames a temporary file. Its
 * failures come back as false with a message made from errno.
 */
#include "PeersFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Kx::NetworkSharing {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> found;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
            ++at;
        const std::size_t from = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r')
            ++at;
        if (at > from)
            found.push_back(line.substr(from, at - from));
    }
    return found;
}

// Reads errno, so it has to run before another call can overwrite the error being reported.
std::string failure(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

bool makeFolder(const std::string &path, std::string *error)
{
    // EEXIST says only that the name is taken, perhaps by a plain file, so stat decides; it
    // follows links, and a link to a folder passes.
    if (::mkdir(path.c_str(), kFolderMode) == 0 || errno == EEXIST) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return true;
        errno = ENOTDIR;
    }
    *error = failure("cannot create the folder", path);
    return false;
}

bool makeFolderWithParents(const std::string &path, std::string *error)
{
    // Starting at 1 skips the root slash: "/etc/ppp" makes "/etc" here and "/etc/ppp" in the final
    // call.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (!makeFolder(path.substr(0, slash), error))
            return false;
    }
    return makeFolder(path, error);
}

bool writeAll(int fd, std::string_view text)
{
    // write may take only part of the text, so what it took is cut off and the rest is tried
    // again.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::string handheldAddressFor(std::string_view desktopAddress)
{
    // Whole octets, so 172.160.0.1 is not taken for 172.16.x.x.
    if (startsWith(desktopAddress, "10.0."))
        return "10.0.206.206";
    if (startsWith(desktopAddress, "172.16."))
        return "172.16.206.206";
    return "192.168.206.206";
}

std::optional<std::string> nameServerFromResolvConf(std::string_view resolvConf)
{
    while (!resolvConf.empty()) {
        const std::size_t end = resolvConf.find('\n');
        const std::string_view line = resolvConf.substr(0, end);
        // The line is cut off before it is judged, so each `continue` below still moves on; a last
        // line without '\n' empties the text and ends the loop.
        resolvConf.remove_prefix(end == std::string_view::npos ? resolvConf.size() : end + 1);

        const std::vector<std::string_view> words = fields(line);
        if (words.size() < 2 || words[0] != "nameserver")
            continue; // comments start with '#' or ';', so never match here
        const std::string server(words[1]);
        in_addr address {};
        // Only dotted IPv4 passes, so an IPv6 server is skipped and the search goes on.
        if (::inet_pton(AF_INET, server.c_str(), &address) != 1)
            continue;
        if ((ntohl(address.s_addr) >> 24) == 127)
            continue;
        return server;
    }
    return std::nullopt;
}

std::string peersFileText(std::string_view desktopAddress, const std::optional<std::string> &nameServer)
{
    std::string text = "local\nnoauth\n";
    if (nameServer)
        text += "ms-dns " + *nameServer + "\n";
    text += "netmask 255.255.255.255\nsilent\npassive\n";
    text += std::string(desktopAddress) + ":" + handheldAddressFor(desktopAddress) + "\n";
    text += "novj\nxonxoff\n";
    return text;
}

bool writePeersFile(const std::string &pppFolder, std::string_view text, std::string *error)
{
    std::string ignored;
    if (!error)
        error = &ignored;
    if (!makeFolderWithParents(pppFolder, error))
        return false;

    const std::string options = pppFolder + "/options";
    // O_EXCL turns an existing name into EEXIST, so options already there are neither opened nor
    // truncated.
    const int optionsFd = ::open(options.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (optionsFd >= 0) {
        ::close(optionsFd);
    } else if (errno != EEXIST) {
        *error = failure("cannot create", options);
        return false;
    }

    const std::string peers = pppFolder + "/peers";
    if (!makeFolder(peers, error))
        return false;

    const std::string target = peers + "/CorvanePalm";
    // mkostemp overwrites the six X in place, so this string then holds the real name that rename
    // and unlink need. The same folder keeps the rename within one file system.
    std::string temporary = peers + "/.CorvanePalm.XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = failure("cannot create a file in", peers);
        return false;
    }
    // mkostemp creates the file with mode 0600, hence the fchmod. Syncing before the rename keeps
    // a crash from leaving the final name on unwritten data.
    const bool written = ::fchmod(fd, kFileMode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    // Saved because close may overwrite the errno of a failed write.
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        if (written && closed)
            *error = failure("cannot rename into", target);
        else {
            errno = written ? errno : savedErrno;
            *error = failure("cannot write", temporary);
        }
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncs the folder so that the rename itself lasts. A failure here does not change the result,
    // as the new file is already in place.
    if (const int folderFd = ::open(peers.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

} // namespace Kx::NetworkSharing
