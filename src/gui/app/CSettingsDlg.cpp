// The settings dialog and its profile values.
#include "app/CSettingsDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>

#include "app/AppState.h"
#include "app/CMorwindQuillonDlg.h"
#include "base/StringIds.h"
#include "platform/Profile.h"
#include "rawscan/CAddHeader.h"
#include "rawscan/CAppendHeader.h"
#include "rawscan/CEditList.h"
#include "rawscan/HeaderDefinition.h"
#include "rawscan/HeaderFile.h"
#include "ui/CMessageBox.h"
#include "ui/CXTabCtrl.h"
#include "ui/UiStrings.h"
#include "update/UpdateStart.h"

namespace {

// The state is stored beside the icon because an icon can't be read back; RowState relies on it.
constexpr int kStateRole = Qt::UserRole + 7;  // FileTypeState of a row's first cell
constexpr int kStateIconSize = 14;             // the state images are 14 pixels wide

// The controls of each tab.
constexpr int kGeneralControls[] = {IDC_SET_SHOW_TIP,      IDC_SET_CHECK_UPDATE,  IDC_SET_SAVE_LOG,
                                    IDC_SET_LOG_LABEL,     IDC_SET_LOG_LINE,      IDC_SET_LOG_PATH_LABEL,
                                    IDC_SET_LOG_PATH,      IDC_SET_SCAN_LABEL,    IDC_SET_SCAN_LINE,
                                    IDC_SET_GENERAL_LINE,  IDC_SET_GENERAL_LABEL, IDC_SET_SURFACE_TAB,
                                    IDC_SET_BROWSE,        IDC_SET_UPDATE_NOW};
// OnTabChanged hides these on both tabs. The read attempts edit is still filled and read by
// UpdateData, so its value passes through the dialog although it isn't shown.
constexpr int kAlwaysHidden[] = {IDC_SET_READ_LABEL, IDC_SET_READ_EDIT, IDC_SET_READ_SPIN, IDC_SET_SINGLE_SET};
constexpr int kFileTypeControls[] = {IDC_SET_GROUP_LABEL, IDC_SET_APPEND,     IDC_SET_APPEND_HINT, IDC_SET_GROUP_COMBO,
                                     IDC_SET_LIST,        IDC_SET_SELECT_ALL, IDC_SET_UNSELECT_ALL, IDC_SET_EDIT};

// The state image `state` of the list (2 unchecked, 3 checked): a check box 14 pixels wide.
QIcon StateIcon(int state) {
  // Each of the two icons is painted on first use and then shared by the rows. A state other than
  // FILE_TYPE_CHECKED gets the empty box.
  static QIcon icons[2];
  QIcon& icon = icons[state == FILE_TYPE_CHECKED ? 1 : 0];
  if (icon.isNull()) {
    QPixmap pixmap(kStateIconSize, kStateIconSize);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setPen(QColor(28, 81, 128));
    p.drawRect(0, 0, kStateIconSize - 1, kStateIconSize - 1);
    if (state == FILE_TYPE_CHECKED) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(QColor(33, 161, 33), 2));
      p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(6, 10), QPointF(11, 3)}));
    }
    p.end();
    icon = QIcon(pixmap);
  }
  return icon;
}

}  // namespace

