/*
 * Runs the update wizard: a welcome page, a page that checks for updates and a page that downloads
 * the setup. The sheet owns the buttons and switches pages; a page gets OnInitDialog on its first
 * visit and OnSetActive on each one, and is asked before the wizard goes back, on or is cancelled.
 * The check runs on the interface thread, the download on a CUpdateThread that reports to the
 * final page through queued calls. The running and cancel flags and the path of the finished setup
 * live in AppState, shared by the download thread and the final page.
 */
#include "update/CUpdatePropertySheet.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <climits>

#include "app/AppState.h"
#include "base/Text.h"
#include "ui/CMessageBox.h"
#include "ui/UiStrings.h"
#include "update/CAutoUpdater.h"

namespace {

constexpr int kCheckTimerMs = 1000;  // timer 103 of the process page
constexpr int kStartTimerMs = 1000;  // timer 105 of the final page
constexpr int kStatusInsertAt = 13;  // where the offered version goes into string 467

// The banner texts of the three pages.
constexpr const char* kBannerText = "Update Wizard\n\nMorwind Data Recovery";

// The three pages share their banner and their side picture.
DialogItem BannerArea(int id) { return {id, DialogItemKind::Frame, "", 0, 0, 286, 40}; }
DialogItem BannerText(int id) { return {id, DialogItemKind::Static, kBannerText, 136, 3, 146, 35, true, true}; }
// CPropertyPage looks this item up by its id, -1, to put the bitmap in.
DialogItem SidePicture() { return {-1, DialogItemKind::Picture, "", 0, 40, 80, 170}; }

// Sets all three palette groups so the colours stay the same when the window is inactive or the
// item disabled. The background shows only because auto-fill is turned on as well.
void Paint(QWidget* w, const QColor& background, const QColor& text) {
  if (!w) return;
  QPalette pal = w->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Window, background);
    pal.setColor(group, QPalette::WindowText, text);
  }
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

void SetItemText(const QWidget* page, int id, const QString& text) {
  if (auto* l = dlgItem<QLabel>(page, id)) l->setText(text);
}

void ShowItem(const QWidget* page, int id, bool on) {
  if (QWidget* w = dlgItem(page, id)) w->setVisible(on);
}

void Tell(int stringId) { CMessageBox(UiText(stringId), IDB_MSG_INFO, MSGBOX_OK).DoModal(); }

// Only Yes returns true; with another answer the process goes on.
bool AskAbort() {
  return CMessageBox(UiText(IDS_ABORT_PROCESS), IDB_MSG_QUESTION, MSGBOX_YESNO).DoModal() == IDYES;
}

}  // namespace

// --- pages --------------------------------------------------------------------------------

CPropertyPage::CPropertyPage(CUpdatePropertySheet* sheet, const DialogTemplate& tmpl, int bannerId, int bannerTextId)
    : QWidget(nullptr), m_pSheet(sheet), m_template(tmpl) {
  setObjectName(QString::number(tmpl.id));
  setAutoFillBackground(false);
  // The items have to exist before the lines below look them up by id.
  BuildDialog(this, tmpl);
  // The banner: white text on the banner colour; everything else on the dialog's background.
  auto* area = dlgItem<QFrame>(this, bannerId);
  if (area) area->setFrameShape(QFrame::NoFrame);
  Paint(area, look::kBanner, Qt::white);
  Paint(dlgItem(this, bannerTextId), look::kBanner, Qt::white);
  if (auto* text = dlgItem<QLabel>(this, bannerTextId)) text->setAlignment(Qt::AlignRight | Qt::AlignTop);
  if (QWidget* side = dlgItem(this, -1)) SetStaticBitmap(side, LoadResourceBitmap(IDB_UPDATE_SIDE));
}

