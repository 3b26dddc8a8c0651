// Sector reading against the emulated drive and against image files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/Fragments.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorReading.h"
#include "disc/SectorSource.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/RawCd.h"
#include "fixtures/TestPaths.h"
#include "platform/EmulatedDrive.h"
#include "results/FoundEntry.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSectors = 64;
// Bytes kept behind each read buffer; a read that writes too far changes them, and
// ExpectGuardIntact reports the place.
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Plain sector `lba` of the test image.
Bytes Plain(const Bytes& image, uint64_t lba) {
  return Bytes(image.begin() + lba * 2048, image.begin() + (lba + 1) * 2048);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Fill(size_t n, uint8_t value = 0) { return Bytes(n, value); }

// The file must exist already and is not truncated, so everything outside the written range stays
// as it was. A failed assertion leaves just this helper; the calling test runs on.
void WriteAt(const std::string& path, uint64_t offset, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Setting the length without writing leaves a hole that reads as zeros, so files of more than 4
// GiB take hardly any disk space. Earlier content of the path is discarded.
void MakeSparse(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Records what a scan reports.
struct RecordingSink : ScanSink {
  std::vector<std::string> statuses, log;
  std::vector<bool> stopStates;
  // The value -1 means that nothing was reported, which keeps it apart from a reported 0.
  int64_t rangeHigh = -1, position = -1;
  void SetProgressRange(int64_t, int64_t high) override { rangeHigh = high; }
  void SetProgressPosition(int64_t p) override { position = p; }
  void SetProgressStep(int64_t) override {}
  void StepProgress() override {}
  void SetStatusText(const std::string& t) override { statuses.push_back(t); }
  void EnableStop(bool e) override { stopStates.push_back(e); }
  void AddLogLine(const std::string& t, bool) override { log.push_back(t); }
};

// A drive that refuses READ(10) with ILLEGAL REQUEST, as some drives do for some media: the
// Mode 1 reads then fall back to plain reads.
class Read10Refused : public MmcDevice {
 public:
  explicit Read10Refused(std::shared_ptr<EmulatedDrive> inner) : m_inner(std::move(inner)) {}
  MmcResult Execute(const Cdb& cdb, uint8_t* data, uint32_t length) override {
    // READ(10) is answered here and does not reach the inner drive, so it is missing from that
    // drive's command log. Other commands, such as READ CD, pass through.
    if (cdb.Opcode() == kOpRead10) return MmcResult::CheckCondition(kSenseIllegalRequest, 0x24, 0);
    return m_inner->Execute(cdb, data, length);
  }
  // Forwarded to the inner drive, whose plain read log then shows the offset and length of the
  // fallback.
  int64_t ReadPlain(uint64_t offset, uint8_t* buffer, size_t length) override {
    return m_inner->ReadPlain(offset, buffer, length);
  }
  std::string DevicePath() const override { return m_inner->DevicePath(); }
  uint32_t MaxTransferBytes() const override { return m_inner->MaxTransferBytes(); }

 private:
  std::shared_ptr<EmulatedDrive> m_inner;
};

// The images are made once for the whole suite and shared; the session is made afresh for each
// test. A test calls UseDrive and then DriveSource, or ImageSource alone, and reads through the
// source it gets back.
class SectorReading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new std::string(fixture::MakeTempDir("sector-reading"));
    s_plain = new Bytes(fixture::PatternBytes(kSectors * 2048, 7));
    fixture::WriteFileBytes(Dir() + "/plain.iso", *s_plain);
    // Sectors 0-7 Mode 1, 8-15 Mode 2 Form 1, 16-23 Mode 2 Form 2, the rest Mode 1.
    const std::vector<fixture::RawRun> runs = {{fixture::RawForm::Mode1, 8},
                                               {fixture::RawForm::Mode2Form1, 8},
                                               {fixture::RawForm::Mode2Form2, 8},
                                               {fixture::RawForm::Mode1, 0}};
    // Wraps the same 64 plain sectors into 2,352-byte ones, so the user data of raw sector n can
    // be compared with plain sector n in all tests.
    s_raw = new Bytes(fixture::WrapRawCd(*s_plain, runs));
    fixture::WriteFileBytes(Dir() + "/raw.img", *s_raw);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(*s_dir, ec);  // the sparse 4 GiB files too
    delete s_dir;
    delete s_plain;
    delete s_raw;
  }
  static const std::string& Dir() { return *s_dir; }
  static const Bytes& P() { return *s_plain; }
  static const Bytes& Raw() { return *s_raw; }

  // Each test has a scan session of its own whose selected drive is a CD of kSectors sectors.
  void SetUp() override {
    m_session.m_pDriveList = std::make_unique<DriveList>();
    InitDriveList(*m_session.m_pDriveList);
    // Points into the session's drive list and is valid as long as that list is. Tests change the
    // record through it before they make a source.
    m_drive = &m_session.m_pDriveList->drives.emplace_back();
    m_drive->mediaClass = MEDIA_CD;
    m_drive->sizeSectors = kSectors;
    m_session.m_pDriveList->selectedDrive = m_drive;
    m_session.m_nScanKind = SCAN_FILESYSTEM;
  }
  // Closes the source and deletes a cooked copy a test left behind.
  void TearDown() override { ReleaseScan(m_session); }

  // Opens the emulated drive of `description` as the session's open drive (m_hSource).
  std::shared_ptr<EmulatedDrive> UseDrive(const fixture::DriveDescription& description) {
    std::string error;
    auto drive = EmulatedDrive::FromJsonFile(
        description.WriteTo(fixture::MakeTempDir("desc") + "/drive.json"), &error);
    // An assertion that returns is not possible in a function with a result, so a failure is noted
    // and a null pointer is returned; the test has to check it before use.
    EXPECT_TRUE(drive) << error;
    // The session and the test share the drive, so the test can read the command log while the
    // source sends commands through the session.
    m_session.m_hSource = drive;
    return drive;
  }

  // A scan of the open drive: the session's source is a DriveSectorSource over m_hSource.
  DriveSectorSource& DriveSource() {
    // A new context replaces the session's source, so a reference from an earlier call must not be
    // used afterwards. Call this after UseDrive to read from that drive.
    MakeScanContext(m_session, nullptr, nullptr, false);
    // The cast to a reference throws when the session holds another kind of source, which ends the
    // test instead of letting it read from the wrong place.
    return dynamic_cast<DriveSectorSource&>(*m_session.source);
  }
  // A scan of the image at `path`, which the selected drive stands for: the session's source is
  // an ImageSectorSource over it (a raw sweep when m_nScanKind is SCAN_RAW).
  ImageSectorSource& ImageSource(const std::string& path, ScanSink* sink = nullptr) {
    SetText(m_drive->imagePath, std::string_view(path));
    MakeScanContext(m_session, sink, nullptr, true);
    // The record's path field has a limited size. A temporary folder with a very long name would
    // be cut there, and this message tells that apart from a failure to read.
    EXPECT_EQ(Image().ImagePath(), path) << "the path does not fit the drive record";
    return Image();
  }
  ImageSectorSource& Image() { return dynamic_cast<ImageSectorSource&>(*m_session.source); }

  static Bytes Guarded(size_t n) {
    // The usable part is filled with 5Ah and not with zeros, so a failed read that forgot to clear
    // its run would be noticed. Three plain sectors take 6,144 bytes, and the guard makes the
    // vector 6,208 long.
    Bytes b(n + kGuard, kGuardByte);
    std::fill(b.begin(), b.begin() + static_cast<long>(n), 0x5A);  // stale bytes
    return b;
  }
  static void ExpectGuardIntact(const Bytes& b, size_t n) {
    for (size_t i = n; i < b.size(); ++i) ASSERT_EQ(b[i], kGuardByte) << "written past the buffer at " << i;
  }

  ScanSession m_session;
  DriveInfo* m_drive = nullptr;
  static std::string* s_dir;
  static Bytes* s_plain;
  static Bytes* s_raw;
};

std::string* SectorReading::s_dir = nullptr;
Bytes* SectorReading::s_plain = nullptr;
Bytes* SectorReading::s_raw = nullptr;

// --- drive reads --------------------------------------------------------------------------

struct DriveCase {
  const char* name;
  int descriptionMode;                 // mode byte the emulated drive synthesises
  // Ranges of Form 2 sectors; both ends belong to the range, so {6, 7} means two sectors.
  std::vector<std::pair<uint32_t, uint32_t>> form2;
  // Sector addresses on the disc, unlike failedSectors below, which counts from the start of the
  // read.
  std::vector<uint32_t> bad;
  // The class in the drive record, which can differ from callerClass, the one passed with the
  // read. The last row of the table uses this to show which of the two decides.
  MediaClass driveClass;
  SectorMode mode;
  MediaClass callerClass;
  uint32_t lba, count;
  bool ok;
  // The number of commands expected: either 1 for the whole run or one for each sector. The check
  // of the log distinguishes just these two forms.
  size_t commands;
  uint8_t opcode;
  std::vector<uint32_t> failedSectors; // indexes whose place must be zero
};

bool InForm2(const DriveCase& c, uint32_t lba) {
  for (auto [a, b] : c.form2)
    if (lba >= a && lba <= b) return true;
  return false;
}

// What sector `lba` gives in the caller's place of `slot` bytes.
Bytes ExpectedPlace(const DriveCase& c, const Bytes& plain, uint32_t lba, uint32_t slot) {
  // Works out the expected bytes from the plain image and the case alone. A Form 2 sector read as
  // Form 2 is 2,048 bytes of image data and 276 zeros; read as Form 1 it is cut back to 2,048. A
  // Form 1 sector in a Form 2 read is filled up with zeros to 2,324.
  Bytes data;
  if (c.driveClass == MEDIA_CD && c.mode == MODE_RAW) {
    data.resize(2352);
    const Bytes p = Plain(plain, lba);
    SynthesiseRawSector(lba, static_cast<uint8_t>(c.descriptionMode), InForm2(c, lba), p.data(), p.size(),
                        data.data());
  } else {
    data = Plain(plain, lba);
    if (c.driveClass == MEDIA_CD && c.descriptionMode == 2 && InForm2(c, lba)) data.resize(2324, 0);
  }
  data.resize(slot, 0);  // cut to the place, or the rest of the place zero
  return data;
}

TEST_F(SectorReading, DriveReadsPlaceEverySectorAndReportFailures) {
  // The rows meet on both sides of a limit: 50 sectors go in one command, 51 go in single ones.
  // This decides how far an error reaches. With 51 commands the bad sector 25 costs its own place
  // alone; with one command for sectors 5 to 9, the bad sector 7 costs all five.
  const std::vector<DriveCase> cases = {
      {"ten Form 1 sectors in one READ CD", 2, {}, {}, MEDIA_CD, MODE_2_FORM_1, MEDIA_CD, 5, 10, true, 1, kOpReadCd, {}},
      {"Form 2 sectors give 2,324-byte blocks", 2, {{0, 63}}, {}, MEDIA_CD, MODE_2_FORM_2, MEDIA_CD, 3, 4, true, 1, kOpReadCd, {}},
      {"raw sectors", 1, {}, {}, MEDIA_CD, MODE_RAW, MEDIA_CD, 0, 3, true, 1, kOpReadCd, {}},
      {"Mode 1 run in one READ(10)", 1, {}, {}, MEDIA_CD, MODE_1, MEDIA_CD, 7, 50, true, 1, kOpRead10, {}},
      {"51 sectors go one command each", 1, {}, {}, MEDIA_CD, MODE_1, MEDIA_CD, 0, 51, true, 51, kOpRead10, {}},
      {"Form 2 sectors in a Form 1 read stay in their places", 2, {{6, 7}}, {}, MEDIA_CD, MODE_2_FORM_1, MEDIA_CD, 2, 6, true, 1, kOpReadCd, {}},
      {"Form 1 sectors in a Form 2 read", 2, {{6, 7}}, {}, MEDIA_CD, MODE_2_FORM_2, MEDIA_CD, 4, 6, true, 1, kOpReadCd, {}},
      {"failing middle sector of single reads", 1, {}, {25}, MEDIA_CD, MODE_1, MEDIA_CD, 0, 51, false, 51, kOpRead10, {25}},
      {"failing command zeroes its run", 2, {}, {7}, MEDIA_CD, MODE_2_FORM_1, MEDIA_CD, 5, 5, false, 1, kOpReadCd, {0, 1, 2, 3, 4}},
      {"medium error in Mode 1 is not read again as plain data", 1, {}, {3}, MEDIA_CD, MODE_1, MEDIA_CD, 2, 3, false, 1, kOpRead10, {0, 1, 2}},
      {"the DVD drive's class wins over the caller's", 1, {}, {}, MEDIA_DVD, MODE_2_FORM_1, MEDIA_CD, 1, 4, true, 1, kOpRead10, {}},
  };
  for (const DriveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The record and the emulated drive have to agree on the class, since the source goes by the
    // record and the drive answers by its description.
    m_drive->mediaClass = c.driveClass;
    fixture::DriveDescription d(Dir() + "/plain.iso");
    d.Mode(c.descriptionMode).MediaClass(c.driveClass == MEDIA_CD ? "cd" : "dvd");
    for (auto [a, b] : c.form2) d.Form2(a, b);
    for (uint32_t lba : c.bad) d.Bad(lba);
    auto drive = UseDrive(d);
    ASSERT_TRUE(drive);

    // On a DVD the sectors lie 2,048 bytes apart whatever mode is asked for, while on a CD the
    // mode sets the distance. The buffer below is sized by the mode in both cases.
    const uint32_t slot = c.driveClass == MEDIA_CD ? SectorSlotSize(c.mode) : 2048;
    const size_t n = size_t{c.count} * SectorSlotSize(c.mode);
    Bytes buffer = Guarded(n);
    EXPECT_EQ(DriveSource().ReadSectors(buffer.data(), c.lba, c.count, c.mode, c.callerClass), c.ok);
    ExpectGuardIntact(buffer, n);

    const auto log = drive->CommandLog();
    ASSERT_EQ(log.size(), c.commands);
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].Opcode(), c.opcode);
      // Single commands must follow each other without gaps: in the run of 51 from sector 0,
      // command 25 reads sector 25. A joint command carries the start and count of the read
      // unchanged.
      EXPECT_EQ(log[i].Lba(), c.lba + (c.commands > 1 ? i : 0));
      EXPECT_EQ(log[i].Count(), c.commands > 1 ? 1u : c.count);
    }
    // In particular, a medium error must not lead to a second attempt by plain reading.
    EXPECT_TRUE(drive->PlainReadLog().empty());

    for (uint32_t i = 0; i < c.count; ++i) {
      const bool failed = std::find(c.failedSectors.begin(), c.failedSectors.end(), i) != c.failedSectors.end();
      // Each sector is compared at its own place. If a failed or shorter sector let the following
      // ones move up, the mismatch would show at the first one displaced.
      const Bytes want = failed ? Fill(slot) : ExpectedPlace(c, P(), c.lba + i, slot);
      ASSERT_EQ(Bytes(buffer.begin() + size_t{i} * slot, buffer.begin() + size_t{i + 1} * slot), want)
          << "sector " << i;
    }
  }
}

