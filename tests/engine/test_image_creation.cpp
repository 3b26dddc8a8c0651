// Disc images made the way a user makes them: the emulated drive is found and its medium
// identified (EnumerateOpticalDrives over QUILLON_EMULATED_DRIVES), Continue on Create Media Image
// records the image file (ContinueImageCreation), the copy runs (ImageCreationThreadProc), and the
// image is opened again on the Resume Recovery road (ContinueResume) and scanned (ScanThreadProc).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscImageFile.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/EntryBytes.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/AudioCd.h"
#include "fixtures/ChildProcess.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/ScanRoad.h"
#include "fixtures/TestPaths.h"
#include "platform/EmulatedDrive.h"
#include "platform/MachineValues.h"
#include "save/ContinuePlan.h"
#include "save/ImageCreation.h"
#include "save/ResumeSource.h"
#include "scan/ScanThread.h"

namespace fs = std::filesystem;
using fixture::DriveDescription;

namespace {

std::string Str(int id) { return LoadString(id); }

// Keeps what the copy reported; can ask for a stop after a number of drive commands.
class RecordingSink : public ImageCreationSink {
 public:
  void CopyStarted(uint64_t, uint64_t, uint32_t perCell, uint32_t) override { sectorsPerCell = perCell; }
  void CellChanged(int cell, ImageCellState state) override {
    cells.at(static_cast<size_t>(cell)) = state;
    ++cellEvents;
  }
  void Progress(uint64_t, uint64_t, uint64_t) override {
    if (stopAfter && ++progress == stopAfter) session->m_bStopRequested = 1;
  }
  void AddLogLine(const std::string& text, bool) override { log.push_back(text); }
  void Finished(const ImageCreationOutcome& o) override {
    outcome = o;
    ++finished;
  }
  bool Logged(const std::string& text) const { return std::find(log.begin(), log.end(), text) != log.end(); }
  bool LoggedStart(const std::string& prefix) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  std::vector<ImageCellState> cells = std::vector<ImageCellState>(kImageMapCells, ImageCellState::EMPTY);
  int cellEvents = 0;
  uint32_t sectorsPerCell = 0;
  std::vector<std::string> log;
  ImageCreationOutcome outcome;
  int finished = 0;
  ScanSession* session = nullptr;
  int stopAfter = 0;  // 0: never
  int progress = 0;
};

class QuietSink : public NullScanSink {
 public:
  void Finished(const ScanFinished& f) override { finished = f; }
  ScanFinished finished;
};

// The tree under `id` of a scanned store: "dir/" for folders, "dir/file <size>" for files.
std::set<std::string> TreeOf(const std::vector<FoundEntry>& entries, int64_t id, const std::string& prefix = {}) {
  std::set<std::string> out;
  for (const FoundEntry& e : entries) {
    if (e.parentId != id || e.id == id) continue;
    const std::string path = prefix + Utf16ToUtf8(e.name);
    if (e.IsDirectory() || e.IsContainer()) {
      out.insert(path + "/");
      for (const std::string& p : TreeOf(entries, e.id, path + "/")) out.insert(p);
    } else {
      out.insert(path + " " + std::to_string(e.size));
    }
  }
  return out;
}

std::vector<FoundEntry> Entries(ScanSession& s) { return fixture::StoredEntries(s.store); }

// An entry's bytes as saving reads them; empty when a block cannot be read.
std::vector<uint8_t> BytesOf(ScanSession& s, const FoundEntry& e) {
  fixture::EntryRead read = fixture::ReadEntry(s, e);
  if (read.failed) read.bytes.clear();
  return read.bytes;
}

// The files of the scan's Rock Ridge volume by their path below it.
std::map<std::string, FoundEntry> RockRidgeFiles(const std::vector<FoundEntry>& entries) {
  std::map<int64_t, const FoundEntry*> byId;
  for (const FoundEntry& e : entries) byId[e.id] = &e;
  std::map<std::string, FoundEntry> out;
  for (const FoundEntry& e : entries) {
    if (e.IsDirectory() || e.IsContainer()) continue;
    std::string rel = Utf16ToUtf8(e.name);
    const FoundEntry* p = byId.count(e.parentId) ? byId[e.parentId] : nullptr;
    for (; p && p->id >= kFirstEntryId; p = byId.count(p->parentId) ? byId[p->parentId] : nullptr)
      rel = Utf16ToUtf8(p->name) + "/" + rel;
    if (p && p->id > kFileSystemIdBase && p->id <= kLastFileSystemId && p->fileSystemKind == FS_ROCK_RIDGE)
      out[rel] = e;
  }
  return out;
}

// The records of a drive as a scan-information file holds them (no track names), for comparing.
std::vector<uint8_t> Records(const DriveInfo& d) { return EncodeImageMetadata(d, MetadataLayout::ScanInfo); }

class ImageCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fixture::MakeTempDir("image-creation");
    m_noSys = m_dir + "/no-sys";
    fs::create_directories(m_noSys);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    m_oldConfig = old ? old : "";
    m_hadConfig = old != nullptr;
    ::setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
  }
  void TearDown() override {
    if (m_hadConfig) ::setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

  // The folder the discs are made of: files over many sectors, in nested folders.
  std::string Folder() {
    const std::string src = m_dir + "/src";
    if (fs::exists(src)) return src;
    std::vector<std::pair<std::string, std::string>> files = {{"readme.txt", "hello\n"},
                                                             {"docs/empty/", ""},
                                                             {"docs/notes.txt", std::string(9000, 'n')}};
    for (int i = 0; i < 6; ++i) {
      const std::vector<uint8_t> bytes = fixture::PatternBytes(40000 + 3000 * i, 10 + i);
      files.push_back({"data/part" + std::to_string(i) + ".bin", std::string(bytes.begin(), bytes.end())});
    }
    const std::vector<uint8_t> big = fixture::PatternBytes(5 << 20, 3);
    files.push_back({"big.bin", std::string(big.begin(), big.end())});
    fixture::MakeFolder(src, files);
    return src;
  }
  std::string Iso() {
    const std::string iso = m_dir + "/disc.iso";
    if (fs::exists(iso)) return iso;
    fixture::IsoOptions o;
    o.joliet = o.rockRidge = true;
    fixture::MakeIso(Folder(), iso, o);
    return iso;
  }

  // The described drive found and identified, selected and opened as Continue does it.
  void Identify(ScanSession& s, const std::string& description) {
    s.m_pDriveList = std::make_unique<DriveList>();
    ::setenv("QUILLON_EMULATED_DRIVES", description.c_str(), 1);
    EnumerateOpticalDrives(*s.m_pDriveList, m_noSys, m_noSys);
    ::unsetenv("QUILLON_EMULATED_DRIVES");
    ASSERT_EQ(s.m_pDriveList->drives.size(), 1u);
    s.m_pDriveList->selectedDrive = &s.m_pDriveList->drives.front();
    s.m_hSource = OpenDriveDevice(*s.SelectedDrive());
    ASSERT_TRUE(s.m_hSource);
  }

  ImageCreationOutcome Create(ScanSession& s, const std::string& image, RecordingSink& sink) {
    sink.session = &s;
    EXPECT_EQ(ContinueImageCreation(s, *s.SelectedDrive(), image).next, ContinueResult::IMAGE_CREATION);
    return ImageCreationThreadProc(s, sink);
  }

  // The file-system scan of the session's selected drive.
  void ScanDrive(ScanSession& s) {
    QuietSink sink;
    NullScanPrompter prompter;
    ASSERT_EQ(ContinueScan(s, false).next, ContinueResult::CONSOLE);
    ScanThreadProc(s, sink, prompter);
  }
  // The image opened on the Resume Recovery tab and scanned.
  void ScanImage(ScanSession& s, const std::string& image) {
    ResumeFileInfo info;
    ASSERT_TRUE(ReadResumeFileInfo(image, info));
    ASSERT_EQ(ClassifyResumeFile(info), ResumeKind::DiscImage);
    ResumeChoice choice;
    choice.path = image;
    choice.isImage = true;
    choice.fileSize = info.size;
    ASSERT_EQ(ContinueResume(s, choice).next, ContinueResult::CONSOLE);
    QuietSink sink;
    NullScanPrompter prompter;
    ScanThreadProc(s, sink, prompter);
  }

  std::string m_dir, m_noSys;
  std::string m_oldConfig;
  bool m_hadConfig = false;
};

