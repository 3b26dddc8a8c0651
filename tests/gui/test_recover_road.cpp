// The recovery road as a user takes it, under the offscreen platform: the main window lists an
// emulated drive holding an xorriso image (Rock Ridge and Joliet) of a real folder with nested
// folders and symbolic links; Continue; the console scans it; Select All; Recover; the
// destination typed into the destination dialog; OK; the save progress dialog runs to its end.
// The saved Rock Ridge tree equals the source folder, symbolic links included (diff -r
// --no-dereference). Then the same files onto a destination the program may not write: the
// error is shown and the session log records no success.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>

#include "RoadUser.h"
#include "app/AppState.h"
#include "app/CAskforSaveLog.h"
#include "app/CMorwindQuillonApp.h"
#include "app/CMorwindQuillonDlg.h"
#include "app/CRecoveryConsole.h"
#include "base/StringTable.h"
#include "disc/DriveIdentification.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/TestPaths.h"
#include "platform/SessionLog.h"
#include "save/CSaveProcess.h"
#include "save/CSaveRecovery.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/CXColorListCtrl.h"

namespace fs = std::filesystem;

namespace {

// Takes CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH out of the calling thread's effective set while
// it lives (and so out of the threads it starts), so that a folder's mode bites for root too;
// puts them back after. Nothing to do for another user.
class WithoutDacOverride {
 public:
  WithoutDacOverride() {
    if (geteuid() != 0) return;
    m_header.version = _LINUX_CAPABILITY_VERSION_3;
    if (syscall(SYS_capget, &m_header, m_saved) != 0) return;
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    m_active = syscall(SYS_capset, &m_header, reduced) == 0;
  }
  ~WithoutDacOverride() {
    if (m_active) syscall(SYS_capset, &m_header, m_saved);
  }
  bool Bites() const { return geteuid() != 0 || m_active; }

 private:
  __user_cap_header_struct m_header{};
  __user_cap_data_struct m_saved[2]{};
  bool m_active = false;
};

}  // namespace

class RecoverRoadTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void recoverToAFolderAndOntoAReadOnlyOne();

 private:
  std::string m_dir;
};

void RecoverRoadTest::initTestCase() {
  m_dir = fixture::MakeTempDir("recover-road");
  road::UseScratchHome(m_dir);
}

