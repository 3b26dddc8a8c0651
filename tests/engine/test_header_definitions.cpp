// File-type definitions: the record codec, HeaderFile.cfg reading, appending and rewriting,
// and the HeaderFile.cfg the build makes from res/header-definitions.txt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fixtures/SampleFiles.h"
#include "fixtures/TestPaths.h"
#include "platform/SessionLog.h"
#include "rawscan/HeaderDefinition.h"
#include "rawscan/HeaderFile.h"

namespace fixture {
// The sample's definition names it in the test's name and in failures.
void PrintTo(const SampleFile& s, std::ostream* os) { *os << s.definition; }
}  // namespace fixture

namespace {

namespace fs = std::filesystem;
using H = HeaderDefinition;

// Builds a definition that passes the decoder's rules unless a test passes values outside them.
// sig may hold at most the 8 bytes of the signature field: the copy does not check this, and the
// length field is taken from its size.
HeaderDefinition MakeDef(const std::u16string& name, const std::u16string& ext, std::vector<uint8_t> sig,
                         uint32_t offset = 0, uint8_t selected = 1, uint8_t preset = 0) {
  HeaderDefinition d;
  d.SetSoftwareName(name);
  d.SetExtension(ext);
  d.signatureOffset = offset;
  d.signatureLength = static_cast<uint8_t>(sig.size());
  std::copy(sig.begin(), sig.end(), d.signature);
  d.selected = selected;
  d.preset = preset;
  d.maxSize = 1048576;
  d.group = GROUP_MISCELLANEOUS;
  return d;
}

// Lays the records end to end with no header before them, which is the form of the file: record i
// begins at i times the record size.
std::vector<uint8_t> Encode(const std::vector<HeaderDefinition>& defs) {
  std::vector<uint8_t> bytes(defs.size() * H::kRecordSize);
  for (size_t i = 0; i < defs.size(); ++i) EncodeHeaderDefinition(defs[i], bytes.data() + i * H::kRecordSize);
  return bytes;
}

// A file that is missing or cannot be opened gives an empty vector and no error, so a test that
// depends on the contents has to check for that itself.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders as needed and replaces an existing file. An empty vector leaves a file
// of zero bytes, which the tests tell apart from a missing one.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Lowest byte first: 78 56 34 12 reads as 0x12345678. The top byte is widened to unsigned before
// the shift, because shifting a value of 0x80 or more by 24 would overflow a signed int. Tests
// read fields this way so that the codec is not checked against itself.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// ---------------------------------------------------------------------------------------------
// Codec

TEST(HeaderDefinitionCodec, WritesEveryFieldAtItsOffsetAndReadsItBack) {
  HeaderDefinition d;
  // 259 units are the most a text field can take: 260 units lie between offset 8 and offset 528,
  // and the last one is the terminator. Marking both the first and the last unit shows a field
  // that is shifted or cut short.
  std::u16string name(259, u'n');
  name.front() = u'\x4E01';  // a unit whose high byte is nonzero: shows the byte order
  name.back() = u'Z';
  std::u16string ext(259, u'e');
  ext.front() = u'\x6502';
  ext.back() = u'Y';
  d.SetSoftwareName(name);
  d.SetExtension(ext);
  d.signatureOffset = 0x1FF;
  d.signatureLength = 8;
  for (int i = 0; i < 8; ++i) d.signature[i] = static_cast<uint8_t>(0xA1 + i);
  d.selected = 2;
  d.preset = 3;
  d.maxSize = 0x12345678;
  d.sizeInKb = 4;
  d.group = 8;
  d.sizeHandlerId = 0xABCD;

  // The filler is not zero, so a byte the encoder leaves unwritten can be seen, above all in the
  // links and terminators that are expected to be 0.
  std::vector<uint8_t> b(H::kRecordSize, 0xEE);
  EncodeHeaderDefinition(d, b.data());
  EXPECT_EQ(U32At(b, 0), 0u) << "next link";
  EXPECT_EQ(U32At(b, 4), 0u) << "prev link";
  EXPECT_EQ(U16At(b, 8), 0x4E01);
  EXPECT_EQ(U16At(b, 8 + 2 * 258), u'Z');
  EXPECT_EQ(U16At(b, 8 + 2 * 259), 0) << "name terminator";
  EXPECT_EQ(U16At(b, 528), 0x6502);
  EXPECT_EQ(U16At(b, 528 + 2 * 258), u'Y');
  EXPECT_EQ(U16At(b, 528 + 2 * 259), 0) << "extension terminator";
  EXPECT_EQ(U32At(b, 1048), 0x1FFu);
  EXPECT_EQ(b[1052], 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[1053 + i], 0xA1 + i);
  EXPECT_EQ(b[1061], 2);
  EXPECT_EQ(b[1062], 3);
  EXPECT_EQ(U32At(b, 1063), 0x12345678u);
  EXPECT_EQ(b[1067], 4);
  EXPECT_EQ(b[1068], 8);
  EXPECT_EQ(U16At(b, 1069), 0xABCD);

  // Links in a file are ignored; everything else comes back.
  b[0] = 0x11; b[3] = 0x22; b[4] = 0x33; b[7] = 0x44;
  HeaderDefinition r;
  ASSERT_EQ(DecodeHeaderDefinition(b.data(), r), HeaderRecordFault::None);
  EXPECT_EQ(r.SoftwareName(), name);
  EXPECT_EQ(r.Extension(), ext);
  // This buffer starts as zeros while the first one started as 0xEE. The two can be equal at the
  // end only if the encoder writes the whole record, whatever was in the buffer before.
  std::vector<uint8_t> again(H::kRecordSize);
  EncodeHeaderDefinition(r, again.data());
  // Clears the four link bytes spoiled above; the other four were already written as 0 by the
  // encoder.
  b[0] = b[3] = b[4] = b[7] = 0;
  EXPECT_EQ(again, b);
}

TEST(HeaderDefinitionCodec, RefusesRecordsOutsideTheRules) {
  // Each case changes a valid record in one place and names the fault expected. The limits are
  // tried from both sides: FF 01 is 511 and passes, 00 02 is 512 and fails. The two fills cover
  // exactly one text field, so the neighbouring field stays valid.
  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&);
    HeaderRecordFault fault;
  };
  const Case cases[] = {
      {"offset 511 is the last", [](std::vector<uint8_t>& b) { b[1048] = 0xFF; b[1049] = 0x01; }, HeaderRecordFault::None},
      {"offset 512", [](std::vector<uint8_t>& b) { b[1048] = 0x00; b[1049] = 0x02; }, HeaderRecordFault::SignatureOffset},
      {"offset in the high bytes", [](std::vector<uint8_t>& b) { b[1051] = 0x80; }, HeaderRecordFault::SignatureOffset},
      {"length 0", [](std::vector<uint8_t>& b) { b[1052] = 0; }, HeaderRecordFault::SignatureLength},
      {"length 8 is the last", [](std::vector<uint8_t>& b) { b[1052] = 8; }, HeaderRecordFault::None},
      {"length 9", [](std::vector<uint8_t>& b) { b[1052] = 9; }, HeaderRecordFault::SignatureLength},
      {"group 8 is the last", [](std::vector<uint8_t>& b) { b[1068] = 8; }, HeaderRecordFault::None},
      {"group 9", [](std::vector<uint8_t>& b) { b[1068] = 9; }, HeaderRecordFault::Group},
      {"name without terminator",
       [](std::vector<uint8_t>& b) { std::fill(b.begin() + 8, b.begin() + 528, 0x41); }, HeaderRecordFault::SoftwareName},
      {"extension without terminator",
       [](std::vector<uint8_t>& b) { std::fill(b.begin() + 528, b.begin() + 1048, 0x41); }, HeaderRecordFault::Extension},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b(H::kRecordSize);
    EncodeHeaderDefinition(MakeDef(u"Name", u"ext", {1, 2, 3}), b.data());
    c.spoil(b);
    // The target starts with recognisable contents because a refused record must leave it as it
    // was, rather than half filled.
    HeaderDefinition r = MakeDef(u"untouched", u"x", {9});
    EXPECT_EQ(DecodeHeaderDefinition(b.data(), r), c.fault) << c.what;
    if (c.fault != HeaderRecordFault::None) {
      EXPECT_EQ(r.SoftwareName(), u"untouched") << c.what;
    }
  }
}

