#pragma once
// The ISO 9660 reader (ECMA-119 with Joliet, Rock Ridge and El Torito): turns the volumes of the
// scan context's current session into found entries of the results store: the primary tree, a
// Rock Ridge tree when the root carries Rock Ridge entries, the Joliet tree when it has a root of
// its own, the boot catalog and boot image of an El Torito disc, and the older volume states of a
// multisession disc. Missing or unreadable descriptors and directories fall back to the recovery
// searches (fs/IsoRecovery.h).
//
// Everything read is checked against its buffer and the session: record lengths, System Use
// entries, extents, sizes and table lengths. Directory walks are iterative, carry a depth bound
// and never read a sector twice in one tree, so loops in the directory graph end the walk.
// Names are kept as the disc gives them (decoded to UTF-16); they are never made into paths here.
//
// In the Rock Ridge tree a record that PX or SL makes a symbolic link, a device, a FIFO or a
// socket is an entry of that special kind without an extent: a link with its target (SL
// components joined) and the target's length in UTF-8 bytes as its size, the others of size 0.
// A supplementary descriptor is the Joliet volume only with a Joliet escape sequence; one
// without (ISO 9660:1999 enhanced) gives a tree of 8-bit names when its root is its own.
// A root whose "." record fails validation is reported and read as far as its records parse; a
// record that does not parse inside a directory sector is passed over to the next one that does.
#include <cstdint>
#include <string>

struct ScanContext;
struct IsoVolumeInfo;
struct RootEntryNode;

// Directory walks go no deeper than this.
inline constexpr int kMaxIsoDirectoryDepth = 1024;
// Path tables larger than this are read only up to it (65,535 records of the longest form).
inline constexpr uint32_t kMaxPathTableBytes = 65535u * 264u;
inline constexpr uint32_t kMaxPathTableRecords = 65535;

// The reader's entry for the context's currentSessionNode.
void ReadIsoVolumes(ScanContext& context);

// Path table, root directory and everything below it for one volume; `rockRidge` 1 takes names
// from the Rock Ridge NM entries.
void ReadIsoTree(ScanContext& context, IsoVolumeInfo& volume, int rockRidge);

// One directory (its entry id is directoryNode.id) and, below it, its subdirectories.
void ReadIsoDirectory(ScanContext& context, RootEntryNode& directoryNode, uint8_t kind, int rockRidge);

// Path-table folders directly under the root, each read with ReadIsoDirectory.
void ListPathTableFolders(ScanContext& context, IsoVolumeInfo& volume);

// 1 when the 2,048-byte `sector` is a root directory at `lba`; kindOut: 2 when the third record's
// name looks like UCS-2, else 1 (also when there is no third record).
int ValidateRootDirectory(const uint8_t* sector, uint32_t lba, uint8_t& kindOut);

// 1 when the 2,048-byte `sector` is the first sector of a directory at `lba`; sizeOut: the "."
// record's data length; counts the directory in the context's isoNamedDirs or jolietNamedDirs.
int ValidateDirectory(const uint8_t* sector, ScanContext& context, uint32_t lba, uint32_t& sizeOut,
                      uint8_t& kindOut);

// 1 when the volume's root directory carries Rock Ridge entries (SUSP SP, then RR, PX, NM or an
// RRIP ER entry in the "." record or its continuation area). The "." record must name the root;
// the rest of the root need not pass ValidateRootDirectory.
int DetectRockRidge(ScanContext& context, IsoVolumeInfo& volume);
