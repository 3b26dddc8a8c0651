/*
 * Decodes raw UDF descriptor bytes, already in memory, into structs that the volume and directory
 * reading can use. Descriptor parsers check the tag first, then the sizes, then pick little-endian
 * fields at fixed offsets; their fields count only when the result is true. The smaller parsers
 * for long_ad, entity identifiers and timestamps take no size, so their callers must have checked
 * the bytes. File identifiers, file entries and allocation extents keep pointers into the caller's
 * buffer, which must outlive them.
 */
#include "fs/UdfStructures.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "base/ByteOrder.h"

// True means only that the tag's bytes were there: a bad checksum is recorded in checksumOk and
// left for the caller to judge.
bool UdfTag::Parse(const uint8_t* p, size_t available) {
  *this = UdfTag{};
  if (!p || available < kSize) return false;
  id = Le16(p);
  version = Le16(p + 2);
  checksum = p[4];
  serial = Le16(p + 6);
  crc = Le16(p + 8);
  crcLength = Le16(p + 10);
  location = Le32(p + 12);
  checksumOk = udf::UdfTagChecksumOk(p);
  return true;
}

void UdfLongAd::Parse(const uint8_t* p) {
  lengthField = Le32(p);
  block = Le32(p + 4);
  partition = Le16(p + 8);
}

// Compares the 23-byte identifier after the flags byte, whose unused tail must be zero, so a
// longer identifier that merely starts with `name` doesn't match. "*UDF Sparable Partition" fills
// all 23 bytes and leaves no tail to test.
bool UdfEntityIs(const uint8_t* regid, const char* name) {
  const size_t n = std::strlen(name);
  if (n > 23 || std::memcmp(regid + 1, name, n) != 0) return false;
  return std::all_of(regid + 1 + n, regid + 24, [](uint8_t b) { return b == 0; });
}

bool UdfAnchor::Parse(const uint8_t* p, size_t available, uint32_t location) {
  if (available < 32 || !tag.Parse(p, available)) return false;
  if (!udf::IsUdfTag(p, UDF_TAG_ANCHOR, location)) return false;
  // Each extent is recorded as its length in bytes, then its location.
  mainSequence = {Le32(p + 16), Le32(p + 20)};
  reserveSequence = {Le32(p + 24), Le32(p + 28)};
  return true;
}

bool UdfPartitionDescriptor::Parse(const uint8_t* p, size_t available) {
  if (available < 196 || !tag.Parse(p, available) || !tag.Is(UDF_TAG_PARTITION)) return false;
  number = Le16(p + 22);
  start = Le32(p + 188);
  length = Le32(p + 192);
  return true;
}

bool UdfLogicalVolume::Parse(const uint8_t* p, size_t available) {
  maps.clear();
  if (available < kMapsOffset || !tag.Parse(p, available) || !tag.Is(UDF_TAG_LOGICAL_VOLUME)) return false;
  std::memcpy(identifier, p + 84, sizeof identifier);
  blockSize = Le32(p + 212);
  revision = Le16(p + 240);
  fileSet.Parse(p + 248);
  mapTableLength = Le32(p + 264);
  mapCount = Le32(p + 268);
  // The table lies after the fixed part, inside the descriptor's block.
  const size_t room = std::min<size_t>(available, kUdfBlockSize) - kMapsOffset;
  const size_t table = std::min<size_t>(mapTableLength, room);
  const uint8_t* m = p + kMapsOffset;
  size_t at = 0;
  for (uint32_t i = 0; i < mapCount && maps.size() < kMaxMaps; ++i) {
    if (at + 2 > table) break;
    UdfPartitionMap map;
    map.type = m[at];
    map.length = m[at + 1];
    // A length below 2 can't cover the type and length bytes, and one past the table can't be
    // stepped over. Either ends the list, but the maps before it stay and the descriptor still
    // parses.
    if (map.length < 2 || at + map.length > table) break;
    const uint8_t* b = m + at;
    map.keptLength = std::min<size_t>(map.length, UdfPartitionMap::kKeptBytes);
    std::memcpy(map.bytes, b, map.keptLength);
    if (map.type == 1 && map.length >= 6) {
      map.kind = UdfMapKind::Physical;
      map.partitionNumber = Le16(b + 4);
    } else if (map.type == 2 && map.length > 30) {
      map.partitionNumber = Le16(b + 38);
      if (UdfEntityIs(b + 4, "*UDF Virtual Partition")) {
        map.kind = UdfMapKind::Virtual;
      } else if (UdfEntityIs(b + 4, "*UDF Sparable Partition")) {
        map.kind = UdfMapKind::Sparable;
      } else if (UdfEntityIs(b + 4, "*UDF Metadata Partition") && map.length >= 59) {
        map.kind = UdfMapKind::Metadata;
        // The 59-byte minimum covers the last field read here, the flags at byte 58.
        map.metadataFile = Le32(b + 40);
        map.metadataMirror = Le32(b + 44);
        map.alignmentUnit = Le16(b + 56);
        map.metadataFlags = b[58];
      }
    }
    // A map of unknown kind is kept too: a partition reference is an index into this list, so
    // dropping one would shift those after it.
    maps.push_back(map);
    at += map.length;
  }
  return true;
}

bool UdfFileSet::Parse(const uint8_t* p, size_t available) {
  if (available < 480 || !tag.Parse(p, available) || !tag.Is(UDF_TAG_FILE_SET)) return false;
  rootIcb.Parse(p + 400);
  streamDirIcb.Parse(p + 464);
  return true;
}

