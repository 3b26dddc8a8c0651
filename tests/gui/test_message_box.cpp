// The message box, the shared dialog look, the save-log prompt, the log viewer, and help: a
// missing page, and a page that no browser could show.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ScriptedDialog.h"
#include "app/CAskforSaveLog.h"
#include "app/CLogViewer.h"
#include "base/StringTable.h"
#include "fixtures/TestPaths.h"
#include "platform/Profile.h"
#include "platform/SessionLog.h"
#include "ui/CMessageBox.h"
#include "ui/DialogLook.h"
#include "ui/UiStrings.h"

namespace {

// QVERIFY2 and QVERIFY return from this helper alone, so after a failed check the calling script
// goes on with the failure recorded and the button not pressed.
void Click(QDialog* dlg, int id) {
  auto* b = dlgItem<QPushButton>(dlg, id);
  QVERIFY2(b, qPrintable(QString("no button %1").arg(id)));
  QVERIFY(b->isVisible());
  b->click();
}

// Binary mode keeps "\r\n" as it stands in the file, which the check of the saved log relies on. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The static makes the folder on the first call, so the pictures of all tests in one run land in
// the same place.
QString ShotDir() {
  static const QString dir = QString::fromStdString(fixture::MakeTempDir("look-shots"));
  return dir;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration, after initTestCase. The tests
// share process-wide state (the session log, the profile, the environment), so a test that needs a
// certain state sets it up itself.
class TestMessageBox : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // The profile of these tests lives in a folder of their own.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(fixture::MakeTempDir("look-config")));
    GetSessionLog().InitBanner();
  }
  // Qt Test calls the slot with the "_data" suffix first and then runs the test of the same name
  // once for each row.
  void eachKindShowsItsButtonsAtTheirPlacesAndReturnsTheirValues_data();
  void eachKindShowsItsButtonsAtTheirPlacesAndReturnsTheirValues();
  void escAnswersCancelAndAMissingPictureLeavesTheStaticEmpty();
  void aWorkerAsksOnTheGuiThreadAndGetsTheAnswer();
  void picturesOfTheFourKindsAndSymbols();
  void saveLogPromptStoresTheAnswerOfEachButton();
  void afterNeverTheExitQuestionIsNotAskedAgain();
  void logViewerShowsTheLogAndClearsItOnYes();
  void logViewerSavesInTextModeAndReportsAFailure();
  void helpPagesExistAndAMissingOneIsSaid();
  void helpWithoutABrowserIsSaid();
  void pumpMessagesKeepsAQuitRequest();  // last: the quit request stays for the whole process
};

// In each row ids and places run in parallel: places[i] is the rectangle of button ids[i]. A
// dialog unit is a quarter of the base width and an eighth of the base height, so 50 units give 50
// * 6 / 4 = 75 pixels, and 14 give 14 * 13 / 8 = 22.75, rounded to 23.
void TestMessageBox::eachKindShowsItsButtonsAtTheirPlacesAndReturnsTheirValues_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QList<int>>("ids");
  QTest::addColumn<QList<QRect>>("places");
  QTest::addColumn<int>("press");
  QTest::addColumn<int>("result");
  // Template places: 50 x 14 units of 6 x 13 pixel base units are 75 x 23 pixels.
  const QRect okT(147, 171, 75, 23), cancelT(233, 172, 75, 23), yesT(65, 171, 75, 23), noT(149, 172, 75, 23);
  // The OK and Yes No kinds expect buttons of 80 x 25 at places of their own; the kinds with
  // Cancel expect the 75 x 23 template places.
  QTest::newRow("OK") << int(MSGBOX_OK) << QList<int>{IDOK} << QList<QRect>{QRect(150, 170, 80, 25)} << int(IDOK)
                      << int(IDOK);
  QTest::newRow("OK Cancel, OK") << int(MSGBOX_OKCANCEL) << QList<int>{IDOK, IDCANCEL} << QList<QRect>{okT, cancelT}
                                 << int(IDOK) << int(IDOK);
  QTest::newRow("OK Cancel, Cancel") << int(MSGBOX_OKCANCEL) << QList<int>{IDOK, IDCANCEL}
                                     << QList<QRect>{okT, cancelT} << int(IDCANCEL) << int(IDCANCEL);
  QTest::newRow("Yes No, Yes") << int(MSGBOX_YESNO) << QList<int>{IDYES, IDNO}
                               << QList<QRect>{QRect(100, 170, 80, 25), QRect(200, 170, 80, 25)} << int(IDYES)
                               << int(IDYES);
  QTest::newRow("Yes No, No") << int(MSGBOX_YESNO) << QList<int>{IDYES, IDNO}
                              << QList<QRect>{QRect(100, 170, 80, 25), QRect(200, 170, 80, 25)} << int(IDNO)
                              << int(IDNO);
  QTest::newRow("Yes No Cancel, No") << int(MSGBOX_YESNOCANCEL) << QList<int>{IDYES, IDNO, IDCANCEL}
                                     << QList<QRect>{yesT, noT, cancelT} << int(IDNO) << int(IDNO);
  QTest::newRow("Yes No Cancel, Cancel") << int(MSGBOX_YESNOCANCEL) << QList<int>{IDYES, IDNO, IDCANCEL}
                                         << QList<QRect>{yesT, noT, cancelT} << int(IDCANCEL) << int(IDCANCEL);
}

