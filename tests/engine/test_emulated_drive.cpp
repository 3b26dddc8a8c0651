// The emulated MMC drive, the MMC result helpers and the SG_IO device's clean failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "disc/DriveIdentification.h"
#include "disc/EmulatedDrives.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/RawCd.h"
#include "fixtures/TestPaths.h"
#include "platform/EmulatedDrive.h"
#include "platform/MmcCommands.h"
#include "platform/SgIoDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The plain image holds LBAs 0 to 39, or 81920 bytes. Literal addresses in the tests below, such
// as the bad sectors and the track bounds, are chosen against this size.
constexpr uint32_t kImageSectors = 40;

class EmulatedDriveTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for every test, so the image is written afresh and no test
  // sees files changed by another.
  void SetUp() override {
    m_dir = fixture::MakeTempDir("emulated");
    m_plain = fixture::PatternBytes(kImageSectors * 2048, 11);
    fixture::WriteFileBytes(m_dir + "/plain.iso", m_plain);
  }
  // Writes the description to d.json and opens it the way a user's file is opened. A later call in
  // the same test overwrites that file. On failure the result is null with only an EXPECT
  // recorded, so a caller that must not go on has to assert it.
  std::shared_ptr<EmulatedDrive> Drive(const fixture::DriveDescription& d) {
    std::string error;
    auto drive = EmulatedDrive::FromJsonFile(d.WriteTo(m_dir + "/d.json"), &error);
    EXPECT_TRUE(drive) << error;
    return drive;
  }
  Bytes PlainSector(uint32_t lba) const {
    // There is no range check: `lba` must be below kImageSectors.
    return Bytes(m_plain.begin() + lba * 2048, m_plain.begin() + (lba + 1) * 2048);
  }
  std::string m_dir;
  Bytes m_plain;
};

// Our synthesis against the fixture's independent raw-sector writer.
TEST(EmulatedDriveSynthesis, RawSectorsMatchEcma130Layout) {
  struct Case {
    uint32_t lba;
    fixture::RawForm form;
    uint8_t minute, second, frame;  // BCD address of lba + 150
  };
  // Addresses count 75 frames to a second and start at 00:02:00, which is the 150 added to the
  // LBA. So 16 gives 166 = 2 * 75 + 16, or 00:02:16, and 4500 gives 4650 = 62 seconds, or
  // 01:02:00. LBA 333000 gives 4442 seconds, or 74:02:00, written 0x74 because each hex digit is a
  // decimal one.
  const std::vector<Case> cases = {
      {0, fixture::RawForm::Mode1, 0x00, 0x02, 0x00},
      {16, fixture::RawForm::Mode2Form1, 0x00, 0x02, 0x16},
      {4500, fixture::RawForm::Mode2Form2, 0x01, 0x02, 0x00},
      {333000, fixture::RawForm::Mode1, 0x74, 0x02, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lba);
    const bool form2 = c.form == fixture::RawForm::Mode2Form2;
    // A Form 2 sector carries 2324 bytes of user data, the other two forms used here 2048.
    const Bytes data = fixture::PatternBytes(form2 ? 2324 : 2048, c.lba);
    Bytes ours(2352), theirs(2352);
    SynthesiseRawSector(c.lba, c.form == fixture::RawForm::Mode1 ? 1 : 2, form2, data.data(), data.size(),
                        ours.data());
    fixture::MakeRawSector(c.lba, c.form, data.data(), data.size(), theirs.data());
    EXPECT_EQ(ours, theirs);
    // The address follows the 12 sync bytes. It is checked against literals as well, so that both
    // writers agreeing on a wrong address would still fail.
    EXPECT_EQ(ours[12], c.minute);
    EXPECT_EQ(ours[13], c.second);
    EXPECT_EQ(ours[14], c.frame);
  }
}

struct Answer {
  const char* name;
  std::function<void(fixture::DriveDescription&)> describe;
  Cdb cdb;
  uint32_t dataIn;
  // When this is not 0 the command never got a drive's answer, and the status, sense and transfer
  // columns of the row are not compared.
  int transportError;
  uint8_t status, key, asc, ascq;
  uint64_t transferred;
};

// Takes the command by value, so the shared read10 and readCd stay as they were and a row differs
// from them in one byte.
Cdb WithByte(Cdb cdb, size_t at, uint8_t value) {
  cdb[at] = value;
  return cdb;
}

