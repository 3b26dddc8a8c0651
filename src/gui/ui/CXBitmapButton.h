#pragma once
#include <initializer_list>
// A button drawn from a strip of four pictures side by side (normal, mouse over, pressed,
// disabled), with a tooltip, the hand cursor and status texts: while the mouse is over it the
// current main window's statics 1117 (description) and 1353 (title) show the button's texts, once
// per hover; when it leaves they get back the defaults held in the hidden statics 1120 and 1121.
// EnableButton is the only way such a button is enabled or disabled.
#include <QAbstractButton>
#include <QPixmap>
#include <QString>

class CXBitmapButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum State { STATE_NORMAL = 0, STATE_HOVER = 1, STATE_PRESSED = 2, STATE_DISABLED = 3 };

  explicit CXBitmapButton(QWidget* parent = nullptr);

  // Stores the values, sets the state to 0 and the strip origin to 0,0, loads the strip picture
  // and moves the button to x, y with the given size.
  void SetBitmapStrip(int width, int height, int x, int y, const QString& description, const QString& title,
                      int bitmapId);
  // The same with a picture at hand instead of a resource id.
  void SetBitmapStrip(int width, int height, int x, int y, const QString& description, const QString& title,
                      const QPixmap& strip);
  // Note the order: title first, unlike SetBitmapStrip.
  void SetStatusTexts(const QString& title, const QString& description);
  // An empty text does nothing; otherwise the tooltip shows `text` while `activate` is set.
  void SetTooltipText(const QString& text, bool activate);
  void EnableButton(bool enable);

  int State() const { return m_nState; }
  bool IsButtonEnabled() const { return m_bEnabled != 0; }
  QSize sizeHint() const override { return QSize(m_nWidth, m_nHeight); }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void OnMouseOutside();

  int m_nState = STATE_NORMAL;
  int m_nBitmapId = 0;
  int m_nStripX = 0, m_nStripY = 0;
  int m_nWidth = 0, m_nHeight = 0;
  int m_nX = 0, m_nY = 0;
  QString m_strDescription;
  QString m_strTitle;
  int m_bEnabled = 1;
  QString m_strTooltip;
  bool m_bTooltipActive = false;
  int m_nShowTexts = 1;  // 1 = the status texts are still to be shown for this hover
  QPixmap m_bmpStrip;
};

// A new bitmap button of `parent` with resource id `id` (its objectName), for a template to place.
CXBitmapButton* NewBitmapButton(QWidget* parent, int id);

// Where a window's bitmap button goes: its strip (bitmap id), size and place in pixels, and the
// string id of its tooltip (0: none).
struct BitmapButtonPlace {
  CXBitmapButton* button;
  int bitmap, w, h, x, y, tooltip;
};
// Gives each button its strip and place, and its tooltip.
void PlaceBitmapButtons(std::initializer_list<BitmapButtonPlace> places);
