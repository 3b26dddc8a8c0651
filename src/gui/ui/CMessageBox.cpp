/*
 * Shows a modal message box whose visible buttons depend on its kind, and returns the dialog's
 * result. CMessageBox only holds the text, bitmap id and kind; its DoModal switches to the
 * interface thread and creates the CMessageBoxDlg there. That dialog builds all its controls from
 * one template, then OnInitDialog fills in the text and symbol and shows the buttons that belong
 * to the kind.
 */
#include "ui/CMessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int kTitleId = -1;
constexpr int kPictureId = 1336;
constexpr int kTextId = 1120;

}  // namespace

const DialogTemplate& CMessageBoxDlg::Template() {
  // OK and No take nearly the same place (x 98 to 148 and 99 to 149), which works because the
  // buttons start hidden and no kind shows both.
  static const DialogTemplate t{IDD_MESSAGE_BOX,
                                248,
                                125,
                                {
                                    {kTitleId, DialogItemKind::Picture, "", 0, 0, 248, 20},
                                    {kPictureId, DialogItemKind::Picture, "", 17, 45, 15, 13},
                                    {kTextId, DialogItemKind::Static, "", 64, 43, 179, 58, true, true},
                                    {IDOK, DialogItemKind::DefPushButton, "OK", 98, 105, 50, 14, false},
                                    {IDCANCEL, DialogItemKind::PushButton, "Cancel", 155, 106, 50, 14, false},
                                    {IDYES, DialogItemKind::PushButton, "Yes", 43, 105, 50, 14, false},
                                    {IDNO, DialogItemKind::PushButton, "No", 99, 106, 50, 14, false},
                                }};
  return t;
}

CMessageBoxDlg::CMessageBoxDlg(const QString& text, int bitmapId, int kind, QWidget* parent)
    : CDialog(parent), m_strText(text), m_nBitmapId(bitmapId), m_nKind(kind) {
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  m_bBlackFrame = true;
  BuildDialog(this, Template());
  SetStaticBitmap(dlgItem(this, kTitleId), LoadResourceBitmap(IDB_MSG_TITLE));
}

bool CMessageBoxDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (auto* text = dlgItem<QLabel>(this, kTextId)) text->setText(m_strText);
  // A picture that cannot be loaded leaves the static empty.
  SetStaticBitmap(dlgItem(this, kPictureId), LoadResourceBitmap(m_nBitmapId));

  auto* ok = dlgItem<QPushButton>(this, IDOK);
  auto* cancel = dlgItem<QPushButton>(this, IDCANCEL);
  auto* yes = dlgItem<QPushButton>(this, IDYES);
  auto* no = dlgItem<QPushButton>(this, IDNO);
  // Yes and No end the dialog with their own ids, which is what DoModal's caller compares against.
  connect(yes, &QPushButton::clicked, this, [this] { EndDialog(IDYES); });
  connect(no, &QPushButton::clicked, this, [this] { EndDialog(IDNO); });
  switch (m_nKind) {
    case MSGBOX_OK:
      // These are pixels, not the template's units: y 170 would lie below the template's height of
      // 125.
      ok->setGeometry(150, 170, 80, 25);
      ok->show();
      break;
    case MSGBOX_OKCANCEL:
      ok->show();
      cancel->show();
      break;
    case MSGBOX_YESNO:
      yes->setGeometry(100, 170, 80, 25);
      no->setGeometry(200, 170, 80, 25);
      yes->show();
      no->show();
      break;
    case MSGBOX_YESNOCANCEL:
      yes->show();
      no->show();
      cancel->show();
      break;
    default:
      break;
  }
  // Focus goes to the affirmative button, OK or Yes. isVisibleTo tells whether a button would
  // appear along with the dialog, so it also works before the dialog is on screen, when isVisible
  // is still false for its children.
  for (QPushButton* b : {ok, yes})
    if (b->isVisibleTo(this)) {
      b->setFocus();
      break;
    }
  return true;
}

CMessageBox::CMessageBox(const QString& text, int bitmapId, int kind)
    : m_strText(text), m_nBitmapId(bitmapId), m_nKind(kind) {}

CMessageBox::CMessageBox(const std::string& textUtf8, int bitmapId, int kind)
    : CMessageBox(QString::fromStdString(textUtf8), bitmapId, kind) {}

int CMessageBox::DoModal() {
  // Capturing `this` works from a worker because the worker waits for the result, which keeps its
  // box on the stack alive. The active window is looked up inside the call, since Qt widgets may
  // be used only on the interface thread.
  return CallOnGuiThread([this] {
    CMessageBoxDlg dlg(m_strText, m_nBitmapId, m_nKind, QApplication::activeWindow());
    return dlg.DoModal();
  });
}