const DialogTemplate& CSettings::Template() {
  using K = DialogItemKind;
  // The controls of the two tabs cover the same area; for example the general label lies at 20, 42
  // and the group label at 20, 43. OnTabChanged decides which set is visible, so a new control has
  // to be added to one of the lists at the top as well.
  static const DialogTemplate t{
      IDD_SETTINGS,
      300,
      310,
      {
          {IDC_SET_GROUP, K::GroupBox, "Settings", 7, 4, 286, 280},
          {IDC_SET_TABS, K::Custom, "", 14, 18, 272, 16},
          // General settings
          {IDC_SET_GENERAL_LABEL, K::Static, "General settings", 20, 42, 120, 10},
          {IDC_SET_GENERAL_LINE, K::Frame, "", 20, 53, 260, 1},
          {IDC_SET_SHOW_TIP, K::CheckBox, "Show 'Tip of the day' on startup", 26, 60, 250, 11},
          {IDC_SET_CHECK_UPDATE, K::CheckBox, "Check for 'Latest Updates' at startup", 26, 75, 180, 11},
          {IDC_SET_UPDATE_NOW, K::PushButton, "Update Now", 220, 73, 60, 14},
          {IDC_SET_SURFACE_TAB, K::CheckBox, "Show 'Surface Scan' tab (Enables Raw Recovery for corrupted media).", 26,
           90, 256, 11},
          {IDC_SET_SINGLE_SET, K::CheckBox, "Save only single set of data(Joliet preferred)", 26, 105, 250, 11, false},
          {IDC_SET_LOG_LABEL, K::Static, "Log settings", 20, 120, 120, 10},
          {IDC_SET_LOG_LINE, K::Frame, "", 20, 131, 260, 1},
          {IDC_SET_SAVE_LOG, K::CheckBox, "Save log before closing application", 26, 138, 250, 11},
          {IDC_SET_LOG_PATH_LABEL, K::Static, "Set path to save log report:", 26, 154, 250, 10},
          {IDC_SET_LOG_PATH, K::Edit, "", 26, 166, 196, 13},
          {IDC_SET_BROWSE, K::PushButton, "Browse...", 228, 165, 52, 14},
          {IDC_SET_SCAN_LABEL, K::Static, "Scan settings", 20, 190, 120, 10, false},
          {IDC_SET_SCAN_LINE, K::Frame, "", 20, 201, 260, 1, false},
          {IDC_SET_READ_LABEL, K::Static, "Read attempts:", 26, 208, 60, 10, false},
          {IDC_SET_READ_EDIT, K::Edit, "", 90, 206, 30, 13, false},
          {IDC_SET_READ_SPIN, K::Custom, "", 120, 206, 10, 13},
          // Add file types
          {IDC_SET_GROUP_LABEL, K::Static, "Filter by file group:", 20, 43, 76, 10},
          {IDC_SET_GROUP_COMBO, K::ComboBox, "", 100, 40, 180, 14},
          {IDC_SET_LIST, K::Custom, "", 20, 58, 260, 170},
          {IDC_SET_SELECT_ALL, K::PushButton, "Select All", 20, 232, 56, 14},
          {IDC_SET_UNSELECT_ALL, K::PushButton, "Unselect All", 80, 232, 56, 14},
          {IDC_SET_EDIT, K::PushButton, "Edit", 140, 232, 44, 14},
          {IDC_SET_APPEND, K::PushButton, "Append Header File", 196, 232, 84, 14},
          {IDC_SET_APPEND_HINT, K::Static,
           "Please click 'Append Header File' button to add/remove user defined file types.", 20, 252, 260, 20, true,
           true},
          {IDOK, K::DefPushButton, "OK", 180, 290, 52, 14},
          {IDCANCEL, K::PushButton, "Cancel", 238, 290, 52, 14},
      }};
  return t;
}

// The tip value is stored the other way round from its check box: a stored 0 ticks "Show 'Tip of
// the day'", a stored 1 clears it, and OnOK turns it back when writing. The custom widgets are
// created and named by their ids before BuildDialog runs.
CSettings::CSettings(QWidget* parent) : CDialog(parent) {
  // The six profile values.
  m_bShowTip = profile::TipStartUp() == 0 ? 1 : 0;
  m_bSaveLog = profile::SaveLog();
  m_strLogPath = QString::fromStdString(profile::LogPath());
  m_bCheckUpdate = profile::CheckUpdate();
  m_strReadAttempts = QString::fromStdString(profile::SetRead());
  m_bShowSurfaceTab = profile::SetRaw();

  m_tabs = new CXColorTab(this);
  m_tabs->setObjectName(QString::number(IDC_SET_TABS));
  m_list = new CEditList(this);
  m_list->setObjectName(QString::number(IDC_SET_LIST));
  m_list->SetOwner(this);
  auto* spin = new QSpinBox(this);
  spin->setObjectName(QString::number(IDC_SET_READ_SPIN));
  spin->setVisible(false);
  BuildDialog(this, Template());
}

