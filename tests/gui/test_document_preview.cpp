// The web page and PDF previews under the offscreen platform, reached by a click on a file of
// the console's results list after a real scan of a fixture image: pages made by pandoc, a web
// archive with its own picture, PDF files made by ghostscript, the size limit of the browser
// view, a hostile page that must fetch and read nothing, and the files that go to the hex view
// (Office documents, a broken PDF). Pictures of the views are saved under the test folder.
#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPdfDocument>
#include <QtTest>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/CRecoveryConsole.h"
#include "base/Text.h"
#include "fixtures/Files.h"
#include "fixtures/HttpServer.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/TestPaths.h"
#include "fixtures/UdfImage.h"
#include "gui/ScannedConsole.h"
#include "gui/ScriptedDialog.h"
#include "preview/CHexViewer.h"
#include "preview/Documents.h"
#include "preview/PreviewArea.h"
#include "results/CFileListCtrl.h"
#include "results/FoundEntry.h"
#include "ui/DialogLook.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

using fixture::ReadFileText;

// PNG bytes of a `w` x `h` picture of one colour.
std::string Png(QColor colour, int w = 60, int h = 40) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Pixels of `w`'s picture near `colour`.
int PixelsOf(QWidget* w, QColor colour) {
  const QImage image = w->grab().toImage();
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
          std::abs(c.blue() - colour.blue()) < 40)
        ++n;
    }
  return n;
}

using fixture::ClickFile;

template <class T>
T* Viewer(QWidget* console) {
  return dlgItem<T>(console, T::kWindowId);
}

}  // namespace

class DocumentPreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase() { m_console.reset(); }

  void pagesShowInTheBrowserView();
  void webArchiveShowsItsOwnPicture();
  void hostilePageFetchesAndReadsNothing();
  void sizeLimitThenHexView();
  void pdfShowsItsPages();
  void officeAndBrokenFilesGoToHex();
  void pageEmbeddedInItsUdfEntry();

 private:
  std::string m_dir;
  fixture::HttpServer m_server;
  std::string m_pdf;
  std::unique_ptr<fixture::ScannedConsole> m_console;
};

void DocumentPreviewTest::initTestCase() {
  m_dir = fixture::MakeTempDir("document-preview");
  QVERIFY2(m_server.Running(), m_server.Error().c_str());
  m_server.Serve("remote.png", Png(Qt::red));
  m_server.Serve("style.css", "p { color: red; }");
  fixture::WriteFileText(m_dir + "/secret.png", Png(Qt::red));
  fixture::WriteFileText(m_dir + "/secret.css", "body { background-color: red; color: red; }");

  // A page and a Word document made by pandoc, PDF files by ghostscript.
  fixture::WriteFileText(m_dir + "/page.md", "# Recovered page\n\nA paragraph with *emphasis* and a list:\n\n- one\n- two\n");
  fixture::RunToolOrThrow({"pandoc", "-s", "--metadata", "title=Recovered", "-o", m_dir + "/page.html", m_dir + "/page.md"});
  fixture::RunToolOrThrow({"pandoc", "-o", m_dir + "/letter.docx", m_dir + "/page.md"});
  fixture::WriteFileText(m_dir + "/manual.ps",
                         "%!PS\n/Helvetica findfont 36 scalefont setfont\n"
                         "0 0 1 setrgbcolor 0 300 612 492 rectfill\n"
                         "1 setgray 72 700 moveto (Recovered PDF) show showpage\n"
                         "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Second page) show showpage\n");
  fixture::RunToolOrThrow({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                           "-sOutputFile=" + m_dir + "/manual.pdf", m_dir + "/manual.ps"});
  m_pdf = ReadFileText(m_dir + "/manual.pdf");
  QVERIFY(m_pdf.rfind("%PDF-", 0) == 0);

  // A page of exactly the browser view's limit, and one byte more.
  const std::string head = "<html><body><p>Exactly the limit</p><!--";
  const std::string tail = "--></body></html>";
  const std::string limit = head + std::string(CHtmlPreview::kMaxDocumentBytes - head.size() - tail.size(), 'x') + tail;

  // A web archive as a browser saves it: the page and its green picture.
  const QByteArray green = QByteArray::fromStdString(Png(Qt::green)).toBase64();
  const std::string mht =
      "From: <Saved>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n"
      "\tboundary=\"=_part\"\r\n\r\n--=_part\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\nContent-Location: http://site.test/a/index.htm\r\n\r\n"
      "<html><body><p>Archived caf=C3=A9</p><img src=3D\"img/dot.png\"></body></html>\r\n"
      "--=_part\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Location: http://site.test/a/img/dot.png\r\n\r\n" +
      green.toStdString() + "\r\n--=_part--\r\n";

  // A hostile page: pictures and a style sheet on the network, on this machine and beside it, a script.
  const std::string remote = m_server.BaseUrl();
  const std::string hostile =
      "<html><head><link rel=\"stylesheet\" href=\"" + remote + "/style.css\"><style>@import url(\"" + remote +
      "/style.css\");</style><link rel=\"stylesheet\" href=\"" + m_dir + "/secret.css\"></head><body><p>Hostile page</p>"
      "<img src=\"" + remote + "/remote.png\"><img src=\"file://" + m_dir + "/secret.png\"><img src=\"" + m_dir +
      "/secret.png\"><img src=\"secret.png\">"
      "<script>document.write('SCRIPT RAN')</script>"
      "<table background=\"" + remote + "/remote.png\"><tr><td>cell</td></tr></table>"
      "<table background=\"" + m_dir + "/secret.png\" width=\"200\" height=\"50\"><tr><td>cell</td></tr></table>"
      "</body></html>";

  const Files files = {
      {"page.html", ReadFileText(m_dir + "/page.html")},
      {"archive.mht", mht},
      {"hostile.htm", hostile},
      {"limit.htm", limit},
      {"over.htm", limit + " "},
      {"manual.pdf", m_pdf},
      {"broken.pdf", "%PDF-1.4\nnot a document at all\n"},
      {"letter.docx", ReadFileText(m_dir + "/letter.docx")},
      {"sheet.XLS", "not a sheet"},
  };
  fixture::MakeFolder(m_dir + "/src", files);
  fixture::IsoOptions options;
  options.rockRidge = true;
  fixture::MakeIso(m_dir + "/src", m_dir + "/disc.iso", options);
  m_console = std::make_unique<fixture::ScannedConsole>(m_dir + "/disc.iso");
  QVERIFY(m_console->HasResults());
}

