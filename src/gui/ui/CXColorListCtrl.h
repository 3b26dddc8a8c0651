#pragma once
// A report list with striped rows and heading rows: even rows in one colour, odd rows and the
// empty area in another, and rows whose first column reads exactly one of the string-table texts
// "Physical Drive", "Logical Volume", "Optical Media" or "Removable Media" in the heading colour.
// Texts are black. The owner sets the three colours.
#include <QColor>
#include <QRect>
#include <QTableWidget>

class CXColorListCtrl : public QTableWidget {
  Q_OBJECT
 public:
  explicit CXColorListCtrl(QWidget* parent = nullptr);

  void SetColors(const QColor& even, const QColor& oddAndBackground, const QColor& heading);

  // The background of a row as it is drawn.
  QColor RowColor(int row) const;
  // True when the text is one of the heading texts (exact, case-sensitive).
  static bool IsHeadingText(const QString& text);

  QColor m_crEvenRow{221, 233, 206};
  QColor m_crOddRow{246, 248, 250};  // also the background
  QColor m_crHeading{177, 196, 145};
};

// Makes `list` a report list child of `parent` with resource id `id` at `rect`: visible, bordered,
// one row selected at a time, the whole row selected, grid lines, and the row under the mouse
// selected as it passes (track select).
void CreateReportList(const QRect& rect, int id, QWidget* parent, QTableView* list);
