/*
 * Lets the user build a list of name patterns and choose whether it includes or excludes files.
 * Each Add or Remove changes the application's FileFilterList at once, and the list widget and
 * m_nShown follow it. Closing with Include or Exclude therefore only stores the mode, while Cancel
 * has to cut the list back to its length at opening. Preset groups are tied together by row
 * number: the combo row, the label id and the pattern set share one index.
 */
#include "save/CAddFileFilter.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "app/AppState.h"
#include "base/StringIds.h"
#include "base/Text.h"
#include "ui/UiStrings.h"
#include "ui/XTipComboBox.h"

namespace {

// The order must match the pattern sets in GroupPatterns, because OnInitDialog inserts these
// labels row by row and OnAdd uses the chosen row as the index there.
constexpr int kGroupIds[] = {IDS_FILTER_OFFICE, IDS_FILTER_WEB, IDS_FILTER_GRAPHICS, IDS_FILTER_COMPRESSED,
                             IDS_FILTER_PROGRAMMING};
constexpr int kGroupCount = static_cast<int>(sizeof kGroupIds / sizeof kGroupIds[0]);

void Enable(const QWidget* dlg, int id, bool on) {
  if (auto* b = dlgItem<QPushButton>(dlg, id)) b->setEnabled(on);
}

}  // namespace

// A row outside 0-4, such as the -1 that stands for no choice, gets the empty list instead of an
// index past the array. The vectors are static, so the returned reference stays valid.
const std::vector<const char16_t*>& CAddFileFilter::GroupPatterns(int row) {
  static const std::vector<const char16_t*> groups[kGroupCount] = {
      {u"*.doc", u"*.dot", u"*.xls", u"*.xlw", u"*.ppt", u"*.docx", u"*.xlsx", u"*.xlwx", u"*.pptx", u"*.accdb"},
      {u"*.html", u"*.htm", u"*.htx", u"*.asp", u"*.stm", u"*.shtml"},
      {u"*.bmp", u"*.gif", u"*.jpg", u"*.jpeg", u"*.png", u"*.tif", u"*.ico", u"*.cur"},
      {u"*.zip", u"*.rar", u"*.tar", u"*.lzh", u"*.cab"},
      {u"*.c", u"*.cpp", u"*.h", u"*.cxx", u"*.rc", u"*.dsw", u"*.dsp"},
  };
  static const std::vector<const char16_t*> none;
  return row >= 0 && row < kGroupCount ? groups[row] : none;
}

const DialogTemplate& CAddFileFilter::Template() {
  using K = DialogItemKind;
  static const DialogTemplate t{IDD_ADD_FILE_FILTER,
                                250,
                                150,
                                {
                                    {IDC_FF_GROUP, K::GroupBox, "Add File Filter", 5, 4, 240, 120},
                                    {-1, K::Static, "Enter File Basis:", 12, 18, 120, 9},
                                    {IDC_FF_COMBO, K::Custom, "", 12, 29, 170, 60},
                                    {IDC_FF_ADD, K::PushButton, "Add", 188, 28, 50, 14},
                                    {IDC_FF_LIST, K::Custom, "", 12, 47, 170, 70},
                                    {IDC_FF_REMOVE, K::PushButton, "Remove", 188, 47, 50, 14},
                                    {IDC_FF_INCLUDE, K::PushButton, "Include", 20, 130, 50, 14},
                                    {IDC_FF_EXCLUDE, K::PushButton, "Exclude", 76, 130, 50, 14},
                                    {IDCANCEL, K::PushButton, "Cancel", 132, 130, 50, 14},
                                    {IDC_FF_HELP, K::PushButton, "Help", 188, 130, 50, 14},
                                }};
  return t;
}

