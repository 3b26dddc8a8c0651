#pragma once
// The tip of the day (template 224), shown at the main window's first timer tick. It walks the
// thirty tips of the string table (252 to 281) from one start to the next: the first start shows
// tip 0, after tip 29 the walk goes on with tip 1.
#include <QString>

#include "ui/DialogLook.h"

constexpr int IDD_TIP_OF_DAY = 224;
constexpr int kFirstTipString = 252;
constexpr int kTipCount = 30;

enum TipControl : int {
  IDC_TIP_GROUP = 1392,
  IDC_TIP_PANEL = 1330,
  IDC_TIP_PICTURE = 1329,
  IDC_TIP_HEADING = 1331,
  IDC_TIP_TEXT = 1117,
  IDC_TIP_SHOW = 1033,
  IDC_TIP_NEXT = 1337,
  IDC_TIP_LINE = 1338,
  IDC_TIP_CONTACT = 1526,
  IDC_TIP_LINK = 1527,
};

class CTipofDay : public CDialog {
  Q_OBJECT
 public:
  explicit CTipofDay(QWidget* parent = nullptr);
  ~CTipofDay() override;  // stores the next tip ("Tip"/"FilePos")
  static const DialogTemplate& Template();

  int m_bShowAtStartup = 0;
  QString m_strTip;
  int m_nIndex = 0;  // the next tip to show

  void OnNextTip();
  void OnLink();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override {}  // Esc does nothing
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Takes tip m_nIndex (a value outside 0 to 29 starts again at 1) and moves on by one.
  void TakeTip();
};
