#include "save/RunRecover.h"

#include "app/AppState.h"
#include "save/CSaveProcess.h"
#include "save/CSaveRecovery.h"

void RunRecover(QWidget* console, ScanSession& session, ResultsConsole* results) {
  AppState& app = GetAppState();
  app.m_saveRequest.ResetForRecover();
  // The file-name filter's patterns are freed here once the filter exists (m_fileFilter).
  CSaveRecovery destination(console);
  if (destination.DoModal() != IDOK) return;
  CSaveProcess progress(console, session, SAVE_RECOVER, results);
  progress.DoModal();
}
