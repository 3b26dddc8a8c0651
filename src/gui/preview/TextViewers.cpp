// The text, RTF and picture viewers: files of the kinds 2 (pictures), 7 (RTF) and 8 (text),
// shown from the whole-file buffer (ReadWholeFile, preview/PreviewReader.h).
#include "preview/TextViewers.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>
#include <algorithm>
#include <cstring>

#include "app/AppState.h"
#include "preview/PreviewArea.h"
#include "preview/PreviewReader.h"
#include "preview/RtfText.h"
#include "results/FoundEntry.h"
#include "ui/DialogLook.h"

namespace {

// Lets go of the whole-file buffer.
void FreePreviewBuffer() {
  // The stored length goes back to 0 together with the bytes, so no later reader finds a count for
  // bytes that are gone.
  AppState& app = GetAppState();
  app.m_pPreviewBuffer = {};
  app.m_nPreviewBufferLen = 0;
}

// What the text and RTF views let through: no key, and nothing while Ctrl is held; the text
// view takes no right button either.
bool SwallowInput(QEvent* event, bool rightButton) {
  // Returning true from an event filter stops the event there, so the view never sees it.
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      // Only a right button is stopped here; the other buttons, and the right one in the RTF view,
      // still go through the Ctrl test below.
      if (rightButton && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) return true;
      break;
    case QEvent::ContextMenu: return true;
    default: break;
  }
  // Not each event carries modifiers, hence the cast: paint or resize events fall through and are
  // delivered. Ctrl with the wheel has to be stopped because a read-only Qt text view zooms on it.
  if (auto* input = dynamic_cast<QInputEvent*>(event)) return input->modifiers().testFlag(Qt::ControlModifier);
  return false;
}

// A text or RTF view in the preview area, parent the viewers' parent: read-only, both scroll
// bars, the sunken client edge.
template <class View>
void SetUpView(View* view, int id) {
  view->setObjectName(QString::number(id));
  view->setReadOnly(true);
  view->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->setContextMenuPolicy(Qt::NoContextMenu);
  view->setGeometry(PreviewAreaRect());
  // Qt delivers keys to the view itself but mouse, wheel and context menu events to its viewport,
  // so the filter is needed on both. The view filters for itself, through its own eventFilter.
  view->installEventFilter(view);
  view->viewport()->installEventFilter(view);
  // Stays hidden until ShowText or ShowRtf has something to show.
  view->hide();
}

}  // namespace

// --- text --------------------------------------------------------------------------------

CTextViewer::CTextViewer(QWidget* parent) : QPlainTextEdit(parent) {
  SetUpView(this, kWindowId);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setFont(AppFont(LookFont::Normal16));
}

bool CTextViewer::ShowText() {
  AppState& app = GetAppState();
  // A reference, not a copy: it may be read only until FreePreviewBuffer empties the vector.
  const std::vector<uint8_t>& buffer = app.m_pPreviewBuffer;
  const size_t length = std::min<size_t>(buffer.size(), kMaxTextBytes);
  // Each byte is the character of its own code; the text ends at the first 0 byte.
  const auto* bytes = reinterpret_cast<const char*>(buffer.data());
  // The length test keeps memchr away from the data pointer of an empty vector, which may be null.
  const void* zero = length ? std::memchr(bytes, 0, length) : nullptr;
  // The bytes 41 42 00 43 give 2, so only "AB" is shown; without a 0 byte the whole capped length
  // counts.
  const size_t shown = zero ? size_t(static_cast<const char*>(zero) - bytes) : length;
  setPlainText(QString::fromLatin1(bytes, qsizetype(shown)));
  FreePreviewBuffer();
  // An empty file, or one whose first byte is 0, ends here with the window still hidden;
  // LoadTextPreview then deletes it.
  if (shown == 0) return false;
  show();
  raise();
  return true;
}

bool CTextViewer::eventFilter(QObject* watched, QEvent* event) {
  // What is not swallowed must still reach the base class, whose scroll area does its own
  // filtering.
  return SwallowInput(event, true) || QPlainTextEdit::eventFilter(watched, event);
}

// --- RTF ---------------------------------------------------------------------------------

CRTFViewer::CRTFViewer(QWidget* parent) : QTextEdit(parent) {
  SetUpView(this, kWindowId);
  setLineWrapMode(QTextEdit::WidgetWidth);
}

