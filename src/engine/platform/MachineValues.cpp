/*
 * Reads and writes named values in two INI files, picking the file by the name alone. Each call
 * builds its own IniFile, so no value is cached here. Writers in this process take turns on one
 * mutex; readers take no lock.
 */
#include "platform/MachineValues.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "base/Text.h"
#include "platform/Folders.h"
#include "platform/Profile.h"

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsUserValue(std::string_view name) { return SameName(name, machine::kScanPath); }

std::mutex& UserFileMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

namespace machine {

std::string InstalledFile() { return DataFolder() + "/" + kFileName; }
std::string UserFile() { return ConfigFolder() + "/" + kFileName; }

}  // namespace machine

bool MachineValuesAvailable() {
  const int fd = ::open(machine::InstalledFile().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string ReadMachineValueUtf8(std::string_view name, size_t maxUnits) {
  const bool user = IsUserValue(name);
  const std::string file = user ? machine::UserFile() : machine::InstalledFile();
  // IniFile opens the file read-only and reads it whole; the installed file is never written.
  const std::string value = IniFile(file).GetProfileString(machine::kSection, name, "");
  // Counted in UTF-16 units, not bytes: 129 letters of two bytes each still fit. A longer value is
  // dropped, not cut.
  if (value.empty() || Utf8ToUtf16(value).size() > maxUnits) return {};
  if (!user && SameName(name, machine::kPath)) {
    const std::filesystem::path p(value);
    if (p.is_relative()) {
      // For "." the normalised path keeps a trailing '/', which the loop below removes.
      std::string folder = (std::filesystem::path(DataFolder()) / p).lexically_normal().string();
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      return folder;
    }
  }
  return value;
}

std::u16string ReadMachineValue(std::string_view name, size_t maxUnits) {
  return Utf8ToUtf16(ReadMachineValueUtf8(name, maxUnits));
}

bool WriteMachineValue(std::string_view name, std::string_view utf8Value) {
  if (!IsUserValue(name)) return false;
  // Held across both opening and writing, so that one writer cannot work from contents another is
  // replacing.
  std::lock_guard<std::mutex> lock(UserFileMutex());
  IniFile file(machine::UserFile());
  // Uses the constant rather than `name`, so the key's spelling does not follow the caller's
  // letter case.
  return file.WriteProfileString(machine::kSection, machine::kScanPath, utf8Value);
}
