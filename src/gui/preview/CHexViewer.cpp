#include "preview/CHexViewer.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <climits>
#include <cstring>

#include "app/AppState.h"
#include "base/Text.h"
#include "preview/PreviewArea.h"
#include "ui/UiStrings.h"

namespace {

// The page's layout, in pixels of the window.
constexpr int kHeadingY = 3;
constexpr int kRuleY = 18;
constexpr int kOffsetRuleX = 75;
constexpr int kTextRuleX = 372;
constexpr int kOffsetX = 3;
constexpr int kHeadingDigitX = 86;
constexpr int kByteX = 80;
constexpr int kColumnPitch = 18;
constexpr int kTextX = 375;
constexpr int kFirstRowY = 22;
constexpr int kRowPitch = 12;
constexpr int kRows = 16;
constexpr int kScrollBarInset = 17;  // the scroll bar's place from the right edge
const QColor kOffsetColour(0, 0, 255);

// MulDiv: a × b / c rounded to the nearest.
int MulDiv(int a, int b, int c) { return static_cast<int>((static_cast<int64_t>(a) * b + c / 2) / c); }

// A byte as the character of the same code in the ANSI code page (Windows-1252); a 0 byte as
// "."; a control code, which has no character to draw, as the empty box a font shows for it.
QChar ByteChar(uint8_t b) {
  if (b == 0) return QLatin1Char('.');
  const char16_t c = DecodeDiscBytes(&b, 1)[0];
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return QChar(0x25A1);
  return QChar(c);
}

}  // namespace

CHexViewer::CHexViewer(QWidget* parent) : QFrame(parent) {
  setObjectName(QString::number(kWindowId));
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
}

CHexViewer::~CHexViewer() = default;

void CHexViewer::Load(const std::u16string& name, const PreviewDescriptor& descriptor, const std::string& imagePath,
                      bool raw, ScanSession& session) {
  AppState& app = GetAppState();
  // 1
  m_bRaw = raw ? 1 : 0;
  app.m_bHexPreview = 1;
  m_nPage = 0;
  m_strName = name;
  m_strImagePath = imagePath;
  m_descriptor = descriptor;
  m_reader = std::make_unique<PreviewReader>(session, descriptor, raw);
  // In raw mode the pages cover the whole sectors that hold the file.
  m_nViewLength = raw ? m_reader->Length() : descriptor.size;

  // 2: the window, in the preview area with its right and bottom edges 1 pixel in.
  m_rcWindow = PreviewAreaRect(1);
  setGeometry(m_rcWindow);
  // 3: the scroll bar, 17 pixels from the right edge, from 1 to the height less 1.
  delete m_scrollBar;
  m_scrollBar = new QScrollBar(Qt::Vertical, this);
  m_scrollBar->setObjectName(QString::number(kScrollBarId));
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scrollBar);
  m_scrollBar->setGeometry(width() - kScrollBarInset, 1, extent, std::max(0, height() - 2));
  connect(m_scrollBar, &QAbstractSlider::actionTriggered, this, &CHexViewer::OnScrollAction);
  // 4: the picture the page is drawn into.
  m_bitmap = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  m_bitmap.fill(Qt::white);
  // 5: one page a 256 bytes, the last one maybe partial.
  const uint64_t pages = m_nViewLength / kPageBytes - (m_nViewLength && m_nViewLength % kPageBytes == 0 ? 1 : 0);
  m_nLastPage = static_cast<int>(std::min<uint64_t>(pages, INT_MAX));
  m_scrollBar->setRange(0, m_nLastPage);
  m_scrollBar->setSingleStep(1);
  m_scrollBar->setPageStep(1);
  m_scrollBar->setValue(0);
  m_scrollBar->setEnabled(m_nLastPage > 0);  // disabled rather than hidden
  m_scrollBar->show();
  show();
  if (parentWidget()) raise();
  // 6
  ShowPage(0);
}

void CHexViewer::ShowPage(int page) {
  std::memset(m_page, 0, sizeof m_page);
  const uint64_t at = uint64_t(page) * kPageBytes;
  if (m_reader && at <= m_nViewLength) m_reader->Read(at, m_page, kPageBytes);
  DrawPage();
}

