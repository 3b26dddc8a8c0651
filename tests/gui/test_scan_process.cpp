// The scan progress dialog: its look, Stop answered No and Yes, the refused close during the
// critical phase, Esc and Space, the progress shown from the worker's reports and the console
// handed back by the real worker.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/AppState.h"
#include "app/CScanProcess.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "disc/ScanSession.h"
#include "disc/ScanSink.h"
#include "fixtures/TestPaths.h"
#include "platform/SessionLog.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/DialogLook.h"

namespace {

// Watches for message boxes and answers each with the next button of the script, recording
// their texts.
class BoxAnswerer {
 public:
  BoxAnswerer() {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start();
  }
  // The next box gets `button` pressed; `before` runs just before.
  void Answer(int button, std::function<void()> before = {}) {
    m_buttons.push_back(button);
    m_before.push_back(std::move(before));
  }
  QStringList texts;

 private:
  void Poll() {
    auto* box = qobject_cast<CMessageBoxDlg*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box == m_last) return;
    auto* text = dlgItem<QLabel>(box, 1120);
    texts << (text ? text->text() : QString());
    m_last = box;
    // A box the script did not expect is closed with No (or OK), so a failing test ends.
    int button = dlgItem<QPushButton>(box, IDNO) && dlgItem(box, IDNO)->isVisible() ? IDNO : IDOK;
    if (!m_buttons.isEmpty()) {
      button = m_buttons.takeFirst();
      std::function<void()> before = m_before.takeFirst();
      if (before) before();
    }
    if (auto* b = dlgItem<QPushButton>(box, button)) b->click();
  }
  QDialog* m_last = nullptr;
  QTimer m_timer;
  QList<int> m_buttons;
  QList<std::function<void()>> m_before;
};

// A scan loop as the readers poll it: one step per loop until the stop request.
struct LoopingWorker {
  std::atomic<int> loops{0};
  std::atomic<int> loopsAtStop{-1};
  std::atomic<bool> running{false};
  void operator()(ScanSession& session, ScanSink& sink, ScanPrompter&) {
    session.m_bBusy = 1;
    session.m_bStopRequested = 0;
    running = true;
    while (session.m_bStopRequested.load() == 0) {
      ++loops;
      sink.StepProgress();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    loopsAtStop = loops.load();
    running = false;
    session.m_bBusy = 0;
    session.m_bStopRequested = 0;
    // Stopped with nothing found: the dialog shows the main window again and ends with 1.
    ScanFinished stopped;
    stopped.aborted = true;
    sink.Finished(stopped);
  }
};

// Runs the dialog modally and `script` once it is shown; returns DoModal's result. A script
// that fails stops the worker, so that the dialog ends instead of waiting for ever.
int Run(CScanProcess& dlg, const std::function<void()>& script) {
  QTimer::singleShot(0, &dlg, [&dlg, script] {
    if (!QTest::qWaitFor([&] { return dlg.isVisible(); })) qWarning("the scan dialog did not show");
    script();
    if (QTest::currentTestFailed()) GetAppState().m_session.m_bStopRequested = 1;
  });
  return dlg.DoModal();
}

QString Text(int id) { return QString::fromStdString(LoadString(id)); }

// A console with the controls the end of a scan sets.
struct FakeConsole : QWidget {
  FakeConsole() {
    resize(800, 600);
    auto* frame = new QLabel(this);
    frame->setObjectName("1431");
    frame->setGeometry(40, 50, 500, 300);
    auto* summary = new QLabel(this);
    summary->setObjectName("1435");
    for (int id : {1284, 1095, 1050, 1053, 1232, 1094}) {
      auto* b = new CXBitmapButton(this);
      b->setObjectName(QString::number(id));
      b->EnableButton(id == 1284 || id == 1095 || id == 1050 || id == 1053);  // left on by an earlier scan
      if (id == 1232 || id == 1094) b->EnableButton(false);
    }
    auto* edit = new QLineEdit(this);
    edit->setObjectName("1694");
    edit->setEnabled(false);
  }
  bool On(int id) { return dlgItem<CXBitmapButton>(this, id)->IsButtonEnabled(); }
};

}  // namespace

