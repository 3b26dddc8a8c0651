#include "save/ScanInfoFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "base/ByteOrder.h"
#include "base/FileIo.h"
#include "base/RecordLayout.h"
#include "base/SectorFormat.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscImageFile.h"
#include "disc/DiscRecords.h"
#include "disc/ReaderSupport.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/ScanSink.h"
#include "platform/Folders.h"
#include "platform/MachineValues.h"
#include "platform/SessionLog.h"
#include "rawscan/HeaderFile.h"
#include "results/FoundEntry.h"
#include "results/FoundEntryStore.h"
#include "save/ResumeSource.h"
#include "save/SavingThread.h"

namespace {

// --- the header ------------------------------------------------------------------------------

template <class R, class F>
void HeaderFields(R& h, F&& field) {
  field(0, h.formatFlag);
  field(1, h.driveIndex);
  field(3, h.sectorsPerBlock);
  field(54, h.imageSource);
  field(79, h.totalBytes);
  field(87, h.entryCount);
  field(93, h.productText);
  field(221, h.noticeText);
  field(350, h.imagePath);
  field(945, h.diskType);
}

// A NUL-terminated text of at most `capacity` bytes at `at` equals `text`.
bool TextAt(const uint8_t* header, size_t at, size_t capacity, const char* text) {
  const size_t n = std::strlen(text);
  return n < capacity && std::memcmp(header + at, text, n) == 0 && header[at + n] == 0;
}

// --- limits of what a scan records ----------------------------------------------------------

// Ids: folders and files count from 501 in 32 bits; HFS entries add a catalog node id to that.
constexpr int64_t kMaxEntryId = int64_t{INT32_MAX} + int64_t{UINT32_MAX};
constexpr uint64_t kLbaSpace = uint64_t{1} << 32;
// A symbolic link's target as the carriers give it (Linux takes at most 4,095 bytes).
constexpr size_t kMaxLinkTargetUnits = 65535;
constexpr size_t kReadChunk = size_t{1} << 20;
constexpr size_t kWriteChunk = size_t{1} << 20;
constexpr size_t kMaxRefusalLines = 100;  // then one line with the number of all of them
constexpr int kStatusEvery = 256;         // entries between two status and totals updates
constexpr unsigned kVolumeRecordsPerRead = 256;  // records of a volume list read at once

std::string ErrnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// `text` with its first `token` replaced by `value`.
std::string Filled(std::string text, std::string_view token, const std::string& value) {
  const size_t at = text.find(token);
  if (at != std::string::npos) text.replace(at, token.size(), value);
  return text;
}

void SaveLog(SaveSink* sink, const std::string& text, bool heading) {
  GetSessionLog().AddToLog(text, heading ? 1 : 0);
  if (sink) sink->AddLogLine(text, heading);
}

std::string TimeNow() { return sessionlog::FormatLogTime(std::time(nullptr)); }

// --- writing ---------------------------------------------------------------------------------

// A new file beside `path`: ".<name>.XXXXXX" in the same folder, made with O_CREAT | O_EXCL so
// that nothing that exists is opened, with the permissions a new file gets (0666 less the umask).
int CreateSibling(const std::string& path, std::string& temp) {
  const size_t slash = path.rfind('/');
  const std::string folder = FolderOfPath(path);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 200) base.resize(200);  // room for the dot and the suffix in NAME_MAX
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, 'A');
    for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
    temp = (folder == "/" ? std::string() : folder) + "/." + base + "." + suffix;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Streams the file in large writes; the first failure sticks.
class StreamWriter {
 public:
  explicit StreamWriter(int fd) : m_fd(fd) { m_buffer.reserve(kWriteChunk + 4096); }
  void Append(const uint8_t* data, size_t size) {
    m_buffer.insert(m_buffer.end(), data, data + size);
    if (m_buffer.size() >= kWriteChunk) Flush();
  }
  void Append(const std::vector<uint8_t>& bytes) { Append(bytes.data(), bytes.size()); }
  // One ScanInfoEntry, encoded in place in the buffer.
  void AppendEntry(const FoundEntry& entry) {
    FoundEntryCodec::AppendScanInfoEntry(entry, m_buffer);
    if (m_buffer.size() >= kWriteChunk) Flush();
  }
  bool Flush() {
    if (m_error == 0 && !m_buffer.empty()) {
      const IoResult r = WriteFull(m_fd, m_buffer.data(), m_buffer.size());
      if (!r.Complete()) m_error = r.error ? r.error : EIO;
    }
    m_buffer.clear();
    return m_error == 0;
  }
  int Error() const { return m_error; }

