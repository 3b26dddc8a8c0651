// libFuzzer target: the TIFF walk and the camera raw length finders on arbitrary bytes. The
// first input byte chooses the finder (by its id in the sweep's table); the rest is a medium held
// in memory from its first sector on, read as the sweep reads it, through the scan session's
// sector source and the sweep's sector cache. The finder must end, answer within its contract
// and leave the strip tables within their bounds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "MemoryDiscScan.h"
#include "rawscan/HeaderDefinition.h"
#include "rawscan/LengthFinders.h"
#include "rawscan/SweepSectors.h"
#include "results/FoundEntry.h"

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kMaxSectors = 1024;
constexpr uint16_t kFinders[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 22, 23, 24, 25};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint16_t id = kFinders[data[0] % (sizeof kFinders / sizeof kFinders[0])];
  ++data;
  --size;
  const size_t sectors = std::max<size_t>(1, std::min(kMaxSectors, (size + kSector - 1) / kSector));
  auto image = std::make_shared<std::vector<uint8_t>>(sectors * kSector, 0);
  std::copy(data, data + std::min(size, image->size()), image->begin());

  ScanSession scan;
  ScanContext& context = fuzzing::MemoryDiscScan(scan, image, [](SessionInfo&) {});
  {
    SweepSectorCache cache(context, sectors);
    LengthFinderContext finder;
    finder.scan = &context;
    finder.sectors = &cache;
    finder.mediumSectors = sectors;
    finder.StartSector();
    HeaderDefinition def;
    def.sizeHandlerId = id;
    def.maxSize = 100u << 20;
    FoundEntry entry;
    const uint8_t answer = RunLengthFinder(def, finder, entry, 0);
    if (answer != FINDER_ACCEPTED && answer != FINDER_REFUSED) std::abort();
    if (finder.stripOffsetCount > kMaxStripEntries || finder.stripCountCount > kMaxStripEntries) std::abort();
  }
  ReleaseScan(scan);
  return 0;
}
