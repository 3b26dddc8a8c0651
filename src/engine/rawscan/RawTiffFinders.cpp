// The length finders of TIFF files (TIFF 6.0) and of the camera raw formats, most of them TIFF
// structures. Offsets are byte offsets from the find's first byte. Every read is bounded: by
// the finder's window where it walks one, else by the largest span a 32-bit TIFF offset can
// name; the bytes past the medium read as zeros. Every walk of IFDs carries a bound on the IFDs
// it visits, so a chain or a pointer that loops ends the walk.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <set>

#include "base/SectorFormat.h"
#include "rawscan/LengthFinders.h"
#include "results/FoundEntry.h"

namespace {

// Any 32-bit offset, with the largest IFD after it.
constexpr uint64_t kTiffSpan = (uint64_t{1} << 32) + 2 + 12 * uint64_t{0xFFFF} + 4;
constexpr uint64_t kRawWindow = 20971520;  // 20 MB
constexpr uint64_t kRafWindow = 10240;
constexpr uint64_t kSonyWindow = 262144;
constexpr uint64_t kSonySubIfdWindow = 51200;
constexpr uint64_t kKodakTiffWindow = 5120;
constexpr uint64_t kCrwSearchEnd = 20971500;
// A TIFF's pages, and the strips or tiles of one page, that the TIFF finder walks at most.
constexpr size_t kMaxTiffPages = 4096;
constexpr uint32_t kMaxTiffStrips = uint32_t{1} << 20;
constexpr uint32_t kStopPollSteps = 4096;
// The Sony finder's lengths: a computed end from this far on gives the fixed length.
constexpr uint64_t kSonyLargestEnd = 104857600;
constexpr uint64_t kSonyFallbackLength = 20971520;

// TIFF 6.0 field types (section 2) that hold the values these finders read.
enum FieldType : uint16_t {
  TIFF_BYTE = 1,
  TIFF_ASCII = 2,
  TIFF_SHORT = 3,
  TIFF_LONG = 4,
  TIFF_IFD = 13,
  ANY_TYPE = 0xFFFF,
};

enum TiffTag : uint16_t {
  TAG_NEW_SUBFILE_TYPE = 0x00FE,
  TAG_COMPRESSION = 0x0103,
  TAG_IMAGE_DESCRIPTION = 0x010E,
  TAG_MAKE = 0x010F,
  TAG_MODEL = 0x0110,
  TAG_STRIP_OFFSETS = 0x0111,
  TAG_STRIP_BYTE_COUNTS = 0x0117,
  TAG_TILE_OFFSETS = 0x0144,
  TAG_TILE_BYTE_COUNTS = 0x0145,
  TAG_SUB_IFDS = 0x014A,
  TAG_JPEG_IF = 0x0201,
  TAG_JPEG_IF_LENGTH = 0x0202,
  TAG_EXIF_IFD = 0x8769,
  TAG_MAKER_NOTE = 0x927C,
  TAG_DNG_VERSION = 0xC612,
};

// The bytes of one value of a field type (TIFF 6.0 section 2, and section 13's IFD type); 0 for
// a type a reader skips.
uint64_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

struct IfdEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t at = 0;  // the entry's first byte
};

// An IFD: a 16-bit entry count, 12-byte entries, the next IFD's offset.
struct Ifd {
  uint64_t offset = 0;
  uint32_t declared = 0;  // the entry count it gives
  uint32_t entries = 0;   // the entries that lie inside the bound it was opened with
  bool whole = false;     // every entry and the next IFD's offset lie inside that bound

  uint64_t End() const { return offset + 2 + 12 * uint64_t{declared} + 4; }
};

constexpr uint32_t kNoEntry = 0xFFFFFFFF;

// A TIFF structure read from the find's first byte, bounded by `limit` bytes.
class Tiff {
 public:
  Tiff(LengthFinderContext& context, uint64_t startLba, uint64_t limit)
      : m_window(context, startLba, static_cast<size_t>(limit)),
        m_limit(limit),
        m_onMedium(RestOfMedium(context, startLba)) {}

  // The first sector can be read and starts with "II*\0" or "MM\0*" (which sets the byte order).
  bool Header() {
    if (!m_window.Readable()) return false;
    if (m_window.Equals(0, "II*\0", 4)) m_bigEndian = false;
    else if (m_window.Equals(0, "MM\0*", 4)) m_bigEndian = true;
    else return false;
    return true;
  }
  bool Readable() { return m_window.Readable(); }
  void SetBigEndian(bool bigEndian) { m_bigEndian = bigEndian; }
  uint64_t Limit() const { return m_limit; }

