#pragma once
// Saving the scan information of the console's results: the console's Save Scan (also offered
// when the console is closed or left) and the save progress dialog's scan-information mode.
// Until they exist the console's Save Scan does nothing and the dialog ends at once.
#include <cstdint>

class CSaveProcess;
class QWidget;
struct ScanSession;

// Save Scan of `console` over the session's results. `proceed` is the console's m_bProceed:
// cleared when the user cancels, so that Close and Back stay in the console.
void RunSaveScanInfo(QWidget* console, ScanSession& session, uint8_t& proceed);

// The work of the save progress dialog in its scan-information mode (SAVE_SCAN_INFO), on the
// dialog's worker thread; it ends the dialog.
void StartSavingScanInfo(CSaveProcess& dlg);
