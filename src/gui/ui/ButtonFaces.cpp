/*
 * Supplies a button's four-state strip, from the resource bitmap if it loads and otherwise painted
 * here in the same layout, so callers can cut frames from either one alike.
 */
#include "ui/ButtonFaces.h"

#include <QFont>
#include <QPainter>
#include <algorithm>

#include "ui/DialogLook.h"

namespace {
constexpr int kBmpMinimize = 272;
constexpr int kBmpHelp = 273;
}  // namespace

QPixmap ButtonStrip(int bitmapId, int width, int height) {
  QPixmap strip = LoadResourceBitmap(bitmapId);
  if (!strip.isNull()) return strip;
  strip = QPixmap(width * 4, height);
  strip.fill(look::kBackground);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor faces[4] = {QColor(74, 122, 28), QColor(104, 158, 46), QColor(52, 92, 16), QColor(170, 170, 170)};
  for (int s = 0; s < 4; ++s) {
    // The margin of 2 pixels keeps each face inside its own frame: with width 40, state 2 covers x
    // 82 to 118 of the frame from 80 to 120.
    const QRectF r(s * width + 2.0, 2.0, width - 4.0, height - 4.0);
    p.setPen(Qt::NoPen);
    p.setBrush(faces[s]);
    p.drawEllipse(r);
    p.setPen(QPen(Qt::white, 2.0));
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    // The symbol scales with the smaller side: a 40 x 40 frame gives k = 36 / 4 = 9.
    const double k = std::min(r.width(), r.height()) / 4.0;
    switch (bitmapId) {
      case kBmpMinimize:
        p.drawLine(QPointF(c.x() - k, c.y() + k * 0.6), QPointF(c.x() + k, c.y() + k * 0.6));
        break;
      case kBmpHelp: {
        QFont f("Arial");
        f.setBold(true);
        f.setPixelSize(static_cast<int>(k * 2.4));
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, "?");
        break;
      }
      default:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(c.x() - k * 0.8, c.y() - k * 0.8, k * 1.6, k * 1.6));
        break;
    }
  }
  return strip;
}
