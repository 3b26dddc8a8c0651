// The text, RTF, picture and audio/video previews under the offscreen platform, reached as a
// user reaches them: a click on a file of the console's results list after a real scan of a
// fixture image. Texts show their bytes as characters up to the first 0 byte and at most
// 1 MiB; RTF made by LibreOffice shows its text with its marks; pictures of every type this
// machine decodes are drawn at their size and centred, or shrunk to fit; audio and video
// samples of their first 2 or 3 MiB open in the player (judged by its media status, as there is
// no sound device); whatever a viewer cannot show is in the hex view. Pictures of each viewer
// are saved under the test folder.
#include <QItemSelectionModel>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextEdit>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <QtTest>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/CRecoveryConsole.h"
#include "base/Text.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/TestPaths.h"
#include "gui/ScannedConsole.h"
#include "preview/CHexViewer.h"
#include "preview/MediaSample.h"
#include "preview/PreviewArea.h"
#include "preview/TextViewers.h"
#include "results/CFileListCtrl.h"
#include "results/FoundEntry.h"
#include "ui/DialogLook.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The console after a scan of a Rock Ridge image of `files`, made in `dir`.
std::unique_ptr<fixture::ScannedConsole> ScanFiles(const std::string& dir, const Files& files) {
  fixture::MakeFolder(dir + "/src", files);
  fixture::IsoOptions options;
  options.rockRidge = true;
  fixture::MakeIso(dir + "/src", dir + "/disc.iso", options);
  return std::make_unique<fixture::ScannedConsole>(dir + "/disc.iso");
}

using fixture::ClickFile;

template <class T>
T* Viewer(QWidget* console) {
  return dlgItem<T>(console, T::kWindowId);
}

QRect AreaRect() {
  const AppRect& a = GetAppState().m_rcPreview;
  return QRect(a.left, a.top, a.right - a.left, a.bottom - a.top);
}

// Saves a picture of `w` as `name`.png in `dir` and says where.
void SavePicture(QWidget* w, const std::string& dir, const char* name) {
  const std::string path = dir + "/" + name + ".png";
  QVERIFY(w->grab().save(QString::fromStdString(path)));
  qInfo("%s: %s", name, path.c_str());
}

// Runs the tool command `argv`, in whose arguments "@/" stands for `dir` and "/".
void Make(const std::string& dir, std::vector<std::string> argv) {
  for (std::string& a : argv)
    if (const size_t at = a.find("@/"); at != std::string::npos) a.replace(at, 1, dir);
  fixture::RunToolOrThrow(argv);
}

using fixture::ReadFileText;

}  // namespace

class TextMediaPreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_dir = fixture::MakeTempDir("text-media-preview");
  }
  void cleanupTestCase() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir + "/limits", ec);
  }

  void textShowsItsBytesAsCharacters();
  void rtfShowsItsTextAndMarks();
  void picturesOfEveryDecodableType();
  void picturesDrawnCentredOrShrunk();
  void sizeLimits();
  void audioAndVideoSamplesPlay();

 private:
  std::string m_dir;
};

