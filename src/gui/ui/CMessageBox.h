#pragma once
// The program's own message box (template 223), used everywhere instead of the system's: a title
// bar picture, a symbol picture, a wrapping text and the buttons of its kind.
//
// Callers build it on the stack and test the result:
//   CMessageBox box(LoadString(427), IDB_MSG_QUESTION, MSGBOX_YESNO);
//   if (box.DoModal() == IDYES) ...
// DoModal may be called from any thread: from a worker the box is shown on the interface thread
// while the worker waits for the answer.
#include <QString>
#include <string>

#include "ui/DialogLook.h"

enum MessageBoxKind : int {
  MSGBOX_OK = 401,           // OK
  MSGBOX_OKCANCEL = 402,     // OK, Cancel
  MSGBOX_YESNO = 403,        // Yes, No
  MSGBOX_YESNOCANCEL = 404,  // Yes, No, Cancel
};

// The symbol pictures, 53 x 53 pixels.
enum MessageBoxBitmap : int {
  IDB_MSG_INFO = 239,      // notices and input errors
  IDB_MSG_QUESTION = 240,  // decisions
  IDB_MSG_ERROR = 241,     // failures
  IDB_MSG_WARNING = 242,   // stopping running work, warnings
};

constexpr int IDB_MSG_TITLE = 230;  // the title bar across the top of the box
constexpr int IDD_MESSAGE_BOX = 223;

class CMessageBox {
 public:
  CMessageBox(const QString& text, int bitmapId, int kind);
  CMessageBox(const std::string& textUtf8, int bitmapId, int kind);

  // Shows the box modally; IDOK, IDCANCEL, IDYES or IDNO. Any thread.
  int DoModal();

 private:
  QString m_strText;
  int m_nBitmapId;
  int m_nKind;
};

// The window of the message box. Made only on the interface thread, by CMessageBox::DoModal.
class CMessageBoxDlg : public CDialog {
  Q_OBJECT
 public:
  CMessageBoxDlg(const QString& text, int bitmapId, int kind, QWidget* parent = nullptr);
  static const DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;

 private:
  QString m_strText;
  int m_nBitmapId;
  int m_nKind;
};
