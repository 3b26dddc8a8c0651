#include "save/SaveScanInfo.h"

#include "save/CSaveProcess.h"

void RunSaveScanInfo(QWidget*, ScanSession&, uint8_t&) {}

void StartSavingScanInfo(CSaveProcess& dlg) {
  QMetaObject::invokeMethod(&dlg, [&dlg] { dlg.EndDialog(IDOK); }, Qt::QueuedConnection);
}
