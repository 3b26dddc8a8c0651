#pragma once
// A combo box and its drop-down list that show a tooltip with the whole text of an item too wide
// for the box: over the box itself (less its drop-down button) and over the items of the open list.
// The tip follows timer 1 (80 ms) and hides once the cursor has left.
#include <QBasicTimer>
#include <QComboBox>
#include <QListView>
#include <QPointer>

class QLabel;

// The tip window of both controls: top-most, no border, highlight colours, no margins.
class CXTipWindow {
 public:
  explicit CXTipWindow(QWidget* owner);
  ~CXTipWindow();
  void Show(const QString& text, const QPoint& globalTopLeft, const QColor& fore, const QColor& back,
            const QFont& font);
  void Hide();
  bool IsShown() const;
  QString Text() const;

 private:
  QPointer<QLabel> m_label;
};

class CXTipListBox : public QListView {
  Q_OBJECT
 public:
  explicit CXTipListBox(QWidget* parent = nullptr);
  bool TipShown() const { return m_tip.IsShown(); }
  QString TipText() const { return m_tip.Text(); }

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  CXTipWindow m_tip;
  QBasicTimer m_timer;
};

class XTipComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit XTipComboBox(QWidget* parent = nullptr);
  bool TipShown() const { return m_tip.IsShown(); }
  QString TipText() const { return m_tip.Text(); }
  CXTipListBox* ListBox() const { return m_pListBox; }
  // The part of the box that shows the text: the client area less the drop-down button.
  QRect HotArea() const;

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  CXTipListBox* m_pListBox;
  CXTipWindow m_tip;
  QBasicTimer m_timer;
};
