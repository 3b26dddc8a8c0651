// The recovery console under the offscreen platform: its questions on Close and Back, the
// quick-find button, Esc and Ctrl, the return after a failed scan-information load, Select All
// and Unselect All with the marked status, Minimize on the scan and the save dialogs (the user
// is back in the console when the work ends); and the program end to end as a user runs it:
// the main window lists an emulated drive made from an ISO that xorriso made of a real folder,
// Continue, the console runs the scan and its tree shows the folders of that folder, Back gives
// a new main window, and Close ends the program with 0.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "app/AppState.h"
#include "app/CAskforSaveLog.h"
#include "app/CMorwindQuillonApp.h"
#include "app/CMorwindQuillonDlg.h"
#include "app/CScanProcess.h"
#include "base/StringTable.h"
#include "disc/ScanSession.h"
#include "save/CSaveProcess.h"
#include "save/CSaveRecovery.h"
#include "save/SavePrompts.h"
#include "save/SavingThread.h"
#include "scan/ScanThread.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "results/CEditFind.h"
#include "fixtures/TestPaths.h"
#include "gui/RoadUser.h"
#include "gui/ScannedConsole.h"
#include "results/CFileFolderTree.h"
#include "app/CRecoveryConsole.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/CXColorListCtrl.h"

namespace {

// The console with its questions answered by the test.
class TestConsole : public CRecoveryConsole {
 public:
  TestConsole() { m_bFirstTickDone = 1; }  // no scan: the handlers are tried alone
  std::deque<int> answers;
  std::vector<int> asked;

 protected:
  int Ask(int stringId, int kind) override {
    asked.push_back(stringId);
    (void)kind;
    if (answers.empty()) return IDNO;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
};

void ResetState() {
  AppState& app = GetAppState();
  app.m_session.m_bHasResults = 0;
  app.m_session.m_bScanInfoSaved = 0;
  app.m_session.m_bScanInfoLoadOk = 1;
  app.m_session.m_bBusy = 0;
  app.m_nCurrentTab = TAB_MEDIA_RECOVERY;
  GetAppState().m_session.m_bOpticalSource = 1;
  RequestNextWindow(NextWindow::None);
}

}  // namespace

class ConsoleTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init() { ResetState(); }
  void closeAsksBeforeLosingResults();
  void backWithSavedScanAsksNothing();
  void quickFindNeedsAText();
  void escAndCtrlDoNothing();
  void f3WithoutAFindInForceSaysSo();
  void failedLoadReturnsToTheResumeTab();
  void selectAllAndUnselectAll();
  void scannedConsoleShowsTheImage();
  void minimizeDuringTheScanLeavesTheConsole();
  void minimizeDuringTheSaveLeavesTheConsole();
  void endToEnd();  // last: it ends the program's loops

 private:
  std::string m_dir;
};

void ConsoleTest::initTestCase() {
  m_dir = fixture::MakeTempDir("console");
  road::UseScratchHome(m_dir);
}

void ConsoleTest::closeAsksBeforeLosingResults() {
  GetAppState().m_session.m_bHasResults = 1;
  {  // Results not saved: the three-button question; Cancel keeps everything.
    TestConsole console;
    console.show();
    console.answers = {IDCANCEL};
    console.OnClose();
    QCOMPARE(console.asked, std::vector<int>{IDS_CON_SAVE_OPTICAL_ASK});
    QVERIFY(console.isVisible());
    QVERIFY(!QuitRequested());
  }
  {  // A logical volume's results ask the other question, even with nothing found.
    GetAppState().m_session.m_bHasResults = 0;
    GetAppState().m_session.m_bOpticalSource = 0;
    TestConsole console;
    console.show();
    console.answers = {IDCANCEL};
    console.OnClose();
    QCOMPARE(console.asked, std::vector<int>{IDS_CON_SAVE_VOLUME_ASK});
    QVERIFY(!QuitRequested());
  }
  {  // Saved already: "Are you sure to exit?"; No keeps the console.
    GetAppState().m_session.m_bScanInfoSaved = 1;
    TestConsole console;
    console.show();
    console.answers = {IDNO};
    console.OnClose();
    QCOMPARE(console.asked, std::vector<int>{IDS_CON_EXIT_ASK});
    QVERIFY(console.isVisible());
    QVERIFY(!QuitRequested());
  }
  {  // The system close while work runs does nothing at all.
    GetAppState().m_session.m_bBusy = 1;
    TestConsole console;
    console.show();
    console.close();
    QVERIFY(console.asked.empty());
    QVERIFY(console.isVisible());
    GetAppState().m_session.m_bBusy = 0;
  }
  QCOMPARE(LoadString(IDS_CON_EXIT_ASK), std::string("Are you sure to exit?"));
}