 private:
  int m_fd;
  int m_error = 0;
  std::vector<uint8_t> m_buffer;
};

// The carriers of a symbolic link's target: entries of attributes 0 after the link.
void AppendLinkCarriers(StreamWriter& out, const FoundEntry& link, std::u16string_view target) {
  if (target.size() > kMaxLinkTargetUnits) target = target.substr(0, kMaxLinkTargetUnits);
  for (size_t at = 0; at < target.size(); at += FoundEntryCodec::kMaxStoredNameUnits) {
    FoundEntry carrier;
    carrier.specialKind = SPECIAL_SYMLINK;
    carrier.id = link.id;
    carrier.parentId = link.id;
    carrier.name = std::u16string(target.substr(at, FoundEntryCodec::kMaxStoredNameUnits));
    out.AppendEntry(carrier);
  }
}

bool IsLinkCarrier(const FoundEntry& e, int64_t linkId) {
  return e.attributes == 0 && e.specialKind == SPECIAL_SYMLINK && e.id == linkId && e.parentId == linkId;
}

// --- reading ---------------------------------------------------------------------------------

// The entries between two offsets of the file, read in large pieces.
class EntryReader {
 public:
  EntryReader(int fd, uint64_t start, uint64_t end) : m_fd(fd), m_next(start), m_end(end) {
    m_buffer.resize(kReadChunk);
  }
  // 1: an entry; 0: the entries end here; -1: the file is unusable (`error` says why).
  int Next(FoundEntry& entry) {
    if (m_at == m_have && m_next == m_end) return 0;
    if (!Want(1 + FoundEntryCodec::kRecordSize)) return -1;
    const size_t total = 1 + FoundEntryCodec::kRecordSize + 2 * size_t{m_buffer[m_at]};
    if (!Want(total)) return -1;
    size_t used = 0;
    FoundEntryCodec::DecodeScanInfoEntry(m_buffer.data() + m_at, total, entry, used);
    m_at += used;
    return 1;
  }
  std::string error;

 private:
  bool Want(size_t bytes) {
    if (m_have - m_at >= bytes) return true;
    std::memmove(m_buffer.data(), m_buffer.data() + m_at, m_have - m_at);
    m_have -= m_at;
    m_at = 0;
    const size_t room = m_buffer.size() - m_have;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(room, m_end - m_next));
    if (take > 0) {
      const IoResult r = ReadFullAt(m_fd, m_buffer.data() + m_have, take, m_next);
      if (!r.Complete()) {
        error = r.error ? ErrnoText("the entries cannot be read", r.error) : "the file became shorter while it was read";
        return false;
      }
      m_have += take;
      m_next += take;
    }
    if (m_have - m_at >= bytes) return true;
    error = "the last entry is cut short";
    return false;
  }

  int m_fd;
  uint64_t m_next, m_end;
  std::vector<uint8_t> m_buffer;
  size_t m_at = 0, m_have = 0;
};

// Why an entry makes the whole file unusable; empty when it does not. `first`: the root.
std::string EntryFault(const FoundEntry& e, bool first) {
  if (first) return e.id == kRootId ? std::string() : "the first entry is not the root";
  if (e.id < 1 || e.id > kMaxEntryId) return "an entry has the id " + std::to_string(e.id);
  if (e.parentId < 0 || e.parentId > kMaxEntryId) return "an entry has the parent id " + std::to_string(e.parentId);
  if (e.dataOffset >= kPlainSectorSize)
    return "entry " + std::to_string(e.id) + " starts " + std::to_string(e.dataOffset) + " bytes into its sector";
  if (e.startLba >= kLbaSpace) return "entry " + std::to_string(e.id) + " starts at sector " + std::to_string(e.startLba);
  return std::string();
}

