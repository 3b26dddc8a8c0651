/*
 * Runs a scan on a worker thread and shows its progress in a dialog on the interface thread. The
 * worker's reports land in one locked state inside the sink, and a timer takes a copy of it every
 * 100 ms and paints it when something has changed. When the worker reports the end, the window
 * changes are queued to the interface thread: the main window comes back, the dialog closes after
 * a last refresh, and the console's summary and buttons are set. A stop or close request writes
 * flags in the session that the dialog shares with the worker. The destructor waits for the
 * worker, so the dialog outlives the thread that points into it.
 */
#include "app/CScanProcess.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <climits>

#include "app/AppState.h"
#include "app/CMorwindQuillonApp.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/ScanSession.h"
#include "platform/SessionLog.h"
#include "results/ResultsConsole.h"
#include "results/SelectionStatus.h"
#include "scan/ScanThread.h"
#include "ui/ButtonFaces.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/UiStrings.h"

namespace {


constexpr int kBmpMinimize = 272;
constexpr int kBmpHelp = 273;
constexpr int kBmpStop = 274;

// Console controls the end of a scan sets.
constexpr int kConsoleFrame = 1431;
constexpr int kConsoleSummary = 1435;
constexpr int kConsoleSaveScan = 1284;
constexpr int kConsoleFind = 1095;
constexpr int kConsoleMask = 1050;
constexpr int kConsoleSelectAll = 1053;
constexpr int kConsoleHelp = 1232;
constexpr int kConsoleBack = 1094;
// This is the edit box IDC_CON_FIND_EDIT of the console, not its ">" button, which has the number
// 1096.
constexpr int kConsoleQuickFind = 1694;

// The display is refreshed at most this often.
constexpr int kRefreshMs = 100;

// The bar's range and position within int, keeping their proportions.
void ShowProgress(QProgressBar* bar, int64_t low, int64_t high, int64_t position) {
  if (!bar) return;
  // std::clamp needs its bounds in order, so a range given backwards shrinks to the single value
  // `low`.
  if (high < low) high = low;
  int64_t scale = 1;
  const int64_t span = std::max<int64_t>(std::abs(low), std::abs(high));
  // Range and position are divided by the same factor. For 0 to 5,000,000,000 the division gives
  // 2, so the scale is 3: the bar runs to 1,666,666,666 and a position of 2,500,000,000 is shown
  // as 833,333,333. Ranges that fit an int keep scale 1.
  if (span > INT_MAX) scale = span / INT_MAX + 1;
  position = std::clamp(position, low, high);
  bar->setRange(static_cast<int>(low / scale), static_cast<int>(high / scale));
  bar->setValue(static_cast<int>(position / scale));
}

}  // namespace

// --- what the worker reports ---------------------------------------------------------------

void CScanProcess::DisplaySink::SetProgressRange(int64_t low, int64_t high) {
  // Both ends change under one lock, so a refresh can't pair a new low end with an old high end.
  std::lock_guard lock(m_lock);
  m_state.low = low;
  m_state.high = high;
  m_state.dirty = true;
}

void CScanProcess::DisplaySink::SetProgressPosition(int64_t position) {
  std::lock_guard lock(m_lock);
  m_state.position = position;
  m_state.dirty = true;
}

void CScanProcess::DisplaySink::SetProgressStep(int64_t step) {
  std::lock_guard lock(m_lock);
  // The dirty flag is left alone because a new step changes nothing on screen until StepProgress
  // uses it.
  m_state.step = step;
}

void CScanProcess::DisplaySink::StepProgress() {
  std::lock_guard lock(m_lock);
  // A stepped bar starts again from its low end once it is full.
  m_state.position += m_state.step;
  // The overshoot is carried over: with 0 to 100, position 95 and step 10 the sum is 105 and the
  // bar goes on at 5. If the step is larger than the range, one subtraction isn't enough (95 + 250
  // leaves 245), and the next line falls back to the low end.
  if (m_state.position > m_state.high) m_state.position = m_state.low + (m_state.position - m_state.high);
  if (m_state.position > m_state.high) m_state.position = m_state.low;
  m_state.dirty = true;
}

