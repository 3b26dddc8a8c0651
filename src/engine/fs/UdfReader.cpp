#include "fs/UdfReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "base/ByteOrder.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/ReaderSupport.h"
#include "disc/ScanSession.h"
#include "results/FoundEntry.h"

using namespace reader;

namespace {

constexpr uint32_t kBlock = kUdfBlockSize;
constexpr uint32_t kUnusedVatEntry = 0xFFFFFFFFu;
// Sectors read at once for single-sector reads (entries lie close together on most media).
constexpr uint32_t kReadAheadSectors = 16;
// The entries of a directory's FIDs are read ahead in runs of at most this many sectors, a run
// going on over gaps of at most kPrefetchGap sectors; a directory's FIDs are taken this many at
// a time, and at most kMaxPrefetchSectors are held.
constexpr uint32_t kPrefetchRunSectors = 64;
constexpr uint64_t kPrefetchGap = 4;
constexpr size_t kPrefetchBatch = 1024;
constexpr size_t kMaxPrefetchSectors = 8192;
// The VAT's entry is looked for among the session's last sectors, then at its last recorded one.
constexpr uint32_t kVatSearchSectors = 50;
// A file set descriptor is looked for this many sectors on from where it should be.
constexpr uint32_t kFileSetSearchSectors = 100;
// The anchor is looked for this many sectors before where the search starts.
constexpr uint32_t kAnchorSearchSectors = 259;
// The fallback look-up indexes at most this many descriptors.
constexpr size_t kMaxIndexedTags = size_t{8} << 20;
// Bytes of the older-state records kept and of the fields they need.
constexpr size_t kStateRecordBytes = 88;
constexpr uint32_t kStateRecordMinLength = 20;
constexpr uint32_t kStateBaseBias = 257;

SessionInfo& Session(UdfReader& r) { return CurrentSession(*r.scanContext); }
ScanContext& Context(UdfReader& r) { return *r.scanContext; }
bool Stop(const UdfReader& r) { return StopRequested(*r.scanContext); }
uint64_t Limit(UdfReader& r) { return WalkLimit(*r.scanContext); }

// Reads one sector into `out` through a cache of the last run read ahead; false (and `out`
// zeroed) when it cannot be read. A miss reads ahead the run that starts at the sector, or,
// for a search that goes towards the medium's start (`downwards`), the run that ends at it.
bool ReadSector(UdfReader& r, uint64_t sector, uint8_t* out, bool downwards = false) {
  std::memset(out, 0, kBlock);
  const uint64_t limit = Limit(r);
  if (sector >= limit) return false;
  if (!r.prefetchRuns.empty()) {
    auto run = std::upper_bound(r.prefetchRuns.begin(), r.prefetchRuns.end(), sector,
                                [](uint64_t s, const UdfReader::PrefetchRun& p) { return s < p.first; });
    if (run != r.prefetchRuns.begin() && sector < (--run)->first + run->count) {
      std::memcpy(out, r.prefetchBytes.data() + run->offset + (sector - run->first) * kBlock, kBlock);
      return true;
    }
  }
  if (sector >= r.cacheFirst && sector < r.cacheFirst + r.cacheCount) {
    std::memcpy(out, r.cache.data() + (sector - r.cacheFirst) * kBlock, kBlock);
    return true;
  }
  const uint64_t first = downwards ? sector - std::min<uint64_t>(kReadAheadSectors - 1, sector) : sector;
  const uint32_t count =
      static_cast<uint32_t>(downwards ? sector - first + 1 : std::min<uint64_t>(kReadAheadSectors, limit - sector));
  r.cache.resize(size_t{kReadAheadSectors} * kBlock);
  if (count > 1 && ReadRun(Context(r), first, count, r.cache.data())) {
    r.cacheFirst = first;
    r.cacheCount = count;
    std::memcpy(out, r.cache.data() + (sector - first) * kBlock, kBlock);
    return true;
  }
  r.cacheCount = 0;
  return ReadRun(Context(r), sector, 1, out);
}

// Reads `count` sectors from `sector` (within the medium) into `out`; false when any failed.
bool ReadSectors(UdfReader& r, uint64_t sector, uint32_t count, uint8_t* out) {
  if (sector >= Limit(r) || count > Limit(r) - sector) {
    std::memset(out, 0, size_t{count} * kBlock);
    return false;
  }
  return ReadRun(Context(r), sector, count, out);
}

// Reads `sectors` (sorted, without repeats) ahead for ReadSector: nearby sectors in runs, each
// run in one read. A run that cannot be read is left to the single reads.
void Prefetch(UdfReader& r, const std::vector<uint64_t>& sectors) {
  r.prefetchRuns.clear();
  r.prefetchBytes.clear();
  const uint64_t limit = Limit(r);
  const uint32_t longest = std::max<uint32_t>(1, std::min(kPrefetchRunSectors, RunSectors(Context(r))));
  size_t held = 0;
  for (size_t i = 0; i < sectors.size() && sectors[i] < limit && held < kMaxPrefetchSectors && !Stop(r);) {
    const uint64_t first = sectors[i];
    uint64_t last = first;
    size_t j = i + 1;
    while (j < sectors.size() && sectors[j] < limit && sectors[j] - last <= kPrefetchGap && sectors[j] - first < longest)
      last = sectors[j++];
    i = j;
    const uint32_t count = static_cast<uint32_t>(last - first + 1);
    if (count < 2) continue;  // the single read's own read-ahead serves it as well
    const size_t at = r.prefetchBytes.size();
    r.prefetchBytes.resize(at + size_t{count} * kBlock);
    if (!ReadSectors(r, first, count, r.prefetchBytes.data() + at)) {
      r.prefetchBytes.resize(at);
      continue;
    }
    r.prefetchRuns.push_back(UdfReader::PrefetchRun{first, count, at});
    held += count;
  }
}

uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v); }

UdfMapKind KindOf(const UdfReader& r, int reference) {
  if (reference < 0 || static_cast<size_t>(reference) >= r.mapKinds.size()) return UdfMapKind::Physical;
  return r.mapKinds[static_cast<size_t>(reference)];
}

// The reference of the first map of `kind`, or -1.
int ReferenceOf(const UdfReader& r, UdfMapKind kind) {
  for (size_t i = 0; i < r.mapKinds.size(); ++i)
    if (r.mapKinds[i] == kind) return static_cast<int>(i);
  return -1;
}

bool VatUsable(const UdfReader& r) { return r.virtualPartition && !r.vatFallback && r.vat.size() >= 2; }

// The sector of virtual block `block` through the VAT.
std::optional<uint64_t> VatSector(const UdfReader& r, uint64_t block) {
  if (block >= r.vat.size() || r.vat[block] == kUnusedVatEntry) return std::nullopt;
  return uint64_t{r.partitionStart} + r.vat[block];
}

