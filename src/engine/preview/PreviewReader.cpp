/*
 * Turns a found entry into a descriptor and serves its bytes at arbitrary offsets through a small
 * cache of sector runs. DescribePreview copies what the reader needs; the PreviewReader
 * constructor rebuilds an entry from it for the byte producer. Read splits a request at run
 * boundaries and takes each part from Fetch, which returns a kept run or replaces the least
 * recently used one. Unreadable blocks become zeros and are remembered, which lets ReadWholeFile
 * tell a lost first block from damage further on.
 */
#include "preview/PreviewReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/SectorFormat.h"
#include "disc/EntryBytes.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "results/FoundEntry.h"

// Without a scan context the descriptor stays unreadable and keeps one sector per block, so the
// folder size below still has a divisor.
PreviewDescriptor DescribePreview(const ScanSession& session, const FoundEntry& entry, PreviewLoaderTag tag) {
  PreviewDescriptor d;
  if (const ScanContext* context = session.m_pScanContext.get()) {
    // A symbolic link, a device or a FIFO holds no bytes on the medium.
    d.readable = entry.specialKind == SPECIAL_NONE;
    d.driveIndex = context->driveIndex;
    d.sectorsPerBlock = static_cast<uint8_t>(context->SectorsPerBlock());
    d.fromImage = context->imageSource;
  }
  d.loaderTag = tag;
  d.size = entry.size;
  if (tag == PREVIEW_TAG_HEX && entry.IsDirectory()) {
    // A folder shows the whole blocks its records fill; one the program made has none.
    const uint64_t blockBytes = uint64_t{d.sectorsPerBlock} * kPlainSectorSize;
    // Rounds up to whole blocks: with one 2,048-byte sector per block, 5,000 bytes make 3 blocks,
    // or 6,144 bytes. Dividing first avoids the overflow that adding to a huge size could cause.
    d.size = entry.synthetic ? 0 : (entry.size / blockBytes + (entry.size % blockBytes ? 1 : 0)) * blockBytes;
  }
  d.startLba = entry.startLba;
  d.dataOffset = entry.dataOffset;
  d.embeddedData = entry.embeddedData;
  d.attributes = entry.attributes;
  d.sectorMode = entry.sectorMode;
  d.fragmented = entry.fragmented;
  return d;
}

bool HexViewReadsRaw(const FoundEntry& entry) {
  if (entry.attributes & ATTR_AUDIO_TRACK) return true;
  return !entry.embeddedData && entry.sectorMode > MODE_1;
}

PreviewReader::PreviewReader(ScanSession& session, const PreviewDescriptor& d, bool raw) {
  m_runs.reserve(kKeptRuns);
  // An unreadable entry leaves m_bytes null and m_length 0; Read then finds nothing within the
  // file and does not reach Fetch.
  if (!d.readable) return;
  FoundEntry entry;
  entry.size = d.size;
  entry.startLba = d.startLba;
  entry.dataOffset = d.dataOffset;
  entry.attributes = d.attributes;
  // Raw mode reads the track's sectors whole (audio tracks are always read so).
  entry.sectorMode = raw && !(d.attributes & ATTR_AUDIO_TRACK) ? uint8_t{MODE_RAW} : d.sectorMode;
  entry.embeddedData = d.embeddedData;
  entry.fragmented = d.fragmented;
  m_bytes = std::make_unique<EntryBytes>(session, entry);
  const uint32_t perBlock = std::max<uint32_t>(1, d.sectorsPerBlock);
  // Whole blocks per run: 6 sectors per block give 2 blocks and a run of 12 sectors, while 32 give
  // one block and a run of 32.
  const uint32_t blocks = std::max<uint32_t>(1, kRunSectors / perBlock);
  m_bytes->LimitRun(blocks);
  m_runSectors = blocks * perBlock;
  m_length = m_bytes->Length();
  m_slot = m_bytes->SlotSize();
}

PreviewReader::~PreviewReader() = default;

