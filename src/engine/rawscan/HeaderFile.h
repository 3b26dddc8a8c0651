#pragma once
// HeaderFile.cfg and the two definition lists of the program.
//
// HeaderFile.cfg is nothing but HeaderDefinition records end to end (no header, count or
// trailer). The copy installed in the data folder is read-only; at first use it is copied to
// the per-user configuration folder, and from then on that copy is read and rewritten.
// Every rewrite goes to a temporary file in the same folder, is flushed and then renamed over
// the old file, so a failure leaves the old file as it was. Records that fail the checks are
// skipped; they and every failed write are entered in the session log and returned to the
// caller.
//
// The lists are used on the interface thread; the scan thread only reads the enabled list,
// while the interface waits behind its modal progress dialog. They are std::list so that a
// row of a list control can keep a pointer to its own definition (a pointer stays valid
// until that definition is removed or its list is freed or reloaded).
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "rawscan/HeaderDefinition.h"

struct HeaderLists {
  // All definitions, in file order (the application's m_pHeaderHead .. m_pHeaderTail).
  std::list<HeaderDefinition> headers;
  // Copies of the selected definitions, in file order, walked by the sweep
  // (m_pEnabledHeaderHead .. m_pEnabledHeaderTail).
  std::list<HeaderDefinition> enabledHeaders;
};

// The program's one pair of lists.
HeaderLists& GetHeaderLists();

// Where the definitions file lives: the read-only installed copy and the per-user copy.
struct HeaderFileLocations {
  std::string installed;  // <data folder>/HeaderFile.cfg
  std::string user;       // <configuration folder>/HeaderFile.cfg
};

// The locations in use. By default they come from the program's data and configuration
// folders; SetHeaderFileLocations replaces them (an empty pair restores the default).
HeaderFileLocations GetHeaderFileLocations();
void SetHeaderFileLocations(const HeaderFileLocations& locations);

// The file name of the definitions file inside either folder.
inline constexpr const char* kHeaderFileName = "HeaderFile.cfg";

// Largest number of records read from one file; anything beyond is left unread and reported.
inline constexpr uint64_t kMaxHeaderRecords = 65536;

struct SkippedHeaderRecord {
  uint64_t index = 0;  // 0-based record number in the file
  HeaderRecordFault fault = HeaderRecordFault::None;
};

// What a read of the definitions file found.
struct HeaderFileReport {
  bool alreadyLoaded = false;  // LoadHeaderFile found the list filled and read nothing
  bool opened = false;         // a definitions file was found and opened
  std::string path;            // the file read
  uint64_t recordsRead = 0;    // valid records appended to the list
  std::vector<SkippedHeaderRecord> skipped;  // records refused by the checks
  uint64_t trailingBytes = 0;  // bytes after the last whole record (not read)
  uint64_t recordsUnread = 0;  // whole records beyond kMaxHeaderRecords (not read)
  std::string error;           // a read error, empty when none

  // One line per problem, for the session log; empty when the file read cleanly.
  std::vector<std::string> Problems() const;
};

// How WriteHeaderFile stores the selected byte.
enum class HeaderSelectedForm {
  AsHeld,      // as held in memory
  Normalised,  // nonzero becomes 1
};

// Fills the all-definitions list from the file when that list is empty; does nothing when it
// holds records. `selected` keeps its stored value. A missing file leaves the list empty.
HeaderFileReport LoadHeaderFile();

// Frees the enabled list and refills it with copies of every definition whose `selected` is
// nonzero, in list order.
void BuildEnabledHeaders();

// Replaces the all-definitions list with the file's records, `selected` as stored (the
// header-list dialog then fills its rows from the list; its rewrites keep the user's choice).
HeaderFileReport LoadHeaderList();

// The values of a new definition as the header editor validated them.
struct HeaderValues {
  std::u16string softwareName;
  std::u16string extension;
  uint8_t signature[HeaderDefinition::kMaxSignature] = {};
  uint8_t signatureLength = 0;
  uint32_t signatureOffset = 0;
  uint8_t group = GROUP_ALL;
  uint64_t size = 0;     // the number in the size field
  std::u16string unit;   // the unit text: exactly u"MB" means megabytes, anything else kilobytes
};

// The record AppendHeaderDefinition writes for `values` (selected 0, preset 0). A size whose
// byte count does not fit 32 bits is held as 4,294,967,295 bytes, the largest find there is.
HeaderDefinition MakeHeaderDefinition(const HeaderValues& values);

// Adds one record for a new type at the end of the file (created when missing) and, when the
// all-definitions list holds records, a copy at the list's tail. Returns false, with the
// reason in `error` when given, when the values are not a valid record or the file cannot be
// written; the old file is then unchanged.
bool AppendHeaderDefinition(const HeaderValues& values, std::string* error = nullptr);

// Rewrites the whole file from the all-definitions list, in list order. Returns false, with
// the reason in `error` when given, when it cannot be written; the old file is then unchanged.
bool WriteHeaderFile(HeaderSelectedForm form = HeaderSelectedForm::AsHeld, std::string* error = nullptr);

// Sets `selected` of the first definition whose softwareName and extension equal the texts
// (exact, case-sensitive): 1 when state is 2, else 0. Returns false when none matches.
bool SetHeaderSelected(const std::u16string& softwareName, const std::u16string& extension, int state);

// The first definition of the all-definitions list whose softwareName and extension equal the
// texts (exact, case-sensitive), or nullptr.
HeaderDefinition* FindHeaderDefinition(const std::u16string& softwareName, const std::u16string& extension);

// Unlinks and frees `def` from the all-definitions list. Preset definitions are kept. Returns
// true when the definition was removed.
bool RemoveHeaderDefinition(const HeaderDefinition* def);

// Frees the all-definitions list / the enabled list.
void FreeHeaderList();
void FreeEnabledHeaders();

// Reads the records of a definitions file into `out` (appended), checking each one. Used by
// the loads above and by tools and tests that look at a file directly. `markSelected` sets
// `selected` to 1 on every record read.
HeaderFileReport ReadHeaderRecords(const std::string& path, std::list<HeaderDefinition>& out,
                                   bool markSelected = false);
