// Saving a scan and resuming it, as a user does it under the offscreen platform: the main window
// lists an emulated drive holding an xorriso image (Rock Ridge and Joliet) of a real folder with
// a symbolic link; Continue; the console scans it; Save Scan, the file named in the save dialog
// (which proposes "TAVEX Scan <date>"); Back; on the Resume Recovery tab the saved file is typed
// in; Continue; the console loads it instead of scanning. The tree, the list of a folder, the
// summary and the scan's counters are those of the scan; Select All and Recover then save the
// Rock Ridge tree equal to the source folder. Close asks only whether to exit.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>

#include "app/AppState.h"
#include "app/CMorwindQuillonApp.h"
#include "app/CMorwindQuillonDlg.h"
#include "app/CRecoveryConsole.h"
#include "app/CScanProcess.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscImageFile.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/TestPaths.h"
#include "gui/RoadUser.h"
#include "gui/ScannedConsole.h"
#include "results/CFileFolderTree.h"
#include "results/CFileListCtrl.h"
#include "save/CSaveProcess.h"
#include "save/CSaveRecovery.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/CXColorListCtrl.h"
#include "ui/CXTabCtrl.h"

namespace fs = std::filesystem;

namespace {

QStringList ListRows(const QAbstractItemModel& model) {
  QStringList rows;
  for (int r = 0; r < model.rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c) cells << model.index(r, c).data().toString();
    rows << cells.join(" | ");
  }
  return rows;
}

// What the console shows and holds after its scan or its load.
struct Shown {
  QStringList tree;
  QStringList list;  // the rows of the folder "letters" of the Rock Ridge volume
  QString summary;
  QStringList entries;  // every entry of the store: name, ids, place, times and kind
  QString totals;
};

Shown Look(CRecoveryConsole& console) {
  Shown s;
  s.tree = fixture::TreeNames(console.m_tree->Model());
  s.summary = dlgItem<QLabel>(&console, IDC_CON_SUMMARY)->text();
  const FoundEntryStore& store = console.m_tree->Store();
  int64_t letters = -1;
  for (size_t i = 0; i < store.EntryCount(); ++i) {
    FoundEntry e;
    store.GetEntry(i, e);
    QString line = QString::fromStdString(Utf16ToUtf8(e.name));
    for (uint64_t v : {uint64_t(e.id), uint64_t(e.parentId), e.size, e.startLba, e.dataOffset, uint64_t(e.modifiedTime),
                       uint64_t(e.modifiedDate), uint64_t(e.attributes), uint64_t(e.fileSystemKind),
                       uint64_t(e.specialKind)})
      line += " " + QString::number(v);
    s.entries << line;
    // The last folder of that name: the Rock Ridge volume is read after the ISO 9660 and Joliet ones.
    if (e.name == u"letters" && e.IsDirectory()) letters = e.id;
  }
  if (letters >= 0) {
    console.ShowFolder(letters);
    s.list = ListRows(console.m_list->Model());
  }
  if (const ScanContext* c = GetAppState().m_session.m_pScanContext.get())
    s.totals = QStringLiteral("%1 entries, %2 folders, %3 files, %4 bytes")
                   .arg(c->entryCount)
                   .arg(c->folderCount)
                   .arg(c->fileCount)
                   .arg(c->totalBytes);
  return s;
}

// Sets `seen` when a scan or save progress dialog is shown.
class ShowWatch : public QObject {
 public:
  explicit ShowWatch(bool& seen) : m_seen(seen) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && (qobject_cast<CScanProcess*>(o) || qobject_cast<CSaveProcess*>(o))) m_seen = true;
    return false;
  }

 private:
  bool& m_seen;
};

}  // namespace

class ResumeScanTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void aSavedScanResumesToTheSameResults();

 private:
  std::string m_dir;
};

void ResumeScanTest::initTestCase() {
  m_dir = fixture::MakeTempDir("resume-scan");
  road::UseScratchHome(m_dir);
}

