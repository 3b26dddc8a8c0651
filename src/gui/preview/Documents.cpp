// The web and Office documents (kind 3) and PDF files (kind 9): the browser view and the PDF
// view, both fed from memory (preview/Documents.h).
#include "preview/Documents.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPainter>
#include <QPalette>
#include <QPdfDocument>
#include <QPointer>
#include <QStringDecoder>
#include <algorithm>

#include "app/AppState.h"
#include "base/StringIds.h"
#include "base/Text.h"
#include "preview/PreviewArea.h"
#include "preview/PreviewReader.h"
#include "results/FoundEntry.h"
#include "ui/CMessageBox.h"
#include "ui/DialogLook.h"
#include "ui/UiStrings.h"

namespace {

// A view of the preview area: a thin border, the area's place, hidden until it shows something.
void PlaceView(QFrame* view, int id) {
  view->setObjectName(QString::number(id));
  view->setFrameStyle(QFrame::Box | QFrame::Plain);
  view->setLineWidth(1);
  view->setGeometry(PreviewAreaRect());
  view->hide();
}

// Takes all input from a view that shows a document, which keeps the look of an enabled one.
void DisableKeepingLook(QWidget* view) {
  QPalette palette = view->palette();
  for (int role = 0; role < QPalette::NColorRoles; ++role) {
    const auto r = QPalette::ColorRole(role);
    palette.setColor(QPalette::Disabled, r, palette.color(QPalette::Active, r));
  }
  view->setPalette(palette);
  view->setEnabled(false);
}

// The text of a page: the charset its part names, else the one its byte order mark or its
// <meta> names, else the rule for bytes of a disc (UTF-8 where valid, else Windows-1252).
QString PageText(const MimePart& page) {
  const QByteArray bytes(reinterpret_cast<const char*>(page.body.data()), qsizetype(page.body.size()));
  if (!page.charset.empty()) {
    QStringDecoder named(page.charset.c_str());
    if (named.isValid()) return named.decode(bytes);
  }
  QStringDecoder declared = QStringDecoder::decoderForHtml(bytes);
  if (declared.isValid() && QByteArray(declared.name()).compare("UTF-8", Qt::CaseInsensitive) != 0)
    return declared.decode(bytes);
  return QString::fromStdU16String(DecodeDiscBytes(page.body.data(), page.body.size()));
}

// "page.HTM" -> ".htm"; "" without a ".".
std::string DottedExtension(const std::u16string& name) {
  const std::string utf8 = Utf16ToUtf8(name);
  const size_t dot = utf8.rfind('.');
  return dot == std::string::npos ? std::string() : AsciiLower(utf8.substr(dot));
}

}  // namespace

// --- the browser view --------------------------------------------------------------------

void CHtmlDocument::SetArchive(const MhtArchive& archive) {
  m_parts.clear();
  m_pageLocation = QUrl();
  if (archive.root < archive.parts.size())
    m_pageLocation = QUrl(QString::fromStdString(archive.parts[archive.root].contentLocation));
  for (size_t i = 0; i < archive.parts.size(); ++i) {
    if (i == archive.root) continue;
    const MimePart& part = archive.parts[i];
    const QByteArray body(reinterpret_cast<const char*>(part.body.data()), qsizetype(part.body.size()));
    if (!part.contentLocation.empty()) m_parts.emplace(QString::fromStdString(part.contentLocation), body);
    if (!part.contentId.empty()) m_parts.emplace(QStringLiteral("cid:") + QString::fromStdString(part.contentId), body);
  }
}

QVariant CHtmlDocument::loadResource(int, const QUrl& name) {
  // Never the base class: it would read files of this machine.
  ++m_nAsked;
  const QString asked = name.toString();
  auto it = m_parts.find(asked);
  if (it == m_parts.end() && m_pageLocation.isValid() && name.isRelative())
    it = m_parts.find(m_pageLocation.resolved(name).toString());
  if (it == m_parts.end()) return {};
  ++m_nAnswered;
  return it->second;
}

QImage CHtmlPictures::Picture(QTextDocument* doc, const QString& name) {
  auto it = m_pictures.find(name);
  if (it != m_pictures.end()) return *it;
  QImage picture;
  const QVariant data = doc->resource(QTextDocument::ImageResource, QUrl(name));
  if (data.userType() == QMetaType::QImage) picture = data.value<QImage>();
  else if (data.userType() == QMetaType::QByteArray) picture.loadFromData(data.toByteArray());
  m_pictures.insert(name, picture);
  return picture;
}

QSizeF CHtmlPictures::intrinsicSize(QTextDocument* doc, int, const QTextFormat& format) {
  const QTextImageFormat f = format.toImageFormat();
  const QImage picture = Picture(doc, f.name());
  // The size the page gives, else the picture's; one side given keeps the picture's proportions.
  QSizeF size = picture.isNull() ? QSizeF(0, 0) : QSizeF(picture.size());
  const bool w = f.hasProperty(QTextFormat::ImageWidth);
  const bool h = f.hasProperty(QTextFormat::ImageHeight);
  if (w && h) return QSizeF(f.width(), f.height());
  if (w) return QSizeF(f.width(), size.width() > 0 ? f.width() * size.height() / size.width() : 0);
  if (h) return QSizeF(size.height() > 0 ? f.height() * size.width() / size.height() : 0, f.height());
  return size;
}

void CHtmlPictures::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int,
                               const QTextFormat& format) {
  const QImage picture = Picture(doc, format.toImageFormat().name());
  if (!picture.isNull()) painter->drawImage(rect, picture);
}