// Built on first use and kept for the whole run, so the reference stays valid and the constructor
// and OnInitDialog work from the same object.
const DialogTemplate& CUpdateStartPage::Template() {
  static const DialogTemplate t{
      IDD_UPDATE_START,
      286,
      210,
      {
          BannerArea(IDC_START_BANNER),
          BannerText(IDC_START_BANNER_TEXT),
          SidePicture(),
          {IDC_START_TITLE, DialogItemKind::Static, "Welcome to the Morwind Quillon update wizard", 88, 46, 194, 24, true,
           true},
          {-2, DialogItemKind::Static,
           "Update wizard checks for the latest updates available and updates product if a newer version is "
           "available online.",
           88, 76, 194, 28, true, true},
          {-3, DialogItemKind::Static,
           "It is strongly recommended that you close all other running applications before clicking 'Next'. This "
           "will help prevent any conflict during the update process.",
           88, 108, 194, 36, true, true},
          {-4, DialogItemKind::Static, "Click Next to continue...", 88, 190, 194, 10},
      }};
  return t;
}

CUpdateStartPage::CUpdateStartPage(CUpdatePropertySheet* sheet)
    : CPropertyPage(sheet, Template(), IDC_START_BANNER, IDC_START_BANNER_TEXT) {}

bool CUpdateStartPage::OnInitDialog() {
  RescaleForDisplay(this, Template());
  for (int id : {IDC_START_TITLE, IDC_START_BANNER_TEXT})
    if (QWidget* w = dlgItem(this, id)) w->setFont(AppFont(LookFont::Bold16));
  // This happens on the first visit only. On a return from the process page it is that page's
  // OnWizardBack that turns Back off.
  m_pSheet->EnableBack(false);
  return true;
}

bool CUpdateStartPage::OnWizardNext() {
  // The process page's OnSetActive turns Back off again until its check has ended.
  m_pSheet->EnableBack(true);
  return true;
}

CAnimateCtrl::CAnimateCtrl(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
  m_timer->setInterval(80);
  connect(m_timer, &QTimer::timeout, this, [this] {
    // Twelve frames of 80 ms make a turn of 960 ms.
    m_nFrame = (m_nFrame + 1) % 12;
    update();
  });
}

void CAnimateCtrl::Play() { m_timer->start(); }
// Back to frame 0, so the next Play starts at the top. The repaint removes the light, which
// paintEvent draws only while the timer runs.
void CAnimateCtrl::Stop() {
  m_timer->stop();
  m_nFrame = 0;
  update();
}
bool CAnimateCtrl::IsPlaying() const { return m_timer->isActive(); }

void CAnimateCtrl::paintEvent(QPaintEvent*) {
  // A disc with a light that goes round it, one twelfth of a turn a frame.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The 4 pixels leave room for the outline. A control of 44 by 40 gives a side of 36 and a disc
  // that starts at (4, 2).
  const int side = std::min(width(), height()) - 4;
  const QRectF disc((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  p.setPen(QPen(look::kBanner, 2));
  p.setBrush(QColor(230, 240, 220));
  p.drawEllipse(disc);
  p.setBrush(look::kBanner);
  p.drawEllipse(disc.center(), side / 8.0, side / 8.0);
  if (IsPlaying()) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(92, 130, 40));
    // drawPie counts in sixteenths of a degree, counter-clockwise from three o'clock. Frame 0
    // starts at 90 degrees, the top, and frame 3 at 0, the right. The negative span sweeps 40
    // degrees clockwise, so neighbouring frames overlap by 10.
    p.drawPie(disc.adjusted(3, 3, -3, -3), (90 - m_nFrame * 30) * 16, -40 * 16);
  }
}

const DialogTemplate& CUpdateProcessPage::Template() {
  static const DialogTemplate t{
      IDD_UPDATE_PROCESS,
      286,
      210,
      {
          BannerArea(IDC_PROCESS_BANNER),
          BannerText(IDC_PROCESS_BANNER_TEXT),
          SidePicture(),
          {IDC_PROCESS_TITLE, DialogItemKind::Static, "Checking for updates...", 88, 48, 194, 12},
          {IDC_PROCESS_STATUS, DialogItemKind::Static, "", 88, 70, 194, 30, true, true},
          {IDC_PROCESS_MAJOR_NOTE, DialogItemKind::Static,
           "A new major release is available.You need to pay to upgrade to new version.", 88, 104, 194, 20, false,
           true},
          {IDC_PROCESS_UPGRADE_LINK, DialogItemKind::Static, "Visit upgrade page", 88, 128, 90, 10, false},
          {IDC_PROCESS_ANIMATION, DialogItemKind::Custom, "", 160, 146, 44, 40},
      }};
  return t;
}

CUpdateProcessPage::CUpdateProcessPage(CUpdatePropertySheet* sheet)
    : CPropertyPage(sheet, Template(), IDC_PROCESS_BANNER, IDC_PROCESS_BANNER_TEXT), m_checkTimer(new QTimer(this)) {
  // The widget for the template's custom item. Its object name carries the item's id, and it is
  // made before RescaleDialog goes through the template.
  m_animation = new CAnimateCtrl(this);
  m_animation->setObjectName(QString::number(IDC_PROCESS_ANIMATION));
  RescaleDialog(this, Template());
  m_checkTimer->setSingleShot(true);
  m_checkTimer->setInterval(kCheckTimerMs);
  connect(m_checkTimer, &QTimer::timeout, this, [this] { OnTimer(); });
}

bool CUpdateProcessPage::OnInitDialog() {
  RescaleForDisplay(this, Template());
  for (int id : {IDC_PROCESS_BANNER_TEXT, IDC_PROCESS_TITLE})
    if (QWidget* w = dlgItem(this, id)) w->setFont(AppFont(LookFont::Bold16));
  if (auto* link = dlgItem<QLabel>(this, IDC_PROCESS_UPGRADE_LINK)) {
    ShowAsLink(link);
    // A QLabel has no clicked signal, so the page watches the link's events in eventFilter.
    link->installEventFilter(this);
  }
  return true;
}

// The release of any mouse button on the link opens the upgrade page and goes no further; other
// events pass to the base class.
bool CUpdateProcessPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && watched == dlgItem(this, IDC_PROCESS_UPGRADE_LINK)) {
    OnVisitUpgradePage();
    return true;
  }
  return CPropertyPage::eventFilter(watched, event);
}

// Resets the page on each visit, so going back and coming again repeats the check. Next stays off
// until a result offers an update, Back until the check has ended. The delay of the timer lets the
// page appear before the check takes up the interface thread.
bool CUpdateProcessPage::OnSetActive() {
  SetItemText(this, IDC_PROCESS_STATUS, UiText(IDS_UPDATE_SEARCHING));
  m_pSheet->EnableNext(false);
  m_pSheet->EnableBack(false);
  ShowItem(this, IDC_PROCESS_MAJOR_NOTE, false);
  ShowItem(this, IDC_PROCESS_UPGRADE_LINK, false);
  m_checkTimer->start();
  return true;
}

