#pragma once
// The state of one scan, held by its scan session (ScanSession::m_pScanContext) until the next
// scan, a return to the main window or the end of the program.
//
// What the scan reports to and asks through, the per-session nodes of the file-system scan with
// the readers' state, the counters and totals of what was found, the raw sweep's range and the
// audio tracks' scratch. Every field has its initial value as a member initialiser, so that
// InitScanContext can reset the record whole.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc/DiscRecords.h"
#include "disc/ScanSink.h"
#include "disc/VisitedSectors.h"

class FoundEntryStore;
struct DriveInfo;
struct DriveList;
struct IsoSessionVolumes;  // the ISO 9660 reader's records of one session (fs/IsoVolumeInfo.h)
struct IsoVolumeInfo;
struct ScanSession;

// One session of a file-system scan: a copy of its SessionInfo that the readers update, and the
// ISO 9660 reader's records of it (made when the reader first reads the session).
struct SessionScanNode {
  SessionInfo session;
  std::shared_ptr<IsoSessionVolumes> iso;
};

// The first 88 bytes of one older-state table entry and the sector it led to.
struct StateEntryNode {
  uint8_t bytes[88] = {};
  uint32_t sector = 0;
};

struct ScanContext {
  ScanSession* session = nullptr;    // the session the context belongs to (its source, store, stop)
  ScanSink* sink = nullptr;          // the scan dialog's progress, status, Stop and log; null: none
  ScanPrompter* prompter = nullptr;  // the questions of the scan; null: answered Yes / OK
  int32_t cdTextFailed = 0;      // 1 after a CD-Text request failed with a medium error
  uint8_t sectorsPerBlock = 1;   // 0 (from a file) is read as 1
  uint8_t driveIndex = 0;
  uint8_t mediaClass = 0;        // MediaClass
  uint8_t imageSource = 0;       // 1 = the source is an image file

  // The raw signature sweep: its group id, its range of sectors and its read failures.
  int32_t groupId = 0;
  int64_t sweepStart = 0;
  int64_t sweepCount = 0;
  int32_t readFailures = 0;

  // CD-Text and audio-track scratch.
  std::u16string albumTitle;
  std::u16string albumPerformer;
  int32_t lastTrackNumber = 0;   // last track of the listing
  int32_t trackStart = 0;        // the current track: start and length in sectors,
  int32_t trackLength = 0;       // seconds and bytes
  int32_t trackSeconds = 0;
  int32_t trackBytes = 0;
  uint8_t trackStartMinute = 0, trackStartSecond = 0, trackStartFrame = 0;
  uint8_t trackEndMinute = 0, trackEndSecond = 0, trackEndFrame = 0;
  uint8_t trackNumber = 0;
  std::u16string trackTitle;
  std::u16string trackPerformer;

  // The file-system scan and its readers ------------------------------------------------
  FoundEntryStore* store = nullptr;            // the results store the entries go to
  std::deque<SessionScanNode> sessionNodes;    // one per session of the file-system scan
  SessionScanNode* currentSessionNode = nullptr;
  int64_t currentFsNodeId = 0;                 // id of the file-system node entries go under
  int32_t entryCount = 0;                      // sessions, tracks and folders count as folders,
  int32_t folderCount = 0;                     // audio tracks and files as files
  int32_t fileCount = 0;
  int64_t nextId = 501;                        // id of the next folder, file or audio track
  uint64_t totalBytes = 0;                     // sizes of the found files and tracks
  int32_t isoNamedDirs = 0;                    // directories validated per name kind in the
  int32_t jolietNamedDirs = 0;                 // current session; cleared at each session
  int32_t lostFolderCount = 0;                 // directories that failed to be read or validated
  int32_t advancedSearch = 0;                  // 1 once the recovery searches were agreed to
  int32_t recordPathTables = 0;                // 1: record the tables in m_nPathTable...
  VisitedSectors visitedSectors;               // directory sectors already read, per session
  IsoVolumeInfo* lostVolume = nullptr;         // the volume the lost-folder search is filling
  std::vector<StateEntryNode> stateEntries;    // entries of the older-state tables
  // Asks a yes/no question (the text of a string id) for the reader; true for Yes. Null: the
  // question goes to the prompter.
  std::function<bool(int stringId)> askYesNo;
  // ----------------------------------------------------------------------------------------

