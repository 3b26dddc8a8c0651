/*
 * Asks at exit whether the log is to be saved and keeps the answer in the profile, so that a final
 * answer is not asked for again. AskSaveLog is the way in: it leaves at once when the stored flag
 * is set, otherwise it runs the dialog on the GUI thread. Each closing handler sets both answer
 * members before EndDialog, and AskSaveLog writes them to the profile once DoModal has returned.
 */
#include "app/CAskforSaveLog.h"

#include <QLabel>
#include <QPushButton>

#include "platform/Profile.h"
#include "ui/CMessageBox.h"

namespace {
constexpr int kTitleId = -1;
constexpr int kPictureId = 1336;
constexpr int kTextId = 1120;
}  // namespace

const DialogTemplate& CAskforSaveLog::Template() {
  static const DialogTemplate t{
      IDD_ASK_SAVE_LOG,
      248,
      100,
      {
          {kTitleId, DialogItemKind::Picture, "", 0, 0, 248, 20},
          {kPictureId, DialogItemKind::Picture, "", 17, 34, 15, 13},
          {kTextId, DialogItemKind::Static, "Do you want to save log before closing application?", 64, 38, 176, 24, true,
           true},
          {IDOK, DialogItemKind::DefPushButton, "Always", 43, 76, 50, 14},
          {IDC_NEVER, DialogItemKind::PushButton, "Never", 99, 76, 50, 14},
          {IDCANCEL, DialogItemKind::PushButton, "Ask Me later", 155, 76, 50, 14},
      }};
  return t;
}

CAskforSaveLog::CAskforSaveLog(QWidget* parent) : CDialog(parent) {
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  m_bBlackFrame = true;
  BuildDialog(this, Template());
  SetStaticBitmap(dlgItem(this, kTitleId), LoadResourceBitmap(IDB_MSG_TITLE));
  SetStaticBitmap(dlgItem(this, kPictureId), LoadResourceBitmap(IDB_MSG_QUESTION));
}

bool CAskforSaveLog::OnInitDialog() {
  CDialog::OnInitDialog();
  if (auto* never = dlgItem<QPushButton>(this, IDC_NEVER))
    connect(never, &QPushButton::clicked, this, [this] { OnNever(); });
  if (auto* always = dlgItem<QPushButton>(this, IDOK)) always->setFocus();
  return true;
}

void CAskforSaveLog::OnOK() {
  m_nSaveLog = 1;
  m_nShowDlg = 1;
  EndDialog(IDOK);
}

void CAskforSaveLog::OnNever() {
  m_nSaveLog = 0;
  m_nShowDlg = 1;
  EndDialog(IDC_NEVER);
}

void CAskforSaveLog::OnCancel() {
  m_nSaveLog = 0;
  // Zero keeps the question open: the stored flag stays 0, so the next AskSaveLog prompts again.
  m_nShowDlg = 0;
  EndDialog(IDCANCEL);
}

void AskSaveLog() {
  if (profile::ShowDlg() != 0) return;
  CallOnGuiThread([] {
    CAskforSaveLog dlg;
    dlg.DoModal();
    profile::Write(profile::kSaveLog, dlg.m_nSaveLog);
    profile::Write(profile::kShowDlg, dlg.m_nShowDlg);
    // The value has no meaning here; AskSaveLog drops the result of CallOnGuiThread.
    return 0;
  });
}