// The string of the log line of an entry that is not loaded, or 0: a fragmented file (its pieces
// are not in the file), or a folder, file or track whose sectors lie outside the medium
// (`mediumSectors`, 0 when unknown).
int EntryRefusal(const FoundEntry& e, uint64_t mediumSectors) {
  if (e.fragmented != 0) return IDS_SCANINFO_FRAGMENTED;
  if (e.id >= kFirstEntryId && mediumSectors != 0 && e.size != 0) {
    const uint64_t sectorSize = (e.attributes & ATTR_AUDIO_TRACK) ? kRawSectorSize : kPlainSectorSize;
    const uint64_t bytes = e.size > UINT64_MAX - e.dataOffset ? UINT64_MAX : e.size + e.dataOffset;
    const uint64_t sectors = bytes / sectorSize + (bytes % sectorSize ? 1 : 0);
    if (e.startLba >= mediumSectors || sectors > mediumSectors) return IDS_SCANINFO_OUTSIDE_MEDIA;
  }
  return 0;
}

// The parent links of the entries to be loaded, checked for loops (Kahn's algorithm over the
// ids: a parent's edge leads to each child; what is never freed of its parents lies on a loop).
class LoopCheck {
 public:
  void Reserve(size_t n) {
    m_node.reserve(n);
    m_links.reserve(n);
  }
  void Add(int64_t id, int64_t parentId) {
    const uint32_t node = NodeOf(id);
    if (parentId != id) m_links.push_back({parentId, node});
  }
  bool HasLoop() const {
    const size_t n = m_node.size();
    std::vector<uint32_t> start(n + 1, 0), indegree(n, 0);
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    edges.reserve(m_links.size());
    for (const auto& [parentId, child] : m_links) {
      const auto it = m_node.find(parentId);
      if (it == m_node.end()) continue;  // an orphan: its parent was not found
      edges.push_back({it->second, child});
      ++start[it->second + 1];
      ++indegree[child];
    }
    for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<uint32_t> to(edges.size());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (const auto& [from, child] : edges) to[fill[from]++] = child;
    std::vector<uint32_t> queue;
    queue.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
      if (indegree[i] == 0) queue.push_back(i);
    for (size_t q = 0; q < queue.size(); ++q)
      for (uint32_t k = start[queue[q]]; k < start[queue[q] + 1]; ++k)
        if (--indegree[to[k]] == 0) queue.push_back(to[k]);
    return queue.size() < n;
  }

 private:
  uint32_t NodeOf(int64_t id) {
    return m_node.emplace(id, static_cast<uint32_t>(m_node.size())).first->second;
  }
  std::unordered_map<int64_t, uint32_t> m_node;
  std::vector<std::pair<int64_t, uint32_t>> m_links;  // parent id, child node
};

// What the first pass learns of a file that passes its checks.
struct CheckedFile {
  ScanInfoHeader header;
  bool volumeList = false;
  unsigned volumeCount = 0;  // a volume list: its records (header bytes 91-92)
  bool hasMetadata = false;
  DriveInfo drive;
  uint64_t entriesStart = 0;
  uint64_t entriesEnd = 0;
};

// --- the load --------------------------------------------------------------------------------

class Loader {
 public:
  Loader(ScanSession& session, ScanSink& sink, ScanPrompter& prompter)
      : m_session(session), m_sink(sink), m_prompter(prompter) {}

  int Run(const std::string& path);

 private:
  // The file cannot be loaded: logged and told once; the Resume road ends. Returns 1.
  int Fail(const std::string& reason);
  // The source cannot be reopened (what went wrong was already told). Returns 1.
  int SourceMissing();
  void Log(const std::string& text, bool heading = false) { m_sink.AddLogLine(text, heading); }
  bool CheckFile(int fd, CheckedFile& file, std::string& reason);
  bool CheckEntries(int fd, const CheckedFile& file, std::string& reason);
  void LoadVolumeList(int fd, unsigned count);
  bool ReopenSource(const CheckedFile& file);
  void AddEntries(int fd, const CheckedFile& file);
  void AddOne(FoundEntry& e, const std::u16string& linkTarget);
  void Refuse(const FoundEntry& e, int stringId);
  void ShowProgress(bool always);
  // The last event of the load; `counted`: the totals of the session's context go with it.
  void Finish(bool loadFailed, bool counted = true);

  ScanSession& m_session;
  ScanSink& m_sink;
  ScanPrompter& m_prompter;
  ScanContext* m_context = nullptr;
  uint64_t m_mediumSectors = 0;
  size_t m_refused = 0;
};

