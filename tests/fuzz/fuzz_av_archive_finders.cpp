// libFuzzer target: the length finders of the archives, documents, audio and video on arbitrary
// bytes. The first input byte chooses the finder (by its id in the sweep's table); the rest is a
// medium held in memory from its first sector on, read as the sweep reads it. The finder's
// answer must stay within its contract: one of the three answers, and a name of at most 259
// units.
#include <cstdint>
#include <cstdlib>

#include "FinderOnMemory.h"

namespace {

constexpr uint16_t kFinders[] = {48, 50, 51, 52, 21, 139, 140, 141, 143, 57, 59, 72,
                                 62, 63, 73, 174, 154, 156, 160, 164, 165, 166};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint16_t id = kFinders[data[0] % (sizeof kFinders / sizeof kFinders[0])];
  fuzzing::RunFinderOnMemory(data + 1, size - 1, id, 50u << 20,
                             [](uint8_t answer, const LengthFinderContext&, const FoundEntry& entry) {
                               if (answer != FINDER_ACCEPTED && answer != FINDER_REFUSED &&
                                   answer != FINDER_NOT_HANDLED)
                                 std::abort();
                               if (entry.name.size() > kMaxFinderNameUnits) std::abort();
                             });
  return 0;
}