void CHexViewer::DrawPage() {
  if (m_bitmap.isNull()) return;
  QPainter p(&m_bitmap);
  // 1: "Courier New" of 8 points.
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(std::max(1, MulDiv(8, logicalDpiY(), 72)));
  font.setWeight(QFont::Normal);
  p.setFont(font);
  const QFontMetrics fm(font);
  const int cell = fm.horizontalAdvance(QLatin1Char('0'));
  auto textOut = [&](int x, int y, const QString& text, const QColor& colour) {
    p.setPen(colour);
    p.drawText(x, y + fm.ascent(), text);
  };
  // 2: the frame and the rules.
  const int w = m_bitmap.width(), h = m_bitmap.height();
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  p.drawRect(0, 0, w - 1, h - 1);
  p.drawLine(0, kRuleY, w, kRuleY);
  p.drawLine(kOffsetRuleX, 0, kOffsetRuleX, h);
  p.drawLine(kTextRuleX, 0, kTextRuleX, h);
  // 3: the heading.
  textOut(kOffsetX, kHeadingY, UiText(IDS_HEX_OFFSET), kOffsetColour);
  for (int i = 0; i < 16; ++i)
    textOut(kHeadingDigitX + kColumnPitch * i + (i >= 8 ? 3 : 0), kHeadingY, QString::number(i, 16).toUpper(),
            Qt::black);
  textOut(kTextX, kHeadingY, UiText(IDS_HEX_ANSI_TEXT), Qt::black);
  // 4: sixteen rows of sixteen bytes.
  for (int k = 0; k < kRows; ++k) {
    const int y = kFirstRowY + kRowPitch * k;
    const uint64_t offset = uint64_t(m_nPage) * kPageBytes + 16u * k;
    textOut(kOffsetX, y, QStringLiteral("%1").arg(offset, 10, 16, QLatin1Char('0')).toUpper(), kOffsetColour);
    const uint8_t* row = m_page + 16 * k;
    for (int j = 0; j < 16; ++j) {
      textOut(kByteX + kColumnPitch * j + (j >= 8 ? 5 : 0), y,
              QStringLiteral("%1").arg(row[j], 2, 16, QLatin1Char('0')).toUpper(), Qt::black);
      // One cell a byte, so that a character the font lacks keeps the columns.
      textOut(kTextX + cell * j, y, QString(ByteChar(row[j])), Qt::black);
    }
  }
  p.end();
  // 5
  update();
}

void CHexViewer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!m_bitmap.isNull()) p.drawImage(QPoint(0, 0), m_bitmap);
  else p.fillRect(rect(), Qt::white);
  drawFrame(&p);
}

void CHexViewer::OnScrollAction(int action) {
  if (!m_scrollBar) return;
  int request = SB_ENDSCROLL;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: request = SB_LINEUP; break;
    case QAbstractSlider::SliderSingleStepAdd: request = SB_LINEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: request = SB_PAGEUP; break;
    case QAbstractSlider::SliderPageStepAdd: request = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderToMinimum: request = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: request = SB_BOTTOM; break;
    case QAbstractSlider::SliderMove: request = SB_THUMBTRACK; break;
    default: break;
  }
  OnVScroll(request, m_scrollBar->sliderPosition());
  // The bar's own step is replaced by the page chosen here.
  m_scrollBar->setSliderPosition(m_nPage);
}

void CHexViewer::OnVScroll(int request, int thumbPosition) {
  if (!m_scrollBar) return;
  const int position = m_scrollBar->value();
  int page = position;
  switch (request) {
    case SB_LINEUP:
    case SB_PAGEUP: page = std::max(0, position - 1); break;
    case SB_LINEDOWN:
    case SB_PAGEDOWN: page = std::min(m_nLastPage, position + 1); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: page = std::clamp(thumbPosition, 0, m_nLastPage); break;
    case SB_TOP: page = 0; break;
    case SB_BOTTOM: page = m_nLastPage; break;
    default: break;
  }
  m_nPage = page;
  m_scrollBar->setValue(m_nPage);
  ShowPage(m_nPage);
}

void CHexViewer::Unload() {
  delete m_scrollBar;
  m_bitmap = QImage();
  std::memset(m_page, 0, sizeof m_page);
  m_reader.reset();
  AppState& app = GetAppState();
  app.m_pPreviewBuffer.clear();
  app.m_pPreviewBuffer.shrink_to_fit();
  app.m_nPreviewBufferLen = 0;
}
