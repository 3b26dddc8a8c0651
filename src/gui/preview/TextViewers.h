#pragma once
// The viewers that show a found file from the whole-file buffer (m_pPreviewBuffer): plain text
// in a read-only edit (window 8999), RTF as its text in a read-only rich-text view (window
// 8998), and a picture decoded from memory and drawn fitted into the preview area (window
// 8991). A viewer that shows nothing leaves the file to the hex view.
#include <QByteArray>
#include <QImage>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <cstdint>
#include <string>

// The text view: each byte of the file's first 1,048,576 bytes is the character of the same
// code, up to the first 0 byte. No key reaches it; it scrolls with the mouse.
class CTextViewer : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kWindowId = 8999;
  // Bytes of a file the view shows at most.
  static constexpr uint64_t kMaxTextBytes = 1048576;

  explicit CTextViewer(QWidget* parent);
  // Shows the whole-file buffer in the preview area and frees the buffer; false (the window
  // destroyed by the caller) when the text is empty.
  bool ShowText();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The RTF view: the document's text with its bold, italic and underlined runs
// (preview/RtfText.h). No key reaches it; it scrolls with the mouse.
class CRTFViewer : public QTextEdit {
  Q_OBJECT

 public:
  static constexpr int kWindowId = 8998;
  // Larger RTF files are not converted (the hex view shows them).
  static constexpr uint64_t kMaxRtfBytes = uint64_t{20} << 20;

  explicit CRTFViewer(QWidget* parent);
  // Shows the whole-file buffer as RTF and frees the buffer; false when it yields no text.
  bool ShowRtf();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The picture window, 1 pixel inside the preview area. Its picture is decoded from its own copy
// of the file's bytes and drawn at its size (scaled by the screen's pixels per inch over 96),
// shrunk to fit when larger than the window, centred.
class CImagePreview : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWindowId = 8991;
  // Pictures of 0 bytes or more than this are refused.
  static constexpr uint64_t kMaxPictureBytes = 0x13FFFFF;

  explicit CImagePreview(QWidget* parent);
  // Takes its place 1 pixel inside the preview area (m_rcPreview), decodes the whole-file
  // buffer (m_nImageBytes of it) and draws it; sets m_bImagePreviewOk, frees the buffer. The
  // bytes tell the format; for those that carry no mark of it (TGA), the lower-cased
  // `extension` does.
  void ShowImage(const std::string& extension);
  // Where DrawImage puts the picture in the window; empty when nothing is decoded.
  QRect DrawnRect() const;
  const QImage& Picture() const { return m_image; }
  // Forgets the decoded picture and its bytes.
  void Free();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool Decode(const std::string& extension);
  void DrawImage(QPainter& painter);

  QByteArray m_bytes;  // the decoder's copy of the picture's bytes
  QImage m_image;
  bool m_bDecoded = false;
};