bool CRTFViewer::ShowRtf() {
  const std::vector<uint8_t>& buffer = GetAppState().m_pPreviewBuffer;
  // The converted runs hold their own text, so the buffer can be let go before they are inserted.
  const RtfText text = ConvertRtf(buffer.data(), buffer.size());
  FreePreviewBuffer();
  if (text.runs.empty()) return false;
  QTextCursor cursor(document());
  for (const RtfRun& run : text.runs) {
    // A new format for each run, so bold or italic does not carry over into the next one.
    QTextCharFormat format;
    format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(run.italic);
    format.setFontUnderline(run.underline);
    cursor.insertText(QString::fromStdU16String(run.text), format);
  }
  // The inserts push the view's own cursor along with the text; this brings it back, so that the
  // document opens at its top.
  moveCursor(QTextCursor::Start);
  show();
  raise();
  return true;
}

bool CRTFViewer::eventFilter(QObject* watched, QEvent* event) {
  return SwallowInput(event, false) || QTextEdit::eventFilter(watched, event);
}

// --- pictures ----------------------------------------------------------------------------

CImagePreview::CImagePreview(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::number(kWindowId));
  hide();
}

void CImagePreview::ShowImage(const std::string& extension) {
  AppState& app = GetAppState();
  // 1: 1 pixel inside the preview area.
  setGeometry(PreviewAreaRect().adjusted(1, 1, -1, -1));
  show();
  raise();
  // 2
  if (app.m_pPreviewBuffer.empty()) {
    // An empty buffer means that LoadImagePreview refused or failed to read the file. The 0 tells
    // Click to load again, for the hex view.
    app.m_bImagePreviewOk = 0;
  } else {
    app.m_bImagePreviewOk = Decode(extension) ? 1 : 0;
    // The repaint is asked for after the flag is set, because DrawnRect gives an empty rectangle
    // while the flag is 0.
    update();
  }
  // 3: the decoder keeps its own copy.
  FreePreviewBuffer();
}

bool CImagePreview::Decode(const std::string& extension) {
  const AppState& app = GetAppState();
  Free();
  if (app.m_bImageRefused) return false;
  // A negative count becomes 0 instead of wrapping to a huge size, and the count never exceeds the
  // buffer: 500 asked of 300 bytes copies 300.
  const size_t length = std::min<size_t>(size_t(std::max(0, app.m_nImageBytes)), app.m_pPreviewBuffer.size());
  // QByteArray copies the bytes here, which lets ShowImage free the shared buffer afterwards. The
  // QBuffer below reads this member in place.
  m_bytes = QByteArray(reinterpret_cast<const char*>(app.m_pPreviewBuffer.data()), qsizetype(length));
  QBuffer device(&m_bytes);
  device.open(QIODevice::ReadOnly);
  // The format is told by the bytes, whatever the extension says; else by the extension.
  m_image = QImageReader(&device).read();
  if (m_image.isNull()) {
    // The first attempt may have moved the read position, so the second one starts again from the
    // first byte.
    device.seek(0);
    m_image = QImageReader(&device, QByteArray::fromStdString(extension)).read();
  }
  m_bDecoded = !m_image.isNull();
  if (!m_bDecoded) Free();
  return m_bDecoded;
}

void CImagePreview::Free() {
  m_bytes.clear();
  m_image = QImage();
  m_bDecoded = false;
}

QRect CImagePreview::DrawnRect() const {
  if (!m_bDecoded || !GetAppState().m_bImagePreviewOk) return {};
  // 1
  const int w = m_image.width();
  const int h = m_image.height();
  const int W = width();
  const int H = height();
  // 2: a larger picture is shrunk to fit, keeping its proportions.
  double s = 1;
  // The smaller ratio wins so that both sides fit: 1600x900 in an 800x600 window gives 0.5 and
  // 0.67, so s is 0.5. A picture that fits keeps s at 1 and is not enlarged.
  if (W < w || H < h) s = std::min(double(W) / w, double(H) / h);
  // 3: the picture's size on this screen.
  const auto mulDiv = [](int a, int b, int c) { return int((int64_t{a} * b + c / 2) / c); };
  // The pixel ratio is rounded to the nearest whole number in 64 bits, then shrunk: at 120 per
  // inch 102 becomes 128, at 96 it stays 102.
  const int drawnW = int(mulDiv(w, logicalDpiX(), 96) * s);
  const int drawnH = int(mulDiv(h, logicalDpiY(), 96) * s);
  // 4: centred.
  int x = W - drawnW;
  // Half of the spare width goes to the left, so 101 gives 50; a spare of 0 or 1 is used as it is.
  if (x >= 2) x /= 2;
  int y = H - drawnH;
  if (y >= 2) y /= 2;
  return QRect(x, y, drawnW, drawnH);
}

void CImagePreview::DrawImage(QPainter& painter) {
  const QRect target = DrawnRect();
  if (target.isEmpty()) return;
  // 5: high-quality scaling.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, m_image);
}

void CImagePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawImage(painter);
}

