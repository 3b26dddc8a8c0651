#pragma once
// The body of the console's Recover (and of the results list's Recover command): resets the
// save request, runs the destination dialog and, when it ends with OK, the save progress dialog
// in its recover mode over the console tree's results. The caller has set m_bShowPreviewHint
// and closed the preview.
class CRecoveryConsole;
class FoundEntryStore;
class QWidget;

void RunRecover(CRecoveryConsole& console);

// The same for any window and results store (tests, tools).
void RunRecover(QWidget* console, FoundEntryStore& store);
