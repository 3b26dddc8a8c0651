/*
 * Runs a save behind a modal progress dialog. When the dialog opens, a first thread either starts
 * the saving thread for the accepted request or, in the other mode, runs the scan-information
 * save. Progress reports only change m_display under m_lock, and a timer on the interface thread
 * copies that record to the bars and labels, so reporting never waits for painting. The end of the
 * run is queued to the interface thread, which shows the last reports and ends the dialog; the
 * destructor then joins both threads.
 */
#include "save/CSaveProcess.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <climits>

#include "app/AppState.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/ScanSession.h"
#include "results/FoundEntryStore.h"
#include "results/ResultsConsole.h"
#include "results/SelectionStatus.h"
#include "save/SaveScanInfo.h"
#include "ui/ButtonFaces.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/UiStrings.h"

namespace {

constexpr int kBmpMinimize = 272;
constexpr int kBmpHelp = 273;
constexpr int kBmpStop = 274;
constexpr int kConsoleFrame = 1431;
constexpr int kRefreshMs = 100;

// A bar's range and position within int, keeping their proportions.
void ShowProgress(QProgressBar* bar, int64_t high, int64_t position) {
  if (!bar) return;
  // A negative count becomes 0 first, because std::clamp needs its upper bound to be no lower than
  // its lower one.
  high = std::max<int64_t>(high, 0);
  // The quotient is rounded down, so 1 is added to be sure the result fits. With high 5000000000
  // the quotient is 2 and the scale 3: the range becomes 1666666666, and position 2500000000
  // becomes 833333333, still half way. Dividing by 2 would leave 2500000000, too large for int.
  const int64_t scale = high > INT_MAX ? high / INT_MAX + 1 : 1;
  position = std::clamp<int64_t>(position, 0, high);
  // A count of 0 gives the range 0 to 0, which Qt draws as a busy indicator.
  bar->setRange(0, static_cast<int>(high / scale));
  bar->setValue(static_cast<int>(position / scale));
}

}  // namespace

const DialogTemplate& CSaveProcess::Template() {
  using K = DialogItemKind;
  // Built on the first call and kept, so the constructor and OnInitDialog lay out from the same
  // data. The Custom items have the ids of the widgets that the constructor makes itself.
  static const DialogTemplate t{IDD_SAVE_PROCESS,
                                340,
                                104,
                                {
                                    {IDC_SP_GROUP, K::GroupBox, "Saving Data", 4, 22, 286, 78},
                                    {IDC_SP_PICTURE, K::Picture, "", 10, 2, 20, 18},
                                    {IDC_SP_TITLE, K::Static, "Saving Files...", 12, 36, 200, 9},
                                    {IDC_SP_FOLDER, K::Static, "", 12, 48, 270, 9},
                                    {IDC_SP_FILE, K::Static, "", 12, 60, 270, 9},
                                    {IDC_SP_FILES, K::Custom, "", 12, 72, 270, 8},
                                    {IDC_SP_BLOCKS, K::Custom, "", 12, 84, 270, 8},
                                    {IDC_SP_STOP, K::Custom, "", 296, 59, 24, 22},
                                    {IDC_SP_HELP, K::Custom, "", 299, 0, 19, 20},
                                    {IDC_SP_MINIMIZE, K::Custom, "", 318, 0, 20, 20},
                                }};
  return t;
}

CSaveProcess::CSaveProcess(QWidget* console, ScanSession& session, int mode, ResultsConsole* results)
    : CDialog(nullptr), m_pConsole(console), m_session(session), m_nMode(mode), m_pResults(results) {
  // The bars and buttons are children of the dialog, so Qt deletes them with it. They are made
  // before BuildDialog, with their control ids in place.
  m_pFiles = new QProgressBar(this);
  m_pFiles->setObjectName(QString::number(IDC_SP_FILES));
  m_pFiles->setTextVisible(false);
  m_pBlocks = new QProgressBar(this);
  m_pBlocks->setObjectName(QString::number(IDC_SP_BLOCKS));
  m_pBlocks->setTextVisible(false);
  m_pStop = NewBitmapButton(this, IDC_SP_STOP);
  m_pHelp = NewBitmapButton(this, IDC_SP_HELP);
  m_pMinimize = NewBitmapButton(this, IDC_SP_MINIMIZE);
  BuildDialog(this, Template());
  InstallEscFilter(this);
  SetEscDoesNothing(true);
  SetEnterDoesNothing(true);
  // The default prompter is a member and lives as long as the dialog. A replacement has to be set
  // before DoModal, since the worker reads this pointer without a lock.
  m_pPrompter = &m_guiPrompter;
  m_refresh.setInterval(kRefreshMs);
  connect(&m_refresh, &QTimer::timeout, this, [this] { RefreshDisplay(); });
}

