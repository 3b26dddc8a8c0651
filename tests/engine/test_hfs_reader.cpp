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

#include "base/ByteOrder.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/EntryBytes.h"
#include "disc/ReaderSupport.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/HfsImage.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/ScanRoad.h"
#include "fixtures/TestPaths.h"
#include "fs/HfsReader.h"
#include "results/FoundEntryStore.h"
#include "save/ContinuePlan.h"
#include "save/SafeNames.h"
#include "save/SavingThread.h"
#include "scan/ScanThread.h"

namespace fs = std::filesystem;

namespace {

using fixture::FolderTree;

using Bytes = std::vector<uint8_t>;
using Builder = fixture::HfsVolumeBuilder;

using Answering = fixture::AskedTexts;
using fixture::LogSink;

// What a scan found, with the trees under its nodes.
struct Found {
  std::vector<FoundEntry> entries;

  std::vector<FoundEntry> ChildrenOf(int64_t id) const { return fixture::ChildrenOf(entries, id); }
  // "dir/" for folders, "dir/file <size>" for files.
  std::set<std::string> TreeOf(int64_t id, const std::string& prefix = {}) const {
    return fixture::TreeOf(entries, id, prefix, 32);
  }
  // The HFS file-system nodes, in the order found.
  std::vector<FoundEntry> HfsVolumes() const {
    std::vector<FoundEntry> out;
    // Files and folders carry FS_HFS as well, so the kind alone would let them in. The id range
    // above kFileSystemIdBase up to kLastFileSystemId is what leaves just the volume nodes.
    for (const FoundEntry& e : entries)
      if (e.id > kFileSystemIdBase && e.id <= kLastFileSystemId && e.fileSystemKind == FS_HFS) out.push_back(e);
    return out;
  }
  // Returns the first entry of that name in store order, or null. The pointer goes into `entries`,
  // so it lives no longer than this Found and its unchanged vector. A second entry of the same
  // name goes unnoticed here; CountNamed tells how often a name came up.
  const FoundEntry* Named(const std::u16string& name) const {
    for (const FoundEntry& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  size_t CountNamed(const std::u16string& name) const {
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const FoundEntry& e) { return e.name == name; }));
  }
};

void Collect(const FoundEntryStore& store, Found& found) { found.entries = fixture::StoredEntries(store); }

// The bytes of an entry as saving reads them, and whether the medium held all of them.
Bytes BytesOf(ScanSession& session, const FoundEntry& e, bool* whole = nullptr) {
  fixture::EntryRead read = fixture::ReadEntry(session, e);
  // The completeness flag is copied out before the bytes are moved from the same struct. Callers
  // that just compare bytes leave `whole` null.
  if (whole) *whole = read.whole;
  return std::move(read.bytes);
}

// The names of a folder's entries that are not ASCII, read as Mac Roman (as an HFS volume made
// from them shows them): the only one used here is 0x8E, e acute.
std::map<std::string, std::string> MacRomanNames(const std::string& root) {
  // Keys are bare file or folder names, not paths, and a name goes in only if it changes. A folder
  // of plain ASCII names gives an empty map, with which Renamed returns its paths as they were.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    std::string shown;
    // The single byte 0x8E becomes the two UTF-8 bytes C3 A9, the form in which the scan's UTF-16
    // names appear once converted; the other bytes pass through unchanged.
    for (char ch : name) shown += ch == '\x8E' ? std::string("\xC3\xA9") : std::string(1, ch);
    if (shown != name) out[name] = shown;
  }
  return out;
}

// The paths with their components renamed.
std::set<std::string> Renamed(const std::set<std::string>& paths, const std::map<std::string, std::string>& names) {
  std::set<std::string> out;
  for (std::string p : paths) {
    // The match is on substrings, not on whole components, so a key must not occur inside an
    // unrelated name. The search goes on behind the inserted text, which keeps a replacement that
    // contains its own key from being replaced again without end.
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
  // The destructor body runs before the members are destroyed, so the scan is released while the
  // sink and the prompter it was given still exist.
  ~Road() { ReleaseScan(session); }
  // Dereferences the selection without a check: use it once a drive has been selected, as after a
  // successful IdentifyThenScan.
  const DriveInfo& Drive() const { return *session.SelectedDrive(); }

  // Marks the subtree of `volume` and saves it under `dest`; the folder the volume was saved as.
  std::string Save(const FoundEntry& volume, const std::string& dest) {
    FoundEntryStore& store = session.store;
    // Marks are cleared from the top first, so what an earlier call left checked is not saved too.
    // The store counts from 0 and viewIndex from 1, hence the - 1. Parents and totals are brought
    // up to date after the marks are set, since both follow from them.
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
    // The callers read the destination folder right after this returns, so the save has to be
    // finished here and not still be running.
    EXPECT_EQ(StartSavingFiles(env, request, nullptr), 1);
    std::string path;
    // Climbs from the volume to the root and puts each name in front, so a volume V under a node T
    // gives dest/T/V. Names go through SafePathComponent because the folders on disk bear the
    // made-safe names. The root adds no component, and a parent that is not in the store ends the
    // climb.
    for (FoundEntry p = volume; p.id != kRootId;) {
      path = "/" + SafePathComponent(std::u16string_view(p.name), NameRules{}) + path;
      const int64_t at = store.FindEntryById(p.parentId);
      if (at < 0) break;
      // Overwrites the loop's own copy with its parent; the caller's volume entry stays as it was.
      store.GetEntry(static_cast<size_t>(at), p);
    }
    return dest + path;
  }
};

std::unique_ptr<Road> IdentifyThenScan(const std::string& description, int answer = ANSWER_YES) {
  // The road lives on the heap, so the session, sink and prompter handed to the scan keep their
  // addresses when the pointer goes back to the caller.
  auto road = std::make_unique<Road>();
  road->prompter.answer = answer;
  const fixture::ScanRoadSteps steps =
      fixture::IdentifyThenScan(road->session, description, road->sink, road->prompter, {"hfs-sys"});
  EXPECT_EQ(steps.drives, 1u);
  // Without a scan the road comes back with an empty `found`. The callers assert that there is one
  // volume, so they stop there and do not go on to index an empty list.
  if (!steps.scanned) return road;
  EXPECT_TRUE(steps.opened);
  EXPECT_EQ(steps.next, ContinueResult::CONSOLE);
  Collect(road->session.store, road->found);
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
    // GTEST_SKIP returns from SetUp before the folder is made, so a skipped test leaves m_dir
    // empty.
    if (!HaveTools({"hformat", "hcopy", "genisoimage", "xorriso", "diff"})) GTEST_SKIP() << "hfsutils, genisoimage or xorriso missing";
    m_dir = fixture::MakeTempDir("hfs-roads");
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown runs after a skipped SetUp too, and then there is no folder to remove. The
    // error_code overload keeps a failed removal from throwing.
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
  }
  std::string m_dir;
};

