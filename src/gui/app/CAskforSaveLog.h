#pragma once
// The exit question "Do you want to save log before closing application?" (template 283).
// Its buttons only store the answer and close the dialog; the caller writes the answer to the
// profile ("LOG"/"SaveLog" and "LOG"/"ShowDlg").
#include "ui/DialogLook.h"

constexpr int IDD_ASK_SAVE_LOG = 283;
constexpr int IDC_NEVER = 1429;

class CAskforSaveLog : public CDialog {
  Q_OBJECT
 public:
  explicit CAskforSaveLog(QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  // The answer: Always 1 / 1, Never 0 / 1, Ask Me later (also Esc) 0 / 0.
  int m_nSaveLog = 0;
  int m_nShowDlg = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnNever();
};

// The exit question: nothing when "LOG"/"ShowDlg" is set; otherwise the prompt, whose answer is
// written to "LOG"/"SaveLog" and "LOG"/"ShowDlg". It takes effect at the next flush and the next
// start. Any thread.
void AskSaveLog();
