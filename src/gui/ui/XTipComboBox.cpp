/*
 * Shows the whole text of a list item, or of the combo box's current entry, in a small window laid
 * over it when the text is wider than the room it has. Both controls work alike: a mouse move
 * measures the text, shows or hides the tip and starts a timer. The timer then polls the cursor,
 * because it can leave without the control getting another move event. Each control has its own
 * CXTipWindow and timer.
 */
#include "ui/XTipComboBox.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QHideEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimerEvent>

namespace {
constexpr int kTipTimerMs = 80;
}

CXTipWindow::CXTipWindow(QWidget* owner) {
  // The label is a window of its own, but the control is its parent: Qt deletes it with the
  // control, and the QPointer then reads null, which the other methods test for.
  m_label = new QLabel(owner, Qt::ToolTip | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
  // Keeps an item that contains markup from being shown as rich text.
  m_label->setTextFormat(Qt::PlainText);
  m_label->setContentsMargins(0, 0, 0, 0);
  m_label->setMargin(0);
  m_label->setAutoFillBackground(true);
  m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_label->hide();
}

CXTipWindow::~CXTipWindow() {
  if (m_label) m_label->hide();
}

void CXTipWindow::Show(const QString& text, const QPoint& globalTopLeft, const QColor& fore, const QColor& back,
                       const QFont& font) {
  if (!m_label) return;
  QPalette pal = m_label->palette();
  pal.setColor(QPalette::Window, back);
  pal.setColor(QPalette::WindowText, fore);
  m_label->setPalette(pal);
  m_label->setFont(font);
  m_label->setText(text);
  // Font and text have to be set before this, since the size comes from both.
  m_label->adjustSize();
  m_label->move(globalTopLeft);
  m_label->show();
}

void CXTipWindow::Hide() {
  if (m_label) m_label->hide();
}

bool CXTipWindow::IsShown() const { return m_label && m_label->isVisible(); }
QString CXTipWindow::Text() const { return m_label ? m_label->text() : QString(); }

// --- CXTipListBox ---------------------------------------------------------------------------

CXTipListBox::CXTipListBox(QWidget* parent) : QListView(parent), m_tip(this) { setMouseTracking(true); }

void CXTipListBox::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  const QModelIndex index = indexAt(pt);
  if (viewport()->rect().contains(pt) && index.isValid()) {
    const QString text = index.data(Qt::DisplayRole).toString();
    // An item's rectangle spans the list's width, as in a list box.
    QRect item = visualRect(index);
    item.setRight(viewport()->rect().right());
    // In a viewport 120 pixels wide an item that starts at 0 is 120 wide, so text over 117 pixels
    // gets a tip.
    if (QFontMetrics(font()).horizontalAdvance(text) > item.width() - 3) {
      const QPalette& pal = palette();
      m_tip.Show(text, viewport()->mapToGlobal(item.topLeft()), pal.color(QPalette::HighlightedText),
                 pal.color(QPalette::Highlight), font());
      m_timer.start(kTipTimerMs, this);
    } else {
      m_tip.Hide();
    }
  } else {
    m_tip.Hide();
  }
  QListView::mouseMoveEvent(e);
}

void CXTipListBox::timerEvent(QTimerEvent* e) {
  // The base view's own timers arrive here too and must reach it.
  if (e->timerId() != m_timer.timerId()) {
    QListView::timerEvent(e);
    return;
  }
  const QPoint pt = viewport()->mapFromGlobal(QCursor::pos());
  if (!viewport()->rect().contains(pt) || !isVisible()) {
    m_timer.stop();
    m_tip.Hide();
  }
}

void CXTipListBox::hideEvent(QHideEvent* e) {
  // The tip is a separate window and would not vanish with the list by itself.
  m_timer.stop();
  m_tip.Hide();
  QListView::hideEvent(e);
}

// --- XTipComboBox ---------------------------------------------------------------------------

XTipComboBox::XTipComboBox(QWidget* parent) : QComboBox(parent), m_pListBox(new CXTipListBox), m_tip(this) {
  setView(m_pListBox);  // the combo owns the list from here on
  setMouseTracking(true);
}

QRect XTipComboBox::HotArea() const {
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  const QRect arrow = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
  QRect r = rect();
  // With the button starting at 130 the area ends at 129 and is 130 pixels wide. Without a usable
  // button rectangle the whole box counts.
  if (arrow.isValid() && arrow.left() > 0) r.setRight(arrow.left() - 1);
  return r;
}

void XTipComboBox::mouseMoveEvent(QMouseEvent* e) {
  const QRect hot = HotArea();
  if (hot.contains(e->position().toPoint())) {
    const QString text = currentText();
    if (QFontMetrics(font()).horizontalAdvance(text) > hot.width() - 6) {
      const QPalette& pal = palette();
      // The tip takes highlight colours only while the box has the focus.
      const bool focused = hasFocus();
      m_tip.Show(text, mapToGlobal(hot.topLeft() + QPoint(1, 3)),
                 pal.color(focused ? QPalette::HighlightedText : QPalette::WindowText),
                 pal.color(focused ? QPalette::Highlight : QPalette::Window), font());
      m_timer.start(kTipTimerMs, this);
    } else {
      m_tip.Hide();
    }
  } else {
    m_tip.Hide();
  }
  QComboBox::mouseMoveEvent(e);
}

void XTipComboBox::timerEvent(QTimerEvent* e) {
  if (e->timerId() != m_timer.timerId()) {
    QComboBox::timerEvent(e);
    return;
  }
  if (!HotArea().contains(mapFromGlobal(QCursor::pos()))) {
    m_timer.stop();
    m_tip.Hide();
  }
}
