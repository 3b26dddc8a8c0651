// Draws the pictures of the main window, the recovery console and the image-creation dialog into
// res/pictures/main/, res/pictures/console/ and res/pictures/image/: the title, the window icon and the strips of the picture buttons (four
// states side by side: normal, mouse over, pressed, disabled). Run once when a picture changes;
// the PNG files it writes are committed.
//
//   g++ -std=c++20 -fPIC tools/make_window_pictures.cpp -o /tmp/make_window_pictures \
//       $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_window_pictures res/pictures
//
// File names start with the resource id the code asks for ("363_continue.png" is bitmap 363).
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>
#include <functional>

namespace {

// The strips are filled with this opaque colour, so the corners around a rounded plate show it
// instead of being transparent.
const QColor kBackground(248, 255, 241);
const QColor kGreen(31, 54, 0);
const QColor kLeaf(92, 130, 40);

using Glyph = std::function<void(QPainter&, const QRectF&, const QColor&)>;

bool Save(const QImage& img, const QString& path) {
  if (!img.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// The size is in pixels, not points, so the text fits its picture whatever resolution the platform
// reports.
QFont Face(int px, bool bold = true) {
  QFont f("Liberation Sans");
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

// One state of a button: a rounded plate with the glyph.
void DrawState(QPainter& p, const QRectF& r, int state, const Glyph& glyph, bool plate) {
  QColor base = kLeaf;
  QColor ink = Qt::white;
  if (state == 1) base = kLeaf.lighter(125);
  if (state == 2) base = kLeaf.darker(130);
  if (state == 3) {
    base = QColor(190, 196, 184);
    ink = QColor(240, 240, 240);
  }
  QRectF plateRect = r.adjusted(2, 2, -2, -2);
  // The glyph receives this same rectangle, so a pressed button moves one pixel right and down as
  // a whole.
  if (state == 2) plateRect.translate(1, 1);
  if (plate) {
    QLinearGradient g(plateRect.topLeft(), plateRect.bottomLeft());
    g.setColorAt(0, base.lighter(135));
    g.setColorAt(1, base.darker(110));
    p.setPen(QPen(base.darker(150), 1));
    p.setBrush(g);
    p.drawRoundedRect(plateRect, 6, 6);
  } else {
    // Without a plate the glyph must show the state alone: grey when disabled, light green under
    // the mouse, dark green otherwise. Pressed has the normal colour and differs only by the
    // one-pixel shift.
    ink = state == 3 ? QColor(170, 176, 164) : (state == 1 ? kLeaf.lighter(120) : kGreen);
  }
  // The glyph comes last so that it lies on the plate. It has to set its own pen and brush, since
  // those of the plate are still active.
  glyph(p, plateRect, ink);
}

// The result is four times as wide as one button. For a width of 152 it is 608 pixels wide, and
// the pressed state starts at 304.
QImage Strip(int w, int h, const Glyph& glyph, bool plate = true) {
  QImage img(w * 4, h, QImage::Format_ARGB32);
  img.fill(kBackground);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int s = 0; s < 4; ++s) DrawState(p, QRectF(s * w, 0, w, h), s, glyph, plate);
  return img;
}

Glyph Text(const QString& text, int px) {
  // The text is captured by value because the returned function runs after Text has finished and
  // its argument may be gone.
  return [text, px](QPainter& p, const QRectF& r, const QColor& ink) {
    p.setFont(Face(px));
    p.setPen(ink);
    p.drawText(r, Qt::AlignCenter, text);
  };
}

Glyph Arrow(bool left) {
  return [left](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center();
    const qreal s = r.height() * 0.28;
    QPainterPath path;
    // Mirrors every x offset, so one outline serves both directions. On a button 48 high the plate
    // is 44 high and s is 12.32, which puts the tip about 12 pixels from the centre.
    const qreal d = left ? -1 : 1;
    path.moveTo(c.x() + d * s, c.y());
    path.lineTo(c.x() - d * s * 0.2, c.y() - s);
    path.lineTo(c.x() - d * s * 0.2, c.y() - s * 0.45);
    path.lineTo(c.x() - d * s, c.y() - s * 0.45);
    path.lineTo(c.x() - d * s, c.y() + s * 0.45);
    path.lineTo(c.x() - d * s * 0.2, c.y() + s * 0.45);
    path.lineTo(c.x() - d * s * 0.2, c.y() + s);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(path);
  };
}

Glyph Check(bool on) {
  return [on](QPainter& p, const QRectF& r, const QColor& ink) {
    const QRectF box(r.center().x() - 10, r.center().y() - 10, 20, 20);
    p.setPen(QPen(ink, 2));
    // The tick below is drawn with this setting too. A filled brush would close the open path and
    // turn the tick into a solid triangle.
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);
    if (on) {
      QPainterPath tick;
      tick.moveTo(box.left() + 4, box.center().y());
      tick.lineTo(box.center().x() - 1, box.bottom() - 4);
      tick.lineTo(box.right() - 3, box.top() + 3);
      p.setPen(QPen(ink, 3));
      p.drawPath(tick);
    }
  };
}

Glyph Lens() {
  return [](QPainter& p, const QRectF& r, const QColor& ink) {
    const qreal s = r.height() * 0.22;
    // The glass sits a little up and to the left to leave room for the handle, so the whole lens
    // looks centred.
    const QPointF c = r.center() - QPointF(s * 0.3, s * 0.3);
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, s, s);
    // The offset of 0.7 s in both directions is about one radius along the diagonal, so the handle
    // starts on the rim.
    p.drawLine(c + QPointF(s * 0.7, s * 0.7), c + QPointF(s * 1.6, s * 1.6));
  };
}

Glyph Funnel(bool crossed) {
  return [crossed](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center();
    QPainterPath f;
    f.moveTo(c.x() - 13, c.y() - 11);
    f.lineTo(c.x() + 13, c.y() - 11);
    f.lineTo(c.x() + 3, c.y() + 1);
    f.lineTo(c.x() + 3, c.y() + 12);
    f.lineTo(c.x() - 3, c.y() + 9);
    f.lineTo(c.x() - 3, c.y() + 1);
    f.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(f);
    if (crossed) {
      // The stroke keeps its red in every state, while the funnel below it follows the ink.
      p.setPen(QPen(QColor(200, 30, 30), 3));
      p.drawLine(c + QPointF(-13, 12), c + QPointF(13, -12));
    }
  };
}

Glyph Disk() {
  return [](QPainter& p, const QRectF& r, const QColor& ink) {
    const QRectF d(r.center().x() - 12, r.center().y() - 12, 24, 24);
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(d);
    p.setBrush(ink);
    p.drawRect(QRectF(d.left() + 5, d.top(), 14, 8));
    // The label is nine pixels high and starts nine above the bottom edge, so it closes flush with
    // the case.
    p.drawRect(QRectF(d.left() + 4, d.bottom() - 9, 16, 9));
  };
}

Glyph Cross() {
  return [](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center();
    p.setPen(QPen(ink, 3));
    p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
    p.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
  };
}

Glyph Dash() {
  return [](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center();
    p.setPen(QPen(ink, 3));
    p.drawLine(c + QPointF(-7, 6), c + QPointF(7, 6));
  };
}

Glyph Gear() {
  return [](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center();
    p.setPen(QPen(ink, 3));
    for (int i = 0; i < 4; ++i) {
      // Saving and restoring keeps the turns from adding up. Four bars at 0, 45, 90 and 135
      // degrees pass through the centre and give eight teeth.
      p.save();
      p.translate(c);
      p.rotate(45 * i);
      p.drawLine(QPointF(-9, 0), QPointF(9, 0));
      p.restore();
    }
    // The hub has the same colour as kLeaf, the base of a plate in the normal state, so there it
    // looks like a hole.
    p.setBrush(QColor(92, 130, 40));
    p.drawEllipse(c, 5, 5);
  };
}

Glyph Lines() {
  return [](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center();
    p.setPen(QPen(ink, 2));
    // The offsets are -7, -2, 3 and 8, four lines five pixels apart around the centre.
    for (int i = -1; i <= 2; ++i) p.drawLine(c + QPointF(-7, i * 5 - 2), c + QPointF(7, i * 5 - 2));
  };
}

Glyph Disc() {
  return [](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center();
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 16, 16);
    p.drawEllipse(c, 4, 4);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from the right. This one
    // runs from 30 to 90 degrees, a gleam at the upper right.
    p.drawArc(QRectF(c.x() - 11, c.y() - 11, 22, 22), 30 * 16, 60 * 16);
  };
}

