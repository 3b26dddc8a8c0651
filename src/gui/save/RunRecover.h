#pragma once
// The body of the console's Recover (and of the results list's Recover command): resets the
// save request, runs the destination dialog and, when it ends with OK, the save progress dialog
// in its recover mode over the session's results, which `results` (the console of the results
// list and status lines) follows. The caller has set m_bShowPreviewHint and closed the preview.
class QWidget;
class ResultsConsole;
struct ScanSession;

void RunRecover(QWidget* console, ScanSession& session, ResultsConsole* results);
