#pragma once
// The program's folders and small file helpers (POSIX, 64-bit offsets).
//
//   ConfigFolder()    $XDG_CONFIG_HOME/quillon  (default ~/.config/quillon): the profile quillon.INI
//                     and the per-user machine values
//   DataFolder()      the installed data folder beside the executable (../share/quillon): help,
//                     HeaderFile.cfg, eula.dat, machine.ini; $QUILLON_DATA_DIR overrides it
//   UserDataFolder()  $XDG_DATA_HOME/quillon    (default ~/.local/share/quillon): the log
//   TempFolder()      $XDG_CACHE_HOME/quillon/tmp (default ~/.cache/quillon/tmp): the program's
//                     private temporary folder, mode 0700
//
// Only absolute XDG values count (the XDG base directory rules); a relative one is ignored.
// Every folder is returned without a trailing '/'.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::string ConfigFolder();
std::string DataFolder();
std::string UserDataFolder();

// The private temporary folder, created (0700) when missing. Returns "" when it cannot be made or
// when what is there is not a real folder owned by this user (a symlink, a file, another owner).
// Group and other permissions on a folder of ours are taken away.
std::string TempFolder();

// Makes a new file "<prefix>XXXXXX<suffix>" in TempFolder() with mkstemp (mode 0600, close-on-exec)
// and returns its descriptor, its path in *path; -1 on failure (errno set). The prefix and suffix
// may not contain '/'.
int MakeTempFile(const std::string& prefix, std::string* path, const std::string& suffix = "");

// The folder of a file: the path less its last component and the '/' before it ("/" for a file
// in the root folder, "." for a bare name).
std::string FolderOfPath(const std::string& path);

// Flushes a folder's entries (a file made, renamed or removed in it) to the disk; a folder that
// cannot be opened is left as it is.
void FsyncFolder(const std::string& folder);

// Creates `folder` and its missing parents with `mode`. True when it exists as a folder afterwards.
bool MakeFolders(const std::string& folder, mode_t mode = 0700);

// Reads a whole file opened read-only into `out`; false when it cannot be opened or read, or is
// larger than `limit` bytes, with errno telling why (ENOENT: there is no such file; EFBIG: too
// large; EINVAL: not a regular file).
bool ReadWholeFile(const std::string& path, std::string& out, size_t limit = 16u << 20);

// Replaces `path` with `data`: written to a temporary file in the same folder, flushed (fsync),
// renamed over the old file, and the folder flushed. The old file stays whole on any failure and
// no temporary file is left behind. Creates the folder when missing. On failure errno tells why,
// and `error` (when given) gets the step that failed with its path and errno's text
// ("cannot write /dir/.name.Ab12Cd: No space left on device").
bool WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0600,
                         std::string* error = nullptr);
