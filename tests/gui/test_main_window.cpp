// The main window under the offscreen platform: the drive list over emulated drives (the rows
// and the Disc/Drive Information of each medium), Continue against the medium's size, the tabs
// with and without Surface Scan, the Resume tab with the program's own files (both kinds,
// another kind, bytes of no footer, a file shorter than a footer, an aborted image, lying
// lengths) and what it says of a file it cannot resume from, the no-medium notice, the Surface Scan
// question, the free-space message, and the system close that ends without the log question.
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>

#include "app/AppState.h"
#include "app/CAskforSaveLog.h"
#include "app/CMorwindQuillonDlg.h"
#include "base/StringTable.h"
#include "disc/DiscImageFile.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "fixtures/AudioCd.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/TestPaths.h"
#include "platform/MachineValues.h"
#include "platform/Profile.h"
#include "save/ResumeSource.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/CXColorListCtrl.h"
#include "ui/CXTabCtrl.h"
#include "gui/RoadUser.h"

namespace {

// Answers every message box that opens with the next scripted answer (IDOK when none is left),
// and notes its text; notes a save-log question and answers it "Ask Me later".
class BoxAnswerer {
 public:
  BoxAnswerer() {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start();
  }
  void Answer(int id) { m_answers.push_back(id); }
  QStringList texts;
  int saveLogQuestions = 0;

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    if (auto* box = qobject_cast<CMessageBoxDlg*>(modal)) {
      texts << road::BoxText(box);
      int id = IDOK;
      if (!m_answers.empty()) {
        id = m_answers.front();
        m_answers.pop_front();
      }
      if (auto* b = dlgItem<QPushButton>(box, id); b && b->isVisible()) b->click();
      else if (auto* ok = dlgItem<QPushButton>(box, IDOK); ok && ok->isVisible()) ok->click();
      else box->done(IDNO);
    } else if (auto* ask = qobject_cast<CAskforSaveLog*>(modal)) {
      ++saveLogQuestions;
      ask->done(IDCANCEL);
    }
  }
  QTimer m_timer;
  std::deque<int> m_answers;
};

// The main window with the file dialogs answered by the test.
class TestDlg : public CMorwindQuillonDlg {
 public:
  QString resumeFile;
  QString imageFile;
  int imageDialogs = 0;
  QString lastDefaultName;

 protected:
  QString ChooseResumeFile() override { return resumeFile; }
  QString ChooseImageFile(const QString& defaultName) override {
    ++imageDialogs;
    lastDefaultName = defaultName;
    return imageFile;
  }
};

QString Cell(QTableWidget* list, int row, int column) {
  QTableWidgetItem* item = list->item(row, column);
  return item ? item->text() : QString();
}

QString LabelText(QWidget* dlg, int id) {
  auto* l = dlgItem<QLabel>(dlg, id);
  return l ? l->text() : QStringLiteral("<none>");
}

bool Visible(QWidget* dlg, int id) {
  QWidget* w = dlgItem(dlg, id);
  return w && w->isVisible();
}

// A synthetic drive record with a medium of `bytes` bytes.
DriveInfo SizedDrive(uint8_t index, uint64_t bytes, MediaClass mediaClass = MEDIA_DVD) {
  DriveInfo d = fixture::DataDiscDrive(static_cast<uint32_t>((bytes + 2047) / 2048), mediaClass);
  d.driveIndex = index;
  d.driveLetter = static_cast<char16_t>(u'D' + index);
  d.sizeBytes = bytes;
  SetText(d.sessionList.front().volumeLabel, "DISC");
  SetText(d.sessionList.front().fileSystemName, "ISO 9660");
  return d;
}

// An enumerator that lists copies of the given records.
CMorwindQuillonDlg::DriveEnumerator Listing(std::vector<DriveInfo> drives) {
  auto shared = std::make_shared<std::vector<DriveInfo>>(std::move(drives));
  return [shared](DriveList& list) {
    for (const DriveInfo& d : *shared) {
      DriveInfo copy = d;
      list.drives.push_back(std::move(copy));
      ++list.driveCount;
      if (d.sizeKnown) ++list.sizedCount;
    }
  };
}

