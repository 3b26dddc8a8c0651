#pragma once
// A set of sectors: a bitmap over one range (a session's sectors) with a small hash set for the
// sectors outside it. Readers keep the directory sectors they have read in one, so that no
// sector is read twice and loops in the data end the walk.
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

// Lookups and inserts are O(1).
class VisitedSectors {
 public:
  // Starts anew over [first, end).
  void Reset(uint64_t first, uint64_t end);
  void Clear();
  void Add(uint64_t sector);
  void AddRun(uint64_t first, uint64_t count);
  bool Contains(uint64_t sector) const;
  bool Empty() const { return m_count == 0; }
  uint64_t Count() const { return m_count; }
  // The range the bitmap covers.
  uint64_t First() const { return m_first; }
  uint64_t End() const { return m_end; }

 private:
  uint64_t m_first = 0;
  uint64_t m_end = 0;
  std::vector<uint64_t> m_bits;
  std::unordered_set<uint64_t> m_outside;
  uint64_t m_count = 0;
};

