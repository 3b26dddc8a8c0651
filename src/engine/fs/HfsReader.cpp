#include "fs/HfsReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/ByteOrder.h"
#include "base/SectorFormat.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/ReaderSupport.h"
#include "disc/ScanSession.h"
#include "disc/VolumeProbe.h"
#include "results/FoundEntryStore.h"

namespace {

constexpr uint64_t kSector = kPlainSectorSize;
// A node that cannot be read is tried this many times.
constexpr int kNodeReadTries = 6;
// Seconds from the HFS epoch (1904-01-01) to 1970-01-01.
constexpr int64_t kHfsEpochToUnix = 2082844800;
// The fork type of a data fork in the extents overflow file's keys (TN1150 "Extents Overflow File").
constexpr uint8_t kDataFork = 0x00;
// The guess of a node size looks at this many 4,096-byte steps of the catalog file.
constexpr uint64_t kGuessSteps = 4096;
constexpr uint32_t kGuessStepBytes = 4096;
// Without a header, the advanced scan ends this many nodes after a last leaf (one with a back
// link and no forward link).
constexpr uint64_t kNodesAfterLastLeaf = 20;
// The advanced scan alternates its status text every so many nodes.
constexpr uint64_t kStatusEvery = 256;
// A volume name cut to what the session's label holds.
constexpr size_t kLabelUnits = 63;

ScanContext& Context(HfsReader& hr) { return *hr.scanContext; }
bool Plus(const HfsReader& hr) { return hr.hfsKind == HFS_KIND_PLUS || hr.hfsKind == HFS_KIND_X; }
uint64_t MediumBytes(HfsReader& hr) { return reader::WalkLimit(Context(hr)) * kSector; }

// --- reading ------------------------------------------------------------------------------------

// Reads `length` bytes of the medium from byte `byte` into `out`. A read that is not in the sectors
// read last reads ahead a run of sectors up to `runEnd` (a medium byte: the end of the run of the
// fork the bytes belong to); when that fails, the sectors that hold the bytes are read alone,
// `tries` times at most.
bool ReadMedium(HfsReader& hr, uint64_t byte, size_t length, uint8_t* out, uint64_t runEnd, int tries) {
  if (length == 0) return true;
  ScanContext& c = Context(hr);
  const uint64_t limit = reader::WalkLimit(c);
  const uint64_t first = byte / kSector;
  const uint64_t last = (byte + length - 1) / kSector;
  if (byte + length < byte || last >= limit) return false;
  const uint64_t count = last - first + 1;
  auto copyOut = [&] {
    std::memcpy(out, hr.cache.data() + (first - hr.cacheFirst) * kSector + byte % kSector, length);
    return true;
  };
  if (hr.cacheCount && first >= hr.cacheFirst && last < hr.cacheFirst + hr.cacheCount) return copyOut();
  hr.cacheCount = 0;
  const uint64_t runEndSector = std::min(limit, (std::max(runEnd, byte + length) + kSector - 1) / kSector);
  const uint64_t ahead = std::max<uint64_t>(count, std::min<uint64_t>(runEndSector - first, reader::RunSectors(c)));
  if (ahead > count) {
    hr.cache.resize(ahead * kSector);
    if (reader::ReadRun(c, first, static_cast<uint32_t>(ahead), hr.cache.data())) {
      hr.cacheFirst = first;
      hr.cacheCount = ahead;
      return copyOut();
    }
  }
  hr.cache.resize(count * kSector);
  for (int t = 0; t < tries && !reader::StopRequested(c); ++t) {
    if (reader::ReadRun(c, first, static_cast<uint32_t>(count), hr.cache.data())) {
      hr.cacheFirst = first;
      hr.cacheCount = count;
      return copyOut();
    }
  }
  return false;
}

// Reads `length` bytes of a fork from `offset`, across its runs.
bool ReadFork(HfsReader& hr, const HfsFork& fork, uint64_t offset, size_t length, uint8_t* out, int tries) {
  size_t done = 0;
  while (done < length) {
    uint64_t byte = 0, contiguous = 0;
    if (!fork.Locate(offset + done, byte, contiguous)) return false;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(length - done, contiguous));
    if (!ReadMedium(hr, byte, take, out + done, byte + contiguous, tries)) return false;
    done += take;
  }
  return true;
}

