#pragma once
// The byte producer: the bytes of one found entry in file order, read through the session's
// sector source. An entry with a fragment list (disc/Fragments.h) is read piece by piece, its
// holes as zeros; any other entry is one run of sectors from its start sector, its bytes from
// its data offset on. Plain data sectors give the entry's bytes; audio tracks and Form 2
// sectors give their sectors whole (2,352 or 2,324 bytes each). Saving reads every file through
// it, and so do the previews and the FTP road.
//
// Reads go in runs of consecutive sectors (at most one drive command, or 512 sectors of an
// image), in whole blocks of the scan's sectors per block. A run that fails is read again one
// block at a time; a block that fails on its own is handed to the caller's handler, which says
// whether to go on (the block is read again, and written as zeros when it still fails) or to
// give up the entry.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/SectorFormat.h"

struct FoundEntry;
struct ScanSession;

// Reads the sectors of one found entry (`attributes` its attribute byte, `trackMode` its
// sectorMode) through the session's source: an audio entry as CD-DA sectors of 2,352 bytes, any
// other in its track's mode on a CD and in Mode 1 otherwise (an image of a raw signature scan as
// the plain sectors of its cooked copy). With `unwrapEmbedded`, a UDF File Entry or Extended
// File Entry with embedded data (ECMA-167 4/14.9, 4/14.17) at the start of the buffer is
// replaced by that data, taken only from within its 2,048-byte block.
bool ReadItemSectors(uint32_t lba, ScanSession& session, uint8_t* buffer, uint32_t count, bool unwrapEmbedded,
                     uint8_t attributes, SectorMode trackMode);

// The block numbers that hold a found file: `size` bytes from startLba, or, for a fragmented
// file, the sectors of its fragment list's pieces (holes have none). One entry per block of the
// scan context's sectors per block; `bytesUsed` receives 4 x the entries (the returned vector's
// size). A file larger than the medium is refused: empty result and bytesUsed 0.
std::vector<uint32_t> BuildExtentMap(const ScanSession& session, uint8_t attributes, uint64_t startLba,
                                     uint32_t& bytesUsed, uint64_t size, uint32_t fragmented);

class EntryBytes {
 public:
  enum class BadBlock { Retry, Abandon };
  // Called with the first sector of a block that could not be read on its own.
  using BadBlockHandler = std::function<BadBlock(uint32_t lba)>;

  EntryBytes(ScanSession& session, const FoundEntry& entry);
  ~EntryBytes();
  EntryBytes(const EntryBytes&) = delete;
  EntryBytes& operator=(const EntryBytes&) = delete;

  // The bytes one sector of the entry gives: 2,048, 2,352 (audio, raw) or 2,324 (Form 2).
  uint32_t SlotSize() const { return m_slot; }
  // Bytes the producer gives in all: the entry's, or what of it the medium holds.
  uint64_t Length() const { return m_length; }
  // The medium holds the whole entry.
  bool Whole() const { return m_whole; }
  // Blocks of sectors the entry's pieces cover, and those read so far (for progress bars).
  uint64_t BlockCount() const { return m_blockCount; }
  uint64_t BlocksDone() const { return m_blocksDone; }
  // Every byte was produced, or the entry was given up.
  bool Done() const { return m_abandoned || m_produced >= m_length; }
  bool Abandoned() const { return m_abandoned; }

  // The next bytes in file order (valid until the next call). False at the end, and once the
  // handler gave the entry up.
  bool Next(const uint8_t*& data, size_t& size, const BadBlockHandler& onBadBlock);

  // For readers that look at parts of an entry (the previews): the next Next() gives the bytes
  // from `position` on (positions count the bytes the producer gives; Length() or more: the
  // end), and no read from now on takes more than `blocks` blocks (at least one).
  void Seek(uint64_t position);
  void LimitRun(uint32_t blocks);

 private:
  // A run of sectors from which `take` bytes are produced after skipping `skip` bytes of their
  // slot data; or a hole of `take` zero bytes.
  struct Segment {
    bool hole = false;
    uint64_t sector = 0;
    uint64_t sectors = 0;
    uint64_t skip = 0;
    uint64_t take = 0;
  };
  void AddSectors(uint64_t sector, uint64_t offset, uint64_t length);
  bool ReadRun(uint64_t sector, uint32_t blocks, const BadBlockHandler& onBadBlock);

  ScanSession& m_session;
  uint8_t m_attributes = 0;
  SectorMode m_mode = MODE_1;
  bool m_embedded = false;
  uint32_t m_slot = kPlainSectorSize;
  uint32_t m_perBlock = 1;
  uint32_t m_runBlocks = 1;
  uint64_t m_length = 0;
  bool m_whole = false;
  uint64_t m_blockCount = 0;
  uint64_t m_blocksDone = 0;
  uint64_t m_produced = 0;
  bool m_abandoned = false;

  std::vector<Segment> m_segments;
  size_t m_segment = 0;      // the segment being produced
  uint64_t m_segmentDone = 0;  // its bytes produced so far (of skip + take, the skip included)
  std::vector<uint8_t> m_buffer;
  std::vector<uint8_t> m_retry;
};
