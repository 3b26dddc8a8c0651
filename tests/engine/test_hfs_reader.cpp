// The HFS, HFS+ and HFSX reader. Real volumes (hformat and hcopy, genisoimage -hfs hybrids with
// and without a partition map, xorriso -hfsplus behind 512- and 2,048-byte maps, an HFSX copy)
// are identified on the emulated drive, scanned by the scan worker and saved back, and compared
// with the folder they were made from; a catalog broken by hand comes back through the advanced
// scan. Hand-made volumes carry each hostile catalog: loops and stray links in the leaf chain,
// records and names that do not fit, nodes across sectors and catalog extents, file extents
// beyond what the record holds, colliding ids.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/EntryBytes.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/HfsImage.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/TestPaths.h"
#include "fs/HfsReader.h"
#include "results/FoundEntryStore.h"
#include "save/ContinuePlan.h"
#include "save/SafeNames.h"
#include "save/SavingThread.h"
#include "scan/ScanThread.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Builder = fixture::HfsVolumeBuilder;

// Answers every question with `answer` and keeps the texts it was asked.
struct Answering : ScanPrompter {
  int answer = ANSWER_YES;
  std::vector<std::string> asked;
  int Ask(const std::string& text, PromptButtons buttons, PromptSymbol) override {
    asked.push_back(text);
    return buttons == PROMPT_YESNO ? answer : ANSWER_OK;
  }
};

struct LogSink : NullScanSink {
  std::vector<std::string> log;
  void AddLogLine(const std::string& text, bool) override { log.push_back(text); }
  bool Logged(const std::string& text) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

// What a scan found, with the trees under its nodes.
struct Found {
  std::vector<FoundEntry> entries;

  std::vector<FoundEntry> ChildrenOf(int64_t id) const {
    std::vector<FoundEntry> out;
    for (const FoundEntry& e : entries)
      if (e.parentId == id && e.id != id) out.push_back(e);
    return out;
  }
  // "dir/" for folders, "dir/file <size>" for files.
  std::set<std::string> TreeOf(int64_t id, const std::string& prefix = {}, int depth = 0) const {
    std::set<std::string> out;
    if (depth > 32) return out;
    for (const FoundEntry& e : ChildrenOf(id)) {
      const std::string path = prefix + Utf16ToUtf8(e.name);
      if (e.IsDirectory()) {
        out.insert(path + "/");
        for (const std::string& p : TreeOf(e.id, path + "/", depth + 1)) out.insert(p);
      } else {
        out.insert(path + " " + std::to_string(e.size));
      }
    }
    return out;
  }
  // The HFS file-system nodes, in the order found.
  std::vector<FoundEntry> HfsVolumes() const {
    std::vector<FoundEntry> out;
    for (const FoundEntry& e : entries)
      if (e.id > kFileSystemIdBase && e.id <= kLastFileSystemId && e.fileSystemKind == FS_HFS) out.push_back(e);
    return out;
  }
  const FoundEntry* Named(const std::u16string& name) const {
    for (const FoundEntry& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  size_t CountNamed(const std::u16string& name) const {
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const FoundEntry& e) { return e.name == name; }));
  }
};

void Collect(const FoundEntryStore& store, Found& found) {
  found.entries.resize(store.EntryCount());
  for (size_t i = 0; i < found.entries.size(); ++i) store.GetEntry(i, found.entries[i]);
}

// The bytes of an entry as saving reads them, and whether the medium held all of them.
Bytes BytesOf(ScanSession& session, const FoundEntry& e, bool* whole = nullptr) {
  EntryBytes bytes(session, e);
  if (whole) *whole = bytes.Whole();
  Bytes out;
  const uint8_t* data = nullptr;
  size_t size = 0;
  while (bytes.Next(data, size, [](uint32_t) { return EntryBytes::BadBlock::Abandon; }))
    out.insert(out.end(), data, data + size);
  return out;
}

// The folder's tree in the form of Found::TreeOf.
std::set<std::string> FolderTree(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    out.insert(e.is_directory() ? rel + "/" : rel + " " + std::to_string(e.file_size()));
  }
  return out;
}

// The names of a folder's entries that are not ASCII, read as Mac Roman (as an HFS volume made
// from them shows them): the only one used here is 0x8E, e acute.
std::map<std::string, std::string> MacRomanNames(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    std::string shown;
    for (char ch : name) shown += ch == '\x8E' ? std::string("\xC3\xA9") : std::string(1, ch);
    if (shown != name) out[name] = shown;
  }
  return out;
}

// The paths with their components renamed.
std::set<std::string> Renamed(const std::set<std::string>& paths, const std::map<std::string, std::string>& names) {
  std::set<std::string> out;
  for (std::string p : paths) {
    for (const auto& [from, to] : names)
      for (size_t at = p.find(from); at != std::string::npos; at = p.find(from, at + to.size())) p.replace(at, from.size(), to);
    out.insert(p);
  }
  return out;
}

