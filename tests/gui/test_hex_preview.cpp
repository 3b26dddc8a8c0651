// The previews under the offscreen platform: a click on a file of the console's results list,
// after a real scan of a fixture image, prepares the window of its kind and loads it with the
// loader of its class, folders and files without bytes show the hint, "Show as Hex" forces the
// hex view once; and the hex view itself: its pages compared byte for byte with the source (CD
// images in Mode 1, Mode 2 Form 1 and audio, a file embedded in its UDF file entry, a fragmented
// file with a hole, a file of more than 4 GiB), its scrolling and its picture.
#include <fcntl.h>
#include <unistd.h>

#include <QItemSelectionModel>
#include <QScrollBar>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "app/AppState.h"
#include "app/CRecoveryConsole.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/Fragments.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/AudioCd.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/PreviewSource.h"
#include "fixtures/RawCd.h"
#include "fixtures/TestPaths.h"
#include "gui/ScannedConsole.h"
#include "preview/CHexViewer.h"
#include "preview/PreviewArea.h"
#include "results/CFileListCtrl.h"
#include "results/FoundEntry.h"
#include "ui/DialogLook.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the families were asked: the kinds of the clicks and the classes of the loads. Each
// answers "not handled", so the hex view still shows the file.
struct Asked {
  std::vector<int> kinds;
  std::vector<int> classes;
};

class RecordingFamily : public PreviewFamily {
 public:
  RecordingFamily(PreviewArea& area, Asked& asked) : PreviewFamily(area), m_asked(asked) {}
  void Click(PreviewKind kind, const std::string& extension, const std::function<void()>& load) override {
    m_asked.kinds.push_back(kind);
    PreviewFamily::Click(kind, extension, load);
  }
  bool Load(PreviewClass cls, PreviewLoad&) override {
    m_asked.classes.push_back(cls);
    return false;
  }

 private:
  Asked& m_asked;
};

// Puts a recording family in the place of each family of the console's preview area.
void RecordFamilies(CRecoveryConsole& console, Asked& asked) {
  for (PreviewKind kind : {PREVIEW_KIND_ARCHIVE, PREVIEW_KIND_PICTURE, PREVIEW_KIND_DOCUMENT, PREVIEW_KIND_MEDIA,
                           PREVIEW_KIND_TABLE})
    console.Previews().ReplaceFamily(kind, std::make_unique<RecordingFamily>(console.Previews(), asked));
}

// Lists the folder that holds the entry named `name` and returns the entry.
FoundEntry ListFolderOf(CRecoveryConsole& console, const std::u16string& name) {
  FoundEntryStore& store = GetAppState().m_session.store;
  FoundEntry e;
  for (size_t i = 0; i < store.EntryCount(); ++i)
    if (store.GetEntry(i, e) && e.name == name) {
      console.m_list->ShowFolder(e.parentId);
      return e;
    }
  return {};
}

int RowNamed(CFileListCtrl& list, const QString& name) {
  for (int r = 0; r < list.Model().rowCount(); ++r)
    if (list.Model().CellText(r, FileListModel::COL_NAME) == name) return r;
  return -1;
}

// A user's click on the row's Type cell.
void ClickRow(CFileListCtrl& list, int row) {
  const QRect cell = list.visualRect(list.Model().index(row, FileListModel::COL_TYPE));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
}

CHexViewer* HexView(QWidget* console) { return dlgItem<CHexViewer>(console, CHexViewer::kWindowId); }

bool Visible(QWidget* console, int id) {
  QWidget* w = dlgItem(console, id);
  return w && w->isVisibleTo(console);
}

// Every page of `viewer` against `expected` (the bytes the pages cover, zeros after them).
void ExpectPages(CHexViewer& viewer, const Bytes& expected, const std::vector<int>& pages) {
  for (int page : pages) {
    viewer.OnVScroll(SB_THUMBPOSITION, page);
    QCOMPARE(viewer.Page(), page);
    Bytes want(CHexViewer::kPageBytes, 0);
    const uint64_t at = uint64_t(page) * CHexViewer::kPageBytes;
    for (size_t i = 0; i < want.size() && at + i < expected.size(); ++i) want[i] = expected[at + i];
    const Bytes shown(viewer.PageBytes(), viewer.PageBytes() + CHexViewer::kPageBytes);
    QVERIFY2(shown == want, qPrintable(QStringLiteral("page %1").arg(page)));
  }
}

