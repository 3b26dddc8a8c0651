// The recovery searches of the ISO 9660 reader and the older volume states, on real images made by
// genisoimage and xorriso and damaged by hand: zeroed descriptors, directories cut off from their
// root, a hand-made older-state table, and hostile tables that must end the walk. Damaged discs
// are also taken the whole road: an emulated drive found by enumeration, identified, and scanned
// by the scan worker, with the scan of the undamaged disc as the oracle.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/TestPaths.h"
#include "fs/IsoReader.h"
#include "fs/IsoRecovery.h"
#include "fs/IsoStructures.h"
#include "fs/IsoVolumeInfo.h"
#include "platform/EmulatedDrive.h"
#include "results/FoundEntryStore.h"
#include "scan/ScanThread.h"

namespace fs = std::filesystem;

namespace {

struct RecoveryLog : ScanSink {
  std::vector<std::string> log;
  void SetProgressRange(int64_t, int64_t) override {}
  void SetProgressPosition(int64_t) override {}
  void SetProgressStep(int64_t) override {}
  void StepProgress() override {}
  void SetStatusText(const std::string&) override {}
  void EnableStop(bool) override {}
  void AddLogLine(const std::string& text, bool) override { log.push_back(text); }
  bool Logged(const std::string& text) const { return std::find(log.begin(), log.end(), text) != log.end(); }
};

struct CountingPrompter : ScanPrompter {
  int asked = 0;
  int answer = ANSWER_YES;
  int Ask(const std::string&, PromptButtons, PromptSymbol) override {
    ++asked;
    return answer;
  }
};

// What a scan found, read back from its session's store.
class ScanResults {
 public:
  std::vector<FoundEntry> Entries() const {
    std::vector<FoundEntry> out;
    FoundEntry e;
    for (size_t i = 0; session.store.GetEntry(i, e); ++i) out.push_back(e);
    return out;
  }
  std::vector<FoundEntry> Volumes() const {
    std::vector<FoundEntry> out;
    for (const FoundEntry& e : Entries())
      if (e.id > kFileSystemIdBase && e.id <= kLastFileSystemId) out.push_back(e);
    return out;
  }
  std::optional<FoundEntry> Volume(const std::string& name, size_t nth = 0) const {
    for (const FoundEntry& v : Volumes())
      if (Utf16ToUtf8(v.name) == name && nth-- == 0) return v;
    return std::nullopt;
  }
  size_t VolumesNamed(const std::string& name) const {
    size_t n = 0;
    for (const FoundEntry& v : Volumes()) n += Utf16ToUtf8(v.name) == name;
    return n;
  }
  // The first volume of `fsKind` that is not a lost-folder node (which shares the kinds 4 and 5).
  std::optional<FoundEntry> VolumeOfKind(uint8_t fsKind) const {
    for (const FoundEntry& v : Volumes())
      if (v.fileSystemKind == fsKind && !EndsWith(Utf16ToUtf8(v.name), "Lost Folder")) return v;
    return std::nullopt;
  }
  static bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  // Paths (with "/" after folders) of everything below `id`.
  std::map<std::string, uint64_t> ListBelow(int64_t id) const {
    const std::vector<FoundEntry> all = Entries();
    std::map<std::string, uint64_t> out;
    std::vector<std::pair<int64_t, std::string>> work{{id, ""}};
    while (!work.empty() && out.size() < 100000) {
      auto [parent, prefix] = work.back();
      work.pop_back();
      for (const FoundEntry& c : all) {
        if (c.parentId != parent || c.id <= kLastFileSystemId) continue;
        const std::string path = prefix + Utf16ToUtf8(c.name) + (c.IsDirectory() ? "/" : "");
        out[path] = c.IsDirectory() ? 0 : c.size;
        if (c.IsDirectory()) work.push_back({c.id, path});
      }
    }
    return out;
  }

  ScanSession session;
  RecoveryLog sink;
  CountingPrompter prompter;
};

// The scan of one image through a scan session of its own: the selected drive, the context and
// the store, with the image file as the session's sector source.
class RecoveryScan : public ScanResults {
 public:
  RecoveryScan(const std::string& image, const std::vector<fixture::IsoSession>& sessions)
      : drive(fixture::SelectOnlyDrive(session, fixture::DataDiscDrive(sessions, MEDIA_DVD))),
        context(MakeScanContext(session, &sink, &prompter, true)),
        store(session.store) {
    session.source = std::make_unique<ImageSectorSource>(image, drive);
    context.mediaClass = MEDIA_DVD;
    store.StartRoot();
  }
  ~RecoveryScan() { ReleaseScanContext(session); }