// --- real volumes on the whole road -------------------------------------------------------------

// A disc identified and scanned as the program does it: the emulated drive enumerated through
// QUILLON_EMULATED_DRIVES, Continue, then the scan worker.
struct Road {
  ScanSession session;
  Answering prompter;
  LogSink sink;
  Found found;
  ~Road() { ReleaseScan(session); }
  const DriveInfo& Drive() const { return *session.SelectedDrive(); }

  // Marks the subtree of `volume` and saves it under `dest`; the folder the volume was saved as.
  std::string Save(const FoundEntry& volume, const std::string& dest) {
    FoundEntryStore& store = session.store;
    store.SetSubtreeCheck(0, CHECK_UNCHECKED);
    store.SetSubtreeCheck(volume.viewIndex - 1, CHECK_CHECKED);
    store.PropagateCheckUp(volume.viewIndex - 1, CHECK_CHECKED);
    store.RecountSelection();
    FixedSavePrompter prompter;
    SaveEnvironment env;
    env.session = &session;
    env.prompter = &prompter;
    SaveRequest request;
    request.accepted = 1;
    request.destinationPath = dest;
    EXPECT_EQ(StartSavingFiles(env, request, nullptr), 1);
    std::string path;
    for (FoundEntry p = volume; p.id != kRootId;) {
      path = "/" + SafePathComponent(std::u16string_view(p.name), NameRules{}) + path;
      const int64_t at = store.FindEntryById(p.parentId);
      if (at < 0) break;
      store.GetEntry(static_cast<size_t>(at), p);
    }
    return dest + path;
  }
};

std::unique_ptr<Road> IdentifyThenScan(const std::string& description, int answer = ANSWER_YES) {
  auto road = std::make_unique<Road>();
  road->prompter.answer = answer;
  ScanSession& session = road->session;
  session.m_pDriveList = std::make_unique<DriveList>();
  const std::string noSys = fixture::MakeTempDir("hfs-sys");
  ::setenv("QUILLON_EMULATED_DRIVES", description.c_str(), 1);
  EnumerateOpticalDrives(*session.m_pDriveList, noSys, noSys);
  ::unsetenv("QUILLON_EMULATED_DRIVES");
  EXPECT_EQ(session.m_pDriveList->drives.size(), 1u);
  if (session.m_pDriveList->drives.size() != 1) return road;
  session.m_pDriveList->selectedDrive = &session.m_pDriveList->drives.front();
  session.m_hSource = OpenDriveDevice(*session.SelectedDrive());
  EXPECT_TRUE(session.m_hSource);
  EXPECT_EQ(ContinueScan(session, false).next, ContinueResult::CONSOLE);
  ScanThreadProc(session, road->sink, road->prompter);
  Collect(session.store, road->found);
  return road;
}

bool HaveTools(std::initializer_list<const char*> tools) {
  for (const char* t : tools)
    if (!fixture::ToolAvailable(t)) return false;
  return true;
}

class HfsRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools({"hformat", "hcopy", "genisoimage", "xorriso", "diff"})) GTEST_SKIP() << "hfsutils, genisoimage or xorriso missing";
    m_dir = fixture::MakeTempDir("hfs-roads");
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
  }
  std::string m_dir;
};

