/*
 * Runs the working windows one after another and implements the main one, where the user picks a
 * disc or a file and goes on to a scan or an image copy. The session in AppState carries the drive
 * list, the source and the scan kind from here to the next window. AppState's current tab, not the
 * tab bar, decides the layout, and a refresh that finds no media switches it to Resume Recovery.
 * Selecting a row or checking a file decides whether Continue is enabled. Continue then looks at
 * the drives again, opens the source and leaves a request that the window loop reads once the
 * dialog has ended.
 */
#include "app/CMorwindQuillonDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimerEvent>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "app/AppState.h"
#include "app/CAskforSaveLog.h"
#include "app/CLogViewer.h"
#include "app/CMorwindQuillonApp.h"
#include "app/CRecoveryConsole.h"
#include "base/FormatSize.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "platform/Folders.h"
#include "platform/MachineValues.h"
#include "platform/Profile.h"
#include "save/ContinuePlan.h"
#include "save/ResumeSource.h"
#include "ui/CDragTitle.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/CXColorListCtrl.h"
#include "ui/CXTabCtrl.h"
#include "ui/UiStrings.h"
#include "update/UpdateStart.h"


namespace {

// The window that follows the current one.
NextWindow g_nextWindow = NextWindow::None;
// The first timer tick of any main window acts once per process.
std::atomic<bool> g_firstTickDone{false};

// Holds the replacement for the real drive search. It is built on first use and starts empty, and
// while it is empty EnumerateInto asks the real drives.
CMorwindQuillonDlg::DriveEnumerator& Enumerator() {
  static CMorwindQuillonDlg::DriveEnumerator e;
  return e;
}

struct InfoRow {
  int labelId;
  int valueId;
  const char* label;
};
// The order is the order on the window: Template places row i at y = 352 + 17 * i. Its loop runs
// to a fixed 9, so a row added here needs that bound changed too.
constexpr InfoRow kInfoRows[] = {
    {1638, IDC_MAIN_VENDOR, "Drive Manufacturer:"}, {1642, IDC_MAIN_PRODUCT, "Drive Model No:"},
    {1646, IDC_MAIN_REVISION, "Drive Firmware Rev:"}, {1650, IDC_MAIN_BOOTABLE, "Bootable:"},
    {1640, IDC_MAIN_MEDIA_STATE, "Media State:"},     {1644, IDC_MAIN_ERASABLE, "Erasable:"},
    {1648, IDC_MAIN_TRACKS, "Tracks:"},               {1652, IDC_MAIN_SESSIONS, "Sessions:"},
    {1666, IDC_MAIN_DRIVE_TYPE, "Drive Type:"},
};
// Box i of the read group and box i of the write group both take name i, and ShowDriveInfo fills
// the same box through kCapabilityOfBox[i]. A change of order here has to be made in those arrays
// as well.
constexpr const char* kCapabilityNames[10] = {"CD-R",    "CD-RW",   "DVD-R", "DVD-RW",   "DVD+RW",
                                              "DVD-ROM", "DVD-RAM", "DVD+R", "DVD-R DL", "DVD+R DL"};

// Controls shown on the drive tabs (0, 1, 3) and hidden on the Resume tab, and the reverse.
QList<int> DriveTabControls() {
  QList<int> ids = {IDC_MAIN_DRIVE_LIST, IDC_MAIN_DRIVE_GROUP, IDC_MAIN_REFRESH, IDC_MAIN_INFO_GROUP,
                    IDC_MAIN_READ_GROUP, IDC_MAIN_WRITE_GROUP};
  for (const InfoRow& r : kInfoRows) ids << r.labelId << r.valueId;
  for (int id : kReadCapabilityBoxes) ids << id;
  for (int id : kWriteCapabilityBoxes) ids << id;
  return ids;
}
// The second type label and the partial-image warning are left out, because they depend on the
// chosen file as well as on the tab; LayoutForTab sets them one by one.
const QList<int> kFileControls = {1350, 1351, 1352, 1267, IDC_MAIN_FILE_NAME, IDC_MAIN_FILE_TYPE,
                                  IDC_MAIN_FILE_SIZE, IDC_MAIN_FILE_DATE, IDC_MAIN_PATH, IDC_MAIN_BROWSE};
const QList<int> kScanModeControls = {IDC_MAIN_SCAN_MODE_GROUP, IDC_MAIN_NORMAL_SCAN, IDC_MAIN_SURFACE_SCAN};

struct TaskTexts {
  int tab;
  int title;  // 0: the tab text
  int description;
};
// Indexed by tab number, so the order must follow the TAB_ constants. Surface Scan stands last,
// which lets OnInitDialog leave its tab out without shifting the others.
constexpr TaskTexts kTasks[4] = {
    {IDS_TAB_MEDIA_RECOVERY, 0, IDS_DESC_MEDIA_RECOVERY},
    {IDS_TAB_CREATE_IMAGE, 0, IDS_DESC_CREATE_IMAGE},
    {IDS_TAB_RESUME_RECOVERY, IDS_TITLE_RESUME, IDS_DESC_RESUME_RECOVERY},
    {IDS_TAB_SURFACE_SCAN, 0, IDS_DESC_SURFACE_SCAN},
};
// The caller must pass 0 to 3, as the index is not checked here. Only the Resume entry has a title
// of its own; the others reuse their tab text.
QString TaskTitle(int tab) {
  const TaskTexts& t = kTasks[tab];
  return UiText(t.title ? t.title : t.tab).trimmed();
}

}  // namespace

// --- the sequence of working windows ----------------------------------------------------------

void RequestNextWindow(NextWindow next) { g_nextWindow = next; }
NextWindow PendingNextWindow() { return g_nextWindow; }

void ReleaseScanState(AppState& app) { ReleaseScan(app.m_session); }

// Each pass runs one window to its end and then reads what that window asked for. Main followed by
// Continue gives Console, the console runs in the next pass, and the loop ends when a window
// leaves None or a quit has been requested.
void RunWindowSequence() {
  CMorwindQuillonApp* app = AfxGetApp();
  NextWindow next = NextWindow::Main;
  while (next != NextWindow::None && !QuitRequested()) {
    // Cleared before the window runs, so that a window which ends without a request ends the
    // sequence instead of repeating the last one.
    g_nextWindow = NextWindow::None;
    switch (next) {
      case NextWindow::Main: {
        CMorwindQuillonDlg dlg;
        if (app) app->m_pMainWnd = &dlg;
        dlg.DoModal();
        break;
      }
      case NextWindow::Console: {
        CRecoveryConsole console;
        if (app) app->m_pMainWnd = &console;
        console.DoModal();
        break;
      }
      case NextWindow::ImageCreation:
        // This window hands its successor back as a return value, so it is stored here by hand to
        // be read below like a request.
        g_nextWindow = RunImageCreationWindow();
        break;
      case NextWindow::None:
        break;
    }
    if (app) app->m_pMainWnd = nullptr;
    next = g_nextWindow;
  }
  g_nextWindow = NextWindow::None;
}

