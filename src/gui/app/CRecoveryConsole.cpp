/*
 * Shows the results of a scan and lets the user search, mask, select, save and recover the entries
 * found. The constructor builds the controls and gathers pointers to them in m_views, which the
 * find and mask functions work on. OnInitDialog places and wires them, and its first timer tick
 * starts the scan as a modal dialog that reports back through the ResultsConsole methods near the
 * end. An event filter on the whole application keeps button states in step with the selection and
 * handles Esc, Ctrl and F3. The window is left through OnClose, OnHome or a failed load, and each
 * sets m_bEnded so that the filter stops acting.
 */
#include "app/CRecoveryConsole.h"

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>

#include "app/AppState.h"
#include "app/CAskforSaveLog.h"
#include "app/CLogViewer.h"
#include "app/CMorwindQuillonApp.h"
#include "app/CMorwindQuillonDlg.h"
#include "app/CScanProcess.h"
#include "base/StringTable.h"
#include "disc/ScanContext.h"
#include "platform/SessionLog.h"
#include "rawscan/HeaderFile.h"
#include "results/CEditFind.h"
#include "results/CFileFolderTree.h"
#include "results/CFileListCtrl.h"
#include "results/CFindDlg.h"
#include "results/MaskFind.h"
#include "results/SelectionStatus.h"
#include "save/RunRecover.h"
#include "save/SaveScanInfo.h"
#include "ui/CDragTitle.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/CXColorListCtrl.h"
#include "ui/UiStrings.h"

const DialogTemplate& CRecoveryConsole::Template() {
  using K = DialogItemKind;
  // Built by the lambda on the first call and kept for the life of the program, so the returned
  // reference stays valid for BuildDialog and RescaleForDisplay.
  static const DialogTemplate t = [] {
    DialogTemplate d{IDD_RECOVERY_CONSOLE, 520, 380, {}};
    auto& v = d.items;
    v.push_back(PixelItem(IDC_CON_TITLE, K::Custom, "", 81, 0, 631, 39));
    v.push_back(PixelItem(IDC_CON_DATA_GROUP, K::GroupBox, "Data Recovery", 5, 42, 770, 500));
    // The trailing false makes the control start hidden; the captions below pass their visible
    // flag in the same place.
    v.push_back(PixelItem(IDC_CON_F3_HINT, K::Static, "Press ' F3 ' to Find Next", 300, 60, 210, 18, false));
    v.push_back(PixelItem(IDC_CON_FIND_EDIT, K::Custom, "", 520, 57, 200, 21));
    v.push_back(PixelItem(IDC_CON_TREE, K::Custom, "", 12, 82, 250, 300));
    v.push_back(PixelItem(IDC_CON_LIST, K::Custom, "", 268, 82, 500, 300));
    v.push_back(PixelItem(IDC_CON_SUMMARY, K::Static, "", 12, 386, 380, 18));
    v.push_back(PixelItem(IDC_CON_MARKED, K::Static, "", 400, 386, 368, 18));
    v.push_back(PixelItem(IDC_CON_INFO_GROUP, K::GroupBox, "General Information", 12, 406, 250, 132));
    // The pane's seven rows: a label static and a value static each.
    for (int row = 0; row < int(std::size(kInfoPaneRows)); ++row) {
      // Rows are 16 pixels apart: row 0 starts at 422 and row 6 at 518, ending at 534, just inside
      // the group box, which ends at 538. An eighth row would need a taller box.
      v.push_back(PixelItem(kInfoPaneRows[row].label, K::Static, "", 18, 422 + row * 16, 120, 16));
      v.push_back(PixelItem(kInfoPaneRows[row].value, K::Static, "", 140, 422 + row * 16, 118, 16));
    }
    v.push_back(PixelItem(IDC_CON_PREVIEW_FRAME, K::Frame, "", 268, 410, 500, 128));
    v.push_back(PixelItem(IDC_CON_PREVIEW_PICTURE, K::Picture, "", 290, 430, 48, 48));
    v.push_back(PixelItem(IDC_CON_PREVIEW_HINT, K::Static, "Just click the file to preview", 346, 418, 416, 88, true, true));
    v.push_back(PixelItem(IDC_CON_PREVIEW_LIST_LINK, K::Static, "List of available previews", 600, 516, 160, 18));
    v.push_back(PixelItem(IDC_CON_TABLE_LABEL, K::Static, "Select MDF Table:", 276, 414, 130, 18, false));
    v.push_back(PixelItem(IDC_CON_TABLE_COMBO, K::ComboBox, "", 410, 412, 200, 22, false));
    v.push_back(PixelItem(IDC_CON_FILTER_LABEL, K::Static, "Filter", 150, 598, 40, 14, false));
    v.push_back(PixelItem(IDC_CON_FILTER, K::PushButton, "Filter", 150, 550, 48, 40, false));
    // Each caption is centred under its button (x and width of the button).
    const struct {
      int id;
      const char* text;
      int x, w;
      bool visible;
    } captions[] = {
        {IDC_CON_CAPTION_HELP, "Help", 5, 48, true},          {IDC_CON_CAPTION_HOME, "Home", 130, 48, false},
        {IDC_CON_CAPTION_BACK, "Back", 70, 48, true},         {IDC_CON_CAPTION_FIND, "Find", 748, 22, false},
        {IDC_CON_CAPTION_MASK, "Mask", 460, 48, true},        {IDC_CON_CAPTION_SELECT_ALL, "Select All", 540, 48, true},
        {IDC_CON_CAPTION_UNSELECT_ALL, "Unselect All", 620, 48, true},
        {IDC_CON_CAPTION_RECOVER, "Recover", 700, 65, true},  {IDC_CON_CAPTION_UNMASK, "Unmask", 460, 48, false},
        {IDC_CON_CAPTION_SAVE_SCAN, "Save Scan", 380, 48, true},
    };
    for (const auto& c : captions) {
      // The caption is up to 76 pixels wide, but it must not start left of the window edge. Back
      // (x 70, w 48) has its centre at 94 and runs from 56 to 132. Help (x 5, w 48) has its centre
      // at 29, so half shrinks to 29 and the caption runs from 0 to 58.
      const int centre = c.x + c.w / 2;
      const int half = std::min(38, centre);
      v.push_back(PixelItem(c.id, K::Static, c.text, centre - half, 600, 2 * half, 14, c.visible));
    }
    return d;
  }();
  return t;
}