void RecoverRoadTest::recoverToAFolderAndOntoAReadOnlyOne() {
  // The source folder: files in nested folders, an empty file, and symbolic links (relative,
  // absolute, into a folder, dangling).
  const std::string src = m_dir + "/folder";
  fixture::MakeFolder(src, {{"readme.txt", "read me\n"},
                            {"letters/a.txt", "alpha"},
                            {"letters/b.txt", "bravo bravo"},
                            {"letters/old/c.txt", std::string(70000, 'c')},
                            {"notes/empty.txt", ""},
                            {"notes/Long Mixed Case Name.text", "note"}});
  fs::create_symlink("letters/a.txt", src + "/latest");
  fs::create_symlink("../readme.txt", src + "/notes/up");
  fs::create_symlink("/usr/share/doc", src + "/absolute");
  fs::create_symlink("old", src + "/letters/folder-link");
  fs::create_symlink("nowhere/at/all", src + "/dangling");
  fixture::IsoOptions options;
  options.rockRidge = true;
  options.joliet = true;
  options.volumeId = "ROAD";
  fixture::MakeIso(src, m_dir + "/disc.iso", options);
  const std::string description =
      fixture::DriveDescription(m_dir + "/disc.iso").Profiles(0x09, {0x09, 0x08}).WriteTo(m_dir + "/drive.json");
  qputenv("QUILLON_EMULATED_DRIVES", QByteArray::fromStdString(description));
  const std::string sys = fixture::MakeTempDir("no-sys");
  CMorwindQuillonDlg::SetDriveEnumerator([sys](DriveList& list) { EnumerateOpticalDrives(list, sys, sys + "/dev"); });
  CMorwindQuillonDlg::ResetFirstTick();

  const std::string dest = m_dir + "/recovered";
  const std::string readOnly = m_dir + "/read-only";
  fs::create_directories(readOnly);
  ::chmod(readOnly.c_str(), 0555);
  std::unique_ptr<WithoutDacOverride> noOverride;
  bool readOnlyBites = true;

  // The user, step by step.
  int step = 0;
  QStringList boxes;
  std::string logAfterFirst, logAfterSecond;
  QTimer user;
  road::ActOnModal(user, [&](QWidget* modal) {
    if (road::AnswerRoutinePrompt(modal, boxes)) return;
    if (road::WorkMainWindow(modal, step, 6)) return;
    if (auto* destination = qobject_cast<CSaveRecovery*>(modal)) {
      const std::string target = step == 2 ? dest : readOnly;
      if (step == 4) {
        noOverride = std::make_unique<WithoutDacOverride>();
        readOnlyBites = noOverride->Bites();
      }
      dlgItem<QLineEdit>(destination, IDC_SR_LOCAL_EDIT)->setText(QString::fromStdString(target));
      QTimer::singleShot(0, dlgItem<QPushButton>(destination, IDOK), &QAbstractButton::click);
      ++step;  // 3 or 5: the saving runs
      return;
    }
    auto* console = qobject_cast<CRecoveryConsole*>(modal);
    if (!console || road::SaveDialogShown()) return;
    if (step == 1 && console->ScanRuns() == 1 && console->m_btnBack->IsButtonEnabled()) {
      step = 2;
      console->OnSelectAll();
      QTimer::singleShot(0, console->m_btnRecover, &QAbstractButton::click);
    } else if (step == 3) {
      logAfterFirst = GetSessionLog().ViewerLog();
      step = 4;
      console->OnSelectAll();
      QTimer::singleShot(0, console->m_btnRecover, &QAbstractButton::click);
    } else if (step == 5) {
      noOverride.reset();
      logAfterSecond = GetSessionLog().ViewerLog().substr(logAfterFirst.size());
      step = 6;
      QTimer::singleShot(0, console->m_btnBack, &QAbstractButton::click);
    }
  });
  user.start();
  QTimer::singleShot(120000, [] { PostQuitMessage(1); });  // a window that never comes must not hang
  AfxGetApp()->RunMainWindow();
  user.stop();
  noOverride.reset();
  qunsetenv("QUILLON_EMULATED_DRIVES");
  ::chmod(readOnly.c_str(), 0755);
  qInfo("message boxes: %s", qPrintable(boxes.join(" | ")));

  QCOMPARE(step, 7);
  QCOMPARE(AfxGetApp()->ExitInstance(), 0);

  // The Rock Ridge tree, saved in a folder of its own beside the ISO 9660 and Joliet trees, is
  // the source folder: names, contents and the links as links.
  const std::string track = dest + "/Session 1/Track 1/";
  QVERIFY2(fs::is_directory(track + "ROAD") && fs::is_directory(track + "Copy1_ROAD") &&
               fs::is_directory(track + "Copy2_ROAD"),
           "three volume folders");
  const fixture::ToolResult diff = fixture::RunTool({"diff", "-r", "--no-dereference", src, track + "Copy1_ROAD"});
  QVERIFY2(diff.exitCode == 0, diff.output.c_str());
  QVERIFY(fs::is_symlink(track + "Copy1_ROAD/latest"));
  QCOMPARE(fs::read_symlink(track + "Copy1_ROAD/dangling").string(), std::string("nowhere/at/all"));
  QVERIFY(logAfterFirst.find(LoadString(IDS_PROCESS_COMPLETED)) != std::string::npos);

  // Onto the folder the program may not write: nothing lands there, the error is shown, and the
  // log of that run tells no success.
  if (!readOnlyBites) QSKIP("the folder's mode does not bind this user");
  QVERIFY(fs::is_empty(readOnly));
  QVERIFY2(logAfterSecond.find(LoadString(IDS_PROCESS_COMPLETED)) == std::string::npos, logAfterSecond.c_str());
  QVERIFY2(logAfterSecond.find("[Recovered]") == std::string::npos, logAfterSecond.c_str());
  QVERIFY2(logAfterSecond.find(LoadString(IDS_FOLDER_CREATE_ERROR)) != std::string::npos, logAfterSecond.c_str());
  // "%d file(s) could not be saved and are still marked. ...": its words after the count.
  const QString notSaved = QString::fromStdString(LoadString(IDS_SAVE_ERRORS_MESSAGE)).section('\n', 0, 0).mid(2);
  bool shown = false;
  for (const QString& b : boxes) shown = shown || b.contains(notSaved);
  QVERIFY2(shown, qPrintable(boxes.join(" | ")));
}

QTEST_MAIN(RecoverRoadTest)
#include "test_recover_road.moc"