// --- the window ----------------------------------------------------------------------------------

const DialogTemplate& CMorwindQuillonDlg::Template() {
  using K = DialogItemKind;
  static const DialogTemplate t = [] {
    DialogTemplate d{IDD_MAIN_WINDOW, 418, 360, {}};
    auto& v = d.items;
    v.push_back(PixelItem(IDC_MAIN_TITLE, K::Custom, "", 81, 0, 478, 39));
    v.push_back(PixelItem(IDC_MAIN_TABS, K::Custom, "", 8, 44, 611, 26));
    v.push_back(PixelItem(IDC_MAIN_FRAME, K::Frame, "", 8, 72, 611, 98));
    v.push_back(PixelItem(IDC_MAIN_TASK_TITLE, K::Static, "", 14, 77, 599, 22));
    v.push_back(PixelItem(IDC_MAIN_DESCRIPTION, K::Static, "", 14, 99, 599, 68, true, true));
    v.push_back(PixelItem(IDC_MAIN_DEFAULT_DESCRIPTION, K::Static, "", 14, 99, 599, 68, false, true));
    v.push_back(PixelItem(IDC_MAIN_DEFAULT_TITLE, K::Static, "", 14, 77, 599, 22, false));
    v.push_back(PixelItem(IDC_MAIN_DRIVE_GROUP, K::GroupBox, "Select Optical Media", 8, 174, 611, 156));
    v.push_back(PixelItem(IDC_MAIN_REFRESH, K::Static, "Refresh media list", 496, 176, 118, 16));
    v.push_back(PixelItem(IDC_MAIN_DRIVE_LIST, K::Custom, "", 16, 194, 595, 128));
    // The notice is one line of bold 16-pixel text (608 pixels in Liberation Sans): from the
    // frame's left edge to the dialog's.
    v.push_back(PixelItem(IDC_MAIN_NO_MEDIA, K::Static,
                     "No optical media found. Please select optical media image to continue recovery.",
                     8, 176, 614, 20, false, true));
    v.push_back(PixelItem(IDC_MAIN_INFO_GROUP, K::GroupBox, "Disc/Drive Information", 8, 334, 300, 178));
    // Nine rows 17 pixels apart: the last starts at 352 + 8 * 17 = 488 and ends at 504, inside the
    // group box, whose bottom edge is at 334 + 178 = 512.
    for (int i = 0; i < 9; ++i) {
      const int y = 352 + i * 17;
      v.push_back(PixelItem(kInfoRows[i].labelId, K::Static, kInfoRows[i].label, 16, y, 128, 16));
      v.push_back(PixelItem(kInfoRows[i].valueId, K::Static, "", 146, y, 156, 16));
    }
    v.push_back(PixelItem(IDC_MAIN_READ_GROUP, K::GroupBox, "Drive Read Capacity", 314, 334, 150, 178));
    v.push_back(PixelItem(IDC_MAIN_WRITE_GROUP, K::GroupBox, "Drive Write Capacity", 469, 334, 150, 178));
    for (int i = 0; i < 10; ++i) {
      // Ten boxes share 158 pixels. Multiplying before dividing spreads the rounding: box 1 starts
      // at 352 + 15 = 367 and box 9 at 352 + 142 = 494, so it ends at 510, still inside the group.
      const int y = 352 + (i * 158) / 10;
      v.push_back(PixelItem(kReadCapabilityBoxes[i], K::CheckBox, kCapabilityNames[i], 324, y, 134, 16));
      v.push_back(PixelItem(kWriteCapabilityBoxes[i], K::CheckBox, kCapabilityNames[i], 479, y, 134, 16));
    }
    // The Resume Recovery tab.
    v.push_back(PixelItem(IDC_MAIN_PATH, K::Edit, "", 16, 204, 480, 22, false));
    v.push_back(PixelItem(IDC_MAIN_BROWSE, K::PushButton, "Browse...", 506, 204, 105, 22, false));
    v.push_back(PixelItem(1350, K::Static, "Name:", 24, 240, 70, 18, false));
    v.push_back(PixelItem(IDC_MAIN_FILE_NAME, K::Static, "", 96, 240, 515, 18, false));
    v.push_back(PixelItem(1267, K::Static, "Type:", 24, 262, 70, 18, false));
    v.push_back(PixelItem(IDC_MAIN_FILE_TYPE, K::Static, "", 96, 262, 515, 18, false));
    // Lies exactly over the other type label; m_bOtherTypeText chooses which of the two
    // LayoutForTab shows.
    v.push_back(PixelItem(IDC_MAIN_FILE_OTHER_TYPE, K::Static, "", 96, 262, 515, 18, false));
    v.push_back(PixelItem(1351, K::Static, "Size:", 24, 284, 70, 18, false));
    v.push_back(PixelItem(IDC_MAIN_FILE_SIZE, K::Static, "", 96, 284, 515, 18, false));
    v.push_back(PixelItem(1352, K::Static, "Date:", 24, 306, 70, 18, false));
    v.push_back(PixelItem(IDC_MAIN_FILE_DATE, K::Static, "", 96, 306, 515, 18, false));
    v.push_back(PixelItem(IDC_MAIN_PARTIAL_WARNING, K::Static, "", 24, 334, 587, 36, false, true));
    v.push_back(PixelItem(IDC_MAIN_SCAN_MODE_GROUP, K::GroupBox, "Select Scan Mode", 16, 380, 300, 84, false));
    v.push_back(PixelItem(IDC_MAIN_NORMAL_SCAN, K::RadioButton, "Normal Scan", 30, 402, 270, 20, false));
    v.push_back(PixelItem(IDC_MAIN_SURFACE_SCAN, K::RadioButton, "Surface Scan (Raw Recovery)", 30, 428, 270, 20, false));
    v.push_back(PixelItem(IDC_MAIN_HELP_LABEL, K::Static, "Help", 8, 566, 48, 16));
    v.push_back(PixelItem(IDC_MAIN_CONTINUE_LABEL, K::Static, "Continue", 468, 568, 152, 16));
    return d;
  }();
  return t;
}

// Passing an empty function brings the real search back. RefreshMediaList calls the enumerator on
// a worker thread, so it must not touch widgets and must not be replaced while a refresh runs.
void CMorwindQuillonDlg::SetDriveEnumerator(DriveEnumerator enumerate) { Enumerator() = std::move(enumerate); }
void CMorwindQuillonDlg::ResetFirstTick() { g_firstTickDone = false; }

