/*
 * Draws a table whose rows alternate between two colours, with a third colour for rows whose first
 * cell holds one of four heading texts. The delegate asks RowColor for every cell it paints, so
 * colours follow a row's current position and text and are not stored in the items.
 * CreateReportList stands apart: it turns a given QTableView into a report list in which the row
 * under the mouse becomes current.
 */
#include "ui/CXColorListCtrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

#include "base/StringTable.h"
#include "ui/UiStrings.h"

namespace {

// Paints each cell's background in its row's colour, then the cell as usual with black text.
class RowColorDelegate : public QStyledItemDelegate {
 public:
  explicit RowColorDelegate(CXColorListCtrl* list) : QStyledItemDelegate(list), m_list(list) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QColor row = m_list->RowColor(index.row());
    painter->fillRect(opt.rect, row);
    // Replaces any brush from the item's own data, which the style would paint over the fill. A
    // selected cell is left to the style's highlight.
    if (!(opt.state & QStyle::State_Selected)) opt.backgroundBrush = row;
    opt.palette.setColor(QPalette::Text, Qt::black);
    const QWidget* w = opt.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
  }

 private:
  CXColorListCtrl* m_list;
};

}  // namespace

CXColorListCtrl::CXColorListCtrl(QWidget* parent) : QTableWidget(parent) {
  // A report list: rows without numbers, selected whole, single-line cells, no grid.
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setShowGrid(false);
  // setItemDelegate does not take ownership; the delegate is freed as a child of the list, so its
  // m_list pointer stays valid as long as it lives.
  setItemDelegate(new RowColorDelegate(this));
  // Passes the members' own defaults back in so that they reach the viewport's palette.
  SetColors(m_crEvenRow, m_crOddRow, m_crHeading);
}

void CXColorListCtrl::SetColors(const QColor& even, const QColor& oddAndBackground, const QColor& heading) {
  m_crEvenRow = even;
  m_crOddRow = oddAndBackground;
  m_crHeading = heading;
  QPalette pal = viewport()->palette();
  // Base fills the area not covered by rows, so the empty part of the list has the odd-row colour.
  pal.setColor(QPalette::Base, m_crOddRow);
  viewport()->setPalette(pal);
  viewport()->setAutoFillBackground(true);
  viewport()->update();
}

bool CXColorListCtrl::IsHeadingText(const QString& text) {
  for (int id : {IDS_PHYSICAL_DRIVE, IDS_LOGICAL_VOLUME, IDS_OPTICAL_MEDIA, IDS_REMOVABLE_MEDIA})
    if (text == UiText(id)) return true;
  return false;
}

QColor CXColorListCtrl::RowColor(int row) const {
  const QTableWidgetItem* first = item(row, 0);
  // A heading still counts in the alternation: with a heading in row 2, row 3 gets the odd colour.
  // A row without a first item is coloured by its number alone.
  if (first && IsHeadingText(first->text())) return m_crHeading;
  return row % 2 == 0 ? m_crEvenRow : m_crOddRow;
}

void CreateReportList(const QRect& rect, int id, QWidget* parent, QTableView* list) {
  list->setParent(parent);
  list->setObjectName(QString::number(id));
  list->setGeometry(rect);
  list->setFrameShape(QFrame::Box);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setShowGrid(true);
  list->verticalHeader()->hide();
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The entered signal below is emitted without a pressed button only when mouse tracking is on.
  list->setMouseTracking(true);
  QObject::connect(list, &QAbstractItemView::entered, list,
                   [list](const QModelIndex& index) { list->setCurrentIndex(index); });
  // setParent hides a widget, so the list has to be shown again.
  list->show();
}
