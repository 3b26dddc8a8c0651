// Draws the results list's strip of 16 x 16 icons into res/pictures/list/icons.png: 60 pictures
// side by side (960 x 16), in the order of the icon keys (results/IconKeys.h). Run once when a
// picture changes; the PNG it writes is committed.
//
//   g++ -std=c++20 -fPIC tools/make_list_icons.cpp -o /tmp/make_list_icons \
//       $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_list_icons res/pictures/list
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>

namespace {

enum class Glyph { None, Note, Film, Picture, Archive, Code, Gear, Globe, Table, Book, Mail, Window, Cross };

// DrawIcon picks a row by index and never looks at the key, so a row's position alone decides
// where its picture lands in the strip. Moving a row moves its picture.
struct Icon {
  const char* key;
  // It also serves as the ink of the glyph. The first four rows leave it unset, because DrawIcon
  // finishes them before reading it.
  QColor band;       // the colour of the page's label band
  // The text appears on rows without a glyph and on Code rows. Other glyphs fill the page by
  // themselves, so ".bat" shows its gear and no letters.
  const char* label; // at most 3 letters on the band
  Glyph glyph;
};

// In the order of kIconKeys.
const Icon kIcons[60] = {
    {"Fol", {}, "", Glyph::None},          {"DelFol", {}, "", Glyph::None},
    {"File", {}, "", Glyph::None},         {"DelFile", {}, "", Glyph::None},
    {".asm", {96, 96, 96}, "ASM", Glyph::Code},     {".asp", {0, 102, 153}, "ASP", Glyph::Globe},
    {".au", {200, 120, 0}, "", Glyph::Note},        {".avi", {90, 40, 140}, "", Glyph::Film},
    {".bas", {0, 90, 170}, "BAS", Glyph::Code},     {".bat", {40, 40, 40}, "BAT", Glyph::Gear},
    {".bkf", {120, 80, 40}, "BKF", Glyph::Archive}, {".bmp", {0, 140, 70}, "", Glyph::Picture},
    {".bsc", {110, 110, 150}, "BSC", Glyph::None},  {".c", {0, 70, 160}, "C", Glyph::Code},
    {".cfg", {100, 100, 100}, "CFG", Glyph::Gear},  {".chm", {190, 150, 0}, "", Glyph::Book},
    {".cpp", {0, 70, 160}, "C++", Glyph::Code},     {".cs", {100, 0, 140}, "C#", Glyph::Code},
    {".dbf", {150, 90, 0}, "DBF", Glyph::Table},    {".dll", {110, 110, 110}, "DLL", Glyph::Gear},
    {".doc", {30, 80, 190}, "W", Glyph::None},      {".dsp", {120, 60, 150}, "DSP", Glyph::None},
    {".dsr", {120, 60, 150}, "DSR", Glyph::None},   {".eml", {210, 160, 0}, "", Glyph::Mail},
    {".exe", {40, 70, 130}, "", Glyph::Window},     {".fnd", {80, 130, 80}, "FND", Glyph::None},
    {".fon", {160, 0, 0}, "A", Glyph::None},        {".frm", {0, 110, 130}, "FRM", Glyph::None},
    {".gif", {0, 150, 150}, "", Glyph::Picture},    {".h", {0, 120, 60}, "H", Glyph::Code},
    {".hlp", {190, 150, 0}, "?", Glyph::None},      {".htm", {0, 110, 200}, "", Glyph::Globe},
    {".ini", {120, 120, 120}, "INI", Glyph::Gear},  {".jpg", {200, 80, 0}, "", Glyph::Picture},
    {".js", {190, 160, 0}, "JS", Glyph::Code},      {".lib", {90, 90, 90}, "LIB", Glyph::None},
    {".mdb", {150, 20, 40}, "", Glyph::Table},      {".msi", {60, 100, 160}, "MSI", Glyph::Archive},
    {".nfo", {0, 120, 180}, "i", Glyph::None},      {".pdf", {200, 0, 0}, "PDF", Glyph::None},
    {".pfm", {160, 0, 0}, "PFM", Glyph::None},      {".ppt", {210, 70, 20}, "P", Glyph::None},
    {".pps", {210, 70, 20}, "PPS", Glyph::None},    {".psd", {0, 60, 130}, "", Glyph::Picture},
    {".rar", {120, 40, 120}, "", Glyph::Archive},   {".rc", {100, 80, 60}, "RC", Glyph::None},
    {".reg", {0, 100, 160}, "REG", Glyph::Gear},    {".sln", {110, 60, 170}, "SLN", Glyph::None},
    {".swf", {190, 0, 0}, "F", Glyph::Film},        {".tif", {0, 110, 90}, "", Glyph::Picture},
    {".txt", {130, 130, 130}, "TXT", Glyph::None},  {".vb", {0, 90, 170}, "VB", Glyph::Code},
    {".wab", {0, 120, 100}, "WAB", Glyph::Book},    {".xls", {20, 130, 60}, "X", Glyph::Table},
    {".xml", {200, 100, 0}, "XML", Glyph::Code},    {".zip", {180, 140, 0}, "", Glyph::Archive},
    {"unknown", {150, 150, 150}, "?", Glyph::None}, {"reserve2", {150, 150, 150}, "", Glyph::None},
    {"reserve3", {150, 150, 150}, "", Glyph::None}, {"reserve4", {150, 150, 150}, "", Glyph::None},
};

// The half-pixel coordinates put the one-pixel outline on pixel centres, which keeps it sharp
// under antialiasing. The same offset is used for the straight edges of the other pictures.
void Folder(QPainter& p, int x, bool deleted) {
  const QColor body = deleted ? QColor(170, 170, 170) : QColor(240, 200, 60);
  const QColor edge = deleted ? QColor(110, 110, 110) : QColor(170, 120, 10);
  p.setPen(edge);
  p.setBrush(body.darker(110));
  // The tab reaches down to 5.5 while the body starts at 4.5, so the body must be drawn second to
  // cover the tab's lower edge.
  p.drawRect(QRectF(x + 1.5, 3.5, 5, 2));  // the tab
  p.setBrush(body);
  p.drawRect(QRectF(x + 1.5, 4.5, 13, 9));
  p.setPen(body.lighter(125));
  p.drawLine(QPointF(x + 2.5, 6.5), QPointF(x + 13.5, 6.5));
}

// The outline leaves out a three-pixel triangle at the top right, and the grey polygon at the end
// draws the folded corner beside that cut.
void Page(QPainter& p, int x) {
  QPainterPath page;
  page.moveTo(x + 2.5, 0.5);
  page.lineTo(x + 10.5, 0.5);
  page.lineTo(x + 13.5, 3.5);
  page.lineTo(x + 13.5, 15.5);
  page.lineTo(x + 2.5, 15.5);
  page.closeSubpath();
  p.setPen(QColor(110, 110, 110));
  p.setBrush(Qt::white);
  p.drawPath(page);
  p.setBrush(QColor(220, 220, 220));
  p.drawPolygon(QPolygonF({QPointF(x + 10.5, 0.5), QPointF(x + 10.5, 3.5), QPointF(x + 13.5, 3.5)}));
}

// Covers only the lower right quarter of the cell, so the picture below stays recognisable. It has
// to be drawn after that picture.
void RedCross(QPainter& p, int x) {
  p.setPen(QPen(QColor(210, 0, 0), 2));
  p.drawLine(QPointF(x + 8, 8), QPointF(x + 14, 14));
  p.drawLine(QPointF(x + 14, 8), QPointF(x + 8, 14));
}

// Both pen and brush start in the row's colour, and each case changes only what it needs. The last
// settings stay on the painter, so code that draws afterwards must set its own.
void DrawGlyph(QPainter& p, int x, Glyph g, const QColor& c) {
  p.setPen(QPen(c, 1));
  p.setBrush(c);
  switch (g) {
    case Glyph::Note:
      p.drawEllipse(QRectF(x + 4, 10, 3, 2.5));
      p.drawEllipse(QRectF(x + 9, 9, 3, 2.5));
      // The stems stand on the right edges of the two heads: 4 + 3 gives 7 and 9 + 3 gives 12.
      p.drawLine(QPointF(x + 7, 11), QPointF(x + 7, 4));
      p.drawLine(QPointF(x + 12, 10), QPointF(x + 12, 3));
      p.drawLine(QPointF(x + 7, 4), QPointF(x + 12, 3));
      break;
    case Glyph::Film:
      p.drawRect(QRectF(x + 4, 4, 8, 9));
      p.setPen(Qt::white);
      // Runs through 5, 7, 9 and 11, giving four white perforations down each side.
      for (int y = 5; y <= 11; y += 2) {
        p.drawPoint(QPointF(x + 5, y));
        p.drawPoint(QPointF(x + 11, y));
      }
      break;
    case Glyph::Picture:
      p.setBrush(QColor(170, 215, 255));
      p.setPen(c);
      p.drawRect(QRectF(x + 3.5, 4.5, 9, 8));
      p.setBrush(c);
      p.drawPolygon(QPolygonF({QPointF(x + 4, 12), QPointF(x + 7, 8), QPointF(x + 9, 10),
                               QPointF(x + 10.5, 8.5), QPointF(x + 12, 12)}));
      p.setBrush(QColor(255, 210, 0));
      // The sun has no outline, which at this size would swallow most of its 2.5 pixels.
      p.setPen(Qt::NoPen);
      p.drawEllipse(QRectF(x + 9, 5.5, 2.5, 2.5));
      break;
    case Glyph::Archive:
      p.drawRect(QRectF(x + 4, 3, 8, 11));
      p.setPen(QColor(255, 255, 255));
      // Draws three short zip teeth, at 4, 6 and 8. The brush still holds the row's colour, so the
      // slider below them is a white frame with a coloured inside.
      for (int y = 4; y <= 9; y += 2) p.drawLine(QPointF(x + 7.5, y), QPointF(x + 8.5, y));
      p.drawRect(QRectF(x + 6.5, 10.5, 3, 2));
      break;
    case Glyph::Code:
      // The brackets end at y = 10, where DrawIcon starts the language band, so the two share the
      // page without the band hiding the brackets.
      p.setBrush(Qt::NoBrush);
      p.drawLine(QPointF(x + 4, 8), QPointF(x + 6, 6));
      p.drawLine(QPointF(x + 4, 8), QPointF(x + 6, 10));
      p.drawLine(QPointF(x + 12, 8), QPointF(x + 10, 6));
      p.drawLine(QPointF(x + 12, 8), QPointF(x + 10, 10));
      return;
    case Glyph::Gear:
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(c, 2));
      p.drawEllipse(QRectF(x + 5, 5, 6, 6));
      // Two bars crossing at the ring's centre (8, 8) stick out two pixels beyond it on four sides
      // and form the teeth.
      p.drawLine(QPointF(x + 8, 3), QPointF(x + 8, 13));
      p.drawLine(QPointF(x + 3, 8), QPointF(x + 13, 8));
      break;
    case Glyph::Globe:
      p.setBrush(QColor(150, 200, 255));
      p.drawEllipse(QRectF(x + 3.5, 3.5, 9, 9));
      p.setBrush(Qt::NoBrush);
      // A narrower ellipse of the same height and centre reads as a meridian, and the line through
      // the middle as the equator.
      p.drawEllipse(QRectF(x + 6, 3.5, 4, 9));
      p.drawLine(QPointF(x + 3.5, 8), QPointF(x + 12.5, 8));
      break;
    case Glyph::Table:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(x + 3.5, 3.5, 9, 9));
      // Lines at 6.5 and 9.5 cut the nine-pixel square into three equal rows.
      p.drawLine(QPointF(x + 3.5, 6.5), QPointF(x + 12.5, 6.5));
      p.drawLine(QPointF(x + 3.5, 9.5), QPointF(x + 12.5, 9.5));
      p.drawLine(QPointF(x + 7.5, 3.5), QPointF(x + 7.5, 12.5));
      break;
    case Glyph::Book:
      p.drawRect(QRectF(x + 4, 3, 8, 10));
      p.setPen(Qt::white);
      p.drawLine(QPointF(x + 6, 3), QPointF(x + 6, 13));
      break;
    case Glyph::Mail:
      p.setBrush(QColor(255, 245, 200));
      p.drawRect(QRectF(x + 2.5, 4.5, 11, 8));
      // The two slanted lines meet at (8, 9) and form the flap of the envelope.
      p.drawLine(QPointF(x + 2.5, 4.5), QPointF(x + 8, 9));
      p.drawLine(QPointF(x + 13.5, 4.5), QPointF(x + 8, 9));
      break;
    case Glyph::Window:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(x + 2.5, 3.5, 11, 9));
      p.setBrush(c);
      p.drawRect(QRectF(x + 2.5, 3.5, 11, 2));
      break;
    default:
      break;
  }
}

