#pragma once
// The state of one scan. The application state holds the current one (m_pScanContext) until the
// next scan, a return to the main window or the end of the program.
//
// The scan dialog it reports to, the source and how it is read, the per-session nodes of the
// file-system scan with the readers' state, the counters and totals of what was found, the
// raw sweep's range and the audio tracks' scratch. Every field has its initial value as a member
// initialiser, so that InitScanContext can reset the record whole.
#include <cstdint>
#include <deque>       // ISO 9660 reader
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "disc/ScanSink.h"
#include "fs/IsoVolumeInfo.h"  // ISO 9660 reader

class FoundEntryStore;  // ISO 9660 reader
class MmcDevice;
struct DriveInfo;
struct DriveList;

// An open file kept for the length of a scan. The file behind it is opened on first use and
// stays open until it is closed, or until a different path is asked for. A reader that got the
// file keeps it valid for as long as it holds it, even when the scan closes it meanwhile.
class ScanImageFile {
 public:
  struct Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    const int fd;
  };

  ScanImageFile();
  ~ScanImageFile();
  ScanImageFile(ScanImageFile&&) noexcept;
  ScanImageFile& operator=(ScanImageFile&&) noexcept;

  // `path` open for reading (O_RDONLY | O_CLOEXEC); null when it cannot be opened (a later call
  // tries again).
  std::shared_ptr<const Handle> Get(const std::string& path);
  void Close();

 private:
  struct State {
    std::mutex lock;
    std::shared_ptr<const Handle> handle;
    std::string path;
  };
  std::unique_ptr<State> m_state;
};

struct ScanContext {
  ScanSink* sink = nullptr;      // the scan dialog's progress, status, Stop and log; null: none
  ScanPrompter* prompter = nullptr;  // the questions of the scan; null: answered Yes / OK
  int32_t cdTextFailed = 0;      // 1 after a CD-Text request failed with a medium error
  int32_t cookedImage = 0;       // 1 once ConvertRawImage replaced the image by its 2,048-byte copy
  uint8_t sectorsPerBlock = 1;   // 0 (from a file) is read as 1
  uint8_t driveIndex = 0;
  uint8_t mediaClass = 0;        // MediaClass
  uint8_t imageSource = 0;       // 1 = the source is an image file
  std::string imagePath;         // the image file read by ReadImageSectors (UTF-8)
  ScanImageFile imageFile;       // imagePath, open for the scan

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

  // ISO 9660 reader ------------------------------------------------------------------------
  // What the ISO 9660 reader (fs/IsoReader.h) and its recovery searches (fs/IsoRecovery.h) use;
  // the file-system scan shares the store, the session nodes and the counters.
  FoundEntryStore* store = nullptr;            // the results store the entries go to
  std::deque<SessionScanNode> sessionNodes;    // one per session of the file-system scan
  SessionScanNode* currentSessionNode = nullptr;
  int64_t currentFsNodeId = 0;                 // id of the file-system node entries go under
  int32_t entryCount = 0;                      // sessions, tracks and folders count as folders,
  int32_t folderCount = 0;                     // audio tracks and files as files
  int32_t fileCount = 0;
  int32_t nextId = 501;                        // id of the next folder, file or audio track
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
};

// Resets the whole record to its initial values (nextId 501, sectorsPerBlock 1); closes its
// image file.
void InitScanContext(ScanContext& context);

// The source of a new scan: the scan dialog's progress to 0, the selected drive's image path
// (empty for a drive) and the image-source flag.
void SetScanSource(ScanContext& context, uint8_t imageSource);

// Teardown: lets the open source drive (the application state's m_hSource) give up its medium
// (PREVENT ALLOW MEDIUM REMOVAL with Prevent 0, three times, failures ignored) and closes it;
// empties the session nodes with their volume lists, the older-state entries and the visited
// sectors; closes the scan's image file and deletes the cooked temporary image that
// ConvertRawImage made (the application state's m_strRawImagePath), then forgets its path.
// The caller deletes the record.
void ReleaseScanContext(ScanContext& context);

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
// context and clears its counters. A header of an image kind (diskType 6 to 10 at byte 945)
// needs no drive: 1. Otherwise the drives are enumerated again; the first whose session count,
// track count, size in bytes and in sectors equal those of the selected drive (the record loaded
// from the file) is opened, read-only, as the application state's m_hSource: 1. When none
// matches, or it cannot be opened, string 424 is shown (an error) and 0 returned. A header
// shorter than kScanInfoHeaderMinSize, or no selected drive, gives 0 as well.
int ReopenSourceDrive(const uint8_t* header, size_t headerSize, ScanContext& context);