void DocumentPreviewTest::pagesShowInTheBrowserView() {
  ClickFile(*m_console, "page.html");
  CHtmlPreview* view = Viewer<CHtmlPreview>(m_console.get());
  QVERIFY(view && view->isVisible());
  QVERIFY(!Viewer<CHexViewer>(m_console.get()));
  const AppRect& a = GetAppState().m_rcPreview;
  QCOMPARE(view->geometry(), QRect(a.left, a.top, a.right - a.left, a.bottom - a.top));
  const QString text = view->toPlainText();
  QVERIFY2(text.contains("Recovered page") && text.contains("A paragraph with emphasis"), qPrintable(text));
  // The page takes no input: a click on it leaves the selection and the links alone.
  QVERIFY(!view->isEnabled());
  QVERIFY(m_console->grab().save(QString::fromStdString(m_dir + "/page-in-console.png")));
  // A console action closes the view.
  m_console->OnSelectAll();
  QVERIFY(!Viewer<CHtmlPreview>(m_console.get()));
}

void DocumentPreviewTest::webArchiveShowsItsOwnPicture() {
  ClickFile(*m_console, "archive.mht");
  CHtmlPreview* view = Viewer<CHtmlPreview>(m_console.get());
  QVERIFY(view);
  QVERIFY(view->toPlainText().contains(QStringLiteral("Archived caf\u00E9")));
  QCOMPARE(view->Document().ResourcesAnswered(), 1);
  QVERIFY(PixelsOf(view, Qt::green) >= 60 * 40);
  QVERIFY(view->grab().save(QString::fromStdString(m_dir + "/web-archive.png")));
}

void DocumentPreviewTest::hostilePageFetchesAndReadsNothing() {
  ClickFile(*m_console, "hostile.htm");
  CHtmlPreview* view = Viewer<CHtmlPreview>(m_console.get());
  QVERIFY(view);
  QVERIFY(view->toPlainText().contains("Hostile page"));
  QVERIFY(!view->toPlainText().contains("SCRIPT RAN"));
  // Every picture and the style sheet were asked for, and none was given.
  QVERIFY(view->Document().ResourcesAsked() >= 4);
  QCOMPARE(view->Document().ResourcesAnswered(), 0);
  QTest::qWait(200);  // time for a request, were one made
  QCOMPARE(QString::fromStdString(m_server.Requests()), QString());
  QCOMPARE(PixelsOf(view, Qt::red), 0);
  QVERIFY(view->grab().save(QString::fromStdString(m_dir + "/hostile-page.png")));
}