// Turns the result of the check into texts and button states. Without an updater the result is the
// same as without a connection. Only the two results that offer an update turn Next on; the others
// leave it off, as OnSetActive set it.
void CUpdateProcessPage::OnTimer() {
  m_animation->Play();
  m_bCheckRunning = 1;
  CAutoUpdater* updater = m_pSheet->Updater();
  // The check runs here, on the interface thread, as the start-up check does.
  const int result = updater ? updater->CheckForUpdate() : UPDATE_NO_CONNECTION;
  const QString offered = updater ? QString::fromStdString(updater->m_szOfferedVersion) : QString();
  QString available = UiText(IDS_UPDATE_AVAILABLE);
  // The version goes in after 13 characters. The bound matters for a shorter text, since QString
  // pads with spaces when inserting past the end: a text of 8 characters gets the version directly
  // at its end.
  available.insert(std::min<int>(kStatusInsertAt, static_cast<int>(available.size())), offered);
  switch (result) {
    case UPDATE_AVAILABLE:
      SetItemText(this, IDC_PROCESS_STATUS, available);
      m_pSheet->EnableNext(true);
      break;
    case UPDATE_MAJOR_RELEASE:
      SetItemText(this, IDC_PROCESS_STATUS, UiText(IDS_UPDATE_ALL_LATEST_CANCEL));
      ShowItem(this, IDC_PROCESS_MAJOR_NOTE, true);
      ShowItem(this, IDC_PROCESS_UPGRADE_LINK, true);
      break;
    // Both at once: Next leads to the offered version, the note and the link to the major release.
    case UPDATE_AND_MAJOR:
      SetItemText(this, IDC_PROCESS_STATUS, available);
      ShowItem(this, IDC_PROCESS_MAJOR_NOTE, true);
      ShowItem(this, IDC_PROCESS_UPGRADE_LINK, true);
      m_pSheet->EnableNext(true);
      break;
    case UPDATE_NO_CONNECTION:
    case UPDATE_OPEN_FAILED:  // the list could not be fetched: the connection failed, not "all latest"
      SetItemText(this, IDC_PROCESS_STATUS, UiText(IDS_UPDATE_NO_CONNECTION));
      break;
    case UPDATE_UP_TO_DATE:
      SetItemText(this, IDC_PROCESS_STATUS, UiText(IDS_UPDATE_IS_UPDATED));
      break;
    default:  // 0 and 8: the searching text stays and the animation keeps playing
      break;
  }
  if (result != UPDATE_NOTHING && result != UPDATE_NO_INSTALLED_VERSION) m_animation->Stop();
  m_bCheckRunning = 0;
  // Back comes on whatever the result was, so the check can be repeated by going back and on
  // again.
  m_pSheet->EnableBack(true);
}

// True lets the sheet close. The user is asked only while a check is marked as running, and a No
// keeps the wizard open.
bool CUpdateProcessPage::OnQueryCancel() {
  if (!m_bCheckRunning) return true;
  if (!AskAbort()) return false;
  m_bCheckRunning = 0;
  return true;
}

// Stops a check that is still pending, so it can't fire after the page is left. The buttons are
// set for the start page here because its OnInitDialog doesn't run a second time.
bool CUpdateProcessPage::OnWizardBack() {
  m_checkTimer->stop();
  m_pSheet->EnableBack(false);
  m_pSheet->EnableNext(true);
  return true;
}

bool CUpdateProcessPage::OnWizardNext() { return true; }

void CUpdateProcessPage::OnVisitUpgradePage() {
  // The upgrade page from the machine values; only a web address is opened.
  const QString page = QString::fromStdU16String(GetAppState().m_szContact[kContactUpdate]).trimmed();
  if (!IsWebAddress(page)) {
    Tell(IDS_UPDATE_PAGE_NOT_WEB);
    return;
  }
  // Strict mode makes a malformed address invalid, where the default mode would try to correct it.
  QDesktopServices::openUrl(QUrl(page, QUrl::StrictMode));
}

// --- the download ----------------------------------------------------------------------------

namespace {

// Hands what the download reports to the final page, on the interface thread. The page outlives
// the thread (its destructor waits for it), and a call queued to a page already gone is dropped.
class FinalPageSink : public UpdateDownloadSink {
 public:
  explicit FinalPageSink(CUpdateFinalPage* page) : m_page(page) {}
  void OnDownloadPhase(DownloadPhase phase) override {
    // CONNECTING and RECEIVING have texts of their own; any other phase shows the completed text.
    const int id = phase == DownloadPhase::CONNECTING  ? IDS_UPDATE_GETTING_SESSION
                   : phase == DownloadPhase::RECEIVING ? IDS_UPDATE_DOWNLOADING
                                                       : IDS_UPDATE_DOWNLOAD_COMPLETED;
    Post([id](CUpdateFinalPage* p) { p->SetStatus(id); });
  }
  void OnDownloadSource(const std::string& text) override {
    const QString t = QString::fromStdString(text);
    Post([t](CUpdateFinalPage* p) { p->SetSource(t); });
  }
  void OnDownloadRange(uint64_t size, uint32_t step) override {
    Post([size, step](CUpdateFinalPage* p) { p->SetRange(size, step); });
  }
  void OnDownloadProgress(const DownloadProgress& progress) override {
    // The texts are made here, on the download thread, and captured by value, so the queued call
    // needs nothing from `progress` once this method has returned.
    const QString time = QString::fromStdString(DownloadTimeText(progress));
    const QString rate = QString::fromStdString(DownloadRateText(progress));
    const uint64_t received = progress.received;
    Post([received, time, rate](CUpdateFinalPage* p) { p->SetProgress(received, time, rate); });
  }

