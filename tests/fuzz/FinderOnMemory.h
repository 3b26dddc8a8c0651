#pragma once
// The length finders' fuzzers: a finder on a medium held in memory, read as the sweep reads it
// (the scan session's sector source and the sweep's sector cache), from sector 0.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "MemoryDiscScan.h"
#include "rawscan/HeaderDefinition.h"
#include "rawscan/LengthFinders.h"
#include "rawscan/SweepSectors.h"
#include "results/FoundEntry.h"

namespace fuzzing {

// A medium of `sectors` 2,048-byte sectors that holds `bytes` from its first sector (cut to the
// medium, zeros after them); `run` gets a finder context over it, its sectors started, and the
// medium's bytes.
template <typename Run>
void WithFinderMedium(const uint8_t* bytes, size_t size, size_t sectors, Run run) {
  constexpr size_t kSector = 2048;
  auto image = std::make_shared<std::vector<uint8_t>>(sectors * kSector, 0);
  std::copy(bytes, bytes + std::min(size, image->size()), image->begin());

  ScanSession scan;
  ScanContext& context = MemoryDiscScan(scan, image, [](SessionInfo&) {});
  {
    SweepSectorCache cache(context, sectors);
    LengthFinderContext finder;
    finder.scan = &context;
    finder.sectors = &cache;
    finder.mediumSectors = sectors;
    finder.StartSector();
    run(finder, static_cast<const std::vector<uint8_t>&>(*image));
  }
  ReleaseScan(scan);
}

// Runs the finder of `id` (the definition's largest size `maxSize`) on `bytes`, cut to 1,024
// sectors; `check` gets the finder's answer, its context and the found entry afterwards.
template <typename Check>
void RunFinderOnMemory(const uint8_t* bytes, size_t size, uint16_t id, uint32_t maxSize, Check check) {
  constexpr size_t kSector = 2048;
  constexpr size_t kMaxSectors = 1024;
  const size_t sectors = std::max<size_t>(1, std::min(kMaxSectors, (size + kSector - 1) / kSector));
  WithFinderMedium(bytes, size, sectors, [&](LengthFinderContext& finder, const std::vector<uint8_t>&) {
    HeaderDefinition def;
    def.sizeHandlerId = id;
    def.maxSize = maxSize;
    FoundEntry entry;
    const uint8_t answer = RunLengthFinder(def, finder, entry, 0);
    check(answer, finder, entry);
  });
}

}  // namespace fuzzing
