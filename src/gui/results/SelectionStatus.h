#pragma once
// The status texts of the results and the buttons that follow the marks: what the console shows
// after a scan's totals change, after check marks change, and while saving unmarks files.
#include <string>

#include "results/ResultsInterfaces.h"

class ResultsConsole;

// "Total <size> in N file(s) in M folder(s)" (strings 331, 333, 334, 335).
std::string TotalsStatusText(const ScanTotals& totals);
// "Marked <size> in N file(s) in M folder(s)" (strings 332, 333, 334, 335).
std::string MarkedStatusText(const SelectionCounters& marked);

// The totals into the console's status text (and the running scan dialog's totals line when
// anything was found); an empty status text without a scan context.
void ShowTotalsStatus(ResultsConsole& console);
// The marked form into the console's marked status; nothing without a scan context.
void ShowMarkedStatus(ResultsConsole& console, const SelectionCounters& marked);
// After the marks changed: the marked status, then Recover and Unselect All enabled with any
// mark and Select All unless everything the scan found is marked.
void ShowSelectionAfterCheck(ResultsConsole& console, const SelectionCounters& marked);