// A session of its own over an image, as a scan of it leaves one.
struct ImageScan {
  ScanSession session;
  ImageScan(std::shared_ptr<const Bytes> image, MediaClass mediaClass, uint64_t sectors) {
    fixture::UseImageInMemory(session, std::move(image), mediaClass, sectors);
  }
  ImageScan(const std::string& path, MediaClass mediaClass, uint64_t sectors) {
    fixture::UseImageFile(session, path, mediaClass, sectors);
  }
};

FoundEntry FileEntry(uint64_t startLba, uint64_t size, uint64_t dataOffset = 0) {
  return fixture::PlainFile(startLba, size, dataOffset);
}

// The hex view of `entry` in `session`, as the hex loader makes it.
std::unique_ptr<CHexViewer> ViewOf(ScanSession& session, const FoundEntry& entry) {
  auto viewer = std::make_unique<CHexViewer>();
  viewer->Load(entry.name, DescribePreview(session, entry, PREVIEW_TAG_HEX), "", HexViewReadsRaw(entry), session);
  return viewer;
}

}  // namespace

class HexPreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_dir = fixture::MakeTempDir("hex-preview");
    GetAppState().m_rcPreview = AppRect{268, 410, 768, 538};
  }
  void cleanupTestCase() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);  // the sparse image too
  }

  void clicksPickTheViewerOfTheirKind();
  void showAsHexForcesTheHexViewOnce();
  void cdTracksShowTheirSectors_data();
  void cdTracksShowTheirSectors();
  void pagesAndScrolling();
  void filesOfEveryLayout();
  void pictureOfAPage();
  void temporaryFilesDeletedOrRetried();

 private:
  std::string m_dir;
};

