#pragma once
// In-memory records of the ISO 9660 reader: what it learned of one volume (IsoVolumeInfo), the
// El Torito boot record and catalog of a session, the per-session scan node that holds them with
// the session copy the readers update, the visited-sector set of the lost-folder search and the
// entries of the older-state tables. None of these is written to a file.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "disc/DiscRecords.h"
#include "fs/IsoStructures.h"

// One record of a path table (ECMA-119 9.4), numbered from 1 in table order.
struct PathTableNode {
  uint8_t nameLength = 0;
  uint32_t extentLba = 0;
  uint16_t parentNumber = 0;
  uint16_t number = 0;
  std::u16string name;
};

// One directory record read from the root or a directory below it.
struct RootEntryNode {
  uint8_t recordLength = 0;
  uint32_t extentLba = 0;
  uint32_t dataLength = 0;
  uint8_t recordingTime[7] = {};
  uint8_t flags = 0;
  uint8_t nameLength = 0;
  std::u16string name;
  int64_t parentId = 0;
  int64_t id = 0;
};

// Name kinds of a volume.
enum IsoNameKind : uint8_t {
  ISO_NAMES = 1,     // d-characters (ISO 9660)
  JOLIET_NAMES = 2,  // UCS-2 / UTF-16 big-endian (Joliet)
};

// What the reader knows of one ISO 9660 or Joliet volume.
struct IsoVolumeInfo {
  uint8_t kind = 0;                  // IsoNameKind; 0 = not filled
  IsoVolumeDescriptor descriptor;    // a copy of the descriptor (or of the parts a search found)
  std::vector<PathTableNode> pathTableNodes;
  std::vector<RootEntryNode> rootEntries;
  int32_t olderState = 0;            // 1: read from an older-state table

  uint32_t pathTableSize() const { return descriptor.pathTableSize; }
  uint32_t lPathTableLba() const { return descriptor.lPathTableLba; }
  uint32_t mPathTableLba() const { return descriptor.mPathTableLba; }
  uint32_t rootLba() const { return descriptor.root.extentLba; }
  uint32_t rootSize() const { return descriptor.root.dataLength; }

  // Back to the empty state with `newKind`.
  void Reset(uint8_t newKind);
};

// The El Torito boot record (sector 17) and the catalog it names.
struct ElToritoScratch {
  uint8_t recordType = 0;
  uint8_t standardId[5] = {};
  uint8_t version = 0;
  uint8_t bootSystemId[32] = {};
  uint32_t catalogLba = 0;
  // Validation entry of the catalog.
  uint8_t headerId = 0;
  uint8_t platformId = 0;
  uint8_t idString[24] = {};
  uint16_t checksum = 0;
  // Initial/default entry.
  uint8_t bootIndicator = 0;
  uint8_t bootMediaType = 0;
  uint32_t loadLba = 0;
};

// One session of a file-system scan: a copy of its SessionInfo that the readers update, and the
// ISO 9660 reader's records of it.
struct SessionScanNode {
  SessionInfo session;
  IsoVolumeInfo isoVolume;     // kind 1
  IsoVolumeInfo jolietVolume;  // kind 2
  ElToritoScratch elTorito;
};

// The directory sectors a scan has read, per session: a bitmap over the session's sectors, with
// a small hash set for sectors outside it. Lookups and inserts are O(1).
class VisitedSectors {
 public:
  // Starts anew over [first, end).
  void Reset(uint64_t first, uint64_t end);
  void Clear();
  void Add(uint64_t sector);
  void AddRun(uint64_t first, uint64_t count);
  bool Contains(uint64_t sector) const;
  bool Empty() const { return m_count == 0; }
  uint64_t Count() const { return m_count; }
  // The range the bitmap covers.
  uint64_t First() const { return m_first; }
  uint64_t End() const { return m_end; }

 private:
  uint64_t m_first = 0;
  uint64_t m_end = 0;
  std::vector<uint64_t> m_bits;
  std::unordered_set<uint64_t> m_outside;
  uint64_t m_count = 0;
};

// The first 88 bytes of one older-state table entry and the sector it led to.
struct StateEntryNode {
  uint8_t bytes[88] = {};
  uint32_t sector = 0;
};
