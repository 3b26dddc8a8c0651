// The image-creation dialog: the disc copied into an image file, which the console then scans.
#include "app/CImageCreation.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>

#include "app/AppState.h"
#include "app/CAskforSaveLog.h"
#include "app/CLogViewer.h"
#include "app/CMorwindQuillonApp.h"
#include "base/StringIds.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "platform/SessionLog.h"
#include "save/ResumeSource.h"
#include "ui/CDragTitle.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/UiStrings.h"

// Cleared when the dialog opens and set from the worker's outcome in OnWorkerFinished. OnContinue
// reads it to decide whether to warn of a partial image.
std::atomic<uint8_t> g_bImageComplete{0};
// Written by the copy's worker in CopyStarted without the sink's lock, hence atomic.
std::atomic<uint32_t> g_nSectorsPerCell{0};

namespace {

constexpr int kBmpHelp = 196;
constexpr int kBmpBack = 227;
constexpr int kBmpContinue = 364;
constexpr int kBmpStop = 365;
constexpr int kBmpInfo = 193;
constexpr int kBmpSettings = 217;
constexpr int kBmpLogViewer = 282;
constexpr int kBmpMinimize = 194;
constexpr int kBmpClose = 192;

// The display is refreshed at most this often.
constexpr int kRefreshMs = 100;

QColor CellColour(ImageCellState state) {
  switch (state) {
    case ImageCellState::CURRENT:
      return kCellCurrent;
    case ImageCellState::DONE:
      return kCellDone;
    case ImageCellState::UNREADABLE:
      return kCellUnreadable;
    case ImageCellState::EMPTY:
      break;
  }
  // EMPTY ends here with the same white that DrawBlockMap fills the map with, so a cell set back
  // to EMPTY looks untouched. The switch has no default, which lets a compiler point out a state
  // added later.
  return Qt::white;
}

// The map on the window: the 379 x 379 pixels at the memory bitmap's origin. A widget of its own,
// so that the group box around it is not drawn over the cells.
class BlockMapView : public QWidget {
 public:
  // The dialog is also the Qt parent, so it deletes the view and nobody else may.
  explicit BlockMapView(CImageCreation* dialog) : QWidget(dialog), m_dialog(dialog) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The memory bitmap is larger than the map; only its top left square holds the grid and is
    // copied.
    p.drawImage(QPoint(0, 0), m_dialog->m_bmpMap, QRect(0, 0, kMapPixels, kMapPixels));
  }

 private:
  CImageCreation* m_dialog;
};

}  // namespace

NextWindow RunImageCreationWindow() {
  CImageCreation dlg;
  // The application is given the address of a local object. The dialog's destructor takes it back,
  // so the pointer does not outlive this function.
  if (CMorwindQuillonApp* app = AfxGetApp()) app->m_pMainWnd = &dlg;
  dlg.DoModal();
  return dlg.Next();
}

// --- what the worker reports -----------------------------------------------------------------

void CImageCreation::Sink::CopyStarted(uint64_t start, uint64_t end, uint32_t sectorsPerCell, uint32_t sectorSize) {
  g_nSectorsPerCell = sectorsPerCell;
  std::lock_guard lock(m_lock);
  // Until this is set, RefreshDisplay leaves the four text lines as OnInitDialog wrote them,
  // because the figures in the state do not mean anything yet.
  m_state.started = true;
  m_state.sectorsPerCell = sectorsPerCell;
  m_state.sectorSize = sectorSize;
  m_state.reading = start;
  // The end sector is not part of the copy: start 0 and end 1000 give a total of 1000 sectors.
  m_state.total = end - start;
  m_state.dirty = true;
}

void CImageCreation::Sink::CellChanged(int cell, ImageCellState state) {
  // An index outside the map is dropped before the lock is taken; it would otherwise write past
  // the cell array.
  if (cell < 0 || cell >= kImageMapCells) return;
  std::lock_guard lock(m_lock);
  m_state.cells[static_cast<size_t>(cell)] = static_cast<uint8_t>(state);
  m_state.dirty = true;
}

