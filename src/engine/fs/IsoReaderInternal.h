#pragma once
// Shared helpers of the ISO 9660 reader and its recovery searches (not for other callers).
#include <cstdint>
#include <string>
#include <vector>

#include "disc/ReaderSupport.h"
#include "disc/ScanContext.h"
#include "fs/IsoVolumeInfo.h"
#include "results/FoundEntry.h"

namespace iso_detail {

using namespace reader;

// The session copy of the current node (the node must exist).
inline SessionInfo& Session(ScanContext& context) { return CurrentSession(context); }
// The volume of `kind` of the current node (the node must exist).
IsoVolumeInfo& VolumeOfKind(ScanContext& context, uint8_t kind);

// One directory to read in a tree walk.
struct DirectoryItem {
  uint32_t extent = 0;
  uint64_t size = 0;        // bytes; from the "." record once validated
  int64_t id = 0;           // the directory's entry id (or the file-system node's)
  int depth = 0;
  uint8_t check = 0;        // 0 none (already validated), 1 root, 2 directory
  // A root its descriptor names that failed validation: its records are taken wherever they
  // parse with agreeing both-byte copies, past damaged ones.
  bool salvage = false;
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

// Path-table folders directly under the root, passing over those `skip` has read already.
void ListPathTableFolders(ScanContext& context, IsoVolumeInfo& volume, const TreeWalk* skip);

// When the root of `volume`, whose tree was just read with its ISO 9660 names, carries Rock
// Ridge entries: a volume node `name` at `startLba` (fileSystemKind 4) with the Rock Ridge tree.
void ReadRockRidgeTree(ScanContext& context, IsoVolumeInfo& volume, const std::u16string& name, uint64_t startLba);

// Name of a record in a volume of `kind`, its version suffix cut.
std::u16string RecordName(const struct IsoDirectoryRecord& record, uint8_t kind);

}  // namespace iso_detail
