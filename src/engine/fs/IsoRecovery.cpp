#include "fs/IsoRecovery.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "fs/IsoReader.h"
#include "fs/IsoReaderInternal.h"

using namespace iso_detail;

namespace {


// The "Reading sector" line is refreshed once per this many sectors.
constexpr uint64_t kDetailEvery = 256;
constexpr size_t kMaxCandidates = 4;

// Reads the sectors of a search in runs the source takes at once (one drive command each); a
// run that fails is read again sector by sector so that only the bad sectors count as bad.
class SectorRunReader {
 public:
  SectorRunReader(ScanContext& context, uint64_t end)
      : m_context(context), m_end(end), m_runSectors(RunSectors(context)) {
    m_buffer.resize(size_t{m_runSectors} * kIsoSectorSize);
    m_good.resize(m_runSectors);
  }
  // The sector's bytes, or null when it cannot be read.
  const uint8_t* Get(uint64_t sector) {
    if (sector < m_first || sector >= m_first + m_count) Load(sector);
    const uint64_t i = sector - m_first;
    return m_good[i] ? m_buffer.data() + i * kIsoSectorSize : nullptr;
  }

 private:
  void Load(uint64_t sector) {
    m_first = sector;
    m_count = static_cast<uint32_t>(std::min<uint64_t>(m_runSectors, m_end - sector));
    if (ReadRun(m_context, sector, m_count, m_buffer.data())) {
      std::fill(m_good.begin(), m_good.begin() + m_count, 1);
      return;
    }
    for (uint32_t i = 0; i < m_count; ++i)
      m_good[i] = ReadRun(m_context, sector + i, 1, m_buffer.data() + size_t{i} * kIsoSectorSize) ? 1 : 0;
  }

  ScanContext& m_context;
  uint64_t m_end;
  uint32_t m_runSectors;
  uint64_t m_first = 0;
  uint32_t m_count = 0;
  std::vector<uint8_t> m_buffer;
  std::vector<uint8_t> m_good;
};

void ShowReadingSector(ScanContext& context, uint64_t sector, uint64_t end) {
  DetailStatus(context, LoadString(IDS_READING_SECTOR) + std::to_string(sector) + " " + LoadString(IDS_OF) + " " +
                            std::to_string(end));
}

void CountBadSector(ScanContext& context, uint32_t& badSectors) {
  if (++badSectors % 10 == 0) {
    Log(context, LoadString(IDS_TOO_MANY_BAD_SECTORS));
    Status(context, LoadString(IDS_TOO_MANY_BAD_SECTORS));
  }
}

const char16_t* SearchVolumeName(uint8_t kind) { return kind == JOLIET_NAMES ? u"JOLIET" : u"ISO 9660"; }
const char* SearchVolumeNameUtf8(uint8_t kind) { return kind == JOLIET_NAMES ? "JOLIET" : "ISO 9660"; }
uint64_t SearchVolumeStart(ScanContext& context, uint8_t kind) {
  return uint64_t{Session(context).startLba} + (kind == JOLIET_NAMES ? 17 : 16);
}
// A volume the searches built takes the descriptor position of its kind, unless the session
// has a descriptor of that kind already (which stays where identification found it).
void SetSearchDescriptorLba(ScanContext& context, uint8_t kind) {
  SessionInfo& s = Session(context);
  const uint32_t lba = static_cast<uint32_t>(SearchVolumeStart(context, kind));
  if (kind == JOLIET_NAMES) {
    if (s.svdCount == 0) s.svdLbas[0] = lba;
  } else if (s.pvdCount == 0) {
    s.pvdLbas[0] = lba;
  }
}

// After a tree of ISO 9660 names was rebuilt from a root the search found: its Rock Ridge tree,
// as for a tree read from its descriptor.
void RebuiltRockRidgeTree(ScanContext& context, IsoVolumeInfo& volume, uint8_t kind) {
  if (kind == ISO_NAMES) ReadRockRidgeTree(context, volume, u"RockRidge Volume", SearchVolumeStart(context, kind));
}

// The sectors a search goes over: from the session's start + `skip` to its end, on the medium.
SessionBounds SearchRange(ScanContext& context, uint64_t skip) {
  SessionBounds b = Bounds(context);
  b.start = std::min(b.start + skip, b.end);
  return b;
}

}  // namespace

