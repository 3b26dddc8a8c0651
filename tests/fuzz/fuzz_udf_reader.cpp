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

#include "MemoryDiscScan.h"
#include "base/ByteOrder.h"
#include "fs/UdfReader.h"
#include "results/FoundEntry.h"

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

  ScanSession scan;
  ScanContext& context =
      fuzzing::MemoryDiscScan(scan, std::shared_ptr<const std::vector<uint8_t>>(image), [](SessionInfo& s) { s.hasUdf = 1; });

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
