/*
 * Holds the console's entry points for masking and finding. They refuse to start while the session
 * is busy, then hand over to the mask dialog, the mask thread or the find dialog. StartMaskRoot
 * and DeleteFindDialog are the shared steps that move the full results aside and drop the old
 * find.
 */
#include "results/MaskFind.h"

#include "app/AppState.h"
#include "disc/ScanSession.h"
#include "results/CFileFolderTree.h"
#include "results/CFileMask.h"
#include "results/CFindDlg.h"
#include "results/FileMask.h"
#include "ui/DialogLook.h"

ResultsConsole& ConsoleViews::Console() const {
  static ResultsConsole none;
  return tree ? tree->Console() : none;
}

bool ConsoleViews::Busy() const { return session && session->m_bBusy != 0; }

int RunFileMask(ConsoleViews& views) {
  if (!views.session || views.Busy()) return IDCANCEL;
  CFileMask dlg(views, views.console);
  return dlg.DoModal();
}

void StartMaskRoot(ConsoleViews& views) {
  if (!views.session) return;
  auto kept = std::make_unique<FoundEntryStore>();
  MaskedView::StartMaskRoot(*kept);
  // The session gets the store holding just the mask root, and `kept` now has the full results.
  views.session->store.SwapEntries(*kept);
  GetAppState().m_pUnmaskedList = std::move(kept);
}

void StartUnmask(ConsoleViews& views) {
  if (!views.session || views.Busy() || !GetAppState().m_pUnmaskedList) return;
  auto* thread = new CThreadForMask(views);
  thread->Begin();
}

void DeleteFindDialog(ConsoleViews& views) {
  if (!views.findDialog) return;
  // The slot is emptied afterwards, so later calls find null and not a deleted dialog.
  delete *views.findDialog;
  *views.findDialog = nullptr;
}

void RunFindDialog(ConsoleViews& views) {
  if (views.Busy()) return;
  AppState& state = GetAppState();
  // The text is saved before the old dialog is deleted, because CFindDlg::OnCancel needs it to
  // repeat the search.
  if (state.m_bFindActive && views.findDialog && *views.findDialog)
    state.m_strLastFindText = (*views.findDialog)->m_strText;
  DeleteFindDialog(views);
  auto* dlg = new CFindDlg(views, views.console);
  if (views.findDialog) *views.findDialog = dlg;
  dlg->DoModal();
}

void FindAgain(ConsoleViews& views, int direction) {
  if (views.Busy() || !views.findDialog || !*views.findDialog) return;
  if (direction == 1)
    FindPreviousEntry(**views.findDialog, views);
  else
    FindNextEntry(**views.findDialog, views);
}

void RunQuickFind(ConsoleViews& views, const QString& text) {
  if (views.Busy() || text.isEmpty()) return;
  QuickFind(views, text);
}
