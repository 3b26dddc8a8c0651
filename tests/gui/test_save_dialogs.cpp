// The saving windows: the existing-file prompt's proposal, Rename and Rename All, every answer
// of the three prompts, the destination dialog's path rule, a prompt asked by a worker on the
// interface thread, and a whole run of the save progress dialog.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "ScriptedDialog.h"
#include "app/AppState.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/Files.h"
#include "fixtures/OwnImage.h"
#include "fixtures/TestPaths.h"
#include "results/FoundEntryStore.h"
#include "save/CSaveProcess.h"
#include "save/CSaveRecovery.h"
#include "save/SavePrompts.h"
#include "ui/DialogLook.h"

namespace {

// Drives the saving dialogs as a user would and checks what they hand back through pointers or the
// shared application state. Most tests give a pair of lambdas to Scripted: one runs DoModal, the
// other gets the open dialog, reads and sets its controls by id, and ends it with a click or Esc.
// Results are compared after the modal run, when the dialog has written its answer. The worker
// test watches for its dialog with a timer instead, and the save process test needs no script,
// because its own thread ends the dialog. Tests that use the application's save request reset it
// first, since it outlives each dialog.
QPushButton* Button(QDialog* dlg, int id) { return dlgItem<QPushButton>(dlg, id); }

// A destination dialog that records its refusals instead of showing them.
class QuietSaveRecovery : public CSaveRecovery {
 public:
  QStringList refusals;
  // Returns at once, so after a refusal the script goes on with the dialog still open and can
  // press Esc.
  void ShowRefusal(const QString& text) override { refusals << text; }
};

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is no test itself: it fills the
// table from which the slot of the same name is run once per row.
class TestSaveDialogs : public QObject {
  Q_OBJECT
 private slots:
  void fileExistProposesTheFirstFreeNumber();
  void fileExistAnswersAndRename_data();
  void fileExistAnswersAndRename();
  void abortAnswers_data();
  void abortAnswers();
  void readErrorAnswers_data();
  void readErrorAnswers();
  void destinationRuleAndOk();
  void disabledControlsLookDisabled();
  void aWorkerAsksAndWaits();
  void saveProcessRunsAndEnds();
};

void TestSaveDialogs::fileExistProposesTheFirstFreeNumber() {
  // Plays the destination folder: "a.txt" and "1_a.txt" exist, so the count passes 1 and stops at
  // 2.
  const std::set<std::string> taken = {"a.txt", "1_a.txt"};
  std::string target;
  FileExistAnswers answers;
  CFileExistDlg dlg("a.txt", &target, EXIST_LOCAL, [&](const std::string& n) { return taken.count(n) > 0; },
                    &answers);
  QCOMPARE(target, std::string("2_a.txt"));  // filled at once
  QCOMPARE(int(dlg.m_nProposal), 2);
  // A long name keeps its extension within 255 bytes.
  std::string longTarget;
  // The name is 258 bytes long, and 260 with "1_" in front. Cutting it to 255 while keeping ".doc"
  // leaves 249 of the 254 x's: 2 + 249 + 4. With no function to ask for taken names, the number
  // stays at 1.
  CFileExistDlg longDlg(std::string(254, 'x') + ".doc", &longTarget, EXIST_LOCAL, nullptr, &answers);
  QCOMPARE(longTarget.size(), size_t{255});
  QVERIFY(longTarget.rfind("1_x", 0) == 0);
  QVERIFY(longTarget.substr(251) == ".doc");

  // The edit shows the proposal; an empty or blank name disables Rename and Rename All.
  Scripted([&] { return dlg.DoModal(); },
           [&](QDialog* d) {
             auto* edit = dlgItem<QLineEdit>(d, IDC_EXIST_NEW_NAME);
             QCOMPARE(edit->text(), QString("2_a.txt"));
             QCOMPARE(dlgItem<QLabel>(d, IDC_EXIST_NAME)->text(), QString("a.txt"));
             QVERIFY(Button(d, IDOK)->isEnabled());
             // Spaces alone count as no name, so both texts must disable the same two buttons.
             for (const QString& text : {QString(), QString("   ")}) {
               edit->setText(text);
               QVERIFY(!Button(d, IDOK)->isEnabled());
               QVERIFY(!Button(d, IDC_EXIST_RENAME_ALL)->isEnabled());
             }
             edit->setText("2_a.txt");
             QTest::keyClick(d, Qt::Key_Escape);
           });
  // Esc: no answer, the proposal stays the target.
  QCOMPARE(answers.rename + answers.renameAll + answers.skip + answers.skipAll + answers.overwrite +
               answers.overwriteAll,
           0);
  QCOMPARE(target, std::string("2_a.txt"));
}

// Only Rename ends the dialog with IDOK. The other five buttons all end it with 5, so the modal
// result can't tell them apart and the answer flags have to be compared too.
void TestSaveDialogs::fileExistAnswersAndRename_data() {
  QTest::addColumn<int>("button");
  QTest::addColumn<int>("result");
  QTest::addColumn<int>("answer");  // FileExistAnswers::Answer
  QTest::newRow("Rename") << int(IDOK) << int(IDOK) << int(FileExistAnswers::RENAME);
  QTest::newRow("Rename All") << int(IDC_EXIST_RENAME_ALL) << 5 << int(FileExistAnswers::RENAME_ALL);
  QTest::newRow("Skip") << int(IDC_EXIST_SKIP) << 5 << int(FileExistAnswers::SKIP);
  QTest::newRow("Skip All") << int(IDC_EXIST_SKIP_ALL) << 5 << int(FileExistAnswers::SKIP_ALL);
  QTest::newRow("Overwrite") << int(IDC_EXIST_OVERWRITE) << 5 << int(FileExistAnswers::OVERWRITE);
  QTest::newRow("Overwrite All") << int(IDC_EXIST_OVERWRITE_ALL) << 5 << int(FileExistAnswers::OVERWRITE_ALL);
}

void TestSaveDialogs::fileExistAnswersAndRename() {
  QFETCH(int, button);
  QFETCH(int, result);
  QFETCH(int, answer);
  std::string target;
  FileExistAnswers answers;
  answers.Set(FileExistAnswers::SKIP_ALL);  // every button clears the other answers
  // No name is taken here, so the proposal is "1_a.txt".
  CFileExistDlg dlg("a.txt", &target, EXIST_LOCAL, [](const std::string&) { return false; }, &answers);
  const int r = Scripted([&] { return dlg.DoModal(); },
                         [&](QDialog* d) {
                           // The name is typed before every button, not just Rename, to show which
                           // of them reads the edit.
                           dlgItem<QLineEdit>(d, IDC_EXIST_NEW_NAME)->setText("new name.txt");
                           Button(d, button)->click();
                         });
  QCOMPARE(r, result);
  // Setting the answer on a fresh object gives the wanted state of all six flags, so a flag left
  // over from the earlier Skip All fails the comparison.
  FileExistAnswers expected;
  expected.Set(static_cast<FileExistAnswers::Answer>(answer));
  QCOMPARE(answers.skip, expected.skip);
  QCOMPARE(answers.skipAll, expected.skipAll);
  QCOMPARE(answers.rename, expected.rename);
  QCOMPARE(answers.renameAll, expected.renameAll);
  QCOMPARE(answers.overwrite, expected.overwrite);
  QCOMPARE(answers.overwriteAll, expected.overwriteAll);
  // Only Rename takes the typed name; the others leave the proposal.
  QCOMPARE(target, std::string(button == IDOK ? "new name.txt" : "1_a.txt"));
}

void TestSaveDialogs::abortAnswers_data() {
  QTest::addColumn<int>("key");     // 0: click `button`
  QTest::addColumn<int>("button");
  QTest::addColumn<int>("answer");
  QTest::newRow("Continue Saving") << 0 << int(IDOK) << int(ABORT_CONTINUE);
  QTest::newRow("Save File & Abort") << 0 << int(IDC_ABORT_AFTER_FILE) << int(ABORT_AFTER_FILE);
  QTest::newRow("Abort Immediately") << 0 << int(IDCANCEL) << int(ABORT_NOW);
  // Esc has to give the same answer as the Abort Immediately button, not Continue.
  QTest::newRow("Esc") << int(Qt::Key_Escape) << 0 << int(ABORT_NOW);
}

void TestSaveDialogs::abortAnswers() {
  QFETCH(int, key);
  QFETCH(int, button);
  QFETCH(int, answer);
  // Starts at -7 so that a prompt which ends without writing an answer is noticed.
  int got = -7;
  CAbortSaving dlg("movie.avi", &got);
  Scripted([&] { return dlg.DoModal(); },
           [&](QDialog* d) {
             // The message is the file name directly followed by string 361, with nothing added
             // between them here.
             QCOMPARE(dlgItem<QLabel>(d, IDC_ABORT_MESSAGE)->text(),
                      QString("movie.avi") + QString::fromStdString(LoadString(361)));
             if (key) QTest::keyClick(d, Qt::Key(key));
             else Button(d, button)->click();
           });
  QCOMPARE(got, answer);
}

// The check box has no answer of its own: it turns Continue and Ignore into their "all" forms, and
// is also reported separately through the second pointer.
void TestSaveDialogs::readErrorAnswers_data() {
  QTest::addColumn<int>("button");  // 0: Esc
  QTest::addColumn<bool>("box");
  QTest::addColumn<int>("answer");
  QTest::newRow("Continue") << int(IDOK) << false << int(READ_ERROR_CONTINUE);
  QTest::newRow("Continue, all files") << int(IDOK) << true << int(READ_ERROR_CONTINUE_ALL);
  QTest::newRow("Ignore") << int(IDC_INFO_IGNORE) << false << int(READ_ERROR_IGNORE);
  QTest::newRow("Ignore, all files") << int(IDC_INFO_IGNORE) << true << int(READ_ERROR_IGNORE_ALL);
  QTest::newRow("Esc") << 0 << false << int(READ_ERROR_QUIT);
}

void TestSaveDialogs::readErrorAnswers() {
  QFETCH(int, button);
  QFETCH(bool, box);
  QFETCH(int, answer);
  uint8_t got = 99, forAll = 99;
  CInfoDlg dlg("This file contains bad sectors.", &got, &forAll);
  Scripted([&] { return dlg.DoModal(); },
           [&](QDialog* d) {
             QCOMPARE(dlgItem<QLabel>(d, IDC_INFO_MESSAGE)->text(), QString("This file contains bad sectors."));
             QVERIFY(!dlgItem(d, IDCANCEL)->isVisible());  // Quit is there but hidden
             dlgItem<QCheckBox>(d, IDC_INFO_FOR_ALL)->setChecked(box);
             if (button) Button(d, button)->click();
             else QTest::keyClick(d, Qt::Key_Escape);
           });
  QCOMPARE(int(got), answer);
  // The flag is written even when the box is clear, and on Esc too: it must come back as 0, not as
  // the starting 99.
  QCOMPARE(int(forAll), box ? 1 : 0);
}

void TestSaveDialogs::destinationRuleAndOk() {
  // The rule itself.
  QVERIFY(IsAcceptableLocalDestination("/srv/recovered/a\\b:c*?\"<>|"));
  // The limit applies to each part of the path, not to the whole: 255 bytes pass in one part,
  // while 256 fail even in the middle of a path. A relative path is accepted.
  QVERIFY(IsAcceptableLocalDestination("relative/" + std::string(255, 'x')));
  QVERIFY(!IsAcceptableLocalDestination("/srv/" + std::string(256, 'x') + "/y"));
  // The explicit length of 8 keeps the zero byte and the "b" after it. Without it the string would
  // end at "/srv/a" and the zero byte would not be tested.
  QVERIFY(!IsAcceptableLocalDestination(std::string("/srv/a\0b", 8)));
  QVERIFY(IsAcceptableFtpFolder("/pub/in"));
  // The FTP rule is stricter than the local one, which accepted a question mark above.
  QVERIFY(!IsAcceptableFtpFolder("/pub/in?"));

  // Blank text never enables OK. The 300 y's enable it but are refused on the click, because they
  // form one part over 255 bytes. A backslash and a colon are ordinary characters in a local path.
  struct Case {
    QString text;
    bool accepted;
  } cases[] = {{"   ", false}, {"/srv/D:\\Recovered", true}, {QString(300, 'y'), false}, {"rel/dir", true}};
  for (const Case& c : cases) {
    // The dialog writes into the shared request, so without this reset an accepted case would leak
    // into the next one.
    GetAppState().m_saveRequest = SaveRequest{};
    QuietSaveRecovery dlg;
    const int r = Scripted([&] { return dlg.DoModal(); },
                           [&](QDialog* d) {
                             auto* edit = dlgItem<QLineEdit>(d, IDC_SR_LOCAL_EDIT);
                             QVERIFY(dlgItem<QRadioButton>(d, IDC_SR_LOCAL)->isChecked());
                             QVERIFY(!dlgItem<QLineEdit>(d, IDC_SR_FTP_EDIT)->isEnabled());
                             QVERIFY(!Button(d, IDOK)->isEnabled());
                             QVERIFY(!dlgItem(d, IDC_SR_CREATE_ZIP)->isVisible());
                             edit->setText(c.text);
                             QCOMPARE(Button(d, IDOK)->isEnabled(), !c.text.trimmed().isEmpty());
                             if (Button(d, IDOK)->isEnabled()) Button(d, IDOK)->click();
                             // Still visible means that OK was disabled or the path was refused,
                             // and Esc is then needed to end the modal run. An accepted path has
                             // already closed the dialog.
                             if (d->isVisible()) QTest::keyClick(d, Qt::Key_Escape);
                           });
    const SaveRequest& request = GetAppState().m_saveRequest;
    QCOMPARE(r, c.accepted ? int(IDOK) : int(IDCANCEL));
    QCOMPARE(request.accepted, c.accepted ? 1 : 0);
    if (c.accepted) QCOMPARE(QString::fromStdString(request.destinationPath), c.text);
    QCOMPARE(int(request.destinationKind), 0);
    // The option is stored even when the path is refused: the 300 y's give accepted 0 but option
    // 1. Only the blank text, where OK was never clicked, leaves it at 0.
    QCOMPARE(int(request.recoveryOption), c.text.trimmed().isEmpty() ? 0 : 1);
    QCOMPARE(dlg.refusals.size(), c.text.size() > 255 ? 1 : 0);
  }
}

void TestSaveDialogs::disabledControlsLookDisabled() {
  // The destination dialog as it opens: OK and FTP Option disabled beside an enabled Browse...,
  // the FTP server's edit disabled beside the local one.
  GetAppState().m_saveRequest = SaveRequest{};
  QuietSaveRecovery dlg;
  // Filled while the dialog is open and judged after it has closed.
  QImage ok, ftpOption, browse, ftpEdit, localEdit, okEnabled;
  Scripted([&] { return dlg.DoModal(); },
           [&](QDialog* d) {
             QVERIFY(!Button(d, IDOK)->isEnabled());
             QVERIFY(!Button(d, IDC_SR_FTP_OPTION)->isEnabled());
             QVERIFY(Button(d, IDC_SR_BROWSE)->isEnabled());
             ok = Button(d, IDOK)->grab().toImage();
             ftpOption = Button(d, IDC_SR_FTP_OPTION)->grab().toImage();
             browse = Button(d, IDC_SR_BROWSE)->grab().toImage();
             ftpEdit = dlgItem<QLineEdit>(d, IDC_SR_FTP_EDIT)->grab().toImage();
             localEdit = dlgItem<QLineEdit>(d, IDC_SR_LOCAL_EDIT)->grab().toImage();
             // The picture is for a person to look at. No check reads it, so its path is printed.
             const QString shot = QString::fromStdString(fixture::MakeTempDir("save-dialog-shot")) + "/destination.png";
             d->grab().save(shot);
             qInfo("picture: %s", qPrintable(shot));
             dlgItem<QLineEdit>(d, IDC_SR_LOCAL_EDIT)->setText("/srv/out");
             // The same button is grabbed again after the path has enabled it, so the two pictures
             // of OK differ by its state.
             okEnabled = Button(d, IDOK)->grab().toImage();
             QTest::keyClick(d, Qt::Key_Escape);
           });
  // The described colours stay for the active and inactive groups.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    // The disabled group is left out here, as its look is judged from the pixels below.
    QCOMPARE(dlg.palette().color(group, QPalette::Window), QColor(248, 255, 241));
    QCOMPARE(dlg.palette().color(group, QPalette::ButtonText), QColor(Qt::black));
    QCOMPARE(dlg.palette().color(group, QPalette::Base), QColor(Qt::white));
  }
  // A disabled button's caption is drawn greyed (its darkest pixel is far from black), an
  // enabled one's black; a disabled edit is not white inside.
  auto darkest = [](const QImage& image) {
    // Begins at the lightest grey, so a single dark pixel of the caption is enough to pull the
    // result down.
    int d = 255;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) d = std::min(d, qGray(image.pixel(x, y)));
    return d;
  };
  // The limits of 100 and 60 leave a gap between greyed and black. An enabled caption is not
  // required to reach 0, since smoothed strokes may not be fully black. A failure prints the
  // measured value.
  QVERIFY2(darkest(ok) > 100, qPrintable(QString::number(darkest(ok))));
  QVERIFY2(darkest(ftpOption) > 100, qPrintable(QString::number(darkest(ftpOption))));
  QVERIFY2(darkest(browse) < 60, qPrintable(QString::number(darkest(browse))));
  QVERIFY2(darkest(okEnabled) < 60, qPrintable(QString::number(darkest(okEnabled))));
  // The middle pixel stands for the whole inside. The local edit was grabbed before its text was
  // set, so no letter can lie there.
  const auto inside = [](const QImage& image) { return QColor(image.pixel(image.width() / 2, image.height() / 2)); };
  QCOMPARE(inside(localEdit), QColor(Qt::white));
  QVERIFY(inside(ftpEdit) != QColor(Qt::white));
}