// Gives the step to the next identifier, rounded up to 4 bytes: 38 + 0 + 5 = 43 becomes 44. The
// result may exceed `available`; 0 means that not even the fixed part fits.
size_t UdfFileIdentifier::SizeAt(const uint8_t* p, size_t available) {
  if (!p || available < kFixedSize) return 0;
  const size_t raw = kFixedSize + Le16(p + 36) + p[19];
  return (raw + 3) / 4 * 4;
}

bool UdfFileIdentifier::Parse(const uint8_t* p, size_t available) {
  if (available < kFixedSize || !tag.Parse(p, available) || tag.id != UDF_TAG_FILE_IDENTIFIER) return false;
  characteristics = p[18];
  identifierLength = p[19];
  icb.Parse(p + 20);
  implementationLength = Le16(p + 36);
  const size_t raw = kFixedSize + size_t{implementationLength} + identifierLength;
  if (raw > available) return false;
  identifier = p + kFixedSize + implementationLength;
  // The padding may be cut off at the buffer's end: 43 bytes with 43 available give a size of 43,
  // not 44.
  size = std::min((raw + 3) / 4 * 4, available);
  return true;
}

bool UdfFileEntry::Parse(const uint8_t* p, size_t available) {
  if (!tag.Parse(p, available) || !tag.checksumOk || !IsEntryTag(tag.id)) return false;
  extended = tag.id == UDF_TAG_EXTENDED_FILE_ENTRY;
  const size_t header = extended ? kExtendedHeaderSize : kHeaderSize;
  if (available < header) return false;
  fileType = p[27];
  icbFlags = Le16(p + 34);
  informationLength = Le64(p + 56);
  // The extended form has extra fields in between, which move the time by 8 bytes and the two
  // lengths by 40.
  std::memcpy(modificationTime, p + (extended ? 92 : 84), sizeof modificationTime);
  eaLength = Le32(p + (extended ? 208 : 168));
  adLength = Le32(p + (extended ? 212 : 172));
  // Summed in 64 bits, since two large 32-bit lengths could wrap and pass the test.
  if (uint64_t{eaLength} + adLength > available - header) return false;
  ads = p + header + eaLength;
  return true;
}

bool UdfAllocationExtent::Parse(const uint8_t* p, size_t available) {
  if (available < kHeaderSize || !tag.Parse(p, available) || !tag.Is(UDF_TAG_ALLOCATION_EXTENT)) return false;
  adLength = Le32(p + 20);
  if (adLength > available - kHeaderSize) return false;
  ads = p + kHeaderSize;
  return true;
}

size_t UdfAdSize(uint8_t form) {
  switch (form) {
    case UDF_AD_SHORT: return 8;
    case UDF_AD_LONG: return 16;
    case UDF_AD_EXTENDED: return 20;
    default: return 0;
  }
}

// Appends to `out`, whose earlier entries count towards `limit`. True means the last extent
// appended is a continuation: it locates the next Allocation Extent Descriptor, not file data. The
// end of the bytes, a zero length, the limit or an unknown form gives false.
bool ParseUdfAllocationDescriptors(const uint8_t* p, size_t length, uint8_t form, std::vector<UdfExtent>& out,
                                   size_t limit) {
  const size_t size = UdfAdSize(form);
  if (size == 0) return false;
  for (size_t at = 0; at + size <= length && out.size() < limit; at += size) {
    const uint8_t* d = p + at;
    UdfExtent e;
    const uint32_t field = Le32(d);
    // The top two bits hold the type: 0x40000800 is 2048 bytes of type 1, allocated but not
    // recorded.
    e.length = field & 0x3FFFFFFFu;
    e.type = static_cast<uint8_t>(field >> 30);
    if (form == UDF_AD_SHORT) {
      e.block = Le32(d + 4);
    } else if (form == UDF_AD_LONG) {
      e.block = Le32(d + 4);
      e.partition = Le16(d + 8);
      e.hasPartition = true;
    } else {
      e.block = Le32(d + 12);  // ext_ad (4/14.14.3): extent location lb_addr at BP 12
      e.partition = Le16(d + 16);
      e.hasPartition = true;
    }
    if (e.length == 0) return false;
    out.push_back(e);
    if (e.type == UDF_EXTENT_CONTINUATION) return true;
  }
  return false;
}

void UdfTimestamp::Parse(const uint8_t* p) {
  const uint16_t typeAndZone = Le16(p);
  // A 12-bit two's complement offset in minutes (1/7.3.1).
  int offset = typeAndZone & 0x0FFF;
  // Sign extension: 0xF88 is 3976, less 4096 gives -120, two hours behind UTC.
  if (offset & 0x0800) offset -= 0x1000;
  offsetMinutes = static_cast<int16_t>(offset);
  hasOffset = offset != -2047 && offset >= -1440 && offset <= 1440;
  year = static_cast<int16_t>(Le16(p + 2));
  month = p[4];
  day = p[5];
  hour = p[6];
  minute = p[7];
  second = p[8];
}

// Seconds since 1970 in UTC. An offset of -120 adds 7200 seconds; without a valid offset the
// recorded time is taken as UTC.
int64_t UdfTimestamp::Instant() const {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = int(month) - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  const int64_t recorded = timegm(&t);
  return hasOffset ? recorded - int64_t{offsetMinutes} * 60 : recorded;
}

bool UdfVatHeader::Parse(const uint8_t* p, size_t available) {
  if (!p || available < 4) return false;
  headerLength = Le16(p);
  implementationLength = Le16(p + 2);
  // The subtraction is done in int, so an implementation length above the header length turns
  // negative and fails instead of wrapping.
  if (headerLength < kFixedSize || headerLength - implementationLength != kFixedSize || headerLength > available)
    return false;
  previousVat = Le32(p + 132);
  return true;
}

bool IsUdfVat150Trailer(const uint8_t* trailer) { return UdfEntityIs(trailer, "*UDF Virtual Alloc Tbl"); }