Glyph Square() {
  return [](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(c.x() - 9, c.y() - 9, 18, 18), 2, 2);
  };
}

QImage Title(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, kGreen.lighter(160));
  g.setColorAt(1, kGreen);
  // Covers the whole image, which is why the undefined pixels of the new QImage need no separate
  // fill.
  p.fillRect(img.rect(), g);
  p.setPen(QPen(QColor(255, 255, 255, 60), 6));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(22, h / 2.0), 13, 13);
  p.setFont(Face(18));
  p.setPen(Qt::white);
  // The text starts at 44, clear of the ring, and the width of w - 50 leaves six pixels free at
  // the right.
  p.drawText(QRectF(44, 0, w - 50, h), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Morwind Quillon CD DVD Data Recovery"));
  return img;
}

QImage Icon() {
  QImage img(32, 32, QImage::Format_ARGB32);
  // The corners outside the disc stay transparent, unlike those of the button strips.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient g(QPointF(12, 12), 20);
  g.setColorAt(0, QColor(230, 240, 220));
  g.setColorAt(1, kLeaf);
  p.setBrush(g);
  p.setPen(QPen(kGreen, 1.5));
  p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
  p.setBrush(kBackground);
  p.drawEllipse(QPointF(16, 16), 4, 4);
  return img;
}

