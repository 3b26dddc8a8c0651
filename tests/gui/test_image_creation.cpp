// Disc image creation as a user makes an image, under the offscreen platform: the main window lists
// an emulated drive holding a genisoimage disc (Rock Ridge and Joliet) of a real folder; on the
// Create Media Image tab Continue asks for the image file; the image-creation dialog copies the
// disc, shows its map and says "Image completed"; Continue takes the new image into the console,
// whose scan finds the tree a scan of the drive finds. Then Stop in the middle of a copy (the
// drive held at one command meanwhile): the partial image, Back without recovery, and the Resume
// Recovery tab that warns about it and scans it.
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "app/AppState.h"
#include "app/CAskforSaveLog.h"
#include "app/CImageCreation.h"
#include "app/CMorwindQuillonApp.h"
#include "app/CMorwindQuillonDlg.h"
#include "app/CRecoveryConsole.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscImageFile.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "disc/SectorSource.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/TestPaths.h"
#include "platform/MachineValues.h"
#include "platform/MmcDevice.h"
#include "save/ResumeSource.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/CXColorListCtrl.h"
#include "ui/CXTabCtrl.h"
#include "gui/RoadUser.h"
#include "gui/ScannedConsole.h"

namespace fs = std::filesystem;

namespace {

QString Text(int id) { return QString::fromStdString(LoadString(id)); }

void Click(QAbstractButton* b) { QTimer::singleShot(0, b, &QAbstractButton::click); }

CXBitmapButton* Button(QWidget* w, int id) { return dlgItem<CXBitmapButton>(w, id); }

bool Visible(QWidget* w, int id) {
  QWidget* c = dlgItem(w, id);
  return c && c->isVisible();
}

// Gives the file dialog of Create Media Image the image's path at step 1 (step 2 follows). True
// when `modal` was the file dialog.
bool ChooseImageFile(QWidget* modal, int& step, const std::string& image) {
  auto* files = qobject_cast<QFileDialog*>(modal);
  if (!files) return false;
  if (step == 1) {
    step = 2;
    files->selectFile(QString::fromStdString(image));
    QTimer::singleShot(0, files, [files] { static_cast<QDialog*>(files)->accept(); });
  }
  return true;
}

// The tree of the session's results: "dir/" for folders, "dir/file <size>" for files.
std::set<std::string> TreeOf(ScanSession& s, int64_t id = kRootId, const std::string& prefix = {}) {
  std::set<std::string> out;
  for (size_t i = 0; i < s.store.EntryCount(); ++i) {
    FoundEntry e;
    s.store.GetEntry(i, e);
    if (e.parentId != id || e.id == id) continue;
    const std::string path = prefix + Utf16ToUtf8(e.name);
    if (e.IsDirectory() || e.IsContainer()) {
      out.insert(path + "/");
      for (const std::string& p : TreeOf(s, e.id, path + "/")) out.insert(p);
    } else {
      out.insert(path + " " + std::to_string(e.size));
    }
  }
  return out;
}

// The drive between the program and the emulated one, which can hold the copy at a command: the
// read command after `holdAfter` reads waits until Release (nothing is held while it is 0).
class HeldDrive : public MmcDevice {
 public:
  explicit HeldDrive(std::shared_ptr<MmcDevice> drive) : m_drive(std::move(drive)) {}
  MmcResult Execute(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) override {
    if (cdb.Opcode() == kOpRead10 || cdb.Opcode() == kOpReadCd) {
      std::unique_lock lock(m_lock);
      if (holdAfter && ++m_reads == holdAfter) {
        held = true;
        m_released.wait(lock, [this] { return m_open; });
      }
    }
    return m_drive->Execute(cdb, dataIn, dataInLength);
  }
  int64_t ReadPlain(uint64_t offset, uint8_t* buffer, size_t length) override {
    return m_drive->ReadPlain(offset, buffer, length);
  }
  std::string DevicePath() const override { return m_drive->DevicePath(); }
  uint32_t MaxTransferBytes() const override { return m_drive->MaxTransferBytes(); }
  void Release() {
    std::lock_guard lock(m_lock);
    m_open = true;
    m_released.notify_all();
  }

  static inline std::atomic<int> holdAfter{0};
  static inline std::atomic<bool> held{false};

