#pragma once
// On-disc structures of UDF (ECMA-167 3rd edition with the OSTA UDF revisions 1.02 to 2.60), each
// a small value type named after its entity with a Parse over a byte span of a given size. Parse
// never reads outside the span and says false when the bytes cannot be that structure; every
// length inside a structure (of extended attributes, allocation descriptors, partition maps,
// implementation use, identifiers) is checked against the span before it is used.
//
// All numbers are little-endian (ECMA-167 1/7.1). A logical block is 2,048 bytes here, the size
// of an optical sector.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/UdfTags.h"

inline constexpr uint32_t kUdfBlockSize = 2048;

// Tag identifiers (ECMA-167 3/7.2.1, 4/7.2.1).
enum UdfTagId : uint16_t {
  UDF_TAG_PRIMARY_VOLUME = 1,
  UDF_TAG_ANCHOR = 2,
  UDF_TAG_VOLUME_POINTER = 3,
  UDF_TAG_IMPLEMENTATION_USE = 4,
  UDF_TAG_PARTITION = 5,
  UDF_TAG_LOGICAL_VOLUME = 6,
  UDF_TAG_UNALLOCATED_SPACE = 7,
  UDF_TAG_TERMINATING = 8,
  UDF_TAG_INTEGRITY = 9,
  UDF_TAG_FILE_SET = 256,
  UDF_TAG_FILE_IDENTIFIER = 257,
  UDF_TAG_ALLOCATION_EXTENT = 258,
  UDF_TAG_FILE_ENTRY = 261,
  UDF_TAG_EXTENDED_FILE_ENTRY = 266,
};

// ICB file types (ECMA-167 4/14.6.6; OSTA UDF 2.2.10, 2.2.11, 2.2.13).
enum UdfFileType : uint8_t {
  UDF_FILE_UNSPECIFIED = 0,  // also the UDF 1.50 virtual allocation table
  UDF_FILE_DIRECTORY = 4,
  UDF_FILE_REGULAR = 5,
  UDF_FILE_STREAM_DIRECTORY = 13,
  UDF_FILE_VAT = 248,
  UDF_FILE_METADATA = 250,
};

// The allocation descriptor forms of the ICB flags, bits 0-2 (ECMA-167 4/14.6.8).
enum UdfAdForm : uint8_t {
  UDF_AD_SHORT = 0,
  UDF_AD_LONG = 1,
  UDF_AD_EXTENDED = 2,
  UDF_AD_EMBEDDED = 3,
};

// Extent types, the top two bits of an extent length (ECMA-167 4/14.14.1.1).
enum UdfExtentType : uint8_t {
  UDF_EXTENT_RECORDED = 0,
  UDF_EXTENT_ALLOCATED = 1,    // allocated, not recorded: reads as zeros
  UDF_EXTENT_UNALLOCATED = 2,  // neither: reads as zeros
  UDF_EXTENT_CONTINUATION = 3, // the next extent of allocation descriptors
};

// ECMA-167 3/7.2: a descriptor tag.
struct UdfTag {
  static constexpr size_t kSize = 16;
  uint16_t id = 0;
  uint16_t version = 0;
  uint8_t checksum = 0;
  uint16_t serial = 0;
  uint16_t crc = 0;
  uint16_t crcLength = 0;
  uint32_t location = 0;  // the block the descriptor names as its own (partition-relative for
                          // the structures of ECMA-167 part 4)
  bool checksumOk = false;
  // False when fewer than 16 bytes are given.
  bool Parse(const uint8_t* p, size_t available);
  // Identifier `wanted` with a correct checksum.
  bool Is(uint16_t wanted) const { return id == wanted && checksumOk; }
};

// ECMA-167 3/7.1: extent_ad.
struct UdfExtentAd {
  uint32_t length = 0;
  uint32_t location = 0;
};

// ECMA-167 4/14.14.2: long_ad (also the lb_addr of 4/7.1 in block and partition).
struct UdfLongAd {
  static constexpr size_t kSize = 16;
  uint32_t lengthField = 0;  // extent type in the top two bits
  uint32_t block = 0;
  uint16_t partition = 0;
  void Parse(const uint8_t* p);
  uint32_t Length() const { return lengthField & 0x3FFFFFFFu; }
  uint8_t Type() const { return static_cast<uint8_t>(lengthField >> 30); }
};