 private:
  // Puts `f` in the event queue of the page's thread and returns at once. The page pointer is
  // copied to a local so that the queued call doesn't capture this sink, which lives on the stack
  // of CUpdateThread::Run and may be gone by the time the call runs.
  template <class F>
  void Post(F f) {
    CUpdateFinalPage* page = m_page;
    QMetaObject::invokeMethod(page, [page, f] { f(page); }, Qt::QueuedConnection);
  }
  CUpdateFinalPage* m_page;
};

}  // namespace

// Destroying a std::thread that is still joinable ends the program, so the join is required. It
// waits until Run returns; to end a download early, m_bUpdateCancelled has to be set first.
CUpdateThread::~CUpdateThread() {
  if (m_thread.joinable()) m_thread.join();
}

// m_pFinalPage has to be set before this, as the new thread may read it at once. Call it once per
// object: assigning to a std::thread that is still joinable ends the program.
void CUpdateThread::Start() { m_thread = std::thread([this] { Run(); }); }

// The body of the download thread. It clears the cancel flag first, so that a cancel from an
// earlier run doesn't count for this one, then downloads and leaves the outcome in AppState before
// it tells the page.
void CUpdateThread::Run() {
  AppState& state = GetAppState();
  state.m_bUpdateCancelled = 0;
  state.m_bUpdateRunning = 1;
  CAutoUpdater* updater = state.m_pUpdater.get();
  FinalPageSink sink(m_pFinalPage);
  std::string setupPath;
  const int result = updater ? updater->DownloadUpdate(sink, state.m_bUpdateCancelled, setupPath) : UPDATE_NO_CONNECTION;
  // Whoever cancelled has already cleared m_bUpdateRunning, and the page may be in its destructor
  // waiting for this thread, so nothing more is stored or reported.
  if (state.m_bUpdateCancelled) return;
  state.m_bUpdateRunning = 0;
  // UPDATE_NOTHING is the success value of a download. A failure ends with the same flag as a
  // cancel; m_strSetupPath is written only when the download succeeded and gave a path.
  if (result != UPDATE_NOTHING || setupPath.empty())
    state.m_bUpdateCancelled = 1;  // nothing to install
  else
    state.m_strSetupPath = setupPath;
  CUpdateFinalPage* page = m_pFinalPage;
  QMetaObject::invokeMethod(page, [page, result] { page->DownloadEnded(result); }, Qt::QueuedConnection);
}

const DialogTemplate& CUpdateFinalPage::Template() {
  static const DialogTemplate t{
      IDD_UPDATE_FINAL,
      286,
      210,
      {
          BannerArea(IDC_FINAL_BANNER),
          BannerText(IDC_FINAL_BANNER_TEXT),
          SidePicture(),
          {IDC_FINAL_TITLE, DialogItemKind::Static, "Downloading files...", 88, 48, 194, 12},
          {IDC_FINAL_STATUS, DialogItemKind::Static, "Saving file:", 88, 70, 194, 10},
          {IDC_FINAL_SOURCE, DialogItemKind::Static, "", 88, 82, 194, 10},
          {-2, DialogItemKind::Static, "Time elapsed:", 88, 102, 56, 10},
          {IDC_FINAL_TIME, DialogItemKind::Static, "", 146, 102, 136, 10},
          {-3, DialogItemKind::Static, "Transfer rate:", 88, 116, 56, 10},
          {IDC_FINAL_RATE, DialogItemKind::Static, "", 146, 116, 136, 10},
          {IDC_FINAL_PROGRESS, DialogItemKind::Custom, "", 88, 136, 194, 12},
      }};
  return t;
}