CMorwindQuillonDlg::CMorwindQuillonDlg(QWidget* parent) : CDialog(parent) {
  // The custom controls exist before the template places them.
  m_title = new CDragTitle(this);
  m_title->setObjectName(QString::number(IDC_MAIN_TITLE));
  m_tabs = new CXColorTab(this);
  m_tabs->setObjectName(QString::number(IDC_MAIN_TABS));
  m_driveList = new CXColorListCtrl(this);
  CreateReportList(QRect(), IDC_MAIN_DRIVE_LIST, this, m_driveList);
  m_btnHelp = NewBitmapButton(this, IDC_MAIN_HELP);
  m_btnInfo = NewBitmapButton(this, IDC_MAIN_INFO);
  m_btnMinimize = NewBitmapButton(this, IDC_MAIN_MINIMIZE);
  m_btnClose = NewBitmapButton(this, IDC_MAIN_CLOSE);
  m_btnSettings = NewBitmapButton(this, IDC_MAIN_SETTINGS);
  m_btnLogViewer = NewBitmapButton(this, IDC_MAIN_LOG_VIEWER);
  m_btnContinue = NewBitmapButton(this, IDC_MAIN_CONTINUE);
  BuildDialog(this, Template());
  // RunWindowSequence keeps this dialog on the stack, so Qt must not delete it when it closes.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Esc never closes the main window; a close request (Alt+F4) runs the shared Cancel.
  InstallEscFilter(this);
}

CMorwindQuillonDlg::~CMorwindQuillonDlg() {
  // The id is 0 once the first tick has come; it is still set only when the window goes before
  // that.
  if (m_nTimerId) killTimer(m_nTimerId);
}

void CMorwindQuillonDlg::SetText(int id, const QString& text) {
  if (auto* l = dlgItem<QLabel>(this, id)) l->setText(text);
}

void CMorwindQuillonDlg::ShowControl(int id, bool show) {
  if (QWidget* w = dlgItem(this, id)) w->setVisible(show);
}

void CMorwindQuillonDlg::EnableContinue(bool enable) { m_btnContinue->EnableButton(enable); }

void CMorwindQuillonDlg::ShowMessage(const QString& text, int bitmap) {
  CMessageBox box(text, bitmap, MSGBOX_OK);
  box.DoModal();
}

void CMorwindQuillonDlg::ShowError(int stringId) { ShowMessage(UiText(stringId), IDB_MSG_ERROR); }