// The sector and in-sector offset of byte `offset` of a fork (0, 0 when the fork does not reach it).
void PlaceOf(const HfsFork& fork, uint64_t offset, uint64_t& sector, uint32_t& inSector) {
  uint64_t byte = 0, contiguous = 0;
  if (!fork.Locate(offset, byte, contiguous)) byte = 0;
  sector = byte / kSector;
  inSector = static_cast<uint32_t>(byte % kSector);
}

// --- extents ----------------------------------------------------------------------------------

// The extents overflow file's records, by file id and fork type (made on first use): its leaf
// chain walked once, each node at most once.
void IndexOverflow(HfsReader& hr) {
  if (hr.overflowIndexed) return;
  hr.overflowIndexed = true;
  const HfsBTreeHeader& h = hr.extentsHeader;
  if (!hr.extentsHeaderRead || !IsHfsNodeSize(h.nodeSize)) return;
  uint64_t bound = hr.extentsExtents.mapped / h.nodeSize;
  if (h.totalNodes) bound = std::min<uint64_t>(bound, h.totalNodes);
  std::vector<bool> visited(static_cast<size_t>(bound));
  std::vector<uint8_t> node(h.nodeSize);
  for (uint64_t n = h.firstLeafNode; n != 0 && n < bound && !visited[n] && !reader::StopRequested(Context(hr));) {
    visited[n] = true;
    if (!ReadFork(hr, hr.extentsExtents, n * h.nodeSize, h.nodeSize, node.data(), kNodeReadTries)) break;
    const HfsNodeRecords records(node.data(), h.nodeSize);
    if (!records.Descriptor().IsLeaf()) break;
    for (size_t i = 0; i < records.Count(); ++i) {
      size_t begin = 0, end = 0;
      if (!records.Span(i, begin, end)) continue;
      HfsExtentsOverflowRecord r;
      const bool ok = Plus(hr) ? r.ParseHfsPlus(node.data() + begin, end - begin)
                               : r.ParseHfs(node.data() + begin, end - begin);
      if (ok && r.extents.count) hr.overflow[uint64_t{r.fileId} << 8 | r.forkType].push_back(r);
    }
    n = records.Descriptor().fLink;
  }
}

const HfsExtentsOverflowRecord* FindOverflow(HfsReader& hr, uint32_t fileId, uint8_t forkType, uint64_t startBlock) {
  IndexOverflow(hr);
  const auto it = hr.overflow.find(uint64_t{fileId} << 8 | forkType);
  if (it == hr.overflow.end()) return nullptr;
  for (const HfsExtentsOverflowRecord& r : it->second)
    if (r.startBlock == startBlock) return &r;
  return nullptr;
}

// The runs of `bytes` of a fork: the extents of its record, then (with `overflow`) those of the
// extents overflow file's records that go on from the block where the previous ones ended. A
// run ends at the medium's end, and the fork at its size: what the extents do not reach is not
// mapped.
HfsFork ForkOf(HfsReader& hr, uint32_t fileId, uint8_t forkType, const HfsExtentRecord& record, uint64_t bytes,
               bool overflow) {
  HfsFork fork;
  const uint64_t limit = MediumBytes(hr);
  const uint64_t wanted = std::min(bytes, limit);
  uint64_t blocks = 0;
  bool open = fork.mapped < wanted;
  auto add = [&](const HfsExtentRecord& r) {
    for (size_t i = 0; i < r.count && open; ++i) {
      const HfsExtent& x = r.extents[i];
      blocks += x.blockCount;
      const uint64_t at = hr.allocationStart + uint64_t{x.startBlock} * hr.blockSize;
      uint64_t length = std::min(uint64_t{x.blockCount} * hr.blockSize, wanted - fork.mapped);
      if (at >= limit) {
        open = false;
        break;
      }
      if (length > limit - at) {
        length = limit - at;
        open = false;
      }
      fork.Add(at, length);
      if (fork.mapped >= wanted) open = false;
    }
  };
  add(record);
  while (overflow && open) {
    const HfsExtentsOverflowRecord* next = FindOverflow(hr, fileId, forkType, blocks);
    if (!next) break;
    add(next->extents);
  }
  return fork;
}

// --- the volume and its B-tree headers ---------------------------------------------------------

// The header node of a B-tree at the start of `fork`: its descriptor says it is one and its
// node size is one this reader takes.
bool ReadBTreeHeader(HfsReader& hr, const HfsFork& fork, HfsBTreeHeader& header) {
  uint8_t node[kHfsMinNodeSize] = {};
  if (!ReadFork(hr, fork, 0, sizeof node, node, 1)) return false;
  HfsNodeDescriptor d;
  d.Parse(node);
  HfsBTreeHeader h;
  if (d.kind != HfsNodeDescriptor::kHeaderNode || !h.Parse(node, sizeof node) || !IsHfsNodeSize(h.nodeSize))
    return false;
  header = h;
  return true;
}