CUpdateFinalPage::CUpdateFinalPage(CUpdatePropertySheet* sheet)
    : CPropertyPage(sheet, Template(), IDC_FINAL_BANNER, IDC_FINAL_BANNER_TEXT), m_startTimer(new QTimer(this)) {
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QString::number(IDC_FINAL_PROGRESS));
  m_progress->setTextVisible(false);
  // With a range of 0 to 0 Qt shows a busy bar, which stays until SetRange brings a size.
  m_progress->setRange(0, 0);
  m_progress->setValue(0);
  RescaleDialog(this, Template());
  m_startTimer->setSingleShot(true);
  m_startTimer->setInterval(kStartTimerMs);
  connect(m_startTimer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CUpdateFinalPage::~CUpdateFinalPage() {
  // A download still running when the wizard goes is stopped; the thread is waited for.
  if (m_pThread && m_pThread->Running() && GetAppState().m_bUpdateRunning) {
    // Has to come before the reset below, which joins the thread; otherwise the wait could last
    // for the rest of the download.
    GetAppState().m_bUpdateCancelled = 1;
    GetAppState().m_bUpdateRunning = 0;
  }
  // Done explicitly while the page is still whole, because the thread posts to it through the sink
  // until it ends.
  m_pThread.reset();
}

bool CUpdateFinalPage::OnInitDialog() {
  RescaleForDisplay(this, Template());
  for (int id : {IDC_FINAL_TITLE, IDC_FINAL_BANNER_TEXT})
    if (QWidget* w = dlgItem(this, id)) w->setFont(AppFont(LookFont::Bold16));
  m_pSheet->HideBack();
  return true;
}

// Next stays off for good on this page; DownloadEnded puts Finish in its place. The download
// starts a second later, from the timer.
bool CUpdateFinalPage::OnSetActive() {
  m_pSheet->EnableNext(false);
  m_progress->setValue(0);
  m_startTimer->start();
  return true;
}

void CUpdateFinalPage::OnTimer() {
  // The thread object is kept after the download has ended, so this holds for a finished download
  // too.
  if (m_pThread) return;  // a download runs once per wizard
  m_pThread = std::make_unique<CUpdateThread>();
  m_pThread->m_pFinalPage = this;
  m_pThread->m_pWizardSheet = m_pSheet;
  m_pThread->Start();
}

// With no download running the wizard closes without a question. After a Yes, Run returns without
// reporting, and the page's destructor waits for it. The flag is set even if the download ended
// while the question was open, so a Yes still counts as a cancel.
bool CUpdateFinalPage::OnQueryCancel() {
  AppState& state = GetAppState();
  if (!state.m_bUpdateRunning) return true;
  if (!AskAbort()) return false;
  state.m_bUpdateCancelled = 1;
  state.m_bUpdateRunning = 0;
  return true;
}

void CUpdateFinalPage::SetStatus(int stringId) { SetItemText(this, IDC_FINAL_STATUS, UiText(stringId)); }

void CUpdateFinalPage::SetSource(const QString& text) { SetItemText(this, IDC_FINAL_SOURCE, text); }

// QProgressBar takes int values, so a large size is scaled down by 1024 until it fits. For
// 5368709120 bytes the divisor becomes 1024 and the range 0 to 5242880; sizes up to INT_MAX keep a
// divisor of 1.
void CUpdateFinalPage::SetRange(uint64_t size, uint32_t) {
  m_nRangeDivisor = 1;
  while (size / m_nRangeDivisor > static_cast<uint64_t>(INT_MAX)) m_nRangeDivisor *= 1024;
  m_progress->setRange(0, static_cast<int>(size / m_nRangeDivisor));
  m_progress->setValue(0);
}

void CUpdateFinalPage::SetProgress(uint64_t received, const QString& timeText, const QString& rateText) {
  SetItemText(this, IDC_FINAL_TIME, timeText);
  SetItemText(this, IDC_FINAL_RATE, rateText);
  // Received bytes are scaled by the divisor from SetRange and capped at the maximum, in case more
  // arrives than was announced. While the maximum is 0 only the texts change and the bar stays
  // busy.
  if (m_progress->maximum() > 0)
    m_progress->setValue(static_cast<int>(std::min<uint64_t>(received / m_nRangeDivisor, m_progress->maximum())));
}

// Called through the event queue when Run has finished, but not after a cancel that Run has seen.
// On success the bar is filled, as the last progress report may have stopped short of the end.
void CUpdateFinalPage::DownloadEnded(int result) {
  if (result == UPDATE_NOTHING) m_progress->setValue(m_progress->maximum());
  // PSWIZB_BACK only enables the button, which HideBack has hidden and which stays hidden.
  m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
  // A failed download, whatever failed, is a connection that did not serve the setup.
  if (result == UPDATE_NO_CONNECTION || result == UPDATE_OPEN_FAILED || result == UPDATE_DOWNLOAD_FAILED)
    Tell(IDS_UPDATE_NO_CONNECTION);
}

// --- the sheet ---------------------------------------------------------------------------------

CUpdatePropertySheet::CUpdatePropertySheet(QWidget* parent) : CDialog(parent) {
  setWindowTitle(UiText(IDS_UPDATE_WIZARD_CAPTION));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->setSpacing(6);
  m_pages = new QStackedWidget(this);
  layout->addWidget(m_pages);
  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  layout->addWidget(rule);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 0, 8, 0);
  const auto button = [this](int id, int textId) {
    auto* b = new QPushButton(UiText(textId), this);
    b->setObjectName(QString::number(id));
    // Keeps Enter on the button made default with setDefault, whichever push button has the focus.
    b->setAutoDefault(false);
    return b;
  };
  m_back = button(ID_WIZBACK, IDS_UPDATE_BACK);
  m_next = button(ID_WIZNEXT, IDS_UPDATE_NEXT);
  m_finish = button(ID_WIZFINISH, IDS_UPDATE_FINISH);
  m_cancel = button(IDCANCEL, IDS_UPDATE_CANCEL);
  m_help = button(IDHELP, IDS_HELP);
  m_next->setDefault(true);
  // Finish and Next share one place in the row; SetWizardButtons swaps them.
  m_finish->hide();
  buttons->addStretch();
  for (QPushButton* b : {m_back, m_next, m_finish}) buttons->addWidget(b);
  buttons->addSpacing(8);
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_help);
  layout->addLayout(buttons);
  connect(m_back, &QPushButton::clicked, this, [this] { OnBack(); });
  connect(m_next, &QPushButton::clicked, this, [this] { OnNext(); });
  connect(m_finish, &QPushButton::clicked, this, [this] { EndDialog(IDOK); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  connect(m_help, &QPushButton::clicked, this, [] { OpenHelp(kUpdateHelpContext); });

  m_startPage = new CUpdateStartPage(this);
  m_processPage = new CUpdateProcessPage(this);
  m_finalPage = new CUpdateFinalPage(this);
  // The order here is the order of the wizard: index 0 is the start page, 1 the process page, 2
  // the final page. The pages were created without a parent and belong to the stack once added.
  for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{m_startPage, m_processPage, m_finalPage})
    m_pages->addWidget(page);
}

