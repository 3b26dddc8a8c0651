#include "fs/IsoReader.h"

#include <algorithm>
#include <cstring>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/ScanSession.h"
#include "disc/VolumeProbe.h"
#include "fs/IsoReaderInternal.h"
#include "fs/IsoRecovery.h"
#include "results/FoundEntryStore.h"

namespace iso_detail {

namespace {

// Sectors per read while walking a directory.
constexpr uint32_t kDirectoryChunkSectors = 32;

// True when a directory record at `p` (34 bytes or more) looks whole: the both-byte order
// copies of its extent, data length and volume sequence number agree (ECMA-119 9.1.3, 9.1.4,
// 9.1.9) and its recording time is a time or zero (9.1.5). Bytes that only look like a record
// (a Rock Ridge PX entry holds both-byte order pairs too) seldom pass all of it.
bool PlausibleRecord(const uint8_t* p) {
  if (Le32(p + 2) != Be32(p + 6) || Le32(p + 10) != Be32(p + 14) || Le16(p + 28) != Be16(p + 30)) return false;
  const uint8_t* t = p + 18;
  if (std::all_of(t, t + 6, [](uint8_t b) { return b == 0; })) return true;
  return t[1] >= 1 && t[1] <= 12 && t[2] >= 1 && t[2] <= 31 && t[3] <= 23 && t[4] <= 59 && t[5] <= 60;
}

// The first position from `from` on where a plausible record starts; the sector's size when
// there is none.
size_t NextPlausibleRecord(const uint8_t* sector, size_t from) {
  for (size_t at = from; at + IsoDirectoryRecord::kMinLength <= kIsoSectorSize; ++at) {
    IsoDirectoryRecord r;
    if (sector[at] != 0 && r.Parse(sector + at, kIsoSectorSize - at) && r.nameLength != 0 && PlausibleRecord(sector + at))
      return at;
  }
  return kIsoSectorSize;
}

}  // namespace

IsoVolumeInfo& VolumeOfKind(ScanContext& context, uint8_t kind) {
  IsoSessionVolumes& volumes = IsoVolumesOf(*context.currentSessionNode);
  return kind == JOLIET_NAMES ? volumes.jolietVolume : volumes.isoVolume;
}

std::u16string RecordName(const IsoDirectoryRecord& record, uint8_t kind) {
  std::u16string name = kind == JOLIET_NAMES ? DecodeUtf16Be(record.name, record.nameLength)
                                             : DecodeDiscBytes(record.name, record.nameLength);
  CutVersionSuffix(name);
  return name;
}

// --- the tree walk ----------------------------------------------------------------------------

TreeWalk::TreeWalk(ScanContext& context, IsoVolumeInfo& volume, uint8_t kind, bool rockRidge)
    : m_context(context), m_volume(volume), m_kind(kind), m_rockRidge(rockRidge) {
  // Directories may lie anywhere on the medium (a later session's tree refers to the sectors of
  // earlier ones, an older state to sectors of any session): extents are checked against the
  // medium. The walk's own visited set holds only the directory sectors it read (a hash set: no
  // bitmap over the medium for each walk).
  m_bounds.start = 0;
  m_bounds.end = WalkLimit(context);
}

void TreeWalk::Run() {
  while (!m_stack.empty() && !StopRequested(m_context)) {
    const DirectoryItem item = m_stack.back();
    m_stack.pop_back();
    ReadDirectory(item);
  }
  m_stack.clear();
}

void TreeWalk::ReadDirectory(const DirectoryItem& item) {
  if (item.depth > kMaxIsoDirectoryDepth) return;
  const uint64_t extent = item.extent;
  if (m_seen.Contains(extent)) return;  // met already in this tree: a loop in the directory graph
  if (extent >= m_bounds.end) {
    ReportReadError(m_context, "Directory ", extent);
    ++m_context.lostFolderCount;
    return;
  }
  std::vector<uint8_t>& buffer = m_buffer;
  buffer.resize(size_t{kDirectoryChunkSectors} * kIsoSectorSize);
  const uint64_t available = m_bounds.end - extent;
  uint64_t total = std::max<uint64_t>(1, (item.size + kIsoSectorSize - 1) / kIsoSectorSize);
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({total, available, kDirectoryChunkSectors}));
  if (!ReadRun(m_context, extent, n, buffer.data())) {
    ReportReadError(m_context, "Directory ", extent);
    ++m_context.lostFolderCount;
    return;
  }
  if (item.check) {
    uint32_t size = 0;
    uint8_t kind = 0;
    const bool ok = item.check == 1 ? ValidateRootDirectory(buffer.data(), item.extent, kind) != 0
                                    : ValidateDirectory(buffer.data(), m_context, item.extent, size, kind) != 0;
    if (!ok) {
      ++m_context.lostFolderCount;
      return;
    }
    if (item.check == 2) total = std::max<uint64_t>(1, (uint64_t{size} + kIsoSectorSize - 1) / kIsoSectorSize);
  }
  total = std::min(total, available);