void CScanProcess::DisplaySink::SetStatusText(const std::string& text) {
  std::lock_guard lock(m_lock);
  m_state.status = text;
  m_state.dirty = true;
}

void CScanProcess::DisplaySink::SetDetailText(const std::string& text) {
  std::lock_guard lock(m_lock);
  m_state.detail = text;
  m_state.dirty = true;
}

void CScanProcess::DisplaySink::ShowSweepProgress(bool visible, int64_t high) {
  std::lock_guard lock(m_lock);
  m_state.sweepVisible = visible;
  m_state.sweepHigh = high;
  // A new sweep starts from an empty bar, whatever the previous one had reached.
  m_state.sweepPosition = 0;
  m_state.dirty = true;
}

void CScanProcess::DisplaySink::SetSweepPosition(int64_t position) {
  std::lock_guard lock(m_lock);
  m_state.sweepPosition = position;
  m_state.dirty = true;
}

void CScanProcess::DisplaySink::SetTotalsText(const std::string& text) {
  std::lock_guard lock(m_lock);
  m_state.totals = text;
  m_state.dirty = true;
}

void CScanProcess::DisplaySink::EnableStop(bool enable) {
  std::lock_guard lock(m_lock);
  m_state.stopEnabled = enable;
  m_state.dirty = true;
}

void CScanProcess::DisplaySink::AddLogLine(const std::string& text, bool heading) {
  // Log lines bypass the display state, so none is lost between two refreshes as an overwritten
  // status text would be.
  GetSessionLog().AddToLog(text, heading ? 1 : 0);
}

void CScanProcess::DisplaySink::ScanStarted(bool imageSource) { m_dialog.m_bImageSource = imageSource; }

void CScanProcess::DisplaySink::TotalsChanged(const ScanTotals& totals) { m_dialog.ShowTotals(totals); }

// Called by the worker as its last report. The helpers called here that change windows queue their
// work, and the order of the calls matters: the main window is shown before the dialog ends, so
// the program isn't left without a visible window.
void CScanProcess::DisplaySink::Finished(const ScanFinished& finished) {
  CScanProcess& d = m_dialog;
  if (finished.loadFailed) {
    // The load did not start: the console again, without a summary or buttons of a scan.
    d.ShowMainWindow();
    d.EndScanDialog(1);
    return;
  }
  // The status line shows the totals, the summary takes it.
  AppState& app = GetAppState();
  // A scan that wasn't counted gives an empty text, which clears the status left by an earlier
  // one.
  const std::string status = finished.counted ? TotalsStatusText(finished.totals) : std::string();
  if (d.m_pResultsConsole) d.m_pResultsConsole->SetStatusText(status);
  else app.m_strStatusText = status;
  if (finished.counted && finished.totals.entryCount > 0) SetTotalsText(status);
  // The summary is read back from the application's status text, not from `status`, so it shows
  // what the branch above left there.
  app.m_strSummaryText = app.m_strStatusText.Get();
  d.SetSummaryText(app.m_strSummaryText.Get());
  d.ShowMainWindow();
  d.EndScanDialog(1);
  d.UpdateConsoleButtons(finished.hasResults);
}

CScanProcess::DisplaySink::State CScanProcess::DisplaySink::Take() {
  std::lock_guard lock(m_lock);
  // The copy carries the dirty flag as it was before it is cleared here. The other values stay in
  // place, so the next copy is again a full picture and not just the changes.
  State s = m_state;
  m_state.dirty = false;
  return s;
}

int CScanProcess::DialogPrompter::Ask(const std::string& text, PromptButtons buttons, PromptSymbol symbol) {
  // The prompt's symbol and buttons are cast straight to the message box's numbers, so the
  // enumerators have to keep the same values. The box's result goes back to the worker unchanged.
  CMessageBox box(text, static_cast<int>(symbol), static_cast<int>(buttons));
  return box.DoModal();
}

// --- the dialog ----------------------------------------------------------------------------

