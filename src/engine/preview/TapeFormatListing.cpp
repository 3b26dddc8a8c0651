// Backup sets in Microsoft Tape Format 1.00a: descriptor blocks on 1,024-byte boundaries, each
// beginning with the 52-byte common block header.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "preview/ArchiveListing.h"
#include "preview/TableReaders.h"

namespace {

constexpr uint64_t kMtfBoundary = 1024;

struct BlockKind {
  const char* tag;
  uint8_t kind;  // 1 SSET, 2 VOLB, 3 DIRB, 4 FILE
  uint32_t fixedSize;
};
constexpr BlockKind kBlocks[] = {{"SSET", 1, 98}, {"VOLB", 2, 73}, {"DIRB", 3, 84}, {"FILE", 4, 88}};

const BlockKind* KindOfTag(const uint8_t* tag) {
  for (const BlockKind& k : kBlocks)
    if (std::memcmp(tag, k.tag, 4) == 0) return &k;
  return nullptr;
}

std::string Format(int id, double value) {
  char text[64];
  std::snprintf(text, sizeof text, LoadString(id).c_str(), value);
  return text;
}

}  // namespace

MtfDate UnpackMtfDate(const uint8_t* b) {
  MtfDate d;
  d.year = b[0] * 64 + (b[1] >> 2);
  d.month = (b[1] & 3) * 4 + (b[2] >> 6);
  d.day = (b[2] >> 1) & 31;
  d.hour = (b[2] & 1) * 16 + (b[3] >> 4);
  d.minute = (b[3] & 15) * 4 + (b[4] >> 6);
  d.second = b[4] & 63;
  return d;
}

std::string MtfDateText(const MtfDate& d) {
  char text[96];
  std::snprintf(text, sizeof text, "%d:%d:%d  %d/%d/%d", d.hour, d.minute, d.second, d.month, d.day, d.year);
  return text;
}

std::string MtfSizeText(uint64_t bytes) {
  if (bytes < 1024) {
    char text[64];
    std::snprintf(text, sizeof text, LoadString(IDS_BACKUP_SIZE_BYTES).c_str(), static_cast<int>(bytes));
    return text;
  }
  const double b = static_cast<double>(bytes);
  if (bytes < 1048576) return Format(IDS_BACKUP_SIZE_KB, b / 1024);
  if (bytes < 1073741824) return Format(IDS_BACKUP_SIZE_MB, b / 1048576);
  return Format(IDS_BACKUP_SIZE_GB, b / 1073741824);
}

// One pass: each descriptor block is taken as it is found. The first block found stands for
// the data set's SSET; a data set whose number is the next one expected starts its file IDs at
// 1 again, and a FILE block is listed when its file ID is the next of its set.
void WalkMtfBlocks(ListingBytes bytes, BackupListing& listing) {
  uint32_t expectedSet = 1;
  uint32_t fileCounter = 1;
  for (uint64_t p = 0; p <= bytes.size; p += kMtfBoundary) {
    uint8_t block[98];
    if (!bytes.reader.ReadFoundFileBytes(p, block, 4)) return;
    const BlockKind* kind = KindOfTag(block);
    if (!kind) continue;
    if (!bytes.reader.ReadFoundFileBytes(p, block, kind->fixedSize)) return;
    const uint8_t nodeKind = listing.blocks++ == 0 ? 1 : kind->kind;
    if (nodeKind == 1) {
      if (Le16(block + 62) == expectedSet) {
        ++expectedSet;
        fileCounter = 1;
      }
    } else if (nodeKind == 4 && Le32(block + 80) == fileCounter) {
      const uint32_t nameBytes = std::min<uint32_t>(Le16(block + 84), 2 * kMaxMemberNameBytes) & ~1u;
      uint8_t name[2 * kMaxMemberNameBytes];
      if (nameBytes && !bytes.reader.ReadFoundFileBytes(p + 88, name, nameBytes)) return;
      BackupFile f;
      for (uint32_t i = 0; i < nameBytes; i += 2) {
        const char16_t c = static_cast<char16_t>(Le16(name + i));
        if (c == 0) break;
        f.name.push_back(c);
      }
      f.size = Le64(block + 12);
      f.modified = UnpackMtfDate(block + 56);
      f.created = UnpackMtfDate(block + 61);
      f.accessed = UnpackMtfDate(block + 71);
      listing.files.push_back(std::move(f));
      ++fileCounter;
    }
  }
}

bool ListBackupFile(std::u16string_view name, const PreviewDescriptor& descriptor, ListingBytes bytes,
                    BackupListing& listing) {
  listing = {};
  if (!EndsWithAsciiNoCase(name, u".bkf") || descriptor.embeddedData) return false;
  WalkMtfBlocks(bytes, listing);
  return listing.blocks > 0;
}
