#pragma once
// The program's shared state that the engine and its workers use: the Qt-free half of the
// application object. The GUI's CMorwindQuillonApp owns the one instance and adds fonts,
// brushes and windows; engine code reaches it through GetAppState().
//
// Member names follow the application object; each group names the subsystem that uses it.
// Every scalar starts at 0, every pointer at null and every string empty, except
// m_bHtmlPreviewReady, m_bScanInfoLoadOk, m_bTempCopyDeleted, m_bOpticalSource and m_bUpdateCancelled (1).
// Flags that threads share are std::atomic<int> with the values 0 and 1.
//
// Owned objects whose types other parts of the program define are held by std::shared_ptr to a
// forward-declared type (it may be incomplete here); records that other parts keep themselves
// are named where they live. Texts are UTF-8 std::string, texts kept as UTF-16 std::u16string.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "save/SaveRequest.h"

class MmcDevice;
struct DriveList;
struct ScanContext;
// Types of later parts of the program (forward-declared; only held by pointer here).
struct VolumeListEntry;  // volume list of a scan-information file
struct UdfReader;        // UDF reader of the current scan
struct HfsReader;        // HFS reader of the current scan
struct MdfReader;        // table-preview reader
struct MdfIdEntry;       // its id list
struct MaskPattern;      // mask pattern list
struct UnmaskedList;     // results set aside while a mask is applied
class CAutoUpdater;      // update checker and downloader

// MainTab, the value of m_nCurrentTab.
enum MainTab : int {
  TAB_MEDIA_RECOVERY = 0,
  TAB_CREATE_IMAGE = 1,
  TAB_RESUME_RECOVERY = 2,
  TAB_SURFACE_SCAN = 3,
};

// ScanKind, the value of m_nScanKind. Readers test only for SCAN_RAW and SCAN_RESUME; every
// other value counts as a file-system scan.
enum ScanKind : int {
  SCAN_RAW = 502,
  SCAN_IMAGE = 503,
  SCAN_FILESYSTEM = 504,
  SCAN_RESUME = 511,
};

// A rectangle in client pixels (left, top, right, bottom).
struct AppRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

inline constexpr int kContactSlots = 26;   // m_szContact
inline constexpr int kIconNameCount = 60;  // m_astrIconNames
inline constexpr int kContactExeName = 24;  // the slot of "ExeName"
inline constexpr int kContactUpdate = 25;   // the slot of "Update"

// A text that threads share: every read and write holds its lock.
class SharedText {
 public:
  SharedText& operator=(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
    return *this;
  }
  std::string Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  operator std::string() const { return Get(); }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

struct AppState {
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // --- scan information ----------------------------------------------------------------
  std::shared_ptr<VolumeListEntry> m_pVolumeListHead;  // owns the volume list
  VolumeListEntry* m_pVolumeListTail = nullptr;
  VolumeListEntry* m_pSelectedVolume = nullptr;        // entry of the loaded scan

  // --- the current scan ---------------------------------------------------------------
  std::shared_ptr<MmcDevice> m_hSource;        // the open drive of the scan source (null for images)
  std::unique_ptr<DriveList> m_pDriveList;     // optical drives and media; selectedDrive is the source
  std::unique_ptr<ScanContext> m_pScanContext; // state of the current scan
  std::shared_ptr<UdfReader> m_pUdfReader;
  std::shared_ptr<HfsReader> m_pHfsReader;
  int m_bAudioCd = 0;
  std::u16string m_szTrackText[99];            // one text per track number 1..99 (slot n-1)
  // The console, the progress dialogs and their windows are windows: the GUI's application
  // object holds them (m_pConsole, m_pSaveDlg, m_pScanDlg, m_hScanDlgWnd, m_hSaveDlgWnd).

  // --- previews -----------------------------------------------------------------------
  std::shared_ptr<MdfReader> m_pMdfReader;
  std::shared_ptr<MdfIdEntry> m_pMdfListHead;  // owns the id list
  MdfIdEntry* m_pMdfListTail = nullptr;
  int m_bHtmlPreviewReady = 1;
  int m_bTempCopyDeleted = 1;
  int m_bPdfControlCreated = 0;
  std::string m_strPendingTempFile;     // preview temporary file still to delete
  std::vector<uint8_t> m_pPreviewBuffer;  // bytes of the previewed file
  int m_nPreviewBufferLen = 0;
  uint8_t m_bHexPreview = 0;
  int m_bKeepHexView = 0;
  AppRect m_rcPreview;                  // preview area of the console
  int m_bShowPreviewHint = 0;

  // --- update -------------------------------------------------------------------------
  std::shared_ptr<CAutoUpdater> m_pUpdater;  // made at start-up, deleted first at shut-down
  std::string m_strSetupPath;                // path of the downloaded setup
  std::atomic<int> m_bUpdateCancelled{1};
  std::atomic<int> m_bUpdateRunning{0};