CUpdatePropertySheet::~CUpdatePropertySheet() = default;

// Null when AppState holds no updater, so callers have to test it.
CAutoUpdater* CUpdatePropertySheet::Updater() const { return GetAppState().m_pUpdater.get(); }

bool CUpdatePropertySheet::OnInitDialog() {
  // The frame and the banner picture over the pages' banners.
  auto* frame = new QFrame(this);
  frame->setObjectName(QString::number(IDC_SHEET_FRAME));
  frame->setFrameShape(QFrame::Box);
  frame->setGeometry(0, 0, 450, 416);
  // The frame covers the whole sheet, so mouse events have to pass through to the pages and
  // buttons under it.
  frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* picture = new QLabel(this);
  picture->setObjectName(QString::number(IDC_SHEET_BITMAP));
  picture->setGeometry(0, 0, 298, 24);
  SetStaticBitmap(picture, LoadResourceBitmap(IDB_UPDATE_BANNER));
  adjustSize();
  // The size of the sheet is known only after adjustSize, so the frame is fitted here. The picture
  // is raised last to lie above the frame.
  frame->setGeometry(0, 0, width(), height());
  frame->raise();
  picture->raise();
  SetActivePage(0);
  return true;
}

// Shows the page, initialises it on its first visit and then activates it, in that order, so
// OnSetActive can rely on what OnInitDialog set up. m_bInitDone is set before the call, so a
// nested call couldn't initialise the page twice. An index with no page changes nothing.
void CUpdatePropertySheet::SetActivePage(int index) {
  CPropertyPage* page = GetPage(index);
  if (!page) return;
  m_pages->setCurrentWidget(page);
  if (!page->m_bInitDone) {
    page->m_bInitDone = true;
    page->OnInitDialog();
  }
  page->OnSetActive();
}

