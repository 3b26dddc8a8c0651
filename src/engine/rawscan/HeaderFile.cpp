/*
 * Keeps the in-memory lists of file-type definitions and the file they come from. A load picks the
 * per-user copy or the installed file, decodes it record by record and gathers problems in a
 * report that goes to the session log. Selecting and removing change only the shared list until
 * WriteHeaderFile stores it, whereas an append writes the file first and the list afterwards. The
 * enabled list holds copies, so BuildEnabledHeaders has to run again after a load or a changed
 * selection.
 */
#include "rawscan/HeaderFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "base/FileIo.h"
#include "platform/Folders.h"
#include "platform/SessionLog.h"

namespace {

// Guards g_locations alone; the definition lists are not covered by it.
std::mutex g_locationsMutex;
HeaderFileLocations g_locations;  // empty = the program's folders

// Reads errno, so it has to be called before another call can change it.
std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Problems of a read and failed writes go to the session log as items.
const HeaderFileReport& LogProblems(const HeaderFileReport& report) {
  for (const std::string& line : report.Problems()) GetSessionLog().AddToLog(line, 0);
  return report;
}

// Returns false so that a caller can log and report failure in one return statement.
bool LogWriteFailure(const std::string& what, const std::string& error) {
  GetSessionLog().AddToLog("File-type definitions: " + what + " failed: " + error, 0);
  return false;
}

HeaderFileLocations DefaultLocations() {
  return {DataFolder() + "/" + kHeaderFileName, ConfigFolder() + "/" + kHeaderFileName};
}

// Follows symbolic links and accepts folders too; any failure of stat counts as absent, not just a
// missing file.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool ReadAllAt(int fd, uint8_t* buf, size_t size, uint64_t offset) {
  return ReadFullAt(fd, buf, size, offset).Complete();
}

// Records as the bytes of a file to write.
std::string_view FileBytes(const std::vector<uint8_t>& bytes) {
  // The view borrows the vector's memory, so the vector must outlive its use and must not be
  // resized meanwhile.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads the whole-record part of a definitions file as bytes (at most kMaxHeaderRecords
// records). A missing file gives an empty buffer and true.
bool ReadRecordBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is no error, which lets an append start a new file from no records.
    if (errno == ENOENT) return true;
    if (error) *error = ErrnoText("cannot open", path);
    return false;
  }
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    if (error) *error = "not a regular file: " + path;
  } else {
    // The division drops a part record: 2,500 bytes give 2 records, so 2,142 bytes are read.
    const uint64_t records = static_cast<uint64_t>(st.st_size) / HeaderDefinition::kRecordSize;
    // Too many records are refused, not cut as in ReadHeaderRecords: the callers write these bytes
    // back out, and a cut would lose the rest for good. It also bounds the allocation below.
    if (records > kMaxHeaderRecords) {
      ok = false;
      if (error) *error = "too many records in " + path;
    } else {
      bytes.resize(records * HeaderDefinition::kRecordSize);
      ok = ReadAllAt(fd, bytes.data(), bytes.size(), 0);
      if (!ok && error) *error = ErrnoText("cannot read", path);
    }
  }
  ::close(fd);
  return ok;
}

// Makes the folder that holds `path` (mode 0700 for folders it creates).
bool MakeParentFolder(const std::string& path, std::string* error) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  // A bare file name has no parent, so there is nothing to create.
  if (parent.empty() || MakeFolders(parent, 0700)) return true;
  if (error) *error = ErrnoText("cannot create folder", parent);
  return false;
}

// At first use the installed file is copied to the per-user folder. Returns the file to read:
// the per-user copy when it exists (or was just made), else the installed file.
std::string PrepareUserFile(const HeaderFileLocations& loc) {
  // An existing per-user file ends the matter, so a later change to the installed file does not
  // reach it.
  if (Exists(loc.user)) return loc.user;
  // With neither file present the per-user path is returned all the same; its readers take a
  // missing file as an empty list.
  if (loc.installed.empty() || !Exists(loc.installed)) return loc.user;
  std::vector<uint8_t> bytes;
  // No error text is asked for here, because a failed copy only means that the installed file is
  // read instead.
  if (!ReadRecordBytes(loc.installed, bytes, nullptr)) return loc.installed;
  if (!MakeParentFolder(loc.user, nullptr) || !WriteFileAtomically(loc.user, FileBytes(bytes), 0600, nullptr))
    return loc.installed;
  return loc.user;
}

std::vector<uint8_t> EncodeList(const std::list<HeaderDefinition>& list, HeaderSelectedForm form) {
  std::vector<uint8_t> bytes(list.size() * HeaderDefinition::kRecordSize);
  size_t at = 0;
  for (const HeaderDefinition& def : list) {
    // Works on a copy, so normalising the selected byte for the file leaves the list's own value
    // alone.
    HeaderDefinition out = def;
    if (form == HeaderSelectedForm::Normalised) out.selected = def.selected ? 1 : 0;
    EncodeHeaderDefinition(out, bytes.data() + at);
    at += HeaderDefinition::kRecordSize;
  }
  return bytes;
}

}  // namespace

