#include "preview/ArchiveListing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "preview/TableReaders.h"

namespace {

constexpr uint64_t kSectorBytes = 2048;

bool Read(ListingBytes& bytes, uint64_t offset, uint8_t* buffer, uint32_t count) {
  return bytes.reader.ReadFoundFileBytes(offset, buffer, count);
}

// Where a walk goes on after a read that failed: the file's position at the start of the next
// sector, so that one unreadable sector costs one read.
uint64_t NextSector(const ListingBytes& bytes, uint64_t pos) {
  return ((pos + bytes.dataOffset) / kSectorBytes + 1) * kSectorBytes - bytes.dataOffset;
}

// A member's name: `length` bytes at `offset` (at most kMaxMemberNameBytes), up to the first 0.
bool ReadName(ListingBytes& bytes, uint64_t offset, uint32_t length, std::u16string& name) {
  uint8_t buffer[kMaxMemberNameBytes] = {};
  length = std::min(length, kMaxMemberNameBytes);
  if (length && !Read(bytes, offset, buffer, length)) return false;
  const uint8_t* end = std::find(buffer, buffer + length, uint8_t{0});
  name = DecodeDiscBytes(buffer, static_cast<size_t>(end - buffer));
  return true;
}

std::string DosStamp(uint32_t stamp) {
  return DosDateTimeText(static_cast<uint16_t>(stamp >> 16), static_cast<uint16_t>(stamp & 0xFFFF));
}

void Add(ContainerListing& listing, ArchiveMember member) {
  member.folder = member.uncompressed == 0;
  listing.totalBytes += member.uncompressed;
  ++listing.entryCount;
  listing.members.push_back(std::move(member));
}

// ZIP: the central directory that the end record names (PKWARE APPNOTE 4.3.12, 4.3.16).
void ListZipEntries(ListingBytes& bytes, ContainerListing& listing) {
  const uint64_t size = bytes.size;
  uint8_t end[22];
  if (size < 22 || !Read(bytes, size - 22, end, sizeof end)) return;
  if (std::memcmp(end, "PK\x05\x06", 4) != 0) return;
  uint64_t pos = Le32(end + 16);
  while (pos <= size - 16) {
    uint8_t h[46];
    if (!Read(bytes, pos, h, sizeof h)) {
      pos = NextSector(bytes, pos);
      continue;
    }
    if (std::memcmp(h, "PK\x01\x02", 4) != 0) return;
    const uint32_t nameLength = Le16(h + 28);
    ArchiveMember m;
    if (!ReadName(bytes, pos + 46, nameLength, m.name)) return;
    m.uncompressed = Le32(h + 24);
    m.compressed = Le32(h + 20);
    m.date = DosDateTimeText(Le16(h + 14), Le16(h + 12));
    Add(listing, std::move(m));
    pos += 46 + uint64_t{nameLength} + Le16(h + 30) + Le16(h + 32);
  }
}

// RAR 1.5 to 4.x: file blocks after the marker and the archive header, made on Windows.
void ListRarEntries(ListingBytes& bytes, ContainerListing& listing) {
  uint64_t pos = 20;
  while (pos < bytes.size) {
    uint8_t h[32];
    if (!Read(bytes, pos, h, sizeof h)) {
      pos = NextSector(bytes, pos);
      continue;
    }
    if (h[2] != 0x74 || h[15] != 2) return;
    ArchiveMember m;
    if (!ReadName(bytes, pos + 32, Le16(h + 26), m.name)) return;
    m.uncompressed = Le32(h + 11);
    m.compressed = Le32(h + 7);
    m.date = DosStamp(Le32(h + 20));
    const uint64_t next = pos + Le16(h + 5) + m.compressed;
    Add(listing, std::move(m));
    if (next <= pos) return;  // a head of 0 bytes around no data would hold the walk here
    pos = next;
  }
}

// ARJ: the local headers after the main header, each with the 46-byte first header of ARJ 2.5
// and later.
void ListArjEntries(ListingBytes& bytes, ContainerListing& listing) {
  uint8_t main[4];
  if (!Read(bytes, 0, main, sizeof main)) return;
  uint64_t h = 10 + uint64_t{Le16(main + 2)};
  while (h < bytes.size) {
    uint8_t b[58];  // from h - 8: the basic header's size sits at 10
    if (!Read(bytes, h - 8, b, sizeof b)) return;
    if (b[12] != 46) return;
    const uint32_t basicSize = Le16(b + 10);
    ArchiveMember m;
    if (!ReadName(bytes, h + 50, basicSize, m.name)) return;
    m.uncompressed = Le32(b + 28);
    m.compressed = Le32(b + 24);
    // ARJ for UNIX and NeXT hosts keeps the time in seconds since 1970, others in MS-DOS form.
    const uint8_t host = b[15];
    m.date = host == 2 || host == 8 ? UnixTimeText(Le32(b + 20)) : DosStamp(Le32(b + 20));
    h += basicSize + m.compressed + 10;
    Add(listing, std::move(m));
  }
}

// An LZH level-1 member's extended headers: each its type, its data and the size of the next
// (first: the size of the first, the last field of the base header; `at`: where it begins).
// Returns their bytes, which the member's compressed size counts; a file name (type 1) takes the
// place of `name`, a folder name (type 2, its parts ended by 0xFF) goes before it.
uint64_t LzhExtendedHeaders(ListingBytes& bytes, uint64_t at, uint32_t first, uint64_t compressed,
                            std::u16string& name) {
  uint64_t total = 0;
  std::u16string folder;
  for (uint32_t next = first; next != 0;) {
    if (next < 3 || total + next > compressed) return 0;
    uint8_t type = 0;
    uint8_t b[2];
    if (!Read(bytes, at, &type, 1) || !Read(bytes, at + next - 2, b, sizeof b)) return 0;
    if (type == 1 || type == 2) {
      std::u16string text;
      if (!ReadName(bytes, at + 1, next - 3, text)) return 0;
      if (type == 1) name = text;
      else folder = text;
    }
    total += next;
    at += next;
    next = Le16(b);
  }
  if (!folder.empty()) {
    for (char16_t& c : folder)
      if (c == u'\xFF') c = u'\\';
    if (folder.back() != u'\\') folder.push_back(u'\\');
    name = (folder + name).substr(0, kMaxMemberNameBytes);
  }
  return total;
}

// LZH headers of level 0 and 1 with the method -lh6-.
void ListLzhEntries(ListingBytes& bytes, ContainerListing& listing) {
  uint64_t pos = 0;
  while (pos < bytes.size) {
    uint8_t h[22];
    if (!Read(bytes, pos, h, sizeof h)) return;
    if (std::memcmp(h + 2, "-lh6", 4) != 0) return;
    const uint32_t headerSize = h[0];
    ArchiveMember m;
    if (!ReadName(bytes, pos + 22, h[21], m.name)) return;
    m.uncompressed = Le32(h + 11);
    m.compressed = Le32(h + 7);
    m.date = DosStamp(Le32(h + 15));
    const uint64_t next = pos + headerSize + 2 + m.compressed;
    if (h[20] == 1) {
      // Level 1 counts the extended headers that follow the base header as compressed data;
      // they may hold the name and its folder.
      uint8_t first[2];
      if (headerSize >= 2 && Read(bytes, pos + headerSize, first, sizeof first))
        m.compressed -= LzhExtendedHeaders(bytes, pos + headerSize + 2, Le16(first), m.compressed, m.name);
    }
    Add(listing, std::move(m));
    pos = next;
  }
}

// ustar and older tar headers (POSIX.1-1988): 512-byte records with octal numbers.
uint64_t ParseTarOctal(const uint8_t* field, size_t length) {
  size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  return value;
}

void ListTarEntries(ListingBytes& bytes, ContainerListing& listing) {
  uint64_t pos = 0;
  while (pos < bytes.size) {
    uint8_t h[512];
    if (!Read(bytes, pos, h, sizeof h)) return;
    uint64_t sum = 0;
    for (size_t i = 0; i < sizeof h; ++i) sum += (i >= 148 && i < 156) ? uint8_t{' '} : h[i];
    if (sum != ParseTarOctal(h + 148, 8)) return;
    const uint64_t memberSize = ParseTarOctal(h + 124, 12);
    if (h[0] != 0) {
      ArchiveMember m;
      const uint8_t* nameEnd = std::find(h, h + 100, uint8_t{0});
      m.name = DecodeDiscBytes(h, static_cast<size_t>(nameEnd - h));
      m.uncompressed = m.compressed = memberSize;
      m.hasRatio = false;
      m.date = UnixTimeText(static_cast<int64_t>(ParseTarOctal(h + 136, 12)));
      Add(listing, std::move(m));
    }
    pos += 512 + (memberSize + 511) / 512 * 512;
  }
}

// Cabinet files: the CFFILE entries up to where the first folder's data begin.
void ListCabEntries(ListingBytes& bytes, ContainerListing& listing) {
  uint8_t head[44];
  if (!Read(bytes, 0, head, sizeof head) || std::memcmp(head, "MSCF", 4) != 0) return;
  uint64_t pos = Le32(head + 16);
  const uint64_t end = Le32(head + 36);
  while (pos < end && pos < bytes.size) {
    uint8_t f[16];
    uint8_t name[kMaxMemberNameBytes] = {};
    if (!Read(bytes, pos, f, sizeof f) || !Read(bytes, pos + 16, name, sizeof name)) return;
    const uint8_t* nameEnd = std::find(name, name + sizeof name, uint8_t{0});
    if (nameEnd == name + sizeof name) return;  // no end to the name: not a CFFILE entry
    ArchiveMember m;
    m.name = DecodeDiscBytes(name, static_cast<size_t>(nameEnd - name));
    m.uncompressed = m.compressed = Le32(f);
    m.hasRatio = false;
    m.date = DosDateTimeText(Le16(f + 10), Le16(f + 12));
    Add(listing, std::move(m));
    pos += 16 + static_cast<uint64_t>(nameEnd - name) + 1;
  }
}

uint64_t LeWidth(const uint8_t* p, uint32_t width) {
  uint64_t v = 0;
  for (uint32_t i = width; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// ALZ: local file headers from 8, their size fields 1, 2 or 4 bytes wide.
void ListAlzEntries(ListingBytes& bytes, ContainerListing& listing) {
  uint8_t mark[4];
  if (!Read(bytes, 0, mark, sizeof mark) || std::memcmp(mark, "ALZ\x01", 4) != 0) return;
  uint64_t pos = 8;
  while (pos < bytes.size) {
    uint8_t h[27];
    if (!Read(bytes, pos, h, sizeof h)) return;
    uint32_t width = 0;
    switch (h[11]) {
      case 0x10: width = 1; break;
      case 0x20: width = 2; break;
      case 0x40: width = 4; break;
      default: return;
    }
    const uint32_t headerLength = 19 + 2 * width;
    const uint32_t nameLength = Le16(h + 4);
    ArchiveMember m;
    if (!ReadName(bytes, pos + headerLength, nameLength, m.name)) return;
    m.compressed = LeWidth(h + 19, width);
    m.uncompressed = LeWidth(h + 19 + width, width);
    m.date = DosStamp(Le32(h + 7));  // +15 holds the CRC
    pos += headerLength + nameLength + m.compressed;
    Add(listing, std::move(m));
  }
}

}  // namespace

ArchiveFormat ArchiveFormatOfName(std::u16string_view name) {
  static const std::pair<std::u16string_view, ArchiveFormat> kSuffixes[] = {
      {u".rar", ArchiveFormat::Rar}, {u".zip", ArchiveFormat::Zip}, {u".arj", ArchiveFormat::Arj},
      {u".lzh", ArchiveFormat::Lzh}, {u".tar", ArchiveFormat::Tar}, {u".cab", ArchiveFormat::Cab},
      {u".alz", ArchiveFormat::Alz},
  };
  for (const auto& [suffix, format] : kSuffixes)
    if (EndsWithAsciiNoCase(name, suffix)) return format;
  return ArchiveFormat::None;
}

void ListArchive(ArchiveFormat format, ListingBytes bytes, ContainerListing& listing) {
  switch (format) {
    case ArchiveFormat::Zip: ListZipEntries(bytes, listing); break;
    case ArchiveFormat::Rar: ListRarEntries(bytes, listing); break;
    case ArchiveFormat::Arj: ListArjEntries(bytes, listing); break;
    case ArchiveFormat::Lzh: ListLzhEntries(bytes, listing); break;
    case ArchiveFormat::Tar: ListTarEntries(bytes, listing); break;
    case ArchiveFormat::Cab: ListCabEntries(bytes, listing); break;
    case ArchiveFormat::Alz: ListAlzEntries(bytes, listing); break;
    case ArchiveFormat::None: break;
  }
}

void ListContainer(std::u16string_view name, const PreviewDescriptor& descriptor, ListingBytes bytes,
                   ContainerListing& listing) {
  listing = {};
  if (descriptor.embeddedData) return;
  ListArchive(ArchiveFormatOfName(name), bytes, listing);
}

std::string FormatArchiveTime(const std::tm& time) {
  char text[128];
  const size_t n = std::strftime(text, sizeof text, "%m/%d/%Y, %I:%M:%p", &time);
  return std::string(text, n);
}

std::string DosDateTimeText(uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > kDays[tm.tm_mon]) return {};
  if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) return {};
  return FormatArchiveTime(tm);
}

std::string UnixTimeText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  return FormatArchiveTime(tm);
}

std::string RatioText(const ArchiveMember& member) {
  if (!member.hasRatio) return {};
  double ratio = 0;
  if (member.uncompressed && member.compressed) {
    const double u = static_cast<double>(member.uncompressed);
    ratio = (u - static_cast<double>(member.compressed)) * 100 / u;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %%", ratio);
  return text;
}