bool CSettings::OnInitDialog() {
  CDialog::OnInitDialog();
  // 1
  RescaleForDisplay(this, Template());
  // 2
  m_tabs->addTab(QStringLiteral(" General Settings "));
  m_tabs->addTab(QStringLiteral(" Add File Types "));
  // The tab is chosen before the signal is connected, so OnTabChanged doesn't run while the list
  // is still unprepared. It is called by hand once the list is filled.
  m_tabs->setCurrentIndex(0);
  connect(m_tabs, &QTabBar::currentChanged, this, &CSettings::OnTabChanged);
  // 3: an empty log path shows the program's folder.
  if (m_strLogPath.isEmpty()) m_strLogPath = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
  // 4
  m_tabs->setFont(AppFont(LookFont::Bold14));
  if (QWidget* group = dlgItem(this, IDC_SET_GROUP)) group->setFont(AppFont(LookFont::Bold16));
  for (int id : {int(IDC_SET_GENERAL_LABEL), int(IDC_SET_LOG_LABEL), int(IDC_SET_SCAN_LABEL)})
    if (QWidget* w = dlgItem(this, id)) w->setFont(AppFont(LookFont::Bold14));
  // A profile without a value starts at one attempt, and OK then stores that 1.
  if (m_strReadAttempts.isEmpty()) m_strReadAttempts = QStringLiteral("1");
  // 5
  m_tabs->SetBaseColor(look::kBackground);
  m_tabs->SetOwnerDrawMode(1);
  // A static member, so the value is shared by the tab controls of that class and not kept for
  // this dialog alone.
  CXTabCtrl::s_nStyleFlags = 14;
  m_tabs->setFocus();
  // 6: the spin's own range is not used; OnSpinDelta sets the value.
  // 7
  dlgItem(this, IDC_SET_LOG_PATH)->setEnabled(m_bSaveLog != 0);
  dlgItem(this, IDC_SET_BROWSE)->setEnabled(m_bSaveLog != 0);
  if (auto* edit = dlgItem<QLineEdit>(this, IDC_SET_READ_EDIT)) {
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, look::kWhite);
    edit->setPalette(pal);
  }
  // 8: the list, the group combo and its rows.
  m_list->setColumnCount(3);
  m_list->setHorizontalHeaderLabels({UiText(IDS_SOFTWARE_NAME), UiText(IDS_FILE_EXTENSION), UiText(IDS_SIZE_KB)});
  m_list->horizontalHeaderItem(CEditList::kSizeColumn)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_list->setColumnWidth(0, 200);
  m_list->setColumnWidth(1, 85);
  m_list->setColumnWidth(2, 102);
  m_list->setShowGrid(true);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setIconSize(QSize(kStateIconSize, kStateIconSize));
  // The toggle callback receives only a row, so the click position comes from m_lastPress, which
  // eventFilter records from the viewport. Without the filter installed below, the position would
  // be stale and clicks on the icon would be missed.
  m_list->SetCheckToggle([this](int row) { ToggleFileTypeCheck(row, m_lastPress); });
  m_list->viewport()->installEventFilter(this);
  m_list->installEventFilter(this);
  if (auto* combo = dlgItem<QComboBox>(this, IDC_SET_GROUP_COMBO)) {
    // An item's index in the combo is its group number. OnGroupChanged and OnAppendHeader pass the
    // index straight to FillList, so the items mustn't be sorted or have others put between them.
    for (int g = 0; g < kHeaderGroupCount; ++g) combo->addItem(UiText(HeaderGroupStringId(g)));
    combo->setCurrentIndex(0);
    // Connected after the first item is chosen, so the list is filled once, by the explicit
    // FillList further down.
    connect(combo, &QComboBox::currentIndexChanged, this, &CSettings::OnGroupChanged);
  }
  LoadHeaderFile();
  // Remembers each definition's mark for OnCancel. The entries are pointers into the shared header
  // list, so they hold only until that list is read again or freed. The snapshot has to be taken
  // after LoadHeaderFile and before a row can be toggled.
  for (HeaderDefinition& def : GetHeaderLists().headers) m_initialSelection.emplace_back(&def, def.selected);
  FillList(GROUP_ALL);
  OnTabChanged(0);

  connect(dlgItem<QPushButton>(this, IDC_SET_BROWSE), &QPushButton::clicked, this, &CSettings::OnBrowse);
  connect(dlgItem<QCheckBox>(this, IDC_SET_SAVE_LOG), &QCheckBox::clicked, this, &CSettings::OnSaveLogClicked);
  connect(dlgItem<QPushButton>(this, IDC_SET_APPEND), &QPushButton::clicked, this, &CSettings::OnAppendHeader);
  connect(dlgItem<QPushButton>(this, IDC_SET_EDIT), &QPushButton::clicked, this, &CSettings::OnEdit);
  connect(dlgItem<QPushButton>(this, IDC_SET_SELECT_ALL), &QPushButton::clicked, this, &CSettings::OnSelectAll);
  connect(dlgItem<QPushButton>(this, IDC_SET_UNSELECT_ALL), &QPushButton::clicked, this, &CSettings::OnUnselectAll);
  connect(dlgItem<QPushButton>(this, IDC_SET_UPDATE_NOW), &QPushButton::clicked, this, &CSettings::OnUpdateNow);
  // 9
  UpdateData(false);
  return true;
}