  // The ISO 9660 reader's records of session node `index`.
  IsoSessionVolumes& Iso(size_t index) { return IsoVolumesOf(context.sessionNodes.at(index)); }

  // Reads session `index` with the descriptor fields `adjust` gives it.
  void Read(size_t index, const std::function<void(SessionInfo&)>& adjust = {}) {
    SessionScanNode& node = context.sessionNodes.emplace_back();
    node.session = drive->sessionList.at(index);
    node.session.hasIso9660 = 1;
    if (adjust) adjust(node.session);
    context.currentSessionNode = &node;
    context.isoNamedDirs = context.jolietNamedDirs = 0;
    ReadIsoVolumes(context);
  }

  DriveInfo* drive = nullptr;
  ScanContext& context;
  FoundEntryStore& store;
};

// The whole road: the emulated drive that `json` describes is found by the drive enumeration,
// its medium identified, the drive opened and its disc scanned by the scan worker.
class RoadScan : public ScanResults {
 public:
  explicit RoadScan(const std::string& json) {
    session.m_pDriveList = std::make_unique<DriveList>();
    session.m_nScanKind = SCAN_FILESYSTEM;
    ::setenv("QUILLON_EMULATED_DRIVES", json.c_str(), 1);
    const std::string noSys = fixture::MakeTempDir("isorec-sys");
    EnumerateOpticalDrives(*session.m_pDriveList, noSys, noSys);
    ::unsetenv("QUILLON_EMULATED_DRIVES");
    if (session.m_pDriveList->drives.size() != 1) throw std::runtime_error("the emulated drive was not found");
    drive = &session.m_pDriveList->drives.front();
    session.m_pDriveList->selectedDrive = drive;
    session.m_hSource = OpenDriveDevice(*drive);
    emulated = std::dynamic_pointer_cast<EmulatedDrive>(session.m_hSource);
    if (!emulated) throw std::runtime_error("the drive is not the emulated one");
  }
  ~RoadScan() { ReleaseScan(session); }

  // Scans the disc; the drive's command log then holds the scan's commands alone.
  void Scan() {
    emulated->ClearLogs();
    ScanThreadProc(session, sink, prompter);
  }
  // The READ(10) commands the drive answered during the scan.
  std::vector<LoggedCommand> Reads() const {
    std::vector<LoggedCommand> out;
    for (const LoggedCommand& c : emulated->CommandLog())
      if (c.Opcode() == 0x28) out.push_back(c);
    return out;
  }

  DriveInfo* drive = nullptr;
  std::shared_ptr<EmulatedDrive> emulated;
};

std::map<std::string, uint64_t> ListFolderUpper(const std::string& root) {
  std::map<std::string, uint64_t> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    std::transform(rel.begin(), rel.end(), rel.begin(), [](unsigned char c) { return std::toupper(c); });
    if (e.is_directory()) out[rel + "/"] = 0;
    else out[rel + (rel.find('.') == std::string::npos ? "." : "")] = e.file_size();
  }
  return out;
}

bool Tools() { return fixture::ToolAvailable("genisoimage") && fixture::ToolAvailable("xorriso"); }
#define REQUIRE_TOOLS() \
  if (!Tools()) GTEST_SKIP() << "genisoimage or xorriso missing"

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"alpha.txt", "alpha"},          {"beta/gamma.txt", std::string(3000, 'g')},
    {"beta/delta/eps.txt", "e"},     {"zeta/eta.txt", "eta"},
};

struct Image {
  std::string dir, folder, path;
  fixture::IsoSession session;
  std::vector<uint8_t> bytes;
  uint32_t rootLba = 0;
};

Image MakeImage(const std::string& tag, bool joliet,
                const std::vector<std::pair<std::string, std::string>>& files = kFiles,
                fixture::IsoTool tool = fixture::IsoTool::Genisoimage, bool rockRidge = false) {
  Image m;
  m.dir = fixture::MakeTempDir(tag);
  m.folder = m.dir + "/src";
  fixture::MakeFolder(m.folder, files);
  m.path = m.dir + "/image.iso";
  fixture::IsoOptions o;
  o.tool = tool;
  o.joliet = joliet;
  o.rockRidge = rockRidge;
  m.session = fixture::MakeIso(m.folder, m.path, o);
  m.bytes = fixture::ReadFileBytes(m.path);
  m.rootLba = Le32(&m.bytes[16 * 2048 + 158]);
  return m;
}

