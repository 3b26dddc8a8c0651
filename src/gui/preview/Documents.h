#pragma once
// The browser documents and PDF files of the preview area. Both read the found file into
// memory through the preview reader and show it from there: no copy of it is written anywhere.
//
// CHtmlPreview shows a web page (or the page of a web archive, preview/MhtReader.h) in a rich
// text browser that runs no script, loads no plugin and fetches nothing: every resource the
// page names (pictures, style sheets, on the network, on this machine or beside the page)
// resolves to nothing, except the parts a web archive carries in itself. Office documents have
// no viewer here; they go to the hex view.
//
// CAcroAXDocShim shows a PDF file with Qt PDF, loaded from memory; a file Qt PDF cannot open
// goes to the hex view.
#include <QHash>
#include <QImage>
#include <QPdfView>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QUrl>
#include <QVariant>
#include <cstdint>
#include <map>
#include <string>

#include "preview/MhtReader.h"

struct FoundEntry;
struct ScanSession;

// The document of the browser view: its resources come from the web archive's own parts, and
// from nowhere else.
class CHtmlDocument : public QTextDocument {
  Q_OBJECT

 public:
  explicit CHtmlDocument(QObject* parent) : QTextDocument(parent) {}
  // The parts of `archive` other than the page, under their Content-Location (and the names it
  // gives resolved against the page's location) and "cid:" Content-ID.
  void SetArchive(const MhtArchive& archive);
  // How many resources the page asked for, and how many of them an archive part answered.
  int ResourcesAsked() const { return m_nAsked; }
  int ResourcesAnswered() const { return m_nAnswered; }

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  std::map<QString, QByteArray> m_parts;
  QUrl m_pageLocation;
  int m_nAsked = 0;
  int m_nAnswered = 0;
};

// Draws the pictures of the browser view from the document's resources alone. It takes the
// place of the standard picture handler, which loads a picture the document does not give
// straight from the file its name names.
class CHtmlPictures : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  explicit CHtmlPictures(QObject* parent) : QObject(parent) {}
  QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                  const QTextFormat& format) override;

 private:
  QImage Picture(QTextDocument* doc, const QString& name);
  QHash<QString, QImage> m_pictures;
};

class CHtmlPreview : public QTextBrowser {
  Q_OBJECT

 public:
  static constexpr int kWindowId = 8992;
  // Larger files are not previewed (message 444, then the hex view).
  static constexpr uint64_t kMaxDocumentBytes = 0x500000;

  // The Office kinds by extension: 1 Word, 2 Excel, 3 PowerPoint, 4 anything else.
  enum OfficeKind : int { OFFICE_WORD = 1, OFFICE_EXCEL = 2, OFFICE_POWERPOINT = 3, OFFICE_NONE = 4 };
  // `extension` lower-cased with its dot (".docx").
  static int OfficeKindOf(const std::string& extension);

  explicit CHtmlPreview(QWidget* parent);
  // Shows `entry` in the preview area; false (the hex view shows it) when it is too large, is
  // an Office document, or holds no page.
  bool ShowDocument(ScanSession& session, const FoundEntry& entry);
  CHtmlDocument& Document() const { return *m_document; }
  int OfficeKindShown() const { return m_nOfficeKind; }

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  CHtmlDocument* m_document;
  int m_nOfficeKind = OFFICE_NONE;
};

class CAcroAXDocShim : public QPdfView {
  Q_OBJECT

 public:
  static constexpr int kWindowId = 9000;

  explicit CAcroAXDocShim(QWidget* parent);
  ~CAcroAXDocShim() override;
  // Loads `entry` from memory and shows its pages; false when Qt PDF cannot open it.
  bool ShowPdf(ScanSession& session, const FoundEntry& entry);
  QPdfDocument& Pdf() const { return *m_pdf; }
  // The file as the document reads it.
  const QByteArray& Bytes() const { return m_bytes; }

 private:
  QPdfDocument* m_pdf;
  QByteArray m_bytes;  // the file, which the document reads from while it is open
};
