/*
 * Draws a button as one frame of a four-picture strip. The mouse handlers and EnableButton set
 * m_nState and request a repaint, and paintEvent cuts out the frame that the state selects.
 * Hovering also puts the button's texts into two statics of the current main window; m_nShowTexts
 * is 1 before they are shown and 2 afterwards, so they are written once per hover and the defaults
 * are restored only if they were replaced.
 */
#include "ui/CXBitmapButton.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/DialogLook.h"
#include "ui/UiStrings.h"

namespace {

constexpr int kDescriptionStatic = 1117;
constexpr int kTitleStatic = 1353;
constexpr int kDefaultDescription = 1120;
constexpr int kDefaultTitle = 1121;

// Sets a static of the main window; a main window without that static is left alone.
void SetMainStatic(int id, const QString& text) {
  if (auto* label = dlgItem<QLabel>(CurrentMainWindow(), id)) label->setText(text);
}

QString MainStaticText(int id) {
  auto* label = dlgItem<QLabel>(CurrentMainWindow(), id);
  return label ? label->text() : QString();
}

}  // namespace

CXBitmapButton* NewBitmapButton(QWidget* parent, int id) {
  auto* b = new CXBitmapButton(parent);
  b->setObjectName(QString::number(id));
  return b;
}

void PlaceBitmapButtons(std::initializer_list<BitmapButtonPlace> places) {
  for (const BitmapButtonPlace& p : places) {
    // The status texts are passed empty, so hovering blanks the two statics unless SetStatusTexts
    // is called afterwards.
    p.button->SetBitmapStrip(p.w, p.h, p.x, p.y, QString(), QString(), p.bitmap);
    if (p.tooltip) p.button->SetTooltipText(UiText(p.tooltip), true);
  }
}

CXBitmapButton::CXBitmapButton(QWidget* parent) : QAbstractButton(parent) {
  // Without tracking, Qt sends move events only while a mouse button is held, and hovering would
  // go unnoticed.
  setMouseTracking(true);
  setCursor(HandCursor());
  setFocusPolicy(Qt::TabFocus);
}

void CXBitmapButton::SetBitmapStrip(int width, int height, int x, int y, const QString& description,
                                    const QString& title, int bitmapId) {
  m_nBitmapId = bitmapId;
  SetBitmapStrip(width, height, x, y, description, title, LoadResourceBitmap(bitmapId));
}

void CXBitmapButton::SetBitmapStrip(int width, int height, int x, int y, const QString& description,
                                    const QString& title, const QPixmap& strip) {
  m_nWidth = width;
  m_nHeight = height;
  m_nX = x;
  m_nY = y;
  m_strDescription = description;
  m_strTitle = title;
  // A disabled button keeps its disabled frame when it is given a new strip.
  m_nState = m_bEnabled ? STATE_NORMAL : STATE_DISABLED;
  m_nStripX = 0;
  m_nStripY = 0;
  m_bmpStrip = strip;
  setGeometry(x, y, width, height);
  update();
}

void CXBitmapButton::SetStatusTexts(const QString& title, const QString& description) {
  m_strTitle = title;
  m_strDescription = description;
}

void CXBitmapButton::SetTooltipText(const QString& text, bool activate) {
  if (text.isEmpty()) return;
  m_strTooltip = text;
  m_bTooltipActive = activate;
  // With `activate` false the text is still remembered in m_strTooltip, but no tooltip appears.
  setToolTip(activate ? text : QString());
}

void CXBitmapButton::EnableButton(bool enable) {
  m_bEnabled = enable ? 1 : 0;
  m_nState = enable ? STATE_NORMAL : STATE_DISABLED;
  setEnabled(enable);
  update();
}

void CXBitmapButton::paintEvent(QPaintEvent*) {
  if (m_nState < STATE_NORMAL || m_nState > STATE_DISABLED || m_bmpStrip.isNull()) return;
  QPainter p(this);
  // For a 40-pixel-wide button, the pressed state 2 is cut from x 80 of the strip.
  const QRect source(m_nStripX + m_nState * m_nWidth, m_nStripY, width(), height());
  p.drawPixmap(QPoint(0, 0), m_bmpStrip, source);
}

void CXBitmapButton::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (QRect(0, 0, m_nWidth, m_nHeight).contains(pt)) {
    // A pressed button keeps its pressed frame while the mouse moves within it.
    if (m_nState != STATE_PRESSED) m_nState = STATE_HOVER;
    if (m_nShowTexts == 1) {
      SetMainStatic(kDescriptionStatic, m_strDescription);
      SetMainStatic(kTitleStatic, m_strTitle);
      m_nShowTexts = 2;
    }
  } else {
    // Reached while a mouse button is held down: Qt then keeps sending moves to this widget even
    // from outside its area.
    OnMouseOutside();
  }
  QAbstractButton::mouseMoveEvent(e);
  update();
}

void CXBitmapButton::leaveEvent(QEvent* e) {
  OnMouseOutside();
  QAbstractButton::leaveEvent(e);
  update();
}

void CXBitmapButton::OnMouseOutside() {
  // When this button's texts were not shown, the statics are left alone, as they may hold another
  // button's texts.
  if (m_nShowTexts != 1) {
    SetMainStatic(kDescriptionStatic, MainStaticText(kDefaultDescription));
    SetMainStatic(kTitleStatic, MainStaticText(kDefaultTitle));
  }
  m_nShowTexts = 1;
  if (m_bEnabled) m_nState = STATE_NORMAL;
}

void CXBitmapButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_nState = STATE_PRESSED;
  QAbstractButton::mousePressEvent(e);
  update();
}

void CXBitmapButton::mouseReleaseEvent(QMouseEvent* e) {
  // Set before the base class call, which emits clicked: a handler that disables the button there
  // keeps its disabled frame. Hover returns with the next mouse move.
  if (e->button() == Qt::LeftButton && m_bEnabled) m_nState = STATE_NORMAL;
  QAbstractButton::mouseReleaseEvent(e);
  update();
}