// The run must start before m_length, or the subtraction below would wrap; Read ensures this. The
// reference holds until a later Fetch reuses the slot, so its bytes are copied out first.
const PreviewReader::Run& PreviewReader::Fetch(uint64_t index) {
  for (Run& run : m_runs)
    if (run.index == index) {
      run.lastUse = ++m_clock;
      return run;
    }
  Run* run = nullptr;
  if (m_runs.size() < kKeptRuns) {
    run = &m_runs.emplace_back();
  } else {
    run = &*std::min_element(m_runs.begin(), m_runs.end(),
                             [](const Run& a, const Run& b) { return a.lastUse < b.lastUse; });
  }
  run->index = index;
  run->lastUse = ++m_clock;
  const uint64_t start = index * RunBytes();
  // The last run is cut at the end of the file: with runs of 32,768 bytes and a length of 40,000,
  // run 1 wants 7,232.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(RunBytes(), m_length - start));
  // Zeroed first, so whatever the producer does not deliver reads as zeros.
  run->bytes.assign(want, 0);
  bool failed = false;
  const EntryBytes::BadBlockHandler onBadBlock = [this, &failed](uint32_t lba) {
    failed = true;
    m_failedBlocks.insert(lba);
    return EntryBytes::BadBlock::Retry;  // read again; zeros when it still fails
  };
  m_bytes->Seek(start);
  size_t filled = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  while (filled < want && m_bytes->Next(data, size, onBadBlock)) {
    // A piece may reach past what the run still wants; the surplus is dropped.
    const size_t take = std::min(size, want - filled);
    std::memcpy(run->bytes.data() + filled, data, take);
    filled += take;
  }
  // Kept with the run, so a later hit in the cache reports the failure again without another read.
  run->failed = failed;
  ++m_runsRead;
  return *run;
}

size_t PreviewReader::Read(uint64_t offset, uint8_t* buffer, size_t count) {
  m_lastReadFailed = false;
  // With a length of 40,000, 2,048 bytes at 39,000 give 1,000 from the file and 1,048 zeros.
  const size_t inFile = offset < m_length ? static_cast<size_t>(std::min<uint64_t>(count, m_length - offset)) : 0;
  for (size_t done = 0; done < inFile;) {
    const uint64_t pos = offset + done;
    const Run& run = Fetch(pos / RunBytes());
    const size_t at = static_cast<size_t>(pos % RunBytes());
    const size_t n = std::min(inFile - done, run.bytes.size() - at);
    std::memcpy(buffer + done, run.bytes.data() + at, n);
    m_lastReadFailed = m_lastReadFailed || run.failed;
    done += n;
  }
  if (count > inFile) std::memset(buffer + inFile, 0, count - inFile);
  return inFile;
}

bool PreviewReader::BlockFailed(uint32_t lba) const { return m_failedBlocks.count(lba) != 0; }

bool PreviewReader::ReadFoundFileBytes(uint64_t offset, uint8_t* buffer, uint32_t count) {
  if (offset >= m_length) return false;
  Read(offset, buffer, std::min<uint32_t>(count, kPlainSectorSize));
  return !m_lastReadFailed;
}

WholeFile ReadWholeFile(ScanSession& session, const FoundEntry& entry, std::vector<uint8_t>& out, uint64_t count) {
  out.clear();
  const PreviewDescriptor d = DescribePreview(session, entry, PREVIEW_TAG_VIEWER);
  if (!d.readable) return WholeFile::NotReadable;
  // The limit applies to the bytes asked for, so the start of a huge file can still be loaded with
  // a small `count`.
  const uint64_t wanted = std::min(d.size, count);
  if (wanted > kMaxPreviewBufferBytes) return WholeFile::TooLarge;
  try {
    out.resize(static_cast<size_t>(wanted));
  } catch (const std::bad_alloc&) {
    out = {};
    return WholeFile::TooLarge;
  }
  PreviewReader reader(session, d);
  reader.Read(0, out.data(), out.size());
  if (!reader.LastReadFailed()) return WholeFile::Loaded;
  // Was it the file's first block?
  uint32_t bytesUsed = 0;
  // The span counts from the start of the first block, hence the added data offset; it stops at
  // the maximum instead of wrapping.
  const uint64_t span = entry.dataOffset > UINT64_MAX - entry.size ? UINT64_MAX : entry.size + entry.dataOffset;
  const std::vector<uint32_t> blocks =
      BuildExtentMap(session, entry.attributes, entry.startLba, bytesUsed, span, entry.fragmented);
  // When no blocks can be listed, the failure counts as one of the first block.
  return blocks.empty() || reader.BlockFailed(blocks.front()) ? WholeFile::FirstBlockFailed : WholeFile::Loaded;
}