QString ShotDir() {
  static const QString dir = QString::fromStdString(fixture::MakeTempDir("main-window-shots"));
  return dir;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void emulatedDrivesAreListedWithTheirMedia();
  void continueNeedsMoreThan2048Bytes();
  void threeTabsWithoutSurfaceScan();
  void noMediumOpensTheResumeTabWithItsNotice();
  void resumeTabClassifiesTheChosenFile();
  void missingScanPathIsCheckedQuietly();
  void resumeOfALyingImageStartsNothing();
  void surfaceScanQuestion();
  void imageCreationChecksTheFreeSpace();
  void systemCloseEndsWithoutTheLogQuestion();

 private:
  std::string m_dir;
  std::string m_iso;
  uint32_t m_isoSectors = 0;
};

void MainWindowTest::initTestCase() {
  m_dir = fixture::MakeTempDir("main-window");
  road::UseScratchHome(m_dir);
  // Tips of the day off: the first tick of a main window shows no tip over it in these tests.
  profile::Write(profile::kTipStartUp, 1);
  fixture::MakeFolder(m_dir + "/src", {{"readme.txt", "hello\n"}, {"docs/a.txt", "a"}, {"docs/b.txt", "bb"}});
  fixture::IsoOptions options;
  options.joliet = true;
  options.volumeId = "SAMPLE_DISC";
  m_iso = m_dir + "/disc.iso";
  m_isoSectors = fixture::MakeIso(m_dir + "/src", m_iso, options).lengthSectors;
}

void MainWindowTest::init() {
  AppState& app = GetAppState();
  app.m_nCurrentTab = TAB_MEDIA_RECOVERY;
  app.m_session.m_nScanKind = 0;
  app.m_session.m_strResumePath.clear();
  app.m_session.m_pDriveList.reset();
  profile::Write(profile::kSetRaw, 1);
  RequestNextWindow(NextWindow::None);
}

void MainWindowTest::cleanup() { CMorwindQuillonDlg::SetDriveEnumerator({}); }