void TestMessageBox::eachKindShowsItsButtonsAtTheirPlacesAndReturnsTheirValues() {
  QFETCH(int, kind);
  QFETCH(QList<int>, ids);
  QFETCH(QList<QRect>, places);
  QFETCH(int, press);
  QFETCH(int, result);
  // A failed check inside the script returns from the lambda only. The flag is set after the last
  // check, so it also shows that the script ran to its end.
  bool checked = false;
  const int answer = Scripted([&] { return CMessageBox(QString("Question?"), IDB_MSG_QUESTION, kind).DoModal(); },
                              [&](QDialog* dlg) {
                                // With the 6 x 13 base units, 248 * 6 / 4 = 372 and 125 * 13 / 8 =
                                // 203.125, cut to 203.
                                QCOMPARE(dlg->size(), QSize(372, 203));  // 248 x 125 dialog units
                                QVERIFY(dlg->windowFlags() & Qt::FramelessWindowHint);
                                QVERIFY(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
                                // All four buttons exist in every kind, and those not in use must
                                // be hidden. For Yes No, IDOK gives at = -1 and must be invisible,
                                // while IDNO gives at = 1 and must lie at places[1], which is
                                // (200, 170).
                                for (int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
                                  const qsizetype at = ids.indexOf(id);
                                  QCOMPARE(dlgItem(dlg, id)->isVisible(), at >= 0);
                                  if (at >= 0) QCOMPARE(dlgItem(dlg, id)->geometry(), places[at]);
                                }
                                auto* text = dlgItem<QLabel>(dlg, 1120);
                                QCOMPARE(text->text(), QString("Question?"));
                                QCOMPARE(text->geometry(), QRect(96, 70, 269, 94));
                                QVERIFY(text->wordWrap());
                                auto* picture = dlgItem<QLabel>(dlg, 1336);
                                QCOMPARE(picture->pos(), QPoint(26, 73));
                                QCOMPARE(picture->pixmap().size(), QSize(53, 53));
                                checked = true;
                                Click(dlg, press);
                              });
  QVERIFY(checked);
  QCOMPARE(answer, result);
}

void TestMessageBox::escAnswersCancelAndAMissingPictureLeavesTheStaticEmpty() {
  // This kind shows no Cancel button, so an answer of IDCANCEL can only come from the Esc key.
  const int answer = Scripted([] { return CMessageBox(QString("No picture"), 9999, MSGBOX_YESNO).DoModal(); },
                              [](QDialog* dlg) {
                                QVERIFY(dlgItem<QLabel>(dlg, 1336)->pixmap().isNull());
                                QTest::keyClick(dlg, Qt::Key_Escape);
                              });
  QCOMPARE(answer, int(IDCANCEL));
}

void TestMessageBox::aWorkerAsksOnTheGuiThreadAndGetsTheAnswer() {
  // The worker writes these two while the GUI thread reads them, hence the atomics. The plain bool
  // below is touched on the GUI thread only.
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  bool seen = false;
  // The box's modal loop runs inside the wait below, so the script runs from a timer.
  QTimer timer;
  timer.setInterval(5);
  connect(&timer, &QTimer::timeout, [&] {
    // The timer polls until the box is up; ticks that come before it is visible do nothing.
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg || !dlg->isVisible()) return;
    // Stopping first keeps the script to a single run, even if later events are handled while the
    // box closes.
    timer.stop();
    seen = true;
    QCOMPARE(dlg->thread(), QApplication::instance()->thread());
    QCOMPARE(QThread::currentThread(), QApplication::instance()->thread());
    QCOMPARE(dlgItem<QLabel>(dlg, 1120)->text(), QString("Overwrite the file?"));
    QVERIFY(!done);  // the worker waits for the answer
    Click(dlg, IDNO);
  });
  timer.start();
  std::thread worker([&] {
    // The answer is stored before done is set, so whoever sees done as true can also read the
    // answer.
    answer = CMessageBox(std::string("Overwrite the file?"), IDB_MSG_QUESTION, MSGBOX_YESNOCANCEL).DoModal();
    done = true;
  });
  // The wait must process events, since the box is shown and answered on this thread. Joining the
  // worker here instead would block both threads for good.
  const bool finished = QTest::qWaitFor([&] { return done.load(); }, 5000);
  // After a timeout the worker may still be waiting on an open box; closing the windows lets it
  // return so that the join can end.
  if (!finished) QApplication::closeAllWindows();
  // The join comes before the checks because a failed QVERIFY leaves the function, and destroying
  // a std::thread that is still joinable ends the process.
  worker.join();
  QVERIFY(finished);
  QVERIFY(seen);
  QCOMPARE(answer.load(), int(IDNO));
}