// The sector of block `block` of the partition that reference `reference` names (-1: the
// physical partition).
std::optional<uint64_t> ResolveBlock(const UdfReader& r, int reference, uint32_t block) {
  switch (KindOf(r, reference)) {
    case UdfMapKind::Virtual:
      if (VatUsable(r)) return VatSector(r, block);
      return uint64_t{r.partitionStart} + block;
    case UdfMapKind::Metadata: {
      if (r.metadataExtents.empty()) return uint64_t{r.fsdLocation} + block;
      const uint64_t s = MapMetadataBlock(r, block);
      if (s == 0) return std::nullopt;
      return s;
    }
    default:
      return uint64_t{r.partitionStart} + block;
  }
}

// The sector an allocation descriptor of an entry in partition `home` points to. A long or
// extended descriptor names its partition; a short one lies in the physical partition, but the
// data of a directory recorded in the metadata partition lies there too.
std::optional<uint64_t> ResolveExtent(const UdfReader& r, const UdfExtent& e, uint16_t home, bool directory) {
  if (e.hasPartition) return ResolveBlock(r, e.partition, e.block);
  const int reference = directory && KindOf(r, home) == UdfMapKind::Metadata ? home : -1;
  return ResolveBlock(r, reference, e.block);
}

void ResetVolumeState(UdfReader& r) {
  r.vatFallback = r.virtualPartition = r.sparablePartition = r.metadataPartition = r.metadataFragmented = 0;
  r.revisionMajor = r.revisionMinor = 0;
  r.partitionStart = r.fsdLocation = r.rootEntryLocation = r.streamDirLocation = r.rootDirLocation = 0;
  r.partitionLength = r.lvdExtentLocation = r.metadataExtentLocation = 0;
  r.vatIcbLocation = r.vatTableLocation = r.lastVatLocation = r.currentEntryLocation = 0;
  r.vat.clear();
  r.versionText.clear();
  r.volumeIdentifier.clear();
  std::memset(r.virtualMap, 0, sizeof r.virtualMap);
  std::memset(r.sparableMap, 0, sizeof r.sparableMap);
  std::memset(r.metadataMap, 0, sizeof r.metadataMap);
  r.alignmentUnit = 0;
  r.metadataFlags = 0;
  r.mapKinds.clear();
  r.metadataExtents.clear();
  r.tagIndex = UdfReader::TagIndex{};
  r.cacheCount = 0;
}

// "%x.%x", or "%x.0%x" when the minor number is below 10 (0x0201 is "2.01").
std::u16string RevisionText(uint8_t major, uint8_t minor) {
  char text[16];
  std::snprintf(text, sizeof text, minor < 10 ? "%x.0%x" : "%x.%x", unsigned{major}, unsigned{minor});
  return Utf8ToUtf16(text);
}

// --- the volume descriptors -------------------------------------------------------------------

void TakeLogicalVolume(UdfReader& r, const uint8_t* d, bool older) {
  UdfLogicalVolume lvd;
  if (!lvd.Parse(d, kBlock)) return;
  std::memcpy(r.logicalVolumeDescriptor, d, sizeof r.logicalVolumeDescriptor);
  r.lvdExtentLocation = lvd.fileSet.block;
  r.revisionMajor = static_cast<uint8_t>(lvd.revision >> 8);
  r.revisionMinor = static_cast<uint8_t>(lvd.revision & 0xFF);
  const std::u16string version = RevisionText(r.revisionMajor, r.revisionMinor);
  if (older) SetText(Session(r).udfOlderVersion[r.olderIndex], version);
  else r.versionText = version;
  r.volumeIdentifier = udf::DecodeUdfDstring(lvd.identifier, sizeof lvd.identifier, 64);

  r.virtualPartition = r.sparablePartition = r.metadataPartition = 0;
  r.mapKinds.clear();
  for (const UdfPartitionMap& map : lvd.maps) {
    r.mapKinds.push_back(map.kind);
    switch (map.kind) {
      case UdfMapKind::Virtual:
        r.virtualPartition = 1;
        std::memcpy(r.virtualMap, map.bytes, std::min(sizeof r.virtualMap, map.keptLength));
        break;
      case UdfMapKind::Sparable:
        r.sparablePartition = 1;
        std::memcpy(r.sparableMap, map.bytes, std::min(sizeof r.sparableMap, map.keptLength));
        break;
      case UdfMapKind::Metadata:
        r.metadataPartition = 1;
        std::memcpy(r.metadataMap, map.bytes, std::min(sizeof r.metadataMap, map.keptLength));
        r.alignmentUnit = map.alignmentUnit;
        r.metadataFlags = map.metadataFlags;
        r.metadataExtentLocation = map.metadataFile;
        break;
      default:
        break;
    }
  }
}

// One volume descriptor sequence (ECMA-167 3/8.4): its partition and logical volume
// descriptors, up to the terminating descriptor.
bool ReadVolumeDescriptors(UdfReader& r, bool reserve, bool older) {
  const UdfExtentAd& main = r.anchor.mainSequence;
  const UdfExtentAd& spare = r.anchor.reserveSequence;
  const UdfExtentAd& sequence = !reserve && main.location != 0 ? main : spare;
  const UdfExtentAd& other = &sequence == &main ? spare : main;
  const uint64_t limit = Limit(r);
  const uint64_t location = sequence.location;
  const uint64_t count = std::min<uint64_t>({sequence.length / kBlock, kMaxUdfSequenceSectors,
                                             location < limit ? limit - location : 0});
  if (count == 0) return false;

  std::vector<uint8_t> sectors(static_cast<size_t>(count) * kBlock);
  if (!ReadSectors(r, location, static_cast<uint32_t>(count), sectors.data()))
    for (uint64_t i = 0; i < count; ++i) ReadSector(r, location + i, sectors.data() + i * kBlock);

  std::memcpy(r.firstDescriptor, sectors.data(), sizeof r.firstDescriptor);
  UdfTag first;
  first.Parse(sectors.data(), kBlock);
  if (first.id != UDF_TAG_PRIMARY_VOLUME && first.location != location) {
    uint8_t sector[kBlock];
    ReadSector(r, other.location, sector);
    std::memcpy(r.firstDescriptor, sector, sizeof r.firstDescriptor);
  }
  if (older) Session(r).udfOlderVds[r.olderIndex] = static_cast<uint32_t>(location);
  else Session(r).udfVdsLocation = static_cast<uint32_t>(location);

  bool logicalVolume = false, partition = false;
  for (uint64_t i = 0; i < count && !Stop(r); ++i) {
    const uint8_t* d = sectors.data() + i * kBlock;
    const uint32_t at = static_cast<uint32_t>(location + i);
    if (udf::IsUdfTag(d, UDF_TAG_TERMINATING, at)) break;
    if (udf::IsUdfTag(d, UDF_TAG_LOGICAL_VOLUME, at)) {
      TakeLogicalVolume(r, d, older);
      logicalVolume = true;
    } else if (udf::IsUdfTag(d, UDF_TAG_PARTITION, at)) {
      UdfPartitionDescriptor pd;
      if (pd.Parse(d, kBlock)) {
        std::memcpy(r.partitionDescriptor, d, sizeof r.partitionDescriptor);
        r.partitionStart = pd.start;
        r.partitionLength = pd.length;
        partition = true;
      }
    }
  }
  return logicalVolume && partition && !Stop(r);
}

