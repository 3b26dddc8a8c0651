/*
 * Runs the two dialogs of a recovery in turn: the first leaves its answer in the shared save
 * request, which the second one's worker reads.
 */
#include "save/RunRecover.h"

#include "app/AppState.h"
#include "save/CSaveProcess.h"
#include "save/CSaveRecovery.h"

void RunRecover(QWidget* console, ScanSession& session, ResultsConsole* results) {
  AppState& app = GetAppState();
  app.m_saveRequest.ResetForRecover();
  app.m_fileFilter.FreePatterns();  // each Recover starts without patterns; the mode stays
  CSaveRecovery destination(console);
  if (destination.DoModal() != IDOK) return;
  CSaveProcess progress(console, session, SAVE_RECOVER, results);
  progress.DoModal();
}
