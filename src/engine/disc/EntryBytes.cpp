/*
 * Produces a found entry's bytes in file order from the sectors of the scanned medium. The
 * constructor turns the entry into segments, each a run of sectors or a hole, and trims them to
 * the entry's size. `Next` walks the segments and fills one buffer a run at a time through
 * `ReadRun`, which calls ReadItemSectors, where the way of asking the session's source is chosen.
 * The position is the current segment plus the progress in it, and `Seek` sets both. The extent
 * map is computed apart from this, with the same counting sizes and medium limit.
 */
#include "disc/EntryBytes.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "results/FoundEntry.h"

namespace {

// Files larger than this many sectors are refused when the medium's size is not known.
constexpr uint64_t kMaxSectorsUnknownMedium = uint64_t{1} << 26;
// Sectors of one image read (a megabyte or so).
constexpr uint32_t kImageRunSectors = 512;
// Holes are produced from this many zeros at a time.
constexpr size_t kZeroChunk = 64 * 1024;
// One past the last 32-bit sector address, held in 64 bits so that comparisons against it cannot
// wrap.
constexpr uint64_t kLbaSpace = uint64_t{1} << 32;

// Rounds up without forming a + b - 1, which could wrap for sizes near the 64-bit limit: 2,049
// over 2,048 gives 2, and 0 gives 0.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b ? 1 : 0); }

// The sector size a found entry's size counts in: 2,352 for an audio track, else 2,048.
uint64_t CountingSectorSize(uint8_t attributes) {
  return (attributes & ATTR_AUDIO_TRACK) ? kRawSectorSize : kPlainSectorSize;
}

// Callers divide by this, so it must not be zero; a session without a scan context counts single
// sectors.
uint32_t PerBlock(const ScanSession& session) {
  return session.m_pScanContext ? session.m_pScanContext->SectorsPerBlock() : 1u;
}

uint64_t MediumLimit(const ScanSession& session) {
  const DriveInfo* drive = session.SelectedDrive();
  // A drive whose size is 0 counts as unknown too; the fallback of 2^26 sectors is 128 GiB at
  // 2,048 bytes each.
  return drive && drive->sizeSectors ? drive->sizeSectors : kMaxSectorsUnknownMedium;
}

bool ImageSource(const ScanSession& session) { return session.source && session.source->IsImage(); }

// The bytes one sector of the entry takes in a read buffer: what ReadItemSectors places.
uint32_t ItemSlotSize(const ScanSession& session, const FoundEntry& e) {
  if (e.attributes & ATTR_AUDIO_TRACK) return kRawSectorSize;
  const DriveInfo* drive = session.SelectedDrive();
  if (!drive || drive->mediaClass != MEDIA_CD) return kPlainSectorSize;
  const bool image = ImageSource(session);
  // The cast is valid only because `image` was tested first.
  if (image && static_cast<const ImageSectorSource&>(*session.source).Cooked()) return kPlainSectorSize;
  const uint32_t slot = SectorSlotSize(static_cast<SectorMode>(e.sectorMode));
  // Must stay in step with ReadItemSectors, which reads an image of a raw scan as DVD class: a
  // Form 2 slot then shrinks from 2,324 to 2,048 bytes.
  if (image && session.m_nScanKind == SCAN_RAW && slot == kForm2DataSize) return kPlainSectorSize;
  return slot;
}

const uint8_t* Zeros() {
  // Built on first use and kept until the program ends, so pointers handed out for holes stay
  // valid.
  static const std::vector<uint8_t> zeros(kZeroChunk, 0);
  return zeros.data();
}

}  // namespace

