#pragma once
// Tabs in the dialogs' look. CXTabCtrl paints the area around the tab row in the background colour
// and, in owner-draw mode, leaves each tab to DrawItem; CXColorTab draws each tab as a vertical
// gradient from its back colour to an end colour derived from a base colour.
#include <QColor>
#include <QTabBar>

// Colour arithmetic of the tabs. darken multiplies each channel by f clamped to 0..1, lighten by f
// (at least 1) capped at 255; both truncate.
QColor DarkenColor(const QColor& c, double f);
QColor LightenColor(const QColor& c, double f);
// Band i (pixel offset from the top) of a gradient of `height` pixels: back + (end - back) x i /
// height per channel, in integers.
QColor GradientBandColor(const QColor& back, const QColor& end, int i, int height);

class CXTabCtrl : public QTabBar {
  Q_OBJECT
 public:
  // Bits of the style-flag word shared by all tabs.
  enum StyleFlag {
    XTS_FLAG_1 = 1,           // other tabs in the base colour itself (unless bit 16)
    XTS_USE_BASE = 2,         // derive the colours from the base colour
    XTS_LIGHT_SELECTED = 4,   // the selected tab lighter than the base
    XTS_GRADIENT = 8,         // gradient bands
    XTS_DARKEN_OTHERS = 16,   // other tabs darker than the base
  };
  static int s_nStyleFlags;  // 0 until an owner sets it; the owners set 14

  explicit CXTabCtrl(QWidget* parent = nullptr);

  void SetBaseColor(const QColor& c);  // an invalid colour: none, the system button face
  void SetOwnerDrawMode(int mode);     // 0 off, 1 on
  QColor BaseColor() const { return m_crBase; }
  int OwnerDrawMode() const { return m_nOwnerDraw; }

  virtual void DrawFrame(QPainter& p);
  virtual void DrawTabEdges(QPainter& p, int index, const QRect& rect);
  virtual QColor GetTabBackColor(bool selected) const;
  virtual QColor GetTabTextColor(bool selected) const;

 protected:
  virtual bool IsOwnerDrawn() const { return m_nOwnerDraw != 0; }
  virtual void DrawItem(QPainter& p, int index, const QRect& rect, bool selected);
  void paintEvent(QPaintEvent* e) override;

  QColor ButtonFace() const;
  QColor WindowText() const;

  QColor m_crBase;  // invalid = none
  int m_nOwnerDraw = 0;
};

class CXColorTab : public CXTabCtrl {
  Q_OBJECT
 public:
  using CXTabCtrl::CXTabCtrl;

  void DrawFrame(QPainter& p) override;
  void DrawTabEdges(QPainter& p, int index, const QRect& rect) override;
  QColor GetTabBackColor(bool selected) const override;
  QColor GetTabTextColor(bool selected) const override;
  // The colour the gradient of a tab ends in.
  QColor GetGradientEndColor(bool selected) const;

 protected:
  bool IsOwnerDrawn() const override { return m_nOwnerDraw != 0 || s_nStyleFlags != 0; }
  void DrawItem(QPainter& p, int index, const QRect& rect, bool selected) override;

 private:
  QColor Base() const;
};
