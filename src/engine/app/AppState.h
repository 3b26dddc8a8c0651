#pragma once
// The application's own state: the Qt-free half of the application object. The GUI's
// CMorwindQuillonApp owns the one instance and adds fonts, brushes and windows; window code
// reaches it through GetAppState(). Nothing below this layer calls it: the engine's workers take
// the scan session they work on (disc/ScanSession.h) and what else they need as arguments.
//
// Member names follow the application object; each group names the subsystem that uses it.
// Every scalar starts at 0, every pointer at null and every string empty, except
// m_bTempCopyDeleted, m_bHtmlPreviewReady and m_bUpdateCancelled (1). Texts are UTF-8 std::string, texts kept as UTF-16 std::u16string.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "disc/ScanSession.h"
#include "results/FileMask.h"
#include "save/FileNameFilter.h"
#include "save/FtpSettings.h"
#include "save/SaveRequest.h"

class CAutoUpdater;  // update checker and downloader (update/CAutoUpdater.h)
class MdfReader;     // the table preview's SQL Server data file reader (preview/MdfReader.h)
struct MdfTableItem;  // an entry of its table list

// MainTab, the value of m_nCurrentTab.
enum MainTab : int {
  TAB_MEDIA_RECOVERY = 0,
  TAB_CREATE_IMAGE = 1,
  TAB_RESUME_RECOVERY = 2,
  TAB_SURFACE_SCAN = 3,
};

// A rectangle in client pixels (left, top, right, bottom).
struct AppRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

inline constexpr int kContactSlots = 26;    // m_szContact
inline constexpr int kIconNameCount = 60;   // m_astrIconNames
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

  // --- the scan session of the running program ----------------------------------------
  // The drives, the source, the scan context and the results of the current work (Continue
  // makes it anew, Close and Home release it).
  ScanSession m_session;

  // --- the user's choice --------------------------------------------------------------
  int m_nCurrentTab = TAB_MEDIA_RECOVERY;

  // --- previews -----------------------------------------------------------------------
  int m_bTempCopyDeleted = 1;
  std::string m_strPendingTempFile;       // preview temporary file still to delete
  std::vector<uint8_t> m_pPreviewBuffer;  // bytes of the previewed file
  int m_nPreviewBufferLen = 0;
  int m_bKeepHexView = 0;
  AppRect m_rcPreview;                    // preview area of the console
  int m_bShowPreviewHint = 0;
  uint8_t m_bHexPreview = 0;              // the hex view is the current preview
  int m_bHtmlPreviewReady = 1;            // document-view state
  int m_bPdfControlCreated = 0;           // the PDF view exists
  uint8_t m_bImagePreviewOk = 0;          // a picture is shown
  uint8_t m_bImageRefused = 0;            // the picture loader refused or could not read the file
  int m_nImageBytes = 0;                  // bytes handed to the picture decoder
  // The table preview of an ".mdf" file: its reader and the list behind the table chooser,
  // while that preview is open.
  std::unique_ptr<MdfReader> m_pMdfReader;
  std::unique_ptr<MdfTableItem> m_pMdfListHead;
  MdfTableItem* m_pMdfListTail = nullptr;

  // --- results ------------------------------------------------------------------------
  // The root text (m_strVolumeName), the marked counters (SelectionCounters) and the entry
  // cursor are kept by the session's results store (results/FoundEntryStore.h); the
  // definition lists (m_pHeaderHead/Tail, m_pEnabledHeaderHead/Tail) by GetHeaderLists()
  // (rawscan/HeaderFile.h).
  uint8_t m_bFindActive = 0;              // a find is in force (F3 and "->" go on with it)
  std::u16string m_strLastFindText;       // the previous find dialog's text, kept by Find
  MaskCriteria m_maskCriteria;            // the criteria of the file mask
  // The full results set aside while a mask is applied (the session's store then holds the
  // masked view); null otherwise.
  std::unique_ptr<FoundEntryStore> m_pUnmaskedList;
  int m_nHotListRow = 0;
  int m_bSortAscending = 0;
  int m_bKeepListOnce = 0;
  std::string m_astrIconNames[kIconNameCount];  // key of each image of the list's icon strip
  // The status line and the summary of the results; the scan dialog's events set them.
  SharedText m_strStatusText;   // status line
  SharedText m_strSummaryText;  // summary of the results
  std::atomic<int> m_bKeepMainHidden{0};  // the scan-information thread keeps the main window hidden

  // --- saving -------------------------------------------------------------------------
  SaveRequest m_saveRequest;  // the destination of the next or running recovery
  // The FTP server of a recovery (m_strFtpServer ... m_strFtpFolder), held in memory only; its
  // password is wiped when replaced and at exit.
  FtpSettings m_ftpSettings;
  // The file-name filter: its patterns are freed at each Recover, its mode stays.
  FileFilterList m_fileFilter;
  char16_t m_szScanDate[32] = {};  // the date of the last Save Scan, "%d-%b-%Y" of the local time

  // --- update -------------------------------------------------------------------------
  std::shared_ptr<CAutoUpdater> m_pUpdater;  // made at start-up
  std::string m_strSetupPath;                // path of the downloaded setup
  // 1: nothing to install (the download thread sets 0 when its download starts; cancelling and
  // a failed download set 1 again). 0 after the wizard: the program quits and starts the setup.
  std::atomic<int> m_bUpdateCancelled{1};
  std::atomic<int> m_bUpdateRunning{0};      // 1 while the download runs

  // --- settings -----------------------------------------------------------------------
  int m_bCheckUpdate = 0;                         // profile "Update"/"CheckUpdate"
  std::u16string m_szContact[kContactSlots];      // machine values, machine::kContactNames order
  uint32_t m_nLogPixels = 0;                      // screen DPI read at start-up
  int m_nOsBits = 0;                              // 64 or 32; 0 for another architecture
  // Where the machine values are read from (the installed machine.ini); for display only:
  // nothing is gated on it.
  std::string m_strProductRegKey;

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

  // Frees the definition list, the file-name filter's and the mask's patterns and the preview
  // buffer (the lists and the buffer end up empty).
  void FreeLists();
  // Frees the enabled-definition copies, then FreeLists.
  void FreeScanLists();
};

// The one instance. Created on first use; the GUI application object holds it for the run.
AppState& GetAppState();
