#include "rawscan/RawScan.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/ReaderSupport.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorReading.h"
#include "platform/SessionLog.h"
#include "rawscan/CompoundDocument.h"
#include "rawscan/HeaderFile.h"
#include "rawscan/LengthFinders.h"
#include "rawscan/SignatureIndex.h"
#include "rawscan/SweepSectors.h"
#include "results/FoundEntry.h"
#include "results/FoundEntryStore.h"

namespace {

// The range of the entries' progress bar once the first find is made.
constexpr int64_t kEntryProgressRange = 10000;
// Sectors between two updates of the sweep's bar and its "Reading sector" line (the dialog shows
// them at most every 100 ms).
constexpr uint64_t kDisplayEvery = 256;

// One find as the sweep hands it on.
struct RawFoundFile {
  std::u16string typeName;  // at most kMaxRawTypeNameUnits units
  uint64_t startLba = 0;
  uint64_t fileLength = 0;  // bytes
};

// One group folder of the scan: the type name (with a running number for an overflow folder),
// its entry's id and the files it took after the one that opened it.
struct RawTypeGroup {
  std::u16string name;
  int64_t folderId = 0;
  uint16_t extraFiles = 0;
};

std::string TimeNow() { return sessionlog::FormatLogTime(std::time(nullptr)); }

bool IsCompoundType(const std::u16string& type) { return type == u"DOC" || type == u"XLS" || type == u"PPT"; }

class RawSweep {
 public:
  RawSweep(ScanContext& context, uint64_t mediumSectors);
  // SweepForSignatures: the sector loop.
  void Run();

 private:
  bool MatchSignature(const uint8_t* sector, uint64_t lba, std::u16string& typeName,
                      const HeaderDefinition*& matched, FoundEntry& entry);
  // The growth rule: from one sector, while the find is below `maxSize`, each next sector that
  // matches no definition adds 2,048 bytes; the medium's end and a stop request end it too.
  // With `countFailures` the second unreadable sector of this growth ends it.
  uint64_t Grow(uint32_t maxSize, uint64_t lba, bool countFailures);
  // The compound document of a "DOC", "XLS" or "PPT" find: its length and type name.
  void AnalyseCompound(const uint8_t* sector, uint64_t lba, const HeaderDefinition& def, std::u16string& typeName,
                       uint64_t& length);
  void AddRawFoundFile(const RawFoundFile& file, const std::u16string& finderName);
  RawTypeGroup& GroupFor(const std::u16string& typeName);
  void StartResults();
  void ShowPlace(uint64_t lba);