  bool In(uint64_t at, uint64_t count) const { return at <= m_limit && count <= m_limit - at; }
  // The bytes of the find that lie on the medium (the rest read as zeros).
  uint64_t OnMedium() const { return m_onMedium; }
  uint8_t Byte(uint64_t at) { return In(at, 1) ? m_window.Byte(static_cast<size_t>(at)) : 0; }
  uint16_t U16(uint64_t at) { return In(at, 2) ? m_window.U16(static_cast<size_t>(at), m_bigEndian) : 0; }
  uint32_t U32(uint64_t at) { return In(at, 4) ? m_window.U32(static_cast<size_t>(at), m_bigEndian) : 0; }
  uint32_t Be32(uint64_t at) { return In(at, 4) ? m_window.U32(static_cast<size_t>(at), true) : 0; }
  bool Equals(uint64_t at, const void* bytes, size_t count) {
    return In(at, count) && m_window.Equals(static_cast<size_t>(at), bytes, count);
  }
  // The first position p, from <= p < to, where `pattern` stands whole below the limit.
  uint64_t Find(uint64_t from, uint64_t to, const void* pattern, size_t count) {
    to = std::min(to, m_limit);
    if (from >= to) return FindWindow::npos;
    return m_window.Find(static_cast<size_t>(from), static_cast<size_t>(to), pattern, count);
  }

  // The IFD at `offset`, its entries taken up to `bound` (and the limit and the medium's end).
  // False when not even its entry count lies inside.
  bool OpenIfd(uint64_t offset, uint64_t bound, Ifd& ifd) {
    bound = std::min({bound, m_limit, m_onMedium});
    if (offset > bound || bound - offset < 2) return false;
    ifd.offset = offset;
    ifd.declared = U16(offset);
    const uint64_t room = (bound - offset - 2) / 12;
    ifd.entries = static_cast<uint32_t>(std::min<uint64_t>(ifd.declared, room));
    ifd.whole = ifd.End() <= bound;
    return true;
  }
  IfdEntry Entry(const Ifd& ifd, uint32_t index) {
    IfdEntry e;
    e.at = ifd.offset + 2 + 12 * uint64_t{index};
    e.tag = U16(e.at);
    e.type = U16(e.at + 2);
    e.count = U32(e.at + 4);
    return e;
  }
  // The next IFD's offset; 0 when the IFD does not lie whole inside its bound.
  uint32_t NextIfd(const Ifd& ifd) { return ifd.whole ? U32(ifd.End() - 4) : 0; }

  // The first entry from `from` on with `tag` (and `type`, unless ANY_TYPE): its index, or kNoEntry.
  uint32_t FindTag(const Ifd& ifd, uint16_t tag, uint32_t from = 0, uint16_t type = ANY_TYPE) {
    for (uint32_t i = from; i < ifd.entries; ++i) {
      const IfdEntry e = Entry(ifd, i);
      if (e.tag == tag && (type == ANY_TYPE || e.type == type)) return i;
    }
    return kNoEntry;
  }

  // Where the entry's values lie: inside the entry when they fit in its four bytes, else at the
  // offset it holds. False for a type whose size is unknown.
  bool Values(const IfdEntry& e, uint64_t& at, uint64_t& bytes) {
    const uint64_t size = TypeSize(e.type);
    if (size == 0) return false;
    bytes = size * e.count;
    at = bytes <= 4 ? e.at + 8 : U32(e.at + 8);
    return true;
  }
  // Value `k` of a BYTE, SHORT, LONG or IFD entry, read by its type.
  bool Element(const IfdEntry& e, uint32_t k, uint64_t& value) {
    if (k >= e.count) return false;
    uint64_t at = 0, bytes = 0;
    if (!Values(e, at, bytes)) return false;
    switch (e.type) {
      case TIFF_BYTE: at += k; if (!In(at, 1)) return false; value = Byte(at); return true;
      case TIFF_SHORT: at += 2 * uint64_t{k}; if (!In(at, 2)) return false; value = U16(at); return true;
      case TIFF_LONG:
      case TIFF_IFD: at += 4 * uint64_t{k}; if (!In(at, 4)) return false; value = U32(at); return true;
      default: return false;
    }
  }
  // The entry's bytes begin with `prefix` (its count covers the prefix).
  bool TextBegins(const IfdEntry& e, const char* prefix) {
    const size_t n = std::strlen(prefix);
    uint64_t at = 0, bytes = 0;
    return Values(e, at, bytes) && bytes >= n && Equals(at, prefix, n);
  }

 private:
  FindWindow m_window;
  uint64_t m_limit;
  uint64_t m_onMedium;
  bool m_bigEndian = false;
};

uint8_t Accept(FoundEntry& entry, uint64_t length) {
  entry.size = length;
  return FINDER_ACCEPTED;
}

struct TagType {
  uint16_t tag;
  uint16_t type;
};

// Finds the tags one after the other, each from the entry where the one before it was found.
// `from` is the entry the search starts at; it becomes the entry where the last tag was found.
bool FindInOrder(Tiff& t, const Ifd& ifd, std::initializer_list<TagType> tags, IfdEntry* found,
                 uint32_t* from = nullptr) {
  uint32_t at = from ? *from : 0;
  for (const TagType& want : tags) {
    const uint32_t i = t.FindTag(ifd, want.tag, at, want.type);
    if (i == kNoEntry) return false;
    *found++ = t.Entry(ifd, i);
    at = i;
  }
  if (from) *from = at;
  return true;
}

// The first value of an entry.
uint64_t Value(Tiff& t, const IfdEntry& e) {
  uint64_t v = 0;
  return t.Element(e, 0, v) ? v : 0;
}

// The end of an IFD's strips: the last strip's offset plus the last byte count (with one strip,
// its offset plus its byte count), each element read by its type.
bool StripEnd(Tiff& t, const IfdEntry& offsets, const IfdEntry& counts, uint64_t& end) {
  uint64_t offset = 0, count = 0;
  if (offsets.count == 0 || counts.count == 0 || !t.Element(offsets, offsets.count - 1, offset) ||
      !t.Element(counts, counts.count - 1, count))
    return false;
  end = offset + count;
  return true;
}

// The end of the strips of the IFD at `offset`: StripOffsets, then StripByteCounts.
bool IfdStripEnd(Tiff& t, uint64_t offset, uint64_t& end) {
  Ifd ifd;
  IfdEntry e[2];
  return t.OpenIfd(offset, t.Limit(), ifd) &&
         FindInOrder(t, ifd, {{TAG_STRIP_OFFSETS, ANY_TYPE}, {TAG_STRIP_BYTE_COUNTS, ANY_TYPE}}, e) &&
         StripEnd(t, e[0], e[1], end);
}

// The sum of the single values of StripOffsets and StripByteCounts in the IFD at `offset`.
bool IfdStripSum(Tiff& t, uint64_t offset, uint64_t& end) {
  Ifd ifd;
  IfdEntry e[2];
  if (!t.OpenIfd(offset, t.Limit(), ifd) ||
      !FindInOrder(t, ifd, {{TAG_STRIP_OFFSETS, ANY_TYPE}, {TAG_STRIP_BYTE_COUNTS, ANY_TYPE}}, e))
    return false;
  end = Value(t, e[0]) + Value(t, e[1]);
  return true;
}

// The later of a file's end and the end of one of its parts. A TIFF addresses its parts with
// 32-bit offsets, so it holds at most 4 GiB: a part said to end past that is not the file's.
uint64_t Later(uint64_t end, uint64_t partEnd) {
  return partEnd <= (uint64_t{1} << 32) ? std::max(end, partEnd) : end;
}

}  // namespace

// --- TIFF ------------------------------------------------------------------------------------

namespace {

uint8_t TiffLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  Tiff t(context, startLba, kTiffSpan);
  if (!t.Header()) return FINDER_REFUSED;
  // A TIFF writer may put its IFDs and their values before or after the image data (libtiff
  // writes them after it): the file ends at the last of its strips or tiles, IFDs and
  // out-of-line values, over the chain of its pages.
  uint64_t end = 8;
  std::set<uint64_t> visited;
  uint32_t steps = 0;
  bool first = true;
  for (uint64_t at = t.U32(4); at != 0 && visited.size() < kMaxTiffPages && visited.insert(at).second;
       first = false) {
    if (context.StopRequested()) return FINDER_REFUSED;
    Ifd ifd;
    if (!t.OpenIfd(at, kTiffSpan, ifd) || !ifd.whole || ifd.declared == 0) {
      // A file cut by the medium's end: what it would hold is counted, the sweep cuts it.
      if (first) return FINDER_REFUSED;
      if (ifd.declared != 0 && at < t.OnMedium()) end = std::max(end, ifd.End());
      break;
    }
    end = std::max(end, ifd.End());
    IfdEntry offsets, counts;
    bool haveOffsets = false, haveCounts = false;
    uint64_t subfileType = 0;
    for (uint32_t i = 0; i < ifd.entries; ++i) {
      const IfdEntry e = t.Entry(ifd, i);
      uint64_t valueAt = 0, bytes = 0;
      if (t.Values(e, valueAt, bytes) && bytes > 4) end = Later(end, valueAt + bytes);
      switch (e.tag) {
        case TAG_NEW_SUBFILE_TYPE: subfileType = Value(t, e); break;
        case TAG_STRIP_OFFSETS:
        case TAG_TILE_OFFSETS: offsets = e; haveOffsets = true; break;
        case TAG_STRIP_BYTE_COUNTS:
        case TAG_TILE_BYTE_COUNTS: counts = e; haveCounts = true; break;
        default: break;
      }
    }
    if (first) {
      // NewSubfileType bit 0: a reduced-resolution copy of another image, not a file's first page.
      // A writer leaves the tag out for a single full-resolution page (its default is 0).
      if ((subfileType & 1) || !haveOffsets || !haveCounts) return FINDER_REFUSED;
    }
    if (haveOffsets && haveCounts) {
      // The elements that lie on the medium (past it they read as zeros, which end nothing).
      uint64_t offsetsAt = 0, countsAt = 0, bytes = 0;
      t.Values(offsets, offsetsAt, bytes);
      t.Values(counts, countsAt, bytes);
      const uint64_t firstOff = std::max(offsetsAt, countsAt);
      const uint64_t onMedium = firstOff < t.OnMedium() ? (t.OnMedium() - firstOff) / 2 + 1 : 0;
      const uint32_t n = static_cast<uint32_t>(
          std::min<uint64_t>({offsets.count, counts.count, kMaxTiffStrips, onMedium}));
      for (uint32_t k = 0; k < n; ++k) {
        if (++steps % kStopPollSteps == 0 && context.StopRequested()) return FINDER_REFUSED;
        uint64_t offset = 0, count = 0;
        if (!t.Element(offsets, k, offset) || !t.Element(counts, k, count)) break;
        if (count != 0) end = Later(end, offset + count);
      }
    }
    at = t.NextIfd(ifd);
  }
  return Accept(entry, end);
}

}  // namespace

