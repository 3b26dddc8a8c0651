#include "results/DateTimes.h"

#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

// The decimal value of at most `count` characters of `text` from `pos`, clamped to the text.
uint16_t Field(std::string_view text, size_t pos, size_t count) {
  if (pos >= text.size()) return 0;
  const std::string_view part = text.substr(pos, count);
  unsigned value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return static_cast<uint16_t>(value);
}

std::string PadLeft(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

// Seconds between 1904-01-01 and 1970-01-01 (66 years, 17 of them leap years).
constexpr int64_t kHfsToUnix = 2082844800;

}  // namespace

SystemTime DecodeDecimalDateTime(uint32_t time, uint32_t date) {
  const std::string t = PadLeft(std::to_string(time), 6);
  // A date of up to 6 characters gets "00" in front, one of 7 gets "0" (so 1052008 reads as
  // 01052008); a date of 0 becomes "000", whose missing characters read as 0.
  std::string d = std::to_string(date);
  d.insert(0, d.size() <= 6 ? "00" : d.size() == 7 ? "0" : "");
  SystemTime st;
  st.wHour = Field(t, 0, 2);
  st.wMinute = Field(t, 2, 2);
  st.wSecond = Field(t, t.size() - 2, 2);  // a time text has at least 6 characters
  st.wDay = Field(d, 0, 2);
  st.wMonth = Field(d, 2, 2);
  st.wYear = Field(d, d.size() >= 4 ? d.size() - 4 : 0, 4);
  return st;
}

SystemTime HfsDateToLocalTime(uint32_t seconds) {
  const std::time_t when = static_cast<std::time_t>(static_cast<int64_t>(seconds) - kHfsToUnix);
  std::tm tm{};
  if (!localtime_r(&when, &tm) && !gmtime_r(&when, &tm)) return {};
  SystemTime st;
  st.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  st.wDay = static_cast<uint16_t>(tm.tm_mday);
  st.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  st.wHour = static_cast<uint16_t>(tm.tm_hour);
  st.wMinute = static_cast<uint16_t>(tm.tm_min);
  st.wSecond = static_cast<uint16_t>(tm.tm_sec);
  return st;
}

std::string FormatListDate(const SystemTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2d-%.2d-%d %.2d:%.2d:%.2d", t.wMonth, t.wDay, t.wYear, t.wHour,
                t.wMinute, t.wSecond);
  return buf;
}

uint64_t DateSortKey(const SystemTime& t) {
  return ((((static_cast<uint64_t>(t.wYear) * 100 + t.wMonth) * 100 + t.wDay) * 100 + t.wHour) * 100 +
          t.wMinute) * 100 + t.wSecond;
}