void ConsoleTest::backWithSavedScanAsksNothing() {
  {  // Not saved, with results: the two-button question; No goes back anyway.
    GetAppState().m_session.m_bHasResults = 1;
    TestConsole console;
    console.show();
    console.OnHome();
    QCOMPARE(console.asked, std::vector<int>{IDS_CON_SAVE_OPTICAL_ASK});
    QCOMPARE(console.result(), int(IDOK));
    QCOMPARE(PendingNextWindow(), NextWindow::Main);
  }
  ResetState();
  GetAppState().m_session.m_bScanInfoSaved = 1;
  GetAppState().m_nCurrentTab = TAB_CREATE_IMAGE;
  TestConsole console;
  console.show();
  console.m_tree->Store().Selection().m_nMarkedFiles = 3;
  console.m_tree->Store().Selection().m_nMarkedFolders = 1;
  console.OnHome();
  QVERIFY(console.asked.empty());
  QCOMPARE(console.result(), int(IDOK));
  QCOMPARE(PendingNextWindow(), NextWindow::Main);
  QCOMPARE(GetAppState().m_session.m_bScanInfoSaved.load(), 0);
  QCOMPARE(GetAppState().m_bKeepMainHidden.load(), 1);
  QCOMPARE(GetAppState().m_nCurrentTab, int(TAB_CREATE_IMAGE));  // the next main window's tab
  QCOMPARE(console.m_tree->Store().Selection().m_nMarkedFiles.load(), 0);
  QCOMPARE(console.m_tree->Store().Selection().m_nMarkedFolders.load(), 0);
}

void ConsoleTest::quickFindNeedsAText() {
  TestConsole console;
  console.show();
  QVERIFY(QTest::qWaitForWindowExposed(&console));
  console.m_editFind->setEnabled(true);
  QCOMPARE(console.m_editFind->placeholderText(), QStringLiteral("Search File…"));
  QCOMPARE(console.m_editFind->maxLength(), 250);
  QTest::mouseClick(console.m_editFind, Qt::LeftButton);
  QVERIFY(!console.m_btnQuickFind->IsButtonEnabled());
  QTest::keyClicks(console.m_editFind, "report");
  QVERIFY(console.m_btnQuickFind->IsButtonEnabled());
  console.m_editFind->setText(QStringLiteral("   "));
  QTest::keyClick(console.m_editFind, Qt::Key_Left);
  QVERIFY(!console.m_btnQuickFind->IsButtonEnabled());
  console.m_editFind->setText(QStringLiteral("Search File…"));
  QTest::keyClick(console.m_editFind, Qt::Key_Left);
  QVERIFY(!console.m_btnQuickFind->IsButtonEnabled());
  QVERIFY(console.m_btnQuickFind->isVisible());
  QVERIFY(!console.m_btnFindNext->isVisible());
}

