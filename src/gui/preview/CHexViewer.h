#pragma once
// The hex view (window 8993): any found file, folder or track as a paged dump of 256 bytes a
// page, an offset column, sixteen byte columns and the bytes as characters. It is the preview
// of every extension without a viewer of its own, the fallback of every loader that cannot show
// a file, and the view "Show as Hex" forces. Each page is read when it is shown, through the
// previews' reader (preview/PreviewReader.h), and drawn off screen into a picture that is
// copied to the window in one go.
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <cstdint>
#include <memory>
#include <string>

#include "preview/PreviewReader.h"

struct ScanSession;

// The requests of OnVScroll, numbered as a vertical scroll bar's notifications are.
enum ScrollRequest : int {
  SB_LINEUP = 0,
  SB_LINEDOWN = 1,
  SB_PAGEUP = 2,
  SB_PAGEDOWN = 3,
  SB_THUMBPOSITION = 4,
  SB_THUMBTRACK = 5,
  SB_TOP = 6,
  SB_BOTTOM = 7,
  SB_ENDSCROLL = 8,
};

class CHexViewer : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWindowId = 8993;
  static constexpr int kScrollBarId = 8994;
  static constexpr int kPageBytes = 256;

  explicit CHexViewer(QWidget* parent = nullptr);
  ~CHexViewer() override;

  // Shows page 0 of the described file in the preview area of the application (m_rcPreview),
  // read through `session`; `raw`: whole 2,352-byte sectors. Sets m_bHexPreview.
  void Load(const std::u16string& name, const PreviewDescriptor& descriptor, const std::string& imagePath,
            bool raw, ScanSession& session);
  // Draws the current page.
  void DrawPage();
  // Lets go of the scroll bar, the page, its picture, the reader and the whole-file buffer.
  void Unload();
  // A request of the scroll bar; `thumbPosition` for SB_THUMBPOSITION and SB_THUMBTRACK.
  void OnVScroll(int request, int thumbPosition = 0);

  int Page() const { return m_nPage; }
  int LastPage() const { return m_nLastPage; }
  // The 256 bytes of the page shown.
  const uint8_t* PageBytes() const { return m_page; }
  QScrollBar* ScrollBar() const { return m_scrollBar; }
  bool Raw() const { return m_bRaw != 0; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowPage(int page);
  void OnScrollAction(int action);

  QPointer<QScrollBar> m_scrollBar;
  uint8_t m_page[kPageBytes] = {};
  // The descriptor's values, kept from Load.
  PreviewDescriptor m_descriptor;
  std::string m_strImagePath;
  std::u16string m_strName;
  uint64_t m_nViewLength = 0;  // bytes the pages cover
  int m_nLastPage = 0;
  int m_nPage = 0;
  int m_bRaw = 0;
  std::unique_ptr<PreviewReader> m_reader;
  QImage m_bitmap;  // the page as drawn
  QRect m_rcWindow;  // the window's rectangle in its parent
};