bool Loader::CheckFile(int fd, CheckedFile& file, std::string& reason) {
  uint8_t raw[kScanInfoHeaderSize];
  const IoResult r = ReadFullAt(fd, raw, sizeof raw, 0);
  if (!r.Complete()) {
    reason = r.error ? ErrnoText("the header cannot be read", r.error) : "the file is shorter than a header";
    return false;
  }
  if (!HasScanInfoTexts(raw)) {
    reason = "its identification texts are not those of scan information";
    return false;
  }
  DecodeScanInfoHeader(raw, file.header);
  if (IsVolumeListHeader(raw)) {
    file.volumeList = true;
    file.volumeCount = Le16(raw + 91);
    return true;
  }
  DiscImageFooter footer;
  uint64_t size = 0;
  if (!ReadDiscImageFooter(fd, footer, &size, &reason)) return false;
  if (footer.fileKind != FILE_KIND_SCAN_INFO) {
    reason = "its footer is not of the scan-information kind";
    return false;
  }
  if (size < 2 * kScanInfoHeaderSize || footer.metadataLength > size - 2 * kScanInfoHeaderSize ||
      footer.metadataLength > kMaxImageMetadataSize) {
    reason = "the metadata length " + std::to_string(footer.metadataLength) + " does not fit the file";
    return false;
  }
  file.entriesStart = kScanInfoHeaderSize + uint64_t{footer.metadataLength};
  file.entriesEnd = size - kDiscImageFooterSize;
  file.hasMetadata = footer.metadataLength != 0;
  if (file.hasMetadata) {
    std::vector<uint8_t> block(footer.metadataLength);
    const IoResult m = ReadFullAt(fd, block.data(), block.size(), kScanInfoHeaderSize);
    if (!m.Complete()) {
      reason = m.error ? ErrnoText("the metadata block cannot be read", m.error) : "the file ends inside the metadata block";
      return false;
    }
    size_t used = 0;
    if (!DecodeImageMetadata(block.data(), block.size(), MetadataLayout::ScanInfo, file.drive, nullptr, &used, &reason))
      return false;
    if (used != block.size()) {
      reason = "the drive, session and track records take " + std::to_string(used) + " of the " +
               std::to_string(block.size()) + " bytes of the metadata block";
      return false;
    }
    m_mediumSectors = file.drive.sizeSectors;
  }
  return CheckEntries(fd, file, reason);
}

bool Loader::CheckEntries(int fd, const CheckedFile& file, std::string& reason) {
  EntryReader reader(fd, file.entriesStart, file.entriesEnd);
  LoopCheck loops;
  loops.Reserve(static_cast<size_t>(std::min<uint64_t>(file.header.entryCount, 1u << 24)));
  FoundEntry e;
  bool first = true;
  int64_t linkId = -1;  // the link whose carriers may follow
  size_t linkUnits = 0;
  for (int got; (got = reader.Next(e)) != 0;) {
    if (got < 0) {
      reason = reader.error;
      return false;
    }
    if (m_session.StopRequested()) return true;  // the load ends before anything is changed
    if (!first && IsLinkCarrier(e, linkId)) {
      linkUnits += e.name.size();
      if (linkUnits > kMaxLinkTargetUnits) {
        reason = "the target of symbolic link " + std::to_string(linkId) + " is longer than any target";
        return false;
      }
      continue;
    }
    reason = EntryFault(e, first);
    if (!reason.empty()) return false;
    linkId = e.specialKind == SPECIAL_SYMLINK && e.attributes != 0 ? e.id : -1;
    linkUnits = 0;
    if (first || (e.attributes != 0 && EntryRefusal(e, m_mediumSectors) == 0)) loops.Add(e.id, first ? -1 : e.parentId);
    first = false;
  }
  if (loops.HasLoop()) {
    reason = "the parents of some entries lead round in a loop";
    return false;
  }
  return true;
}