TEST_F(SectorReading, CommandsAreSplitToTheDevicesTransferLimit) {
  // 64 KiB are 65,536 bytes. 27 raw sectors take 63,504 and a 28th would make 65,856, so the 50
  // sectors are sent as 27 and 23.
  auto drive = UseDrive(fixture::DriveDescription(Dir() + "/plain.iso").MaxTransferBytes(64 * 1024));
  Bytes buffer(50 * 2352);
  ASSERT_TRUE(DriveSource().ReadSectors(buffer.data(), 0, 50, MODE_RAW, MEDIA_CD));
  const auto log = drive->CommandLog();
  ASSERT_EQ(log.size(), 2u);  // 27 sectors of 2,352 bytes fit into 64 KiB
  EXPECT_EQ(log[0].Count(), 27u);
  EXPECT_EQ(log[1].Lba(), 27u);
  EXPECT_EQ(log[1].Count(), 23u);
}

TEST_F(SectorReading, NoSourceFailsAndZeroesTheRun) {
  DriveSectorSource& source = DriveSource();  // no drive is open
  Bytes buffer = Guarded(3 * 2048);
  EXPECT_FALSE(source.ReadSectors(buffer.data(), 0, 3, MODE_1, MEDIA_CD));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3 * 2048), Fill(3 * 2048));
  ExpectGuardIntact(buffer, 3 * 2048);
  // A run of no sectors reports failure here as well; the caller cannot take it for a successful
  // read.
  EXPECT_FALSE(source.ReadSectors(buffer.data(), 0, 0, MODE_1, MEDIA_CD));
}