// --- the partition ----------------------------------------------------------------------------

bool IsVatEntry(const uint8_t* sector) {
  UdfFileEntry fe;
  return fe.Parse(sector, kBlock) && (fe.fileType == UDF_FILE_VAT || fe.fileType == UDF_FILE_UNSPECIFIED);
}

// The VAT's entry (OSTA UDF 2.2.10, 6.13): the last entry written, among the session's last
// sectors or at its last recorded one, its sector left in `entry`; 0 when none is found.
uint64_t FindVatEntry(UdfReader& r, uint8_t* entry) {
  const SessionInfo& s = Session(r);
  const uint64_t limit = Limit(r);
  uint64_t start = s.endLba ? s.endLba : Bounds(Context(r)).end;
  if (s.lastTrackState != 1 && start > 0) --start;
  if (start >= limit) start = limit ? limit - 1 : 0;
  const uint64_t low = s.startLba;
  if (start > low) {
    const uint64_t count = std::min<uint64_t>(kVatSearchSectors, start - low);
    std::vector<uint8_t> run(static_cast<size_t>(count) * kBlock);
    const uint64_t first = start - count + 1;
    const bool whole = ReadSectors(r, first, static_cast<uint32_t>(count), run.data());
    for (uint64_t i = 0; i < count && !Stop(r); ++i) {
      const uint64_t at = start - i;
      uint8_t* sector = run.data() + (at - first) * kBlock;
      if (!whole && !ReadSector(r, at, sector, true)) break;
      if (IsVatEntry(sector)) {
        std::memcpy(entry, sector, kBlock);
        return at;
      }
    }
  }
  const uint64_t last = s.lastRecorded ? s.lastRecorded : s.nextWritable;
  if (last > low && !Stop(r) && ReadSector(r, last, entry) && IsVatEntry(entry)) return last;
  return 0;
}

struct Piece {
  uint64_t sector = 0;
  uint64_t length = 0;
  bool hole = false;
};

// The extents of an entry, its descriptors followed through Allocation Extent Descriptors
// (ECMA-167 4/14.5; a visited set and a cap end chains that loop). Recorded extents become
// pieces of sectors, the others (allocated or not, but not recorded) holes. A descriptor that
// leads nowhere ends the list.
std::vector<Piece> EntryExtents(UdfReader& r, const UdfFileEntry& fe, uint16_t home, bool directory) {
  std::vector<Piece> pieces;
  const uint8_t form = fe.AdForm();
  if (UdfAdSize(form) == 0) return pieces;
  std::vector<UdfExtent> ads;
  bool more = ParseUdfAllocationDescriptors(fe.ads, fe.adLength, form, ads, kMaxUdfExtents);
  std::unordered_set<uint64_t> seen;
  uint8_t sector[kBlock];
  for (size_t hops = 0; more && hops < kMaxUdfAllocationExtents && !Stop(r); ++hops) {
    const UdfExtent next = ads.back();
    ads.pop_back();
    more = false;
    const std::optional<uint64_t> at = ResolveExtent(r, next, home, directory);
    if (!at || !seen.insert(*at).second || !ReadSector(r, *at, sector)) break;
    UdfAllocationExtent aed;
    if (!aed.Parse(sector, kBlock)) break;
    more = ParseUdfAllocationDescriptors(aed.ads, aed.adLength, form, ads, kMaxUdfExtents);
  }
  if (!ads.empty() && ads.back().type == UDF_EXTENT_CONTINUATION) ads.pop_back();
  for (const UdfExtent& e : ads) {
    if (e.type == UDF_EXTENT_ALLOCATED || e.type == UDF_EXTENT_UNALLOCATED) {
      pieces.push_back(Piece{0, e.length, true});
      continue;
    }
    const std::optional<uint64_t> at = ResolveExtent(r, e, home, directory);
    if (!at) break;
    pieces.push_back(Piece{*at, e.length, false});
  }
  return pieces;
}

