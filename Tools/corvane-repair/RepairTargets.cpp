/*
 * Restores the ownership and mode of the network tools, and the group rights of the conduit
 * folders, for one installation. installationForHelper works out the folders from the helper's
 * place, and the two repair functions accept only paths that resolve to those folders. Each works
 * in two passes: it first checks every path and holds it open, then changes the items through the
 * open descriptors, so a refused path stops the work before anything is altered. Both return 0 on
 * success, or 1 with a message in error.
 */
#include "RepairTargets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CorvaneRepair {

namespace {

// The names that repairTools accepts; the comparison is exact, so a path ending in a slash, whose
// name is empty, matches none.
constexpr std::array<const char *, 4> kTools{"peerscribe", "natarm", "natdisarm", "pppkick"};
// Set-user-ID, all rights for the owner, read and execute for the others: the tools run with their
// owner's rights, and only the owner may write them.
constexpr mode_t kToolMode = 04755;

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : mFd(fd) {}
    ~Descriptor()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    // Needed to keep descriptors in a vector. The source is set to -1, so its destructor does not
    // close the descriptor that now belongs to the new object.
    Descriptor(Descriptor &&other) noexcept : mFd(other.mFd) { other.mFd = -1; }
    Descriptor &operator=(Descriptor &&) = delete;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

// Gives the absolute path with links resolved, or nothing if a part of it does not exist or cannot
// be searched; errno then still tells the caller why.
std::optional<std::string> canonical(const std::string &path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

// "/a/b" gives "/a", and "/b" gives "/" instead of an empty string. The path must contain a slash,
// which repairTools checks before it calls this.
std::string parentOf(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

std::string describe(const std::string &path, const char *problem)
{
    return path + ": " + problem;
}

// To be called straight after the failing call, before another one can change errno.
std::string describeErrno(const std::string &path)
{
    return path + ": " + std::strerror(errno);
}

// Gives one item the group and the group rights; others lose write.
bool grantGroup(int fd, const struct stat &info, gid_t group, const std::string &path, std::string &error)
{
    // An owner of -1 leaves the owner as it is, so only the group changes.
    if (::fchown(fd, uid_t(-1), group) != 0) {
        error = describeErrno(path);
        return false;
    }
    // A change of group may clear the set-user-ID and set-group-ID bits;
    // start from the mode as it was.
    mode_t mode = info.st_mode & 07777;
    // For a file, 0644 becomes 0664, 0755 becomes 0775 and 0666 becomes 0664. A folder of 0700
    // becomes 0770, since the group must be able to enter it.
    mode |= S_IRGRP | S_IWGRP;
    if (S_ISDIR(info.st_mode) || (mode & S_IXUSR))
        mode |= S_IXGRP;
    mode &= mode_t(~S_IWOTH);
    if (::fchmod(fd, mode) != 0) {
        error = describeErrno(path);
        return false;
    }
    return true;
}

// Changes the folder itself first, then its content, going down into subfolders. It stops at the
// first error, and what was changed until then stays changed.
bool grantTree(int folderFd, const std::string &path, gid_t group, std::string &error)
{
    struct stat info {};
    if (::fstat(folderFd, &info) != 0) {
        error = describeErrno(path);
        return false;
    }
    if (!grantGroup(folderFd, info, group, path, error))
        return false;
    // closedir() also closes the descriptor that the listing was opened on. The duplicate keeps
    // folderFd open for the caller, which owns it.
    const int listing = ::dup(folderFd);
    DIR *folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!folder) {
        if (listing >= 0)
            ::close(listing);
        error = describeErrno(path);
        return false;
    }
    bool ok = true;
    while (ok) {
        // readdir() returns null both at the end and on an error; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const struct dirent *entry = ::readdir(folder);
        if (!entry) {
            if (errno != 0) {
                error = describeErrno(path);
                ok = false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string childPath = path + '/' + name;
        // Relative to the open folder and never through a link, so an item
        // swapped for a link meanwhile cannot lead out of the tree.
        const Descriptor child(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (child.get() < 0) {
            if (errno == ELOOP)
                continue; // a link: left as it is
            error = describeErrno(childPath);
            ok = false;
            break;
        }
        // The type is asked of the open descriptor, so it belongs to the very item that is changed
        // below. O_NONBLOCK in the open keeps a named pipe from holding up the walk.
        struct stat childInfo {};
        if (::fstat(child.get(), &childInfo) != 0) {
            error = describeErrno(childPath);
            ok = false;
        } else if (S_ISDIR(childInfo.st_mode)) {
            // The call also changes the subfolder itself. Items that are neither folder nor plain
            // file, such as pipes, are passed over without an error.
            ok = grantTree(child.get(), childPath, group, error);
        } else if (S_ISREG(childInfo.st_mode)) {
            ok = grantGroup(child.get(), childInfo, group, childPath, error);
        }
    }
    ::closedir(folder);
    return ok;
}

} // namespace

Installation installationForHelper(const std::string &helperFolder, const std::string &dataFromHelper)
{
    // A path that cannot be resolved is kept as it was built, so the failure is reported later by
    // the repair that needs the folder.
    const auto resolved = [](const std::string &path) { return canonical(path).value_or(path); };
    const std::string data = resolved(helperFolder + '/' + dataFromHelper);
    return {resolved(helperFolder + "/Corvane for Palm OS.app/Contents/SharedSupport/Corvane Monitor.app/Contents/SharedSupport"),
            data + "/Palm HotSync/Conduits", data + "/Palm HotSync/Disabled Conduits"};
}

int repairTools(const Installation &installation, const std::vector<std::string> &paths, uid_t owner, gid_t group,
                std::string &error)
{
    if (paths.empty()) {
        error = "no tools named";
        return 1;
    }
    const std::optional<std::string> toolsFolder = canonical(installation.toolsFolder);
    if (!toolsFolder) {
        error = describeErrno(installation.toolsFolder);
        return 1;
    }
    // Holds the checked tools open until the second pass; checked keeps their paths at the same
    // index for the messages.
    std::vector<Descriptor> tools;
    std::vector<std::string> checked;
    for (const std::string &path : paths) {
        if (path.empty() || path.front() != '/') {
            error = describe(path, "not an absolute path");
            return 1;
        }
        const std::string name = nameOf(path);
        if (std::none_of(kTools.begin(), kTools.end(), [&name](const char *tool) { return name == tool; })) {
            error = describe(path, "not one of the network tools");
            return 1;
        }
        // Only the parent is resolved, so a tool may be named through a linked folder, while a
        // link in the last part of the path is refused by the open below.
        if (canonical(parentOf(path)) != toolsFolder) {
            error = describe(path, "not in this installation's tools folder");
            return 1;
        }
        // From here on the descriptor stands for the tool, so the checks and the later changes
        // concern the same file even if the path is renamed meanwhile.
        Descriptor tool(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (tool.get() < 0) {
            error = errno == ELOOP ? describe(path, "is a link") : describeErrno(path);
            return 1;
        }
        struct stat info {};
        if (::fstat(tool.get(), &info) != 0) {
            error = describeErrno(path);
            return 1;
        }
        if (!S_ISREG(info.st_mode)) {
            error = describe(path, "not a plain file");
            return 1;
        }
        if (info.st_uid != owner) {
            error = describe(path, "not owned by root");
            return 1;
        }
        // Someone else with write access could have changed the program, and the second pass is
        // about to let it run with the owner's rights.
        if (info.st_mode & (S_IWGRP | S_IWOTH)) {
            error = describe(path, "writable by others than its owner");
            return 1;
        }
        tools.push_back(std::move(tool));
        checked.push_back(path);
    }
    // Reached only when every path has passed. A failure here leaves the tools before it already
    // repaired.
    for (std::size_t i = 0; i < tools.size(); ++i) {
        // The owner first: a change of owner clears the set-user-ID bit.
        if (::fchown(tools[i].get(), owner, group) != 0 || ::fchmod(tools[i].get(), kToolMode) != 0) {
            error = describeErrno(checked[i]);
            return 1;
        }
    }
    return 0;
}

int repairConduitFolders(const Installation &installation, const std::string &groupName,
                         const std::vector<std::string> &folders, std::string &error)
{
    // An empty name skips the lookup and gets the same message as an unknown group.
    const struct group *entry = groupName.empty() ? nullptr : ::getgrnam(groupName.c_str());
    if (!entry) {
        error = "no such group: " + groupName;
        return 1;
    }
    // The entry lies in storage that a later group lookup may overwrite, so the number is copied
    // out at once.
    const gid_t group = entry->gr_gid;
    if (folders.empty()) {
        error = "no folders named";
        return 1;
    }
    // Either folder may be missing; it is then empty here and matches no path.
    const std::optional<std::string> conduits = canonical(installation.conduitsFolder);
    const std::optional<std::string> disabled = canonical(installation.disabledConduitsFolder);
    std::vector<Descriptor> roots;
    for (const std::string &folder : folders) {
        const std::optional<std::string> resolved = canonical(folder);
        // The test for an unresolved path has to stand on its own: two empty optionals compare
        // equal, so a missing folder would otherwise match a missing conduits folder.
        if (!resolved || (resolved != conduits && resolved != disabled)) {
            error = describe(folder, "not one of this installation's conduit folders");
            return 1;
        }
        // The path has matched after resolving, but a final part that is itself a link is still
        // refused here, as is anything but a folder.
        Descriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (root.get() < 0) {
            error = errno == ELOOP ? describe(folder, "is a link") : describeErrno(folder);
            return 1;
        }
        roots.push_back(std::move(root));
    }
    // The folders are changed one after the other, so an error in the second leaves the first with
    // its new rights.
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (!grantTree(roots[i].get(), folders[i], group, error))
            return 1;
    }
    return 0;
}

} // namespace CorvaneRepair