CRecoveryConsole::CRecoveryConsole(QWidget* parent) : CDialog(parent) {
  // The title, tree, list, buttons and find box are created before BuildDialog runs. Those set up
  // here carry their control number as object name, the same number their Custom items have in the
  // template.
  m_title = new CDragTitle(this);
  m_title->setObjectName(QString::number(IDC_CON_TITLE));
  m_tree = new CFileFolderTree(this);
  m_tree->setObjectName(QString::number(IDC_CON_TREE));
  m_list = new CFileListCtrl(this);
  m_list->setObjectName(QString::number(IDC_CON_LIST));
  m_list->SetTree(m_tree);
  // Both handlers capture the console itself. That holds because the list is a child of the
  // console and goes with it.
  m_list->SetRecoverFlow([this] { OnRecover(); });
  m_list->SetFileClickHandler([this](int row) { OnClickFileList(row); });
  m_btnHelp = NewBitmapButton(this, IDC_CON_HELP);
  m_btnHome = NewBitmapButton(this, IDC_CON_HOME);
  m_btnBack = NewBitmapButton(this, IDC_CON_BACK);
  m_btnRecover = NewBitmapButton(this, IDC_CON_RECOVER);
  m_btnFind = NewBitmapButton(this, IDC_CON_FIND);
  m_btnMask = NewBitmapButton(this, IDC_CON_MASK);
  m_btnUnmask = NewBitmapButton(this, IDC_CON_UNMASK);
  m_btnSelectAll = NewBitmapButton(this, IDC_CON_SELECT_ALL);
  m_btnUnselectAll = NewBitmapButton(this, IDC_CON_UNSELECT_ALL);
  m_btnFindNext = NewBitmapButton(this, IDC_CON_FIND_NEXT);
  m_btnSaveScan = NewBitmapButton(this, IDC_CON_SAVE_SCAN);
  m_btnInfo = NewBitmapButton(this, IDC_CON_INFO);
  m_btnMinimize = NewBitmapButton(this, IDC_CON_MINIMIZE);
  m_btnClose = NewBitmapButton(this, IDC_CON_CLOSE);
  m_btnSettings = NewBitmapButton(this, IDC_CON_SETTINGS);
  m_btnLogViewer = NewBitmapButton(this, IDC_CON_LOG_VIEWER);
  m_btnQuickFind = NewBitmapButton(this, IDC_CON_QUICK_FIND);
  m_editFind = new CEditFind(this);
  m_editFind->setObjectName(QString::number(IDC_CON_FIND_EDIT));
  BuildDialog(this, Template());
  m_tree->SetConsole(this);
  CMorwindQuillonApp* theApp = AfxGetApp();
  // ConsoleViews only borrows these pointers. Members that are filled in one by one below come
  // after BuildDialog, since the labels are looked up by control number and must exist by then.
  m_views = ConsoleViews{this, &GetAppState().m_session, m_tree, m_list};
  m_views.editFind = m_editFind;
  // This is the address of the application's find dialog pointer, not the dialog. The dialog is
  // created and deleted while the console is open, and going through the slot lets m_views and the
  // find box see the current one. It is null when there is no application object.
  m_views.findDialog = theApp ? &theApp->m_pFindDlg : nullptr;
  m_views.back = m_btnBack;
  m_views.find = m_btnFind;
  m_views.selectAll = m_btnSelectAll;
  m_views.saveScan = m_btnSaveScan;
  m_views.close = m_btnClose;
  m_views.mask = m_btnMask;
  m_views.unmask = m_btnUnmask;
  m_views.quickFind = m_btnQuickFind;
  m_views.findNext = m_btnFindNext;
  m_views.summary = dlgItem<QLabel>(this, IDC_CON_SUMMARY);
  m_views.marked = dlgItem<QLabel>(this, IDC_CON_MARKED);
  m_views.f3Hint = dlgItem(this, IDC_CON_F3_HINT);
  m_editFind->SetFindDialogSlot(m_views.findDialog);
  InstallEscFilter(this);
  // A filter on qApp sees the events of every object in the program's GUI thread, so eventFilter
  // has to sort out with OwnsObject which ones concern this console.
  qApp->installEventFilter(this);
  if (CMorwindQuillonApp* app = AfxGetApp()) app->m_pConsole = this;
}

