// Draws the pictures of the message box and the shared controls into res/pictures/ui/.
// Run once when a picture changes; the PNG files it writes are committed.
//
//   g++ -std=c++20 -fPIC tools/make_ui_pictures.cpp -o /tmp/make_ui_pictures \
//       $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_ui_pictures res/pictures/ui
//
// File names start with the resource id the code asks for ("239_msg_info.png" is bitmap 239).
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <cstdio>

namespace {

const QColor kBackground(248, 255, 241);  // the dialogs' background
const QColor kBanner(31, 54, 0);          // the program's dark green

QImage Canvas(int w, int h, const QColor& fill) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(fill);
  return img;
}

bool Save(const QImage& img, const QString& dir, const char* name) {
  QString path = dir + "/" + name;
  if (!img.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// A glossy round badge with a glyph, the look shared by the message symbols.
QImage RoundSymbol(const QColor& base, const QString& glyph, int glyphPx) {
  QImage img = Canvas(53, 53, kBackground);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r(3.5, 3.5, 46, 46);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawEllipse(r.translated(1.5, 2));
  QRadialGradient g(r.center() - QPointF(8, 10), 40);
  g.setColorAt(0, base.lighter(150));
  g.setColorAt(1, base.darker(115));
  p.setBrush(g);
  p.setPen(QPen(base.darker(150), 1.5));
  p.drawEllipse(r);
  QFont f("Liberation Sans");
  f.setPixelSize(glyphPx);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(r, Qt::AlignCenter, glyph);
  return img;
}

QImage WarningSymbol() {
  QImage img = Canvas(53, 53, kBackground);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath tri;
  tri.moveTo(26.5, 4);
  tri.lineTo(50, 47);
  tri.lineTo(3, 47);
  tri.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawPath(tri.translated(1.5, 2));
  QLinearGradient g(0, 4, 0, 47);
  g.setColorAt(0, QColor(255, 214, 80));
  g.setColorAt(1, QColor(230, 150, 0));
  p.setBrush(g);
  p.setPen(QPen(QColor(160, 100, 0), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(tri);
  QFont f("Liberation Sans");
  f.setPixelSize(30);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(60, 40, 0));
  p.drawText(QRectF(3, 14, 47, 33), Qt::AlignCenter, "!");
  return img;
}

// The title bar of the message box: 248 x 20 dialog units, 372 x 33 pixels.
QImage TitleBar() {
  QImage img = Canvas(372, 33, kBanner);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 33);
  g.setColorAt(0, QColor(92, 130, 40));
  g.setColorAt(0.55, QColor(52, 86, 10));
  g.setColorAt(1, kBanner);
  p.fillRect(img.rect(), g);
  // A small disc as the emblem.
  QRectF disc(7, 4, 25, 25);
  QRadialGradient dg(disc.center() - QPointF(4, 4), 18);
  dg.setColorAt(0, QColor(250, 250, 240));
  dg.setColorAt(1, QColor(177, 196, 145));
  p.setPen(QPen(QColor(20, 36, 0), 1));
  p.setBrush(dg);
  p.drawEllipse(disc);
  p.setBrush(QColor(52, 86, 10));
  p.drawEllipse(disc.center(), 4, 4);
  QFont f("Liberation Sans");
  f.setPixelSize(15);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(40, 0, 330, 33), Qt::AlignVCenter | Qt::AlignLeft, "Morwind Quillon");
  QFont s("Liberation Sans");
  s.setPixelSize(11);
  p.setFont(s);
  p.setPen(QColor(221, 233, 206));
  p.drawText(QRectF(40, 0, 324, 33), Qt::AlignVCenter | Qt::AlignRight, "CD DVD Data Recovery");
  p.setPen(QColor(177, 196, 145));
  p.drawLine(0, 32, 371, 32);
  return img;
}

// The hand cursor (resource 291), 32 x 32 with the hot spot at the finger tip (10, 2).
QImage HandCursor() {
  QImage img(32, 32, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath hand;
  hand.moveTo(8, 4);
  hand.cubicTo(8, 1, 12, 1, 12, 4);
  hand.lineTo(12, 13);
  hand.cubicTo(12, 11, 16, 11, 16, 13.5);
  hand.cubicTo(16, 11.5, 20, 11.5, 20, 14);
  hand.cubicTo(20, 12.5, 24, 12.5, 24, 15);
  hand.lineTo(24, 22);
  hand.cubicTo(24, 26, 22, 29, 18, 29);
  hand.lineTo(13, 29);
  hand.cubicTo(10, 29, 9, 27, 7, 24);
  hand.lineTo(3, 18);
  hand.cubicTo(2, 16, 5, 14, 7, 16);
  hand.lineTo(8, 18);
  hand.closeSubpath();
  p.setPen(QPen(Qt::black, 1.2));
  p.setBrush(Qt::white);
  p.drawPath(hand);
  p.setPen(QPen(Qt::black, 0.9));
  p.drawLine(QPointF(16, 14), QPointF(16, 20));
  p.drawLine(QPointF(20, 15), QPointF(20, 20));
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QString dir = QString::fromLocal8Bit(argv[1]);
  bool ok = true;
  ok &= Save(TitleBar(), dir, "230_title.png");
  ok &= Save(RoundSymbol(QColor(40, 110, 200), "i", 32), dir, "239_msg_info.png");
  ok &= Save(RoundSymbol(QColor(70, 140, 30), "?", 32), dir, "240_msg_question.png");
  ok &= Save(RoundSymbol(QColor(200, 40, 30), QString(QChar(0x00D7)), 40), dir, "241_msg_error.png");
  ok &= Save(WarningSymbol(), dir, "242_msg_warning.png");
  ok &= Save(HandCursor(), dir, "291_hand.png");
  return ok ? 0 : 1;
}