// A Mode 1 read whose command fails with another error than a medium or hardware error reads
// the run as plain data at lba x 2,048 (64-bit offsets).
TEST_F(SectorReading, Mode1FallsBackToPlainReadPastTwoAndFourGiB) {
  // At 2,048 bytes a sector, 1,048,576 sectors are 2 GiB and 2,097,152 are 4 GiB. Sector 2,097,156
  // begins at byte 4,294,975,488; cut to 32 bits the offset would be 8,192 and the read would
  // return sector 4.
  constexpr uint64_t kSparseSectors = 2097152 + 16;  // 4 GiB and 16 sectors
  const std::string path = Dir() + "/sparse.iso";
  MakeSparse(path, kSparseSectors * 2048);
  struct Case {
    const char* name;
    uint32_t lba, count;
    int shortReadFails;
    bool ok;
    // The number of sectors at the start of the run that must hold data; the places after them
    // must be zero.
    size_t goodSectors;
  };
  // The last two rows start at the final sector and ask for three, so 2,048 of 6,144 bytes can be
  // had. With m_bShortReadFails at 0 this counts as success with two zero sectors; with 1 it fails
  // and the first sector is cleared too.
  const std::vector<Case> cases = {
      {"just past 2 GiB", 1048576 + 8, 3, 0, true, 3},
      {"past 4 GiB", 2097152 + 4, 3, 0, true, 3},
      {"short read at the end counts as read", kSparseSectors - 1, 3, 0, true, 1},
      {"short read at the end fails while short reads fail", kSparseSectors - 1, 3, 1, false, 0},
  };
  for (const Case& c : cases) {
    const Bytes data = fixture::PatternBytes(size_t{c.count} * 2048, c.lba);
    // The write is cut at the end of the file, because a longer one would extend it and there
    // would be no short read left to test. The last two rows write the same bytes twice, as the
    // pattern depends on the sector address.
    WriteAt(path, uint64_t{c.lba} * 2048, Bytes(data.begin(), data.begin() + static_cast<long>(std::min<uint64_t>(data.size(), (kSparseSectors - c.lba) * 2048))));
  }
  std::string error;
  auto inner = EmulatedDrive::FromImageFile(path, &error);
  ASSERT_TRUE(inner) << error;
  // The test keeps the inner drive as well, since the plain reads arrive there and its log is the
  // one to check.
  m_session.m_hSource = std::make_shared<Read10Refused>(inner);
  DriveSectorSource& source = DriveSource();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The drive and the source serve all cases, so the log has to be emptied for the check that
    // each case makes exactly one plain read.
    inner->ClearLogs();
    source.m_bShortReadFails = c.shortReadFails;
    const size_t n = size_t{c.count} * 2048;
    Bytes buffer = Guarded(n);
    EXPECT_EQ(source.ReadSectors(buffer.data(), c.lba, c.count, MODE_1, MEDIA_CD), c.ok);
    ExpectGuardIntact(buffer, n);
    const auto plain = inner->PlainReadLog();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].offset, uint64_t{c.lba} * 2048);
    // The full length is requested even past the end of the file; shortening happens through what
    // comes back, not through the request.
    EXPECT_EQ(plain[0].length, n);
    Bytes want = fixture::PatternBytes(c.goodSectors * 2048, c.lba);
    want.resize(n, 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(n)), want);
  }
}