void ReadExtentsHeader(HfsReader& hr) {
  uint64_t sector = 0;
  PlaceOf(hr.extentsExtents, 0, sector, hr.extentsHeaderOffset);
  hr.extentsHeaderSector = static_cast<uint32_t>(sector);
  if (hr.recordInSession) reader::CurrentSession(Context(hr)).hfsExtentsHeaderSector = hr.extentsHeaderSector;
  hr.extentsHeaderRead = ReadBTreeHeader(hr, hr.extentsExtents, hr.extentsHeader);
}

void ReadCatalogHeader(HfsReader& hr) {
  uint64_t sector = 0;
  PlaceOf(hr.catalogExtents, 0, sector, hr.catalogHeaderOffset);
  hr.catalogHeaderSector = static_cast<uint32_t>(sector);
  HfsBTreeHeader h;
  if (ReadBTreeHeader(hr, hr.catalogExtents, h)) {
    hr.rootNode = h.rootNode;
    hr.leafRecords = h.leafRecords;
    hr.firstLeafNode = h.firstLeafNode;
    hr.lastLeafNode = h.lastLeafNode;
    hr.nodeSize = h.nodeSize;
    hr.maxKeyLength = h.maxKeyLength;
    hr.totalNodes = h.totalNodes;
    hr.freeNodes = h.freeNodes;
  }
  if (hr.recordInSession) {
    SessionInfo& s = reader::CurrentSession(Context(hr));
    s.hfsCatalogHeaderSector = hr.catalogHeaderSector;
    s.hfsNodeSize = hr.nodeSize;
  }
}

// The first 512-byte block of a file whose first extent starts at allocation block `start`.
uint64_t FileStart(const HfsReader& hr, const HfsExtentRecord& r) {
  return r.count ? (hr.allocationStart + uint64_t{r.extents[0].startBlock} * hr.blockSize) / 512 : 0;
}

void ReadHfsPlusHeader(HfsReader& hr) {
  const HfsPlusVolumeHeader& vh = hr.volumeHeader;
  hr.blockSize = vh.blockSize;
  hr.blocksPer512 = static_cast<uint16_t>(std::min<uint32_t>(vh.blockSize / 512, UINT16_MAX));
  hr.allocationStart = hr.partitionStart * 512;
  // TN1150: the extents overflow file's own extents are all in the volume header.
  hr.extentsExtents = ForkOf(hr, kHfsExtentsFileId, kDataFork, vh.extentsFile.extents, vh.extentsFile.logicalSize, false);
  hr.extentsFileStart = FileStart(hr, vh.extentsFile.extents);
  ReadExtentsHeader(hr);
  hr.catalogExtents = ForkOf(hr, kHfsCatalogFileId, kDataFork, vh.catalogFile.extents, vh.catalogFile.logicalSize, true);
  hr.catalogFileStart = FileStart(hr, vh.catalogFile.extents);
  ReadCatalogHeader(hr);
}

void ReadHfsMdb(HfsReader& hr) {
  const HfsMasterDirectoryBlock& m = hr.mdb;
  hr.blockSize = m.drAlBlkSiz;
  hr.blocksPer512 = static_cast<uint16_t>(std::min<uint32_t>(m.drAlBlkSiz / 512, UINT16_MAX));
  // Allocation block 0 lies drAlBlSt 512-byte blocks into the volume (Inside Macintosh: Files 2-54).
  hr.allocationStart = (hr.partitionStart + m.drAlBlSt) * 512;
  hr.extentsExtents = ForkOf(hr, kHfsExtentsFileId, kDataFork, m.drXTExtRec, m.drXTFlSize, false);
  hr.extentsFileStart = FileStart(hr, m.drXTExtRec);
  ReadExtentsHeader(hr);
  hr.catalogExtents = ForkOf(hr, kHfsCatalogFileId, kDataFork, m.drCTExtRec, m.drCTFlSize, true);
  hr.catalogFileStart = FileStart(hr, m.drCTExtRec);
  ReadCatalogHeader(hr);
}