void HexPreviewTest::clicksPickTheViewerOfTheirKind() {
  struct File {
    const char* name;
    int kind;  // -1: no family is asked (hex view, or the hint)
    int cls;
    bool hint;
  };
  const File files[] = {
      {"README", -1, -1, false},
      {"notes.TXT", PREVIEW_KIND_TEXT, PREVIEW_CLASS_TEXT, false},
      {"archive.ZIP", PREVIEW_KIND_ARCHIVE, PREVIEW_CLASS_ARCHIVE, false},
      {"photo.jpg", PREVIEW_KIND_PICTURE, PREVIEW_CLASS_PICTURE, false},
      {"page.html", PREVIEW_KIND_DOCUMENT, PREVIEW_CLASS_DOCUMENT, false},
      {"song.mp3", PREVIEW_KIND_MEDIA, PREVIEW_CLASS_MEDIA, false},
      {"data.csv", PREVIEW_KIND_TABLE, PREVIEW_CLASS_TABLE, false},
      {"set.bkf", PREVIEW_KIND_BACKUP, PREVIEW_CLASS_BACKUP, false},
      {"letter.rtf", PREVIEW_KIND_RTF, PREVIEW_CLASS_RTF, false},
      {"manual.pdf", PREVIEW_KIND_PDF, PREVIEW_CLASS_DOCUMENT, false},
      {"empty.txt", -1, -1, true},
      {"sub", -1, -1, true},
      {"link.txt", -1, -1, true},  // a symbolic link: no bytes on the disc
  };
  const std::string src = m_dir + "/kinds";
  std::vector<std::pair<std::string, std::string>> content;
  for (const File& f : files) {
    const std::string name = f.name;
    if (name == "sub") content.emplace_back("sub/inner.bin", "inner");
    else if (name == "empty.txt") content.emplace_back(name, "");
    else if (name != "link.txt") content.emplace_back(name, std::string(300, name[0]) + name);
  }
  fixture::MakeFolder(src, content);
  std::filesystem::create_symlink("notes.TXT", src + "/link.txt");
  fixture::IsoOptions options;
  options.rockRidge = true;
  fixture::MakeIso(src, m_dir + "/kinds.iso", options);

  fixture::ScannedConsole console(m_dir + "/kinds.iso");
  QVERIFY(console.HasResults());
  Asked asked;
  RecordFamilies(console, asked);
  ListFolderOf(console, u"README");
  CFileListCtrl& list = *console.m_list;
  for (const File& f : files) {
    const QString name = QString::fromUtf8(f.name);
    const int row = RowNamed(list, name);
    QVERIFY2(row >= 0, f.name);
    asked = {};
    ClickRow(list, row);
    QVERIFY2(list.selectionModel()->isRowSelected(row, {}), f.name);
    QCOMPARE(asked.kinds, f.kind < 0 ? std::vector<int>{} : std::vector<int>{f.kind});
    QCOMPARE(asked.classes, f.cls < 0 ? std::vector<int>{} : std::vector<int>{f.cls});
    QCOMPARE(Visible(&console, IDC_CON_PREVIEW_HINT), f.hint);
    CHexViewer* hex = HexView(&console);
    QCOMPARE(hex != nullptr, !f.hint);
    if (!hex) continue;
    // Every file the families did not show is in the hex view, from its first byte.
    const std::string bytes = std::string(300, f.name[0]) + f.name;
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(hex->PageBytes()), 256), QByteArray(bytes.data(), 256));
    QCOMPARE(hex->LastPage(), 1);
    QVERIFY(hex->isVisible());
    const AppRect& area = GetAppState().m_rcPreview;
    QCOMPARE(hex->geometry(), QRect(area.left, area.top, area.right - area.left - 1, area.bottom - area.top - 1));
  }
  // A click beside the rows does nothing; a console action closes the preview and shows the hint.
  const int readme = RowNamed(list, QStringLiteral("README"));
  ClickRow(list, readme);
  QVERIFY(HexView(&console));
  const QRect lastRow = list.visualRect(list.Model().index(list.Model().rowCount() - 1, FileListModel::COL_TYPE));
  QVERIFY(lastRow.bottom() + 5 < list.viewport()->height());
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(lastRow.center().x(), lastRow.bottom() + 5));
  QVERIFY(HexView(&console));
  QVERIFY(GetAppState().m_bHexPreview);
  // A row that is not selected does nothing either: the open view stays.
  const int photo = RowNamed(list, QStringLiteral("photo.jpg"));
  QVERIFY(!list.selectionModel()->isRowSelected(photo, {}));
  asked = {};
  console.OnClickFileList(photo);
  QVERIFY(asked.kinds.empty());
  QVERIFY(HexView(&console));
  console.OnSelectAll();
  QVERIFY(!HexView(&console));
  QVERIFY(!GetAppState().m_bHexPreview);
  QVERIFY(Visible(&console, IDC_CON_PREVIEW_HINT));
  QVERIFY(Visible(&console, IDC_CON_PREVIEW_PICTURE));
}

void HexPreviewTest::showAsHexForcesTheHexViewOnce() {
  const std::string src = m_dir + "/zips";
  fixture::MakeFolder(src, {{"one.zip", std::string(600, 'a')}, {"two.zip", std::string(700, 'b')}});
  fixture::MakeIso(src, m_dir + "/zips.iso", fixture::IsoOptions{});
  fixture::ScannedConsole console(m_dir + "/zips.iso");
  QVERIFY(console.HasResults());
  Asked asked;
  RecordFamilies(console, asked);
  ListFolderOf(console, u"ONE.ZIP");
  CFileListCtrl& list = *console.m_list;
  const int one = RowNamed(list, QStringLiteral("ONE.ZIP"));
  const int two = RowNamed(list, QStringLiteral("TWO.ZIP"));
  QVERIFY(one >= 0 && two >= 0);
  ClickRow(list, one);
  QCOMPARE(asked.classes, std::vector<int>{PREVIEW_CLASS_ARCHIVE});
  // "Show as Hex": the listing's loader is not asked, the hex view shows the archive.
  asked = {};
  list.OnShowAsHex();
  QVERIFY(asked.classes.empty());
  CHexViewer* hex = HexView(&console);
  QVERIFY(hex);
  QCOMPARE(hex->PageBytes()[0], uint8_t('a'));
  QCOMPARE(GetAppState().m_bKeepHexView, 0);
  // The next click shows the listing's loader again.
  ClickRow(list, two);
  QCOMPARE(asked.classes, std::vector<int>{PREVIEW_CLASS_ARCHIVE});
  QCOMPARE(HexView(&console)->PageBytes()[0], uint8_t('b'));
}

