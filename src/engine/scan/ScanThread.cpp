#include "scan/ScanThread.h"

#include "app/AppState.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "fs/AudioTracks.h"
#include "platform/SessionLog.h"
#include "results/FoundEntryStore.h"
#include "scan/FileSystemScan.h"

namespace {
constexpr int kStrSourceMediaNotFound = 424;
}  // namespace

ScanContext& MakeScanContext(ScanThreadHost& host, bool imageSource) {
  AppState& app = GetAppState();
  auto context = std::make_unique<ScanContext>();
  InitScanContext(*context);
  context->sink = &host.Sink();
  context->prompter = &host.Prompter();
  context->store = host.Store();
  SetScanSource(*context, imageSource ? 1 : 0);
  app.m_pScanContext = std::move(context);
  return *app.m_pScanContext;
}

void ScanThreadProc(ScanThreadHost& host) {
  AppState& app = GetAppState();
  ScanSink& sink = host.Sink();
  sink.SetProgressPosition(0);

  if (app.m_nScanKind == SCAN_RESUME) {
    if (LoadScanInfoFile() == 0) {
      host.ShowMainWindow();
      host.EndScanDialog(1);
      host.Prompter().Ask(LoadString(kStrSourceMediaNotFound), PROMPT_OK, PROMPT_ERROR);
      app.m_bScanInfoLoadOk = 0;
    }
    return;
  }

  app.m_bBusy = 1;
  app.m_bStopRequested = 0;
  app.m_bScanInfoSaved = 0;
  DriveInfo* drive = app.m_pDriveList ? app.m_pDriveList->selectedDrive : nullptr;
  const bool imageSource = drive && GetText(drive->imagePath).size() > 1;
  host.SetImageSource(imageSource);

  ScanContext* context = nullptr;
  if (drive) {  // without a chosen source there is nothing to scan
    if (app.m_nScanKind != SCAN_RAW && drive->notIdentified == 0) {
      context = &MakeScanContext(host, imageSource);
      if (drive->diskType == DISK_AUDIO) {
        app.m_bAudioCd = 1;
        ScanAudioTracks(0, *context, 0, 0);
      } else {
        app.m_bAudioCd = 0;
        ScanDiscFileSystems(*context);
      }
    } else {
      app.m_bAudioCd = 0;
      context = &MakeScanContext(host, imageSource);
      RunRawScan(*context);
    }
  }

  app.m_bBusy = 0;
  app.m_bStopRequested = 0;
  const bool hasResults = context && context->entryCount > 0;
  // The context outlives the dialog: later readers of it report to nobody and ask nobody.
  if (context) {
    context->sink = nullptr;
    context->prompter = nullptr;
  }
  app.m_bHasResults = hasResults ? 1 : 0;

  if (FoundEntryStore* store = host.Store()) store->ShowSelectionStatus(false);
  app.m_strSummaryText = app.m_strStatusText.Get();
  host.SetSummaryText(app.m_strSummaryText.Get());
  GetSessionLog().FlushLog();

  host.ShowMainWindow();
  host.EndScanDialog(1);
  host.UpdateConsoleButtons(hasResults);
}

// --- Entries of the scans still to come ----------------------------------------------------

int LoadScanInfoFile() { return 0; }

void RunRawScan(ScanContext&) {}

