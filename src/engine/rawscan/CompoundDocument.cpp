// The analysis of the compound documents the sweep finds as "DOC", "XLS" or "PPT" ([MS-CFB],
// the Compound File Binary format, version 3: 512-byte sectors). The header gives the FAT's
// sector count N and its first 109 sector numbers (the DIFAT); the rest of the DIFAT is a chain
// of sectors of 127 numbers each, the last number of each naming the next. The file's length
// is read from the last FAT sector, its kind from the names in the directory.
//
// Every sector number met is checked: a number from N x 128 up to the special values (0xFFFFFFFC
// DIFAT sector, 0xFFFFFFFD FAT sector, 0xFFFFFFFE end of chain, 0xFFFFFFFF free) lies outside the
// sectors the FAT describes and makes the file invalid, and every chain walk has a bound.
#include "rawscan/CompoundDocument.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "base/ByteOrder.h"
#include "base/SectorFormat.h"

namespace {

constexpr uint32_t kCompoundSector = 512;
constexpr uint32_t kEntriesPerFatSector = kCompoundSector / 4;  // 128
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kDifatEntriesPerSector = kEntriesPerFatSector - 1;  // the last names the next DIFAT sector
constexpr uint32_t kDifatSectorNumber = 0xFFFFFFFC;
constexpr uint32_t kFreeSectorNumber = 0xFFFFFFFF;
constexpr uint32_t kLastChainSector = 0xFFFFFFF0;  // a larger number ends a chain
constexpr uint32_t kDirectoryEntry = 128;
constexpr uint32_t kDirectoryWalkSectors = 50;
constexpr uint32_t kMiniSector = 64;
constexpr uint32_t kMiniStreamCutoff = 4096;

// Header fields ([MS-CFB] 2.2).
constexpr size_t kFatSectorsAt = 44;
constexpr size_t kFirstDirectorySectorAt = 48;
constexpr size_t kFirstMiniFatSectorAt = 60;
constexpr size_t kFirstDifatSectorAt = 68;
constexpr size_t kHeaderDifatAt = 76;
// Directory entry fields ([MS-CFB] 2.6.1).
constexpr size_t kEntryStartSectorAt = 116;
constexpr size_t kEntryStreamSizeAt = 120;

enum class Walk { Found, ChainEnded, Exhausted, Invalid };

class CompoundFile {
 public:
  CompoundFile(LengthFinderContext& context, const uint8_t* firstSector, uint64_t startLba)
      : m_first(firstSector),
        m_window(context, startLba, RestOfMedium(context, startLba)),
        m_fatSectors(Le32(firstSector + kFatSectorsAt)),
        m_sectors(uint64_t{m_fatSectors} * kEntriesPerFatSector) {}

  uint32_t FatSectors() const { return m_fatSectors; }
  uint32_t Header32(size_t at) const { return Le32(m_first + at); }

  // A number below the special values that names no sector the FAT describes.
  bool OutOfRange(uint32_t s) const { return s >= m_sectors && s < kDifatSectorNumber; }
  // A number that names a sector of the file.
  bool Regular(uint32_t s) const { return s < m_sectors && s <= kLastChainSector; }

  // ReadCompoundSector: compound sector s lies at byte (s + 1) x 512 of the file; the header's
  // 2,048-byte sector is in memory, a sector past the medium reads as zeros.
  void Read(uint32_t s, uint8_t* out) {
    const uint64_t at = (uint64_t{s} + 1) * kCompoundSector;
    if (at + kCompoundSector <= kPlainSectorSize) {
      std::memcpy(out, m_first + at, kCompoundSector);
      return;
    }
    if (at + kCompoundSector > m_window.Size() ||
        !m_window.Bytes(static_cast<size_t>(at), kCompoundSector, out))
      std::memset(out, 0, kCompoundSector);
  }

  // The sector number of FAT sector f (f < N): from the header for the first 109, else from
  // the DIFAT chain. False when a number met on the way is not a sector of the file.
  bool FatSectorNumber(uint32_t f, uint32_t& sector) {
    if (f < kHeaderDifatEntries) {
      sector = Header32(kHeaderDifatAt + 4 * size_t{f});
    } else {
      const uint32_t index = f - kHeaderDifatEntries;
      uint32_t difat = 0;
      if (!DifatSector(index / kDifatEntriesPerSector, difat)) return false;
      uint8_t bytes[kCompoundSector];
      Read(difat, bytes);
      sector = Le32(bytes + 4 * size_t{index % kDifatEntriesPerSector});
    }
    return Regular(sector);
  }