TEST_F(EmulatedDriveTest, AnswersCommandsLikeADrive) {
  auto none = [](fixture::DriveDescription&) {};
  // Both reads cover LBAs 2, 3 and 4. A fault at 3 therefore leaves one sector delivered, and a
  // fault at 4 leaves two; the transferred column relies on this.
  const Cdb read10 = MmcDevice::Read10Cdb(2, 3);
  const Cdb readCd = MmcDevice::ReadCdCdb(2, 3, kReadCdAnyType, kReadCdRawSector);
  // Faults met on the medium keep the sectors before them: reading two blocks from LBA 39 delivers
  // 2048 bytes and then reports an address out of range. Faults in the command itself deliver
  // nothing. The last two rows fail below the drive: 6144 bytes exceed the limit of 4096 in one
  // and the buffer of 2048 in the other, so they carry an errno and no sense.
  const std::vector<Answer> cases = {
      {"READ(10)", none, read10, 3 * 2048, 0, 0, 0, 0, 0, 3 * 2048},
      {"READ(10) over a bad sector", [](auto& d) { d.Bad(3); }, read10, 3 * 2048, 0, 2, 3, 0x11, 0, 2048},
      {"READ(10) past the end", none, MmcDevice::Read10Cdb(kImageSectors - 1, 2), 2 * 2048, 0, 2, 5, 0x21, 0, 2048},
      {"READ(10) of a Form 2 sector", [](auto& d) { d.Mode(2).Form2(3, 3); }, read10, 3 * 2048, 0, 2, 5, 0x64, 0, 2048},
      {"READ(10) control byte, lenient", none, WithByte(read10, 9, 0x10), 3 * 2048, 0, 0, 0, 0, 0, 3 * 2048},
      {"READ(10) control byte, strict", [](auto& d) { d.Strict(); }, WithByte(read10, 9, 0x10), 3 * 2048, 0, 2, 5, 0x24, 0, 0},
      {"READ(10) reserved bit, strict", [](auto& d) { d.Strict(); }, WithByte(read10, 1, 0x04), 3 * 2048, 0, 2, 5, 0x24, 0, 0},
      {"READ CD raw", none, readCd, 3 * 2352, 0, 0, 0, 0, 0, 3 * 2352},
      {"READ CD well formed, strict", [](auto& d) { d.Strict(); }, readCd, 3 * 2352, 0, 0, 0, 0, 0, 3 * 2352},
      {"READ CD reserved bit, strict", [](auto& d) { d.Strict(); }, WithByte(readCd, 1, 0x01), 3 * 2352, 0, 2, 5, 0x24, 0, 0},
      {"READ CD control byte, strict", [](auto& d) { d.Strict(); }, WithByte(readCd, 11, 0x40), 3 * 2352, 0, 2, 5, 0x24, 0, 0},
      {"READ CD sub-channel data", none, WithByte(readCd, 10, 0x01), 3 * 2352, 0, 2, 5, 0x24, 0, 0},
      {"READ CD user data of Form 2", [](auto& d) { d.Mode(2).Form2(0, 39); },
       MmcDevice::ReadCdCdb(2, 3, kReadCdMode2Form2, kReadCdUserData), 3 * 2324, 0, 0, 0, 0, 0, 3 * 2324},
      {"READ CD of Mode 1 sectors asking Mode 2", none, MmcDevice::ReadCdCdb(2, 3, kReadCdMode2Form1, kReadCdUserData),
       3 * 2048, 0, 2, 5, 0x64, 0, 0},
      {"READ CD of a DVD", [](auto& d) { d.MediaClass("dvd"); }, readCd, 3 * 2352, 0, 2, 5, 0x30, 2, 0},
      {"READ CD over a bad sector", [](auto& d) { d.Bad(4); }, readCd, 3 * 2352, 0, 2, 3, 0x11, 0, 2 * 2352},
      {"unknown command", none, Cdb(0xA8, 12), 0, 0, 2, 5, 0x20, 0, 0},
      {"transfer above the limit", [](auto& d) { d.MaxTransferBytes(4096); }, read10, 3 * 2048, EINVAL, 0, 0, 0, 0, 0},
      {"buffer smaller than the transfer", none, read10, 2048, EOVERFLOW, 0, 0, 0, 0, 0},
  };
  for (const Answer& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::DriveDescription d(m_dir + "/plain.iso");
    c.describe(d);
    auto drive = Drive(d);
    ASSERT_TRUE(drive);
    // At least one byte, because data() of an empty vector may be null.
    Bytes buffer(std::max<uint32_t>(c.dataIn, 1));
    const MmcResult r = drive->Execute(c.cdb, buffer.data(), c.dataIn);
    EXPECT_EQ(r.transportError, c.transportError);
    if (c.transportError) {
      // A transport failure is neither a success nor a device I/O error, so code that tests only
      // one of the two verdicts does not cover it.
      EXPECT_FALSE(r.IsGood());
      EXPECT_FALSE(r.IsIoDeviceError());
      continue;
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.senseKey, c.key);
    EXPECT_EQ(r.asc, c.asc);
    EXPECT_EQ(r.ascq, c.ascq);
    EXPECT_EQ(r.transferred, c.transferred);
    EXPECT_EQ(r.IsGood(), c.status == 0);
    // Among these rows only key 3, a medium error, counts as a device I/O error. Refused commands
    // with key 5 are failures of another kind.
    EXPECT_EQ(r.IsIoDeviceError(), c.key == 3);
    // The drive is new for the row, so its log holds this one command, and refused commands are
    // logged too.
    ASSERT_EQ(drive->CommandLog().size(), 1u);
    EXPECT_EQ(drive->CommandLog()[0].cdb.bytes, c.cdb.bytes);
  }
}