uint8_t FindTiffLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  try {
    return TiffLength(context, entry, startLba);
  } catch (const std::bad_alloc&) {  // the set of IFDs visited could not grow
    return FINDER_REFUSED;
  }
}

// --- Nikon, Canon, Olympus, Sony DSC-R, Kodak ----------------------------------------------------

uint8_t FindNefLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  Tiff t(context, startLba, kTiffSpan);
  if (!t.Header()) return FINDER_REFUSED;
  Ifd first;
  IfdEntry e[3];
  if (!t.OpenIfd(t.U32(4), kTiffSpan, first) ||
      !FindInOrder(t, first, {{TAG_NEW_SUBFILE_TYPE, ANY_TYPE}, {TAG_MAKE, ANY_TYPE}, {TAG_SUB_IFDS, ANY_TYPE}}, e))
    return FINDER_REFUSED;
  const IfdEntry& subIfds = e[2];
  if (Value(t, e[0]) == 0 || !t.TextBegins(e[1], "NIKON") || subIfds.count == 0) return FINDER_REFUSED;
  if (context.StopRequested()) return FINDER_REFUSED;
  uint64_t raw = 0;
  if (subIfds.count == 1) {
    raw = Value(t, subIfds);
  } else {
    // Several: the first is a preview (NewSubfileType 0, or a JPEG), the raw data is the last.
    uint64_t preview = 0;
    Ifd ifd;
    if (!t.Element(subIfds, 0, preview) || !t.Element(subIfds, subIfds.count - 1, raw) ||
        !t.OpenIfd(preview, kTiffSpan, ifd))
      return FINDER_REFUSED;
    const uint32_t type = t.FindTag(ifd, TAG_NEW_SUBFILE_TYPE);
    const bool fullSize = type != kNoEntry && Value(t, t.Entry(ifd, type)) == 0;
    const bool jpeg = t.FindTag(ifd, TAG_JPEG_IF) != kNoEntry && t.FindTag(ifd, TAG_JPEG_IF_LENGTH) != kNoEntry;
    if (!fullSize && !jpeg) return FINDER_REFUSED;
  }
  uint64_t end = 0;
  if (!IfdStripEnd(t, raw, end)) return FINDER_REFUSED;
  return Accept(entry, end);
}

uint8_t FindCrwLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, kRawWindow);
  if (!w.Readable() || !w.Equals(0, "II", 2) || !w.Equals(6, "HEAPCCDR", 8)) return FINDER_REFUSED;
  // The heap's table of records closes the file: a 16-bit record count (3), then records of 10
  // bytes (the raw data 0x2005, the JPEG 0x2007, ...), then the table's 32-bit offset.
  static const uint8_t kTable[] = {0x03, 0x00, 0x05, 0x20};
  const size_t i = w.Find(14, kCrwSearchEnd - 1 + sizeof kTable, kTable, sizeof kTable);
  if (i == FindWindow::npos || w.Byte(i + 12) != 0x07 || w.Byte(i + 13) != 0x20) return FINDER_REFUSED;
  return Accept(entry, i + 36);
}