void CImageCreation::Sink::Progress(uint64_t readingSector, uint64_t processed, uint64_t total) {
  std::lock_guard lock(m_lock);
  m_state.reading = readingSector;
  m_state.processed = processed;
  m_state.total = total;
  m_state.dirty = true;
}

void CImageCreation::Sink::AddLogLine(const std::string& text, bool heading) {
  GetSessionLog().AddToLog(text, heading ? 1 : 0);
}

void CImageCreation::Sink::Finished(const ImageCreationOutcome& outcome) {
  CImageCreation* dialog = &m_dialog;
  // Finished is called on the worker's side, while the dialog may only be touched on the GUI
  // thread, so the call is queued there. The outcome is captured by value because the worker's
  // object may be gone when the call runs. With the dialog as context, Qt discards a call still
  // pending when the dialog is destroyed.
  QMetaObject::invokeMethod(dialog, [dialog, outcome] { dialog->OnWorkerFinished(outcome); }, Qt::QueuedConnection);
}

CImageCreation::Sink::State CImageCreation::Sink::Take() {
  std::lock_guard lock(m_lock);
  State s = m_state;
  // The mark is cleared after the copy and under the same lock. The caller's copy still tells
  // whether there was news, and a report arriving later sets the mark again, so no change is lost.
  m_state.dirty = false;
  return s;
}

CImageCreation::Sink::State CImageCreation::Sink::Peek() const {
  std::lock_guard lock(m_lock);
  // The dirty mark is left alone, so looking at the state does not swallow the next display
  // refresh.
  return m_state;
}

// --- the dialog ----------------------------------------------------------------------------------

const DialogTemplate& CImageCreation::Template() {
  using K = DialogItemKind;
  static const DialogTemplate t = [] {
    DialogTemplate d{IDD_IMAGE_CREATION, 418, 360, {}};
    auto& v = d.items;
    v.push_back(PixelItem(IDC_IMG_TITLE, K::Custom, "", 81, 0, 478, 39));
    v.push_back(PixelItem(IDC_IMG_GROUP, K::GroupBox, "Disk Image Creation", 8, 48, 611, 460));
    v.push_back(PixelItem(IDC_IMG_BLOCK_SIZE, K::Static, "Block size:", 428, 120, 184, 18));
    v.push_back(PixelItem(IDC_IMG_READING, K::Static, "Reading sector:", 428, 150, 184, 18));
    v.push_back(PixelItem(IDC_IMG_PROCESSED, K::Static, "Processed:", 428, 180, 184, 18));
    v.push_back(PixelItem(IDC_IMG_IMAGE_SIZE, K::Static, "Image Size:", 428, 210, 184, 18));
    // Each label is centred under its button.
    v.push_back(PixelItem(IDC_IMG_LABEL_HELP, K::Static, "Help", 0, 568, 64, 16));
    v.push_back(PixelItem(IDC_IMG_LABEL_BACK, K::Static, "Back", 60, 568, 64, 16));
    v.push_back(PixelItem(IDC_IMG_LABEL_HOME, K::Static, "Home", 120, 568, 64, 16, false));
    v.push_back(PixelItem(IDC_IMG_LABEL_STOP, K::Static, "Stop Scan", 547, 568, 80, 16));
    // Continue lies exactly where Stop Scan is; OnInitDialog and OnWorkerFinished see to it that
    // only one of the two shows.
    v.push_back(PixelItem(IDC_IMG_LABEL_CONTINUE, K::Static, "Continue", 547, 568, 80, 16, false));
    return d;
  }();
  return t;
}