// Undoes what the constructor registered outside this object. The application's console pointer is
// cleared only if it still names this console, so one that has registered since is left alone. The
// find dialog pointer is cleared when the dialog is a child of this console, because Qt deletes
// children after this body and the pointer would dangle.
CRecoveryConsole::~CRecoveryConsole() {
  if (qApp) qApp->removeEventFilter(this);
  if (m_nTimerId) killTimer(m_nTimerId);
  if (m_tree) m_tree->SetConsole(nullptr);
  if (CMorwindQuillonApp* app = AfxGetApp(); app && app->m_pConsole == this) app->m_pConsole = nullptr;
  // A find dialog of this console goes with it.
  if (CMorwindQuillonApp* app = AfxGetApp(); app && app->m_pFindDlg && app->m_pFindDlg->parent() == this)
    app->m_pFindDlg = nullptr;
}

// Sets up the window in its state before the scan: geometry first, then the connections, fonts and
// preview area, and last the timer. Buttons that need results are disabled here and come to life
// once there is something to act on.
bool CRecoveryConsole::OnInitDialog() {
  CDialog::OnInitDialog();
  AppState& state = GetAppState();
  // 1
  RescaleForDisplay(this, Template());
  if (const QPixmap icon = LoadResourceBitmap(306); !icon.isNull()) setWindowIcon(QIcon(icon));
  // 2
  if (auto* group = dlgItem<QGroupBox>(this, IDC_CON_DATA_GROUP)) group->setTitle(UiText(IDS_CON_DATA_RECOVERY));
  setWindowTitle(UiText(IDS_CON_DATA_RECOVERY) + QStringLiteral(" - ") + UiText(IDS_PRODUCT_NAME));
  // 3
  PlaceBitmapButtons({
      {m_btnHelp, 196, 48, 48, 5, 550, 0},         {m_btnBack, 227, 48, 48, 70, 550, 0},
      {m_btnMask, 253, 48, 48, 460, 550, 0},       {m_btnUnmask, 294, 48, 48, 460, 550, 0},
      {m_btnSelectAll, 251, 48, 48, 540, 550, 0},  {m_btnUnselectAll, 255, 48, 48, 620, 550, 0},
      {m_btnSaveScan, 257, 48, 48, 380, 550, 0},   {m_btnRecover, 231, 65, 54, 700, 549, 0},
      {m_btnFind, 252, 22, 21, 748, 57, 0},        {m_btnFindNext, 362, 22, 21, 726, 57, 0},
      {m_btnQuickFind, 362, 22, 21, 726, 57, 0},   {m_btnInfo, 193, 27, 39, 0, 0, IDS_ABOUT_MENU},
      {m_btnSettings, 217, 27, 39, 27, 0, IDS_TIP_SETTINGS},
      {m_btnLogViewer, 282, 27, 39, 54, 0, IDS_TIP_VIEW_LOG},
      {m_btnMinimize, 194, 33, 39, 712, 0, IDS_TIP_MINIMIZE},
      {m_btnClose, 192, 35, 39, 745, 0, IDS_TIP_CLOSE},
  });
  // Home has no strip of its own and its caption stays hidden: Back stands for both.
  m_btnHome->hide();
  SetStaticBitmap(m_title, LoadResourceBitmap(1292));
  m_title->setGeometry(81, 0, 631, 39);
  m_btnUnselectAll->EnableButton(false);
  // Find Next and Quick Find lie at the same spot (726, 57), as Mask and Unmask do at (460, 550).
  // Exactly one of each pair may be shown, so code that shows one has to hide the other.
  m_btnFindNext->hide();

  connect(m_btnBack, &QAbstractButton::clicked, this, [this] { OnHome(); });
  connect(m_btnHome, &QAbstractButton::clicked, this, [this] { OnHome(); });
  connect(m_btnFind, &QAbstractButton::clicked, this, [this] { OnFind(); });
  connect(m_btnMask, &QAbstractButton::clicked, this, [this] { OnMask(); });
  connect(m_btnUnmask, &QAbstractButton::clicked, this, [this] { OnUnmask(); });
  connect(m_btnSelectAll, &QAbstractButton::clicked, this, [this] { OnSelectAll(); });
  connect(m_btnUnselectAll, &QAbstractButton::clicked, this, [this] { OnUnselectAll(); });
  connect(m_btnSaveScan, &QAbstractButton::clicked, this, [this] { OnSaveScanInfo(); });
  connect(m_btnRecover, &QAbstractButton::clicked, this, [this] { OnRecover(); });
  connect(m_btnInfo, &QAbstractButton::clicked, this, [this] { RunAboutBox(this); });
  connect(m_btnSettings, &QAbstractButton::clicked, this, [this] { RunSettingsDialog(this); });
  connect(m_btnMinimize, &QAbstractButton::clicked, this, [this] { showMinimized(); });
  connect(m_btnClose, &QAbstractButton::clicked, this, [this] { OnClose(); });
  connect(m_btnLogViewer, &QAbstractButton::clicked, this, [this] {
    CLogViewer viewer(this);
    viewer.DoModal();
  });
  connect(m_btnHelp, &QAbstractButton::clicked, this, [this] { OnHelp(); });
  connect(m_btnFindNext, &QAbstractButton::clicked, this, [this] { OnFindNext(); });
  connect(m_btnQuickFind, &QAbstractButton::clicked, this, [this] { OnQuickFind(); });

  // 4: the quick-find box with its cue, and the fonts.
  // (CEditFind: at most 250 characters, the cue in the italic font.)
  if (m_editFind) m_editFind->SetEnterHandler([this](const QString& text) { RunQuickFind(m_views, text); });
  for (int id : {IDC_CON_F3_HINT, IDC_CON_CAPTION_HELP, IDC_CON_CAPTION_HOME, IDC_CON_CAPTION_BACK,
                 IDC_CON_CAPTION_FIND, IDC_CON_CAPTION_MASK, IDC_CON_CAPTION_SELECT_ALL,
                 IDC_CON_CAPTION_UNSELECT_ALL, IDC_CON_CAPTION_RECOVER, IDC_CON_CAPTION_UNMASK,
                 IDC_CON_CAPTION_SAVE_SCAN, IDC_CON_FILTER_LABEL, IDC_CON_TABLE_LABEL})
    if (QWidget* w = dlgItem(this, id)) {
      w->setFont(AppFont(LookFont::Bold14));
      // The range test relies on the caption numbers lying between Help and Save Scan. A new
      // caption numbered outside that range would get the font but not the centring.
      if (auto* l = qobject_cast<QLabel*>(w); l && id >= IDC_CON_CAPTION_HELP && id <= IDC_CON_CAPTION_SAVE_SCAN)
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
  if (QWidget* w = dlgItem(this, IDC_CON_DATA_GROUP)) w->setFont(AppFont(LookFont::Bold16));
  if (auto* hint = dlgItem<QLabel>(this, IDC_CON_PREVIEW_HINT)) {
    hint->setFont(AppFont(LookFont::Bold32));
    QPalette pal = hint->palette();
    pal.setColor(QPalette::WindowText, QColor(31, 94, 0));
    hint->setPalette(pal);
  }
  if (auto* link = dlgItem<QLabel>(this, IDC_CON_PREVIEW_LIST_LINK)) {
    ShowAsLink(link);
    link->installEventFilter(this);
  }
  SetStaticBitmap(dlgItem(this, IDC_CON_PREVIEW_PICTURE), LoadResourceBitmap(176));

  // 5: the preview area.
  if (QWidget* frame = dlgItem(this, IDC_CON_PREVIEW_FRAME)) {
    const QRect r = frame->geometry();
    // The right and bottom edges are computed from width and height because QRect::right() is one
    // less than left plus width. At template size the frame starts at 268 and is 500 wide, which
    // gives 768 here where right() would give 767.
    state.m_rcPreview = AppRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  }
  m_list->SetPreviewLoader([this] { LoadPreview(); });
  // 6
  if (QWidget* w = dlgItem(this, IDC_CON_CAPTION_MASK)) w->show();
  if (QWidget* w = dlgItem(this, IDC_CON_CAPTION_UNMASK)) w->hide();
  m_btnMask->show();
  m_btnUnmask->hide();
  // OnHome sets this flag on the way out; a new console starts with it cleared.
  state.m_bKeepMainHidden = 0;

  // 7, 8: the tree and the list draw their own images, check boxes and columns.

  // 9: disabled until the scan ends.
  for (CXBitmapButton* b : {m_btnSaveScan, m_btnFind, m_btnMask, m_btnSelectAll, m_btnRecover, m_btnUnselectAll,
                            m_btnHelp, m_btnBack})
    b->EnableButton(false);
  if (m_editFind) m_editFind->setEnabled(false);
  // 10
  m_nTimerId = startTimer(200);
  return true;
}

void CRecoveryConsole::timerEvent(QTimerEvent* e) {
  if (e->timerId() != m_nTimerId) return CDialog::timerEvent(e);
  // The flag is set and the timer killed before RunScan, since the scan dialog runs a nested event
  // loop in which a live timer would fire again and start a second scan.
  if (m_bFirstTickDone) return;
  m_bFirstTickDone = 1;
  killTimer(m_nTimerId);
  m_nTimerId = 0;
  RunScan();
}

// Blocks until the scan dialog closes. While it is open, results arrive through the ResultsConsole
// methods of this object. A worker stored in m_scanWorker replaces the dialog's own.
void CRecoveryConsole::RunScan() {
  ++m_nScanRuns;
  CScanProcess scan(this);
  scan.SetResultsConsole(this);
  if (m_scanWorker) scan.SetWorker(m_scanWorker);
  scan.DoModal();
}

int CRecoveryConsole::Ask(int stringId, int kind) {
  CMessageBox box(UiText(stringId), IDB_MSG_QUESTION, kind);
  return box.DoModal();
}

// --- the message filter ---------------------------------------------------------------------------

bool CRecoveryConsole::OwnsObject(QObject* o) const {
  // Walks up the parent chain, so the console itself counts, as do controls nested at any depth
  // and dialogs that have it as their parent.
  for (; o; o = o->parent())
    if (o == this) return true;
  return false;
}

bool CRecoveryConsole::eventFilter(QObject* watched, QEvent* e) {
  // Once m_bEnded is set the rules must stay out of the way: the entries may already be freed, and
  // a second pass could end the dialog or name a successor again.
  if (!m_bEnded && OwnsObject(watched) && FilterEvent(watched, e)) return true;
  if (e->type() == QEvent::MouseButtonRelease && watched == dlgItem(this, IDC_CON_PREVIEW_LIST_LINK) &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    OnPreviewHelp();
    return true;
  }
  return CDialog::eventFilter(watched, e);
}

// Returns true to swallow the event and false to let it go on to its control. Timer and repaint
// events only trigger the standing rules and are passed on.
bool CRecoveryConsole::FilterEvent(QObject* watched, QEvent* e) {
  const QEvent::Type type = e->type();
  const bool input = type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride ||
                     type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                     type == QEvent::MouseButtonDblClick || type == QEvent::Wheel;
  // The rules run once per event the console's loop dispatches; the quick-find state, the
  // selection buttons, the failed-load return and the temporary-file retry do not depend on
  // which control it was for.
  if (input || type == QEvent::Timer || type == QEvent::UpdateRequest) ApplyStandingRules();
  // ApplyStandingRules may just have ended the console after a failed load, so the flag is tested
  // again before any key is acted on.
  if (m_bEnded) return false;
  if (!input) return false;
  // 2: Esc does nothing; while Ctrl is held, keys and the mouse do nothing.
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(e);
    // ShortcutOverride is caught along with press and release because Qt sends it ahead of the key
    // press to look for shortcuts.
    if (key->key() == Qt::Key_Escape) return true;
  }
  // The keyboard is asked for its present state, and the next line looks at the modifiers stored
  // in the event. Either one is enough to block it, which also covers events that were queued or
  // sent by code while the key was up.
  if (QApplication::queryKeyboardModifiers() & Qt::ControlModifier) return true;
  if (auto* in = dynamic_cast<QInputEvent*>(e); in && (in->modifiers() & Qt::ControlModifier)) return true;
  // 3: F3 finds again.
  if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F3) {
    CMorwindQuillonApp* app = AfxGetApp();
    AppState& state = GetAppState();
    // Finding again needs both an existing find dialog and results. Without them F3 is still
    // swallowed but does nothing. F3 passes 0 to FindAgain and Shift+F3 passes 1.
    if (app && app->m_pFindDlg && state.m_session.m_bHasResults) {
      if (state.m_bFindActive) {
        FindAgain(m_views, (static_cast<QKeyEvent*>(e)->modifiers() & Qt::ShiftModifier) ? 1 : 0);
      } else {
        CMessageBox box(UiText(IDS_CON_NO_MORE_ENTRIES), IDB_MSG_INFO, MSGBOX_OK);
        box.DoModal();
        if (QWidget* hint = dlgItem(this, IDC_CON_F3_HINT)) hint->hide();
        m_btnQuickFind->show();
        m_btnFindNext->hide();
      }
    }
    return true;
  }
  (void)watched;
  return false;
}