uint8_t FindCr2Length(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  Tiff t(context, startLba, kTiffSpan);
  if (!t.Readable() || !t.Equals(0, "II*\0", 4) || !t.Equals(8, "CR\x02\0", 4)) return FINDER_REFUSED;
  Ifd ifd;
  IfdEntry e[2];
  if (!t.OpenIfd(t.U32(4), kTiffSpan, ifd)) return FINDER_REFUSED;
  // The second IFD holds the thumbnail JPEG; the raw data is in the last IFD of the chain, at
  // most the fifth from the second.
  const uint64_t second = t.NextIfd(ifd);
  if (second == 0 || !t.OpenIfd(second, kTiffSpan, ifd) ||
      !FindInOrder(t, ifd, {{TAG_JPEG_IF, ANY_TYPE}, {TAG_JPEG_IF_LENGTH, ANY_TYPE}}, e))
    return FINDER_REFUSED;
  uint64_t last = second;
  for (int k = 1; k < 5; ++k) {
    if (context.StopRequested()) return FINDER_REFUSED;
    const uint64_t next = t.NextIfd(ifd);
    if (next == 0 || !t.OpenIfd(next, kTiffSpan, ifd)) break;
    last = next;
  }
  uint64_t end = 0;
  if (!IfdStripSum(t, last, end)) return FINDER_REFUSED;
  return Accept(entry, end);
}

uint8_t FindOrfLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  Tiff t(context, startLba, kTiffSpan);
  if (!t.Readable() || !(t.Equals(0, "IIRO", 4) || t.Equals(0, "IIRS", 4))) return FINDER_REFUSED;
  Ifd ifd;
  IfdEntry e[3];
  if (!t.OpenIfd(t.U32(4), kTiffSpan, ifd) ||
      !FindInOrder(t, ifd,
                   {{TAG_STRIP_OFFSETS, ANY_TYPE}, {TAG_STRIP_BYTE_COUNTS, ANY_TYPE}, {TAG_EXIF_IFD, ANY_TYPE}}, e))
    return FINDER_REFUSED;
  uint64_t end = 0;
  if (!StripEnd(t, e[0], e[1], end)) return FINDER_REFUSED;
  return Accept(entry, end);
}

uint8_t FindDscRawLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  Tiff t(context, startLba, kRawWindow);
  if (!t.Readable() || !t.Equals(0, "II*\0", 4)) return FINDER_REFUSED;
  Ifd ifd;
  IfdEntry e[5];
  if (!t.OpenIfd(t.U32(4), kRawWindow, ifd) ||
      !FindInOrder(t, ifd,
                   {{TAG_COMPRESSION, TIFF_SHORT},
                    {TAG_MODEL, TIFF_ASCII},
                    {TAG_SUB_IFDS, TIFF_LONG},
                    {TAG_JPEG_IF, TIFF_LONG},
                    {TAG_JPEG_IF_LENGTH, TIFF_LONG}},
                   e) ||
      !t.TextBegins(e[1], "DSC-R"))
    return FINDER_REFUSED;
  if (!t.OpenIfd(Value(t, e[2]), kRawWindow, ifd) ||
      !FindInOrder(t, ifd,
                   {{TAG_COMPRESSION, TIFF_SHORT}, {TAG_STRIP_OFFSETS, TIFF_LONG}, {TAG_STRIP_BYTE_COUNTS, TIFF_LONG}},
                   e))
    return FINDER_REFUSED;
  // The raw data is the file's last part: it ends at its offset plus its byte count.
  return Accept(entry, Value(t, e[1]) + Value(t, e[2]));
}

uint8_t FindKodakRawLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba, int variant) {
  Tiff t(context, startLba, kTiffSpan);
  if (!t.Header()) return FINDER_REFUSED;
  t.SetBigEndian(true);  // these cameras write their values big-endian
  Ifd ifd;
  IfdEntry e[3];
  if (!t.OpenIfd(t.U32(4), kTiffSpan, ifd)) return FINDER_REFUSED;
  const uint32_t type = t.FindTag(ifd, TAG_NEW_SUBFILE_TYPE);
  if (type == kNoEntry) return FINDER_REFUSED;
  // IFD 0 of a thumbnail (NewSubfileType 1) carries its own strips. Model and SubIFDs follow
  // NewSubfileType; the tags of an IFD stand in ascending order (TIFF 6.0 section 2), so Model
  // (0x0110) comes before the strips (0x0111 on), and is searched from NewSubfileType.
  if (Value(t, t.Entry(ifd, type)) == 1) {
    uint32_t from = type;
    if (!FindInOrder(t, ifd,
                     {{TAG_COMPRESSION, ANY_TYPE}, {TAG_STRIP_OFFSETS, ANY_TYPE}, {TAG_STRIP_BYTE_COUNTS, ANY_TYPE}}, e,
                     &from))
      return FINDER_REFUSED;
  }
  uint32_t from = type;
  if (!FindInOrder(t, ifd, {{TAG_MODEL, ANY_TYPE}, {TAG_SUB_IFDS, ANY_TYPE}}, e, &from)) return FINDER_REFUSED;
  const IfdEntry model = e[0];
  const IfdEntry subIfds = e[1];
  const char* name = variant == 1 ? "KODAK DC25" : variant == 2 ? "DCS Pro " : "Kodak";
  if (!t.TextBegins(model, name) || subIfds.count == 0) return FINDER_REFUSED;
  if (context.StopRequested()) return FINDER_REFUSED;

  uint64_t sub = 0;
  if (!t.Element(subIfds, subIfds.count == 1 ? 0 : 1, sub) || !t.OpenIfd(sub, kTiffSpan, ifd)) return FINDER_REFUSED;
  uint64_t length = 0;
  bool sized = false;
  const uint32_t subType = t.FindTag(ifd, TAG_NEW_SUBFILE_TYPE);
  if ((subType != kNoEntry && Value(t, t.Entry(ifd, subType)) == 0) || variant == 1)
    sized = IfdStripSum(t, sub, length);
  if (subIfds.count == 1) {
    if (!sized) return FINDER_REFUSED;
    return Accept(entry, length);
  }
  // With several the last one listed holds the data that closes the file.
  uint64_t last = 0;
  if (!t.Element(subIfds, subIfds.count - 1, last) || !IfdStripSum(t, last, length)) return FINDER_REFUSED;
  return Accept(entry, length + 1);
}