TEST(HeaderDefinitionCodec, MatchesOnlyInsideTheSector) {
  // The two signature bytes take up offsets 510 and 511, so a buffer of 512 bytes is the shortest
  // in which this definition can match.
  HeaderDefinition d = MakeDef(u"T", u"t", {0xAA, 0xBB}, 510);
  std::vector<uint8_t> sector(2048);
  sector[510] = 0xAA;
  sector[511] = 0xBB;
  EXPECT_TRUE(d.MatchesSector(sector.data(), sector.size()));
  EXPECT_FALSE(d.MatchesSector(sector.data(), 511)) << "signature would run past a short buffer";
  sector[511] = 0xBC;
  EXPECT_FALSE(d.MatchesSector(sector.data(), sector.size()));
}

// ---------------------------------------------------------------------------------------------
// The file and the lists

class HeaderFileTest : public ::testing::Test {
 protected:
  // The header lists and the file locations are shared by the whole process, so they are set up
  // here and cleared again in TearDown. Pointing both locations into a temporary folder keeps a
  // test away from the real files of the user running it. Neither file exists yet; each test
  // writes the ones it needs.
  void SetUp() override {
    dir = fixture::MakeTempDir("headerfile");
    installed = dir + "/share/HeaderFile.cfg";
    user = dir + "/config/quillon/HeaderFile.cfg";
    SetHeaderFileLocations({installed, user});
    FreeHeaderList();
    FreeEnabledHeaders();
  }
  void TearDown() override {
    FreeHeaderList();
    FreeEnabledHeaders();
    // Empty locations bring back the default lookup, which the tests of the shipped file depend
    // on.
    SetHeaderFileLocations({});
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The live shared list and not a copy: a test that changes an element here changes what
  // WriteHeaderFile writes next.
  std::list<HeaderDefinition>& all() { return GetHeaderLists().headers; }

  std::string dir, installed, user;
};

TEST_F(HeaderFileTest, LoadSkipsAndReportsBadRecordsAndIgnoresTrailingBytes) {
  std::vector<uint8_t> bytes = Encode({MakeDef(u"A", u"a", {1}), MakeDef(u"Bad", u"b", {2}, 0),
                                       MakeDef(u"C", u"c", {3}, 0, 0)});
  // The damage is done to the encoded bytes, one record size plus the field's offset into the
  // file, so the records on either side stay valid.
  bytes[H::kRecordSize + 1052] = 0;  // second record: signature length 0
  bytes.resize(bytes.size() + 100, 0x5A);
  WriteBytes(user, bytes);

  const HeaderFileReport report = LoadHeaderFile();
  EXPECT_TRUE(report.opened);
  // Counts the records that were kept. The file holds three whole records, one of which is
  // skipped, and the 100 bytes after them are too few for a fourth.
  EXPECT_EQ(report.recordsRead, 2u);
  ASSERT_EQ(report.skipped.size(), 1u);
  // The index counts from 0, while the log line checked below counts from 1 and calls the same
  // record number 2.
  EXPECT_EQ(report.skipped[0].index, 1u);
  EXPECT_EQ(report.skipped[0].fault, HeaderRecordFault::SignatureLength);
  EXPECT_EQ(report.trailingBytes, 100u);
  // The skipped record is one problem and the trailing bytes are the other.
  EXPECT_EQ(report.Problems().size(), 2u);
  EXPECT_NE(GetSessionLog().ViewerLog().find("record 2 of " + user + " skipped"), std::string::npos);
  ASSERT_EQ(all().size(), 2u);
  EXPECT_EQ(all().front().SoftwareName(), u"A");
  EXPECT_EQ(all().back().SoftwareName(), u"C");
  EXPECT_EQ(all().back().selected, 0) << "LoadHeaderFile keeps the stored selected byte";

  // A filled list is not read again.
  WriteBytes(user, Encode({MakeDef(u"Other", u"o", {7}, 0, 0), MakeDef(u"More", u"m", {8}, 0, 2)}));
  // The file now holds other definitions, yet the call reports the list as loaded and leaves it
  // alone. To see a changed file a caller has to free the list first or use LoadHeaderList.
  EXPECT_TRUE(LoadHeaderFile().alreadyLoaded);
  EXPECT_EQ(all().size(), 2u);

  // LoadHeaderList reads afresh and keeps each stored selection: opening the header list and
  // rewriting the file does not select the types the user left out.
  const HeaderFileReport list = LoadHeaderList();
  EXPECT_TRUE(list.Problems().empty());
  ASSERT_EQ(all().size(), 2u);
  EXPECT_EQ(all().front().SoftwareName(), u"Other");
  EXPECT_EQ(all().front().selected, 0);
  EXPECT_EQ(all().back().selected, 2);
}

TEST_F(HeaderFileTest, EmptyOrMissingFileGivesEmptyList) {
  // With neither the user's file nor the installed one there, opened is false but nothing counts
  // as a problem: having no definitions is a normal state.
  HeaderFileReport missing = LoadHeaderFile();
  EXPECT_FALSE(missing.opened);
  EXPECT_TRUE(missing.Problems().empty());
  EXPECT_TRUE(all().empty());

  WriteBytes(user, {});
  // An empty list does not count as loaded, so this second call does go back to the file without a
  // FreeHeaderList in between.
  HeaderFileReport empty = LoadHeaderFile();
  EXPECT_TRUE(empty.opened);
  EXPECT_TRUE(empty.Problems().empty());
  EXPECT_TRUE(all().empty());
}

TEST_F(HeaderFileTest, InstalledFileIsCopiedAtFirstUseAndNeverWritten) {
  const std::vector<uint8_t> shipped = Encode({MakeDef(u"Shipped", u"s", {1, 2}, 0, 1, 1)});
  WriteBytes(installed, shipped);
  ::chmod(installed.c_str(), 0444);

  // The user's file and its folders do not exist at this point. Loading makes them and copies the
  // installed file byte for byte.
  LoadHeaderFile();
  ASSERT_EQ(all().size(), 1u);
  EXPECT_EQ(ReadBytes(user), shipped);

  all().front().maxSize = 2048;
  std::string error;
  ASSERT_TRUE(WriteHeaderFile(HeaderSelectedForm::AsHeld, &error)) << error;
  // The bytes are compared because the read-only mode alone would not stop a write when the tests
  // run as root.
  EXPECT_EQ(ReadBytes(installed), shipped);
  EXPECT_EQ(U32At(ReadBytes(user), H::kOffMaxSize), 2048u);

  // From now on the per-user copy is the one read.
  FreeHeaderList();
  LoadHeaderFile();
  EXPECT_EQ(all().front().maxSize, 2048u);
}

TEST_F(HeaderFileTest, EnabledListAndSelectedForms) {
  WriteBytes(user, Encode({MakeDef(u"One", u"1", {1}, 0, 2), MakeDef(u"Two", u"2", {2}, 0, 0),
                           MakeDef(u"Three", u"3", {3}, 0, 1)}));
  LoadHeaderFile();
  BuildEnabledHeaders();
  // The reference is kept across the rebuild below, so a rebuild has to refill this same list
  // object and not put another in its place.
  const auto& enabled = GetHeaderLists().enabledHeaders;
  ASSERT_EQ(enabled.size(), 2u) << "selected 2 counts as selected";
  EXPECT_EQ(enabled.front().SoftwareName(), u"One");
  EXPECT_EQ(enabled.back().SoftwareName(), u"Three");

  // The enabled copies outlive the all-definitions list (Continue frees it before the scan).
  FreeHeaderList();
  EXPECT_EQ(GetHeaderLists().enabledHeaders.size(), 2u);
  // The definitions were just freed, and WriteHeaderFile writes what the list holds, so they are
  // loaded again before the two forms are tried.
  LoadHeaderFile();

  ASSERT_TRUE(WriteHeaderFile(HeaderSelectedForm::AsHeld));
  // The first record was stored with 2. AsHeld keeps that value, while Normalised turns any
  // selected value into 1.
  EXPECT_EQ(ReadBytes(user)[H::kOffSelected], 2);
  ASSERT_TRUE(WriteHeaderFile(HeaderSelectedForm::Normalised));
  EXPECT_EQ(ReadBytes(user)[H::kOffSelected], 1);

  // A rebuild replaces the old copies.
  EXPECT_TRUE(SetHeaderSelected(u"Two", u"2", 2));
  // The argument is not the stored byte. Two entries with Two in front are expected after the
  // rebuild, so 1 has to switch One off and 2 has to switch Two on, although a stored 1, as in
  // Three, counts as selected.
  EXPECT_TRUE(SetHeaderSelected(u"One", u"1", 1));
  EXPECT_FALSE(SetHeaderSelected(u"two", u"2", 2)) << "names compare case-sensitively";
  BuildEnabledHeaders();
  ASSERT_EQ(enabled.size(), 2u);
  EXPECT_EQ(enabled.front().SoftwareName(), u"Two");
}

TEST_F(HeaderFileTest, AppendCreatesTheFileAndKeepsRecordsAligned) {
  HeaderValues v;
  v.softwareName = u"Mine";
  v.extension = u"min";
  v.signature[0] = 0xCA;
  v.signature[1] = 0xFE;
  v.signatureLength = 2;
  v.signatureOffset = 17;
  v.group = GROUP_ARCHIVE;
  v.size = 3;
  v.unit = u"MB";
  std::string error;
  ASSERT_TRUE(AppendHeaderDefinition(v, &error)) << error;
  std::vector<uint8_t> bytes = ReadBytes(user);
  ASSERT_EQ(bytes.size(), H::kRecordSize) << "a missing file is created with exactly one record";
  HeaderDefinition r;
  ASSERT_EQ(DecodeHeaderDefinition(bytes.data(), r), HeaderRecordFault::None);
  // 3 MB are held as 3,145,728 bytes. The flag for kilobytes stays 0, and the new definition
  // starts out neither selected nor preset.
  EXPECT_EQ(r.maxSize, 3u * 1048576u);
  EXPECT_EQ(r.sizeInKb, 0);
  EXPECT_EQ(r.selected, 0);
  EXPECT_EQ(r.preset, 0);
  EXPECT_EQ(r.signatureOffset, 17u);
  EXPECT_EQ(r.group, GROUP_ARCHIVE);
  // If the append put its one record into an empty list, the next LoadHeaderFile would take the
  // list for loaded and not read the rest of the file.
  EXPECT_TRUE(all().empty()) << "an empty list is not filled by an append";

  // A cut-off record at the end does not shift the next one.
  bytes.resize(bytes.size() + 10, 0x77);
  WriteBytes(user, bytes);
  LoadHeaderFile();
  v.softwareName = u"Second";
  v.unit = u"kb";  // anything but "MB" is kilobytes
  ASSERT_TRUE(AppendHeaderDefinition(v, &error)) << error;
  // The new record replaces the 10 stray bytes. Written after them, it would begin 10 bytes too
  // late and all its fields would be read from the wrong offsets.
  EXPECT_EQ(ReadBytes(user).size(), 2 * H::kRecordSize);
  ASSERT_EQ(all().size(), 2u) << "a filled list gets the copy";
  EXPECT_EQ(all().back().maxSize, 3u * 1024u);
  EXPECT_EQ(all().back().sizeInKb, 1);
  // Reading the file again shows that the second record is sound on disk and not just in the list.
  FreeHeaderList();
  EXPECT_EQ(LoadHeaderFile().recordsRead, 2u);
}

TEST_F(HeaderFileTest, AppendRefusesValuesThatWouldNotReadBack) {
  HeaderValues v;
  v.softwareName = u"X";
  v.extension = u"x";
  v.signatureLength = 1;
  // 512 is the first offset the decoder refuses, so such a record would be skipped at the next
  // load. The append turns it down before making the file or its folders.
  v.signatureOffset = 512;
  v.size = 1;
  std::string error;
  EXPECT_FALSE(AppendHeaderDefinition(v, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(user));

  // A size past 32 bits is held as the largest find there is, not wrapped around.
  v.signatureOffset = 0;
  // 5,000 MB are 5,242,880,000 bytes. Cut to 32 bits that would leave 947,912,704, a limit far
  // below the one asked for, so the largest 32-bit value is held instead.
  v.size = 5000;
  v.unit = u"MB";
  EXPECT_EQ(MakeHeaderDefinition(v).maxSize, 0xFFFFFFFFu);
}

TEST_F(HeaderFileTest, FailedRewriteLeavesTheOldFileAndIsReported) {
  const std::vector<uint8_t> old = Encode({MakeDef(u"Old", u"o", {1})});
  WriteBytes(user, old);
  LoadHeaderFile();
  // Four records go well past the 2,000 bytes allowed below, so the write fails partway with part
  // of the new contents already written. The old file, with one record, lies under the limit.
  for (int i = 0; i < 3; ++i) all().push_back(MakeDef(u"New", u"n", {2}));

  // Let the file system refuse writes past 2,000 bytes (works as root too).
  struct rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that the code can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit keeps its value, which is what allows the old
  // soft limit to be restored without special rights.
  small.rlim_cur = 2000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool ok = WriteHeaderFile(HeaderSelectedForm::AsHeld, &error);
  // The limit holds for the whole process, so it is lifted before the checks, whose messages may
  // themselves be written to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
  EXPECT_NE(GetSessionLog().ViewerLog().find(error), std::string::npos) << "the failure is logged";
  // The old bytes are still there, so the new contents must not be written over the user's file
  // until they are complete.
  EXPECT_EQ(ReadBytes(user), old);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(fs::path(user).parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "the temporary file is removed";

  // A folder that cannot be made is reported too.
  WriteBytes(dir + "/blocker", {1});
  SetHeaderFileLocations({installed, dir + "/blocker/quillon/HeaderFile.cfg"});
  error.clear();
  EXPECT_FALSE(WriteHeaderFile(HeaderSelectedForm::AsHeld, &error));
  EXPECT_FALSE(error.empty());
  HeaderValues v;
  v.softwareName = u"X";
  v.extension = u"x";
  v.signatureLength = 1;
  v.size = 1;
  error.clear();
  EXPECT_FALSE(AppendHeaderDefinition(v, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(HeaderFileTest, RowsStayBoundToTheirOwnDefinition) {
  WriteBytes(user, Encode({MakeDef(u"Same", u"s", {1}), MakeDef(u"Preset", u"p", {2}, 0, 1, 1),
                           MakeDef(u"Same", u"s", {3}), MakeDef(u"Last", u"l", {4})}));
  LoadHeaderFile();
  // A std::list keeps its elements in place when others are removed, so these pointers stay valid
  // for the remaining rows. A pointer passed to a successful removal must not be used again.
  std::vector<HeaderDefinition*> rows;
  for (HeaderDefinition& d : all()) rows.push_back(&d);

  // The name lookup of the settings dialog finds the first of two equal rows...
  EXPECT_EQ(FindHeaderDefinition(u"Same", u"s"), rows[0]);
  // ...but removing the second row by its own binding removes the second definition.
  EXPECT_TRUE(RemoveHeaderDefinition(rows[2]));
  EXPECT_FALSE(RemoveHeaderDefinition(rows[1])) << "preset definitions stay";
  EXPECT_TRUE(RemoveHeaderDefinition(rows[3]));
  EXPECT_FALSE(RemoveHeaderDefinition(nullptr));
  ASSERT_TRUE(WriteHeaderFile());
  // Reads into a list of its own, so the check sees what is on disk and not the shared list that
  // was just written.
  std::list<HeaderDefinition> back;
  ReadHeaderRecords(user, back);
  ASSERT_EQ(back.size(), 2u) << "no gap where the records were";
  // Two definitions have the same name and extension; the signature byte tells that the first one,
  // with 1, has stayed and the one with 3 is gone.
  EXPECT_EQ(back.front().signature[0], 1);
  EXPECT_EQ(back.back().SoftwareName(), u"Preset");
}

// ---------------------------------------------------------------------------------------------
// The shipped HeaderFile.cfg

std::string ShippedFile() { return std::string(QUILLON_DATA_DIR) + "/HeaderFile.cfg"; }

// Reads the file anew on each call and leaves the shared lists alone. The report is dropped and a
// missing file gives an empty vector, so callers check for definitions before relying on them.
std::vector<HeaderDefinition> ShippedDefinitions() {
  std::list<HeaderDefinition> list;
  ReadHeaderRecords(ShippedFile(), list);
  return {list.begin(), list.end()};
}

// The length finders by id; every other id grows the find sector by sector.
bool HasFinder(uint16_t id) {
  // Built once, at the first call, and then reused for all records and samples.
  static const std::set<uint16_t> ids = [] {
    std::set<uint16_t> s;
    for (uint16_t i = 1; i <= 25; ++i) s.insert(i);
    for (uint16_t i : {48, 50, 51, 52, 57, 59, 62, 63, 72, 73, 174, 139, 140, 141, 143, 165, 166}) s.insert(i);
    for (uint16_t i = 154; i <= 164; ++i) s.insert(i);
    return s;
  }();
  return ids.count(id) != 0;
}

TEST(ShippedHeaderFile, IsWholeValidPresetRecords) {
  const std::vector<uint8_t> bytes = ReadBytes(ShippedFile());
  ASSERT_FALSE(bytes.empty()) << ShippedFile();
  ASSERT_EQ(bytes.size() % H::kRecordSize, 0u);
  std::list<HeaderDefinition> list;
  const HeaderFileReport report = ReadHeaderRecords(ShippedFile(), list);
  EXPECT_TRUE(report.Problems().empty());
  EXPECT_EQ(report.recordsRead, bytes.size() / H::kRecordSize);

  std::set<std::u16string> keys;
  // The links are checked in the raw bytes because decoding ignores them and could not show a
  // value left in the file.
  for (size_t i = 0; i < bytes.size(); i += H::kRecordSize) EXPECT_EQ(U32At(bytes, i) | U32At(bytes, i + 4), 0u);
  for (const HeaderDefinition& d : list) {
    EXPECT_EQ(d.preset, 1);
    EXPECT_GT(d.maxSize, 0u);
    EXPECT_TRUE(d.sizeHandlerId == 0 || HasFinder(d.sizeHandlerId)) << "unknown finder id " << d.sizeHandlerId;
    // The line break keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would
    // give the same key. The pair has to be unique because definitions are looked up by name and
    // extension, and the first match is taken.
    EXPECT_TRUE(keys.insert(d.SoftwareName() + u'\n' + d.Extension()).second) << "name and extension repeat";
    for (size_t k = d.signatureLength; k < H::kMaxSignature; ++k) EXPECT_EQ(d.signature[k], 0);
  }
}

TEST(ShippedHeaderFile, IsFoundInTheDataFolderAndCopiedForTheUser) {
  const std::string config = fixture::MakeTempDir("xdgconfig");
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // The value is copied, since the pointer from getenv may no longer be good once the variable is
  // set. Afterwards the pointer just tells whether the variable existed, so that an unset one is
  // removed again and not left empty.
  const std::string saved = oldXdg ? oldXdg : "";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  SetHeaderFileLocations({});
  FreeHeaderList();

  const HeaderFileLocations loc = GetHeaderFileLocations();
  std::error_code ec;
  // Asks whether both paths lead to the same file, as the lookup may spell the path differently
  // from the build.
  EXPECT_TRUE(fs::equivalent(loc.installed, ShippedFile(), ec)) << loc.installed;
  EXPECT_EQ(loc.user, config + "/quillon/HeaderFile.cfg");
  const HeaderFileReport report = LoadHeaderFile();
  EXPECT_EQ(report.recordsRead, ShippedDefinitions().size());
  EXPECT_EQ(ReadBytes(loc.user), ReadBytes(ShippedFile()));

  FreeHeaderList();
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(config, ec);
}

TEST(ShippedHeaderFile, KeepsTheOrderAndNamesTheSweepRelies) {
  const std::vector<HeaderDefinition> defs = ShippedDefinitions();
  ASSERT_FALSE(defs.empty());
  auto isRaw = [](uint16_t id) { return (id >= 1 && id <= 13) || (id >= 22 && id <= 25); };
  // The number of definitions stands for no TIFF found, which the assertion below catches. Without
  // it a file lacking TIFF would pass the order check.
  size_t firstTiff = defs.size(), lastRaw = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    if (defs[i].sizeHandlerId == 15 || defs[i].sizeHandlerId == 16) firstTiff = std::min(firstTiff, i);
    if (isRaw(defs[i].sizeHandlerId)) lastRaw = i;
  }
  ASSERT_LT(firstTiff, defs.size());
  // The first definition that accepts a sector takes the find, so a TIFF entry placed earlier
  // could claim raw files that are built on TIFF.
  EXPECT_LT(lastRaw, firstTiff) << "camera raw formats come before TIFF";

  std::set<std::u16string> compound;
  for (const HeaderDefinition& d : defs) {
    const std::u16string ext = d.Extension();
    if (ext == u"DOC" || ext == u"XLS" || ext == u"PPT") compound.insert(ext);
    EXPECT_TRUE(ext != u"doc" && ext != u"xls" && ext != u"ppt") << "compound types are spelled in capitals";
  }
  EXPECT_EQ(compound.size(), 3u);
}

// Real files made by tools of this machine (fixtures/SampleFiles), each matched against the
// definition of its type.
using Sample = fixture::SampleFile;

class ShippedHeaderSample : public ::testing::TestWithParam<Sample> {};

TEST_P(ShippedHeaderSample, MatchesTheFirstSectorOfARealFile) {
  const Sample& s = GetParam();
  const std::vector<HeaderDefinition> defs = ShippedDefinitions();
  // An index equal to the number of definitions means that the name was not found. It is checked
  // before being used to reach into defs.
  size_t index = defs.size();
  for (size_t i = 0; i < defs.size(); ++i)
    if (defs[i].SoftwareName() == std::u16string(s.definition, s.definition + std::strlen(s.definition))) index = i;
  ASSERT_LT(index, defs.size()) << "no shipped definition named " << s.definition;

  const std::string dir = fixture::MakeTempDir("sample");
  std::string why;
  const std::string path = fixture::MakeSample(s, dir, &why);
  // The file is read into memory and the folder removed before any check, so a skipped or failed
  // test leaves nothing behind.
  std::vector<uint8_t> sector = path.empty() ? std::vector<uint8_t>() : ReadBytes(path);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (path.empty()) GTEST_SKIP() << why;
  ASSERT_FALSE(sector.empty()) << s.file << " was not made";
  // Brings the data to one sector: a longer file is cut to its first 2,048 bytes and a shorter one
  // is filled up with zeros.
  sector.resize(2048);

  EXPECT_TRUE(defs[index].MatchesSector(sector.data(), sector.size()));
  // The sweep takes the first definition that accepts, and a definition without a length
  // finder accepts everything it matches: none of those may come first. The compound documents
  // share one signature and are told apart by their analysis after the match.
  auto compound = [](const HeaderDefinition& d) {
    const std::u16string ext = d.Extension();
    return ext == u"DOC" || ext == u"XLS" || ext == u"PPT";
  };
  for (size_t i = 0; i < index; ++i) {
    // An earlier definition with a length finder may match as well, since its finder can still
    // turn the data down. Two compound types are let off only as a pair: an earlier DOC may match
    // a PPT sample but not a sample of some other type.
    if (!HasFinder(defs[i].sizeHandlerId) && !(compound(defs[i]) && compound(defs[index]))) {
      EXPECT_FALSE(defs[i].MatchesSector(sector.data(), sector.size()))
          << "swallowed by the earlier growth definition at record " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HeaderSamples, ShippedHeaderSample, ::testing::ValuesIn(fixture::AllSamples()),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "a-b" becomes "a_b". Names must also be unique, hence two
                           // definitions may not differ in punctuation alone. The cast is needed
                           // because isalnum is undefined for negative values.
                           std::string n;
                           for (const char* p = info.param.definition; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace
