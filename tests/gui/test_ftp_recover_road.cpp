// The recovery road to an FTP server as a user takes it, under the offscreen platform: the main
// window lists an emulated drive holding an xorriso image (Rock Ridge) of a real folder;
// Continue; the console scans it; Select All; Recover; in the destination dialog Add Filter with
// "*.txt" and Include, Recover to FTP server, FTP Option with the account of a real FTP server on
// loopback (pyftpdlib), Browse FTP... to pick a folder, OK; the warning that the login travels in
// clear; the save progress dialog runs to its end. What the server stored, read from its folder
// on disk, is the source folder's text files byte for byte; the other files stay marked; the
// password shows in no log.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>

#include "RoadUser.h"
#include "app/AppState.h"
#include "app/CMorwindQuillonApp.h"
#include "app/CMorwindQuillonDlg.h"
#include "app/CRecoveryConsole.h"
#include "base/StringTable.h"
#include "disc/DriveIdentification.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/FtpServer.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/TestPaths.h"
#include "platform/SessionLog.h"
#include "results/FoundEntryStore.h"
#include "save/CAddFileFilter.h"
#include "save/CFTPSettings.h"
#include "save/CSaveProcess.h"
#include "save/CSaveRecovery.h"
#include "save/FileNameFilter.h"
#include "ui/CXBitmapButton.h"
#include "ui/CXColorListCtrl.h"
#include "ui/XTipComboBox.h"

namespace fs = std::filesystem;

namespace {

void Click(QWidget* dlg, int id) {
  if (auto* b = dlgItem<QAbstractButton>(dlg, id)) QTimer::singleShot(0, b, &QAbstractButton::click);
}

QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
  for (int i = 0; item && i < item->childCount(); ++i)
    if (item->child(i)->text(0) == text) return item->child(i);
  return nullptr;
}

}  // namespace

class FtpRecoverRoadTest : public QObject {
  Q_OBJECT
 private slots:
  void recoverTheTextFilesToAServerFolder();
};