size_t RecordOffset(const std::vector<uint8_t>& image, uint32_t lba, const std::string& name) {
  const size_t base = size_t{lba} * 2048;
  for (size_t pos = 0; pos < 2048 && image[base + pos];) {
    const std::string n(reinterpret_cast<const char*>(&image[base + pos + 33]), image[base + pos + 32]);
    if (n == name) return base + pos;
    pos += image[base + pos];
  }
  return 0;
}

// ----------------------------------------------------------------------------------------------

TEST(IsoRecoverySearch, ZeroedDescriptorsGiveTheTreesThroughTheRootSearch) {
  REQUIRE_TOOLS();
  Image m = MakeImage("isorec-zero", true);
  // Every descriptor from 16 to the terminator is zeroed: the probe found none.
  for (uint32_t lba = 16; lba < 16 + 8; ++lba) std::fill_n(m.bytes.begin() + lba * 2048, 2048, 0);
  fixture::WriteFileBytes(m.path, m.bytes);
  RecoveryScan scan(m.path, {m.session});
  scan.Read(0);

  EXPECT_EQ(scan.prompter.asked, 1);
  EXPECT_EQ(scan.context.advancedSearch, 1);
  EXPECT_TRUE(scan.sink.Logged("Media corrupt, switching to advance mode."));
  EXPECT_TRUE(scan.sink.Logged("Root Directory found at sector: " + std::to_string(m.rootLba)));
  EXPECT_TRUE(scan.sink.Logged("Creating directory tree from Root Directory: ISO 9660"));
  const auto iso = scan.Volume("ISO 9660");
  const auto joliet = scan.Volume("JOLIET");
  ASSERT_TRUE(iso.has_value());
  ASSERT_TRUE(joliet.has_value());
  EXPECT_EQ(iso->startLba, 16u);
  EXPECT_EQ(joliet->startLba, 17u);
  EXPECT_EQ(joliet->fileSystemKind, FS_JOLIET);
  EXPECT_EQ(scan.ListBelow(iso->id), ListFolderUpper(m.folder));
  std::map<std::string, uint64_t> truth;
  for (const auto& e : fs::recursive_directory_iterator(m.folder))
    truth[fs::relative(e.path(), m.folder).string() + (e.is_directory() ? "/" : "")] =
        e.is_directory() ? 0 : e.file_size();
  EXPECT_EQ(scan.ListBelow(joliet->id), truth);
  EXPECT_EQ(scan.context.sessionNodes[0].session.pvdLbas[0], 16u);

  // A second session without descriptors runs the search without asking again.
  scan.Read(0);
  EXPECT_EQ(scan.prompter.asked, 1);
}

TEST(IsoRecoverySearch, AnsweringNoRunsNoSearch) {
  REQUIRE_TOOLS();
  Image m = MakeImage("isorec-no", false);
  std::fill_n(m.bytes.begin() + 16 * 2048, 2 * 2048, 0);
  fixture::WriteFileBytes(m.path, m.bytes);
  RecoveryScan scan(m.path, {m.session});
  scan.prompter.answer = ANSWER_NO;
  scan.Read(0);
  EXPECT_EQ(scan.prompter.asked, 1);
  EXPECT_TRUE(scan.Volumes().empty());
  EXPECT_EQ(scan.context.advancedSearch, 0);
}

TEST(IsoRecoverySearch, PathTableServesWhenNoRootSurvives) {
  REQUIRE_TOOLS();
  Image m = MakeImage("isorec-pt", false);
  std::fill_n(m.bytes.begin() + 16 * 2048, 2 * 2048, 0);
  // The root directory's first sector is gone; its path table remains.
  std::fill_n(m.bytes.begin() + size_t{m.rootLba} * 2048, 2048, 0);
  fixture::WriteFileBytes(m.path, m.bytes);
  RecoveryScan scan(m.path, {m.session});
  scan.Read(0);
  EXPECT_TRUE(scan.sink.Logged("Creating directory tree from Path Table: ISO 9660"));
  const auto iso = scan.Volume("ISO 9660");
  ASSERT_TRUE(iso.has_value());
  const auto l = scan.ListBelow(iso->id);
  EXPECT_EQ(l.count("BETA/DELTA/EPS.TXT"), 1u);
  EXPECT_EQ(l.count("ZETA/ETA.TXT"), 1u);
  EXPECT_EQ(l.count("ALPHA.TXT"), 0u);  // a file of the root is lost with its directory
}