void TestSaveDialogs::aWorkerAsksAndWaits() {
  // The saving thread's prompter shows the dialog on the interface thread; the worker waits.
  GuiSavePrompter prompter;
  std::string target;
  FileExistAnswers answers;
  // Atomic because the worker sets it while this thread polls it. The target and the answers are
  // plain, and are compared only after the join.
  std::atomic<bool> done{false};
  std::thread::id shownOn;
  QTimer timer;
  timer.setInterval(5);
  connect(&timer, &QTimer::timeout, [&] {
    auto* d = qobject_cast<CFileExistDlg*>(QApplication::activeModalWidget());
    // The dialog may not have been opened yet, so the next tick, 5 ms later, looks again.
    if (!d || !d->isVisible()) return;
    // Stopped before the click, so that no later tick can answer a second time.
    timer.stop();
    shownOn = std::this_thread::get_id();
    // The worker's call must not have returned while its question is still open.
    QVERIFY(!done);
    Button(d, IDC_EXIST_RENAME_ALL)->click();
  });
  timer.start();
  std::thread worker([&] {
    // "1_photo.jpg" is reported as taken, which makes the proposal "2_photo.jpg".
    prompter.AskFileExists("photo.jpg", target, answers, [](const std::string& n) { return n == "1_photo.jpg"; });
    done = true;
  });
  // This wait keeps the event loop running, which the dialog and the timer need. Joining straight
  // away would block the very thread that has to show the dialog, while the worker waits for its
  // answer.
  QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
  worker.join();
  QCOMPARE(shownOn, std::this_thread::get_id());
  QCOMPARE(int(answers.renameAll), 1);
  QCOMPARE(target, std::string("2_photo.jpg"));
}

