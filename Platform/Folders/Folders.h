#pragma once

#include <QString>

// Where the desktop folders of the suite live on Linux. This is the only
// place that builds these paths; everything else asks here.
//
//   Home                    $HOME
//   Documents, Music,
//   Pictures, Movies,
//   Desktop                 the XDG user folders (Movies is XDG "Videos")
//   Library                 $XDG_DATA_HOME/Library
//   Preferences             $XDG_CONFIG_HOME/kestrix
//   ApplicationSupport      $XDG_DATA_HOME
//   Caches                  $XDG_CACHE_HOME
//   Logs                    $XDG_STATE_HOME/Logs
//   Applications            $XDG_DATA_HOME/Applications
//   Temporary               the temporary folder ($TMPDIR, else /tmp)
//
// In the local (system-wide) domain ApplicationSupport is <prefix>/share,
// or $CORVANE_LOCAL_DATA_DIR when that is set, and Library and the other
// Library folders lie in its "Library" folder. Home, the user folders and
// Temporary have no local form.
//
// An XDG variable that is unset, empty or not an absolute path is ignored
// and its default below the home folder is used (~/.config, ~/.local/share,
// ~/.cache, ~/.local/state). Nothing is created.
namespace Kx {

enum class Folder {
    Home,
    Documents,
    Music,
    Pictures,
    Movies,
    Desktop,
    Library,
    Preferences,
    ApplicationSupport,
    Caches,
    Logs,
    Applications,
    Temporary,
};

enum class FolderDomain { User, Local };

// The folder's absolute path without a trailing slash; empty when the folder
// has no form in that domain.
QString folderPath(Folder folder, FolderDomain domain = FolderDomain::User);

// Maps a path given relative to the desktop's Library folder, such as
// "Logs/CorvaneLog.txt" or "Application Support/Palm HotSync/Conduits",
// onto its Linux place: the first component picks the folder above (an
// unknown one stays below Library), the rest is kept as it is. An empty
// path gives the Library folder itself.
QString libraryPath(const QString &relativePath, FolderDomain domain = FolderDomain::User);

} // namespace Kx