  ScanContext& m_context;
  ScanSink& m_sink;
  std::vector<HeaderDefinition> m_defs;
  SignatureIndex m_index;
  SweepSectorCache m_sectors;
  LengthFinderContext m_finder;
  uint64_t m_start = 0;
  uint64_t m_end = 0;
  std::vector<uint32_t> m_matches;
  std::vector<RawTypeGroup> m_groups;
  std::unordered_map<std::u16string, std::vector<size_t>> m_groupsByName;  // in creation order
};

RawSweep::RawSweep(ScanContext& context, uint64_t mediumSectors)
    : m_context(context),
      m_sink(context.Sink()),
      m_defs(GetHeaderLists().enabledHeaders.begin(), GetHeaderLists().enabledHeaders.end()),
      m_index(m_defs),
      m_sectors(context, mediumSectors),
      m_end(m_sectors.MediumSectors()) {
  m_finder.scan = &context;
  m_finder.sectors = &m_sectors;
  m_finder.mediumSectors = m_end;
}

void RawSweep::ShowPlace(uint64_t lba) {
  m_sink.SetSweepPosition(static_cast<int64_t>((lba - m_start) / 2));
  m_sink.SetDetailText(LoadString(IDS_READING_SECTOR) + std::to_string(lba) + " " + LoadString(IDS_OF) + " " +
                       std::to_string(m_end));
}

void RawSweep::Run() {
  m_context.totalBytes = 0;
  m_context.entryCount = m_context.folderCount = m_context.fileCount = 0;
  m_context.groupId = kFirstRawEntryId;
  m_context.sweepStart = static_cast<int64_t>(m_start);
  m_context.sweepCount = static_cast<int64_t>(m_end - m_start);
  m_sink.ShowSweepProgress(true, static_cast<int64_t>(m_end / 2));

  uint64_t shown = m_start;
  ShowPlace(m_start);
  for (uint64_t lba = m_start; lba < m_end && !m_finder.StopRequested();) {
    if (lba - shown >= kDisplayEvery) {
      ShowPlace(lba);
      shown = lba;
    }
    // The sector stays in memory while the finders read around it.
    const std::shared_ptr<const SweepChunk> chunk = m_sectors.ChunkAt(lba);
    const uint8_t* sector = chunk->Sector(lba);
    FoundEntry entry;
    std::u16string typeName;
    const HeaderDefinition* def = nullptr;
    m_finder.StartSector();
    m_context.readFailures = 0;
    if (!MatchSignature(sector, lba, typeName, def, entry)) {
      ++lba;
      continue;
    }
    uint64_t length = entry.size;
    if (IsCompoundType(typeName)) AnalyseCompound(sector, lba, *def, typeName, length);
    // No find reaches past the medium, whatever its format claims.
    length = std::min<uint64_t>(length, (m_end - lba) * kPlainSectorSize);
    if (length != 0) {
      RawFoundFile file;
      file.typeName = typeName.substr(0, kMaxRawTypeNameUnits);
      file.startLba = lba;
      file.fileLength = length;
      AddRawFoundFile(file, entry.name);
    }
    // The skip moves on past the find, and always by at least one sector.
    const uint64_t sectors = (length + kPlainSectorSize - 1) / kPlainSectorSize;
    lba += m_finder.skip ? std::max<uint64_t>(sectors, 1) : 1;
  }
  m_sink.SetSweepPosition(static_cast<int64_t>(m_end / 2));
  m_sink.ShowSweepProgress(false, 0);
}

bool RawSweep::MatchSignature(const uint8_t* sector, uint64_t lba, std::u16string& typeName,
                              const HeaderDefinition*& matched, FoundEntry& entry) {
  m_index.Matches(sector, m_matches);
  for (uint32_t place : m_matches) {
    const HeaderDefinition& def = m_defs[place];
    // What a finder that refused left behind is not the next definition's.
    entry.size = 0;
    entry.name.clear();
    m_finder.skip = 0;
    uint8_t answer = RunLengthFinder(def, m_finder, entry, lba);
    if (answer == FINDER_NOT_HANDLED) {
      entry.size = Grow(def.maxSize, lba, true);
      entry.name.clear();
      m_finder.skip = 1;
      answer = FINDER_ACCEPTED;
    }
    if (answer != FINDER_ACCEPTED) continue;
    typeName = def.Extension();
    matched = &def;
    return true;
  }
  entry.size = 0;
  entry.name.clear();
  m_finder.skip = 0;
  return false;
}

uint64_t RawSweep::Grow(uint32_t maxSize, uint64_t lba, bool countFailures) {
  uint64_t size = kPlainSectorSize;
  while (size < maxSize && !m_finder.StopRequested()) {
    const uint64_t next = lba + size / kPlainSectorSize;
    if (next >= m_end) break;  // the medium ends the find
    const std::shared_ptr<const SweepChunk> chunk = m_sectors.ChunkAt(next);
    if (countFailures && !chunk->Good(next) && ++m_context.readFailures >= 2) break;
    if (m_index.AnyMatch(chunk->Sector(next))) break;  // the next file starts here
    size += kPlainSectorSize;
  }
  return size;
}

void RawSweep::AnalyseCompound(const uint8_t* sector, uint64_t lba, const HeaderDefinition& def,
                               std::u16string& typeName, uint64_t& length) {
  CompoundFileInfo info;
  if (RunCompoundAnalysis(m_finder, sector, lba, info) == FINDER_NOT_HANDLED) return;
  length = info.fileLength;
  if (length == 0) length = Grow(def.maxSize, lba, false);
  if (!info.valid) typeName = u"BAD";
  else if (info.kind == 1) typeName = u"DOC";
  else if (info.kind == 2) typeName = u"XLS";
  else if (info.kind == 3) typeName = u"PPT";
}

void RawSweep::StartResults() {
  m_sink.SetProgressRange(0, kEntryProgressRange);
  m_sink.SetProgressStep(1);
  ++m_context.entryCount;
  ++m_context.folderCount;
  const DriveInfo* drive = m_context.session ? m_context.session->SelectedDrive() : nullptr;
  if (FoundEntryStore* store = m_context.store) {
    store->SetVolumeName((drive ? GetText(drive->mediaName) : std::u16string()) +
                         Utf8ToUtf16(LoadString(IDS_RAW_ROOT_SUFFIX)));
    store->StartRoot(false);
  }
  reader::ShowTotals(m_context);
  reader::Status(m_context, std::to_string(m_context.entryCount) + " " + LoadString(IDS_ENTRIES_FOUND));
}

RawTypeGroup& RawSweep::GroupFor(const std::u16string& typeName) {
  std::u16string name = typeName;
  size_t from = 0;
  for (int number = 1;; ++number) {
    const auto same = m_groupsByName.find(name);
    if (same == m_groupsByName.end()) break;
    const auto at = std::find_if(same->second.begin(), same->second.end(), [&](size_t g) { return g >= from; });
    if (at == same->second.end()) break;
    RawTypeGroup& group = m_groups[*at];
    if (group.extraFiles < kRawGroupCapacity) {
      ++group.extraFiles;
      return group;
    }
    // A full folder: the search goes on from it for the type name with the next number.
    name = typeName + Utf8ToUtf16(std::to_string(number));
    from = *at;
  }

  if (m_context.entryCount == 0) StartResults();
  RawTypeGroup group;
  group.name = name;
  group.folderId = m_context.groupId++;
  FoundEntry folder;
  folder.parentId = kRootId;
  folder.id = group.folderId;
  folder.startLba = static_cast<uint64_t>(group.folderId);
  folder.attributes = ATTR_DIRECTORY;
  folder.synthetic = 1;
  folder.sectorMode = MODE_1;
  ++m_context.entryCount;
  ++m_context.folderCount;
  if (m_context.store) m_context.store->AddEntry(folder, group.name);
  reader::ShowEntriesFound(m_context);
  m_groupsByName[group.name].push_back(m_groups.size());
  m_groups.push_back(std::move(group));
  return m_groups.back();
}

void RawSweep::AddRawFoundFile(const RawFoundFile& file, const std::u16string& finderName) {
  const int64_t parent = GroupFor(file.typeName).folderId;
  FoundEntry entry;
  entry.size = file.fileLength;
  entry.parentId = parent;
  entry.id = m_context.groupId++;
  entry.startLba = file.startLba;
  entry.attributes = ATTR_FILE;
  entry.synthetic = 1;
  entry.sectorMode = MODE_1;
  // The finder's name (or the start sector), cut so that "." and the type name still fit.
  const size_t room = kMaxRawEntryNameUnits - 1 - file.typeName.size();
  std::u16string name = finderName.empty() ? Utf8ToUtf16(std::to_string(file.startLba)) : finderName;
  if (name.size() > room) name.resize(room);
  name += u'.';
  name += file.typeName;

  ++m_context.entryCount;
  ++m_context.fileCount;
  m_context.totalBytes += file.fileLength;
  if (m_context.store) m_context.store->AddEntry(entry, name);
  reader::ShowEntriesFound(m_context);
}

}  // namespace