// Brings the buttons in line with the find text and the selection, then deals with a failed load
// and a leftover temporary file. It runs very often, repaints included, so each button is changed
// only when its state differs; otherwise a repaint caused here could set off the next pass.
void CRecoveryConsole::ApplyStandingRules() {
  AppState& state = GetAppState();
  // 1: ">" only with a text to find.
  if (m_editFind) {
    const QString text = m_editFind->text().trimmed();
    // The cue counts as no text, because it can be what the box returns when the user has typed
    // nothing. Emptying the box also brings Quick Find back in place of Find Next, so the next
    // search starts afresh.
    if (text.isEmpty() || text == UiText(IDS_CON_SEARCH_CUE)) {
      if (m_btnQuickFind->IsButtonEnabled()) m_btnQuickFind->EnableButton(false);
      if (m_btnFindNext->isVisible() || m_btnQuickFind->isHidden()) {
        m_btnQuickFind->show();
        m_btnFindNext->hide();
      }
    } else if (!m_btnQuickFind->IsButtonEnabled()) {
      m_btnQuickFind->EnableButton(true);
    }
  }
  // 4: Unselect All and Recover follow the marked folders and files.
  const SelectionCounters& marked = m_tree->Store().Selection();
  // Both counts must be above zero. These two lines run on nearly every event, so they override
  // whatever a command or UpdateSelectionButtons set if the counters disagree.
  const bool any = marked.m_nMarkedFolders != 0 && marked.m_nMarkedFiles != 0;
  if (m_btnUnselectAll->IsButtonEnabled() != any) m_btnUnselectAll->EnableButton(any);
  if (m_btnRecover->IsButtonEnabled() != any) m_btnRecover->EnableButton(any);
  // 5: a failed scan-information load returns to the main window on the Resume tab.
  if (state.m_session.m_bScanInfoLoadOk == 0) {
    // Set back to 1 at once, so that the failure is handled a single time and does not also end
    // the next console.
    state.m_session.m_bScanInfoLoadOk = 1;
    m_bEnded = true;
    EndDialog(IDOK);
    state.m_nCurrentTab = TAB_RESUME_RECOVERY;
    RequestNextWindow(NextWindow::Main);
    return;
  }
  // 6: a preview's temporary file that could not be deleted is tried again.
  if (state.m_bTempCopyDeleted == 0) {
    // An empty name, a successful delete and a file that is already gone all count as done. Any
    // other error leaves the flag at 0 and the name in place, so the next event tries again. The
    // empty test comes first and keeps unlink from being called without a name.
    if (state.m_strPendingTempFile.empty() || ::unlink(state.m_strPendingTempFile.c_str()) == 0 ||
        errno == ENOENT) {
      state.m_bTempCopyDeleted = 1;
      state.m_strPendingTempFile.clear();
    }
  }
}