TEST_F(SectorReading, CdDaSectorsAreReadWithTheirSectorType) {
  const Bytes audio = fixture::PatternBytes(4 * 2352, 99);
  fixture::WriteFileBytes(Dir() + "/audio.cdda", audio);
  auto drive = UseDrive(fixture::DriveDescription(Dir() + "/audio.cdda").Layout("cdda"));
  Bytes buffer(3 * 2352);
  // The count comes first and the address second. Three sectors from address 1 are the bytes from
  // 2,352 to the end of the four-sector file.
  ASSERT_TRUE(DriveSource().ReadCdDaSectors(3, 1, buffer.data()));
  EXPECT_EQ(buffer, Bytes(audio.begin() + 2352, audio.end()));
  ASSERT_EQ(drive->CommandLog().size(), 1u);
  // Byte 1 of READ CD carries the expected sector type from bit 2 upwards, hence the shift.
  EXPECT_EQ(drive->CommandLog()[0].cdb[1], kReadCdCdDa << 2);

  // A data disc has no CD-DA sectors: the read fails and leaves zeros.
  UseDrive(fixture::DriveDescription(Dir() + "/plain.iso"));
  // The second UseDrive has replaced the drive, so a new source is made. The buffer still holds
  // the audio from above, which makes the zeros checked next proof that the failed read cleared
  // it.
  EXPECT_FALSE(DriveSource().ReadCdDaSectors(3, 1, buffer.data()));
  EXPECT_EQ(buffer, Fill(3 * 2352));
}

// --- image reads --------------------------------------------------------------------------

enum class Image { Raw, Plain, SparseRaw, Missing };

