/*
 * Sorts header definitions into tables by signature offset and first byte, so a sector needs one
 * byte lookup per distinct offset. The constructor fills the tables once; the const lookups then
 * run MatchesSector only on the definitions those bytes select.
 */
#include "rawscan/SignatureIndex.h"

#include <algorithm>

#include "base/SectorFormat.h"

SignatureIndex::SignatureIndex(const std::vector<HeaderDefinition>& defs) : m_defs(defs) {
  for (uint32_t i = 0; i < defs.size(); ++i) {
    const HeaderDefinition& d = defs[i];
    // Only signatures that fit the sector can ever match it.
    if (d.signatureLength == 0 || d.signatureLength > HeaderDefinition::kMaxSignature ||
        uint64_t{d.signatureOffset} + d.signatureLength > kPlainSectorSize)
      continue;
    auto table = std::find_if(m_tables.begin(), m_tables.end(),
                              [&](const OffsetTable& t) { return t.offset == d.signatureOffset; });
    if (table == m_tables.end()) {
      m_tables.emplace_back();
      table = m_tables.end() - 1;
      table->offset = d.signatureOffset;
    }
    // Since i only grows, every list stays ascending, and a definition lands in one list only, so
    // candidates hold no duplicates.
    table->byFirstByte[d.signature[0]].push_back(i);
  }
}

void SignatureIndex::Candidates(const uint8_t* sector, std::vector<uint32_t>& out) const {
  out.clear();
  size_t lists = 0;
  for (const OffsetTable& t : m_tables) {
    // The constructor's size check keeps this offset inside the sector.
    const std::vector<uint32_t>& list = t.byFirstByte[sector[t.offset]];
    if (list.empty()) continue;
    out.insert(out.end(), list.begin(), list.end());
    ++lists;
  }
  // A single list is already ascending; {4, 9} followed by {2} must become 2, 4, 9.
  if (lists > 1) std::sort(out.begin(), out.end());
}

void SignatureIndex::Matches(const uint8_t* sector, std::vector<uint32_t>& out) const {
  Candidates(sector, out);
  // remove_if keeps the survivors' order, so list order holds.
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&](uint32_t i) { return !m_defs[i].MatchesSector(sector, kPlainSectorSize); }),
            out.end());
}

bool SignatureIndex::AnyMatch(const uint8_t* sector) const {
  // A yes or no answer needs no order, so nothing is gathered or sorted.
  for (const OffsetTable& t : m_tables)
    for (uint32_t i : t.byFirstByte[sector[t.offset]])
      if (m_defs[i].MatchesSector(sector, kPlainSectorSize)) return true;
  return false;
}
