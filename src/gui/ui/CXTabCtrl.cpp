/*
 * Paints a tab row by hand: the widget is first filled with the dialog background, then either Qt
 * draws the tabs or each one goes through the virtual DrawItem. The colours come from one base
 * colour, darkened or lightened per channel, with the palette's button face standing in when no
 * base applies. Style flags shared by all tab controls choose the shades and the gradient, and
 * they are read afresh at each paint.
 */
#include "ui/CXTabCtrl.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

#include "ui/DialogLook.h"

namespace {

int Channel(int v, double f) { return static_cast<int>(v * f); }

}  // namespace

QColor DarkenColor(const QColor& c, double f) {
  f = std::clamp(f, 0.0, 1.0);
  return QColor(Channel(c.red(), f), Channel(c.green(), f), Channel(c.blue(), f));
}

QColor LightenColor(const QColor& c, double f) {
  f = std::max(f, 1.0);
  return QColor(std::min(Channel(c.red(), f), 255), std::min(Channel(c.green(), f), 255),
                std::min(Channel(c.blue(), f), 255));
}

QColor GradientBandColor(const QColor& back, const QColor& end, int i, int height) {
  // Guards the division below. With channels 200 to 100 and height 20, offset 10 gives 150 and the
  // last band, offset 18, gives 110, so the end colour itself is not reached.
  if (height <= 0) return back;
  auto ch = [&](int b, int e) { return std::clamp(b + (e - b) * i / height, 0, 255); };
  return QColor(ch(back.red(), end.red()), ch(back.green(), end.green()), ch(back.blue(), end.blue()));
}

// Assigning this repaints nothing, unlike the setters below; tabs already on screen change at
// their next paint.
int CXTabCtrl::s_nStyleFlags = 0;

CXTabCtrl::CXTabCtrl(QWidget* parent) : QTabBar(parent) {
  setDrawBase(false);
  setAutoFillBackground(false);
}

void CXTabCtrl::SetBaseColor(const QColor& c) {
  m_crBase = c;
  update();
}

void CXTabCtrl::SetOwnerDrawMode(int mode) {
  m_nOwnerDraw = mode;
  update();
}

QColor CXTabCtrl::ButtonFace() const { return palette().color(QPalette::Button); }
QColor CXTabCtrl::WindowText() const { return palette().color(QPalette::WindowText); }

void CXTabCtrl::DrawFrame(QPainter&) {}
void CXTabCtrl::DrawTabEdges(QPainter&, int, const QRect&) {}
QColor CXTabCtrl::GetTabBackColor(bool) const { return ButtonFace(); }
QColor CXTabCtrl::GetTabTextColor(bool) const { return WindowText(); }
// Owner-draw mode on the base class leaves the tabs blank; a subclass has to override this to show
// them.
void CXTabCtrl::DrawItem(QPainter&, int, const QRect&, bool) {}

void CXTabCtrl::paintEvent(QPaintEvent* e) {
  {
    // The whole area in the dialogs' background first.
    QPainter p(this);
    // This painter's scope must close before QTabBar::paintEvent opens its own, as a widget takes
    // one active painter at a time.
    p.fillRect(rect(), look::kBackground);
  }
  if (!IsOwnerDrawn()) {
    QTabBar::paintEvent(e);
    return;
  }
  QPainter p(this);
  for (int i = 0; i < count(); ++i) DrawItem(p, i, tabRect(i), i == currentIndex());
}

// --- CXColorTab -----------------------------------------------------------------------------

QColor CXColorTab::Base() const {
  // The base colour counts only when it is valid and XTS_USE_BASE is set.
  if (!m_crBase.isValid() || !(s_nStyleFlags & XTS_USE_BASE)) return ButtonFace();
  return m_crBase;
}

QColor CXColorTab::GetTabBackColor(bool selected) const {
  if (selected) return (s_nStyleFlags & XTS_LIGHT_SELECTED) ? LightenColor(Base(), 1.1) : ButtonFace();
  // With flags 14, bits 1 and 16 are both clear, so other tabs get 0.9 of the base: a channel of
  // 221 becomes 198.
  if ((s_nStyleFlags & XTS_DARKEN_OTHERS) || !(s_nStyleFlags & XTS_FLAG_1)) return DarkenColor(Base(), 0.9);
  return Base();
}

QColor CXColorTab::GetTabTextColor(bool selected) const {
  return selected ? WindowText() : DarkenColor(Base(), 0.1);
}

QColor CXColorTab::GetGradientEndColor(bool selected) const {
  return selected ? ButtonFace() : DarkenColor(Base(), 0.7);
}

void CXColorTab::DrawFrame(QPainter& p) {
  const QColor c = GetTabBackColor(false);
  p.setPen(LightenColor(c, 1.5));
  p.drawLine(rect().topLeft(), rect().topRight());
  p.drawLine(rect().topLeft(), rect().bottomLeft());
  p.setPen(DarkenColor(c, 0.75));
  p.drawLine(rect().bottomLeft(), rect().bottomRight());
  p.drawLine(rect().topRight(), rect().bottomRight());
}

void CXColorTab::DrawTabEdges(QPainter& p, int, const QRect& r) {
  const QColor c = GetTabBackColor(false);
  p.setPen(LightenColor(c, 1.5));
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.drawLine(r.topLeft(), r.topRight());
  p.setPen(DarkenColor(c, 0.75));
  p.drawLine(r.topRight(), r.bottomRight());
}

void CXColorTab::DrawItem(QPainter& p, int index, const QRect& itemRect, bool selected) {
  // 1. Other tabs reach 2 pixels lower, the selected one ends 1 pixel higher.
  QRect r = itemRect;
  r.setBottom(r.bottom() + 2 - 3 * (selected ? 1 : 0));

  // 2. The gradient in bands of 2 pixels, or one colour.
  const QColor back = GetTabBackColor(selected);
  if ((s_nStyleFlags & XTS_GRADIENT) && QPixmap::defaultDepth() > 15) {
    const QColor end = GetGradientEndColor(selected);
    const int h = r.height();
    // An odd height leaves a last band of one pixel: for 23, the band at 22 is min(2, 1) high.
    for (int i = 0; i < h; i += 2)
      p.fillRect(QRect(r.left(), r.top() + i, r.width(), std::min(2, h - i)), GradientBandColor(back, end, i, h));
  } else {
    p.fillRect(r, back);
  }

  // 3. to 5. The picture and the text.
  r.setLeft(r.left() + 3);
  r.setTop(r.top() + (selected ? 4 : 3));
  const QIcon icon = tabIcon(index);
  if (!icon.isNull()) {
    icon.paint(&p, QRect(r.topLeft(), iconSize()));
    // A fixed step that does not follow iconSize().
    r.setLeft(r.left() + 19);
  }
  r.setRight(r.right() - 3);
  // The cut to 98 characters comes before eliding, so it adds no ellipsis itself.
  const QString text = tabText(index).left(98);
  const QString shown = QFontMetrics(font()).elidedText(text, Qt::ElideRight, r.width());
  p.setPen(GetTabTextColor(selected));
  p.drawText(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, shown);
}
