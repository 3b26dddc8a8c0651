/*
 * Decodes the big-endian structures of HFS, HFS+ and Apple partition maps from raw bytes into
 * plain fields. The volume header and master directory block yield the extents of the catalog and
 * extents overflow files, and the B-tree header gives the node layout. HfsNodeRecords then splits
 * a node into records, and a span it returns bounds what a catalog or overflow record parser may
 * read. Parsers that take a size check it before reading; those that take only a pointer rely on
 * the caller for enough bytes.
 */
#include "fs/HfsStructures.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "disc/VolumeProbe.h"

namespace {

// Record data follows its key at an even offset (TN1150 "Keyed Records"; Inside Macintosh:
// Files 2-67: keys are padded to a word boundary).
size_t Even(size_t n) { return n + (n & 1); }

// HFS+ catalog record types (TN1150 "Catalog File Data"); HFS uses the same numbers in a byte.
constexpr uint16_t kFolderRecord = 1;
constexpr uint16_t kFileRecord = 2;
// These sizes count the record data only, without the key before it.
constexpr size_t kHfsPlusFolderRecordSize = 88;
constexpr size_t kHfsPlusFileRecordSize = 248;
constexpr size_t kHfsDirRecordSize = 70;
constexpr size_t kHfsFileRecordSize = 102;
constexpr size_t kHfsPlusMaxNameUnits = 255;  // HFSUniStr255
constexpr size_t kHfsMaxNameBytes = 31;       // Str31

}  // namespace

bool IsHfsNodeSize(uint32_t nodeSize) {
  // A power of two has a single bit set, so 4096 & 4095 is 0 and passes, while 6144 & 6143 leaves
  // 4096 and fails.
  return nodeSize >= kHfsMinNodeSize && nodeSize <= kHfsMaxNodeSize && (nodeSize & (nodeSize - 1)) == 0;
}

uint64_t HfsExtentRecord::Blocks() const {
  // The sum is 64 bits wide because eight 32-bit block counts can exceed 32 bits.
  uint64_t n = 0;
  for (size_t i = 0; i < count; ++i) n += extents[i].blockCount;
  return n;
}

void HfsExtentRecord::ParseHfs(const uint8_t* p) {
  count = 0;
  for (size_t i = 0; i < 3; ++i) {
    HfsExtent e{Be16(p + 4 * i), Be16(p + 4 * i + 2)};
    // The first extent with no blocks ends the list, so anything behind it is ignored and count
    // covers only used extents.
    if (e.blockCount == 0) break;
    extents[count++] = e;
  }
}

void HfsExtentRecord::ParseHfsPlus(const uint8_t* p) {
  count = 0;
  for (size_t i = 0; i < 8; ++i) {
    HfsExtent e{Be32(p + 8 * i), Be32(p + 8 * i + 4)};
    if (e.blockCount == 0) break;
    extents[count++] = e;
  }
}

// Reads 80 bytes: 16 of sizes, then eight extents of 8 bytes. The caller must have checked that
// they are there.
void HfsPlusForkData::Parse(const uint8_t* p) {
  logicalSize = Be64(p);
  clumpSize = Be32(p + 8);
  totalBlocks = Be32(p + 12);
  extents.ParseHfsPlus(p + 16);
}

bool HfsPlusVolumeHeader::Parse(const uint8_t* p, size_t size) {
  if (size < kSize) return false;
  // The signature is stored before the checks, so it may have changed even when the result is
  // false.
  signature = Be16(p);
  if (signature != kHfsPlusSignature && signature != kHfsxSignature) return false;
  if (!probe::SaneVolumeHeader(p)) return false;
  version = Be16(p + 2);
  createDate = Be32(p + 16);
  modifyDate = Be32(p + 20);
  blockSize = Be32(p + 40);
  totalBlocks = Be32(p + 44);
  extentsFile.Parse(p + 192);
  catalogFile.Parse(p + 272);
  return true;
}

bool HfsMasterDirectoryBlock::Parse(const uint8_t* p, size_t size) {
  if (size < kSize) return false;
  drSigWord = Be16(p);
  if (drSigWord != kHfsSignature || !probe::SaneMasterDirectoryBlock(p)) return false;
  drCrDate = Be32(p + 2);
  drLsMod = Be32(p + 6);
  drNmAlBlks = Be16(p + 18);
  drAlBlkSiz = Be32(p + 20);
  drAlBlSt = Be16(p + 28);
  // The name is a length byte and at most 27 characters; a stored length of 200 is cut to 27 so
  // that decoding stays inside the field.
  drVN = DecodeMacRoman(p + 37, std::min<size_t>(p[36], 27));
  drXTFlSize = Be32(p + 130);
  drXTExtRec.ParseHfs(p + 134);
  drCTFlSize = Be32(p + 146);
  drCTExtRec.ParseHfs(p + 150);
  return true;
}