void HexPreviewTest::cdTracksShowTheirSectors_data() {
  QTest::addColumn<int>("layout");  // 0 Mode 1, 1 Mode 2 Form 1, 2 audio
  QTest::newRow("Mode 1") << 0;
  QTest::newRow("Mode 2 Form 1") << 1;
  QTest::newRow("audio") << 2;
}

// Scanned as a disc in a drive: a data file's bytes in Mode 1, the whole raw sectors of a Mode 2
// track and of an audio track.
void HexPreviewTest::cdTracksShowTheirSectors() {
  QFETCH(int, layout);
  const std::string dir = fixture::MakeTempDir("cd-track");
  std::string image;
  std::u16string name;
  Bytes expected;
  if (layout < 2) {
    const Bytes content = fixture::PatternBytes(5000, 31);
    fixture::MakeFolder(dir + "/src", {});
    fixture::WriteFileBytes(dir + "/src/data.bin", content);
    fixture::MakeIso(dir + "/src", dir + "/plain.iso", fixture::IsoOptions{});
    const fixture::RawForm form = layout == 0 ? fixture::RawForm::Mode1 : fixture::RawForm::Mode2Form1;
    fixture::WriteFileBytes(dir + "/raw.img", fixture::WrapRawCd(fixture::ReadFileBytes(dir + "/plain.iso"), {{form, 0}}));
    image = dir + "/raw.img";
    name = u"DATA.BIN";
    expected = content;
  } else {
    const std::string wav = fixture::MakeSoxWav(dir + "/tone.wav", 20, 440);
    image = fixture::MakeAudioCd(dir, {{wav, "Tone", ""}}).description;
    expected = fixture::WavSamples(wav);
  }
  fixture::ScannedConsole console(image);
  QVERIFY(console.HasResults());
  FoundEntry entry;
  if (layout == 2) {
    FoundEntryStore& store = GetAppState().m_session.store;
    for (size_t i = 0; i < store.EntryCount(); ++i)
      if (store.GetEntry(i, entry) && (entry.attributes & ATTR_AUDIO_TRACK)) break;
    QVERIFY(entry.attributes & ATTR_AUDIO_TRACK);
    name = entry.name;
    console.m_list->ShowFolder(entry.parentId);
  } else {
    entry = ListFolderOf(console, name);
    if (layout == 1) {
      // The raw sectors of the file, from its first sector on.
      const Bytes raw = fixture::ReadFileBytes(image);
      const uint64_t sectors = (expected.size() + 2047) / 2048;
      expected.assign(raw.begin() + long(entry.startLba * 2352), raw.begin() + long((entry.startLba + sectors) * 2352));
    }
  }
  QCOMPARE(entry.sectorMode > MODE_1, layout > 0);
  const int row = RowNamed(*console.m_list, QString::fromStdU16String(name));
  QVERIFY(row >= 0);
  ClickRow(*console.m_list, row);
  CHexViewer* hex = HexView(&console);
  QVERIFY(hex);
  QCOMPARE(hex->Raw(), layout > 0);
  const int last = int((expected.size() + 255) / 256) - 1;
  QCOMPARE(hex->LastPage(), last);
  ExpectPages(*hex, expected, {0, 1, 9, last - 1, last});
}

