#include "fs/UdfReader.h"

void ScanUdfVolume(ScanContext&) {}