// Without a session the dialog works on the application's own one; a caller that passes another
// must keep it alive as long as the dialog, since only the pointer is stored.
CImageCreation::CImageCreation(ScanSession* session, QWidget* parent)
    : CDialog(parent), m_pSession(session ? session : &GetAppState().m_session) {
  m_title = new CDragTitle(this);
  m_title->setObjectName(QString::number(IDC_IMG_TITLE));
  m_btnHelp = NewBitmapButton(this, IDC_IMG_HELP);
  m_btnBack = NewBitmapButton(this, IDC_IMG_BACK);
  m_btnHome = NewBitmapButton(this, IDC_IMG_HOME);
  m_btnStop = NewBitmapButton(this, IDC_IMG_STOP);
  m_btnContinue = NewBitmapButton(this, IDC_IMG_CONTINUE);
  m_btnInfo = NewBitmapButton(this, IDC_IMG_INFO);
  m_btnSettings = NewBitmapButton(this, IDC_IMG_SETTINGS);
  m_btnLogViewer = NewBitmapButton(this, IDC_IMG_LOG_VIEWER);
  m_btnMinimize = NewBitmapButton(this, IDC_IMG_MINIMIZE);
  m_btnClose = NewBitmapButton(this, IDC_IMG_CLOSE);
  BuildDialog(this, Template());
  m_map = new BlockMapView(this);
  m_map->setGeometry(kMapLeft, kMapTop, kMapPixels, kMapPixels);
  // The map is raised above the controls made by BuildDialog, or the group box could cover its
  // cells.
  m_map->raise();
  InstallEscFilter(this);
  m_refresh.setInterval(kRefreshMs);
  connect(&m_refresh, &QTimer::timeout, this, [this] { RefreshDisplay(); });
}

