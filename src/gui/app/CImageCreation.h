#pragma once
// The image-creation dialog (template 138): the selected disc copied into the image file the main
// window chose (m_strImageFilePath), shown as a map of 42 x 42 blocks, with Stop Scan while the
// copy runs and Continue into the recovery console on the new image once it has ended.
//
// The copy is the engine's worker (save/ImageCreation.h) on a thread of its own; the dialog is its
// sink: the blocks, the progress texts and the log lines it reports are kept and shown at a human
// rate on the interface thread, and at the end the dialog decides on the outcome what it says and
// which buttons it offers.
#include <QImage>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "app/CMorwindQuillonDlg.h"
#include "save/ImageCreation.h"
#include "ui/DialogLook.h"

class CDragTitle;
class CXBitmapButton;
struct ScanSession;

constexpr int IDD_IMAGE_CREATION = 138;

enum ImageCreationControl : int {
  IDC_IMG_HOME = 1100,
  IDC_IMG_BACK = 1101,
  IDC_IMG_STOP = 1023,
  IDC_IMG_CONTINUE = 1419,
  IDC_IMG_HELP = 1280,
  IDC_IMG_INFO = 1296,
  IDC_IMG_MINIMIZE = 1297,
  IDC_IMG_CLOSE = 1298,
  IDC_IMG_SETTINGS = 1299,
  IDC_IMG_LOG_VIEWER = 1300,
  IDC_IMG_TITLE = 1292,
  IDC_IMG_GROUP = 1126,
  IDC_IMG_BLOCK_SIZE = 1302,  // "Block size:"
  IDC_IMG_READING = 1303,     // "Reading sector:"
  IDC_IMG_PROCESSED = 1304,   // "Processed:"
  IDC_IMG_IMAGE_SIZE = 1305,  // "Image Size:"
  IDC_IMG_LABEL_CONTINUE = 1258,
  IDC_IMG_LABEL_HELP = 1276,
  IDC_IMG_LABEL_HOME = 1277,
  IDC_IMG_LABEL_BACK = 1278,
  IDC_IMG_LABEL_STOP = 1279,
};

inline constexpr int kImageCreationHelpContext = 36;

// The block map on the window: 42 x 42 cells of 9 pixels with their grid, at (27, 108).
inline constexpr int kMapLeft = 27;
inline constexpr int kMapTop = 108;
inline constexpr int kMapCellPixels = 9;
inline constexpr int kMapPixels = kImageMapColumns * kMapCellPixels + 1;  // 379
// The colours of a cell being copied, copied, and copied with unreadable sectors.
inline const QColor kCellCurrent(17, 67, 15);
inline const QColor kCellDone(145, 169, 113);
inline const QColor kCellUnreadable(255, 0, 0);

// 1 after a copy that ran to its end; 0 when the dialog starts and after a stop or a failure.
extern std::atomic<uint8_t> g_bImageComplete;
// Sectors shown by one block of the map.
extern std::atomic<uint32_t> g_nSectorsPerCell;

class CImageCreation : public CDialog {
  Q_OBJECT
 public:
  // The copy runs on `session` (the application's when none is given).
  explicit CImageCreation(ScanSession* session = nullptr, QWidget* parent = nullptr);
  ~CImageCreation() override;
  static const DialogTemplate& Template();

  // --- handlers ---------------------------------------------------------------------------
  void OnStopScan();
  void OnHome();  // Back and Home
  void OnContinue();
  void OnClose();
  void OnInfo();
  void OnSettings();
  void OnHelp();
  // Draws the empty map into the memory bitmap.
  void DrawBlockMap();

  // The window that follows this one: the console after Continue, the main window after Back or
  // Home, none after Close (and while the dialog runs).
  NextWindow Next() const { return m_next; }
  bool WorkerRunning() const { return m_bWorkerRunning.load(); }
  const ImageCreationOutcome& Outcome() const { return m_outcome; }
  // The state a cell of the map shows now.
  ImageCellState CellState(int cell) const;
  // Shows what the worker reported since the last refresh (the timer calls it).
  void RefreshDisplay();

  // --- members ----------------------------------------------------------------------------
  std::string m_strImagePath;
  uint64_t m_nStartSector = 0;
  uint64_t m_nEndSector = 0;
  uint64_t m_nProcessed = 0;
  uint32_t m_nMetadataLength = 0;
  bool m_bImageNotCreated = false;
  float m_fImageSizeMb = 0;
  QImage m_bmpMap;  // the memory bitmap of the map, 800 x 600

 protected:
  bool OnInitDialog() override;
  void OnOK() override {}      // Enter does nothing
  void OnCancel() override {}  // Esc and a close request do nothing
  // The questions of the dialog (tests answer them through the message box).
  int Ask(int stringId, int bitmap, int kind);

 private:
  // What the worker reported, kept until the next refresh.
  class Sink : public ImageCreationSink {
   public:
    explicit Sink(CImageCreation& dialog) : m_dialog(dialog) {}
    void CopyStarted(uint64_t start, uint64_t end, uint32_t sectorsPerCell, uint32_t sectorSize) override;
    void CellChanged(int cell, ImageCellState state) override;
    void Progress(uint64_t readingSector, uint64_t processed, uint64_t total) override;
    void AddLogLine(const std::string& text, bool heading) override;
    void Finished(const ImageCreationOutcome& outcome) override;

    struct State {
      bool started = false;
      uint32_t sectorsPerCell = 0;
      uint32_t sectorSize = 0;
      uint64_t reading = 0, processed = 0, total = 0;
      std::array<uint8_t, kImageMapCells> cells{};
      bool dirty = false;
    };
    State Take();
    State Peek() const;

   private:
    CImageCreation& m_dialog;
    mutable std::mutex m_lock;
    State m_state;
  };

  void OnWorkerFinished(const ImageCreationOutcome& outcome);
  void PaintCell(int cell, ImageCellState state);
  void SetText(int id, const std::string& text);
  void ShowControl(int id, bool show);

  ScanSession* m_pSession;
  Sink m_sink{*this};
  std::thread m_thread;
  std::atomic<bool> m_bWorkerRunning{false};
  QTimer m_refresh;
  ImageCreationOutcome m_outcome;
  std::array<uint8_t, kImageMapCells> m_shownCells{};
  NextWindow m_next = NextWindow::None;

  QWidget* m_map = nullptr;  // shows m_bmpMap at (27, 108), above the group box
  CDragTitle* m_title = nullptr;
  CXBitmapButton* m_btnHelp = nullptr;
  CXBitmapButton* m_btnBack = nullptr;
  CXBitmapButton* m_btnHome = nullptr;
  CXBitmapButton* m_btnStop = nullptr;
  CXBitmapButton* m_btnContinue = nullptr;
  CXBitmapButton* m_btnInfo = nullptr;
  CXBitmapButton* m_btnSettings = nullptr;
  CXBitmapButton* m_btnLogViewer = nullptr;
  CXBitmapButton* m_btnMinimize = nullptr;
  CXBitmapButton* m_btnClose = nullptr;
};