// --- Close, Back / Home ---------------------------------------------------------------------------

void CRecoveryConsole::OnCancel() {
  AppState& state = GetAppState();
  state.m_bShowPreviewHint = 1;
  ClosePreview();
  // The preview is closed even when the session is busy, but the request to leave is then dropped
  // and has to be repeated.
  if (state.m_session.m_bBusy) return;
  OnClose();
}

// Asks what the state calls for and then ends the program. With the scan saved it only asks
// whether to exit. Unsaved, it offers to save if there are results or the source is not optical;
// an optical source without results closes with no question. Cancel keeps the console open.
void CRecoveryConsole::OnClose() {
  AppState& state = GetAppState();
  // 1
  state.m_bShowPreviewHint = 1;
  ClosePreview();
  // 2, 3
  if (state.m_session.m_bScanInfoSaved) {
    if (Ask(IDS_CON_EXIT_ASK, MSGBOX_YESNO) != IDYES) return;
  } else {
    // Set to 1 before the save and handed to it by OnSaveScanInfo. The exit goes on only if it is
    // still non-zero afterwards, so a save that clears it keeps the console and its results open.
    m_bProceed = 1;
    if (state.m_session.m_bHasResults || !state.m_session.m_bOpticalSource) {
      const int answer =
          Ask(state.m_session.m_bOpticalSource ? IDS_CON_SAVE_OPTICAL_ASK : IDS_CON_SAVE_VOLUME_ASK, MSGBOX_YESNOCANCEL);
      if (answer != IDYES && answer != IDNO) return;
      if (answer == IDYES) OnSaveScanInfo();
    }
    if (!m_bProceed) return;
  }
  EndProgram();
}

