// The listings of archives and backup sets: real archives made here by zip, bsdtar, arj, jlha and
// gcab (and RAR, ALZ and backup sets of our own writing) list the names, sizes and dates their
// tools print; hostile headers end the walks cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/ScanSession.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/ListingArchives.h"
#include "fixtures/PreviewSource.h"
#include "fixtures/TestPaths.h"
#include "preview/ArchiveListing.h"
#include "preview/PreviewReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kFileLba = 20;

// A found file of `bytes` on a DVD image in memory, `dataOffset` into its first sector; the
// medium holds only the first `readable` bytes of it.
struct FoundArchive {
  ScanSession session;
  FoundEntry entry;
  PreviewDescriptor descriptor;
  std::unique_ptr<PreviewReader> reader;

  explicit FoundArchive(const Bytes& bytes, uint64_t dataOffset = 0, uint64_t readable = UINT64_MAX) {
    auto image = std::make_shared<Bytes>(kFileLba * 2048 + dataOffset, 0);
    image->insert(image->end(), bytes.begin(), bytes.begin() + std::min<uint64_t>(readable, bytes.size()));
    image->resize((image->size() + 2047) / 2048 * 2048, 0);
    const uint64_t sectors = kFileLba + (dataOffset + bytes.size()) / 2048 + 2;
    fixture::UseImageInMemory(session, image, MEDIA_DVD, sectors);
    entry = fixture::PlainFile(kFileLba, bytes.size(), dataOffset);
    descriptor = DescribePreview(session, entry, PREVIEW_TAG_VIEWER);
    reader = std::make_unique<PreviewReader>(session, descriptor);
  }
  ListingBytes Bytes_() { return ListingBytes{*reader, descriptor.size, descriptor.dataOffset}; }

  ContainerListing List(const std::u16string& name) {
    ContainerListing listing;
    ListContainer(name, descriptor, Bytes_(), listing);
    return listing;
  }
  BackupListing Backup(const std::u16string& name, bool* shown = nullptr) {
    BackupListing listing;
    const bool s = ListBackupFile(name, descriptor, Bytes_(), listing);
    if (shown) *shown = s;
    return listing;
  }
};

std::vector<std::string> Names(const ContainerListing& l) {
  std::vector<std::string> names;
  for (const ArchiveMember& m : l.members) names.push_back(Utf16ToUtf8(m.name));
  return names;
}

// The line of a tool's listing that names `name` (its last part) and shows `size`.
bool ToolLists(const std::string& output, const std::string& name, uint64_t size) {
  std::string base = name;
  if (!base.empty() && base.back() == '/') base.pop_back();
  base = base.substr(base.find_last_of("/\\") + 1);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(base) == std::string::npos) continue;
    std::istringstream words(line);
    for (std::string w; words >> w;)
      if (w == std::to_string(size)) return true;
  }
  return false;
}

class ArchiveListings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = fixture::MakeTempDir("archive-listings");
    const std::string src = s_dir + "/src";
    std::string text;
    while (text.size() < 3000) text += "the quick brown fox jumps over the lazy dog\n";
    std::string more;
    while (more.size() < 5000) more += "lorem ipsum dolor sit amet\n";
    fixture::MakeFolder(src, {{"a.txt", text.substr(0, 3000)}, {"one.bin", "x"}, {"sub/b.txt", more.substr(0, 5000)}});
    for (const char* p : {"a.txt", "one.bin", "sub/b.txt", "sub"})
      fixture::RunToolOrThrow({"touch", "-d", "2008-03-14 09:05:07", src + "/" + p});
  }
  static std::string Src() { return s_dir + "/src"; }
  // Runs `argv` in the source folder.
  static std::string InSource(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"env", "-C", Src()});
    return fixture::RunToolOrThrow(argv);
  }
  static std::string s_dir;
};
std::string ArchiveListings::s_dir;

// The date every member of the source folder shows (MS-DOS times keep even seconds).
const std::string kSourceDate = "03/14/2008, 09:05:AM";