int FindPathTable(PathTableCandidate& candidate, ScanContext& context, const uint8_t* sector, uint32_t lba) {
  candidate = PathTableCandidate{};
  const uint8_t* p = sector;
  // ECMA-119 9.4: the first record is the root's (identifier 0x00, parent 1), and so is the
  // parent of the second.
  if (p[0] != 1 || p[8] != 0 || p[9] != 0 || p[1] != p[11]) return 0;
  bool bigEndian;
  if (p[6] == 1 && p[7] == 0 && p[16] == 1 && p[17] == 0) bigEndian = false;
  else if (p[6] == 0 && p[7] == 1 && p[16] == 0 && p[17] == 1) bigEndian = true;
  else return 0;

  const uint64_t end = WalkLimit(context);
  std::vector<uint8_t> table(sector, sector + kIsoSectorSize);
  size_t pos = 0;
  uint32_t records = 0;
  uint8_t kind = 1;
  uint32_t rootExtent = 0;
  while (records < kMaxPathTableRecords && pos < kMaxFoundPathTableBytes && !StopRequested(context)) {
    // The next record's head and name must be in the buffer: read on when they are not.
    while (pos + 8 > table.size() || pos + 8 + table[pos] > table.size()) {
      const uint64_t next = uint64_t{lba} + table.size() / kIsoSectorSize;
      if (next >= end || table.size() >= kMaxFoundPathTableBytes) goto done;
      const size_t old = table.size();
      table.resize(old + kIsoSectorSize);
      if (!ReadRun(context, next, 1, table.data() + old)) {
        table.resize(old);
        goto done;
      }
    }
    {
      IsoPathTableRecord r;
      if (!r.Parse(table.data() + pos, table.size() - pos, bigEndian)) break;
      if (r.nameLength == 0 && r.extentLba == 0 && r.parentNumber == 0) break;
      if (records == 0) rootExtent = r.extentLba;
      if (records > 0 && r.nameLength >= 2 && NameKindOf(r.name, r.nameLength) == 2) kind = 2;
      pos += r.totalLength;
      ++records;
    }
  }
done:
  candidate.rootExtent = rootExtent;
  candidate.tableLba = lba;
  candidate.tableSize = static_cast<uint32_t>(std::min<size_t>(pos, kMaxFoundPathTableBytes));
  candidate.nameKind = kind;
  candidate.bigEndian = bigEndian ? 1 : 0;
  return 1;
}