  std::vector<DirectoryItem> subdirs;
  m_pending = Pending{};
  for (uint64_t done = 0; done < total && !StopRequested(m_context);) {
    if (done > 0) {
      n = static_cast<uint32_t>(std::min<uint64_t>(total - done, kDirectoryChunkSectors));
      if (!ReadRun(m_context, extent + done, n, buffer.data())) {
        ReportReadError(m_context, "Directory ", extent);
        ++m_context.lostFolderCount;
        break;
      }
    }
    bool loop = false;
    for (uint32_t i = 0; i < n && !StopRequested(m_context); ++i) {
      const uint64_t sector = extent + done + i;
      if (m_seen.Contains(sector)) {
        loop = true;  // this run overlaps a directory read before
        break;
      }
      m_seen.Add(sector);
      m_context.visitedSectors.Add(sector);
      WalkSector(buffer.data() + size_t{i} * kIsoSectorSize, item, subdirs);
    }
    if (loop) break;
    done += n;
  }
  FlushMultiExtent();
  for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) m_stack.push_back(*it);
}

bool TreeWalk::RockRidgeOf(const IsoDirectoryRecord& record, RockRidgeInfo& info) {
  info = RockRidgeInfo{};
  if (m_spSkip < record.systemUseLength)
    ParseSystemUseArea(record.systemUse + m_spSkip, record.systemUseLength - m_spSkip, info);
  for (int hop = 0; hop < kMaxSuspContinuations && info.next.present; ++hop) {
    const SuspContinuation ce = info.next;
    info.next = SuspContinuation{};
    if (ce.lba >= m_bounds.end || ce.offset >= kIsoSectorSize || ce.length > kIsoSectorSize - ce.offset) break;
    if (m_ceLba != ce.lba) {
      m_ceSector.assign(kIsoSectorSize, 0);
      if (!ReadRun(m_context, ce.lba, 1, m_ceSector.data())) {
        m_ceLba = 0xFFFFFFFFu;
        break;
      }
      m_ceLba = ce.lba;
    }
    ParseSystemUseArea(m_ceSector.data() + ce.offset, ce.length, info);
  }
  return info.sawRockRidge;
}

void TreeWalk::FlushMultiExtent() {
  if (!m_pending.active) return;
  Pending p = std::move(m_pending);
  m_pending = Pending{};
  FoundEntry& e = p.entry;
  uint64_t total = 0;
  bool contiguous = true;
  for (size_t i = 0; i < p.lbas.size(); ++i) {
    total += p.lengths[i];
    if (i > 0) {
      const uint64_t expected = uint64_t{p.lbas[i - 1]} + (uint64_t{p.lengths[i - 1]} + kIsoSectorSize - 1) / kIsoSectorSize;
      if (p.lengths[i - 1] % kIsoSectorSize != 0 || p.lbas[i] != expected) contiguous = false;
    }
  }
  e.size = total;
  e.startLba = p.lbas.front();
  if (!contiguous) {
    if (m_context.session) {
      FragmentList f;
      f.startLba = p.lbas.front();
      for (size_t i = 0; i < p.lbas.size(); ++i) f.Add(FragmentPiece{p.lbas[i], 0, p.lengths[i], false});
      e.fragmented = m_context.session->fragments.Add(std::move(f));
    }
  }
  AddFoundEntry(m_context, e, p.name);
}

