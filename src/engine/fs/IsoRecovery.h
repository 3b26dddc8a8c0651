#pragma once
// Recovery searches of the ISO 9660 reader and the older volume states of a multisession disc.
//
// When the volume descriptors of a session are missing or unreadable, or directories cannot be
// reached from their root, the session's sectors are searched: SearchIsoRoots looks for root
// directories and path tables and builds trees from them; SearchLostFolders lists directory
// sectors that no tree visited under a lost-folder node. A disc whose recorder keeps a private
// state table (DriveInfo::stateTableMarked) also gives every volume descriptor saved in that
// table as an older volume, named with " [Old]".
//
// Every search runs over the session clamped to the medium, in 64 bits, passing over the sectors
// already read (a bitmap per session), reads in runs the source takes at once (one drive command
// each, a failed run again sector by sector), and ends at a stop request.
#include <cstddef>
#include <cstdint>

struct ScanContext;
struct IsoVolumeDescriptor;

// One path table found by FindPathTable (18 bytes in the search's working state).
struct PathTableCandidate {
  uint32_t rootExtent = 0;
  uint32_t tableLba = 0;
  uint32_t tableSize = 0;   // bytes
  uint8_t nameKind = 0;     // 1 ISO 9660, 2 Joliet
  uint8_t bigEndian = 0;    // 1: type M table
};

// FindPathTable reads on no further than this.
inline constexpr uint32_t kMaxFoundPathTableBytes = 16u * 1024 * 1024;
// The state-table walk visits at most this many tables, and takes entries of at most this length.
inline constexpr uint32_t kMaxStateTables = 1024;
inline constexpr uint32_t kMaxStateEntryLength = 64u * 1024;
// At most this many entries are kept from all the tables of a scan.
inline constexpr size_t kMaxStateEntries = 65536;

// 0 nothing found, 1 a root directory was found, 2 a tree was built from a path table. `kind` 0
// accepts both name kinds; 1 or 2 stops at the first root of the other kind. One root is taken
// per name kind, never a directory a tree has read; a tree of ISO 9660 names gets its Rock
// Ridge tree as one read from its descriptor does. A path table builds the tree of a name kind
// whose root was not found.
int SearchIsoRoots(ScanContext& context, int kind);

// 1 when a path table starts at `lba` (the 2,048-byte `sector` is its first sector), filling the
// candidate.
int FindPathTable(PathTableCandidate& candidate, ScanContext& context, const uint8_t* sector, uint32_t lba);

// 1 when it ran to the end of the session or stopped, 0 when it did not run. Each directory it
// lists is held in the session's own lost-folder record (IsoSessionVolumes::lostVolume), so the
// volume of the tree it runs inside stays as that tree read it.
int SearchLostFolders(ScanContext& context, int kind);

// Walks the state table starting at `lba`.
void ReadIsoStateTable(ScanContext& context, uint32_t lba);

// One older volume from a saved descriptor (2,048 bytes at `descriptor`).
void ReadOlderVolume(const uint8_t* descriptor, ScanContext& context, uint32_t lba, int kind);
