/*
 * Works out one time stamp for a saved file and puts it on an open file or a symbolic link.
 * SavedFileTime tries its sources in order: the recorded instant, the decimal local date, then HFS
 * seconds. TimesOf copies the result into both the access and the modification slot, and both
 * setters go through it, so an entry without a usable date leaves the times on disk untouched.
 */
#include "save/SavedFileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "disc/DiscRecords.h"
#include "results/FoundEntry.h"

namespace {

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12 because it indexes the table: IsValidCalendarTime tests the month
  // before it calls this, and HfsDateToSystemTime never passes more than 11.
  return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

std::tm ToTm(const CalendarTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return tm;
}

// The signed offset of local time from UTC at 1970-01-01 00:00:00 UTC, in seconds.
long LocalOffsetAt1970() {
  const std::time_t epoch = 0;
  std::tm local{};
  if (!::localtime_r(&epoch, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace

namespace {

// The access and modification times of the entry's saved file; false when it has no valid one.
bool TimesOf(const FoundEntry& entry, struct timespec (&times)[2]) {
  const std::optional<std::time_t> t = SavedFileTime(entry);
  if (!t) return false;
  times[0].tv_sec = *t;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return true;
}

}  // namespace

// Takes the digits apart by division: time 134502 gives 13:45:02, and date 25122003 gives day 25,
// month 12, year 2003.
CalendarTime DecimalDateTimeToSystemTime(uint32_t time, uint32_t date) {
  CalendarTime t;
  t.hour = static_cast<int>(time / 10000);
  t.minute = static_cast<int>((time / 100) % 100);
  t.second = static_cast<int>(time % 100);
  t.day = static_cast<int>(date / 1000000);
  t.month = static_cast<int>((date / 10000) % 100);
  t.year = static_cast<int>(date % 10000);
  return t;
}

bool IsValidCalendarTime(const CalendarTime& t) {
  if (t.year < 1900 || t.year > 9999 || t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return false;
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// Counts whole four-year cycles from 1904, then years, then months. Each cycle starts with a leap
// year, which holds for the whole 32-bit range because it ends in 2040 and 2000 was a leap year.
// For 2082844800, 16 cycles give 1968 with 63158400 left, the leap year taken off gives 1969 with
// 31536000 left, and one plain year gives 1970 with 0 left: January 1.
CalendarTime HfsDateToSystemTime(uint32_t hfsSeconds) {
  constexpr uint32_t kFourYears = 126230400;  // 1,461 days
  constexpr uint32_t kLeapYear = 31622400;
  constexpr uint32_t kYear = 31536000;
  uint32_t n = hfsSeconds;
  CalendarTime t;
  t.year = 1904 + 4 * static_cast<int>(n / kFourYears);
  n %= kFourYears;
  bool leap = true;  // the cycle's first year
  if (n >= kLeapYear) {
    n -= kLeapYear;
    ++t.year;
    leap = false;
    for (int i = 0; i < 2 && n >= kYear; ++i) {
      n -= kYear;
      ++t.year;
    }
  }
  t.hour = static_cast<int>((n % 86400) / 3600);
  t.minute = static_cast<int>((n % 3600) / 60);
  t.second = static_cast<int>(n % 60);
  int dayOfYear = static_cast<int>(n / 86400);
  int month = 1;
  while (month < 12) {
    const int len = month == 2 ? (leap ? 29 : 28) : DaysInMonth(2001, month);
    if (dayOfYear < len) break;
    dayOfYear -= len;
    ++month;
  }
  t.month = month;
  t.day = dayOfYear + 1;
  return t;
}

std::optional<std::time_t> SavedFileTime(const FoundEntry& entry) {
  if (entry.modifiedInstant != kUnknownInstant) {
    const std::time_t t = static_cast<std::time_t>(entry.modifiedInstant);
    // A time_t narrower than 64 bits could change the value: only an instant that survives the
    // cast is used, otherwise the entry's other dates are tried.
    if (static_cast<int64_t>(t) == entry.modifiedInstant) return t;
  }
  const CalendarTime decimal = DecimalDateTimeToSystemTime(entry.modifiedTime, entry.modifiedDate);
  const bool decimalValid = IsValidCalendarTime(decimal);
  // Kind 5 is HFS, and also the Joliet lost folder, whose entries carry decimal dates.
  if (entry.fileSystemKind == FS_HFS && !decimalValid) {
    std::tm tm = ToTm(HfsDateToSystemTime(entry.modifiedTime));
    const std::time_t t = ::timegm(&tm);
    return t + LocalOffsetAt1970();
  }
  if (!decimalValid) return std::nullopt;
  std::tm tm = ToTm(decimal);
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

bool SetSavedFileTimes(int fd, const FoundEntry& entry) {
  struct timespec times[2];
  return TimesOf(entry, times) && ::futimens(fd, times) == 0;
}

bool SetSavedLinkTimes(int dirFd, const char* name, const FoundEntry& entry) {
  struct timespec times[2];
  return TimesOf(entry, times) && ::utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) == 0;
}