CSaveProcess::~CSaveProcess() {
  // The first thread is joined first because it is the one that fills m_saveThread; only after its
  // end can that member be tested. Destroying a std::thread that is still joinable would terminate
  // the program.
  if (m_procThread.joinable()) m_procThread.join();
  if (m_saveThread.joinable()) m_saveThread.join();
}

bool CSaveProcess::OnInitDialog() {
  CDialog::OnInitDialog();
  RescaleForDisplay(this, Template());
  setWindowTitle(UiText(IDS_SCANNING_DATA) + " - " + UiText(IDS_PRODUCT_NAME));

  m_pHelp->SetBitmapStrip(28, 33, 449, 0, QString(), QString(), ButtonStrip(kBmpHelp, 28, 33));
  m_pMinimize->SetBitmapStrip(30, 33, 477, 0, QString(), QString(), ButtonStrip(kBmpMinimize, 30, 33));
  m_pStop->SetBitmapStrip(36, 36, 444, 88, QString(), QString(), ButtonStrip(kBmpStop, 36, 36));
  m_pStop->EnableButton(m_nMode == SAVE_RECOVER);
  if (auto* group = dlgItem<QGroupBox>(this, IDC_SP_GROUP)) group->setFont(AppFont(LookFont::Bold16));
  // The dialog has no parent, so move() takes screen coordinates: its corner goes 3 pixels right
  // of and below the frame's corner.
  if (m_pConsole)
    if (QWidget* frame = dlgItem(m_pConsole, kConsoleFrame)) move(frame->mapToGlobal(QPoint(0, 0)) + QPoint(3, 3));
  m_pMinimize->SetTooltipText(UiText(IDS_TIP_MINIMIZE), true);
  m_pHelp->SetTooltipText(UiText(IDS_HELP), true);
  connect(m_pStop, &QAbstractButton::clicked, this, [this] { OnStop(); });
  connect(m_pMinimize, &QAbstractButton::clicked, this, [this] { OnMinimize(); });
  connect(m_pHelp, &QAbstractButton::clicked, this, [] { OpenHelp(kSaveProcessHelpContext); });

  ShowProgress(m_pFiles, 0, 0);
  ShowProgress(m_pBlocks, 0, 0);
  m_refresh.start();
  // Started last: the thread may at once queue calls that hide a bar or end the dialog, so the
  // widgets must be ready by then.
  m_procThread = std::thread([this] { SaveThreadProc(); });
  return true;
}

void CSaveProcess::SaveThreadProc() {
  if (m_nMode == SAVE_RECOVER) {
    // A copy, so the run keeps its own values whatever happens to the shared request later.
    const SaveRequest request = GetAppState().m_saveRequest;
    int started = 0;
    if (request.accepted) {
      SaveEnvironment env;
      env.session = &m_session;
      env.sink = this;
      env.prompter = m_pPrompter;
      env.fileFilter = &GetAppState().m_fileFilter;
      env.ftp = &GetAppState().m_ftpSettings;
      started = StartSavingFiles(env, request, &m_saveThread);
    }
    // Zero means that the request was not accepted or that no saving began. No Finished call will
    // come then, so the dialog is ended here, queued because widgets belong to the interface
    // thread.
    if (!started) QMetaObject::invokeMethod(this, [this] { EndDialog(IDOK); }, Qt::QueuedConnection);
  } else {
    QMetaObject::invokeMethod(this, [this] { m_pBlocks->hide(); }, Qt::QueuedConnection);
    StartSavingScanInfo(*this);
  }
}