void TreeWalk::WalkSector(const uint8_t* sector, const DirectoryItem& item, std::vector<DirectoryItem>& subdirs) {
  size_t pos = 0;
  bool damaged = false;
  while (pos < kIsoSectorSize && !StopRequested(m_context)) {
    IsoDirectoryRecord r;
    const bool parsed = sector[pos] != 0 && r.Parse(sector + pos, kIsoSectorSize - pos) && r.nameLength != 0;
    if (!parsed || (item.salvage && !PlausibleRecord(sector + pos))) {
      // 6.8.1.1: the bytes after the last record of a sector are zero. A record further on
      // means damage: the records after it are taken up again, and what the damage hid (a
      // directory, maybe) is left to the lost-folder search.
      const size_t next = NextPlausibleRecord(sector, pos + 1);
      if (next < kIsoSectorSize && !damaged) {
        damaged = true;
        ++m_context.lostFolderCount;
      }
      pos = next;
      continue;
    }
    pos += r.length;
    if (r.IsSelfOrParent()) continue;

    RockRidgeInfo rr;
    std::u16string name;
    bool directory = r.IsDirectory();
    uint32_t extent = r.extentLba;
    uint8_t special = SPECIAL_NONE;
    if (m_rockRidge) {
      RockRidgeOf(r, rr);
      if (rr.relocated) continue;  // shown where its CL entry points from
      if (rr.hasChildLink) {
        directory = true;
        extent = rr.childLinkLba;
      }
      name = rr.hasName ? DecodeDiscBytes(reinterpret_cast<const uint8_t*>(rr.name.data()), rr.name.size())
                        : RecordName(r, m_kind);
      if (!directory) special = RockRidgeSpecialKind(rr);
    } else {
      name = RecordName(r, m_kind);
    }

    // Multi-extent files (9.1.6 bit 7): the parts follow each other under one name.
    if (m_pending.active && (directory || special || name != m_pending.name)) FlushMultiExtent();
    if (!directory && !special && (r.IsMultiExtent() || m_pending.active)) {
      if (!m_pending.active) {
        m_pending.active = true;
        m_pending.name = name;
        FoundEntry& e = m_pending.entry;
        e = FoundEntry{};
        e.attributes = ATTR_FILE;
        e.parentId = item.id;
        e.id = m_context.nextId++;
        e.fileSystemKind = m_kind;
        RecordingTimeToDecimal(r.recordingTime, e.modifiedTime, e.modifiedDate, &e.modifiedInstant);
      }
      m_pending.lbas.push_back(r.extentLba);
      m_pending.lengths.push_back(r.dataLength);
      if (!r.IsMultiExtent()) FlushMultiExtent();
      continue;
    }

    FoundEntry e;
    e.attributes = directory ? ATTR_DIRECTORY : ATTR_FILE;
    e.size = r.dataLength;
    e.startLba = extent;
    e.parentId = item.id;
    e.id = m_context.nextId++;
    e.fileSystemKind = m_kind;
    RecordingTimeToDecimal(r.recordingTime, e.modifiedTime, e.modifiedDate, &e.modifiedInstant);
    // A symbolic link, device, FIFO or socket has no data of its own to read: its size is the
    // length of its target (a link) or 0, and it names no extent.
    std::u16string linkTarget;
    if (special) {
      e.specialKind = special;
      e.startLba = 0;
      e.size = 0;
      if (special == SPECIAL_SYMLINK) {
        linkTarget = DecodeDiscBytes(reinterpret_cast<const uint8_t*>(rr.linkTarget.data()), rr.linkTarget.size());
        e.size = Utf16ToUtf8(linkTarget).size();
      }
    }

    RootEntryNode node;
    node.recordLength = r.length;
    node.extentLba = extent;
    node.dataLength = r.dataLength;
    std::memcpy(node.recordingTime, r.recordingTime, 7);
    node.flags = r.flags;
    node.nameLength = r.nameLength;
    node.name = name;
    node.parentId = item.id;
    node.id = e.id;
    m_volume.rootEntries.push_back(std::move(node));

    AddFoundEntry(m_context, e, name, linkTarget);
    if (directory) subdirs.push_back(DirectoryItem{extent, r.dataLength, e.id, item.depth + 1, 2});
  }
}

}  // namespace iso_detail

using namespace iso_detail;