void ConsoleTest::escAndCtrlDoNothing() {
  TestConsole console;
  console.show();
  QVERIFY(QTest::qWaitForWindowExposed(&console));
  console.m_editFind->setEnabled(true);
  QTest::keyClick(&console, Qt::Key_Escape);
  QTest::keyClick(console.m_editFind, Qt::Key_Escape);
  QVERIFY(console.isVisible());
  QVERIFY(console.asked.empty());
  // With Ctrl held, keys do nothing: a cut does not cut.
  console.m_editFind->setText(QStringLiteral("abc"));
  console.m_editFind->selectAll();
  QTest::keyClick(console.m_editFind, Qt::Key_X, Qt::ControlModifier);
  QCOMPARE(console.m_editFind->text(), QStringLiteral("abc"));
  QTest::keyClick(console.m_editFind, Qt::Key_D);
  QCOMPARE(console.m_editFind->text(), QStringLiteral("d"));
}

void ConsoleTest::f3WithoutAFindInForceSaysSo() {
  TestConsole console;
  console.show();
  QVERIFY(QTest::qWaitForWindowExposed(&console));
  // A find dialog was used, its find is no longer in force; "->" stands where ">" was.
  int findDialog = 0;
  AfxGetApp()->m_pFindDlg = reinterpret_cast<CFindDlg*>(&findDialog);
  GetAppState().m_session.m_bHasResults = 1;
  GetAppState().m_bFindActive = 0;
  console.m_editFind->setText(QStringLiteral("report"));  // ">" is not swapped back for an empty box
  QTest::keyClick(console.m_tree, Qt::Key_Down);
  console.m_btnQuickFind->hide();
  console.m_btnFindNext->show();
  dlgItem(&console, IDC_CON_F3_HINT)->show();
  QString said;
  QTimer answer;
  answer.setInterval(5);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<CMessageBoxDlg*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    said += road::BoxText(box);
    answer.stop();
    QTimer::singleShot(0, dlgItem<QPushButton>(box, IDOK), &QAbstractButton::click);
  });
  answer.start();
  QTest::keyClick(console.m_tree, Qt::Key_F3);
  AfxGetApp()->m_pFindDlg = nullptr;
  QCOMPARE(said, QStringLiteral("No more entries available in displayed directory tree."));
  QVERIFY(!dlgItem(&console, IDC_CON_F3_HINT)->isVisible());
  QVERIFY(console.m_btnQuickFind->isVisible());
  QVERIFY(!console.m_btnFindNext->isVisible());
}

void ConsoleTest::failedLoadReturnsToTheResumeTab() {
  TestConsole console;
  console.show();
  QVERIFY(QTest::qWaitForWindowExposed(&console));
  GetAppState().m_session.m_bScanInfoLoadOk = 0;  // the loader failed
  QTest::mouseMove(&console, QPoint(300, 300));
  QTest::mouseClick(&console, Qt::LeftButton, {}, QPoint(300, 300));
  QTRY_COMPARE(console.result(), int(IDOK));
  QCOMPARE(GetAppState().m_session.m_bScanInfoLoadOk.load(), 1);
  QCOMPARE(GetAppState().m_nCurrentTab, int(TAB_RESUME_RECOVERY));
  QCOMPARE(PendingNextWindow(), NextWindow::Main);
}

void ConsoleTest::selectAllAndUnselectAll() {
  TestConsole console;
  console.show();
  FoundEntryStore& store = console.m_tree->Store();
  store.StartRoot();
  // A scan context with totals, as a finished scan leaves it.
  GetAppState().m_session.m_pScanContext = std::make_unique<ScanContext>();
  GetAppState().m_session.m_pScanContext->folderCount = 4;
  GetAppState().m_session.m_pScanContext->fileCount = 9;
  GetAppState().m_session.m_pScanContext->totalBytes = 12345;
  console.OnSelectAll();
  QCOMPARE(store.Selection().m_nMarkedFolders.load(), 4);
  QCOMPARE(store.Selection().m_nMarkedFiles.load(), 9);
  QCOMPARE(store.Selection().m_nMarkedBytes.load(), uint64_t{12345});
  QVERIFY(!console.m_btnSelectAll->IsButtonEnabled());
  QVERIFY(console.m_btnUnselectAll->IsButtonEnabled());
  QVERIFY(console.m_btnRecover->IsButtonEnabled());
  auto marked = [&] { return dlgItem<QLabel>(&console, IDC_CON_MARKED)->text(); };
  QCOMPARE(marked(), QStringLiteral("Marked 12.06 KB in 9 file(s) in 4 folder(s)"));
  console.OnUnselectAll();
  QCOMPARE(store.Selection().m_nMarkedFiles.load(), 0);
  // The marked form again, with nothing marked (not the old marks, not the totals).
  QCOMPARE(marked(), QStringLiteral("Marked 0.00 bytes in 0 file(s) in 0 folder(s)"));
  QVERIFY(console.m_btnSelectAll->IsButtonEnabled());
  QVERIFY(!console.m_btnUnselectAll->IsButtonEnabled());
  QVERIFY(!console.m_btnRecover->IsButtonEnabled());
  GetAppState().m_session.m_pScanContext.reset();
}