bool ReadItemSectors(uint32_t lba, ScanSession& session, uint8_t* buffer, uint32_t count, bool unwrapEmbedded,
                     uint8_t attributes, SectorMode trackMode) {
  SectorSource* source = session.source.get();
  const DriveInfo* drive = session.SelectedDrive();
  MediaClass mediaClass = drive ? drive->mediaClass : MEDIA_OTHER;
  const SectorMode mode = mediaClass == MEDIA_CD ? trackMode : MODE_1;
  const bool image = source && source->IsImage();
  // Comes after `mode` is chosen, so a CD image in a raw scan keeps its track mode while the
  // source is told DVD.
  if (session.m_nScanKind == SCAN_RAW && image) mediaClass = MEDIA_DVD;
  const bool audio = (attributes & ATTR_AUDIO_TRACK) != 0;

  bool ok = false;
  if (!source) {
    // Without a source the call fails, but the buffer is still cleared so that no stale bytes
    // remain in it.
    if (count) std::memset(buffer, 0, size_t{count} * (audio ? kRawSectorSize : SectorSlotSize(mode)));
  } else if (audio) {
    ok = source->ReadCdDaSectors(count, lba, buffer);
  } else {
    ok = source->Read(lba, count, mode, mediaClass, buffer);
  }
  // Audio leaves before the check below, as samples could happen to look like a File Entry.
  if (audio) return ok;

  // Data embedded in a UDF File Entry (ECMA-167 4/14.9: L_EA at 168, L_AD at 172, data at 176)
  // or Extended File Entry (4/14.17: at 208, 212 and 216), file type 5 in the ICB tag (byte 27).
  if (unwrapEmbedded && count > 0) {
    const bool fileEntry = buffer[0] == 0x05 && buffer[1] == 0x01;
    const bool extendedEntry = buffer[0] == 0x0A && buffer[1] == 0x01;
    if ((fileEntry || extendedEntry) && buffer[27] == 5) {
      const uint64_t base = fileEntry ? 176 : 216;
      // Both lengths sit in the eight bytes before `base`. A File Entry with 24 bytes of extended
      // attributes and 300 of data has its data at 176 + 24 = 200. The sums are 64-bit, so a
      // damaged length cannot wrap.
      const uint64_t start = base + Le32(buffer + base - 8);
      const uint64_t length = Le32(buffer + base - 4);
      // A separate zeroed block, because source and target overlap in `buffer` and the rest of the
      // sector must read as zeros.
      uint8_t moved[kPlainSectorSize] = {};
      if (start < kPlainSectorSize) {
        // Cut at the block's end: data starting at 1,900 with a length of 500 gives 148 bytes.
        const uint64_t take = std::min<uint64_t>(length, kPlainSectorSize - start);
        std::memcpy(moved, buffer + start, static_cast<size_t>(take));
      }
      std::memset(buffer, 0, 4);
      std::memcpy(buffer, moved, sizeof moved);
    }
  }
  return ok;
}

std::vector<uint32_t> BuildExtentMap(const ScanSession& session, uint8_t attributes, uint64_t startLba,
                                     uint32_t& bytesUsed, uint64_t size, uint32_t fragmented) {
  bytesUsed = 0;
  const uint64_t sectorSize = CountingSectorSize(attributes);
  const uint64_t perBlock = PerBlock(session);
  const uint64_t blocks = CeilDiv(size, sectorSize);
  // With 4 sectors per block, 10,000 bytes of plain data take 5 sectors and so 2 entries,
  // `startLba` and `startLba` + 4.
  const uint64_t entries = CeilDiv(blocks, perBlock);
  if (blocks > MediumLimit(session)) return {};  // a file cannot hold more sectors than the medium

  std::vector<uint32_t> map;
  map.reserve(static_cast<size_t>(entries));
  auto addRun = [&](uint64_t first, uint64_t bytes) {
    // Stops at the run's own length or at the entry count for the whole file, whichever comes
    // first, so surplus fragments add nothing.
    for (uint64_t b = 0; b < CeilDiv(bytes, sectorSize * perBlock) && map.size() < entries; ++b) {
      const uint64_t lba = first + b * perBlock;
      if (lba >= kLbaSpace) return;
      map.push_back(static_cast<uint32_t>(lba));
    }
  };
  if (!fragmented) {
    addRun(startLba, size);
  } else {
    // A piece's offset is added to its length because the run begins at the piece's first sector:
    // offset 100 with 2,048 bytes touches two sectors.
    for (const FragmentList* list : session.fragments.ForEntry(fragmented, startLba))
      for (const FragmentPiece& piece : list->pieces)
        if (!piece.hole) addRun(piece.sector, piece.offset + piece.length);
  }
  bytesUsed = static_cast<uint32_t>(map.size() * sizeof(uint32_t));
  return map;
}

// --- the byte producer ------------------------------------------------------------------------