void ResumeScanTest::aSavedScanResumesToTheSameResults() {
  if (!fixture::ToolAvailable("xorriso")) QSKIP("xorriso missing");
  const std::string src = m_dir + "/folder";
  fixture::MakeFolder(src, {{"readme.txt", "read me\n"},
                            {"letters/a.txt", "alpha"},
                            {"letters/b.txt", "bravo bravo"},
                            {"letters/old/c.txt", std::string(70000, 'c')},
                            {"notes/empty.txt", ""}});
  fs::create_symlink("letters/a.txt", src + "/latest");
  fixture::IsoOptions options;
  options.rockRidge = true;
  options.joliet = true;
  options.volumeId = "RESUME";
  fixture::MakeIso(src, m_dir + "/disc.iso", options);
  const std::string description = fixture::DriveDescription(m_dir + "/disc.iso").WriteTo(m_dir + "/drive.json");
  qputenv("QUILLON_EMULATED_DRIVES", QByteArray::fromStdString(description));
  const std::string sys = fixture::MakeTempDir("no-sys");
  CMorwindQuillonDlg::SetDriveEnumerator([sys](DriveList& list) { EnumerateOpticalDrives(list, sys, sys + "/dev"); });
  CMorwindQuillonDlg::ResetFirstTick();
  // The resumed scan finds its disc again in the same emulated drive.
  SourceDriveAccess access;
  access.enumerate = [sys](DriveList& list) { EnumerateOpticalDrives(list, sys, sys + "/dev"); };
  access.open = [](const DriveList&, const DriveInfo& d) { return OpenDriveDevice(d); };
  SetSourceDriveAccess(access);

  const std::string file = m_dir + "/saved scan.img";
  const std::string dest = m_dir + "/recovered";
  int step = 0;
  QStringList boxes;
  QString proposedName, shot;
  Shown scanned, resumed;
  bool saveScanDisabled = false, savedFlag = false, workSeen = false;
  QElapsedTimer saveWaited;
  QTimer user;
  road::ActOnModal(user, [&](QWidget* modal) {
    // The exit question of the resumed console is answered Yes; every other question No.
    if (auto* box = qobject_cast<CMessageBoxDlg*>(modal); box && step == 8) {
      boxes << road::BoxText(box);
      if (auto* yes = dlgItem<QPushButton>(box, IDYES); yes && yes->isVisible()) QTimer::singleShot(0, yes, &QAbstractButton::click);
      return;
    }
    if (road::AnswerRoutinePrompt(modal, boxes)) return;
    if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
      if (step != 2) return;
      step = 3;
      proposedName = chooser->selectedFiles().value(0);
      chooser->selectFile(QString::fromStdString(file));
      QTimer::singleShot(0, chooser, &QDialog::accept);
      return;
    }
    if (auto* main = qobject_cast<CMorwindQuillonDlg*>(modal)) {
      if (step == 0 && main->m_driveList->rowCount() == 1 && main->m_btnContinue->IsButtonEnabled()) {
        step = 1;
        QTimer::singleShot(0, main->m_btnContinue, &QAbstractButton::click);
      } else if (step == 4) {
        main->m_tabs->setCurrentIndex(TAB_RESUME_RECOVERY);
        dlgItem<QLineEdit>(main, IDC_MAIN_PATH)->setText(QString::fromStdString(file));
        if (!main->m_btnContinue->IsButtonEnabled()) return;
        step = 5;
        QTimer::singleShot(0, main->m_btnContinue, &QAbstractButton::click);
      }
      return;
    }
    if (auto* destination = qobject_cast<CSaveRecovery*>(modal)) {
      if (step != 6) return;
      step = 7;
      dlgItem<QLineEdit>(destination, IDC_SR_LOCAL_EDIT)->setText(QString::fromStdString(dest));
      QTimer::singleShot(0, dlgItem<QPushButton>(destination, IDOK), &QAbstractButton::click);
      return;
    }
    auto* console = qobject_cast<CRecoveryConsole*>(modal);
    if (!console || !workSeen || road::SaveDialogShown() || console->ScanRuns() != 1 || !console->m_btnBack->IsButtonEnabled())
      return;
    // After the save, the Save Scan handler disables its button once the save dialog is gone.
    if (step == 3 && console->m_btnSaveScan->IsButtonEnabled() && !saveWaited.isValid()) saveWaited.start();
    if (step == 3 && console->m_btnSaveScan->IsButtonEnabled() && saveWaited.elapsed() < 5000) return;
    workSeen = false;
    if (step == 1) {
      step = 2;
      scanned = Look(*console);
      QTimer::singleShot(0, console->m_btnSaveScan, &QAbstractButton::click);
    } else if (step == 3) {
      step = 4;
      savedFlag = GetAppState().m_session.m_bScanInfoSaved != 0;
      saveScanDisabled = !console->m_btnSaveScan->IsButtonEnabled();
      QTimer::singleShot(0, console->m_btnBack, &QAbstractButton::click);
    } else if (step == 5) {
      step = 6;
      resumed = Look(*console);
      shot = QString::fromStdString(fixture::MakeTempDir("resume-shots")) + "/resumed.png";
      console->grab().save(shot);
      console->OnSelectAll();
      QTimer::singleShot(0, console->m_btnRecover, &QAbstractButton::click);
    } else if (step == 7) {
      step = 8;
      QTimer::singleShot(0, console->m_btnClose, &QAbstractButton::click);
    }
  });
  // The console's next step waits for the work it started (the scan, the load, a save) to have
  // shown its progress dialog, however short its run, and ended it.
  ShowWatch progressShown(workSeen);
  qApp->installEventFilter(&progressShown);
  user.start();
  QTimer::singleShot(120000, [] { PostQuitMessage(1); });  // a window that never comes must not hang
  AfxGetApp()->RunMainWindow();
  user.stop();
  qApp->removeEventFilter(&progressShown);
  qunsetenv("QUILLON_EMULATED_DRIVES");
  SetSourceDriveAccess({});
  qInfo("resumed console: %s", qPrintable(shot));
  qInfo("message boxes: %s", qPrintable(boxes.join(" | ")));

  QCOMPARE(step, 8);
  QCOMPARE(AfxGetApp()->ExitInstance(), 0);

  // The save dialog proposed the program's name for the file; the file is a scan-information
  // file, and Save Scan is done with once it is written.
  QVERIFY2(QFileInfo(proposedName).fileName().startsWith(QStringLiteral("TAVEX Scan ")), qPrintable(proposedName));
  QVERIFY(savedFlag);
  QVERIFY(saveScanDisabled);
  const std::vector<uint8_t> bytes = fixture::ReadFileBytes(file);
  QVERIFY(bytes.size() > 2 * kDiscImageFooterSize);
  DiscImageFooter footer;
  DecodeDiscImageFooter(bytes.data() + bytes.size() - kDiscImageFooterSize, footer);
  QCOMPARE(int(footer.fileKind), int(FILE_KIND_SCAN_INFO));

  // The resumed console shows what the scan showed.
  QVERIFY(scanned.entries.size() > 10);
  QCOMPARE(resumed.entries, scanned.entries);
  QCOMPARE(resumed.tree, scanned.tree);
  QVERIFY(!scanned.list.isEmpty());
  QCOMPARE(resumed.list, scanned.list);
  QCOMPARE(resumed.summary, scanned.summary);
  QCOMPARE(resumed.totals, scanned.totals);

  // Recovered from the resumed scan, the Rock Ridge tree is the source folder, the link a link.
  const std::string track = dest + "/Session 1/Track 1/";
  QVERIFY2(fs::is_directory(track + "Copy1_RESUME"), "the Rock Ridge volume's folder");
  const fixture::ToolResult diff = fixture::RunTool({"diff", "-r", "--no-dereference", src, track + "Copy1_RESUME"});
  QVERIFY2(diff.exitCode == 0, diff.output.c_str());
  QVERIFY(fs::is_symlink(track + "Copy1_RESUME/latest"));

  // Close of the resumed console asked only whether to exit.
  QVERIFY2(!boxes.isEmpty() && boxes.back() == QString::fromStdString(LoadString(IDS_CON_EXIT_ASK)),
           qPrintable(boxes.join(" | ")));
}

QTEST_MAIN(ResumeScanTest)
#include "test_resume_scan.moc"