// A volume header or master directory block at `p` (512 bytes): read on when it is one.
bool TakeVolumeHeader(HfsReader& hr, const uint8_t* p) {
  const uint16_t signature = Be16(p);
  SessionInfo& s = reader::CurrentSession(Context(hr));
  if ((signature == kHfsPlusSignature || signature == kHfsxSignature) &&
      hr.volumeHeader.Parse(p, HfsPlusVolumeHeader::kSize)) {
    hr.hfsKind = signature == kHfsPlusSignature ? HFS_KIND_PLUS : HFS_KIND_X;
    if (hr.recordInSession) {
      s.hfsKind = hr.hfsKind;
      s.hfsBlockSize = hr.volumeHeader.blockSize;
      s.hfsTotalBlocks = hr.volumeHeader.totalBlocks;
    }
    ReadHfsPlusHeader(hr);
    return true;
  }
  if (signature == kHfsSignature && hr.mdb.Parse(p, HfsPlusVolumeHeader::kSize)) {
    hr.hfsKind = HFS_KIND_HFS;
    if (hr.recordInSession) {
      s.hfsKind = hr.hfsKind;
      s.hfsBlockSize = hr.mdb.drAlBlkSiz;
      s.hfsTotalBlocks = hr.mdb.drNmAlBlks;
    }
    ReadHfsMdb(hr);
    return true;
  }
  return false;
}

// The volume header (or master directory block) 1,024 bytes into the partition, else its
// alternate 1,024 bytes before the partition's end (a partition of unknown length ends with the
// session). Nothing outside the session is read.
bool FindHfsVolumeHeader(HfsReader& hr) {
  ScanContext& c = Context(hr);
  const reader::SessionBounds bounds = reader::Bounds(c);
  const uint64_t start = hr.partitionStart;
  hr.hfsKind = HFS_KIND_NONE;
  hr.partitionSector = static_cast<uint32_t>(std::min<uint64_t>(start / 4, UINT32_MAX));
  hr.partitionOffset = static_cast<uint32_t>(start % 4) * 512;
  if (start / 4 >= bounds.end || start / 4 < bounds.start) return false;
  uint8_t block[HfsPlusVolumeHeader::kSize];
  const uint64_t headerByte = start * 512 + kHfsVolumeHeaderOffset;
  if (ReadMedium(hr, headerByte, sizeof block, block, 0, 1) && TakeVolumeHeader(hr, block)) return true;
  uint64_t end = bounds.end * 4;
  if (hr.partitionLength) end = std::min(end, start + hr.partitionLength);
  if (end * 512 < headerByte + 2 * sizeof block) return false;
  const uint64_t alternate = end * 512 - kHfsVolumeHeaderOffset;
  return ReadMedium(hr, alternate, sizeof block, block, 0, 1) && TakeVolumeHeader(hr, block);
}

// --- entries ----------------------------------------------------------------------------------

void AddHfsNode(HfsReader& hr, const std::u16string& name) {
  if (hr.nodeAdded) return;
  ScanContext& c = Context(hr);
  if (hr.recordInSession) reader::CurrentSession(c).hfsPartitionSector = hr.partitionSector;
  reader::AddVolumeNode(c, name.empty() ? Utf8ToUtf16(LoadString(IDS_HFS_VOLUME)) : name, hr.partitionSector, FS_HFS);
  hr.fsNodeId = c.currentFsNodeId;
  hr.nodeAdded = 1;
  reader::ShowTotals(c);
}

// The volume's node as "Lost HFS Disc", unless the volume has its node already.
void AddLostNode(HfsReader& hr) {
  if (hr.nodeAdded) return;
  hr.lost = 1;
  AddHfsNode(hr, Utf8ToUtf16(LoadString(IDS_LOST_HFS_DISC)));
}

// Where a file's data fork lies: one run as the entry's start sector and offset, more runs (or
// fewer bytes than its size) as a fragment list. A fork whose extents could not all be found is
// logged; saving it then reports it partial.
void PlaceFile(HfsReader& hr, const HfsCatalogEntry& record, FoundEntry& entry) {
  ScanContext& c = Context(hr);
  const HfsFork fork = ForkOf(hr, record.id, kDataFork, record.dataExtents, record.dataSize, true);
  if (!fork.runs.empty()) {
    entry.startLba = fork.runs.front().mediumByte / kSector;
    entry.dataOffset = fork.runs.front().mediumByte % kSector;
  }
  const bool whole = fork.mapped >= record.dataSize;
  if (fork.runs.size() <= 1 && whole) return;
  FragmentList list;
  list.startLba = entry.startLba;
  for (const HfsForkRun& run : fork.runs)
    list.Add(FragmentPiece{run.mediumByte / kSector, static_cast<uint32_t>(run.mediumByte % kSector), run.length, false});
  if (c.session) entry.fragmented = c.session->fragments.Add(std::move(list));
  if (!whole) reader::Log(c, LoadString(IDS_HFS_EXTENTS_MISSING) + Utf16ToUtf8(record.name));
}