void TestMessageBox::picturesOfTheFourKindsAndSymbols() {
  struct Shot {
    int kind, bitmap;
    const char* text;
    const char* file;
  } shots[] = {
      {MSGBOX_OK, IDB_MSG_INFO, "The file list was saved.", "box_ok_info.png"},
      {MSGBOX_OKCANCEL, IDB_MSG_WARNING, "The destination has little free space left. Go on?", "box_okcancel_warning.png"},
      {MSGBOX_YESNO, IDB_MSG_QUESTION, "This action will clear log entries. Are you sure?", "box_yesno_question.png"},
      {MSGBOX_YESNOCANCEL, IDB_MSG_ERROR,
       "The sector could not be read.\nRetry the read, skip the sector, or stop saving?", "box_yesnocancel_error.png"},
  };
  // Esc ends every kind, so one script serves all four boxes; the answers do not matter here.
  for (const Shot& s : shots) {
    Scripted([&] { return CMessageBox(QString(s.text), s.bitmap, s.kind).DoModal(); },
             [&](QDialog* dlg) {
               QVERIFY(dlg->grab().save(ShotDir() + "/" + s.file));
               QTest::keyClick(dlg, Qt::Key_Escape);
             });
  }
  for (int id : {IDB_MSG_INFO, IDB_MSG_QUESTION, IDB_MSG_ERROR, IDB_MSG_WARNING})
    QCOMPARE(LoadResourceBitmap(id).size(), QSize(53, 53));
  qInfo("pictures in %s", qPrintable(ShotDir()));
}

