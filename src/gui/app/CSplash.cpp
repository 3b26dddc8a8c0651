// The splash dialog of the start-up.
#include "app/CSplash.h"

#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTimerEvent>
#include <cstdlib>

#include "app/CMorwindQuillonApp.h"
#include "base/StringIds.h"
#include "ui/UiStrings.h"

// Runs the start-up picture as a modal dialog that a timeout or a press brings to an end.
// RunSplash waits in DoModal; the constructor has already built the controls and set the picture,
// and OnInitDialog then installs the input filter and starts the timer. Both ways out meet in
// Finish. ProductPicture stands apart from the dialog and also serves other picture ids, painting
// a disc on a gradient when the resource gives no bitmap.
QPixmap ProductPicture(int id, QSize size) {
  const QPixmap resource = LoadResourceBitmap(id);
  if (!resource.isNull()) return resource.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QPixmap pixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF all(QPointF(0, 0), QSizeF(size));
  QLinearGradient sky(all.topLeft(), all.bottomLeft());
  sky.setColorAt(0, QColor(31, 54, 0));
  sky.setColorAt(1, QColor(96, 140, 40));
  p.fillRect(all, sky);
  // A disc: rings around a hole.
  const qreal r = std::min(size.width(), size.height()) * (id == IDB_SPLASH ? 0.27 : 0.38);
  const QPointF centre(id == IDB_SPLASH ? size.width() * 0.22 : size.width() / 2.0, size.height() / 2.0);
  QRadialGradient disc(centre, r);
  disc.setColorAt(0.0, QColor(250, 250, 250));
  disc.setColorAt(0.6, QColor(200, 220, 235));
  disc.setColorAt(1.0, QColor(150, 175, 200));
  p.setPen(QPen(QColor(240, 240, 240), 1));
  p.setBrush(disc);
  p.drawEllipse(centre, r, r);
  p.setBrush(QColor(31, 54, 0));
  p.drawEllipse(centre, r * 0.18, r * 0.18);
  if (id == IDB_SPLASH) {
    QFont title(QStringLiteral("Arial"));
    title.setPixelSize(std::max(12, size.height() / 11));
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    // For a 400 by 300 splash the disc ends at x = 88 + 81 = 169, so the title box, from 184 to
    // 392, stays clear of it.
    const QRectF text(size.width() * 0.46, 0, size.width() * 0.52, size.height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, UiText(IDS_PRODUCT_NAME));
  }
  p.end();
  return pixmap;
}

const DialogTemplate& CSplash::Template() {
  static const DialogTemplate t{IDD_SPLASH, 266, 165, {{IDC_SPLASH_PICTURE, DialogItemKind::Picture, "", 0, 0, 266, 165}}};
  return t;
}

CSplash::CSplash(QWidget* parent) : CDialog(parent) {
  BuildDialog(this, Template());
  SetStaticBitmap(dlgItem(this, IDC_SPLASH_PICTURE),
                  ProductPicture(IDB_SPLASH, QSize(look::DluToPixelX(266), look::DluToPixelY(165))));
}

// The whole text must be a number in range, else the default holds: "250" gives 250, while "250ms"
// and "5000" both give 4000.
int CSplash::Milliseconds() {
  const char* text = std::getenv("QUILLON_SPLASH_MS");
  if (!text || !*text) return kSplashMilliseconds;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  if (*end != '\0' || ms < 0 || ms > kSplashMilliseconds) return kSplashMilliseconds;
  return static_cast<int>(ms);
}

bool CSplash::OnInitDialog() {
  CDialog::OnInitDialog();
  RescaleForDisplay(this, Template());
  setWindowTitle(UiText(IDS_PRODUCT_NAME));
  installEventFilter(this);
  // A mouse press goes to the child under the pointer, and the picture covers the whole template,
  // so a filter on the dialog alone would not be enough.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
  m_nTimerId = startTimer(Milliseconds());
  return true;
}

void CSplash::Finish() {
  if (m_nTimerId) killTimer(m_nTimerId);
  // Zero marks the timer as gone, so a further call does not kill it again.
  m_nTimerId = 0;
  EndDialog(IDOK);
  PumpMessages();
}

void CSplash::timerEvent(QTimerEvent* e) {
  if (e->timerId() != m_nTimerId) return CDialog::timerEvent(e);
  Finish();
}

bool CSplash::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
      if (isVisible()) Finish();
      break;  // the event is then handled as usual
    default: break;
  }
  return CDialog::eventFilter(watched, e);
}

void CMorwindQuillonApp::RunSplash() {
  CSplash splash;
  splash.DoModal();
}
