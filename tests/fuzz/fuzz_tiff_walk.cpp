// libFuzzer target: the TIFF walk and the camera raw length finders on arbitrary bytes. The
// first input byte chooses the finder (by its id in the sweep's table); the rest is a medium held
// in memory from its first sector on, read as the sweep reads it, through the scan session's
// sector source and the sweep's sector cache. The finder must end, answer within its contract
// and leave the strip tables within their bounds.
#include <cstdint>
#include <cstdlib>

#include "FinderOnMemory.h"
#include "rawscan/LengthFinders.h"

namespace {

constexpr uint16_t kFinders[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 22, 23, 24, 25};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint16_t id = kFinders[data[0] % (sizeof kFinders / sizeof kFinders[0])];
  fuzzing::RunFinderOnMemory(data + 1, size - 1, id, 100u << 20,
                             [](uint8_t answer, const LengthFinderContext& finder, const FoundEntry&) {
                               if (answer != FINDER_ACCEPTED && answer != FINDER_REFUSED) std::abort();
                               if (finder.stripOffsetCount > kMaxStripEntries ||
                                   finder.stripCountCount > kMaxStripEntries)
                                 std::abort();
                             });
  return 0;
}