void ConsoleTest::scannedConsoleShowsTheImage() {
  const std::string src = m_dir + "/scanned";
  fixture::MakeFolder(src, {{"top.txt", "top"}, {"inner/deep/file.bin", "0123456789"}});
  fixture::MakeIso(src, m_dir + "/scanned.iso", fixture::IsoOptions{});
  fixture::ScannedConsole console(m_dir + "/scanned.iso");
  QVERIFY(console.HasResults());
  QCOMPARE(console.ScanRuns(), 1);
  const QStringList tree = fixture::TreeNames(console.m_tree->Model());
  auto has = [&](const QString& name) {
    for (const QString& t : tree)
      if (t.trimmed().compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
  };
  QVERIFY2(has("inner") && has("deep"), qPrintable(tree.join(" | ")));
  QVERIFY(console.m_btnRecover->isVisible());
}

// What became of a modal run of the console.
struct ConsoleRun {
  bool endedByTest = false;  // false: the console's modal loop ended under the test
  bool back = false;         // the console came back (active, shown, not minimised) and stayed
};

// A folder of two files and an ISO of it made by xorriso; the ISO's path.
std::string TwoFileIso(const std::string& dir, const std::string& name) {
  fixture::MakeFolder(dir + "/" + name, {{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}});
  fixture::MakeIso(dir + "/" + name, dir + "/" + name + ".iso", fixture::IsoOptions{});
  return dir + "/" + name + ".iso";
}

// Runs the console modally, as Continue makes it the main window, calling `work` every 10 ms
// until it returns true (it has let the work it started go on to its end); then waits until the
// console is back and has stayed so for 300 ms, and ends the run.
ConsoleRun RunConsole(CRecoveryConsole& console, const std::function<bool()>& work) {
  ConsoleRun run;
  bool released = false;
  QElapsedTimer back;
  QTimer user;
  user.setInterval(10);
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (run.endedByTest) return;
    if (!released) {
      released = work();
      return;
    }
    const bool isBack =
        QApplication::activeModalWidget() == &console && console.isVisible() && !console.isMinimized();
    if (!back.isValid()) {
      if (isBack) back.start();
      return;
    }
    if (isBack && back.elapsed() < 300) return;
    run.back = isBack;
    run.endedByTest = true;
    console.EndDialog(IDOK);
  });
  user.start();
  QTimer::singleShot(60000, &console, [&console] { console.EndDialog(IDCANCEL); });  // never hangs
  AfxGetApp()->m_pMainWnd = &console;
  console.hide();  // a console shown already would not run modally
  console.DoModal();
  AfxGetApp()->m_pMainWnd = nullptr;
  return run;
}

