// libFuzzer target: the listing walks over a found file on a disc in memory. The first input
// byte chooses the format (ZIP, RAR, ARJ, LZH, TAR, CAB, ALZ, MTF backup set) and the second
// where the file's first byte lies in its first sector; the rest is the file. Every walk must
// end, and list no more members than the file has bytes for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "MemoryDiscScan.h"
#include "preview/ArchiveListing.h"
#include "preview/PreviewReader.h"
#include "results/FoundEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char16_t* const kNames[] = {u"a.zip", u"a.rar", u"a.arj", u"a.lzh",
                                           u"a.tar", u"a.cab", u"a.alz", u"a.bkf"};
  const char16_t* name = kNames[data[0] % 8];
  const uint32_t dataOffset = uint32_t{data[1]} * 8;
  const size_t fileBytes = size - 2;
  auto image = std::make_shared<std::vector<uint8_t>>(dataOffset, 0);
  image->insert(image->end(), data + 2, data + size);
  image->resize((image->size() / 2048 + 1) * 2048, 0);

  ScanSession scan;
  fuzzing::MemoryDiscScan(scan, image, [](SessionInfo&) {});
  FoundEntry entry;
  entry.name = name;
  entry.size = fileBytes;
  entry.startLba = 0;
  entry.dataOffset = dataOffset;
  entry.sectorMode = MODE_1;
  const PreviewDescriptor d = DescribePreview(scan, entry, PREVIEW_TAG_VIEWER);
  PreviewReader reader(scan, d);
  const ListingBytes bytes{reader, d.size, d.dataOffset};
  if (data[0] % 8 == 7) {
    BackupListing listing;
    ListBackupFile(name, d, bytes, listing);
    if (listing.files.size() > fileBytes / 1024 + 1) std::abort();
    for (const BackupFile& f : listing.files)
      if (f.name.size() > kMaxMemberNameBytes) std::abort();
  } else {
    ContainerListing listing;
    ListContainer(name, d, bytes, listing);
    if (listing.entryCount != static_cast<int32_t>(listing.members.size())) std::abort();
    if (listing.members.size() > fileBytes) std::abort();
    for (const ArchiveMember& m : listing.members)
      if (m.name.size() > kMaxMemberNameBytes) std::abort();
  }
  return 0;
}