// Copies between the controls and the six members, in one direction per call. The file type marks
// aren't part of it: they are written to the definitions as soon as they are toggled.
void CSettings::UpdateData(bool toMembers) {
  auto* tip = dlgItem<QCheckBox>(this, IDC_SET_SHOW_TIP);
  auto* saveLog = dlgItem<QCheckBox>(this, IDC_SET_SAVE_LOG);
  auto* update = dlgItem<QCheckBox>(this, IDC_SET_CHECK_UPDATE);
  auto* surface = dlgItem<QCheckBox>(this, IDC_SET_SURFACE_TAB);
  auto* path = dlgItem<QLineEdit>(this, IDC_SET_LOG_PATH);
  auto* read = dlgItem<QLineEdit>(this, IDC_SET_READ_EDIT);
  if (toMembers) {
    m_bShowTip = tip->isChecked() ? 1 : 0;
    m_bSaveLog = saveLog->isChecked() ? 1 : 0;
    m_bCheckUpdate = update->isChecked() ? 1 : 0;
    m_bShowSurfaceTab = surface->isChecked() ? 1 : 0;
    m_strLogPath = path->text();
    m_strReadAttempts = read->text();
    return;
  }
  tip->setChecked(m_bShowTip != 0);
  saveLog->setChecked(m_bSaveLog != 0);
  update->setChecked(m_bCheckUpdate != 0);
  surface->setChecked(m_bShowSurfaceTab != 0);
  path->setText(m_strLogPath);
  read->setText(m_strReadAttempts);
}

