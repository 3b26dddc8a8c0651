#include "fs/HfsReader.h"

void ScanHfsVolume(ScanContext&) {}