TEST_F(EmulatedDriveTest, DeliversTheMediumsBytes) {
  // A plain image in Mode 2: READ(10) gives the image bytes, READ CD wraps them.
  auto drive = Drive(fixture::DriveDescription(m_dir + "/plain.iso").Mode(2).Form2(6, 6));
  // Read from LBA 4, the second half of the buffer is sector 5, which the READ CD below fetches
  // again in its raw form.
  Bytes block(2 * 2048);
  ASSERT_TRUE(drive->Read10(4, 2, block.data()).IsGood());
  EXPECT_EQ(Bytes(block.begin() + 2048, block.end()), PlainSector(5));
  Bytes raw(2 * 2352);
  ASSERT_TRUE(drive->ReadCd(5, 2, kReadCdAnyType, kReadCdRawSector, 2352, raw.data()).IsGood());
  // Byte 15 ends the sync and header and holds the mode. The subheader follows at 16 with its
  // submode byte at 18: 0x08 marks data in Form 1 sector 5, and 0x20 marks Form 2 in sector 6, one
  // raw sector of 2352 bytes further on. User data starts at 24.
  EXPECT_EQ(raw[15], 2);
  EXPECT_EQ(raw[18], 0x08);
  EXPECT_EQ(raw[2352 + 18], 0x20);
  EXPECT_EQ(Bytes(raw.begin() + 24, raw.begin() + 24 + 2048), PlainSector(5));

  // A raw image: detected by its sync pattern; READ(10) takes the user data at 16 or 24.
  const std::vector<fixture::RawRun> runs = {{fixture::RawForm::Mode1, 4}, {fixture::RawForm::Mode2Form1, 0}};
  // Sectors 0 to 3 become Mode 1 and, through the run length of 0, the remaining ones Mode 2 Form
  // 1. The reads of LBAs 3 and 4 below cross that border, so the user data offset has to be chosen
  // sector by sector.
  const Bytes rawImage = fixture::WrapRawCd(m_plain, runs);
  fixture::WriteFileBytes(m_dir + "/raw.img", rawImage);
  std::string error;
  auto rawDrive = EmulatedDrive::FromImageFile(m_dir + "/raw.img", &error);
  ASSERT_TRUE(rawDrive) << error;
  EXPECT_EQ(rawDrive->Layout(), ImageLayout::Raw);
  EXPECT_EQ(rawDrive->SectorCount(), kImageSectors);
  ASSERT_TRUE(rawDrive->Read10(3, 2, block.data()).IsGood());
  EXPECT_EQ(block, Bytes(m_plain.begin() + 3 * 2048, m_plain.begin() + 5 * 2048));
  ASSERT_TRUE(rawDrive->ReadCd(3, 2, kReadCdAnyType, kReadCdRawSector, 2352, raw.data()).IsGood());
  // Sectors of a raw image come back as the file holds them, without being built anew.
  EXPECT_EQ(raw, Bytes(rawImage.begin() + 3 * 2352, rawImage.begin() + 5 * 2352));
  EXPECT_EQ(drive->DevicePath(), "emulated:" + m_dir + "/d.json");
}

TEST_F(EmulatedDriveTest, PlainReadsStopAtTheEndOrABadSector) {
  auto drive = Drive(fixture::DriveDescription(m_dir + "/plain.iso").Bad(10));
  Bytes buffer(4 * 2048);
  // Sectors 6 to 9 fill the buffer and end just before the bad one, so nothing is cut.
  EXPECT_EQ(drive->ReadPlain(6 * 2048, buffer.data(), buffer.size()), 4 * 2048);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2048), PlainSector(6));
  EXPECT_EQ(drive->ReadPlain(8 * 2048, buffer.data(), buffer.size()), 2 * 2048);  // bad 10
  // With no good sector at the start there is no partial count to give, and the answer is -1. The
  // same holds for a read that begins at the end of the image, where 0 might be expected.
  EXPECT_EQ(drive->ReadPlain(10 * 2048, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(drive->ReadPlain((kImageSectors - 1) * 2048, buffer.data(), buffer.size()), 2048);
  EXPECT_EQ(drive->ReadPlain(kImageSectors * 2048, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(drive->ReadPlain(100, buffer.data(), 2048), -1);  // not on a block boundary
  // Reads that failed are logged as well, the misaligned one included: six calls, six records.
  EXPECT_EQ(drive->PlainReadLog().size(), 6u);
}

TEST_F(EmulatedDriveTest, DescriptionsAreCheckedWhole) {
  // Pairs a description with the text its error has to mention, so a refusal for some other reason
  // does not pass. The range [9, 3] runs backwards, and 99999999999 does not fit in 32 bits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1, 2]", "JSON object"},
      {"{\"layout\": \"plain\"}", "\"image\""},
      {"{\"image\": \"plain.iso\", \"layout\": \"cue\"}", "\"layout\""},
      {"{\"image\": \"plain.iso\", \"mediaClass\": 2}", "\"mediaClass\""},
      {"{\"image\": \"plain.iso\", \"form2\": [[1, 3]]}", "\"form2\""},
      {"{\"image\": \"plain.iso\", \"badLbas\": [[9, 3]]}", "\"badLbas\""},
      {"{\"image\": \"plain.iso\", \"badLbas\": [-1]}", "\"badLbas\""},
      {"{\"image\": \"plain.iso\", \"strict\": 1}", "\"strict\""},
      {"{\"image\": \"plain.iso\", \"maxTransferBytes\": 99999999999}", "\"maxTransferBytes\""},
      {"{\"image\": \"absent.iso\"}", "absent.iso"},
  };
  for (const auto& [json, mention] : cases) {
    SCOPED_TRACE(json);
    // The file lies beside plain.iso, so the image named in most rows does exist and its absence
    // cannot be what gets them refused.
    fixture::WriteFileText(m_dir + "/bad.json", json);
    std::string error;
    EXPECT_FALSE(EmulatedDrive::FromJsonFile(m_dir + "/bad.json", &error));
    EXPECT_NE(error.find(mention), std::string::npos) << error;
  }
  // A relative image path is taken from the description's folder; unknown keys are ignored.
  fixture::WriteFileText(m_dir + "/ok.json", "{\"image\": \"plain.iso\", \"inquiry\": {\"vendor\": \"X\"}}");
  // The error argument may be left out.
  EXPECT_TRUE(EmulatedDrive::FromJsonFile(m_dir + "/ok.json"));
}

TEST_F(EmulatedDriveTest, DrivesComeOnlyFromTheEnvironmentList) {
  ::unsetenv("QUILLON_EMULATED_DRIVES");
  // The variable is cleared first because the environment the tests run in may have set it.
  EXPECT_TRUE(OpenEmulatedDrivesFromEnv().empty());
  const std::string json = fixture::DriveDescription("plain.iso").MediaClass("dvd").WriteTo(m_dir + "/dvd.json");
  // Four elements between the colons: a description, a bare image, an empty one and a file that
  // does not exist. The empty element is skipped without an error, which is why two drives and one
  // error are expected.
  const std::string list = json + ":" + m_dir + "/plain.iso::" + m_dir + "/missing.img";
  ::setenv("QUILLON_EMULATED_DRIVES", list.c_str(), 1);
  std::vector<std::string> errors;
  // The list is read during this call; the variable is cleared right after it so that later tests
  // in the process do not inherit these drives.
  const auto drives = OpenEmulatedDrivesFromEnv(&errors);
  ::unsetenv("QUILLON_EMULATED_DRIVES");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0]->Description().mediaClass, MEDIA_DVD);
  EXPECT_EQ(drives[1]->Layout(), ImageLayout::Plain);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("missing.img"), std::string::npos);
}