void ConsoleTest::minimizeDuringTheScanLeavesTheConsole() {
  // The first tick of the console's modal run scans an emulated drive holding the ISO; the scan
  // waits until Minimize has taken the dialog and the console down.
  fixture::ScannedConsole console(TwoFileIso(m_dir, "minimize-scan"), false);
  std::atomic<bool> go{false};
  console.m_scanWorker = [&go](ScanSession& session, ScanSink& sink, ScanPrompter& prompter) {
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ScanThreadProc(session, sink, prompter);
  };
  bool downTogether = false;
  const ConsoleRun run = RunConsole(console, [&] {
    auto* scan = qobject_cast<CScanProcess*>(QApplication::activeModalWidget());
    if (!scan || !scan->isVisible()) return false;
    dlgItem<CXBitmapButton>(scan, IDC_SCAN_MINIMIZE)->click();
    downTogether = scan->isMinimized() && console.isMinimized() && console.isVisible();
    go = true;
    return true;
  });
  QVERIFY2(run.endedByTest, "the console's run ended with the scan");
  QVERIFY(downTogether);
  QVERIFY(run.back);
  QVERIFY(console.HasResults());
  QVERIFY(!QuitRequested());
  QCOMPARE(PendingNextWindow(), NextWindow::None);
}

void ConsoleTest::minimizeDuringTheSaveLeavesTheConsole() {
  // A scanned console whose files were saved once already: saving them again to the same folder
  // asks about the first existing file, and the question holds the saving while Minimize is
  // clicked on the save dialog.
  fixture::ScannedConsole console(TwoFileIso(m_dir, "minimize-save"));
  QVERIFY(console.HasResults());
  const std::string dest = m_dir + "/minimize-save-out";
  console.OnSelectAll();
  {
    SaveEnvironment env;
    env.session = &GetAppState().m_session;
    FixedSavePrompter prompter;
    env.prompter = &prompter;
    StartSavingCheckedFiles(env, dest, DESTINATION_LOCAL, nullptr);
  }
  int step = 0;
  bool downTogether = false;
  const ConsoleRun run = RunConsole(console, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (step == 0 && modal == &console) {
      console.OnSelectAll();
      QTimer::singleShot(0, console.m_btnRecover, &QAbstractButton::click);
      step = 1;
    } else if (auto* destination = qobject_cast<CSaveRecovery*>(modal); step == 1 && destination) {
      dlgItem<QLineEdit>(destination, IDC_SR_LOCAL_EDIT)->setText(QString::fromStdString(dest));
      QTimer::singleShot(0, dlgItem<QPushButton>(destination, IDOK), &QAbstractButton::click);
      step = 2;
    } else if (auto* exists = qobject_cast<CFileExistDlg*>(modal); step == 2 && exists) {
      CSaveProcess* progress = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<CSaveProcess*>(w); p && p->isVisible()) progress = p;
      if (!progress) return false;
      dlgItem<CXBitmapButton>(progress, IDC_SP_MINIMIZE)->click();
      downTogether = progress->isMinimized() && console.isMinimized() && console.isVisible();
      QTimer::singleShot(0, dlgItem<QPushButton>(exists, IDC_EXIST_OVERWRITE_ALL), &QAbstractButton::click);
      return true;
    }
    return false;
  });
  QVERIFY2(run.endedByTest, "the console's run ended with the saving");
  QVERIFY(downTogether);
  QVERIFY(run.back);
  QVERIFY(!QuitRequested());
  QCOMPARE(PendingNextWindow(), NextWindow::None);
}