// --- the round trip ------------------------------------------------------------------------

TEST_F(ImageCreation, ImageOfADiscScansLikeTheDiscAndReplaysAsTheSameDrive) {
  struct Row {
    const char* name;
    const char* mediaClass;
    uint32_t sectorSize;
  } rows[] = {{"CD: raw 2,352-byte sectors", "cd", 2352}, {"DVD: 2,048-byte sectors", "dvd", 2048}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string description =
        DriveDescription(Iso()).MediaClass(row.mediaClass).WriteTo(m_dir + "/" + row.mediaClass + ".json");
    ScanSession drive;
    Identify(drive, description);
    const DriveInfo original = *drive.SelectedDrive();  // the records, before the session moves on
    const std::vector<uint8_t> originalRecords = Records(original);
    auto device = std::dynamic_pointer_cast<EmulatedDrive>(drive.m_hSource);
    ASSERT_TRUE(device);

    const std::string image = m_dir + "/" + row.mediaClass + ".img";
    RecordingSink sink;
    const ImageCreationOutcome out = Create(drive, image, sink);
    ASSERT_EQ(out.result, ImageCreationResult::COMPLETED);
    EXPECT_EQ(sink.finished, 1);
    EXPECT_TRUE(out.imageComplete);
    EXPECT_FALSE(out.imageNotCreated);
    EXPECT_TRUE(out.unreadable.empty());
    const uint64_t n = original.sizeSectors;
    EXPECT_EQ(out.sectorsInImage, n);
    EXPECT_EQ(out.sectorSize, row.sectorSize);
    EXPECT_EQ(fs::file_size(image), n * row.sectorSize + out.metadataLength + kDiscImageFooterSize);
    EXPECT_EQ(sink.sectorsPerCell, SectorsPerCell(n));
    EXPECT_TRUE(std::all_of(sink.cells.begin(), sink.cells.end(), [](ImageCellState c) { return c == ImageCellState::DONE; }));

    // The sectors as the drive gives them: raw sectors of a CD, the backing bytes of a DVD.
    const std::vector<uint8_t> bytes = fixture::ReadFileBytes(image);
    if (row.sectorSize == 2352) {
      std::vector<uint8_t> raw(2352);
      for (uint64_t lba : {uint64_t{0}, uint64_t{16}, n / 2, n - 1}) {
        ASSERT_TRUE(device->RawSector(lba, raw.data()));
        EXPECT_EQ(std::memcmp(bytes.data() + lba * 2352, raw.data(), 2352), 0) << "sector " << lba;
      }
    } else {
      const std::vector<uint8_t> backing = fixture::ReadFileBytes(Iso());
      ASSERT_EQ(backing.size(), n * 2048);
      EXPECT_TRUE(std::equal(backing.begin(), backing.end(), bytes.begin())) << "the sector data is the disc";
    }

    // The footer and the records.
    ResumeFileInfo info;
    ASSERT_TRUE(ReadResumeFileInfo(image, info));
    EXPECT_EQ(info.footer.fileKind, FILE_KIND_DISC_IMAGE);
    EXPECT_EQ(info.footer.aborted, 0u);
    EXPECT_EQ(info.footer.metadataLength, out.metadataLength);
    EXPECT_EQ(GetTextUtf8(info.footer.path), image.substr(0, 130));
    EXPECT_EQ(GetTextUtf8(info.footer.dateText), FormatFooterDate(std::time(nullptr)));
    DriveList loaded;
    std::u16string texts[kTrackTextSlots];
    ASSERT_EQ(LoadImageRecords(image, loaded, texts, kTrackTextSlots), ImageLoadError::None);
    EXPECT_EQ(Records(*loaded.selectedDrive), originalRecords);
    EXPECT_EQ(ReadMachineValueUtf8(machine::kScanPath, 1000), image);
    EXPECT_TRUE(sink.Logged(Str(IDS_CREATING_IMAGE_FILE)));
    EXPECT_TRUE(sink.Logged(Str(IDS_IMAGE_LOG_PATH) + image));
    EXPECT_TRUE(sink.Logged(Str(IDS_IMAGE_END_SECTOR) + std::to_string(n)));
    EXPECT_TRUE(sink.Logged(Str(IDS_PROCESS_COMPLETED)));
    EXPECT_EQ(ImageCreationEndMessage(out), Str(IDS_IMAGE_COMPLETED) + ImageDisplayPath(image));

    // The image scans to the tree of the drive.
    ScanSession fromDrive;
    Identify(fromDrive, description);
    ScanDrive(fromDrive);
    const std::vector<FoundEntry> driveEntries = Entries(fromDrive);
    ASSERT_GT(driveEntries.size(), 20u);
    ScanImage(drive, image);
    EXPECT_TRUE(drive.source && drive.source->IsImage());
    EXPECT_EQ(TreeOf(Entries(drive), kRootId), TreeOf(driveEntries, kRootId));
    ReleaseScan(fromDrive);
    ReleaseScan(drive);

    // The image replayed as a drive is identified as the disc was.
    ScanSession replay;
    Identify(replay, image);
    EXPECT_EQ(Records(*replay.SelectedDrive()), originalRecords);
  }
}