int SearchIsoRoots(ScanContext& context, int kind) {
  if (!context.currentSessionNode) return 0;
  ScanSink& sink = context.Sink();
  const SessionInfo& session = Session(context);
  Status(context, LoadString(IDS_SEARCHING_DIRECTORIES));
  sink.SetProgressRange(0, session.length);
  sink.SetProgressStep(1);
  Log(context, LoadString(IDS_ADVANCE_MODE));
  Log(context, LoadString(IDS_SEARCHING_ROOTS));

  // A session holds one root per name kind. A directory whose ".." is itself is a root
  // candidate only while its kind has no root: the pruned folders of genisoimage and every
  // Joliet folder of xorriso record such a "..", and a tree read already has visited them.
  // Where identification learned the primary root's position, only that sector is its root.
  const bool wanted[3] = {false, kind != JOLIET_NAMES, kind != ISO_NAMES};
  bool rooted[3] = {false, false, false};
  const uint32_t knownIsoRoot = session.pvdCount > 0 ? session.pvdRootLba : 0;
  auto allRooted = [&]() { return (!wanted[1] || rooted[1]) && (!wanted[2] || rooted[2]); };

  const SessionBounds range = SearchRange(context, 18);
  SectorRunReader reader(context, range.end);
  std::vector<PathTableCandidate> candidates;
  int roots = 0;
  uint32_t badSectors = 0;
  for (uint64_t lba = range.start; lba < range.end && !StopRequested(context); ++lba) {
    sink.StepProgress();
    if (context.visitedSectors.Contains(lba)) continue;  // a directory of a tree read already
    const uint8_t* sector = reader.Get(lba);
    if ((lba - range.start) % kDetailEvery == 0) ShowReadingSector(context, lba, range.end);
    if (!sector) {
      CountBadSector(context, badSectors);
      continue;
    }
    uint8_t rootKind = 0;
    if (ValidateRootDirectory(sector, static_cast<uint32_t>(lba), rootKind)) {
      // An empty root tells no name kind: passed over, the search goes on.
      if (!DirectoryHasEntries(sector)) continue;
      if (!wanted[rootKind]) break;  // the first root of the other kind ends the search
      if (rooted[rootKind]) continue;
      if (rootKind == ISO_NAMES && knownIsoRoot != 0 && lba != knownIsoRoot) continue;
      rooted[rootKind] = true;
      Log(context, StringWithNumber(IDS_ROOT_FOUND, static_cast<int64_t>(lba)));
      if (!AddVolumeNode(context, SearchVolumeName(rootKind), SearchVolumeStart(context, rootKind), rootKind)) break;
      Log(context, LoadString(IDS_TREE_FROM_ROOT) + SearchVolumeNameUtf8(rootKind));
      IsoVolumeInfo& volume = VolumeOfKind(context, rootKind);
      volume.Reset(rootKind);
      volume.descriptor.SetRootRecord(sector);
      SetSearchDescriptorLba(context, rootKind);
      ReadIsoTree(context, volume, 0);
      RebuiltRockRidgeTree(context, volume, rootKind);
      ++roots;
      if (allRooted()) break;
      continue;
    }
    // Up to four path tables are kept (the type L and M tables of both name kinds); the search
    // goes on after them, since the roots follow the tables.
    if (candidates.size() < kMaxCandidates) {
      PathTableCandidate candidate;
      if (FindPathTable(candidate, context, sector, static_cast<uint32_t>(lba))) {
        candidates.push_back(candidate);
        Log(context, StringWithNumber(IDS_PATH_TABLE_FOUND, static_cast<int64_t>(lba)));
      }
    }
  }
  Status(context, std::string());

  // Path tables of a name kind whose root was not found build its tree.
  int built = 0;
  if (!candidates.empty()) {
    // Of two tables that name the same root (the type L and type M copies) keep the larger.
    std::vector<PathTableCandidate> kept;
    for (const PathTableCandidate& c : candidates) {
      auto same = std::find_if(kept.begin(), kept.end(),
                               [&](const PathTableCandidate& k) { return k.rootExtent == c.rootExtent; });
      if (same == kept.end()) kept.push_back(c);
      else if (c.tableSize > same->tableSize) *same = c;
    }
    for (const PathTableCandidate& c : kept) {
      if (StopRequested(context)) break;
      if (c.tableSize <= 18) continue;
      const uint8_t nameKind = c.nameKind == JOLIET_NAMES ? JOLIET_NAMES : ISO_NAMES;
      if (!wanted[nameKind] || rooted[nameKind]) continue;
      rooted[nameKind] = true;  // one tree per name kind
      Log(context, LoadString(IDS_TREE_FROM_PATH_TABLE) + SearchVolumeNameUtf8(nameKind));
      if (!AddVolumeNode(context, SearchVolumeName(nameKind), SearchVolumeStart(context, nameKind), nameKind)) break;
      IsoVolumeInfo& volume = VolumeOfKind(context, nameKind);
      volume.Reset(nameKind);
      volume.descriptor.pathTableSize = c.tableSize;
      // The table is read in its own byte order only: the other form's LBA is left unreadable.
      volume.descriptor.lPathTableLba = c.bigEndian ? 0xFFFFFFFFu : c.tableLba;
      volume.descriptor.mPathTableLba = c.tableLba;
      SetSearchDescriptorLba(context, nameKind);
      ReadIsoTree(context, volume, 0);
      ++built;
    }
  }
  if (roots > 0) return 1;
  if (built > 0) return 2;
  Log(context, LoadString(IDS_NOTHING_FOUND));
  return 0;
}

