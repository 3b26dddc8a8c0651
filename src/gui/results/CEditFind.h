#pragma once
// The console's quick-find box (control 1694): at most 250 characters, the cue "Search File…"
// in the italic font while it is empty and has no focus. Gaining the focus empties it and ends
// the pending continuation of the find (the next F3 then ends the find); Enter runs the quick
// find with the text, trimmed, and is not passed on to the console's buttons.
#include <QLineEdit>
#include <functional>

class CFindDlg;

class CEditFind : public QLineEdit {
  Q_OBJECT
 public:
  explicit CEditFind(QWidget* parent = nullptr);

  // The application's find dialog (m_pFindDlg), whose m_bFound the focus clears.
  void SetFindDialogSlot(CFindDlg** slot) { m_ppFindDlg = slot; }
  // What Enter does with a text that is not empty after trimming.
  void SetEnterHandler(std::function<void(const QString&)> handler) { m_onEnter = std::move(handler); }

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  CFindDlg** m_ppFindDlg = nullptr;
  std::function<void(const QString&)> m_onEnter;
};