void CSaveProcess::RefreshDisplay() {
  Display d;
  {
    // The lock covers only the copy and the flag. A report that comes while the widgets are
    // updated sets dirty again and is shown at the next tick.
    std::lock_guard lock(m_lock);
    if (!m_display.dirty) return;
    d = m_display;
    m_display.dirty = false;
  }
  ShowProgress(m_pFiles, d.files, d.fileStep);
  ShowProgress(m_pBlocks, d.blocks, d.blockPosition);
  if (auto* folder = dlgItem<QLabel>(this, IDC_SP_FOLDER)) {
    const QFontMetrics metrics(folder->font());
    folder->setText(metrics.elidedText(QString::fromStdString(d.folder), Qt::ElideRight, folder->width()));
  }
  if (auto* file = dlgItem<QLabel>(this, IDC_SP_FILE)) file->setText(QString::fromStdString(d.file));
}

void CSaveProcess::SetFileRange(int64_t count) {
  std::lock_guard lock(m_lock);
  m_display.files = count;
  m_display.fileStep = 0;
  m_display.dirty = true;
}

void CSaveProcess::StepFile() {
  std::lock_guard lock(m_lock);
  // Extra steps stop at the count: after SetFileRange(3) a fourth step leaves 3.
  if (++m_display.fileStep > m_display.files) m_display.fileStep = m_display.files;
  m_display.dirty = true;
}

void CSaveProcess::SetBlockRange(int64_t count) {
  std::lock_guard lock(m_lock);
  m_display.blocks = count;
  m_display.blockPosition = 0;
  m_display.dirty = true;
}

void CSaveProcess::SetBlockPosition(int64_t position) {
  std::lock_guard lock(m_lock);
  // Stored as given; ShowProgress limits it when drawing, so 120 of 100 blocks shows as 100.
  m_display.blockPosition = position;
  m_display.dirty = true;
}

void CSaveProcess::SetFolderText(const std::string& text) {
  std::lock_guard lock(m_lock);
  m_display.folder = text;
  m_display.dirty = true;
}

void CSaveProcess::SetFileText(const std::string& text) {
  std::lock_guard lock(m_lock);
  m_display.file = text;
  m_display.dirty = true;
}

void CSaveProcess::EntryCheckChanged(int64_t id, uint8_t state) {
  if (m_pResults) m_pResults->SetRowCheckByFileId(id, state);
}

void CSaveProcess::MarkedChanged(const SelectionCounters& marked) {
  if (m_pResults) ShowMarkedStatus(*m_pResults, marked);
}

void CSaveProcess::Finished(const SaveOutcome&) {
  ResultsConsole* results = m_pResults;
  // Both calls are queued to the same object and run in this order, so the buttons are updated
  // before the dialog ends. The saving thread doesn't wait for them and can finish while the
  // destructor joins it.
  QMetaObject::invokeMethod(
      this,
      [results] {
        // Select All enabled; Unselect All and Recover disabled.
        if (results) results->UpdateSelectionButtons(false, true);
      },
      Qt::QueuedConnection);
  QMetaObject::invokeMethod(this, [this] { EndInConsole(); }, Qt::QueuedConnection);
}

void CSaveProcess::EndInConsole() {
  RefreshDisplay();
  // The user is left in the console, also when Minimize took it down with the dialog.
  if (m_pConsole && (m_pConsole->isMinimized() || !m_pConsole->isVisible())) m_pConsole->showNormal();
  EndDialog(IDOK);
}

void CSaveProcess::OnStop() {
  if (m_nMode != SAVE_RECOVER) return;
  CMessageBox box(UiText(IDS_ABORT_PROCESS), IDB_MSG_QUESTION, MSGBOX_YESNO);
  if (box.DoModal() == IDYES) {
    // The dialog stays open after Yes; it closes when the run reports its end.
    m_session.m_bStopRequested = 1;
    m_session.m_bBusy = 0;
  }
}

void CSaveProcess::OnMinimize() {
  showMinimized();
  // Minimised, not hidden: hiding the console would end its modal run, and with it the
  // program, as soon as the saving ended.
  if (m_pConsole) m_pConsole->showMinimized();
}

void CSaveProcess::changeEvent(QEvent* e) {
  CDialog::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange) {
    auto* change = static_cast<QWindowStateChangeEvent*>(e);
    // Only the step from minimised to not minimised counts, so other state changes leave the
    // console alone. m_pConsole is a QPointer and reads as null once the console is deleted.
    if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized) && m_pConsole)
      m_pConsole->showNormal();
  }
}