int SearchLostFolders(ScanContext& context, int kind) {
  if (!context.currentSessionNode || StopRequested(context) || Session(context).hasUdf) return 0;
  ScanSink& sink = context.Sink();
  SessionInfo& session = Session(context);
  Status(context, LoadString(IDS_SEARCHING_BROKEN_STATUS));
  sink.SetProgressRange(0, session.length);
  sink.SetProgressStep(1);
  Log(context, LoadString(IDS_SEVERELY_CORRUPTED));
  Log(context, LoadString(IDS_SEARCHING_BROKEN));

  const SessionBounds range = SearchRange(context, 19);
  SectorRunReader reader(context, range.end);
  uint32_t badSectors = 0;
  for (uint64_t lba = range.start; lba < range.end && !StopRequested(context); ++lba) {
    sink.StepProgress();
    if (context.visitedSectors.Contains(lba)) continue;
    const uint8_t* sector = reader.Get(lba);
    if ((lba - range.start) % kDetailEvery == 0) ShowReadingSector(context, lba, range.end);
    if (!sector) {
      CountBadSector(context, badSectors);
      continue;
    }
    uint32_t size = 0;
    uint8_t dirKind = 0;
    if (!ValidateDirectory(sector, context, static_cast<uint32_t>(lba), size, dirKind)) continue;
    if ((kind == 1 || kind == 2) && dirKind != kind) {
      if (DirectoryHasEntries(sector)) break;
      continue;  // an empty directory tells no name kind: passed over, the search goes on
    }
    const bool joliet = dirKind == JOLIET_NAMES;
    const bool firstOfKind = joliet ? context.jolietNamedDirs == 1 : context.isoNamedDirs == 1;
    const bool noDescriptor = joliet ? session.svdCount == 0 : session.pvdCount == 0;
    if (firstOfKind && noDescriptor &&
        !AddVolumeNode(context, SearchVolumeName(dirKind), SearchVolumeStart(context, dirKind), dirKind))
      break;
    if (context.lostFolderCount != 0) {
      context.lostFolderCount = 0;
      if (!AddVolumeNode(context, joliet ? u"JOLIET Lost Folder" : u"ISO 9660 Lost Folder",
                         SearchVolumeStart(context, dirKind), uint8_t(dirKind + 3)))
        break;
    }
    // The lost directory's own record: the volumes of the trees read so far stay as they are.
    IsoVolumeInfo& volume = IsoVolumesOf(*context.currentSessionNode).lostVolume;
    volume.Reset(dirKind);
    volume.descriptor.SetRootRecord(sector);
    SetSearchDescriptorLba(context, dirKind);
    context.lostVolume = &volume;

    const std::string name = "DIR_" + std::to_string(lba);
    FoundEntry e;
    e.id = context.nextId + 1;
    context.nextId += 2;
    e.parentId = context.currentFsNodeId;
    e.startLba = lba;
    e.size = size;
    e.attributes = ATTR_DIRECTORY;
    e.fileSystemKind = dirKind;
    AddFoundEntry(context, e, std::u16string(name.begin(), name.end()));
    Log(context, LoadString(IDS_DIRECTORY_FOUND) + name);

    TreeWalk walk(context, volume, dirKind, false);
    walk.Push(DirectoryItem{static_cast<uint32_t>(lba), size, e.id, 0, 0});
    walk.Run();
  }
  Status(context, std::string());
  return 1;
}

