// Listing an archive of 100,000 members from an image file: a ZIP (its central directory), a
// RAR, a TAR and a backup set of 100,000 files, each the only file of a DVD image read through
// the scan session's image source and the previews' reader. Target: each under 1 s.
//
// Run by hand: build/bin/bench_listings [folder]   (default $QUILLON_TEST_TMP, else the build
// tree's test-tmp). The images are written there and removed at the end.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/DiscRecords.h"
#include "disc/ScanSession.h"
#include "fixtures/BenchSupport.h"
#include "fixtures/Files.h"
#include "fixtures/ListingArchives.h"
#include "fixtures/PreviewSource.h"
#include "preview/ArchiveListing.h"
#include "preview/PreviewReader.h"

namespace {

constexpr uint32_t kMembers = 100000;
using Bytes = std::vector<uint8_t>;

// Stores the low `bytes` bytes of x at `at`, lowest first: Put(v, 0, 0x1234, 2) writes 34 12. The
// vector must already reach at + bytes, since nothing here grows it.
void Put(Bytes& v, size_t at, uint64_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

std::string MemberName(uint32_t i) { return "folder/member" + std::to_string(i) + ".txt"; }

// Local headers and central records are built in one pass because each central record holds the
// offset of its local header. The members are empty, so their size and CRC fields stay zero.
Bytes MakeZip() {
  Bytes out, central;
  const uint32_t stamp = fixture::DosStamp(2008, 3, 14, 9, 5, 7);
  for (uint32_t i = 0; i < kMembers; ++i) {
    const std::string name = MemberName(i);
    const size_t local = out.size();
    out.resize(local + 30, 0);
    std::memcpy(&out[local], "PK\x03\x04", 4);
    Put(out, local + 10, stamp, 4);
    Put(out, local + 26, name.size(), 2);
    out.insert(out.end(), name.begin(), name.end());
    const size_t c = central.size();
    central.resize(c + 46, 0);
    std::memcpy(&central[c], "PK\x01\x02", 4);
    Put(central, c + 12, stamp, 4);
    Put(central, c + 28, name.size(), 2);
    Put(central, c + 42, local, 4);
    central.insert(central.end(), name.begin(), name.end());
  }
  const size_t start = out.size();
  out.insert(out.end(), central.begin(), central.end());
  Bytes end(22, 0);
  std::memcpy(end.data(), "PK\x05\x06", 4);
  // The field is 16 bits wide, so 100,000 is stored as 34,464. A listing that stopped at that
  // number would miss the target.
  Put(end, 8, kMembers & 0xFFFF, 2);
  Put(end, 12, central.size(), 4);
  Put(end, 16, start, 4);
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// One 512-byte header for each member and no data blocks; the last 1,024 zero bytes end the
// archive. The zeroed buffer also terminates the names, at most 22 bytes long.
Bytes MakeTar() {
  Bytes out(size_t{kMembers} * 512 + 1024, 0);
  for (uint32_t i = 0; i < kMembers; ++i) {
    uint8_t* h = &out[size_t{i} * 512];
    const std::string name = MemberName(i);
    std::memcpy(h, name.data(), name.size());
    std::snprintf(reinterpret_cast<char*>(h + 124), 12, "%011o", 0);
    // The same moment as the ZIP and RAR stamps, 2008-03-14 09:05:07, in UTC seconds.
    std::snprintf(reinterpret_cast<char*>(h + 136), 12, "%011o", 1205485507);
    // The checksum is defined with its own field read as spaces, so they must be in place before
    // the sum.
    std::memset(h + 148, ' ', 8);
    uint32_t sum = 0;
    for (int k = 0; k < 512; ++k) sum += h[k];
    // Six digits and a NUL fill seven bytes; the eighth keeps its space.
    std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
  }
  return out;
}

Bytes MakeRar() {
  std::vector<fixture::ArchivedFile> files(kMembers);
  for (uint32_t i = 0; i < kMembers; ++i) files[i] = {MemberName(i), Bytes(10, 'r'), fixture::DosStamp(2008, 3, 14, 9, 5, 7)};
  return fixture::MakeRar(files);
}

// Block 0 opens the set, so the files take blocks 1 to kMembers. They share one name and differ by
// id.
Bytes MakeBackupSet() {
  std::vector<fixture::MtfBlock> blocks(kMembers + 1);
  blocks[0].tag = "SSET";
  for (uint32_t i = 1; i <= kMembers; ++i) {
    blocks[i].tag = "FILE";
    blocks[i].fileId = i;
    blocks[i].name = u"member.txt";
    blocks[i].size = 100;
  }
  return fixture::MakeMtf(blocks);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : fixture::BenchFolder();
  struct Format {
    const char* name;
    // A function, so that each archive is built in its own turn and freed before the next.
    Bytes (*make)();
    bool backup;
  };
  const Format formats[] = {{"a.zip", MakeZip, false}, {"a.rar", MakeRar, false}, {"a.tar", MakeTar, false},
                            {"a.bkf", MakeBackupSet, true}};
  bool allFast = true;
  for (const Format& f : formats) {
    const std::string path = folder + "/bench-listing-" + f.name;
    const Bytes bytes = f.make();
    Bytes image = bytes;
    // The TAR's 51,201,024 bytes, for example, become 25,001 sectors. `bytes` keeps the unpadded
    // length for the entry.
    image.resize((bytes.size() + 2047) / 2048 * 2048, 0);  // whole sectors
    fixture::WriteFileBytes(path, image);
    const uint64_t sectors = image.size() / 2048;
    ScanSession session;
    fixture::UseImageFile(session, path, MEDIA_DVD, sectors);
    FoundEntry entry = fixture::PlainFile(0, bytes.size());
    const std::u16string name(f.name, f.name + std::strlen(f.name));
    entry.name = name;
    // Building and writing the image stay outside the time; describing the entry and opening the
    // reader count.
    const auto t0 = std::chrono::steady_clock::now();
    const PreviewDescriptor d = DescribePreview(session, entry, PREVIEW_TAG_VIEWER);
    PreviewReader reader(session, d);
    size_t listed = 0;
    if (f.backup) {
      BackupListing listing;
      ListBackupFile(name, d, ListingBytes{reader, d.size, d.dataOffset}, listing);
      listed = listing.files.size();
    } else {
      ContainerListing listing;
      ListContainer(name, d, ListingBytes{reader, d.size, d.dataOffset}, listing);
      listed = listing.members.size();
    }
    const double seconds = fixture::SecondsSince(t0);
    // An incomplete listing is a miss, however quick.
    const bool fast = listed == kMembers && seconds < 1.0;
    // A miss doesn't end the loop, so the remaining formats are still measured.
    allFast = allFast && fast;
    std::printf("%s: %zu members of %u listed in %.3f s from a %.1f MB image (target under 1 s): %s\n", f.name, listed,
                kMembers, seconds, double(bytes.size()) / 1e6, fast ? "met" : "MISSED");
    std::filesystem::remove(path);
  }
  return allFast ? 0 : 1;
}
