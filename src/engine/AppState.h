#pragma once
// The program's shared state that the engine and its workers use: the Qt-free half of the
// application object. The GUI's CMorwindQuillonApp owns the one instance and adds fonts,
// brushes and windows; engine code reaches it through GetAppState().
//
// Member names follow the application object; each group names the subsystem that uses it.
// Flags that threads share are std::atomic<int> with the values 0 and 1.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class MmcDevice;
struct DriveList;
struct ScanContext;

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

struct AppState {
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // --- the current scan ---------------------------------------------------------------
  std::shared_ptr<MmcDevice> m_hSource;        // the open drive of the scan source (null for images)
  std::unique_ptr<DriveList> m_pDriveList;     // optical drives and media; selectedDrive is the source
  std::unique_ptr<ScanContext> m_pScanContext; // state of the current scan
  int m_bAudioCd = 0;
  std::u16string m_szTrackText[99];            // one text per track number 1..99 (slot n-1)

  // --- the user's choice --------------------------------------------------------------
  int m_nCurrentTab = TAB_MEDIA_RECOVERY;
  int m_nScanKind = 0;
  std::string m_strResumePath;     // UTF-8 path
  std::string m_strImageFilePath;  // UTF-8 path
  std::string m_strRawImagePath;   // temporary cooked copy of a raw CD image

  // --- sector reading -----------------------------------------------------------------
  std::atomic<int> m_nSectorDataSize{0};  // user-data bytes per sector of the last read
  std::atomic<int> m_bShortReadFails{0};  // a short plain read of the drive counts as failed

  // --- RunFlags -----------------------------------------------------------------------
  std::atomic<int> m_bBusy{0};
  std::atomic<int> m_bStopRequested{0};
  std::atomic<int> m_bHasResults{0};
  std::atomic<int> m_bScanInfoSaved{0};
  std::atomic<int> m_bCriticalPhase{0};

  // --- the object's only lock (scan-information thread) --------------------------------
  std::recursive_mutex m_csScanInfo;
};

// The one instance. Created on first use; the GUI application object holds it for the run.
AppState& GetAppState();