// The bytes of an entry's data, at most `cap`: embedded in the entry, or read from its extents
// (holes as zeros). `firstSector` receives where they begin (the entry's own sector when
// embedded).
std::vector<uint8_t> EntryData(UdfReader& r, const UdfFileEntry& fe, uint64_t entrySector, uint64_t cap,
                               uint64_t& firstSector) {
  std::vector<uint8_t> data;
  const uint64_t wanted = std::min(fe.informationLength, cap);
  firstSector = entrySector;
  if (fe.Embedded()) {
    data.assign(fe.ads, fe.ads + std::min<uint64_t>(fe.adLength, wanted));
    return data;
  }
  const std::vector<Piece> pieces = EntryExtents(r, fe, 0, false);
  if (!pieces.empty()) firstSector = pieces.front().sector;
  for (const Piece& p : pieces) {
    if (data.size() >= wanted || Stop(r)) break;
    const uint64_t take = std::min<uint64_t>(p.length, wanted - data.size());
    const size_t at = data.size();
    if (p.hole) {
      data.resize(at + take, 0);
      continue;
    }
    const uint64_t count = (take + kBlock - 1) / kBlock;
    std::vector<uint8_t> run(static_cast<size_t>(count) * kBlock);
    if (!ReadSectors(r, p.sector, static_cast<uint32_t>(count), run.data())) break;
    data.insert(data.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return data;
}

bool EntryHasFileType(UdfReader& r, uint64_t sector, uint8_t fileType) {
  uint8_t buffer[kBlock];
  UdfFileEntry fe;
  return sector && ReadSector(r, sector, buffer) && fe.Parse(buffer, kBlock) && fe.fileType == fileType;
}

void SetupVirtualPartition(UdfReader& r) {
  uint8_t sector[kBlock];
  const uint64_t at = FindVatEntry(r, sector);
  UdfFileEntry fe;
  bool parsed = false;
  if (at && at <= UINT32_MAX && fe.Parse(sector, kBlock)) {
    r.vatIcbLocation = r.vatTableLocation = static_cast<uint32_t>(at);
    uint64_t first = at;
    const std::vector<uint8_t> table = EntryData(r, fe, at, kMaxUdfVatBytes, first);
    r.vatTableLocation = Clamp32(first);
    UdfVatHeader header;
    if (header.Parse(table.data(), table.size())) parsed = ParseVat(r, table.data(), table.size(), false);
    else if (fe.fileType == UDF_FILE_UNSPECIFIED) parsed = ParseVat(r, table.data(), table.size(), true);
  }
  if (!parsed) {
    r.virtualPartition = 0;
    r.vatFallback = 1;
    r.vat.clear();
  }
}

// Takes the extents of the metadata file (OSTA UDF 2.2.13) from its entry `fe`, read at the
// metadata map's block Z of the physical partition.
bool BuildMetadataExtents(UdfReader& r, const UdfFileEntry& fe) {
  r.metadataExtents.clear();
  for (const Piece& p : EntryExtents(r, fe, 0, false)) {
    if (Stop(r)) break;
    UdfMetadataExtent e;
    e.sectors = static_cast<uint32_t>((p.length + kBlock - 1) / kBlock);
    e.hole = p.hole;
    if (!p.hole) {
      if (p.sector < r.partitionStart || p.sector - r.partitionStart > UINT32_MAX) break;
      e.location = static_cast<uint32_t>(p.sector - r.partitionStart);
    }
    r.metadataExtents.push_back(e);
  }
  r.metadataFragmented = r.metadataExtents.size() > 1 ? 1 : 0;
  return !r.metadataExtents.empty();
}

void SetupMetadataPartition(UdfReader& r) {
  const uint64_t x = r.partitionStart;
  const uint64_t fileSector = x + r.metadataExtentLocation;
  uint8_t sector[kBlock];
  UdfFileEntry fe;
  if (ReadSector(r, fileSector, sector) && fe.Parse(sector, kBlock) && fe.fileType == UDF_FILE_METADATA &&
      BuildMetadataExtents(r, fe)) {
    const uint64_t fsd = MapMetadataBlock(r, r.lvdExtentLocation);
    r.fsdLocation = Clamp32(fsd ? fsd : x);
    return;
  }
  // No metadata file: a file set descriptor at the metadata partition's block Y counted from Z
  // means the partition lies there in one piece.
  const uint64_t fsd = fileSector + r.lvdExtentLocation;
  UdfFileSet set;
  if (fsd <= UINT32_MAX && ReadSector(r, fsd, sector) && set.Parse(sector, kBlock)) {
    r.metadataExtents.push_back(UdfMetadataExtent{
        static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, r.partitionLength > r.metadataExtentLocation
                                                                 ? r.partitionLength - r.metadataExtentLocation
                                                                 : UINT32_MAX)),
        r.metadataExtentLocation, false});
    r.fsdLocation = static_cast<uint32_t>(fsd);
    return;
  }
  r.fsdLocation = static_cast<uint32_t>(x);
}

void SetupUdfPartition(UdfReader& r) {
  if (r.virtualPartition) SetupVirtualPartition(r);
  if (r.virtualPartition && !r.vatFallback) return;  // the VAT set the locations
  if (r.metadataPartition && r.revisionMinor > 79 && !r.vatFallback) {
    SetupMetadataPartition(r);
    return;
  }
  r.fsdLocation = Clamp32(uint64_t{r.partitionStart} + r.lvdExtentLocation);
}

bool FindUdfAnchor(UdfReader& r, bool older) {
  ResetVolumeState(r);
  const SessionInfo& s = Session(r);
  const uint64_t limit = Limit(r);
  const uint64_t base = older ? r.olderBase : s.startLba;
  // An older state's anchor is its own: at its base + 256.
  const uint64_t first = !older && s.udfAnchorLba ? s.udfAnchorLba : base + 256;
  uint8_t sector[kBlock];
  bool found = first <= UINT32_MAX && ReadSector(r, first, sector) &&
               r.anchor.Parse(sector, kBlock, static_cast<uint32_t>(first));
  if (!found) {
    uint64_t from = first;
    if (!older && !s.udfAnchorLba) from = s.endLba ? s.endLba : Bounds(Context(r)).end;
    from = std::min(from, limit);
    for (uint32_t k = 1; k <= kAnchorSearchSectors && k <= from && !found; ++k) {
      if (Stop(r)) return false;
      const uint64_t at = from - k;
      found = at <= UINT32_MAX && ReadSector(r, at, sector, true) &&
              r.anchor.Parse(sector, kBlock, static_cast<uint32_t>(at));
    }
  }
  if (!found) return false;
  if (older) {
    if (r.olderIndex + 1 >= kMaxUdfOlderStates) return false;
    ++r.olderIndex;
  }
  r.base = static_cast<uint32_t>(base);
  if (!ReadVolumeDescriptors(r, false, older) && !ReadVolumeDescriptors(r, true, older)) {
    if (older) {
      Session(r).udfOlderVds[r.olderIndex] = 0;
      SetText(Session(r).udfOlderVersion[r.olderIndex], u"");
      --r.olderIndex;
    }
    return false;
  }
  SetupUdfPartition(r);
  return true;
}

// --- entries ----------------------------------------------------------------------------------

// One pass over the session from `from`: every sector that begins with a File Entry, Extended
// File Entry or File Identifier Descriptor, by its tag location.
void BuildTagIndex(UdfReader& r, uint64_t from) {
  UdfReader::TagIndex& index = r.tagIndex;
  index = UdfReader::TagIndex{};
  index.built = true;
  index.from = from;
  const uint64_t end = std::min<uint64_t>(Bounds(Context(r)).end, Limit(r));
  const uint32_t run = RunSectors(Context(r));
  std::vector<uint8_t> buffer(size_t{run} * kBlock);
  size_t tags = 0;
  for (uint64_t at = from; at < end && !Stop(r) && tags < kMaxIndexedTags;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(run, end - at));
    const bool whole = ReadRun(Context(r), at, n, buffer.data());
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* d = buffer.data() + size_t{i} * kBlock;
      if (!whole && !ReadRun(Context(r), at + i, 1, d)) continue;
      const uint16_t id = Le16(d);
      if (id != UDF_TAG_FILE_ENTRY && id != UDF_TAG_EXTENDED_FILE_ENTRY && id != UDF_TAG_FILE_IDENTIFIER) continue;
      if (!udf::UdfTagChecksumOk(d)) continue;
      auto& map = id == UDF_TAG_FILE_IDENTIFIER ? index.fids : index.entries;
      map[Le32(d + 12)].push_back(static_cast<uint32_t>(at + i));
      ++tags;
    }
    at += n;
  }
}