// Each row makes an image from a folder, scans it on the emulated drive and holds the result
// against the folder twice: first the scanned tree with names and sizes, then the saved files byte
// by byte. A new image maker needs one more row and no new checks.
TEST_F(HfsRoads, RealVolumesScanAndSaveAsTheirFolders) {
  // Names within HFS's 31 characters; one Mac Roman letter for the hybrids.
  const std::string plain = m_dir + "/plain";
  // The sizes cover the edges: no bytes, one byte, 5,000 bytes that end inside a block, and 4,096
  // bytes that fill whole blocks, eight of 512 or two of 2,048. The last item stands for an empty
  // folder, which has to survive scanning and saving too.
  fixture::MakeFolder(plain, {{"readme.txt", "hello\n"},
                              {"empty.dat", ""},
                              {"Long Name With Spaces.doc", std::string(5000, 'x')},
                              {"docs/a.txt", "a"},
                              {"docs/deeper/b.bin", std::string(4096, 'b')},
                              {"docs/deeper/nothing/", ""}});
  // 307,217 bytes are 150 full sectors of 2,048 and 17 bytes more, so the last sector has to be
  // cut to the file's length.
  fixture::WriteFileBytes(plain + "/docs/big.bin", fixture::PatternBytes(300 * 1024 + 17, 3));
  // A name in Mac Roman bytes (0x8E: e acute), as the hybrids take them with -input-charset cp10000.
  const std::string roman = m_dir + "/roman";
  // The variants are copies, so the Mac Roman name stays out of the folder that the HFS+ and HFSX
  // images are made from, whose names are compared without conversion.
  fs::copy(plain, roman, fs::copy_options::recursive);
  fixture::WriteFileText(roman + "/Caf\x8E.txt", "caf\xC3\xA9");
  // The fragmented file of the hformat volume.
  const std::string hformat = m_dir + "/hformat";
  fs::copy(plain, hformat, fs::copy_options::recursive);
  // 14,000 bytes take 28 blocks of 512, enough to be laid out in four separate runs. An HFS file
  // record has room for three extents, so the fourth has to come from the extents overflow file.
  fixture::WriteFileBytes(hformat + "/docs/split.bin", fixture::PatternBytes(14000, 9));

  // Makes the image of `folder` with `o` and the volume name `id` at m_dir/`file`, returns its path.
  const auto iso = [this](const std::string& folder, fixture::IsoOptions o, const char* id, const std::string& file) {
    o.volumeId = id;
    // The inner lambda captures folder, options and file by value: it is called from the row loop,
    // long after the outer call and its parameters are gone.
    return [this, folder, o, file] {
      fixture::MakeIso(folder, m_dir + "/" + file, o);
      return m_dir + "/" + file;
    };
  };
  const auto noDesktop = [](fixture::IsoOptions o) {
    // Keeps genisoimage from adding its own Desktop files, which are not in the source folder that
    // the tree is compared with.
    o.extraArgs.push_back("-no-desktop");
    return o;
  };
  struct Row {
    const char* name;
    std::string folder;
    std::function<std::string()> image;  // makes the image, returns its path
    // Also part of the name of the output folder, so it has to differ between rows; otherwise one
    // row would save into the folder of another.
    const char* volumeName;
    uint8_t hfsKind;
    // Extra checks for one image; null where the common ones are enough. A failed ASSERT inside it
    // leaves the lambda alone, and the row goes on to the save.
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
         // A non-zero value is the key under which session.fragments holds the file's pieces; 0
         // means that the file lies in one run.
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
      {"genisoimage -hfs", roman, iso(roman, noDesktop(fixture::HfsHybridOptions(false)), "HYBRID", "hybrid.iso"),
       "HYBRID", HFS_KIND_HFS, nullptr},
      {"genisoimage -hfs -part", roman, iso(roman, noDesktop(fixture::HfsHybridOptions(true)), "PARTED", "parted.iso"),
       "PARTED", HFS_KIND_HFS, nullptr},
      {"xorriso -hfsplus", plain, iso(plain, fixture::HfsPlusIsoOptions(512), "PLUS", "plus.iso"), "PLUS",
       HFS_KIND_PLUS, nullptr},
      {"xorriso -hfsplus -apm-block-size 2048", plain, iso(plain, fixture::HfsPlusIsoOptions(2048), "PLUS2K", "plus2k.iso"),
       "PLUS2K", HFS_KIND_PLUS, nullptr},
      {"an HFSX copy", plain,
       [this, plus = iso(plain, fixture::HfsPlusIsoOptions(512), "CASED", "x.iso")] {
         // The HFS+ image is patched in memory and written under another name. The volume name
         // CASED comes through unchanged, so what the row tells apart is the kind.
         Bytes image = fixture::ReadFileBytes(plus());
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
    // The streamed front() is evaluated just when the check fails, and then `asked` has at least
    // one text in it. An intact volume must be read without a question to the user.
    EXPECT_TRUE(road->prompter.asked.empty()) << road->prompter.asked.front();
    const std::vector<FoundEntry> volumes = f.HfsVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(volumes[0].name), row.volumeName);
    // The kind is read from the drive record and not from the found entries, so this also covers
    // what identification and scan leave in the session's record.
    EXPECT_EQ(road->Drive().sessionList[0].hfsKind, row.hfsKind);
    const std::map<std::string, std::string> names = MacRomanNames(row.folder);
    EXPECT_EQ(f.TreeOf(volumes[0].id), Renamed(FolderTree(row.folder), names));
    if (row.check) row.check(*road, f);
    // Saved, the volume is the folder again: the same tree, every file with its bytes.
    const std::string saved = road->Save(volumes[0], m_dir + "/out-" + std::string(row.volumeName));
    EXPECT_EQ(FolderTree(saved), Renamed(FolderTree(row.folder), names));
    for (const auto& e : fs::recursive_directory_iterator(row.folder)) {
      // Folders, empty ones included, were already covered by the tree comparison above; just
      // files have bytes to compare.
      if (e.is_directory()) continue;
      const std::string rel = fs::relative(e.path(), row.folder).generic_string();
      // Renamed gives a set of one path here. That temporary lives to the end of the whole
      // expression, so its c_str() is still valid while the path is put together.
      EXPECT_EQ(fixture::ReadFileBytes(saved + "/" + Renamed({rel}, names).begin()->c_str()),
                fixture::ReadFileBytes(e.path().string()))
          << rel;
    }
  }
}

TEST_F(HfsRoads, TheAdvancedScanFindsTheLeavesOfABrokenCatalog) {
  // Forty files: a catalog of many 512-byte leaves.
  const std::string src = m_dir + "/many";
  std::vector<std::pair<std::string, std::string>> files = {{"inner/deep file.txt", "deep"}};
  for (int i = 0; i < 40; ++i)
    files.push_back({"file number " + std::to_string(100 + i) + ".txt", std::string(size_t(i) * 10 + 1, 'a' + i % 26)});
  fixture::MakeFolder(src, files);
  fixture::HformatOptions o;
  o.sizeKb = 1024;
  fixture::MakeHformatImage(src, m_dir + "/many.img", o);
  const Bytes clean = fixture::ReadFileBytes(m_dir + "/many.img");
  const fixture::HfsCatalogPlace catalog = fixture::LocateHfsCatalog(clean);
  // With nodes of 512 bytes four share a sector of 2,048. The search for a leaf in another sector
  // and the count of lost leaves rest on this.
  ASSERT_EQ(catalog.nodeSize, 512u);
  const uint64_t firstLeaf = catalog.NodeByte(catalog.firstLeaf);
  // The first four bytes of a node are its forward link, and 0 marks the last leaf. With a single
  // leaf there would be no chain for the rows to break.
  ASSERT_NE(Be32(clean.data() + firstLeaf), 0u) << "the catalog has one leaf only";

  // A leaf of the chain in a sector of its own (neither the first leaf's nor the header's):
  // the sector the drive cannot read.
  uint64_t unreadable = 0;
  // Starts at the second leaf and follows the forward links. The step count is bounded by the
  // number of nodes, so a chain that loops could not hang the test.
  for (uint32_t n = Be32(clean.data() + firstLeaf), steps = 0; n != 0 && n < catalog.totalNodes && steps < catalog.totalNodes;
       n = Be32(clean.data() + catalog.NodeByte(n)), ++steps) {
    const uint64_t sector = catalog.NodeByte(n) / 2048;
    // The first leaf's sector has to stay readable, as the root record with the volume's name is
    // there, and so does the header's, so that the node size is read and not guessed. That leaves
    // a row in which a later leaf is the one thing lost.
    if (sector != firstLeaf / 2048 && sector != catalog.start / 2048) {
      unreadable = sector;
      break;
    }
  }
  ASSERT_NE(unreadable, 0u) << "the chain stays in the first leaf's sector";

  struct Row {
    const char* name;
    std::function<void(Bytes&)> spoil;
    int answer;
    bool whole;               // the whole tree comes back
    // 0 stands for no bad sector. The image of the row that sets it stays intact; the emulated
    // drive is what fails.
    uint64_t badSector = 0;   // a sector the drive cannot read
  };
  // 0x7FFF is node 32,767, while a volume of 1,024 KB has room for 2,048 nodes of 512 bytes at
  // most, so the link is sure to leave the catalog. The second row has the same damage and differs
  // in the answer alone, which shows that what comes back in the first is due to the advanced
  // scan.
  const std::vector<Row> rows = {
      {"the first leaf links outside the catalog", [&](Bytes& b) { PutBe32(b.data() + firstLeaf, 0x7FFF); }, ANSWER_YES, true},
      {"the same, the advanced scan refused", [&](Bytes& b) { PutBe32(b.data() + firstLeaf, 0x7FFF); }, ANSWER_NO, false},
      {"the catalog's header node is lost: the node size is guessed",
       [&](Bytes& b) { std::fill_n(b.begin() + static_cast<long>(catalog.start), 512, 0); }, ANSWER_YES, true},
      {"a leaf on a sector the drive cannot read: the leaves after it come back", [](Bytes&) {}, ANSWER_YES, false,
       unreadable},
  };
  const std::set<std::string> tree = FolderTree(src);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row spoils a fresh copy, so the damage of one does not carry over to the next.
    Bytes image = clean;
    row.spoil(image);
    const std::string path = m_dir + "/spoilt.img";
    fixture::WriteFileBytes(path, image);
    fixture::DriveDescription description(path);
    if (row.badSector) description.Bad(row.badSector);
    auto road = IdentifyThenScan(description.WriteTo(path + ".json"), row.answer);
    // Exactly one question, whatever the answer: a refusal must not be followed by another prompt,
    // nor must further damage met during the advanced scan.
    EXPECT_EQ(road->prompter.asked, std::vector<std::string>{LoadString(IDS_HFS_READING_ERROR)});
    if (row.badSector) {
      EXPECT_TRUE(road->sink.Logged("Leaf node " + reader::StringWithNumber(IDS_READING_ERROR, static_cast<int64_t>(row.badSector))));
    }
    const std::vector<FoundEntry> volumes = road->found.HfsVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].name, u"Mac Vol");
    const std::set<std::string> found = road->found.TreeOf(volumes[0].id);
    if (row.whole) {
      EXPECT_EQ(found, tree);
      EXPECT_TRUE(road->sink.Logged(LoadString(IDS_ADVANCE_MODE)));
      EXPECT_TRUE(road->sink.Logged(LoadString(IDS_SEARCHING_BROKEN)));
      // TreeOf returns a set, which hides duplicates. The advanced scan may meet leaves that the
      // chain had already given, so the count shows that each file was added once.
      for (const auto& [rel, content] : files) EXPECT_EQ(road->found.CountNamed(Utf8ToUtf16(fs::path(rel).filename().string())), 1u) << rel;
    } else {
      EXPECT_FALSE(found.empty());
      // Fewer entries than the folder has, and all of them real: names or sizes made up from
      // damaged nodes would fail the subset test. std::includes needs sorted ranges, which two
      // sets are.
      EXPECT_LT(found.size(), tree.size());
      EXPECT_TRUE(std::includes(tree.begin(), tree.end(), found.begin(), found.end()));
      // The advanced scan may log its start just after a yes. In the bad-sector row it runs and
      // still cannot bring back the leaf that the drive refuses to read.
      EXPECT_EQ(road->sink.Logged(LoadString(IDS_ADVANCE_MODE)), row.answer == ANSWER_YES);
    }
  }
}