TEST(IsoRecoverySearch, UnreachableDirectoryIsListedAsLostFolder) {
  REQUIRE_TOOLS();
  Image m = MakeImage("isorec-lost", false);
  // The root's record of BETA points elsewhere: BETA cannot be read from the root.
  const size_t beta = RecordOffset(m.bytes, m.rootLba, "BETA");
  ASSERT_NE(beta, 0u);
  const uint32_t betaLba = Le32(&m.bytes[beta + 2]);
  const size_t alpha = RecordOffset(m.bytes, m.rootLba, "ALPHA.TXT;1");
  std::copy_n(&m.bytes[alpha + 2], 8, &m.bytes[beta + 2]);  // both copies of the extent
  // And the path table lists no BETA either (the lost-folder search is what finds it).
  fixture::WriteFileBytes(m.path, m.bytes);
  RecoveryScan scan(m.path, {m.session});
  scan.Read(0, [](SessionInfo& s) {
    s.pvdCount = 1;
    s.pvdLbas[0] = 16;
  });
  EXPECT_TRUE(scan.sink.Logged("Directory found, creating directory tree for: DIR_" + std::to_string(betaLba)));
  const auto lost = scan.Volume("ISO 9660 Lost Folder");
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->fileSystemKind, FS_ISO_LOST_FOLDER);
  const auto l = scan.ListBelow(lost->id);
  const std::string dir = "DIR_" + std::to_string(betaLba) + "/";
  EXPECT_EQ(l.count(dir + "GAMMA.TXT"), 1u) << l.size();
  EXPECT_EQ(l.count(dir + "DELTA/EPS.TXT"), 1u);
  // Directories the tree read (ZETA, DELTA inside BETA) are not listed again.
  for (const auto& [path, size] : l)
    if (path.rfind("DIR_", 0) == 0 && path.find('/') == path.size() - 1) {
      EXPECT_EQ(path, dir);
    }
}

TEST(IsoRecoverySearch, FindPathTableIsBounded) {
  REQUIRE_TOOLS();
  Image m = MakeImage("isorec-fpt", false);
  RecoveryScan scan(m.path, {m.session});
  SessionScanNode& node = scan.context.sessionNodes.emplace_back();
  node.session = scan.drive->sessionList[0];
  scan.context.currentSessionNode = &node;
  const uint32_t lTable = Le32(&m.bytes[16 * 2048 + 140]);
  const uint32_t size = Le32(&m.bytes[16 * 2048 + 132]);
  PathTableCandidate c;
  ASSERT_EQ(FindPathTable(c, scan.context, &m.bytes[size_t{lTable} * 2048], lTable), 1);
  EXPECT_EQ(c.rootExtent, m.rootLba);
  EXPECT_EQ(c.tableSize, size);
  EXPECT_EQ(c.bigEndian, 0);
  // A table of records that never ends stops at the end of the medium.
  const uint32_t end = static_cast<uint32_t>(scan.drive->sizeSectors);
  const uint32_t from = end - 4;
  std::vector<uint8_t> endless(size_t{end - from} * 2048, 0);
  for (size_t at = 0; at + 10 <= endless.size(); at += 10) {
    endless[at] = 1;
    endless[at + 2] = 20;
    endless[at + 6] = 1;
  }
  std::copy(endless.begin(), endless.end(), m.bytes.begin() + size_t{from} * 2048);
  fixture::WriteFileBytes(m.path, m.bytes);
  ASSERT_EQ(FindPathTable(c, scan.context, endless.data(), from), 1);
  EXPECT_LE(c.tableSize, endless.size());
  EXPECT_GT(c.tableSize, 2048u);
}

// --- the whole road: identification, then the scan, on damaged discs ------------------------

// A disc image of a real folder for the scans of the whole road.
struct RoadDisc : Image {
  // A DVD drive over the whole image (the scan of the whole disc is the oracle of the damaged
  // ones).
  std::string Whole() const { return fixture::DriveDescription(path).MediaClass("dvd").WriteTo(dir + "/whole.json"); }

