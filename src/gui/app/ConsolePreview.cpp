// The console's side of the previews: a click on a file of the results list, the list's loader
// of its selected row, and the teardown of the preview that every console action does first.
// The viewer windows are the preview area's (preview/PreviewArea.h).
#include <QApplication>
#include <QItemSelectionModel>

#include "app/AppState.h"
#include "app/CRecoveryConsole.h"
#include "base/Text.h"
#include "preview/PreviewArea.h"
#include "preview/PreviewKinds.h"
#include "results/CFileListCtrl.h"
#include "ui/DialogLook.h"

namespace {

// The console's static 1617 beside the hint (not every layout has it).
constexpr int kPreviewHintStatic = 1617;

void ShowControl(QWidget* console, int id, bool show) {
  if (QWidget* w = dlgItem(console, id)) w->setVisible(show);
}

// The General Information texts and their group box.
void ShowInfoPane(QWidget* console, bool show) {
  for (const InfoPaneRow& row : kInfoPaneRows)
    for (int id : {row.label, row.value}) ShowControl(console, id, show);
  ShowControl(console, IDC_CON_INFO_GROUP, show);
}

// The hint: picture 1502, "Just click the file to preview", "List of available previews" and
// static 1617.
void ShowHint(QWidget* console, bool show) {
  for (int id : {int(IDC_CON_PREVIEW_PICTURE), int(IDC_CON_PREVIEW_HINT), int(IDC_CON_PREVIEW_LIST_LINK),
                 kPreviewHintStatic})
    ShowControl(console, id, show);
}

}  // namespace

PreviewArea& CRecoveryConsole::Previews() {
  if (!m_pPreviewArea) m_pPreviewArea = new PreviewArea(this);
  return *m_pPreviewArea;
}

void CRecoveryConsole::ClosePreview() {
  AppState& state = GetAppState();
  // 1
  if (!state.m_bKeepHexView) state.m_bHexPreview = 0;
  // 2 to 10
  Previews().CloseViewers();
  // 11
  ShowControl(this, IDC_CON_PREVIEW_PICTURE, state.m_bShowPreviewHint == 1);
  ShowInfoPane(this, state.m_bShowPreviewHint != 1);
  for (int id : {int(IDC_CON_PREVIEW_HINT), int(IDC_CON_PREVIEW_LIST_LINK), kPreviewHintStatic})
    ShowControl(this, id, true);
}

void CRecoveryConsole::OnClickFileList(int row) {
  AppState& state = GetAppState();
  FileListModel& model = m_list->Model();
  // 1
  GetLook().previewParent = this;
  if (row < 0 || row >= model.rowCount()) return;
  if (!m_list->selectionModel() || !m_list->selectionModel()->isRowSelected(row, QModelIndex())) return;
  // The row's entry, read once; none when the results changed since the list was filled (the
  // row then has no texts).
  FoundEntry entry;
  const bool read = model.Entry(row, entry);
  // 2
  const QString name = read ? QString::fromStdU16String(entry.name) : QString();
  const std::string extension = PreviewKindExtension(name.toStdString());
  // 3
  Previews().CloseViewers();
  state.m_bHexPreview = 0;
  ShowInfoPane(this, false);
  // 4: folders and files without bytes (a size of 0; a folder's is 0) have no preview. A
  // symbolic link, a device or a FIFO holds no bytes on the medium either.
  const uint8_t kind = model.RowAt(row).kind;
  const bool folder = kind == ROW_FOLDER || kind == ROW_DELETED_FOLDER;
  if (read && (folder || entry.IsDirectory() || entry.size == 0 || entry.specialKind != SPECIAL_NONE)) {
    ShowHint(this, true);
    return;
  }
  ShowHint(this, false);
  // 5
  Previews().Click(GetPreviewKind(extension), extension, [this] { m_list->LoadPreview(); });
}

void CRecoveryConsole::LoadPreview() {
  // 1: the last selected row's entry.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  int row = -1;
  if (QItemSelectionModel* selection = m_list->selectionModel())
    for (const QModelIndex& index : selection->selectedRows()) row = std::max(row, index.row());
  FoundEntry entry;
  // 2, 3
  if (row >= 0 && m_list->Model().Entry(row, entry)) Previews().Load(GetAppState().m_session, entry);
  // 4
  GetAppState().m_bKeepHexView = 0;
  QApplication::restoreOverrideCursor();
}
