#pragma once
// The UDF reader (ECMA-167 / OSTA UDF 1.02 to 2.60): the volumes of the scan context's current
// session, with their physical, virtual (a virtual allocation table of the 1.50 or the 2.00
// form), sparable and metadata partitions and older states, as found entries.
//
// The reader finds the anchor (ECMA-167 3/10.2) at the base + 256 or near the session's end,
// reads the main (else the reserve) volume descriptor sequence for the partition and logical
// volume descriptors, sets up the partition (the VAT of a write-once medium, the metadata file
// of a metadata partition), reads the file set descriptor and walks the directory tree from its
// root. Each volume becomes a file-system node ("UDF Volume" when it has no identifier), each
// folder and file an entry of file-system kind 3 with its modified time; a file in several
// extents gets a fragment list of its own (extents allocated but not recorded become holes that
// read as zeros). On a rewritable disc whose older-state table identification found, the older
// states follow as nodes named " [Old]" and " [Missing]". What the reader learned goes into
// the session copy of the context's current node.
//
// Everything read is checked against its buffer and the medium: descriptor lengths, map tables,
// VAT indices, allocation descriptor chains (followed through Allocation Extent Descriptors with
// a visited set and a cap), FIDs (38 + L_IU + L_FI within the directory, stepped by their
// ECMA-167 size). The directory walk is iterative, reads each directory's data extent by extent,
// never walks a directory entry twice and carries a depth bound, so loops in the data end the
// walk, not the scan. A directory's entry, read when its parent was listed, is kept for its own
// walk (within a bound on the bytes kept) rather than read again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/UdfStructures.h"

struct ScanContext;

// Older states: the session record keeps the descriptor sequences of this many.
inline constexpr int kMaxUdfOlderStates = 65;
// A volume descriptor sequence is read no further than this many sectors.
inline constexpr uint32_t kMaxUdfSequenceSectors = 256;
// Directory walks go no deeper than this.
inline constexpr int kMaxUdfDirectoryDepth = 1024;
// A directory's data is read no further than this (in extents, a run at a time).
inline constexpr uint64_t kMaxUdfDirectoryBytes = uint64_t{256} << 20;
// The allocation descriptors of one entry: at most this many, through at most this many
// Allocation Extent Descriptors.
inline constexpr size_t kMaxUdfExtents = 1u << 20;
inline constexpr size_t kMaxUdfAllocationExtents = 4096;
// A virtual allocation table is read no further than this.
inline constexpr uint64_t kMaxUdfVatBytes = uint64_t{64} << 20;
// Entry look-ups through the VAT try at most this many entries from the expected one.
inline constexpr uint32_t kMaxUdfVatProbes = 16;
// An older-state table is read no further than this many sectors.
inline constexpr uint32_t kMaxUdfStateTableSectors = 64;

// A piece of the metadata partition (OSTA UDF 2.2.13): `sectors` blocks at `location` of the
// physical partition (relative to its start); a hole has no sectors behind it.
struct UdfMetadataExtent {
  uint32_t sectors = 0;
  uint32_t location = 0;
  bool hole = false;
};

// The reader of one volume and its older states, held in the scan session's m_pUdfReader
// while it runs. Sector numbers are absolute unless said otherwise.
struct UdfReader {
  ScanContext* scanContext = nullptr;

  // The older-state table's records (88 bytes each), in the order read.
  std::vector<std::array<uint8_t, 88>> olderStates;

  UdfAnchor anchor;
  uint8_t firstDescriptor[490] = {};         // the sequence's first sector (a primary volume descriptor)
  uint8_t partitionDescriptor[356] = {};
  uint8_t logicalVolumeDescriptor[440] = {};

  int vatFallback = 0;  // a virtual partition whose VAT was not found or not valid: read as plain
  int virtualPartition = 0;
  int sparablePartition = 0;
  int metadataPartition = 0;
  int metadataFragmented = 0;
  uint8_t revisionMajor = 0;
  uint8_t revisionMinor = 0;