  // Writes the image patched by `patch` to a copy and describes a DVD drive over it with the bad
  // sectors given (and the largest transfer of one command, 0: no limit); returns the
  // description's path.
  std::string Damaged(const std::function<void(std::vector<uint8_t>&)>& patch, std::vector<uint32_t> bad = {},
                      uint32_t maxTransferBytes = 0) const {
    std::vector<uint8_t> copy = bytes;
    if (patch) patch(copy);
    const std::string image = dir + "/damaged.iso";
    fixture::WriteFileBytes(image, copy);
    fixture::DriveDescription d(image);
    d.MediaClass("dvd");
    if (maxTransferBytes) d.MaxTransferBytes(maxTransferBytes);
    for (uint32_t lba : bad) d.Bad(lba);
    return d.WriteTo(dir + "/damaged.json");
  }
};

RoadDisc MakeRoadDisc(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& files,
                      fixture::IsoTool tool, bool joliet, bool rockRidge) {
  return RoadDisc{MakeImage(tag, joliet, files, tool, rockRidge)};
}

void ZeroSectors(std::vector<uint8_t>& bytes, uint32_t first, uint32_t last) {
  std::fill(bytes.begin() + size_t{first} * 2048, bytes.begin() + size_t{last + 1} * 2048, 0);
}

// Sector 16 unreadable or zeroed: identification records the supplementary descriptor only, the
// scan reports the primary one and the root search brings the ISO 9660 tree back, with its Rock
// Ridge tree beside it; the Joliet tree comes from its own descriptor.
TEST(IsoRecoveryRoad, ADamagedPrimaryDescriptorIsReportedAndItsTreesRebuilt) {
  REQUIRE_TOOLS();
  const RoadDisc disc = MakeRoadDisc("isorec-road-pvd", kFiles, fixture::IsoTool::Genisoimage, true, true);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> patch;
    std::vector<uint32_t> bad;
  } cases[] = {
      {"sector 16 unreadable", {}, {16}},
      {"sector 16 zeroed", [](std::vector<uint8_t>& b) { ZeroSectors(b, 16, 16); }, {}},
  };
  RoadScan reference(disc.Whole());
  reference.Scan();
  const auto wholeRr = reference.VolumeOfKind(FS_ROCK_RIDGE);
  const auto wholeIso = reference.VolumeOfKind(FS_ISO9660);
  const auto wholeJoliet = reference.VolumeOfKind(FS_JOLIET);
  ASSERT_TRUE(wholeRr && wholeIso && wholeJoliet);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoadScan scan(disc.Damaged(c.patch, c.bad));
    EXPECT_EQ(scan.drive->sessionList[0].pvdCount, 0);
    scan.Scan();
    EXPECT_TRUE(scan.sink.Logged("PVD reading error: [Sector - 16]"));
    EXPECT_TRUE(scan.sink.Logged("Root Directory found at sector: " + std::to_string(disc.rootLba)));
    EXPECT_EQ(scan.prompter.asked, 0);  // a damaged ISO 9660 disc is no blank medium
    const auto iso = scan.Volume("ISO 9660");
    const auto rr = scan.Volume("RockRidge Volume");
    const auto joliet = scan.VolumeOfKind(FS_JOLIET);
    ASSERT_TRUE(iso && rr && joliet);
    EXPECT_EQ(rr->fileSystemKind, FS_ROCK_RIDGE);
    EXPECT_EQ(scan.ListBelow(iso->id), reference.ListBelow(wholeIso->id));
    EXPECT_EQ(scan.ListBelow(rr->id), reference.ListBelow(wholeRr->id));
    EXPECT_EQ(scan.ListBelow(joliet->id), reference.ListBelow(wholeJoliet->id));
    EXPECT_EQ(scan.Volumes().size(), 3u);
    EXPECT_EQ(scan.drive->sessionList[0].isoRootLba, disc.rootLba);
  }
}

