/*
 * Gives the length finders their view of the medium's bytes and resets the state their walks leave
 * in the context. A FindWindow holds one shared sweep chunk at a time: an access turns a window
 * offset into a medium position, tests it against that chunk's range and calls Load when it falls
 * outside. Since Load replaces the chunk, a read through the window can change its chunk pointer
 * and range. ReadScanBytes bypasses the windows and asks the sector cache directly.
 */
#include "rawscan/LengthFinderContext.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/SectorFormat.h"
#include "disc/ReaderSupport.h"
#include "rawscan/SweepSectors.h"
#include "results/FoundEntry.h"

bool LengthFinderContext::StopRequested() const { return scan && reader::StopRequested(*scan); }

// Only the two strip counters return to zero; the table entries keep their old values, so an entry
// means something only at an index below its table's counter.
void LengthFinderContext::StartSector() {
  mp3Frame = {};
  mp3PreviousFrame = {};
  zipWord = zipExcel = zipPowerPoint = 0;
  stripOffsetCount = stripCountCount = 0;
  skip = 0;
}

bool ReadScanBytes(LengthFinderContext& context, size_t count, uint8_t* buffer, uint64_t lba) {
  // An empty read leaves the buffer alone and only tells whether the sector lies on the medium.
  if (count == 0) return lba < context.mediumSectors;
  if (!context.sectors || lba >= context.mediumSectors) {
    std::memset(buffer, 0, count);
    return false;
  }
  return context.sectors->ReadBytes(lba * kPlainSectorSize, count, buffer);
}

size_t RestOfMedium(const LengthFinderContext& context, uint64_t startLba) {
  return startLba < context.mediumSectors ? static_cast<size_t>((context.mediumSectors - startLba) * kPlainSectorSize)
                                          : 0;
}

uint16_t GetOrderedU16(const uint8_t* bytes, bool bigEndian) { return bigEndian ? Be16(bytes) : Le16(bytes); }
uint32_t GetOrderedU32(const uint8_t* bytes, bool bigEndian) { return bigEndian ? Be32(bytes) : Le32(bytes); }

void SetFinderName(FoundEntry& entry, std::u16string name) {
  if (name.size() > kMaxFinderNameUnits) name.resize(kMaxFinderNameUnits);
  entry.name = std::move(name);
}

// --- windows -------------------------------------------------------------------------------

FindWindow::FindWindow(LengthFinderContext& context, uint64_t firstSector, size_t size)
    : m_context(context), m_first(firstSector), m_base(firstSector * kPlainSectorSize), m_size(size) {}

FindWindow::~FindWindow() = default;

bool FindWindow::Load(uint64_t pos) {
  m_chunk.reset();
  m_chunkBytes = nullptr;
  // A length of 0 makes the range test fail for every position, so after a failed load the next
  // access tries again instead of using the released chunk.
  m_chunkBegin = m_chunkLength = 0;
  if (!m_context.sectors) return false;
  std::shared_ptr<const SweepChunk> chunk = m_context.sectors->ChunkAt(pos / kPlainSectorSize);
  if (!chunk) return false;
  m_chunk = std::move(chunk);
  // This raw pointer is good only while m_chunk holds its share of the chunk, so both are always
  // replaced together.
  m_chunkBytes = m_chunk->bytes.data();
  m_chunkBegin = m_chunk->first * kPlainSectorSize;
  m_chunkLength = uint64_t{m_chunk->count} * kPlainSectorSize;
  return true;
}

uint8_t FindWindow::SlowByte(uint64_t pos) {
  if (!Load(pos)) return 0;
  return m_chunkBytes[pos - m_chunkBegin];
}

bool FindWindow::Readable() {
  if (m_first >= m_context.mediumSectors || !m_context.sectors) return false;
  if (!(m_base - m_chunkBegin < m_chunkLength) && !Load(m_base)) return false;
  return m_chunk && m_chunk->Good(m_first);
}

bool FindWindow::Bytes(size_t at, size_t count, uint8_t* out) {
  // Checking `at` first keeps m_size - at from wrapping, and comparing `count` with that rest
  // avoids an overflow in at + count.
  if (at > m_size || count > m_size - at) return false;
  while (count > 0) {
    const uint64_t pos = m_base + at;
    if (!(pos - m_chunkBegin < m_chunkLength) && !Load(pos)) {
      std::memset(out, 0, count);  // past the medium
      return true;
    }
    // One pass stops at the chunk's end: with 5,000 bytes wanted and 3,000 left in the chunk, it
    // copies 3,000 and the next pass goes on with the other 2,000.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, m_chunkBegin + m_chunkLength - pos));
    std::memcpy(out, m_chunkBytes + (pos - m_chunkBegin), n);
    out += n;
    at += n;
    count -= n;
  }
  return true;
}

uint16_t FindWindow::U16(size_t at, bool bigEndian) {
  // Going through Byte lets a value straddle two chunks; at the window's last byte the second one
  // reads as 0.
  uint8_t b[2] = {Byte(at), Byte(at + 1)};
  return GetOrderedU16(b, bigEndian);
}

uint32_t FindWindow::U32(size_t at, bool bigEndian) {
  uint8_t b[4] = {Byte(at), Byte(at + 1), Byte(at + 2), Byte(at + 3)};
  return GetOrderedU32(b, bigEndian);
}

bool FindWindow::Equals(size_t at, const void* bytes, size_t count) {
  if (at > m_size || count > m_size - at) return false;
  const auto* want = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i)
    if (Byte(at + i) != want[i]) return false;
  return true;
}

size_t FindWindow::Find(size_t from, size_t to, const void* pattern, size_t count) {
  to = std::min(to, m_size);
  // These checks also keep to - count below from wrapping.
  if (count == 0 || from > to || count > to - from) return npos;
  const auto* want = static_cast<const uint8_t*>(pattern);
  const size_t lastStart = to - count;  // the last position a hit may start at
  size_t at = from;
  while (at <= lastStart) {
    const uint64_t pos = m_base + at;
    if (!(pos - m_chunkBegin < m_chunkLength) && !Load(pos)) {
      // Past the medium every byte is zero: only a pattern of zeros can stand there.
      const bool zeros = std::all_of(want, want + count, [](uint8_t b) { return b == 0; });
      return zeros ? at : npos;
    }
    // Hits that start inside this chunk: search its bytes, and take the last count - 1 starts
    // (whose pattern runs into the next chunk) byte by byte.
    const size_t inChunk = static_cast<size_t>(m_chunkBegin + m_chunkLength - pos);
    const size_t starts = std::min(inChunk, lastStart - at + 1);
    // Starts whose whole pattern fits in the chunk. With 10 bytes left, a pattern of 4 and enough
    // range, starts is 10 and whole is 7: offsets 0 to 6 go to std::search, 7 to 9 to Equals.
    const size_t whole = inChunk >= count ? std::min(starts, inChunk - count + 1) : 0;
    if (whole > 0) {
      const uint8_t* begin = m_chunkBytes + (pos - m_chunkBegin);
      const uint8_t* end = begin + whole + count - 1;
      const uint8_t* hit = std::search(begin, end, want, want + count);
      if (hit != end) return at + static_cast<size_t>(hit - begin);
    }
    // These starts follow the ones searched above, so the first hit is still the lowest. Equals
    // may load the next chunk, which is why the outer loop works out `pos` afresh.
    for (size_t k = whole; k < starts; ++k)
      if (Equals(at + k, want, count)) return at + k;
    at += starts;
  }
  return npos;
}