// --- damaged discs ---------------------------------------------------------------------------

TEST_F(ImageCreation, UnreadableSectorsAreZerosInTheImageRedOnTheMapAndInTheLog) {
  // Where the big file lies, from a scan of the whole disc.
  const std::string clean = DriveDescription(Iso()).MediaClass("dvd").WriteTo(m_dir + "/clean.json");
  ScanSession first;
  Identify(first, clean);
  ScanDrive(first);
  const std::map<std::string, FoundEntry> cleanFiles = RockRidgeFiles(Entries(first));
  ASSERT_EQ(cleanFiles.count("big.bin"), 1u);
  const FoundEntry big = cleanFiles.at("big.bin");
  const uint64_t n = first.SelectedDrive()->sizeSectors;
  ReleaseScan(first);

  // About 1% of the disc unreadable, in runs inside the big file, one of them a single sector.
  const uint64_t b = big.startLba;
  const std::vector<SectorRun> bad = {{b + 40, b + 64}, {b + 500, b + 500}, {b + 1203, b + 1212}};
  DriveDescription described(Iso());
  described.MediaClass("dvd");
  uint64_t badCount = 0;
  for (const SectorRun& r : bad) {
    described.Bad(r.first, r.last);
    badCount += r.last - r.first + 1;
  }
  ASSERT_GE(badCount * 100, n * 9 / 10) << "about 1% of " << n;
  ScanSession s;
  Identify(s, described.WriteTo(m_dir + "/bad.json"));
  auto device = std::dynamic_pointer_cast<EmulatedDrive>(s.m_hSource);
  device->ClearLogs();

  const std::string image = m_dir + "/bad.img";
  RecordingSink sink;
  const ImageCreationOutcome out = Create(s, image, sink);
  ASSERT_EQ(out.result, ImageCreationResult::COMPLETED);
  EXPECT_EQ(out.unreadable, bad);
  EXPECT_EQ(out.sectorsInImage, n);

  // The image: exactly those sectors zero, every other one the disc's.
  const std::vector<uint8_t> backing = fixture::ReadFileBytes(Iso());
  const std::vector<uint8_t> bytes = fixture::ReadFileBytes(image);
  auto isBad = [&](uint64_t lba) {
    return std::any_of(bad.begin(), bad.end(), [lba](const SectorRun& r) { return lba >= r.first && lba <= r.last; });
  };
  uint64_t zeroed = 0, differing = 0;
  for (uint64_t lba = 0; lba < n; ++lba) {
    const uint8_t* got = bytes.data() + lba * 2048;
    if (isBad(lba)) zeroed += std::all_of(got, got + 2048, [](uint8_t c) { return c == 0; });
    else differing += std::memcmp(got, backing.data() + lba * 2048, 2048) != 0;
  }
  EXPECT_EQ(zeroed, badCount);
  EXPECT_EQ(differing, 0u);

  // The map: red exactly where a cell holds an unreadable sector.
  const uint32_t perCell = sink.sectorsPerCell;
  ASSERT_GT(perCell, 1u) << "cells of several sectors";
  for (int cell = 0; cell < kImageMapCells; ++cell) {
    bool holdsBad = false;
    for (uint64_t lba = uint64_t(cell) * perCell; lba < std::min<uint64_t>(n, uint64_t(cell + 1) * perCell); ++lba)
      holdsBad = holdsBad || isBad(lba);
    EXPECT_EQ(sink.cells[static_cast<size_t>(cell)], holdsBad ? ImageCellState::UNREADABLE : ImageCellState::DONE)
        << "cell " << cell;
  }

  // The log names the runs and their total.
  for (const SectorRun& r : bad) {
    const std::string range = r.first == r.last ? std::to_string(r.first)
                                                : std::to_string(r.first) + " - " + std::to_string(r.last);
    EXPECT_TRUE(sink.Logged(Str(IDS_IMAGE_UNREADABLE_SECTORS) + range)) << range;
  }
  EXPECT_TRUE(sink.Logged(Str(IDS_IMAGE_UNREADABLE_TOTAL) + std::to_string(badCount)));

  // The drive was read in runs; single sectors only inside the cells of a failed run.
  uint64_t singles = 0;
  for (const LoggedCommand& c : device->CommandLog()) {
    if (c.Opcode() != kOpRead10) continue;
    EXPECT_LE(c.Count(), kMaxSectorsPerCommand);
    if (c.Count() != 1 || c.Lba() + 1 == n) continue;  // the last cell may hold one sector
    ++singles;
    const uint64_t cell = c.Lba() / perCell;
    bool cellHoldsBad = false;
    for (uint64_t lba = cell * perCell; lba < (cell + 1) * perCell; ++lba) cellHoldsBad = cellHoldsBad || isBad(lba);
    EXPECT_TRUE(cellHoldsBad) << "a single-sector read of " << c.Lba();
  }
  EXPECT_GE(singles, badCount);

  // Every file that touches no unreadable sector comes back whole from the image.
  ScanImage(s, image);
  const std::string src = Folder();
  int whole = 0;
  for (const auto& [rel, e] : RockRidgeFiles(Entries(s))) {
    if (e.size == 0) continue;
    const uint64_t last = e.startLba + (e.size - 1) / 2048;
    bool touches = false;
    for (const SectorRun& r : bad) touches = touches || (e.startLba <= r.last && last >= r.first);
    if (touches) continue;
    EXPECT_EQ(BytesOf(s, e), fixture::ReadFileBytes(src + "/" + rel)) << rel;
    ++whole;
  }
  EXPECT_GE(whole, 8);
  ReleaseScan(s);
}

