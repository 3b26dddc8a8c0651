#pragma once
// The splash dialog of the start-up (template 245): the product picture, closed after 4000 ms or
// by a key or a mouse click, whichever comes first.
#include <QPixmap>
#include <QSize>

#include "ui/DialogLook.h"

constexpr int IDD_SPLASH = 245;
constexpr int IDB_SPLASH = 246;        // the splash picture
constexpr int IDB_TIP = 225;           // the tip of the day's picture
constexpr int IDB_PRODUCT = 278;       // the About box's product picture
constexpr int IDC_SPLASH_PICTURE = 1000;
constexpr int kSplashMilliseconds = 4000;

// The picture of resource `id` (IDB_SPLASH, IDB_TIP, IDB_PRODUCT) in `size`: the resource file
// when there is one, else our own drawing of the product's name.
QPixmap ProductPicture(int id, QSize size);

class CSplash : public CDialog {
  Q_OBJECT
 public:
  explicit CSplash(QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  // How long the splash stays: 4000 ms, or the value of QUILLON_SPLASH_MS (0 to 4000) when set
  // (tests and demonstrations).
  static int Milliseconds();

 protected:
  bool OnInitDialog() override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  void Finish();
  int m_nTimerId = 0;
};