// --- Fuji, Minolta, Pentax, Sigma --------------------------------------------------------------

uint8_t FindRafLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, kRafWindow);
  if (!w.Readable() || !w.Equals(0, "FUJIFILMCCD-RAW", 15)) return FINDER_REFUSED;
  // The TIFF header of the embedded JPEG's Exif data; a camera id "FF392201" on the way marks
  // the second header layout.
  bool secondLayout = false;
  size_t header = FindWindow::npos;
  for (size_t p = 15; p <= 512; ++p) {
    if (w.Equals(p, "FF392201", 8)) {
      secondLayout = true;
      p += 7;
    } else if (w.Equals(p, "MM\0*", 4) || w.Equals(p, "II*\0", 4)) {
      header = p;
      break;
    }
  }
  if (header == FindWindow::npos) return FINDER_REFUSED;
  // The JPEG's start of image, searched backwards from just after that header.
  size_t soi = FindWindow::npos;
  for (size_t q = header + 4 + 1; q-- > 0;) {
    if (w.Byte(q) == 0xFF && w.Byte(q + 1) == 0xD8) {
      soi = q;
      break;
    }
  }
  if (soi == FindWindow::npos) return FINDER_REFUSED;
  uint64_t length = 0;
  if (w.Equals(header, "MM\0*", 4)) {
    if (soi < 8) return FINDER_REFUSED;
    length = uint64_t{w.U32(soi - 8, true)} + w.U32(soi - 4, true);
  } else {
    if (soi < 48) return FINDER_REFUSED;
    length = uint64_t{w.U32(soi - 48, true)} + w.U32(soi - 44, true);
    if (secondLayout) length += uint64_t{w.U32(soi - 40, true)} + w.U32(soi - 36, true);
  }
  return Accept(entry, length + 1);
}

uint8_t FindMrwLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, kRawWindow);
  if (!w.Readable() || !w.Equals(0, "\0MRM", 4) || !w.Equals(8, "\0PRD", 4)) return FINDER_REFUSED;
  // The data follows the header blocks (their length at 4); the PRD block gives the sensor's
  // height, width and bits per sample (0 for 12).
  const uint64_t dataOffset = w.U32(4, true);
  const uint64_t height = w.U16(24, true);
  const uint64_t width = w.U16(26, true);
  const uint64_t bits = w.Byte(32) == 0 ? 12 : w.Byte(32);
  return Accept(entry, height * width * bits / 8 + dataOffset + 8);
}

uint8_t FindPefLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  Tiff t(context, startLba, kRawWindow);
  if (!t.Readable() || !t.Equals(0, "MM\0*", 4)) return FINDER_REFUSED;
  t.SetBigEndian(true);
  Ifd ifd;
  if (!t.OpenIfd(t.U32(4), kRawWindow, ifd)) return FINDER_REFUSED;
  const uint32_t model = t.FindTag(ifd, TAG_MODEL, 0, TIFF_ASCII);
  if (model == kNoEntry || !t.TextBegins(t.Entry(ifd, model), "PENTAX")) return FINDER_REFUSED;
  // The second and third IFDs each hold a JPEG; the third's closes the file.
  IfdEntry e[3];
  for (int k = 0; k < 2; ++k) {
    if (context.StopRequested()) return FINDER_REFUSED;
    const uint64_t next = t.NextIfd(ifd);
    if (next == 0 || !t.OpenIfd(next, kRawWindow, ifd) ||
        !FindInOrder(t, ifd,
                     {{TAG_COMPRESSION, TIFF_SHORT}, {TAG_JPEG_IF, TIFF_LONG}, {TAG_JPEG_IF_LENGTH, TIFF_LONG}}, e))
      return FINDER_REFUSED;
  }
  return Accept(entry, Value(t, e[1]) + Value(t, e[2]));
}