void MainWindowTest::emulatedDrivesAreListedWithTheirMedia() {
  using fixture::DriveDescription;
  const std::string blank = m_dir + "/blank.img";
  fixture::WriteFileBytes(blank, std::vector<uint8_t>(2048, 0));
  std::vector<std::string> paths = {
      DriveDescription(m_iso).Profiles(0x09, {0x09, 0x08}).WriteTo(m_dir + "/cdr.json"),
      DriveDescription(m_iso).MediaClass("dvd").Profiles(0x1A, {0x1A, 0x10}).Disc(DISC_FINALISED, 3, true)
          .WriteTo(m_dir + "/dvdrw.json"),
      DriveDescription(m_iso).MediaClass("bd").Profiles(0x41, {0x41, 0x40}).WriteTo(m_dir + "/bdr.json"),
      DriveDescription(blank).Profiles(0x09, {0x09, 0x08}).Disc(DISC_EMPTY, 0).Capacity(0).NoSessions()
          .WriteTo(m_dir + "/blank.json"),
  };
  bool audio = fixture::ToolAvailable("sox");
  if (audio) {
    const std::string wav = fixture::MakeSoxWav(m_dir + "/t1.wav", 150, 440);
    paths.push_back(fixture::MakeAudioCd(fixture::MakeTempDir("audio-cd"), {{wav, "One", "Someone"}}).description);
  }
  QString env;
  for (const std::string& p : paths) env += (env.isEmpty() ? "" : ":") + QString::fromStdString(p);
  qputenv("QUILLON_EMULATED_DRIVES", env.toUtf8());
  const std::string sys = fixture::MakeTempDir("no-sys");  // no real drive is looked at
  CMorwindQuillonDlg::SetDriveEnumerator([sys](DriveList& list) { EnumerateOpticalDrives(list, sys, sys + "/dev"); });

  TestDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QTableWidget* list = dlg.m_driveList;
  QCOMPARE(list->columnCount(), 7);
  const char* heads[] = {"Disc No.", "Drive", "File System", "Media Type", "Disc Type", "Size (Bytes)", "Size (Blocks)"};
  const int widths[] = {54, 100, 90, 72, 94, 78, 74};
  for (int c = 0; c < 7; ++c) {
    QCOMPARE(list->horizontalHeaderItem(c)->text(), QString::fromLatin1(heads[c]));
    QCOMPARE(list->columnWidth(c), widths[c]);
  }
  const QString isoBytes = QString::number(uint64_t{m_isoSectors} * 2048);
  struct Row {
    const char* drive;
    const char* fileSystem;
    const char* media;
    QString bytes;
  };
  std::vector<Row> rows = {
      {"D:(SAMPLE_DISC)", "ISO 9660+Joliet", "CD-R", isoBytes},
      {"E:(SAMPLE_DISC)", "ISO 9660+Joliet", "DVD+RW", isoBytes},
      {"F:(SAMPLE_DISC)", "ISO 9660+Joliet", "BD-R", isoBytes},
      {"Blank Media", "Unrecognized", "CD-R", QString()},
  };
  QCOMPARE(list->rowCount(), int(paths.size()));
  for (int r = 0; r < int(rows.size()); ++r) {
    QCOMPARE(Cell(list, r, 0), QString::number(r));
    QCOMPARE(Cell(list, r, 1), QString::fromLatin1(rows[r].drive));
    QCOMPARE(Cell(list, r, 2), QString::fromLatin1(rows[r].fileSystem));
    QCOMPARE(Cell(list, r, 3), QString::fromLatin1(rows[r].media));
    if (!rows[r].bytes.isEmpty()) QCOMPARE(Cell(list, r, 5), rows[r].bytes);
    QVERIFY2(!list->item(r, 1)->toolTip().isEmpty(), "the device path is the drive's tooltip");
  }
  if (audio) {
    QCOMPARE(Cell(list, 4, 1), QStringLiteral("H:(Audio CD)"));
    QCOMPARE(Cell(list, 4, 3), QStringLiteral("CD-ROM"));
  }

  // The first row is selected and shown; the DVD+RW's information and capability boxes.
  QCOMPARE(LabelText(&dlg, IDC_MAIN_MEDIA_STATE), QStringLiteral("Finalised"));
  QVERIFY(dlg.m_btnContinue->IsButtonEnabled());
  list->selectRow(1);
  QCOMPARE(LabelText(&dlg, IDC_MAIN_ERASABLE), QStringLiteral("Yes"));
  QCOMPARE(LabelText(&dlg, IDC_MAIN_BOOTABLE), QStringLiteral("No"));
  QCOMPARE(LabelText(&dlg, IDC_MAIN_SESSIONS), QStringLiteral("1"));
  QCOMPARE(LabelText(&dlg, IDC_MAIN_TRACKS), QStringLiteral("1"));
  QCOMPARE(LabelText(&dlg, IDC_MAIN_VENDOR), QStringLiteral("QUILLON "));
  const DriveInfo& dvd = GetAppState().m_session.m_pDriveList->drives[1];
  for (int i = 0; i < 10; ++i) {
    const int cap = kCapabilityOfBox[i];
    QCOMPARE(dlgItem<QCheckBox>(&dlg, kReadCapabilityBoxes[i])->checkState(),
             dvd.canRead[cap] ? Qt::PartiallyChecked : Qt::Unchecked);
    QCOMPARE(dlgItem<QCheckBox>(&dlg, kWriteCapabilityBoxes[i])->checkState(),
             dvd.canWrite[cap] ? Qt::PartiallyChecked : Qt::Unchecked);
  }
  QVERIFY(dlgItem<QCheckBox>(&dlg, kReadCapabilityBoxes[0])->checkState() == Qt::PartiallyChecked);
  // The blank disc's row: a medium of one sector cannot be continued.
  list->selectRow(3);
  QCOMPARE(LabelText(&dlg, IDC_MAIN_MEDIA_STATE), QStringLiteral("Empty"));
  QVERIFY(!dlg.m_btnContinue->IsButtonEnabled());
  QVERIFY(!dlg.m_bContinueAllowed);

  // Pictures of every tab.
  for (int tab = 0; tab < 4; ++tab) {
    dlg.m_tabs->setCurrentIndex(tab);
    QCOMPARE(GetAppState().m_nCurrentTab, tab);
    QVERIFY(dlg.grab().save(ShotDir() + QStringLiteral("/main_tab%1.png").arg(tab)));
  }
  qunsetenv("QUILLON_EMULATED_DRIVES");
  qInfo("pictures in %s", qPrintable(ShotDir()));
}