const DialogTemplate& CScanProcess::Template() {
  // The five Custom items are the widgets that the constructor makes under the same ids before it
  // calls BuildDialog.
  static const DialogTemplate t{
      IDD_SCAN_PROCESS,
      340,
      82,
      {
          {IDC_SCAN_PICTURE, DialogItemKind::Picture, "", 6, 3, 24, 16},
          {IDC_SCAN_GROUP, DialogItemKind::GroupBox, "", 6, 20, 285, 58},
          {IDC_SCAN_PROGRESS, DialogItemKind::Custom, "", 14, 34, 269, 10},
          {IDC_RAW_PROGRESS, DialogItemKind::Custom, "", 14, 46, 269, 6, false},
          {IDC_SCAN_STATUS, DialogItemKind::Static, "", 14, 48, 269, 9},
          {IDC_SCAN_TOTALS, DialogItemKind::Static, "", 14, 57, 269, 9},
          {IDC_SCAN_DETAIL, DialogItemKind::Static, "", 14, 66, 269, 9},
          {IDC_SCAN_STOP, DialogItemKind::Custom, "", 296, 54, 24, 22},
          {IDC_SCAN_HELP, DialogItemKind::Custom, "", 299, 0, 19, 20},
          {IDC_SCAN_MINIMIZE, DialogItemKind::Custom, "", 318, 0, 20, 20},
      }};
  return t;
}

// The console is kept as a guarded pointer and is not the Qt parent. The session is borrowed: it
// has to live until the worker has returned.
CScanProcess::CScanProcess(QWidget* console, ScanSession* session)
    : CDialog(nullptr), m_pConsole(console), m_pSession(session ? session : &GetAppState().m_session) {
  m_pProgress = new QProgressBar(this);
  m_pProgress->setObjectName(QString::number(IDC_SCAN_PROGRESS));
  m_pProgress->setTextVisible(false);
  m_pRawProgress = new QProgressBar(this);
  m_pRawProgress->setObjectName(QString::number(IDC_RAW_PROGRESS));
  m_pRawProgress->setTextVisible(false);
  m_pStop = NewBitmapButton(this, IDC_SCAN_STOP);
  m_pHelp = NewBitmapButton(this, IDC_SCAN_HELP);
  m_pMinimize = NewBitmapButton(this, IDC_SCAN_MINIMIZE);
  BuildDialog(this, Template());
  m_pRawProgress->hide();

  m_refresh.setInterval(kRefreshMs);
  connect(&m_refresh, &QTimer::timeout, this, [this] { RefreshDisplay(); });
}