// Finds the entry (or, with `entry` false, the FID) whose tag names `expected` as its location:
// through the VAT on a virtual partition, else at `firstTry` or, failing that, the first such
// sector of the session from the partition (or the file set descriptor when the VAT was not
// found). The sector is left in `buffer` and currentEntryLocation.
bool LocateUdfEntry(UdfReader& r, uint8_t* buffer, uint64_t firstTry, uint32_t expected, bool entry) {
  auto matches = [&](const uint8_t* d) {
    UdfTag tag;
    tag.Parse(d, kBlock);
    if (!tag.checksumOk || tag.location != expected) return false;
    return entry ? (tag.id == UDF_TAG_FILE_ENTRY || tag.id == UDF_TAG_EXTENDED_FILE_ENTRY)
                 : tag.id == UDF_TAG_FILE_IDENTIFIER;
  };
  auto take = [&](uint64_t at) {
    r.currentEntryLocation = static_cast<uint32_t>(at);
    return true;
  };
  if (VatUsable(r) && entry) {
    if (expected >= r.vat.size()) return false;
    const uint64_t end = std::min<uint64_t>(r.vat.size(), uint64_t{expected} + kMaxUdfVatProbes);
    for (uint64_t i = expected; i < end && !Stop(r); ++i) {
      const std::optional<uint64_t> at = VatSector(r, i);
      if (!at) continue;
      if (!ReadSector(r, *at, buffer)) return false;
      if (matches(buffer)) return take(*at);
    }
    return false;
  }
  if (firstTry && ReadSector(r, firstTry, buffer) && matches(buffer)) return take(firstTry);
  const uint64_t from = r.vatFallback ? r.fsdLocation : r.partitionStart;
  if (!r.tagIndex.built || r.tagIndex.from != from) BuildTagIndex(r, from);
  const auto& map = entry ? r.tagIndex.entries : r.tagIndex.fids;
  const auto it = map.find(expected);
  if (it == map.end()) return false;
  for (uint32_t at : it->second)
    if (at != firstTry && ReadSector(r, at, buffer) && matches(buffer)) return take(at);
  return false;
}

// The sector of the entry a FID's ICB names, read into `buffer`; nullopt when it cannot be
// located (the entry is then passed over).
std::optional<uint64_t> LocateChild(UdfReader& r, const UdfLongAd& icb, uint8_t* buffer, bool& read) {
  read = false;
  // Through the VAT on a virtual partition; by its tag's location when the VAT was not found.
  if ((KindOf(r, icb.partition) == UdfMapKind::Virtual && VatUsable(r)) || r.vatFallback) {
    if (!LocateUdfEntry(r, buffer, 0, icb.block, true)) return std::nullopt;
    read = true;
    return r.currentEntryLocation;
  }
  return ResolveBlock(r, icb.partition, icb.block);
}

// The modified time of an entry as its decimal local time and date and its instant.
void TakeModifiedTime(const uint8_t* stamp, FoundEntry& e) {
  UdfTimestamp t;
  t.Parse(stamp);
  if (t.IsZero()) return;
  const int64_t instant = t.Instant();
  const std::time_t local = static_cast<std::time_t>(instant);
  std::tm lt{};
  if (!localtime_r(&local, &lt)) return;
  e.modifiedInstant = instant;
  e.modifiedTime = uint32_t(lt.tm_hour * 10000 + lt.tm_min * 100 + lt.tm_sec);
  e.modifiedDate = uint32_t(lt.tm_mday * 1000000 + (lt.tm_mon + 1) * 10000 + (lt.tm_year + 1900));
}

// The size of a file and where it lies: one recorded extent is a run of sectors; several, or
// one that is not recorded, a fragment list of its own whose id goes into `fragmented`. The
// size is the information length, at most what the extents hold.
uint64_t AddUdfFragments(UdfReader& r, const std::vector<Piece>& pieces, uint64_t informationLength,
                         uint64_t& firstSector, uint32_t& fragmented) {
  fragmented = 0;
  firstSector = 0;
  uint64_t sum = 0;
  for (const Piece& p : pieces) sum += p.length;
  const uint64_t size = std::min(informationLength, sum);
  for (const Piece& p : pieces)
    if (!p.hole) {
      firstSector = p.sector;
      break;
    }
  if (pieces.size() == 1 && !pieces[0].hole) return size;
  if (pieces.empty() || !Context(r).session) return pieces.empty() ? 0 : size;
  FragmentList list;
  list.startLba = firstSector;
  for (const Piece& p : pieces) {
    if (list.totalLength >= size || Stop(r)) break;
    list.Add(FragmentPiece{p.hole ? 0 : p.sector, 0, std::min(p.length, size - list.totalLength), p.hole});
  }
  fragmented = Context(r).session->fragments.Add(std::move(list));
  return size;
}

// A directory to walk: its entry and its place in the tree.
struct DirectoryItem {
  uint64_t entrySector = 0;
  uint16_t partition = 0;
  int64_t id = 0;
  int depth = 0;
  // The entry's bytes up to the end of its allocation descriptors, as the parent's listing read
  // them; empty when the walk reads the entry itself.
  std::vector<uint8_t> entry;
};

// The entries of directories waiting to be walked are kept, up to this many bytes in all, so
// that the walk does not read them a second time.
constexpr size_t kMaxHeldEntryBytes = size_t{16} << 20;

// The bytes of an entry parsed from `sector`, up to the end of its allocation descriptors.
size_t EntryLength(const uint8_t* sector, const UdfFileEntry& fe) {
  return static_cast<size_t>(fe.ads + fe.adLength - sector);
}

// A FID taken from a directory's data, its name decoded (unless deleted), waiting for its entry
// to be read.
struct TakenFid {
  UdfLongAd icb;
  bool directory = false;
  bool deleted = false;
  std::u16string name;
};

class DirectoryWalk {
 public:
  explicit DirectoryWalk(UdfReader& r) : m_r(r) {}
  void Run(DirectoryItem root);

 private:
  void Directory(const DirectoryItem& item);
  void ReadFids(const DirectoryItem& item);
  // Takes the FIDs that lie whole in the window from m_pos; false when the directory ends.
  bool TakeFids(const DirectoryItem& item, bool last);
  // The entries of the FIDs taken so far, read ahead together, become found entries in the
  // order of their FIDs.
  void AddTaken(const DirectoryItem& item);
  void Child(const DirectoryItem& item, const TakenFid& fid);

