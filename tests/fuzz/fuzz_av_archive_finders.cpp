// libFuzzer target: the length finders of the archives, documents, audio and video on arbitrary
// bytes. The first input byte chooses the finder (by its id in the sweep's table); the rest is a
// medium held in memory from its first sector on, read as the sweep reads it, through the scan
// session's sector source and the sweep's sector cache. The finder's answer must stay within
// its contract: one of the three answers, and a name of at most 259 units.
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
constexpr uint16_t kFinders[] = {48, 50, 51, 52, 21, 139, 140, 141, 143, 57, 59, 72,
                                 62, 63, 73, 174, 154, 156, 160, 164, 165, 166};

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
    def.maxSize = 50u << 20;
    FoundEntry entry;
    const uint8_t answer = RunLengthFinder(def, finder, entry, 0);
    if (answer != FINDER_ACCEPTED && answer != FINDER_REFUSED && answer != FINDER_NOT_HANDLED) std::abort();
    if (entry.name.size() > kMaxFinderNameUnits) std::abort();
  }
  ReleaseScan(scan);
  return 0;
}
