// The fixture builders themselves: images made by the real tools, raw CD sectors and the
// program's own image files, each checked at the bytes the readers rely on.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/RawCd.h"
#include "fixtures/TestPaths.h"

namespace {

using fixture::RawForm;

// Reads an unsigned little-endian value at any byte offset, aligned or not. The caller must make
// sure that four bytes exist there. The top byte is widened first so that its shift can't reach
// the sign bit of an int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// Type byte of the ISO 9660 volume descriptor at `lba` (ECMA-119 8.1), or -1 when none is there.
int DescriptorType(const std::vector<uint8_t>& image, uint32_t lba) {
  const size_t at = size_t(lba) * 2048;
  // The size is tested before the compare, so an address past the end gives -1 and not a read
  // outside the buffer. A real type is a byte from 0 to 255 and can't be confused with -1.
  if (image.size() < at + 2048 || std::memcmp(&image[at + 1], "CD001", 5) != 0) return -1;
  return image[at];
}

// Searches the whole buffer, for marks whose place in the image isn't fixed.
bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Besides a short, a long and an empty entry, the folder gets a boot file of one 2,048-byte
// sector. It is there in every case, though only the El Torito options name it.
std::string SampleFolder(const std::string& dir) {
  const std::string folder = dir + "/src";
  fixture::MakeFolder(folder, {{"readme.txt", "hello\n"},
                               {"docs/long name with spaces.txt", std::string(5000, 'x')},
                               {"empty/", ""}});
  fixture::WriteFileBytes(folder + "/boot.img", std::vector<uint8_t>(2048, 0));
  return folder;
}

}  // namespace

// Builds one image per set of options and looks for each extension in the bytes themselves. Every
// case checks all four marks, so an extension that appears without being asked for fails as surely
// as a missing one.
TEST(Fixtures, IsoImagesFromRealTools) {
  struct Case {
    const char* what;
    fixture::IsoOptions options;
    bool joliet, rockRidge, boot, hfs;
  };
  fixture::IsoOptions plain;
  fixture::IsoOptions full;
  full.joliet = full.rockRidge = true;
  full.bootImage = "boot.img";
  fixture::IsoOptions genJoliet;
  genJoliet.tool = fixture::IsoTool::Genisoimage;
  genJoliet.joliet = true;
  // Copied once the tool and Joliet are set, so the hybrid case inherits both. Changes made to
  // genJoliet below this line wouldn't reach it.
  fixture::IsoOptions hybrid = genJoliet;
  hybrid.hfsHybrid = true;
  const Case cases[] = {
      {"xorriso, plain ISO 9660", plain, false, false, false, false},
      {"xorriso, Joliet, Rock Ridge, El Torito", full, true, true, true, false},
      {"genisoimage, Joliet", genJoliet, true, false, false, false},
      {"genisoimage, HFS hybrid", hybrid, true, false, false, true},
  };
  const std::string dir = fixture::MakeTempDir("fixtures-iso");
  const std::string folder = SampleFolder(dir);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = dir + "/image" + std::to_string(n++) + ".iso";
    const fixture::IsoSession session = fixture::MakeIso(folder, image, c.options);
    const auto bytes = fixture::ReadFileBytes(image);
    EXPECT_EQ(session.startLba, 0u);
    // The image must be a whole number of 2,048-byte sectors, with nothing left over at the end.
    EXPECT_EQ(size_t(session.lengthSectors) * 2048, bytes.size());

    EXPECT_EQ(DescriptorType(bytes, 16), 1);  // primary volume descriptor
    bool joliet = false, boot = false;
    // Stops at the terminator or after sector 31. A sector without a descriptor gives -1, which
    // matches neither test below and doesn't end the loop.
    for (uint32_t lba = 17; lba < 32 && DescriptorType(bytes, lba) != 255; ++lba) {
      const size_t at = size_t(lba) * 2048;
      // The type test comes first for a reason: it succeeds only if the whole sector lies inside
      // the image, so the byte accesses after it stay in range.
      if (DescriptorType(bytes, lba) == 2 && bytes[at + 88] == '%' && bytes[at + 89] == '/')
        joliet = true;  // escape sequence of UCS-2 level 1..3
      if (DescriptorType(bytes, lba) == 0 &&
          std::memcmp(&bytes[at + 7], "EL TORITO SPECIFICATION", 23) == 0)
        boot = true;
    }
    EXPECT_EQ(joliet, c.joliet);
    EXPECT_EQ(boot, c.boot);
    EXPECT_EQ(Contains(bytes, "RRIP_1991A"), c.rockRidge);
    // This block starts at byte 1,024, within the 16 sectors that ISO 9660 leaves free at the
    // front, which is why both file systems can share one image.
    EXPECT_EQ(bytes[1024] == 'B' && bytes[1025] == 'D', c.hfs);  // HFS master directory block
  }
}