 private:
  std::shared_ptr<MmcDevice> m_drive;
  std::mutex m_lock;
  std::condition_variable m_released;
  int m_reads = 0;
  bool m_open = false;
};

constexpr uint64_t kBadFirst = 1500, kBadLast = 1502;

// The colour the window shows inside cell `cell` of the map.
QColor CellOnScreen(const QImage& window, int cell) {
  return window.pixelColor(kMapLeft + (cell % kImageMapColumns) * kMapCellPixels + 4,
                           kMapTop + (cell / kImageMapColumns) * kMapCellPixels + 4);
}

}  // namespace

class ImageCreationTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void createAnImageAndRecoverFromIt();
  void stopMakesAPartialImageTheResumeTabWarnsAbout();
  void cleanupTestCase();

 private:
  std::string m_dir, m_description, m_sys;
  std::shared_ptr<HeldDrive> m_held;
};

void ImageCreationTest::initTestCase() {
  m_dir = fixture::MakeTempDir("image-creation-road");
  road::UseScratchHome(m_dir);
  const std::string src = m_dir + "/folder";
  const std::vector<uint8_t> big = fixture::PatternBytes(3 << 20, 7);
  fixture::MakeFolder(src, {{"readme.txt", "read me\n"},
                            {"letters/a.txt", "alpha"},
                            {"letters/old/c.txt", std::string(70000, 'c')},
                            {"big.bin", std::string(big.begin(), big.end())}});
  fixture::IsoOptions options;
  options.rockRidge = options.joliet = true;
  options.volumeId = "IMAGED";
  fixture::MakeIso(src, m_dir + "/disc.iso", options);
  // A few unreadable sectors inside the big file.
  m_description =
      fixture::DriveDescription(m_dir + "/disc.iso").Bad(kBadFirst, kBadLast).WriteTo(m_dir + "/drive.json");
  qputenv("QUILLON_EMULATED_DRIVES", QByteArray::fromStdString(m_description));
  m_sys = fixture::MakeTempDir("no-sys");
  const std::string sys = m_sys;
  CMorwindQuillonDlg::SetDriveEnumerator([sys](DriveList& list) { EnumerateOpticalDrives(list, sys, sys + "/dev"); });
  // The drive opened for a copy or a scan goes through HeldDrive.
  SourceDriveAccess access;
  access.enumerate = [sys](DriveList& list) { EnumerateOpticalDrives(list, sys, sys + "/dev"); };
  access.open = [this](const DriveList&, const DriveInfo& drive) -> std::shared_ptr<MmcDevice> {
    std::shared_ptr<MmcDevice> device = OpenDriveDevice(drive);
    if (!device) return nullptr;
    m_held = std::make_shared<HeldDrive>(device);
    return m_held;
  };
  SetSourceDriveAccess(access);
  CMorwindQuillonDlg::ResetFirstTick();
  QTimer::singleShot(240000, [] { PostQuitMessage(1); });  // a window that never comes must not hang
}

void ImageCreationTest::cleanupTestCase() {
  SetSourceDriveAccess({});
  qunsetenv("QUILLON_EMULATED_DRIVES");
}

