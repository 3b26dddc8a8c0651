/*
 * Lets a left press on the title label drag its top-level window, by a system move where one
 * starts and otherwise by following the mouse.
 */
#include "ui/CDragTitle.h"

#include <QMouseEvent>
#include <QWindow>

CDragTitle::CDragTitle(QWidget* parent) : QLabel(parent) {}

void CDragTitle::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    m_bButtonDown = 1;
    QWidget* top = window();
    // A press at screen point (130, 90) on a window at (100, 80) stores (30, 10); subtracting that
    // from later mouse positions keeps the same spot under the pointer.
    m_ptGrab = e->globalPosition().toPoint() - top->frameGeometry().topLeft();
    // The window system moves the window where it can; otherwise the moves below do.
    QWindow* handle = top->windowHandle();
    m_bSystemMove = handle && handle->startSystemMove();
  }
  QLabel::mousePressEvent(e);
}

void CDragTitle::mouseMoveEvent(QMouseEvent* e) {
  if (m_bButtonDown && !m_bSystemMove && (e->buttons() & Qt::LeftButton))
    window()->move(e->globalPosition().toPoint() - m_ptGrab);
  QLabel::mouseMoveEvent(e);
}

void CDragTitle::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    m_bButtonDown = 0;
    m_bSystemMove = false;
  }
  QLabel::mouseReleaseEvent(e);
}
