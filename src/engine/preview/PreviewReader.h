#pragma once
// Byte access of the previews: where a found file lies for a viewer (PreviewDescriptor), and the
// one reader every preview reads it through. The reader walks the entry's pieces with the byte
// producer (disc/EntryBytes.h: fragment lists, holes as zeros, data embedded in a UDF file
// entry taken from within its block) and keeps the last few runs of sectors it read, so that a
// viewer that reads small records here and there (a hex page, an archive directory, a table)
// does not read a sector again for each of them.
//
// Offsets count the bytes of the file from its first byte; in raw mode (the hex view of audio
// and Mode 2 tracks) the bytes of the whole 2,352-byte sectors that hold it. What lies beyond
// the end reads as zeros, and so does a sector that cannot be read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

struct FoundEntry;
struct ScanSession;
class EntryBytes;

// PreviewDescriptor::loaderTag.
enum PreviewLoaderTag : uint8_t {
  PREVIEW_TAG_HEX = 1,     // built for the hex view
  PREVIEW_TAG_VIEWER = 3,  // built for any other loader
};

// Where a found file lies, from its entry and the scan context.
struct PreviewDescriptor {
  uint64_t size = 0;            // bytes; a folder in the hex view: its blocks' bytes (0 if synthetic)
  uint8_t driveIndex = 0;       // the scan context's
  uint8_t loaderTag = 0;        // PreviewLoaderTag
  uint8_t sectorsPerBlock = 1;  // the scan context's
  uint64_t startLba = 0;
  uint64_t dataOffset = 0;      // where the file's first byte lies in its first block
  uint32_t fromImage = 0;       // the source is an image file
  uint32_t embeddedData = 0;    // the bytes lie inside the entry's UDF file entry
  // What the byte producer walks besides.
  uint8_t attributes = 0;       // EntryAttribute bits
  uint8_t sectorMode = 0;       // SectorMode of the entry's track
  uint32_t fragmented = 0;      // the id of the entry's fragment list, or 0
  bool readable = false;        // a scan context exists and the entry has bytes: else nothing is read
};

// The descriptor of `entry` for a loader of `tag`.
PreviewDescriptor DescribePreview(const ScanSession& session, const FoundEntry& entry, PreviewLoaderTag tag);

// The hex view shows an entry's whole 2,352-byte sectors: an audio track, or a file of a track
// whose mode is above Mode 1. A file embedded in its UDF file entry shows its own bytes.
bool HexViewReadsRaw(const FoundEntry& entry);

class PreviewReader {
 public:
  // Sectors of one run the reader reads and keeps (rounded to whole blocks of the scan's sectors
  // per block, at least one block), and how many runs it keeps.
  static constexpr uint32_t kRunSectors = 16;
  static constexpr size_t kKeptRuns = 8;

  PreviewReader(ScanSession& session, const PreviewDescriptor& descriptor, bool raw = false);
  ~PreviewReader();
  PreviewReader(const PreviewReader&) = delete;
  PreviewReader& operator=(const PreviewReader&) = delete;

  // Bytes the reader gives: the file's size (in raw mode its whole sectors), or what of it the
  // medium holds.
  uint64_t Length() const { return m_length; }
  // Bytes one sector gives: 2,048, 2,352 (audio, raw) or 2,324 (Mode 2 Form 2).
  uint32_t SlotSize() const { return m_slot; }

  // Reads `count` bytes at `offset` into `buffer`: the bytes beyond the end, and those of
  // sectors that cannot be read, as zeros. Returns how many of the bytes lie within the file.
  size_t Read(uint64_t offset, uint8_t* buffer, size_t count);
  // A sector of the runs the last Read took its bytes from could not be read.
  bool LastReadFailed() const { return m_lastReadFailed; }
  // The block whose first sector is `lba` could not be read by any Read so far.
  bool BlockFailed(uint32_t lba) const;
  // The viewers' read at an offset: at most 2,048 bytes. False, with the buffer left alone, for
  // an offset at or past the end; false also when a sector could not be read.
  bool ReadFoundFileBytes(uint64_t offset, uint8_t* buffer, uint32_t count);
  // Sector reads done so far (one per run read).
  uint64_t RunsRead() const { return m_runsRead; }

 private:
  struct Run {
    uint64_t index = UINT64_MAX;  // which run of the file: bytes [index x RunBytes(), ...)
    uint64_t lastUse = 0;
    bool failed = false;
    std::vector<uint8_t> bytes;
  };
  uint64_t RunBytes() const { return uint64_t{m_runSectors} * m_slot; }
  const Run& Fetch(uint64_t index);

  std::unique_ptr<EntryBytes> m_bytes;
  uint64_t m_length = 0;
  uint32_t m_slot = 2048;
  uint32_t m_runSectors = kRunSectors;  // a whole number of blocks
  uint64_t m_clock = 0;
  uint64_t m_runsRead = 0;
  bool m_lastReadFailed = false;
  std::vector<Run> m_runs;
  std::unordered_set<uint32_t> m_failedBlocks;  // first sectors of the blocks that could not be read
};

// The whole-file buffer of the viewers that show a file at once (text, RTF, pictures): files
// larger than this are not loaded whole (the hex view shows them).
inline constexpr uint64_t kMaxPreviewBufferBytes = uint64_t{128} << 20;

enum class WholeFile {
  Loaded,            // `out` holds the file; sectors that could not be read as zeros
  FirstBlockFailed,  // the same, but the file's first sector could not be read
  TooLarge,          // larger than kMaxPreviewBufferBytes, or no memory for it: `out` is empty
  NotReadable,       // no scan context: `out` is empty
};
// Reads the whole file of `entry` (its size in bytes) into `out` through a PreviewReader; with
// `count`, only its first `count` bytes.
WholeFile ReadWholeFile(ScanSession& session, const FoundEntry& entry, std::vector<uint8_t>& out,
                        uint64_t count = UINT64_MAX);
