#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// What the privileged repair helper may touch, and how it changes it. The
// helper runs as root on behalf of a user, so every target must be a file
// of this installation: no path comes from the user's environment, links
// are refused, and each item is changed through a descriptor opened without
// following links, after the checks.
namespace CorvaneRepair {

struct Installation {
    std::string toolsFolder;             // the monitor's SharedSupport
    std::string conduitsFolder;          // the global "Conduits" folder
    std::string disabledConduitsFolder;  // and "Disabled Conduits"
};

// The installation the helper at `helperFolder` belongs to (the folder
// holding the application bundle); `dataFromHelper` leads from there to
// the data folder ("../../share").
Installation installationForHelper(const std::string &helperFolder, const std::string &dataFromHelper);

// The set-user-ID tools: root:root 04755 on each of `paths`, which must be
// among the four network tools of the installation, plain files (no
// links), owned by `owner` and writable by no one else. Nothing changes
// unless every path passes. 0, or 1 with `error` saying why.
int repairTools(const Installation &installation, const std::vector<std::string> &paths, uid_t owner, gid_t group,
                std::string &error);

// The conduit folders: each of `folders` must be one of the installation's
// two, not a link. Everything below them (links left alone, never
// followed) gets the group `groupName` and group read and write (search
// for folders and programs); write for others is taken away. 0, or 1
// with `error` saying why.
int repairConduitFolders(const Installation &installation, const std::string &groupName,
                         const std::vector<std::string> &folders, std::string &error);

} // namespace CorvaneRepair