// --- hand-made volumes, read by the reader alone --------------------------------------------------

// A hand-made image as a DVD of one session holding an HFS volume (as the probe leaves it: the
// partition at the session's start, of unknown length), scanned by the HFS reader alone.
class MemoryScan {
 public:
  explicit MemoryScan(Bytes image, const std::function<void(SessionInfo&)>& adjust = nullptr, int answer = ANSWER_NO) {
    // Taken before the image is moved into the sector source below. A last part of less than 2,048
    // bytes is not counted as a sector.
    const uint32_t sectors = static_cast<uint32_t>(image.size() / 2048);
    DriveInfo record = fixture::DataDiscDrive(sectors, MEDIA_DVD);
    record.sizeSectors = sectors;
    SessionInfo& s = record.sessionList[0];
    s.hasHfs = 1;
    s.hfsPartitionStart = 0;
    s.hfsPartitionLength = 0;
    // Runs after the defaults and before the record is handed to the session, so a test can
    // override any of these values and the scan sees the result.
    if (adjust) adjust(s);
    m_prompter.answer = answer;
    DriveInfo* drive = fixture::SelectOnlyDrive(session, record);
    m_context = &MakeScanContext(session, &sink, &m_prompter, true);
    session.source = std::make_unique<ImageSectorSource>(std::make_shared<const Bytes>(std::move(image)), drive);
    m_context->mediaClass = MEDIA_DVD;
    // The root, the session and the track, as the file-system scan makes them.
    session.store.StartRoot();
    FoundEntry sessionNode, trackNode;
    sessionNode.attributes = trackNode.attributes = ATTR_DIRECTORY;
    session.store.AddNode(u"", sessionNode, NODE_SESSION, 1);
    session.store.AddNode(u"", trackNode, NODE_TRACK, 1);
    SessionScanNode& node = m_context->sessionNodes.emplace_back();
    // The node has its own copy of the session record. The scan writes volume label, kind, node
    // size and the like into this copy, so tests read them from currentSessionNode and not from
    // the drive.
    node.session = drive->sessionList[0];
    // Points into sessionNodes; no further node is added here, so the pointer stays good for the
    // scan.
    m_context->currentSessionNode = &node;
  }
  ~MemoryScan() { ReleaseScan(session); }