namespace {


// Sector 0 of a root or directory: the "." record, the ".." record and the third record.
struct DirectoryHead {
  IsoDirectoryRecord dot, dotdot, third;
  bool hasThird = false;
  bool Parse(const uint8_t* sector) {
    if (!dot.Parse(sector, kIsoSectorSize) || dot.nameLength != 1 || dot.name[0] != 0) return false;
    if (!dotdot.Parse(sector + dot.length, kIsoSectorSize - dot.length)) return false;
    const size_t at = size_t{dot.length} + dotdot.length;
    hasThird = at < kIsoSectorSize && third.Parse(sector + at, kIsoSectorSize - at) && third.nameLength > 0;
    return true;
  }
  uint8_t Kind() const { return hasThird ? NameKindOf(third.name, third.nameLength) : 1; }
};

// Reads the path table of `volume` into its nodes; false when neither table could be read.
bool ReadPathTable(ScanContext& context, IsoVolumeInfo& volume) {
  SessionBounds bounds;
  bounds.end = WalkLimit(context);
  const uint32_t size = std::min(volume.pathTableSize(), kMaxPathTableBytes);
  const uint32_t wanted = (size + kIsoSectorSize - 1) / kIsoSectorSize;
  std::vector<uint8_t> table;
  auto readAt = [&](uint32_t lba) -> bool {
    if (lba >= bounds.end) return false;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(wanted, bounds.end - lba));
    table.assign(size_t{n} * kIsoSectorSize, 0);
    return ReadRun(context, lba, n, table.data());
  };
  auto firstNonZero = [&]() {
    for (size_t i = 0; i < std::min<size_t>(10, table.size()); ++i)
      if (table[i]) return true;
    return false;
  };
  bool bigEndian = false;
  if (!(readAt(volume.lPathTableLba()) && firstNonZero())) {
    if (!readAt(volume.mPathTableLba())) {
      ReportReadError(context, "Path table ", volume.mPathTableLba());
      return false;
    }
    if (!firstNonZero()) return false;
    bigEndian = true;
  }
  const size_t limit = std::min<size_t>(size, table.size());
  size_t pos = 0;
  uint32_t number = 1;
  volume.pathTableNodes.clear();
  while (pos < limit && number <= kMaxPathTableRecords) {
    IsoPathTableRecord r;
    if (!r.Parse(table.data() + pos, limit - pos, bigEndian) || r.nameLength == 0) break;
    PathTableNode node;
    node.nameLength = r.nameLength;
    node.extentLba = r.extentLba;
    node.parentNumber = r.parentNumber;
    node.number = static_cast<uint16_t>(number++);
    node.name = volume.kind == JOLIET_NAMES ? DecodeUtf16Be(r.name, r.nameLength) : DecodeDiscBytes(r.name, r.nameLength);
    volume.pathTableNodes.push_back(std::move(node));
    pos += r.totalLength;
  }
  if (context.recordPathTables) {
    if (ScanSession* session = context.session)
      (volume.kind == JOLIET_NAMES ? session->m_nPathTableB2 : session->m_nPathTableA2) = volume.lPathTableLba();
  }
  return true;
}

// The Rock Ridge SP of the root's "." record: true with its skip when SUSP and RRIP are in use.
bool RootRockRidge(ScanContext& context, IsoVolumeInfo& volume, uint8_t& skip) {
  skip = 0;
  SessionBounds bounds;
  bounds.end = WalkLimit(context);
  if (volume.rootLba() == 0 || volume.rootLba() >= bounds.end) return false;
  std::vector<uint8_t> sector(kIsoSectorSize);
  if (!ReadRun(context, volume.rootLba(), 1, sector.data())) return false;
  // The root's "." record carries the SP; the rest of the root need not pass validation (a
  // root rejected for its ".." or its copies still gives its Rock Ridge tree).
  IsoDirectoryRecord dot;
  if (!dot.Parse(sector.data(), kIsoSectorSize) || dot.nameLength != 1 || dot.name[0] != 0 ||
      (dot.extentLe != volume.rootLba() && dot.extentBe != volume.rootLba()))
    return false;
  // SUSP 5.3: SP is the first entry of the root's "." System Use area.
  RockRidgeInfo info;
  ParseSystemUseArea(dot.systemUse, dot.systemUseLength, info);
  if (!info.sawSp) return false;
  skip = info.spSkip;
  std::vector<uint8_t> ce(kIsoSectorSize);
  for (int hop = 0; hop < kMaxSuspContinuations && info.next.present && !info.sawRockRidge; ++hop) {
    const SuspContinuation c = info.next;
    info.next = SuspContinuation{};
    if (c.lba >= bounds.end || c.offset >= kIsoSectorSize || c.length > kIsoSectorSize - c.offset) break;
    if (!ReadRun(context, c.lba, 1, ce.data())) break;
    ParseSystemUseArea(ce.data() + c.offset, c.length, info);
  }
  return info.sawRockRidge;
}

void RunLostFolderSearch(ScanContext& context, uint8_t kind) { SearchLostFolders(context, kind); }

