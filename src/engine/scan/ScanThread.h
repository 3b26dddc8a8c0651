#pragma once
// The scan worker. The scan progress dialog starts ScanThreadProc on a thread of its own; the
// worker runs the scan the main window chose (m_nScanKind) in a new scan context (held by the
// application state as m_pScanContext) and, at the end, hands the console back to the user.
//
// The worker never touches a window: it reports through the host's sink, asks through its
// prompter, adds found entries to the host's results store, and asks the host for the few window
// things it does (show the console, end the dialog, the console's summary and buttons). A host
// carries those to the interface thread without waiting for them.
#include <string>

#include "disc/ScanSink.h"

class FoundEntryStore;
class ResultsConsole;
struct ScanContext;

class ScanThreadHost {
 public:
  virtual ~ScanThreadHost() = default;

  virtual ScanSink& Sink() = 0;
  virtual ScanPrompter& Prompter() = 0;
  // The results store of the console's tree; null: the scan finds nothing it can keep.
  virtual FoundEntryStore* Store() = 0;

  // The dialog's image-source flag.
  virtual void SetImageSource(bool imageSource) = 0;
  // Shows the main window (the console) normally again.
  virtual void ShowMainWindow() = 0;
  // Ends the scan dialog's modal loop with `result`.
  virtual void EndScanDialog(int result) = 0;
  // The console's summary static (1435).
  virtual void SetSummaryText(const std::string& text) = 0;
  // The console's buttons after a scan: SaveScan, Find, Mask and Select All enabled only with
  // results; Help, Back and the quick-find edit always.
  virtual void UpdateConsoleButtons(bool hasResults) = 0;
};

// The worker: see the file comment. Clears the stop request when it starts and leaves
// m_bBusy 0 when it ends. The scan context it made stays as m_pScanContext, no longer tied to
// the host's sink and prompter (the dialog is gone after the scan).
void ScanThreadProc(ScanThreadHost& host);

// A new scan context for a scan that reports to `host`: initialised, with the host's sink,
// prompter and store, and the source set (SetScanSource). The previous context is dropped.
ScanContext& MakeScanContext(ScanThreadHost& host, bool imageSource);

// --- Entries of the scans still to come: each returns without work for now. -----------------

// The scan-information loader: 1 when the load started (the loader then ends the dialog
// itself), 0 when it did not.
int LoadScanInfoFile();
// The raw signature sweep over the context's source.
void RunRawScan(ScanContext& context);
