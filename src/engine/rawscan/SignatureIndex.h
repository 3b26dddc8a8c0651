#pragma once
// Which of the enabled definitions can match a sector, found without walking them all: for each
// signature offset that occurs, a table from the byte at that offset to the definitions whose
// signature starts with it. The definitions a sector matches come out in list order, so the
// sweep's first-match rule holds as if the list were walked.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rawscan/HeaderDefinition.h"

class SignatureIndex {
 public:
  // Indexes `defs` (the index refers to them by their place in the vector, which must outlive it).
  explicit SignatureIndex(const std::vector<HeaderDefinition>& defs);

  // The places of the definitions whose whole signature matches `sector` (2,048 bytes), in list
  // order, into `out` (cleared first).
  void Matches(const uint8_t* sector, std::vector<uint32_t>& out) const;
  // True as soon as one definition matches (the probe of the growth rule).
  bool AnyMatch(const uint8_t* sector) const;

 private:
  struct OffsetTable {
    uint32_t offset = 0;
    std::vector<uint32_t> byFirstByte[256];  // places, ascending
  };
  void Candidates(const uint8_t* sector, std::vector<uint32_t>& out) const;

  const std::vector<HeaderDefinition>& m_defs;
  std::vector<OffsetTable> m_tables;
};