// The identification commands: their answers, the allocation-length rule, forced sense and a
// missing medium.
TEST_F(EmulatedDriveTest, AnswersTheIdentificationCommands) {
  // Capacity and track lengths are described independently of the 40-sector image: 30 blocks are
  // reported, and track 2 claims LBAs 100 to 1099. That works because the commands below report
  // the description and do not read those sectors.
  auto drive = Drive(fixture::DriveDescription(m_dir + "/plain.iso")
                         .MediaClass("dvd")
                         .Inquiry("ACME", "DVD-RW DRIVE", "2.10")
                         .Profiles(0x1A, {0x1B, 0x1A, 0x10})
                         .Disc(1, 1, true)
                         .Capacity(30)
                         .Session({fixture::DiscTrack(0, 40)})
                         .Session({fixture::DiscTrack(100, 1000).NextWritable(120).LastRecorded(119)}));
  ASSERT_TRUE(drive);
  InquiryData inquiry;
  ASSERT_TRUE(Inquiry(*drive, inquiry).IsGood());
  EXPECT_EQ(inquiry.peripheralType, 5);
  // INQUIRY text has fixed widths of 8, 16 and 4 characters padded with spaces, and the padding is
  // kept: "ACME" comes back with four spaces.
  EXPECT_EQ(inquiry.vendor, "ACME    ");
  EXPECT_EQ(inquiry.product, "DVD-RW DRIVE    ");
  EXPECT_EQ(inquiry.revision, "2.10");

  Configuration config;
  ASSERT_TRUE(GetConfiguration(*drive, config).IsGood());
  EXPECT_EQ(config.currentProfile, 0x1A);
  EXPECT_EQ(config.profiles, (std::vector<uint16_t>{0x1B, 0x1A, 0x10}));

  Capacity capacity;
  ASSERT_TRUE(ReadCapacity(*drive, capacity).IsGood());
  // READ CAPACITY answers with the last address and not a count, so 30 blocks give 29.
  EXPECT_EQ(capacity.lastLba, 29u);
  EXPECT_EQ(capacity.blockLength, 2048u);

  DiscInformation disc;
  ASSERT_TRUE(ReadDiscInformation(*drive, disc).IsGood());
  EXPECT_EQ(disc.discStatus, 1);
  EXPECT_EQ(disc.lastSessionState, 1);
  EXPECT_TRUE(disc.erasable);
  EXPECT_EQ(disc.sessionCount, 2);
  EXPECT_EQ(disc.firstTrackLastSession, 2);
  EXPECT_EQ(disc.lastTrackLastSession, 2);

  TrackInformation track;
  // The same track is reached by session number here and by address below, where LBA 150 falls
  // inside 100 to 1099. Track 3 lies between them as a number the disc does not have.
  ASSERT_TRUE(ReadTrackInformation(*drive, kTrackAddressSession, 2, track).IsGood());
  EXPECT_EQ(track.trackNumber, 2);
  EXPECT_EQ(track.sessionNumber, 2);
  EXPECT_EQ(track.trackStart, 100u);
  EXPECT_EQ(track.trackSize, 1000u);
  EXPECT_TRUE(track.nextWritableValid);
  EXPECT_TRUE(track.lastRecordedValid);
  EXPECT_EQ(track.nextWritable, 120u);
  EXPECT_EQ(track.lastRecorded, 119u);
  EXPECT_EQ(track.trackMode, 4);
  EXPECT_EQ(track.dataMode, 1);
  EXPECT_FALSE(ReadTrackInformation(*drive, kTrackAddressTrack, 3, track).IsGood());
  ASSERT_TRUE(ReadTrackInformation(*drive, kTrackAddressLba, 150, track).IsGood());
  EXPECT_EQ(track.trackNumber, 2);

  // The last session is incomplete: the table of contents holds the first one only.
  Toc toc;
  ASSERT_TRUE(ReadToc(*drive, toc).IsGood());
  EXPECT_EQ(toc.firstTrack, 1);
  EXPECT_EQ(toc.lastTrack, 1);
  ASSERT_EQ(toc.tracks.size(), 1u);
  EXPECT_TRUE(toc.tracks[0].IsData());
  // The lead-out follows the one listed track: start 0 plus 40 sectors.
  EXPECT_EQ(toc.leadOutLba, 40u);
  SessionToc sessions;
  ASSERT_TRUE(ReadTocSessionInfo(*drive, sessions).IsGood());
  EXPECT_EQ(sessions.lastSession, 1);
  EXPECT_EQ(sessions.firstTrackOfLastSession, 1);
  FullToc full;
  ASSERT_TRUE(ReadFullToc(*drive, full).IsGood());
  ASSERT_EQ(full.entries.size(), 4u);  // A0, A1, A2 and track 1
  EXPECT_EQ(full.entries[2].point, 0xA2);
  EXPECT_EQ(full.entries[2].pframe, 40 + 150 - 75 * 2);  // 00:02:40 is LBA 40
  std::vector<uint8_t> text;
  EXPECT_FALSE(ReadTocCdText(*drive, 0, text).IsGood());  // no CD-Text described

  // Set and then cleared, so the drive is shown to follow the command both ways.
  ASSERT_TRUE(PreventAllowMediumRemoval(*drive, true).IsGood());
  EXPECT_TRUE(drive->RemovalPrevented());
  ASSERT_TRUE(PreventAllowMediumRemoval(*drive, false).IsGood());
  EXPECT_FALSE(drive->RemovalPrevented());

  // Allocation lengths: fewer bytes than the answer are cut, the length field stays whole; an
  // answer longer than the buffer given overruns the transfer.
  struct Case {
    const char* name;
    Cdb cdb;
    uint32_t buffer;
    int transportError;
    uint64_t transferred;
  };
  // GET CONFIGURATION appears twice to separate the two limits: an allocation length of 8 trims
  // the answer to 8 bytes and succeeds, while 0x0A00 lets the whole answer through to a buffer of
  // 10 and fails. An allocation length of 0 is a success that transfers nothing.
  const std::vector<Case> cases = {
      {"INQUIRY cut", InquiryCdb(5), 5, 0, 5},
      {"INQUIRY whole", InquiryCdb(255), 255, 0, 36},
      {"GET CONFIGURATION header only", GetConfigurationCdb(0, 0, 8), 8, 0, 8},
      {"GET CONFIGURATION into a short buffer", GetConfigurationCdb(0, 0, 0x0A00), 10, EOVERFLOW, 0},
      {"READ DISC INFORMATION of 0", ReadDiscInformationCdb(0), 0, 0, 0},
      {"READ TOC header", ReadTocCdb(0, false, 0, 4), 4, 0, 4},
      {"READ TRACK INFORMATION into a short buffer", ReadTrackInformationCdb(1, 1, 0x0A00), 35, EOVERFLOW, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer(std::max<uint32_t>(c.buffer, 1));
    const MmcResult r = drive->Execute(c.cdb, buffer.data(), c.buffer);
    EXPECT_EQ(r.transportError, c.transportError);
    if (!c.transportError) {
      EXPECT_EQ(r.transferred, c.transferred);
    }
  }
  Bytes head(8);
  ASSERT_TRUE(drive->Execute(GetConfigurationCdb(0, 0, 8), head.data(), 8).IsGood());
  // The sum is 4 + 16 + 12 = 32: the length counts what follows its own four bytes, so the full
  // answer is 36 bytes although only 8 were asked for.
  EXPECT_EQ(head[3], 4 + (4 + 4 * 3) + 12);  // the rest of the header, the Profile List and Core features

  auto forced = Drive(fixture::DriveDescription(m_dir + "/plain.iso").ForceSense(kOpReadDiscInformation, 3, 0x11, 5));
  // The forced sense replaces an answer the drive would otherwise give, so callers' error paths
  // can be driven without a damaged image.
  const MmcResult r = ReadDiscInformation(*forced, disc);
  EXPECT_EQ(r.senseKey, 3);
  EXPECT_EQ(r.asc, 0x11);
  EXPECT_EQ(r.ascq, 5);

  auto empty = Drive(fixture::DriveDescription(m_dir + "/plain.iso").NoMedium());
  // The braces run all four commands, from left to right, before the first result is checked.
  for (MmcResult res : {ReadCapacity(*empty, capacity), ReadToc(*empty, toc), ReadDiscInformation(*empty, disc),
                        empty->Read10(0, 1, head.data())}) {
    EXPECT_EQ(res.senseKey, kSenseNotReady);
    EXPECT_EQ(res.asc, 0x3A);
  }
  // INQUIRY and GET CONFIGURATION describe the drive itself and so succeed with no medium; a
  // current profile of 0 is how the empty tray shows.
  EXPECT_TRUE(Inquiry(*empty, inquiry).IsGood());
  ASSERT_TRUE(GetConfiguration(*empty, config).IsGood());
  EXPECT_EQ(config.currentProfile, 0);
}

// Audio tracks of a described disc answer as audio whatever the image holds; READ(10) refuses
// them.
TEST_F(EmulatedDriveTest, AudioTracksOfADescribedDisc) {
  auto drive = Drive(fixture::DriveDescription(m_dir + "/plain.iso")
                         .Session({fixture::DiscTrack(0, 20), fixture::DiscTrack(20, 20, "audio")}));
  Bytes raw(2352);
  // LBA 25 lies in the audio track, 20 to 39, and is read as CD-DA. LBA 5 lies in the data track,
  // so the same request is refused there.
  EXPECT_TRUE(drive->ReadCd(25, 1, kReadCdCdDa, kReadCdRawSector, 2352, raw.data()).IsGood());
  EXPECT_FALSE(drive->ReadCd(5, 1, kReadCdCdDa, kReadCdRawSector, 2352, raw.data()).IsGood());
  Bytes block(2048);
  EXPECT_EQ(drive->Read10(25, 1, block.data()).asc, 0x64);
  // LBA 19 is the last data sector, so this pins the border from the data side.
  EXPECT_TRUE(drive->Read10(19, 1, block.data()).IsGood());
  EXPECT_EQ(drive->ReadPlain(18 * 2048, block.data(), 2048), 2048);
  Bytes two(3 * 2048);
  // Asked for sectors 18, 19 and 20, the plain read returns the first two, handling an audio
  // sector as it handles a bad one.
  EXPECT_EQ(drive->ReadPlain(18 * 2048, two.data(), two.size()), 2 * 2048);  // stops at the audio
  Toc toc;
  ASSERT_TRUE(ReadToc(*drive, toc).IsGood());
  ASSERT_EQ(toc.tracks.size(), 2u);
  EXPECT_FALSE(toc.tracks[1].IsData());
  EXPECT_EQ(toc.tracks[1].startLba, 20u);
}

TEST_F(EmulatedDriveTest, NewDescriptionKeysAreChecked) {
  // Several rows sit just past a limit: 300 and 256 do not fit in a byte, a status of 4 does not
  // fit in its two bits, and a track from 4294967295 with length 2 ends beyond 32 bits. "0x4G" is
  // not a hex number, and a forced sense needs three values where [5, 36] gives two.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"image\": \"plain.iso\", \"inquiry\": [1]}", "\"inquiry\""},
      {"{\"image\": \"plain.iso\", \"modePage2A\": [42, 300, 0, 0]}", "\"modePage2A\""},
      {"{\"image\": \"plain.iso\", \"profiles\": {\"current\": -1}}", "\"current\""},
      {"{\"image\": \"plain.iso\", \"disc\": {\"status\": 4}}", "\"status\""},
      {"{\"image\": \"plain.iso\", \"sessions\": [{\"tracks\": [{\"start\": 4294967295, \"length\": 2}]}]}", "track ends"},
      {"{\"image\": \"plain.iso\", \"sessions\": [{\"tracks\": [{\"kind\": \"video\"}]}]}", "\"kind\""},
      {"{\"image\": \"plain.iso\", \"cdText\": [\"00ff\"]}", "\"cdText\""},
      {"{\"image\": \"plain.iso\", \"forcedSense\": {\"0x4G\": [5, 36, 0]}}", "\"forcedSense\""},
      {"{\"image\": \"plain.iso\", \"forcedSense\": {\"0x46\": [5, 36]}}", "\"forcedSense\""},
      {"{\"image\": \"plain.iso\", \"busType\": 256}", "\"busType\""},
  };
  for (const auto& [json, mention] : cases) {
    SCOPED_TRACE(json);
    fixture::WriteFileText(m_dir + "/bad.json", json);
    std::string error;
    EXPECT_FALSE(EmulatedDrive::FromJsonFile(m_dir + "/bad.json", &error));
    EXPECT_NE(error.find(mention), std::string::npos) << error;
  }
}