void HfsNodeDescriptor::Parse(const uint8_t* p) {
  fLink = Be32(p);
  bLink = Be32(p + 4);
  kind = p[8];
  height = p[9];
  numRecords = Be16(p + 10);
}

// Offsets count from the start of the node, so the header record begins at 14, behind the
// descriptor. Only the buffer size is checked; the values are taken as they stand.
bool HfsBTreeHeader::Parse(const uint8_t* node, size_t size) {
  if (size < 46) return false;
  treeDepth = Be16(node + 14);
  rootNode = Be32(node + 16);
  leafRecords = Be32(node + 20);
  firstLeafNode = Be32(node + 24);
  lastLeafNode = Be32(node + 28);
  nodeSize = Be16(node + 32);
  maxKeyLength = Be16(node + 34);
  totalNodes = Be32(node + 36);
  freeNodes = Be32(node + 40);
  return true;
}

// The record offsets form a table of 2-byte entries that grows backwards from the node's end. With
// 10 records in a 4096-byte node it starts at 4076. A count of 3000 would need 6000 bytes, so
// m_fits becomes false.
HfsNodeRecords::HfsNodeRecords(const uint8_t* node, size_t nodeSize) : m_node(node), m_size(nodeSize) {
  if (nodeSize < HfsNodeDescriptor::kSize) return;
  m_descriptor.Parse(node);
  const size_t table = 2 * size_t{m_descriptor.numRecords};
  m_fits = HfsNodeDescriptor::kSize + table <= nodeSize;
  if (m_fits) m_tableStart = nodeSize - table;
}

// In a 4096-byte node, record 0 has its offset at byte 4094 and record 1 at 4092. An index out of
// range gives 0, which Span rejects because it lies inside the descriptor.
uint16_t HfsNodeRecords::Offset(size_t index) const {
  if (index >= Count()) return 0;
  return Be16(m_node + m_size - 2 - 2 * index);
}

bool HfsNodeRecords::Span(size_t index, size_t& begin, size_t& end) const {
  const size_t offset = Offset(index);
  if (index >= Count() || offset < HfsNodeDescriptor::kSize || offset >= m_tableStart) return false;
  begin = offset;
  // The span runs to the offset table, not to the next record, so a parser must find the record's
  // real end from its key length and type.
  end = m_tableStart;
  return true;
}

bool HfsNodeRecords::LooksLikeLeaf() const {
  // Besides the leaf kind, the first record must follow the descriptor directly and the offsets
  // must rise strictly below the table, which random data rarely satisfies.
  if (!m_descriptor.IsLeaf() || Count() == 0 || Offset(0) != HfsNodeDescriptor::kSize) return false;
  for (size_t i = 1; i < Count(); ++i)
    if (Offset(i) <= Offset(i - 1) || Offset(i) >= m_tableStart) return false;
  return true;
}

// Fields of out are filled along the way, so they count only when the result is Entry. A folder
// leaves dataSize and dataExtents untouched; a reused entry would keep those of an earlier file.
HfsRecordParse ParseHfsPlusCatalogRecord(const uint8_t* rec, size_t size, HfsCatalogEntry& out) {
  if (size < 2) return HfsRecordParse::Malformed;
  const size_t keyLength = Be16(rec);
  if (keyLength == 0) return HfsRecordParse::Empty;
  // keyLength, parentID (4), nodeName.length (2), then the name's units.
  if (keyLength < 6 || 2 + keyLength > size) return HfsRecordParse::Malformed;
  out.parentId = Be32(rec + 2);
  const size_t units = Be16(rec + 6);
  if (units == 0) return HfsRecordParse::Skipped;  // thread records carry no name
  // The key length excludes its own two bytes. A name of 5 units ends at byte 18, so it needs a
  // key length of at least 16.
  if (units > kHfsPlusMaxNameUnits || 8 + 2 * units > 2 + keyLength) return HfsRecordParse::Malformed;
  const size_t data = Even(2 + keyLength);
  if (data + 2 > size) return HfsRecordParse::Malformed;
  const uint8_t* d = rec + data;
  const uint16_t type = Be16(d);
  if (type == kFolderRecord) {
    if (data + kHfsPlusFolderRecordSize > size) return HfsRecordParse::Malformed;
    out.kind = HfsCatalogEntry::Kind::Folder;
  } else if (type == kFileRecord) {
    if (data + kHfsPlusFileRecordSize > size) return HfsRecordParse::Malformed;
    out.kind = HfsCatalogEntry::Kind::File;
    HfsPlusForkData fork;
    // The data fork is at 88; the 80 bytes of the resource fork after it are not read.
    fork.Parse(d + 88);
    out.dataSize = fork.logicalSize;
    out.dataExtents = fork.extents;
  } else {
    return HfsRecordParse::Skipped;
  }
  out.nameLength = static_cast<uint16_t>(units);
  out.name = DecodeUtf16Be(rec + 8, 2 * units);
  // The id and both dates have the same offsets in folder and file records, so one read serves
  // both.
  out.id = Be32(d + 8);
  out.createDate = Be32(d + 12);
  out.modifyDate = Be32(d + 16);
  return HfsRecordParse::Entry;
}

