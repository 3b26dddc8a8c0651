/*
 * Runs the find over the scan results, either from the visible dialog or from a hidden one made by
 * QuickFind. Both routes fill the FileFind state (text, patterns, size test, flags) and then call
 * FindEntry, which walks the session's store and shows a hit in the tree and the list. m_bFound
 * records whether the first search hit, and the application's m_bFindActive says whether a find is
 * in force. The dialog object outlives its window, since FindNextEntry and FindPreviousEntry go on
 * from the position it holds.
 */
#include "results/CFindDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "app/AppState.h"
#include "disc/ScanSession.h"
#include "results/CEditFind.h"
#include "results/CFileFolderTree.h"
#include "results/CFileListCtrl.h"
#include "results/FileMask.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/UiStrings.h"

namespace {

constexpr int kTitlePicture = 1302;  // the title bar across the top
constexpr int kDialogWidth = 372;    // pixels of the 96-DPI layout
constexpr int kFullHeight = 330;     // with the date area below frame 1208, never shown

// Modal, so the caller stops here until the user closes the box.
void Notice(int stringId) {
  CMessageBox box(UiText(stringId), IDB_MSG_INFO, MSGBOX_OK);
  box.DoModal();
}

}  // namespace

const DialogTemplate& CFindDlg::Template() {
  using K = DialogItemKind;
  static const DialogTemplate t = [] {
    DialogTemplate d{IDD_FIND, PixelToDluX(kDialogWidth), PixelToDluY(kFullHeight), {}};
    auto& v = d.items;
    v.push_back(PixelItem(IDC_FIND_FRAME, K::Frame, "", 0, 0, kDialogWidth, 222));
    v.push_back(PixelItem(kTitlePicture, K::Picture, "", 0, 0, kDialogWidth, 33));
    v.push_back(PixelItem(IDC_FIND_GROUP, K::GroupBox, "Find", 6, 56, kDialogWidth - 12, 160));
    v.push_back(PixelItem(-1, K::Static, "Enter file type(s) delimited by semi-colons", 18, 78, 336, 16));
    v.push_back(PixelItem(IDC_FIND_NAMES, K::Edit, "", 18, 96, 336, 22));
    v.push_back(PixelItem(IDC_FIND_MATCH_CASE, K::CheckBox, "Match Case", 18, 126, 120, 18));
    v.push_back(PixelItem(IDC_FIND_SIZE, K::CheckBox, "Size", 18, 152, 60, 18));
    v.push_back(PixelItem(IDC_FIND_SIZE_COMBO, K::ComboBox, "", 84, 150, 100, 22));
    v.push_back(PixelItem(IDC_FIND_SIZE_EDIT, K::Edit, "", 192, 150, 80, 22));
    v.push_back(PixelItem(-1, K::Static, "KB", 278, 154, 30, 16));
    v.push_back(PixelItem(IDOK, K::DefPushButton, "Search Now", 96, 184, 86, 26));
    v.push_back(PixelItem(IDCANCEL, K::PushButton, "Cancel", 188, 184, 80, 26));
    v.push_back(PixelItem(IDC_FIND_HELP, K::PushButton, "Help", 274, 184, 80, 26));
    // Never shown: the dialog is cut at the bottom of frame 1208.
    v.push_back(PixelItem(IDC_FIND_ADVANCED_FRAME, K::Frame, "", 0, 0, kDialogWidth, 222, false));
    v.push_back(PixelItem(IDC_FIND_DELETED, K::CheckBox, "Deleted File", 18, 236, 120, 18, false));
    v.push_back(PixelItem(IDC_FIND_EXISTING, K::CheckBox, "Existing Files", 150, 236, 120, 18, false));
    v.push_back(PixelItem(IDC_FIND_ADVANCED, K::PushButton, "Advanced>>", 274, 232, 80, 26, false));
    return d;
  }();
  return t;
}

CFindDlg::CFindDlg(ConsoleViews& views, QWidget* parent) : CDialog(parent), m_views(views) {
  BuildDialog(this, Template());
}