void MainWindowTest::continueNeedsMoreThan2048Bytes() {
  CMorwindQuillonDlg::SetDriveEnumerator(
      Listing({SizedDrive(0, 2048), SizedDrive(1, 2049), SizedDrive(2, 5ull << 30)}));
  TestDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QCOMPARE(dlg.m_driveList->rowCount(), 3);
  QCOMPARE(Cell(dlg.m_driveList, 2, 5), QStringLiteral("5368709120"));
  dlg.m_driveList->selectRow(0);
  QVERIFY(!dlg.m_btnContinue->IsButtonEnabled());
  dlg.m_driveList->selectRow(1);
  QVERIFY(dlg.m_btnContinue->IsButtonEnabled());
  dlg.m_driveList->selectRow(0);
  QVERIFY(!dlg.m_btnContinue->IsButtonEnabled());
  dlg.m_driveList->selectRow(2);
  QVERIFY(dlg.m_btnContinue->IsButtonEnabled());

  // Continue with the 5 GiB disc: a file-system scan of that drive in the console.
  BoxAnswerer boxes;
  dlg.ContinueRecovery();
  QCOMPARE(boxes.texts, QStringList());
  QCOMPARE(dlg.result(), int(IDOK));
  QCOMPARE(PendingNextWindow(), NextWindow::Console);
  QCOMPARE(GetAppState().m_session.m_nScanKind, int(SCAN_FILESYSTEM));
  QVERIFY(GetAppState().m_session.m_pDriveList->selectedDrive);
  QCOMPARE(GetAppState().m_session.m_pDriveList->selectedDrive->sizeBytes, 5ull << 30);
}

void MainWindowTest::threeTabsWithoutSurfaceScan() {
  CMorwindQuillonDlg::SetDriveEnumerator(Listing({SizedDrive(0, 1 << 20)}));
  profile::Write(profile::kSetRaw, 0);
  GetAppState().m_nCurrentTab = TAB_SURFACE_SCAN;  // left by an earlier window
  TestDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QCOMPARE(dlg.m_tabs->count(), 3);
  QCOMPARE(dlg.m_tabs->tabText(2), QStringLiteral(" Resume Recovery"));
  QCOMPARE(GetAppState().m_nCurrentTab, int(TAB_MEDIA_RECOVERY));
  QCOMPARE(dlg.m_tabs->currentIndex(), 0);
  QCOMPARE(LabelText(&dlg, IDC_MAIN_TASK_TITLE), QStringLiteral("Optical Media Recovery"));
  QCOMPARE(dlg.windowTitle(), QStringLiteral("Morwind Quillon CD DVD Data Recovery"));

  profile::Write(profile::kSetRaw, 1);
  TestDlg four;
  four.show();
  QCOMPARE(four.m_tabs->count(), 4);
  four.m_tabs->setCurrentIndex(2);
  QCOMPARE(LabelText(&four, IDC_MAIN_TASK_TITLE), QStringLiteral("Select Image/Scan File"));
  QVERIFY(Visible(&four, IDC_MAIN_PATH));
  QVERIFY(!Visible(&four, IDC_MAIN_DRIVE_LIST));
  QVERIFY2(!Visible(&four, IDC_MAIN_NO_MEDIA), "a medium is there");
}

