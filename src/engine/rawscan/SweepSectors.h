#pragma once
// The sectors of a raw signature sweep: one cache of 2,048-byte sectors that the sweep, the
// growth rule and the length finders all read through. Sectors are read through the session's
// sector source in chunks of consecutive sectors (a drive in runs of at most one command each,
// a run that fails read again sector by sector to find the bad ones; an image in one read per
// chunk), and the chunks read last are kept, so that a finder that looks ahead and the sweep
// that comes after it read each sector of the medium once.
//
// A sector that could not be read gives zeros and is marked bad; the bytes past the medium's
// last sector read as zeros and are never matched.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/SectorFormat.h"

class SectorSource;
struct ScanContext;

// Consecutive sectors held together: their bytes and one SectorStatus byte per sector.
struct SweepChunk {
  uint64_t first = 0;    // first sector
  uint32_t count = 0;    // sectors held (fewer than kChunkSectors at the medium's end)
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> status;
  uint64_t lastUse = 0;

  bool Holds(uint64_t lba) const { return lba >= first && lba - first < count; }
  const uint8_t* Sector(uint64_t lba) const { return bytes.data() + (lba - first) * kPlainSectorSize; }
  bool Good(uint64_t lba) const;
};

class SweepSectorCache {
 public:
  static constexpr uint32_t kChunkSectors = 256;  // 512 KiB a chunk
  static constexpr size_t kMaxChunks = 64;        // 32 MiB kept

  // The sectors [0, mediumSectors) of the context's source, read as the sweep reads them: an
  // image as plain 2,048-byte sectors (a raw CD image that is not cooked in its sectors' own
  // modes), a drive with READ(10).
  SweepSectorCache(ScanContext& context, uint64_t mediumSectors);

  uint64_t MediumSectors() const { return m_medium; }

  // The chunk that holds `lba`, read when it is not held; null for a sector past the medium.
  // The chunk stays valid for as long as the caller keeps it.
  std::shared_ptr<const SweepChunk> ChunkAt(uint64_t lba);

  // Copies `count` bytes of the medium from byte `offset` (a byte position from sector 0) into
  // `out`; the bytes past the medium are zeros. False when a sector of the range that lies on
  // the medium could not be read (its bytes are zeros).
  bool ReadBytes(uint64_t offset, size_t count, uint8_t* out);

  // Sectors read from the source so far (each once while its chunk was held).
  uint64_t SectorsRead() const { return m_sectorsRead; }

 private:
  void Fill(SweepChunk& chunk);

  SectorSource* m_source;
  uint64_t m_medium;
  SectorMode m_mode = MODE_1;
  MediaClass m_class = MEDIA_DVD;
  uint32_t m_runSectors = kChunkSectors;  // sectors of one read
  std::vector<std::shared_ptr<SweepChunk>> m_chunks;
  std::unordered_map<uint64_t, size_t> m_slotOfChunk;  // chunk number -> index in m_chunks
  std::shared_ptr<SweepChunk> m_last;
  uint64_t m_tick = 0;
  uint64_t m_sectorsRead = 0;
};