// --- Stop ----------------------------------------------------------------------------------

TEST_F(ImageCreation, StoppedCopyIsAPartialImageThatStillScansAndReadsNoFurther) {
  ScanSession s;
  Identify(s, DriveDescription(Iso()).WriteTo(m_dir + "/cd.json"));
  const uint64_t n = s.SelectedDrive()->sizeSectors;
  const std::string image = m_dir + "/stopped.img";
  RecordingSink sink;
  sink.stopAfter = 100;  // drive commands
  const ImageCreationOutcome out = Create(s, image, sink);
  ASSERT_EQ(out.result, ImageCreationResult::ABORTED);
  EXPECT_FALSE(out.imageComplete);
  EXPECT_FALSE(out.imageNotCreated);
  EXPECT_GT(out.sectorsInImage, 0u);
  EXPECT_LT(out.sectorsInImage, n);
  EXPECT_EQ(fs::file_size(image), out.sectorsInImage * 2352 + out.metadataLength + kDiscImageFooterSize);
  EXPECT_TRUE(sink.Logged(Str(IDS_PROCESS_ABORTED)));
  EXPECT_FALSE(sink.Logged(Str(IDS_PROCESS_COMPLETED)));
  EXPECT_TRUE(sink.LoggedStart(Str(IDS_ABORTED_ON)));
  EXPECT_EQ(ImageCreationEndMessage(out), Str(IDS_IMAGE_ABORTED) + ImageDisplayPath(image));
  // The cells after the stop were never reached.
  EXPECT_EQ(sink.cells.back(), ImageCellState::EMPTY);

  // The Resume tab's warning comes from the footer.
  ResumeFileInfo info;
  ASSERT_TRUE(ReadResumeFileInfo(image, info));
  EXPECT_EQ(info.footer.aborted, 1u);
  EXPECT_EQ(ClassifyResumeFile(info), ResumeKind::DiscImage);

  // Read as a source, the image holds only its sectors: one past them is no footer byte.
  ScanImage(s, image);
  auto* source = dynamic_cast<ImageSectorSource*>(s.source.get());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->SizeSectors(MEDIA_CD), out.sectorsInImage);
  EXPECT_EQ(source->SectorDataBytes(), out.sectorsInImage * 2352);
  std::vector<uint8_t> buffer(3 * 2352, 0xEE);
  uint8_t status[3] = {};
  const auto last = static_cast<uint32_t>(out.sectorsInImage - 1);
  EXPECT_FALSE(source->Read(last, 3, MODE_RAW, MEDIA_CD, buffer.data(), status));
  EXPECT_EQ(status[0], SECTOR_GOOD);
  EXPECT_EQ(status[1], SECTOR_FAILED);
  EXPECT_EQ(status[2], SECTOR_FAILED);
  EXPECT_TRUE(std::all_of(buffer.begin() + 2352, buffer.end(), [](uint8_t c) { return c == 0; }));
  EXPECT_FALSE(source->ReadCdDaSectors(2, last, buffer.data()));
  EXPECT_TRUE(std::all_of(buffer.begin() + 2352, buffer.begin() + 2 * 2352, [](uint8_t c) { return c == 0; }));
  // The scan of the partial image still finds the volume and its root.
  const std::vector<FoundEntry> entries = Entries(s);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const FoundEntry& e) { return e.name == u"readme.txt"; }));
  ReleaseScan(s);
}