uint8_t FindX3fLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, kRawWindow);
  if (!w.Readable() || !w.Equals(0, "FOVb", 4)) return FINDER_REFUSED;
  // The section directory closes the file: "SECd", version 2.0, the entry count, 12-byte
  // entries, then the directory's 32-bit offset.
  static const uint8_t kDirectory[] = {'S', 'E', 'C', 'd', 0x00, 0x00, 0x02, 0x00};
  const size_t i = w.Find(4, kRawWindow, kDirectory, sizeof kDirectory);
  if (i == FindWindow::npos || i + 12 > kRawWindow) return FINDER_REFUSED;
  return Accept(entry, i + 16 + 12 * uint64_t{w.U32(i + 8, false)});
}

// --- Sony, Adobe DNG, Epson, Kodak P880 ----------------------------------------------------------

namespace {

uint8_t ArwLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  Tiff t(context, startLba, kSonyWindow);
  if (!t.Header()) return FINDER_REFUSED;
  Ifd ifd;
  if (!t.OpenIfd(t.U32(4), kSonyWindow, ifd)) return FINDER_REFUSED;
  std::set<uint64_t> visited = {ifd.offset};
  uint64_t subIfds = 0;
  for (uint32_t i = 0; i < ifd.entries; ++i) {
    if (context.StopRequested()) return FINDER_REFUSED;
    const IfdEntry e = t.Entry(ifd, i);
    switch (e.tag) {
      case TAG_SUB_IFDS: subIfds = Value(t, e); break;
      case TAG_MODEL:
        if (e.count > 4 && (t.TextBegins(e, "DSLR-A200") || t.TextBegins(e, "DSLR-A700")))
          return FindSonyTiffRawLength(context, entry, startLba, 1);
        break;
      case TAG_EXIF_IFD: {
        // The walk goes on in the EXIF IFD, each IFD once.
        const uint64_t exif = Value(t, e);
        if (!visited.insert(exif).second || !t.OpenIfd(exif, kSonyWindow, ifd)) return FINDER_REFUSED;
        i = static_cast<uint32_t>(-1);
        break;
      }
      case TAG_MAKER_NOTE: {
        uint64_t at = 0, bytes = 0;
        if (!t.Values(e, at, bytes)) return FINDER_REFUSED;
        const uint64_t mlt = t.Find(at, kSonyWindow, "MLT0", 4);
        if (mlt == FindWindow::npos || !t.In(mlt + 48, 4)) return FINDER_REFUSED;
        return Accept(entry, uint64_t{t.U32(mlt + 48)} + subIfds);
      }
      default: break;
    }
  }
  return FINDER_REFUSED;
}

}  // namespace

uint8_t FindArwLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  try {
    return ArwLength(context, entry, startLba);
  } catch (const std::bad_alloc&) {  // the set of IFDs visited could not grow
    return FINDER_REFUSED;
  }
}

