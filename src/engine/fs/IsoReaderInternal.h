#pragma once
// Shared helpers of the ISO 9660 reader and its recovery searches (not for other callers).
#include <cstdint>
#include <string>
#include <vector>

#include "disc/ScanContext.h"
#include "fs/IsoVolumeInfo.h"
#include "results/FoundEntry.h"

namespace iso_detail {

// The current session clamped to the medium: [start, end), 64-bit.
struct SessionBounds {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t length() const { return end > start ? end - start : 0; }
};
SessionBounds Bounds(ScanContext& context);

// The limit of the sectors a tree may refer to: the medium's end (or the session's when the
// medium's size is unknown).
uint64_t WalkLimit(ScanContext& context);

// Sectors of the medium (the selected drive's size, or the image file's), 0 when unknown.
uint64_t MediumSectors(ScanContext& context);

// Reads `count` 2,048-byte sectors at lba through the image or the drive. False when any sector
// failed or the run leaves the 32-bit LBA space.
bool ReadRun(ScanContext& context, uint64_t lba, uint32_t count, uint8_t* buffer);

bool StopRequested();
void Log(ScanContext& context, const std::string& text);
void Status(ScanContext& context, const std::string& text);        // status static 1437
void DetailStatus(ScanContext& context, const std::string& text);  // status static 1439
// The text of string `id` with its first %d / %ld replaced by `value`.
std::string StringWithNumber(int id, int64_t value);
// `prefix` and string 613 with the sector, in the status and the log.
void ReportReadError(ScanContext& context, const char* prefix, uint64_t sector);

// A file-system node under the current track; becomes the parent of the entries that follow.
bool AddVolumeNode(ScanContext& context, const std::u16string& name, uint64_t startLba, uint8_t fsKind);
// A folder or file entry (counted, progress stepped).
void AddFoundEntry(ScanContext& context, FoundEntry& entry, const std::u16string& name);

// The session copy and volume of the current node (the node must exist).
SessionInfo& Session(ScanContext& context);
IsoVolumeInfo& VolumeOfKind(ScanContext& context, uint8_t kind);

// One directory to read in a tree walk.
struct DirectoryItem {
  uint32_t extent = 0;
  uint64_t size = 0;        // bytes; from the "." record once validated
  int64_t id = 0;           // the directory's entry id (or the file-system node's)
  int depth = 0;
  uint8_t check = 0;        // 0 none (already validated), 1 root, 2 directory
};

// Walks directories from the items given, adding their records as entries and reading their
// subdirectories, without reading any sector twice.
class TreeWalk {
 public:
  TreeWalk(ScanContext& context, IsoVolumeInfo& volume, uint8_t kind, bool rockRidge);
  void Push(const DirectoryItem& item) { m_stack.push_back(item); }
  void Run();
  // The Rock Ridge SP skip of the volume.
  void SetSuspSkip(uint8_t skip) { m_spSkip = skip; }
  // True when the walk has read `sector`.
  bool Contains(uint64_t sector) const { return m_seen.Contains(sector); }

 private:
  void ReadDirectory(const DirectoryItem& item);
  // Adds the records of one directory sector; subdirectories go to `subdirs`.
  void WalkSector(const uint8_t* sector, const DirectoryItem& item, std::vector<DirectoryItem>& subdirs);
  // Adds the multi-extent file gathered so far as one entry.
  void FlushMultiExtent();
  bool RockRidgeOf(const struct IsoDirectoryRecord& record, struct RockRidgeInfo& info);

  ScanContext& m_context;
  IsoVolumeInfo& m_volume;
  uint8_t m_kind;
  bool m_rockRidge;
  uint8_t m_spSkip = 0;
  SessionBounds m_bounds;
  VisitedSectors m_seen;
  std::vector<DirectoryItem> m_stack;
  std::vector<uint8_t> m_buffer;  // a run of directory sectors
  // A multi-extent file being gathered: its first record and the extents so far.
  struct Pending {
    bool active = false;
    std::u16string name;
    FoundEntry entry;
    std::vector<uint32_t> lbas;
    std::vector<uint32_t> lengths;
  } m_pending;
  // The last continuation-area sector read.
  uint32_t m_ceLba = 0xFFFFFFFFu;
  std::vector<uint8_t> m_ceSector;
};

// True when the directory sector holds a record after "." and "..": only then does its name
// kind say anything.
bool DirectoryHasEntries(const uint8_t* sector);

// Name of a record in a volume of `kind`, its version suffix cut.
std::u16string RecordName(const struct IsoDirectoryRecord& record, uint8_t kind);

}  // namespace iso_detail