// A few hundred files; one directory is damaged three ways. The searches for what it cut off
// leave the primary volume as it was read, so its Rock Ridge tree is found and the session's
// record keeps the primary root.
TEST(IsoRecoveryRoad, ADamagedDirectoryKeepsTheRockRidgeTree) {
  REQUIRE_TOOLS();
  std::vector<std::pair<std::string, std::string>> files;
  for (int f = 0; f < 12; ++f)
    for (int i = 0; i < 25; ++i)
      files.push_back({"folder " + std::to_string(f) + "/file number " + std::to_string(i) + ".txt",
                       std::string(size_t(100 + i), char('a' + f))});
  files.push_back({"folder 5/inner/kept.txt", "inner"});
  const RoadDisc disc = MakeRoadDisc("isorec-road-dir", files, fixture::IsoTool::Genisoimage, true, true);
  const size_t record = RecordOffset(disc.bytes, disc.rootLba, "FOLDER_5");
  ASSERT_NE(record, 0u);
  const uint32_t folder5 = Le32(&disc.bytes[record + 2]);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> patch;
    std::vector<uint32_t> bad;
  } cases[] = {
      {"its sector unreadable", {}, {folder5}},
      {"its sector zeroed", [&](std::vector<uint8_t>& b) { ZeroSectors(b, folder5, folder5); }, {}},
      {"its record in the root zeroed",
       [&](std::vector<uint8_t>& b) { std::fill_n(b.begin() + record, b[record], 0); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoadScan scan(disc.Damaged(c.patch, c.bad));
    scan.Scan();
    const auto rr = scan.VolumeOfKind(FS_ROCK_RIDGE);
    ASSERT_TRUE(rr.has_value());
    const auto tree = scan.ListBelow(rr->id);

    for (int f = 0; f < 12; ++f) {
      if (f == 5) continue;
      const std::string name = "folder " + std::to_string(f) + "/file number 24.txt";
      EXPECT_EQ(tree.count(name), 1u) << name;
    }
    EXPECT_EQ(scan.drive->sessionList[0].isoRootLba, disc.rootLba);
    // What the damage cut off is listed as a lost folder.
    const auto lost = scan.Volume("ISO 9660 Lost Folder");
    ASSERT_TRUE(lost.has_value());
    bool inner = false;
    for (const auto& [path, size] : scan.ListBelow(lost->id)) inner |= path.find("KEPT.TXT") != std::string::npos;
    EXPECT_TRUE(inner);
  }
}

// Descriptors 16-20 zeroed: the root search takes one root per name kind and none that a tree
// read already, so it reaches the Joliet root past genisoimage's pruned folders and makes no
// second Joliet volume of xorriso's Joliet folders (whose ".." is themselves).
TEST(IsoRecoveryRoad, TheRootSearchPassesOverFalseRoots) {
  REQUIRE_TOOLS();
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* top : {"a", "b", "c"}) {
    const std::string t = top;
    files.push_back({t + "/top.txt", t});
    files.push_back({t + "/x/y/z/w/v/u/t/s/deep.txt", "deep " + t});
    files.push_back({t + "/x/y/z/w/v/u/t/s/r/q/deeper.txt", "deeper " + t});
  }
  files.push_back({"readme.txt", "read me"});
  struct Case {
    const char* what;
    fixture::IsoTool tool;
    bool rockRidge;
  } cases[] = {{"genisoimage -J", fixture::IsoTool::Genisoimage, false},
               {"xorriso -J -R", fixture::IsoTool::Xorriso, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RoadDisc disc = MakeRoadDisc("isorec-road-roots", files, c.tool, true, c.rockRidge);
    RoadScan whole(disc.Whole());
    whole.Scan();
    const auto wholeJoliet = whole.VolumeOfKind(FS_JOLIET);
    const auto wholeIso = whole.VolumeOfKind(FS_ISO9660);
    ASSERT_TRUE(wholeJoliet && wholeIso);

    RoadScan scan(disc.Damaged([](std::vector<uint8_t>& b) { ZeroSectors(b, 16, 20); }));
    scan.Scan();
    EXPECT_EQ(scan.prompter.asked, 1);  // no descriptor is left: blank or corrupt
    ASSERT_EQ(scan.VolumesNamed("JOLIET"), 1u);
    EXPECT_EQ(scan.ListBelow(scan.Volume("JOLIET")->id), whole.ListBelow(wholeJoliet->id));
    ASSERT_EQ(scan.VolumesNamed("ISO 9660"), 1u);
    const auto iso = scan.ListBelow(scan.Volume("ISO 9660")->id);
    if (disc.rootLba > 20) {
      EXPECT_EQ(iso, whole.ListBelow(wholeIso->id));
    } else {
      // xorriso's root lies in the zeroed sectors: its path table lists the folders under it.
      EXPECT_TRUE(scan.sink.Logged("Creating directory tree from Path Table: ISO 9660"));
      EXPECT_EQ(iso.count("A/TOP.TXT"), 1u);
    }
  }
}

// The searches read in runs the drive takes in one command (at most 50 sectors, fewer when the
// device's largest transfer is smaller), and a run that fails is read again sector by sector;
// every sector of the session is still examined. (One command per sector before.)
TEST(IsoRecoveryRoad, SearchesReadInRunsOfOneCommand) {
  REQUIRE_TOOLS();
  const RoadDisc disc = MakeRoadDisc("isorec-road-runs", {{"big.bin", std::string(3000 * 2048, 'b')}, {"a/b.txt", "b"}},
                                     fixture::IsoTool::Genisoimage, false, false);
  const uint32_t sectors = static_cast<uint32_t>(disc.bytes.size() / 2048);
  const uint32_t badData = sectors - 700;  // a sector of big.bin
  struct Case {
    const char* what;
    uint32_t maxTransferBytes;
    uint32_t run;
  } cases[] = {{"no transfer limit", 0, kMaxSectorsPerCommand}, {"64 KiB a command", 64 * 1024, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sector 16 unreadable, no Joliet: the search for both name kinds goes to the session's end.
    RoadScan scan(disc.Damaged({}, {16, badData}, c.maxTransferBytes));
    scan.Scan();
    ASSERT_TRUE(scan.Volume("ISO 9660").has_value());
    const std::vector<LoggedCommand> reads = scan.Reads();
    std::vector<bool> examined(sectors, false);
    size_t single = 0;
    for (const LoggedCommand& r : reads) {
      EXPECT_LE(r.Count(), c.run);
      single += r.Count() == 1;
      for (uint32_t i = 0; i < r.Count() && r.Lba() + i < sectors; ++i) examined[r.Lba() + i] = true;
    }
    for (uint32_t lba = 18; lba < sectors; ++lba) ASSERT_TRUE(examined[lba]) << lba;
    // One command per run, the sectors of the failed run one by one, a few for the tree.
    EXPECT_LT(reads.size(), sectors / c.run + 2 * c.run + 20) << reads.size();
    EXPECT_GE(single, c.run - 1);
  }
}

// --- older volume states ---------------------------------------------------------------------

// One state-table entry: bytes 5-7 its type, 8 its length, 12 its sector, 16 its content.
std::vector<uint8_t> StateEntry(const char* type, uint32_t sector, const std::vector<uint8_t>& content,
                                uint32_t lengthOverride = 0) {
  std::vector<uint8_t> e(16 + content.size(), 0);
  std::memcpy(&e[5], type, 3);
  const uint32_t length = lengthOverride ? lengthOverride : uint32_t(e.size());
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = uint8_t(length >> (8 * i));
    e[12 + i] = uint8_t(sector >> (8 * i));
  }
  std::copy(content.begin(), content.end(), e.begin() + 16);
  return e;
}

struct TwoSessions {
  std::string dir;
  fixture::MultiSessionIso iso{""};
  std::vector<uint8_t> bytes;
  uint32_t table = 0;  // first free sector between the sessions
};

TwoSessions MakeTwoSessions(const std::string& tag) {
  TwoSessions t;
  t.dir = fixture::MakeTempDir(tag);
  fixture::MakeFolder(t.dir + "/one", {{"old.txt", "from the first session"}, {"shared/a.txt", "a"}});
  fixture::MakeFolder(t.dir + "/two", {{"new.txt", "from the second"}});
  t.iso = fixture::MultiSessionIso(t.dir + "/multi.iso");
  fixture::IsoOptions o;
  o.tool = fixture::IsoTool::Genisoimage;
  t.iso.FirstSession(t.dir + "/one", o);
  t.iso.AppendSession(t.dir + "/two", o, 40);
  t.bytes = fixture::ReadFileBytes(t.iso.path());
  const fixture::IsoSession& first = t.iso.sessions()[0];
  t.table = first.startLba + first.lengthSectors + 2;
  return t;
}

void WriteAt(std::vector<uint8_t>& bytes, size_t at, const std::vector<uint8_t>& data) {
  if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), 0);
  std::copy(data.begin(), data.end(), bytes.begin() + at);
}