void ReadIsoTreeImpl(ScanContext& context, IsoVolumeInfo& volume, bool rockRidge) {
  context.lostFolderCount = 0;
  const uint8_t kind = volume.kind == JOLIET_NAMES ? JOLIET_NAMES : ISO_NAMES;
  bool havePathTable = false;
  if (!rockRidge && volume.pathTableSize() > 0) havePathTable = ReadPathTable(context, volume) && !volume.pathTableNodes.empty();

  TreeWalk walk(context, volume, kind, rockRidge);
  if (rockRidge) {
    uint8_t skip = 0;
    RootRockRidge(context, volume, skip);
    walk.SetSuspSkip(skip);
  }
  auto fallback = [&]() {
    if (havePathTable) ListPathTableFolders(context, volume);
    else RunLostFolderSearch(context, kind);
  };

  const uint32_t rootLba = volume.rootLba();
  const uint32_t rootSize = volume.rootSize();
  if (rootLba == 0 || rootSize == 0) return fallback();
  SessionBounds bounds;
  bounds.end = WalkLimit(context);
  std::vector<uint8_t> sector(kIsoSectorSize);
  if (rootLba >= bounds.end || !ReadRun(context, rootLba, 1, sector.data())) {
    ReportReadError(context, "Root directory ", rootLba);
    return fallback();
  }
  uint8_t rootKind = 0;
  if (ValidateRootDirectory(sector.data(), rootLba, rootKind)) {
    walk.Push(DirectoryItem{rootLba, rootSize, context.currentFsNodeId, 0, 0});
    walk.Run();
    if (context.recordPathTables) {
      if (ScanSession* session = context.session)
        (kind == JOLIET_NAMES ? session->m_nPathTableB1 : session->m_nPathTableA1) = rootLba;
    }
    if (context.lostFolderCount != 0) RunLostFolderSearch(context, kind);
    return;
  }
  // The descriptor names this root, but its "." and ".." records do not make it one: the
  // rejection is reported, and the records that still parse are kept before the path table
  // and the lost-folder search bring back what they can.
  ReportReadError(context, "Root directory ", rootLba);
  DirectoryItem root{rootLba, rootSize, context.currentFsNodeId, 0, 0};
  root.salvage = true;
  walk.Push(root);
  walk.Run();
  if (havePathTable) {
    ListPathTableFolders(context, volume, &walk);
    if (context.lostFolderCount != 0) RunLostFolderSearch(context, kind);
  } else {
    RunLostFolderSearch(context, kind);
  }
}

bool HasTreeFields(const IsoVolumeDescriptor& d) {
  return d.pathTableSize || d.volumeSpaceSize || d.logicalBlockSize || d.root.length;
}

void FallBackToSearch(ScanContext& context, int kind) {
  if (SearchIsoRoots(context, kind) == 0) SearchLostFolders(context, kind);
}

// Identification saw ISO 9660 descriptors in the session but no primary one (ECMA-119 8.4: every
// volume has one): its sector at the probe base + 16 could not be read or was not a primary
// descriptor. It is reported as an unreadable primary descriptor, and the searches rebuild the
// primary tree (both trees when no supplementary descriptor will give the Joliet one).
void MissingPrimaryVolume(ScanContext& context) {
  const SessionInfo& s = Session(context);
  const uint64_t base = s.probeBase >= s.startLba && (s.endLba <= s.startLba || s.probeBase < s.endLba)
                            ? s.probeBase
                            : s.startLba;
  ReportReadError(context, "PVD ", base + 16);
  FallBackToSearch(context, s.svdCount > 0 ? 1 : 0);
}

void ReadPrimaryVolume(ScanContext& context) {
  SessionInfo& s = Session(context);
  const uint32_t lba = s.pvdLbas[0];
  std::vector<uint8_t> sector(kIsoSectorSize);
  IsoVolumeDescriptor d;
  if (!ReadRun(context, lba, 1, sector.data()) || !d.Parse(sector.data(), sector.size()) || d.type != 1) {
    ReportReadError(context, "PVD ", lba);
    FallBackToSearch(context, 1);
    return;
  }
  IsoVolumeInfo& volume = IsoVolumesOf(*context.currentSessionNode).isoVolume;
  volume.Reset(ISO_NAMES);
  volume.descriptor = d;
  std::u16string name = PrimaryVolumeName(d.volumeId, sizeof d.volumeId);
  if (!AddVolumeNode(context, name.empty() ? u"ISO Volume" : name, lba, FS_ISO9660)) return;
  context.recordPathTables = 1;
  if (HasTreeFields(d)) {
    ReadIsoTree(context, volume, 0);
    ReadRockRidgeTree(context, volume, name.empty() ? u"RockRidge Volume" : name, lba);
  }
  context.recordPathTables = 0;
}