void ReadOlderVolume(const uint8_t* descriptor, ScanContext& context, uint32_t lba, int kind) {
  if (StopRequested(context) || !context.currentSessionNode) return;
  IsoVolumeDescriptor d;
  if (!d.Parse(descriptor, kIsoSectorSize) || d.type != kind) return;
  if (kind == 1) {
    IsoVolumeInfo& volume = IsoVolumesOf(*context.currentSessionNode).isoVolume;
    volume.Reset(ISO_NAMES);
    volume.descriptor = d;
    volume.olderState = 1;
    if (!AddVolumeNode(context, PrimaryVolumeName(d.volumeId, sizeof d.volumeId) + u" [Old]", lba, FS_ISO9660)) return;
    ReadIsoTree(context, volume, 0);
  } else if (kind == 2) {
    const SessionInfo& s = Session(context);
    if (s.pvdRootLba == s.svdRootLba) return;
    IsoVolumeInfo& volume = IsoVolumesOf(*context.currentSessionNode).jolietVolume;
    volume.Reset(JOLIET_NAMES);
    volume.descriptor = d;
    volume.olderState = 1;
    if (!AddVolumeNode(context, JolietVolumeName(d.volumeId, sizeof d.volumeId) + u" [Old]", lba, FS_JOLIET)) return;
    ReadIsoTree(context, volume, 0);
  }
}

void ReadIsoStateTable(ScanContext& context, uint32_t lba) {
  if (!context.currentSessionNode) return;
  const uint64_t end = WalkLimit(context);
  std::vector<uint32_t> work{lba};
  std::unordered_set<uint32_t> seen{lba};
  uint32_t tables = 0;
  // A table is read no further than this many sectors.
  constexpr uint32_t kMaxTableSectors = 64;
  std::vector<uint8_t> bytes;
  while (!work.empty() && tables < kMaxStateTables && !StopRequested(context)) {
    const uint32_t tableLba = work.back();
    work.pop_back();
    ++tables;
    if (tableLba >= end) continue;
    bytes.assign(kIsoSectorSize, 0);
    if (!ReadRun(context, tableLba, 1, bytes.data())) continue;
    size_t pos = 0;
    while (!StopRequested(context)) {
      // Complete an entry head or body that passes the end of what was read from the next sector.
      auto ensure = [&](size_t need) {
        while (bytes.size() < need) {
          const uint64_t next = uint64_t{tableLba} + bytes.size() / kIsoSectorSize;
          if (next >= end || bytes.size() / kIsoSectorSize >= kMaxTableSectors) return false;
          const size_t old = bytes.size();
          bytes.resize(old + kIsoSectorSize, 0);
          if (!ReadRun(context, next, 1, bytes.data() + old)) return false;
        }
        return true;
      };
      if (!ensure(pos + 16)) break;
      const uint8_t* head = bytes.data() + pos;
      const uint32_t length = Le32(head + 8);
      const uint32_t sector = Le32(head + 12);
      // An entry shorter than its head, or longer than any entry, ends the table.
      if (length < 16 || length > kMaxStateEntryLength) break;
      if (!ensure(pos + length)) break;
      head = bytes.data() + pos;
      const uint32_t entrySector = static_cast<uint32_t>(tableLba + pos / kIsoSectorSize);

      if (context.stateEntries.size() >= kMaxStateEntries) return;
      StateEntryNode node;
      std::memcpy(node.bytes, head, std::min<size_t>(sizeof node.bytes, length));
      const bool ces = std::memcmp(head + 5, "CES", 3) == 0;
      if (!ces) {
        if (sector >= 16 && sector < end && seen.insert(sector).second) {
          node.sector = sector;
          work.push_back(sector);
        }
        context.stateEntries.push_back(node);
      } else {
        context.stateEntries.push_back(node);
        if (sector != 15) {
          const uint8_t* content = head + 16;
          const size_t contentLength = length - 16;
          if (contentLength >= 4 && (content[0] == 1 || content[0] == 2) && std::memcmp(content + 1, "CD0", 3) == 0) {
            std::vector<uint8_t> descriptor(kIsoSectorSize, 0);
            std::memcpy(descriptor.data(), content, std::min<size_t>(contentLength, kIsoSectorSize));
            ReadOlderVolume(descriptor.data(), context, entrySector, content[0]);
          } else {
            break;  // a CES entry of another content ends the table
          }
        }
      }
      pos += length;
    }
  }
}
