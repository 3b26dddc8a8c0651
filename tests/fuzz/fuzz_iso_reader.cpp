// libFuzzer target: arbitrary sectors as a disc image for the ISO 9660 reader and its recovery
// searches. The input becomes the sectors from 16 on of an image held in memory (sectors 0-15,
// the system area, are zero) that a scan session of the input's own reads through its sector
// source; the session's volumes are found by the recognisers of media identification, and a
// sector beginning with the state-table mark makes the reader walk the older states.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MemoryDiscScan.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "disc/VolumeProbe.h"
#include "fs/IsoReader.h"
#include "fs/IsoStructures.h"
#include "results/FoundEntryStore.h"

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kMaxSectors = 256;

// Identifies the volumes as media identification does for a DVD: the recognisers of the probe
// run over sectors 15 to 31, the base and the base + 256, each seen as a DVD sector in a
// 2,352-byte view, and follow their pointers at most kMaxProbeFollows deep, each sector once.
class MemoryProbe {
 public:
  MemoryProbe(const std::vector<uint8_t>& image, DriveList& list) : m_image(image), m_list(list) {}

  void Recognise(uint32_t lba, int depth) {
    if (depth > kMaxProbeFollows || size_t{lba} * kSector >= m_image.size()) return;
    if (std::find(m_visited.begin(), m_visited.end(), lba) != m_visited.end()) return;
    m_visited.push_back(lba);
    uint8_t view[kRawSectorSize] = {};
    std::memcpy(view + 16, m_image.data() + size_t{lba} * kSector, kSector);
    view[15] = 1;
    RecogniseSector(m_list, view, lba, [this, depth](uint32_t next) { Recognise(next, depth + 1); });
  }

 private:
  const std::vector<uint8_t>& m_image;
  DriveList& m_list;
  std::vector<uint32_t> m_visited;
};

void Describe(const std::vector<uint8_t>& image, uint32_t sectors, DriveList& list) {
  DriveInfo& drive = list.drives.back();
  SessionInfo& s = *list.currentSession;
  fuzzing::OneDataSession(s, sectors);
  s.probeBase = 0;
  for (uint32_t lba : {15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u, 29u, 30u, 31u, 0u, 256u}) {
    MemoryProbe probe(image, list);
    probe.Recognise(lba, 0);
  }
  // A sector beginning with the state-table mark anywhere makes the reader walk the older
  // states, so that inputs reach that walk without first spelling a pointer to it.
  for (uint32_t lba = 16; lba < sectors && !drive.stateTableMarked; ++lba) {
    if (std::memcmp(image.data() + size_t{lba} * kSector, "CSMVPSMV", 8) == 0) {
      drive.stateTableMarked = 1;
      drive.stateTableLba = lba;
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
  scan.m_pDriveList->currentSession = &session;
  Describe(*image, sectors, *scan.m_pDriveList);
  scan.m_pDriveList->selectedDrive = &drive;
  ReadIsoVolumes(fuzzing::MemoryDiscContext(scan, image, drive, session));
  ReleaseScan(scan);
  return 0;
}