// The supplementary descriptors of the session: the first with a Joliet escape sequence is the
// Joliet volume (UCS-2 names); the first without one (an ISO 9660:1999 enhanced descriptor, or
// one of another character set) is read with 8-bit names as the primary volume is, when its
// tree is not the primary's.
void ReadSupplementaryVolumes(ScanContext& context) {
  SessionInfo& s = Session(context);
  const uint32_t count = std::min<uint32_t>(s.svdCount, 8);
  std::vector<uint8_t> sector(kIsoSectorSize);
  IsoVolumeDescriptor joliet, enhanced;
  uint32_t jolietLba = 0, enhancedLba = 0;
  bool haveJoliet = false, haveEnhanced = false, failed = false;
  uint32_t failedLba = 0;
  for (uint32_t i = 0; i < count && !(haveJoliet && haveEnhanced); ++i) {
    IsoVolumeDescriptor d;
    if (!ReadRun(context, s.svdLbas[i], 1, sector.data()) || !d.Parse(sector.data(), sector.size()) || d.type != 2) {
      if (!failed) failed = true, failedLba = s.svdLbas[i];
      continue;
    }
    if (d.HasJolietEscape()) {
      if (!haveJoliet) joliet = d, jolietLba = s.svdLbas[i], haveJoliet = true;
    } else if (!haveEnhanced) {
      enhanced = d, enhancedLba = s.svdLbas[i], haveEnhanced = true;
    }
  }
  // A descriptor that cannot be read may have been the Joliet one: while no other is, the
  // searches look for its tree.
  if (failed && !haveJoliet) {
    ReportReadError(context, "SVD ", failedLba);
    FallBackToSearch(context, 2);
  }
  IsoSessionVolumes& volumes = IsoVolumesOf(*context.currentSessionNode);
  const IsoVolumeInfo& primary = volumes.isoVolume;
  const uint32_t primaryRoot = primary.kind && primary.rootLba() ? primary.rootLba() : s.pvdRootLba;
  if (haveJoliet && !StopRequested(context)) {
    IsoVolumeInfo& volume = volumes.jolietVolume;
    volume.Reset(JOLIET_NAMES);
    volume.descriptor = joliet;
    if (primaryRoot != joliet.root.extentLba) {  // else the same tree as the primary volume
      std::u16string name = JolietVolumeName(joliet.volumeId, sizeof joliet.volumeId);
      if (AddVolumeNode(context, name.empty() ? u"JOLIET Volume" : name, jolietLba, FS_JOLIET)) {
        context.recordPathTables = 1;
        if (HasTreeFields(joliet)) ReadIsoTree(context, volume, 0);
        context.recordPathTables = 0;
      }
    }
  }
  if (haveEnhanced && !StopRequested(context) && enhanced.root.extentLba != primaryRoot &&
      (!haveJoliet || enhanced.root.extentLba != joliet.root.extentLba) && HasTreeFields(enhanced)) {
    IsoVolumeInfo& volume = volumes.enhancedVolume;
    volume.Reset(ISO_NAMES);
    volume.descriptor = enhanced;
    const std::u16string name = PrimaryVolumeName(enhanced.volumeId, sizeof enhanced.volumeId);
    if (AddVolumeNode(context, name.empty() ? Utf8ToUtf16(LoadString(IDS_ENHANCED_VOLUME)) : name, enhancedLba,
                      FS_ISO9660))
      ReadIsoTree(context, volume, 0);
  }
}