  UdfReader& m_r;
  std::vector<DirectoryItem> m_stack;
  std::vector<DirectoryItem> m_subdirs;
  size_t m_heldBytes = 0;  // of the entries the items hold
  std::vector<TakenFid> m_taken;
  std::unordered_set<uint64_t> m_walked;  // directory entries walked: a FID that names its own
                                          // directory or an ancestor ends there
  std::vector<uint8_t> m_window;          // directory bytes not yet taken
  std::vector<uint8_t> m_buffer;          // the run of directory sectors read last
  size_t m_pos = 0;
};

// A FID that runs past the end of the bytes read so far is completed from the next extent's:
// the bytes taken go, the next run's bytes are joined to what is left.
void JoinSplitFid(std::vector<uint8_t>& window, size_t& pos, const uint8_t* next, size_t size) {
  window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(pos));
  pos = 0;
  window.insert(window.end(), next, next + size);
}

void DirectoryWalk::Run(DirectoryItem root) {
  m_heldBytes += root.entry.size();
  m_stack.push_back(std::move(root));
  while (!m_stack.empty() && !Stop(m_r)) {
    const DirectoryItem item = std::move(m_stack.back());
    m_stack.pop_back();
    m_heldBytes -= item.entry.size();
    m_subdirs.clear();
    Directory(item);
    for (auto it = m_subdirs.rbegin(); it != m_subdirs.rend(); ++it) m_stack.push_back(std::move(*it));
  }
  m_stack.clear();
}

void DirectoryWalk::Directory(const DirectoryItem& item) {
  if (item.depth > kMaxUdfDirectoryDepth || !m_walked.insert(item.entrySector).second) return;
  m_taken.clear();
  ReadFids(item);
  AddTaken(item);
}

void DirectoryWalk::ReadFids(const DirectoryItem& item) {
  uint8_t sector[kBlock];
  UdfFileEntry fe;
  const bool held = !item.entry.empty();
  if (!held && !ReadSector(m_r, item.entrySector, sector)) {
    ReportReadError(Context(m_r), "Directory ", item.entrySector);
    return;
  }
  if (!(held ? fe.Parse(item.entry.data(), item.entry.size()) : fe.Parse(sector, kBlock))) return;
  m_r.currentParentId = item.id;
  m_window.clear();
  m_pos = 0;
  const uint64_t length = std::min(fe.informationLength, kMaxUdfDirectoryBytes);
  if (fe.Embedded()) {
    m_window.assign(fe.ads, fe.ads + std::min<uint64_t>(fe.adLength, length));
    TakeFids(item, true);
    return;
  }
  // The data of the directory: its extents, concatenated up to the information length, read a
  // run at a time.
  const std::vector<Piece> pieces = EntryExtents(m_r, fe, item.partition, true);
  const uint32_t run = RunSectors(Context(m_r));
  std::vector<uint8_t>& buffer = m_buffer;
  buffer.resize(size_t{run} * kBlock);
  uint64_t left = length;
  for (size_t k = 0; k < pieces.size() && left > 0 && !Stop(m_r); ++k) {
    const Piece& p = pieces[k];
    uint64_t inPiece = std::min(p.length, left);
    for (uint64_t done = 0; done < inPiece && !Stop(m_r);) {
      const uint64_t bytes = std::min<uint64_t>(inPiece - done, uint64_t{run} * kBlock);
      const uint32_t count = static_cast<uint32_t>((bytes + kBlock - 1) / kBlock);
      const uint64_t at = p.sector + done / kBlock;
      if (p.hole) {
        std::memset(buffer.data(), 0, size_t{count} * kBlock);
      } else if (count == 1 ? !ReadSector(m_r, at, buffer.data()) : !ReadSectors(m_r, at, count, buffer.data())) {
        ReportReadError(Context(m_r), "Directory ", at);
        return;
      }
      done += bytes;
      left -= bytes;
      JoinSplitFid(m_window, m_pos, buffer.data(), static_cast<size_t>(bytes));
      if (!TakeFids(item, left == 0)) return;
    }
  }
}

bool DirectoryWalk::TakeFids(const DirectoryItem& item, bool last) {
  while (m_pos < m_window.size() && !Stop(m_r)) {
    const uint8_t* p = m_window.data() + m_pos;
    const size_t available = m_window.size() - m_pos;
    const size_t size = UdfFileIdentifier::SizeAt(p, available);
    if (size == 0 || size > available) return !last;  // completed by the next run, if any
    if (Le16(p) != UDF_TAG_FILE_IDENTIFIER) return false;
    UdfFileIdentifier fid;
    if (!fid.Parse(p, available)) return false;
    m_pos += size;
    if (fid.IsParent()) continue;
    // A deleted file or folder is only counted: its name is not decoded.
    m_taken.push_back(TakenFid{fid.icb, fid.IsDirectory(), fid.IsDeleted(),
                               fid.IsDeleted() ? std::u16string()
                                               : udf::DecodeUdfString(fid.identifier, fid.identifierLength, 260)});
    if (m_taken.size() >= kPrefetchBatch) AddTaken(item);
  }
  return !last;
}

void DirectoryWalk::AddTaken(const DirectoryItem& item) {
  std::vector<uint64_t> sectors;
  for (const TakenFid& fid : m_taken) {
    if (fid.deleted || m_r.vatFallback) continue;
    if (const std::optional<uint64_t> at = ResolveBlock(m_r, fid.icb.partition, fid.icb.block)) sectors.push_back(*at);
  }
  std::sort(sectors.begin(), sectors.end());
  sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
  Prefetch(m_r, sectors);
  for (const TakenFid& fid : m_taken) {
    if (Stop(m_r)) break;
    Child(item, fid);
  }
  m_taken.clear();
  m_r.prefetchRuns.clear();
  m_r.prefetchBytes.clear();
}