void HexPreviewTest::pagesAndScrolling() {
  const auto image = std::make_shared<const Bytes>(fixture::PatternBytes(16 * 2048, 3));
  ImageScan scan(image, MEDIA_DVD, 16);
  struct Case {
    const char* name;
    uint64_t size;
    int lastPage;
  };
  const Case cases[] = {{"256 bytes", 256, 0}, {"257 bytes", 257, 1}, {"empty", 0, 0}, {"4,097 bytes", 4097, 16}};
  for (const Case& c : cases) {
    auto viewer = ViewOf(scan.session, FileEntry(2, c.size, 100));
    QVERIFY2(viewer->LastPage() == c.lastPage, c.name);
    QCOMPARE(viewer->ScrollBar()->maximum(), c.lastPage);
    QCOMPARE(viewer->ScrollBar()->isEnabled(), c.lastPage > 0);
    QCOMPARE(viewer->objectName(), QStringLiteral("8993"));
    QCOMPARE(viewer->ScrollBar()->objectName(), QStringLiteral("8994"));
  }
  // A file that starts 100 bytes into its block shows its own first byte first; pages that
  // straddle two sectors show both.
  auto viewer = ViewOf(scan.session, FileEntry(2, 4097, 100));
  const Bytes file(image->begin() + 2 * 2048 + 100, image->begin() + 2 * 2048 + 100 + 4097);
  ExpectPages(*viewer, file, {0, 7, 8, 16});
  // The scroll requests, from page 3.
  struct Scroll {
    int request;
    int thumb;
    int page;
  };
  const Scroll scrolls[] = {{SB_LINEDOWN, 0, 4}, {SB_PAGEDOWN, 0, 4}, {SB_LINEUP, 0, 2},     {SB_PAGEUP, 0, 2},
                            {SB_TOP, 0, 0},      {SB_BOTTOM, 0, 16},  {SB_THUMBTRACK, 9, 9}, {SB_ENDSCROLL, 0, 3}};
  for (const Scroll& s : scrolls) {
    viewer->OnVScroll(SB_THUMBPOSITION, 3);
    viewer->OnVScroll(s.request, s.thumb);
    QCOMPARE(viewer->Page(), s.page);
    QCOMPARE(viewer->ScrollBar()->value(), s.page);
  }
  // At the ends the page stays; the bar's own buttons and keys go through the same requests.
  viewer->OnVScroll(SB_TOP);
  viewer->OnVScroll(SB_LINEUP);
  QCOMPARE(viewer->Page(), 0);
  viewer->OnVScroll(SB_BOTTOM);
  viewer->OnVScroll(SB_LINEDOWN);
  QCOMPARE(viewer->Page(), 16);
  viewer->ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  QCOMPARE(viewer->Page(), 0);
  viewer->ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  QCOMPARE(viewer->Page(), 1);
  QCOMPARE(viewer->ScrollBar()->value(), 1);
  ExpectPages(*viewer, file, {1});
  viewer->Unload();
  QVERIFY(!viewer->ScrollBar());
}