class TestScanProcess : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(fixture::MakeTempDir("scan-dlg-config")));
    GetSessionLog().InitBanner();
  }
  void init() {
    AppState& app = GetAppState();
    app.m_session.m_bBusy = 0;
    app.m_session.m_bStopRequested = 0;
    app.m_session.m_bCriticalPhase = 0;
    app.m_session.m_pDriveList = std::make_unique<DriveList>();
    app.m_session.m_nScanKind = SCAN_FILESYSTEM;
  }

  void lookTextsAndButtons() {
    CScanProcess dlg;
    LoopingWorker worker;
    dlg.SetWorker(std::ref(worker));
    BoxAnswerer boxes;
    boxes.Answer(IDYES);
    const int result = Run(dlg, [&] {
      QCOMPARE(dlg.windowTitle(), QString("Scanning Data - Morwind Quillon CD DVD Data Recovery"));
      auto* group = dlgItem<QGroupBox>(&dlg, IDC_SCAN_GROUP);
      QVERIFY(group);
      QCOMPARE(group->title(), QString("Scanning Data"));
      QVERIFY(group->font().bold());
      auto* help = dlgItem<CXBitmapButton>(&dlg, IDC_SCAN_HELP);
      auto* minimize = dlgItem<CXBitmapButton>(&dlg, IDC_SCAN_MINIMIZE);
      auto* stop = dlgItem<CXBitmapButton>(&dlg, IDC_SCAN_STOP);
      QVERIFY(help && minimize && stop);
      QCOMPARE(help->geometry(), QRect(449, 0, 28, 33));
      QCOMPARE(minimize->geometry(), QRect(477, 0, 30, 33));
      QCOMPARE(stop->geometry(), QRect(444, 88, 36, 36));
      QCOMPARE(help->toolTip(), QString("Help"));
      QCOMPARE(minimize->toolTip(), QString("Minimize"));
      QVERIFY(stop->toolTip().isEmpty());
      QVERIFY(dlgItem(&dlg, IDC_SCAN_PROGRESS)->isVisible());
      QVERIFY(!dlgItem(&dlg, IDC_RAW_PROGRESS)->isVisible());
      for (int id : {IDC_SCAN_STATUS, IDC_SCAN_TOTALS, IDC_SCAN_DETAIL, IDC_SCAN_PICTURE}) QVERIFY(dlgItem(&dlg, id));
      // Every control lies inside the dialog.
      for (QWidget* w : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible()) QVERIFY2(dlg.rect().contains(w->geometry()), qPrintable(w->objectName()));
      dlg.grab().save(QString::fromStdString(fixture::MakeTempDir("scan-dlg-shot")) + "/scan.png");
      stop->click();
    });
    QCOMPARE(result, 1);
  }

  void stopAnsweredNoKeepsTheScanRunningAndYesStopsIt() {
    CScanProcess dlg;
    LoopingWorker worker;
    dlg.SetWorker(std::ref(worker));
    BoxAnswerer boxes;
    int loopsAtYes = -1;
    boxes.Answer(IDNO);
    boxes.Answer(IDYES, [&] { loopsAtYes = worker.loops.load(); });
    const int result = Run(dlg, [&] {
      auto* stop = dlgItem<CXBitmapButton>(&dlg, IDC_SCAN_STOP);
      QTRY_VERIFY(worker.running.load());
      stop->click();  // answered No
      QCOMPARE(boxes.texts.size(), 1);
      QCOMPARE(boxes.texts[0], Text(427));
      const int loops = worker.loops.load();
      QTest::qWait(100);
      QVERIFY(worker.loops.load() > loops);
      QVERIFY(worker.running.load());
      QVERIFY(dlg.isVisible());
      QCOMPARE(GetAppState().m_session.m_bStopRequested.load(), 0);
      QCOMPARE(GetAppState().m_session.m_bBusy.load(), 1);
      stop->click();  // answered Yes
    });
    QCOMPARE(result, 1);
    QCOMPARE(boxes.texts.size(), 2);
    // The worker saw the request at its next poll.
    QVERIFY(loopsAtYes >= 0);
    QVERIFY2(worker.loopsAtStop.load() <= loopsAtYes + 2,
             qPrintable(QString("%1 loops after Yes").arg(worker.loopsAtStop.load() - loopsAtYes)));
    QCOMPARE(GetAppState().m_session.m_bBusy.load(), 0);
  }

  void duringTheCriticalPhaseACloseRequestIsRefusedWith418() {
    CScanProcess dlg;
    LoopingWorker worker;
    dlg.SetWorker(std::ref(worker));
    BoxAnswerer boxes;
    boxes.Answer(IDOK);
    boxes.Answer(IDYES);
    const int result = Run(dlg, [&] {
      QTRY_VERIFY(worker.running.load());
      GetAppState().m_session.m_bCriticalPhase = 1;
      dlg.close();  // a close request: Cancel
      QCOMPARE(boxes.texts.size(), 1);
      QCOMPARE(boxes.texts[0], Text(418));
      const int loops = worker.loops.load();
      QTest::qWait(100);
      QVERIFY(dlg.isVisible());
      QVERIFY(worker.loops.load() > loops);
      QCOMPARE(GetAppState().m_session.m_bStopRequested.load(), 0);
      // After the critical phase Cancel asks whether to stop.
      GetAppState().m_session.m_bCriticalPhase = 0;
      dlg.close();
    });
    QCOMPARE(result, 1);
    QCOMPARE(boxes.texts, QStringList({Text(418), Text(427)}));
  }

  void escAndSpaceDoNothing() {
    CScanProcess dlg;
    LoopingWorker worker;
    dlg.SetWorker(std::ref(worker));
    BoxAnswerer boxes;
    boxes.Answer(IDYES);
    const int result = Run(dlg, [&] {
      QTRY_VERIFY(worker.running.load());
      auto* stop = dlgItem<CXBitmapButton>(&dlg, IDC_SCAN_STOP);
      stop->setFocus();
      QTest::keyClick(&dlg, Qt::Key_Escape);
      QTest::keyClick(stop, Qt::Key_Space);
      QTest::keyClick(stop, Qt::Key_Escape);
      QTest::qWait(100);
      QVERIFY(boxes.texts.isEmpty());
      QVERIFY(dlg.isVisible());
      QVERIFY(worker.running.load());
      stop->click();
    });
    QCOMPARE(result, 1);
  }

  void theWorkersProgressAndTextsAreShown() {
    CScanProcess dlg;
    std::atomic<bool> go{false};
    dlg.SetWorker([&](ScanSession&, ScanSink& sink, ScanPrompter&) {
      sink.SetProgressRange(0, 1000);
      sink.SetProgressStep(1);
      for (int i = 0; i < 400; ++i) sink.StepProgress();
      sink.SetStatusText("400 Entries Found");
      sink.SetDetailText("Directory reading error: [Sector - 30]");
      sink.EnableStop(false);
      dlg.SetTotalsText("Total 4 KB in 3 file(s) in 2 folder(s)");
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      sink.Finished(ScanFinished{});  // the dialog ends with 1
    });
    const int result = Run(dlg, [&] {
      auto* bar = dlgItem<QProgressBar>(&dlg, IDC_SCAN_PROGRESS);
      QTRY_COMPARE(bar->value(), 400);
      QCOMPARE(bar->maximum(), 1000);
      QCOMPARE(dlgItem<QLabel>(&dlg, IDC_SCAN_STATUS)->text(), QString("400 Entries Found"));
      QCOMPARE(dlgItem<QLabel>(&dlg, IDC_SCAN_DETAIL)->text(), QString("Directory reading error: [Sector - 30]"));
      QCOMPARE(dlgItem<QLabel>(&dlg, IDC_SCAN_TOTALS)->text(), QString("Total 4 KB in 3 file(s) in 2 folder(s)"));
      QVERIFY(!dlgItem<CXBitmapButton>(&dlg, IDC_SCAN_STOP)->IsButtonEnabled());
      go = true;
    });
    QCOMPARE(result, 1);
  }

  void aResumeThatDoesNotStartEndsTheDialogAndThenSays424() {
    GetAppState().m_session.m_nScanKind = SCAN_RESUME;
    BoxAnswerer boxes;
    {
      CScanProcess dlg;
      QCOMPARE(dlg.DoModal(), 1);
    }  // the dialog waits for its worker, whose notice is answered meanwhile
    QCOMPARE(boxes.texts, QStringList{Text(424)});
    QCOMPARE(GetAppState().m_session.m_bScanInfoLoadOk.load(), 0);
    GetAppState().m_session.m_bScanInfoLoadOk = 1;
  }

  void minimizeTakesTheMainWindowDownAndRestoringShowsIt() {
    QWidget main;
    main.show();
    SetCurrentMainWindow(&main);
    CScanProcess dlg;
    LoopingWorker worker;
    dlg.SetWorker(std::ref(worker));
    BoxAnswerer boxes;
    boxes.Answer(IDYES);
    const int result = Run(dlg, [&] {
      dlgItem<CXBitmapButton>(&dlg, IDC_SCAN_MINIMIZE)->click();
      QTRY_VERIFY(dlg.isMinimized());
      // Minimised with the dialog; hidden, it would end the console's modal run.
      QVERIFY(main.isMinimized());
      QVERIFY(main.isVisible());
      dlg.showNormal();
      QTRY_VERIFY(!main.isMinimized());
      QVERIFY(main.isVisible());
      dlgItem<CXBitmapButton>(&dlg, IDC_SCAN_STOP)->click();
    });
    SetCurrentMainWindow(nullptr);
    QCOMPARE(result, 1);
  }

  void theRealWorkerEndsTheDialogAndSetsTheConsoleButtons() {
    FakeConsole console;
    console.show();
    CScanProcess dlg(&console);
    QTimer::singleShot(0, &dlg, [&] {
      // Placed 3 pixels right of and below the console's frame.
      const QPoint frame = dlgItem(&console, 1431)->mapToGlobal(QPoint(0, 0));
      QCOMPARE(dlg.pos(), frame + QPoint(3, 3));
    });
    // No source chosen: nothing is found.
    QCOMPARE(dlg.DoModal(), 1);
    QTRY_VERIFY(console.On(1232));
    QVERIFY(console.On(1094));
    for (int id : {1284, 1095, 1050, 1053}) QVERIFY2(!console.On(id), qPrintable(QString::number(id)));
    QVERIFY(dlgItem(&console, 1694)->isEnabled());
    QCOMPARE(GetAppState().m_session.m_bBusy.load(), 0);
    QCOMPARE(GetAppState().m_session.m_bHasResults.load(), 0);
  }
};

QTEST_MAIN(TestScanProcess)
#include "test_scan_process.moc"