void AddCatalogEntry(HfsReader& hr, HfsCatalogEntry& record, uint64_t nodeSector) {
  ScanContext& c = Context(hr);
  for (char16_t& ch : record.name)
    if (ch < 0x20) ch = u' ';
  if (record.parentId == kHfsRootParentId) {
    // The root folder: its name is the volume's.
    if (hr.nodeAdded) return;
    const std::u16string label = record.name.substr(0, kLabelUnits);
    if (hr.recordInSession) SetText(reader::CurrentSession(c).volumeLabel, label);
    AddHfsNode(hr, label);
    return;
  }
  // Ids below the first user id belong to the volume's own files; an id met before is a second
  // record of the same folder or file (a stale copy in a node the advanced scan found).
  if (record.id < kHfsFirstUserCatalogNodeId || !hr.givenIds.insert(record.id).second) return;
  AddLostNode(hr);  // without the root's record before it, the entry goes under "Lost HFS Disc"

  FoundEntry e;
  e.parentId = record.parentId == kHfsRootFolderId ? hr.fsNodeId : hr.idBase + record.parentId;
  e.id = hr.idBase + record.id;
  const uint32_t date = record.modifyDate ? record.modifyDate : record.createDate;
  e.modifiedTime = date;
  // HFS+ dates are GMT (TN1150 "HFS Plus Dates"); HFS dates are the local time of the Mac that
  // wrote them, and keep no instant.
  if (Plus(hr) && date) e.modifiedInstant = int64_t{date} - kHfsEpochToUnix;
  e.fileSystemKind = FS_HFS;
  if (record.kind == HfsCatalogEntry::Kind::Folder) {
    e.attributes = ATTR_DIRECTORY;
    e.startLba = nodeSector;
  } else {
    e.attributes = ATTR_FILE;
    e.size = record.dataSize;
    PlaceFile(hr, record, e);
  }
  hr.maxId = std::max(hr.maxId, e.id);
  if (record.parentId != kHfsRootFolderId) hr.maxId = std::max(hr.maxId, e.parentId);
  reader::AddFoundEntry(c, e, record.name);
}

// The records of one leaf node. A node whose records are all empty sets emptyNode (at the first
// leaf the volume is shown as lost).
void HandleLeafRecords(HfsReader& hr, const uint8_t* node, uint64_t sector, bool firstLeaf) {
  const HfsNodeRecords records(node, hr.nodeSize);
  size_t empty = 0;
  for (size_t i = 0; i < records.Count() && !reader::StopRequested(Context(hr)); ++i) {
    size_t begin = 0, end = 0;
    if (records.Offset(i) == 0) {
      ++empty;
      continue;
    }
    if (!records.Span(i, begin, end)) continue;
    HfsCatalogEntry record;
    const HfsRecordParse parsed = Plus(hr) ? ParseHfsPlusCatalogRecord(node + begin, end - begin, record)
                                           : ParseHfsCatalogRecord(node + begin, end - begin, record);
    if (parsed == HfsRecordParse::Empty) ++empty;
    if (parsed == HfsRecordParse::Entry) AddCatalogEntry(hr, record, sector);
  }
  if (records.Count() > 0 && empty == records.Count()) {
    hr.emptyNode = 1;
    if (firstLeaf) AddLostNode(hr);
  }
}

// --- the catalog --------------------------------------------------------------------------------

// Nodes of the catalog: as many as its runs hold, at most the header's count.
uint64_t CatalogNodes(const HfsReader& hr) {
  if (!hr.nodeSize) return 0;
  const uint64_t held = hr.catalogExtents.mapped / hr.nodeSize;
  return hr.totalNodes ? std::min<uint64_t>(held, hr.totalNodes) : held;
}

void PrepareNodesRead(HfsReader& hr) {
  const uint64_t nodes = CatalogNodes(hr);
  if (hr.nodesRead.size() != nodes) hr.nodesRead.assign(static_cast<size_t>(nodes), false);
}

