/*
 * Asks the user for a target file and writes the scan results to it through the save progress
 * dialog. RunSaveScanInfo leaves the chosen path and scan date in g_pending and opens a modal
 * CSaveProcess; StartSavingScanInfo, on that dialog's worker thread, takes the request out and
 * does the saving. The request must be stored before the dialog runs. Success or failure comes
 * back through the session's m_bScanInfoSaved, read after the dialog has closed.
 */
#include "save/SaveScanInfo.h"

#include <QFileDialog>
#include <mutex>
#include <string>

#include "app/AppState.h"
#include "base/StringIds.h"
#include "base/Text.h"
#include "disc/DiscImageFile.h"
#include "disc/ScanSession.h"
#include "platform/SessionLog.h"
#include "save/CSaveProcess.h"
#include "save/SavePrompts.h"
#include "save/ScanInfoFile.h"
#include "ui/CXBitmapButton.h"
#include "ui/UiStrings.h"

namespace {

constexpr int kConsoleSaveScan = 1284;

// The file the console's Save Scan chose, for the save progress dialog it runs.
struct PendingSave {
  std::string path;
  std::u16string scanDate;
};
std::mutex g_pendingLock;
PendingSave g_pending;

// The save-file dialog: default extension "img", the overwrite question, "Image file (*.IMG)".
QString ChooseScanInfoFile(QWidget* parent, const QString& defaultName) {
  QFileDialog dlg(parent, UiText(IDS_SCANINFO_SAVE_TITLE));
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  // Qt adds this suffix only when the typed name has none.
  dlg.setDefaultSuffix(QStringLiteral("img"));
  dlg.setNameFilter(UiText(IDS_IMAGE_FILE_FILTER) + QStringLiteral(" (*.IMG *.img)"));
  dlg.selectFile(defaultName);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
  return dlg.selectedFiles().constFirst();
}

}  // namespace

QString DefaultScanInfoName(std::time_t now) {
  return UiText(IDS_SCANINFO_PRODUCT_ABBREV) + UiText(IDS_SCANINFO_SCAN) +
         QString::fromStdString(sessionlog::FormatLocalTime(now, " %d-%b-%Y_%I %M %S %p")) + QStringLiteral(".img");
}

void RunSaveScanInfo(QWidget* console, ScanSession& session, uint8_t& proceed) {
  const std::time_t now = std::time(nullptr);
  AppState& app = GetAppState();
  // Uses the same `now` as the proposed file name, so the date and the name agree. It is set even
  // if the user then cancels.
  SetText(app.m_szScanDate, FormatFooterDate(now));
  const QString path = ChooseScanInfoFile(console, DefaultScanInfoName(now));
  if (path.isEmpty()) {
    proceed = 0;
    return;
  }
  {
    // The lock must be released before DoModal: the worker takes the same mutex in
    // StartSavingScanInfo and would otherwise wait on it while the dialog waits for the worker.
    std::lock_guard lock(g_pendingLock);
    g_pending = PendingSave{path.toStdString(), GetText(app.m_szScanDate)};
  }
  bool failed = false;
  if (session.m_bHasResults) {
    proceed = 1;
    CSaveProcess dlg(console, session, SAVE_SCAN_INFO);
    dlg.DoModal();
    // A save that failed keeps the console, so that nothing is lost that the user meant to keep.
    failed = session.m_bScanInfoSaved == 0;
    if (failed) proceed = 0;
  }
  if (!failed && console)
    if (auto* button = dlgItem<CXBitmapButton>(console, kConsoleSaveScan)) button->EnableButton(false);
}

void StartSavingScanInfo(CSaveProcess& dlg) {
  PendingSave request;
  {
    std::lock_guard lock(g_pendingLock);
    request = std::move(g_pending);
    // Emptied explicitly, because a moved-from string has no guaranteed content and a later run
    // must not find an old path.
    g_pending = PendingSave{};
  }
  if (dlg.m_session.m_bHasResults && !request.path.empty()) {
    GuiSavePrompter prompter;
    CThreadForSavingScanInfo thread(dlg.m_session);
    thread.m_szPath = request.path;
    thread.m_nMode = CThreadForSavingScanInfo::MODE_SAVE;
    thread.m_szScanDate = request.scanDate;
    thread.m_pSaveSink = &dlg;
    thread.m_pSavePrompter = &prompter;
    thread.Run();
  }
  // Queued so that EndInConsole runs on the dialog's own thread, not on this worker. It is posted
  // even when there was nothing to save, since the modal dialog would otherwise stay open.
  QMetaObject::invokeMethod(&dlg, [&dlg] { dlg.EndInConsole(); }, Qt::QueuedConnection);
}