// Appends one row that refers to the shared definition, so a later toggle changes the header list
// itself. The first cell has to exist before SetRowState, which does nothing for a row without
// one.
void CSettings::AddRow(HeaderDefinition* def) {
  const int row = m_list->rowCount();
  m_list->insertRow(row);
  auto* name = new QTableWidgetItem(QString::fromStdU16String(def->SoftwareName()));
  m_list->setItem(row, 0, name);
  m_list->SetRowDefinition(row, def);
  m_list->setItem(row, 1, new QTableWidgetItem(QString::fromStdU16String(def->Extension())));
  // Bytes become whole kilobytes, rounded down: 1,048,576 shows as 1024, 1500 as 1, and anything
  // below 1024 as 0.
  auto* size = new QTableWidgetItem(QString::number(def->maxSize >> 10));
  size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_list->setItem(row, 2, size);
  SetRowState(row, def->selected ? FILE_TYPE_CHECKED : FILE_TYPE_UNCHECKED);
  if (def->selected) ++m_nCheckedCount;
  ++m_nRowCount;
}

void CSettings::FillList(int group) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m_list->setRowCount(0);
  // AddRow counts upwards, so both counters start from zero with each fill. They describe the rows
  // shown, not the whole header list.
  m_nRowCount = 0;
  m_nCheckedCount = 0;
  for (HeaderDefinition& def : GetHeaderLists().headers)
    if (group == GROUP_ALL || def.group == group) AddRow(&def);
  QApplication::restoreOverrideCursor();
  UpdateSelectButtons();
}

// Changes only what the row shows. The definition's mark and the checked count are left to the
// callers.
void CSettings::SetRowState(int row, int state) {
  QTableWidgetItem* first = m_list->item(row, 0);
  if (!first) return;
  first->setData(kStateRole, state);
  first->setIcon(StateIcon(state));
}

int CSettings::RowState(int row) const {
  const QTableWidgetItem* first = m_list->item(row, 0);
  // A row without a first cell gives 0, which is neither of the two states 2 and 3.
  return first ? first->data(kStateRole).toInt() : 0;
}

void CSettings::UpdateSelectButtons() {
  // Of 10 rows with 4 checked, both buttons are on. With 10 checked only Unselect All is on, and
  // with none checked only Select All.
  EnableDialogControl(dlgItem(this, IDC_SET_SELECT_ALL), m_nCheckedCount != m_nRowCount);
  EnableDialogControl(dlgItem(this, IDC_SET_UNSELECT_ALL), m_nCheckedCount == m_nRowCount || m_nCheckedCount != 0);
}

// The one place where a single row changes its mark, reached by a click on the icon and by Space.
// Row state, count and definition change together, so the buttons and the saved file agree with
// what is shown. A row outside the list is ignored.
void CSettings::ToggleRowCheck(int row) {
  if (row < 0 || row >= m_list->rowCount()) return;
  const bool check = RowState(row) == FILE_TYPE_UNCHECKED;
  SetRowState(row, check ? FILE_TYPE_CHECKED : FILE_TYPE_UNCHECKED);
  m_nCheckedCount += check ? 1 : -1;
  // The row's own definition, not the first one with the same texts.
  if (HeaderDefinition* def = m_list->RowDefinition(row)) def->selected = check ? 1 : 0;
  UpdateSelectButtons();
}

void CSettings::ToggleFileTypeCheck(int row, const QPoint& pos) {
  if (row < 0 || row >= m_list->rowCount()) return;
  const QRect cell = m_list->visualRect(m_list->model()->index(row, 0));
  // The state icon sits at the cell's left edge, after the style's margin.
  const int margin = m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1;
  // The clickable area is the icon with a margin on both sides. If the style's margin is 2,
  // `margin` is 3 and the area is 3 * 2 + 14 = 20 pixels wide over the full row height. A click
  // further right only selects the row.
  const QRect icon(cell.left(), cell.top(), margin * 2 + kStateIconSize, cell.height());
  if (icon.contains(pos)) ToggleRowCheck(row);
}