// The leaf chain from `first` along the forward links. A link outside the catalog, back to a
// node already visited, or to a node that is not a leaf, and a leaf that cannot be read, end
// the walk and set readError; so does, without ending it, a leaf without records.
void WalkCatalogLeaves(HfsReader& hr, uint32_t first) {
  ScanContext& c = Context(hr);
  PrepareNodesRead(hr);
  const uint64_t nodes = CatalogNodes(hr);
  std::vector<bool> visited(static_cast<size_t>(nodes));
  std::vector<uint8_t> node(hr.nodeSize);
  for (uint64_t n = first; n != 0 && !reader::StopRequested(c);) {
    if (hr.nodeSize == 0 || n >= nodes || visited[n]) {
      hr.readError = 1;
      break;
    }
    visited[n] = true;
    uint64_t sector = 0;
    uint32_t offset = 0;
    PlaceOf(hr.catalogExtents, n * hr.nodeSize, sector, offset);
    const bool read = ReadFork(hr, hr.catalogExtents, n * hr.nodeSize, hr.nodeSize, node.data(), kNodeReadTries);
    const HfsNodeRecords records(node.data(), hr.nodeSize);
    const bool leaf = read && records.Descriptor().IsLeaf() && records.Fits();
    if (!leaf || records.Count() == 0) {
      hr.readError = 1;
      if (n == hr.firstLeafNode) AddLostNode(hr);
      reader::ReportReadError(c, "Leaf node ", sector);
      if (!leaf) break;  // its links cannot be trusted
    } else {
      HandleLeafRecords(hr, node.data(), sector, n == hr.firstLeafNode);
      hr.nodesRead[n] = true;
    }
    n = records.Descriptor().fLink;
  }
}

// Without a first leaf in the header: the node size from the leaves in the catalog's first
// 16 MiB, a leaf being confirmed by its offsets at the end of a node of that size.
void GuessNodeSize(HfsReader& hr) {
  ScanContext& c = Context(hr);
  reader::Status(c, LoadString(IDS_READING_NODES));
  const uint64_t mapped = hr.catalogExtents.mapped;
  std::vector<uint8_t> step(kGuessStepBytes);
  std::vector<uint8_t> node(kHfsMaxNodeSize);
  for (uint64_t k = 0; k < kGuessSteps && k * kGuessStepBytes < mapped && !reader::StopRequested(c); ++k) {
    const uint64_t at = k * kGuessStepBytes;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kGuessStepBytes, mapped - at));
    c.Sink().StepProgress();
    if (!ReadFork(hr, hr.catalogExtents, at, length, step.data(), 1)) continue;
    for (size_t q = 0; q + HfsNodeDescriptor::kSize <= length; q += kHfsMinNodeSize) {
      HfsNodeDescriptor d;
      d.Parse(step.data() + q);
      if (!d.IsLeaf() || d.numRecords == 0) continue;
      for (uint32_t size = kHfsMinNodeSize; size <= kHfsMaxNodeSize; size *= 2) {
        if ((at + q) % size != 0 || at + q + size > mapped) break;
        if (!ReadFork(hr, hr.catalogExtents, at + q, size, node.data(), 1)) break;
        if (HfsNodeRecords(node.data(), size).LooksLikeLeaf()) {
          hr.nodeSize = static_cast<uint16_t>(size);
          return;
        }
      }
    }
  }
}

// Every node of the catalog whose descriptor is a leaf's, in node order.
void ScanForLeafNodes(HfsReader& hr) {
  ScanContext& c = Context(hr);
  PrepareNodesRead(hr);
  const uint64_t nodes = CatalogNodes(hr);
  const bool noHeader = hr.firstLeafNode == 0;
  c.Sink().SetProgressRange(0, static_cast<int64_t>(nodes));
  c.Sink().SetProgressPosition(0);
  const std::string waiting = LoadString(IDS_PLEASE_WAIT_PROCESS) + "..";
  const std::string searching = LoadString(IDS_SEARCHING_BROKEN_STATUS);
  std::vector<uint8_t> node(hr.nodeSize);
  uint64_t end = nodes;
  for (uint64_t n = 0; n < end && hr.nodeSize && !reader::StopRequested(c); ++n) {
    if (n % kStatusEvery == 0) reader::Status(c, (n / kStatusEvery) % 2 ? searching : waiting);
    c.Sink().StepProgress();
    if (!ReadFork(hr, hr.catalogExtents, n * hr.nodeSize, hr.nodeSize, node.data(), 1)) continue;
    HfsNodeDescriptor d;
    d.Parse(node.data());
    if (!d.IsLeaf() || d.numRecords == 0) continue;
    HfsLeafNodeRef ref;
    ref.fLink = d.fLink;
    ref.bLink = d.bLink;
    ref.kind = d.kind;
    ref.height = d.height;
    ref.numRecords = d.numRecords;
    uint64_t sector = 0;
    uint32_t offset = 0;
    PlaceOf(hr.catalogExtents, n * hr.nodeSize, sector, offset);
    ref.sector = static_cast<uint32_t>(sector);
    ref.offset = static_cast<uint16_t>(offset);
    ref.node = static_cast<uint32_t>(n);
    hr.foundLeaves.push_back(ref);
    // Without a header the catalog's size is not known: a last leaf ends the scan soon after.
    if (noHeader) end = d.fLink == 0 && d.bLink != 0 ? std::min(nodes, n + 1 + kNodesAfterLastLeaf) : nodes;
  }
  c.Sink().SetProgressPosition(0);
}