  ScanSink& Sink() const { return sink ? *sink : NullSink(); }
  ScanPrompter& Prompter() const { return prompter ? *prompter : NullPrompter(); }
  // sectorsPerBlock, never 0.
  uint32_t SectorsPerBlock() const { return sectorsPerBlock ? sectorsPerBlock : 1u; }
  // The totals of what the scan found so far.
  ScanTotals Totals() const { return ScanTotals{entryCount, folderCount, fileCount, totalBytes}; }
};

// Resets the whole record to its initial values (nextId 501, sectorsPerBlock 1).
void InitScanContext(ScanContext& context);

// A new scan context of `session` for a scan that reports to `sink` and asks through
// `prompter` (either may be null), with the session's store, and the source set
// (SetScanSource). The session's previous context is dropped.
ScanContext& MakeScanContext(ScanSession& session, ScanSink* sink, ScanPrompter* prompter, bool imageSource);

// The source of a new scan: the scan dialog's progress to 0; the session's sector source made
// over the selected drive's image file (`imageSource` 1) or over the open drive (m_hSource);
// the image-source flag.
void SetScanSource(ScanSession& session, ScanContext& context, uint8_t imageSource);

// Teardown of the session's scan: lets the open source drive (m_hSource) give up its medium
// (PREVENT ALLOW MEDIUM REMOVAL with Prevent 0, three times, failures ignored) and closes it;
// empties the context's session nodes with their volume lists, the older-state entries and the
// visited sectors; closes the source and deletes the cooked temporary image that
// ConvertRawImage made (m_strRawImagePath), then forgets its path. The caller deletes the
// context.
void ReleaseScanContext(ScanSession& session);
// Lets go of the session's scan: the scan context is released (ReleaseScanContext) and deleted,
// and the UDF and HFS readers are dropped (Close of the main window and of the console,
// Continue, opening an image).
void ReleaseScan(ScanSession& session);

// How a scan finds and opens the drives again (ReopenSourceDrive): by default the drive
// enumeration with media identification and a read-only open of the drive's device; tests put
// in their own (an access without both functions restores the default).
struct SourceDriveAccess {
  // Enumerates the drives with their media into `list`.
  std::function<void(DriveList& list)> enumerate;
  // Opens `drive` of `list` for reading; null when it cannot be opened.
  std::function<std::shared_ptr<MmcDevice>(const DriveList& list, const DriveInfo& drive)> open;
};
void SetSourceDriveAccess(SourceDriveAccess access);
const SourceDriveAccess& GetSourceDriveAccess();

// Bytes of the scan-information header that ReopenSourceDrive reads (the last is diskType at 945).
inline constexpr size_t kScanInfoHeaderMinSize = 946;

// Before the results of a scan-information file are shown: takes the drive index (header byte
// 1), the sectors per block (byte 3) and the image path (260 UTF-16LE units at 350) into the
// session's context and clears its counters; an image path makes the session's source that
// image. A header of an image kind (diskType 6 to 10 at byte 945) needs no drive: 1. Otherwise
// the drives are enumerated again; the first whose session count, track count, size in bytes
// and in sectors equal those of the selected drive (the record loaded from the file) is opened,
// read-only, as the session's m_hSource: 1. When none matches, or it cannot be opened, string
// 424 is shown (an error) and 0 returned. A header shorter than kScanInfoHeaderMinSize, no scan
// context, or no selected drive, gives 0 as well.
int ReopenSourceDrive(const uint8_t* header, size_t headerSize, ScanSession& session);