void Loader::LoadVolumeList(int fd, unsigned count) {
  m_session.m_volumeList.clear();
  m_session.m_pSelectedVolume = nullptr;
  // The records are read kVolumeRecordsPerRead at a time; one that such a read did not give
  // whole is read on its own.
  std::vector<uint8_t> records(size_t{std::min(count, kVolumeRecordsPerRead)} * kVolumeListRecordSize);
  size_t got = 0;
  uint8_t alone[kVolumeListRecordSize];
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t offset = kScanInfoHeaderSize + uint64_t{i} * kVolumeListRecordSize;
    if (i % kVolumeRecordsPerRead == 0) {
      const size_t bytes = size_t{std::min(count - i, kVolumeRecordsPerRead)} * kVolumeListRecordSize;
      got = ReadFullAt(fd, records.data(), bytes, offset).done;
    }
    const size_t at = size_t{i % kVolumeRecordsPerRead} * kVolumeListRecordSize;
    const uint8_t* record = records.data() + at;
    // A record that cannot be read is skipped; the count goes on.
    if (at + kVolumeListRecordSize > got) {
      if (!ReadFullAt(fd, alone, sizeof alone, offset).Complete()) continue;
      record = alone;
    }
    VolumeListEntry& v = m_session.m_volumeList.emplace_back();
    v.recordByte = record[4];
    v.volumeType = record[5];
    if (v.volumeType >= 6 && v.volumeType <= 9) {
      for (size_t u = 0; u + 1 < 260; ++u) v.path[u] = static_cast<char16_t>(Le16(record + 6 + 2 * u));
    }
  }
}