TEST_F(ArchiveListings, RealArchivesListWhatTheirToolsPrint) {
  struct Tool {
    const char* archive;
    std::vector<std::string> make;  // run in the source folder
    std::vector<std::string> list;
    std::vector<std::string> members;
    bool hasRatio;
  };
  const std::string d = s_dir + "/";
  const Tool tools[] = {
      {"a.zip", {"zip", "-X", "-q", "-r", d + "a.zip", "a.txt", "one.bin", "sub"}, {"unzip", "-l", d + "a.zip"},
       {"a.txt", "one.bin", "sub/", "sub/b.txt"}, true},
      // one.bin of 1 byte: the next header is 1,024 bytes on.
      {"a.tar", {"bsdtar", "-cf", d + "a.tar", "a.txt", "one.bin", "sub"}, {"bsdtar", "-tvf", d + "a.tar"},
       {"a.txt", "one.bin", "sub/", "sub/b.txt"}, false},
      {"a.arj", {"arj", "a", "-r", "-y", d + "a.arj", "a.txt", "one.bin", "sub"}, {"arj", "l", d + "a.arj"},
       {"a.txt", "one.bin", "sub/b.txt"}, true},
      {"a.cab", {"gcab", "-c", d + "a.cab", "a.txt", "one.bin", "sub/b.txt"}, {"cabextract", "-l", d + "a.cab"},
       {"a.txt", "one.bin", "sub\\b.txt"}, false},
      // -lh6- only: the 1-byte file would be stored (-lh0-).
      {"l0.lzh", {"jlha", "c0o6", d + "l0.lzh", "a.txt", "sub/b.txt"}, {"lha", "l", d + "l0.lzh"},
       {"a.txt", "sub\\b.txt"}, true},
      {"l1.lzh", {"jlha", "c1o6", d + "l1.lzh", "a.txt", "sub/b.txt"}, {"lha", "l", d + "l1.lzh"},
       {"a.txt", "sub\\b.txt"}, true},  // level 1: the folder from its extended header
  };
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.archive);
    InSource(t.make);
    const std::string printed = fixture::RunToolOrThrow(t.list);
    FoundArchive found(fixture::ReadFileBytes(d + t.archive), 300);
    const ContainerListing listing = found.List(Utf8ToUtf16(t.archive));
    EXPECT_EQ(Names(listing), t.members) << printed;
    ASSERT_EQ(listing.entryCount, int32_t(listing.members.size()));
    uint64_t total = 0;
    for (const ArchiveMember& m : listing.members) {
      const std::string name = Utf16ToUtf8(m.name);
      SCOPED_TRACE(name);
      EXPECT_TRUE(ToolLists(printed, name, m.uncompressed)) << printed;
      EXPECT_EQ(m.folder, name.back() == '/');
      EXPECT_EQ(m.hasRatio, t.hasRatio);
      if (!t.hasRatio) {
        EXPECT_EQ(m.compressed, m.uncompressed);
      }
      EXPECT_EQ(m.date, kSourceDate);
      total += m.uncompressed;
    }
    EXPECT_EQ(listing.totalBytes, total);
  }
}

TEST_F(ArchiveListings, LzhCompressedSizeLeavesOutExtendedHeaders) {
  // lha prints the ratio of the packed data alone; level 1 counts its extended headers in the
  // header's compressed size.
  InSource({"jlha", "c0o6", s_dir + "/c0.lzh", "a.txt"});
  InSource({"jlha", "c1o6", s_dir + "/c1.lzh", "a.txt"});
  const ContainerListing l0 = FoundArchive(fixture::ReadFileBytes(s_dir + "/c0.lzh")).List(u"c0.LZH");
  const ContainerListing l1 = FoundArchive(fixture::ReadFileBytes(s_dir + "/c1.lzh")).List(u"c1.LZH");
  ASSERT_EQ(l0.members.size(), 1u);
  ASSERT_EQ(l1.members.size(), 1u);
  EXPECT_EQ(l1.members[0].compressed, l0.members[0].compressed);
  // -lh5- is not listed.
  InSource({"jlha", "c1o5", s_dir + "/c5.lzh", "a.txt", "sub/b.txt"});
  EXPECT_TRUE(FoundArchive(fixture::ReadFileBytes(s_dir + "/c5.lzh")).List(u"c5.lzh").members.empty());
}

