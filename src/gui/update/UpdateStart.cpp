#include "update/UpdateStart.h"

#include <memory>

#include "app/AppState.h"
#include "ui/CMessageBox.h"
#include "ui/UiStrings.h"
#include "update/CAutoUpdater.h"
#include "update/CUpdatePropertySheet.h"

namespace {

CUpdatePropertySheet* g_pUpdateSheet = nullptr;

// After the wizard: the downloaded setup is started only when it verifies.
void EndStep() {
  AppState& state = GetAppState();
  if (state.m_bUpdateCancelled || !state.m_pUpdater || state.m_strSetupPath.empty()) return;
  // Whatever happens now, this setup is not offered again by a later wizard.
  state.m_bUpdateCancelled = 1;
  const SetupCheck check = state.m_pUpdater->VerifyDownloadedSetup(state.m_strSetupPath);
  if (check != SetupCheck::OK) {
    CMessageBox(UiText(IDS_UPDATE_SETUP_NOT_VERIFIED), IDB_MSG_ERROR, MSGBOX_OK).DoModal();
    return;
  }
  std::string error;
  if (!StartSetup(state.m_strSetupPath, &error)) {
    CMessageBox(UiText(IDS_UPDATE_SETUP_NOT_STARTED).replace("%s", QString::fromStdString(error)), IDB_MSG_ERROR,
                MSGBOX_OK)
        .DoModal();
    return;
  }
  PostQuitMessage(0);
}

}  // namespace

void MakeUpdateChecker() { GetAppState().m_pUpdater = std::make_shared<CAutoUpdater>(); }

CUpdatePropertySheet* RunningUpdateWizard() { return g_pUpdateSheet; }

void RunUpdateWizard(QWidget* parent) {
  AppState& state = GetAppState();
  if (!state.m_pUpdater) MakeUpdateChecker();
  if (g_pUpdateSheet) return;  // one wizard at a time
  state.m_bUpdateCancelled = 1;
  state.m_strSetupPath.clear();
  {
    CUpdatePropertySheet sheet(parent);
    g_pUpdateSheet = &sheet;
    sheet.DoModal();
    g_pUpdateSheet = nullptr;
  }
  EndStep();
}

void CheckForUpdatesAtStartup() {
  AppState& state = GetAppState();
  if (!state.m_pUpdater) return;
  switch (state.m_pUpdater->CheckForUpdate()) {
    case UPDATE_AVAILABLE:
    case UPDATE_MAJOR_RELEASE:
    case UPDATE_AND_MAJOR:
      if (CMessageBox(UiText(IDS_UPDATE_ASK), IDB_MSG_QUESTION, MSGBOX_YESNO).DoModal() == IDYES)
        RunUpdateWizard(nullptr);
      break;
    case UPDATE_NO_CONNECTION:
    case UPDATE_OPEN_FAILED:
      CMessageBox(UiText(IDS_UPDATE_NO_CONNECTION), IDB_MSG_INFO, MSGBOX_OK).DoModal();
      break;
    default:  // 0, 7, 9, and 8: no installed version is nothing the user can act on
      break;
  }
}