void ConsoleTest::endToEnd() {
  // A real folder, an ISO of it made by xorriso, and an emulated drive that holds it.
  const std::string src = m_dir + "/folder";
  fixture::MakeFolder(src, {{"readme.txt", "read me\n"},
                            {"letters/a.txt", "alpha"},
                            {"letters/b.txt", "bravo bravo"},
                            {"letters/old/c.txt", "charlie"},
                            {"notes/n.txt", "note"}});
  fixture::IsoOptions options;
  options.volumeId = "END_TO_END";
  fixture::MakeIso(src, m_dir + "/disc.iso", options);
  const std::string description =
      fixture::DriveDescription(m_dir + "/disc.iso").Profiles(0x09, {0x09, 0x08}).WriteTo(m_dir + "/drive.json");
  qputenv("QUILLON_EMULATED_DRIVES", QByteArray::fromStdString(description));
  const std::string sys = fixture::MakeTempDir("no-sys");
  CMorwindQuillonDlg::SetDriveEnumerator([sys](DriveList& list) { EnumerateOpticalDrives(list, sys, sys + "/dev"); });
  CMorwindQuillonDlg::ResetFirstTick();
  ResetState();

  // The user: Continue on the first main window, Back in the console once the scan has ended
  // (answering No to saving the scan), Close on the second main window.
  int step = 0;
  QStringList tree, boxes;
  QString summary, shot;
  int saveLogQuestions = 0;
  QTimer user;
  road::ActOnModal(user, [&](QWidget* modal) {
    if (qobject_cast<CAskforSaveLog*>(modal)) ++saveLogQuestions;
    if (road::AnswerRoutinePrompt(modal, boxes)) return;
    if (auto* main = qobject_cast<CMorwindQuillonDlg*>(modal)) {
      if (step == 0 && main->m_driveList->rowCount() == 1 && main->m_btnContinue->IsButtonEnabled()) {
        step = 1;
        QTimer::singleShot(0, main->m_btnContinue, &QAbstractButton::click);
      } else if (step == 2) {
        step = 3;
        QCOMPARE(AfxGetApp()->m_pMainWnd.data(), static_cast<QWidget*>(main));
        QTimer::singleShot(0, main->m_btnClose, &QAbstractButton::click);
      }
      return;
    }
    if (auto* console = qobject_cast<CRecoveryConsole*>(modal)) {
      if (step == 1 && console->ScanRuns() == 1 && console->m_btnBack->IsButtonEnabled()) {
        step = 2;
        tree = fixture::TreeNames(console->m_tree->Model());
        summary = dlgItem<QLabel>(console, IDC_CON_SUMMARY)->text();
        shot = QString::fromStdString(fixture::MakeTempDir("console-shots")) + "/console.png";
        console->grab().save(shot);
        // Clicked from a call of its own: the question it asks needs this timer to answer it.
        QTimer::singleShot(0, console->m_btnBack, &QAbstractButton::click);
      }
    }
  });
  user.start();
  QTimer::singleShot(60000, [] { PostQuitMessage(1); });  // a window that never comes must not hang
  AfxGetApp()->RunMainWindow();
  user.stop();
  qunsetenv("QUILLON_EMULATED_DRIVES");
  qInfo("console picture: %s", qPrintable(shot));
  qInfo("tree: %s", qPrintable(tree.join(" | ")));
  qInfo("summary: %s", qPrintable(summary));

  QCOMPARE(step, 3);
  QVERIFY(QuitRequested());
  QCOMPARE(AfxGetApp()->ExitInstance(), 0);
  // The folders of the source folder, under the drive's root, session, track and file system.
  QVERIFY2(tree.size() >= 5, qPrintable(tree.join(" | ")));
  auto has = [&](const QString& name) {
    for (const QString& t : tree)
      if (t.trimmed().compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
  };
  QVERIFY(has("letters"));
  QVERIFY(has("old"));
  QVERIFY(has("notes"));
  // Back asked whether to save the scan (results exist), the Close of the main window asked
  // about the log.
  QCOMPARE(boxes.size(), 1);
  QVERIFY(boxes.front().startsWith("Save optical media's scan information?"));
  QCOMPARE(saveLogQuestions, 1);
  // The 5 files of the source folder with their 35 bytes.
  QVERIFY2(summary.startsWith("Total 35.00 bytes in 5 file(s)"), qPrintable(summary));
}

int main(int argc, char** argv) {
  CMorwindQuillonApp app(argc, argv);
  // The fonts start-up makes (start-up itself runs the windows, which the test does here).
  auto arial = [](int px, bool bold, bool italic = false, bool underline = false) {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(px);
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    return f;
  };
  app.m_fontBold14 = arial(14, true);
  app.m_fontBold16 = arial(16, true);
  app.m_fontNormal16 = arial(16, false);
  app.m_fontItalic16 = arial(16, false, true);
  app.m_fontLink14 = arial(14, false, false, true);
  app.m_fontBold32 = arial(32, true);
  ConsoleTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_console.moc"