TEST_F(ArchiveListings, ZipCommentsAndRatios) {
  const std::string d = s_dir + "/";
  // Member comments (zipnote's format) are stepped over; an archive comment moves the end
  // record, and the archive lists nothing.
  InSource({"zip", "-X", "-q", d + "c.zip", "a.txt", "one.bin"});
  auto notes = [&](const std::string& first, const std::string& archive) {
    fixture::WriteFileText(d + "notes", "@ a.txt\n" + first + "@ (comment above this line)\n@ one.bin\n" + first +
                                            "@ (comment above this line)\n@ (zip file comment below this line)\n" +
                                            archive);
    fixture::RunToolOrThrow({"zipnote", "-w", d + "c.zip"}, d + "notes");
  };
  notes("a member's comment\n", "");
  EXPECT_EQ(Names(FoundArchive(fixture::ReadFileBytes(d + "c.zip")).List(u"c.zip")),
            (std::vector<std::string>{"a.txt", "one.bin"}));
  notes("", "an archive comment\n");
  EXPECT_TRUE(FoundArchive(fixture::ReadFileBytes(d + "c.zip")).List(u"c.zip").members.empty());
  // A stored, encrypted member grows by its 12-byte header: its ratio is negative.
  InSource({"zip", "-X", "-q", "-0", "-P", "secret", d + "e.zip", "a.txt"});
  const ContainerListing e = FoundArchive(fixture::ReadFileBytes(d + "e.zip")).List(u"e.zip");
  ASSERT_EQ(e.members.size(), 1u);
  EXPECT_EQ(e.members[0].compressed, 3012u);
  EXPECT_EQ(RatioText(e.members[0]), "-0.40 %");
}

TEST(ArchiveTexts, RatiosAndDates) {
  struct Ratio {
    uint64_t u, c;
    bool has;
    const char* text;
  };
  for (const Ratio& r : {Ratio{3000, 47, true, "98.43 %"}, Ratio{0, 5, true, "0.00 %"}, Ratio{5, 0, true, "0.00 %"},
                         Ratio{100, 300, true, "-200.00 %"}, Ratio{100, 100, false, ""}}) {
    ArchiveMember m;
    m.uncompressed = r.u;
    m.compressed = r.c;
    m.hasRatio = r.has;
    EXPECT_EQ(RatioText(m), r.text);
  }
  const uint32_t good = fixture::DosStamp(2008, 3, 14, 21, 5, 7);
  EXPECT_EQ(DosDateTimeText(good >> 16, good & 0xFFFF), "03/14/2008, 09:05:PM");
  // Month 0 or 13, day 0, 30 February, hour 24, minute 60, second 62: no date.
  for (uint32_t bad : {fixture::DosStamp(2008, 0, 14, 9, 5, 6), fixture::DosStamp(2008, 13, 14, 9, 5, 6),
                       fixture::DosStamp(2008, 3, 0, 9, 5, 6), fixture::DosStamp(2008, 2, 30, 9, 5, 6),
                       fixture::DosStamp(2008, 3, 14, 24, 5, 6), fixture::DosStamp(2008, 3, 14, 9, 60, 6),
                       fixture::DosStamp(2008, 3, 14, 9, 5, 62), 0u})
    EXPECT_EQ(DosDateTimeText(bad >> 16, bad & 0xFFFF), "") << std::hex << bad;
}

TEST(OwnArchives, RarAndAlz) {
  const uint32_t when = fixture::DosStamp(2008, 3, 14, 9, 5, 7);
  std::vector<fixture::ArchivedFile> files = {{"first.txt", Bytes(700, 'a'), when},
                                              {"dir\\second.bin", Bytes(3000, 'b'), when},
                                              {"third.txt", Bytes(10, 'c'), when}};
  // RAR: what bsdtar reads in it.
  const std::string dir = fixture::MakeTempDir("own-archives");
  fixture::WriteFileBytes(dir + "/a.rar", fixture::MakeRar(files));
  const std::string printed = fixture::RunToolOrThrow({"bsdtar", "-tvf", dir + "/a.rar"});
  const ContainerListing rar = FoundArchive(fixture::MakeRar(files), 1000).List(u"A.RAR");
  EXPECT_EQ(Names(rar), (std::vector<std::string>{"first.txt", "dir\\second.bin", "third.txt"}));
  for (const ArchiveMember& m : rar.members) {
    EXPECT_TRUE(ToolLists(printed, Utf16ToUtf8(m.name).substr(4), m.uncompressed)) << printed;
    EXPECT_EQ(m.date, kSourceDate);
  }
  EXPECT_EQ(rar.totalBytes, 3710u);
  // A member from another system ends the walk.
  files[2].host = 3;
  EXPECT_EQ(FoundArchive(fixture::MakeRar(files)).List(u"a.rar").entryCount, 2);
  files[0].host = 0;
  EXPECT_EQ(FoundArchive(fixture::MakeRar(files)).List(u"a.rar").entryCount, 0);

  // ALZ of each size width: the date is the MS-DOS stamp at +7 (+15 is the CRC).
  files[0].host = files[2].host = 2;
  files[0].data.resize(100);
  files[1].data.resize(200);
  for (uint32_t width : {1u, 2u, 4u}) {
    SCOPED_TRACE(width);
    const ContainerListing alz = FoundArchive(fixture::MakeAlz(files, width)).List(u"x.alz");
    ASSERT_EQ(alz.members.size(), 3u);
    EXPECT_EQ(alz.members[1].name, u"dir\\second.bin");
    EXPECT_EQ(alz.members[1].uncompressed, 200u);
    EXPECT_EQ(alz.members[1].compressed, 200u);
    EXPECT_EQ(alz.members[2].date, kSourceDate);
  }
}