CFindDlg::~CFindDlg() = default;

bool CFindDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  RescaleForDisplay(this, Template());
  SetStaticBitmap(dlgItem(this, kTitlePicture), LoadResourceBitmap(IDB_MSG_TITLE));
  if (auto* group = dlgItem<QGroupBox>(this, IDC_FIND_GROUP)) group->setFont(AppFont(LookFont::Bold16));
  // Cut at the bottom of frame 1208; frame 1301 covers the cut dialog and the group box sits in it.
  if (QWidget* advanced = dlgItem(this, IDC_FIND_ADVANCED_FRAME)) {
    advanced->hide();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a frame at 0 that is
    // 222 high has its bottom at 221.
    const int height = advanced->geometry().bottom() + 1;
    setFixedSize(width(), height);
    if (QWidget* frame = dlgItem(this, IDC_FIND_FRAME)) frame->setGeometry(0, 0, width(), height);
    // The group starts at 56 and leaves 6 below it, 62 together; for a height of 222 that gives
    // the 160 of the template.
    if (QWidget* group = dlgItem(this, IDC_FIND_GROUP)) group->setGeometry(6, 56, width() - 12, height - 62);
  }
  for (int id : {IDC_FIND_DELETED, IDC_FIND_EXISTING})
    if (auto* c = dlgItem<QCheckBox>(this, id)) c->setChecked(true);
  auto* sizeEdit = dlgItem<QLineEdit>(this, IDC_FIND_SIZE_EDIT);
  auto* combo = dlgItem<QComboBox>(this, IDC_FIND_SIZE_COMBO);
  auto* names = dlgItem<QLineEdit>(this, IDC_FIND_NAMES);
  if (sizeEdit) {
    sizeEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), sizeEdit));
    // Set before the connect below, so OnSizeEditUpdated does not run for it; OnSizeClicked reads
    // the value when the box is ticked.
    sizeEdit->setText(QStringLiteral("1"));
    sizeEdit->setEnabled(false);
    connect(sizeEdit, &QLineEdit::textChanged, this, [this] { OnSizeEditUpdated(); });
  }
  if (combo) {
    // Only an editable combo has the lineEdit() that the connect below needs.
    combo->setEditable(true);
    combo->addItem(QStringView(kSizeAtLeast).toString());
    combo->addItem(QStringView(kSizeAtMost).toString());
    combo->setCurrentIndex(0);
    combo->setEnabled(false);
    // Typing into the combo's own field puts "at least" back.
    connect(combo->lineEdit(), &QLineEdit::textEdited, this, [combo] {
      // setEditText does not emit textEdited, so this cannot call itself. Choosing "at most" from
      // the list is not a text edit and stays.
      combo->setEditText(QStringView(kSizeAtLeast).toString());
    });
  }
  if (names) {
    names->setMaxLength(static_cast<int>(kFindTextUnits));
    connect(names, &QLineEdit::textChanged, this, [this] { OnNamesChanged(); });
    const QString quick = m_views.editFind ? m_views.editFind->text() : QString();
    // The quick find's text is carried over, except for the cue, which is a prompt and not
    // something to search for.
    if (!quick.isEmpty() && quick != UiText(IDS_CON_SEARCH_CUE)) names->setText(quick);
  }
  // With no text carried over textChanged has not fired, so the button's first state has to be set
  // here.
  OnNamesChanged();
  if (auto* c = dlgItem<QCheckBox>(this, IDC_FIND_MATCH_CASE))
    connect(c, &QCheckBox::clicked, this, [this](bool on) { m_bFindMatchCase = on ? 1 : 0; });
  if (auto* c = dlgItem<QCheckBox>(this, IDC_FIND_SIZE)) connect(c, &QCheckBox::clicked, this, [this] { OnSizeClicked(); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_FIND_HELP))
    connect(b, &QPushButton::clicked, this, [] { OpenHelp(kFindHelpContext); });
  if (names) names->setFocus();
  return true;
}