// The scan state is released first and the views are emptied after the log question. Naming None
// as successor clears any earlier request, and the quit message ends the event loops, which is why
// EndDialog is not called here.
void CRecoveryConsole::EndProgram() {
  AppState& state = GetAppState();
  // 4
  ReleaseScanState(state);
  state.m_session.m_bScanInfoSaved = 0;
  AskSaveLog();
  CloseViews();
  m_bEnded = true;
  RequestNextWindow(NextWindow::None);
  PostQuitMessage(0);
}

// Returns to the main window. It differs from OnClose in three ways: a saved scan leaves without a
// question, the save question has no Cancel, so any answer but Yes leaves without saving, and the
// scan context is not released here.
void CRecoveryConsole::OnHome() {
  AppState& state = GetAppState();
  // 1
  state.m_bShowPreviewHint = 1;
  ClosePreview();
  // 2
  if (!state.m_session.m_bScanInfoSaved) {
    m_bProceed = 1;
    if (state.m_session.m_bHasResults || !state.m_session.m_bOpticalSource) {
      if (Ask(state.m_session.m_bOpticalSource ? IDS_CON_SAVE_OPTICAL_ASK : IDS_CON_SAVE_VOLUME_ASK, MSGBOX_YESNO) == IDYES)
        OnSaveScanInfo();
    }
    if (!m_bProceed) return;
  }
  // 3
  state.m_bKeepMainHidden = 1;
  state.m_session.m_bScanInfoSaved = 0;
  FreeEnabledHeaders();
  // 4
  CloseViews();
  m_bEnded = true;
  // CloseViews and m_bEnded come before this, so events still delivered while the modal run ends
  // find empty views and a filter that no longer acts.
  EndDialog(IDOK);
  m_tree->Store().Selection().Clear();
  // 5: a new main window follows (with m_nCurrentTab as it was left).
  RequestNextWindow(NextWindow::Main);
}