TEST(IsoRecoveryOlderStates, StateTableGivesTheOlderVolume) {
  REQUIRE_TOOLS();
  TwoSessions t = MakeTwoSessions("isorec-old");
  ASSERT_LT(t.table + 3, t.iso.sessions()[1].startLba);
  // Table 1: its marker entry leads to table 2; table 2 holds a skipped entry for sector 15 and the
  // first session's primary descriptor, as a "CES" entry that spans into the next sector.
  const std::vector<uint8_t> pvd(t.bytes.begin() + 16 * 2048, t.bytes.begin() + 17 * 2048);
  std::vector<uint8_t> table1 = StateEntry("SMV", t.table + 1, {});
  std::memcpy(table1.data(), "CSMVP", 5);
  std::vector<uint8_t> table2 = StateEntry("CES", 15, std::vector<uint8_t>(100, 7));
  const std::vector<uint8_t> saved = StateEntry("CES", 16, pvd);
  table2.insert(table2.end(), saved.begin(), saved.end());
  WriteAt(t.bytes, size_t{t.table} * 2048, table1);
  WriteAt(t.bytes, size_t{t.table + 1} * 2048, table2);
  fixture::WriteFileBytes(t.iso.path(), t.bytes);

  RecoveryScan scan(t.iso.path(), t.iso.sessions());
  scan.drive->stateTableMarked = 1;
  scan.drive->stateTableLba = t.table;
  const uint32_t secondStart = t.iso.sessions()[1].startLba;
  scan.Read(1, [&](SessionInfo& s) {
    s.pvdCount = 1;
    s.pvdLbas[0] = secondStart + 16;
  });
  const auto old = scan.Volume("QUILLON_TEST [Old]");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->fileSystemKind, FS_ISO9660);
  EXPECT_EQ(old->startLba, t.table + 1);
  const auto l = scan.ListBelow(old->id);
  EXPECT_EQ(l.count("OLD.TXT"), 1u);
  EXPECT_EQ(l.count("NEW.TXT"), 0u);
  EXPECT_EQ(l.count("SHARED/A.TXT"), 1u);
  EXPECT_EQ(scan.Iso(0).isoVolume.olderState, 1);
  EXPECT_EQ(scan.context.stateEntries.size(), 3u);
  EXPECT_EQ(scan.context.stateEntries[0].sector, t.table + 1);

  // The current volume was read as well, and the table is walked once per scan.
  const auto current = scan.Volume("QUILLON_TEST");
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(scan.ListBelow(current->id).count("NEW.TXT"), 1u);
  const size_t volumes = scan.Volumes().size();
  scan.Read(1);
  EXPECT_EQ(scan.Volumes().size(), volumes + 1);
}

