/*
 * Records sector numbers as bits inside the range set by Reset and as hash entries elsewhere. Add
 * and Contains make the same range test, so both look in the same place for a sector.
 */
#include "disc/VisitedSectors.h"

namespace {
// A bitmap larger than this many sectors (2^31: 4 TiB of 2,048-byte sectors, 256 MiB of
// bits) is not made; such sectors go to the hash set.
constexpr uint64_t kMaxBitmapSectors = uint64_t{1} << 31;
}  // namespace

void VisitedSectors::Reset(uint64_t first, uint64_t end) {
  Clear();
  // An empty or reversed range leaves no bitmap, so every sector goes to the hash set.
  if (end <= first) return;
  uint64_t span = end - first;
  if (span > kMaxBitmapSectors) span = kMaxBitmapSectors;
  m_first = first;
  m_end = first + span;
  m_bits.assign(static_cast<size_t>((span + 63) / 64), 0);
}

void VisitedSectors::Clear() {
  m_first = m_end = 0;
  m_bits.clear();
  // clear() alone would keep the capacity.
  m_bits.shrink_to_fit();
  m_outside.clear();
  m_count = 0;
}

void VisitedSectors::Add(uint64_t sector) {
  if (sector >= m_first && sector < m_end) {
    // With m_first 100, sector 170 has i = 70: word 1, bit 6.
    const uint64_t i = sector - m_first;
    uint64_t& word = m_bits[static_cast<size_t>(i / 64)];
    const uint64_t bit = uint64_t{1} << (i % 64);
    if (!(word & bit)) {
      word |= bit;
      ++m_count;
    }
  } else if (m_outside.insert(sector).second) {
    ++m_count;
  }
}

void VisitedSectors::AddRun(uint64_t first, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) Add(first + i);
}

bool VisitedSectors::Contains(uint64_t sector) const {
  if (sector >= m_first && sector < m_end) {
    const uint64_t i = sector - m_first;
    return (m_bits[static_cast<size_t>(i / 64)] >> (i % 64)) & 1;
  }
  return !m_outside.empty() && m_outside.count(sector) != 0;
}
