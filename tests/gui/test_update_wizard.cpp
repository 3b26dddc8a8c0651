// The update wizard and the start-up check against a real HTTP server on loopback: the process
// page's text for each result of the check, the download with its texts, the end step that starts
// a good signed setup (a harmless script) and never one that fails its check, a failed download,
// and cancel during the download.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/AppState.h"
#include "fixtures/Files.h"
#include "fixtures/HttpServer.h"
#include "fixtures/TestPaths.h"
#include "platform/Folders.h"
#include "ui/CMessageBox.h"
#include "ui/DialogLook.h"
#include "ui/UiStrings.h"
#include "update/CAutoUpdater.h"
#include "update/CUpdatePropertySheet.h"
#include "update/UpdateStart.h"

namespace fs = std::filesystem;

namespace {

// Serve takes these paths without a leading slash, and so does the file name joined to the server
// root in startUpCheck; SetRule is given the same paths with the slash in front.
constexpr const char* kListPath = "upgrade/quillon/quillon.txt";
constexpr const char* kSetupPath = "upgrade/quillon/quillon.exe";
constexpr const char* kSigPath = "upgrade/quillon/quillon.exe.sig";
constexpr int kMessageTextId = 1120;

// What a user does, one step at a time: each step waits until the modal window of the moment
// is ready for it, then acts (after the polling returns, so that a window the action opens runs
// its own loop while the polling goes on). A watchdog closes every window when a step never comes.
class UserScript {
 public:
  // `ready` is asked again on every poll until it returns true, so it should only look; `act` then
  // runs once, with the window that passed.
  struct Step {
    std::function<bool(QWidget*)> ready;
    std::function<void(QWidget*)> act;
  };
  // Make the script before opening the window it drives: the wizard blocks in its own event loop,
  // and these timers are what act inside it.
  explicit UserScript(std::vector<Step> steps) : m_steps(std::move(steps)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(10);
    m_watchdog.setSingleShot(true);
    QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
      m_timedOut = true;
      m_timer.stop();
      // Closes from the innermost modal window outwards. A modal widget that is not a QDialog
      // cannot be ended with done(), so the loop stops there instead of spinning for ever.
      while (QWidget* w = QApplication::activeModalWidget()) {
        if (auto* d = qobject_cast<QDialog*>(w)) d->done(IDCANCEL);
        else break;
        QCoreApplication::processEvents();
      }
    });
    // The 30 seconds cover the whole script, not one step.
    m_watchdog.start(30000);
  }
  // A step counts as soon as its action is queued, a moment before it runs. After a timeout this
  // stays false, even if all steps were taken.
  bool Done() const { return m_next == m_steps.size() && !m_timedOut; }
  size_t StepsDone() const { return m_next; }

 private:
  void Poll() {
    // While an action is queued but not yet run, polling pauses; otherwise the next step could be
    // tested against a window the previous action has yet to change.
    if (m_busy || m_next >= m_steps.size()) return;
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || !m_steps[m_next].ready(w)) return;
    // The index moves on before the action runs, so polls made inside a window that the action
    // opens already look at the following step.
    auto act = m_steps[m_next++].act;
    m_busy = true;
    QTimer::singleShot(0, [this, act, w] {
      // Cleared before the action, not after it: a click that opens a message box returns only
      // when the box closes, and the step that closes the box has to be polled meanwhile.
      m_busy = false;
      act(w);
    });
  }
  std::vector<Step> m_steps;
  size_t m_next = 0;
  bool m_busy = false;
  bool m_timedOut = false;
  QTimer m_timer, m_watchdog;
};

// Null for any other window, so a step can also use it to wait until a message box has closed and
// the wizard is the active modal window again.
CUpdatePropertySheet* Sheet(QWidget* w) { return qobject_cast<CUpdatePropertySheet*>(w); }

QString Text(QWidget* w, int id) {
  auto* l = dlgItem<QLabel>(w, id);
  // A missing label gives a text such as "<no 1120>", so a comparison fails with a readable value
  // instead of a crash.
  return l ? l->text() : QString("<no %1>").arg(id);
}

bool Shown(QWidget* w, int id) {
  QWidget* c = dlgItem(w, id);
  return c && c->isVisible();
}

bool Enabled(QWidget* w, int id) {
  QWidget* c = dlgItem(w, id);
  // A hidden button counts as not enabled, and so does one whose parent page is hidden.
  return c && c->isVisible() && c->isEnabled();
}