void MainWindowTest::noMediumOpensTheResumeTabWithItsNotice() {
  DriveInfo noMedium;
  SetText(noMedium.vendor, "QUILLON");
  CMorwindQuillonDlg::SetDriveEnumerator(Listing({noMedium}));
  TestDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QCOMPARE(GetAppState().m_nCurrentTab, int(TAB_RESUME_RECOVERY));
  QCOMPARE(dlg.m_tabs->currentIndex(), 2);
  QVERIFY(Visible(&dlg, IDC_MAIN_NO_MEDIA));
  QCOMPARE(LabelText(&dlg, IDC_MAIN_NO_MEDIA),
           QStringLiteral("No optical media found. Please select optical media image to continue recovery."));
  // The whole notice shows: one line of bold text that its static holds (in Liberation Sans,
  // this platform's Arial, at the described 16 pixels).
  auto* notice = dlgItem<QLabel>(&dlg, IDC_MAIN_NO_MEDIA);
  QVERIFY(notice->font().bold());
  QVERIFY(QFontMetrics(notice->font()).horizontalAdvance(notice->text()) <= notice->contentsRect().width());
  QVERIFY(notice->heightForWidth(notice->width()) <= notice->height());
  if (QFontInfo(notice->font()).family() == QStringLiteral("Liberation Sans")) QCOMPARE(notice->font().pixelSize(), 16);
  QVERIFY(!Visible(&dlg, IDC_MAIN_DRIVE_LIST));
  QVERIFY(!Visible(&dlg, IDC_MAIN_PARTIAL_WARNING));  // no file chosen: nothing said about one
  QVERIFY(!dlg.m_btnContinue->IsButtonEnabled());
  QVERIFY(dlg.grab().save(ShotDir() + "/main_no_medium.png"));
  // A drive tab refreshes and comes straight back.
  dlg.m_tabs->setCurrentIndex(0);
  QCOMPARE(dlg.m_tabs->currentIndex(), 2);
}

