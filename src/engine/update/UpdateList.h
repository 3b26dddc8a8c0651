#pragma once
// The update list and the versions in it.
//
// The update list is a small ASCII text the update server keeps beside the setup: its first two
// lines each begin with a version of 7 characters (a dotted version such as 4.2.0.1), then one
// separator and free text. Line 1 offers an update of the installed release, line 2 the newest
// major release. Everything after line 2 is ignored. The list is read in memory, never through a
// file.
#include <cstddef>
#include <string>
#include <string_view>

// UpdateResult: the answer of the update check and of the download.
enum UpdateResult : int {
  UPDATE_NOTHING = 0,            // nothing to report (a malformed version; a download that ended)
  UPDATE_AVAILABLE = 1,          // an update of the installed release
  UPDATE_MAJOR_RELEASE = 2,      // a new major release
  UPDATE_AND_MAJOR = 3,          // an update and a major release are listed
  UPDATE_NO_CONNECTION = 4,      // no network support, or the server's name cannot be resolved
  UPDATE_OPEN_FAILED = 5,        // the update list (or the setup) could not be fetched
  UPDATE_DOWNLOAD_FAILED = 7,    // the download failed
  UPDATE_NO_INSTALLED_VERSION = 8,
  UPDATE_UP_TO_DATE = 9,
};

// The most of the list that is read; the rest of a longer list is not fetched.
inline constexpr size_t kUpdateListLimit = 4096;
// The characters of a line that hold its version.
inline constexpr size_t kListVersionChars = 7;

// Versions of up to four decimal parts separated by "." (empty parts are skipped; missing parts
// are 0; the first is the major part). Returns 2 when the offered major part is greater, 1 when
// a later part of the offered version is greater, 0 when both are equal, -1 when the offered
// version is older, -21 when the offered version is malformed (a part that is not all digits, more
// than four parts, no part), -22 when the installed one is.
int CompareVersions(std::string_view offered, std::string_view installed);

// True when `version` is a well-formed version that is newer than `installed` (CompareVersions
// gives 1 or 2).
bool IsNewerVersion(std::string_view version, std::string_view installed);

struct UpdateListAnswer {
  int result = UPDATE_UP_TO_DATE;  // UPDATE_AVAILABLE, _MAJOR_RELEASE, _AND_MAJOR, _UP_TO_DATE, _NOTHING
  std::string offeredVersion;      // the version the wizard offers (m_szOfferedVersion)
  std::string majorVersion;        // the version of line 2 (m_szMajorVersion)
};

// Reads the list's bytes (at most kUpdateListLimit of them count; a NUL ends the text) against
// the installed version. A list without lines answers UPDATE_UP_TO_DATE.
UpdateListAnswer ReadUpdateList(std::string_view listBytes, std::string_view installed);

// The rule for the "ExeName" value, which names the files on the server and the setup in the
// temporary folder: [A-Za-z0-9._-]+ without "..".
bool IsPlainExeName(std::string_view name);