void ReadBootRecord(ScanContext& context) {
  const uint64_t medium = WalkLimit(context);
  std::vector<uint8_t> sector(kIsoSectorSize);
  IsoBootRecord boot;
  if (!ReadRun(context, kBootRecordLba, 1, sector.data()) || !boot.Parse(sector.data(), sector.size())) {
    ReportReadError(context, "BVD ", kBootRecordLba);
    return;
  }
  ElToritoScratch& t = IsoVolumesOf(*context.currentSessionNode).elTorito;
  t = ElToritoScratch{};
  t.recordType = boot.type;
  std::memcpy(t.standardId, boot.standardId, 5);
  t.version = boot.version;
  std::memcpy(t.bootSystemId, boot.bootSystemId, 32);
  t.catalogLba = boot.catalogLba;
  if (!AddVolumeNode(context, u"Bootable Disc", kBootRecordLba, boot.type)) return;
  const int64_t bootNode = context.currentFsNodeId;
  if (boot.catalogLba >= medium || !ReadRun(context, boot.catalogLba, 1, sector.data())) {
    ReportReadError(context, "BVD ", boot.catalogLba);
    return;
  }
  ElToritoCatalog catalog;
  catalog.Parse(sector.data(), sector.size());
  t.headerId = catalog.headerId;
  t.platformId = catalog.platformId;
  std::memcpy(t.idString, catalog.idString, 24);
  t.checksum = catalog.checksum;
  t.bootIndicator = catalog.bootIndicator;
  t.bootMediaType = catalog.bootMediaType;
  t.loadLba = catalog.loadLba;

  FoundEntry cat;
  cat.attributes = ATTR_FILE;
  cat.startLba = boot.catalogLba;
  cat.size = kIsoSectorSize;
  cat.parentId = bootNode;
  cat.id = context.nextId++;
  AddFoundEntry(context, cat, u"BootCatalog.cat");

  if (catalog.loadLba >= medium) return;  // the boot image would lie beyond the medium
  std::u16string name;
  for (uint8_t c : catalog.idString)
    if (c) name.push_back(char16_t(c));
  name = name.empty() ? u"BootImage.img" : name + u".img";
  FoundEntry image;
  image.attributes = ATTR_FILE;
  image.startLba = catalog.loadLba;
  image.size = ElToritoCatalog::BootImageSize(catalog.bootMediaType);
  image.parentId = bootNode;
  image.id = context.nextId++;
  AddFoundEntry(context, image, name);
}

}  // namespace

void ReadIsoTree(ScanContext& context, IsoVolumeInfo& volume, int rockRidge) {
  if (!context.currentSessionNode) return;
  ReadIsoTreeImpl(context, volume, rockRidge != 0);
}

void ReadIsoDirectory(ScanContext& context, RootEntryNode& directoryNode, uint8_t kind, int rockRidge) {
  if (!context.currentSessionNode) return;
  IsoVolumeInfo& volume = VolumeOfKind(context, kind);
  TreeWalk walk(context, volume, kind == JOLIET_NAMES ? JOLIET_NAMES : ISO_NAMES, rockRidge != 0);
  if (rockRidge) {
    uint8_t skip = 0;
    RootRockRidge(context, volume, skip);
    walk.SetSuspSkip(skip);
  }
  walk.Push(DirectoryItem{directoryNode.extentLba, directoryNode.dataLength, directoryNode.id, 1, 2});
  walk.Run();
}

void ListPathTableFolders(ScanContext& context, IsoVolumeInfo& volume) { ListPathTableFolders(context, volume, nullptr); }

void iso_detail::ListPathTableFolders(ScanContext& context, IsoVolumeInfo& volume, const TreeWalk* skip) {
  if (!context.currentSessionNode) return;
  const uint8_t kind = volume.kind == JOLIET_NAMES ? JOLIET_NAMES : ISO_NAMES;
  TreeWalk walk(context, volume, kind, false);
  std::vector<DirectoryItem> items;
  for (size_t i = 1; i < volume.pathTableNodes.size() && !StopRequested(context); ++i) {
    const PathTableNode& node = volume.pathTableNodes[i];
    if (node.parentNumber != 1) continue;
    if (skip && skip->Contains(node.extentLba)) continue;  // listed from the root's own records
    FoundEntry e;
    e.attributes = ATTR_DIRECTORY;
    e.size = kIsoSectorSize;
    e.startLba = node.extentLba;
    e.parentId = context.currentFsNodeId;
    e.id = context.nextId++;
    e.fileSystemKind = kind;
    AddFoundEntry(context, e, node.name);
    items.push_back(DirectoryItem{node.extentLba, kIsoSectorSize, e.id, 1, 2});
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) walk.Push(*it);
  walk.Run();
}

int ValidateRootDirectory(const uint8_t* sector, uint32_t lba, uint8_t& kindOut) {
  kindOut = 1;
  DirectoryHead h;
  if (!h.Parse(sector)) return 0;
  const IsoDirectoryRecord& a = h.dot;
  const IsoDirectoryRecord& b = h.dotdot;
  if (a.extentLe != lba || a.extentLe != a.extentBe || b.extentLe != b.extentBe || a.extentLe != b.extentLe) return 0;
  const bool ownCopies = a.dataLengthLe == a.dataLengthBe && b.dataLengthLe == b.dataLengthBe;
  const bool crossCopies = a.dataLengthLe == b.dataLengthLe && a.dataLengthBe == b.dataLengthBe;
  if (!ownCopies && !crossCopies) return 0;
  kindOut = h.Kind();
  return 1;
}