void MainWindowTest::resumeTabClassifiesTheChosenFile() {
  CMorwindQuillonDlg::SetDriveEnumerator(Listing({SizedDrive(0, 1 << 20)}));
  const std::string dir = fixture::MakeTempDir("resume-files");
  // A disc image (kind 8) of the ISO, an aborted one, a scan-information footer (kind 11),
  // another kind and a file shorter than a footer.
  const DriveInfo drive = fixture::DataDiscDrive(m_isoSectors, MEDIA_DVD);
  fixture::WrapOwnImage(m_iso, dir + "/disc.img", drive);
  fixture::OwnImageOptions aborted;
  aborted.aborted = true;
  fixture::WrapOwnImage(m_iso, dir + "/part.IMG", drive, aborted);
  auto footerFile = [&](const std::string& name, uint8_t kind) {
    std::vector<uint8_t> bytes(4096, 0x20);
    DiscImageFooter f;
    f.fileKind = kind;
    SetFooterDate(f, 0);
    bytes.resize(bytes.size() + kDiscImageFooterSize);
    EncodeDiscImageFooter(f, bytes.data() + 4096);
    fixture::WriteFileBytes(dir + "/" + name, bytes);
    return dir + "/" + name;
  };
  const std::string scan = footerFile("scan.img", FILE_KIND_SCAN_INFO);
  const std::string other = footerFile("other.img", 5);
  fixture::WriteFileBytes(dir + "/tiny.img", std::vector<uint8_t>(1000, 8));

  GetAppState().m_nCurrentTab = TAB_RESUME_RECOVERY;
  TestDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QCOMPARE(dlg.m_tabs->currentIndex(), 2);
  auto* edit = dlgItem<QLineEdit>(&dlg, IDC_MAIN_PATH);
  BoxAnswerer boxes;

  // A disc image: the scan-mode choice is offered.
  dlg.resumeFile = QString::fromStdString(dir + "/disc.img");
  dlg.OnBrowse();
  QCOMPARE(edit->text(), dlg.resumeFile);
  QCOMPARE(LabelText(&dlg, IDC_MAIN_FILE_NAME), QStringLiteral("disc.img"));
  QCOMPARE(LabelText(&dlg, IDC_MAIN_FILE_TYPE), QStringLiteral("Optical Media Image"));
  QVERIFY(Visible(&dlg, IDC_MAIN_SCAN_MODE_GROUP));
  QVERIFY(Visible(&dlg, IDC_MAIN_SURFACE_SCAN));
  QVERIFY(!Visible(&dlg, IDC_MAIN_PARTIAL_WARNING));
  QVERIFY(dlg.m_btnContinue->IsButtonEnabled());
  QVERIFY(dlg.m_bIsImage && !dlg.m_bIsScanInfo);
  QVERIFY(dlg.grab().save(ShotDir() + "/main_resume_image.png"));

  // Scan information: SCAN_RESUME at once, no scan-mode choice.
  edit->setText(QString::fromStdString(scan));
  QCOMPARE(GetAppState().m_session.m_nScanKind, int(SCAN_RESUME));
  QCOMPARE(LabelText(&dlg, IDC_MAIN_FILE_TYPE), QStringLiteral("Saved directory tree scan information"));
  QVERIFY(!Visible(&dlg, IDC_MAIN_SCAN_MODE_GROUP));
  QVERIFY(dlg.m_btnContinue->IsButtonEnabled());

  // An aborted image (typed, upper-case extension): the partial-image warning on one line.
  edit->setText(QString::fromStdString("  " + dir + "/part.IMG "));
  QVERIFY(Visible(&dlg, IDC_MAIN_PARTIAL_WARNING));
  QCOMPARE(LabelText(&dlg, IDC_MAIN_PARTIAL_WARNING),
           QStringLiteral("Warning!!!  Partial data recovery possible from this image file."));
  QVERIFY(dlg.m_btnContinue->IsButtonEnabled());

  // Another kind, bytes that are no footer at all, and a file shorter than a footer: Continue
  // disabled, no message; no type, size or date (nothing of the file read as a date, nothing
  // left of the image before) and the reason in the red warning.
  std::vector<uint8_t> noise = fixture::PatternBytes(8192, 14);
  noise[noise.size() - kDiscImageFooterSize + 584] = 3;  // the footer's kind byte: no kind of ours
  fixture::WriteFileBytes(dir + "/noise.img", noise);
  const struct {
    std::string path;
    int reason;
  } refused[] = {
      {other, IDS_RESUME_UNKNOWN_FILE},
      {dir + "/noise.img", IDS_RESUME_UNKNOWN_FILE},
      {dir + "/tiny.img", IDS_RESUME_TOO_SHORT},
  };
  for (const auto& c : refused) {
    edit->setText(QString::fromStdString(dir + "/disc.img"));
    edit->setText(QString::fromStdString(c.path));
    QVERIFY2(!dlg.m_btnContinue->IsButtonEnabled(), c.path.c_str());
    for (int id : {IDC_MAIN_FILE_TYPE, IDC_MAIN_FILE_SIZE, IDC_MAIN_FILE_DATE})
      QVERIFY2(LabelText(&dlg, id).isEmpty(), qPrintable(QString::fromStdString(c.path) + ": " + LabelText(&dlg, id)));
    QVERIFY(Visible(&dlg, IDC_MAIN_PARTIAL_WARNING));
    QCOMPARE(LabelText(&dlg, IDC_MAIN_PARTIAL_WARNING), QString::fromStdString(LoadString(c.reason)));
  }
  QVERIFY(dlg.grab().save(ShotDir() + "/main_resume_refused.png"));
  QCOMPARE(boxes.texts, QStringList());

  // A relative path or another extension is not looked at; a missing absolute one is refused
  // with a message.
  edit->setText(QStringLiteral("disc.img"));
  edit->setText(QString::fromStdString(dir + "/disc.iso"));
  QCOMPARE(boxes.texts, QStringList());
  edit->setText(QString::fromStdString(dir + "/missing.img"));
  QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("Cannot open file ")});
  QVERIFY(!dlg.m_btnContinue->IsButtonEnabled());
  QCOMPARE(LabelText(&dlg, IDC_MAIN_PARTIAL_WARNING), QString::fromStdString(LoadString(IDS_RESUME_CANNOT_OPEN)));

  // Surface Scan of the image: the cooked copy fits the temporary folder, a raw scan follows.
  edit->setText(QString::fromStdString(dir + "/disc.img"));
  dlgItem<QRadioButton>(&dlg, IDC_MAIN_SURFACE_SCAN)->setChecked(true);
  dlg.ContinueRecovery();
  QCOMPARE(boxes.texts.size(), 1);
  QCOMPARE(dlg.result(), int(IDOK));
  QCOMPARE(GetAppState().m_session.m_nScanKind, int(SCAN_RAW));
  dlg.setResult(0);
  RequestNextWindow(NextWindow::None);

  // Continue with the image: a normal scan of the image's records in the console.
  dlgItem<QRadioButton>(&dlg, IDC_MAIN_NORMAL_SCAN)->setChecked(true);
  dlg.ContinueRecovery();
  QCOMPARE(dlg.result(), int(IDOK));
  QCOMPARE(PendingNextWindow(), NextWindow::Console);
  QCOMPARE(GetAppState().m_session.m_nScanKind, int(SCAN_FILESYSTEM));
  const DriveInfo* loaded = GetAppState().m_session.m_pDriveList->selectedDrive;
  QVERIFY(loaded);
  QCOMPARE(loaded->sizeSectors, uint64_t{m_isoSectors});
  QCOMPARE(QString::fromStdString(GetTextUtf8(loaded->imagePath)), QString::fromStdString(dir + "/disc.img"));
}

