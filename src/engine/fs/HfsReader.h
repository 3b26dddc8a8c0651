#pragma once
// The HFS, HFS+ and HFSX reader (Apple TN1150, Inside Macintosh: Files): the volume of the scan
// context's current session as found entries.
//
// The reader finds the master directory block (HFS) or volume header (HFS+, HFSX) of each Apple
// partition of the session (or of the volume the probe found at its base), reads the header
// nodes of the extents overflow and catalog B-trees, and walks the catalog's leaf nodes along
// their forward links. Every folder and file record becomes a found entry whose id is a base
// (the context's next id when the volume is read) plus its catalog node id, so that a record
// may come before its parent; the store attaches such records afterwards. A file's data fork
// is mapped through its extents (those of the catalog record, then those of the extents
// overflow file) into pieces of the scan's fragment lists. When the leaf chain is broken the
// user is offered the advanced scan, which looks for leaf nodes all over the catalog file and
// reads those the walk did not.
//
// Every count, offset and link of the disc is checked: a node lies inside the catalog file and
// its records inside the node, a walk visits each node at most once, and every read lies inside
// the medium.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/HfsStructures.h"

struct ScanContext;

// hfsKind of the reader and of the session record.
enum HfsKind : uint8_t {
  HFS_KIND_PLUS = 0,
  HFS_KIND_X = 1,
  HFS_KIND_HFS = 2,
  HFS_KIND_NONE = 5,
};

// A leaf node the advanced scan found: its descriptor, where it lies and its number in the
// catalog file.
struct HfsLeafNodeRef {
  uint32_t fLink = 0;
  uint32_t bLink = 0;
  uint8_t kind = 0;
  uint8_t height = 0;
  uint16_t numRecords = 0;
  uint16_t offset = 0;  // of the node inside its sector
  uint32_t sector = 0;
  uint32_t node = 0;
};

// One run of a fork: `length` bytes of the fork from `forkOffset` lie on the medium from byte
// `mediumByte` on.
struct HfsForkRun {
  uint64_t forkOffset = 0;
  uint64_t mediumByte = 0;
  uint64_t length = 0;
};

// A fork's runs, in fork order.
struct HfsFork {
  std::vector<HfsForkRun> runs;
  uint64_t mapped = 0;  // bytes of the fork the runs hold
  void Add(uint64_t mediumByte, uint64_t length);
  // Where byte `offset` of the fork lies, and how many bytes follow it in the same run; false
  // when the runs do not reach it.
  bool Locate(uint64_t offset, uint64_t& mediumByte, uint64_t& contiguous) const;
};

// The state of the reader while it reads one volume.
struct HfsReader {
  ScanContext* scanContext = nullptr;
  HfsPlusVolumeHeader volumeHeader;
  HfsMasterDirectoryBlock mdb;
  HfsFork catalogExtents;  // the catalog file's runs
  HfsFork extentsExtents;  // the extents overflow file's runs

  uint8_t created = 0;
  uint8_t driveIndex = 0;
  uint8_t mediaClass = 0;
  uint8_t imageSource = 0;
  uint8_t hfsKind = HFS_KIND_NONE;
  // Whether this volume's values go into the session record (the first volume found does).
  bool recordInSession = true;

  uint32_t blockSize = 0;     // bytes of an allocation block
  uint16_t blocksPer512 = 0;  // blockSize / 512
  uint64_t partitionStart = 0;   // 512-byte blocks of the medium
  uint64_t partitionLength = 0;  // 512-byte blocks (0: to the session's end)
  uint64_t allocationStart = 0;  // medium byte of allocation block 0
  uint64_t extentsFileStart = 0;  // 512-byte blocks
  uint64_t catalogFileStart = 0;
  uint32_t partitionSector = 0;   // 2,048-byte sectors
  uint32_t extentsHeaderSector = 0;
  uint32_t catalogHeaderSector = 0;
  uint32_t partitionOffset = 0;   // bytes inside those sectors
  uint32_t extentsHeaderOffset = 0;
  uint32_t catalogHeaderOffset = 0;

  // The catalog B-tree's header record (0 when it could not be read).
  uint32_t leafRecords = 0;
  uint32_t freeNodes = 0;
  uint32_t rootNode = 0;
  uint32_t firstLeafNode = 0;
  uint32_t lastLeafNode = 0;
  uint32_t totalNodes = 0;
  uint16_t nodeSize = 0;
  uint16_t maxKeyLength = 0;
  // The extents overflow B-tree's header record.
  HfsBTreeHeader extentsHeader;
  bool extentsHeaderRead = false;

  // Ids: an entry's id is idBase + its catalog node id; maxId is the largest id given or named
  // as a parent.
  int64_t idBase = 0;
  int64_t maxId = 0;
  int64_t fsNodeId = 0;  // the volume's file-system node

  int readError = 0;  // a leaf was not readable, was empty, or the chain was broken
  int lost = 0;       // the volume is shown as "Lost HFS Disc"
  int emptyNode = 0;  // a leaf whose records are all empty
  int nodeAdded = 0;  // the file-system node exists

  // The advanced scan's leaves, the same sorted by forward link, and the catalog nodes read
  // without error (by node number).
  std::vector<HfsLeafNodeRef> foundLeaves;
  std::vector<HfsLeafNodeRef> sortedLeaves;
  std::vector<bool> nodesRead;
  std::unordered_set<uint32_t> givenIds;  // catalog node ids given to an entry

  // The extents overflow file's records by file id and fork type, made when first needed.
  bool overflowIndexed = false;
  std::unordered_map<uint64_t, std::vector<HfsExtentsOverflowRecord>> overflow;

  // The sectors read last (a run of the catalog or of the map), for the reads that follow.
  std::vector<uint8_t> cache;
  uint64_t cacheFirst = 0;
  uint64_t cacheCount = 0;
};

// The reader's start: the scan dialog's progress bar to 0 and the image-source flag.
void InitHfsReader(HfsReader& reader, ScanContext& context, uint8_t imageSource);
// Reads the volume of the partition the reader was given (partitionStart, partitionLength).
void ReadHfsVolume(HfsReader& reader, ScanContext& context);
// Frees the extent lists, the leaf arrays and the buffers; the caller deletes the reader.
void ReleaseHfsReader(HfsReader& reader);

// The reader's entry for the context's currentSessionNode; the file-system scan calls it
// whenever the session holds an HFS volume. Each Apple_HFS partition of the session's
// partition map is read, or, without a map, the volume the probe found.
void ScanHfsVolume(ScanContext& context);
