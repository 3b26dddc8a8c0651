// libFuzzer target: the records the program reads back from its own files, which a user may
// hand it damaged or forged: the metadata block of a disc image or scan-information file (drive,
// session and track records, track names), the 1,024-byte footer, file-type definitions as read
// from HeaderFile.cfg, and the found-entry records of a scan-information file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc/DiscImageFile.h"
#include "disc/DiscRecords.h"
#include "rawscan/HeaderDefinition.h"
#include "results/FoundEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader, so one corpus covers them all.
  const uint8_t which = data[0] % 4;
  const uint8_t* in = data + 1;
  const size_t n = size - 1;
  switch (which) {
    case 0:
    case 1: {
      DriveInfo drive;
      std::vector<DiscImageTrackName> names;
      size_t consumed = 0;
      DecodeImageMetadata(in, n, which == 0 ? MetadataLayout::DiscImage : MetadataLayout::ScanInfo,
                          drive, &names, &consumed);
      break;
    }
    case 2: {
      if (n >= 1024) {
        DiscImageFooter footer;
        DecodeDiscImageFooter(in, footer);
      }
      for (size_t at = 0; at + HeaderDefinition::kRecordSize <= n; at += HeaderDefinition::kRecordSize) {
        HeaderDefinition def;
        DecodeHeaderDefinition(in + at, def);
      }
      break;
    }
    case 3: {
      size_t at = 0;
      while (at < n) {
        FoundEntry entry;
        size_t consumed = 0;
        if (!FoundEntryCodec::DecodeScanInfoEntry(in + at, n - at, entry, consumed) || consumed == 0) break;
        at += consumed;
      }
      break;
    }
  }
  return 0;
}