namespace {

// The strip or tile tables of a Sony-style raw (LengthFinderContext), filled up to their size.
void AddOffset(LengthFinderContext& c, uint64_t v) {
  if (c.stripOffsetCount < kMaxStripEntries) c.stripOffsets[c.stripOffsetCount++] = static_cast<uint32_t>(v);
}
void AddCount(LengthFinderContext& c, uint64_t v) {
  if (c.stripCountCount < kMaxStripEntries) c.stripCounts[c.stripCountCount++] = static_cast<uint32_t>(v);
}
void AddElements(Tiff& t, LengthFinderContext& c, const IfdEntry& e, bool offsets) {
  uint32_t& filled = offsets ? c.stripOffsetCount : c.stripCountCount;
  for (uint32_t k = 0; k < e.count && filled < kMaxStripEntries; ++k) {
    uint64_t v = 0;
    if (!t.Element(e, k, v)) return;
    offsets ? AddOffset(c, v) : AddCount(c, v);
  }
}

bool IsOffsets(uint16_t tag) { return tag == TAG_STRIP_OFFSETS || tag == TAG_TILE_OFFSETS; }
bool IsCounts(uint16_t tag) { return tag == TAG_STRIP_BYTE_COUNTS || tag == TAG_TILE_BYTE_COUNTS; }

// The first strip or tile offsets and byte counts of the SubIFD at `offset`, element by element.
void TakeSubIfdStrips(Tiff& t, LengthFinderContext& c, uint64_t offset) {
  Ifd ifd;
  if (!t.OpenIfd(offset, offset + kSonySubIfdWindow, ifd)) return;
  bool offsets = false, counts = false;
  for (uint32_t i = 0; i < ifd.entries && !(offsets && counts); ++i) {
    const IfdEntry e = t.Entry(ifd, i);
    if (!offsets && IsOffsets(e.tag)) {
      AddElements(t, c, e, true);
      offsets = true;
    } else if (!counts && IsCounts(e.tag)) {
      AddElements(t, c, e, false);
      counts = true;
    }
  }
}

uint8_t SonyLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba, int variant) {
  Tiff t(context, startLba, kTiffSpan);
  if (!t.Header()) return FINDER_REFUSED;
  // The first IFD is walked inside a window of the find's start, or one from the IFD itself
  // when it lies beyond that.
  const uint64_t firstIfd = t.U32(4);
  const uint64_t windowEnd =
      firstIfd + 2 > kSonyWindow ? firstIfd / kPlainSectorSize * kPlainSectorSize + kSonyWindow : kSonyWindow;
  Ifd ifd;
  if (!t.OpenIfd(firstIfd, windowEnd, ifd)) return FINDER_REFUSED;
  if (variant == 0) {
    if (t.FindTag(ifd, TAG_DNG_VERSION) == kNoEntry) return FINDER_REFUSED;
    if (firstIfd != 8) return Accept(entry, firstIfd + 12 * uint64_t{ifd.declared} + 512);
  }
  bool epson = false, subIfdsSeen = false;
  for (uint32_t i = 0; i < ifd.entries; ++i) {
    if (context.StopRequested()) return FINDER_REFUSED;
    const IfdEntry e = t.Entry(ifd, i);
    if (IsOffsets(e.tag) && e.count == 1) {
      AddOffset(context, Value(t, e));
    } else if (IsCounts(e.tag) && e.count == 1) {
      AddCount(context, Value(t, e));
    } else if (e.tag == TAG_MODEL && variant != 1 &&
               (t.TextBegins(e, "DSLR-A200") || t.TextBegins(e, "DSLR-A700"))) {
      break;  // sized by the Sony raw finder
    } else if (e.tag == TAG_IMAGE_DESCRIPTION && t.TextBegins(e, "EPSON DSC ")) {
      if (variant != 2) return FINDER_REFUSED;
      epson = true;
    } else if (e.tag == TAG_SUB_IFDS && (variant != 2 || epson)) {
      subIfdsSeen = true;
      for (uint32_t k = 0; k < e.count && k < kMaxStripEntries; ++k) {
        if (context.StopRequested()) return FINDER_REFUSED;
        uint64_t sub = 0;
        if (!t.Element(e, k, sub)) break;
        TakeSubIfdStrips(t, context, sub);
      }
    }
  }
  if (!subIfdsSeen || context.stripOffsetCount == 0) return FINDER_REFUSED;
  // The data runs from the lowest offset for the sum of all byte counts; a JPEG's end of image
  // just after it belongs to the file.
  uint64_t d = *std::min_element(context.stripOffsets, context.stripOffsets + context.stripOffsetCount);
  for (uint32_t k = 0; k < context.stripCountCount; ++k) d += context.stripCounts[k];
  static const uint8_t kEndOfImage[] = {0xFF, 0xD9};
  const uint64_t span = variant == 2 ? 256000 : 2560;
  const uint64_t eoi = t.Find(d, d + span, kEndOfImage, sizeof kEndOfImage);
  if (eoi != FindWindow::npos) d = eoi + 3;
  const uint64_t length = d < kSonyLargestEnd ? d : kSonyFallbackLength;
  if (length == 0) return FINDER_REFUSED;
  return Accept(entry, length);
}

}  // namespace

uint8_t FindSonyTiffRawLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba, int variant) {
  context.stripOffsetCount = context.stripCountCount = 0;
  const uint8_t answer = SonyLength(context, entry, startLba, variant);
  context.stripOffsetCount = context.stripCountCount = 0;
  return answer;
}

uint8_t FindKodakTiffRawLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  Tiff t(context, startLba, kKodakTiffWindow);
  if (!t.Readable() || !t.Equals(0, "II*\0", 4)) return FINDER_REFUSED;
  Ifd ifd;
  if (!t.OpenIfd(t.U32(4), kKodakTiffWindow, ifd)) return FINDER_REFUSED;
  const uint32_t model = t.FindTag(ifd, TAG_MODEL);
  const uint32_t jpeg = t.FindTag(ifd, TAG_JPEG_IF);
  const uint32_t jpegLength = t.FindTag(ifd, TAG_JPEG_IF_LENGTH);
  if (model == kNoEntry || jpeg == kNoEntry || jpegLength == kNoEntry ||
      !t.TextBegins(t.Entry(ifd, model), "KODAK P880"))
    return FINDER_REFUSED;
  return Accept(entry, Value(t, t.Entry(ifd, jpeg)) + Value(t, t.Entry(ifd, jpegLength)));
}