void HexPreviewTest::filesOfEveryLayout() {
  // A UDF File Entry (ECMA-167 4/14.9) whose data of 600 bytes is embedded after 20 bytes of
  // extended attributes, on a DVD image.
  Bytes sectors = fixture::PatternBytes(8 * 2048, 41);
  uint8_t* fe = sectors.data() + 5 * 2048;
  fe[0] = 0x05, fe[1] = 0x01, fe[27] = 5;
  const uint32_t ea = 20, ad = 600;
  for (int k = 0; k < 4; ++k) fe[168 + k] = uint8_t(ea >> (8 * k)), fe[172 + k] = uint8_t(ad >> (8 * k));
  const Bytes embeddedData(fe + 176 + ea, fe + 176 + ea + ad);
  {
    ImageScan scan(std::make_shared<const Bytes>(sectors), MEDIA_DVD, 8);
    FoundEntry e = FileEntry(5, ad);
    e.embeddedData = 1;
    auto viewer = ViewOf(scan.session, e);
    QCOMPARE(viewer->LastPage(), 2);
    ExpectPages(*viewer, embeddedData, {0, 1, 2});
  }
  // A fragmented file: 3,000 bytes from sector 3, a hole of 1,000 bytes, 500 bytes from byte 100
  // of sector 6.
  {
    ImageScan scan(std::make_shared<const Bytes>(sectors), MEDIA_DVD, 8);
    FragmentList pieces;
    pieces.startLba = 3;
    pieces.Add({3, 0, 3000, false});
    pieces.Add({0, 0, 1000, true});
    pieces.Add({6, 100, 500, false});
    FoundEntry e = FileEntry(3, 4500);
    e.fragmented = scan.session.fragments.Add(pieces);
    Bytes expected(sectors.begin() + 3 * 2048, sectors.begin() + 3 * 2048 + 3000);
    expected.resize(4000, 0);
    expected.insert(expected.end(), sectors.begin() + 6 * 2048 + 100, sectors.begin() + 6 * 2048 + 600);
    auto viewer = ViewOf(scan.session, e);
    QCOMPARE(viewer->LastPage(), 17);
    ExpectPages(*viewer, expected, {0, 11, 12, 15, 16, 17});
  }
  // A Mode 2 Form 1 file of a raw CD image shows its raw sectors; an audio track of a CD-DA
  // image its samples at LBA x 2,352.
  {
    const Bytes raw = fixture::WrapRawCd(sectors, {{fixture::RawForm::Mode2Form1, 0}});
    ImageScan scan(std::make_shared<const Bytes>(raw), MEDIA_CD, 8);
    FoundEntry e = FileEntry(2, 3000);
    e.sectorMode = MODE_2_FORM_1;
    auto viewer = ViewOf(scan.session, e);
    QVERIFY(viewer->Raw());
    ExpectPages(*viewer, Bytes(raw.begin() + 2 * 2352, raw.begin() + 4 * 2352), {0, 9, 18});
    FoundEntry track = FileEntry(1, 3 * 2352);
    track.attributes = ATTR_AUDIO_TRACK;
    track.sectorMode = MODE_AUDIO;
    auto audio = ViewOf(scan.session, track);
    ExpectPages(*audio, Bytes(raw.begin() + 2352, raw.begin() + 4 * 2352), {0, 10, 27});
  }
  // More than 4 GiB: the pages near the end and across the 4 GiB mark, from a sparse image.
  {
    const uint64_t sectorsTotal = (uint64_t{1} << 21) + 64;
    const std::string path = m_dir + "/large.iso";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::ftruncate(fd, off_t(sectorsTotal * 2048)), 0);
    const uint64_t tailStart = (uint64_t{1} << 32) - 8 * 2048;
    const Bytes tail = fixture::PatternBytes(72 * 2048, 43);
    QCOMPARE(::pwrite(fd, tail.data(), tail.size(), off_t(tailStart)), ssize_t(tail.size()));
    ::close(fd);
    ImageScan scan(path, MEDIA_DVD, sectorsTotal);
    const uint64_t size = (uint64_t{1} << 32) + 60 * 2048 + 77;
    auto viewer = ViewOf(scan.session, FileEntry(0, size));
    const int last = int(size / 256);
    QCOMPARE(viewer->LastPage(), last);
    Bytes expected(size_t(size - tailStart), 0);
    std::copy(tail.begin(), tail.begin() + long(expected.size()), expected.begin());
    // Pages counted from the tail's start: those of the file are the same bytes.
    const int first = int(tailStart / 256);
    for (int page : {first, int((uint64_t{1} << 32) / 256) - 1, int((uint64_t{1} << 32) / 256), last}) {
      viewer->OnVScroll(SB_THUMBPOSITION, page);
      const size_t at = size_t(uint64_t(page) * 256 - tailStart);
      Bytes want(256, 0);
      for (size_t i = 0; i < 256 && at + i < expected.size(); ++i) want[i] = expected[at + i];
      QVERIFY2(Bytes(viewer->PageBytes(), viewer->PageBytes() + 256) == want, qPrintable(QString::number(page)));
    }
  }
}

