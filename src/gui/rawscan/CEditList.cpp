/*
 * Implements the file-type table: striped rows, sorting by column and in-place editing of sizes. A
 * left click on a size cell goes through EditSubItem, which lays a CEditItem over the cell; its
 * end handler calls OnEndLabelEdit, which checks the text, updates the bound record and may
 * rewrite the file. Header clicks compute one key per row and let Reorder move the items. The
 * record's address travels in the first cell of its row, so sorting keeps each row bound to its
 * record.
 */
#include "rawscan/CEditList.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <limits>
#include <vector>

#include "app/AppState.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "rawscan/CEditItem.h"
#include "rawscan/HeaderFile.h"
#include "rawscan/ListSort.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/UiStrings.h"

namespace {

const QColor kOddRow(221, 233, 206);
const QColor kEvenRow(246, 248, 250);
constexpr int kDefinitionRole = Qt::UserRole + 1;

// Colours follow the row's position and not its items, so the stripes stay regular after a sort.
class RowColourDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->backgroundBrush = (index.row() & 1) ? kOddRow : kEvenRow;
    option->palette.setColor(QPalette::Text, Qt::black);
  }
};

// Takes rows first..last out of the table and puts them back in `order`.
void Reorder(QTableWidget* list, int first, const std::vector<int>& order) {
  // order[k] is the old position, counted from first, of the row that ends up at first + k: {2, 0,
  // 1} puts the old third row on top.
  const int columns = list->columnCount();
  std::vector<std::vector<QTableWidgetItem*>> rows(order.size());
  // Every item is taken out before one is put back. takeItem releases the table's ownership, which
  // setItem needs, and keeps a later setItem from deleting an item that has yet to move. Whole
  // items move, so their alignment and bound record go along.
  for (size_t k = 0; k < order.size(); ++k) {
    rows[k].resize(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) rows[k][static_cast<size_t>(c)] = list->takeItem(first + static_cast<int>(k), c);
  }
  for (size_t k = 0; k < order.size(); ++k)
    for (int c = 0; c < columns; ++c)
      list->setItem(first + static_cast<int>(k), c, rows[static_cast<size_t>(order[k])][static_cast<size_t>(c)]);
}

// A cell without an item reads as empty text, which counts as 0 in a numeric sort.
QString CellText(const QTableWidget* list, int row, int column) {
  const QTableWidgetItem* item = list->item(row, column);
  return item ? item->text() : QString();
}

// Accepts only the digits 0 to 9, so a sign, a blank or a decimal point makes the text invalid, as
// does empty text.
bool AllDigits(const QString& s) {
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

void ApplyDefinitionRowColours(QTableWidget* list) {
  list->setItemDelegate(new RowColourDelegate(list));
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(18);
  QPalette pal = list->viewport()->palette();
  pal.setColor(QPalette::Base, Qt::white);
  list->viewport()->setPalette(pal);
}

int SortNumericColumn(QTableWidget* list, int column, bool ascending, int first, int last) {
  if (last == -1) last = list->rowCount() - 1;
  // An empty table gives last = -1 here and a single row gives last = 0; both stop at first >=
  // last, as there is nothing to sort.
  if (column < 0 || column >= list->columnCount() || first < 0 || first >= last) return 0;
  std::vector<uint64_t> keys;
  for (int r = first; r <= last; ++r) keys.push_back(ReadLeadingNumber(CellText(list, r, column)));
  Reorder(list, first, SortedOrder(keys, ascending));
  return 1;
}

void SortTextColumn(QTableWidget* list, int column, bool ascending, int first, int last) {
  if (last == -1) last = list->rowCount() - 1;
  if (column < 0 || column >= list->columnCount() || first < 0 || first >= last) return;
  std::vector<QString> keys;
  for (int r = first; r <= last; ++r) keys.push_back(TextSortKey(CellText(list, r, column)));
  Reorder(list, first, SortedOrder(keys, ascending));
}

void EnableDialogControl(QWidget* control, bool enable) {
  if (!control) return;
  if (auto* b = qobject_cast<CXBitmapButton*>(control))
    b->EnableButton(enable);
  else
    control->setEnabled(enable);
}

CEditList::CEditList(QWidget* parent) : QTableWidget(parent) {
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Qt's own cell editing is off; sizes are edited through EditSubItem, which leads to the checks
  // in OnEndLabelEdit.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setMouseTracking(true);
  ApplyDefinitionRowColours(this);
  horizontalHeader()->setSectionsClickable(true);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CEditList::OnHeaderClick);
}

void CEditList::SetRowDefinition(int row, HeaderDefinition* def) {
  QTableWidgetItem* first = item(row, 0);
  if (!first) {
    first = new QTableWidgetItem;
    setItem(row, 0, first);
  }
  first->setData(kDefinitionRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(def)));
}

// Gives null when the first cell is missing or has no address stored.
HeaderDefinition* CEditList::RowDefinition(int row) const {
  const QTableWidgetItem* first = item(row, 0);
  return first ? reinterpret_cast<HeaderDefinition*>(first->data(kDefinitionRole).value<quintptr>()) : nullptr;
}

