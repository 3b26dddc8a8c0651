#pragma once
// The program's profile: an INI file, quillon.INI in the per-user configuration folder, read and
// written by section and entry as the class library's profile functions do:
//
//   - section and entry names compare without regard to ASCII case;
//   - a missing file, section or entry gives the caller's default;
//   - a string value loses the blanks around it and one pair of enclosing quotes ("..." or '...');
//   - an int value is the number at the start of the text (optional sign; decimal, or after "0x",
//     "0o" or "0b"), 0 when the text does not start with one; an empty value gives the default;
//   - a write changes the entry in place (or adds it at the end of its section, or adds the
//     section at the end of the file) and keeps every other line as it was.
//
// Every write replaces the whole file atomically (temporary file, fsync, rename), so a failure
// leaves the previous file whole; a file that is there but cannot be read (or is larger than
// kMaxFileBytes) reads as missing and is never replaced by a write. Names and values that would break the line structure (a line
// break or NUL anywhere; '[' ']' or '=' in a name; a name with blanks around it) are refused.
// The file is read afresh on every call: nothing is cached.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

// One INI file. Thread-safe: calls on the same object are serialised.
class IniFile {
 public:
  explicit IniFile(std::string path) : m_path(std::move(path)) {}

  const std::string& Path() const { return m_path; }

  int GetProfileInt(std::string_view section, std::string_view entry, int nDefault) const;
  std::string GetProfileString(std::string_view section, std::string_view entry,
                               std::string_view strDefault = {}) const;
  // True when the entry is present in the file (whatever its value).
  bool HasEntry(std::string_view section, std::string_view entry) const;

  // Return false when the name or value is refused or the file cannot be replaced.
  bool WriteProfileInt(std::string_view section, std::string_view entry, int nValue);
  bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);

  // Largest file read; a larger one reads as missing (every default).
  static constexpr size_t kMaxFileBytes = 1u << 20;

 private:
  bool ReadEntry(std::string_view section, std::string_view entry, std::string& value) const;

  std::string m_path;
  mutable std::mutex m_mutex;
};

// The profile's file name, named after the program, and its full path in ConfigFolder().
inline constexpr const char* kProfileFileName = "quillon.INI";
std::string ProfilePath();

// The program's profile, at ProfilePath() as it is at the time of the call.
int GetProfileInt(std::string_view section, std::string_view entry, int nDefault);
std::string GetProfileString(std::string_view section, std::string_view entry,
                             std::string_view strDefault = {});
bool WriteProfileInt(std::string_view section, std::string_view entry, int nValue);
bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);

// The program's profile values: section, entry and default of each, and one function each to read
// and write it.
namespace profile {

struct IntValue {
  const char* section;
  const char* entry;
  int nDefault;
};
struct StringValue {
  const char* section;
  const char* entry;
  const char* strDefault;
};

inline constexpr IntValue kSaveLog{"LOG", "SaveLog", 0};           // a log file is written
inline constexpr IntValue kShowDlg{"LOG", "ShowDlg", 0};           // the save-log question
inline constexpr StringValue kLogPath{"LOG", "LogPath", ""};       // folder of the "Log" folder
inline constexpr IntValue kCheckUpdate{"Update", "CheckUpdate", 0};  // update check at start-up
inline constexpr IntValue kSetRaw{"Raw", "SetRaw", 1};             // Surface Scan tab shown
inline constexpr StringValue kSetRead{"Read", "SetRead", ""};      // read attempts "1" to "3"
inline constexpr IntValue kTipStartUp{"Tip", "StartUp", 0};        // 1: no tip of the day
inline constexpr IntValue kTipFilePos{"Tip", "FilePos", 0};        // the next tip
// The page of the maker's recovery services that the tip of the day links to (http or https).
inline constexpr StringValue kTipLink{"Tip", "Link", "https://www.morwind.example/recovery-services"};

int Read(const IntValue& v);
std::string Read(const StringValue& v);
bool Write(const IntValue& v, int nValue);
bool Write(const StringValue& v, std::string_view value);

inline int SaveLog() { return Read(kSaveLog); }
inline int ShowDlg() { return Read(kShowDlg); }
inline std::string LogPath() { return Read(kLogPath); }
inline int CheckUpdate() { return Read(kCheckUpdate); }
inline int SetRaw() { return Read(kSetRaw); }
inline std::string SetRead() { return Read(kSetRead); }
inline int TipStartUp() { return Read(kTipStartUp); }
inline int TipFilePos() { return Read(kTipFilePos); }

}  // namespace profile