CImageCreation::~CImageCreation() {
  // The timer goes first, because the wait below processes events and could still run a refresh.
  m_refresh.stop();
  // A copy still running when the window goes (the program ends) is stopped and waited for.
  if (m_bWorkerRunning.load()) m_pSession->m_bStopRequested = 1;
  while (m_bWorkerRunning.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // The worker clears its flag as its last act, so this join is short. It is also needed after a
  // normal end: a std::thread destroyed while still joinable terminates the program.
  if (m_thread.joinable()) m_thread.join();
  // The pointer is cleared only if it still names this dialog; a window that has taken its place
  // keeps it.
  if (CMorwindQuillonApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
}

void CImageCreation::SetText(int id, const std::string& text) {
  if (auto* l = dlgItem<QLabel>(this, id)) l->setText(QString::fromStdString(text));
}

void CImageCreation::ShowControl(int id, bool show) {
  if (QWidget* w = dlgItem(this, id)) w->setVisible(show);
}

int CImageCreation::Ask(int stringId, int bitmap, int kind) {
  CMessageBox box(UiText(stringId), bitmap, kind);
  return box.DoModal();
}

bool CImageCreation::OnInitDialog() {
  CDialog::OnInitDialog();
  // 1
  RescaleForDisplay(this, Template());
  if (const QPixmap icon = LoadResourceBitmap(306); !icon.isNull()) setWindowIcon(QIcon(icon));
  // 2
  g_bImageComplete = 0;
  // 3
  if (auto* group = dlgItem<QGroupBox>(this, IDC_IMG_GROUP)) {
    group->setTitle(UiText(IDS_IMAGE_CREATION_TITLE));
    group->setFont(AppFont(LookFont::Bold16));
  }
  setWindowTitle(UiText(IDS_IMAGE_CREATION_TITLE) + QStringLiteral(" - ") + UiText(IDS_PRODUCT_NAME));
  // 4
  PlaceBitmapButtons({
      {m_btnHelp, kBmpHelp, 48, 48, 8, 518, 0},
      {m_btnBack, kBmpBack, 48, 48, 68, 518, 0},
      {m_btnStop, kBmpStop, 48, 48, 571, 518, 0},
      {m_btnContinue, kBmpContinue, 48, 48, 571, 518, 0},
      {m_btnInfo, kBmpInfo, 27, 39, 0, 0, IDS_ABOUT_MENU},
      {m_btnSettings, kBmpSettings, 27, 39, 27, 0, IDS_TIP_SETTINGS},
      {m_btnLogViewer, kBmpLogViewer, 27, 39, 54, 0, IDS_TIP_VIEW_LOG},
      {m_btnMinimize, kBmpMinimize, 33, 39, 559, 0, IDS_TIP_MINIMIZE},
      {m_btnClose, kBmpClose, 35, 39, 592, 0, IDS_TIP_CLOSE},
  });
  // Home has no pictures of its own: Back stands for both.
  m_btnHome->hide();
  m_btnContinue->hide();
  m_btnStop->show();
  SetStaticBitmap(m_title, LoadResourceBitmap(1292));
  m_title->setGeometry(81, 0, 478, 39);
  const struct {
    int id;
    int text;
  } labels[] = {{IDC_IMG_LABEL_CONTINUE, IDS_LABEL_CONTINUE},
                {IDC_IMG_LABEL_HELP, IDS_HELP},
                {IDC_IMG_LABEL_HOME, IDS_LABEL_HOME},
                {IDC_IMG_LABEL_BACK, IDS_LABEL_BACK},
                {IDC_IMG_LABEL_STOP, IDS_LABEL_STOP_SCAN}};
  for (const auto& l : labels)
    if (auto* label = dlgItem<QLabel>(this, l.id)) {
      label->setText(UiText(l.text));
      label->setFont(AppFont(LookFont::Bold14));
      label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
  ShowControl(IDC_IMG_LABEL_CONTINUE, false);
  ShowControl(IDC_IMG_LABEL_STOP, true);
  SetText(IDC_IMG_BLOCK_SIZE, LoadString(IDS_IMAGE_BLOCK_SIZE));
  SetText(IDC_IMG_READING, LoadString(IDS_IMAGE_READING_SECTOR));
  SetText(IDC_IMG_PROCESSED, LoadString(IDS_IMAGE_PROCESSED));
  SetText(IDC_IMG_IMAGE_SIZE, LoadString(IDS_IMAGE_SIZE));

  connect(m_btnHelp, &QAbstractButton::clicked, this, [this] { OnHelp(); });
  connect(m_btnBack, &QAbstractButton::clicked, this, [this] { OnHome(); });
  connect(m_btnHome, &QAbstractButton::clicked, this, [this] { OnHome(); });
  connect(m_btnStop, &QAbstractButton::clicked, this, [this] { OnStopScan(); });
  connect(m_btnContinue, &QAbstractButton::clicked, this, [this] { OnContinue(); });
  connect(m_btnInfo, &QAbstractButton::clicked, this, [this] { OnInfo(); });
  connect(m_btnSettings, &QAbstractButton::clicked, this, [this] { OnSettings(); });
  connect(m_btnMinimize, &QAbstractButton::clicked, this, [this] { showMinimized(); });
  connect(m_btnClose, &QAbstractButton::clicked, this, [this] { OnClose(); });
  connect(m_btnLogViewer, &QAbstractButton::clicked, this, [this] {
    CLogViewer viewer(this);
    viewer.DoModal();
  });

  // 5
  const DriveInfo* drive = m_pSession->SelectedDrive();
  m_nStartSector = 0;
  // Without a selected drive the range is empty, from 0 to 0.
  m_nEndSector = drive ? drive->sizeSectors : 0;
  // The path is kept as it is at opening, and OnContinue reopens the image under this path.
  m_strImagePath = m_pSession->m_strImageFilePath;
  m_bImageNotCreated = false;

  // 6, 7: the worker makes the scan context it reads CD-Text with, and copies; Close and Back
  // wait for it.
  DrawBlockMap();
  m_btnClose->EnableButton(false);
  m_btnBack->EnableButton(false);
  m_btnStop->EnableButton(true);
  m_refresh.start();
  // The flag must be set before the thread starts. Set afterwards, it could overwrite the false of
  // a worker that ended quickly, and the destructor would wait forever.
  m_bWorkerRunning = true;
  m_thread = std::thread([this] {
    // The worker uses the session and the sink by reference, so both must outlive it; the
    // destructor's wait ensures that for the sink.
    ImageCreationThreadProc(*m_pSession, m_sink);
    m_bWorkerRunning = false;
  });
  return true;
}

void CImageCreation::DrawBlockMap() {
  m_bmpMap = QImage(800, 600, QImage::Format_RGB32);
  m_bmpMap.fill(Qt::white);
  QPainter p(&m_bmpMap);
  p.setPen(Qt::black);
  const int end = kImageMapColumns * kMapCellPixels;  // 378
  // The loop includes the end, so the last column and row get a closing line. Lines from pixel 0
  // to pixel 378 make the map 379 pixels wide and high.
  for (int at = 0; at <= end; at += kMapCellPixels) {
    p.drawLine(0, at, end, at);
    p.drawLine(at, 0, at, end);
  }
  // The record of what is painted must match the blank grid, since RefreshDisplay paints only the
  // cells that differ from it.
  m_shownCells.fill(static_cast<uint8_t>(ImageCellState::EMPTY));
}

void CImageCreation::PaintCell(int cell, ImageCellState state) {
  // Cells are numbered row by row: cell 0 is at the top left, and cell kImageMapColumns is the
  // first of the second row, with x = 0 and y = kMapCellPixels.
  const int x = (cell % kImageMapColumns) * kMapCellPixels;
  const int y = (cell / kImageMapColumns) * kMapCellPixels;
  QPainter p(&m_bmpMap);
  // The offset of one pixel and the size reduced by one keep the grid lines at the cell's left and
  // top edge.
  p.fillRect(x + 1, y + 1, kMapCellPixels - 1, kMapCellPixels - 1, CellColour(state));
  m_shownCells[static_cast<size_t>(cell)] = static_cast<uint8_t>(state);
}

ImageCellState CImageCreation::CellState(int cell) const {
  if (cell < 0 || cell >= kImageMapCells) return ImageCellState::EMPTY;
  // The answer comes from what the worker reported and can be ahead of the painted map by up to
  // one refresh.
  return static_cast<ImageCellState>(m_sink.Peek().cells[static_cast<size_t>(cell)]);
}

void CImageCreation::RefreshDisplay() {
  const Sink::State s = m_sink.Take();
  if (!s.dirty) return;
  bool mapChanged = false;
  // Comparing with the painted cells means that a cell changed several times between two ticks is
  // painted once, in its latest state.
  for (int cell = 0; cell < kImageMapCells; ++cell)
    if (s.cells[static_cast<size_t>(cell)] != m_shownCells[static_cast<size_t>(cell)]) {
      PaintCell(cell, static_cast<ImageCellState>(s.cells[static_cast<size_t>(cell)]));
      mapChanged = true;
    }
  if (s.started) {
    m_nProcessed = s.processed;
    // The product is formed in double and narrowed only at the end. For example, 350000 sectors of
    // 2048 bytes give about 683.6 MB.
    m_fImageSizeMb = static_cast<float>(static_cast<double>(s.total) * s.sectorSize / (1024.0 * 1024.0));
    SetText(IDC_IMG_BLOCK_SIZE, BlockSizeText(s.sectorsPerCell));
    SetText(IDC_IMG_READING, ReadingSectorText(s.reading));
    SetText(IDC_IMG_PROCESSED, ProcessedText(s.processed, s.sectorSize));
    SetText(IDC_IMG_IMAGE_SIZE, ImageSizeText(s.total, s.sectorSize));
  }
  if (mapChanged) m_map->update();
}

void CImageCreation::OnWorkerFinished(const ImageCreationOutcome& outcome) {
  // Reports since the last tick are shown before the timer stops; the other way round, the final
  // cells and figures could stay unpainted.
  RefreshDisplay();
  m_refresh.stop();
  m_outcome = outcome;
  // The number of sectors really in the image replaces the running count from the progress
  // reports.
  m_nProcessed = outcome.sectorsInImage;
  m_nMetadataLength = outcome.metadataLength;
  m_bImageNotCreated = outcome.imageNotCreated;
  g_bImageComplete = outcome.imageComplete ? 1 : 0;
  // With no image there is nothing to continue with, so Stop Scan stays in place and is only
  // disabled below.
  if (outcome.result == ImageCreationResult::NOT_CREATED) {
    CMessageBox box(UiText(IDS_IMAGE_NOT_FOUND), IDB_MSG_INFO, MSGBOX_OK);
    box.DoModal();
  } else {
    // 10: Continue in place of Stop Scan.
    m_btnContinue->show();
    m_btnContinue->EnableButton(true);
    ShowControl(IDC_IMG_LABEL_CONTINUE, true);
    m_btnStop->hide();
    ShowControl(IDC_IMG_LABEL_STOP, false);
    // 11: a copy that ended for want of space or a failed write says so, never "completed".
    const bool failed = outcome.result == ImageCreationResult::WRITE_FAILED;
    CMessageBox box(ImageCreationEndMessage(outcome), failed ? IDB_MSG_ERROR : IDB_MSG_INFO, MSGBOX_OK);
    box.DoModal();
  }
  // 13
  m_btnClose->EnableButton(true);
  // This is reached once the message box has been closed. If no image was made, OnHome skips its
  // question and goes straight to the main window.
  m_btnBack->EnableButton(true);
  m_btnStop->EnableButton(false);
}

// --- buttons -------------------------------------------------------------------------------------

void CImageCreation::OnStopScan() {
  if (Ask(IDS_IMAGE_ABORT_ASK, IDB_MSG_WARNING, MSGBOX_YESNO) != IDYES) return;
  // This only asks the worker to stop. The window changes later, when the worker reports its end
  // and OnWorkerFinished runs.
  m_pSession->m_bStopRequested = 1;
  m_btnStop->EnableButton(false);
}

void CImageCreation::OnHome() {
  // Yes has the same effect as the Continue button; any other answer leads to the main window, and
  // the image file is not touched here.
  if (!m_bImageNotCreated && Ask(IDS_IMAGE_RECOVER_ASK, IDB_MSG_QUESTION, MSGBOX_YESNO) == IDYES) {
    OnContinue();
    return;
  }
  m_next = NextWindow::Main;
  EndDialog(IDOK);
}

void CImageCreation::OnContinue() {
  // The warning does not stop anything: a partial image is still opened and scanned.
  if (!g_bImageComplete) Ask(IDS_PARTIAL_IMAGE_WARNING, IDB_MSG_ERROR, MSGBOX_OK);
  // The image's records become the drive the console scans, the image its source.
  if (!ReopenCreatedImage(*m_pSession, m_strImagePath)) {
    Ask(IDS_IMAGE_NOT_FOUND, IDB_MSG_ERROR, MSGBOX_OK);
    // The dialog stays open with m_next unchanged, so the user can try again or go back.
    return;
  }
  m_next = NextWindow::Console;
  EndDialog(IDOK);
}

void CImageCreation::OnClose() {
  // The scan is released only after a Yes; any other answer leaves the dialog and the session as
  // they were.
  if (Ask(IDS_CON_EXIT_ASK, IDB_MSG_QUESTION, MSGBOX_YESNO) != IDYES) return;
  ReleaseScan(*m_pSession);
  AskSaveLog();
  m_next = NextWindow::None;
  RequestNextWindow(NextWindow::None);
  PostQuitMessage(0);
}

void CImageCreation::OnInfo() { RunAboutBox(this); }
void CImageCreation::OnSettings() { RunSettingsDialog(this); }
void CImageCreation::OnHelp() { OpenHelp(kImageCreationHelpContext); }
