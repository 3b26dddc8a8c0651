#pragma once
// In-memory records of the ISO 9660 reader: what it learned of one volume (IsoVolumeInfo) and the
// El Torito boot record and catalog of a session, held per session of the scan (the scan
// context's session nodes). None of these is written to a file.
#include <cstdint>
#include <string>
#include <vector>

#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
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

// The ISO 9660 reader's records of one session of a file-system scan (SessionScanNode::iso).
struct IsoSessionVolumes {
  IsoVolumeInfo isoVolume;       // kind 1
  IsoVolumeInfo jolietVolume;    // kind 2
  // An ISO 9660:1999 enhanced volume (a supplementary descriptor of version 2 without a Joliet
  // escape sequence, ISO/IEC 9660:1999 8.5): 8-bit names, read as the primary's are (kind 1).
  IsoVolumeInfo enhancedVolume;
  // The record the lost-folder search fills for each directory it lists (ScanContext::
  // lostVolume), so that a search run inside a tree leaves that tree's volume as it was.
  IsoVolumeInfo lostVolume;
  ElToritoScratch elTorito;
};

// The reader's records of the node's session, made on first use.
IsoSessionVolumes& IsoVolumesOf(SessionScanNode& node);