void HexPreviewTest::pictureOfAPage() {
  Bytes sectors(2048);
  for (size_t i = 0; i < sectors.size(); ++i) sectors[i] = uint8_t(i);
  const char text[] = "Quillon hex view: 0123456789 ABCDEF abcdef";
  std::copy(text, text + sizeof text - 1, sectors.begin() + 0x60);
  ImageScan scan(std::make_shared<const Bytes>(sectors), MEDIA_DVD, 1);
  QWidget host;
  host.resize(780, 560);
  GetLook().previewParent = &host;
  auto viewer = std::make_unique<CHexViewer>(&host);
  FoundEntry e = FileEntry(0, 2048);
  viewer->Load(e.name, DescribePreview(scan.session, e, PREVIEW_TAG_HEX), "", false, scan.session);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));
  const QImage picture = viewer->grab().toImage();
  const std::string out = fixture::MakeTempDir("hex-picture") + "/hex-view.png";
  QVERIFY(picture.save(QString::fromStdString(out)));
  qInfo("hex view picture: %s", out.c_str());
  // The rules, the blue offsets and the black bytes lie where the page's layout puts them.
  QCOMPARE(picture.pixelColor(200, 18), QColor(Qt::black));
  QCOMPARE(picture.pixelColor(75, 60), QColor(Qt::black));
  QCOMPARE(picture.pixelColor(372, 60), QColor(Qt::black));
  // Ink of a colour: the darkest pixels of a region are blue, or grey to black.
  auto inks = [&](QRect r, bool blue) {
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (blue ? c.blue() > 200 && c.red() < 100 : c.red() < 100 && std::abs(c.red() - c.blue()) < 30) return true;
      }
    return false;
  };
  QVERIFY(inks(QRect(3, 22, 70, 10), true));
  QVERIFY(inks(QRect(80, 22, 280, 10), false));
  QVERIFY(!inks(QRect(80, 22, 280, 10), true));
  QVERIFY(inks(QRect(375, 22 + 12 * 6, 100, 10), false));
  GetLook().previewParent = nullptr;
}

// A preview's temporary file: deleted at once when it can be (one already gone counts as
// deleted); else kept as the pending path, which the console deletes on a later event.
void HexPreviewTest::temporaryFilesDeletedOrRetried() {
  AppState& app = GetAppState();
  const std::string dir = fixture::MakeTempDir("preview-temp");
  const std::string file = dir + "/sample.bin";
  fixture::WriteFileBytes(file, Bytes(10, 1));
  QVERIFY(PreviewArea::DeleteTempFile(file));
  QVERIFY(!std::filesystem::exists(file));
  QVERIFY(PreviewArea::DeleteTempFile(file));
  QCOMPARE(app.m_bTempCopyDeleted, 1);
  // A path that cannot be unlinked (a folder holding a file) stays pending.
  const std::string stuck = dir + "/stuck";
  fixture::MakeFolder(stuck, {{"inside", "x"}});
  QVERIFY(!PreviewArea::DeleteTempFile(stuck));
  QCOMPARE(app.m_bTempCopyDeleted, 0);
  QCOMPARE(app.m_strPendingTempFile, stuck);
  // Once it can be deleted, the console's next event deletes it.
  std::filesystem::remove_all(stuck);
  fixture::WriteFileBytes(stuck, Bytes(10, 2));
  fixture::MakeFolder(dir + "/src", {{"a.txt", "a"}});
  fixture::MakeIso(dir + "/src", dir + "/one.iso", fixture::IsoOptions{});
  {
    fixture::ScannedConsole console(dir + "/one.iso");
    console.show();
    QTest::keyClick(&console, Qt::Key_Shift);
    QTRY_COMPARE(app.m_bTempCopyDeleted, 1);
  }
  QVERIFY(!std::filesystem::exists(stuck));
  QVERIFY(app.m_strPendingTempFile.empty());
}

QTEST_MAIN(HexPreviewTest)
#include "test_hex_preview.moc"
