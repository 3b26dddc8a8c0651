#pragma once
// On-disc structures of HFS (Inside Macintosh: Files, chapter 2, "Data Organization on
// Volumes"), HFS Plus and HFSX (Apple TN1150, "HFS Plus Volume Format") and the Apple
// partition map (Inside Macintosh: Devices, chapter 3, "The Partition Map"). Every number is
// big-endian. Each structure is a small value type with a Parse over a byte buffer of a given
// size; Parse never reads outside that buffer and says false when the bytes cannot be that
// structure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Signatures (TN1150 "Volume Header"; Inside Macintosh: Files 2-60 drSigWord).
inline constexpr uint16_t kHfsSignature = 0x4244;      // "BD"
inline constexpr uint16_t kHfsPlusSignature = 0x482B;  // "H+"
inline constexpr uint16_t kHfsxSignature = 0x4858;     // "HX"

// The volume header and the master directory block lie 1,024 bytes into the volume; their
// alternates 1,024 bytes before its end (TN1150 "Volume Header").
inline constexpr uint64_t kHfsVolumeHeaderOffset = 1024;

// Catalog node ids (TN1150 "Catalog File": "CNIDs").
inline constexpr uint32_t kHfsRootParentId = 1;
inline constexpr uint32_t kHfsRootFolderId = 2;
inline constexpr uint32_t kHfsExtentsFileId = 3;
inline constexpr uint32_t kHfsCatalogFileId = 4;
inline constexpr uint32_t kHfsFirstUserCatalogNodeId = 16;

// B-tree node sizes this reader accepts: powers of two from 512 to 32,768 (TN1150 "B-Trees").
inline constexpr uint32_t kHfsMinNodeSize = 512;
inline constexpr uint32_t kHfsMaxNodeSize = 32768;
bool IsHfsNodeSize(uint32_t nodeSize);

// One extent: a run of allocation blocks (TN1150 HFSPlusExtentDescriptor; the HFS
// ExtDescriptor of Inside Macintosh: Files 2-78 has 16-bit fields, widened here).
struct HfsExtent {
  uint32_t startBlock = 0;
  uint32_t blockCount = 0;
};

// An extent record: 3 extents (HFS) or 8 (HFS+); a block count of 0 ends it.
struct HfsExtentRecord {
  HfsExtent extents[8];
  size_t count = 0;  // extents before the first empty one
  uint64_t Blocks() const;
  // 3 x 4 bytes (HFS) or 8 x 8 bytes (HFS+) at p.
  void ParseHfs(const uint8_t* p);
  void ParseHfsPlus(const uint8_t* p);
};

// TN1150 HFSPlusForkData (80 bytes).
struct HfsPlusForkData {
  static constexpr size_t kSize = 80;
  uint64_t logicalSize = 0;  // +0
  uint32_t clumpSize = 0;    // +8
  uint32_t totalBlocks = 0;  // +12
  HfsExtentRecord extents;   // +16
  void Parse(const uint8_t* p);
};

// TN1150 HFSPlusVolumeHeader (512 bytes), the fields this reader uses.
struct HfsPlusVolumeHeader {
  static constexpr size_t kSize = 512;
  uint16_t signature = 0;    // +0 "H+" or "HX"
  uint16_t version = 0;      // +2 4 (HFS+) or 5 (HFSX)
  uint32_t createDate = 0;   // +16 (local time)
  uint32_t modifyDate = 0;   // +20
  uint32_t blockSize = 0;    // +40
  uint32_t totalBlocks = 0;  // +44
  HfsPlusForkData extentsFile;  // +192
  HfsPlusForkData catalogFile;  // +272
  // False unless the signature is "H+" or "HX" and the header is sane
  // (probe::SaneVolumeHeader).
  bool Parse(const uint8_t* p, size_t size);
};

// Inside Macintosh: Files 2-60, the master directory block (162 bytes), the fields used.
struct HfsMasterDirectoryBlock {
  static constexpr size_t kSize = 162;
  uint16_t drSigWord = 0;    // +0 "BD"
  uint32_t drCrDate = 0;     // +2
  uint32_t drLsMod = 0;      // +6
  uint16_t drNmAlBlks = 0;   // +18 allocation blocks
  uint32_t drAlBlkSiz = 0;   // +20 bytes per allocation block
  uint16_t drAlBlSt = 0;     // +28 first allocation block, in 512-byte blocks
  std::u16string drVN;       // +36 the volume name (a length byte and 27 characters, Mac Roman)
  uint32_t drXTFlSize = 0;   // +130 extents overflow file: bytes
  HfsExtentRecord drXTExtRec;  // +134
  uint32_t drCTFlSize = 0;   // +146 catalog file: bytes
  HfsExtentRecord drCTExtRec;  // +150
  // False unless the signature is "BD" and the block is sane (probe::SaneMasterDirectoryBlock).
  bool Parse(const uint8_t* p, size_t size);
};

