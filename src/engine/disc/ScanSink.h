#pragma once
// What a scan reports through and asks through.
//
// ScanSink: the scan dialog's display (progress bar, status texts, Stop button), the session
// log, and the events of the scan (started, totals changed, finished). The GUI's scan progress
// dialog implements it, keeping the values and showing them at a human rate on the interface
// thread, and decides on each event what the windows show; tests record the calls. Found
// entries go to the results store (ScanContext::store), which publishes them to the tree in
// batches.
//
// ScanPrompter: the questions a worker asks (a message box with its buttons and symbol). The GUI
// shows them with its message box on the interface thread while the worker waits for the answer.
#include <cstdint>
#include <string>

#include "results/ResultsInterfaces.h"

// What a scan reports when it has ended (the last event of a scan worker).
struct ScanFinished {
  bool hasResults = false;  // entries were found (or loaded)
  ScanTotals totals;
  bool counted = false;     // the session has a scan context whose totals these are
  bool aborted = false;     // a stop request ended it early
  bool loadFailed = false;  // a scan-information load did not start: the Resume road ends here
};

class ScanSink {
 public:
  virtual ~ScanSink() = default;

  // The scan's progress bar.
  virtual void SetProgressRange(int64_t low, int64_t high) = 0;
  virtual void SetProgressPosition(int64_t position) = 0;
  virtual void SetProgressStep(int64_t step) = 0;
  virtual void StepProgress() = 0;

  // The status text under the bar (UTF-8; static 1437 of the scan dialog).
  virtual void SetStatusText(const std::string& text) = 0;
  // The detail line of the scan dialog (static 1439): read errors of the readers.
  virtual void SetDetailText(const std::string& text) { (void)text; }

  // The raw sweep's own bar (1511 of the scan dialog, hidden unless the sweep shows it): shown
  // with its range 0 to `high` or hidden, and its position.
  virtual void ShowSweepProgress(bool visible, int64_t high) { (void)visible, (void)high; }
  virtual void SetSweepPosition(int64_t position) { (void)position; }

  // Enables or disables (in its disabled look) the Stop button.
  virtual void EnableStop(bool enable) = 0;

  // One entry of the session log: a heading, or an item (the scan dialog adds it to the
  // program's session log).
  virtual void AddLogLine(const std::string& text, bool heading) = 0;

  // --- events: what happened; the GUI decides what each window shows ---------------------
  // The scan started on its source.
  virtual void ScanStarted(bool imageSource) { (void)imageSource; }
  // The totals of what was found so far changed.
  virtual void TotalsChanged(const ScanTotals& totals) { (void)totals; }
  // The scan ended; nothing is reported after this.
  virtual void Finished(const ScanFinished& finished) { (void)finished; }
};

// A sink that shows nothing.
class NullScanSink : public ScanSink {
 public:
  void SetProgressRange(int64_t, int64_t) override {}
  void SetProgressPosition(int64_t) override {}
  void SetProgressStep(int64_t) override {}
  void StepProgress() override {}
  void SetStatusText(const std::string&) override {}
  void EnableStop(bool) override {}
  void AddLogLine(const std::string&, bool) override {}
};

// The shared null sink, for contexts made without one.
inline ScanSink& NullSink() {
  static NullScanSink sink;
  return sink;
}

// The buttons and symbol of a question, and its answers (the values of the message box).
enum PromptButtons : int {
  PROMPT_OK = 401,     // OK
  PROMPT_YESNO = 403,  // Yes, No
};
enum PromptSymbol : int {
  PROMPT_INFO = 239,
  PROMPT_QUESTION = 240,
  PROMPT_ERROR = 241,
  PROMPT_WARNING = 242,
};
enum PromptAnswer : int {
  ANSWER_OK = 1,
  ANSWER_YES = 6,
  ANSWER_NO = 7,
};

class ScanPrompter {
 public:
  virtual ~ScanPrompter() = default;
  // Shows `text` (UTF-8) with the buttons and symbol and returns the button pressed. The calling
  // worker waits for the answer.
  virtual int Ask(const std::string& text, PromptButtons buttons, PromptSymbol symbol) = 0;
};

// A prompter that answers without asking: OK, or Yes to a question.
class NullScanPrompter : public ScanPrompter {
 public:
  int Ask(const std::string&, PromptButtons buttons, PromptSymbol) override {
    return buttons == PROMPT_YESNO ? ANSWER_YES : ANSWER_OK;
  }
};

inline ScanPrompter& NullPrompter() {
  static NullScanPrompter prompter;
  return prompter;
}
