#include "save/ScanInfoFile.h"

int LoadScanInfoFile(ScanSession&, ScanSink&, ScanPrompter&) { return 0; }