void TextMediaPreviewTest::textShowsItsBytesAsCharacters() {
  std::string high = "Latin-1: ";
  for (int b = 0x80; b <= 0xFF; ++b) high.push_back(char(b));
  std::string big;
  while (big.size() < 1536 * 1024) big += std::string(63, char('a' + big.size() % 26)) + "\n";
  const Files files = {
      {"notes.txt", "first line\r\nsecond line\nthird\r\n" + high},
      {"zero.log", std::string("before the zero\0after it", 24)},
      {"lead.ini", std::string("\0text after a leading zero", 26)},
      {"big.txt", big},
  };
  const auto console = ScanFiles(fixture::MakeTempDir("text-files"), files);
  QVERIFY(console->HasResults());

  QVERIFY(ClickFile(*console, "notes.txt"));
  CTextViewer* text = Viewer<CTextViewer>(console.get());
  QVERIFY(text && text->isVisible());
  QVERIFY(!Viewer<CHexViewer>(console.get()));
  QCOMPARE(text->geometry(), AreaRect());
  // Every byte is the character of its code: 0x80 to 0xFF are U+0080 to U+00FF.
  QString want = QStringLiteral("first line\nsecond line\nthird\n") + QString::fromLatin1(high.data(), high.size());
  // (The raw text: toPlainText() gives U+00A0 as a space.)
  QCOMPARE(text->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n'), want);
  QVERIFY(GetAppState().m_pPreviewBuffer.empty());
  // No key reaches the view, and no right button.
  QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
  QVERIFY(!text->textCursor().hasSelection());
  QCOMPARE(text->textCursor().position(), 0);
  SavePicture(console.get(), m_dir, "text-view-in-console");

  // The text before a 0 byte; a text that begins with one is in the hex view.
  QVERIFY(ClickFile(*console, "zero.log"));
  QCOMPARE(Viewer<CTextViewer>(console.get())->toPlainText(), QStringLiteral("before the zero"));
  QVERIFY(ClickFile(*console, "lead.ini"));
  QVERIFY(!Viewer<CTextViewer>(console.get()));
  QVERIFY(Viewer<CHexViewer>(console.get()));
  QCOMPARE(Viewer<CHexViewer>(console.get())->PageBytes()[1], uint8_t('t'));

  // A larger file shows its first 1,048,576 bytes.
  QVERIFY(ClickFile(*console, "big.txt"));
  text = Viewer<CTextViewer>(console.get());
  QVERIFY(text);
  QCOMPARE(text->toPlainText(), QString::fromLatin1(big.data(), 1048576));
  // A console action closes the view.
  console->OnSelectAll();
  QVERIFY(!Viewer<CTextViewer>(console.get()));
}

void TextMediaPreviewTest::rtfShowsItsTextAndMarks() {
  const std::string dir = fixture::MakeTempDir("rtf-files");
  fixture::WriteFileText(dir + "/letter.html",
                         "<html><body><p>Dear reader, <b>bold words</b>, <i>italic words</i> and <u>underlined</u>."
                         "</p><p>Caf&eacute; &euro;5 &#x4E2D;&#x6587;</p></body></html>");
  Make(dir, {"soffice", "-env:UserInstallation=file://@/office", "--headless", "--convert-to", "rtf:Rich Text Format",
             "--outdir", "@/.", "@/letter.html"});
  const std::string rtf = ReadFileText(dir + "/letter.rtf");
  QVERIFY(rtf.rfind("{\\rtf1", 0) == 0);
  const size_t cut = rtf.find("italic words");
  QVERIFY(cut != std::string::npos);
  const Files files = {
      {"letter.rtf", rtf},
      {"cut.rtf", rtf.substr(0, cut + 6)},  // no closing brace, cut inside a group
      {"empty.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\par}"},
      {"plain.rtf", "not RTF at all"},
  };
  const auto console = ScanFiles(dir, files);
  QVERIFY(console->HasResults());

  QVERIFY(ClickFile(*console, "letter.rtf"));
  CRTFViewer* view = Viewer<CRTFViewer>(console.get());
  QVERIFY(view && view->isVisible());
  QCOMPARE(view->geometry(), AreaRect());
  QCOMPARE(view->toPlainText(),
           QStringLiteral("Dear reader, bold words, italic words and underlined.\nCaf\u00E9 \u20AC5 \u4E2D\u6587"));
  // The marks of the runs.
  const auto formatAt = [&](const QString& word) {
    QTextCursor c(view->document());
    c.setPosition(int(view->toPlainText().indexOf(word)) + 1);
    return c.charFormat();
  };
  QCOMPARE(formatAt(QStringLiteral("bold")).fontWeight(), int(QFont::Bold));
  QVERIFY(formatAt(QStringLiteral("italic")).fontItalic());
  QVERIFY(formatAt(QStringLiteral("underlined")).fontUnderline());
  const QTextCharFormat plain = formatAt(QStringLiteral("Dear"));
  QVERIFY(plain.fontWeight() != QFont::Bold && !plain.fontItalic() && !plain.fontUnderline());
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  QVERIFY(!view->textCursor().hasSelection());
  SavePicture(console.get(), m_dir, "rtf-view-in-console");

  // A document cut short shows what stands before the cut.
  QVERIFY(ClickFile(*console, "cut.rtf"));
  QCOMPARE(Viewer<CRTFViewer>(console.get())->toPlainText(), QStringLiteral("Dear reader, bold words, italic"));
  // No text, or no RTF: the hex view.
  for (const char* name : {"empty.rtf", "plain.rtf"}) {
    QVERIFY(ClickFile(*console, name));
    QVERIFY2(!Viewer<CRTFViewer>(console.get()), name);
    QVERIFY2(Viewer<CHexViewer>(console.get()), name);
  }
}

void TextMediaPreviewTest::picturesOfEveryDecodableType() {
  const std::string dir = fixture::MakeTempDir("picture-files");
  // Made by ImageMagick, 40 x 30; the decodable ones are shown, the others in the hex view.
  struct Picture {
    const char* name;
    const char* made;  // ImageMagick's output, "FORMAT:file"
    bool decoded;
  };
  const Picture pictures[] = {
      {"p.bmp", "BMP3:@/p.bmp", true},    {"p.dib", "BMP:@/p.dib", true},     {"p.jpg", "JPEG:@/p.jpg", true},
      {"p.jpeg", "JPEG:@/p.jpeg", true},  {"p.jpe", "JPEG:@/p.jpe", true},    {"p.jfif", "JPEG:@/p.jfif", true},
      {"p.png", "PNG:@/p.png", true},     {"p.gif", "GIF:@/p.gif", true},     {"p.tif", "TIFF:@/p.tif", true},
      {"p.tiff", "TIFF:@/p.tiff", true},  {"p.tga", "TGA:@/p.tga", true},     {"p.pgm", "PGM:@/p.pgm", true},
      {"p.ppm", "PPM:@/p.ppm", true},     {"p.pnm", "PNM:@/p.pnm", true},     {"p.wbmp", "WBMP:@/p.wbmp", true},
      {"p.mng", "MNG:@/p.mng", true},     {"p.pcx", "PCX:@/p.pcx", false},    {"p.ras", "SUN:@/p.ras", false},
      {"p.jp2", "JP2:@/p.jp2", false},
  };
  Files files;
  for (const Picture& p : pictures) {
    Make(dir, {"convert", "-size", "40x30", "gradient:red-blue", "-compress", "none", p.made});
    files.emplace_back(p.name, ReadFileText(dir + "/" + p.name));
  }
  // A TGA 2.0 file, the one the decoder reads, ends with its footer (no extension area, no
  // developer directory).
  for (auto& [name, bytes] : files)
    if (name == "p.tga") bytes += std::string(8, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0');
  files.emplace_back("broken.jpg", ReadFileText(dir + "/p.jpg").substr(0, 20));
  const auto console = ScanFiles(dir, files);
  QVERIFY(console->HasResults());
  for (const auto& [name, bytes] : files) {
    const bool decoded = name != "broken.jpg" &&
                         std::find_if(std::begin(pictures), std::end(pictures), [&](const Picture& p) {
                           return name == p.name;
                         })->decoded;
    QVERIFY2(ClickFile(*console, name), name.c_str());
    CImagePreview* picture = Viewer<CImagePreview>(console.get());
    QVERIFY2(picture, name.c_str());
    QVERIFY2(GetAppState().m_bImagePreviewOk == (decoded ? 1 : 0), name.c_str());
    QVERIFY2((Viewer<CHexViewer>(console.get()) != nullptr) == !decoded, name.c_str());
    QVERIFY(GetAppState().m_pPreviewBuffer.empty());
    if (!decoded) {
      QCOMPARE(Viewer<CHexViewer>(console.get())->PageBytes()[0], uint8_t(bytes[0]));
      continue;
    }
    QCOMPARE(picture->Picture().size(), QSize(40, 30));
    QCOMPARE(picture->geometry(), AreaRect().adjusted(1, 1, -1, -1));
    // Drawn as decoded: the window's top and bottom rows are the picture's, which differ.
    const QImage shown = picture->grab().toImage();
    const QRect at = picture->DrawnRect();
    const QImage& decodedImage = picture->Picture();
    const auto near = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
    };
    const QColor top = decodedImage.pixelColor(20, 0);
    const QColor bottom = decodedImage.pixelColor(20, 29);
    QVERIFY2(!near(top, bottom), name.c_str());
    QVERIFY2(near(shown.pixelColor(at.center().x(), at.top()), top), name.c_str());
    QVERIFY2(near(shown.pixelColor(at.center().x(), at.bottom()), bottom), name.c_str());
  }
}

void TextMediaPreviewTest::picturesDrawnCentredOrShrunk() {
  const std::string dir = fixture::MakeTempDir("picture-sizes");
  Make(dir, {"convert", "-size", "120x80", "plasma:fractal", "-seed", "7", "@/small.png"});
  Make(dir, {"convert", "-size", "2000x500", "gradient:yellow-green", "@/wide.png"});
  Make(dir, {"convert", "-size", "300x1500", "gradient:white-black", "@/tall.jpg"});
  const auto console = ScanFiles(dir, {{"small.png", ReadFileText(dir + "/small.png")},
                                       {"wide.png", ReadFileText(dir + "/wide.png")},
                                       {"tall.jpg", ReadFileText(dir + "/tall.jpg")}});
  QVERIFY(console->HasResults());
  const QSize inner = AreaRect().adjusted(1, 1, -1, -1).size();
  const int W = inner.width();
  const int H = inner.height();
  QVERIFY2(W > 300 && H > 100 && W < 4 * H && W * 5 > H, qPrintable(QStringLiteral("%1 x %2").arg(W).arg(H)));
  struct Case {
    const char* name;
    QRect drawn;
  };
  const Case cases[] = {
      // At its size, centred.
      {"small.png", QRect((W - 120) / 2, (H - 80) / 2, 120, 80)},
      // Shrunk to the full width, centred upright.
      {"wide.png", QRect(0, (H - W / 4) / 2, W, W / 4)},
      // Shrunk to the full height, centred across.
      {"tall.jpg", QRect((W - H / 5) / 2, 0, H / 5, H)},
  };
  for (const Case& c : cases) {
    QVERIFY(ClickFile(*console, c.name));
    CImagePreview* picture = Viewer<CImagePreview>(console.get());
    QVERIFY(picture && GetAppState().m_bImagePreviewOk);
    QCOMPARE(picture->logicalDpiX(), 96);
    // Truncated from a floating-point scale: within a pixel.
    const QRect drawn = picture->DrawnRect();
    for (int d : {drawn.x() - c.drawn.x(), drawn.y() - c.drawn.y(), drawn.width() - c.drawn.width(),
                  drawn.height() - c.drawn.height()})
      QVERIFY2(std::abs(d) <= 1, c.name);
    SavePicture(console.get(), m_dir, (std::string("picture-") + c.name).substr(0, strlen(c.name) + 4).c_str());
  }
}

// The largest picture decoded and the next size in the hex view; RTF past 20 MiB in the hex view.
void TextMediaPreviewTest::sizeLimits() {
  const std::string dir = m_dir + "/limits";
  Make(fixture::MakeTempDir("limit-pictures"), {"convert", "-size", "64x48", "xc:orange", m_dir + "/limit.png"});
  const std::string png = ReadFileText(m_dir + "/limit.png");
  // Bytes after a PNG's end are no part of it.
  const size_t largest = CImagePreview::kMaxPictureBytes;
  const std::string rtfHead = "{\\rtf1 huge ";
  const auto console = ScanFiles(dir, {
                                          {"largest.png", png + std::string(largest - png.size(), '\0')},
                                          {"too-large.png", png + std::string(largest + 1 - png.size(), '\0')},
                                          {"huge.rtf", rtfHead + std::string((20u << 20) + 1 - rtfHead.size() - 1, 'x') + "}"},
                                      });
  QVERIFY(console->HasResults());
  QVERIFY(ClickFile(*console, "largest.png"));
  QCOMPARE(GetAppState().m_bImagePreviewOk, uint8_t(1));
  QCOMPARE(GetAppState().m_nImageBytes, int(largest));
  QCOMPARE(Viewer<CImagePreview>(console.get())->Picture().size(), QSize(64, 48));
  QVERIFY(!Viewer<CHexViewer>(console.get()));
  QVERIFY(ClickFile(*console, "too-large.png"));
  QCOMPARE(GetAppState().m_bImagePreviewOk, uint8_t(0));
  QCOMPARE(GetAppState().m_bImageRefused, uint8_t(1));
  QVERIFY(Viewer<CHexViewer>(console.get()));
  QVERIFY(ClickFile(*console, "huge.rtf"));
  QVERIFY(!Viewer<CRTFViewer>(console.get()));
  QVERIFY(Viewer<CHexViewer>(console.get()));
}

void TextMediaPreviewTest::audioAndVideoSamplesPlay() {
  const std::string dir = fixture::MakeTempDir("media-files");
  const std::vector<std::string> ff = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  const auto ffmpeg = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = ff;
    argv.insert(argv.end(), args.begin(), args.end());
    Make(dir, argv);
  };
  Make(dir, {"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", "@/tone.wav", "synth", "2", "sine", "440"});
  Make(dir, {"sox", "@/tone.wav", "@/tone.au"});
  ffmpeg({"-i", "@/tone.wav", "@/tone.mp3"});
  fixture::WriteFileText(dir + "/tune.abc", "X:1\nT:Tune\nM:4/4\nL:1/4\nK:C\nCDEF|GABc|\n");
  Make(dir, {"abc2midi", "@/tune.abc", "-o", "@/tune.mid"});
  ffmpeg({"-i", "@/tone.wav", "-c:a", "wmav2", "@/tone.wma"});
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "2"};
  const auto video = [&](std::vector<std::string> codec, const std::string& out) {
    std::vector<std::string> args = picture;
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(out);
    ffmpeg(args);
  };
  video({"-c:v", "mpeg4"}, "@/clip.avi");
  video({}, "@/clip.mpg");
  video({"-c:v", "wmv2"}, "@/clip.wmv");
  video({"-c:v", "wmv2"}, "@/clip.asf");
  video({"-c:v", "mpeg4", "-vf", "scale=1280:960"}, "@/large.avi");
  // A 100-byte WAV: 56 samples of 8 bits at 8,000 Hz.
  std::string tiny = "RIFF____WAVEfmt ____________________data____" + std::string(56, char(0x80));
  const auto le = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) tiny[at + i] = char(v >> (8 * i));
  };
  le(4, 92, 4);
  le(16, 16, 4);   // the format chunk's size
  le(20, 1, 2);    // PCM
  le(22, 1, 2);    // mono
  le(24, 8000, 4);
  le(28, 8000, 4);  // bytes a second
  le(32, 1, 2);     // block
  le(34, 8, 2);     // bits a sample
  le(40, 56, 4);
  QCOMPARE(tiny.size(), size_t(100));
  const auto padded = [&](const char* file) {
    std::string bytes = ReadFileText(dir + "/" + file);
    return bytes + std::string((10u << 20) - bytes.size(), '\0');
  };
  const Files files = {
                                          {"tone.wav", ReadFileText(dir + "/tone.wav")},
                                          {"tone.au", ReadFileText(dir + "/tone.au")},
                                          {"song.MP3", padded("tone.mp3")},  // 10 MiB
                                          {"tone.wma", ReadFileText(dir + "/tone.wma")},
                                          {"tiny.wav", tiny},
                                          {"tune.mid", ReadFileText(dir + "/tune.mid")},
                                          {"clip.avi", padded("clip.avi")},  // 10 MiB
                                          {"clip.mpg", ReadFileText(dir + "/clip.mpg")},
                                          {"clip.wmv", ReadFileText(dir + "/clip.wmv")},
                                          {"clip.asf", ReadFileText(dir + "/clip.asf")},
                                          {"large.avi", ReadFileText(dir + "/large.avi")},
                                          {"noise.mp3", Bytes(fixture::PatternBytes(5000, 3))},
  };
  const auto console = ScanFiles(dir, files);
  QVERIFY(console->HasResults());
  // The window is the area with its right and bottom edges 1 pixel in.
  const QSize window = AreaRect().adjusted(0, 0, -1, -1).size();
  const int W = window.width();
  const int H = window.height();
  QVERIFY(W > 160 && H > 120 && H * 4 < W * 3);
  const QRect natural((W - 160) / 2, (H - 120) / 2, 160, 120);
  struct Case {
    const char* name;
    const char* sampleName;
    int sampleBytes;  // 0: not checked
    bool video;
    QRect drawn;      // where the video is drawn
  };
  const Case cases[] = {
      {"tone.wav", "Sample.wav", 0, false, {}},
      {"tone.au", "Sample.au", 0, false, {}},
      {"song.MP3", "Sample.mp3", 2097152, false, {}},
      {"tone.wma", "Sample.wma", 0, false, {}},
      {"tiny.wav", "Sample.wav", 100, false, {}},
      {"tune.mid", "Sample.mid", 0, false, {}},
      {"clip.avi", "Sample.avi", 3145728, true, natural},
      {"clip.mpg", "Sample.mpg", 0, true, natural},
      {"clip.wmv", "Sample.wmv", 0, true, natural},
      {"clip.asf", "Sample.asf", 0, true, natural},
      // 1280 x 960 into a wider window: the full height, 4 / 3 of it wide.
      {"large.avi", "Sample.avi", 0, true, QRect((W - H * 4 / 3) / 2, 0, H * 4 / 3, H)},
  };
  for (const Case& c : cases) {
    QVERIFY2(ClickFile(*console, c.name), c.name);
    CMediaViewer* viewer = Viewer<CMediaViewer>(console.get());
    QVERIFY2(viewer && viewer->isVisible(), c.name);
    QVERIFY(!Viewer<CHexViewer>(console.get()));
    QCOMPARE(viewer->geometry(), QRect(AreaRect().topLeft(), window));
    QCOMPARE(viewer->SampleName(), QString::fromLatin1(c.sampleName));
    if (c.sampleBytes) QCOMPARE(viewer->Sample().size(), qsizetype(c.sampleBytes));
    // The sample is the file's beginning.
    const std::string& content =
        std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == c.name; })->second;
    QVERIFY(viewer->Sample() == QByteArray::fromStdString(content.substr(0, size_t(viewer->Sample().size()))));
    QVERIFY(viewer->Sample().size() == qsizetype(std::min<size_t>(content.size(), c.video ? 3145728 : 2097152)));
    QMediaPlayer* player = viewer->Player();
    QVERIFY(player);
    QCOMPARE(player->error(), QMediaPlayer::NoError);
    QVERIFY2(player->mediaStatus() != QMediaPlayer::InvalidMedia && player->mediaStatus() != QMediaPlayer::LoadingMedia,
             qPrintable(QStringLiteral("%1: status %2").arg(c.name).arg(int(player->mediaStatus()))));
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    QCOMPARE(viewer->IsVideo(), c.video);
    if (!c.video) continue;
    // The video's size comes with its first frame.
    QTRY_COMPARE_WITH_TIMEOUT(viewer->VideoRect(), c.drawn, 5000);
    // Frames come: the picture of the first one is saved (the video's window is a surface of
    // its own, which a grab of the console does not hold).
    QVideoWidget* video = viewer->findChild<QVideoWidget*>();
    QVERIFY(video);
    QTRY_VERIFY_WITH_TIMEOUT(video->videoSink()->videoFrame().isValid(), 5000);
    const QImage frame = video->videoSink()->videoFrame().toImage();
    QCOMPARE(frame.size(), c.drawn.size() == QSize(160, 120) ? QSize(160, 120) : QSize(1280, 960));
    if (std::string(c.name) == "clip.avi") {
      const std::string path = m_dir + "/video-frame.png";
      QVERIFY(frame.save(QString::fromStdString(path)));
      qInfo("video frame: %s", path.c_str());
    }
  }
  // A sample the player cannot open is in the hex view.
  QVERIFY(ClickFile(*console, "noise.mp3"));
  QVERIFY(!Viewer<CMediaViewer>(console.get()));
  QVERIFY(Viewer<CHexViewer>(console.get()));
  // A console action stops the sample and closes its window.
  QVERIFY(ClickFile(*console, "tone.wav"));
  QPointer<CMediaViewer> playing = Viewer<CMediaViewer>(console.get());
  QVERIFY(playing);
  console->OnSelectAll();
  QVERIFY(!playing);
}

QTEST_MAIN(TextMediaPreviewTest)
#include "test_text_media_preview.moc"