// Headers that claim what the file does not hold: every walk ends, with what it could list.
TEST(HostileArchives, WalksEndCleanly) {
  const uint32_t when = fixture::DosStamp(2008, 3, 14, 9, 5, 7);
  // RAR: a head of 0 bytes with no data would hold the walk in place.
  Bytes rar = fixture::MakeRar({{"a", Bytes(5, 'a'), when}, {"b", {}, when}});
  const size_t second = 20 + 32 + 1 + 5;
  rar[second + 5] = rar[second + 6] = 0;
  EXPECT_EQ(FoundArchive(rar).List(u"a.rar").entryCount, 2);
  // A RAR whose data run past the medium: reads fail, the walk goes on sector by sector.
  Bytes big = fixture::MakeRar({{"a", Bytes(40000, 'a'), when}});
  big.resize(64 * 2048, 0);
  {
    FoundArchive found(big, 0, PreviewReader::kRunSectors * 2048);
    EXPECT_EQ(found.List(u"a.rar").entryCount, 1);
    EXPECT_LE(found.reader->RunsRead(), 8u);
  }
  // Name lengths of 65,535: the names are cut at 260 bytes.
  Bytes longName = fixture::MakeAlz({{std::string(300, 'n'), Bytes(3, 'z'), when}});
  longName[8 + 4] = longName[8 + 5] = 0xFF;
  const ContainerListing alz = FoundArchive(longName).List(u"n.alz");
  ASSERT_EQ(alz.members.size(), 1u);
  EXPECT_EQ(alz.members[0].name.size(), kMaxMemberNameBytes);
  // A CAB entry whose name has no end within 260 bytes stops the walk.
  Bytes cab(44 + 16 + 400, 'q');
  std::memcpy(cab.data(), "MSCF", 4);
  cab[16] = 44;
  cab[36] = 0xC8, cab[37] = 0x01;  // the data begin at 456
  EXPECT_TRUE(FoundArchive(cab).List(u"q.cab").members.empty());
  // Truncated, empty and garbage files of each format list nothing.
  for (const char16_t* name : {u"x.zip", u"x.rar", u"x.arj", u"x.lzh", u"x.tar", u"x.cab", u"x.alz"}) {
    EXPECT_TRUE(FoundArchive(Bytes(3, 0xFF)).List(name).members.empty());
    EXPECT_TRUE(FoundArchive(Bytes(5000, 0x00)).List(name).members.empty());
  }
  // A file inside its UDF file entry is not walked.
  FoundArchive embedded(fixture::MakeRar({{"a", Bytes(5, 'a'), when}}));
  embedded.descriptor.embeddedData = 1;
  EXPECT_EQ(embedded.List(u"a.rar").entryCount, 0);
}

TEST_F(ArchiveListings, ArjMainHeaderLongerThan255Bytes) {
  InSource({"arj", "a", "-y", s_dir + "/m.arj", "a.txt", "one.bin"});
  Bytes arj = fixture::ReadFileBytes(s_dir + "/m.arj");
  // Lengthen the main header's comment (the text before the header's last 0) by 300 bytes.
  const uint16_t basic = uint16_t(arj[2] | arj[3] << 8);
  arj.insert(arj.begin() + 4 + basic - 1, 300, 'c');
  const uint16_t longer = uint16_t(basic + 300);
  arj[2] = uint8_t(longer), arj[3] = uint8_t(longer >> 8);
  EXPECT_EQ(Names(FoundArchive(arj).List(u"m.ARJ")), (std::vector<std::string>{"a.txt", "one.bin"}));
}

