// The emulated MMC drive, the MMC result helpers and the SG_IO device's clean failures.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/RawCd.h"
#include "fixtures/TestPaths.h"
#include "platform/EmulatedDrive.h"
#include "platform/SgIoDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kImageSectors = 40;

class EmulatedDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fixture::MakeTempDir("emulated");
    m_plain = fixture::PatternBytes(kImageSectors * 2048, 11);
    fixture::WriteFileBytes(m_dir + "/plain.iso", m_plain);
  }
  std::shared_ptr<EmulatedDrive> Drive(const fixture::DriveDescription& d) {
    std::string error;
    auto drive = EmulatedDrive::FromJsonFile(d.WriteTo(m_dir + "/d.json"), &error);
    EXPECT_TRUE(drive) << error;
    return drive;
  }
  Bytes PlainSector(uint32_t lba) const {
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
  const std::vector<Case> cases = {
      {0, fixture::RawForm::Mode1, 0x00, 0x02, 0x00},
      {16, fixture::RawForm::Mode2Form1, 0x00, 0x02, 0x16},
      {4500, fixture::RawForm::Mode2Form2, 0x01, 0x02, 0x00},
      {333000, fixture::RawForm::Mode1, 0x74, 0x02, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lba);
    const bool form2 = c.form == fixture::RawForm::Mode2Form2;
    const Bytes data = fixture::PatternBytes(form2 ? 2324 : 2048, c.lba);
    Bytes ours(2352), theirs(2352);
    SynthesiseRawSector(c.lba, c.form == fixture::RawForm::Mode1 ? 1 : 2, form2, data.data(), data.size(),
                        ours.data());
    fixture::MakeRawSector(c.lba, c.form, data.data(), data.size(), theirs.data());
    EXPECT_EQ(ours, theirs);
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
  int transportError;
  uint8_t status, key, asc, ascq;
  uint64_t transferred;
};

Cdb WithByte(Cdb cdb, size_t at, uint8_t value) {
  cdb[at] = value;
  return cdb;
}

TEST_F(EmulatedDriveTest, AnswersCommandsLikeADrive) {
  auto none = [](fixture::DriveDescription&) {};
  const Cdb read10 = MmcDevice::Read10Cdb(2, 3);
  const Cdb readCd = MmcDevice::ReadCdCdb(2, 3, kReadCdAnyType, kReadCdRawSector);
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
    Bytes buffer(std::max<uint32_t>(c.dataIn, 1));
    const MmcResult r = drive->Execute(c.cdb, buffer.data(), c.dataIn);
    EXPECT_EQ(r.transportError, c.transportError);
    if (c.transportError) {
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
    EXPECT_EQ(r.IsIoDeviceError(), c.key == 3);
    ASSERT_EQ(drive->CommandLog().size(), 1u);
    EXPECT_EQ(drive->CommandLog()[0].cdb.bytes, c.cdb.bytes);
  }
}

TEST_F(EmulatedDriveTest, DeliversTheMediumsBytes) {
  // A plain image in Mode 2: READ(10) gives the image bytes, READ CD wraps them.
  auto drive = Drive(fixture::DriveDescription(m_dir + "/plain.iso").Mode(2).Form2(6, 6));
  Bytes block(2 * 2048);
  ASSERT_TRUE(drive->Read10(4, 2, block.data()).IsGood());
  EXPECT_EQ(Bytes(block.begin() + 2048, block.end()), PlainSector(5));
  Bytes raw(2 * 2352);
  ASSERT_TRUE(drive->ReadCd(5, 2, kReadCdAnyType, kReadCdRawSector, 2352, raw.data()).IsGood());
  EXPECT_EQ(raw[15], 2);
  EXPECT_EQ(raw[18], 0x08);
  EXPECT_EQ(raw[2352 + 18], 0x20);
  EXPECT_EQ(Bytes(raw.begin() + 24, raw.begin() + 24 + 2048), PlainSector(5));

  // A raw image: detected by its sync pattern; READ(10) takes the user data at 16 or 24.
  const std::vector<fixture::RawRun> runs = {{fixture::RawForm::Mode1, 4}, {fixture::RawForm::Mode2Form1, 0}};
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
  EXPECT_EQ(raw, Bytes(rawImage.begin() + 3 * 2352, rawImage.begin() + 5 * 2352));
  EXPECT_EQ(drive->DevicePath(), "emulated:" + m_dir + "/d.json");
}

TEST_F(EmulatedDriveTest, PlainReadsStopAtTheEndOrABadSector) {
  auto drive = Drive(fixture::DriveDescription(m_dir + "/plain.iso").Bad(10));
  Bytes buffer(4 * 2048);
  EXPECT_EQ(drive->ReadPlain(6 * 2048, buffer.data(), buffer.size()), 4 * 2048);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2048), PlainSector(6));
  EXPECT_EQ(drive->ReadPlain(8 * 2048, buffer.data(), buffer.size()), 2 * 2048);  // bad 10
  EXPECT_EQ(drive->ReadPlain(10 * 2048, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(drive->ReadPlain((kImageSectors - 1) * 2048, buffer.data(), buffer.size()), 2048);
  EXPECT_EQ(drive->ReadPlain(kImageSectors * 2048, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(drive->ReadPlain(100, buffer.data(), 2048), -1);  // not on a block boundary
  EXPECT_EQ(drive->PlainReadLog().size(), 6u);
}

TEST_F(EmulatedDriveTest, DescriptionsAreCheckedWhole) {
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
    fixture::WriteFileText(m_dir + "/bad.json", json);
    std::string error;
    EXPECT_FALSE(EmulatedDrive::FromJsonFile(m_dir + "/bad.json", &error));
    EXPECT_NE(error.find(mention), std::string::npos) << error;
  }
  // A relative image path is taken from the description's folder; unknown keys are ignored.
  fixture::WriteFileText(m_dir + "/ok.json", "{\"image\": \"plain.iso\", \"inquiry\": {\"vendor\": \"X\"}}");
  EXPECT_TRUE(EmulatedDrive::FromJsonFile(m_dir + "/ok.json"));
}

TEST_F(EmulatedDriveTest, DrivesComeOnlyFromTheEnvironmentList) {
  ::unsetenv("QUILLON_EMULATED_DRIVES");
  EXPECT_TRUE(OpenEmulatedDrivesFromEnv().empty());
  const std::string json = fixture::DriveDescription("plain.iso").MediaClass("dvd").WriteTo(m_dir + "/dvd.json");
  const std::string list = json + ":" + m_dir + "/plain.iso::" + m_dir + "/missing.img";
  ::setenv("QUILLON_EMULATED_DRIVES", list.c_str(), 1);
  std::vector<std::string> errors;
  const auto drives = OpenEmulatedDrivesFromEnv(&errors);
  ::unsetenv("QUILLON_EMULATED_DRIVES");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0]->Description().mediaClass, MEDIA_DVD);
  EXPECT_EQ(drives[1]->Layout(), ImageLayout::Plain);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("missing.img"), std::string::npos);
}