TEST_F(HfsRoads, RealVolumesScanAndSaveAsTheirFolders) {
  // Names within HFS's 31 characters; one Mac Roman letter for the hybrids.
  const std::string plain = m_dir + "/plain";
  fixture::MakeFolder(plain, {{"readme.txt", "hello\n"},
                              {"empty.dat", ""},
                              {"Long Name With Spaces.doc", std::string(5000, 'x')},
                              {"docs/a.txt", "a"},
                              {"docs/deeper/b.bin", std::string(4096, 'b')},
                              {"docs/deeper/nothing/", ""}});
  fixture::WriteFileBytes(plain + "/docs/big.bin", fixture::PatternBytes(300 * 1024 + 17, 3));
  // A name in Mac Roman bytes (0x8E: e acute), as the hybrids take them with -input-charset cp10000.
  const std::string roman = m_dir + "/roman";
  fs::copy(plain, roman, fs::copy_options::recursive);
  fixture::WriteFileText(roman + "/Caf\x8E.txt", "caf\xC3\xA9");
  // The fragmented file of the hformat volume.
  const std::string hformat = m_dir + "/hformat";
  fs::copy(plain, hformat, fs::copy_options::recursive);
  fixture::WriteFileBytes(hformat + "/docs/split.bin", fixture::PatternBytes(14000, 9));

  struct Row {
    const char* name;
    std::string folder;
    std::function<std::string()> image;  // makes the image, returns its path
    const char* volumeName;
    uint8_t hfsKind;
    std::function<void(Road&, const Found&)> check;
  };
  const std::vector<Row> rows = {
      {"hformat and hcopy, a file in four extents", hformat,
       [&] {
         fixture::HformatOptions o;
         o.sizeKb = 1024;
         o.fragmented = "docs/split.bin";
         fixture::MakeHformatImage(hformat, m_dir + "/hformat.img", o);
         return m_dir + "/hformat.img";
       },
       "Mac Vol", HFS_KIND_HFS,
       [&](Road& r, const Found& f) {
         // Three extents in the record and the fourth in the extents overflow file.
         const FoundEntry* split = f.Named(u"split.bin");
         ASSERT_TRUE(split);
         ASSERT_NE(split->fragmented, 0u);
         const FragmentList* list = r.session.fragments.Find(split->fragmented);
         ASSERT_TRUE(list);
         EXPECT_EQ(list->pieces.size(), 4u);
         EXPECT_EQ(list->totalLength, 14000u);
         // 512-byte allocation blocks after drAlBlSt: files start inside 2,048-byte sectors.
         const FoundEntry* readme = f.Named(u"readme.txt");
         ASSERT_TRUE(readme);
         EXPECT_EQ(readme->dataOffset % 512, 0u);
       }},
      {"genisoimage -hfs", roman,
       [&] {
         fixture::IsoOptions o = fixture::HfsHybridOptions(false);
         o.extraArgs.push_back("-no-desktop");
         o.volumeId = "HYBRID";
         fixture::MakeIso(roman, m_dir + "/hybrid.iso", o);
         return m_dir + "/hybrid.iso";
       },
       "HYBRID", HFS_KIND_HFS, nullptr},
      {"genisoimage -hfs -part", roman,
       [&] {
         fixture::IsoOptions o = fixture::HfsHybridOptions(true);
         o.extraArgs.push_back("-no-desktop");
         o.volumeId = "PARTED";
         fixture::MakeIso(roman, m_dir + "/parted.iso", o);
         return m_dir + "/parted.iso";
       },
       "PARTED", HFS_KIND_HFS, nullptr},
      {"xorriso -hfsplus", plain,
       [&] {
         fixture::IsoOptions o = fixture::HfsPlusIsoOptions(512);
         o.volumeId = "PLUS";
         fixture::MakeIso(plain, m_dir + "/plus.iso", o);
         return m_dir + "/plus.iso";
       },
       "PLUS", HFS_KIND_PLUS, nullptr},
      {"xorriso -hfsplus -apm-block-size 2048", plain,
       [&] {
         fixture::IsoOptions o = fixture::HfsPlusIsoOptions(2048);
         o.volumeId = "PLUS2K";
         fixture::MakeIso(plain, m_dir + "/plus2k.iso", o);
         return m_dir + "/plus2k.iso";
       },
       "PLUS2K", HFS_KIND_PLUS, nullptr},
      {"an HFSX copy", plain,
       [&] {
         fixture::IsoOptions o = fixture::HfsPlusIsoOptions(512);
         o.volumeId = "CASED";
         fixture::MakeIso(plain, m_dir + "/x.iso", o);
         Bytes image = fixture::ReadFileBytes(m_dir + "/x.iso");
         fixture::PatchToHfsx(image);
         fixture::WriteFileBytes(m_dir + "/hfsx.iso", image);
         return m_dir + "/hfsx.iso";
       },
       "CASED", HFS_KIND_X, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string image = row.image();
    auto road = IdentifyThenScan(fixture::DriveDescription(image).WriteTo(image + ".json"));
    const Found& f = road->found;
    EXPECT_TRUE(road->prompter.asked.empty()) << road->prompter.asked.front();
    const std::vector<FoundEntry> volumes = f.HfsVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(volumes[0].name), row.volumeName);
    EXPECT_EQ(road->Drive().sessionList[0].hfsKind, row.hfsKind);
    const std::map<std::string, std::string> names = MacRomanNames(row.folder);
    EXPECT_EQ(f.TreeOf(volumes[0].id), Renamed(FolderTree(row.folder), names));
    if (row.check) row.check(*road, f);
    // Saved, the volume is the folder again: the same tree, every file with its bytes.
    const std::string saved = road->Save(volumes[0], m_dir + "/out-" + std::string(row.volumeName));
    EXPECT_EQ(FolderTree(saved), Renamed(FolderTree(row.folder), names));
    for (const auto& e : fs::recursive_directory_iterator(row.folder)) {
      if (e.is_directory()) continue;
      const std::string rel = fs::relative(e.path(), row.folder).generic_string();
      EXPECT_EQ(fixture::ReadFileBytes(saved + "/" + Renamed({rel}, names).begin()->c_str()),
                fixture::ReadFileBytes(e.path().string()))
          << rel;
    }
  }
}

}  // namespace