void Click(QWidget* w, int id) {
  // A missing or disabled button makes this do nothing; a script that depends on the click then
  // waits until the watchdog ends it.
  if (auto* b = dlgItem<QPushButton>(w, id)) b->click();
}

// A message box with `stringId`'s text.
std::function<bool(QWidget*)> IsMessage(int stringId) {
  // The id is captured by value because the returned function outlives this call.
  return [stringId](QWidget* w) {
    return qobject_cast<CMessageBoxDlg*>(w) && Text(w, kMessageTextId) == UiText(stringId);
  };
}

// The process page once the check has shown its result (the status is no longer the searching text).
bool CheckShown(QWidget* w) {
  CUpdatePropertySheet* s = Sheet(w);
  // Page index 1 with Back enabled is the sign that the check is over. The status text would not
  // do: after a malformed list it still reads as searching.
  return s && s->GetActiveIndex() == 1 && Enabled(w, ID_WIZBACK);
}

// Next on the welcome page, and Next again once the check has found an update: the download
// page, then `more`.
std::vector<UserScript::Step> ThroughTheCheck(std::vector<UserScript::Step> more) {
  // If the check finds no update, Next stays disabled, the second step is not taken and the
  // watchdog ends the script.
  std::vector<UserScript::Step> steps = {
      {[](QWidget* w) { return Sheet(w) != nullptr; }, [](QWidget* w) { Click(w, ID_WIZNEXT); }},
      {[](QWidget* w) { return CheckShown(w) && Enabled(w, ID_WIZNEXT); }, [](QWidget* w) { Click(w, ID_WIZNEXT); }},
  };
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

std::string SetupScript(const std::string& marker, size_t padding = 40000) {
  // The marker file proves that the script ran. The padding is one long shell comment after `exit
  // 0`, there just to give the download its size.
  return "#!/bin/sh\necho started > '" + marker + "'\nexit 0\n" + std::string(padding, '#') + "\n";
}

QString ShotPath(const char* name) {
  // Static, so all pictures of one run share a folder, made on the first call.
  static const std::string dir = fixture::MakeTempDir("update-shots");
  return QString::fromStdString(dir + "/" + name + ".png");
}

}  // namespace

class UpdateWizardTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QVERIFY2(m_server.Running(), m_server.Error().c_str());
    QVERIFY2(m_key.Made(), m_key.Error().c_str());
    // One temporary root holds the settings, cache and data folders; the variables are set and
    // machine.ini is written before the updater is made.
    m_root = fixture::MakeTempDir("update-wizard");
    ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_root + "/cache").c_str(), 1);
    ::setenv("QUILLON_DATA_DIR", (m_root + "/share").c_str(), 1);
    fs::create_directories(m_root + "/share");
    WriteMachine("4.2.0.1");
    MakeUpdateChecker();
    QVERIFY(GetAppState().m_pUpdater);
    // The updater gets the public half of the key made for this run, so what m_key signs passes
    // its check and what another key signs does not.
    GetAppState().m_pUpdater->SetPublicKey(m_key.PublicHex());
  }

  // Runs before each test function and each data row. It replaces the version and the rules left
  // by the previous one, but not the served files, so a test serves the list it needs.
  void init() {
    WriteMachine("4.2.0.1");
    for (const char* path : {"/upgrade/quillon/quillon.txt", "/upgrade/quillon/quillon.exe"}) m_server.SetRule(path, "");
  }

  void processPageShowsEachResult_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("next");
    QTest::addColumn<bool>("majorNote");
    QTest::addColumn<bool>("animating");
    const QString available = "A new update 4.2.0.2 is available. Click Next to proceed further.";
    QTest::newRow("1 update") << "4.2.0.2 fixes\n" << "" << available << true << false << false;
    QTest::newRow("2 major") << "4.2.0.1 same\n5.0.0.0 major\n" << "" << UiText(IDS_UPDATE_ALL_LATEST_CANCEL)
                             << false << true << false;
    QTest::newRow("3 both") << "4.2.0.2 fixes\n5.0.0.0 major\n" << "" << available << true << true << false;
    QTest::newRow("9 updated") << "4.2.0.1 same\n" << "" << UiText(IDS_UPDATE_IS_UPDATED) << false << false << false;
    // The list is the good one from the first row; the status 500 alone makes this the
    // no-connection case.
    QTest::newRow("5 no list") << "4.2.0.2 fixes\n" << "{\"status\": 500}" << UiText(IDS_UPDATE_NO_CONNECTION)
                               << false << false << false;
    // A malformed list gets no message of its own: the searching text and the animation stay, and
    // Next is not offered.
    QTest::newRow("0 malformed") << "4.2a    bad\n" << "" << UiText(IDS_UPDATE_SEARCHING) << false << false << true;
  }

  void processPageShowsEachResult() {
    QFETCH(QString, list);
    QFETCH(QString, rule);
    QFETCH(QString, status);
    QFETCH(bool, next);
    QFETCH(bool, majorNote);
    QFETCH(bool, animating);
    m_server.Serve(kListPath, list.toStdString());
    m_server.SetRule("/upgrade/quillon/quillon.txt", rule.toStdString());
    QString seen;
    // The steps store what they see and the comparisons wait until the wizard has closed, since a
    // failing QVERIFY inside a lambda would leave just the lambda. backOnStart begins as true so
    // that a step that did not run fails the test.
    bool nextSeen = false, noteSeen = false, linkSeen = false, animSeen = false, backOnStart = true;
    UserScript user({
        {[](QWidget* w) { return Sheet(w) != nullptr; },
         [&](QWidget* w) {
           backOnStart = Enabled(w, ID_WIZBACK);
           if (QTest::currentDataTag() == QByteArray("1 update")) w->grab().save(ShotPath("start-page"));
           Click(w, ID_WIZNEXT);
         }},
        {CheckShown,
         [&](QWidget* w) {
           // The wizard buttons are looked up in the sheet, the status, note and link in the page.
           QWidget* page = Sheet(w)->m_processPage;
           seen = Text(page, IDC_PROCESS_STATUS);
           nextSeen = Enabled(w, ID_WIZNEXT);
           noteSeen = Shown(page, IDC_PROCESS_MAJOR_NOTE);
           linkSeen = Shown(page, IDC_PROCESS_UPGRADE_LINK);
           animSeen = Sheet(w)->m_processPage->m_animation->IsPlaying();
           if (QTest::currentDataTag() == QByteArray("3 both")) w->grab().save(ShotPath("process-page"));
           Click(w, IDCANCEL);
         }},
    });
    RunUpdateWizard(nullptr);
    QVERIFY(user.Done());
    QVERIFY(!backOnStart);
    QCOMPARE(seen, status);
    QCOMPARE(nextSeen, next);
    QCOMPARE(noteSeen, majorNote);
    QCOMPARE(linkSeen, majorNote);
    QCOMPARE(animSeen, animating);
    QCOMPARE(GetAppState().m_bUpdateCancelled.load(), 1);
  }

  void upgradePageOpensOnlyWebAddresses() {
    m_server.Serve(kListPath, "4.2.0.1 same\n5.0.0.0 major\n");
    // A local file address stands in for the upgrade page; clicking the link has to bring up the
    // message that it is not a web address.
    GetAppState().m_szContact[kContactUpdate] = u"file:///etc/passwd";
    UserScript user({
        {[](QWidget* w) { return Sheet(w) != nullptr; }, [](QWidget* w) { Click(w, ID_WIZNEXT); }},
        {[](QWidget* w) { return CheckShown(w) && Shown(Sheet(w)->m_processPage, IDC_PROCESS_UPGRADE_LINK); },
         [](QWidget* w) {
           QTest::mouseClick(dlgItem(Sheet(w)->m_processPage, IDC_PROCESS_UPGRADE_LINK), Qt::LeftButton);
         }},
        {IsMessage(IDS_UPDATE_PAGE_NOT_WEB), [](QWidget* w) { Click(w, IDOK); }},
        {[](QWidget* w) { return Sheet(w) != nullptr; }, [](QWidget* w) { Click(w, IDCANCEL); }},
    });
    RunUpdateWizard(nullptr);
    QTRY_VERIFY(user.Done());
    GetAppState().m_szContact[kContactUpdate].clear();
  }

  void startUpCheck() {
    struct Case {
      const char* version;
      const char* list;
      int message;  // 0: none
    };
    // The cases share one init(), so each writes its own version and list. In the second the
    // version is left out of machine.ini, and the newer list then leads to no message.
    const Case cases[] = {
        {"4.2.0.1", "4.2.0.1 same\n", 0},                       // 9
        {"", "4.2.0.2 fixes\n", 0},                             // 8
        {"4.2.0.1", "4.2a    bad\n", 0},                        // 0
        {"4.2.0.1", nullptr, IDS_UPDATE_NO_CONNECTION},         // 5
        {"4.2.0.1", "4.2.0.2 fixes\n", IDS_UPDATE_ASK},         // 1
    };
    for (const Case& c : cases) {
      WriteMachine(c.version);
      if (c.list) m_server.Serve(kListPath, c.list);
      else fs::remove(m_server.Root() + "/" + kListPath);
      int shown = 0;
      bool wizard = false;
      // One step takes whatever modal window appears first. Done() is not tested, because in the
      // silent cases no window comes and the step stays untaken.
      UserScript user({{[](QWidget*) { return true; },
                        [&](QWidget* w) {
                          if (auto* box = qobject_cast<CMessageBoxDlg*>(w)) {
                            // Any other message becomes -1, which matches no expected value.
                            shown = Text(w, kMessageTextId) == UiText(IDS_UPDATE_ASK) ? IDS_UPDATE_ASK
                                    : Text(w, kMessageTextId) == UiText(IDS_UPDATE_NO_CONNECTION)
                                        ? IDS_UPDATE_NO_CONNECTION
                                        : -1;
                            // No: the wizard is not run.
                            if (auto* no = dlgItem<QPushButton>(box, IDNO)) no->click();
                            else box->done(IDOK);
                          } else {
                            wizard = Sheet(w) != nullptr;
                            if (auto* d = qobject_cast<QDialog*>(w)) d->done(IDCANCEL);
                          }
                        }}});
      CheckForUpdatesAtStartup();
      // Whatever it would show has been shown by the time the check returns.
      QTest::qWait(50);
      QCOMPARE(shown, c.message);
      QVERIFY(!wizard);
    }
  }

  void setupFailingItsCheckIsNotStarted() {
    const std::string marker = m_root + "/bad-setup-ran";
    const std::string setup = SetupScript(marker);
    m_server.Serve(kListPath, "4.2.0.2 fixes\n");
    m_server.Serve(kSetupPath, setup);
    // A real signature over the right version and the right bytes, but from a key the updater was
    // not given.
    fixture::SetupSigningKey other;
    QVERIFY(other.Made());
    m_server.Serve(kSigPath, other.Sign("4.2.0.2", setup));
    UserScript user(ThroughTheCheck({
        {[](QWidget* w) { return Sheet(w) && Enabled(w, ID_WIZFINISH); }, [](QWidget* w) { Click(w, ID_WIZFINISH); }},
        {IsMessage(IDS_UPDATE_SETUP_NOT_VERIFIED), [](QWidget* w) { Click(w, IDOK); }},
    }));
    RunUpdateWizard(nullptr);
    QTRY_VERIFY(user.Done());
    QVERIFY(!QuitRequested());
    // Absence can be checked only after a wait: a script started by mistake needs time to write
    // its marker.
    QTest::qWait(200);
    QVERIFY(!fs::exists(marker));
  }

  void failedDownloadSaysSo() {
    m_server.Serve(kListPath, "4.2.0.2 fixes\n");
    m_server.Serve(kSetupPath, SetupScript(m_root + "/never"));
    // The setup is over 40000 bytes, so a transfer cut at 5000 cannot be complete.
    m_server.SetRule("/upgrade/quillon/quillon.exe", "{\"truncate\": 5000}");
    bool finish = false;
    UserScript user(ThroughTheCheck({
        {IsMessage(IDS_UPDATE_NO_CONNECTION), [](QWidget* w) { Click(w, IDOK); }},
        {[](QWidget* w) { return Sheet(w) != nullptr; },
         [&](QWidget* w) {
           // After the failure message Finish is enabled and closes the wizard; the run still
           // counts as cancelled and no partial setup may remain.
           finish = Enabled(w, ID_WIZFINISH);
           Click(w, ID_WIZFINISH);
         }},
    }));
    RunUpdateWizard(nullptr);
    QTRY_VERIFY(user.Done());
    QVERIFY(finish);
    QCOMPARE(GetAppState().m_bUpdateCancelled.load(), 1);
    QVERIFY(!QuitRequested());
    QVERIFY(!fs::exists(TempFolder() + "/quillon.exe"));
  }

  void cancelDuringTheDownload() {
    const std::string marker = m_root + "/cancelled-setup-ran";
    // The larger setup and the delay rule keep the download going long enough for the script to
    // catch it halfway.
    const std::string setup = SetupScript(marker, 600000);
    m_server.Serve(kListPath, "4.2.0.2 fixes\n");
    m_server.Serve(kSetupPath, setup);
    m_server.Serve(kSigPath, m_key.Sign("4.2.0.2", setup));
    m_server.SetRule("/upgrade/quillon/quillon.exe", "{\"delay\": 0.02}");
    QString status;
    UserScript user(ThroughTheCheck({
        {[](QWidget* w) {
           // Progress past 8192 together with a time text shows that data is arriving and the page
           // has been updated.
           return Sheet(w) && Sheet(w)->m_finalPage->m_progress->value() > 8192 &&
                  !Text(Sheet(w)->m_finalPage, IDC_FINAL_TIME).isEmpty();
         },
         [&](QWidget* w) {
           status = Text(Sheet(w)->m_finalPage, IDC_FINAL_STATUS);
           w->grab().save(ShotPath("final-page"));
           Click(w, IDCANCEL);
         }},
        {IsMessage(IDS_ABORT_PROCESS), [](QWidget* w) { Click(w, IDYES); }},
    }));
    RunUpdateWizard(nullptr);
    QTRY_VERIFY(user.Done());
    QCOMPARE(status, UiText(IDS_UPDATE_DOWNLOADING));
    QCOMPARE(GetAppState().m_bUpdateCancelled.load(), 1);
    // The running flag must already be 0 when the wizard returns, while the removal of the partial
    // file is given time below.
    QCOMPARE(GetAppState().m_bUpdateRunning.load(), 0);
    QVERIFY(!QuitRequested());
    QTRY_VERIFY(!fs::exists(TempFolder() + "/quillon.exe"));
    QVERIFY(!fs::exists(marker));
  }

  // Last: a started setup ends the program (the quit request stays recorded).
  void goodSignedSetupIsStartedAndTheProgramQuits() {
    const std::string marker = m_root + "/setup-ran";
    const std::string setup = SetupScript(marker);
    m_server.Serve(kListPath, "4.2.0.2 fixes\n");
    m_server.Serve(kSetupPath, setup);
    m_server.Serve(kSigPath, m_key.Sign("4.2.0.2", setup));
    QString status, source, time, rate;
    // The start values differ, so the test that value equals maximum cannot pass unless the step
    // has run.
    int value = 0, maximum = -1;
    bool backShown = true;
    UserScript user(ThroughTheCheck({
        {[](QWidget* w) { return Sheet(w) && Enabled(w, ID_WIZFINISH); },
         [&](QWidget* w) {
           CUpdateFinalPage* page = Sheet(w)->m_finalPage;
           // Everything is read before Finish is clicked, while the page is still open.
           status = Text(page, IDC_FINAL_STATUS);
           source = Text(page, IDC_FINAL_SOURCE);
           time = Text(page, IDC_FINAL_TIME);
           rate = Text(page, IDC_FINAL_RATE);
           value = page->m_progress->value();
           maximum = page->m_progress->maximum();
           backShown = Shown(w, ID_WIZBACK);
           Click(w, ID_WIZFINISH);
         }},
    }));
    RunUpdateWizard(nullptr);
    QTRY_VERIFY(user.Done());
    QCOMPARE(status, UiText(IDS_UPDATE_DOWNLOAD_COMPLETED));
    QCOMPARE(source, QString("quillon.exe from 127.0.0.1"));
    QVERIFY2(time.endsWith(" KB copied)") && time.contains(" sec("), qPrintable(time));
    QVERIFY2(rate.endsWith("/sec"), qPrintable(rate));
    // The progress bar counts bytes: its maximum is the exact size of the setup, and the value has
    // to reach it.
    QCOMPARE(maximum, static_cast<int>(setup.size()));
    QCOMPARE(value, maximum);
    QVERIFY(!backShown);
    QCOMPARE(GetAppState().m_strSetupPath, TempFolder() + "/quillon.exe");
    // The setup runs as a process of its own, so its marker may appear some time after the wizard
    // has closed.
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(marker), 5000);
    QVERIFY(QuitRequested());
  }

 private:
  // Rewrites the whole file. An empty version leaves the Version line out rather than writing an
  // empty value.
  void WriteMachine(const std::string& version) const {
    std::string body = "[Product]\nExeName=quillon\nUpdateServer=" + m_server.BaseUrl() + "\n";
    if (!version.empty()) body += "Version=" + version + "\n";
    fixture::WriteFileText(m_root + "/share/machine.ini", body);
  }

  fixture::HttpServer m_server;
  fixture::SetupSigningKey m_key;
  std::string m_root;
};

// Supplies main() with a QApplication; the moc include below is needed because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(UpdateWizardTest)
#include "test_update_wizard.moc"
