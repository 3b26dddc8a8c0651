// libFuzzer target: arbitrary sectors behind a UDF anchor, read by the UDF reader from an image
// held in memory through the sector source of a scan session of the input's own. Sector 256
// holds an Anchor Volume Descriptor Pointer (ECMA-167 3/10.2) whose main sequence is the first
// 16 sectors of the input, which fills sectors 257 on. The first input byte chooses the entry:
//   0: the whole volume (anchor, descriptor sequence, partition, file set, tree);
//   1: the directory walk from the File Entry at sector 257 (a physical partition at 257);
//   2: the virtual allocation table of the 2.00 form in the input's bytes;
//   3: the same table in the 1.50 form.
// Descriptor tags carry a checksum that random bytes seldom get right, so the tag checksum of
// every sector is set before the read (the CRC is not checked by the reader).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/ByteOrder.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fs/UdfReader.h"
#include "results/FoundEntry.h"
#include "results/FoundEntryStore.h"

namespace {

constexpr size_t kSector = 2048;
constexpr uint32_t kAnchor = 256;
constexpr uint32_t kFirst = 257;
constexpr size_t kMaxSectors = 512;

// ECMA-167 3/7.2.3: byte 4 is the sum, modulo 256, of the tag's other fifteen bytes.
void SetTagChecksum(uint8_t* tag) {
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + tag[i]);
  tag[4] = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % 4;
  ++data;
  --size;
  const size_t inputSectors = std::min(kMaxSectors, (size + kSector - 1) / kSector);
  const size_t sectors = kFirst + std::max<size_t>(inputSectors, 1) + 1;
  auto image = std::make_shared<std::vector<uint8_t>>(sectors * kSector, 0);
  uint8_t* d = image->data();
  std::memcpy(d + kFirst * kSector, data, std::min(size, inputSectors * kSector));
  for (size_t s = kFirst; s < sectors; ++s) SetTagChecksum(d + s * kSector);

  uint8_t* anchor = d + kAnchor * kSector;
  PutLe16(anchor, 2);
  PutLe16(anchor + 2, 3);
  PutLe32(anchor + 12, kAnchor);
  PutLe32(anchor + 16, 16 * kSector);  // main sequence: 16 sectors from 257
  PutLe32(anchor + 20, kFirst);
  SetTagChecksum(anchor);

  const uint32_t count = static_cast<uint32_t>(sectors);
  ScanSession scan;
  scan.m_pDriveList = std::make_unique<DriveList>();
  DriveInfo& drive = scan.m_pDriveList->drives.emplace_back();
  drive.mediaClass = MEDIA_DVD;
  drive.sessionCount = 1;
  drive.sizeSectors = count;
  drive.sizeBytes = uint64_t{count} * kSector;
  SessionInfo& session = drive.sessionList.emplace_back();
  session.sessionNumber = 1;
  session.trackCount = 1;
  session.sectorMode = MODE_1;
  session.startLba = 0;
  session.endLba = count;
  session.length = count + 1;
  session.hasUdf = 1;
  scan.m_pDriveList->currentSession = &session;
  scan.m_pDriveList->selectedDrive = &drive;
  scan.store.StartRoot();

  ScanContext& context = MakeScanContext(scan, nullptr, nullptr, true);
  scan.source = std::make_unique<ImageSectorSource>(std::shared_ptr<const std::vector<uint8_t>>(image), &drive);
  context.mediaClass = MEDIA_DVD;
  SessionScanNode& node = context.sessionNodes.emplace_back();
  node.session = session;
  context.currentSessionNode = &node;

  if (mode == 0) {
    ScanUdfVolume(context);
  } else {
    UdfReader reader;
    InitUdfReader(reader, context, 1);
    reader.partitionStart = kFirst;
    reader.fsdLocation = kFirst;
    reader.mapKinds = {UdfMapKind::Physical};
    if (mode == 1) {
      WalkUdfDirectory(reader, kFirst, 0, kRootId);
    } else {
      reader.virtualPartition = 1;
      reader.mapKinds = {UdfMapKind::Physical, UdfMapKind::Virtual};
      if (ParseVat(reader, data, size, mode == 3)) WalkUdfDirectory(reader, reader.rootEntryLocation, 1, kRootId);
    }
    ReleaseUdfReader(reader);
  }
  ReleaseScan(scan);
  return 0;
}