void DirectoryWalk::Child(const DirectoryItem& item, const TakenFid& fid) {
  ScanContext& context = Context(m_r);
  const std::u16string& name = fid.name;
  const bool directory = fid.directory;
  auto countOnly = [&] { ++(directory ? context.folderCount : context.fileCount); };
  // A deleted file or folder is counted, not listed.
  if (fid.deleted) return countOnly();

  FoundEntry e;
  e.attributes = directory ? ATTR_DIRECTORY : ATTR_FILE;
  uint8_t sector[kBlock];
  bool read = false;
  const std::optional<uint64_t> at = LocateChild(m_r, fid.icb, sector, read);
  if (!at) return countOnly();
  UdfFileEntry fe;
  bool walk = false;
  if ((read || ReadSector(m_r, *at, sector)) && fe.Parse(sector, kBlock)) {
    if (fe.Embedded()) {
      e.embeddedData = 1;
      const bool fids = fe.adLength >= UdfFileIdentifier::kFixedSize && Le16(fe.ads) == UDF_TAG_FILE_IDENTIFIER &&
                        fe.ads[19] == 0;
      if (fids || fe.fileType == UDF_FILE_REGULAR) {
        e.startLba = *at;
        e.size = fe.adLength;
      }
    } else {
      const std::vector<Piece> pieces = EntryExtents(m_r, fe, fid.icb.partition, fe.fileType == UDF_FILE_DIRECTORY);
      if (fe.fileType == UDF_FILE_REGULAR) {
        e.size = AddUdfFragments(m_r, pieces, fe.informationLength, e.startLba, e.fragmented);
      } else if (!pieces.empty()) {
        e.startLba = pieces.front().hole ? 0 : pieces.front().sector;
        e.size = pieces.front().length;
      }
    }
    TakeModifiedTime(fe.extended ? sector + 92 : sector + 84, e);
    walk = directory;
  }
  e.fileSystemKind = FS_UDF;
  e.parentId = item.id;
  e.id = context.nextId++;
  AddFoundEntry(context, e, name);
  if (walk) {
    DirectoryItem subdir{*at, fid.icb.partition, e.id, item.depth + 1, {}};
    const size_t held = EntryLength(sector, fe);
    if (m_heldBytes + held <= kMaxHeldEntryBytes) {
      subdir.entry.assign(sector, sector + held);
      m_heldBytes += held;
    }
    m_subdirs.push_back(std::move(subdir));
  }
}

// --- the file set and the older states -------------------------------------------------------

void ReadUdfFileSet(UdfReader& r) {
  ScanContext& context = Context(r);
  uint8_t sector[kBlock];
  UdfFileSet fsd;
  bool haveSet = ReadSector(r, r.fsdLocation, sector) && fsd.Parse(sector, kBlock);
  for (uint32_t k = 1; !haveSet && k <= kFileSetSearchSectors && !Stop(r); ++k) {
    const uint64_t at = uint64_t{r.fsdLocation} + k;
    if (at > UINT32_MAX || !ReadSector(r, at, sector)) continue;
    if (fsd.Parse(sector, kBlock)) {
      haveSet = true;
      r.fsdLocation = static_cast<uint32_t>(at);
    }
  }
  if (!haveSet && !VatUsable(r)) {
    ReportReadError(context, "FSD ", r.fsdLocation);
    return;
  }

  // The root directory's entry (ECMA-167 4/14.1: the root directory ICB at BP 400).
  uint32_t rootBlock = 1;
  uint16_t rootPartition = 0;
  if (haveSet) {
    rootBlock = fsd.rootIcb.block;
    rootPartition = fsd.rootIcb.partition;
    if (r.vatFallback || (r.metadataPartition && r.metadataExtents.empty())) {
      r.rootEntryLocation = Clamp32(uint64_t{r.fsdLocation} + rootBlock);
    } else if (VatUsable(r)) {
      if (const std::optional<uint64_t> at = VatSector(r, rootBlock); at && KindOf(r, rootPartition) == UdfMapKind::Virtual)
        r.rootEntryLocation = Clamp32(*at);
    } else if (const std::optional<uint64_t> at = ResolveBlock(r, rootPartition, rootBlock)) {
      r.rootEntryLocation = Clamp32(*at);
    }
  } else {
    rootPartition = static_cast<uint16_t>(std::max(0, ReferenceOf(r, UdfMapKind::Virtual)));
  }
  if (Stop(r)) return;
  bool rootRead = r.rootEntryLocation && ReadSector(r, r.rootEntryLocation, sector);
  UdfFileEntry fe;
  if (!rootRead || !fe.Parse(sector, kBlock)) {
    if (!LocateUdfEntry(r, sector, 0, rootBlock, true) || !fe.Parse(sector, kBlock)) {
      ReportReadError(context, "Root directory ", r.rootEntryLocation);
      return;
    }
    r.rootEntryLocation = r.currentEntryLocation;
  }
  if (fe.Embedded()) {
    r.rootDirLocation = r.rootEntryLocation;
  } else {
    const std::vector<Piece> pieces = EntryExtents(r, fe, rootPartition, true);
    if (!pieces.empty() && !pieces.front().hole) r.rootDirLocation = Clamp32(pieces.front().sector);
  }
  if (Stop(r)) return;
  DirectoryItem root{r.rootEntryLocation, rootPartition, context.currentFsNodeId, 0, {}};
  root.entry.assign(sector, sector + EntryLength(sector, fe));  // read above: not read again
  DirectoryWalk(r).Run(std::move(root));
}

void ReadOlderUdfState(UdfReader& r) {
  if (Stop(r) || !FindUdfAnchor(r, true)) return;
  const std::u16string suffix = Utf8ToUtf16(LoadString(r.missingState ? IDS_UDF_MISSING_STATE : IDS_UDF_OLD_STATE));
  if (!AddVolumeNode(Context(r), r.volumeIdentifier + suffix, Session(r).udfOlderVds[r.olderIndex], FS_UDF)) return;
  ShowTotals(Context(r));
  ReadUdfFileSet(r);
}

// The records of the older-state table from its sector on, as one stream of bytes read as far
// as the records reach (at most kMaxUdfStateTableSectors): each record's first 88 bytes, its
// length at 8 (the distance to the next), at 16 its state's base sector + 257; a record whose
// bytes 5-7 are "CES" ends the table.
void ReadStateTable(UdfReader& r, uint64_t tableSector) {
  std::vector<uint8_t> bytes;
  auto ensure = [&](uint64_t need) {
    while (bytes.size() < need) {
      const uint64_t index = bytes.size() / kBlock;
      if (index >= kMaxUdfStateTableSectors) return false;
      const size_t at = bytes.size();
      bytes.resize(at + kBlock);
      if (!ReadSector(r, tableSector + index, bytes.data() + at)) return false;
    }
    return true;
  };
  uint64_t pos = 0;
  while (!Stop(r) && r.olderIndex + 1 < kMaxUdfOlderStates && ensure(pos + kStateRecordBytes)) {
    const uint8_t* record = bytes.data() + pos;
    std::array<uint8_t, kStateRecordBytes> kept{};
    std::memcpy(kept.data(), record, kStateRecordBytes);
    const uint32_t length = Le32(record + 8);
    const uint32_t baseField = Le32(record + 16);
    r.olderStates.push_back(kept);
    if (std::memcmp(record + 5, "CES", 3) == 0) break;
    // A base below the bias names no state.
    if (baseField >= kStateBaseBias) {
      r.olderBase = baseField - kStateBaseBias;
      ReadOlderUdfState(r);
    }
    // A record shorter than the fields it holds tells no next record.
    if (length < kStateRecordMinLength) break;
    pos += length;
  }
}