void CEditList::mousePressEvent(QMouseEvent* event) {
  // Taking the focus ends an edit that is still open, so its size is handled before this click is.
  setFocus(Qt::MouseFocusReason);
  const QModelIndex index = indexAt(event->position().toPoint());
  m_nRow = index.isValid() ? index.row() : -1;
  QTableWidget::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  // Controls carry their id as object name, so the owner's button is found by the number as text.
  // EnableDialogControl accepts null if there is none.
  QWidget* edit = m_pOwner ? m_pOwner->findChild<QWidget*>(QString::number(kOwnerEditButton)) : nullptr;
  // A click on a size cell edits it and turns the owner's Edit button off; other cells turn the
  // button on, and the first column also runs the check toggle.
  if (index.isValid() && index.column() == kSizeColumn) {
    EditSubItem(index.row(), index.column());
    EnableDialogControl(edit, false);
    return;
  }
  if (index.isValid()) EnableDialogControl(edit, true);
  if (index.isValid() && index.column() == 0 && m_checkToggle) m_checkToggle(index.row());
}

void CEditList::EditSubItem(int row, int column) {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
  const QModelIndex index = model()->index(row, column);
  scrollTo(index, QAbstractItemView::EnsureVisible);
  QRect cell = visualRect(index);
  if (!cell.isValid()) return;
  const QRect client = viewport()->rect();
  if (cell.left() < 0 || cell.right() > client.right()) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + cell.left());
    // Scrolling has moved the cell, so the earlier rectangle no longer applies.
    cell = visualRect(index);
  }
  // The editor ends at the viewport's edge: a 100-pixel column at left 40 would reach 139, but is
  // cut to 119 if the viewport ends there.
  cell.setRight(std::min(cell.left() + columnWidth(column) - 1, client.right()));
  const QTableWidgetItem* header = horizontalHeaderItem(column);
  Qt::Alignment align = Qt::AlignLeft;
  const QTableWidgetItem* cellItem = item(row, column);
  // The cell's own alignment decides; the header's is used only when the cell has no item.
  const int flags = cellItem ? cellItem->textAlignment() : (header ? header->textAlignment() : 0);
  if (flags & Qt::AlignRight) align = Qt::AlignRight;
  else if (flags & Qt::AlignHCenter) align = Qt::AlignHCenter;
  m_strEditText = CellText(this, row, column);
  // Only one editor is kept: an older one closes before m_editor is set to the new one. The
  // QPointer becomes null by itself once the editor is deleted.
  if (m_editor) m_editor->close();
  m_editor = new CEditItem(row, column, m_strEditText, viewport(), this, kEditId, cell, align,
                           [this](int r, int c, const QString* t) { OnEndLabelEdit(r, c, t); });
}

void CEditList::OnEndLabelEdit(int row, int column, const QString* text) {
  // Null text means Esc was pressed, so cell, record and file stay unchanged. The row is checked
  // again because the list may have shrunk during the edit.
  if (row == -1 || !text || row >= rowCount()) return;
  const QString value = *text;
  // The whole text must be digits, since ReadLeadingNumber alone would read "12a" as 12. "2048"
  // passes and is stored as 2,097,152 bytes; "0" is refused below.
  bool ok = AllDigits(value);
  const uint64_t kb = ok ? ReadLeadingNumber(value) : 0;
  if (!ok || kb == 0) {
    CMessageBox(UiText(IDS_INVALID_SIZE), IDB_MSG_INFO, MSGBOX_OK).DoModal();
    return;
  }
  QTableWidgetItem* cell = item(row, column);
  if (!cell) {
    cell = new QTableWidgetItem;
    setItem(row, column, cell);
  }
  cell->setText(value);
  HeaderDefinition* def = RowDefinition(row);
  if (!def)  // a row filled without its definition: the first record with its name and extension
    def = FindHeaderDefinition(CellText(this, row, 0).toStdU16String(), CellText(this, row, 1).toStdU16String());
  if (def) {
    // maxSize is 32 bits: a larger size is held as the largest find there is.
    const uint64_t bytes = kb > std::numeric_limits<uint32_t>::max() / 1024 ? std::numeric_limits<uint32_t>::max()
                                                                            : kb * 1024;
    // The cast loses nothing: 4,194,303 KB gives 4,294,966,272 bytes, and from 4,194,304 KB on the
    // value is held at 4,294,967,295.
    def->maxSize = static_cast<uint32_t>(bytes);
  }
  if (m_pOwner && !WriteHeaderFile(HeaderSelectedForm::AsHeld))
    CMessageBox(UiText(IDS_HEADER_WRITE_FAILED), IDB_MSG_ERROR, MSGBOX_OK).DoModal();
}

void CEditList::OnHeaderClick(int column) {
  // The first click on a column sorts descending; further clicks on it alternate.
  const bool ascending = column == m_nSortColumn && !m_bAscending;
  // Stored only after the comparison above, which needs the previous column. Clicks on columns 1,
  // 1, 1, 2 sort descending, ascending, descending, descending.
  m_nSortColumn = column;
  m_bAscending = ascending;
  GetListSortState().m_nSortColumn = column;
  GetAppState().m_bSortAscending = ascending ? 1 : 0;
  // Sizes need the numeric sort: compared as text, "900" would rank above "1000".
  if (column == kSizeColumn)
    SortNumericColumn(this, column, ascending, 0, -1);
  else
    SortTextColumn(this, column, ascending, 0, -1);
}

bool CEditList::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    if (index.isValid() && index.column() == kSizeColumn)
      QToolTip::showText(help->globalPos(), UiText(IDS_SIZE_TOOLTIP), viewport(), visualRect(index));
    else
      QToolTip::hideText();
    // Returning true keeps the base class from showing a tooltip of its own.
    return true;
  }
  return QTableWidget::viewportEvent(event);
}
