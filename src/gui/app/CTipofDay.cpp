// The tip of the day.
#include "app/CTipofDay.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "app/AppState.h"
#include "app/CAboutDlg.h"
#include "app/CMorwindQuillonDlg.h"
#include "app/CSplash.h"
#include "platform/Profile.h"
#include "ui/UiStrings.h"
#include "update/UpdateStart.h"

// Shows one tip at a time and keeps the reading position in the profile between starts. The
// constructor loads the position and takes the first tip before the controls exist; OnInitDialog
// then puts that text on screen, and OnNextTip repeats the step for each press. The position is
// saved by the destructor, the check box by OnOK, which may also start the update check.
const DialogTemplate& CTipofDay::Template() {
  using K = DialogItemKind;
  static const DialogTemplate t{
      IDD_TIP_OF_DAY,
      300,
      205,
      {
          {IDC_TIP_GROUP, K::GroupBox, "Tip of the day", 7, 4, 286, 194},
          {IDC_TIP_PANEL, K::Frame, "", 14, 18, 272, 108},
          {IDC_TIP_PICTURE, K::Picture, "", 18, 24, 52, 60},
          {IDC_TIP_HEADING, K::Static, "Did you know...", 80, 24, 200, 12},
          {IDC_TIP_TEXT, K::Static, "", 80, 40, 200, 82, true, true},
          {IDC_TIP_SHOW, K::CheckBox, "Show Tips on Startup", 14, 132, 120, 11},
          {IDC_TIP_NEXT, K::PushButton, "&Next Tip", 176, 130, 52, 14},
          {IDOK, K::DefPushButton, "Close", 234, 130, 52, 14},
          {IDC_TIP_LINE, K::Frame, "", 14, 152, 272, 1},
          {IDC_TIP_CONTACT, K::Static, "If you are unable to recover data using software contact", 14, 158, 272, 11},
          {IDC_TIP_LINK, K::Static, "Morwind Data Recovery Services", 14, 172, 200, 11},
      }};
  return t;
}

CTipofDay::CTipofDay(QWidget* parent) : CDialog(parent) {
  // 1
  m_bShowAtStartup = profile::TipStartUp() == 0 ? 1 : 0;
  m_nIndex = profile::TipFilePos();
  // Needs the position read just above, and fills m_strTip for OnInitDialog.
  TakeTip();
  BuildDialog(this, Template());
}

// Saves the position however the dialog ended. Starting at 5 and pressing Next twice shows tips 5,
// 6 and 7 and stores 8.
CTipofDay::~CTipofDay() {
  // 5
  profile::Write(profile::kTipFilePos, m_nIndex);
}

void CTipofDay::TakeTip() {
  // A stored position outside the thirty tips (30 after the last, or a value edited by hand)
  // goes on with tip 1.
  if (m_nIndex < 0 || m_nIndex >= kTipCount) m_nIndex = 1;
  // Index 29 gives string 252 + 29 = 281, the last tip.
  m_strTip = UiText(kFirstTipString + m_nIndex);
  // May leave 30 here, which is stored as it is; the range test of the next call turns it into 1.
  ++m_nIndex;
}

bool CTipofDay::OnInitDialog() {
  CDialog::OnInitDialog();
  // 2
  RescaleForDisplay(this, Template());
  dlgItem(this, IDC_TIP_HEADING)->setFont(AppFont(LookFont::Bold16));
  dlgItem(this, IDC_TIP_GROUP)->setFont(AppFont(LookFont::Bold16));
  dlgItem(this, IDC_TIP_TEXT)->setFont(AppFont(LookFont::Normal16));
  dlgItem(this, IDC_TIP_CONTACT)->setFont(AppFont(LookFont::Bold14));
  SetStaticBitmap(dlgItem(this, IDC_TIP_PICTURE),
                  ProductPicture(IDB_TIP, QSize(look::DluToPixelX(52), look::DluToPixelY(60))));
  // 6: the white panel and its texts; the blue link with the hand cursor.
  for (int id : {int(IDC_TIP_PANEL), int(IDC_TIP_HEADING), int(IDC_TIP_TEXT), int(IDC_TIP_PICTURE)}) {
    QWidget* w = dlgItem(this, id);
    // Without this the label would not paint its Window colour, and the white set below would not
    // show.
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, look::kWhite);
    w->setPalette(pal);
  }
  // The panel is a sibling of the texts and the picture, and overlaps them; now that it is filled,
  // it has to lie beneath them or it would cover them.
  dlgItem(this, IDC_TIP_PANEL)->lower();
  auto* link = dlgItem<QLabel>(this, IDC_TIP_LINK);
  ShowAsLink(link);
  // A QLabel has no clicked signal, so the click is picked up in eventFilter.
  link->installEventFilter(this);
  connect(dlgItem<QPushButton>(this, IDC_TIP_NEXT), &QPushButton::clicked, this, &CTipofDay::OnNextTip);
  dlgItem<QCheckBox>(this, IDC_TIP_SHOW)->setChecked(m_bShowAtStartup != 0);
  dlgItem<QLabel>(this, IDC_TIP_TEXT)->setText(m_strTip);
  return true;
}

void CTipofDay::OnNextTip() {
  // 3
  TakeTip();
  dlgItem<QLabel>(this, IDC_TIP_TEXT)->setText(m_strTip);
}

void CTipofDay::OnOK() {
  // 4
  m_bShowAtStartup = dlgItem<QCheckBox>(this, IDC_TIP_SHOW)->isChecked() ? 1 : 0;
  EndDialog(IDOK);
  // The profile value is the inverse of the check box: checked writes 0, unchecked 1, matching the
  // == 0 test in the constructor.
  profile::Write(profile::kTipStartUp, m_bShowAtStartup ? 0 : 1);
  if (GetAppState().m_bCheckUpdate) CheckForUpdatesAtStartup();
}

void CTipofDay::OnLink() { OpenContactLink(QString::fromStdString(profile::Read(profile::kTipLink))); }

bool CTipofDay::eventFilter(QObject* watched, QEvent* e) {
  // The type test has to come before the cast, which is valid only for a mouse event.
  if (watched == dlgItem(this, IDC_TIP_LINK) && e->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    OnLink();
    return true;
  }
  return CDialog::eventFilter(watched, e);
}

void RunTipOfTheDay(QWidget* parent) {
  CTipofDay dlg(parent);
  dlg.DoModal();
}
