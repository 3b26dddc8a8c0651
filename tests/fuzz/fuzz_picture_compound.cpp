// libFuzzer target: arbitrary bytes as a find of the raw sweep, sized by a picture length finder
// or analysed as a compound document. The first input byte chooses the finder (JPEG, BMP, GIF,
// PNG, Photoshop, compound document) and the medium's size (the input's sectors, or up to 8,192
// sectors of zeros after them, so that a compound header's FAT count may fit on it); the rest is
// the medium from its first sector, read through the sector source of a scan session of the
// input's own (an image in memory) and the sweep's sector cache.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FinderOnMemory.h"
#include "rawscan/CompoundDocument.h"
#include "rawscan/LengthFinders.h"
#include "results/FoundEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  constexpr size_t kSector = 2048;
  const uint8_t finder = data[0] % 6;
  const size_t leastSectors = size_t{1} << (data[0] / 6 % 14);  // 1 to 8,192
  ++data;
  --size;
  const size_t sectors = std::max((size + kSector - 1) / kSector, leastSectors);
  fuzzing::WithFinderMedium(data, size, sectors, [&](LengthFinderContext& find, const std::vector<uint8_t>& medium) {
    FoundEntry entry;
    switch (finder) {
      case 0: FindJpegLength(find, entry, 0); break;
      case 1: FindBmpLength(find, entry, 0); break;
      case 2: FindGifLength(find, entry, 0); break;
      case 3: FindPngLength(find, entry, 0, 20u << 20); break;
      case 4: FindPsdLength(find, entry, 0); break;
      default: {
        CompoundFileInfo info;
        AnalyseCompoundFile(find, medium.data(), 0, info);
        break;
      }
    }
  });
  return 0;
}