// Shared by both ways out. The tree's entries and the list's rows are emptied together, so no row
// is left referring to a freed entry, and m_bHasResults at 0 turns the find commands into no-ops.
void CRecoveryConsole::CloseViews() {
  if (m_tree) m_tree->Store().FreeEntries();
  GetAppState().m_session.m_bHasResults = 0;
  if (m_list) m_list->Model().SetRows({});
  GetAppState().m_pUnmaskedList.reset();
  DeleteFindDialog(m_views);
}

// --- commands --------------------------------------------------------------------------------------


void CRecoveryConsole::ShowFolder(int64_t id) {
  // Can be called from any thread. AutoConnection runs the call at once on the console's own
  // thread and queues it otherwise, because widgets may only be touched on the GUI thread. A
  // queued call is dropped if the console is destroyed first. The methods below work the same way.
  QMetaObject::invokeMethod(this, [this, id] { m_list->ShowFolder(id); }, Qt::AutoConnection);
}

void CRecoveryConsole::SetAllRowsCheck(uint8_t state) {
  QMetaObject::invokeMethod(this, [this, state] { m_list->SetAllRowsCheck(state); }, Qt::AutoConnection);
}

void CRecoveryConsole::SetRowCheckByFileId(int64_t id, uint8_t state) {
  QMetaObject::invokeMethod(this, [this, id, state] { m_list->SetRowCheckByFileId(id, state); },
                            Qt::AutoConnection);
}

void CRecoveryConsole::RenameListRow(int64_t id, const std::u16string&) {
  // The new name is not passed on; the list gets only the id of the row to refresh.
  QMetaObject::invokeMethod(this, [this, id] { m_list->RenameListRow(id); }, Qt::AutoConnection);
}

void CRecoveryConsole::OnFind() {
  GetAppState().m_bShowPreviewHint = 1;
  ClosePreview();
  RunFindDialog(m_views);
}

void CRecoveryConsole::OnMask() {
  GetAppState().m_bShowPreviewHint = 1;
  ClosePreview();
  // The selection is cleared before the mask dialog opens, so it stays cleared even if the user
  // cancels. The Mask and Unmask buttons change places only on OK.
  OnUnselectAll();
  if (RunFileMask(m_views) == IDOK) {
    if (QWidget* w = dlgItem(this, IDC_CON_CAPTION_MASK)) w->hide();
    if (QWidget* w = dlgItem(this, IDC_CON_CAPTION_UNMASK)) w->show();
    m_btnMask->hide();
    m_btnUnmask->show();
  }
}

void CRecoveryConsole::OnUnmask() {
  AppState& state = GetAppState();
  state.m_bShowPreviewHint = 1;
  ClosePreview();
  OnUnselectAll();
  // Runs after the selection has been cleared, and the summary line is then put back from the text
  // kept in the application state.
  StartUnmask(m_views);
  if (QWidget* w = dlgItem(this, IDC_CON_CAPTION_MASK)) w->show();
  if (QWidget* w = dlgItem(this, IDC_CON_CAPTION_UNMASK)) w->hide();
  m_btnMask->show();
  m_btnUnmask->hide();
  if (auto* summary = dlgItem<QLabel>(this, IDC_CON_SUMMARY))
    summary->setText(QString::fromStdString(state.m_strSummaryText));
  m_btnSelectAll->EnableButton(true);
  m_btnUnselectAll->EnableButton(false);
}

// Marks everything in three places that must agree: the entry store, the visible list rows and the
// counters. Value 2 marks and value 1 unmarks, with id 0 as the starting point for the whole tree.
void CRecoveryConsole::OnSelectAll() {
  AppState& state = GetAppState();
  state.m_bShowPreviewHint = 1;
  ClosePreview();
  FoundEntryStore& store = m_tree->Store();
  store.SetSubtreeCheck(0, 2);
  m_list->SetAllRowsCheck(2);
  ScanTotals totals;
  // The counters are taken over from the scan's totals. Without a scan context they keep their
  // previous values. This has to come before ShowMarkedStatus, which shows them, and it feeds the
  // standing rules: with 120 files but 0 folders, the next event would turn Recover off again.
  if (GetScanTotals(totals)) {
    store.Selection().m_nMarkedFolders = totals.folderCount;
    store.Selection().m_nMarkedFiles = totals.fileCount;
    store.Selection().m_nMarkedBytes = totals.totalBytes;
  }
  ShowMarkedStatus(*this, store.Selection());
  m_btnSelectAll->EnableButton(false);
  m_btnUnselectAll->EnableButton(true);
  m_btnRecover->EnableButton(true);
}

// The reverse of OnSelectAll, also used by OnMask and OnUnmask to start from an empty selection.
// The counters are cleared before the status line is drawn from them.
void CRecoveryConsole::OnUnselectAll() {
  AppState& state = GetAppState();
  state.m_bShowPreviewHint = 1;
  ClosePreview();
  FoundEntryStore& store = m_tree->Store();
  store.SetSubtreeCheck(0, 1);
  m_list->SetAllRowsCheck(1);
  store.Selection().Clear();
  // The marked form, now 0.00 bytes in 0 files and 0 folders.
  ShowMarkedStatus(*this, store.Selection());
  m_btnSelectAll->EnableButton(true);
  m_btnUnselectAll->EnableButton(false);
  m_btnRecover->EnableButton(false);
}

