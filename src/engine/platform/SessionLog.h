#pragma once
// The session log: what the scans, saves and image creations did.
//
// Every entry goes into two texts: the viewer log (the whole session, shown by the log viewer,
// starting with the viewer banner) and the file log (entries not yet written to the log file, in
// the file's form). When "LOG"/"SaveLog" is 1 the workers append the file log to a text file in a
// "Log" folder when they end (FlushLog).
//
// Entries come from worker threads and from the interface thread: one mutex guards the texts,
// a second one serialises the file work (InitLogFile, FlushLog) so that flushes keep their order.
// The texts are UTF-8; the session log of a large save can be hundreds of megabytes.
#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// The profile values the log reads and writes ("LOG"/"SaveLog" and "LOG"/"LogPath") and the folder
// an empty "LogPath" stands for. The default binding uses the program's INI profile and the per-user
// data folder; tests put in their own.
struct LogProfileAccess {
  std::function<int()> readSaveLog;                         // "LOG"/"SaveLog", default 0
  std::function<std::string()> readLogPath;                 // "LOG"/"LogPath", default empty
  std::function<void(const std::string&)> writeLogPath;     // "LOG"/"LogPath"
  std::function<std::string()> defaultLogRoot;              // the folder of an empty "LogPath"
};

class SessionLog {
 public:
  using Clock = std::function<std::time_t()>;

  SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // Appends one entry to both texts: a heading (framed by rules) when isHeading is non-zero,
  // otherwise an item. Nothing else is added (no time stamp, no prefix). Any thread.
  void AddToLog(std::string_view text, int isHeading);

  // Builds the viewer banner into m_strLogBanner and starts m_strViewerLog with it.
  void InitBanner();

  // m_strLogFileName = "TAVEX" + the current time (from the clock) as
  // "_Log_%d-%b-%Y_%I %M %S %p.txt" in local time and the C locale's names.
  void MakeLogNames();

  // Reads the profile, creates the "Log" folder and, when "LOG"/"SaveLog" is 1, creates the log
  // file with its banner. The file is created exclusively: a name that exists already gets a
  // suffix ("_2", "_3", ...) before ".txt" instead of being emptied.
  void InitLogFile();

  // Appends the file log to the log file and empties it; returns false when nothing was written
  // (no log file wanted, or the file could not be opened or written; the text is then kept).
  bool FlushLog();

  // Copies of the texts, taken under the lock.
  std::string ViewerLog() const;
  std::string FileLog() const;
  std::string LogBanner() const;
  std::string LogFilePath() const;
  std::string LogFileName() const;

  // Clear Log of the log viewer: empties the viewer log (the file log is not touched).
  void ClearViewerLog();

  // For start-up and tests.
  void SetClock(Clock clock);
  void SetProfileAccess(LogProfileAccess access);

  // Profile "LOG"/"SaveLog" as read by InitLogFile; 1 = the log file exists with its banner.
  std::atomic<int> m_bSaveLog{0};
  std::atomic<int> m_bLogFileOk{0};

 private:
  bool CreateLogFileLocked();
  void InitLogFileLocked();

  mutable std::mutex m_textMutex;  // m_strViewerLog, m_strFileLog, m_strLogBanner, names
  std::mutex m_fileMutex;          // the log file: InitLogFile and FlushLog
  std::string m_strViewerLog;
  std::string m_strFileLog;
  std::string m_strLogBanner;
  std::string m_strLogFilePath;
  std::string m_strLogFileName;
  Clock m_clock;
  LogProfileAccess m_profile;
};

// The one session log of the program.
SessionLog& GetSessionLog();

namespace sessionlog {

// The product name and version the banners carry.
inline constexpr const char* kProductName = "Morwind Quillon CD DVD Data Recovery";
inline constexpr const char* kProductVersion = " v4.2";

std::string ViewerBanner();
std::string FileBanner();
std::string ViewerHeading(std::string_view text);
std::string FileHeading(std::string_view text);
std::string ViewerItem(std::string_view text);
std::string FileItem(std::string_view text);

// The log file's name for a start time: "TAVEX_Log_%d-%b-%Y_%I %M %S %p.txt" (local time, C locale).
std::string LogFileNameFor(std::time_t t);

// A time as the log entries show it: " %b %d %Y , %I:%M %p" (local time, C locale).
std::string FormatLogTime(std::time_t t);

// A local time in a strftime `format` with the C locale's month names and AM/PM.
std::string FormatLocalTime(std::time_t t, const char* format);

// The text-mode form of a text as the log file holds it: every LF becomes CR LF.
std::string ToTextMode(std::string_view text);

// Writes `text` in text mode to `path`, creating the file or emptying an existing one (the Save Log
// of the log viewer). Returns false when the file could not be created or written whole.
bool WriteTextFile(const std::string& path, std::string_view text);

}  // namespace sessionlog