bool Loader::ReopenSource(const CheckedFile& file) {
  DriveInfo* drive = m_session.SelectedDrive();
  const std::string imagePath = Utf16ToUtf8(GetText(file.header.imagePath));
  if (!file.header.imageSource || imagePath.empty()) {
    // A drive scan reads its drive: an image path beside it (which no scan writes) is not opened.
    ScanInfoHeader header = file.header;
    std::fill(std::begin(header.imagePath), std::end(header.imagePath), u'\0');
    uint8_t raw[kScanInfoHeaderSize];
    EncodeScanInfoHeader(header, raw);
    return ReopenSourceDrive(raw, sizeof raw, m_session) != 0;
  }
  // A scan of an image file reads that image again, when it is still a regular file holding the
  // program's disc image (nothing else, a device or a pipe, is opened in its place).
  struct stat st {};
  ResumeFileInfo info;
  if (::stat(imagePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadResumeFileInfo(imagePath, info) ||
      ClassifyResumeFile(info) != ResumeKind::DiscImage || !SetDriveImagePath(*drive, imagePath)) {
    Log(LoadString(IDS_SCANINFO_IMAGE_MISSING) + " " + imagePath);
    m_prompter.Ask(LoadString(IDS_SCANINFO_IMAGE_MISSING) + "\n" + imagePath, PROMPT_OK, PROMPT_ERROR);
    return false;
  }
  m_context->driveIndex = file.header.driveIndex;
  m_context->sectorsPerBlock = file.header.sectorsPerBlock;
  SetScanSource(m_session, *m_context, 1);
  return true;
}

void Loader::Refuse(const FoundEntry& e, int stringId) {
  if (++m_refused <= kMaxRefusalLines) Log(Filled(LoadString(stringId), "%s", Utf16ToUtf8(e.name)));
}

void Loader::ShowProgress(bool always) {
  if (!always && m_context->entryCount % kStatusEvery != 0) return;
  m_sink.SetStatusText(std::to_string(m_context->entryCount) + " " + LoadString(IDS_ENTRIES_FOUND));
  m_sink.TotalsChanged(m_context->Totals());
}

void Loader::AddOne(FoundEntry& e, const std::u16string& linkTarget) {
  ScanContext& c = *m_context;
  if (const int refusal = e.attributes != 0 ? EntryRefusal(e, m_mediumSectors) : 0) {
    Refuse(e, refusal);
    return;
  }
  ++c.entryCount;
  if (e.attributes & ATTR_DIRECTORY) {
    ++c.folderCount;
  } else if (e.attributes != 0) {
    ++c.fileCount;
    c.totalBytes += e.size;
  }
  // An entry of attributes 0 is counted, not shown.
  if (e.attributes != 0) m_session.store.AddEntry(e, e.name, linkTarget);
  m_sink.StepProgress();
  ShowProgress(false);
}

void Loader::AddEntries(int fd, const CheckedFile& file) {
  ScanContext& c = *m_context;
  EntryReader reader(fd, file.entriesStart, file.entriesEnd);
  FoundEntry e;
  FoundEntry link;  // a symbolic link waits for the carriers of its target
  bool linkPending = false;
  std::u16string target;
  bool first = true;
  while (!m_session.StopRequested() && reader.Next(e) > 0) {
    if (first) {
      // The root: a new tree under the medium's name ("Audio CD" for an audio CD).
      first = false;
      ++c.entryCount;
      ++c.folderCount;
      m_sink.SetProgressRange(0, file.header.entryCount);
      m_sink.SetProgressStep(1);
      const DriveInfo& drive = *m_session.SelectedDrive();
      m_session.m_bAudioCd = drive.diskType == DISK_AUDIO ? 1 : 0;
      m_session.store.SetVolumeName(GetText(drive.mediaName));
      m_session.store.StartRoot(m_session.m_bAudioCd == 1);
      ShowProgress(true);
      continue;
    }
    if (linkPending && IsLinkCarrier(e, link.id)) {
      target += e.name;
      continue;
    }
    if (linkPending) AddOne(link, target);
    linkPending = false;
    if (e.specialKind == SPECIAL_SYMLINK && e.attributes != 0) {
      link = std::move(e);
      linkPending = true;
      target.clear();
      continue;
    }
    AddOne(e, std::u16string());
  }
  if (linkPending) AddOne(link, target);
  if (m_refused > kMaxRefusalLines) Log(reader::StringWithNumber(IDS_SCANINFO_MORE_NOT_LOADED, static_cast<int64_t>(m_refused)));
}

int Loader::Fail(const std::string& reason) {
  Log(LoadString(IDS_SCANINFO_NOT_LOADED) + " " + m_session.m_strResumePath + ": " + reason);
  m_prompter.Ask(LoadString(IDS_SCANINFO_CANNOT_OPEN) + "\n\n" + LoadString(IDS_SCANINFO_DAMAGED), PROMPT_OK,
                 PROMPT_ERROR);
  Finish(true);
  return 1;
}

int Loader::SourceMissing() {
  Log(LoadString(IDS_PROCESS_FAILED));
  Log(LoadString(IDS_ABORTED_ON) + TimeNow());
  Finish(true);
  return 1;
}

void Loader::Finish(bool loadFailed, bool counted) {
  ScanFinished finished;
  finished.loadFailed = loadFailed;
  finished.aborted = !loadFailed && m_session.StopRequested();
  m_session.m_bScanInfoLoadOk = loadFailed ? 0 : 1;
  if (const ScanContext* c = m_session.m_pScanContext.get(); c && counted && !loadFailed) {
    finished.totals = c->Totals();
    finished.counted = true;
    finished.hasResults = c->entryCount > 0;
  }
  m_session.m_bHasResults = finished.hasResults ? 1 : 0;
  // The context outlives the dialog: later readers of it report to nobody and ask nobody.
  if (ScanContext* c = m_session.m_pScanContext.get()) {
    c->sink = nullptr;
    c->prompter = nullptr;
  }
  m_session.m_bBusy = 0;
  m_session.m_bStopRequested = 0;
  GetSessionLog().FlushLog();
  m_sink.Finished(finished);
}

int Loader::Run(const std::string& path) {
  UniqueFd fd(path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail("it is not a regular file");

  // Every check first: a file that fails one changes nothing.
  CheckedFile file;
  std::string reason;
  if (!CheckFile(fd.get(), file, reason)) return Fail(reason);
  if (file.volumeList) {
    LoadVolumeList(fd.get(), file.volumeCount);
    m_session.m_bScanInfoSaved = 0;
    m_session.m_bOpticalSource = 0;
    Finish(false, false);
    return 1;
  }

  Log(LoadString(IDS_SCANINFO_OPENING), true);
  Log(LoadString(IDS_PROCESS_STARTED));
  Log(LoadString(IDS_STARTED_ON) + TimeNow());
  if (m_session.StopRequested()) {
    Log(LoadString(IDS_PROCESS_ABORTED));
    Log(LoadString(IDS_ABORTED_ON) + TimeNow());
    Finish(false);
    return 1;
  }
  ReleaseVolumeObjects(m_session);
  m_session.m_bScanInfoSaved = 1;  // loaded results count as saved
  m_session.m_bOpticalSource = 1;

  if (file.hasMetadata) {
    // The loaded drive as the only one, selected; a new context that reports to this load.
    auto list = std::make_unique<DriveList>();
    InitDriveList(*list);
    list->drives.push_back(std::move(file.drive));
    list->selectedDrive = &list->drives.back();
    list->driveCount = 1;
    m_session.SetDriveList(std::move(list));
    auto context = std::make_unique<ScanContext>();
    InitScanContext(*context);
    context->session = &m_session;
    context->sink = &m_sink;
    context->prompter = &m_prompter;
    context->store = &m_session.store;
    context->mediaClass = file.drive.mediaClass;
    m_context = context.get();
    m_session.m_pScanContext = std::move(context);
    if (!ReopenSource(file)) return SourceMissing();
    AddEntries(fd.get(), file);
    m_session.store.CompleteTree();
  }
  if (m_session.StopRequested()) {
    Log(LoadString(IDS_PROCESS_ABORTED));
    Log(LoadString(IDS_ABORTED_ON) + TimeNow());
  } else {
    Log(LoadString(IDS_PROCESS_COMPLETED));
    Log(LoadString(IDS_COMPLETED_ON) + TimeNow());
  }
  if (m_context) ShowProgress(true);
  Finish(false);
  return 1;
}

}  // namespace

// --- the header ------------------------------------------------------------------------------

void EncodeScanInfoHeader(const ScanInfoHeader& header, uint8_t* out) {
  EncodeRecord(header, out, kScanInfoHeaderSize, [](auto& r, auto& field) { HeaderFields(r, field); });
}

void DecodeScanInfoHeader(const uint8_t* in, ScanInfoHeader& header) {
  DecodeRecord(in, header, [](auto& r, auto& field) { HeaderFields(r, field); });
}

bool HasScanInfoTexts(const uint8_t* header) {
  return TextAt(header, 93, sizeof ScanInfoHeader::productText, kScanInfoProductText) &&
         TextAt(header, 221, sizeof ScanInfoHeader::noticeText, kScanInfoNoticeText);
}

bool IsVolumeListHeader(const uint8_t* header) {
  return header[3] == 0 && header[16] == 0 && header[51] == 0 && header[52] == 0;
}

// --- saving ----------------------------------------------------------------------------------

ScanInfoWriteResult WriteScanInfoFile(ScanSession& session, const std::string& path, std::u16string_view scanDate,
                                      SaveSink& progress, std::string* error) {
  const ScanContext* context = session.m_pScanContext.get();
  if (!context) return ScanInfoWriteResult::NO_RESULTS;
  const DriveInfo* drive = session.SelectedDrive();
  const auto fail = [error](ScanInfoWriteResult result, const std::string& text) {
    if (error) *error = text;
    return result;
  };

  std::string temp;
  UniqueFd fd(CreateSibling(path, temp));
  if (fd.get() < 0) return fail(ScanInfoWriteResult::NOT_CREATED, ErrnoText("cannot create a new file beside " + path, errno));
  StreamWriter out(fd.get());

  // 1. The header.
  ScanInfoHeader header;
  header.driveIndex = context->driveIndex;
  header.sectorsPerBlock = context->sectorsPerBlock;
  header.imageSource = context->imageSource;
  header.totalBytes = context->totalBytes;
  header.entryCount = static_cast<uint32_t>(std::max(context->entryCount, 0));
  std::memcpy(header.productText, kScanInfoProductText, sizeof kScanInfoProductText);
  std::memcpy(header.noticeText, kScanInfoNoticeText, sizeof kScanInfoNoticeText);
  if (drive && context->imageSource) std::memcpy(header.imagePath, drive->imagePath, sizeof header.imagePath);
  header.diskType = drive ? drive->diskType : 0;
  uint8_t raw[kScanInfoHeaderSize];
  EncodeScanInfoHeader(header, raw);
  out.Append(raw, sizeof raw);

  // 2. The metadata block of the selected drive.
  DiscImageFooter footer;
  if (drive) {
    const std::vector<uint8_t> block = EncodeImageMetadata(*drive, MetadataLayout::ScanInfo);
    footer.metadataLength = static_cast<uint32_t>(block.size());
    out.Append(block);
  }

  // 3. The entries, each symbolic link followed by the carriers of its target.
  progress.SetFileRange(header.entryCount);
  const FoundEntryStore& store = session.store;
  const size_t count = store.EntryCount();
  FoundEntry e;
  for (size_t i = 0; i < count && out.Error() == 0; ++i) {
    if (!store.GetEntry(i, e)) break;
    out.AppendEntry(e);
    if (e.specialKind == SPECIAL_SYMLINK && e.attributes != 0) AppendLinkCarriers(out, e, store.LinkTarget(i));
    progress.StepFile();
  }

  // 4. The footer.
  std::u16string date(scanDate.substr(0, kFooterDateUnits));
  SetText(footer.dateText, std::u16string_view(date));
  SetFooterPath(footer, path);
  footer.fileKind = FILE_KIND_SCAN_INFO;
  footer.aborted = 0;
  uint8_t tail[kDiscImageFooterSize];
  EncodeDiscImageFooter(footer, tail);
  out.Append(tail, sizeof tail);

  // Only a file written whole, flushed and closed replaces the old one.
  int failed = out.Flush() ? 0 : out.Error();
  std::string step = "cannot write " + temp;
  if (!failed && ::fsync(fd.get()) != 0) failed = errno, step = "cannot flush " + temp;
  if (const int closed = fd.Close(); !failed && closed) failed = closed, step = "cannot close " + temp;
  if (!failed && ::rename(temp.c_str(), path.c_str()) != 0) failed = errno, step = "cannot replace " + path;
  if (failed) {
    ::unlink(temp.c_str());
    return fail(ScanInfoWriteResult::WRITE_FAILED, ErrnoText(step, failed));
  }
  FsyncFolder(FolderOfPath(path));
  WriteMachineValue(machine::kScanPath, path);  // a failure here is ignored
  return ScanInfoWriteResult::WRITTEN;
}

// --- loading ---------------------------------------------------------------------------------

void ReleaseVolumeObjects(ScanSession& session) {
  session.m_pSelectedVolume = nullptr;
  session.m_bHasResults = 0;
  session.store.Selection().Clear();
  ReleaseScan(session);
  FreeHeaderList();
  session.SetDriveList(nullptr);
  session.store.FreeEntries();
}

int LoadScanInfoFile(ScanSession& session, ScanSink& sink, ScanPrompter& prompter) {
  CThreadForSavingScanInfo thread(session);
  thread.m_szPath = session.m_strResumePath;
  thread.m_nMode = CThreadForSavingScanInfo::MODE_LOAD;
  thread.m_pScanSink = &sink;
  thread.m_pScanPrompter = &prompter;
  return thread.Run();
}

int CThreadForSavingScanInfo::Run() {
  GetSessionLog().FlushLog();
  std::lock_guard lock(m_session.m_csScanInfo);
  m_session.m_bBusy = 1;
  m_session.m_bStopRequested = 0;
  const int result = m_nMode == MODE_SAVE ? Save() : Load();
  m_session.m_bBusy = 0;
  m_session.m_bStopRequested = 0;
  GetSessionLog().FlushLog();
  return result;
}

int CThreadForSavingScanInfo::Load() {
  if (!m_pScanSink || !m_pScanPrompter) return 0;
  return Loader(m_session, *m_pScanSink, *m_pScanPrompter).Run(m_szPath);
}

int CThreadForSavingScanInfo::Save() {
  SaveSink sinkless;
  SaveSink& sink = m_pSaveSink ? *m_pSaveSink : sinkless;
  SaveLog(&sink, LoadString(IDS_SCANINFO_SAVING), true);
  SaveLog(&sink, LoadString(IDS_SCANINFO_SAVING_FILE) + m_szPath, false);
  SaveLog(&sink, LoadString(IDS_PROCESS_STARTED), false);
  GetSessionLog().FlushLog();

  const ScanContext* context = m_session.m_pScanContext.get();
  std::string error;
  const ScanInfoWriteResult result =
      context ? WriteScanInfoFile(m_session, m_szPath, m_szScanDate, sink, &error) : ScanInfoWriteResult::NO_RESULTS;
  const bool written = result == ScanInfoWriteResult::WRITTEN;
  if (context) m_session.m_bScanInfoSaved = written ? 1 : 0;
  if (result == ScanInfoWriteResult::NOT_CREATED || result == ScanInfoWriteResult::WRITE_FAILED) {
    SaveLog(&sink, LoadString(IDS_SCANINFO_NOT_SAVED) + " " + error, false);
    SaveLog(&sink, LoadString(IDS_PROCESS_FAILED), false);
    const std::string text = result == ScanInfoWriteResult::NOT_CREATED
                                 ? LoadString(IDS_CANNOT_OPEN_FILE) + m_szPath
                                 : LoadString(IDS_SCANINFO_NOT_SAVED) + "\n" + error;
    if (m_pSavePrompter) m_pSavePrompter->Message(text, PROMPT_OK, PROMPT_ERROR);
  } else {
    SaveLog(&sink, LoadString(IDS_PROCESS_COMPLETED), false);
  }
  m_session.m_bHasResults = context && context->entryCount != 0 ? 1 : 0;
  return written ? 1 : 0;
}
