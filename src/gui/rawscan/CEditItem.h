#pragma once
// The in-place cell editor of a list: a bordered single-line edit laid over one cell. When it
// loses the focus it reports the end of the edit to its list (the row, the column and the text,
// or no text when the edit was cancelled with Esc) and then deletes itself.
#include <QLineEdit>
#include <QString>
#include <functional>

class CEditItem : public QLineEdit {
  Q_OBJECT

 public:
  // text == nullptr: the edit was cancelled.
  using EndHandler = std::function<void(int row, int column, const QString* text)>;

  // Made as a child of `host` (the list's viewport) with control id `id`, over `rect`, with the
  // text alignment of the cell's column. `list` gets the focus back when the edit ends.
  CEditItem(int row, int column, const QString& text, QWidget* host, QWidget* list, int id,
            const QRect& rect, Qt::Alignment alignment, EndHandler onEnd);

  int Row() const { return m_nRow; }
  int Column() const { return m_nColumn; }
  bool Cancelled() const { return m_bCancelled; }

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void Finish();
  void WidenToText();

  int m_nRow;
  int m_nColumn;
  QString m_strInitText;
  bool m_bCancelled = false;
  bool m_bFinished = false;
  QWidget* m_list;
  EndHandler m_onEnd;
};
