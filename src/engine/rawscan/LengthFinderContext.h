#pragma once
// What a length finder works with: the per-find state of the walks that need one (MP3 frames,
// ZIP members, TIFF strip tables), the sweep's skip request, and the reading layer every finder
// shares. A finder addresses the bytes of its find by their offset from the find's first byte:
// offset X lies in sector startLba + X / 2,048 at X mod 2,048. Its windows are read lazily
// through the sweep's sector cache (rawscan/SweepSectors.h), so a window of 20 MB costs only the
// bytes the finder touches; the bytes past the medium's last sector read as zeros.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct FoundEntry;
struct ScanContext;
struct SweepChunk;
class SweepSectorCache;

// What a length finder answers.
enum FinderResult : uint8_t {
  FINDER_REFUSED = 0,         // not this format: the sweep tries the next matching definition
  FINDER_ACCEPTED = 1,        // the find's length is in the found entry's size
  FINDER_NOT_HANDLED = 0xFF,  // no finder walks this format (yet): the growth rule sizes the find
};

// The longest name a finder gives a find, in UTF-16 units.
inline constexpr size_t kMaxFinderNameUnits = 259;
// Entries of each strip table.
inline constexpr size_t kMaxStripEntries = 260;

// The four values of an MP3 frame header that successive frames must share.
struct Mp3FrameState {
  uint8_t version = 0;
  uint8_t layer = 0;
  uint8_t sampleRateIndex = 0;
  uint8_t mono = 0;
};

struct LengthFinderContext {
  // MP3: the current frame header's values and the previous frame's.
  Mp3FrameState mp3Frame;
  Mp3FrameState mp3PreviousFrame;
  // ZIP: Word, Excel and PowerPoint members seen.
  uint8_t zipWord = 0;
  uint8_t zipExcel = 0;
  uint8_t zipPowerPoint = 0;
  // TIFF-based raws: the data offsets and byte counts of the strips or tiles met.
  uint32_t stripOffsets[kMaxStripEntries] = {};
  uint32_t stripCounts[kMaxStripEntries] = {};
  uint32_t stripOffsetCount = 0;
  uint32_t stripCountCount = 0;

  // The sweep's skip flag: 1 = the next sector the sweep examines is the first after the find.
  uint8_t skip = 0;

  // Where the bytes come from (set by the sweep).
  ScanContext* scan = nullptr;
  SweepSectorCache* sectors = nullptr;
  uint64_t mediumSectors = 0;

  // The scan's stop request; the walking finders poll it at each step.
  bool StopRequested() const;
  // Clears the per-find state (the MP3, ZIP and strip state and the skip flag) for a new sector.
  void StartSector();
};

// Reads `count` bytes from the start of 2,048-byte sector `lba` into `buffer`; the bytes past the
// medium are zeros. False when `lba` lies past the medium or a sector of the range on the medium
// could not be read (its bytes are then zeros).
bool ReadScanBytes(LengthFinderContext& context, size_t count, uint8_t* buffer, uint64_t lba);

// The bytes of the medium from the start of sector `startLba` to its end (0 from a sector past
// it): the size of a window over the rest of the medium.
size_t RestOfMedium(const LengthFinderContext& context, uint64_t startLba);

// A 16- or 32-bit value: big-endian when `bigEndian` ("MM" files), else little-endian.
uint16_t GetOrderedU16(const uint8_t* bytes, bool bigEndian);
uint32_t GetOrderedU32(const uint8_t* bytes, bool bigEndian);

// Gives the find its name, cut to kMaxFinderNameUnits units.
void SetFinderName(FoundEntry& entry, std::u16string name);

// A window of `size` bytes from the start of sector `firstSector`, read lazily: byte i of the
// window is byte firstSector x 2,048 + i of the medium. Bytes outside the window read as 0 (and
// Bytes() refuses them); bytes past the medium read as 0.
class FindWindow {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  FindWindow(LengthFinderContext& context, uint64_t firstSector, size_t size);
  ~FindWindow();
  FindWindow(const FindWindow&) = delete;
  FindWindow& operator=(const FindWindow&) = delete;

  size_t Size() const { return m_size; }
  // The window's first sector lies on the medium and could be read (a finder refuses a find
  // whose first window cannot be read).
  bool Readable();

  uint8_t Byte(size_t at) {
    if (at >= m_size) return 0;
    const uint64_t pos = m_base + at;
    if (pos - m_chunkBegin < m_chunkLength) return m_chunkBytes[pos - m_chunkBegin];  // wraps below the chunk
    return SlowByte(pos);
  }
  // Copies `count` bytes from `at`; false (nothing copied) when they do not all lie in the window.
  bool Bytes(size_t at, size_t count, uint8_t* out);
  uint16_t U16(size_t at, bool bigEndian);
  uint32_t U32(size_t at, bool bigEndian);
  // The `count` bytes at `at` equal `bytes` (all inside the window).
  bool Equals(size_t at, const void* bytes, size_t count);
  // The first position p, from <= p and p + count <= to (to is cut to the window), at which the
  // `count` bytes of `pattern` stand; npos when there is none.
  size_t Find(size_t from, size_t to, const void* pattern, size_t count);

 private:
  uint8_t SlowByte(uint64_t pos);
  bool Load(uint64_t pos);

  LengthFinderContext& m_context;
  uint64_t m_first;
  uint64_t m_base;  // byte position of the window's first byte on the medium
  size_t m_size;
  std::shared_ptr<const SweepChunk> m_chunk;
  const uint8_t* m_chunkBytes = nullptr;
  uint64_t m_chunkBegin = 0;
  uint64_t m_chunkLength = 0;
};