int CHtmlPreview::OfficeKindOf(const std::string& extension) {
  static const char* const word[] = {".doc", ".docx", ".dot", ".dotx"};
  static const char* const excel[] = {".xls", ".xlsx", ".xlt", ".xltx", ".xlb", ".xlw"};
  static const char* const powerPoint[] = {".ppt", ".pptx", ".pps", ".ppsx", ".pot", ".potx"};
  const auto in = [&](const auto& set) {
    return std::any_of(std::begin(set), std::end(set), [&](const char* e) { return extension == e; });
  };
  if (in(word)) return OFFICE_WORD;
  if (in(excel)) return OFFICE_EXCEL;
  if (in(powerPoint)) return OFFICE_POWERPOINT;
  return OFFICE_NONE;
}

CHtmlPreview::CHtmlPreview(QWidget* parent) : QTextBrowser(parent), m_document(new CHtmlDocument(this)) {
  PlaceView(this, kWindowId);
  setDocument(m_document);
  m_document->documentLayout()->registerHandler(QTextFormat::ImageObject, new CHtmlPictures(this));
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setContextMenuPolicy(Qt::NoContextMenu);
}

QVariant CHtmlPreview::loadResource(int, const QUrl&) { return {}; }

bool CHtmlPreview::ShowDocument(ScanSession& session, const FoundEntry& entry) {
  AppState& app = GetAppState();
  // 1
  if (entry.size > kMaxDocumentBytes) {
    CMessageBox(UiText(IDS_PREVIEW_SIZE_LIMIT), IDB_MSG_INFO, MSGBOX_OK).DoModal();
    return false;
  }
  // 3, 4
  app.m_bHtmlPreviewReady = 1;
  m_nOfficeKind = OfficeKindOf(DottedExtension(entry.name));
  // 5: no viewer of Office documents exists here.
  if (m_nOfficeKind != OFFICE_NONE) return false;
  // 6: the file's bytes, exactly its size of them.
  std::vector<uint8_t> bytes;
  const WholeFile read = ReadWholeFile(session, entry, bytes);
  if (read == WholeFile::TooLarge || read == WholeFile::NotReadable) return false;
  const MhtArchive archive = ReadMht(bytes.data(), bytes.size());
  if (archive.root >= archive.parts.size()) return false;
  m_document->SetArchive(archive);
  setHtml(PageText(archive.parts[archive.root]));
  show();
  raise();
  DisableKeepingLook(this);
  return true;
}

// --- the PDF view ------------------------------------------------------------------------

CAcroAXDocShim::CAcroAXDocShim(QWidget* parent) : QPdfView(parent), m_pdf(new QPdfDocument(this)) {
  PlaceView(this, kWindowId);
  setPageMode(QPdfView::PageMode::MultiPage);
  setZoomMode(QPdfView::ZoomMode::FitToWidth);
}

CAcroAXDocShim::~CAcroAXDocShim() {
  // The document goes before the view's parts that listen to it.
  setDocument(nullptr);
  delete m_pdf;
}

bool CAcroAXDocShim::ShowPdf(ScanSession& session, const FoundEntry& entry) {
  std::vector<uint8_t> bytes;
  const WholeFile read = ReadWholeFile(session, entry, bytes);
  if (read == WholeFile::TooLarge || read == WholeFile::NotReadable) return false;
  m_bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  auto* device = new QBuffer(&m_bytes, this);
  device->open(QIODevice::ReadOnly);
  m_pdf->load(device);
  // The load's own answer: a file Qt PDF cannot open is not shown.
  if (m_pdf->status() != QPdfDocument::Status::Ready || m_pdf->pageCount() <= 0) return false;
  setDocument(m_pdf);
  show();
  raise();
  DisableKeepingLook(this);
  return true;
}

// --- the family --------------------------------------------------------------------------

namespace {

class Documents : public PreviewFamily {
 public:
  using PreviewFamily::PreviewFamily;
  ~Documents() override { Close(); }

  void Click(PreviewKind kind, const std::string&, const std::function<void()>& loadPreview) override {
    loadPreview();
    if (kind == PREVIEW_KIND_PDF && GetAppState().m_bPdfControlCreated == 1 && m_pdf) m_pdf->setFocus();
  }

  bool Load(PreviewClass cls, PreviewLoad& load) override {
    if (cls != PREVIEW_CLASS_DOCUMENT) return false;
    m_area.CloseHexView();
    Close();
    // LoadDocumentPreview: PDF files to the PDF view, every other to the browser view.
    return AsciiLower(load.extension) == "pdf" ? LoadPdf(load) : LoadDocument(load);
  }

  void Close() override {
    delete m_html;
    delete m_pdf;
    GetAppState().m_bPdfControlCreated = 0;
  }

 private:
  bool LoadDocument(PreviewLoad& load) {
    m_html = new CHtmlPreview(m_area.ViewerParent());
    if (m_html->ShowDocument(load.session, load.entry)) return true;
    delete m_html;
    return false;
  }

  bool LoadPdf(PreviewLoad& load) {
    AppState& app = GetAppState();
    m_pdf = new CAcroAXDocShim(m_area.ViewerParent());
    app.m_bPdfControlCreated = 1;
    if (m_pdf->ShowPdf(load.session, load.entry)) return true;
    delete m_pdf;
    app.m_bPdfControlCreated = 0;
    return false;
  }

  QPointer<CHtmlPreview> m_html;
  QPointer<CAcroAXDocShim> m_pdf;
};

}  // namespace

std::unique_ptr<PreviewFamily> MakeDocuments(PreviewArea& area) { return std::make_unique<Documents>(area); }
