#pragma once
// The title picture of a window without caption bar: pressing the left button on it and moving
// the mouse moves the window; merely passing over it does not.
#include <QLabel>
#include <QPoint>

class CDragTitle : public QLabel {
  Q_OBJECT
 public:
  explicit CDragTitle(QWidget* parent = nullptr);
  bool ButtonDown() const { return m_bButtonDown != 0; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int m_bButtonDown = 0;
  bool m_bSystemMove = false;
  QPoint m_ptGrab;  // where the button went down, relative to the window's top left
};