  Found Run() {
    ScanHfsVolume(*m_context);
    Found f;
    Collect(session.store, f);
    return f;
  }
  ScanContext& Context() { return *m_context; }
  const std::vector<std::string>& Asked() const { return m_prompter.asked; }

  ScanSession session;
  LogSink sink;

 private:
  Answering m_prompter;
  ScanContext* m_context = nullptr;
};

constexpr uint32_t kRoot = 2;  // the root folder's id, the parent of what lies in it

// The root folder "Hand Made" and its thread: what leaf 1 begins with.
std::vector<Bytes> RootRecords(const Builder& b) {
  // FolderRecord takes parent, name, id and ThreadRecord id, parent, name. The root folder has id
  // 2 and parent 1, and it is by this parent that its record names the volume and does not become
  // an entry.
  return {b.FolderRecord(1, u"Hand Made", kRoot), b.ThreadRecord(kRoot, 1, u"Hand Made")};
}

std::vector<Bytes> With(std::vector<Bytes> a, const std::vector<Bytes>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// The names of the found entries below the volume, in the order found.
std::vector<std::u16string> NamesFound(const Found& f) {
  std::vector<std::u16string> out;
  for (const FoundEntry& e : f.entries)
    if (e.id >= kFirstEntryId) out.push_back(e.name);
  return out;
}

TEST(HfsCatalogs, LeavesAreWalkedAlongTheirLinksWithIdsFromTheirCatalogNodeIds) {
  Builder b({});
  // CatalogLeaf takes the node, its next and its previous leaf, with 0 for none. The chain goes 1,
  // 5, 3, so a walk along the links finds a, b, c, while one by node number would find a, c, b.
  b.CatalogLeaf(1, 5, 0, With(RootRecords(b), {b.FileRecord(kRoot, u"a", 16, 0, {})}));
  b.CatalogLeaf(5, 3, 1, {b.FileRecord(kRoot, u"b", 17, 0, {})});
  b.CatalogLeaf(3, 0, 5, {b.FolderRecord(kRoot, u"c", 18)});
  b.SetLeaves(1, 3);
  MemoryScan scan(b.Bytes());
  // Entry ids are this base plus the catalog node id: with 700, folder 18 becomes 718. After the
  // scan nextId is one above the highest id given out, 719.
  scan.Context().nextId = 700;
  const Found f = scan.Run();
  EXPECT_EQ(NamesFound(f), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  ASSERT_EQ(f.HfsVolumes().size(), 1u);
  const FoundEntry volume = f.HfsVolumes()[0];
  EXPECT_EQ(volume.name, u"Hand Made");
  EXPECT_EQ(GetText(scan.Context().currentSessionNode->session.volumeLabel), u"Hand Made");
  const FoundEntry* c = f.Named(u"c");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, 700 + 18);
  // Records with parent 2 hang under the volume node itself; the root folder has no entry of its
  // own.
  EXPECT_EQ(c->parentId, volume.id);
  EXPECT_EQ(c->fileSystemKind, FS_HFS);
  EXPECT_EQ(scan.Context().nextId, 700 + 18 + 1);
  EXPECT_TRUE(scan.Asked().empty());
  const SessionInfo& s = scan.Context().currentSessionNode->session;
  EXPECT_EQ(s.hfsKind, HFS_KIND_PLUS);
  EXPECT_EQ(s.hfsNodeSize, 4096u);
  EXPECT_EQ(s.hfsBlockSize, 2048u);
  // Node 0 of the B-tree is its header node, so the sector expected is the one its first byte lies
  // in.
  EXPECT_EQ(s.hfsCatalogHeaderSector, b.CatalogNodeByte(0) / 2048);
}

TEST(HfsCatalogs, HostileLeavesEndTheWalkWithWhatCouldBeRead) {
  struct Row {
    const char* name;
    std::function<void(Builder&)> build;
    std::vector<std::u16string> names;
    bool asked;  // the chain was broken: the advanced scan is offered
  };
  const std::u16string n255(255, u'n');
  const std::vector<Row> rows = {
      {"a loop back to the first leaf",
       [](Builder& b) {
         b.CatalogLeaf(1, 2, 0, With(RootRecords(b), {b.FileRecord(kRoot, u"a", 16, 0, {})}));
         // Node 2 links back to node 1. The walk has to notice that it was there already, or it
         // would never end; a and b are expected once each.
         b.CatalogLeaf(2, 1, 1, {b.FileRecord(kRoot, u"b", 17, 0, {})});
       },
       {u"a", u"b"}, true},
      {"a link outside the catalog",
       [](Builder& b) { b.CatalogLeaf(1, 999, 0, With(RootRecords(b), {b.FileRecord(kRoot, u"a", 16, 0, {})})); },
       {u"a"}, true},
      {"a link to a node that is no leaf",
       [](Builder& b) { b.CatalogLeaf(1, 4, 0, With(RootRecords(b), {b.FileRecord(kRoot, u"a", 16, 0, {})})); },
       {u"a"}, true},
      {"more records than a node holds",
       [](Builder& b) {
         b.CatalogLeaf(1, 2, 0, With(RootRecords(b), {b.FileRecord(kRoot, u"a", 16, 0, {})}));
         b.CatalogLeaf(2, 0, 1, {b.FileRecord(kRoot, u"b", 17, 0, {})});
         Bytes& image = b.Bytes();
         const size_t at = static_cast<size_t>(b.CatalogNodeByte(2));
         // The record count is the big-endian 16-bit value at byte 10 of the node. 3,000 records
         // would need 6,000 bytes of offsets in a node of 4,096, so the whole node is given up,
         // its good record b included, and the chain counts as broken.
         image[at + 10] = 0x0B, image[at + 11] = 0xB8;  // 3,000 records
       },
       {u"a"}, true},
      {"record offsets into the descriptor and into the offset table",
       [](Builder& b) {
         b.CatalogLeaf(1, 0, 0,
                       With(RootRecords(b), {b.FileRecord(kRoot, u"a", 16, 0, {}), b.FileRecord(kRoot, u"b", 17, 0, {}),
                                             b.FileRecord(kRoot, u"c", 18, 0, {})}));
         Bytes& image = b.Bytes();
         const size_t end = static_cast<size_t>(b.CatalogNodeByte(1)) + 4096;
         // Record offsets stand at the node's end and count backwards, record i at end - 2 - 2i.
         // Root folder, thread and a are records 0 to 2, b is 3 and c is 4. Offset 4 lies inside
         // the 14-byte descriptor and 0x0FFC, 4,092, among the offsets themselves. Both are
         // skipped, and a is still read although the offset after its own is now the smaller one.
         image[end - 2 - 2 * 3] = 0, image[end - 1 - 2 * 3] = 4;           // b's record in the descriptor
         image[end - 2 - 2 * 4] = 0x0F, image[end - 1 - 2 * 4] = 0xFC;     // c's in the offset table
       },
       {u"a"}, false},
      {"a key longer than the node",
       [](Builder& b) {
         Bytes bad = b.FileRecord(kRoot, u"b", 17, 0, {});
         // The first two bytes of an HFS+ record are its key length, here 0x0FA0 or 4,000. Behind
         // three other records such a key runs past the node's 4,096 bytes, so the record is
         // passed over without breaking the chain.
         bad[0] = 0x0F, bad[1] = 0xA0;
         b.CatalogLeaf(1, 0, 0, With(RootRecords(b), {b.FileRecord(kRoot, u"a", 16, 0, {}), bad}));
       },
       {u"a"}, false},
      {"a name of 255 units is kept, one of 256 passed over",
       [&](Builder& b) {
         // 255 UTF-16 units are the longest name HFS+ allows. The overlong one costs its own
         // record only; nothing else in the leaf is lost.
         b.CatalogLeaf(1, 0, 0,
                       With(RootRecords(b), {b.FileRecord(kRoot, n255, 16, 0, {}),
                                             b.FileRecord(kRoot, std::u16string(256, u'm'), 17, 0, {})}));
       },
       {n255}, false},
      {"control characters become blanks",
       [](Builder& b) {
         b.CatalogLeaf(1, 0, 0, With(RootRecords(b), {b.FileRecord(kRoot, u"tab\tand\x01", 16, 0, {})}));
       },
       {u"tab and "}, false},
      {"reserved and repeated catalog node ids",
       [](Builder& b) {
         // HFS+ keeps ids below 16 for its own files, 5 being the bad block file, so that record
         // gives no entry. Of two records with id 16 the first wins, as both would get the same
         // entry id.
         b.CatalogLeaf(1, 0, 0,
                       With(RootRecords(b), {b.FileRecord(kRoot, u"a", 16, 0, {}), b.FileRecord(kRoot, u"bad blocks", 5, 0, {}),
                                             b.FileRecord(kRoot, u"again", 16, 0, {})}));
       },
       {u"a"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Builder b({});
    row.build(b);
    // Built with the default answer, no. Where the chain is broken the names are therefore just
    // those the walk itself reached.
    MemoryScan scan(b.Bytes());
    const Found f = scan.Run();
    EXPECT_EQ(NamesFound(f), row.names);
    EXPECT_EQ(f.HfsVolumes().size(), 1u);
    EXPECT_EQ(scan.Asked().size(), row.asked ? 1u : 0u);
  }
}

TEST(HfsCatalogs, NodesAreReadWhereverTheyLie) {
  struct Row {
    const char* name;
    Builder::Options options;
    uint32_t second;  // the leaf after leaf 1
  };
  Builder::Options small;  // 512-byte nodes, four to a sector: leaf 1 at byte 512 of its sector
  small.blockSize = 512;
  small.nodeSize = 512;
  // Block 32 of 512 bytes is byte 16,384, the start of sector 8. Node 1 then begins at byte
  // 16,896, inside that same sector.
  small.catalogBlock = 32;
  small.extentsBlock = 16;
  small.totalBlocks = 2048;
  Builder::Options hfsLarge;  // HFS nodes of 4,096 bytes from a block inside a sector
  hfsLarge.plus = false;
  hfsLarge.blockSize = 512;
  hfsLarge.allocationStart = 3;
  // HFS blocks count from this 512-byte sector: block 42 starts at byte (3 + 42) * 512 = 23,040,
  // which is byte 512 of sector 11. A node of 4,096 bytes from there touches three sectors, 11 to
  // 13.
  hfsLarge.catalogBlock = 42;
  hfsLarge.extentsBlock = 17;
  hfsLarge.totalBlocks = 2048;
  Builder::Options split;  // a catalog in two runs: nodes 0-1 at block 8, the others at block 300
  // Four blocks of 2,048 bytes hold two nodes of 4,096. Node 1 is the last of the first run, and
  // node 5 lies at block 300 + (5 - 2) * 2 = 306, so following the link means changing extents.
  split.catalogExtents = {{8, 4}, {300, 28}};
  const std::vector<Row> rows = {
      {"HFS+ nodes of 512 bytes", small, 3},
      {"HFS nodes of 4,096 bytes across sectors", hfsLarge, 3},
      {"a catalog in two extents", split, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Builder b(row.options);
    b.CatalogLeaf(1, row.second, 0, With(RootRecords(b), {b.FileRecord(kRoot, u"first", 16, 0, {})}));
    b.CatalogLeaf(row.second, 0, 1, {b.FileRecord(kRoot, u"second", 17, 0, {})});
    b.SetLeaves(1, row.second);
    MemoryScan scan(b.Bytes());
    const Found f = scan.Run();
    EXPECT_EQ(NamesFound(f), (std::vector<std::u16string>{u"first", u"second"}));
    EXPECT_TRUE(scan.Asked().empty());
  }
}

TEST(HfsCatalogs, HfsNamesAreMacRoman) {
  Builder::Options o;
  o.plus = false;
  o.blockSize = 512;
  o.nodeSize = 512;
  o.allocationStart = 4;
  o.catalogBlock = 32;
  o.extentsBlock = 16;
  o.totalBlocks = 2048;
  Builder b(o);
  // The 0 leaves the folder without a modification date. 3,000,000,000 is above the largest signed
  // 32-bit value, so the date has to be handled as unsigned.
  b.CatalogLeaf(1, 0, 0, {b.FolderRecord(1, u"Disque", kRoot), b.FolderRecord(kRoot, u"Caf\x8E", 16, 0, 3000000000u)});
  MemoryScan scan(b.Bytes());
  const Found f = scan.Run();
  ASSERT_EQ(f.HfsVolumes().size(), 1u);
  EXPECT_EQ(f.HfsVolumes()[0].name, u"Disque");
  const FoundEntry* folder = f.Named(u"Caf\u00E9");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->IsDirectory());
  EXPECT_EQ(folder->modifiedTime, 3000000000u);  // the creation date when no modification date
  // HFS dates are in local time with no zone recorded, so no exact instant can be derived. The
  // HFS+ dates, kept in GMT, do give one.
  EXPECT_EQ(folder->modifiedInstant, kUnknownInstant);
}

TEST(HfsCatalogs, FileDataFollowsItsExtents) {
  // HFS+ with 2,048-byte blocks: three extents in the record; nine, the ninth in the extents
  // overflow file; nine with no overflow record for the ninth; a 5 GiB file.
  Builder b({});
  const Bytes three = fixture::PatternBytes(4 * 2048 - 100, 1);
  // The 8,092 bytes go to blocks 100, 300 to 301 and 200. The second run lies behind the third on
  // the disc, so data read in disc order and not in extent order would not match.
  b.PutData(100, Bytes(three.begin(), three.begin() + 2048));
  b.PutData(300, Bytes(three.begin() + 2048, three.begin() + 3 * 2048));
  b.PutData(200, Bytes(three.begin() + 3 * 2048, three.end()));
  std::vector<Builder::Extent> nine;
  // Blocks 400, 402 and so on to 416: the gaps keep neighbouring extents from being joined, so
  // nine pieces have to come out.
  for (uint32_t i = 0; i < 9; ++i) nine.push_back({400 + 2 * i, 1});
  const Bytes spread = fixture::PatternBytes(9 * 2048, 2);
  for (uint32_t i = 0; i < 9; ++i)
    b.PutData(nine[i].start, Bytes(spread.begin() + 2048 * i, spread.begin() + 2048 * (i + 1)));
  const std::vector<Builder::Extent> inlineEight(nine.begin(), nine.begin() + 8);
  // An HFS+ file record holds eight extents. The overflow record is found by the file's id, 17,
  // and by the first file block it covers, 8, as the eight extents before it have one block each.
  // File 18 has no such record.
  b.ExtentsLeaf(1, {b.ExtentRecord(17, 8, {nine[8]})});
  b.CatalogLeaf(1, 0, 0,
                With(RootRecords(b), {b.FileRecord(kRoot, u"three", 16, three.size(), {{100, 1}, {300, 2}, {200, 1}}),
                                      b.FileRecord(kRoot, u"nine", 17, spread.size(), inlineEight),
                                      b.FileRecord(kRoot, u"short", 18, spread.size(), inlineEight),
                                      b.FileRecord(kRoot, u"huge", 19, 5ull << 30, {{600, 10}}, 3000000000u)}));
  MemoryScan scan(b.Bytes());
  const Found f = scan.Run();
  struct Expect {
    const char16_t* name;
    const Bytes* bytes;  // null: the part found
    size_t pieces;
    bool whole;
  };
  for (const Expect& x : {Expect{u"three", &three, 3, true}, Expect{u"nine", &spread, 9, true},
                          Expect{u"short", nullptr, 8, false}, Expect{u"huge", nullptr, 1, false}}) {
    SCOPED_TRACE(Utf16ToUtf8(x.name));
    const FoundEntry* e = f.Named(x.name);
    ASSERT_TRUE(e);
    // "huge" has a single extent and still gets a fragment list: its ten blocks cover 20,480 bytes
    // of the 5 GiB, and the list records how much was really found.
    ASSERT_NE(e->fragmented, 0u);
    const FragmentList* list = scan.session.fragments.Find(e->fragmented);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->pieces.size(), x.pieces);
    bool whole = false;
    const Bytes read = BytesOf(scan.session, *e, &whole);
    EXPECT_EQ(whole, x.whole);
    if (x.bytes) {
      EXPECT_TRUE(read == *x.bytes);
    }
  }
  const FoundEntry* three_ = f.Named(u"three");
  EXPECT_EQ(three_->startLba, b.BlockByte(100) / 2048);
  const FoundEntry* huge = f.Named(u"huge");
  // 5 GiB do not fit in 32 bits. The entry keeps the size its record states, although far less of
  // it was found.
  EXPECT_EQ(huge->size, 5ull << 30);
  // HFS+ counts seconds from 1904 and the instant from 1970. The difference is 2,082,844,800
  // seconds, which gives 917,155,200.
  EXPECT_EQ(huge->modifiedInstant, 3000000000ll - 2082844800ll);
  EXPECT_TRUE(scan.sink.Logged(LoadString(IDS_HFS_EXTENTS_MISSING) + "short"));
  EXPECT_FALSE(scan.sink.Logged(LoadString(IDS_HFS_EXTENTS_MISSING) + "nine"));
}

TEST(HfsCatalogs, HfsFilesStartWhereTheirFirstBlockLies) {
  // 512-byte blocks after drAlBlSt 3: block 2 starts at byte 2,560, sector 1 byte 512.
  Builder::Options o;
  o.plus = false;
  o.blockSize = 512;
  o.nodeSize = 512;
  o.allocationStart = 3;
  // The catalog at (3 + 33) * 512 = byte 18,432 begins exactly at sector 9, so the file is the one
  // thing here that starts inside a sector.
  o.catalogBlock = 33;
  o.extentsBlock = 17;
  o.totalBlocks = 2048;
  Builder b(o);
  const Bytes data = fixture::PatternBytes(1000, 4);
  b.PutData(2, data);
  b.CatalogLeaf(1, 0, 0, {b.FolderRecord(1, u"Old", kRoot), b.FileRecord(kRoot, u"inside", 16, data.size(), {{2, 2}})});
  MemoryScan scan(b.Bytes());
  const Found f = scan.Run();
  const FoundEntry* e = f.Named(u"inside");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->startLba, 1u);
  EXPECT_EQ(e->dataOffset, 512u);
  // One extent covers the whole file, so no fragment list is made. The place follows from the two
  // values above: 1 * 2,048 + 512 = 2,560.
  EXPECT_EQ(e->fragmented, 0u);
  EXPECT_TRUE(BytesOf(scan.session, *e) == data);
}

TEST(HfsCatalogs, TheVolumeNodeAndTheIds) {
  struct Row {
    const char* name;
    std::function<void(Builder&)> build;
    std::u16string volume;
    int64_t nextId;  // after the scan, from 501
  };
  const std::u16string longName(70, u'L');
  const std::vector<Row> rows = {
      {"a root name of 70 characters is cut to 63",
       [&](Builder& b) { b.CatalogLeaf(1, 0, 0, {b.FolderRecord(1, longName, kRoot), b.FileRecord(kRoot, u"a", 16, 0, {})}); },
       longName.substr(0, 63), 501 + 16 + 1},
      {"a second root record adds no second volume",
       [](Builder& b) {
         b.CatalogLeaf(1, 2, 0, {b.FolderRecord(1, u"One", kRoot), b.FileRecord(kRoot, u"a", 16, 0, {})});
         // The second root record is dropped, but the leaf it begins is read on: b gets id 501 +
         // 17 = 518 under the volume One, and the next id becomes 519.
         b.CatalogLeaf(2, 0, 1, {b.FolderRecord(1, u"Two", kRoot), b.FileRecord(kRoot, u"b", 17, 0, {})});
         b.SetLeaves(1, 2);
       },
       u"One", 501 + 17 + 1},
      {"no root record: the volume is lost",
       [](Builder& b) { b.CatalogLeaf(1, 0, 0, {b.FileRecord(kRoot, u"a", 16, 0, {})}); }, u"Lost HFS Disc",
       501 + 16 + 1},
      {"no records: the next id stays", [](Builder& b) { b.CatalogLeaf(1, 0, 0, {b.FolderRecord(1, u"Empty", kRoot)}); },
       u"Empty", 501},
      {"catalog node ids beyond 32 bits of entry ids",
       [](Builder& b) {
         // 501 plus 0xFFFFFFF1 is 4,294,967,782, above what 32 bits hold. Ids have to be added in
         // 64 bits, or the file and its folder would wrap round to small ids that belong to other
         // nodes.
         b.CatalogLeaf(1, 0, 0, {b.FolderRecord(1, u"Big", kRoot), b.FolderRecord(kRoot, u"d", 0xFFFFFFF0u),
                                 b.FileRecord(0xFFFFFFF0u, u"f", 0xFFFFFFF1u, 0, {})});
       },
       u"Big", 501 + int64_t{0xFFFFFFF1u} + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Builder b({});
    row.build(b);
    MemoryScan scan(b.Bytes());
    const Found f = scan.Run();
    ASSERT_EQ(f.HfsVolumes().size(), 1u);
    EXPECT_EQ(f.HfsVolumes()[0].name, row.volume);
    EXPECT_EQ(scan.Context().nextId, row.nextId);
    for (const FoundEntry& e : f.entries)
      if (e.id >= kFirstEntryId && e.parentId == f.HfsVolumes()[0].id) {
        EXPECT_GE(e.id, 501 + 16);
      }
  }
  // Ids below the parent's: the file finds its folder.
  Builder b({});
  // The child's record has the lower id, 16, and comes before that of its folder, 40. Linking the
  // two must not depend on the folder being known first.
  b.CatalogLeaf(1, 0, 0, {b.FolderRecord(1, u"V", kRoot), b.FileRecord(40, u"child", 16, 0, {}), b.FolderRecord(kRoot, u"parent", 40)});
  MemoryScan scan(b.Bytes());
  const Found f = scan.Run();
  EXPECT_EQ(f.TreeOf(f.HfsVolumes()[0].id), (std::set<std::string>{"parent/", "parent/child 0"}));
}

TEST(HfsCatalogs, TheAdvancedScanReadsTheLeavesTheChainMissed) {
  struct Row {
    const char* name;
    std::function<void(Builder&)> build;
    std::u16string volume;
    std::set<std::string> tree;
    bool asked = true;                     // the chain was broken
    std::function<void(Bytes&)> spoil;     // changes the image made
  };
  const std::vector<Row> rows = {
      {"the chain breaks after two leaves; two more lie unlinked, and a stale copy of a record",
       [](Builder& b) {
         // The header's first leaf is 5, and the chain goes 5, 1 and then to node 9, which is no
         // leaf. Nodes 2, 3 and 7 can be reached just by looking through the whole catalog, and
         // node 7 repeats the record with id 16, which must not be added again.
         b.CatalogLeaf(5, 1, 0, With(RootRecords(b), {b.FileRecord(kRoot, u"a", 16, 0, {})}));
         b.CatalogLeaf(1, 9, 5, {b.FileRecord(kRoot, u"b", 17, 0, {})});  // node 9 is no leaf
         b.CatalogLeaf(2, 3, 1, {b.FolderRecord(kRoot, u"dir", 18)});
         b.CatalogLeaf(3, 0, 2, {b.FileRecord(18, u"c", 19, 0, {})});
         b.CatalogLeaf(7, 0, 0, {b.FileRecord(kRoot, u"a", 16, 0, {})});
         b.SetLeaves(5, 3);
       },
       u"Hand Made", {"a 0", "b 0", "dir/", "dir/c 0"}, true, nullptr},
      {"the header is lost: the node size is guessed",
       [](Builder& b) {
         b.CatalogLeaf(1, 2, 0, With(RootRecords(b), {b.FileRecord(kRoot, u"a", 16, 0, {})}));
         // Wiping node 0 takes away the node size and the number of the first leaf. The reader has
         // to find the 4,096-byte nodes from the leaves themselves.
         b.CatalogLeaf(2, 0, 1, {b.FileRecord(kRoot, u"b", 17, 0, {})});
       },
       u"Hand Made", {"a 0", "b 0"}, true,
       [](Bytes& image) { std::fill_n(image.begin() + static_cast<long>(Builder({}).CatalogNodeByte(0)), 4096, 0); }},
      {"a first leaf of empty records: the volume is lost, orphans come under it",
       [](Builder& b) {
         Bytes empty(8, 0);
         // The leaf itself is in order and links on to node 2, so the chain is unbroken and no
         // question comes, even though the answer would be yes. Its records give no root, which
         // leaves the volume with its substitute name.
         b.CatalogLeaf(1, 2, 0, {empty, empty});
         // No record has id 40. An entry whose folder does not exist is put directly under the
         // volume, so that it can still be seen and saved.
         b.CatalogLeaf(2, 0, 1, {b.FileRecord(kRoot, u"a", 16, 0, {}), b.FileRecord(40, u"orphan", 17, 0, {})});
         b.SetLeaves(1, 2);
       },
       u"Lost HFS Disc", {"a 0", "orphan 0"}, false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Builder b({});
    row.build(b);
    Bytes image = b.Bytes();
    if (row.spoil) row.spoil(image);
    MemoryScan scan(image, nullptr, ANSWER_YES);
    const Found f = scan.Run();
    EXPECT_EQ(scan.Asked().size(), row.asked ? 1u : 0u);
    ASSERT_EQ(f.HfsVolumes().size(), 1u);
    EXPECT_EQ(f.HfsVolumes()[0].name, row.volume);
    EXPECT_EQ(f.TreeOf(f.HfsVolumes()[0].id), row.tree);
    // TreeOf is a set and would hide an entry added twice or left outside the volume; the plain
    // count of stored entries shows both.
    EXPECT_EQ(f.entries.size(), 4 + row.tree.size()) << "the root, session, track, volume and each entry once";
  }
}

TEST(HfsCatalogs, PartitionsAndVolumeHeaders) {
  auto volume = [](const std::u16string& name, const std::u16string& file) {
    Builder::Options o;
    o.totalBlocks = 256;
    Builder b(o);
    b.CatalogLeaf(1, 0, 0, {b.FolderRecord(1, name, kRoot), b.FileRecord(kRoot, file, 16, 0, {})});
    return b.Bytes();
  };
  // An Apple partition map of 512-byte blocks: the map, two Apple_HFS partitions, one other.
  const Bytes one = volume(u"One", u"first");
  const Bytes two = volume(u"Two", u"second");
  Bytes mapped(64 * 512, 0);
  // Entry k fills block k of the map. Byte 4 has the number of map entries, 8 the start, 12 the
  // length, both in 512-byte blocks, and 48 the type text. The buffer is zeroed beforehand, so the
  // type ends in a zero byte.
  auto entry = [&](uint32_t k, const char* type, uint32_t start, uint32_t blocks) {
    uint8_t* e = mapped.data() + 512 * k;
    e[0] = 'P', e[1] = 'M';
    PutBe32(e + 4, 4);
    PutBe32(e + 8, start);
    PutBe32(e + 12, blocks);
    std::memcpy(e + 48, type, std::strlen(type));
  };
  // Block 0 is the driver descriptor: the signature ER, then the block size as a big-endian 16-bit
  // value, 0x0200 or 512.
  mapped[0] = 'E', mapped[1] = 'R', mapped[2] = 2, mapped[3] = 0;
  // The volumes are appended below in this order right after the 64 map blocks, so the second
  // starts where the first ends. Changing the order there would make these starts wrong.
  const uint32_t oneStart = 64, twoStart = 64 + static_cast<uint32_t>(one.size() / 512);
  entry(1, "Apple_partition_map", 1, 63);
  entry(2, "Apple_HFS", oneStart, static_cast<uint32_t>(one.size() / 512));
  entry(3, "Apple_Free", 0, 0);
  entry(4, "Apple_HFS", twoStart, static_cast<uint32_t>(two.size() / 512));
  mapped.insert(mapped.end(), one.begin(), one.end());
  mapped.insert(mapped.end(), two.begin(), two.end());
  {
    SCOPED_TRACE("two Apple_HFS partitions");
    // The partition start counts 512-byte blocks, so 64 means sector 16. Just the first partition
    // is given to the scan; the second has to come from the map.
    MemoryScan scan(mapped, [&](SessionInfo& s) { s.hfsPartitionStart = oneStart; });
    const Found f = scan.Run();
    const std::vector<FoundEntry> volumes = f.HfsVolumes();
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].name, u"One");
    EXPECT_EQ(volumes[1].name, u"Two");
    EXPECT_EQ(f.TreeOf(volumes[0].id), std::set<std::string>{"first 0"});
    EXPECT_EQ(f.TreeOf(volumes[1].id), std::set<std::string>{"second 0"});
    EXPECT_EQ(volumes[0].startLba, oneStart / 4);
    // The session keeps the first volume's values.
    EXPECT_EQ(scan.Context().currentSessionNode->session.hfsPartitionSector, oneStart / 4);
  }
  {
    SCOPED_TRACE("the alternate volume header at the session's end");
    Bytes image = one;
    // The volume header lies 1,024 bytes from the volume's start and its alternate 1,024 bytes
    // before the end. The copy has to come before the original is wiped. The partition's length is
    // 0 here, so the end has to be taken from the session.
    std::copy_n(image.begin() + 1024, 512, image.end() - 1024);
    std::fill_n(image.begin() + 1024, 512, 0);
    MemoryScan scan(image);
    EXPECT_EQ(scan.Run().HfsVolumes().size(), 1u);
  }
  for (const auto& [name, adjust] : std::vector<std::pair<const char*, std::function<void(SessionInfo&)>>>{
           {"a session of one sector", [](SessionInfo& s) { s.endLba = s.startLba + 1; }},
           {"a partition beyond the session", [](SessionInfo& s) { s.hfsPartitionStart = 0x7FFFFFF0u; }},
           {"a partition length beyond the session", [](SessionInfo& s) { s.hfsPartitionLength = 0xFFFFFFFFu; }}}) {
    SCOPED_TRACE(name);
    Bytes image = one;
    // With the header wiped the reader has to look elsewhere, using a session end, a start or a
    // length that is out of range. Each must give no volume rather than a read beyond the image.
    std::fill_n(image.begin() + 1024, 512, 0);
    MemoryScan scan(image, adjust);
    const Found f = scan.Run();
    EXPECT_TRUE(f.HfsVolumes().empty());
    // With no volume, no entry ids are used up.
    EXPECT_EQ(scan.Context().nextId, 501);
  }
}

}  // namespace