int ValidateDirectory(const uint8_t* sector, ScanContext& context, uint32_t lba, uint32_t& sizeOut, uint8_t& kindOut) {
  sizeOut = 0;
  kindOut = 1;
  DirectoryHead h;
  if (!h.Parse(sector)) return 0;
  const IsoDirectoryRecord& a = h.dot;
  const IsoDirectoryRecord& b = h.dotdot;
  if (a.extentLe != lba || a.extentLe != a.extentBe || b.extentLe != b.extentBe) return 0;
  if (a.dataLengthLe != a.dataLengthBe || b.dataLengthLe != b.dataLengthBe) return 0;
  sizeOut = a.dataLengthLe;
  kindOut = h.Kind();
  if (kindOut == JOLIET_NAMES) ++context.jolietNamedDirs;
  else ++context.isoNamedDirs;
  return 1;
}

bool iso_detail::DirectoryHasEntries(const uint8_t* sector) {
  DirectoryHead h;
  return h.Parse(sector) && h.hasThird;
}

int DetectRockRidge(ScanContext& context, IsoVolumeInfo& volume) {
  uint8_t skip = 0;
  return RootRockRidge(context, volume, skip) ? 1 : 0;
}

void iso_detail::ReadRockRidgeTree(ScanContext& context, IsoVolumeInfo& volume, const std::u16string& name,
                                   uint64_t startLba) {
  if (StopRequested(context) || !DetectRockRidge(context, volume)) return;
  const IsoVolumeDescriptor descriptor = volume.descriptor;
  const uint8_t kind = volume.kind;
  const int32_t olderState = volume.olderState;
  volume.Reset(kind);
  volume.descriptor = descriptor;
  volume.olderState = olderState;
  if (AddVolumeNode(context, name, startLba, FS_ROCK_RIDGE)) ReadIsoTree(context, volume, 1);
}

void ReadIsoVolumes(ScanContext& context) {
  if (!context.currentSessionNode) return;
  SessionInfo& s = Session(context);
  const SessionBounds bounds = Bounds(context);
  // One bitmap per session: kept across the data tracks of a session.
  if (context.visitedSectors.First() != bounds.start || context.visitedSectors.End() != bounds.end ||
      context.visitedSectors.Empty())
    context.visitedSectors.Reset(bounds.start, bounds.end);

  // Descriptors other than the primary one tell an ISO 9660 volume whose primary descriptor is
  // damaged; with none at all the medium is blank or corrupt.
  const bool otherDescriptors = s.svdCount > 0 || s.hasTerminator || s.hasBootRecord;
  if (s.pvdCount == 0 && !otherDescriptors && !s.hasUdf) {
    bool search = context.advancedSearch != 0;
    if (!search)
      search = context.askYesNo
                   ? context.askYesNo(IDS_ADVANCED_SCAN)
                   : context.Prompter().Ask(LoadString(IDS_ADVANCED_SCAN), PROMPT_YESNO, PROMPT_QUESTION) == ANSWER_YES;
    if (search) {
      context.advancedSearch = 1;
      if (SearchIsoRoots(context, 0) == 0) SearchLostFolders(context, 0);
    }
  } else {
    if (s.pvdCount > 0 && !StopRequested(context)) ReadPrimaryVolume(context);
    else if (s.pvdCount == 0 && otherDescriptors && !StopRequested(context)) MissingPrimaryVolume(context);
    if (s.svdCount > 0 && !StopRequested(context)) ReadSupplementaryVolumes(context);
    if (s.hasBootRecord && s.bootRecordLba == kBootRecordLba && !StopRequested(context)) ReadBootRecord(context);
  }

  // Older volume states: the table is walked once per scan.
  const DriveInfo* drive = context.session ? context.session->SelectedDrive() : nullptr;
  if (drive && drive->stateTableMarked && context.stateEntries.empty() && !StopRequested(context))
    ReadIsoStateTable(context, drive->stateTableLba);
  ShowTotals(context);
  Status(context, std::to_string(context.entryCount) + " " + LoadString(IDS_ENTRIES_FOUND));
}