// The found leaves by forward link (a last leaf first goes to the end); those the walk read
// already are passed over.
void WalkSortedLeaves(HfsReader& hr) {
  ScanContext& c = Context(hr);
  hr.sortedLeaves = hr.foundLeaves;
  std::stable_sort(hr.sortedLeaves.begin(), hr.sortedLeaves.end(),
                   [](const HfsLeafNodeRef& a, const HfsLeafNodeRef& b) { return a.fLink < b.fLink; });
  if (!hr.sortedLeaves.empty() && hr.sortedLeaves.front().fLink == 0 && hr.sortedLeaves.front().bLink != 0)
    std::rotate(hr.sortedLeaves.begin(), hr.sortedLeaves.begin() + 1, hr.sortedLeaves.end());
  std::vector<uint8_t> node(hr.nodeSize);
  for (const HfsLeafNodeRef& ref : hr.sortedLeaves) {
    if (reader::StopRequested(c)) break;
    if (ref.node < hr.nodesRead.size() && hr.nodesRead[ref.node]) continue;
    if (!ReadFork(hr, hr.catalogExtents, uint64_t{ref.node} * hr.nodeSize, hr.nodeSize, node.data(), kNodeReadTries)) {
      reader::ReportReadError(c, "Leaf node ", ref.sector);
      continue;
    }
    if (!HfsNodeRecords(node.data(), hr.nodeSize).Descriptor().IsLeaf()) continue;
    HandleLeafRecords(hr, node.data(), ref.sector, false);
    if (ref.node < hr.nodesRead.size()) hr.nodesRead[ref.node] = true;
  }
}

bool AskAdvancedScan(ScanContext& c) {
  if (c.askYesNo) return c.askYesNo(IDS_HFS_READING_ERROR);
  return c.Prompter().Ask(LoadString(IDS_HFS_READING_ERROR), PROMPT_YESNO, PROMPT_QUESTION) == ANSWER_YES;
}

void AttachEntries(HfsReader& hr, bool reparent) {
  if (FoundEntryStore* store = Context(hr).store) store->AttachHfsEntries(reparent);
}

// The Apple_HFS partitions of the session's partition map (Inside Macintosh: Devices 3-25) as
// (start, length) in 512-byte blocks of the medium: the map's entries at its block size, as
// many as its first entry counts, ending at the first that is not an entry or at the session's
// end. Empty without a map.
std::vector<std::pair<uint64_t, uint64_t>> ApplePartitions(ScanContext& c) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  const reader::SessionBounds bounds = reader::Bounds(c);
  const uint64_t base = reader::CurrentSession(c).probeBase;
  if (base < bounds.start || base >= bounds.end) return out;
  std::vector<uint8_t> sector(kSector);
  uint64_t held = UINT64_MAX;
  if (!reader::ReadRun(c, base, 1, sector.data())) return out;
  held = base;
  const uint64_t block = probe::ApplePartitionBlockSize(sector.data(), sector.size());
  auto entryAt = [&](uint64_t k, ApplePartitionEntry& e) {
    const uint64_t byte = base * kSector + k * block;
    const uint64_t at = byte / kSector;
    if (at >= bounds.end) return false;
    if (at != held) {
      held = UINT64_MAX;
      if (!reader::ReadRun(c, at, 1, sector.data())) return false;
      held = at;
    }
    return e.Parse(sector.data() + byte % kSector, kSector - byte % kSector);
  };
  ApplePartitionEntry e;
  if (!entryAt(1, e)) return out;
  const uint64_t count = e.pmMapBlkCnt;
  for (uint64_t k = 1; k <= count && !reader::StopRequested(c); ++k) {
    if (k > 1 && !entryAt(k, e)) break;
    if (!e.IsHfs()) continue;
    const std::pair<uint64_t, uint64_t> p{base * 4 + uint64_t{e.pmPyPartStart} * (block / 512),
                                          uint64_t{e.pmPartBlkCnt} * (block / 512)};
    if (std::find_if(out.begin(), out.end(), [&](const auto& q) { return q.first == p.first; }) == out.end())
      out.push_back(p);
  }
  return out;
}

}  // namespace