  uint32_t base = 0;                    // where the anchor was looked for from
  uint32_t partitionStart = 0;          // X
  uint32_t fsdLocation = 0;
  uint32_t rootEntryLocation = 0;
  uint32_t streamDirLocation = 0;
  uint32_t rootDirLocation = 0;
  uint32_t partitionLength = 0;
  uint32_t lvdExtentLocation = 0;       // Y: the file set's block, from the logical volume descriptor
  uint32_t metadataExtentLocation = 0;  // Z: the metadata file's block, from the metadata map
  uint32_t vatIcbLocation = 0;
  uint32_t vatTableLocation = 0;
  uint32_t lastVatLocation = 0;
  uint32_t currentEntryLocation = 0;

  std::vector<uint32_t> vat;  // virtual block -> block of the physical partition
  size_t VatCount() const { return vat.size(); }

  std::u16string versionText;       // the revision as text ("2.01"), at most 6 units
  std::u16string volumeIdentifier;  // at most 64 units

  uint8_t virtualMap[40] = {};
  uint8_t sparableMap[76] = {};
  uint8_t metadataMap[56] = {};
  uint16_t alignmentUnit = 0;
  uint8_t metadataFlags = 0;
  // What each partition reference number (the index of a map) names.
  std::vector<UdfMapKind> mapKinds;

  std::vector<UdfMetadataExtent> metadataExtents;

  uint8_t driveIndex = 0;
  uint8_t mediaClass = 0;
  uint8_t imageSource = 0;
  int64_t currentParentId = 0;
  uint32_t olderBase = 0;
  std::u16string imagePath;
  int olderIndex = -1;   // the slot of the older state being read; -1 before the first
  int missingState = 0;  // 1 while the " [Missing]" state is read

  // The fallback look-up (entries and FIDs by their tag location, first sector from a start),
  // built by one pass over the session when first needed.
  struct TagIndex {
    bool built = false;
    uint64_t from = 0;
    std::unordered_map<uint32_t, std::vector<uint32_t>> entries;
    std::unordered_map<uint32_t, std::vector<uint32_t>> fids;
  } tagIndex;

  // The last run of sectors read for single-sector reads.
  uint64_t cacheFirst = 0;
  uint32_t cacheCount = 0;
  std::vector<uint8_t> cache;

  // The entries of the FIDs of a directory, read ahead in runs before they are taken one by
  // one: runs sorted by their first sector, their bytes one after another.
  struct PrefetchRun {
    uint64_t first = 0;
    uint32_t count = 0;
    size_t offset = 0;
  };
  std::vector<PrefetchRun> prefetchRuns;
  std::vector<uint8_t> prefetchBytes;
};

// The reader's entry for the context's currentSessionNode; the file-system scan calls it for
// each readable data track of a session whose probe found UDF. Releases a reader left from
// before, makes a new one in the scan session's m_pUdfReader, reads the volume and lets it go.
void ScanUdfVolume(ScanContext& context);

// Resets the scan dialog's progress bar, takes the selected drive's image path and the
// image-source flag.
void InitUdfReader(UdfReader& reader, ScanContext& context, uint8_t imageSource);
// The whole read of the current session: the volume, its tree, the results in the session
// record, then the older states.
void ReadUdfVolume(UdfReader& reader, ScanContext& context);
// Frees what the reader holds (the VAT, the metadata extents, the older states, the index).
void ReleaseUdfReader(UdfReader& reader);

// The virtual allocation table in `data` (the table file's first `fileLength` bytes; UDF 1.50
// form: entries, then the 36-byte trailer; else the header of OSTA UDF 2.2.11, then entries).
// Takes at least two entries; sets the file set, root and stream directory locations from it.
// False when the table is not valid.
bool ParseVat(UdfReader& reader, const uint8_t* data, uint64_t fileLength, bool form150);

// The sector of block `block` of the metadata partition (through the metadata extents), 0 when
// it lies past the last extent, in a hole or beyond the medium.
uint64_t MapMetadataBlock(const UdfReader& reader, uint32_t block);

// Walks the directory whose File Entry or Extended File Entry lies at `entrySector` (its block
// in its partition given as `partition`, a partition reference) and everything below it, adding
// each folder and file under `parentId`.
void WalkUdfDirectory(UdfReader& reader, uint64_t entrySector, uint16_t partition, int64_t parentId);
