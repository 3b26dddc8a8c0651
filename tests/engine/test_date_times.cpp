// Times and dates of found entries: the decimal HHMMSS / DDMMYYYY form, HFS dates in the local
// zone, the list's date text and the sort key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "results/DateTimes.h"

namespace {

// Sets TZ for the life of the object.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      m_had = true;
      m_old = old;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (m_had)
      ::setenv("TZ", m_old.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

struct DecimalCase {
  uint32_t time, date;
  int hour, minute, second, day, month, year;
};

// 2004-01-01 00:00:00 UTC in HFS seconds (100 years of 365 days plus 25 leap days after 1904).
constexpr uint32_t kHfs2004 = (100u * 365u + 25u) * 86400u;

}  // namespace

TEST(DateTimes, DecimalTimesAndDates) {
  const DecimalCase cases[] = {
      {93005, 1052008, 9, 30, 5, 1, 5, 2008},     // a 7-character date gets one leading zero
      {143005, 31122008, 14, 30, 5, 31, 12, 2008},
      {0, 0, 0, 0, 0, 0, 0, 0},                   // both 0: every field 0, nothing read past the text
      {120000, 0, 12, 0, 0, 0, 0, 0},             // a date of 0 with a time
      {5, 12008, 0, 0, 5, 0, 12, 2008},           // a 5-character date gets "00" in front
      {1234567, 1012000, 12, 34, 67, 1, 1, 2000}, // a 7-digit time keeps its text: the last two are seconds
      {235959, 4294967295u, 23, 59, 59, 42, 94, 7295},  // 10 characters: fixed places, year the last four
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.time) + " " + std::to_string(c.date));
    const SystemTime t = DecodeDecimalDateTime(c.time, c.date);
    EXPECT_EQ(t.wHour, c.hour);
    EXPECT_EQ(t.wMinute, c.minute);
    EXPECT_EQ(t.wSecond, c.second);
    EXPECT_EQ(t.wDay, c.day);
    EXPECT_EQ(t.wMonth, c.month);
    EXPECT_EQ(t.wYear, c.year);
    EXPECT_EQ(t.wDayOfWeek, 0);
    EXPECT_EQ(t.wMilliseconds, 0);
  }
  EXPECT_EQ(FormatListDate(DecodeDecimalDateTime(93005, 1052008)), "05-01-2008 09:30:05");
}

TEST(DateTimes, HfsDatesInTheLocalZone) {
  {
    ZoneScope utc("UTC0");
    const SystemTime t = HfsDateToLocalTime(kHfs2004 + 3600 + 2 * 60 + 3);
    EXPECT_EQ(FormatListDate(t), "01-01-2004 01:02:03");
    EXPECT_EQ(t.wDayOfWeek, 4);  // a Thursday
    // The largest value lies in 2040.
    EXPECT_EQ(FormatListDate(HfsDateToLocalTime(0xFFFFFFFFu)), "02-06-2040 06:28:15");
    EXPECT_EQ(FormatListDate(HfsDateToLocalTime(0)), "01-01-1904 00:00:00");
  }
  {
    // Five hours west: the shift crosses midnight back into the old year.
    ZoneScope west("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(FormatListDate(HfsDateToLocalTime(kHfs2004 + 3600)), "12-31-2003 20:00:00");
    // 2004 is a leap year: 1 March 03:00 UTC is 29 February in the evening.
    const uint32_t march1 = kHfs2004 + (31 + 29) * 86400u + 3 * 3600u;
    EXPECT_EQ(FormatListDate(HfsDateToLocalTime(march1)), "02-29-2004 22:00:00");
    // Daylight saving: 1 July 12:00 UTC is 08:00 EDT.
    const uint32_t july1 = kHfs2004 + (31 + 29 + 31 + 30 + 31 + 30) * 86400u + 12 * 3600u;
    EXPECT_EQ(FormatListDate(HfsDateToLocalTime(july1)), "07-01-2004 08:00:00");
  }
}

TEST(DateTimes, SortKeyOrdersAcrossMonthAndYearEnds) {
  auto key = [](uint32_t time, uint32_t date) { return DateSortKey(DecodeDecimalDateTime(time, date)); };
  // 31 January comes before 1 February (a key of days x 30 per month would make them equal).
  EXPECT_LT(key(0, 31012008), key(0, 1022008));
  EXPECT_LT(key(235959, 31122007), key(0, 1012008));
  EXPECT_LT(key(100000, 5012008), key(100001, 5012008));
  EXPECT_EQ(key(93005, 1052008), key(93005, 1052008));
  EXPECT_LT(DateSortKey(SystemTime{}), key(1, 1011980));
}