// ECMA-167 3/10.2: the Anchor Volume Descriptor Pointer.
struct UdfAnchor {
  UdfTag tag;
  UdfExtentAd mainSequence;     // BP 16
  UdfExtentAd reserveSequence;  // BP 24
  // False unless tag 2 at `location` with a correct checksum.
  bool Parse(const uint8_t* p, size_t available, uint32_t location);
};

// ECMA-167 3/10.5: the Partition Descriptor.
struct UdfPartitionDescriptor {
  UdfTag tag;
  uint16_t number = 0;    // BP 22
  uint32_t start = 0;     // BP 188: the partition's first sector
  uint32_t length = 0;    // BP 192: sectors
  bool Parse(const uint8_t* p, size_t available);
};

// What a partition map describes (ECMA-167 3/10.7; OSTA UDF 2.2.8, 2.2.9, 2.2.10).
enum class UdfMapKind : uint8_t { Physical, Virtual, Sparable, Metadata, Other };

// ECMA-167 3/10.7.2 (type 1) and 3/10.7.3 (type 2) partition maps.
struct UdfPartitionMap {
  static constexpr size_t kKeptBytes = 76;  // the longest map kept whole (a sparable map)
  uint8_t type = 0;
  uint8_t length = 0;
  UdfMapKind kind = UdfMapKind::Other;
  uint16_t partitionNumber = 0;
  // A metadata map (OSTA UDF 2.2.10): the metadata file's block (BP 40) and its mirror's (44),
  // relative to the partition, the alignment unit (BP 56) and the flags (BP 58).
  uint32_t metadataFile = 0;
  uint32_t metadataMirror = 0;
  uint16_t alignmentUnit = 0;
  uint8_t metadataFlags = 0;
  uint8_t bytes[kKeptBytes] = {};  // min(length, kept) bytes of the map
  size_t keptLength = 0;
};

// ECMA-167 3/10.6: the Logical Volume Descriptor with its partition maps.
struct UdfLogicalVolume {
  static constexpr size_t kMapsOffset = 440;
  static constexpr size_t kMaxMaps = 64;
  UdfTag tag;
  uint8_t identifier[128] = {};  // BP 84: a dstring
  uint32_t blockSize = 0;        // BP 212
  uint16_t revision = 0;         // BP 240: the domain identifier suffix's UDF revision (OSTA UDF 2.1.5.3)
  UdfLongAd fileSet;             // BP 248: where the File Set Descriptor lies
  uint32_t mapTableLength = 0;   // BP 264
  uint32_t mapCount = 0;         // BP 268
  std::vector<UdfPartitionMap> maps;  // those that parse, in order, at most kMaxMaps
  // False unless the fixed part fits; the maps are read only as far as the table lies inside
  // the span (and its sector), and a map shorter than 2 bytes or running past the table ends
  // them.
  bool Parse(const uint8_t* p, size_t available);
};

// ECMA-167 4/14.1: the File Set Descriptor.
struct UdfFileSet {
  UdfTag tag;
  UdfLongAd rootIcb;       // BP 400
  UdfLongAd streamDirIcb;  // BP 464 (OSTA UDF 2.3.2.2, revisions 2.00 and later)
  // False unless tag 256 with a correct checksum.
  bool Parse(const uint8_t* p, size_t available);
};

// ECMA-167 4/14.4: a File Identifier Descriptor.
struct UdfFileIdentifier {
  static constexpr size_t kFixedSize = 38;
  UdfTag tag;
  uint8_t characteristics = 0;  // BP 18
  uint8_t identifierLength = 0; // BP 19: L_FI
  UdfLongAd icb;                // BP 20
  uint16_t implementationLength = 0;  // BP 36: L_IU
  const uint8_t* identifier = nullptr;  // into the parsed span
  size_t size = 0;  // 4 x ceil((38 + L_IU + L_FI) / 4) (4/14.4.9), capped at what was given
  static constexpr uint8_t kDirectory = 0x02;
  static constexpr uint8_t kDeleted = 0x04;
  static constexpr uint8_t kParent = 0x08;
  // False unless tag 257 and 38 + L_IU + L_FI bytes lie in the span.
  bool Parse(const uint8_t* p, size_t available);
  bool IsDirectory() const { return (characteristics & kDirectory) != 0; }
  bool IsDeleted() const { return (characteristics & kDeleted) != 0; }
  bool IsParent() const { return (characteristics & kParent) != 0 || identifierLength == 0; }
  // The descriptor's size from the first 38 bytes at p (0 when fewer are given).
  static size_t SizeAt(const uint8_t* p, size_t available);
};