// Changes the volume name between the two sessions, so that a descriptor copied from or written
// over the other one can be recognised by its name.
TEST(Fixtures, MultiSessionAppendKeepsEachSessionsDescriptors) {
  const std::string dir = fixture::MakeTempDir("fixtures-multi");
  fixture::MakeFolder(dir + "/one", {{"first.txt", "first session\n"}});
  fixture::MakeFolder(dir + "/two", {{"second.txt", "second session\n"}});
  fixture::IsoOptions options;
  options.joliet = true;
  fixture::MultiSessionIso iso(dir + "/multi.iso");
  iso.FirstSession(dir + "/one", options);
  options.volumeId = "SECOND";
  const fixture::IsoSession second = iso.AppendSession(dir + "/two", options, 100);

  ASSERT_EQ(iso.sessions().size(), 2u);
  // The gap is a minimum, and the start must also be a multiple of 32. After a first session of
  // 200 sectors the second could start at 320 at the earliest: 300 is far enough but not aligned.
  EXPECT_GE(second.startLba, iso.sessions()[0].lengthSectors + 100);
  EXPECT_EQ(second.startLba % 32, 0u);
  EXPECT_EQ(iso.sizeSectors(), uint64_t(second.startLba) + second.lengthSectors);

  const auto bytes = fixture::ReadFileBytes(iso.path());
  EXPECT_EQ(DescriptorType(bytes, 16), 1);
  ASSERT_EQ(DescriptorType(bytes, second.startLba + 16), 1);
  // Each primary descriptor names its own volume; the new root lies inside the new session.
  const size_t pvd2 = size_t(second.startLba + 16) * 2048;
  // Six characters are compared because the name field is longer and padded behind the name.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[pvd2 + 40]), 6), "SECOND");
  EXPECT_NE(std::string(reinterpret_cast<const char*>(&bytes[16 * 2048 + 40]), 6), "SECOND");
  // The root record starts at byte 156 and its extent address two bytes in. Addresses count from
  // the start of the disc and not of the session, so the second root must lie at or beyond the
  // second session's start.
  EXPECT_GE(Le32(bytes, pvd2 + 156 + 2), second.startLba);
  EXPECT_LT(Le32(bytes, 16 * 2048 + 156 + 2), iso.sessions()[0].lengthSectors);
}

TEST(Fixtures, RawCdSectorLayout) {
  // Six plain sectors: two Mode 1, two Mode 2 Form 1, then Form 2 to the end.
  const auto cooked = fixture::PatternBytes(6 * 2048 - 100, 7);  // last sector partial
  // A run length of 0 takes all the sectors that remain, here the last two.
  const std::vector<fixture::RawRun> runs = {
      {RawForm::Mode1, 2}, {RawForm::Mode2Form1, 2}, {RawForm::Mode2Form2, 0}};
  const auto raw = fixture::WrapRawCd(cooked, runs);
  // The 12,188 input bytes fill five sectors and part of a sixth, and the partial one still
  // becomes a full raw sector.
  ASSERT_EQ(raw.size(), 6 * fixture::kRawSectorSize);

  // The user data follows 12 sync and 4 header bytes in Mode 1, hence 16. Mode 2 puts 8 bytes of
  // subheader in between, hence 24.
  struct Row {
    uint32_t lba;
    uint8_t mode, submode;
    size_t dataAt;
  };
  const Row rows[] = {{0, 1, 0, 16}, {1, 1, 0, 16}, {2, 2, 0x08, 24},
                      {3, 2, 0x08, 24}, {4, 2, 0x20, 24}, {5, 2, 0x20, 24}};
  const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  for (const Row& r : rows) {
    SCOPED_TRACE("LBA " + std::to_string(r.lba));
    const uint8_t* s = raw.data() + r.lba * fixture::kRawSectorSize;
    EXPECT_EQ(std::memcmp(s, sync, 12), 0);
    EXPECT_EQ(s[12], 0x00);            // minute
    EXPECT_EQ(s[13], 0x02);            // second: LBA + 150 frames
    // Plain and BCD values are the same below 10, so the address can be compared directly for
    // these six sectors.
    EXPECT_EQ(s[14], r.lba);           // frame (BCD of 0..5)
    EXPECT_EQ(s[15], r.mode);
    if (r.mode == 2) {
      EXPECT_EQ(s[18], r.submode);
      EXPECT_EQ(s[22], r.submode);     // subheader repeated
    }
    const size_t plain = r.lba * 2048;
    // Only the bytes that exist are compared: 2,048 for the first five sectors, 12,188 - 10,240 =
    // 1,948 for the last.
    const size_t have = std::min<size_t>(2048, cooked.size() - plain);
    EXPECT_EQ(std::memcmp(s + r.dataAt, cooked.data() + plain, have), 0);
    if (r.submode == 0x20) {           // Form 2: 2,324 data bytes, the last 276 the fill byte
      EXPECT_EQ(s[24 + 2048], fixture::kForm2FillByte);
      EXPECT_EQ(s[24 + 2323], fixture::kForm2FillByte);
    } else {
      EXPECT_EQ(s[r.dataAt + 2048], 0);  // EDC left zero
    }
  }
  EXPECT_EQ(raw[5 * 2352 + 24 + 2047], 0);  // the missing end of the partial sector is zero

  // MSF in BCD across the minute and the 100-frame boundary.
  uint8_t sector[fixture::kRawSectorSize];
  // 4,349 + 150 = 4,499 frames, which at 75 a second are 59 seconds and 74 frames. One sector more
  // makes 4,500, exactly one minute, so seconds and frames must both return to zero. No user data
  // is passed, as only the header matters here.
  fixture::MakeRawSector(4349, RawForm::Mode1, nullptr, 0, sector);  // 4,499 frames
  EXPECT_EQ(sector[12], 0x00);
  EXPECT_EQ(sector[13], 0x59);
  EXPECT_EQ(sector[14], 0x74);
  fixture::MakeRawSector(4350, RawForm::Mode1, nullptr, 0, sector);
  EXPECT_EQ(sector[12], 0x01);
  EXPECT_EQ(sector[13], 0x00);
  EXPECT_EQ(sector[14], 0x00);

  // The file form gives the same bytes.
  const std::string dir = fixture::MakeTempDir("fixtures-raw");
  fixture::WriteFileBytes(dir + "/plain.img", cooked);
  EXPECT_EQ(fixture::WrapRawCdFile(dir + "/plain.img", dir + "/raw.img", runs), 6u);
  EXPECT_EQ(fixture::ReadFileBytes(dir + "/raw.img"), raw);
}