void MainWindowTest::missingScanPathIsCheckedQuietly() {
  CMorwindQuillonDlg::SetDriveEnumerator(Listing({SizedDrive(0, 1 << 20)}));
  QVERIFY(WriteMachineValue(machine::kScanPath, m_dir + "/gone.img"));
  GetAppState().m_nCurrentTab = TAB_RESUME_RECOVERY;
  BoxAnswerer boxes;
  TestDlg dlg;
  dlg.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dlg));
  QCOMPARE(dlgItem<QLineEdit>(&dlg, IDC_MAIN_PATH)->text(), QString::fromStdString(m_dir + "/gone.img"));
  QTest::qWait(50);
  QCOMPARE(boxes.texts, QStringList());
  QVERIFY(!dlg.m_btnContinue->IsButtonEnabled());
  QVERIFY(WriteMachineValue(machine::kScanPath, ""));
}

void MainWindowTest::resumeOfALyingImageStartsNothing() {
  CMorwindQuillonDlg::SetDriveEnumerator(Listing({SizedDrive(0, 1 << 20)}));
  const std::string dir = fixture::MakeTempDir("resume-lie");
  fixture::WrapOwnImage(m_iso, dir + "/lie.img", fixture::DataDiscDrive(m_isoSectors, MEDIA_DVD));
  std::vector<uint8_t> bytes = fixture::ReadFileBytes(dir + "/lie.img");
  const size_t footerAt = bytes.size() - kDiscImageFooterSize;
  const uint32_t huge = static_cast<uint32_t>(bytes.size());  // runs past the start of the file
  for (int i = 0; i < 4; ++i) bytes[footerAt + 589 + i] = static_cast<uint8_t>(huge >> (8 * i));
  fixture::WriteFileBytes(dir + "/lie.img", bytes);

  GetAppState().m_nCurrentTab = TAB_RESUME_RECOVERY;
  TestDlg dlg;
  dlg.show();
  dlgItem<QLineEdit>(&dlg, IDC_MAIN_PATH)->setText(QString::fromStdString(dir + "/lie.img"));
  QVERIFY(dlg.m_btnContinue->IsButtonEnabled());  // the footer's kind is that of an image
  BoxAnswerer boxes;
  dlg.ContinueRecovery();
  QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("Image file not found")});
  QCOMPARE(dlg.result(), 0);
  QCOMPARE(PendingNextWindow(), NextWindow::None);
  QCOMPARE(GetAppState().m_session.m_nScanKind, int(SCAN_FILESYSTEM));
  QVERIFY(!GetAppState().m_session.m_pDriveList);
}