TEST(BackupSets, FilesOfEachDataSet) {
  auto file = [](uint32_t id, const char16_t* name, uint64_t size) {
    fixture::MtfBlock b;
    b.tag = "FILE";
    b.fileId = id;
    b.name = name;
    b.size = size;
    fixture::PackMtfDate(b.modified, 2008, 3, 14, 9, 5, 7);
    fixture::PackMtfDate(b.created, 2007, 12, 1, 23, 59, 58);
    fixture::PackMtfDate(b.accessed, 2009, 1, 2, 0, 0, 0);
    return b;
  };
  fixture::MtfBlock tape, set1, set2, volb, dirb;
  tape.tag = "TAPE";
  set1.tag = set2.tag = "SSET";
  set2.dataSetNumber = 2;
  volb.tag = "VOLB";
  dirb.tag = "DIRB";
  const Bytes one = fixture::MakeMtf({tape, set1, volb, dirb, file(1, u"a.txt", 10), file(2, u"b.doc", 2048),
                                      file(3, u"c.bin", 3 << 20), set2, dirb, file(1, u"d.txt", 1)});
  bool shown = false;
  const BackupListing l = FoundArchive(one, 500).Backup(u"set.BKF", &shown);
  EXPECT_TRUE(shown);
  ASSERT_EQ(l.files.size(), 4u);
  EXPECT_EQ(l.files[0].name, u"a.txt");
  EXPECT_EQ(l.files[3].name, u"d.txt");  // the second set starts at 1 again
  EXPECT_EQ(MtfDateText(l.files[0].modified), "9:5:7  3/14/2008");
  EXPECT_EQ(MtfDateText(l.files[0].created), "23:59:58  12/1/2007");
  EXPECT_EQ(MtfDateText(l.files[0].accessed), "0:0:0  1/2/2009");
  EXPECT_EQ(MtfSizeText(l.files[0].size), "10 Bytes");
  EXPECT_EQ(MtfSizeText(l.files[1].size), "2.00 KB");
  EXPECT_EQ(MtfSizeText(l.files[2].size), "3.00 MB");
  EXPECT_EQ(MtfSizeText(uint64_t{5} << 30), "5.00 GB");
  EXPECT_EQ(MtfSizeText(1023), "1023 Bytes");

  // A file ID out of turn ends the set's listing; a block off its boundary is not found.
  fixture::MtfBlock off = file(2, u"off.txt", 5);
  off.misalign = 512;
  const Bytes two = fixture::MakeMtf({set1, file(1, u"a", 1), file(5, u"b", 1), file(2, u"c", 1), off});
  const BackupListing l2 = FoundArchive(two).Backup(u"x.bkf");
  ASSERT_EQ(l2.files.size(), 2u);
  EXPECT_EQ(l2.files[1].name, u"c");
  const BackupListing l3 = FoundArchive(fixture::MakeMtf({set1, file(1, u"a", 1), off})).Backup(u"x.bkf");
  EXPECT_EQ(l3.files.size(), 1u);

  // Not shown: another name, data inside the UDF file entry, no descriptor blocks.
  FoundArchive found(one);
  found.Backup(u"set.bak", &shown);
  EXPECT_FALSE(shown);
  found.descriptor.embeddedData = 1;
  EXPECT_TRUE(found.Backup(u"set.bkf", &shown).files.empty());
  EXPECT_FALSE(shown);
  FoundArchive(Bytes(8192, 'x')).Backup(u"set.bkf", &shown);
  EXPECT_FALSE(shown);
  // A name size of 65,535 is cut at 260 characters.
  Bytes longName = fixture::MakeMtf({set1, file(1, std::u16string(300, u'n').c_str(), 1)});
  longName[1024 + 84] = longName[1024 + 85] = 0xFF;
  const BackupListing l4 = FoundArchive(longName).Backup(u"x.bkf");
  ASSERT_EQ(l4.files.size(), 1u);
  EXPECT_EQ(l4.files[0].name.size(), kMaxMemberNameBytes);
}

}  // namespace
