#pragma once
// The scan progress dialog (template 160): the progress bar, three status lines, Minimize, Stop
// and Help, while the scan worker (ScanThreadProc) runs on a thread of its own.
//
// The dialog is the worker's sink and prompter: the worker's progress and texts are kept here and
// shown at a human rate (a timer on the interface thread), log lines go to the session log,
// questions are asked with the message box on the interface thread, and the dialog decides on
// the worker's events what the windows show (the totals line and the console's status text as
// the totals change; at the end the console's summary and buttons, the console shown again and
// the dialog ended), queued to the interface thread. Stop asks before it sets the session's stop
// request; during the critical phase of the scan (the raw image conversion) a close request is
// refused with a notice.
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "disc/ScanSink.h"
#include "ui/DialogLook.h"

class QProgressBar;
class CXBitmapButton;
class ResultsConsole;
struct ScanSession;

constexpr int IDD_SCAN_PROCESS = 160;
constexpr int IDC_SCAN_PROGRESS = 1098;   // the scan's progress
constexpr int IDC_SCAN_STOP = 1390;
constexpr int IDC_SCAN_MINIMIZE = 1391;
constexpr int IDC_SCAN_HELP = 1393;
constexpr int IDC_SCAN_GROUP = 1300;      // "Scanning Data"
constexpr int IDC_SCAN_STATUS = 1437;     // status line
constexpr int IDC_SCAN_TOTALS = 1438;     // totals line
constexpr int IDC_SCAN_DETAIL = 1439;     // read errors
constexpr int IDC_SCAN_PICTURE = 1440;
constexpr int IDC_RAW_PROGRESS = 1511;    // hidden; the raw sweep's second bar
constexpr int kScanHelpContext = 38;

class CScanProcess : public CDialog {
  Q_OBJECT
 public:
  // `console` is the recovery console that opens the dialog (its frame static 1431 places the
  // dialog; its summary static and buttons are set at the end of the scan). The scan runs on
  // `session` (the application's when none is given).
  explicit CScanProcess(QWidget* console = nullptr, ScanSession* session = nullptr);
  ~CScanProcess() override;
  static const DialogTemplate& Template();

  // The console's results views the totals are shown for (its status text); null: none.
  void SetResultsConsole(ResultsConsole* console) { m_pResultsConsole = console; }
  // The work run on the worker thread; ScanThreadProc unless set otherwise.
  using Worker = std::function<void(ScanSession&, ScanSink&, ScanPrompter&)>;
  void SetWorker(Worker worker) { m_worker = std::move(worker); }
  ScanSession& Session() { return *m_pSession; }

  QPointer<QWidget> m_pConsole;
  std::atomic<bool> m_bImageSource{false};

  // True from the start of the worker until it has returned.
  bool WorkerRunning() const { return m_bWorkerRunning.load(); }
  // Shows what the worker reported since the last refresh (the timer calls it).
  void RefreshDisplay();
  // The totals line (static 1438), shown with the next refresh. Any thread: the console's
  // SetScanDialogStatus of the results store ends here.
  void SetTotalsText(const std::string& text) { m_sink.SetTotalsText(text); }

  // What the worker reports through and asks through.
  ScanSink& Sink() { return m_sink; }
  ScanPrompter& Prompter() { return m_prompter; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override {}  // Enter does nothing
  void OnCancel() override;
  void OnMinimize();
  void OnStop();
  void OnHelp();
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // What the worker reported, kept until the next refresh; its events are the dialog's.
  class DisplaySink : public ScanSink {
   public:
    explicit DisplaySink(CScanProcess& dialog) : m_dialog(dialog) {}
    void SetProgressRange(int64_t low, int64_t high) override;
    void SetProgressPosition(int64_t position) override;
    void SetProgressStep(int64_t step) override;
    void StepProgress() override;
    void SetStatusText(const std::string& text) override;
    void SetDetailText(const std::string& text) override;
    void ShowSweepProgress(bool visible, int64_t high) override;
    void SetSweepPosition(int64_t position) override;
    void EnableStop(bool enable) override;
    void AddLogLine(const std::string& text, bool heading) override;
    void ScanStarted(bool imageSource) override;
    void TotalsChanged(const ScanTotals& totals) override;
    void Finished(const ScanFinished& finished) override;
    void SetTotalsText(const std::string& text);

    struct State {
      int64_t low = 0, high = 100, position = 0, step = 1;
      std::string status, detail, totals;
      bool sweepVisible = false;  // the raw sweep's bar 1511
      int64_t sweepHigh = 100, sweepPosition = 0;
      bool stopEnabled = true;
      bool dirty = false;
    };
    State Take();

   private:
    CScanProcess& m_dialog;
    std::mutex m_lock;
    State m_state;
  };
  class DialogPrompter : public ScanPrompter {
   public:
    int Ask(const std::string& text, PromptButtons buttons, PromptSymbol symbol) override;
  };

  void AskStop();
  void ShowMainWindowNow();
  // The window side of the worker's events (queued to the interface thread).
  void ShowMainWindow();
  void EndScanDialog(int result);
  void SetSummaryText(const std::string& text);
  void UpdateConsoleButtons(bool hasResults);
  void ShowTotals(const ScanTotals& totals);

  ScanSession* m_pSession;
  DisplaySink m_sink{*this};
  DialogPrompter m_prompter;
  ResultsConsole* m_pResultsConsole = nullptr;
  Worker m_worker;
  std::thread m_thread;
  std::atomic<bool> m_bWorkerRunning{false};
  QTimer m_refresh;
  QProgressBar* m_pProgress = nullptr;
  QProgressBar* m_pRawProgress = nullptr;
  CXBitmapButton* m_pStop = nullptr;
  CXBitmapButton* m_pMinimize = nullptr;
  CXBitmapButton* m_pHelp = nullptr;
};