bool CSettings::eventFilter(QObject* watched, QEvent* e) {
  // The press is noted but not consumed, so the list still gets it and can select the row.
  if (watched == m_list->viewport() && e->type() == QEvent::MouseButtonPress)
    m_lastPress = static_cast<QMouseEvent*>(e)->position().toPoint();
  // Space toggles the selected row only while the list has the focus.
  if (watched == m_list && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space) {
    const QList<QTableWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty()) {
      // Whole rows are selected, so the selected cells of one row all lead to the same row number.
      // Returning true keeps the list from handling Space a second time; with nothing selected the
      // key goes on as usual.
      ToggleRowCheck(selected.first()->row());
      return true;
    }
  }
  return CDialog::eventFilter(watched, e);
}

void CSettings::OnTabChanged(int tab) {
  for (int id : kGeneralControls)
    if (QWidget* w = dlgItem(this, id)) w->setVisible(tab == 0);
  for (int id : kFileTypeControls)
    if (QWidget* w = dlgItem(this, id)) w->setVisible(tab == 1);
  // Runs last, so these controls stay hidden whatever the two loops above have shown.
  for (int id : kAlwaysHidden)
    if (QWidget* w = dlgItem(this, id)) w->setVisible(false);
}

QString CSettings::BrowseForFolder() {
  // Starts in the current log path. Cancelling gives an empty string, which OnBrowse takes as no
  // change.
  return QFileDialog::getExistingDirectory(this, UiText(IDS_SETTINGS_BROWSE_TITLE), m_strLogPath,
                                           QFileDialog::ShowDirsOnly);
}

void CSettings::OnBrowse() {
  // The controls are read first. Otherwise the write-back at the end would undo check boxes and
  // text changed since the last exchange, and the folder dialog would start from an old path.
  UpdateData(true);
  const QString folder = BrowseForFolder();
  if (!folder.isEmpty()) m_strLogPath = QDir::toNativeSeparators(folder);
  UpdateData(false);
}

void CSettings::OnSaveLogClicked() {
  UpdateData(true);
  dlgItem(this, IDC_SET_LOG_PATH)->setEnabled(m_bSaveLog != 0);
  dlgItem(this, IDC_SET_BROWSE)->setEnabled(m_bSaveLog != 0);
}

void CSettings::OnSpinDelta(int delta) {
  UpdateData(true);
  // Only the sign of `delta` counts, and the steps stay between 1 and 3: from 2 a step up gives 3
  // and another leaves it there, and from 1 a step down changes nothing. Text that isn't a number
  // counts as 0, so a step up makes it 1.
  int n = m_strReadAttempts.toInt();
  if (delta > 0 && n <= 2) ++n;
  else if (delta < 0 && n > 1) --n;
  m_strReadAttempts = QString::number(n);
  UpdateData(false);
}

void CSettings::ReportWrite(bool ok) {
  if (!ok) CMessageBox(UiText(IDS_HEADER_WRITE_FAILED), IDB_MSG_ERROR, MSGBOX_OK).DoModal();
}

void CSettings::OnAppendHeader() {
  CAppendHeader dlg(this);
  dlg.DoModal();
  // The header-list dialog reads the list afresh: the rows are made again from it.
  m_initialSelection.clear();
  auto* combo = dlgItem<QComboBox>(this, IDC_SET_GROUP_COMBO);
  // Filling again also replaces the definition pointers held by the rows, and it keeps the group
  // chosen in the combo.
  FillList(combo ? combo->currentIndex() : GROUP_ALL);
}

void CSettings::OnEdit() {
  const QList<QTableWidgetItem*> selected = m_list->selectedItems();
  if (selected.isEmpty()) return;
  const int row = selected.first()->row();
  // The editor works on the definition itself. With several rows selected, only the row of the
  // first selected cell is edited.
  HeaderDefinition* def = m_list->RowDefinition(row);
  if (!def) return;
  CAddHeader editor(def, this);
  editor.DoModal();
  // The texts are taken from the definition again however the editor was closed, using the same
  // kilobyte rounding as AddRow.
  m_list->item(row, 0)->setText(QString::fromStdU16String(def->SoftwareName()));
  m_list->item(row, 1)->setText(QString::fromStdU16String(def->Extension()));
  m_list->item(row, 2)->setText(QString::number(def->maxSize >> 10));
  // The header file is written at once, without waiting for OK, so a later Cancel of the settings
  // doesn't take the edit back.
  ReportWrite(WriteHeaderFile(HeaderSelectedForm::Normalised));
}