void TestSaveDialogs::saveProcessRunsAndEnds() {
  // A hand-made store over a plain image, saved by the dialog's worker and saving thread.
  const std::string dir = fixture::MakeTempDir("save-process");
  const std::vector<uint8_t> image = fixture::PatternBytes(16 * 2048, 4);
  fixture::WriteFileBytes(dir + "/plain.img", image);
  AppState& app = GetAppState();
  ScanSession session;
  session.m_pDriveList = std::make_unique<DriveList>();
  InitDriveList(*session.m_pDriveList);
  session.m_pDriveList->drives.push_back(fixture::DataDiscDrive(16, MEDIA_DVD));
  // Taken after the push, so that it points at the drive stored in the list.
  session.m_pDriveList->selectedDrive = &session.m_pDriveList->drives.back();
  MakeScanContext(session, nullptr, nullptr, true);
  session.source = std::make_unique<ImageSectorSource>(dir + "/plain.img", session.SelectedDrive());

  FoundEntryStore& store = session.store;
  store.SetVolumeName(u"VOL");
  store.StartRoot();
  FoundEntry folder;
  folder.id = 501;
  folder.attributes = ATTR_DIRECTORY;
  store.AddEntry(folder, u"docs");
  FoundEntry file;
  file.id = 502;
  // Ties the file to the folder above by its id, which gives the path docs/a.bin under the
  // destination.
  file.parentId = 501;
  file.attributes = ATTR_FILE;
  file.startLba = 3;
  // Not a whole number of sectors: two full ones of 2048 bytes and 904 bytes of a third, so the
  // save has to cut the last sector.
  file.size = 5000;
  store.AddEntry(file, u"a.bin");
  store.CompleteTree();
  store.SetSubtreeCheck(0, CHECK_CHECKED);
  // The counts are renewed after the marks are set, before the dialog starts to save.
  store.RecountSelection();

  app.m_saveRequest = SaveRequest{};
  // Stands in for an OK in the destination dialog. The "out" folder does not exist yet, so the
  // save has to create it along with "docs".
  app.m_saveRequest.accepted = 1;
  app.m_saveRequest.destinationPath = dir + "/out";
  CSaveProcess dlg(nullptr, session, SAVE_RECOVER);
  QCOMPARE(dlg.DoModal(), int(IDOK));  // ended by the saving thread
  const std::vector<uint8_t> saved = fixture::ReadFileBytes(dir + "/out/docs/a.bin");
  // Sector 3 begins at byte 6144, so the file must equal bytes 6144 up to, but not including,
  // 11144 of the image.
  QCOMPARE(saved, std::vector<uint8_t>(image.begin() + 3 * 2048, image.begin() + 3 * 2048 + 5000));
  QCOMPARE(session.m_bBusy.load(), 0);
  int folders = 0, files = 0;
  store.CountChecked(folders, files);
  // A saved file loses its check mark, so none is left to save again. The folder count is not
  // judged.
  QCOMPARE(files, 0);

  // The context is released through the session while it still exists, and only then destroyed,
  // with the drive list after it.
  ReleaseScanContext(session);
  session.m_pScanContext.reset();
  session.m_pDriveList.reset();
  std::filesystem::remove_all(dir);
}

// Supplies main with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestSaveDialogs)
#include "test_save_dialogs.moc"