// --- large media ---------------------------------------------------------------------------

TEST_F(ImageCreation, CellsOfSeveralPiecesStayRedAndStopIsHeededBetweenCommands) {
  // A DVD whose cells hold 2,049 sectors: a piece of 2,048 and a piece of one. Its backing file is
  // sparse; only the first cells are copied before the stop.
  constexpr uint64_t kSectors = kImageMapSpread * (kImageReadUnit + 1);
  const std::string backing = m_dir + "/large.iso";
  fixture::WriteFileBytes(backing, {});
  fs::resize_file(backing, kSectors * 2048);
  DriveDescription described(backing);
  described.MediaClass("dvd").Bad(5).Bad(kImageReadUnit);  // one in each piece of the first cell
  ScanSession s;
  Identify(s, described.WriteTo(m_dir + "/large.json"));
  ASSERT_EQ(s.SelectedDrive()->sizeSectors, kSectors);
  auto device = std::dynamic_pointer_cast<EmulatedDrive>(s.m_hSource);
  device->ClearLogs();

  // The stop comes while the copy of the second cell is at sector 2,149, in the middle of its
  // first piece; the command about to be sent is the last.
  constexpr uint64_t kStopAt = kImageReadUnit + 1 + 100;
  class StopAt : public RecordingSink {
   public:
    void Progress(uint64_t reading, uint64_t, uint64_t) override {
      if (reading == kStopAt) session->m_bStopRequested = 1;
    }
  } sink;
  // A path longer than the footer's 130 units.
  const std::string folder = m_dir + "/" + std::string(60, 'f') + "/" + std::string(60, 'g');
  fs::create_directories(folder);
  const std::string image = folder + "/large.img";
  ASSERT_GT(image.size(), 130u);
  const ImageCreationOutcome out = Create(s, image, sink);
  ASSERT_EQ(out.result, ImageCreationResult::ABORTED);
  EXPECT_EQ(sink.sectorsPerCell, kImageReadUnit + 1);
  EXPECT_EQ(out.sectorsInImage, kStopAt + kMaxSectorsPerCommand);
  EXPECT_EQ(out.unreadable, (std::vector<SectorRun>{{5, 5}, {kImageReadUnit, kImageReadUnit}}));
  EXPECT_EQ(sink.cells[0], ImageCellState::UNREADABLE);
  EXPECT_EQ(sink.cells[1], ImageCellState::DONE);  // reached, and copied without a fault
  EXPECT_EQ(sink.cells[2], ImageCellState::EMPTY);
  int afterStop = 0;
  for (const LoggedCommand& c : device->CommandLog())
    if (c.Opcode() == kOpRead10 && c.Lba() >= kStopAt) ++afterStop;
  EXPECT_EQ(afterStop, 1) << "no drive command after the one the stop found";

  // The image: the unreadable sectors are zeros, the others the disc's (zeros too here, so the
  // size says it), and the records.
  EXPECT_EQ(fs::file_size(image), out.sectorsInImage * 2048 + out.metadataLength + kDiscImageFooterSize);
  ResumeFileInfo info;
  ASSERT_TRUE(ReadResumeFileInfo(image, info));
  EXPECT_EQ(info.footer.aborted, 1u);
  // The footer keeps the first 130 units of the path; "ScanPath" and the drive record all of it.
  EXPECT_EQ(GetTextUtf8(info.footer.path), image.substr(0, 130));
  EXPECT_EQ(ReadMachineValueUtf8(machine::kScanPath, 1000), image);
  ASSERT_EQ(ReopenCreatedImage(s, image), 1);
  EXPECT_EQ(GetTextUtf8(s.SelectedDrive()->imagePath), image);
  EXPECT_EQ(s.SelectedDrive()->sizeSectors, kSectors);
  ReleaseScan(s);
}

