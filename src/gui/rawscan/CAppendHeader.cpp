/*
 * Shows the loaded definition records in a three-column table and lets the user add, edit and
 * remove them. ReloadList reads the definitions file and binds each row to the address of its
 * record; OnEdit and OnRemove get the record back through RowDefinition. Both write the file
 * before they reload, because the reload takes the records from the file again. OnAdd only
 * reloads, since CAddHeader appends the new record itself. Row bindings must not be used across a
 * reload.
 */
#include "rawscan/CAppendHeader.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "rawscan/CAddHeader.h"
#include "rawscan/CEditList.h"
#include "rawscan/HeaderFile.h"
#include "ui/CMessageBox.h"
#include "ui/CXColorListCtrl.h"
#include "ui/UiStrings.h"

namespace {

// Item data role on column 0 that holds the record's address as a quintptr.
constexpr int kDefinitionRole = Qt::UserRole + 1;

QString ToQString(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

void ReportWrite(bool ok) {
  if (!ok) CMessageBox(UiText(IDS_HEADER_WRITE_FAILED), IDB_MSG_ERROR, MSGBOX_OK).DoModal();
}

}  // namespace

const DialogTemplate& CAppendHeader::Template() {
  static const DialogTemplate t{
      kTemplateId,
      320,
      222,
      {
          {IDC_TITLE, DialogItemKind::Static, LoadString(IDS_ADD_NEW_HEADER).c_str(), 7, 5, 200, 12},
          {IDC_NOTE, DialogItemKind::Static, LoadString(IDS_APPEND_HEADER_NOTE).c_str(), 7, 20, 306, 30, true, true},
          {IDC_LIST, DialogItemKind::Custom, "", 7, 54, 306, 138},
          {IDC_ADD, DialogItemKind::PushButton, "Add", 7, 200, 50, 14},
          {IDC_EDIT, DialogItemKind::PushButton, "Edit", 62, 200, 50, 14},
          {IDC_REMOVE, DialogItemKind::PushButton, "Remove", 117, 200, 50, 14},
          {IDC_HELP, DialogItemKind::PushButton, "Help", 208, 200, 50, 14},
          {IDCANCEL, DialogItemKind::PushButton, "Close", 263, 200, 50, 14},
      }};
  return t;
}

CAppendHeader::CAppendHeader(QWidget* parent) : CDialog(parent), m_list(new QTableWidget) {
  CreateReportList(QRect(), IDC_LIST, this, m_list);
  BuildDialog(this, Template());
}

// Gives null for a row without a first cell. The pointer leads into GetHeaderLists().headers, so
// it is usable only while that container keeps the record in place.
HeaderDefinition* CAppendHeader::RowDefinition(int row) const {
  const QTableWidgetItem* first = m_list->item(row, 0);
  return first ? reinterpret_cast<HeaderDefinition*>(first->data(kDefinitionRole).value<quintptr>()) : nullptr;
}

bool CAppendHeader::OnInitDialog() {
  CDialog::OnInitDialog();
  if (QWidget* title = dlgItem(this, IDC_TITLE)) title->setFont(AppFont(LookFont::Bold14));
  m_list->setColumnCount(3);
  m_list->setHorizontalHeaderLabels(
      {UiText(IDS_SOFTWARE_NAME), UiText(IDS_FILE_EXTENSION), UiText(IDS_SIZE_KB)});
  m_list->horizontalHeaderItem(2)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_list->setColumnWidth(0, 220);
  m_list->setColumnWidth(1, 85);
  m_list->setColumnWidth(2, 100);
  ApplyDefinitionRowColours(m_list);
  dlgItem(this, IDC_REMOVE)->setEnabled(false);
  connect(m_list, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  // Remove depends on the record and not just on there being a selection: a preset record leaves
  // the button disabled. Edit is open to presets too and follows the selection through
  // UpdateButtons.
  connect(m_list, &QTableWidget::cellClicked, this, [this](int, int) {
    const QList<QTableWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) return;
    const HeaderDefinition* def = RowDefinition(selected.first()->row());
    dlgItem(this, IDC_REMOVE)->setEnabled(def && !def->preset);
  });
  connect(dlgItem<QPushButton>(this, IDC_ADD), &QPushButton::clicked, this, &CAppendHeader::OnAdd);
  connect(dlgItem<QPushButton>(this, IDC_EDIT), &QPushButton::clicked, this, &CAppendHeader::OnEdit);
  connect(dlgItem<QPushButton>(this, IDC_REMOVE), &QPushButton::clicked, this, &CAppendHeader::OnRemove);
  connect(dlgItem<QPushButton>(this, IDC_HELP), &QPushButton::clicked, this, [] { OpenHelp(kHelpContext); });
  ReloadList();
  return true;
}

void CAppendHeader::UpdateButtons() {
  dlgItem(this, IDC_EDIT)->setEnabled(!m_list->selectedItems().isEmpty());
}

void CAppendHeader::ReloadList() {
  // The rows hold raw record addresses, so they go before LoadHeaderList replaces the records they
  // point to.
  m_list->setRowCount(0);
  // Each type keeps the selection stored in the file, so Edit's rewrite keeps the user's choice.
  LoadHeaderList();
  for (HeaderDefinition& def : GetHeaderLists().headers) {
    // Inserting at row 0 reverses the file order: records A, B, C are listed as C, B, A.
    m_list->insertRow(0);
    auto* name = new QTableWidgetItem(ToQString(def.SoftwareName()));
    name->setData(kDefinitionRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(&def)));
    m_list->setItem(0, 0, name);
    m_list->setItem(0, 1, new QTableWidgetItem(ToQString(def.Extension())));
    // Whole KB, rounded down: 1,536 bytes shows as 1, and anything under 1,024 bytes shows as 0.
    auto* size = new QTableWidgetItem(QString::number(static_cast<int>(def.maxSize / 1024)));
    size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_list->setItem(0, 2, size);
  }
  UpdateButtons();
}