void CRecoveryConsole::OnSaveScanInfo() {
  GetAppState().m_bShowPreviewHint = 1;
  ClosePreview();
  // Saved once (or loaded from a file): nothing more to save.
  if (GetAppState().m_session.m_bScanInfoSaved) return;
  // m_bProceed goes along so that the save can tell OnClose or OnHome whether to carry on leaving;
  // when Save Scan is clicked on its own, nothing here reads it.
  RunSaveScanInfo(this, GetAppState().m_session, m_bProceed);
}

void CRecoveryConsole::OnRecover() {
  GetAppState().m_bShowPreviewHint = 1;
  ClosePreview();
  // Reached from the Recover button and from the list's own recover flow. The console is passed
  // twice, as the parent window and as the object that answers for the results.
  RunRecover(this, GetAppState().m_session, this);
}

// Three cases: without a find dialog the button gives way to Quick Find; with an active search it
// looks for the next match; with a finished search it says so, hides the F3 hint and deletes the
// find dialog, so the next search begins anew.
void CRecoveryConsole::OnFindNext() {
  CMorwindQuillonApp* app = AfxGetApp();
  AppState& state = GetAppState();
  if (!app || !app->m_pFindDlg) {
    m_btnFindNext->EnableButton(false);
    m_btnQuickFind->show();
    m_btnFindNext->hide();
    return;
  }
  if (!state.m_session.m_bHasResults) return;
  if (state.m_bFindActive) {
    FindAgain(m_views, 0);
    return;
  }
  CMessageBox box(UiText(IDS_CON_NO_MORE_ENTRIES), IDB_MSG_INFO, MSGBOX_OK);
  box.DoModal();
  if (QWidget* hint = dlgItem(this, IDC_CON_F3_HINT)) hint->hide();
  m_btnFindNext->EnableButton(false);
  m_btnFindNext->hide();
  m_btnQuickFind->show();
  DeleteFindDialog(m_views);
}

void CRecoveryConsole::OnQuickFind() {
  if (!m_editFind) return;
  // Trimmed in the same way as in ApplyStandingRules, so the text searched for is the one that
  // enabled the button.
  RunQuickFind(m_views, m_editFind->text().trimmed());
}

void CRecoveryConsole::OnHelp() { OpenHelp(kConsoleHelpContext); }
void CRecoveryConsole::OnPreviewHelp() { OpenHelp(kPreviewListHelpContext); }

void CRecoveryConsole::OnAddFoundEntry(const FoundEntry& entry, const std::u16string& name) {
  // Called directly on the caller's thread, without the hop that ShowFolder and its neighbours
  // make.
  m_tree->AddFoundEntry(entry, name);
}

void CRecoveryConsole::OnResetResultsTree(int lParam) { m_tree->ResetResultsTree(lParam); }

// The leading :: is needed because the member has the same name as the free function and would
// hide it.
void CRecoveryConsole::StartMaskRoot() { ::StartMaskRoot(m_views); }

// --- ResultsConsole ------------------------------------------------------------------------------------

bool CRecoveryConsole::GetScanTotals(ScanTotals& totals) {
  const ScanContext* context = GetAppState().m_session.m_pScanContext.get();
  // With no scan context the caller's totals are left untouched, so they may be used only when the
  // result is true.
  if (!context) return false;
  totals.entryCount = context->entryCount;
  totals.folderCount = context->folderCount;
  totals.fileCount = context->fileCount;
  totals.totalBytes = context->totalBytes;
  return true;
}

void CRecoveryConsole::SetMarkedStatus(const std::string& text) {
  // Converted and captured by value, because a queued call may run after the caller's string is
  // gone.
  const QString shown = QString::fromStdString(text);
  QMetaObject::invokeMethod(
      this,
      [this, shown] {
        if (auto* l = dlgItem<QLabel>(this, IDC_CON_MARKED)) l->setText(shown);
      },
      Qt::AutoConnection);
}

// Kept at once: the scan thread takes it as the summary right after asking for it.
void CRecoveryConsole::SetStatusText(const std::string& text) { GetAppState().m_strStatusText = text; }

void CRecoveryConsole::SetScanDialogStatus(const std::string& text) {
  // Any thread: the scan dialog shows the totals line with its next refresh.
  CMorwindQuillonApp* app = AfxGetApp();
  // Without an application object or an open scan dialog the text is simply dropped.
  if (CScanProcess* dlg = app ? app->m_pScanDlg : nullptr) dlg->SetTotalsText(text);
}

void CRecoveryConsole::UpdateSelectionButtons(bool anyMarked, bool selectAllEnabled) {
  // Select All has a flag of its own, since it can stay enabled while something is marked, as with
  // 3 of 10 files.
  QMetaObject::invokeMethod(
      this,
      [this, anyMarked, selectAllEnabled] {
        m_btnRecover->EnableButton(anyMarked);
        m_btnUnselectAll->EnableButton(anyMarked);
        m_btnSelectAll->EnableButton(selectAllEnabled);
      },
      Qt::AutoConnection);
}


