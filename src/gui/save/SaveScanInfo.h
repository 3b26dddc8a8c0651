#pragma once
// Saving the scan information of the console's results: the console's Save Scan (also offered
// when the console is closed or left) and the save progress dialog's scan-information mode.
#include <QString>
#include <cstdint>
#include <ctime>

class CSaveProcess;
class QWidget;
struct ScanSession;

// Save Scan of `console` over the session's results: the file chosen in a save dialog (the
// default name "TAVEX Scan" and the local time), then, when there are results, the save
// progress dialog in its scan-information mode. `proceed` is the console's m_bProceed: cleared
// when the user cancels the file dialog and when the save failed, so that Close and Back stay in
// the console. Save Scan is disabled once the scan information is saved.
void RunSaveScanInfo(QWidget* console, ScanSession& session, uint8_t& proceed);

// The work of the save progress dialog in its scan-information mode (SAVE_SCAN_INFO), on the
// dialog's worker thread: writes the file RunSaveScanInfo chose and ends the dialog.
void StartSavingScanInfo(CSaveProcess& dlg);

// "TAVEX Scan 18-Dec-2026_03 04 05 PM.img": the default file name at local time `now`.
QString DefaultScanInfoName(std::time_t now);