// Search Now needs text other than blanks and at least one of the two include flags.
void CFindDlg::OnNamesChanged() {
  const auto* names = dlgItem<QLineEdit>(this, IDC_FIND_NAMES);
  const bool text = names && !names->text().trimmed().isEmpty();
  if (auto* b = dlgItem<QPushButton>(this, IDOK)) b->setEnabled(text && (m_bIncludeDeleted || m_bIncludeExisting));
}

void CFindDlg::OnSizeClicked() {
  const auto* size = dlgItem<QCheckBox>(this, IDC_FIND_SIZE);
  const bool on = size && size->isChecked();
  if (QWidget* w = dlgItem(this, IDC_FIND_SIZE_COMBO)) w->setEnabled(on);
  if (auto* e = dlgItem<QLineEdit>(this, IDC_FIND_SIZE_EDIT)) {
    e->setEnabled(on);
    // Takes the field's current value, because the initial "1" never went through
    // OnSizeEditUpdated. Whether the limit is applied is settled later, by m_bSizeTest in
    // OnSearchNow.
    if (on) m_nSizeLimitBytes = KilobytesToBytes(e->text().toStdU16String());
  }
}

void CFindDlg::OnSizeEditUpdated() {
  auto* e = dlgItem<QLineEdit>(this, IDC_FIND_SIZE_EDIT);
  // The setText calls below emit textChanged and so re-enter this method. The flag makes the
  // nested call return at once, which also keeps the notice from appearing twice.
  if (!e || m_bInSizeUpdate) return;
  m_bInSizeUpdate = true;
  if (e->text().isEmpty()) {
    Notice(IDS_FIND_ENTER_SIZE);
    e->setText(QStringLiteral("1"));
  } else if (KilobytesToBytes(e->text().toStdU16String()) > kMaxSizeLimitKb * 1024) {
    // A digit typed at the end that takes the value over the limit is dropped again: 12345 stays
    // when a 6 after it would be too much. A value exactly at the limit is accepted.
    QString t = e->text();
    t.chop(1);
    e->setText(t);
  }
  // Read again from the field, since either branch may have replaced the text and the nested call
  // returned before storing anything.
  m_nSizeLimitBytes = KilobytesToBytes(e->text().toStdU16String());
  m_bInSizeUpdate = false;
}

int CFindDlg::FindEntry(int direction) {
  FoundEntry hit;
  if (m_views.session && SearchWalk(m_views.session->store, direction, hit)) {
    // The folder comes first, because the list has to show that folder's contents before the hit's
    // row can be selected in it.
    if (m_views.tree) m_views.tree->SelectEntryById(hit.parentId);
    if (m_views.list) m_views.list->SelectRowById(static_cast<uint32_t>(hit.id));
    return 1;
  }
  // A search that continues an earlier one ends without a message here; Continue() then closes the
  // find. Only a first search reports that nothing matched.
  if (m_bContinue) return 0;
  Notice(IDS_FIND_NO_MATCH);
  GetAppState().m_bFindActive = 0;
  if (m_views.f3Hint) m_views.f3Hint->hide();
  return 0;
}

// Reads the controls into the find state and runs the first search. The old find is ended and
// cleared first, and the text, patterns and size test must all be set before FindEntry uses them.
void CFindDlg::OnSearchNow() {
  AppState& state = GetAppState();
  // 1
  if (m_views.findDialog) *m_views.findDialog = this;
  state.m_bFindActive = 0;
  ClearSearch();
  // 2
  const auto* names = dlgItem<QLineEdit>(this, IDC_FIND_NAMES);
  const QString text = names ? names->text().trimmed() : QString();
  m_strText = text.toStdU16String();
  ResetPosition();
  if (m_views.editFind) {
    m_views.editFind->setText(text);
    if (!text.isEmpty()) m_views.editFind->setFont(AppFont(LookFont::Bold14));
  }
  // 3
  SplitPatterns();
  // 4
  m_bSizeTest = 0;
  const auto* size = dlgItem<QCheckBox>(this, IDC_FIND_SIZE);
  const auto* combo = dlgItem<QComboBox>(this, IDC_FIND_SIZE_COMBO);
  // The size test is on only if the box is ticked and the combo's text equals one of the two
  // relations exactly; otherwise m_bSizeTest stays 0 and size is ignored.
  if (size && size->isChecked() && combo) {
    const std::u16string relation = combo->currentText().toStdU16String();
    if (relation == kSizeAtLeast || relation == kSizeAtMost) {
      m_bSizeTest = 1;
      m_strSizeRelation = relation;
    }
  }
  // 5
  if (!m_strText.empty()) {
    // Skipped for empty text, which leaves m_bFindActive at the 0 set above.
    m_bFound = FindEntry(0);
    if (m_bFound) state.m_bFindActive = 1;
  }
  // 6
  EndDialog(IDOK);
  if (m_views.list) m_views.list->setFocus();
}

