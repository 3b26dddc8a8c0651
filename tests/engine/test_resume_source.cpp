// The Resume tab's sources without the window: which typed paths are looked at, what a chosen
// file's footer says, loading a disc image's records back (against lying lengths and counts),
// the free-space figures and message, and the drive-row checks of Continue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/DiscImageFile.h"
#include "disc/DiscRecords.h"
#include "fixtures/Files.h"
#include "fixtures/OwnImage.h"
#include "fixtures/TestPaths.h"
#include "save/ResumeSource.h"

namespace {

// A DVD image of `sectors` sectors wrapped in the program's own trailer.
std::string MakeDvdImage(const std::string& dir, const std::string& name, uint32_t sectors,
                         bool aborted = false) {
  const std::string sectorFile = dir + "/" + name + ".sectors";
  // The multiplication is done in size_t, so a large sector count cannot wrap at 32 bits.
  fixture::WriteFileBytes(sectorFile, fixture::PatternBytes(size_t{sectors} * 2048, 7));
  const std::string image = dir + "/" + name;
  fixture::OwnImageOptions options;
  options.aborted = aborted;
  fixture::WrapOwnImage(sectorFile, image, fixture::DataDiscDrive(sectors, MEDIA_DVD), options);
  return image;
}

// A file of `body` bytes followed by a footer of `kind`.
std::string MakeFooterFile(const std::string& path, size_t body, uint8_t kind) {
  // The filler only gives the file a length. The footer goes in last because readers look for it
  // in the final kDiscImageFooterSize bytes.
  std::vector<uint8_t> bytes(body, 0x5A);
  DiscImageFooter footer;
  footer.fileKind = kind;
  SetFooterDate(footer, 0);
  // EncodeDiscImageFooter receives a bare pointer, so the buffer must already have the full footer
  // size.
  std::vector<uint8_t> tail(kDiscImageFooterSize);
  EncodeDiscImageFooter(footer, tail.data());
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  fixture::WriteFileBytes(path, bytes);
  return path;
}

// Stores the value least significant byte first whatever the host's byte order: 0x00000800 becomes
// 00 08 00 00. There is no bounds check, so the caller must leave four bytes from `at`.
void PatchU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// A candidate starts with a slash and ends in .img in either case. The text is not trimmed, so a
// trailing blank disqualifies it, and ".img" alone fails because it is not absolute.
TEST(ResumeSource, TypedPathsAreLookedAtOnlyWhenAbsoluteAndEndingInImg) {
  const struct {
    const char* path;
    bool checked;
  } cases[] = {
      {"/home/u/disc.img", true},   {"/home/u/DISC.IMG", true}, {"/x.Img", true},
      {"disc.img", false},          {"./disc.img", false},      {"//server/share/disc.img", true},
      {"/home/u/disc.iso", false},  {"/home/u/disc.img ", false}, {"", false}, {".img", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsResumePathCandidate(c.path), c.checked) << c.path;
}

TEST(ResumeSource, FooterKindsClassifyTheChosenFile) {
  const std::string dir = fixture::MakeTempDir("resume-kinds");
  const std::string image = MakeDvdImage(dir, "disc.img", 16, /*aborted=*/true);
  const std::string scan = MakeFooterFile(dir + "/scan.img", 3000, FILE_KIND_SCAN_INFO);
  const std::string other = MakeFooterFile(dir + "/other.img", 3000, 5);
  const std::string tiny = dir + "/tiny.img";
  fixture::WriteFileBytes(tiny, std::vector<uint8_t>(1023, 11));  // every byte reads as kind 11

  // One record serves every read below, so each call has to replace what the previous file left in
  // it.
  ResumeFileInfo info;
  ASSERT_TRUE(ReadResumeFileInfo(image, info));
  EXPECT_EQ(ClassifyResumeFile(info), ResumeKind::DiscImage);
  EXPECT_EQ(info.footer.aborted, 1u);
  EXPECT_GE(info.footer.metadataLength, kDriveInfoSize);
  // The parts follow each other without gaps: 16 sectors (32768 bytes), the metadata block, then
  // the footer.
  EXPECT_EQ(info.size, 16u * 2048 + info.footer.metadataLength + kDiscImageFooterSize);

  ASSERT_TRUE(ReadResumeFileInfo(scan, info));
  EXPECT_EQ(ClassifyResumeFile(info), ResumeKind::ScanInfo);
  EXPECT_EQ(info.footer.aborted, 0u);
  // The date text keeps just the first 15 characters of the formatted date, hence the cut on the
  // expected side.
  EXPECT_EQ(GetTextUtf8(info.footer.dateText), FormatFooterDate(0).substr(0, 15));

  ASSERT_TRUE(ReadResumeFileInfo(other, info));
  EXPECT_EQ(ClassifyResumeFile(info), ResumeKind::Other);

  // Shorter than a footer: never read before the start of the file, kind 0.
  ASSERT_TRUE(ReadResumeFileInfo(tiny, info));
  EXPECT_EQ(info.size, 1023u);
  // Zero proves the footer was reset: the file's own bytes would give 11, and the read before this
  // one left 5.
  EXPECT_EQ(info.footer.fileKind, 0);
  EXPECT_EQ(ClassifyResumeFile(info), ResumeKind::Other);

  EXPECT_FALSE(ReadResumeFileInfo(dir + "/missing.img", info));
  EXPECT_FALSE(info.opened);
  // POSIX lets a directory be opened for reading, so a successful open alone is not enough to
  // accept a path.
  EXPECT_FALSE(ReadResumeFileInfo(dir, info)) << "a folder is not a resume file";
}

TEST(ResumeSource, ImageRecordsLoadIntoAOneDriveList) {
  const std::string dir = fixture::MakeTempDir("resume-load");
  const std::string image = MakeDvdImage(dir, "disc.img", 24);
  DriveList list;
  std::u16string texts[99];
  // A DVD image has no track names to put here, so the slot becomes empty only if the load clears
  // the texts itself.
  texts[3] = u"left over";
  std::string error;
  ASSERT_EQ(LoadImageRecords(image, list, texts, 99, &error), ImageLoadError::None) << error;
  ASSERT_EQ(list.drives.size(), 1u);
  // The selection points at the element inside the list, not at a copy, so it is valid only as
  // long as that element.
  ASSERT_EQ(list.selectedDrive, &list.drives.front());
  const DriveInfo& d = *list.selectedDrive;
  EXPECT_EQ(d.mediaClass, MEDIA_DVD);
  EXPECT_EQ(d.sizeSectors, 24u);
  EXPECT_EQ(d.sizeBytes, 24u * 2048);
  ASSERT_EQ(d.sessionList.size(), 1u);
  ASSERT_EQ(d.sessionList.front().trackList.size(), 1u);
  EXPECT_EQ(d.sessionList.front().trackList.front().length, 24u);
  EXPECT_TRUE(texts[3].empty()) << "the per-track texts are emptied";
  EXPECT_EQ(list.sizedCount, 1);
}

TEST(ResumeSource, AudioImageKeepsItsTrackNamesInTheirSlots) {
  const std::string dir = fixture::MakeTempDir("resume-audio");
  const std::string sectors = dir + "/audio.sectors";
  fixture::WriteFileBytes(sectors, std::vector<uint8_t>(4 * 2352, 0));
  // Two sessions of two sectors each, at 0 and 2, account for the four raw sectors written above.
  DriveInfo drive = fixture::DataDiscDrive(std::vector<fixture::IsoSession>{{0, 2}, {2, 2}});
  drive.diskType = DISK_AUDIO;
  drive.sessionList[1].trackList[0].trackNumber = 120;  // no slot: read and dropped
  fixture::OwnImageOptions options;
  options.trackNames = [](const SessionInfo&, const TrackInfo& t) {
    return u"Song " + Utf8ToUtf16(std::to_string(t.trackNumber));
  };
  fixture::WrapOwnImage(sectors, dir + "/audio.img", drive, options);

  DriveList list;
  std::u16string texts[99];
  ASSERT_EQ(LoadImageRecords(dir + "/audio.img", list, texts, 99), ImageLoadError::None);
  // Track n belongs in slot n - 1. Track 120 would need index 119, beyond the 99 slots, and the
  // loop below shows that its name landed nowhere else.
  EXPECT_EQ(texts[0], u"Song 1");
  for (int i = 1; i < 99; ++i) EXPECT_TRUE(texts[i].empty()) << i;
}

// Each case damages one field of a valid image, so a refusal can be traced to that field. A
// refused load must leave no drive, no selection and no old texts, and must give an error text.
TEST(ResumeSource, LyingTrailersAreRefusedAndLeaveNothingLoaded) {
  const std::string dir = fixture::MakeTempDir("resume-lies");
  const std::vector<uint8_t> good = fixture::ReadFileBytes(MakeDvdImage(dir, "good.img", 8));
  const size_t footerAt = good.size() - kDiscImageFooterSize;
  DiscImageFooter footer;
  DecodeDiscImageFooter(good.data() + footerAt, footer);
  // The block is located backwards from the footer. With 8 sectors of data it starts at 8 * 2048 =
  // 16384.
  const size_t metaAt = footerAt - footer.metadataLength;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto withLength = [&](uint32_t length) {
    // Working on a fresh copy keeps one case's damage out of the next.
    std::vector<uint8_t> b = good;
    PatchU32(b, footerAt + 589, length);
    return b;
  };
  cases.push_back({"length past the start of the file", withLength(static_cast<uint32_t>(good.size()))});
  // The nearest length that is too long: the block would start one byte before the file does.
  cases.push_back({"length of the whole file less the footer plus one",
                   withLength(static_cast<uint32_t>(footerAt + 1))});
  cases.push_back({"length shorter than a drive record", withLength(kDriveInfoSize - 1)});
  cases.push_back({"length 0", withLength(0)});
  // Adding the footer size to this in 32 bits would wrap to a small number and pass a careless
  // range check.
  cases.push_back({"length 0xFFFFFFFF", withLength(0xFFFFFFFFu)});
  {
    std::vector<uint8_t> b = good;  // more sessions than the block holds
    b[metaAt + 6] = 40;
    cases.push_back({"session count past the block", b});
  }
  {
    std::vector<uint8_t> b = good;  // fewer sessions: the records end before the block does
    b[metaAt + 6] = 0;
    cases.push_back({"records shorter than the block", b});
  }
  {
    std::vector<uint8_t> b = good;  // a track count past the block
    // The first session record follows the drive record directly, and its track count is at byte
    // 6.
    b[metaAt + kDriveInfoSize + 6] = 200;
    cases.push_back({"track count past the block", b});
  }
  cases.push_back({"a file shorter than a footer", std::vector<uint8_t>(good.begin(), good.begin() + 1000)});

  for (const Case& c : cases) {
    const std::string path = dir + "/lie.img";
    fixture::WriteFileBytes(path, c.bytes);
    DriveList list;
    std::u16string texts[99];
    texts[0] = u"x";
    std::string error;
    EXPECT_EQ(LoadImageRecords(path, list, texts, 99, &error), ImageLoadError::BadTrailer) << c.name;
    EXPECT_TRUE(list.drives.empty()) << c.name;
    EXPECT_EQ(list.selectedDrive, nullptr) << c.name;
    EXPECT_TRUE(texts[0].empty()) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  DriveList list;
  // No text slots and no error string are passed here, so both must be optional. A file that
  // cannot be opened has its own result, apart from a bad trailer.
  EXPECT_EQ(LoadImageRecords(dir + "/none.img", list, nullptr, 0), ImageLoadError::CannotOpen);
}

TEST(ResumeSource, ImagePathKeepsUpTo259UnitsAndRefusesLonger) {
  DriveInfo drive;
  const std::string fits = "/" + std::string(254, 'a') + ".img";  // 259 units
  ASSERT_TRUE(SetDriveImagePath(drive, fits));
  EXPECT_EQ(GetTextUtf8(drive.imagePath), fits);
  const std::string tooLong = "/" + std::string(255, 'b') + ".img";  // 260 units
  EXPECT_FALSE(ImagePathFits(tooLong));
  EXPECT_FALSE(SetDriveImagePath(drive, tooLong));
  EXPECT_EQ(GetTextUtf8(drive.imagePath), fits) << "a refused path changes nothing";
  // Units, not bytes: 200 two-byte characters are 200 units.
  std::string wide = "/";
  // Each character is two bytes in UTF-8 but one UTF-16 unit, so the path has 401 bytes and 201
  // units. A limit counted in bytes would refuse it.
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(SetDriveImagePath(drive, wide));
}

TEST(ResumeSource, FreeSpaceNeedsAndMessage) {
  DriveInfo cd = fixture::DataDiscDrive(1000, MEDIA_CD);
  EXPECT_EQ(ImageCreationNeed(cd), 1000u * 2352 + 204800) << "a CD image holds raw sectors";
  DriveInfo dvd = fixture::DataDiscDrive(1000, MEDIA_DVD);
  EXPECT_EQ(ImageCreationNeed(dvd), 1000u * 2048 + 204800);
  EXPECT_EQ(RawConversionNeed(5ull << 30), (5ull << 30) + 204800);
  // The sum stops at the maximum. Wrapping would give 204799, and a nearly full drive would seem
  // to have room.
  EXPECT_EQ(RawConversionNeed(UINT64_MAX), UINT64_MAX);

  // Sizes are cut down to whole megabytes, so the 5 extra bytes vanish, and are right-aligned in
  // eight columns.
  EXPECT_EQ(InsufficientSpaceMessage((700ull << 20) + 5, 3ull << 20),
            "Insufficient drive space at destination location.\n\nRequired space:\t     700 MB\n"
            "Available space:\t       3 MB");
  EXPECT_EQ(InsufficientSpaceMessage(6ull << 40, 0),
            "Insufficient drive space at destination location.\n\nRequired space:\t 6291456 MB\n"
            "Available space:\t       0 MB");

  uint64_t bytes = 0;
  EXPECT_TRUE(AvailableBytes(fixture::MakeTempDir("resume-space"), bytes));
  EXPECT_GT(bytes, 0u);
  EXPECT_FALSE(AvailableBytes("/no/such/folder/here", bytes));
}

TEST(ResumeSource, DriveRowSizesAndLookups) {
  const struct {
    const char* text;
    bool allowed;
  } cases[] = {
      {"2048", false}, {"2049", true}, {" 2049 ", true}, {"0", false}, {"", false},
      {"-5000", false}, {"abc", false}, {"5368709120", true}, {"4294967296", true},
      {"99999999999999999999999", true}, {"12a", false},
  };
  // 2049 is the smallest size accepted. 4294967296 is 2^32, which would become 0 if cut to 32
  // bits, and a number too big for 64 bits still counts as large. A negative number must not turn
  // into a huge unsigned one.
  for (const auto& c : cases) EXPECT_EQ(DriveSizeAllowsContinue(c.text), c.allowed) << c.text;

  DriveList list;
  // This reference is used again after the second drive is added, so the container must keep
  // references valid as it grows.
  DriveInfo& a = list.drives.emplace_back();
  a.driveIndex = 0;
  a.sizeBytes = 5ull << 30;
  DriveInfo& b = list.drives.emplace_back();
  b.driveIndex = 1;
  b.sizeBytes = 5ull << 30;
  // Both drives have the same size, 5 * 2^30 = 5368709120, so the index decides. Size and index
  // must both match, as the two null results show.
  EXPECT_EQ(FindDriveByRow(list, "5368709120", 1), &b);
  EXPECT_EQ(FindDriveByRow(list, " 5368709120", 0), &a);
  EXPECT_EQ(FindDriveByRow(list, "5368709121", 0), nullptr);
  EXPECT_EQ(FindDriveByRow(list, "5368709120", 2), nullptr);

  EXPECT_EQ(DefaultImageName(u'E'), "TAVEX_Image_E_Drive");
  EXPECT_EQ(FolderOfPath("/home/u/disc.img"), "/home/u");
  // The only slash is the root itself, so it stays instead of leaving an empty folder.
  EXPECT_EQ(FolderOfPath("/disc.img"), "/");
}