void ImageCreationTest::createAnImageAndRecoverFromIt() {
  // What a scan of the drive itself finds.
  std::set<std::string> driveTree;
  {
    fixture::ScannedConsole console(m_description);
    QVERIFY(console.HasResults());
    driveTree = TreeOf(GetAppState().m_session);
  }
  QVERIFY2(driveTree.count("IMAGED/") == 1 || driveTree.size() > 10, "the drive's scan found the volumes");
  GetAppState().m_nCurrentTab = TAB_MEDIA_RECOVERY;

  const std::string image = m_dir + "/made/disc.img";
  fs::create_directories(m_dir + "/made");
  int step = 0;
  QStringList boxes;
  QString shot;
  ImageCreationOutcome outcome;
  std::vector<ImageCellState> cells;
  QImage picture;
  std::set<std::string> imageTree;
  std::string scannedFrom;
  bool scannedAnImage = false;
  QTimer user;
  road::ActOnModal(user, [&](QWidget* modal) {
    if (road::AnswerRoutinePrompt(modal, boxes)) return;
    if (auto* main = qobject_cast<CMorwindQuillonDlg*>(modal)) {
      if (step == 0 && main->m_driveList->rowCount() == 1 && main->m_btnContinue->IsButtonEnabled()) {
        step = 1;
        main->m_tabs->setCurrentIndex(TAB_CREATE_IMAGE);
        Click(main->m_btnContinue);
      } else if (step == 4) {
        step = 5;
        main->close();
      }
      return;
    }
    if (ChooseImageFile(modal, step, image)) return;
    if (auto* dlg = qobject_cast<CImageCreation*>(modal)) {
      if (step != 2 || dlg->WorkerRunning() || !Visible(dlg, IDC_IMG_CONTINUE)) return;
      step = 3;
      outcome = dlg->Outcome();
      for (int cell = 0; cell < kImageMapCells; ++cell) cells.push_back(dlg->CellState(cell));
      picture = dlg->grab().toImage();
      shot = QString::fromStdString(m_dir) + "/image-creation-done.png";
      picture.save(shot);
      Click(Button(dlg, IDC_IMG_CONTINUE));
      return;
    }
    auto* console = qobject_cast<CRecoveryConsole*>(modal);
    if (console && step == 3 && console->ScanRuns() == 1 && console->m_btnBack->IsButtonEnabled()) {
      step = 4;
      ScanSession& s = GetAppState().m_session;
      imageTree = TreeOf(s);
      scannedAnImage = s.source && s.source->IsImage();
      if (const DriveInfo* d = s.SelectedDrive()) scannedFrom = GetTextUtf8(d->imagePath);
      Click(console->m_btnBack);
    }
  });
  user.start();
  RunWindowSequence();
  user.stop();
  qInfo("message boxes: %s", qPrintable(boxes.join(" | ")));
  qInfo("the finished dialog: %s", qPrintable(shot));

  QCOMPARE(step, 5);
  QCOMPARE(int(outcome.result), int(ImageCreationResult::COMPLETED));
  QCOMPARE(outcome.unreadable, (std::vector<SectorRun>{{kBadFirst, kBadLast}}));
  // The whole map copied, the cells of the unreadable sectors red (one sector a cell), as drawn.
  QVERIFY(outcome.sectorsInImage <= kImageMapSpread);
  for (int cell = 0; cell < kImageMapCells; ++cell) {
    const bool bad = uint64_t(cell) >= kBadFirst && uint64_t(cell) <= kBadLast;
    QCOMPARE(cells[size_t(cell)], bad ? ImageCellState::UNREADABLE : ImageCellState::DONE);
    QCOMPARE(CellOnScreen(picture, cell), bad ? kCellUnreadable : kCellDone);
  }
  // The end of the copy said so, with the image's path.
  const QString completed = Text(IDS_IMAGE_COMPLETED) + QString::fromStdString(ImageDisplayPath(image));
  QVERIFY2(boxes.contains(completed), qPrintable(boxes.join(" | ")));
  QVERIFY(!boxes.contains(Text(IDS_PARTIAL_IMAGE_WARNING)));
  // The file: sectors, records and a footer of kind 8; "ScanPath" names it.
  ResumeFileInfo info;
  QVERIFY(ReadResumeFileInfo(image, info));
  QCOMPARE(int(info.footer.fileKind), int(FILE_KIND_DISC_IMAGE));
  QCOMPARE(info.footer.aborted, 0u);
  QCOMPARE(ReadMachineValueUtf8(machine::kScanPath, 1000), image);
  // The console scanned the image, and found what the drive holds.
  QVERIFY(scannedAnImage);
  QCOMPARE(scannedFrom, image);
  QVERIFY(imageTree.size() > 5);
  QCOMPARE(imageTree, driveTree);
}