QImage PreviewPicture() {
  QImage img(48, 48, QImage::Format_ARGB32);
  img.fill(kBackground);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kGreen, 2));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(8, 4, 30, 40), 3, 3);
  for (int i = 0; i < 4; ++i) p.drawLine(QPointF(14, 14 + i * 7), QPointF(32, 14 + i * 7));
  // The rectangle runs two pixels past the picture, but the lens stays inside: s is 6.6, the glass
  // is centred near 33 and the handle ends near 43.6.
  Lens()(p, QRectF(20, 20, 30, 30), kLeaf);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("res/pictures");
  const QString main = root + "/main", console = root + "/console";
  // Creates missing parent folders as well. Saving an image would not create them.
  QDir().mkpath(main);
  QDir().mkpath(console);
  // The &= below does not short-circuit, so each picture is still attempted after a failure and
  // each failure gets its own message. One failure is enough for exit code 1.
  bool ok = true;
  // The main window (and the shared buttons of both windows).
  ok &= Save(Title(478, 39), main + "/1292_title.png");
  ok &= Save(Icon(), main + "/306_icon.png");
  ok &= Save(Strip(152, 52, Text("Continue  \u25B6", 20)), main + "/363_continue.png");
  ok &= Save(Strip(48, 48, Text("?", 28)), main + "/196_help.png");
  ok &= Save(Strip(27, 39, Text("i", 20)), main + "/193_info.png");
  ok &= Save(Strip(33, 39, Dash()), main + "/194_minimize.png");
  ok &= Save(Strip(35, 39, Cross()), main + "/192_close.png");
  ok &= Save(Strip(27, 39, Gear()), main + "/217_settings.png");
  ok &= Save(Strip(27, 39, Lines()), main + "/282_log.png");
  // The console.
  ok &= Save(Strip(48, 48, Arrow(true)), console + "/227_back.png");
  ok &= Save(Strip(48, 48, Funnel(false)), console + "/253_mask.png");
  ok &= Save(Strip(48, 48, Funnel(true)), console + "/294_unmask.png");
  ok &= Save(Strip(48, 48, Check(true)), console + "/251_select_all.png");
  ok &= Save(Strip(48, 48, Check(false)), console + "/255_unselect_all.png");
  ok &= Save(Strip(48, 48, Disk()), console + "/257_save_scan.png");
  ok &= Save(Strip(65, 54, Disc()), console + "/231_recover.png");
  // The two search buttons are only 22 x 21 pixels and go without a plate, so their state shows in
  // the glyph alone.
  ok &= Save(Strip(22, 21, Lens(), false), console + "/252_find.png");
  ok &= Save(Strip(22, 21, Arrow(false), false), console + "/362_find_next.png");
  ok &= Save(PreviewPicture(), console + "/176_preview.png");
  // The image-creation dialog.
  const QString image = root + "/image";
  QDir().mkpath(image);
  ok &= Save(Strip(48, 48, Arrow(false)), image + "/364_continue.png");
  ok &= Save(Strip(48, 48, Square()), image + "/365_stop.png");
  return ok ? 0 : 1;
}