CScanProcess::~CScanProcess() {
  // The order matters: with the filter removed and the timer stopped, the events pumped below no
  // longer reach this half-closed dialog through either of them.
  qApp->removeEventFilter(this);
  m_refresh.stop();
  // A worker that is still finishing may yet ask a question on this thread (the notice after a
  // resume that did not start): keep answering until it has returned.
  while (m_bWorkerRunning.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // A std::thread that is destroyed while still joinable ends the program. If the dialog was never
  // opened there is no thread and nothing to join.
  if (m_thread.joinable()) m_thread.join();
  if (CMorwindQuillonApp* app = AfxGetApp()) {
    // Cleared only while they still point here, so a dialog registered later keeps its entry.
    if (app->m_pScanDlg == this) app->m_pScanDlg = nullptr;
    if (app->m_hScanDlgWnd == this) app->m_hScanDlgWnd = nullptr;
  }
}

bool CScanProcess::OnInitDialog() {
  CDialog::OnInitDialog();
  CMorwindQuillonApp* app = AfxGetApp();
  RescaleForDisplay(this, Template());

  if (auto* group = dlgItem<QGroupBox>(this, IDC_SCAN_GROUP)) {
    group->setTitle(UiText(IDS_SCANNING_DATA));
    group->setFont(AppFont(LookFont::Bold16));
  }
  setWindowTitle(UiText(IDS_SCANNING_DATA) + " - " + UiText(IDS_PRODUCT_NAME));

  m_pHelp->SetBitmapStrip(28, 33, 449, 0, QString(), QString(), ButtonStrip(kBmpHelp, 28, 33));
  m_pHelp->SetTooltipText(UiText(IDS_HELP), true);
  m_pMinimize->SetBitmapStrip(30, 33, 477, 0, QString(), QString(), ButtonStrip(kBmpMinimize, 30, 33));
  m_pMinimize->SetTooltipText(UiText(IDS_TIP_MINIMIZE), true);
  m_pStop->SetBitmapStrip(36, 36, 444, 88, QString(), QString(), ButtonStrip(kBmpStop, 36, 36));
  connect(m_pHelp, &QAbstractButton::clicked, this, [this] { OnHelp(); });
  connect(m_pMinimize, &QAbstractButton::clicked, this, [this] { OnMinimize(); });
  connect(m_pStop, &QAbstractButton::clicked, this, [this] { OnStop(); });

  if (m_pConsole) {
    if (QWidget* frame = dlgItem(m_pConsole, kConsoleFrame))
      move(frame->mapToGlobal(QPoint(0, 0)) + QPoint(3, 3));
  }

  // Esc and Space never reach the dialog or its buttons.
  qApp->installEventFilter(this);

  // Registered before the worker starts, so the dialog can be found from its first report on.
  if (app) {
    app->m_pScanDlg = this;
    app->m_hScanDlgWnd = this;
  }
  ShowProgress(m_pProgress, 0, 100, 0);
  ShowProgress(m_pRawProgress, 0, 100, 0);
  m_refresh.start();

  Worker worker = m_worker ? m_worker : Worker(ScanThreadProc);
  // Set before the thread exists. A very short worker could otherwise clear the flag first, and
  // setting it afterwards would leave it true for good, with the destructor waiting forever.
  m_bWorkerRunning = true;
  // The worker function is copied into the thread, so a later SetWorker doesn't touch the running
  // scan. Clearing the flag is the thread's last step.
  m_thread = std::thread([this, worker] {
    worker(*m_pSession, m_sink, m_prompter);
    m_bWorkerRunning = false;
  });
  return true;
}

void CScanProcess::RefreshDisplay() {
  const DisplaySink::State s = m_sink.Take();
  if (!s.dirty) return;
  ShowProgress(m_pProgress, s.low, s.high, s.position);
  // The sweep's range and position are applied only while its bar is shown; a hidden bar keeps its
  // old values.
  if (s.sweepVisible) ShowProgress(m_pRawProgress, 0, s.sweepHigh, s.sweepPosition);
  m_pRawProgress->setVisible(s.sweepVisible);
  if (auto* status = dlgItem<QLabel>(this, IDC_SCAN_STATUS)) status->setText(QString::fromStdString(s.status));
  if (auto* totals = dlgItem<QLabel>(this, IDC_SCAN_TOTALS)) totals->setText(QString::fromStdString(s.totals));
  if (auto* detail = dlgItem<QLabel>(this, IDC_SCAN_DETAIL)) detail->setText(QString::fromStdString(s.detail));
  if (m_pStop->IsButtonEnabled() != s.stopEnabled) m_pStop->EnableButton(s.stopEnabled);
}

void CScanProcess::ShowTotals(const ScanTotals& totals) {
  // The console's status text at once (the summary takes it at the end), the dialog's totals
  // line with its next refresh.
  const std::string text = TotalsStatusText(totals);
  if (m_pResultsConsole) m_pResultsConsole->SetStatusText(text);
  else GetAppState().m_strStatusText = text;
  // With no entries yet, the totals line keeps the text it had.
  if (totals.entryCount > 0) SetTotalsText(text);
}

// The direct form, for code already on the interface thread; ShowMainWindow is the one for the
// worker.
void CScanProcess::ShowMainWindowNow() {
  if (QWidget* main = CurrentMainWindow()) {
    if (main != this) main->showNormal();
  }
}

void CScanProcess::ShowMainWindow() {
  // Queued to the application, so that it is done even when the dialog has ended meanwhile.
  const QWidget* dialog = this;
  // The dialog's address is only compared and never followed, since the dialog may be gone when
  // this runs.
  QMetaObject::invokeMethod(
      qApp,
      [dialog] {
        QWidget* main = CurrentMainWindow();
        if (main && main != dialog) main->showNormal();
      },
      Qt::QueuedConnection);
}

void CScanProcess::EndScanDialog(int result) {
  QMetaObject::invokeMethod(
      this,
      [this, result] {
        // The timer can be up to 100 ms behind, so one last refresh shows the final texts before
        // the dialog closes. Being queued to the dialog, the call is dropped if the dialog is
        // destroyed first.
        m_refresh.stop();
        RefreshDisplay();
        EndDialog(result);
      },
      Qt::QueuedConnection);
}

void CScanProcess::SetSummaryText(const std::string& text) {
  if (!m_pConsole) return;
  const QString shown = QString::fromStdString(text);
  QWidget* console = m_pConsole;
  // The console is the call's receiver, so Qt discards the call if the console is destroyed before
  // it runs; the raw pointer inside is then never used.
  QMetaObject::invokeMethod(
      console,
      [console, shown] {
        if (auto* summary = dlgItem<QLabel>(console, kConsoleSummary)) summary->setText(shown);
      },
      Qt::QueuedConnection);
}

void CScanProcess::UpdateConsoleButtons(bool hasResults) {
  if (!m_pConsole) return;
  // Queued to the console, which outlives the dialog that the worker has just ended.
  QWidget* console = m_pConsole;
  QMetaObject::invokeMethod(
      console,
      [console, hasResults] {
        for (int id : {kConsoleSaveScan, kConsoleFind, kConsoleMask, kConsoleSelectAll})
          if (auto* b = dlgItem<CXBitmapButton>(console, id)) b->EnableButton(hasResults);
        // Help, Back and the quick-find box come on after a scan without results too; the four
        // buttons above need results.
        for (int id : {kConsoleHelp, kConsoleBack})
          if (auto* b = dlgItem<CXBitmapButton>(console, id)) b->EnableButton(true);
        if (QWidget* edit = dlgItem(console, kConsoleQuickFind)) edit->setEnabled(true);
      },
      Qt::QueuedConnection);
}

void CScanProcess::AskStop() {
  CMessageBox box(UiText(IDS_ABORT_PROCESS), IDB_MSG_QUESTION, MSGBOX_YESNO);
  // The scan goes on while the question is open, and No changes nothing. Yes also clears the busy
  // flag, so a further close request passes the busy test in OnCancel and waits for the worker
  // instead of asking again.
  if (box.DoModal() == IDYES) {
    m_pSession->m_bStopRequested = 1;
    m_pSession->m_bBusy = 0;
  }
}

void CScanProcess::OnStop() { AskStop(); }

void CScanProcess::OnCancel() {
  // The tests run from strictest to weakest: the critical phase refuses, a busy scan asks, a
  // finishing worker is left to end the dialog, and only then does the dialog close at once. The
  // critical test comes first because the scan may be busy as well, and the question would then
  // offer a stop.
  if (m_pSession->m_bCriticalPhase.load() == 1) {
    CMessageBox box(UiText(IDS_CANT_EXIT_CRITICAL), IDB_MSG_WARNING, MSGBOX_OK);
    box.DoModal();
    return;
  }
  if (m_pSession->m_bBusy.load() != 0) {
    AskStop();
    return;
  }
  // A worker still finishing ends the dialog itself.
  if (WorkerRunning()) return;
  ShowMainWindowNow();
  EndDialog(IDCANCEL);
}

void CScanProcess::OnMinimize() {
  showMinimized();
  // The main window goes down with the dialog. Minimised, not hidden: hiding the console would
  // end its modal run, and with it the program, as soon as the scan ended.
  if (QWidget* main = CurrentMainWindow()) {
    if (main != this) main->showMinimized();
  }
}

void CScanProcess::OnHelp() { OpenHelp(kScanHelpContext); }

void CScanProcess::changeEvent(QEvent* e) {
  CDialog::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange) {
    auto* change = static_cast<QWindowStateChangeEvent*>(e);
    // Only a change from minimised to not minimised counts. It undoes OnMinimize, which took the
    // main window down too.
    if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
      ShowMainWindowNow();
  }
}

// Installed on the application, so it sees events for objects outside this dialog as well. The
// ancestor test limits it to this window, and a message box keeps its Esc and Space.
// ShortcutOverride is dropped too, so neither key can act as a shortcut here.
bool CScanProcess::eventFilter(QObject* watched, QEvent* e) {
  const QEvent::Type type = e->type();
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Space) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && (w == this || isAncestorOf(w))) return true;
    }
  }
  return CDialog::eventFilter(watched, e);
}