// The order of the steps matters. The path field is connected before the remembered path is put
// into it, so that setting the path also checks the file, and the tab is brought into range before
// the layout uses it. The timer starts last, so its tick finds a finished window.
bool CMorwindQuillonDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  AppState& state = GetAppState();
  RescaleForDisplay(this, Template());
  // 2: a frameless window has no system menu here; the About box is the Info button. The icon.
  const QPixmap icon = LoadResourceBitmap(306);
  if (!icon.isNull()) setWindowIcon(QIcon(icon));

  // 3, 4: the tasks.
  m_bShowSurfaceTab = profile::SetRaw();
  for (int tab = 0; tab < (m_bShowSurfaceTab ? 4 : 3); ++tab) m_tabs->addTab(UiText(kTasks[tab].tab));
  // Connected after the tabs are added: QTabBar makes the first added tab current and signals it,
  // which would run the layout, drive search included, on a half-built window.
  connect(m_tabs, &QTabBar::currentChanged, this, &CMorwindQuillonDlg::OnTabChanged);

  // 5: the default texts.
  SetText(IDC_MAIN_DEFAULT_DESCRIPTION, UiText(IDS_DESC_MEDIA_RECOVERY));
  SetText(IDC_MAIN_TASK_TITLE, TaskTitle(0));
  SetText(IDC_MAIN_DEFAULT_TITLE, TaskTitle(0));
  SetText(IDC_MAIN_NO_MEDIA, UiText(IDS_NO_MEDIA_NOTICE));
  SetText(IDC_MAIN_REFRESH, UiText(IDS_REFRESH_MEDIA_LIST));

  // 6: the picture buttons.
  PlaceBitmapButtons({
      {m_btnContinue, 363, 152, 52, 468, 516, 0},
      {m_btnHelp, 196, 48, 48, 8, 518, 0},
      {m_btnInfo, 193, 27, 39, 0, 0, IDS_ABOUT_MENU},
      {m_btnMinimize, 194, 33, 39, 559, 0, IDS_TIP_MINIMIZE},
      {m_btnClose, 192, 35, 39, 592, 0, IDS_TIP_CLOSE},
      {m_btnSettings, 217, 27, 39, 27, 0, IDS_TIP_SETTINGS},
      {m_btnLogViewer, 282, 27, 39, 54, 0, IDS_TIP_VIEW_LOG},
  });
  SetStaticBitmap(m_title, LoadResourceBitmap(1292));
  m_title->setGeometry(81, 0, 478, 39);
  connect(m_btnContinue, &QAbstractButton::clicked, this, [this] { ContinueRecovery(); });
  connect(m_btnHelp, &QAbstractButton::clicked, this, [] {
    // A tab number outside 0 to 3 falls back to the first help page.
    const int tab = GetAppState().m_nCurrentTab;
    OpenHelp(kMainHelpContexts[(tab >= 0 && tab < 4) ? tab : 0]);
  });
  connect(m_btnInfo, &QAbstractButton::clicked, this, [this] { RunAboutBox(this); });
  connect(m_btnMinimize, &QAbstractButton::clicked, this, [this] { showMinimized(); });
  connect(m_btnClose, &QAbstractButton::clicked, this, [this] { OnClose(); });
  connect(m_btnSettings, &QAbstractButton::clicked, this, [this] { RunSettingsDialog(this); });
  connect(m_btnLogViewer, &QAbstractButton::clicked, this, [this] {
    CLogViewer viewer(this);
    viewer.DoModal();
  });

  // 7: fonts and colours.
  const QFont bold16 = AppFont(LookFont::Bold16);
  m_tabs->setFont(bold16);
  m_tabs->setUsesScrollButtons(false);
  {
    // Estimates the width of the bar as text plus 32 pixels for each tab. With four tabs on the
    // 611 pixels of the template, 611 - 128 = 483 are left for the texts; a longer total changes
    // the bar to the 14-pixel font, since the scroll buttons are turned off.
    int total = 0;
    const QFontMetrics fm(bold16);
    for (int i = 0; i < m_tabs->count(); ++i) total += fm.horizontalAdvance(m_tabs->tabText(i)) + 32;
    if (total > m_tabs->width()) m_tabs->setFont(AppFont(LookFont::Bold14));
  }
  for (int id : {IDC_MAIN_TASK_TITLE, IDC_MAIN_NO_MEDIA, IDC_MAIN_DRIVE_GROUP})
    if (QWidget* w = dlgItem(this, id)) w->setFont(bold16);
  // A wider face than Arial's metrics makes the notice smaller rather than cut.
  FitLabelFont(dlgItem<QLabel>(this, IDC_MAIN_NO_MEDIA), bold16);
  for (int id : {IDC_MAIN_HELP_LABEL, IDC_MAIN_CONTINUE_LABEL})
    if (auto* l = dlgItem<QLabel>(this, id)) {
      l->setFont(AppFont(LookFont::Bold14));
      l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
  if (QWidget* w = dlgItem(this, IDC_MAIN_DESCRIPTION)) w->setFont(AppFont(LookFont::Normal16));
  for (int id : {IDC_MAIN_TASK_TITLE, IDC_MAIN_DESCRIPTION})
    if (auto* l = dlgItem<QLabel>(this, id)) {
      // A child label normally lets its parent's background through; without this the white set
      // below would not be painted.
      l->setAutoFillBackground(true);
      QPalette pal = l->palette();
      pal.setColor(QPalette::Window, look::kWhite);
      l->setPalette(pal);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
  if (auto* link = dlgItem<QLabel>(this, IDC_MAIN_REFRESH)) {
    ShowAsLink(link);
    link->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A QLabel has no clicked signal, so eventFilter turns the mouse release into a refresh.
    link->installEventFilter(this);
  }
  for (int id : {IDC_MAIN_NO_MEDIA, IDC_MAIN_PARTIAL_WARNING})
    if (auto* l = dlgItem<QLabel>(this, id)) {
      QPalette pal = l->palette();
      pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
      l->setPalette(pal);
    }
  // The capability boxes only show the drive's capabilities.
  for (const int* ids : {kReadCapabilityBoxes, kWriteCapabilityBoxes})
    for (int i = 0; i < 10; ++i)
      if (auto* box = dlgItem<QCheckBox>(this, ids[i])) {
        box->setTristate(true);
        // Neither the mouse nor the keyboard reaches the box, so the user cannot change what
        // ShowDriveInfo put there.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->setFocusPolicy(Qt::NoFocus);
      }
  if (auto* path = dlgItem<QLineEdit>(this, IDC_MAIN_PATH))
    connect(path, &QLineEdit::textChanged, this, [this] { OnPathChanged(); });
  if (auto* browse = dlgItem<QPushButton>(this, IDC_MAIN_BROWSE)) {
    // In a QDialog, Enter presses an auto-default button, so pressing it in the path field would
    // open the file dialog.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
  }

  // 8: Continue starts disabled.
  EnableContinue(false);
  m_bKeepFocus = 0;

  // 9: the last image or scan file written, checked quietly.
  if (MachineValuesAvailable()) {
    const std::string scanPath = ReadMachineValueUtf8(machine::kScanPath);
    if (!scanPath.empty()) {
      // setText runs OnPathChanged and CheckSelectedFile before it returns, so the flag covers the
      // whole check: a remembered file that can no longer be opened brings up no message box while
      // the window is starting.
      m_bQuiet = 1;
      if (auto* path = dlgItem<QLineEdit>(this, IDC_MAIN_PATH)) path->setText(QString::fromStdString(scanPath));
      m_bQuiet = 0;
    }
  }

  // 10: the drive list.
  m_driveList->SetColors(QColor(221, 233, 206), QColor(246, 248, 250), QColor(177, 196, 145));
  const struct {
    const char* text;
    int width;
  } columns[] = {{"Disc No.", 54},     {"Drive", 100},       {"File System", 90},   {"Media Type", 72},
                 {"Disc Type", 94},    {"Size (Bytes)", 78}, {"Size (Blocks)", 74}};
  // The widths of the seven columns add up to 562 of the list's 595 pixels, which leaves 33 for
  // the frame and a scroll bar.
  m_driveList->setColumnCount(7);
  for (int c = 0; c < 7; ++c) {
    m_driveList->setHorizontalHeaderItem(c, new QTableWidgetItem(QString::fromLatin1(columns[c].text)));
    m_driveList->setColumnWidth(c, columns[c].width);
  }
  m_driveList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_driveList->horizontalHeader()->setHighlightSections(false);
  // Both signals are needed. A click on the row that is already current changes no current cell,
  // and a move with the arrow keys is no click. The comparison with the previous row ignores moves
  // between columns of one row.
  connect(m_driveList, &QTableWidget::cellClicked, this, [this](int row, int) { OnSelectDrive(row); });
  connect(m_driveList, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int previous, int) {
            if (row != previous) OnSelectDrive(row);
          });
  connect(m_driveList, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    // Selecting first makes m_bContinueAllowed speak for the double-clicked row and not for the
    // one before it.
    OnSelectDrive(row);
    if (m_bContinueAllowed) ContinueRecovery();
  });

  // 11: the tab look.
  m_tabs->SetBaseColor(look::kBackground);
  m_tabs->SetOwnerDrawMode(1);
  CXTabCtrl::s_nStyleFlags = 14;
  m_tabs->update();

  // 12: the task to show.
  if (state.m_nCurrentTab == TAB_RESUME_RECOVERY) m_bHasMedia = 1;
  if (state.m_nCurrentTab == TAB_CREATE_IMAGE) state.m_session.m_nScanKind = SCAN_IMAGE;
  // The tab is remembered across windows, so it can name Surface Scan while that tab is not
  // offered; the next line catches any other number out of range.
  if (state.m_nCurrentTab == TAB_SURFACE_SCAN && !m_bShowSurfaceTab) state.m_nCurrentTab = TAB_MEDIA_RECOVERY;
  if (state.m_nCurrentTab < 0 || state.m_nCurrentTab > 3) state.m_nCurrentTab = TAB_MEDIA_RECOVERY;
  // This also settles Continue. Step 9 may have enabled it for a remembered file, and on a drive
  // tab the layout sets it again from the media and the selected row.
  LayoutForTab(state.m_nCurrentTab);
  {
    // Without the block, moving the bar would run OnTabChanged and with it a second layout and
    // drive search. The tab is read from the state again because LayoutForTab may have switched it
    // to Resume Recovery.
    const QSignalBlocker block(m_tabs);
    m_tabs->setCurrentIndex(state.m_nCurrentTab);
  }
  if (auto* normal = dlgItem<QRadioButton>(this, IDC_MAIN_NORMAL_SCAN)) normal->setChecked(true);

  // 13: the caption and the first tick.
  setWindowTitle(UiText(IDS_PRODUCT_NAME));
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  m_nTimerId = startTimer(200);
  return true;
}

// Works as a one-shot: the timer is killed on its first tick. The start-up extras wait for it so
// that they run from the event loop and not from inside OnInitDialog.
void CMorwindQuillonDlg::timerEvent(QTimerEvent* e) {
  if (e->timerId() != m_nTimerId) return CDialog::timerEvent(e);
  killTimer(m_nTimerId);
  m_nTimerId = 0;
  // exchange reads and sets the flag in one step, so the tip or the update check belongs to the
  // first window whose tick arrives.
  if (g_firstTickDone.exchange(true)) return;  // later main windows: nothing
  if (profile::TipStartUp() == 0)
    RunTipOfTheDay(this);  // its closing may run the update check
  else if (GetAppState().m_bCheckUpdate)
    CheckForUpdatesAtStartup();
  update();
}