TEST(MmcResultTest, SenseDataAndVerdicts) {
  struct Case {
    const char* name;
    Bytes sense;
    uint8_t key, asc, ascq;
  };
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
  EXPECT_TRUE(recovered.IsGood());
  MmcResult notReady = MmcResult::CheckCondition(kSenseNotReady, 0x3A, 0);
  EXPECT_FALSE(notReady.IsGood());
  EXPECT_FALSE(notReady.IsIoDeviceError());
  EXPECT_TRUE(MmcResult::CheckCondition(kSenseHardwareError, 0x44, 0).IsIoDeviceError());
  // A GOOD status byte that never came back from the device is not good.
  EXPECT_FALSE(MmcResult::TransportFailure(ETIMEDOUT).IsGood());
}

TEST(SgIoDeviceTest, OpenFailsCleanlyAndReadsItsTransferLimit) {
  const std::string dir = fixture::MakeTempDir("sgio");
  std::string error;
  EXPECT_FALSE(SgIoDevice::Open(dir + "/sr9", &error));
  EXPECT_NE(error.find("sr9"), std::string::npos);
  fixture::WriteFileText(dir + "/file", "not a drive");
  EXPECT_FALSE(SgIoDevice::Open(dir + "/file", &error));

  std::filesystem::create_directories(dir + "/class/block/sr0/queue");
  std::filesystem::create_directories(dir + "/class/block/sr1/queue");
  fixture::WriteFileText(dir + "/class/block/sr0/queue/max_hw_sectors_kb", "120\n");
  fixture::WriteFileText(dir + "/class/block/sr1/queue/max_hw_sectors_kb", "lots\n");
  EXPECT_EQ(ReadMaxTransferBytes("sr0", dir), 120u * 1024);
  EXPECT_EQ(ReadMaxTransferBytes("sr1", dir), SgIoDevice::kDefaultMaxTransferBytes);
  EXPECT_EQ(ReadMaxTransferBytes("sr2", dir), SgIoDevice::kDefaultMaxTransferBytes);
  EXPECT_EQ(ReadMaxTransferBytes("../sr0", dir), SgIoDevice::kDefaultMaxTransferBytes);
}

}  // namespace