CAddFileFilter::CAddFileFilter(QWidget* parent) : CDialog(parent) {
  // The combo and the list are created before BuildDialog and named by control id, as the template
  // only has Custom entries for them.
  m_pCombo = new XTipComboBox(this);
  m_pCombo->setObjectName(QString::number(IDC_FF_COMBO));
  m_pCombo->setEditable(true);
  m_pCombo->setInsertPolicy(QComboBox::NoInsert);
  m_pList = new QListWidget(this);
  m_pList->setObjectName(QString::number(IDC_FF_LIST));
  BuildDialog(this, Template());
  // The combo is one line high; the template gives its drop-down height.
  m_pCombo->setFixedHeight(look::DluToPixelY(13));
}

bool CAddFileFilter::OnInitDialog() {
  CDialog::OnInitDialog();
  RescaleForDisplay(this, Template());
  if (auto* group = dlgItem<QGroupBox>(this, IDC_FF_GROUP)) group->setFont(AppFont(LookFont::Bold16));
  for (int row = 0; row < kGroupCount; ++row) m_pCombo->insertItem(row, UiText(kGroupIds[row]));
  // Qt makes the first item inserted into an empty combo the current one. Without these two calls
  // the box would open showing the first group's label as if it had been picked.
  m_pCombo->setCurrentIndex(-1);
  m_pCombo->clearEditText();
  for (int id : {IDC_FF_ADD, IDC_FF_INCLUDE, IDC_FF_EXCLUDE, IDC_FF_REMOVE}) Enable(this, id, false);

  const FileFilterList& filter = GetAppState().m_fileFilter;
  // A filter left from an earlier use of the dialog is shown again, and Include and Exclude can be
  // pressed at once without adding anything.
  if (filter.InForce()) {
    Enable(this, IDC_FF_INCLUDE, true);
    Enable(this, IDC_FF_EXCLUDE, true);
    for (const std::u16string& pattern : filter.patterns) m_pList->addItem(QString::fromStdU16String(pattern));
  }
  // m_nShown follows later additions and removals, while m_nAtOpen keeps the opening length for
  // OnCancel.
  m_nShown = m_nAtOpen = static_cast<uint16_t>(filter.patterns.size());

  // Enter never presses a button: it adds the text when there is one.
  SetEnterDoesNothing(true);
  if (QLineEdit* edit = m_pCombo->lineEdit()) {
    edit->setMaxLength(260);
    edit->installEventFilter(this);
    // textEdited fires for the user's typing only, not for text set by code. Picking a preset thus
    // keeps its row, and the first keystroke afterwards turns the text into a typed pattern.
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
      m_nChosenRow = -1;
      Enable(this, IDC_FF_ADD, !text.isEmpty());
    });
  }
  // activated also fires only for the user's choice, so the setCurrentIndex(-1) in OnAdd does not
  // come back through here.
  connect(m_pCombo, qOverload<int>(&QComboBox::activated), this, [this](int row) {
    m_nChosenRow = row;
    Enable(this, IDC_FF_ADD, row >= 0);
  });
  connect(m_pList, &QListWidget::itemSelectionChanged, this,
          [this] { Enable(this, IDC_FF_REMOVE, m_pList->count() > 0 && !m_pList->selectedItems().isEmpty()); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_FF_ADD)) connect(b, &QPushButton::clicked, this, [this] { OnAdd(); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_FF_REMOVE))
    connect(b, &QPushButton::clicked, this, [this] { OnRemove(); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_FF_INCLUDE))
    connect(b, &QPushButton::clicked, this, [this] { OnChoose(FILTER_INCLUDE); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_FF_EXCLUDE))
    connect(b, &QPushButton::clicked, this, [this] { OnChoose(FILTER_EXCLUDE); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_FF_HELP))
    connect(b, &QPushButton::clicked, this, [] { OpenHelp(kAddFileFilterHelpContext); });
  return true;
}