void TestMessageBox::saveLogPromptStoresTheAnswerOfEachButton() {
  struct Case {
    int press;  // a button id, or 0 for Esc
    // Never leaves 0 and 1, the same pair the next test finds in the profile once the question no
    // longer comes. Cancel and Esc leave both values at 0.
    int result, saveLog, showDlg;
  } cases[] = {{IDOK, IDOK, 1, 1}, {IDC_NEVER, IDC_NEVER, 0, 1}, {IDCANCEL, IDCANCEL, 0, 0}, {0, IDCANCEL, 0, 0}};
  bool shot = false;
  for (const Case& c : cases) {
    // A new dialog for each case keeps the values stored by one button from passing for those of
    // the next.
    CAskforSaveLog dlg;
    const int result = Scripted([&] { return dlg.DoModal(); },
                                [&](QDialog* d) {
                                  // One picture is enough; if saving it fails, the next case tries
                                  // again.
                                  if (!shot) shot = d->grab().save(ShotDir() + "/ask_save_log.png");
                                  if (c.press)
                                    Click(d, c.press);
                                  else
                                    QTest::keyClick(d, Qt::Key_Escape);
                                });
    QCOMPARE(result, c.result);
    QCOMPARE(dlg.m_nSaveLog, c.saveLog);
    QCOMPARE(dlg.m_nShowDlg, c.showDlg);
  }
  QVERIFY(shot);
}

