#pragma once
// The file-type list of the settings dialog: one row per definition with its name (and check
// box), extension and size in KB. The size cell is edited in place with CEditItem; a header click
// sorts. Each row is bound to its own definition, so a change never reaches another record with
// the same name.
#include <QColor>
#include <QPointer>
#include <QTableWidget>
#include <functional>

struct HeaderDefinition;
#include "rawscan/CEditItem.h"

// The rows of the definition lists: single-line rows in alternating colours, odd rows
// RGB(221,233,206), even rows RGB(246,248,250).
void ApplyDefinitionRowColours(QTableWidget* list);

// Sorts rows first..last (last -1: the final row) of a table by the number at the start of a
// column's text (ReadLeadingNumber); 0 when the column does not exist or first >= last, else 1.
int SortNumericColumn(QTableWidget* list, int column, bool ascending, int first, int last);
// The same by the column's text, compared without case.
void SortTextColumn(QTableWidget* list, int column, bool ascending, int first, int last);

// Enables or disables a control of a dialog: a picture button through EnableButton, any other
// widget directly.
void EnableDialogControl(QWidget* control, bool enable);

class CEditList : public QTableWidget {
  Q_OBJECT

 public:
  static constexpr int kSizeColumn = 2;
  static constexpr int kEditId = 0x2345;
  static constexpr int kOwnerEditButton = 1383;

  explicit CEditList(QWidget* parent = nullptr);

  // The settings dialog that owns the list (its Edit button 1383; a size change rewrites the file
  // only when the list has its owner). Null: none.
  void SetOwner(QWidget* owner) { m_pOwner = owner; }
  // The settings dialog's check toggle for a click on the first column.
  void SetCheckToggle(std::function<void(int row)> toggle) { m_checkToggle = std::move(toggle); }

  // The definition a row stands for.
  void SetRowDefinition(int row, HeaderDefinition* def);
  HeaderDefinition* RowDefinition(int row) const;

  int LastClickedRow() const { return m_nRow; }
  int SortColumn() const { return m_nSortColumn; }
  bool SortAscending() const { return m_bAscending; }
  CEditItem* Editor() const { return m_editor.data(); }

  // Opens the size editor on a row's size cell.
  void EditSubItem(int row, int column);
  void OnEndLabelEdit(int row, int column, const QString* text);
  void OnHeaderClick(int column);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  QPointer<QWidget> m_pOwner;
  std::function<void(int)> m_checkToggle;
  int m_nRow = -1;
  int m_nSortColumn = -1;
  bool m_bAscending = false;
  QString m_strEditText;
  QPointer<CEditItem> m_editor;
};