void DocumentPreviewTest::sizeLimitThenHexView() {
  ClickFile(*m_console, "limit.htm");
  CHtmlPreview* view = Viewer<CHtmlPreview>(m_console.get());
  QVERIFY(view && view->toPlainText().contains("Exactly the limit"));

  QString told;
  Scripted([&] { ClickFile(*m_console, "over.htm"); return 0; },
           [&](QDialog* box) {
             told = dlgItem<QLabel>(box, 1120)->text();
             dlgItem<QAbstractButton>(box, IDOK)->click();
           });
  QCOMPARE(told, QStringLiteral("File size exceeds preview limit..."));
  QVERIFY(!Viewer<CHtmlPreview>(m_console.get()));
  CHexViewer* hex = Viewer<CHexViewer>(m_console.get());
  QVERIFY(hex);
  QCOMPARE(std::string(reinterpret_cast<const char*>(hex->PageBytes()), 6), std::string("<html>"));
}

void DocumentPreviewTest::pdfShowsItsPages() {
  ClickFile(*m_console, "manual.pdf");
  CAcroAXDocShim* view = Viewer<CAcroAXDocShim>(m_console.get());
  QVERIFY(view && view->isVisible());
  QCOMPARE(GetAppState().m_bPdfControlCreated, 1);
  QVERIFY(!Viewer<CHexViewer>(m_console.get()));
  QCOMPARE(view->Pdf().pageCount(), 2);
  // The view holds the file's bytes, no more and no fewer.
  QCOMPARE(view->Bytes().toStdString(), m_pdf);
  // The blue rectangle of the first page, once the pages are drawn.
  QTRY_VERIFY_WITH_TIMEOUT(PixelsOf(view, Qt::blue) > 1000, 10000);
  QVERIFY(m_console->grab().save(QString::fromStdString(m_dir + "/pdf-in-console.png")));
  m_console->OnSelectAll();
  QVERIFY(!Viewer<CAcroAXDocShim>(m_console.get()));
  QCOMPARE(GetAppState().m_bPdfControlCreated, 0);
}

void DocumentPreviewTest::officeAndBrokenFilesGoToHex() {
  for (const char* name : {"letter.docx", "sheet.XLS", "broken.pdf"}) {
    ClickFile(*m_console, name);
    QVERIFY2(!Viewer<CHtmlPreview>(m_console.get()) && !Viewer<CAcroAXDocShim>(m_console.get()), name);
    CHexViewer* hex = Viewer<CHexViewer>(m_console.get());
    QVERIFY2(hex && hex->isVisible(), name);
  }
  QCOMPARE(GetAppState().m_bPdfControlCreated, 0);
  QCOMPARE(std::string(reinterpret_cast<const char*>(Viewer<CHexViewer>(m_console.get())->PageBytes()), 8),
           std::string("%PDF-1.4"));
}

void DocumentPreviewTest::pageEmbeddedInItsUdfEntry() {
  // The page's bytes lie in its File Entry: the view shows them, not the entry's descriptor.
  fixture::UdfBuildOptions options;
  fixture::UdfBuildEntry page;
  page.path = "small.htm";
  page.content = "<html><body><p>Embedded page</p></body></html>";
  page.embedded = true;
  options.entries = {page};
  std::vector<uint8_t> image;
  fixture::BuildUdfVolume(image, 0, options);
  fixture::WriteFileBytes(m_dir + "/udf.img", image);
  m_console.reset();
  m_console = std::make_unique<fixture::ScannedConsole>(m_dir + "/udf.img");
  QVERIFY(m_console->HasResults());
  ClickFile(*m_console, "small.htm");
  CHtmlPreview* view = Viewer<CHtmlPreview>(m_console.get());
  QVERIFY(view);
  QCOMPARE(view->toPlainText().trimmed(), QStringLiteral("Embedded page"));
}

QTEST_MAIN(DocumentPreviewTest)
#include "test_document_preview.moc"