// The state that identification found through the state sector: " [Missing]" when its own
// sector 15 holds the state mark.
void ReadMissingState(UdfReader& r, const DriveInfo& drive) {
  uint8_t sector[kBlock];
  const uint64_t at = uint64_t{drive.stateTableValue} + 15;
  // The current state's own mark names no other state.
  if (drive.stateTableValue == Session(r).startLba) return;
  if (Stop(r) || !ReadSector(r, at, sector) || sector[3] != 'M' || sector[4] != 'S') return;
  r.missingState = 1;
  r.olderBase = drive.stateTableValue;
  ReadOlderUdfState(r);
}

}  // namespace

uint64_t MapMetadataBlock(const UdfReader& r, uint32_t block) {
  uint64_t before = 0;
  for (const UdfMetadataExtent& e : r.metadataExtents) {
    if (block < before + e.sectors) {
      if (e.hole) return 0;
      return uint64_t{r.partitionStart} + e.location + (block - before);
    }
    before += e.sectors;
  }
  return 0;
}

bool ParseVat(UdfReader& r, const uint8_t* data, uint64_t fileLength, bool form150) {
  r.vat.clear();
  uint64_t first = 0, bytes = 0;
  if (form150) {
    if (fileLength < kUdfVat150TrailerSize || !IsUdfVat150Trailer(data + fileLength - kUdfVat150TrailerSize)) return false;
    bytes = fileLength - kUdfVat150TrailerSize;
  } else {
    UdfVatHeader header;
    if (!header.Parse(data, fileLength)) return false;
    first = header.headerLength;
    bytes = fileLength - header.headerLength;
  }
  const uint64_t count = bytes / 4;
  if (count < 2) return false;
  r.vat.resize(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) r.vat[i] = Le32(data + first + 4 * i);

  // The file set descriptor at the virtual block the logical volume names (block 0 by default),
  // the root's entry at block 1 and the stream directory's at block 2 (OSTA UDF 6.13).
  const uint64_t fsdBlock = r.lvdExtentLocation < count ? r.lvdExtentLocation : 0;
  const std::optional<uint64_t> fsd = VatSector(r, fsdBlock);
  if (!fsd || *fsd > UINT32_MAX) {
    r.vat.clear();
    return false;
  }
  r.fsdLocation = static_cast<uint32_t>(*fsd);
  r.rootEntryLocation = Clamp32(VatSector(r, 1).value_or(0));
  r.streamDirLocation = count >= 3 ? Clamp32(VatSector(r, 2).value_or(0)) : 0;
  uint64_t last = 0;
  for (uint64_t i = count >= 2 ? count - 2 : 0; i < count; ++i) last = std::max(last, VatSector(r, i).value_or(0));
  r.lastVatLocation = Clamp32(last);

  if (EntryHasFileType(r, r.rootEntryLocation, UDF_FILE_STREAM_DIRECTORY)) {
    r.streamDirLocation = r.rootEntryLocation;
    r.rootEntryLocation = count >= 3 ? Clamp32(VatSector(r, 2).value_or(0)) : 0;
  }
  if (r.streamDirLocation && !EntryHasFileType(r, r.streamDirLocation, UDF_FILE_STREAM_DIRECTORY)) r.streamDirLocation = 0;
  return true;
}

void WalkUdfDirectory(UdfReader& reader, uint64_t entrySector, uint16_t partition, int64_t parentId) {
  if (!reader.scanContext || !reader.scanContext->currentSessionNode) return;
  DirectoryWalk(reader).Run(DirectoryItem{entrySector, partition, parentId, 0, {}});
}

void InitUdfReader(UdfReader& reader, ScanContext& context, uint8_t imageSource) {
  reader.scanContext = &context;
  context.Sink().SetProgressPosition(0);
  const DriveInfo* drive = context.session ? context.session->SelectedDrive() : nullptr;
  reader.imagePath = drive ? GetText(drive->imagePath) : std::u16string();
  reader.imageSource = imageSource;
}

void ReadUdfVolume(UdfReader& reader, ScanContext& context) {
  reader.scanContext = &context;
  if (!context.currentSessionNode) return;
  const DriveInfo* drive = context.session ? context.session->SelectedDrive() : nullptr;
  if (drive) {
    reader.mediaClass = drive->mediaClass;
    reader.driveIndex = drive->driveIndex;
  }
  reader.olderIndex = -1;
  if (!FindUdfAnchor(reader, false)) return;

  SessionInfo& s = Session(reader);
  const std::u16string name =
      reader.volumeIdentifier.empty() ? Utf8ToUtf16(LoadString(IDS_UDF_VOLUME)) : reader.volumeIdentifier;
  if (!AddVolumeNode(context, name, s.udfVdsLocation, FS_UDF)) return;
  ShowTotals(context);
  ReadUdfFileSet(reader);

  s.udfVirtual = static_cast<uint32_t>(reader.virtualPartition);
  s.udfMetadata = static_cast<uint32_t>(reader.metadataPartition);
  s.udfPartitionStart = reader.partitionStart;
  s.udfFsdLocation = reader.fsdLocation;
  s.udfRootEntry = reader.rootEntryLocation;
  s.udfRootDir = reader.rootDirLocation;
  s.udfVatTable = reader.vatTableLocation;
  s.udfMetadataExtent = reader.metadataExtentLocation;
  SetText(s.udfVersion, reader.versionText);

  if (drive && drive->stateTableMarked) {
    reader.vatFallback = 0;
    reader.missingState = 0;
    ReadStateTable(reader, drive->stateTableLba);
    ReadMissingState(reader, *drive);
  } else if (drive && drive->stateTableUnplaced) {
    reader.vatFallback = 0;
    reader.missingState = 0;
    ReadMissingState(reader, *drive);
  }
  ShowTotals(context);
  Status(context, std::to_string(context.entryCount) + " " + LoadString(IDS_ENTRIES_FOUND));
}

void ReleaseUdfReader(UdfReader& reader) {
  reader.vat.clear();
  reader.vat.shrink_to_fit();
  reader.metadataExtents.clear();
  reader.olderStates.clear();
  reader.mapKinds.clear();
  reader.tagIndex = UdfReader::TagIndex{};
  reader.cache.clear();
  reader.cacheCount = 0;
}

void ScanUdfVolume(ScanContext& context) {
  if (!context.currentSessionNode || !context.session) return;
  ScanSession& session = *context.session;
  session.m_pUdfReader.reset();
  auto reader = std::make_shared<UdfReader>();
  session.m_pUdfReader = reader;
  InitUdfReader(*reader, context, context.imageSource);
  ReadUdfVolume(*reader, context);
  ReleaseUdfReader(*reader);
  session.m_pUdfReader.reset();
}