struct ImageCase {
  const char* name;
  Image image;
  bool cooked;
  MediaClass driveClass;
  int scanKind;
  SectorMode mode;
  uint32_t lba, count;
  bool ok;
  // Gives the bytes expected at the start of the buffer. It may return fewer than the buffer
  // holds, and then just those are compared.
  std::function<Bytes(const Bytes& plain, const Bytes& raw)> expected;
};

TEST_F(SectorReading, ImageReadsFollowEachSectorsModeByte) {
  // 1,900,000 x 2,352 is 4,468,800,000, beyond the 4,294,967,296 that 32 bits can count. A cut
  // offset would land at 173,832,704, inside the hole of the sparse file, and give zeros.
  constexpr uint32_t kFarLba = 1900000;  // byte offset 4.47 GB in 2,352-byte sectors
  const std::string sparse = Dir() + "/sparse-raw.img";
  MakeSparse(sparse, (uint64_t{kFarLba} + 1) * 2352);
  const Bytes far = fixture::PatternBytes(2048, 5);
  Bytes farRaw(2352);
  // A Mode 2 sector that is then read as Mode 1: the right data come back if the sector's mode
  // byte is read at the far offset too, as the user data start at byte 24 and not at 16.
  fixture::MakeRawSector(kFarLba, fixture::RawForm::Mode2Form1, far.data(), far.size(), farRaw.data());
  WriteAt(sparse, uint64_t{kFarLba} * 2352, farRaw);

  // Returns a function that picks n plain sectors from the first one on. It captures by value,
  // because it is stored in the table and runs after this call has ended.
  auto plains = [](uint32_t first, uint32_t n) {
    return [=](const Bytes& p, const Bytes&) {
      Bytes out;
      for (uint32_t i = 0; i < n; ++i) out = Cat({out, Plain(p, first + i)});
      return out;
    };
  };
  // The part of a Form 2 sector beyond the 2,048 bytes taken from the plain image: 2,324 - 2,048 =
  // 276.
  const Bytes form2Fill(276, fixture::kForm2FillByte);
  // Several rows cross a change of sector form. Sectors 6 to 9 are two of Mode 1 and two of Mode 2
  // Form 1, so 16 bytes are skipped in the first pair and 24 in the second. Sectors 14 to 17 go
  // from Form 1 to Form 2, and each gives 2,048 bytes.
  const std::vector<ImageCase> cases = {
      {"Mode 1 skips 16 bytes", Image::Raw, false, MEDIA_CD, SCAN_FILESYSTEM, MODE_1, 0, 4, true, plains(0, 4)},
      {"Mode 1 skips 24 bytes of Mode 2 sectors", Image::Raw, false, MEDIA_CD, SCAN_FILESYSTEM, MODE_1, 6, 4, true, plains(6, 4)},
      {"Form 1 read cuts Form 2 sectors to their place", Image::Raw, false, MEDIA_CD, SCAN_FILESYSTEM, MODE_2_FORM_1, 14, 4, true, plains(14, 4)},
      {"Form 2 read gives 2,324 bytes", Image::Raw, false, MEDIA_CD, SCAN_FILESYSTEM, MODE_2_FORM_2, 16, 2, true,
       [&](const Bytes& p, const Bytes&) { return Cat({Plain(p, 16), form2Fill, Plain(p, 17), form2Fill}); }},
      {"Form 1 sector in a Form 2 read", Image::Raw, false, MEDIA_CD, SCAN_FILESYSTEM, MODE_2_FORM_2, 15, 2, true,
       [&](const Bytes& p, const Bytes&) { return Cat({Plain(p, 15), Fill(276), Plain(p, 16), form2Fill}); }},
      {"raw sectors whole", Image::Raw, false, MEDIA_CD, SCAN_FILESYSTEM, MODE_RAW, 1, 2, true,
       [](const Bytes&, const Bytes& r) { return Bytes(r.begin() + 2352, r.begin() + 3 * 2352); }},
      {"raw sweep reads 2,048 bytes of Form 2 sectors", Image::Raw, false, MEDIA_CD, SCAN_RAW, MODE_2_FORM_2, 16, 2, true, plains(16, 2)},
      {"run past the end fails, good sectors kept", Image::Raw, false, MEDIA_CD, SCAN_FILESYSTEM, MODE_1, 62, 4, false,
       [&](const Bytes& p, const Bytes&) { return Cat({Plain(p, 62), Plain(p, 63), Fill(2 * 2048)}); }},
      {"DVD images are plain sectors", Image::Plain, false, MEDIA_DVD, SCAN_FILESYSTEM, MODE_1, 3, 5, true, plains(3, 5)},
      {"cooked image reads plain sectors in any mode", Image::Plain, true, MEDIA_CD, SCAN_FILESYSTEM, MODE_2_FORM_2, 3, 3, true, plains(3, 3)},
      {"Mode 2 sector past 4 GiB", Image::SparseRaw, false, MEDIA_CD, SCAN_FILESYSTEM, MODE_1, kFarLba, 1, true,
       [&](const Bytes&, const Bytes&) { return far; }},
      {"missing image", Image::Missing, false, MEDIA_CD, SCAN_FILESYSTEM, MODE_1, 0, 2, false,
       [](const Bytes&, const Bytes&) { return Fill(2 * 2048); }},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_drive->mediaClass = c.driveClass;
    m_session.m_nScanKind = c.scanKind;
    const std::string path = c.image == Image::Raw         ? Dir() + "/raw.img"
                             : c.image == Image::Plain     ? Dir() + "/plain.iso"
                             : c.image == Image::SparseRaw ? sparse
                                                           : Dir() + "/none.img";
    ImageSectorSource& image = ImageSource(path);
    // Marks the image as plain sectors while the drive record still says CD. Without this the
    // source would look for 2,352-byte sectors in the file.
    if (c.cooked) image.UseCookedCopy(path);
    const size_t n = size_t{c.count} * SectorSlotSize(c.mode);
    Bytes buffer = Guarded(n);
    // The caller's class is CD in every row, the DVD row included, so the class in the drive
    // record is what makes that image read as plain sectors.
    EXPECT_EQ(image.ReadImageSectors(c.lba, c.count, buffer.data(), c.mode, MEDIA_CD), c.ok);
    ExpectGuardIntact(buffer, n);
    const Bytes want = c.expected(P(), Raw());
    // In the raw sweep and the cooked row the sectors lie 2,048 bytes apart although the mode has
    // a place of 2,324. The expected bytes are therefore shorter than the buffer.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(want.size())), want);
  }
}