void ImageCreationTest::stopMakesAPartialImageTheResumeTabWarnsAbout() {
  GetAppState().m_nCurrentTab = TAB_CREATE_IMAGE;
  HeldDrive::holdAfter = 20;  // read commands
  HeldDrive::held = false;
  const std::string image = m_dir + "/made/stopped.img";
  int step = 0;
  QStringList boxes;
  ImageCreationOutcome outcome;
  bool stopDisabled = false, partialWarningShown = false;
  QString partialWarning;
  bool readmeFound = false, scannedAnImage = false;
  QTimer user;
  road::ActOnModal(user, [&](QWidget* modal) {
    // Yes to the question of Stop; No to recovering from the image at Back and to saving.
    if (road::AnswerRoutinePrompt(modal, boxes, Text(IDS_IMAGE_ABORT_ASK))) return;
    if (auto* main = qobject_cast<CMorwindQuillonDlg*>(modal)) {
      if (step == 0 && main->m_driveList->rowCount() == 1 && main->m_btnContinue->IsButtonEnabled()) {
        step = 1;
        Click(main->m_btnContinue);
      } else if (step == 4) {
        // The Resume Recovery tab with the partial image.
        step = 5;
        main->m_tabs->setCurrentIndex(TAB_RESUME_RECOVERY);
        dlgItem<QLineEdit>(main, IDC_MAIN_PATH)->setText(QString::fromStdString(image));
        partialWarningShown = Visible(main, IDC_MAIN_PARTIAL_WARNING);
        if (auto* l = dlgItem<QLabel>(main, IDC_MAIN_PARTIAL_WARNING)) partialWarning = l->text();
        Click(main->m_btnContinue);
      } else if (step == 6) {
        step = 7;
        main->close();
      }
      return;
    }
    if (ChooseImageFile(modal, step, image)) return;
    if (auto* dlg = qobject_cast<CImageCreation*>(modal)) {
      CXBitmapButton* stop = Button(dlg, IDC_IMG_STOP);
      if (step == 2 && HeldDrive::held && stop->IsButtonEnabled()) {
        step = 3;  // the copy waits at a drive command: Stop, and Yes
        Click(stop);
      } else if (step == 3 && GetAppState().m_session.m_bStopRequested) {
        stopDisabled = !stop->IsButtonEnabled();
        step = 31;
        m_held->Release();
      } else if (step == 31 && !dlg->WorkerRunning() && Visible(dlg, IDC_IMG_CONTINUE)) {
        step = 4;
        outcome = dlg->Outcome();
        Click(Button(dlg, IDC_IMG_BACK));
      }
      return;
    }
    auto* console = qobject_cast<CRecoveryConsole*>(modal);
    if (console && step == 5 && console->ScanRuns() == 1 && console->m_btnBack->IsButtonEnabled()) {
      step = 6;
      ScanSession& s = GetAppState().m_session;
      scannedAnImage = s.source && s.source->IsImage();
      for (const std::string& p : TreeOf(s)) readmeFound = readmeFound || p.find("readme.txt") != std::string::npos;
      Click(console->m_btnBack);
    }
  });
  user.start();
  RunWindowSequence();
  user.stop();
  HeldDrive::holdAfter = 0;
  if (m_held) m_held->Release();
  qInfo("message boxes: %s", qPrintable(boxes.join(" | ")));

  QCOMPARE(step, 7);
  QVERIFY(stopDisabled);
  QCOMPARE(int(outcome.result), int(ImageCreationResult::ABORTED));
  // One sector a cell and a command: the copy ended with the command that was held at the stop.
  QCOMPARE(outcome.sectorsInImage, uint64_t(20));
  QVERIFY(!outcome.imageComplete);
  // The stop, its end, and Back's offer to recover, in that order.
  const QString aborted = Text(IDS_IMAGE_ABORTED) + QString::fromStdString(ImageDisplayPath(image));
  const QStringList expected = {Text(IDS_IMAGE_ABORT_ASK), aborted, Text(IDS_IMAGE_RECOVER_ASK)};
  QCOMPARE(boxes.mid(0, 3), expected);
  QVERIFY(!boxes.contains(Text(IDS_IMAGE_COMPLETED) + QString::fromStdString(ImageDisplayPath(image))));
  // The partial image: the sectors copied before the stop, then its records and footer.
  ResumeFileInfo info;
  QVERIFY(ReadResumeFileInfo(image, info));
  QCOMPARE(info.footer.aborted, 1u);
  QCOMPARE(fs::file_size(image), outcome.sectorsInImage * 2352 + info.footer.metadataLength + kDiscImageFooterSize);
  QVERIFY(outcome.sectorsInImage < GetAppState().m_session.SelectedDrive()->sizeSectors);
  // The Resume tab warned, and the image still scanned.
  QVERIFY(partialWarningShown);
  QCOMPARE(partialWarning, Text(IDS_PARTIAL_IMAGE_WARNING).replace(QChar(u'\n'), QChar(u' ')));
  QVERIFY(scannedAnImage);
  QVERIFY(readmeFound);
}

QTEST_MAIN(ImageCreationTest)
#include "test_image_creation.moc"