void CSettings::OnSelectAll() {
  // Marks the definitions of every group, also those the group filter hides, while only the rows
  // shown are redrawn. With 12 of 200 definitions listed, 200 are marked and the count becomes 12.
  // Choosing another group then shows its rows checked, because AddRow reads the marks.
  for (HeaderDefinition& def : GetHeaderLists().headers) def.selected = 1;
  for (int row = 0; row < m_list->rowCount(); ++row) SetRowState(row, FILE_TYPE_CHECKED);
  m_nCheckedCount = m_nRowCount;
  EnableDialogControl(dlgItem(this, IDC_SET_SELECT_ALL), false);
  EnableDialogControl(dlgItem(this, IDC_SET_UNSELECT_ALL), true);
}

void CSettings::OnUnselectAll() {
  // Like OnSelectAll, this reaches the definitions hidden by the group filter too.
  for (HeaderDefinition& def : GetHeaderLists().headers) def.selected = 0;
  for (int row = 0; row < m_list->rowCount(); ++row) SetRowState(row, FILE_TYPE_UNCHECKED);
  m_nCheckedCount = 0;
  EnableDialogControl(dlgItem(this, IDC_SET_SELECT_ALL), true);
  EnableDialogControl(dlgItem(this, IDC_SET_UNSELECT_ALL), false);
}

// A combo without a current item reports -1, which shows all groups.
void CSettings::OnGroupChanged(int item) { FillList(item < 0 ? GROUP_ALL : item); }

void CSettings::OnOK() {
  // 1
  UpdateData(true);
  // This only ends the dialog's run. The object still exists, so the members read from the
  // controls just before are written below.
  EndDialog(IDOK);
  // 2
  profile::Write(profile::kTipStartUp, m_bShowTip == 0 ? 1 : 0);
  // Five of the six values are written as the dialog holds them. A log path that was empty at the
  // start has become the program's folder in OnInitDialog, so that folder is what gets stored if
  // it wasn't changed.
  profile::Write(profile::kSaveLog, m_bSaveLog);
  profile::Write(profile::kLogPath, m_strLogPath.toStdString());
  profile::Write(profile::kCheckUpdate, m_bCheckUpdate);
  profile::Write(profile::kSetRaw, m_bShowSurfaceTab);
  profile::Write(profile::kSetRead, m_strReadAttempts.toStdString());
  // 3
  ReportWrite(WriteHeaderFile(HeaderSelectedForm::AsHeld));
  // 4: the next user reads the file again.
  m_list->setRowCount(0);
  // The rows hold pointers to the definitions, so they are removed first and the list is freed
  // after them.
  FreeHeaderList();
}

void CSettings::OnCancel() {
  // Nothing is written, and the check marks toggled here are given back.
  for (const auto& [def, selected] : m_initialSelection) def->selected = selected;
  // Unlike OnOK, this leaves the header list loaded, now with its earlier marks.
  EndDialog(IDCANCEL);
}

void CSettings::OnUpdateNow() {
  // The parent is fetched before the dialog closes. The update wizard is then owned by the window
  // behind the settings, not by a dialog that is ending, and changes not yet confirmed are dropped
  // as with Cancel.
  QWidget* owner = parentWidget();
  OnCancel();
  RunUpdateWizard(owner);
}

void RunSettingsDialog(QWidget* parent) {
  // The dialog lives on the stack, so it is still there when OnOK and OnUpdateNow go on working
  // after EndDialog.
  CSettings dlg(parent);
  dlg.DoModal();
}