void CAppendHeader::OnAdd() {
  CAddHeader dlg(nullptr, this);
  dlg.DoModal();
  ReloadList();
}

void CAppendHeader::OnEdit() {
  const QList<QTableWidgetItem*> selected = m_list->selectedItems();
  if (selected.isEmpty()) return;
  const int row = selected.first()->row();
  HeaderDefinition* def = RowDefinition(row);
  if (!def) return;
  CAddHeader dlg(def, this);
  // CAddHeader works directly on the record in memory, so def already has the new values when the
  // row texts are set below.
  dlg.DoModal();
  m_list->item(row, 0)->setText(ToQString(def->SoftwareName()));
  m_list->item(row, 1)->setText(ToQString(def->Extension()));
  m_list->item(row, 2)->setText(QString::number(static_cast<int>(def->maxSize / 1024)));
  // Must come before ReloadList, which would otherwise read the old file and drop the edit.
  ReportWrite(WriteHeaderFile(HeaderSelectedForm::Normalised));
  ReloadList();
}

void CAppendHeader::OnRemove() {
  const QList<QTableWidgetItem*> selected = m_list->selectedItems();
  if (selected.isEmpty()) return;
  HeaderDefinition* def = RowDefinition(selected.first()->row());
  // Presets are refused here as well, whatever state the button is in.
  if (!def || def->preset) return;
  if (!RemoveHeaderDefinition(def)) return;
  ReportWrite(WriteHeaderFile(HeaderSelectedForm::AsHeld));
  // def is not touched after its removal; the reload builds new rows with new bindings.
  ReloadList();
  // The rebuilt list has no clicked row yet, so Remove waits for the next click on a removable
  // record.
  dlgItem(this, IDC_REMOVE)->setEnabled(false);
}