// --- write failures and a file that cannot be made -------------------------------------------

using fixture::InChild;

TEST_F(ImageCreation, AFailedWriteEndsTheCopyAsAPartialImageNeverCompleted) {
  ScanSession s;
  Identify(s, DriveDescription(Iso()).MediaClass("dvd").WriteTo(m_dir + "/dvd.json"));
  const std::string image = m_dir + "/limited.img";
  constexpr rlim_t kLimit = 3 << 20;  // the disc is larger
  bool exited = false;
  const std::string text = InChild(
      [&] {
        struct rlimit limit {kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        RecordingSink sink;
        const ImageCreationOutcome out = Create(s, image, sink);
        std::string report = "result=" + std::to_string(int(out.result)) + "\n";
        report += "complete=" + std::to_string(out.imageComplete) + "\n";
        report += "notCreated=" + std::to_string(out.imageNotCreated) + "\n";
        report += "efbig=" + std::to_string(out.error == EFBIG) + "\n";
        report += "sectors=" + std::to_string(out.sectorsInImage) + "\n";
        report += "message=" + ImageCreationEndMessage(out) + "\n";
        for (const std::string& l : sink.log) report += "log=" + l + "\n";
        return report;
      },
      exited);
  ASSERT_TRUE(exited) << "the child was killed by a signal";
  EXPECT_NE(text.find("result=" + std::to_string(int(ImageCreationResult::WRITE_FAILED))), std::string::npos) << text;
  EXPECT_NE(text.find("complete=0"), std::string::npos) << text;
  EXPECT_NE(text.find("notCreated=0"), std::string::npos) << text;
  EXPECT_NE(text.find("efbig=1"), std::string::npos) << text;
  EXPECT_EQ(text.find(Str(IDS_IMAGE_COMPLETED)), std::string::npos) << text;
  EXPECT_EQ(text.find("log=" + Str(IDS_PROCESS_COMPLETED) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("log=" + Str(IDS_PROCESS_FAILED) + "\n"), std::string::npos) << text;

  // The image fits the limit, ends in its trailer, says it is partial and loads.
  EXPECT_LE(fs::file_size(image), kLimit);
  ResumeFileInfo info;
  ASSERT_TRUE(ReadResumeFileInfo(image, info));
  EXPECT_EQ(info.footer.fileKind, FILE_KIND_DISC_IMAGE);
  EXPECT_EQ(info.footer.aborted, 1u);
  const size_t at = text.find("sectors=");
  const uint64_t sectors = std::stoull(text.substr(at + 8));
  EXPECT_EQ(fs::file_size(image), sectors * 2048 + info.footer.metadataLength + kDiscImageFooterSize);
  const std::vector<uint8_t> bytes = fixture::ReadFileBytes(image);
  const std::vector<uint8_t> backing = fixture::ReadFileBytes(Iso());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<long>(sectors * 2048), backing.begin()));
  DriveList loaded;
  std::u16string texts[kTrackTextSlots];
  EXPECT_EQ(LoadImageRecords(image, loaded, texts, kTrackTextSlots), ImageLoadError::None);
}