  // GetCompoundFatEntry: the FAT entry of sector s (its chain's next sector). False when the
  // FAT sector that holds it cannot be found. The FAT sector last read is kept, so that a chain
  // walk looks its number up in the DIFAT and reads it once, not at every hop.
  bool FatEntry(uint32_t s, uint32_t& next) {
    const uint32_t f = s / kEntriesPerFatSector;
    if (f != m_fatCached) {
      uint32_t fat = 0;
      if (!FatSectorNumber(f, fat)) return false;
      Read(fat, m_fatBytes);
      m_fatCached = f;
    }
    next = Le32(m_fatBytes + 4 * size_t{s % kEntriesPerFatSector});
    return true;
  }

  // Walks the directory chain from its first sector, at most 50 sectors, looking at the first
  // four entries of each for one that `match` takes (copied to `entry`).
  template <typename Match>
  Walk WalkDirectory(Match match, uint8_t* entry) {
    uint32_t s = Header32(kFirstDirectorySectorAt);
    for (uint32_t visited = 0; visited < kDirectoryWalkSectors; ++visited) {
      if (OutOfRange(s)) return Walk::Invalid;
      if (s > kLastChainSector) return Walk::ChainEnded;
      uint8_t bytes[kCompoundSector];
      Read(s, bytes);
      for (uint32_t e = 0; e < kCompoundSector / kDirectoryEntry; ++e) {
        if (match(bytes + e * kDirectoryEntry)) {
          std::memcpy(entry, bytes + e * kDirectoryEntry, kDirectoryEntry);
          return Walk::Found;
        }
      }
      if (!FatEntry(s, s)) return Walk::Invalid;
    }
    return Walk::Exhausted;
  }

  // Follows the chain of a stream from `start` through the FAT (or, for a small stream, through
  // the mini FAT), at most one hop more than the stream's `size` needs. False when a sector
  // number out of range is met.
  bool WalkStream(uint32_t start, uint32_t size) {
    const bool mini = size < kMiniStreamCutoff;
    const uint32_t unit = mini ? kMiniSector : kCompoundSector;
    const uint64_t hops = (uint64_t{size} + unit - 1) / unit + 1;
    uint32_t s = start;
    for (uint64_t hop = 0; hop < hops; ++hop) {
      if (OutOfRange(s)) return false;
      if (s > kLastChainSector) return true;
      uint32_t next = 0;
      if (mini ? !MiniFatEntry(s, next) : !FatEntry(s, next)) return false;
      s = next;
    }
    return true;
  }

 private:
  // DIFAT sector number `steps` hops from the header's first one, the chain walked once.
  bool DifatSector(uint32_t steps, uint32_t& sector) {
    if (m_difat.empty()) m_difat.push_back(Header32(kFirstDifatSectorAt));
    while (m_difat.size() <= steps) {
      if (!Regular(m_difat.back())) return false;
      uint8_t bytes[kCompoundSector];
      Read(m_difat.back(), bytes);
      m_difat.push_back(Le32(bytes + 4 * size_t{kDifatEntriesPerSector}));
    }
    sector = m_difat[steps];
    return Regular(sector);
  }

  // The mini FAT entry of mini sector m: entry m mod 128 of the mini FAT's sector m / 128, the
  // mini FAT's chain walked once from the header's first mini FAT sector.
  bool MiniFatEntry(uint32_t m, uint32_t& next) {
    const uint32_t index = m / kEntriesPerFatSector;
    if (m_miniFat.empty()) m_miniFat.push_back(Header32(kFirstMiniFatSectorAt));
    while (m_miniFat.size() <= index) {
      if (!Regular(m_miniFat.back())) return false;
      uint32_t following = 0;
      if (!FatEntry(m_miniFat.back(), following)) return false;
      m_miniFat.push_back(following);
    }
    const uint32_t sector = m_miniFat[index];
    if (OutOfRange(sector)) return false;
    if (!Regular(sector)) {
      next = kFreeSectorNumber;  // the mini FAT ends before this entry: so does the chain
      return true;
    }
    if (index != m_miniFatCached) {
      Read(sector, m_miniFatBytes);
      m_miniFatCached = index;
    }
    next = Le32(m_miniFatBytes + 4 * size_t{m % kEntriesPerFatSector});
    return true;
  }