void HfsFork::Add(uint64_t mediumByte, uint64_t length) {
  if (length == 0) return;
  runs.push_back(HfsForkRun{mapped, mediumByte, length});
  mapped += length;
}

bool HfsFork::Locate(uint64_t offset, uint64_t& mediumByte, uint64_t& contiguous) const {
  if (offset >= mapped) return false;
  auto it = std::upper_bound(runs.begin(), runs.end(), offset,
                             [](uint64_t o, const HfsForkRun& r) { return o < r.forkOffset; });
  const HfsForkRun& run = *(it - 1);
  mediumByte = run.mediumByte + (offset - run.forkOffset);
  contiguous = run.length - (offset - run.forkOffset);
  return true;
}

void InitHfsReader(HfsReader& hr, ScanContext& context, uint8_t imageSource) {
  hr.scanContext = &context;
  context.Sink().SetProgressPosition(0);
  hr.imageSource = imageSource;
}

void ReadHfsVolume(HfsReader& hr, ScanContext& context) {
  hr.scanContext = &context;
  hr.maxId = 0;
  hr.readError = hr.lost = hr.emptyNode = hr.nodeAdded = 0;
  hr.firstLeafNode = 0;
  if (const DriveInfo* drive = context.session ? context.session->SelectedDrive() : nullptr) {
    hr.mediaClass = drive->mediaClass;
    hr.driveIndex = drive->driveIndex;
  }
  hr.idBase = context.nextId;
  if (!context.currentSessionNode || !FindHfsVolumeHeader(hr)) return;

  if (hr.firstLeafNode != 0) WalkCatalogLeaves(hr, hr.firstLeafNode);
  else hr.readError = 1;
  reader::Status(context, "");

  if (hr.readError && !reader::StopRequested(context) && AskAdvancedScan(context)) {
    reader::Log(context, LoadString(IDS_ADVANCE_MODE));
    reader::Log(context, LoadString(IDS_SEARCHING_BROKEN));
    // A node size the header gave is kept; without one it is guessed from the leaves.
    if (hr.firstLeafNode == 0 && hr.nodeSize == 0) GuessNodeSize(hr);
    if (hr.nodeSize != 0) {
      ScanForLeafNodes(hr);
      WalkSortedLeaves(hr);
      AddLostNode(hr);
      AttachEntries(hr, hr.lost != 0);
    }
  }
  if (hr.emptyNode) {
    AddLostNode(hr);
    AttachEntries(hr, true);
  }
  if (hr.maxId + 1 > context.nextId) context.nextId = hr.maxId + 1;
}

void ReleaseHfsReader(HfsReader& hr) {
  hr.catalogExtents = HfsFork{};
  hr.extentsExtents = HfsFork{};
  hr.foundLeaves.clear();
  hr.sortedLeaves.clear();
  hr.nodesRead.clear();
  hr.givenIds.clear();
  hr.overflow.clear();
  hr.overflowIndexed = false;
  hr.cache.clear();
  hr.cacheCount = 0;
}

void ScanHfsVolume(ScanContext& context) {
  if (!context.currentSessionNode || !context.session) return;
  ScanSession& session = *context.session;
  session.m_pHfsReader.reset();
  const SessionInfo& s = reader::CurrentSession(context);
  std::vector<std::pair<uint64_t, uint64_t>> partitions = ApplePartitions(context);
  if (partitions.empty())
    partitions.emplace_back(uint64_t{s.probeBase} * 4 + s.hfsPartitionStart, uint64_t{s.hfsPartitionLength});
  bool recorded = false;
  for (const auto& [start, length] : partitions) {
    if (reader::StopRequested(context)) break;
    auto hr = std::make_shared<HfsReader>();
    hr->created = 1;
    hr->recordInSession = !recorded;
    hr->partitionStart = start;
    hr->partitionLength = length;
    session.m_pHfsReader = hr;
    InitHfsReader(*hr, context, context.imageSource);
    ReadHfsVolume(*hr, context);
    if (hr->hfsKind != HFS_KIND_NONE) recorded = true;
    ReleaseHfsReader(*hr);
    session.m_pHfsReader.reset();
  }
}
