// The console's side of the previews: a click on a file of the results list, and the teardown
// of the preview that every console action does first. Until the previews exist a click shows
// nothing and the teardown only sets the hint flag.
#include "app/AppState.h"
#include "app/CRecoveryConsole.h"

void CRecoveryConsole::ClosePreview() { GetAppState().m_bShowPreviewHint = 1; }

void CRecoveryConsole::OnClickFileList(int) {}