// Wraps four sectors as an image file and checks it twice: first at fixed byte offsets, then
// through the engine's own reader. The first check would catch a layout mistake that writer and
// reader had in common.
TEST(Fixtures, OwnImageFileLayout) {
  const std::string dir = fixture::MakeTempDir("fixtures-own");
  const auto sectors = fixture::PatternBytes(4 * 2048, 3);
  fixture::WriteFileBytes(dir + "/plain.img", sectors);
  const DriveInfo drive = fixture::DataDiscDrive(4, MEDIA_DVD);
  fixture::OwnImageOptions options;
  options.aborted = true;
  const auto footer = fixture::WrapOwnImage(dir + "/plain.img", dir + "/own.img", drive, options);

  const auto bytes = fixture::ReadFileBytes(dir + "/own.img");
  // One drive, one session and one track record. The file is the sectors, then this block, then a
  // footer of 1,024 bytes, so both later parts can be located from the sizes alone.
  const size_t metadata = kDriveInfoSize + kSessionInfoSize + kTrackInfoSize;
  ASSERT_EQ(bytes.size(), sectors.size() + metadata + 1024);
  EXPECT_TRUE(std::equal(sectors.begin(), sectors.end(), bytes.begin()));
  const size_t foot = bytes.size() - 1024;
  EXPECT_EQ(bytes[foot + 584], FILE_KIND_DISC_IMAGE);
  EXPECT_EQ(Le32(bytes, foot + 585), 1u);
  EXPECT_EQ(Le32(bytes, foot + 589), metadata);
  EXPECT_EQ(footer.metadataLength, metadata);
  // The low byte of the first character, so the stored path is an absolute one.
  EXPECT_EQ(bytes[foot + 64], '/');          // the path, UTF-16LE
  EXPECT_EQ(bytes[sectors.size() + 12], MEDIA_DVD);  // the drive record starts the block
  EXPECT_EQ(bytes[sectors.size() + kDriveInfoSize + 4], 1);  // then session 1

  // And the engine reads it back.
  int fd = ::open((dir + "/own.img").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DiscImageFooter read;
  // The footer has to be read first, because the metadata reader takes it as input.
  ASSERT_TRUE(ReadDiscImageFooter(fd, read));
  DriveInfo back;
  ASSERT_TRUE(ReadDiscImageMetadata(fd, read, back, nullptr));
  ::close(fd);
  EXPECT_EQ(back.sizeSectors, 4u);
  ASSERT_EQ(back.sessionList.size(), 1u);
  EXPECT_EQ(back.sessionList[0].trackList.at(0).endLba, 4u);
  EXPECT_EQ(back.sessionList[0].length, 5u);  // endLba - startLba + 1
}
