// The status texts of the results and the buttons that follow the check marks: the totals line
// (and the running scan dialog's copy of it), the marked line, and Recover / Select All /
// Unselect All after a change of marks.
#include <QtTest>
#include <cstdint>
#include <string>

#include "results/ResultsConsole.h"
#include "results/SelectionStatus.h"

namespace {

// Records what the status functions ask of the console.
class RecordingConsole : public ResultsConsole {
 public:
  bool GetScanTotals(ScanTotals& t) override {
    t = totals;
    return hasContext;
  }
  void SetMarkedStatus(const std::string& text) override {
    marked = text;
    ++markedCalls;
  }
  void SetStatusText(const std::string& text) override { status = text; }
  void SetScanDialogStatus(const std::string& text) override { dialog = text; }
  void UpdateSelectionButtons(bool any, bool selectAll) override {
    anyMarked = any;
    selectAllEnabled = selectAll;
    ++buttonCalls;
  }

  std::string marked, status, dialog;
  ScanTotals totals;
  bool hasContext = false, anyMarked = false, selectAllEnabled = false;
  int markedCalls = 0, buttonCalls = 0;
};

void SetCounters(SelectionCounters& c, int folders, int files, uint64_t bytes) {
  c.m_nMarkedFolders = folders;
  c.m_nMarkedFiles = files;
  c.m_nMarkedBytes = bytes;
}

}  // namespace

class TestSelectionStatus : public QObject {
  Q_OBJECT

 private slots:
  void MarkedAndTotalsTexts();
  void ButtonsFollowTheMarks();
};

void TestSelectionStatus::MarkedAndTotalsTexts() {
  RecordingConsole console;
  SelectionCounters marked;
  SetCounters(marked, 2, 3, 1572864);
  ShowMarkedStatus(console, marked);
  QCOMPARE(console.marked, std::string());  // no scan context: the marked form shows nothing
  QCOMPARE(console.markedCalls, 0);
  console.status = "old";
  ShowTotalsStatus(console);
  QCOMPARE(console.status, std::string());

  console.hasContext = true;
  console.totals = {12, 4, 8, 1024};
  ShowMarkedStatus(console, marked);
  QCOMPARE(console.marked, std::string("Marked 1.50 MB in 3 file(s) in 2 folder(s)"));
  ShowTotalsStatus(console);
  QCOMPARE(console.status, std::string("Total 1.00 KB in 8 file(s) in 4 folder(s)"));
  QCOMPARE(console.dialog, console.status);
  marked.Clear();
  ShowMarkedStatus(console, marked);
  QCOMPARE(console.marked, std::string("Marked 0.00 bytes in 0 file(s) in 0 folder(s)"));

  // Nothing found yet: the totals line, but the scan dialog keeps its own line.
  console.dialog = "scan line";
  console.totals = {0, 0, 0, 0};
  ShowTotalsStatus(console);
  QCOMPARE(console.status, std::string("Total 0.00 bytes in 0 file(s) in 0 folder(s)"));
  QCOMPARE(console.dialog, std::string("scan line"));
}

void TestSelectionStatus::ButtonsFollowTheMarks() {
  // The scan found 7 folders and 4 files of 7008 bytes (11 entries).
  const ScanTotals found{11, 7, 4, 7008};
  struct Case {
    const char* what;
    bool hasContext;
    int folders, files;
    uint64_t bytes;
    bool anyMarked, selectAllEnabled;
    const char* marked;  // null: the marked status is left alone
  };
  const Case cases[] = {
      {"everything marked: Select All disabled", true, 7, 4, 7008, true, false,
       "Marked 6.84 KB in 4 file(s) in 7 folder(s)"},
      {"one file short of everything", true, 7, 3, 3008, true, true,
       "Marked 2.94 KB in 3 file(s) in 7 folder(s)"},
      {"nothing marked", true, 0, 0, 0, false, true, "Marked 0.00 bytes in 0 file(s) in 0 folder(s)"},
      {"no scan context: nothing to compare with", false, 7, 4, 7008, true, true, nullptr},
  };
  for (const Case& c : cases) {
    RecordingConsole console;
    console.hasContext = c.hasContext;
    console.totals = found;
    console.marked = "untouched";
    SelectionCounters marked;
    SetCounters(marked, c.folders, c.files, c.bytes);
    ShowSelectionAfterCheck(console, marked);
    QVERIFY2(console.buttonCalls == 1, c.what);
    QVERIFY2(console.anyMarked == c.anyMarked, c.what);
    QVERIFY2(console.selectAllEnabled == c.selectAllEnabled, c.what);
    QVERIFY2(console.marked == (c.marked ? c.marked : "untouched"), c.what);
  }
}

QTEST_MAIN(TestSelectionStatus)
#include "test_selection_status.moc"
