#pragma once
// What every reader of a scan needs (the ISO 9660, UDF and HFS readers, the audio listing, the
// raw sweep): the current session clamped to the medium, runs of sectors read through the
// session's source, the stop request, the log and status lines, the read-error line, and
// adding found entries with their counters.
#include <cstdint>
#include <string>
#include <string_view>

#include "disc/ScanContext.h"
#include "results/FoundEntry.h"

class SectorSource;

namespace reader {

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

// The session's sector source; null when there is none.
SectorSource* Source(ScanContext& context);

// Reads `count` 2,048-byte sectors at lba through the source: an image in the current session's
// mode (Mode 1 or Mode 2 Form 1), a drive with READ(10). False when any sector failed or the run
// leaves the 32-bit LBA space.
bool ReadRun(ScanContext& context, uint64_t lba, uint32_t count, uint8_t* buffer);
// The most sectors one ReadRun should ask for when a reader goes over many sectors in order: a
// drive reads them with one command (at most kMaxSectorsPerCommand, and no more than the
// device's largest transfer), an image with one read.
uint32_t RunSectors(ScanContext& context);

bool StopRequested(const ScanContext& context);
void Log(ScanContext& context, const std::string& text);
void Status(ScanContext& context, const std::string& text);        // status static 1437
void DetailStatus(ScanContext& context, const std::string& text);  // status static 1439
// The text of string `id` with its first %d / %ld replaced by `value`.
std::string StringWithNumber(int id, int64_t value);
// `prefix` and string 613 with the sector, in the status and the log.
void ReportReadError(ScanContext& context, const char* prefix, uint64_t sector);

// The session copy of the current node (the node must exist).
SessionInfo& CurrentSession(ScanContext& context);

// A file-system node under the current track; becomes the parent of the entries that follow.
// A node the store cannot take is logged and refused (false).
bool AddVolumeNode(ScanContext& context, const std::u16string& name, uint64_t startLba, uint8_t fsKind);
// A folder or file entry (counted, progress stepped, the totals shown every so often); a
// symbolic link with its target.
void AddFoundEntry(ScanContext& context, FoundEntry& entry, const std::u16string& name,
                   std::u16string_view linkTarget = {});
// A session or track node (NODE_SESSION, NODE_TRACK) of the store, counted as a folder; false
// (logged) when the store refused it.
bool AddScanNode(ScanContext& context, FoundEntry& record, TreeNodeKind kind, uint8_t number);
// Reports the totals of what was found so far to the sink.
void ShowTotals(ScanContext& context);
// After an entry was counted: steps the progress bar, shows the totals and the entry count with
// "Entries Found" in the status text.
void ShowEntriesFound(ScanContext& context);

}  // namespace reader