// The run over the whole image crosses the changes of form at sectors 8, 16 and 24. Comparing it
// with 64 single reads catches a run that applies the layout of its first sector to the rest.
TEST_F(SectorReading, ImageRunsGiveTheSameBytesAsSingleSectors) {
  ImageSectorSource& image = ImageSource(Dir() + "/raw.img");
  for (SectorMode mode : {MODE_1, MODE_2_FORM_1, MODE_2_FORM_2, MODE_RAW}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const uint32_t slot = SectorSlotSize(mode);
    Bytes run(size_t{kSectors} * slot), single(size_t{kSectors} * slot);
    ASSERT_TRUE(image.ReadImageSectors(0, kSectors, run.data(), mode, MEDIA_CD));
    for (uint32_t i = 0; i < kSectors; ++i)
      ASSERT_TRUE(image.ReadImageSectors(i, 1, single.data() + size_t{i} * slot, mode, MEDIA_CD));
    EXPECT_EQ(run, single);
  }
}

TEST_F(SectorReading, ConvertRawImageMakesAPrivateCookedCopy) {
  // A new cache folder makes the place of the copy predictable and keeps the test out of the
  // user's real cache.
  const std::string cache = fixture::MakeTempDir("cache");
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  RecordingSink sink;
  ImageSectorSource& image = ImageSource(Dir() + "/raw.img", &sink);
  m_drive->sizeSectors = kSectors + 10;  // more than the image holds: the copy stops at its end

  ASSERT_TRUE(ConvertRawImage(m_session));
  const std::string cooked = m_session.m_strRawImagePath;
  // The address is compared on purpose: the source object is kept and switched over to the copy,
  // so references held to it remain valid.
  ASSERT_EQ(m_session.source.get(), &image);  // the same source now reads the copy
  EXPECT_EQ(image.ImagePath(), cooked);
  EXPECT_TRUE(image.Cooked());
  EXPECT_EQ(GetTextUtf8(m_drive->imagePath), cooked);
  // Searching backwards from position 0 can match at the start alone, so a result of 0 means that
  // the path begins with the folder.
  EXPECT_EQ(cooked.rfind(cache + "/quillon/tmp/", 0), 0u) << cooked;
  struct stat st {};
  ASSERT_EQ(::stat((cache + "/quillon/tmp").c_str(), &st), 0);
  // The folder must have exactly the owner's rights. For the file below it is enough that group
  // and others have none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(cooked.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // Every sector contributes its first 2,048 user bytes: the plain image again.
  EXPECT_EQ(fixture::ReadFileBytes(cooked), P());
  EXPECT_EQ(sink.statuses, std::vector<std::string>{LoadString(598)});
  // The stop button is turned off while the copy is made and on again at the end.
  EXPECT_EQ(sink.stopStates, (std::vector<bool>{false, true}));
  // The range follows the drive record, 74 sectors, and not the 64 in the image. The position is
  // moved to the same end, so the bar is full although the copy stopped earlier.
  EXPECT_EQ(sink.rangeHigh, kSectors + 10);
  EXPECT_EQ(sink.position, kSectors + 10);

  // The same call now reads plain 2,048-byte sectors.
  Bytes buffer(3 * 2048);
  // In the raw image these three are Mode 2 Form 2 sectors. Reading them as plain ones at 20 x
  // 2,048 works because the source now treats its file as the cooked copy.
  ASSERT_TRUE(image.ReadImageSectors(20, 3, buffer.data(), MODE_1, MEDIA_CD));
  EXPECT_EQ(buffer, Cat({Plain(P(), 20), Plain(P(), 21), Plain(P(), 22)}));

  ReleaseScanContext(m_session);
  EXPECT_NE(::access(cooked.c_str(), F_OK), 0);
  EXPECT_TRUE(m_session.m_strRawImagePath.empty());

  // Without a drive record the whole file is converted.
  m_session.SetDriveList(nullptr);
  // The drive it pointed to belonged to the list just given up.
  m_drive = nullptr;
  MakeScanContext(m_session, nullptr, nullptr, true);
  // No drive record names an image any more, so the source is put in place by hand, with a null
  // pointer where the record would go.
  m_session.source = std::make_unique<ImageSectorSource>(Dir() + "/raw.img", nullptr);
  ASSERT_TRUE(ConvertRawImage(m_session));
  EXPECT_EQ(fixture::ReadFileBytes(Image().ImagePath()), P());
  ReleaseScanContext(m_session);
  ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(SectorReading, ConvertRawImageReportsATemporaryFileThatCannotBeMade) {
  // A regular file where the cache folder should be: no folder can be made below it, not even by a
  // user who may write everywhere.
  const std::string blocker = fixture::MakeTempDir("cache") + "/file";
  fixture::WriteFileText(blocker, "not a folder");
  ::setenv("XDG_CACHE_HOME", blocker.c_str(), 1);
  RecordingSink sink;
  ImageSectorSource& image = ImageSource(Dir() + "/raw.img", &sink);

  EXPECT_FALSE(ConvertRawImage(m_session));
  EXPECT_EQ(image.ImagePath(), Dir() + "/raw.img");  // the scan keeps its image
  EXPECT_FALSE(image.Cooked());
  EXPECT_TRUE(m_session.m_strRawImagePath.empty());
  // An empty text would match the start of any log line, and the prefix check below would prove
  // nothing.
  ASSERT_FALSE(LoadString(7031).empty());
  EXPECT_EQ(sink.statuses, std::vector<std::string>{LoadString(7031)});
  ASSERT_EQ(sink.log.size(), 1u);
  // Just the beginning is compared, so the line may go on with details of the failure.
  EXPECT_EQ(sink.log[0].rfind(LoadString(7031), 0), 0u);
  ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(SectorReading, ConvertRawImageReportsAWriteThatFails) {
  const std::string cache = fixture::MakeTempDir("cache");
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  RecordingSink sink;
  ImageSectorSource& image = ImageSource(Dir() + "/raw.img", &sink);
  // A file-size limit below the 128 KiB copy stands for a full disk.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default the signal for exceeding the file-size limit ends the process. When it is ignored,
  // the write returns an error instead, and that is what the conversion has to handle.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = old;
  // The soft limit alone is lowered. The hard limit stays, so the old value can be set again
  // without special rights. 64 KiB is half of the 64 x 2,048 bytes the copy needs.
  low.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  // The result is stored and checked later, so that the limit and the signal handler are restored
  // before any assertion can leave the test.
  const bool converted = ConvertRawImage(m_session);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(converted);
  EXPECT_EQ(image.ImagePath(), Dir() + "/raw.img");
  EXPECT_FALSE(image.Cooked());
  EXPECT_TRUE(m_session.m_strRawImagePath.empty());
  EXPECT_TRUE(std::filesystem::is_empty(cache + "/quillon/tmp"));  // the partial copy is gone
  ASSERT_FALSE(LoadString(7032).empty());
  EXPECT_EQ(sink.statuses.back(), LoadString(7032));
  // The failing path must turn the stop button on again too, or the scan could no longer be
  // stopped.
  EXPECT_EQ(sink.stopStates, (std::vector<bool>{false, true}));
  ::unsetenv("XDG_CACHE_HOME");
}

// --- found entries ------------------------------------------------------------------------

TEST_F(SectorReading, EmbeddedUdfDataIsTakenFromWithinItsBlock) {
  // The embedded data follow the fixed part of the entry and its extended attributes. The read has
  // to move them to the start of the buffer and clear the rest, with both lengths taken from the
  // disc and therefore possibly far too large.
  struct Case {
    const char* name;
    uint8_t tag;
    uint32_t eaLength, adLength;
    size_t expectFrom, expectLength;  // bytes of the sector moved to the start
  };
  // For the extended entry the data begin at 216 + 32 = 248. In the third row 176 + FFFFFFF0h
  // would wrap to 160 in 32 bits and look as if it fitted; the correct result is cut to 2,048 -
  // 176 = 1,872 bytes.
  const std::vector<Case> cases = {
      {"File Entry", 0x05, 0, 100, 176, 100},
      {"Extended File Entry after its attributes", 0x0A, 32, 50, 248, 50},
      {"length beyond the block is cut at its end", 0x05, 0, 0xFFFFFFF0u, 176, 2048 - 176},
      {"attributes beyond the block leave nothing", 0x0A, 0xFFFFFF00u, 10, 0, 0},
  };
  m_drive->mediaClass = MEDIA_DVD;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes sector = fixture::PatternBytes(2048, 3);
    // The first two bytes are the tag identifier with the low byte first: 05 01 is 261, a File
    // Entry, and 0A 01 is 266, an Extended File Entry.
    sector[0] = c.tag;
    sector[1] = 0x01;
    sector[27] = 5;
    // The length of the fixed part: 176 bytes for a File Entry and 216 for an Extended one. The
    // two lengths are the last eight bytes before it, first that of the attributes, then that of
    // the data.
    const size_t base = c.tag == 0x05 ? 176 : 216;
    for (int k = 0; k < 4; ++k) {
      sector[base - 8 + k] = static_cast<uint8_t>(c.eaLength >> (8 * k));
      sector[base - 4 + k] = static_cast<uint8_t>(c.adLength >> (8 * k));
    }
    const std::string path = fixture::MakeTempDir("embedded") + "/fe.img";
    fixture::WriteFileBytes(path, sector);
    ImageSource(path);
    Bytes buffer(2048);
    // The read succeeds in all four cases, even when the attributes leave no data; the buffer is
    // then all zeros.
    EXPECT_TRUE(ReadItemSectors(0, m_session, buffer.data(), 1, true, ATTR_FILE, MODE_1));
    Bytes want(2048, 0);
    std::copy_n(sector.begin() + static_cast<long>(c.expectFrom), c.expectLength, want.begin());
    EXPECT_EQ(buffer, want);
  }
}

TEST_F(SectorReading, ItemReadsChooseTheirSource) {
  // An audio entry of an image is read as 2,352-byte sectors at lba x 2,352.
  ImageSource(Dir() + "/plain.iso");
  Bytes buffer(2352);
  ASSERT_TRUE(ReadItemSectors(3, m_session, buffer.data(), 1, false, ATTR_AUDIO_TRACK, MODE_AUDIO));
  // The plain image has no audio in it; what counts is the offset. Sector 3 is taken from byte
  // 7,056, not from byte 6,144 as a data sector would be.
  EXPECT_EQ(buffer, Bytes(P().begin() + 3 * 2352, P().begin() + 4 * 2352));

  // In the raw sweep an image is read as plain sectors, whatever the drive record says.
  m_session.m_nScanKind = SCAN_RAW;
  ASSERT_TRUE(ReadItemSectors(9, m_session, buffer.data(), 1, false, ATTR_FILE, MODE_1));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2048), Plain(P(), 9));

  // From a drive, an audio entry is read as CD-DA, a data entry in its track's mode.
  m_session.m_nScanKind = SCAN_FILESYSTEM;
  auto drive = UseDrive(fixture::DriveDescription(Dir() + "/plain.iso").Mode(2));
  // Replaces the image source from the steps above; without it the reads would still go to the
  // image file.
  DriveSource();
  // The disc has no audio sectors, so the read fails, but its command is logged and shows which
  // sector type was asked for.
  EXPECT_FALSE(ReadItemSectors(0, m_session, buffer.data(), 1, false, ATTR_AUDIO_TRACK, MODE_AUDIO));
  ASSERT_TRUE(ReadItemSectors(4, m_session, buffer.data(), 1, false, ATTR_FILE, MODE_2_FORM_1));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2048), Plain(P(), 4));
  const auto log = drive->CommandLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cdb[1], kReadCdCdDa << 2);
  EXPECT_EQ(log[1].cdb[1], 0);
  // The data entry is fetched as whole raw sectors with no expected type in byte 1. The 2,048 user
  // bytes checked above were cut out of them afterwards.
  EXPECT_EQ(log[1].cdb[9], kReadCdRawSector);
}

