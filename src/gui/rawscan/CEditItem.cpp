/*
 * Runs one cell edit from the moment the editor is built to its single report. The constructor
 * shows the editor and takes the focus; Enter, Esc or a loss of focus then leads to Finish, which
 * calls the end handler and schedules the deletion. While the user types, the box grows to fit the
 * text.
 */
#include "rawscan/CEditItem.h"

#include <QFocusEvent>
#include <QKeyEvent>

CEditItem::CEditItem(int row, int column, const QString& text, QWidget* host, QWidget* list, int id,
                     const QRect& rect, Qt::Alignment alignment, EndHandler onEnd)
    : QLineEdit(host), m_nRow(row), m_nColumn(column), m_strInitText(text), m_list(list),
      m_onEnd(std::move(onEnd)) {
  setObjectName(QString::number(id));
  setAttribute(Qt::WA_DeleteOnClose);
  setFont(host->font());
  setFrame(true);
  setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid black; background: white; }"));
  setAlignment(alignment | Qt::AlignVCenter);
  setGeometry(rect);
  setText(text);
  show();
  setFocus(Qt::OtherFocusReason);
  deselect();
  setCursorPosition(static_cast<int>(text.size()));
}

bool CEditItem::event(QEvent* e) {
  // Enter, Esc, Delete and Ctrl with any key belong to the editor, not to shortcuts or the dialog.
  if (e->type() == QEvent::ShortcutOverride) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape ||
        k->key() == Qt::Key_Delete || (k->modifiers() & Qt::ControlModifier)) {
      e->accept();
      return true;
    }
  }
  return QLineEdit::event(e);
}

void CEditItem::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape:
      m_bCancelled = true;
      e->accept();
      Finish();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter on blank text restores the initial text, so the handler gets the old value. A loss
      // of focus reports the text as it stands.
      if (text().trimmed().isEmpty()) setText(m_strInitText);
      e->accept();
      Finish();
      return;
    default:
      break;
  }
  // The base class goes first so that WidenToText measures the text with the new key applied.
  QLineEdit::keyPressEvent(e);
  e->accept();
  WidenToText();
}

void CEditItem::WidenToText() {
  const int need = fontMetrics().horizontalAdvance(text());
  // Keeps 5 pixels spare and never shrinks: at width 60, a 70-pixel text widens the box to 75, or
  // up to the host's right edge if that is nearer.
  if (need <= width() - 5) return;
  int w = need + 5;
  if (parentWidget()) w = std::min(w, parentWidget()->width() - x());
  if (w > width()) resize(w, height());
}

void CEditItem::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  Finish();
}

// The end of the edit: reported once, then the editor goes.
void CEditItem::Finish() {
  if (m_bFinished) return;
  // Set before hide() and setFocus(), which can raise focusOutEvent and so call Finish again.
  m_bFinished = true;
  const QString result = text();
  EndHandler onEnd = std::move(m_onEnd);
  hide();
  if (m_list) m_list->setFocus(Qt::OtherFocusReason);
  if (onEnd) onEnd(m_nRow, m_nColumn, m_bCancelled ? nullptr : &result);
  deleteLater();
}