void MainWindowTest::surfaceScanQuestion() {
  CMorwindQuillonDlg::SetDriveEnumerator(Listing({SizedDrive(0, 1 << 20)}));
  const QString ask = QString::fromStdString(LoadString(IDS_SURFACE_SCAN_ASK));
  {  // Cancel: nothing changes.
    GetAppState().m_nCurrentTab = TAB_SURFACE_SCAN;
    TestDlg dlg;
    dlg.show();
    BoxAnswerer boxes;
    boxes.Answer(IDCANCEL);
    dlg.ContinueRecovery();
    QCOMPARE(boxes.texts, QStringList{ask});
    QCOMPARE(dlg.result(), 0);
    QCOMPARE(GetAppState().m_nCurrentTab, int(TAB_SURFACE_SCAN));
    QCOMPARE(GetAppState().m_session.m_nScanKind, 0);
    QCOMPARE(dlg.imageDialogs, 0);
    QCOMPARE(PendingNextWindow(), NextWindow::None);
  }
  {  // No: a raw scan of the medium in the console.
    TestDlg dlg;
    dlg.show();
    BoxAnswerer boxes;
    boxes.Answer(IDNO);
    dlg.ContinueRecovery();
    QCOMPARE(dlg.result(), int(IDOK));
    QCOMPARE(GetAppState().m_session.m_nScanKind, int(SCAN_RAW));
    QCOMPARE(PendingNextWindow(), NextWindow::Console);
    QCOMPARE(dlg.imageDialogs, 0);
  }
  {  // Yes: an image first; the choice of file is offered as "TAVEX_Image_D_Drive". Cancelled
     // there, the window stays, and the next main window opens on Create Media Image.
    RequestNextWindow(NextWindow::None);
    GetAppState().m_nCurrentTab = TAB_SURFACE_SCAN;
    GetAppState().m_session.m_nScanKind = 0;
    TestDlg dlg;
    dlg.show();
    BoxAnswerer boxes;
    boxes.Answer(IDYES);
    dlg.ContinueRecovery();
    QCOMPARE(dlg.imageDialogs, 1);
    QCOMPARE(dlg.lastDefaultName, QStringLiteral("TAVEX_Image_D_Drive"));
    QCOMPARE(GetAppState().m_nCurrentTab, int(TAB_CREATE_IMAGE));
    QCOMPARE(GetAppState().m_session.m_nScanKind, int(SCAN_RAW));
    QCOMPARE(dlg.m_tabs->currentIndex(), int(TAB_CREATE_IMAGE));
    QCOMPARE(dlg.result(), 0);
    // With a file chosen: image creation follows, the raw scan kind kept.
    dlg.imageFile = QString::fromStdString(fixture::MakeTempDir("surface-image") + "/disc.img");
    dlg.ContinueRecovery();
    QCOMPARE(dlg.result(), int(IDOK));
    QCOMPARE(PendingNextWindow(), NextWindow::ImageCreation);
    QCOMPARE(GetAppState().m_session.m_nScanKind, int(SCAN_RAW));
    QCOMPARE(QString::fromStdString(GetAppState().m_session.m_strImageFilePath), dlg.imageFile);
  }
}

void MainWindowTest::imageCreationChecksTheFreeSpace() {
  const uint64_t huge = 1ull << 60;
  CMorwindQuillonDlg::SetDriveEnumerator(Listing({SizedDrive(0, huge, MEDIA_CD)}));
  GetAppState().m_nCurrentTab = TAB_CREATE_IMAGE;
  TestDlg dlg;
  dlg.show();
  const std::string folder = fixture::MakeTempDir("image-space");
  dlg.imageFile = QString::fromStdString(folder + "/big.img");
  uint64_t available = 0;
  QVERIFY(AvailableBytes(folder, available));
  BoxAnswerer boxes;
  dlg.ContinueRecovery();
  QCOMPARE(boxes.texts.size(), 1);
  // A CD image needs 2,352 bytes a sector plus the margin; the figures are whole MiB.
  const uint64_t need = ((huge + 2047) / 2048) * 2352 + 204800;
  const QString expected = QString::fromStdString(InsufficientSpaceMessage(need, available));
  QVERIFY(expected.startsWith("Insufficient drive space at destination location.\n\nRequired space:\t"));
  // The box shows the text; free space may move by a few blocks between the two reads.
  QVERIFY2(boxes.texts.front().section("Available", 0, 0) == expected.section("Available", 0, 0),
           qPrintable(boxes.texts.front()));
  QCOMPARE(dlg.result(), 0);
  QCOMPARE(PendingNextWindow(), NextWindow::None);
}

void MainWindowTest::systemCloseEndsWithoutTheLogQuestion() {
  CMorwindQuillonDlg::SetDriveEnumerator(Listing({SizedDrive(0, 1 << 20)}));
  CMorwindQuillonDlg::ResetFirstTick();
  BoxAnswerer boxes;
  // The system close command on the main window of the sequence: the sequence ends.
  QTimer closer;
  int closes = 0;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* main = qobject_cast<CMorwindQuillonDlg*>(QApplication::activeModalWidget());
    if (!main) return;
    ++closes;
    main->close();
  });
  closer.start(50);
  RunWindowSequence();
  closer.stop();
  QCOMPARE(closes, 1);
  QCOMPARE(boxes.saveLogQuestions, 0);
  QCOMPARE(boxes.texts, QStringList());
}

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