TEST_F(ImageCreation, AFullDiskIsSaidAndNothingCountsAsCompleted) {
  ScanSession s;
  Identify(s, DriveDescription(Iso()).MediaClass("dvd").WriteTo(m_dir + "/dvd.json"));
  ASSERT_TRUE(WriteMachineValue(machine::kScanPath, "/earlier/image.img"));
  auto device = std::dynamic_pointer_cast<EmulatedDrive>(s.m_hSource);
  device->ClearLogs();
  RecordingSink sink;
  s.m_strImageFilePath = "/dev/full";  // every write: ENOSPC
  const ImageCreationOutcome out = ImageCreationThreadProc(s, sink);
  EXPECT_EQ(out.result, ImageCreationResult::WRITE_FAILED);
  EXPECT_EQ(out.error, ENOSPC);
  EXPECT_TRUE(out.diskFull);
  EXPECT_FALSE(out.imageComplete);
  EXPECT_TRUE(out.imageNotCreated) << "not even the trailer fits";
  EXPECT_EQ(ImageCreationEndMessage(out).find(Str(IDS_IMAGE_COMPLETED)), std::string::npos);
  EXPECT_NE(ImageCreationEndMessage(out).find(std::strerror(ENOSPC)), std::string::npos);
  EXPECT_FALSE(sink.Logged(Str(IDS_PROCESS_COMPLETED)));
  EXPECT_TRUE(sink.Logged(Str(IDS_PROCESS_FAILED)));
  EXPECT_EQ(ReadMachineValueUtf8(machine::kScanPath), "/earlier/image.img");
  // The copy stopped at the first failed write: one piece read, not the disc.
  uint64_t read = 0;
  for (const LoggedCommand& c : device->CommandLog())
    if (c.Opcode() == kOpRead10) read += c.Count();
  EXPECT_LE(read, uint64_t{kImageReadUnit});
}

TEST_F(ImageCreation, AnImageFileThatCannotBeMadeWritesNothing) {
  ScanSession s;
  Identify(s, DriveDescription(Iso()).WriteTo(m_dir + "/cd.json"));
  ASSERT_TRUE(WriteMachineValue(machine::kScanPath, "/earlier/image.img"));
  RecordingSink sink;
  const std::string image = m_dir + "/no such folder/disc.img";
  s.m_strImageFilePath = image;  // the folder went away after it was chosen
  const ImageCreationOutcome out = ImageCreationThreadProc(s, sink);
  EXPECT_EQ(out.result, ImageCreationResult::NOT_CREATED);
  EXPECT_TRUE(out.imageNotCreated);
  EXPECT_EQ(out.error, ENOENT);
  EXPECT_TRUE(ImageCreationEndMessage(out).empty());
  EXPECT_FALSE(fs::exists(image));
  EXPECT_EQ(ReadMachineValueUtf8(machine::kScanPath), "/earlier/image.img");
  EXPECT_EQ(ReopenCreatedImage(s, image), 0);
  EXPECT_TRUE(s.SelectedDrive()) << "a file that cannot be opened leaves the drives";
}