HeaderLists& GetHeaderLists() {
  // Built at the first call and then shared by all callers, so a reference obtained once stays
  // valid.
  static HeaderLists lists;
  return lists;
}

HeaderFileLocations GetHeaderFileLocations() {
  {
    std::lock_guard<std::mutex> lock(g_locationsMutex);
    // One non-empty path is enough to replace both defaults; the other is then returned empty.
    // Setting both to empty brings the program's folders back.
    if (!g_locations.installed.empty() || !g_locations.user.empty()) return g_locations;
  }
  return DefaultLocations();
}

void SetHeaderFileLocations(const HeaderFileLocations& locations) {
  std::lock_guard<std::mutex> lock(g_locationsMutex);
  g_locations = locations;
}

std::vector<std::string> HeaderFileReport::Problems() const {
  std::vector<std::string> lines;
  if (!error.empty()) lines.push_back("File-type definitions: " + error);
  // The index counts from 0 and the log from 1, so index 0 is shown as record 1.
  for (const SkippedHeaderRecord& s : skipped)
    lines.push_back("File-type definitions: record " + std::to_string(s.index + 1) + " of " + path +
                    " skipped (" + HeaderRecordFaultText(s.fault) + ")");
  if (trailingBytes)
    lines.push_back("File-type definitions: " + std::to_string(trailingBytes) + " bytes after the last record of " +
                    path + " not read");
  if (recordsUnread)
    lines.push_back("File-type definitions: " + std::to_string(recordsUnread) + " records beyond the limit in " +
                    path + " not read");
  return lines;
}

// Appends to `out` without clearing it, so a caller that wants only this file's records passes an
// empty list.
HeaderFileReport ReadHeaderRecords(const std::string& path, std::list<HeaderDefinition>& out, bool markSelected) {
  HeaderFileReport report;
  report.path = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // For a missing file `opened` stays false and `error` empty, so Problems() has nothing to log
    // about it.
    if (errno != ENOENT) report.error = ErrnoText("cannot open", path);
    return report;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    report.error = "not a regular file: " + path;
    ::close(fd);
    return report;
  }
  report.opened = true;
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  uint64_t records = length / HeaderDefinition::kRecordSize;
  // A file of 2,500 bytes has 2 records and 358 trailing bytes.
  report.trailingBytes = length % HeaderDefinition::kRecordSize;
  if (records > kMaxHeaderRecords) {
    report.recordsUnread = records - kMaxHeaderRecords;
    records = kMaxHeaderRecords;
  }
  uint8_t buf[HeaderDefinition::kRecordSize];
  for (uint64_t i = 0; i < records; ++i) {
    std::memset(buf, 0, sizeof buf);
    if (!ReadAllAt(fd, buf, sizeof buf, i * HeaderDefinition::kRecordSize)) {
      // The text is made before the file is closed, since close may change errno. Records decoded
      // before the failure stay in `out`.
      report.error = ErrnoText("cannot read", path);
      break;
    }
    HeaderDefinition def;
    const HeaderRecordFault fault = DecodeHeaderDefinition(buf, def);
    if (fault != HeaderRecordFault::None) {
      // Records have a fixed length, so one bad record does not disturb the position of the next.
      // `i` is the place in the file and counts skipped records too.
      report.skipped.push_back({i, fault});
      continue;
    }
    if (markSelected) def.selected = 1;
    out.push_back(def);
    ++report.recordsRead;
  }
  ::close(fd);
  return report;
}

HeaderFileReport LoadHeaderFile() {
  HeaderLists& lists = GetHeaderLists();
  // A filled list is kept with its unsaved changes. An empty one is read again at each call, even
  // if the file has been found empty before.
  if (!lists.headers.empty()) {
    HeaderFileReport report;
    report.alreadyLoaded = true;
    return report;
  }
  HeaderFileReport report = ReadHeaderRecords(PrepareUserFile(GetHeaderFileLocations()), lists.headers, false);
  LogProblems(report);
  return report;
}

void BuildEnabledHeaders() {
  HeaderLists& lists = GetHeaderLists();
  // Cleared first, so that a rebuild does not add the same definitions twice.
  lists.enabledHeaders.clear();
  for (const HeaderDefinition& def : lists.headers)
    if (def.selected) lists.enabledHeaders.push_back(def);
}

HeaderFileReport LoadHeaderList() {
  HeaderLists& lists = GetHeaderLists();
  // Unlike LoadHeaderFile this always rereads the file: unsaved changes are dropped, and pointers
  // from FindHeaderDefinition become invalid.
  lists.headers.clear();
  HeaderFileReport report = ReadHeaderRecords(PrepareUserFile(GetHeaderFileLocations()), lists.headers, false);
  LogProblems(report);
  return report;
}