// Without a find in force this simply closes. With one, RunFindDialog has already deleted the
// dialog that held it, so the search is repeated to give this new object a find that F3 can
// continue.
void CFindDlg::OnCancel() {
  AppState& state = GetAppState();
  if (!state.m_bFindActive) {
    EndDialog(IDCANCEL);
    return;
  }
  // With a find in force Cancel searches again with its text (or the previous dialog's).
  QString text = QString::fromStdU16String(m_strText).trimmed();
  // m_strText is empty until this dialog has searched, so the text usually comes from what
  // RunFindDialog saved.
  if (text.isEmpty()) text = QString::fromStdU16String(state.m_strLastFindText).trimmed();
  // One trailing separator goes: "*.jpg;" becomes "*.jpg".
  if (text.endsWith(u';')) text.chop(1);
  // OnSearchNow takes its text from this field, not from m_strText.
  if (auto* names = dlgItem<QLineEdit>(this, IDC_FIND_NAMES)) names->setText(text);
  OnSearchNow();
}

// --- continuing and the quick find ------------------------------------------------------------

namespace {

// FindEntry is not called if the first search had no hit. In that case, or when nothing more
// matches, the patterns and last hit are cleared and the find ends.
void Continue(CFindDlg& dlg, ConsoleViews& views, int direction) {
  if (!(dlg.m_bFound && dlg.FindEntry(direction))) {
    dlg.m_strLastFound.clear();
    dlg.m_astrPatterns.clear();
    GetAppState().m_bFindActive = 0;
  }
  if (views.list) views.list->setFocus();
}

}  // namespace

void FindNextEntry(CFindDlg& dlg, ConsoleViews& views) { Continue(dlg, views, 0); }
void FindPreviousEntry(CFindDlg& dlg, ConsoleViews& views) { Continue(dlg, views, 1); }

void QuickFind(ConsoleViews& views, const QString& text) {
  AppState& state = GetAppState();
  // 1
  state.m_bShowPreviewHint = 1;
  if (views.quickFind) views.quickFind->hide();
  if (views.findNext) {
    views.findNext->show();
    views.findNext->EnableButton(true);
  }
  views.Console().ClosePreview();
  // 2: a new find, never shown, from the head of the entry list.
  DeleteFindDialog(views);
  // Parented to the console and stored in the findDialog slot, so that FindAgain can reach it and
  // DeleteFindDialog can remove it.
  auto* dlg = new CFindDlg(views, views.console);
  if (views.findDialog) *views.findDialog = dlg;
  state.m_bFindActive = 0;
  // The dialog is never shown, so no control sets these; the quick find covers deleted and
  // existing files, ignores case and has no size test.
  dlg->m_bIncludeDeleted = 1;
  dlg->m_bIncludeExisting = 1;
  dlg->m_bFindMatchCase = 0;
  dlg->m_bSizeTest = 0;
  dlg->m_strText = text.toStdU16String();
  // 3
  dlg->SplitPatterns();
  if (!dlg->m_strText.empty()) {
    dlg->m_bFound = dlg->FindEntry(0);
    if (dlg->m_bFound) state.m_bFindActive = 1;
  }
  if (views.list) views.list->setFocus();
}