  const uint8_t* m_first;
  FindWindow m_window;
  uint32_t m_fatSectors;
  uint64_t m_sectors;  // sectors the FAT describes: N x 128
  std::vector<uint32_t> m_difat;
  std::vector<uint32_t> m_miniFat;
  uint8_t m_fatBytes[kCompoundSector] = {};
  uint32_t m_fatCached = kFreeSectorNumber;  // the FAT sector (its index in the FAT) in m_fatBytes
  uint8_t m_miniFatBytes[kCompoundSector] = {};
  uint32_t m_miniFatCached = kFreeSectorNumber;  // the mini FAT sector (its index) in m_miniFatBytes
};

// The entry's name (UTF-16 little-endian) begins with `prefix`.
bool NameBegins(const uint8_t* entry, std::u16string_view prefix) {
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Le16(entry + 2 * i) != prefix[i]) return false;
  return true;
}

uint8_t Rejected(CompoundFileInfo& info) {
  info.valid = 0;
  return FINDER_REFUSED;
}

}  // namespace

uint8_t AnalyseCompoundFile(LengthFinderContext& context, const uint8_t* firstSector, uint64_t startLba,
                            CompoundFileInfo& info) {
  CompoundFile file(context, firstSector, startLba);
  const uint32_t n = file.FatSectors();
  // A file without a FAT sector describes no sector at all.
  if (n == 0) return Rejected(info);
  // The header's coverage, N x 65,536 + 512 bytes, must fit on the medium.
  const uint64_t coverage = uint64_t{n} * kEntriesPerFatSector * kCompoundSector + kCompoundSector;
  if ((coverage + kPlainSectorSize - 1) / kPlainSectorSize >= context.mediumSectors) return Rejected(info);

  // The directory's first entry is the root storage.
  const uint32_t directory = file.Header32(kFirstDirectorySectorAt);
  if (!file.Regular(directory)) return Rejected(info);
  uint8_t root[kCompoundSector];
  file.Read(directory, root);
  if (!NameBegins(root, u"Root")) return Rejected(info);
  info.valid = 1;

  // The length: the sectors up to the last one the last FAT sector does not mark free.
  uint32_t lastFat = 0;
  if (!file.FatSectorNumber(n - 1, lastFat)) return Rejected(info);
  uint8_t fat[kCompoundSector];
  file.Read(lastFat, fat);
  uint32_t freeAtEnd = 0;
  for (uint32_t e = kEntriesPerFatSector; e-- > 0;) {
    const uint32_t value = Le32(fat + 4 * size_t{e});
    if (value != kFreeSectorNumber) {
      if (file.OutOfRange(value)) return Rejected(info);
      break;
    }
    ++freeAtEnd;
  }
  info.fileLength = (uint64_t{n} * kEntriesPerFatSector - freeAtEnd + 1) * kCompoundSector;

  // The kind, by the first entry that names a document's main stream.
  uint8_t entry[kDirectoryEntry];
  uint8_t kind = 0;
  const Walk main = file.WalkDirectory(
      [&](const uint8_t* e) {
        if (NameBegins(e, u"Powe") || NameBegins(e, u"PP40")) kind = 3;
        else if (NameBegins(e, u"Word")) kind = 1;
        else if (NameBegins(e, u"Book") || NameBegins(e, u"Workbook")) kind = 2;
        return kind != 0;
      },
      entry);
  if (main == Walk::ChainEnded || main == Walk::Invalid) return Rejected(info);
  info.kind = kind;
  // A Word document's table stream; whether it is there decides nothing.
  if (kind == 1 && file.WalkDirectory([](const uint8_t* e) { return NameBegins(e, u"1Tab"); }, entry) == Walk::Invalid)
    return Rejected(info);

  // The summary-information stream must be there, and its chain must hold.
  const Walk summary = file.WalkDirectory([](const uint8_t* e) { return NameBegins(e, u"\u0005Sum"); }, entry);
  if (summary == Walk::ChainEnded || summary == Walk::Invalid) return Rejected(info);
  if (summary == Walk::Found && !file.WalkStream(Le32(entry + kEntryStartSectorAt), Le32(entry + kEntryStreamSizeAt)))
    return Rejected(info);
  return FINDER_ACCEPTED;
}
