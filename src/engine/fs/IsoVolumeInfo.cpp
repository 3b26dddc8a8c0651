/*
 * Clears volume records for refilling and creates a session's set on demand.
 */
#include "fs/IsoVolumeInfo.h"

void IsoVolumeInfo::Reset(uint8_t newKind) {
  *this = IsoVolumeInfo{};
  // Set after the assignment, which zeroes kind.
  kind = newKind;
}

IsoSessionVolumes& IsoVolumesOf(SessionScanNode& node) {
  if (!node.iso) node.iso = std::make_shared<IsoSessionVolumes>();
  return *node.iso;
}
