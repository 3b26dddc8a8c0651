/*
 * Empties the box and swaps its font as focus comes and goes, and hands Enter's text to the stored
 * handler, trimmed and not empty.
 */
#include "results/CEditFind.h"

#include <QKeyEvent>

#include "results/CFindDlg.h"
#include "results/FileFind.h"
#include "ui/DialogLook.h"
#include "ui/UiStrings.h"

CEditFind::CEditFind(QWidget* parent) : QLineEdit(parent) {
  setMaxLength(static_cast<int>(kFindTextUnits));
  setPlaceholderText(UiText(IDS_CON_SEARCH_CUE));
  setFont(AppFont(LookFont::Italic16));
}

void CEditFind::focusInEvent(QFocusEvent* e) {
  clear();
  setFont(AppFont(LookFont::Bold14));
  // The slot is a pointer to the owner's dialog pointer, so both levels are tested before the
  // dialog is touched.
  if (m_ppFindDlg && *m_ppFindDlg) (*m_ppFindDlg)->m_bFound = 0;
  QLineEdit::focusInEvent(e);
}

void CEditFind::focusOutEvent(QFocusEvent* e) {
  if (text().isEmpty()) setFont(AppFont(LookFont::Italic16));
  QLineEdit::focusOutEvent(e);
}

void CEditFind::keyPressEvent(QKeyEvent* e) {
  if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  const QString trimmed = text().trimmed();
  if (!trimmed.isEmpty() && m_onEnter) m_onEnter(trimmed);
  QLineEdit::keyPressEvent(e);
  e->accept();  // the console's buttons never see it
}