HfsRecordParse ParseHfsCatalogRecord(const uint8_t* rec, size_t size, HfsCatalogEntry& out) {
  if (size < 1) return HfsRecordParse::Malformed;
  // The HFS key length is a single byte, so the key takes 1 + keyLength bytes. A 4-character name
  // with key length 10 ends at 11, and the data starts at 12.
  const size_t keyLength = rec[0];
  if (keyLength == 0) return HfsRecordParse::Empty;
  // ckrKeyLen, ckrResrv1, ckrParID (4), ckrCName (a length byte and the characters).
  if (keyLength < 6 || 1 + keyLength > size) return HfsRecordParse::Malformed;
  out.parentId = Be32(rec + 2);
  const size_t length = rec[6];
  if (length == 0) return HfsRecordParse::Skipped;
  if (length > kHfsMaxNameBytes || 7 + length > 1 + keyLength) return HfsRecordParse::Malformed;
  const size_t data = Even(1 + keyLength);
  if (data + 2 > size) return HfsRecordParse::Malformed;
  const uint8_t* d = rec + data;
  if (d[0] == kFolderRecord) {
    if (data + kHfsDirRecordSize > size) return HfsRecordParse::Malformed;
    out.kind = HfsCatalogEntry::Kind::Folder;
    out.id = Be32(d + 6);         // dirDirID
    out.createDate = Be32(d + 10);  // dirCrDat
    out.modifyDate = Be32(d + 14);  // dirMdDat
  } else if (d[0] == kFileRecord) {
    if (data + kHfsFileRecordSize > size) return HfsRecordParse::Malformed;
    out.kind = HfsCatalogEntry::Kind::File;
    out.id = Be32(d + 20);          // filFlNum
    out.dataSize = Be32(d + 26);    // filLgLen
    out.createDate = Be32(d + 44);  // filCrDat
    out.modifyDate = Be32(d + 48);  // filMdDat
    out.dataExtents.ParseHfs(d + 74);  // filExtRec
  } else {
    return HfsRecordParse::Skipped;
  }
  const uint8_t* name = rec + 7;
  // The name stops at the first zero byte, while nameLength keeps the stored length: 5 bytes with
  // a zero at index 3 give 3 characters and nameLength 5.
  const size_t n = static_cast<size_t>(std::find(name, name + length, 0) - name);
  out.nameLength = static_cast<uint16_t>(length);
  out.name = DecodeMacRoman(name, n);
  return HfsRecordParse::Entry;
}

bool HfsExtentsOverflowRecord::ParseHfsPlus(const uint8_t* rec, size_t size) {
  if (size < 2) return false;
  const size_t keyLength = Be16(rec);
  // keyLength, forkType, pad, fileID (4), startBlock (4); the record of 8 extents after it.
  if (keyLength < 10) return false;
  const size_t data = Even(2 + keyLength);
  // This one bound also covers the key. The shortest key puts the data at 12, so at least 76 bytes
  // are needed.
  if (data + 64 > size) return false;
  forkType = rec[2];
  fileId = Be32(rec + 4);
  startBlock = Be32(rec + 8);
  extents.ParseHfsPlus(rec + data);
  return true;
}

bool HfsExtentsOverflowRecord::ParseHfs(const uint8_t* rec, size_t size) {
  if (size < 1) return false;
  const size_t keyLength = rec[0];
  // xkrKeyLen, xkrFkType, xkrFNum (4), xkrFABN (2); the record of 3 extents after it.
  if (keyLength < 7) return false;
  const size_t data = Even(1 + keyLength);
  // The shortest key puts the data at 8, so at least 20 bytes are needed, and startBlock at 6 lies
  // within them.
  if (data + 12 > size) return false;
  forkType = rec[1];
  fileId = Be32(rec + 2);
  startBlock = Be16(rec + 6);
  extents.ParseHfs(rec + data);
  return true;
}

bool ApplePartitionEntry::Parse(const uint8_t* p, size_t size) {
  if (size < kSize || p[0] != 'P' || p[1] != 'M') return false;
  pmMapBlkCnt = Be32(p + 4);
  pmPyPartStart = Be32(p + 8);
  pmPartBlkCnt = Be32(p + 12);
  const char* type = reinterpret_cast<const char*>(p + 48);
  // A type that fills all 32 bytes has no terminator, so the search is limited to the field.
  pmParType.assign(type, static_cast<size_t>(std::find(type, type + 32, '\0') - type));
  return true;
}