// The program's own image files stand for the disc they were made from: its records become the
// description and only the sector data is the medium.
TEST_F(EmulatedDriveTest, OwnImageFilesBecomeDescriptions) {
  fixture::MakeFolder(m_dir + "/src", {{"a.txt", "own image\n"}});
  const fixture::IsoSession session = fixture::MakeIso(m_dir + "/src", m_dir + "/own.iso");
  // The file is built in three steps: an ISO, the same sectors in raw form, and then that raw data
  // wrapped together with the drive record.
  fixture::WrapRawCdFile(m_dir + "/own.iso", m_dir + "/own.raw", {});
  DriveInfo record = fixture::DataDiscDrive({session}, MEDIA_CD, MODE_1);
  SetText(record.mediaName, "CD-R");
  fixture::WrapOwnImage(m_dir + "/own.raw", m_dir + "/own.img", record);

  std::string error;
  auto drive = OpenImageAsDrive(m_dir + "/own.img", &error);
  ASSERT_TRUE(drive) << error;
  EXPECT_EQ(drive->Layout(), ImageLayout::Raw);
  // The records stored with the sectors must not count as medium, so the drive ends where the ISO
  // ended.
  EXPECT_EQ(drive->SectorCount(), session.lengthSectors);
  ASSERT_EQ(drive->Sessions().size(), 1u);
  EXPECT_EQ(drive->Sessions()[0].tracks[0].length, session.lengthSectors);
  Bytes raw(2352);
  // The first address past the end: if the records were taken for sector data, this read could
  // succeed.
  EXPECT_FALSE(drive->ReadCd(session.lengthSectors, 1, kReadCdAnyType, kReadCdRawSector, 2352, raw.data()).IsGood());

  OpticalDeviceEntry entry;
  entry.devicePath = drive->DevicePath();
  // The entry carries the open drive along, so AddOpticalDrive identifies it by the same commands
  // it would send to a real device.
  entry.emulated = drive;
  DriveList list;
  ASSERT_EQ(AddOpticalDrive(0, {entry}, list), 1);
  const DriveInfo& d = list.drives.back();
  // "CD-R" was set only in the record above, so finding it here shows that the record reached
  // identification.
  EXPECT_EQ(GetTextUtf8(d.mediaName), "CD-R");
  EXPECT_EQ(d.sizeSectors, session.lengthSectors);
  ASSERT_EQ(d.sessionList.size(), 1u);
  EXPECT_EQ(GetTextUtf8(d.sessionList[0].fileSystemName), "ISO 9660");
  EXPECT_EQ(GetTextUtf8(d.sessionList[0].volumeLabel), "QUILLON_TEST");

  // A plain image is no such file.
  EmulatedDriveDescription description;
  EXPECT_FALSE(DescriptionFromOwnImage(m_dir + "/own.iso", description, &error));
}