EntryBytes::EntryBytes(ScanSession& session, const FoundEntry& entry)
    : m_session(session),
      m_attributes(entry.attributes),
      m_mode(static_cast<SectorMode>(entry.sectorMode)),
      m_embedded(entry.embeddedData != 0),
      m_slot(ItemSlotSize(session, entry)),
      m_perBlock(PerBlock(session)) {
  const uint32_t runSectors = ImageSource(session) ? kImageRunSectors : kMaxSectorsPerCommand;
  // Embedded entries go one block at a time, since ReadItemSectors unwraps only at the start of
  // the buffer. Otherwise the sector limit is turned into blocks, at least one: 512 sectors at 16
  // per block make 32.
  m_runBlocks = m_embedded ? 1 : std::max<uint32_t>(1, runSectors / m_perBlock);

  const uint64_t sectorSize = CountingSectorSize(entry.attributes);
  const bool plain = m_slot == kPlainSectorSize;
  uint64_t wanted = 0;
  // The order matters: the overflow test guards the sum in the next one. A refused entry gets no
  // segments, so its length is 0 and it is not whole.
  bool refused = entry.startLba >= kLbaSpace || entry.size > UINT64_MAX - entry.dataOffset ||
                 CeilDiv(entry.size + entry.dataOffset, sectorSize) > MediumLimit(session);
  if (!refused && entry.fragmented) {
    // Sectors that are not plain are given whole: a Form 2 entry of 4,096 bytes counts as two
    // sectors and gives 2 x 2,324 = 4,648 bytes.
    wanted = plain ? entry.size : CeilDiv(entry.size, sectorSize) * m_slot;
    for (const FragmentList* list : session.fragments.ForEntry(entry.fragmented, entry.startLba))
      for (const FragmentPiece& piece : list->pieces) {
        if (piece.hole) m_segments.push_back(Segment{true, 0, 0, 0, piece.length});
        else AddSectors(piece.sector, piece.offset, piece.length);
      }
  } else if (!refused) {
    // One run: plain data from the first block's dataOffset for `size` bytes; audio and Form 2
    // sectors whole.
    wanted = plain ? entry.size : CeilDiv(entry.size + entry.dataOffset, sectorSize) * m_slot;
    AddSectors(entry.startLba, entry.dataOffset, entry.size);
  }

  // What the pieces give beyond the entry's size is not the entry's.
  uint64_t total = 0;
  for (Segment& s : m_segments) {
    // The inner min keeps the remainder from going below zero. With 5,000 bytes wanted, two pieces
    // of 4,096 become 4,096 and 904, and a third would drop to 0 and be erased.
    s.take = std::min(s.take, wanted - std::min(wanted, total));
    total += s.take;
  }
  m_segments.erase(std::remove_if(m_segments.begin(), m_segments.end(), [](const Segment& s) { return s.take == 0; }),
                   m_segments.end());
  m_length = total;
  // False when the fragments run out early; an accepted entry of size 0 counts as whole.
  m_whole = !refused && total >= wanted;
  const uint64_t blockBytes = uint64_t{m_perBlock} * m_slot;
  uint64_t longestRun = 0;
  for (const Segment& s : m_segments)
    if (!s.hole) {
      // The skipped bytes count too, because reads start on block boundaries: skipping 1,000 and
      // taking 2,048 spans two blocks of 2,048.
      const uint64_t blocks = CeilDiv(s.skip + s.take, blockBytes);
      m_blockCount += blocks;
      longestRun = std::max(longestRun, blocks);
    }
  // The buffer holds the longest run this entry reads, not a whole run for every small file.
  m_buffer.resize(static_cast<size_t>(std::min<uint64_t>(m_runBlocks, longestRun)) * m_perBlock * kRawSectorSize);
}

EntryBytes::~EntryBytes() = default;

void EntryBytes::AddSectors(uint64_t sector, uint64_t offset, uint64_t length) {
  const uint64_t sectorSize = CountingSectorSize(m_attributes);
  const uint64_t sectors = CeilDiv(offset + length, sectorSize);
  if (sectors == 0 || sector >= kLbaSpace) return;
  // Plain data keeps its byte offset as the skip. For other slots the offset only helps decide how
  // many sectors are needed, and those are given from their first byte.
  if (m_slot == kPlainSectorSize) m_segments.push_back(Segment{false, sector, sectors, offset, length});
  else m_segments.push_back(Segment{false, sector, sectors, 0, sectors * m_slot});
}

// Fills the buffer with `blocks` blocks starting at `sector`. True even if some ended up as zeros;
// false only when the handler gives the entry up.
bool EntryBytes::ReadRun(uint64_t sector, uint32_t blocks, const BadBlockHandler& onBadBlock) {
  const uint32_t sectors = blocks * m_perBlock;
  const uint64_t blockBytes = uint64_t{m_perBlock} * m_slot;
  uint8_t* const buf = m_buffer.data();
  // A run reaching past the 32-bit addresses is not sent as a whole; the loop below still reads
  // the blocks that lie inside.
  if (sector + sectors > kLbaSpace) {
    std::memset(buf, 0, static_cast<size_t>(blocks * blockBytes));
  } else if (ReadItemSectors(static_cast<uint32_t>(sector), m_session, buf, sectors, m_embedded, m_attributes,
                             m_mode)) {
    return true;
  }
  // Find the blocks that failed: each is read on its own.
  for (uint32_t b = 0; b < blocks; ++b) {
    uint8_t* const place = buf + b * blockBytes;
    const uint64_t lba = sector + uint64_t{b} * m_perBlock;
    // No read is possible here, so the block becomes zeros without asking the handler.
    if (lba + m_perBlock > kLbaSpace) {
      std::memset(place, 0, static_cast<size_t>(blockBytes));
      continue;
    }
    const uint32_t at = static_cast<uint32_t>(lba);
    // In a run of one block, the read that just failed was this very block, so it goes straight to
    // the handler.
    if (blocks > 1 && ReadItemSectors(at, m_session, place, m_perBlock, m_embedded, m_attributes, m_mode)) continue;
    // Without a handler a bad block is treated as Retry.
    if (onBadBlock && onBadBlock(at) == BadBlock::Abandon) {
      m_abandoned = true;
      return false;
    }
    // Read again, and take the bytes only from a read that succeeds; otherwise the block is
    // zeros.
    m_retry.resize(size_t{m_perBlock} * kRawSectorSize);
    bool reread = false;
    // Allows as many attempts as the block has sectors: one for single-sector blocks, up to 16 for
    // blocks of 16.
    for (uint32_t attempt = 0; attempt < m_perBlock && !reread; ++attempt)
      reread = ReadItemSectors(at, m_session, m_retry.data(), m_perBlock, m_embedded, m_attributes, m_mode);
    if (reread) std::memcpy(place, m_retry.data(), static_cast<size_t>(blockBytes));
    else std::memset(place, 0, static_cast<size_t>(blockBytes));
  }
  return true;
}

void EntryBytes::Seek(uint64_t position) {
  uint64_t before = 0;
  for (m_segment = 0; m_segment < m_segments.size(); ++m_segment) {
    const Segment& s = m_segments[m_segment];
    // Earlier segments were passed only when `position` lay beyond them, so the subtraction cannot
    // wrap. With segments of 4,096 and 904 bytes, position 4,500 lands 404 bytes into the second.
    if (position - before < s.take) {
      m_segmentDone = (s.hole ? 0 : s.skip) + (position - before);
      m_produced = position;
      return;
    }
    before += s.take;
  }
  // Past the end `Next` returns false and `Done` is true. Seeking does not revive an abandoned
  // entry or reset the count of blocks read.
  m_segmentDone = 0;
  m_produced = before;
}

// Can only lower the limit, because the constructor sized the buffer for the original one.
void EntryBytes::LimitRun(uint32_t blocks) { m_runBlocks = std::max<uint32_t>(1, std::min(m_runBlocks, blocks)); }

bool EntryBytes::Next(const uint8_t*& data, size_t& size, const BadBlockHandler& onBadBlock) {
  data = nullptr;
  size = 0;
  const uint64_t blockBytes = uint64_t{m_perBlock} * m_slot;
  while (!m_abandoned && m_segment < m_segments.size()) {
    const Segment& s = m_segments[m_segment];
    if (s.hole) {
      const uint64_t n = std::min<uint64_t>(s.take - m_segmentDone, kZeroChunk);
      data = Zeros();
      size = static_cast<size_t>(n);
      m_segmentDone += n;
    } else {
      const uint64_t end = s.skip + s.take;
      // Progress starts at 0 in a new segment, so the max steps over the skipped bytes.
      const uint64_t from = std::max(m_segmentDone, s.skip);
      // Reading restarts at the block holding `from`. With 2,048-byte blocks, skip 100 and take
      // 5,000, blocks 0 to 2 are read and bytes 100 to 5,099 of the buffer are given, if the run
      // limit allows three blocks.
      const uint64_t block = from / blockBytes;
      const uint64_t blocksLeft = CeilDiv(end, blockBytes) - block;
      const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(m_runBlocks, blocksLeft));
      if (!ReadRun(s.sector + block * m_perBlock, run, onBadBlock)) return false;
      m_blocksDone += run;
      const uint64_t runStart = block * blockBytes;
      const uint64_t z = std::min(runStart + run * blockBytes, end);
      data = m_buffer.data() + (from - runStart);
      size = static_cast<size_t>(z - from);
      m_segmentDone = z;
    }
    const uint64_t segmentEnd = s.hole ? s.take : s.skip + s.take;
    if (m_segmentDone >= segmentEnd) {
      ++m_segment;
      m_segmentDone = 0;
    }
    if (size == 0) continue;
    m_produced += size;
    return true;
  }
  return false;
}