void DrawIcon(QPainter& p, int index) {
  // Each picture owns the 16 columns from here on. Index 59 starts at 944 and ends at the strip's
  // right edge, 960.
  const int x = index * 16;
  const Icon& icon = kIcons[index];
  p.setRenderHint(QPainter::Antialiasing, true);
  // The first four pictures are chosen by index, not by glyph, so folder, deleted folder, file and
  // deleted file must stay at the head of kIcons in that order.
  if (index == 0 || index == 1) {
    Folder(p, x, index == 1);
    if (index == 1) RedCross(p, x);
    return;
  }
  // These three bring their own outline and stand alone in the cell. The other glyphs need the
  // white page behind them, which is why it is drawn first.
  const bool fullGlyph = icon.glyph == Glyph::Mail || icon.glyph == Glyph::Window ||
                         icon.glyph == Glyph::Globe;
  if (!fullGlyph) Page(p, x);
  if (index == 2 || index == 3) {
    p.setPen(QColor(170, 170, 170));
    // Draws four lines of grey text, at 5.5, 7.5, 9.5 and 11.5.
    for (int y = 5; y <= 12; y += 2) p.drawLine(QPointF(x + 4.5, y + 0.5), QPointF(x + 11.5, y + 0.5));
    if (index == 3) RedCross(p, x);
    return;
  }
  const QString label = QString::fromLatin1(icon.label);
  if (icon.glyph != Glyph::None) {
    DrawGlyph(p, x, icon.glyph, icon.band);
    if (!label.isEmpty() && icon.glyph == Glyph::Code) {
      // A code file: the brackets over a small band with its language.
      p.setPen(Qt::NoPen);
      p.setBrush(icon.band);
      p.drawRect(QRectF(x + 1, 10, 14, 6));
      QFont f("Liberation Sans");
      f.setPixelSize(6);
      f.setBold(true);
      p.setFont(f);
      p.setPen(Qt::white);
      p.drawText(QRectF(x + 1, 10, 14, 6), Qt::AlignCenter, label);
    }
    return;
  }
  // A row with neither glyph nor label, such as "reserve2", ends here as an empty page.
  if (label.isEmpty()) return;
  // The band with the letters of the family.
  const bool big = label.size() == 1;
  p.setPen(Qt::NoPen);
  p.setBrush(icon.band);
  if (big) {
    p.drawRoundedRect(QRectF(x + 3, 4, 10, 10), 2, 2);
  } else {
    p.drawRect(QRectF(x + 1, 8, 14, 7));
  }
  QFont f("Liberation Sans");
  f.setPixelSize(big ? 9 : 6);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(big ? QRectF(x + 3, 4, 10, 10) : QRectF(x + 1, 8, 14, 7), Qt::AlignCenter, label);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt needs the application object before any text is drawn, so it is created first even though
  // no window opens.
  QGuiApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QImage strip(60 * 16, 16, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels. The icons leave gaps around their shapes, and those gaps
  // must be transparent.
  strip.fill(Qt::transparent);
  QPainter p(&strip);
  for (int i = 0; i < 60; ++i) DrawIcon(p, i);
  // Painting is closed before the image is saved.
  p.end();
  const QString path = dir + "/icons.png";
  // Saving does not create folders, so the target folder must exist already.
  if (!strip.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  return 0;
}