void CAddFileFilter::showEvent(QShowEvent* e) {
  CDialog::showEvent(e);
  if (m_bFirstMessage) {
    // The focus starts in the combo box.
    m_bFirstMessage = 0;
    // The zero timer moves the focus once control is back in the event loop, after the show event
    // is done. The combo is the timer's context object, so the call is dropped if the combo is
    // destroyed first.
    QTimer::singleShot(0, m_pCombo, [combo = m_pCombo] { combo->setFocus(); });
  }
}

// Installed on the combo's line edit. Return and the keypad's Enter are swallowed even when the
// box is empty, so they do not travel on to the dialog.
bool CAddFileFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (!m_pCombo->currentText().isEmpty()) OnAdd();
      return true;  // consumed
    }
  }
  return CDialog::eventFilter(watched, event);
}

void CAddFileFilter::OnAdd() {
  const QString text = m_pCombo->currentText().left(260);
  if (text.isEmpty()) return;
  FileFilterList& filter = GetAppState().m_fileFilter;
  // The list widget and the counter change only when the filter accepts the pattern, which keeps
  // the rows shown in step with the stored patterns.
  auto add = [&](const std::u16string& pattern) {
    if (!filter.Add(pattern)) return;
    m_pList->addItem(QString::fromStdU16String(pattern));
    ++m_nShown;
  };
  // A preset counts only while the text still equals its label. Row 3 untouched adds its five
  // patterns from "*.zip" to "*.cab"; any other text is added as one pattern.
  const bool group = m_nChosenRow >= 0 && m_nChosenRow < kGroupCount && text == m_pCombo->itemText(m_nChosenRow);
  if (group) {
    for (const char16_t* pattern : GroupPatterns(m_nChosenRow)) add(pattern);
  } else if (std::any_of(text.begin(), text.end(), [](QChar c) { return c != QLatin1Char(' '); })) {
    add(text.toStdU16String());  // a typed pattern counts when it holds more than blanks
  }
  // Clearing by code does not fire textEdited, so the chosen row and the Add button have to be
  // reset by hand below.
  m_pCombo->setCurrentIndex(-1);
  m_pCombo->clearEditText();
  m_nChosenRow = -1;
  Enable(this, IDC_FF_INCLUDE, true);
  Enable(this, IDC_FF_EXCLUDE, true);
  Enable(this, IDC_FF_ADD, false);
}

void CAddFileFilter::OnRemove() {
  QListWidgetItem* item = m_pList->currentItem();
  if (!item) return;
  // The text is copied first because the next line deletes the item. takeItem gives up the
  // widget's ownership of the row, which makes the delete necessary.
  const std::u16string pattern = item->text().toStdU16String();
  delete m_pList->takeItem(m_pList->row(item));
  // No row stays selected: the next Remove needs a row chosen again.
  m_pList->setCurrentRow(-1);
  m_pList->clearSelection();
  GetAppState().m_fileFilter.Remove(pattern);
  if (m_nShown > 0) --m_nShown;
  Enable(this, IDC_FF_REMOVE, false);
  // With the last pattern gone there is nothing to include or exclude by, so Cancel is the way out
  // until another pattern is added.
  if (m_nShown == 0) {
    Enable(this, IDC_FF_INCLUDE, false);
    Enable(this, IDC_FF_EXCLUDE, false);
  }
}

// Reached from both closing buttons, which differ only in the mode. The patterns are already in
// the application's filter by now.
void CAddFileFilter::OnChoose(uint8_t mode) {
  GetAppState().m_fileFilter.mode = mode;
  EndDialog(kFilterChosen);
  PumpMessages();
}

// With two patterns at opening and three added since, the list is cut from five back to two. The
// filter's mode is not touched here.
void CAddFileFilter::OnCancel() {
  // The patterns added during the dialog are taken back.
  GetAppState().m_fileFilter.CutTo(m_nAtOpen);
  EndDialog(IDCANCEL);
}

// The modal result is dropped because the outcome is left in the application's filter.
void RunAddFileFilter(QWidget* parent) {
  CAddFileFilter dlg(parent);
  dlg.DoModal();
}