// TN1150 BTNodeDescriptor (14 bytes): the same in HFS (Inside Macintosh: Files 2-65 NodeDescriptor).
struct HfsNodeDescriptor {
  static constexpr size_t kSize = 14;
  static constexpr uint8_t kLeafNode = 0xFF;  // kind -1
  static constexpr uint8_t kIndexNode = 0;
  static constexpr uint8_t kHeaderNode = 1;
  static constexpr uint8_t kMapNode = 2;
  uint32_t fLink = 0;        // +0
  uint32_t bLink = 0;        // +4
  uint8_t kind = 0;          // +8
  uint8_t height = 0;        // +9
  uint16_t numRecords = 0;   // +10
  void Parse(const uint8_t* p);
  bool IsLeaf() const { return kind == kLeafNode && height == 1; }
};

// TN1150 BTHeaderRec, the record after the header node's descriptor (the HFS BTHdrRec has the
// same fields at the same places).
struct HfsBTreeHeader {
  uint16_t treeDepth = 0;      // node +14
  uint32_t rootNode = 0;       // +16
  uint32_t leafRecords = 0;    // +20
  uint32_t firstLeafNode = 0;  // +24
  uint32_t lastLeafNode = 0;   // +28
  uint16_t nodeSize = 0;       // +32
  uint16_t maxKeyLength = 0;   // +34
  uint32_t totalNodes = 0;     // +36
  uint32_t freeNodes = 0;      // +40
  // Reads the header node's first 46 bytes (`size` of them may be read). False when fewer.
  bool Parse(const uint8_t* node, size_t size);
};

// The records of one B-tree node (TN1150 "Node Structure"): the offsets at the node's end, one
// per record from the last two bytes backwards. A node whose descriptor and offsets do not fit
// (14 + 2 x numRecords > nodeSize) has no usable records.
class HfsNodeRecords {
 public:
  HfsNodeRecords(const uint8_t* node, size_t nodeSize);
  const HfsNodeDescriptor& Descriptor() const { return m_descriptor; }
  bool Fits() const { return m_fits; }
  size_t Count() const { return m_fits ? m_descriptor.numRecords : 0; }
  // The offset of record `index` as the table gives it (0: an empty slot).
  uint16_t Offset(size_t index) const;
  // The bytes record `index` may take: from its offset to the start of the offset table. False
  // when the offset lies outside that area (below the descriptor, or in the table).
  bool Span(size_t index, size_t& begin, size_t& end) const;
  // A leaf as a B-tree writes it: records, the first at 14 right after the descriptor, the
  // others at rising offsets below the offset table.
  bool LooksLikeLeaf() const;

 private:
  const uint8_t* m_node;
  size_t m_size;
  HfsNodeDescriptor m_descriptor;
  bool m_fits = false;
  size_t m_tableStart = 0;
};

// One folder or file of the catalog, as either flavour records it: the key's parent and name
// and the record's id, dates and data fork.
struct HfsCatalogEntry {
  enum class Kind { Folder, File };
  Kind kind = Kind::Folder;
  uint32_t parentId = 0;
  uint32_t id = 0;
  std::u16string name;
  uint16_t nameLength = 0;   // as the key gives it (characters)
  uint32_t createDate = 0;
  uint32_t modifyDate = 0;   // HFS+ contentModDate, HFS dirMdDat / filMdDat
  uint64_t dataSize = 0;     // logical bytes of the data fork
  HfsExtentRecord dataExtents;
};

enum class HfsRecordParse {
  Empty,      // the slot holds no record (key length 0)
  Skipped,    // a record without a name (thread records) or of another type
  Entry,      // a folder or file record
  Malformed,  // the key or the record does not fit in its bytes
};

// Parses the catalog leaf record in rec[0..size): an HFS+ key (TN1150 HFSPlusCatalogKey, names
// of 1 to 255 UTF-16BE units) with an HFSPlusCatalogFolder or HFSPlusCatalogFile, or an HFS key
// (Inside Macintosh: Files 2-69 CatKeyRec, names of 1 to 31 Mac Roman bytes) with a CatDataRec.
// The record data follows the key at an even offset.
HfsRecordParse ParseHfsPlusCatalogRecord(const uint8_t* rec, size_t size, HfsCatalogEntry& out);
HfsRecordParse ParseHfsCatalogRecord(const uint8_t* rec, size_t size, HfsCatalogEntry& out);

// A leaf record of the extents overflow file: TN1150 HFSPlusExtentKey with an
// HFSPlusExtentRecord, or the HFS ExtKeyRec with an ExtDataRec (Inside Macintosh: Files 2-79).
struct HfsExtentsOverflowRecord {
  uint8_t forkType = 0;      // 0x00 data, 0xFF resource
  uint32_t fileId = 0;
  uint32_t startBlock = 0;   // the fork's allocation block the record's first extent holds
  HfsExtentRecord extents;
  bool ParseHfsPlus(const uint8_t* rec, size_t size);
  bool ParseHfs(const uint8_t* rec, size_t size);
};

// Inside Macintosh: Devices 3-25, the fields of one partition map entry ("PM") used here.
struct ApplePartitionEntry {
  static constexpr size_t kSize = 512;
  uint32_t pmMapBlkCnt = 0;    // +4 entries of the map
  uint32_t pmPyPartStart = 0;  // +8 first block of the partition (map blocks)
  uint32_t pmPartBlkCnt = 0;   // +12 its blocks
  std::string pmParType;       // +48 32 bytes, up to a NUL
  bool Parse(const uint8_t* p, size_t size);  // false without the "PM" signature
  bool IsHfs() const { return pmParType == "Apple_HFS"; }
};
