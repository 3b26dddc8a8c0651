// libFuzzer target: answers a drive sends back (a drive or its firmware may be faulty): the MMC
// identification answers, the tables of contents and the CD-Text packs.
#include <cstddef>
#include <cstdint>

#include "fs/AudioTracks.h"
#include "fs/CdText.h"
#include "platform/MmcCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t which = data[0] % 11;
  const uint8_t* in = data + 1;
  const size_t n = size - 1;
  switch (which) {
    case 0: { InquiryData v; ParseInquiry(in, n, v); break; }
    case 1: { CapabilitiesPage v; ParseModeSenseCapabilities(in, n, v); break; }
    case 2: { Configuration v; ParseConfiguration(in, n, v); break; }
    case 3: { Capacity v; ParseCapacity(in, n, v); break; }
    case 4: { Toc v; ParseToc(in, n, v); break; }
    case 5: { SessionToc v; ParseSessionToc(in, n, v); break; }
    case 6: { FullToc v; ParseFullToc(in, n, v); break; }
    case 7: { DiscInformation v; ParseDiscInformation(in, n, v); break; }
    case 8: { TrackInformation v; ParseTrackInformation(in, n, v); break; }
    case 9: { MsfToc v; ParseMsfToc(in, n, v); break; }
    case 10: {
      CdTextTables tables;
      DecodeCdTextPacks(in, n, n > 0 ? in[0] % 100 : 1, tables);
      break;
    }
  }
  return 0;
}
