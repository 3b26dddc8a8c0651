// The recovery searches of the ISO 9660 reader and the older volume states, on real images made by
// genisoimage and damaged by hand: zeroed descriptors, directories cut off from their root, a
// hand-made older-state table, and hostile tables that must end the walk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/TestPaths.h"
#include "fs/IsoReader.h"
#include "fs/IsoRecovery.h"
#include "fs/IsoStructures.h"
#include "fs/IsoVolumeInfo.h"
#include "results/FoundEntryStore.h"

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

// The scan of one image through a scan session of its own: the selected drive, the context and
// the store, with the image file as the session's sector source.
class RecoveryScan {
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

  std::vector<FoundEntry> Entries() const {
    std::vector<FoundEntry> out;
    FoundEntry e;
    for (size_t i = 0; store.GetEntry(i, e); ++i) out.push_back(e);
    return out;
  }
  std::vector<FoundEntry> Volumes() const {
    std::vector<FoundEntry> out;
    for (const FoundEntry& e : Entries())
      if (e.id > kFileSystemIdBase && e.id <= kLastFileSystemId) out.push_back(e);
    return out;
  }
  std::optional<FoundEntry> Volume(const std::string& name) const {
    for (const FoundEntry& v : Volumes())
      if (Utf16ToUtf8(v.name) == name) return v;
    return std::nullopt;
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
  DriveInfo* drive = nullptr;
  ScanContext& context;
  FoundEntryStore& store;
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

Image MakeImage(const std::string& tag, bool joliet) {
  Image m;
  m.dir = fixture::MakeTempDir(tag);
  m.folder = m.dir + "/src";
  fixture::MakeFolder(m.folder, kFiles);
  m.path = m.dir + "/image.iso";
  fixture::IsoOptions o;
  o.tool = fixture::IsoTool::Genisoimage;
  o.joliet = joliet;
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
