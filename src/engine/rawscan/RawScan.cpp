#include "rawscan/RawScan.h"

void RunRawScan(ScanContext&) {}
