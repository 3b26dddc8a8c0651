#pragma once
// The times and dates of found entries turned into calendar values for display and comparison.
//
// A FoundEntry keeps each time as the decimal number HHMMSS and each date as the decimal number
// DDMMYYYY (14:30:05 on 5 January 2008 is 143005 and 5012008). HFS entries keep the HFS date
// instead: seconds since 1904-01-01 00:00:00 UTC, unsigned 32 bits (Apple TN1150, "HFS Plus
// Dates"), in modifiedTime.
#include <cstdint>
#include <string>

// The calendar fields of a time and date (the shape of a Windows SYSTEMTIME).
struct SystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// Reads the decimal HHMMSS time and DDMMYYYY date. The time text is padded on the left with zeros
// to 6 characters; the date text gets "00" in front when it has at most 6 characters and "0" when
// it has 7. Hour and minute are the first two pairs of the time and
// the second its last two characters, day and month the first two pairs of the date and the year
// its last four characters. A text shorter than a field yields 0 for what it lacks (a date of 0
// gives day, month and year 0). Day of week and milliseconds are 0.
SystemTime DecodeDecimalDateTime(uint32_t time, uint32_t date);

// The calendar date and time of an HFS date in the computer's local time zone, daylight saving
// included. An instant the local conversion cannot express is shown in UTC.
SystemTime HfsDateToLocalTime(uint32_t seconds);

// "MM-DD-YYYY HH:MM:SS" as the results list shows it ("%.2d-%.2d-%d %.2d:%.2d:%.2d").
std::string FormatListDate(const SystemTime& t);

// A key that orders times by (year, month, day, hour, minute, second). Every field of a decoded
// time is below 100 except the year (below 10,000), so the fields pack into one number without
// overlap.
uint64_t DateSortKey(const SystemTime& t);