bool CMorwindQuillonDlg::eventFilter(QObject* watched, QEvent* e) {
  // The type is tested before the cast, since only a mouse event may be read as one.
  if (watched == dlgItem(this, IDC_MAIN_REFRESH) && e->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    RefreshMediaList();
    return true;
  }
  return CDialog::eventFilter(watched, e);
}

void CMorwindQuillonDlg::OnCancel() {
  // The shared Cancel handler (the system close command): the main window's run ends, and with
  // it the program, without the save-log question that Close asks.
  RequestNextWindow(NextWindow::None);
  EndDialog(IDCANCEL);
}

void CMorwindQuillonDlg::OnTabChanged(int index) {
  // QTabBar signals -1 when no tab is current.
  if (index < 0) return;
  // Stored before the layout, because LayoutForTab reads the tab from the state to decide whether
  // to search the drives.
  GetAppState().m_nCurrentTab = index;
  LayoutForTab(index);
}

void CMorwindQuillonDlg::EnumerateInto(DriveList& list) {
  if (const DriveEnumerator& e = Enumerator()) return e(list);
  EnumerateOpticalDrives(list);
}

// Replaces the session's drive list with a fresh one and refills the table. It returns only when
// the search has ended, but events other than user input are handled meanwhile, so callers must
// expect timers and queued calls to have run in between.
void CMorwindQuillonDlg::RefreshMediaList() {
  // The nested event loop below can lead back here; a second call would start another worker on
  // the same drives.
  if (m_bRefreshing) return;
  m_bRefreshing = true;
  AppState& app = GetAppState();
  // While the worker runs the session has no list at all, so code reached from the nested loop
  // finds null and not a list that is still being filled.
  app.m_session.SetDriveList(nullptr);
  // Identification talks to every drive and can take seconds: it runs on a worker while this
  // window keeps painting (user input waits) under the busy cursor.
  auto list = std::make_unique<DriveList>();
  InitDriveList(*list);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  {
    QEventLoop loop;
    std::atomic<bool> done{false};
    DriveList* target = list.get();
    std::thread worker([this, target, &done, &loop] {
      EnumerateInto(*target);
      done = true;
      // The quit is queued and not called directly: a quit that arrives before exec has started
      // would be lost and the loop would never end. As a queued event it waits until the loop
      // runs.
      QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // When the worker is done already, the loop is skipped.
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The worker holds references to done and loop, so it must have ended before this block
    // destroys them.
    worker.join();
  }
  QApplication::restoreOverrideCursor();
  app.m_session.SetDriveList(std::move(list));
  m_bRefreshing = false;
  FillDriveList();
}

void CMorwindQuillonDlg::FillDriveList() {
  AppState& app = GetAppState();
  DriveList* list = app.m_session.m_pDriveList.get();
  // The search counts the drives with a known size; the rows below are made from the same kind of
  // drive, so zero means there is nothing to list.
  m_bHasMedia = list ? list->sizedCount : 0;
  {
    const QSignalBlocker block(m_driveList);
    m_driveList->setRowCount(0);
  }
  if (!m_bHasMedia) {
    // The tab is changed before the layout call: on Resume Recovery LayoutForTab does not search
    // the drives, which keeps the two methods from calling each other endlessly.
    app.m_nCurrentTab = TAB_RESUME_RECOVERY;
    LayoutForTab(TAB_RESUME_RECOVERY);
    return;
  }
  m_driveList->show();
  int firstIndex = -1;
  {
    const QSignalBlocker block(m_driveList);
    for (const DriveInfo& d : list->drives) {
      if (!d.sizeKnown) continue;
      const int row = m_driveList->rowCount();
      m_driveList->insertRow(row);
      // The volume name comes first and the label of the first session stands in when it is blank.
      QString label = QString::fromStdU16String(GetText(d.volumeName)).trimmed();
      QString fileSystem;
      if (!d.sessionList.empty()) {
        const SessionInfo& first = d.sessionList.front();
        if (label.isEmpty()) label = QString::fromStdU16String(GetText(first.volumeLabel)).trimmed();
        fileSystem = QString::fromStdU16String(GetText(first.fileSystemName)).trimmed();
      } else {
        // No session record: the drive's own file-system text, when it has one.
        fileSystem = QString::fromStdU16String(GetText(d.fileSystemName)).trimmed();
      }
      // Drive D with the label BACKUP reads "D:(BACKUP)"; without a drive letter it reads
      // "?:(BACKUP)".
      const QChar letter = d.driveLetter ? QChar(d.driveLetter) : QChar(u'?');
      QString drive = QString(letter) + QStringLiteral(":(") + label + QStringLiteral(")");
      if (d.notIdentified || d.discStatus == DISC_EMPTY) {
        drive = UiText(IDS_BLANK_MEDIA);
        fileSystem = UiText(IDS_UNRECOGNIZED);
      }
      // The order follows the column headings. Columns 0 and 5 are also data: OnSelectDrive reads
      // the drive index and the size back from their text, so both must stay plain digits.
      const QString texts[7] = {QString::number(d.driveIndex),
                                drive,
                                fileSystem,
                                QString::fromStdU16String(GetText(d.mediaName)),
                                QString::fromStdU16String(GetText(d.formatName)),
                                QString::number(d.sizeBytes),
                                QString::number(d.sizeSectors)};
      for (int c = 0; c < 7; ++c) {
        auto* item = new QTableWidgetItem(texts[c]);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (c == 1) {
          const std::string where = d.devicePath.empty() ? GetTextUtf8(d.imagePath) : d.devicePath;
          item->setToolTip(QString::fromStdString(where));
        }
        m_driveList->setItem(row, c, item);
      }
      if (firstIndex < 0) firstIndex = d.driveIndex;
    }
  }
  ShowDriveInfo(firstIndex < 0 ? 0 : firstIndex);
  // The signals are live again here. On a normal refresh, row 0 is selected and OnSelectDrive
  // decides on Continue; during ContinueRecovery the other branch runs instead.
  if (!m_bKeepFocus && m_driveList->rowCount() > 0) {
    m_driveList->setFocus();
    m_driveList->selectRow(0);  // runs OnSelectDrive for row 0
  } else if (m_bKeepFocus) {
    // The user's row stays marked (the choice itself is kept in the members).
    const QSignalBlocker block(m_driveList);
    // The row is found by its drive index, as its position may have changed. With the signals
    // blocked OnSelectDrive does not run, so m_strSelectedSizeText still holds the size from
    // before the refresh for SelectContinueDrive to use. When the drive is gone, no row is marked.
    for (int r = 0; r < m_driveList->rowCount(); ++r)
      if (m_driveList->item(r, 0)->text().toInt() == m_nSelectedDriveIndex) {
        m_driveList->selectRow(r);
        ShowDriveInfo(m_nSelectedDriveIndex);
        break;
      }
  }
}

void CMorwindQuillonDlg::ShowDriveInfo(int driveIndex) {
  AppState& app = GetAppState();
  DriveList* list = app.m_session.m_pDriveList.get();
  m_bHasMedia = list ? list->sizedCount : 0;
  if (!m_bHasMedia) return;
  const DriveInfo* d = nullptr;
  for (const DriveInfo& drive : list->drives)
    if (drive.driveIndex == driveIndex) {
      d = &drive;
      break;
    }
  // An index that is not in the list leaves the texts of the last shown drive in place.
  if (!d) return;
  const QString yes = UiText(IDS_YES), no = UiText(IDS_NO);
  SetText(IDC_MAIN_DRIVE_TYPE, QString::fromStdU16String(GetText(d->deviceType)));
  SetText(IDC_MAIN_VENDOR, QString::fromStdU16String(GetText(d->vendor)));
  SetText(IDC_MAIN_MEDIA_STATE, QString::fromLatin1(DiscStatusText(d->discStatus)));
  SetText(IDC_MAIN_PRODUCT, QString::fromStdU16String(GetText(d->product)));
  SetText(IDC_MAIN_REVISION, QString::fromStdU16String(GetText(d->revision)));
  SetText(IDC_MAIN_BOOTABLE, d->elTorito ? yes : no);
  SetText(IDC_MAIN_ERASABLE, d->erasable ? yes : no);
  SetText(IDC_MAIN_TRACKS, QString::number(d->trackCount));
  SetText(IDC_MAIN_SESSIONS, QString::number(d->sessionCount));
  for (int i = 0; i < 10; ++i) {
    // Translates the box's position on the window into the index that canRead and canWrite use; a
    // capability the drive has is shown as the partly checked state.
    const int cap = kCapabilityOfBox[i];
    if (auto* box = dlgItem<QCheckBox>(this, kReadCapabilityBoxes[i]))
      box->setCheckState(d->canRead[cap] ? Qt::PartiallyChecked : Qt::Unchecked);
    if (auto* box = dlgItem<QCheckBox>(this, kWriteCapabilityBoxes[i]))
      box->setCheckState(d->canWrite[cap] ? Qt::PartiallyChecked : Qt::Unchecked);
  }
}

// Shows the controls of one tab and hides the others. The argument counts only while the state
// agrees: the refresh may find no media and lay out Resume Recovery itself in a nested call, after
// which this call carries on with that tab too.
void CMorwindQuillonDlg::LayoutForTab(int tab) {
  AppState& app = GetAppState();
  if (app.m_nCurrentTab != TAB_RESUME_RECOVERY) RefreshMediaList();  // may switch to tab 2
  if (app.m_nCurrentTab == TAB_RESUME_RECOVERY) {
    tab = TAB_RESUME_RECOVERY;
    // Opening the tab checks the file again, but a file that cannot be opened is then reported by
    // the red text alone, without a message box.
    m_bQuiet = 1;
    CheckSelectedFile();
    m_bQuiet = 0;
    // Moves the bar when the refresh forced the change of tab, without running OnTabChanged again.
    const QSignalBlocker block(m_tabs);
    m_tabs->setCurrentIndex(TAB_RESUME_RECOVERY);
  }
  if (tab < 0 || tab > 3) tab = 0;
  const bool resume = tab == TAB_RESUME_RECOVERY;
  for (int id : DriveTabControls()) ShowControl(id, !resume);
  for (int id : kFileControls) ShowControl(id, resume);
  ShowControl(IDC_MAIN_NO_MEDIA, resume && !m_bHasMedia);
  ShowControl(IDC_MAIN_FRAME, true);
  for (int id : kScanModeControls) ShowControl(id, resume && m_bIsImage);
  ShowControl(IDC_MAIN_PARTIAL_WARNING,
              resume && !dlgItem<QLabel>(this, IDC_MAIN_PARTIAL_WARNING)->text().isEmpty());
  // kFileControls has just shown the first type label, so these two lines have to come after that
  // loop.
  ShowControl(IDC_MAIN_FILE_TYPE, resume && !m_bOtherTypeText);
  ShowControl(IDC_MAIN_FILE_OTHER_TYPE, resume && m_bOtherTypeText);

  const QString description = UiText(kTasks[tab].description);
  const QString title = TaskTitle(tab);
  SetText(IDC_MAIN_DESCRIPTION, description);
  FitDescription();
  SetText(IDC_MAIN_DEFAULT_DESCRIPTION, description);
  SetText(IDC_MAIN_TASK_TITLE, title);
  SetText(IDC_MAIN_DEFAULT_TITLE, title);
  for (CXBitmapButton* b : {m_btnHelp, m_btnInfo, m_btnMinimize, m_btnClose, m_btnSettings, m_btnLogViewer,
                            m_btnContinue})
    b->SetStatusTexts(title, description);
  // On Resume Recovery, CheckSelectedFile has already decided on Continue above.
  if (!resume) {
    // Continue follows the row selected on the drive tabs.
    EnableContinue(m_bHasMedia && m_bContinueAllowed);
  }
}

// The task descriptions are laid out in lines of their own; a line wider than the static gets
// the font made smaller until every line fits (the texts are never wrapped mid-line).
void CMorwindQuillonDlg::FitDescription() {
  FitLabelFont(dlgItem<QLabel>(this, IDC_MAIN_DESCRIPTION), AppFont(LookFont::Normal16));
}

// Tries the font's own pixel size and goes down one pixel at a time to 10, until the widest line
// and the height of the lines together fit. In a label 68 pixels high, four lines with a spacing
// of 18 need 72 and fail, while a spacing of 17 needs 68 and passes. If nothing fits, the 10-pixel
// font is used anyway.
void CMorwindQuillonDlg::FitLabelFont(QLabel* l, QFont font) {
  if (!l) return;
  const QStringList lines = l->text().split(QChar(u'\n'));
  const int width = l->width() - 4;
  const int height = l->height();
  for (int px = font.pixelSize(); px >= 10; --px) {
    font.setPixelSize(px);
    const QFontMetrics fm(font);
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
    if (widest <= width && fm.lineSpacing() * lines.size() <= height) break;
  }
  l->setFont(font);
}

// Records the drive index and the size text that ContinueRecovery uses later, shows the drive's
// details and lets the size decide on Continue. On Resume Recovery an acceptable size changes
// nothing, because Continue belongs to the chosen file there.
void CMorwindQuillonDlg::OnSelectDrive(int row) {
  // Also turns away the -1 that the table signals when no cell is current.
  if (row < 0 || row >= m_driveList->rowCount()) return;
  const QTableWidgetItem* index = m_driveList->item(row, 0);
  const QTableWidgetItem* size = m_driveList->item(row, 5);
  if (!index || !size) return;
  m_nSelectedDriveIndex = static_cast<uint8_t>(index->text().toInt());
  ShowDriveInfo(m_nSelectedDriveIndex);
  m_strSelectedSizeText = size->text().trimmed();
  if (!DriveSizeAllowsContinue(m_strSelectedSizeText.toStdString())) {
    EnableContinue(false);
    m_bContinueAllowed = 0;
  } else if (GetAppState().m_nCurrentTab != TAB_RESUME_RECOVERY) {
    EnableContinue(true);
    m_bContinueAllowed = 1;
  }
}

// The program ends whatever the user answers about the log, since the answer is not looked at
// here.
void CMorwindQuillonDlg::OnClose() {
  ReleaseScanState(GetAppState());
  AskSaveLog();
  RequestNextWindow(NextWindow::None);
  PostQuitMessage(0);
}

QString CMorwindQuillonDlg::ChooseResumeFile() {
  QFileDialog dlg(this);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setDefaultSuffix(QStringLiteral("img"));
  dlg.setNameFilter(UiText(IDS_IMAGE_FILE_FILTER) + QStringLiteral(" (*.IMG *.img)"));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
  return dlg.selectedFiles().constFirst();
}

QString CMorwindQuillonDlg::ChooseImageFile(const QString& defaultName) {
  QFileDialog dlg(this);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  // Left off, so the dialog asks before an existing image is replaced.
  dlg.setOption(QFileDialog::DontConfirmOverwrite, false);
  dlg.setDefaultSuffix(QStringLiteral("img"));
  dlg.setNameFilter(UiText(IDS_IMAGE_FILE_FILTER) + QStringLiteral(" (*.IMG *.img)"));
  dlg.selectFile(defaultName);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
  return dlg.selectedFiles().constFirst();
}

void CMorwindQuillonDlg::OnBrowse() {
  const QString path = ChooseResumeFile();
  if (path.isEmpty()) return;
  m_strChosenPath = path;
  m_strChosenName = QFileInfo(path).fileName();
  if (auto* edit = dlgItem<QLineEdit>(this, IDC_MAIN_PATH)) edit->setText(path);  // runs OnPathChanged
}

// Runs at each change of the text, typing included. Continue goes off first, and only a text that
// passes as a path candidate makes the file be opened and checked.
void CMorwindQuillonDlg::OnPathChanged() {
  auto* edit = dlgItem<QLineEdit>(this, IDC_MAIN_PATH);
  if (!edit) return;
  m_strChosenPath = edit->text().trimmed();
  m_strChosenName = QFileInfo(m_strChosenPath).fileName();
  EnableContinue(false);
  if (IsResumePathCandidate(m_strChosenPath.toStdString())) CheckSelectedFile();
}

// Reads the chosen file, fills the labels and decides on Continue. It also runs while a drive tab
// is open, at start-up for example, so the controls it shows depend on onResumeTab; the texts are
// set in either case and appear when LayoutForTab shows that tab.
void CMorwindQuillonDlg::CheckSelectedFile() {
  AppState& app = GetAppState();
  const bool onResumeTab = app.m_nCurrentTab == TAB_RESUME_RECOVERY;
  // 1
  app.m_session.m_strResumePath = m_strChosenPath.toStdString();
  SetText(IDC_MAIN_FILE_NAME, m_strChosenName);
  SetText(IDC_MAIN_PARTIAL_WARNING, QString());
  ShowControl(IDC_MAIN_PARTIAL_WARNING, false);
  // 2
  ResumeFileInfo info;
  // The result of the open only matters for the message box below; the kind is judged from info,
  // which a failed open leaves to be classified as well.
  const bool opened = ReadResumeFileInfo(app.m_session.m_strResumePath, info);
  const ResumeKind kind = ClassifyResumeFile(info);
  if (kind == ResumeKind::Other) {
    // Nothing to resume from: no type, size or date of an earlier file, and no bytes of this
    // one read as a date; the red warning says why Continue stays disabled.
    for (int id : {IDC_MAIN_FILE_TYPE, IDC_MAIN_FILE_SIZE, IDC_MAIN_FILE_DATE}) SetText(id, QString());
    if (!app.m_session.m_strResumePath.empty()) {  // nothing chosen yet: nothing to say
      SetText(IDC_MAIN_PARTIAL_WARNING, QString::fromStdString(ResumeRefusalText(info)));
      ShowControl(IDC_MAIN_PARTIAL_WARNING, onResumeTab);
    }
    if (!opened && !m_bQuiet) ShowError(IDS_CANNOT_OPEN_FILE);
    EnableContinue(false);
    return;
  }
  // 3
  m_nChosenFileSize = info.size;
  // FormatSize takes a signed number, so a size above INT64_MAX is cut to that limit and cannot
  // turn negative.
  SetText(IDC_MAIN_FILE_SIZE, QString::fromStdString(FormatSize(static_cast<int64_t>(
                                  info.size > INT64_MAX ? INT64_MAX : info.size))));
  m_nMetadataLength = info.footer.metadataLength;
  SetText(IDC_MAIN_FILE_DATE, QString::fromStdU16String(GetText(info.footer.dateText)));
  EnableContinue(true);
  ShowControl(IDC_MAIN_FILE_TYPE, onResumeTab);
  ShowControl(IDC_MAIN_FILE_OTHER_TYPE, false);
  m_bOtherTypeText = 0;
  // 4
  switch (kind) {
    case ResumeKind::ScanInfo:
      // The two flags are set as a pair, so at most one is on; ContinueRecovery reads them to tell
      // how to load the file.
      m_bIsScanInfo = 1;
      m_bIsImage = 0;
      app.m_session.m_nScanKind = SCAN_RESUME;
      SetText(IDC_MAIN_FILE_TYPE, UiText(IDS_TYPE_SCAN_INFO));
      for (int id : kScanModeControls) ShowControl(id, false);
      break;
    case ResumeKind::DiscImage:
      m_bIsImage = 1;
      m_bIsScanInfo = 0;
      SetText(IDC_MAIN_FILE_TYPE, UiText(IDS_TYPE_MEDIA_IMAGE));
      for (int id : kScanModeControls) ShowControl(id, onResumeTab);
      break;
    case ResumeKind::Other:  // refused above
      break;
  }
  // 5
  if (!app.m_session.m_strResumePath.empty()) {
    EnableContinue(true);
    // An aborted copy can still be continued from: the warning appears and Continue stays enabled.
    if (info.footer.aborted) {
      SetText(IDC_MAIN_PARTIAL_WARNING, UiText(IDS_PARTIAL_IMAGE_WARNING).replace(QChar(u'\n'), QChar(u' ')));
      ShowControl(IDC_MAIN_PARTIAL_WARNING, onResumeTab);
    }
  } else {
    EnableContinue(false);
  }
}

// Returns 1 for a loaded image and 0 for any failure. Only a file that cannot be opened brings a
// message here, and not during a quiet check.
int CMorwindQuillonDlg::LoadImageTrailer() {
  AppState& app = GetAppState();
  app.m_session.m_strResumePath = m_strChosenPath.toStdString();
  const ImageLoadError result = LoadImageSource(app.m_session, app.m_session.m_strResumePath);
  if (result == ImageLoadError::CannotOpen && !m_bQuiet) ShowError(IDS_CANNOT_OPEN_FILE);
  return result == ImageLoadError::None ? 1 : 0;
}

bool CMorwindQuillonDlg::OpenSelectedDrive() {
  AppState& app = GetAppState();
  DriveInfo* drive = app.m_session.m_pDriveList ? app.m_session.m_pDriveList->selectedDrive : nullptr;
  // Dropped before anything else, so a failure leaves the session without a source and not with
  // the previous one.
  app.m_session.m_hSource.reset();
  if (!drive) return false;
  // An installed access function takes the place of the device; it gets the whole drive list along
  // with the drive.
  if (const SourceDriveAccess& access = GetSourceDriveAccess(); access.open)
    app.m_session.m_hSource = access.open(*app.m_session.m_pDriveList, *drive);
  else
    app.m_session.m_hSource = OpenDriveDevice(*drive);
  return app.m_session.m_hSource != nullptr;  // a failure is met by the scan
}

// Turns the outcome of a Continue step into what the user sees. A string id wins over a ready-made
// message, and the message is shown even when the window is about to change. False means the
// dialog stays open.
bool CMorwindQuillonDlg::ShowContinueResult(const ContinueResult& result) {
  if (result.disableContinue) EnableContinue(false);
  if (result.errorString) ShowError(result.errorString);
  else if (!result.message.empty()) ShowMessage(QString::fromStdString(result.message), IDB_MSG_ERROR);
  if (result.next == ContinueResult::STAY) return false;
  // The window loop reads the request as soon as DoModal returns, so it must be set by then. Any
  // outcome other than STAY and CONSOLE leads to the image copy.
  RequestNextWindow(result.next == ContinueResult::CONSOLE ? NextWindow::Console : NextWindow::ImageCreation);
  EndDialog(IDOK);
  return true;
}

// Takes one of three ways: a file on Resume Recovery, an image copy on Create Media Image, or a
// scan in the console. The two drive ways first make sure that the disc is still there, and a
// cancelled question or file choice returns with the dialog open.
void CMorwindQuillonDlg::ContinueRecovery() {
  AppState& app = GetAppState();
  ScanSession& session = app.m_session;
  session.m_hSource.reset();

  // Resume Recovery: the chosen file is the source.
  if (app.m_nCurrentTab == TAB_RESUME_RECOVERY) {
    ResumeChoice choice;
    choice.path = session.m_strResumePath;
    choice.isScanInfo = m_bIsScanInfo;
    choice.isImage = m_bIsImage;
    choice.fileSize = m_nChosenFileSize;
    if (m_bIsImage) {
      auto* surface = dlgItem<QRadioButton>(this, IDC_MAIN_SURFACE_SCAN);
      choice.surfaceScan = surface && surface->isChecked();
      // An image is taken from the path the user last chose, while a scan information file keeps
      // the session's path set above.
      choice.path = m_strChosenPath.toStdString();
    }
    ImageLoadError loadError = ImageLoadError::None;
    const ContinueResult result = ContinueResume(session, choice, &loadError);
    if (loadError == ImageLoadError::CannotOpen && !m_bQuiet) ShowError(IDS_CANNOT_OPEN_FILE);
    // The loaded results fill a list that keeps its rows once.
    if (m_bIsScanInfo && result.next == ContinueResult::CONSOLE) app.m_bKeepListOnce = 1;
    ShowContinueResult(result);
    return;
  }

  // The drive tabs: the drive of the selected row, when the medium is still there.
  m_bKeepFocus = 1;
  RefreshMediaList();
  m_bKeepFocus = 0;
  // The refresh found no media and switched the tab by itself.
  if (app.m_nCurrentTab == TAB_RESUME_RECOVERY) {
    LayoutForTab(TAB_RESUME_RECOVERY);
    // The layout may just have enabled Continue for a remembered file; it goes off so that a click
    // meant for a disc does not carry on with that file.
    EnableContinue(false);
    ShowError(IDS_MEDIA_NOT_AVAILABLE);
    return;
  }
  DriveInfo* drive = SelectContinueDrive(session, m_strSelectedSizeText.toStdString(), m_nSelectedDriveIndex);
  if (!drive) {
    ShowError(IDS_MEDIA_NOT_AVAILABLE);
    return;
  }

  // Surface Scan: an image of the medium first, when the user agrees.
  if (app.m_nCurrentTab == TAB_SURFACE_SCAN) {
    CMessageBox ask(UiText(IDS_SURFACE_SCAN_ASK), IDB_MSG_QUESTION, MSGBOX_YESNOCANCEL);
    const int answer = ask.DoModal();
    // Cancel, or closing the question, leaves before anything in the session is changed.
    if (answer != IDYES && answer != IDNO) return;
    if (answer == IDYES) {
      PrepareRawScanDefinitions();
      app.m_nCurrentTab = TAB_CREATE_IMAGE;
    }
    // Applies to both answers. Yes has also moved the tab to Create Media Image, so the copy runs
    // first with the raw kind set; No keeps the tab, and the raw scan goes straight to the
    // console.
    session.m_nScanKind = SCAN_RAW;
  }

  // The source drive.
  ReleaseScanState(app);
  OpenSelectedDrive();

  // Create Media Image: the image file to write.
  if (app.m_nCurrentTab == TAB_CREATE_IMAGE) {
    const QString path = ChooseImageFile(QString::fromStdString(DefaultImageName(drive->driveLetter)));
    if (path.isEmpty()) {
      {
        // A Yes to the surface question has already changed the tab in the state, so the bar is
        // brought in line with it. The signal is blocked because the layout follows explicitly,
        // and once is enough for a drive search.
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(app.m_nCurrentTab);
      }
      LayoutForTab(app.m_nCurrentTab);
      m_driveList->setFocus();
      return;
    }
    ShowContinueResult(ContinueImageCreation(session, *drive, path.toStdString()));
    return;
  }

  // The scan in the console.
  ShowContinueResult(ContinueScan(session, app.m_nCurrentTab == TAB_SURFACE_SCAN));
}