void RunRawScan(ScanContext& context) {
  ScanSink& sink = context.Sink();
  ScanSession* session = context.session;
  DriveInfo* drive = session ? session->SelectedDrive() : nullptr;
  context.sectorsPerBlock = 1;
  if (drive) context.mediaClass = drive->mediaClass;

  sink.AddLogLine(LoadString(IDS_SEARCHING_KNOWN_TYPES), true);
  sink.AddLogLine(LoadString(IDS_PROCESS_STARTED), false);
  sink.AddLogLine(LoadString(IDS_STARTED_ON) + TimeNow(), false);

  if (session && context.imageSource && drive && drive->mediaClass == MEDIA_CD) {
    // The raw CD image becomes a temporary image of plain sectors; Cancel is refused meanwhile.
    session->m_bCriticalPhase = 1;
    ConvertRawImage(*session);
    session->m_bCriticalPhase = 0;
    sink.SetStatusText(std::string());
    sink.SetProgressPosition(0);
  }

  RawSweep(context, reader::MediumSectors(context)).Run();

  if (reader::StopRequested(context)) {
    sink.AddLogLine(LoadString(IDS_PROCESS_ABORTED), true);
    sink.AddLogLine(LoadString(IDS_ABORTED_ON) + TimeNow(), false);
  } else {
    sink.AddLogLine(LoadString(IDS_PROCESS_COMPLETED), true);
    sink.AddLogLine(LoadString(IDS_COMPLETED_ON) + TimeNow(), false);
  }
  if (context.store) context.store->CompleteTree();
}
