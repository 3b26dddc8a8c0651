/*
 * Turns the scan totals and the mark counters into status sentences and hands them to the console.
 * Both sentences share one pattern and differ only in the leading string. A false return from
 * GetScanTotals means there is no scan context, and each Show function decides on its own what to
 * do then.
 */
#include "results/SelectionStatus.h"

#include <cstdio>

#include "base/FormatSize.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "results/ResultsConsole.h"

namespace {


// The blanks around the number separate it from the strings on either side, so 12 becomes " 12 ".
std::string CountText(long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %ld ", n);
  return buf;
}

std::string SizeInFilesInFolders(int stringId, uint64_t bytes, long files, long folders) {
  return LoadString(stringId) + FormatSize(static_cast<int64_t>(bytes)) + LoadString(IDS_IN) + CountText(files) +
         LoadString(IDS_FILES) + LoadString(IDS_IN) + CountText(folders) + LoadString(IDS_FOLDERS);
}

}  // namespace

std::string TotalsStatusText(const ScanTotals& totals) {
  return SizeInFilesInFolders(IDS_TOTAL, totals.totalBytes, totals.fileCount, totals.folderCount);
}

std::string MarkedStatusText(const SelectionCounters& marked) {
  return SizeInFilesInFolders(IDS_MARKED, marked.m_nMarkedBytes.load(), marked.m_nMarkedFiles.load(),
                              marked.m_nMarkedFolders.load());
}

void ShowTotalsStatus(ResultsConsole& console) {
  ScanTotals totals;
  if (!console.GetScanTotals(totals)) {
    console.SetStatusText(std::string());
    return;
  }
  const std::string text = TotalsStatusText(totals);
  console.SetStatusText(text);
  if (totals.entryCount > 0) console.SetScanDialogStatus(text);
}

void ShowMarkedStatus(ResultsConsole& console, const SelectionCounters& marked) {
  ScanTotals totals;
  if (!console.GetScanTotals(totals)) return;
  console.SetMarkedStatus(MarkedStatusText(marked));
}

void ShowSelectionAfterCheck(ResultsConsole& console, const SelectionCounters& marked) {
  ShowMarkedStatus(console, marked);
  const int folders = marked.m_nMarkedFolders;
  const int files = marked.m_nMarkedFiles;
  const bool anyMarked = folders != 0 || files != 0;
  // Select All stays enabled when nothing is marked or no totals are available. With 3 folders and
  // 10 files found, marking 3 and 10 disables it, while 3 and 9 leave it enabled.
  bool selectAll = true;
  ScanTotals totals;
  if (anyMarked && console.GetScanTotals(totals))
    selectAll = !(folders == totals.folderCount && files == totals.fileCount);
  console.UpdateSelectionButtons(anyMarked, selectAll);
}