void FtpRecoverRoadTest::recoverTheTextFilesToAServerFolder() {
  if (!fixture::FtpServerAvailable()) QSKIP("python3-pyftpdlib missing");
  const std::string dir = fixture::MakeTempDir("ftp-recover-road");
  road::UseScratchHome(dir);
  // The source folder, and what of it the filter "*.txt" lets through.
  const std::string src = dir + "/folder";
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"readme.txt", "read me\n"}, {"letters/a.txt", "alpha"}, {"letters/old/c.TXT", std::string(70000, 'c')}};
  fixture::MakeFolder(src, texts);
  fixture::MakeFolder(src, {{"photo.JPG", "not text"}, {"letters/data.bin", std::string(5000, 'd')}});
  const std::string expected = dir + "/expected";
  fixture::MakeFolder(expected, texts);
  fixture::IsoOptions options;
  options.rockRidge = true;
  options.volumeId = "FTPROAD";
  fixture::MakeIso(src, dir + "/disc.iso", options);
  const std::string description = fixture::DriveDescription(dir + "/disc.iso").WriteTo(dir + "/drive.json");
  qputenv("QUILLON_EMULATED_DRIVES", QByteArray::fromStdString(description));
  const std::string sys = fixture::MakeTempDir("no-sys");
  CMorwindQuillonDlg::SetDriveEnumerator([sys](DriveList& list) { EnumerateOpticalDrives(list, sys, sys + "/dev"); });
  CMorwindQuillonDlg::ResetFirstTick();

  const std::string root = dir + "/server";
  fs::create_directories(root + "/pub/incoming");
  fs::create_directories(root + "/pub/other");
  const std::string password = fixture::RandomPassword();
  fixture::FtpServer server(root, "road", password);
  QVERIFY2(server.Running(), server.Error().c_str());

  // The user, step by step.
  int step = 0;
  bool filterSet = false, ftpChosen = false, browsed = false, settingsAccepted = false;
  QString folderShown;
  QStringList boxes;
  std::string logOfRun;
  size_t logBefore = 0;
  int wrongMarks = -1, leftMarked = -1;
  QTimer user;
  road::ActOnModal(user, [&](QWidget* modal) {
    if (road::AnswerRoutinePrompt(modal, boxes)) return;
    if (road::WorkMainWindow(modal, step, 4)) return;
    if (auto* filter = qobject_cast<CAddFileFilter*>(modal)) {
      QTest::keyClicks(filter->m_pCombo->lineEdit(), "*.txt");
      QTest::keyClick(filter->m_pCombo->lineEdit(), Qt::Key_Return);
      filterSet = true;
      Click(filter, IDC_FF_INCLUDE);
      return;
    }
    if (auto* browser = qobject_cast<CServerBrowser*>(modal)) {
      QTreeWidget* tree = browser->m_pTree;
      QTreeWidgetItem* top = tree->topLevelItem(0);
      tree->expandItem(top);
      tree->expandItem(Child(top, "pub"));
      if (QTreeWidgetItem* incoming = Child(Child(top, "pub"), "incoming")) tree->setCurrentItem(incoming);
      Click(browser, IDOK);
      return;
    }
    if (auto* settings = qobject_cast<CFTPSettings*>(modal)) {
      if (!browsed) {
        browsed = true;
        dlgItem<QLineEdit>(settings, IDC_FS_SERVER)->setText("127.0.0.1");
        dlgItem<QLineEdit>(settings, IDC_FS_PORT)->setText(QString::number(server.Port()));
        dlgItem<QLineEdit>(settings, IDC_FS_USER)->setText("road");
        dlgItem<QLineEdit>(settings, IDC_FS_PASSWORD)->setText(QString::fromStdString(password));
        Click(settings, IDC_FS_BROWSE);
      } else {
        settingsAccepted = true;
        Click(settings, IDOK);
      }
      return;
    }
    if (auto* destination = qobject_cast<CSaveRecovery*>(modal)) {
      if (!filterSet) {
        Click(destination, IDC_SR_ADD_FILTER);
      } else if (!ftpChosen) {
        ftpChosen = true;
        dlgItem<QRadioButton>(destination, IDC_SR_FTP)->click();
        Click(destination, IDC_SR_FTP_OPTION);
      } else if (settingsAccepted && step == 2) {
        // The folder reaches the destination's box once the settings dialog has closed; a busy
        // machine may run this tick first.
        folderShown = dlgItem<QLineEdit>(destination, IDC_SR_FTP_EDIT)->text();
        if (folderShown.isEmpty()) return;
        step = 3;  // the saving runs
        Click(destination, IDOK);
      }
      return;
    }
    auto* console = qobject_cast<CRecoveryConsole*>(modal);
    if (!console || road::SaveDialogShown()) return;
    if (step == 1 && console->ScanRuns() == 1 && console->m_btnBack->IsButtonEnabled()) {
      step = 2;
      logBefore = GetSessionLog().ViewerLog().size();
      console->OnSelectAll();
      QTimer::singleShot(0, console->m_btnRecover, &QAbstractButton::click);
    } else if (step == 3) {
      logOfRun = GetSessionLog().ViewerLog().substr(logBefore);
      // Every file that passes the filter was saved and unmarked; every other stays marked.
      const FoundEntryStore& store = GetAppState().m_session.store;
      FileFilterList txt;
      txt.Add(u"*.txt");
      wrongMarks = leftMarked = 0;
      for (size_t i = 0; i < store.EntryCount(); ++i) {
        FoundEntry e;
        if (!store.GetEntry(i, e) || e.IsContainer()) continue;
        const bool marked = e.checkState == CHECK_CHECKED;
        if (marked == PassesFileFilter(e.name, txt)) ++wrongMarks;
        if (marked) ++leftMarked;
      }
      step = 4;
      QTimer::singleShot(0, console->m_btnBack, &QAbstractButton::click);
    }
  });
  user.start();
  QTimer::singleShot(120000, [] { PostQuitMessage(1); });  // a window that never comes must not hang
  AfxGetApp()->RunMainWindow();
  user.stop();
  qunsetenv("QUILLON_EMULATED_DRIVES");
  qInfo("message boxes: %s", qPrintable(boxes.join(" | ")));

  QCOMPARE(step, 5);
  QCOMPARE(AfxGetApp()->ExitInstance(), 0);
  QCOMPARE(folderShown, QString("/pub/incoming"));

  // The saved Rock Ridge tree is the text files of the source folder.
  std::string tree;
  for (const auto& e : fs::recursive_directory_iterator(root + "/pub/incoming"))
    if (e.is_directory() && fixture::RunTool({"diff", "-r", expected, e.path().string()}).exitCode == 0)
      tree = e.path().string();
  QVERIFY2(!tree.empty(), "no folder on the server equals the text files of the source");
  QVERIFY(fs::is_empty(root + "/pub/other"));
  QCOMPARE(wrongMarks, 0);
  QVERIFY(leftMarked >= 2);  // photo.JPG and data.bin, in each tree of the disc

  // The run logged its completion, the plain login was told, and the password shows nowhere.
  QVERIFY2(logOfRun.find(LoadString(IDS_PROCESS_COMPLETED)) != std::string::npos, logOfRun.c_str());
  QVERIFY2(logOfRun.find(LoadString(IDS_FTP_NOT_ENCRYPTED)) != std::string::npos, logOfRun.c_str());
  bool warned = false;
  const QString plain = QString::fromStdString(LoadString(IDS_FTP_NOT_ENCRYPTED));
  for (const QString& b : boxes) warned = warned || b.contains(plain);
  QVERIFY(warned);
  QVERIFY(GetSessionLog().ViewerLog().find(password) == std::string::npos);
  for (const QString& b : boxes) QVERIFY(!b.contains(QString::fromStdString(password)));
}

QTEST_MAIN(FtpRecoverRoadTest)
#include "test_ftp_recover_road.moc"