TEST(IsoRecoveryOlderStates, HostileTablesEndTheWalk) {
  REQUIRE_TOOLS();
  struct Case {
    const char* what;
    std::function<void(TwoSessions&)> make;
    size_t maxEntries;
  };
  const Case cases[] = {
      {"an entry of length 0",
       [](TwoSessions& t) { WriteAt(t.bytes, size_t{t.table} * 2048, StateEntry("SMV", t.table, {}, 0xFFFFFFFF - 1)); },
       1},
      {"a table that leads to itself and to its neighbour in a ring",
       [](TwoSessions& t) {
         std::vector<uint8_t> a = StateEntry("SMV", t.table, {});
         const std::vector<uint8_t> b = StateEntry("SMV", t.table + 1, {});
         a.insert(a.end(), b.begin(), b.end());
         WriteAt(t.bytes, size_t{t.table} * 2048, a);
         WriteAt(t.bytes, size_t{t.table + 1} * 2048, StateEntry("SMV", t.table, {}));
       },
       3},
      {"a length far beyond the table",
       [](TwoSessions& t) { WriteAt(t.bytes, size_t{t.table} * 2048, StateEntry("CES", 16, {1, 'C', 'D', '0'}, 1u << 30)); },
       0},
      {"a short CES entry with a descriptor head",
       [](TwoSessions& t) { WriteAt(t.bytes, size_t{t.table} * 2048, StateEntry("CES", 16, {1, 'C', 'D', '0', '0', '1'})); },
       1},
      {"a sector beyond the medium",
       [](TwoSessions& t) { WriteAt(t.bytes, size_t{t.table} * 2048, StateEntry("SMV", 0xFFFFFF00u, {})); },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoSessions t = MakeTwoSessions("isorec-hostile");
    std::fill_n(t.bytes.begin() + size_t{t.table} * 2048, 4 * 2048, 0);
    c.make(t);
    fixture::WriteFileBytes(t.iso.path(), t.bytes);
    RecoveryScan scan(t.iso.path(), t.iso.sessions());
    SessionScanNode& node = scan.context.sessionNodes.emplace_back();
    node.session = scan.drive->sessionList[1];
    scan.context.currentSessionNode = &node;
    ReadIsoStateTable(scan.context, t.table);
    EXPECT_LE(scan.context.stateEntries.size(), c.maxEntries);
  }
}

}  // namespace