TEST_F(SectorReading, ExtentMaps) {
  struct Case {
    const char* name;
    uint8_t attributes;
    uint8_t sectorsPerBlock;
    uint32_t start;
    uint64_t size;
    uint32_t fragmented;  // the entry's value: 0, or the id of its fragment list
    std::vector<uint32_t> expected;
  };
  // The bound for the row that is too large: a file of 2 to the power of 40 bytes cannot lie on
  // 1,000 sectors and gets an empty map instead of a huge one.
  m_drive->sizeSectors = 1000;
  ScanContext& context = MakeScanContext(m_session, nullptr, nullptr, true);
  FragmentList odd;  // a piece whose length is not a multiple of the sector size
  // The start of the list is also a key: an entry whose value names no list is matched by its own
  // start against this field.
  odd.startLba = 100;
  odd.Add({100, 0, 5000});
  odd.Add({200, 0, 4096});
  ASSERT_EQ(odd.totalLength, 9096u);
  const uint32_t oddId = m_session.fragments.Add(odd);
  FragmentList empty;  // a piece of no bytes holds no sector
  empty.startLba = 300;
  empty.Add({300, 0, 0});
  empty.Add({400, 0, 2048});
  const uint32_t emptyId = m_session.fragments.Add(empty);
  // An id that belongs to neither of the two lists added above.
  constexpr uint32_t kNoList = 99;

  // The block size rounds up: 5,000 bytes need three blocks of 2,048 but one of 8,192. Each
  // fragment is rounded by itself, so 5,000 bytes at 100 take 100 to 102 and the next piece begins
  // afresh at 200. In the last row the id names a list that starts at 100 while the entry starts
  // at 500, and no map results.
  const std::vector<Case> cases = {
      {"5,000 bytes in three sectors", ATTR_FILE, 1, 10, 5000, 0, {10, 11, 12}},
      {"no bytes", ATTR_FILE, 1, 10, 0, 0, {}},
      {"audio sectors of 2,352 bytes", ATTR_AUDIO_TRACK, 1, 10, 2 * 2352 + 1, 0, {10, 11, 12}},
      {"sectors per block 0 reads as 1", ATTR_FILE, 0, 10, 5000, 0, {10, 11, 12}},
      {"four sectors per block", ATTR_FILE, 4, 10, 5000, 0, {10}},
      {"larger than the medium is refused", ATTR_FILE, 1, 10, uint64_t{1} << 40, 0, {}},
      {"odd extent moves on to the next", ATTR_FILE, 1, 100, 9096, oddId, {100, 101, 102, 200, 201}},
      {"empty extent is skipped", ATTR_FILE, 1, 300, 2048, emptyId, {400}},
      {"a value that names no list finds the list by its start", ATTR_FILE, 1, 100, 9096, kNoList,
       {100, 101, 102, 200, 201}},
      {"fragmented file without extents", ATTR_FILE, 1, 500, 4096, oddId, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.sectorsPerBlock = c.sectorsPerBlock;
    // Starts at a value no row expects, so an empty map has to set it to 0 explicitly.
    uint32_t bytesUsed = 99;
    const std::vector<uint32_t> map = BuildExtentMap(m_session, c.attributes, c.start, bytesUsed, c.size, c.fragmented);
    EXPECT_EQ(map, c.expected);
    // The size of the map in bytes, four for each block number: the five blocks of the odd list
    // give 20.
    EXPECT_EQ(bytesUsed, 4 * c.expected.size());
  }
}

}  // namespace