TEST(MmcCommandParsing, AnswersAreReadWithinTheirLengths) {
  // Disc information with the high bytes of its counts (MMC-6 bytes 9-11).
  Bytes disc(34, 0);
  disc[2] = 0x1E;  // erasable, last session complete, disc finalised
  // Byte 9 is the high half of the session count and byte 4 the low half: 0x01 and 0x02 make
  // 0x102, or 258. Bytes 11 and 6 make the last track 0x12C, or 300, in the same way.
  disc[4] = 0x02, disc[9] = 0x01;
  disc[6] = 0x2C, disc[11] = 0x01;
  DiscInformation di;
  ASSERT_TRUE(ParseDiscInformation(disc.data(), disc.size(), di));
  EXPECT_EQ(di.sessionCount, 0x102);
  EXPECT_EQ(di.lastTrackLastSession, 0x12C);
  EXPECT_EQ(di.discStatus, 2);
  // 0x1E is 0001 1110 in binary: the lowest two bits give the disc status 2, the next two the
  // session state 3, and bit 4 says erasable.
  EXPECT_EQ(di.lastSessionState, 3);
  EXPECT_TRUE(di.erasable);
  // Seven bytes end at index 6, so byte 9 is out of reach. The same object is filled again, so the
  // high half of the earlier 258 must not linger.
  ASSERT_TRUE(ParseDiscInformation(disc.data(), 7, di));  // a short answer: no high bytes
  EXPECT_EQ(di.sessionCount, 2);

  // A profile list that claims more than was delivered keeps what was.
  Bytes config = {0, 0, 0, 100, 0, 0, 0x00, 0x1A, 0x00, 0x00, 0x03, 40, 0x00, 0x1A, 1, 0, 0x00, 0x1B, 0, 0};
  Configuration c;
  // The header claims 104 bytes and the list 40, but 20 bytes are there. After 8 of header and 4
  // of feature header, two profiles of 4 bytes remain.
  ASSERT_TRUE(ParseConfiguration(config.data(), config.size(), c));
  EXPECT_EQ(c.profiles, (std::vector<uint16_t>{0x1A, 0x1B}));
  // A feature of another code first is stepped over.
  Bytes other = {0, 0, 0, 20, 0, 0, 0x00, 0x10, 0x00, 0x01, 0x0B, 4, 0, 0, 0, 2, 0x00, 0x00, 0x03, 4, 0x00, 0x10, 1, 0};
  // The first feature takes its 4 header bytes and the 4 more that it declares, so the Profile
  // List is found at 8 + 8 = 16.
  ASSERT_TRUE(ParseConfiguration(other.data(), other.size(), c));
  EXPECT_EQ(c.profiles, (std::vector<uint16_t>{0x10}));

  // Mode sense: the page after 8 bytes of block descriptor; a wrong page is refused.
  Bytes mode(4 + 8 + 20, 0);
  // The length byte does not count itself: 31 for an answer of 32 bytes.
  mode[0] = static_cast<uint8_t>(mode.size() - 1);
  // The page starts after the 4 header bytes and this many bytes of descriptors, at index 12.
  mode[3] = 8;
  mode[12] = 0x2A;
  mode[13] = 18;
  mode[14] = 0x3B;
  mode[15] = 0x10;
  CapabilitiesPage page;
  ASSERT_TRUE(ParseModeSenseCapabilities(mode.data(), mode.size(), page));
  EXPECT_EQ(page.readBits, 0x3B);
  EXPECT_EQ(page.writeBits, 0x10);
  mode[12] = 0x0E;
  EXPECT_FALSE(ParseModeSenseCapabilities(mode.data(), mode.size(), page));
  // The page would now begin at 4 + 200 = 204, far behind the 32 bytes delivered, so this offset
  // has to be checked before the page is read.
  mode[3] = 200;  // descriptors past the answer
  EXPECT_FALSE(ParseModeSenseCapabilities(mode.data(), mode.size(), page));

  // TOC entries stop at the delivered bytes; the lead-out is kept apart.
  Bytes toc = {0, 26, 1, 2, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x10, 2, 0, 0, 0, 1, 0, 0, 0x10, 0xAA, 0, 0, 0, 2, 0};
  Toc t;
  // Entries of 8 bytes follow a header of 4. The low half of an entry's second byte tells data (4)
  // from audio (0), and track number 0xAA marks the lead-out. Addresses are big-endian: 1, 0 at
  // the end of the second entry is 256.
  ASSERT_TRUE(ParseToc(toc.data(), toc.size(), t));
  ASSERT_EQ(t.tracks.size(), 2u);
  EXPECT_TRUE(t.tracks[0].IsData());
  EXPECT_FALSE(t.tracks[1].IsData());
  EXPECT_EQ(t.tracks[1].startLba, 256u);
  EXPECT_TRUE(t.hasLeadOut);
  EXPECT_EQ(t.leadOutLba, 512u);
  // Twelve bytes hold the header and one entry. The table from the call before is reused, so the
  // earlier lead-out has to be cleared.
  ASSERT_TRUE(ParseToc(toc.data(), 12, t));
  EXPECT_EQ(t.tracks.size(), 1u);
  EXPECT_FALSE(t.hasLeadOut);
}