  // --- results ------------------------------------------------------------------------
  // The entry cursor (m_pEntryCursor), the root text (m_strVolumeName) and the marked counters
  // (SelectionCounters: m_nMarkedFolders, m_nMarkedFiles, m_nMarkedBytes) are kept by the
  // results store (results/FoundEntryStore.h); the definition lists (m_pHeaderHead/Tail,
  // m_pEnabledHeaderHead/Tail) by GetHeaderLists() (rawscan/HeaderFile.h).
  std::shared_ptr<MaskPattern> m_pMaskPatternHead;  // owns the mask pattern list
  MaskPattern* m_pMaskPatternTail = nullptr;
  uint8_t m_bFindActive = 0;
  int m_nHotListRow = 0;
  int m_bSortAscending = 0;
  uint64_t m_nMaxSizeBytes = 0;  // mask size bounds in bytes
  uint64_t m_nMinSizeBytes = 0;
  // MaskCriteria (the 21 ints of the mask and find criteria): slot for the file mask.
  int m_bKeepListOnce = 0;
  std::string m_astrIconNames[kIconNameCount];  // key of each image of the list's icon strip
  std::shared_ptr<UnmaskedList> m_pUnmaskedList;
  // The status line and the summary are written by the scan thread and read by the console.
  SharedText m_strStatusText;   // status line
  SharedText m_strSummaryText;  // summary of the results

  // --- the user's choice --------------------------------------------------------------
  int m_nCurrentTab = TAB_MEDIA_RECOVERY;
  int m_nScanKind = 0;
  std::string m_strResumePath;     // UTF-8 path
  std::string m_strImageFilePath;  // UTF-8 path
  std::string m_strRawImagePath;   // temporary cooked copy of a raw CD image

  // --- saving -------------------------------------------------------------------------
  // m_fileFilter (FileFilterList): slot for the file-name filter.
  SaveRequest m_saveRequest;            // the destination of the next or running recovery
  FileExistAnswers m_fileExistAnswers;  // answers of the existing-file prompt during a run
  // The FTP destination, held in memory only: never logged or written anywhere.
  std::string m_strFtpServer;
  std::string m_strFtpPort;
  std::string m_strFtpUser;
  std::string m_strFtpPassword;
  int m_nFtpPort = 0;
  std::string m_strFtpFolder;

  // --- scratch texts ------------------------------------------------------------------
  std::string m_szHelpPath;        // help-file path and message texts
  std::u16string m_szScratchText;  // second scratch text

  // --- sector reading -----------------------------------------------------------------
  std::atomic<int> m_nSectorDataSize{0};  // user-data bytes per sector of the last read
  std::atomic<int> m_bShortReadFails{0};  // a short plain read of the drive counts as failed
  uint32_t m_nPathTableA1 = 0;            // recorded by the ISO 9660 reader, shown by the console
  uint32_t m_nPathTableA2 = 0;
  uint32_t m_nPathTableB1 = 0;
  uint32_t m_nPathTableB2 = 0;

  // --- RunFlags -----------------------------------------------------------------------
  std::atomic<int> m_bBusy{0};
  std::atomic<int> m_bStopRequested{0};
  std::atomic<int> m_bHasResults{0};
  std::atomic<int> m_bScanInfoSaved{0};
  std::atomic<int> m_bCriticalPhase{0};
  std::atomic<int> m_bScanInfoLoadOk{1};  // result of the last scan-information load
  std::atomic<int> m_bOpticalSource{1};   // the results come from an optical medium (0: a loaded
                                          // list of logical volumes)
  std::atomic<int> m_bKeepMainHidden{0};  // the scan-information thread keeps the main window hidden

  // --- settings -----------------------------------------------------------------------
  int m_bCheckUpdate = 0;                         // profile "Update"/"CheckUpdate"
  std::u16string m_szContact[kContactSlots];      // machine values, machine::kContactNames order
  uint32_t m_nLogPixels = 0;                      // screen DPI read at start-up
  int m_nOsBits = 0;                              // 64 or 32; 0 for another architecture
  // Where the machine values are read from (the installed machine.ini); for display only:
  // nothing is gated on it.
  std::string m_strProductRegKey;

  // --- the object's only lock (scan-information thread) --------------------------------
  std::recursive_mutex m_csScanInfo;

  // Sets m_nOsBits from the machine the kernel reports (uname): x86_64 and aarch64 give 64,
  // i386 to i686 give 32, anything else 0.
  void DetectOsBits();
  static int OsBitsForMachine(std::string_view machine);

  // Empties every contact slot, then fills each from the machine value of its name (at most 129
  // characters; longer or missing leaves the slot empty).
  void ReadContactValues();

  // Deletes <TempFolder()>/<ExeName>.exe, the setup an earlier update left behind, when the
  // "ExeName" slot is a plain file name (see IsPlainExeName). True when a file was deleted.
  bool DeleteLeftoverSetup();
  // [A-Za-z0-9._-]+ without "..".
  static bool IsPlainExeName(std::string_view name);

  // Frees the definition list, the file-filter pattern list, the mask pattern list and the
  // preview buffer (heads, tails and the buffer end up empty).
  void FreeLists();
  // Frees the enabled-definition copies and the volume list, then FreeLists.
  void FreeScanLists();
};

// The one instance. Created on first use; the GUI application object holds it for the run.
AppState& GetAppState();
