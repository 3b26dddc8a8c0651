#include "rawscan/SweepSectors.h"

#include <algorithm>
#include <cstring>

#include "disc/DiscRecords.h"
#include "disc/ReaderSupport.h"
#include "disc/ScanContext.h"
#include "disc/SectorSource.h"

bool SweepChunk::Good(uint64_t lba) const { return Holds(lba) && status[lba - first] == SECTOR_GOOD; }

SweepSectorCache::SweepSectorCache(ScanContext& context, uint64_t mediumSectors)
    : m_source(reader::Source(context)), m_medium(mediumSectors) {
  if (!m_source) {
    m_medium = 0;
    return;
  }
  if (m_source->IsImage()) {
    // A plain image, or the cooked copy of a raw CD image, holds 2,048-byte sectors. A raw CD
    // image that could not be cooked is read in each sector's own mode.
    const auto* image = dynamic_cast<const ImageSectorSource*>(m_source);
    const bool rawCd = m_source->EffectiveClass(MEDIA_CD) == MEDIA_CD && image && !image->Cooked();
    m_class = rawCd ? MEDIA_CD : MEDIA_DVD;
    m_runSectors = kChunkSectors;
  } else {
    m_class = MEDIA_CD;  // READ(10) of 2,048-byte sectors on every medium
    m_runSectors = reader::RunSectors(context);
  }
  m_mode = MODE_1;
}

void SweepSectorCache::Fill(SweepChunk& chunk) {
  const size_t bytes = size_t{chunk.count} * kPlainSectorSize;
  chunk.bytes.resize(bytes);
  chunk.status.assign(chunk.count, SECTOR_FAILED);
  for (uint32_t done = 0; done < chunk.count;) {
    const uint32_t n = std::min(m_runSectors, chunk.count - done);
    const uint64_t lba = chunk.first + done;
    uint8_t* place = chunk.bytes.data() + size_t{done} * kPlainSectorSize;
    uint8_t* status = chunk.status.data() + done;
    if (lba + n > uint64_t{UINT32_MAX} + 1) {  // beyond what a sector number can address
      std::memset(place, 0, size_t{n} * kPlainSectorSize);
      done += n;
      continue;
    }
    const bool ok = m_source->Read(static_cast<uint32_t>(lba), n, m_mode, m_class, place, status);
    if (!ok && n > 1 && !m_source->IsImage()) {
      // One command failed for the run: each sector again on its own finds the bad ones.
      if (auto* drive = dynamic_cast<DriveSectorSource*>(m_source))
        drive->ReadSectorsSingly(static_cast<uint32_t>(lba), n, place, m_mode, m_class, status);
    }
    m_sectorsRead += n;
    done += n;
  }
}

std::shared_ptr<const SweepChunk> SweepSectorCache::ChunkAt(uint64_t lba) {
  if (lba >= m_medium) return nullptr;
  if (m_last && m_last->Holds(lba)) {
    m_last->lastUse = ++m_tick;
    return m_last;
  }
  const uint64_t number = lba / kChunkSectors;
  if (const auto it = m_slotOfChunk.find(number); it != m_slotOfChunk.end()) {
    m_last = m_chunks[it->second];
    m_last->lastUse = ++m_tick;
    return m_last;
  }
  size_t slot = m_chunks.size();
  if (m_chunks.size() < kMaxChunks) {
    m_chunks.push_back(nullptr);
  } else {
    slot = 0;
    for (size_t i = 1; i < m_chunks.size(); ++i)
      if (m_chunks[i]->lastUse < m_chunks[slot]->lastUse) slot = i;
    m_slotOfChunk.erase(m_chunks[slot]->first / kChunkSectors);
    // A chunk a reader still holds stays its; otherwise its buffer is used again.
    if (m_chunks[slot].use_count() > 1) m_chunks[slot] = nullptr;
  }
  if (!m_chunks[slot]) m_chunks[slot] = std::make_shared<SweepChunk>();
  SweepChunk& chunk = *m_chunks[slot];
  chunk.first = number * kChunkSectors;
  chunk.count = static_cast<uint32_t>(std::min<uint64_t>(kChunkSectors, m_medium - chunk.first));
  Fill(chunk);
  chunk.lastUse = ++m_tick;
  m_slotOfChunk[number] = slot;
  m_last = m_chunks[slot];
  return m_last;
}

bool SweepSectorCache::ReadBytes(uint64_t offset, size_t count, uint8_t* out) {
  bool allGood = true;
  while (count > 0) {
    const uint64_t lba = offset / kPlainSectorSize;
    const std::shared_ptr<const SweepChunk> chunk = ChunkAt(lba);
    if (!chunk) {
      std::memset(out, 0, count);  // past the medium
      break;
    }
    const uint64_t chunkEnd = (chunk->first + chunk->count) * uint64_t{kPlainSectorSize};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, chunkEnd - offset));
    std::memcpy(out, chunk->bytes.data() + (offset - chunk->first * kPlainSectorSize), n);
    const uint64_t lastLba = (offset + n - 1) / kPlainSectorSize;
    for (uint64_t s = lba; s <= lastLba && allGood; ++s) allGood = chunk->Good(s);
    offset += n;
    out += n;
    count -= n;
  }
  return allGood;
}