// --- the family --------------------------------------------------------------------------

namespace {

// Makes the viewers on demand and holds each in a QPointer, which turns null when its widget is
// deleted, here or by its Qt parent. Deleting one twice is therefore harmless.
class TextViewers : public PreviewFamily {
 public:
  using PreviewFamily::PreviewFamily;
  ~TextViewers() override { Close(); }

  void Click(PreviewKind kind, const std::string& extension, const std::function<void()>& loadPreview) override {
    if (kind != PREVIEW_KIND_PICTURE) {
      loadPreview();
      return;
    }
    // A picture is loaded, then decoded and drawn; one that does not show goes to the hex view
    // by a second load.
    AppState& app = GetAppState();
    // Must be 1 before the first load, since Load turns pictures away while it is 0.
    app.m_bImagePreviewOk = 1;
    loadPreview();
    delete m_image;
    m_image = new CImagePreview(m_area.Console());
    m_image->ShowImage(extension);
    // With the flag now 0, Load answers false for the picture class.
    if (!app.m_bImagePreviewOk) loadPreview();
  }

  bool Load(PreviewClass cls, PreviewLoad& load) override {
    switch (cls) {
      case PREVIEW_CLASS_PICTURE:
        if (!GetAppState().m_bImagePreviewOk) return false;
        // True is returned even if the file was refused or unreadable: the outcome shows in
        // m_bImagePreviewOk once ShowImage has run.
        LoadImagePreview(load);
        return true;
      case PREVIEW_CLASS_TEXT: return LoadTextPreview(load);
      case PREVIEW_CLASS_RTF: return LoadRtfPreview(load);
      default: return false;
    }
  }

  void Close() override {
    delete m_text;
    delete m_rtf;
    if (m_image) m_image->Free();
    delete m_image;
  }

 private:
  // The file's first `count` bytes in the whole-file buffer; false when they cannot be held.
  static bool FillBuffer(PreviewLoad& load, uint64_t count) {
    AppState& app = GetAppState();
    const WholeFile result = ReadWholeFile(load.session, load.entry, app.m_pPreviewBuffer, count);
    // Other results than these two count as success, which lets a text longer than `count` be
    // shown by its beginning.
    if (result == WholeFile::TooLarge || result == WholeFile::NotReadable) {
      FreePreviewBuffer();
      return false;
    }
    app.m_nPreviewBufferLen = int(app.m_pPreviewBuffer.size());
    return true;
  }

  bool LoadTextPreview(PreviewLoad& load) {
    // The old view goes first, so a failed load leaves no earlier file's text on screen.
    delete m_text;
    if (!FillBuffer(load, CTextViewer::kMaxTextBytes)) return false;
    m_text = new CTextViewer(m_area.ViewerParent());
    if (m_text->ShowText()) return true;
    delete m_text;
    return false;
  }

  bool LoadRtfPreview(PreviewLoad& load) {
    delete m_rtf;
    // The size is tested before reading, so an RTF file above 20 MiB is not read at all and none
    // is converted from a cut-off part.
    if (load.entry.size > CRTFViewer::kMaxRtfBytes || !FillBuffer(load, CRTFViewer::kMaxRtfBytes)) return false;
    m_rtf = new CRTFViewer(m_area.ViewerParent());
    if (m_rtf->ShowRtf()) return true;
    delete m_rtf;
    return false;
  }

  void LoadImagePreview(PreviewLoad& load) {
    AppState& app = GetAppState();
    // 1
    FreePreviewBuffer();
    if (load.entry.size == 0 || load.entry.size > CImagePreview::kMaxPictureBytes) {
      // The buffer stays empty and m_bImagePreviewOk is left alone; ShowImage sets it to 0 when it
      // finds no bytes.
      app.m_bImageRefused = 1;
      return;
    }
    // 2
    const WholeFile result = ReadWholeFile(load.session, load.entry, app.m_pPreviewBuffer);
    // Stricter than FillBuffer: a picture is decoded only from a file that was loaded whole.
    if (result != WholeFile::Loaded) {
      app.m_bImagePreviewOk = 0;
      FreePreviewBuffer();
      return;
    }
    // 3
    app.m_bImageRefused = 0;
    // The size test above keeps this below 20 MiB, so the cast to int loses nothing.
    app.m_nImageBytes = int(load.entry.size);
    app.m_nPreviewBufferLen = 0;
  }

  QPointer<CTextViewer> m_text;
  QPointer<CRTFViewer> m_rtf;
  QPointer<CImagePreview> m_image;
};

}  // namespace

std::unique_ptr<PreviewFamily> MakeTextViewers(PreviewArea& area) { return std::make_unique<TextViewers>(area); }