void TestMessageBox::afterNeverTheExitQuestionIsNotAskedAgain() {
  // Starting from 1 makes sure that the 0 read below was stored by Never and was not there before.
  profile::Write(profile::kSaveLog, 1);
  int asked = 0;
  // Scripted takes a callable that returns an int, so the void call is wrapped with a dummy 0.
  Scripted([] { AskSaveLog(); return 0; },
           [&](QDialog* d) {
             ++asked;
             Click(d, IDC_NEVER);
           });
  QCOMPARE(asked, 1);
  QCOMPARE(profile::SaveLog(), 0);
  QCOMPARE(profile::ShowDlg(), 1);
  // The second time nothing is shown: the call returns without a modal loop.
  AskSaveLog();
  // No script stands ready for the second call, so a question shown there would keep it in its
  // modal loop.
  QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestMessageBox::logViewerShowsTheLogAndClearsItOnYes() {
  SessionLog& log = GetSessionLog();
  log.InitBanner();
  log.AddToLog("Scanning drive (D:)", 1);
  log.AddToLog("Process started", 0);
  log.AddToLog("Started on: Mar 05 2024 , 02:07 PM", 0);

  // No clears nothing; Yes leaves only the banner in view and an empty stored log.
  for (int press : {IDNO, IDYES}) {
    // The No pass runs first, so the second viewer still finds the whole log; the Yes pass then
    // empties it.
    CLogViewer viewer;
    Scripted([&] { return viewer.DoModal(); },
             [&](QDialog* v) {
               auto* edit = dlgItem<QPlainTextEdit>(v, IDC_LOG_EDIT);
               QVERIFY(edit->isReadOnly());
               // The newlines on both sides require the entry to stand on a line of its own.
               QVERIFY(edit->toPlainText().contains("\nScanning drive (D:)\n"));
               QVERIFY(!edit->toPlainText().contains('\r'));
               if (press == IDNO) QVERIFY(v->grab().save(ShotDir() + "/log_viewer.png"));
               QTest::keyClick(v, Qt::Key_Return);  // Enter does nothing here
               QVERIFY(v->isVisible());
               // This script is nested in the viewer's own. The click returns only after the
               // confirmation box is answered, so the edit can be compared right after it.
               Scripted([&] { dlgItem<QPushButton>(v, IDC_CLEAR_LOG)->click(); return 0; },
                        [&](QDialog* ask) {
                          QCOMPARE(dlgItem<QLabel>(ask, 1120)->text(),
                                   QString::fromStdString(LoadString(IDS_CLEAR_LOG_ASK)));
                          Click(ask, press);
                        });
               if (press == IDYES)
                 QCOMPARE(edit->toPlainText(), CLogViewer::ViewText(log.LogBanner()));
               Click(v, IDCANCEL);
             });
  }
  // The session log keeps two texts: Yes empties the one for the viewer, and the one for the file
  // stays.
  QCOMPARE(log.ViewerLog(), std::string());
  QVERIFY(!log.FileLog().empty());  // the file log is not touched

  CLogViewer reopened;
  Scripted([&] { return reopened.DoModal(); },
           [](QDialog* v) {
             QCOMPARE(dlgItem<QPlainTextEdit>(v, IDC_LOG_EDIT)->toPlainText(), QString());  // no banner
             QTest::keyClick(v, Qt::Key_Escape);
           });
}

namespace {
// Stands in for the file chooser: OnSaveLog gets its target from ChooseSaveFile, which here
// returns path, so saving runs without a dialog to answer.
class ScriptedViewer : public CLogViewer {
 public:
  QString path;
  void Save() { OnSaveLog(); }

 protected:
  QString ChooseSaveFile() override { return path; }
};
}  // namespace

void TestMessageBox::logViewerSavesInTextModeAndReportsAFailure() {
  SessionLog& log = GetSessionLog();
  log.InitBanner();
  // The name holds UTF-8, two bytes C3 A9 for each accented letter. A hex escape takes in every
  // hex digit after it; the "t" and the "." end it here.
  log.AddToLog("saved \xC3\xA9t\xC3\xA9.txt", 0);
  // The flag is true for i = 0, 50 and 100, so both kinds of entry are in the saved text.
  for (int i = 0; i < 150; ++i) log.AddToLog("file " + std::to_string(i), i % 50 == 0);  // more lines than a block
  const std::string dir = fixture::MakeTempDir("look-savelog");

  ScriptedViewer viewer;
  viewer.path = QString::fromStdString(dir + "/log.txt");
  // The viewer is shown without a modal loop, so Save can be called straight from the test and the
  // failure box is the only modal dialog.
  viewer.show();
  viewer.Save();
  const std::string saved = ReadFile(dir + "/log.txt");
  // The view text ends its lines with "\n" and the file with "\r\n"; apart from that the two must
  // be equal.
  QCOMPARE(QString::fromStdString(saved), CLogViewer::ViewText(log.ViewerLog()).replace("\n", "\r\n"));
  // Looks for the raw UTF-8 bytes, so a wrong encoding is caught without going through QString.
  QVERIFY(saved.find("saved \xC3\xA9t\xC3\xA9.txt") != std::string::npos);

  // A folder that does not exist: the user is told, nothing is written.
  viewer.path = QString::fromStdString(dir + "/missing/log.txt");
  QString told;
  Scripted([&] { viewer.Save(); return 0; },
           [&](QDialog* box) {
             told = dlgItem<QLabel>(box, 1120)->text();
             Click(box, IDOK);
           });
  QVERIFY(told.contains(viewer.path));
  QVERIFY(!QFile::exists(viewer.path));
  viewer.close();
}

void TestMessageBox::helpPagesExistAndAMissingOneIsSaid() {
  for (int context : {17, 7, 23, 28, 3, 2, 9, 4, 10, 40, 36, 37, 27, 21, 39, 38, 31})
    QVERIFY2(QFile::exists(QString::fromStdString(HelpPagePath(context))), qPrintable(QString::number(context)));
  bool said = false;
  // No page belongs to this number. OpenHelp must return false and name the number in its box,
  // which is modal and therefore answered during the call.
  const bool opened = Scripted([] { return OpenHelp(987654) ? 1 : 0; },
                               [&](QDialog* box) {
                                 said = dlgItem<QLabel>(box, 1120)->text().contains("987654");
                                 Click(box, IDOK);
                               });
  QVERIFY(!opened);
  QVERIFY(said);
}

void TestMessageBox::helpWithoutABrowserIsSaid() {
  // Openers in folders of their own, found through PATH: one that fails as xdg-open does when
  // no browser can be started, one that succeeds; and no opener and no browser at all.
  const std::string dir = fixture::MakeTempDir("help-openers");
  // Writes a shell script named xdg-open into a folder of its own and returns that folder, to be
  // used as the whole PATH. The scripts still run with it because /bin/sh is given in full and
  // echo and exit are built into the shell.
  auto opener = [&](const std::string& name, const std::string& body) {
    const std::string folder = dir + "/" + name;
    QDir().mkpath(QString::fromStdString(folder));
    const QString path = QString::fromStdString(folder + "/xdg-open");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return folder;
    f.write(("#!/bin/sh\n" + body).c_str());
    // The file must be closed before it is run: Linux refuses to execute a file that is still open
    // for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
  };
  const std::string failing = opener("failing", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  const std::string working = opener("working", "exit 0\n");
  const std::string none = dir + "/none";
  QDir().mkpath(QString::fromStdString(none));
  // The old values are kept for the end of the test. The browser variables are unset so that a
  // browser named there cannot take the place of the openers.
  const QByteArray path = qgetenv("PATH"), browser = qgetenv("BROWSER"), defaultBrowser = qgetenv("DEFAULT_BROWSER");
  qunsetenv("BROWSER");
  qunsetenv("DEFAULT_BROWSER");

  QStringList said;
  int shots = 0;
  // A box may come up inside OpenHelp or later from the event loop, so a timer that runs through
  // the whole test answers it wherever it appears.
  QTimer boxes;
  boxes.setInterval(5);
  connect(&boxes, &QTimer::timeout, [&] {
    auto* box = qobject_cast<CMessageBoxDlg*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    said << dlgItem<QLabel>(box, 1120)->text();
    box->grab().save(ShotDir() + QStringLiteral("/help_no_browser_%1.png").arg(++shots));
    // The click is queued, so this handler returns before the box closes. With the button as
    // context, the click is dropped if the button is gone by then.
    QTimer::singleShot(0, dlgItem<QPushButton>(box, IDOK), &QAbstractButton::click);
  });
  boxes.start();
  const QString told = UiText(IDS_HELP_NO_BROWSER).arg(37);

  // No opener: told at once, with why.
  qputenv("PATH", QByteArray::fromStdString(none));
  // The box runs its modal loop within the call and the timer answers it there, so its text is
  // already in the list when the call returns.
  QVERIFY(!OpenHelp(37));
  QCOMPARE(said.size(), 1);
  QVERIFY2(said[0].startsWith(told) && said[0].contains("xdg-open"), qPrintable(said[0]));
  // The opener starts and fails: told once it has ended, in its own words.
  said.clear();
  qputenv("PATH", QByteArray::fromStdString(failing));
  // True means only that the opener was started. Its exit code 3 is learned later, so the next
  // line keeps handling events until the box has come.
  QVERIFY(OpenHelp(37));
  QTRY_COMPARE(said.size(), 1);
  QVERIFY2(said[0].startsWith(told) && said[0].contains("no method available"), qPrintable(said[0]));
  // The opener succeeds: nothing is said.
  said.clear();
  qputenv("PATH", QByteArray::fromStdString(working));
  QVERIFY(OpenHelp(37));
  // Gives a late box time to appear; without the wait the empty list would prove nothing.
  QTest::qWait(300);
  QCOMPARE(said, QStringList());

  qputenv("PATH", path);
  // A null value means the variable was not set at the start, so it stays unset.
  if (!browser.isNull()) qputenv("BROWSER", browser);
  if (!defaultBrowser.isNull()) qputenv("DEFAULT_BROWSER", defaultBrowser);
}

void TestMessageBox::pumpMessagesKeepsAQuitRequest() {
  // A long loop on the interface thread pumps; a Close request arrives meanwhile.
  QTimer::singleShot(20, [] { PostQuitMessage(0); });
  QElapsedTimer clock;
  clock.start();
  // The time limit ends the loop with a failed check instead of a hang if the request never
  // arrives.
  while (!QuitRequested() && clock.elapsed() < 5000) {
    PumpMessages();
    QThread::msleep(1);
  }
  QVERIFY(QuitRequested());
  // Pumping once more after the request must not use it up, which the event loop below then shows.
  PumpMessages();
  // The loops outside the pump still see the request: a modal loop started now ends at once.
  QEventLoop loop;
  // Should the loop run after all, this ends it after two seconds with 42, a value that cannot be
  // mistaken for the -1 of a loop that refuses to start once quitting is requested.
  QTimer::singleShot(2000, &loop, [&] { loop.exit(42); });
  QCOMPARE(loop.exec(), -1);
}

// Supplies main with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
