#include "save/RunRecover.h"

#include "app/AppState.h"
#include "results/CFileFolderTree.h"
#include "results/CRecoveryConsole.h"
#include "save/CSaveProcess.h"
#include "save/CSaveRecovery.h"

void RunRecover(QWidget* console, FoundEntryStore& store) {
  AppState& app = GetAppState();
  app.m_saveRequest.ResetForRecover();
  // The file-name filter's patterns are freed here once the filter exists (m_fileFilter).
  CSaveRecovery destination(console);
  if (destination.DoModal() != IDOK) return;
  CSaveProcess progress(console, &store, SAVE_RECOVER);
  progress.DoModal();
}

void RunRecover(CRecoveryConsole& console) {
  if (!console.m_tree) return;
  RunRecover(&console, console.m_tree->Store());
}