HeaderDefinition MakeHeaderDefinition(const HeaderValues& values) {
  HeaderDefinition def;
  def.SetSoftwareName(values.softwareName);
  def.SetExtension(values.extension);
  def.signatureLength = values.signatureLength;
  // Only the copy is limited to 8 bytes; signatureLength keeps the value given, so that validation
  // can still refuse a length of 9.
  const size_t n = std::min<size_t>(values.signatureLength, HeaderDefinition::kMaxSignature);
  std::copy(values.signature, values.signature + n, def.signature);
  def.signatureOffset = values.signatureOffset;
  def.group = values.group;
  def.selected = 0;
  def.preset = 0;
  // Any unit text other than exactly "MB" is taken as KB.
  const bool megabytes = values.unit == u"MB";
  const uint64_t unitBytes = megabytes ? 1048576u : 1024u;
  // Comparing with the quotient first keeps the product from overflowing. In MB the quotient is
  // 4,095: a size of 4,095 gives 4,293,918,720 bytes, while 4,096 is held at 4,294,967,295.
  const uint64_t bytes = values.size > UINT32_MAX / unitBytes ? UINT32_MAX : values.size * unitBytes;
  def.maxSize = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
  def.sizeInKb = megabytes ? 0 : 1;
  return def;
}

bool AppendHeaderDefinition(const HeaderValues& values, std::string* error) {
  std::string why;
  const HeaderDefinition def = MakeHeaderDefinition(values);
  const HeaderRecordFault fault = ValidateHeaderDefinition(def);
  // Validation accepts an empty text as long as it is terminated, so empty names and extensions
  // are refused here.
  if (fault != HeaderRecordFault::None || def.softwareName[0] == u'\0' || def.extension[0] == u'\0') {
    if (error)
      *error = std::string("invalid definition: ") +
               (fault != HeaderRecordFault::None ? HeaderRecordFaultText(fault) : "empty name or extension");
    return false;
  }
  const HeaderFileLocations loc = GetHeaderFileLocations();
  const std::string source = PrepareUserFile(loc);
  // The old records are kept byte for byte; only a cut-off part record at the end is dropped,
  // so the new record starts on a record boundary.
  std::vector<uint8_t> bytes;
  // The source may be the installed file when the per-user copy could not be made; the result is
  // written to the per-user path in either case.
  bool ok = ReadRecordBytes(source, bytes, &why);
  if (ok) {
    // With two records present the new one starts at byte 2,142 and the file grows to 3,213 bytes.
    const size_t at = bytes.size();
    bytes.resize(at + HeaderDefinition::kRecordSize);
    EncodeHeaderDefinition(def, bytes.data() + at);
    ok = MakeParentFolder(loc.user, &why) && WriteFileAtomically(loc.user, FileBytes(bytes), 0600, &why);
  }
  if (!ok) {
    if (error) *error = why;
    return LogWriteFailure("append", why);
  }
  HeaderLists& lists = GetHeaderLists();
  // An empty list is left empty: with just this record in it, LoadHeaderFile would take the list
  // as loaded and never read the others.
  if (!lists.headers.empty()) lists.headers.push_back(def);
  return true;
}

// The file is replaced by what the list holds, so load the list first. Records skipped during the
// load are not in it and do not return to the file.
bool WriteHeaderFile(HeaderSelectedForm form, std::string* error) {
  const HeaderFileLocations loc = GetHeaderFileLocations();
  std::string why;
  if (MakeParentFolder(loc.user, &why) &&
      WriteFileAtomically(loc.user, FileBytes(EncodeList(GetHeaderLists().headers, form)), 0600, &why))
    return true;
  if (error) *error = why;
  return LogWriteFailure("rewrite", why);
}

// Both texts must match exactly, case included, and the first match wins. The pointer leads into
// the list itself and holds until that element is erased or the list is cleared.
HeaderDefinition* FindHeaderDefinition(const std::u16string& softwareName, const std::u16string& extension) {
  for (HeaderDefinition& def : GetHeaderLists().headers)
    if (def.SoftwareName() == softwareName && def.Extension() == extension) return &def;
  return nullptr;
}

bool SetHeaderSelected(const std::u16string& softwareName, const std::u16string& extension, int state) {
  HeaderDefinition* def = FindHeaderDefinition(softwareName, extension);
  if (!def) return false;
  // Only state 2 selects; any other value clears the mark. The enabled list and the file do not
  // change here.
  def->selected = state == 2 ? 1 : 0;
  return true;
}

bool RemoveHeaderDefinition(const HeaderDefinition* def) {
  std::list<HeaderDefinition>& list = GetHeaderLists().headers;
  for (auto it = list.begin(); it != list.end(); ++it) {
    // Compares addresses, not contents, so a null pointer or a copy from the enabled list finds
    // nothing and gives false.
    if (&*it != def) continue;
    // Shipped definitions stay in the list; the caller gets the same false as for one not found.
    if (it->preset) return false;
    list.erase(it);
    return true;
  }
  return false;
}

// The next LoadHeaderFile reads the file again after this; the enabled list keeps its own copies.
void FreeHeaderList() { GetHeaderLists().headers.clear(); }
void FreeEnabledHeaders() { GetHeaderLists().enabledHeaders.clear(); }