int CUpdatePropertySheet::GetActiveIndex() const { return m_pages->currentIndex(); }

CPropertyPage* CUpdatePropertySheet::GetPage(int index) const {
  return qobject_cast<CPropertyPage*>(m_pages->widget(index));
}

// The page is asked first and may refuse by returning false. It is asked even on the first page,
// where no step back follows.
void CUpdatePropertySheet::OnBack() {
  CPropertyPage* page = GetPage(GetActiveIndex());
  if (page && page->OnWizardBack() && GetActiveIndex() > 0) SetActivePage(GetActiveIndex() - 1);
}

void CUpdatePropertySheet::OnNext() {
  CPropertyPage* page = GetPage(GetActiveIndex());
  // On the last page the index is 2, and 2 + 1 < 3 fails, so the wizard stays there.
  if (page && page->OnWizardNext() && GetActiveIndex() + 1 < m_pages->count()) SetActivePage(GetActiveIndex() + 1);
}

// The page decides whether the wizard may close; a false from OnQueryCancel leaves it open as it
// was.
void CUpdatePropertySheet::OnCancel() {
  CPropertyPage* page = GetPage(GetActiveIndex());
  if (!page || page->OnQueryCancel()) EndDialog(IDCANCEL);
}

// Sets all the step buttons from one set of flags. PSWIZB_BACK | PSWIZB_FINISH enables Back, shows
// and enables Finish as the default button, and hides and disables Next. A flag left out turns its
// button off.
void CUpdatePropertySheet::SetWizardButtons(int flags) {
  m_back->setEnabled((flags & PSWIZB_BACK) != 0);
  const bool finish = (flags & PSWIZB_FINISH) != 0;
  m_finish->setVisible(finish);
  m_finish->setEnabled(finish);
  m_next->setVisible(!finish);
  m_next->setEnabled((flags & PSWIZB_NEXT) != 0);
  (finish ? m_finish : m_next)->setDefault(true);
}

// These two change only whether a button can be pressed, not whether it is visible.
void CUpdatePropertySheet::EnableBack(bool on) { m_back->setEnabled(on); }
void CUpdatePropertySheet::EnableNext(bool on) { m_next->setEnabled(on); }
void CUpdatePropertySheet::HideBack() { m_back->hide(); }
