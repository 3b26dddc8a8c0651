/*
 * Keeps the session's entries in memory in two forms and appends one of them to a text file on
 * request. AddToLog formats an entry for both texts; FlushLog copies the file text out, writes it
 * and then cuts off what was written, going through InitLogFileLocked when there is no usable
 * file. InitLogFileLocked reads the profile, settles the folder and path, and has
 * CreateLogFileLocked make the file. Where both mutexes are needed, m_fileMutex is taken first and
 * m_textMutex inside it, for short stretches that leave out the disk writes, so entries can be
 * added while a flush runs.
 */
#include "platform/SessionLog.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/FileIo.h"
#include "platform/Folders.h"
#include "platform/Profile.h"

namespace {

constexpr int kMaxNameSuffix = 1000;  // bound on the names tried for an exclusive create

std::string Rule(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// Formats a time with the C locale's month names and AM/PM whatever the program's locale is.
std::string FormatTimeC(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // The locale object is created once, on the first call, and kept for the life of the program. If
  // newlocale fails, strftime formats in the program's own locale instead.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char buf[128];
  // Both functions return 0 when the result does not fit in the buffer, which gives an empty
  // string.
  size_t n = cLocale ? strftime_l(buf, sizeof buf, format, &tm, cLocale) : strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// Writes all of `data` to `fd`; false on any failure or short write.
bool WriteAll(int fd, std::string_view data) { return WriteFull(fd, data.data(), data.size()).Complete(); }

LogProfileAccess DefaultProfileAccess() {
  LogProfileAccess a;
  a.readSaveLog = [] { return profile::SaveLog(); };
  a.readLogPath = [] { return profile::LogPath(); };
  a.writeLogPath = [](const std::string& v) { profile::Write(profile::kLogPath, v); };
  a.defaultLogRoot = [] { return UserDataFolder(); };
  return a;
}

// "name.txt" -> "name_<n>.txt"
std::string WithSuffix(const std::string& name, int n) {
  // The first try keeps the plain name, so the suffixes start at 2.
  if (n <= 1) return name;
  std::string stem = name, ext;
  // The last dot counts: "a.b.txt" with 2 becomes "a.b_2.txt", and a name without a dot gets the
  // suffix at its end.
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  return stem + "_" + std::to_string(n) + ext;
}

}  // namespace

namespace sessionlog {

std::string ViewerBanner() {
  std::string s;
  for (int i = 0; i < 2; ++i) s += Rule('=', 48) + "\r\n";
  s += std::string("\tLog Report - ") + kProductName + kProductVersion + "\r\n";
  for (int i = 0; i < 2; ++i) s += Rule('=', 48) + "\r\n";
  return s;
}

std::string FileBanner() {
  std::string s;
  s += "\t\t" + Rule('=', 72) + "\n";
  s += "\n";
  s += std::string("\t\tLog Report - ") + kProductName + kProductVersion + "\n\n";
  s += "\t\t" + Rule('=', 72) + "\n";
  s += "\n";
  return s;
}

std::string ViewerHeading(std::string_view text) {
  std::string s = "\r\n\r\n" + Rule('-', 48) + "\r\n";
  s += text;
  s += "\r\n" + Rule('-', 48) + "\r\n";
  return s;
}

std::string FileHeading(std::string_view text) {
  std::string s = "\r\n\r\n\t" + Rule('-', 72) + "\r\n\t";
  s += text;
  s += "\r\n\t" + Rule('-', 72) + "\r\n";
  return s;
}

std::string ViewerItem(std::string_view text) {
  std::string s = "\r\n- ";
  s += text;
  return s;
}

std::string FileItem(std::string_view text) {
  std::string s = "\r\n\t- ";
  s += text;
  return s;
}

// At 14:07:09 the time part reads "02 07 09 PM". Two logs named within the same second get the
// same name; CreateLogFileLocked then tells them apart by a suffix.
std::string LogFileNameFor(std::time_t t) { return "TAVEX" + FormatTimeC(t, "_Log_%d-%b-%Y_%I %M %S %p.txt"); }

std::string FormatLogTime(std::time_t t) { return FormatTimeC(t, " %b %d %Y , %I:%M %p"); }

std::string FormatLocalTime(std::time_t t, const char* format) { return FormatTimeC(t, format); }

std::string ToTextMode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // The character before is not looked at, so an LF that already follows a CR gets another one:
    // "\r\n" comes out as "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool WriteTextFile(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, ToTextMode(text));
  // close can report a write error that the writes themselves did not, so its result counts too.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace sessionlog

SessionLog::SessionLog() : m_clock([] { return std::time(nullptr); }), m_profile(DefaultProfileAccess()) {}

void SessionLog::SetClock(Clock clock) {
  // The clock is stored and called under m_textMutex, so it must not call back into methods that
  // take that lock.
  std::lock_guard<std::mutex> lock(m_textMutex);
  m_clock = std::move(clock);
}

void SessionLog::SetProfileAccess(LogProfileAccess access) {
  std::lock_guard<std::mutex> lock(m_fileMutex);
  LogProfileAccess d = DefaultProfileAccess();
  // Calling an empty std::function throws, so members the caller left unset fall back to the
  // default binding.
  if (!access.readSaveLog) access.readSaveLog = d.readSaveLog;
  if (!access.readLogPath) access.readLogPath = d.readLogPath;
  if (!access.writeLogPath) access.writeLogPath = d.writeLogPath;
  if (!access.defaultLogRoot) access.defaultLogRoot = d.defaultLogRoot;
  m_profile = std::move(access);
}

void SessionLog::AddToLog(std::string_view text, int isHeading) {
  // Formatting is done before the lock, so other threads wait just for the two appends. Both
  // appends share one lock, which keeps the entries in the same order in both texts.
  std::string viewer = isHeading ? sessionlog::ViewerHeading(text) : sessionlog::ViewerItem(text);
  std::string file = isHeading ? sessionlog::FileHeading(text) : sessionlog::FileItem(text);
  std::lock_guard<std::mutex> lock(m_textMutex);
  m_strViewerLog += viewer;
  m_strFileLog += file;
}

void SessionLog::InitBanner() {
  std::string banner = sessionlog::ViewerBanner();
  std::lock_guard<std::mutex> lock(m_textMutex);
  m_strLogBanner = banner;
  // This replaces the text: entries added earlier vanish from the viewer log but stay in the file
  // log.
  m_strViewerLog = banner;
}

void SessionLog::MakeLogNames() {
  std::lock_guard<std::mutex> lock(m_textMutex);
  m_strLogFileName = sessionlog::LogFileNameFor(m_clock());
}

void SessionLog::InitLogFile() {
  std::lock_guard<std::mutex> lock(m_fileMutex);
  InitLogFileLocked();
}

// The caller must hold m_fileMutex. It is not recursive, so FlushLog has to call this form and not
// InitLogFile.
void SessionLog::InitLogFileLocked() {
  // 1. The profile values; "LogPath" is written back as read.
  m_bSaveLog = m_profile.readSaveLog();
  std::string logPath = m_profile.readLogPath();
  m_profile.writeLogPath(logPath);

  // 2. The "Log" folder under "LogPath", or under the per-user data folder for an empty value.
  std::string root = logPath.empty() ? m_profile.defaultLogRoot() : logPath;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Trailing slashes are gone by now: "/data//" gives "/data/Log". A root of "/" keeps its slash
  // and gives "//Log", which Linux resolves to the same folder as "/Log".
  std::string folder = root + "/Log";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // an existing folder is fine, a failure ignored
  {
    std::lock_guard<std::mutex> lock(m_textMutex);
    // A name made earlier is kept, so a repeated call aims at the same file name again. The path
    // is set even when no log file is wanted.
    if (m_strLogFileName.empty()) m_strLogFileName = sessionlog::LogFileNameFor(m_clock());  // no name made yet
    m_strLogFilePath = folder + "/" + m_strLogFileName;
  }

  // 3. No log file wanted.
  if (m_bSaveLog != 1) {
    m_bLogFileOk = 0;
    return;
  }

  // 4. The file with its banner; when it cannot be made, the next start uses the per-user folder.
  if (CreateLogFileLocked()) {
    m_bLogFileOk = 1;
  } else {
    m_bLogFileOk = 0;
    // m_bLogFileOk is 0 now, so the next FlushLog also comes back here and reads this new folder.
    m_profile.writeLogPath(m_profile.defaultLogRoot());
  }
}

// Needs m_fileMutex held, m_textMutex free, and the path already set by InitLogFileLocked, since
// the folder is cut from it.
bool SessionLog::CreateLogFileLocked() {
  std::string folder, name;
  {
    std::lock_guard<std::mutex> lock(m_textMutex);
    size_t slash = m_strLogFilePath.rfind('/');
    folder = m_strLogFilePath.substr(0, slash);
    name = m_strLogFileName;
  }
  if (name.empty()) return false;
  for (int n = 1; n <= kMaxNameSuffix; ++n) {
    std::string candidate = WithSuffix(name, n);
    std::string path = folder + "/" + candidate;
    // O_EXCL makes the check and the creation one step, so a file that another process makes in
    // between is not overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Only a taken name is worth another try; a missing folder or a lack of permission would
      // fail for the next suffix too.
      if (errno == EEXIST) continue;
      return false;
    }
    bool ok = WriteAll(fd, sessionlog::ToTextMode(sessionlog::FileBanner()));
    if (::close(fd) != 0) ok = false;
    {
      std::lock_guard<std::mutex> lock(m_textMutex);
      // The name and path must follow the suffix that worked, because FlushLog opens whatever
      // LogFilePath returns.
      m_strLogFileName = candidate;
      m_strLogFilePath = path;
    }
    return ok;
  }
  return false;
}

bool SessionLog::FlushLog() {
  std::lock_guard<std::mutex> fileLock(m_fileMutex);
  // 1. The file may be wanted since "SaveLog" was set during the session.
  if (m_bLogFileOk == 0) InitLogFileLocked();
  // 2.
  if (m_bLogFileOk != 1) return false;

  // 3. Open for appending; when that fails, make the file anew and try once more.
  auto openLog = [this] {
    // The path is fetched anew on each call because InitLogFileLocked may have changed it.
    // LogFilePath takes m_textMutex, so that lock must not be held here.
    std::string path = LogFilePath();
    // Without O_CREAT a deleted file makes this fail, which leads to a new file with its banner.
    // O_NOFOLLOW also refuses a symbolic link as the last part of the path.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  };
  int fd = openLog();
  if (fd < 0) {
    InitLogFileLocked();
    if (m_bLogFileOk != 1) return false;
    fd = openLog();
    if (fd < 0) return false;
  }

  // 4. Append the entries so far; later entries wait for the next flush.
  std::string text;
  {
    std::lock_guard<std::mutex> lock(m_textMutex);
    text = m_strFileLog;
  }
  bool ok = WriteAll(fd, sessionlog::ToTextMode(text));
  if (::close(fd) != 0) ok = false;
  if (!ok) return false;
  std::lock_guard<std::mutex> lock(m_textMutex);
  // Entries added during the write sit behind the copied text, and m_fileMutex keeps a second
  // flush away, so the first text.size() bytes are exactly those written. After a failed write
  // this line is not reached and the text stays.
  m_strFileLog.erase(0, text.size());
  return true;
}

std::string SessionLog::ViewerLog() const {
  std::lock_guard<std::mutex> lock(m_textMutex);
  return m_strViewerLog;
}

std::string SessionLog::FileLog() const {
  std::lock_guard<std::mutex> lock(m_textMutex);
  return m_strFileLog;
}

std::string SessionLog::LogBanner() const {
  std::lock_guard<std::mutex> lock(m_textMutex);
  return m_strLogBanner;
}

std::string SessionLog::LogFilePath() const {
  std::lock_guard<std::mutex> lock(m_textMutex);
  return m_strLogFilePath;
}

std::string SessionLog::LogFileName() const {
  std::lock_guard<std::mutex> lock(m_textMutex);
  return m_strLogFileName;
}

void SessionLog::ClearViewerLog() {
  std::lock_guard<std::mutex> lock(m_textMutex);
  m_strViewerLog.clear();
}

SessionLog& GetSessionLog() {
  // Created on the first call; C++ makes this initialisation happen once even when threads race
  // for it.
  static SessionLog log;
  return log;
}
