// Start-up of the program under the offscreen platform: the application object builds its state
// (fonts, brushes, screen DPI, profile defaults with no INI file, machine values, the session
// log's banner), deletes a setup left by an earlier update, shows its main dialog and ends with
// exit code 0 when that dialog is closed. The real executable is run the same way.
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <fstream>

#include "app/CMorwindQuillonApp.h"
#include "fixtures/TestPaths.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/SessionLog.h"

namespace {

std::string g_root;  // the test's configuration, cache and data folders live under it

void PointFoldersAt(const std::string& root) {
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::unsetenv("QUILLON_DATA_DIR");  // the data folder beside the executable, as installed
}

struct Seen {
  bool shown = false;
  bool modal = false;
  QString title;
};

}  // namespace

class StartUpTest : public QObject {
  Q_OBJECT
 private slots:
  void startUpBuildsItsStateAndShowsTheMainDialog();
  void theProgramEndsWithZeroWhenItsDialogIsClosed();
};

void StartUpTest::startUpBuildsItsStateAndShowsTheMainDialog() {
  CMorwindQuillonApp* app = AfxGetApp();
  QVERIFY(app);
  QCOMPARE(static_cast<QCoreApplication*>(app), QCoreApplication::instance());
  const std::string leftover = TempFolder() + "/quillon.exe";
  QVERIFY(!leftover.empty());
  std::ofstream(leftover) << "old setup";
  QVERIFY(QFileInfo::exists(QString::fromStdString(leftover)));

  // Close the main dialog once it is up, noting what was shown.
  Seen seen;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* main = app->m_pMainWnd;
    if (!main || !main->isVisible()) return;
    seen.shown = true;
    seen.modal = QApplication::activeModalWidget() == main;
    seen.title = main->windowTitle();
    main->close();
  });
  poll.start(20);
  QTimer::singleShot(20000, app, [app] {  // a dialog that never shows must not hang the test
    if (app->m_pMainWnd) app->m_pMainWnd->close();
  });
  QCOMPARE(app->InitInstance(), false);
  poll.stop();
  QCOMPARE(app->ExitInstance(), 0);

  QVERIFY(seen.shown);
  QVERIFY(seen.modal);
  QCOMPARE(seen.title, QStringLiteral("Morwind Quillon CD DVD Data Recovery"));  // the main window

  // The six fonts.
  struct FontCase {
    const QFont* font;
    int pixels;
    int weight;
    bool italic;
    bool underline;
  };
  const FontCase fonts[] = {
      {&app->m_fontBold14, 14, QFont::Bold, false, false},
      {&app->m_fontNormal16, 16, QFont::Normal, false, false},
      {&app->m_fontBold16, 16, QFont::Bold, false, false},
      {&app->m_fontLink14, 14, QFont::Normal, false, true},
      {&app->m_fontBold32, 32, QFont::Bold, false, false},
      {&app->m_fontItalic16, 16, QFont::Normal, true, false},
  };
  for (const FontCase& f : fonts) {
    QCOMPARE(f.font->family(), QStringLiteral("Arial"));
    QCOMPARE(f.font->pixelSize(), f.pixels);
    QCOMPARE(static_cast<int>(f.font->weight()), f.weight);
    QCOMPARE(f.font->italic(), f.italic);
    QCOMPARE(f.font->underline(), f.underline);
  }
  // fontconfig gives Liberation Sans (metric-compatible) for the face.
  QCOMPARE(QFontInfo(app->m_fontNormal16).family(), QStringLiteral("Liberation Sans"));

  // The brushes.
  QCOMPARE(app->m_brBackground.color(), QColor(248, 255, 241));
  QCOMPARE(app->m_brWhite.color(), QColor(255, 255, 255));
  QCOMPARE(app->m_brBanner.color(), QColor(31, 54, 0));
  QCOMPARE(app->m_brBackground.style(), Qt::SolidPattern);

  // The screen DPI.
  const QScreen* screen = QGuiApplication::primaryScreen();
  QVERIFY(screen);
  QVERIFY(app->m_nLogPixels > 0);
  QCOMPARE(app->m_nLogPixels, static_cast<uint32_t>(qRound(screen->logicalDotsPerInch())));
  QCOMPARE(app->m_state.m_nLogPixels, app->m_nLogPixels);

  // The profile with no INI file: every default (the log start-up writes "LOG"/"LogPath" back).
  QCOMPARE(app->m_state.m_bCheckUpdate, 0);
  QCOMPARE(profile::SaveLog(), 0);
  QCOMPARE(profile::SetRaw(), 1);
  QCOMPARE(profile::TipStartUp(), 0);
  QCOMPARE(profile::LogPath(), std::string());

  // The installed machine values: contact texts empty, "ExeName" is "quillon".
  for (int i = 0; i < kContactSlots; ++i)
    QCOMPARE(QString::fromStdU16String(app->m_state.m_szContact[i]),
             i == kContactExeName ? QStringLiteral("quillon") : QString());

  // The setup left by an earlier update is gone; the session log starts with its banner, and no
  // log file was wanted.
  QVERIFY(!QFileInfo::exists(QString::fromStdString(leftover)));
  const std::string banner = GetSessionLog().LogBanner();
  QVERIFY(!banner.empty());
  QCOMPARE(GetSessionLog().ViewerLog().rfind(banner, 0), size_t{0});
  QCOMPARE(GetSessionLog().m_bLogFileOk.load(), 0);
}

void StartUpTest::theProgramEndsWithZeroWhenItsDialogIsClosed() {
  const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/quillon");
  QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
  const std::string root = fixture::MakeTempDir("startup-exe");
  // A user who turned the tip of the day off: nothing stands over the main dialog when it closes.
  QDir().mkpath(QString::fromStdString(root + "/config/quillon"));
  std::ofstream(root + "/config/quillon/quillon.INI") << "[Tip]\nStartUp=1\n";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QUILLON_AUTOCLOSE_MS", "300");
  env.insert("QUILLON_SPLASH_MS", "0");  // the splash closes at once instead of after 4 s
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(root + "/config"));
  env.insert("XDG_CACHE_HOME", QString::fromStdString(root + "/cache"));
  env.insert("XDG_DATA_HOME", QString::fromStdString(root + "/data"));
  env.remove("QUILLON_DATA_DIR");
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  p.start(program, {});
  QVERIFY(p.waitForStarted(10000));
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
    QFAIL("the program did not end after its main dialog was closed");
  }
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  QCOMPARE(p.exitCode(), 0);
}

int main(int argc, char** argv) {
  g_root = fixture::MakeTempDir("startup");
  ::setenv("QUILLON_SPLASH_MS", "0", 1);  // the splash closes at once instead of after 4 s
  PointFoldersAt(g_root);
  CMorwindQuillonApp app(argc, argv);
  StartUpTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