TEST(MmcResultTest, SenseDataAndVerdicts) {
  struct Case {
    const char* name;
    Bytes sense;
    uint8_t key, asc, ascq;
  };
  // The fixed format has the key in byte 2 and the codes in bytes 12 and 13, while the descriptor
  // format has them in bytes 1 to 3. In 0xF1 the top bit is a flag and not part of the format,
  // which is 0x71. Input that is too short or of another format leaves all three values at 0.
  const std::vector<Case> cases = {
      {"fixed format", {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x05}, 3, 0x11, 0x05},
      {"fixed format, deferred", {0xF1, 0, 0x04, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x44, 0x00}, 4, 0x44, 0},
      {"descriptor format", {0x72, 0x05, 0x24, 0x00}, 5, 0x24, 0},
      {"too short", {0x72, 0x05}, 0, 0, 0},
      {"unknown format", {0x00, 0x05, 0x24, 0x00}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MmcResult r;
    ParseSenseData(c.sense.data(), c.sense.size(), r);
    EXPECT_EQ(r.senseKey, c.key);
    EXPECT_EQ(r.asc, c.asc);
    EXPECT_EQ(r.ascq, c.ascq);
  }
  MmcResult recovered;
  recovered.senseKey = kSenseRecoveredError;
  // A recovered error still delivered its data, so it counts as good although a sense key is set.
  EXPECT_TRUE(recovered.IsGood());
  MmcResult notReady = MmcResult::CheckCondition(kSenseNotReady, 0x3A, 0);
  EXPECT_FALSE(notReady.IsGood());
  EXPECT_FALSE(notReady.IsIoDeviceError());
  // Hardware errors join medium errors as device I/O errors, while a drive that is not ready does
  // not.
  EXPECT_TRUE(MmcResult::CheckCondition(kSenseHardwareError, 0x44, 0).IsIoDeviceError());
  // A GOOD status byte that never came back from the device is not good.
  EXPECT_FALSE(MmcResult::TransportFailure(ETIMEDOUT).IsGood());
}

TEST(SgIoDeviceTest, OpenFailsCleanlyAndReadsItsTransferLimit) {
  const std::string dir = fixture::MakeTempDir("sgio");
  std::string error;
  EXPECT_FALSE(SgIoDevice::Open(dir + "/sr9", &error));
  EXPECT_NE(error.find("sr9"), std::string::npos);
  // This path exists and can be opened as a file, so the refusal has to come from its not being a
  // drive.
  fixture::WriteFileText(dir + "/file", "not a drive");
  EXPECT_FALSE(SgIoDevice::Open(dir + "/file", &error));

  // The folder stands in for the system's device tree, so the limit can be read without any drive
  // in the machine.
  std::filesystem::create_directories(dir + "/class/block/sr0/queue");
  std::filesystem::create_directories(dir + "/class/block/sr1/queue");
  fixture::WriteFileText(dir + "/class/block/sr0/queue/max_hw_sectors_kb", "120\n");
  fixture::WriteFileText(dir + "/class/block/sr1/queue/max_hw_sectors_kb", "lots\n");
  // The file gives kilobytes and the result is bytes: 120 * 1024 = 122880.
  EXPECT_EQ(ReadMaxTransferBytes("sr0", dir), 120u * 1024);
  // Text that is no number, a missing file and a name with a path in it lead to the default limit,
  // so a caller gets a usable value without handling an error.
  EXPECT_EQ(ReadMaxTransferBytes("sr1", dir), SgIoDevice::kDefaultMaxTransferBytes);
  EXPECT_EQ(ReadMaxTransferBytes("sr2", dir), SgIoDevice::kDefaultMaxTransferBytes);
  EXPECT_EQ(ReadMaxTransferBytes("../sr0", dir), SgIoDevice::kDefaultMaxTransferBytes);
}

}  // namespace
