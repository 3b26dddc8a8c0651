/*
 * Runs one scan from start to finish on the worker thread and reports its end through the sink. A
 * resumed scan goes straight to the loader. Otherwise the session's flags are reset, a context is
 * made for the selected drive, and one of three scanners fills it. The closing steps derive the
 * result flag and the totals from the context.
 */
#include "scan/ScanThread.h"

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fs/AudioTracks.h"
#include "platform/SessionLog.h"
#include "rawscan/RawScan.h"
#include "save/ScanInfoFile.h"
#include "scan/FileSystemScan.h"

void ScanThreadProc(ScanSession& session, ScanSink& sink, ScanPrompter& prompter) {
  sink.SetProgressPosition(0);

  if (session.m_nScanKind == SCAN_RESUME) {
    if (LoadScanInfoFile(session, sink, prompter) == 0) {
      ScanFinished finished;
      finished.loadFailed = true;
      sink.Finished(finished);
      prompter.Ask(LoadString(IDS_SOURCE_MEDIA_NOT_FOUND), PROMPT_OK, PROMPT_ERROR);
      session.m_bScanInfoLoadOk = 0;
    }
    return;
  }

  session.m_bBusy = 1;
  session.m_bStopRequested = 0;
  session.m_bScanInfoSaved = 0;
  DriveInfo* drive = session.SelectedDrive();
  const bool imageSource = drive && GetText(drive->imagePath).size() > 1;
  sink.ScanStarted(imageSource);

  ScanContext* context = nullptr;
  if (drive) {  // without a chosen source there is nothing to scan
    // A drive marked notIdentified gets the raw sweep even when another kind of scan was asked
    // for.
    if (session.m_nScanKind != SCAN_RAW && drive->notIdentified == 0) {
      context = &MakeScanContext(session, &sink, &prompter, imageSource);
      if (drive->diskType == DISK_AUDIO) {
        session.m_bAudioCd = 1;
        ScanAudioTracks(0, *context, 0, 0);
      } else {
        session.m_bAudioCd = 0;
        ScanDiscFileSystems(*context);
      }
    } else {
      session.m_bAudioCd = 0;
      context = &MakeScanContext(session, &sink, &prompter, imageSource);
      RunRawScan(*context);
    }
  }

  ScanFinished finished;
  // Has to be read before the stop request is cleared below, or a stopped scan would be reported
  // as a complete one.
  finished.aborted = session.StopRequested();
  session.m_bBusy = 0;
  session.m_bStopRequested = 0;
  finished.hasResults = context && context->entryCount > 0;
  // The context outlives the dialog: later readers of it report to nobody and ask nobody.
  if (context) {
    context->sink = nullptr;
    context->prompter = nullptr;
  }
  session.m_bHasResults = finished.hasResults ? 1 : 0;
  // Without a selected drive `context` stays null and there are no results, but totals still come
  // from a context the session already holds.
  if (const ScanContext* last = session.m_pScanContext.get()) {
    finished.totals = last->Totals();
    finished.counted = true;
  }
  GetSessionLog().FlushLog();
  sink.Finished(finished);
}
