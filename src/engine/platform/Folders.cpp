/*
 * Derives per-user folders from the environment and the installed data folder from the
 * executable's location, and creates, reads and replaces files. Nothing is cached, so each call
 * looks at the environment again. ConfigFolder and UserDataFolder only compute a name, while
 * TempFolder also creates its folder and checks it before MakeTempFile puts a file there.
 * WriteFileAtomically depends on its order of steps: fill a temporary file, flush it, rename it,
 * then flush the folder.
 */
#include "platform/Folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/FileIo.h"

namespace {

constexpr const char* kProgram = "quillon";

// Tries $HOME, then the effective user's passwd entry, then /tmp. The first two count only when
// absolute, so the result never depends on the working directory.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  // The strings in pw point into this buffer, so it has to live until pw_dir has been copied into
  // the returned string.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir == '/')
    return found->pw_dir;
  return "/tmp";
}

// $name when it is an absolute path, else $HOME/<fallback>.
std::string XdgBase(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // With XDG_CONFIG_HOME=cfg and HOME=/home/ann, the relative value is passed over and the base is
  // /home/ann/.config.
  std::string base = (value && *value == '/') ? std::string(value) : HomeFolder() + "/" + fallback;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

std::string StripSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/notes.txt" the general case below would give an empty string, so the root is answered
  // here.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void FsyncFolder(const std::string& folder) {
  // A rename or a new name survives a crash only once the folder itself is flushed, which needs a
  // descriptor of the folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string ConfigFolder() { return XdgBase("XDG_CONFIG_HOME", ".config") + "/" + kProgram; }

std::string UserDataFolder() { return XdgBase("XDG_DATA_HOME", ".local/share") + "/" + kProgram; }

std::string DataFolder() {
  const char* over = std::getenv("QUILLON_DATA_DIR");
  if (over && *over == '/') return StripSlashes(over);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // Without /proc the result is relative, and so depends on the working directory.
  if (n <= 0) return std::string("../share/") + kProgram;
  // readlink adds no terminator; the one byte held back from its size leaves room for this one.
  buf[n] = '\0';
  const std::filesystem::path exe(buf);
  // Drops the file name and its folder: /usr/bin/quillon becomes /usr, then /usr/share/quillon.
  return (exe.parent_path().parent_path() / "share" / kProgram).lexically_normal().string();
}

bool MakeFolders(const std::string& folder, mode_t mode) {
  if (folder.empty()) return false;
  // Starts at 1 so that a leading '/' does not yield an empty name. "/a/b" makes "/a" at 2 and
  // "/a/b" at 4, the end of the string.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // EEXIST is also what mkdir gives for a plain file, so the type is checked at the end. stat
  // follows links, so a link to a folder passes.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TempFolder() {
  const std::string folder = XdgBase("XDG_CACHE_HOME", ".cache") + "/" + kProgram + "/tmp";
  if (!MakeFolders(folder, 0700)) return {};
  // The last component must be a real folder of ours: never follow a link planted there.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  // Owner and mode are checked and changed through the descriptor, so they concern the same folder
  // even if the name is replaced meanwhile.
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && (st.st_mode & 0077) != 0) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok ? folder : std::string();
}

int MakeTempFile(const std::string& prefix, std::string* path, const std::string& suffix) {
  if (prefix.find('/') != std::string::npos || suffix.find('/') != std::string::npos ||
      suffix.size() > INT_MAX) {
    errno = EINVAL;
    return -1;
  }
  const std::string folder = TempFolder();
  if (folder.empty()) {
    // TempFolder can refuse a folder without a failing system call, which may leave errno at 0.
    if (errno == 0) errno = EACCES;
    return -1;
  }
  std::string name = folder + "/" + prefix + "XXXXXX" + suffix;
  // Fills in the XXXXXX inside name; the suffix length tells it how many characters to skip at the
  // end.
  const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return -1;
  if (path) *path = name;
  return fd;
}

bool ReadWholeFile(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  int error = 0;
  // The first error is held in a local, since close may overwrite errno.
  if (::fstat(fd, &st) != 0) error = errno;
  else if (!S_ISREG(st.st_mode)) error = EINVAL;
  else if (static_cast<uint64_t>(st.st_size) > limit) error = EFBIG;
  if (error == 0) {
    out.resize(static_cast<size_t>(st.st_size));
    const IoResult r = ReadFullAt(fd, out.data(), out.size(), 0);
    if (!r.Complete()) error = r.error ? r.error : EIO;
  }
  ::close(fd);
  if (error == 0) return true;
  out.clear();
  errno = error;
  return false;
}

bool WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode, std::string* error) {
  // The reason of a failed step: what was being done, to what, and errno's text.
  const auto fail = [error](const char* what, const std::string& where) {
    if (error) *error = std::string(what) + " " + where + ": " + std::strerror(errno);
  };
  const std::string folder = FolderOfPath(path);
  if (!MakeFolders(folder, 0700)) {
    fail("cannot create folder", folder);
    return false;
  }
  const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // Same folder as the target, because rename cannot cross file systems.
  std::string temp = folder + "/." + base + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    fail("cannot create a temporary file in", folder);
    return false;
  }
  bool ok = true;
  // mkostemp makes the file 0600; fchmod sets the exact mode, unaffected by the umask.
  if (::fchmod(fd, mode) != 0) {
    ok = false;
    fail("cannot set the permissions of", temp);
  }
  if (ok) {
    const IoResult r = WriteFull(fd, data.data(), data.size());
    if (!r.Complete()) {
      ok = false;
      errno = r.error ? r.error : EIO;  // EIO: the write took nothing
      fail("cannot write", temp);
    }
  }
  // Has to come before the rename, or a crash could leave the final name on data that never
  // reached the disk.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    fail("cannot flush", temp);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    fail("cannot close", temp);
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    fail("cannot replace", path);
  }
  if (!ok) {
    // unlink may change errno, and the caller is to see the reason of the failed step.
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  FsyncFolder(folder);
  return true;
}
