#pragma once
// The time stamp a saved file gets from its found entry.
//
// The instant the file system records (FoundEntry::modifiedInstant: an ISO 9660 recording time
// with its offset from GMT, ECMA-119 9.1.5) is set as it is whenever the entry has one: going
// through local calendar fields would be ambiguous in the hour that repeats when daylight
// saving ends. Otherwise decimal dates (HHMMSS and DDMMYYYY, as the ISO 9660 and UDF readers
// record them) are local calendar times: they are turned into a time with mktime (daylight
// saving decided by the C library). HFS entries (file-system kind 5 without a valid decimal
// date) keep the HFS date, seconds since 1904-01-01 00:00:00, in modifiedTime: its calendar
// value is shifted by the local offset of 1970-01-01 and then taken as UTC. Values that are no
// calendar time give no time stamp: the file keeps the time it was written.
#include <cstdint>
#include <ctime>
#include <optional>

struct FoundEntry;

// A calendar time: year, month 1-12, day 1-31, hour, minute, second.
struct CalendarTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The fields of a decimal time HHMMSS and date DDMMYYYY, as they stand (not checked).
CalendarTime DecimalDateTimeToSystemTime(uint32_t time, uint32_t date);
// True when the fields are a real calendar time (month 1-12, the day within its month, hour
// 0-23, minute and second 0-59, year 1900-9999).
bool IsValidCalendarTime(const CalendarTime& t);
// The calendar value of an HFS date, before any time-zone shift.
CalendarTime HfsDateToSystemTime(uint32_t hfsSeconds);

// The time stamp of the entry, or nothing when it has no valid one.
std::optional<std::time_t> SavedFileTime(const FoundEntry& entry);

// Gives the open file `fd` the entry's time as its access and modification time. False when the
// entry has no valid time or the call failed.
bool SetSavedFileTimes(int fd, const FoundEntry& entry);
// The same for the symbolic link `name` in the folder `dirFd` itself (never its target).
bool SetSavedLinkTimes(int dirFd, const char* name, const FoundEntry& entry);
