#pragma once
// The state of one scan. The application state holds the current one (m_pScanContext) until the
// next scan, a return to the main window or the end of the program.
//
// These are the fields that sector reading uses; the scan thread's fields (session nodes,
// counters, raw-sweep groups, CD-Text scratch ...) follow here with it. Every field has its
// initial value as a member initialiser, so that InitScanContext can reset the record whole.
#include <cstdint>
#include <deque>       // ISO 9660 reader
#include <functional>  // ISO 9660 reader
#include <memory>
#include <mutex>
#include <string>

#include "disc/ScanSink.h"
#include "fs/IsoVolumeInfo.h"  // ISO 9660 reader

class FoundEntryStore;  // ISO 9660 reader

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
  int32_t cookedImage = 0;       // 1 once ConvertRawImage replaced the image by its 2,048-byte copy
  uint8_t sectorsPerBlock = 1;   // 0 (from a file) is read as 1
  uint8_t driveIndex = 0;
  uint8_t mediaClass = 0;        // MediaClass
  uint8_t imageSource = 0;       // 1 = the source is an image file
  std::string imagePath;         // the image file read by ReadImageSectors (UTF-8)
  ScanImageFile imageFile;       // imagePath, open for the scan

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
  // Asks a yes/no question (the text of a string id) on behalf of the reader; true for Yes.
  // Null: Yes.
  std::function<bool(int stringId)> askYesNo;
  // ----------------------------------------------------------------------------------------

  ScanSink& Sink() const { return sink ? *sink : NullSink(); }
  // sectorsPerBlock, never 0.
  uint32_t SectorsPerBlock() const { return sectorsPerBlock ? sectorsPerBlock : 1u; }
};

// Resets the whole record to its initial values (sectorsPerBlock 1); closes its image file.
void InitScanContext(ScanContext& context);

// Teardown: closes the scan's image file and deletes the cooked temporary image that
// ConvertRawImage made (the application state's m_strRawImagePath), then forgets its path.
// The caller deletes the record.
void ReleaseScanContext(ScanContext& context);
