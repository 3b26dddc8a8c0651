// libFuzzer target: arbitrary sectors as a disc image for the ISO 9660 reader and its recovery
// searches. The input becomes the sectors from 16 on of an image held in memory (sectors 0-15,
// the system area, are zero) that a scan session of the input's own reads through its sector
// source; the session's descriptors are found as media identification finds them, and a sector
// beginning with the state-table mark makes the reader walk the older states.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fs/IsoReader.h"
#include "fs/IsoStructures.h"
#include "results/FoundEntryStore.h"

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kMaxSectors = 256;

void Describe(const std::vector<uint8_t>& image, uint32_t sectors, DriveInfo& drive, SessionInfo& s) {
  s.sessionNumber = 1;
  s.trackCount = 1;
  s.sectorMode = MODE_1;
  s.startLba = 0;
  s.endLba = sectors;
  s.length = sectors + 1;
  for (uint32_t lba = 16; lba < sectors && lba < 16 + 32; ++lba) {
    const uint8_t* d = image.data() + size_t{lba} * kSector;
    if (std::memcmp(d + 1, "CD001", 5) == 0) {
      s.hasIso9660 = 1;
      if (d[0] == 0 && lba == 17) s.hasBootRecord = 1, s.bootRecordLba = 17;
      if (d[0] == 1 && s.pvdCount < 8) {
        if (s.pvdCount == 0) s.pvdRootLba = Le32(d + 158);
        s.pvdLbas[s.pvdCount++] = lba;
      }
      if (d[0] == 2 && s.svdCount < 8) {
        if (s.svdCount == 0) s.svdRootLba = Le32(d + 158);
        s.svdLbas[s.svdCount++] = lba;
      }
    } else if (std::memcmp(d, "BEA01", 5) == 0 && d[5] == 1) {
      s.hasUdf = 1;  // a few inputs take the path of a session with UDF
    }
  }
  for (uint32_t lba = 16; lba < sectors; ++lba) {
    if (std::memcmp(image.data() + size_t{lba} * kSector, "CSMVPSMV", 8) == 0) {
      drive.stateTableMarked = 1;
      drive.stateTableLba = lba;
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t dataSectors = std::min(kMaxSectors, (size + kSector - 1) / kSector);
  const uint32_t sectors = static_cast<uint32_t>(16 + std::max<size_t>(dataSectors, 2));
  auto bytes = std::make_shared<std::vector<uint8_t>>(size_t{sectors} * kSector, 0);
  if (size) std::memcpy(bytes->data() + 16 * kSector, data, std::min(size, kMaxSectors * kSector));
  const std::shared_ptr<const std::vector<uint8_t>> image = std::move(bytes);

  ScanSession scan;
  scan.m_pDriveList = std::make_unique<DriveList>();
  DriveInfo& drive = scan.m_pDriveList->drives.emplace_back();
  drive.mediaClass = MEDIA_DVD;
  drive.sessionCount = 1;
  drive.sizeSectors = sectors;
  drive.sizeBytes = uint64_t{sectors} * kSector;
  SessionInfo& session = drive.sessionList.emplace_back();
  Describe(*image, sectors, drive, session);
  scan.m_pDriveList->selectedDrive = &drive;
  scan.store.StartRoot();

  ScanContext& context = MakeScanContext(scan, nullptr, nullptr, true);
  scan.source = std::make_unique<ImageSectorSource>(image, &drive);
  context.mediaClass = MEDIA_DVD;
  SessionScanNode& node = context.sessionNodes.emplace_back();
  node.session = session;
  context.currentSessionNode = &node;
  ReadIsoVolumes(context);
  ReleaseScan(scan);
  return 0;
}