// --- audio discs -----------------------------------------------------------------------------

TEST_F(ImageCreation, AudioTracksAreCopiedRawAndNamedFromCdTextOrByNumber) {
  const std::string wav1 = fixture::MakeSoxWav(m_dir + "/1.wav", 120, 440);
  const std::string wav2 = fixture::MakeSoxWav(m_dir + "/2.wav", 75, 660);
  struct Row {
    const char* name;
    bool withCdText;
    std::vector<std::u16string> names;
  } rows[] = {{"with CD-Text", true, {u"Intro", u"Track 2"}},  // the second title is empty
              {"without CD-Text", false, {u"Track 1", u"Track 2"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = fixture::MakeTempDir("image-audio");
    fixture::AudioCdTexts texts{"Album", "Band"};
    texts.withCdText = row.withCdText;
    const fixture::MadeDisc disc = fixture::MakeAudioCd(dir, {{wav1, "Intro", "Band"}, {wav2, "", ""}}, texts);
    ScanSession s;
    Identify(s, disc.description);
    ASSERT_EQ(s.SelectedDrive()->diskType, DISK_AUDIO);
    const std::string image = dir + "/audio.img";
    RecordingSink sink;
    const ImageCreationOutcome out = Create(s, image, sink);
    ASSERT_EQ(out.result, ImageCreationResult::COMPLETED);
    // The samples, sector for sector.
    const std::vector<uint8_t> bytes = fixture::ReadFileBytes(image);
    const std::vector<uint8_t> samples = fixture::ReadFileBytes(disc.image);
    ASSERT_GE(bytes.size(), samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), bytes.begin()));
    // The names stored after the tracks come back as the per-track texts.
    ASSERT_EQ(ReopenCreatedImage(s, image), 1);
    EXPECT_EQ(GetTextUtf8(s.SelectedDrive()->imagePath), image);
    EXPECT_EQ(s.m_szTrackText[0], row.names[0]);
    EXPECT_EQ(s.m_szTrackText[1], row.names[1]);
    ReleaseScan(s);
  }
}

// --- texts -----------------------------------------------------------------------------------

TEST(ImageCreationTexts, CellsBlockSizesAndDisplayedPaths) {
  const struct {
    uint64_t sectors;
    uint32_t perCell;
    const char* blockSize;
  } cells[] = {{0, 0, " 0.00 KB"},        {1, 1, " 2.00 KB"},      {1763, 1, " 2.00 KB"},
               {1764, 2, " 4.00 KB"},     {1763 * 512, 512, " 1024.00 KB"},
               {1763 * 513, 513, " 1.00 MB"}, {359847, 205, " 410.00 KB"}, {2295104, 1302, " 2.54 MB"}};
  for (const auto& c : cells) {
    EXPECT_EQ(SectorsPerCell(c.sectors), c.perCell) << c.sectors;
    EXPECT_EQ(BlockSizeText(c.perCell), Str(IDS_IMAGE_BLOCK_SIZE) + c.blockSize) << c.sectors;
  }
  EXPECT_EQ(ReadingSectorText(4096), Str(IDS_IMAGE_READING_SECTOR) + " 4096");
  // The bytes of the image: a CD's raw sectors are larger than their data.
  EXPECT_EQ(ProcessedText(512, 2048), Str(IDS_IMAGE_PROCESSED) + " 1.0 MB");
  EXPECT_EQ(ImageSizeText(359847, 2352), Str(IDS_IMAGE_SIZE) + " 807.2 MB");

  const std::string fifty = "/home/user/images/" + std::string(28, 'a') + ".img";
  ASSERT_EQ(fifty.size(), 50u);
  EXPECT_EQ(ImageDisplayPath(fifty), fifty);
  const std::string fiftyOne = "/home/user/images/" + std::string(29, 'b') + ".img";
  EXPECT_EQ(ImageDisplayPath(fiftyOne),
            fiftyOne.substr(0, 25) + "...\\...\n..." + fiftyOne.substr(fiftyOne.size() - 35));
  // Characters, not bytes: a name in Greek is cut between its letters.
  const std::string greek = "/home/" + std::string() + "\u03b5\u03b9\u03ba\u03cc\u03bd\u03b5\u03c2/" +
                            std::string(50, 'x') + ".img";
  const std::u16string shown = Utf8ToUtf16(ImageDisplayPath(greek));
  EXPECT_EQ(shown.substr(0, 25), Utf8ToUtf16(greek).substr(0, 25));
}

}  // namespace