// ECMA-167 4/14.9 File Entry and 4/14.17 Extended File Entry, with the ICB tag of 4/14.6.
struct UdfFileEntry {
  static constexpr size_t kHeaderSize = 176;
  static constexpr size_t kExtendedHeaderSize = 216;
  UdfTag tag;
  bool extended = false;
  uint8_t fileType = 0;            // BP 27
  uint16_t icbFlags = 0;           // BP 34
  uint64_t informationLength = 0; // BP 56
  uint8_t modificationTime[12] = {};  // BP 84 (92 in an Extended File Entry)
  uint32_t eaLength = 0;           // L_EA
  uint32_t adLength = 0;           // L_AD
  const uint8_t* ads = nullptr;    // the allocation descriptors (or embedded data), in the span
  // False unless tag 261 or 266 with a correct checksum and header + L_EA + L_AD within the
  // span.
  bool Parse(const uint8_t* p, size_t available);
  uint8_t AdForm() const { return static_cast<uint8_t>(icbFlags & 7); }
  bool Embedded() const { return AdForm() == UDF_AD_EMBEDDED; }
  bool IsEntryTag(uint16_t id) const { return id == UDF_TAG_FILE_ENTRY || id == UDF_TAG_EXTENDED_FILE_ENTRY; }
};

// ECMA-167 4/14.5: an Allocation Extent Descriptor.
struct UdfAllocationExtent {
  static constexpr size_t kHeaderSize = 24;
  UdfTag tag;
  uint32_t adLength = 0;  // BP 20
  const uint8_t* ads = nullptr;
  // False unless tag 258 with a correct checksum and 24 + L_AD within the span.
  bool Parse(const uint8_t* p, size_t available);
};

// One allocation descriptor of ECMA-167 4/14.14 in any form.
struct UdfExtent {
  uint32_t length = 0;     // bytes (the low 30 bits)
  uint8_t type = 0;        // UdfExtentType
  uint32_t block = 0;
  uint16_t partition = 0;  // long and extended forms
  bool hasPartition = false;
};

// The bytes one descriptor of `form` takes: 8, 16 or 20; 0 for the embedded form.
size_t UdfAdSize(uint8_t form);
// Appends the descriptors of `length` bytes at p in `form` to `out`, at most `limit` in all
// (the size of `out` included). A descriptor of length 0 ends the list (4/12.1); so does a
// continuation extent (type 3), which is left as the last descriptor of `out`. True when a
// continuation was met.
bool ParseUdfAllocationDescriptors(const uint8_t* p, size_t length, uint8_t form, std::vector<UdfExtent>& out,
                                   size_t limit);

// ECMA-167 1/7.3: a timestamp.
struct UdfTimestamp {
  int16_t offsetMinutes = 0;  // from UTC, the 12-bit field sign-extended
  bool hasOffset = false;     // false for -2047 ("not specified") and for |offset| > 1,440
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  void Parse(const uint8_t* p);  // 12 bytes
  bool IsZero() const { return year == 0 && month == 0 && day == 0; }
  // The instant (seconds since 1970-01-01 UTC): the recorded time less its offset from UTC
  // (taken as UTC without one), fields out of range normalised as timegm does.
  int64_t Instant() const;
};

// OSTA UDF 2.2.11: the header of a virtual allocation table of revision 2.00 and later.
struct UdfVatHeader {
  static constexpr size_t kFixedSize = 152;
  uint16_t headerLength = 0;          // L_HD
  uint16_t implementationLength = 0;  // L_IU
  uint32_t previousVat = 0;
  // False unless L_HD - L_IU is 152 and the header lies within the span.
  bool Parse(const uint8_t* p, size_t available);
};

// OSTA UDF 2.2.10: the 36-byte trailer of a UDF 1.50 virtual allocation table ends the table:
// an entity identifier "*UDF Virtual Alloc Tbl", then the previous table's ICB.
inline constexpr size_t kUdfVat150TrailerSize = 36;
bool IsUdfVat150Trailer(const uint8_t* trailer);

// The identifier of an entity identifier (ECMA-167 1/7.4, OSTA UDF 2.1.5) at p + 1 (23 bytes)
// is `name`, NUL-padded.
bool UdfEntityIs(const uint8_t* regid, const char* name);
