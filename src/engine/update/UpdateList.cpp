#include "update/UpdateList.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr int kMaxParts = 4;

// Splits a version into its four slots; false when it is malformed.
bool SplitVersion(std::string_view text, std::array<uint64_t, kMaxParts>& slots) {
  slots.fill(0);
  int parts = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t dot = std::min(text.find('.', pos), text.size());
    const std::string_view part = text.substr(pos, dot - pos);
    pos = dot + 1;
    if (part.empty()) continue;  // "4..2" and a trailing "." skip the empty part
    if (parts == kMaxParts) return false;
    uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      // A part too long for 64 bits saturates: it still compares as greater than any shorter one.
      value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<uint64_t>(c - '0');
    }
    slots[parts++] = value;
  }
  return parts > 0;
}

// The version at the start of a line: its first 7 characters, ending early at the line's end.
std::string_view LineVersion(std::string_view line) {
  const size_t cr = line.find('\r');
  if (cr != std::string_view::npos) line = line.substr(0, cr);
  return line.substr(0, std::min(line.size(), kListVersionChars));
}

}  // namespace

int CompareVersions(std::string_view offered, std::string_view installed) {
  std::array<uint64_t, kMaxParts> a{}, b{};
  if (!SplitVersion(offered, a)) return -21;
  if (!SplitVersion(installed, b)) return -22;
  if (a[0] > b[0]) return 2;
  if (a[0] < b[0]) return -1;
  for (int i = 1; i < kMaxParts; ++i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

bool IsNewerVersion(std::string_view version, std::string_view installed) {
  const int r = CompareVersions(version, installed);
  return r == 1 || r == 2;
}

UpdateListAnswer ReadUpdateList(std::string_view listBytes, std::string_view installed) {
  UpdateListAnswer answer;
  std::string_view text = listBytes.substr(0, std::min(listBytes.size(), kUpdateListLimit));
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);

  // The first two lines; a line "can be read" when any character of it is there.
  std::string_view lines[2];
  int count = 0;
  size_t pos = 0;
  while (count < 2 && pos < text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    lines[count++] = text.substr(pos, end - pos);
    pos = end + 1;
  }

  int result = 0;
  if (count >= 1) {
    const std::string_view v1 = LineVersion(lines[0]);
    answer.offeredVersion = std::string(v1);
    result = CompareVersions(v1, installed);
  }
  if (count >= 2) {
    const std::string_view v2 = LineVersion(lines[1]);
    const int r2 = CompareVersions(v2, installed);
    answer.majorVersion = std::string(v2);
    result = result == 1 ? 3 : r2;
    if (r2 == 1 || r2 == -1) answer.offeredVersion = answer.majorVersion;
  }

  if (result == 0 || result == -1)
    answer.result = UPDATE_UP_TO_DATE;
  else if (result >= 1 && result <= 3)
    answer.result = result;
  else
    answer.result = UPDATE_NOTHING;
  return answer;
}

bool IsPlainExeName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}
