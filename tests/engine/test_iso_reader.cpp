// The ISO 9660 reader against real images made by genisoimage and xorriso: every tree it finds is
// compared with the folder the image was made from (names, folder structure, sizes, dates), and
// one tree with what isoinfo and xorriso list; Rock Ridge symbolic links, FIFOs and (patched in)
// devices keep their kinds. Hostile images made by patching real ones end cleanly with what could
// be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/Fragments.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/RawCd.h"
#include "fixtures/TestPaths.h"
#include "fs/IsoReader.h"
#include "fs/IsoStructures.h"
#include "fs/IsoVolumeInfo.h"
#include "platform/EmulatedDrive.h"
#include "platform/MmcDevice.h"
#include "results/FoundEntryStore.h"

namespace fs = std::filesystem;

namespace {

// Keeps the log lines and detail texts a scan reports and drops progress and status calls, so
// tests can check what the reader said as well as what it found. Lines are kept in the order they
// arrive and are never cleared, so reading two sessions with one IsoScan collects both in the same
// vectors.
struct IsoLogSink : ScanSink {
  std::vector<std::string> log;
  std::vector<std::string> details;
  void SetProgressRange(int64_t, int64_t) override {}
  void SetProgressPosition(int64_t) override {}
  void SetProgressStep(int64_t) override {}
  void StepProgress() override {}
  void SetStatusText(const std::string&) override {}
  void SetDetailText(const std::string& text) override { details.push_back(text); }
  void EnableStop(bool) override {}
  void AddLogLine(const std::string& text, bool) override { log.push_back(text); }
  // Matches a whole line, not a part of one, so an expected message must have the exact sector
  // number and punctuation, as in "PVD reading error: [Sector - 16]".
  bool Logged(const std::string& text) const { return std::find(log.begin(), log.end(), text) != log.end(); }
};

// One listed item: a folder or a file with its size and decimal date and time.
struct Item {
  bool dir = false;
  uint64_t size = 0;
  uint32_t time = 0;
  uint32_t date = 0;
  // The size counts for files only, since a folder's recorded size is that of its directory extent
  // and has no equal in the source folder. Times and dates count for both, so a folder with the
  // wrong date also fails the comparison.
  bool operator==(const Item& o) const {
    return dir == o.dir && (dir || size == o.size) && time == o.time && date == o.date;
  }
};
using Listing = std::map<std::string, Item>;

// Text for failure messages: one line per path in map order, with a slash after folders, so two
// listings can be compared by eye.
std::string Describe(const Listing& l) {
  std::ostringstream out;
  for (const auto& [path, item] : l)
    out << path << (item.dir ? "/" : "") << " " << item.size << " " << item.date << " " << item.time << "\n";
  return out.str();
}

// Packs local time as HHMMSS and the date as DDMMYYYY in plain decimal numbers. 15 June 2026,
// 11:00:05 becomes 110005 and 15062026; leading zeros vanish, so 1 January 2027 is 1012027. The
// result depends on the process time zone, as do the times the reader stores.
void DecimalLocal(std::time_t t, uint32_t& time, uint32_t& date) {
  std::tm lt{};
  localtime_r(&t, &lt);
  time = uint32_t(lt.tm_hour * 10000 + lt.tm_min * 100 + lt.tm_sec);
  date = uint32_t(lt.tm_mday * 1000000 + (lt.tm_mon + 1) * 10000 + lt.tm_year + 1900);
}

// The folder as the reader should find it.
Listing ListFolder(const std::string& root) {
  Listing out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    // An entry that cannot be examined is left out of the truth, so it would then show up as a
    // surplus item in the scanned tree. lstat describes a symbolic link itself and does not follow
    // it.
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    Item item;
    item.dir = S_ISDIR(st.st_mode);
    item.size = item.dir ? 0 : uint64_t(st.st_size);
    DecimalLocal(st.st_mtime, item.time, item.date);
    // Keys are relative paths without a leading slash, such as "docs/sub/deeper", the same form
    // ListBelow builds, so the two maps compare directly.
    out[fs::relative(e.path(), root).string()] = item;
  }
  return out;
}

// A scan of one image: a scan session of its own with the selected drive, the context and the
// store, and the image file as the session's sector source.
class IsoScan {
 public:
  // The initialisers depend on each other: the drive is set up inside the session, and the context
  // is then made from that session. Members are initialised in the order they are declared, not in
  // the order written here, so the session and the sink must stay declared before the drive, the
  // context and the store.
  IsoScan(const std::string& image, const std::vector<fixture::IsoSession>& sessions,
          MediaClass mediaClass = MEDIA_DVD, SectorMode mode = MODE_1)
      : plainImage(image),
        drive(fixture::SelectOnlyDrive(session, fixture::DataDiscDrive(sessions, mediaClass, mode))),
        context(MakeScanContext(session, &sink, nullptr, true)),
        store(session.store) {
    // The sector source gets the selected drive as well as the file. Tests on raw images rely on
    // this, because the drive description carries the media class and sector mode given to the
    // constructor.
    session.source = std::make_unique<ImageSectorSource>(image, drive);
    context.mediaClass = mediaClass;
    // The root is started before any Read, so the volumes and files the reader adds come after it
    // in the store.
    store.StartRoot();
  }
  // A destructor body runs before the members are destroyed, so the context is released while the
  // session that holds it is still alive. The context and store references must not be used after
  // that.
  ~IsoScan() { ReleaseScanContext(session); }

  // Reads through the emulated drive `device` instead of the image file.
  void UseDrive(std::shared_ptr<MmcDevice> device) {
    // The session takes over this share of the device first, and only then is the scan source set
    // again, since SetScanSource is given the session and not the device. Call it after
    // construction and before Read.
    session.m_hSource = std::move(device);
    SetScanSource(session, context, 0);
  }

  // The ISO 9660 reader's records of session node `index`.
  IsoSessionVolumes& Iso(size_t index) { return IsoVolumesOf(context.sessionNodes.at(index)); }

  // Fills the descriptor fields of the session from its sectors as media identification does.
  static void ProbeDescriptors(const std::vector<uint8_t>& image, SessionInfo& s) {
    // Volume descriptors start at the 16th sector of a session. The search covers 48 sectors from
    // there, unless a terminator or the end of the image comes first.
    for (uint32_t lba = s.startLba + 16; lba < s.startLba + 64; ++lba) {
      const size_t at = size_t{lba} * 2048;
      if (at + 2048 > image.size()) break;
      const uint8_t* d = image.data() + at;
      // A sector without the standard identifier is passed over and does not end the search, so
      // one damaged descriptor does not hide those behind it.
      if (std::memcmp(d + 1, "CD001", 5) != 0) continue;
      s.hasIso9660 = 1;
      // Descriptor type 0 is a boot record. It counts only at absolute sector 17, where El Torito
      // places it, so a boot record in a later session does not set the flag.
      if (d[0] == 0 && lba == 17) s.hasBootRecord = 1, s.bootRecordLba = 17;
      // Type 1 is a primary descriptor. The list holds eight entries and further ones are ignored.
      // The root sector comes from the first one only: the root directory record starts at byte
      // 156 and its little-endian extent is 2 bytes in, at 158.
      if (d[0] == 1 && s.pvdCount < 8) {
        if (s.pvdCount == 0) s.pvdRootLba = Le32(d + 158);
        s.pvdLbas[s.pvdCount++] = lba;
      }
      // Type 2 covers both Joliet and ISO 9660:1999 enhanced descriptors. They are collected
      // together here, and telling them apart is left to the reader.
      if (d[0] == 2 && s.svdCount < 8) {
        if (s.svdCount == 0) s.svdRootLba = Le32(d + 158);
        s.svdLbas[s.svdCount++] = lba;
      }
      // Type 255 is the set terminator, so descriptors of another kind of data behind it are not
      // looked at.
      if (d[0] == 255) break;
    }
  }

  // Reads session `index` (with its descriptors found from the image file, then `adjust`).
  void Read(size_t index, const std::function<void(SessionInfo&)>& adjust = {}) {
    // A copy is filled in, so the drive's own session list keeps its original values and a second
    // Read starts from the same state. An index past the list throws.
    SessionInfo s = drive->sessionList.at(index);
    ProbeDescriptors(fixture::ReadFileBytes(plainImage), s);
    // The hook runs after probing and before the reader starts. A test can replace the probed
    // values here, or damage the image file itself while the session still describes the intact
    // disc.
    if (adjust) adjust(s);
    // Each Read appends a node, so Iso(index) and context.sessionNodes count reads and not session
    // numbers. The two agree only when sessions are read in order from 0.
    SessionScanNode& node = context.sessionNodes.emplace_back();
    node.session = s;
    context.currentSessionNode = &node;
    // Both counters start from zero for every session, so the counts of an earlier one do not
    // carry over into this read.
    context.isoNamedDirs = context.jolietNamedDirs = 0;
    ReadIsoVolumes(context);
  }

  // The few fields of a file system's store entry that tests compare. The id is what ListBelow and
  // Children take as their starting point.
  struct Volume {
    std::string name;
    uint8_t fsKind;
    int64_t id;
    uint64_t startLba;
  };
  std::vector<Volume> Volumes() const {
    std::vector<Volume> out;
    FoundEntry e;
    // File systems are told from files and folders by their id range alone. The result keeps the
    // store's order, which tests rely on when they index it, for example ISO 9660 first, then Rock
    // Ridge, then Joliet.
    for (size_t i = 0; store.GetEntry(i, e); ++i)
      if (e.id >= kFileSystemIdBase + 1 && e.id <= kLastFileSystemId)
        out.push_back({Utf16ToUtf8(e.name), e.fileSystemKind, e.id, e.startLba});
    return out;
  }
  std::optional<Volume> FindVolume(uint8_t fsKind, size_t nth = 0) const {
    // The counter goes down only on a volume of the wanted kind, because the second condition is
    // not evaluated otherwise. FindVolume(FS_ISO9660, 1) thus gives the second ISO 9660 volume,
    // whatever lies between the two.
    for (const Volume& v : Volumes())
      if (v.fsKind == fsKind && nth-- == 0) return v;
    return std::nullopt;
  }

  // Every entry below `id`, by path.
  Listing ListBelow(int64_t id) const {
    // One pass over the store groups entries by parent, so the walk below does not search the
    // whole store for each folder. File system entries are left out, so a volume never appears
    // inside the tree of another.
    std::multimap<int64_t, FoundEntry> children;
    FoundEntry e;
    for (size_t i = 0; store.GetEntry(i, e); ++i)
      if (e.id > kLastFileSystemId) children.emplace(e.parentId, e);
    Listing out;
    // An explicit work list takes the place of recursion, so the depth of a tree from a damaged
    // image cannot exhaust the stack. The order of visits does not matter because the result is
    // sorted by path.
    std::vector<std::pair<int64_t, std::string>> work{{id, ""}};
    while (!work.empty()) {
      // The binding copies the pair. With a reference, the prefix would be gone after the pop_back
      // on the next line.
      auto [parent, prefix] = work.back();
      work.pop_back();
      auto range = children.equal_range(parent);
      for (auto it = range.first; it != range.second; ++it) {
        const FoundEntry& c = it->second;
        const std::string path = prefix + Utf16ToUtf8(c.name);
        Item item{c.IsDirectory(), c.IsDirectory() ? 0 : c.size, c.modifiedTime, c.modifiedDate};
        // Two entries with the same path become one here and the later one wins. A test that must
        // notice duplicates has to count the entries of Children instead.
        out[path] = item;
        // A folder is followed only while fewer than 100,000 items are listed. If parent ids
        // formed a loop, each round would add longer, new paths, and this limit is what would end
        // the walk.
        if (c.IsDirectory() && out.size() < 100000) work.push_back({c.id, path + "/"});
      }
    }
    return out;
  }
  // The entries directly below `id`.
  std::vector<FoundEntry> Children(int64_t id) const {
    std::vector<FoundEntry> out;
    FoundEntry e;
    // Entries come out in store order and duplicates stay separate, which the tests of boot files
    // and of the damaged root depend on.
    for (size_t i = 0; store.GetEntry(i, e); ++i)
      if (e.parentId == id && e.id > kLastFileSystemId) out.push_back(e);
    return out;
  }

  std::string plainImage;  // the 2,048-byte sectors the descriptors are probed from
  // Declared before the drive, context and store on purpose: all three are obtained from this
  // session in the constructor, and it is destroyed after them.
  ScanSession session;
  IsoLogSink sink;
  DriveInfo* drive = nullptr;
  ScanContext& context;
  FoundEntryStore& store;
};

// What MakeSample leaves behind: the temporary directory, the source folder, the image and the
// session range to hand to IsoScan. The source folder stays on disk after the image is made, so
// ListFolder can read the truth from it.
struct Made {
  std::string dir;
  std::string folder;
  std::string image;
  fixture::IsoSession session;
};

// A folder of nested files with long, mixed-case names, an empty folder and an empty file.
Made MakeSample(const std::string& tag, const fixture::IsoOptions& options,
                const std::vector<std::pair<std::string, std::string>>& files) {
  Made m;
  m.dir = fixture::MakeTempDir(tag);
  m.folder = m.dir + "/src";
  fixture::MakeFolder(m.folder, files);
  m.image = m.dir + "/image.iso";
  m.session = fixture::MakeIso(m.folder, m.image, options);
  return m;
}

// Sizes on both sides of the 2,048-byte sector: 5,000 bytes need three sectors, 6,151 bytes need
// four and the empty file needs none. A name ending in a slash stands for a folder without files.
const std::vector<std::pair<std::string, std::string>> kSampleFiles = {
    {"readme.txt", "hello"},
    {"A Long File Name With Spaces.text", std::string(5000, 'x')},
    {"docs/manual.pdf", std::string(3 * 2048 + 7, 'p')},
    {"docs/sub/deeper/notes.md", "notes"},
    {"docs/empty.bin", ""},
    {"empty folder/", ""},
    {"Mixed/Case.Name", "c"},
};

fixture::IsoOptions Options(fixture::IsoTool tool, bool joliet, bool rockRidge) {
  fixture::IsoOptions o;
  o.tool = tool;
  o.joliet = joliet;
  o.rockRidge = rockRidge;
  return o;
}

bool ToolsPresent() { return fixture::ToolAvailable("genisoimage") && fixture::ToolAvailable("xorriso"); }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. Inside a
// helper it would leave only the helper, and the test would go on without the tools.
#define REQUIRE_TOOLS() \
  if (!ToolsPresent()) GTEST_SKIP() << "genisoimage or xorriso missing"

// ----------------------------------------------------------------------------------------------

TEST(IsoReaderTrees, GenisoimageJolietAndRockRidgeTreesMatchTheFolder) {
  REQUIRE_TOOLS();
  const Made m = MakeSample("iso-jr", Options(fixture::IsoTool::Genisoimage, true, true), kSampleFiles);
  IsoScan scan(m.image, {m.session});
  scan.Read(0);
  const Listing truth = ListFolder(m.folder);

  const auto volumes = scan.Volumes();
  // An assertion that ends the test, because the lines below index the vector. The same pattern
  // guards indexed volumes elsewhere.
  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_EQ(volumes[0].name, "QUILLON_TEST");
  EXPECT_EQ(volumes[0].fsKind, FS_ISO9660);
  EXPECT_EQ(volumes[0].startLba, 16u);
  EXPECT_EQ(volumes[1].name, "QUILLON_TEST");
  EXPECT_EQ(volumes[1].fsKind, FS_ROCK_RIDGE);
  EXPECT_EQ(volumes[2].fsKind, FS_JOLIET);
  // Only the first twelve characters, the length of the label, are compared for the Joliet volume,
  // so anything after them in the name does not matter here.
  EXPECT_EQ(volumes[2].name.substr(0, 12), "QUILLON_TEST");

  EXPECT_EQ(scan.ListBelow(volumes[1].id), truth) << Describe(scan.ListBelow(volumes[1].id));
  EXPECT_EQ(scan.ListBelow(volumes[2].id), truth) << Describe(scan.ListBelow(volumes[2].id));

  // The primary tree has ISO 9660 names but the same shape and sizes.
  const Listing primary = scan.ListBelow(volumes[0].id);
  // Primary names are shortened and upper-cased, so paths cannot be compared. The multisets
  // compare how often each size occurs, and folders take part as UINT64_MAX, a value no file here
  // has, so a missing folder or a folder read as a file still shows.
  std::multiset<uint64_t> a, b;
  for (const auto& [p, i] : primary) a.insert(i.dir ? UINT64_MAX : i.size);
  for (const auto& [p, i] : truth) b.insert(i.dir ? UINT64_MAX : i.size);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(primary.count("README.TXT")) << Describe(primary);
  // An intact image must give no log line at all. The message prints the first one, and it is
  // evaluated only when the expectation fails, so front() is not called on an empty log.
  EXPECT_TRUE(scan.sink.log.empty()) << scan.sink.log.front();
  EXPECT_EQ(scan.session.m_nPathTableA1, scan.Iso(0).isoVolume.rootLba());
  EXPECT_NE(scan.session.m_nPathTableB1, 0u);
}

TEST(IsoReaderTrees, PrimaryTreeAgreesWithIsoinfo) {
  REQUIRE_TOOLS();
  if (!fixture::ToolAvailable("isoinfo")) GTEST_SKIP() << "isoinfo missing";
  const Made m = MakeSample("iso-isoinfo", Options(fixture::IsoTool::Genisoimage, false, false), kSampleFiles);
  IsoScan scan(m.image, {m.session});
  scan.Read(0);
  ASSERT_EQ(scan.Volumes().size(), 1u);

  // Files as path, size and extent.
  std::set<std::string> ours;
  // Held in a std::function because the lambda calls itself by name. Folders are walked but not
  // listed; each file becomes a string such as "/TOP.TXT 6 35", with its path, size and first
  // sector.
  std::function<void(int64_t, const std::string&)> walk = [&](int64_t id, const std::string& prefix) {
    for (const FoundEntry& c : scan.Children(id)) {
      const std::string path = prefix + "/" + Utf16ToUtf8(c.name);
      if (c.IsDirectory()) walk(c.id, path);
      else ours.insert(path + " " + std::to_string(c.size) + " " + std::to_string(c.startLba));
    }
  };
  walk(scan.Volumes()[0].id, "");

  const fixture::ToolResult r = fixture::RunTool({"isoinfo", "-l", "-i", m.image});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::set<std::string> theirs;
  std::istringstream in(r.output);
  std::string line, dir;
  while (std::getline(in, line)) {
    // The heading is 21 characters long and the folder path follows it, ending in a slash and at
    // times a blank. The path then applies to every file line up to the next heading.
    if (line.rfind("Directory listing of ", 0) == 0) {
      dir = line.substr(21);
      if (!dir.empty() && dir.back() == ' ') dir.pop_back();
      continue;
    }
    // File lines start with a dash in the permissions column. Folders start with "d" and are left
    // out, as they are on our side.
    if (line.size() < 10 || line[0] != '-') continue;
    // "----------   0    0    0      6 Dec 18 2026 [     35 00]  TOP.TXT;1 "
    std::istringstream f(line);
    std::string perms, uid, gid, links, size, mon, day, year, open, lba, flags, name;
    f >> perms >> links >> uid >> gid >> size >> mon >> day >> year;
    // The brackets hold the extent and then the flags, so the first number between them is the
    // start sector: "[     35 00]" gives 35.
    const size_t lb = line.find('['), rb = line.find(']');
    std::istringstream ext(line.substr(lb + 1, rb - lb - 1));
    ext >> lba;
    // The closing bracket is followed by two blanks, so the name begins three characters after it.
    // The version suffix is cut next, turning "TOP.TXT;1" into "TOP.TXT".
    name = line.substr(rb + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() > 2 && name[name.size() - 2] == ';') name.resize(name.size() - 2);
    if (!name.empty() && name.back() == '.') name.pop_back();
    // The folder path loses its final slash before one is added, so the root "/" gives "/TOP.TXT"
    // and "/DOCS/" gives "/DOCS/MANUAL.PDF", the form the walk above builds.
    theirs.insert(dir.substr(0, dir.size() - 1) + "/" + name + " " + size + " " + lba);
  }
  EXPECT_EQ(ours, theirs);
}

TEST(IsoReaderTrees, XorrisoRockRidgeTreeIsFoundAndAgreesWithXorrisoFind) {
  REQUIRE_TOOLS();
  const Made m = MakeSample("iso-xorr", Options(fixture::IsoTool::Xorriso, true, true), kSampleFiles);
  IsoScan scan(m.image, {m.session});
  scan.Read(0);
  const auto rr = scan.FindVolume(FS_ROCK_RIDGE);
  ASSERT_TRUE(rr.has_value());
  const Listing found = scan.ListBelow(rr->id);
  EXPECT_EQ(found, ListFolder(m.folder)) << Describe(found);

  const fixture::ToolResult r = fixture::RunTool({"xorriso", "-indev", m.image, "-find", "/"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::set<std::string> theirs, ours;
  std::istringstream in(r.output);
  std::string line;
  // Paths are printed in single quotes with a leading slash. Cutting two characters in front and
  // one behind turns '/docs' into docs. The root itself is exactly three characters with its
  // quotes, so the length test leaves it out, and so are message lines without quotes.
  while (std::getline(in, line))
    if (line.size() > 3 && line.front() == '\'' && line.back() == '\'') theirs.insert(line.substr(2, line.size() - 3));
  for (const auto& [path, item] : found) ours.insert(path);
  EXPECT_EQ(ours, theirs);
}

// -iso-level 4 adds an ISO 9660:1999 enhanced descriptor (type 2, version 2, no escape
// sequence): only a descriptor with a Joliet escape gives the Joliet tree; the enhanced one gives
// a tree of 8-bit names when its root is not the primary root.
TEST(IsoReaderTrees, IsoLevel4ImagesGiveTheJolietAndEnhancedTrees) {
  REQUIRE_TOOLS();
  struct Case {
    const char* what;
    fixture::IsoTool tool;
    bool joliet;
    bool enhancedTree;  // the enhanced descriptor names a root of its own
  } cases[] = {
      {"genisoimage -J: the enhanced descriptor names the primary root", fixture::IsoTool::Genisoimage, true, false},
      {"xorriso without Joliet", fixture::IsoTool::Xorriso, false, true},
      {"xorriso -J", fixture::IsoTool::Xorriso, true, true},
  };
  // Each case makes its own image and scan, so volume counts and logs never mix. The trace names
  // the case in every failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::IsoOptions o = Options(c.tool, c.joliet, false);
    o.extraArgs = {"-iso-level", "4"};
    const Made m = MakeSample("iso-lvl4", o, kSampleFiles);
    IsoScan scan(m.image, {m.session});
    scan.Read(0);
    const Listing truth = ListFolder(m.folder);
    const auto joliet = scan.FindVolume(FS_JOLIET);
    ASSERT_EQ(joliet.has_value(), c.joliet);
    if (c.joliet) {
      EXPECT_EQ(scan.ListBelow(joliet->id), truth);
      EXPECT_TRUE(scan.Iso(0).jolietVolume.descriptor.HasJolietEscape());
    }
    // The enhanced tree is stored with the same kind as the primary one, so it is asked for as the
    // second ISO 9660 volume.
    const auto enhanced = scan.FindVolume(FS_ISO9660, 1);
    ASSERT_EQ(enhanced.has_value(), c.enhancedTree);
    if (c.enhancedTree) {
      EXPECT_EQ(enhanced->name, "QUILLON_TEST");
      EXPECT_EQ(scan.ListBelow(enhanced->id), truth) << Describe(scan.ListBelow(enhanced->id));
      EXPECT_EQ(scan.Iso(0).enhancedVolume.descriptor.version, 2);
    }
    // The flags count as 0 or 1 on top of the primary volume: genisoimage with Joliet expects 2
    // volumes, xorriso with Joliet expects 3.
    EXPECT_EQ(scan.Volumes().size(), 1u + c.joliet + c.enhancedTree);
  }
}

TEST(IsoReaderTrees, RawCdImagesGiveTheSameTrees) {
  REQUIRE_TOOLS();
  const Made m = MakeSample("iso-raw", Options(fixture::IsoTool::Genisoimage, true, true), kSampleFiles);
  const Listing truth = ListFolder(m.folder);
  struct Case {
    const char* what;
    fixture::RawForm form;
    SectorMode mode;
  } cases[] = {{"Mode 1", fixture::RawForm::Mode1, MODE_1}, {"Mode 2 Form 1", fixture::RawForm::Mode2Form1, MODE_2_FORM_1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string raw = m.dir + "/image.raw";
    fixture::WrapRawCdFile(m.image, raw, {{c.form, 0}});
    // The scan reads the raw file, while the drive description tells the sector mode, so the
    // reader must find the 2,048 data bytes inside each longer raw sector.
    IsoScan scan(raw, {m.session}, MEDIA_CD, c.mode);
    // Descriptor probing multiplies sector numbers by 2,048, which holds for the plain image only.
    // Without this line it would look at the wrong bytes of the raw file and find no descriptors.
    scan.plainImage = m.image;
    scan.Read(0);
    ASSERT_EQ(scan.Volumes().size(), 3u);
    EXPECT_EQ(scan.ListBelow(scan.Volumes()[1].id), truth);
    EXPECT_EQ(scan.ListBelow(scan.Volumes()[2].id), truth);
  }
}

TEST(IsoReaderTrees, JolietOnTheSameTreeAddsNoVolume) {
  REQUIRE_TOOLS();
  const Made m = MakeSample("iso-same", Options(fixture::IsoTool::Genisoimage, true, false), kSampleFiles);
  IsoScan scan(m.image, {m.session});
  // A supplementary descriptor naming the primary root is not a tree of its own.
  scan.Read(0, [&](SessionInfo& s) {
    std::vector<uint8_t> bytes = fixture::ReadFileBytes(m.image);
    // The primary descriptor is sector 16, and byte 158 of it is the little-endian root extent.
    // The loop below writes the same number, low byte first, to the same place in the
    // supplementary descriptor found by the probe.
    const uint32_t root = Le32(bytes.data() + 16 * 2048 + 158);
    for (int i = 0; i < 4; ++i) bytes[size_t{s.svdLbas[0]} * 2048 + 158 + i] = uint8_t(root >> (8 * i));
    fixture::WriteFileBytes(m.image, bytes);
  });
  EXPECT_EQ(scan.Volumes().size(), 1u);
}

TEST(IsoReaderTrees, DeepTreeAndNonAsciiNames) {
  REQUIRE_TOOLS();
  // Fourteen levels pass the limit of eight directory levels in ISO 9660, so genisoimage has to
  // relocate directories for the Rock Ridge tree.
  std::string deep;
  for (int i = 1; i <= 14; ++i) deep += "level" + std::to_string(i) + "/";
  fixture::IsoOptions o = Options(fixture::IsoTool::Genisoimage, true, true);
  o.extraArgs = {"-input-charset", "utf-8", "-joliet-long"};
  const Made m = MakeSample("iso-deep", o,
                            {{deep + "bottom.txt", "deep down"},
                             {"café crème.txt", "latin"},
                             {"日本語のファイル名.txt", "cjk"},
                             {"Ελληνικά/файл.txt", "greek and cyrillic"},
                             {"emoji 😀.txt", "astral"}});
  IsoScan scan(m.image, {m.session});
  scan.Read(0);
  const Listing truth = ListFolder(m.folder);
  const auto rr = scan.FindVolume(FS_ROCK_RIDGE);
  const auto joliet = scan.FindVolume(FS_JOLIET);
  ASSERT_TRUE(rr.has_value());
  ASSERT_TRUE(joliet.has_value());
  // Rock Ridge: relocated directories (RE) are shown where their CL entries stand.
  Listing found = scan.ListBelow(rr->id);
  // genisoimage's relocation folder stays, empty, as in a mounted view.
  ASSERT_EQ(found.count("rr_moved"), 1u);
  // Nothing may remain below the relocation folder, since a directory shown both there and at its
  // real place would be listed twice. The folder itself is then removed from the listing because
  // the source has no such folder.
  for (const auto& [path, item] : found) EXPECT_NE(path.rfind("rr_moved/", 0), 0u) << path;
  found.erase("rr_moved");
  EXPECT_EQ(found, truth) << Describe(found);
  const Listing j = scan.ListBelow(joliet->id);
  // (Joliet is UCS-2: genisoimage cannot record the emoji, so only the Rock Ridge tree has it.)
  for (const char* name : {"café crème.txt", "日本語のファイル名.txt", "Ελληνικά/файл.txt"})
    EXPECT_EQ(j.count(name), 1u) << name << "\n" << Describe(j);
  EXPECT_EQ(j.count(deep + "bottom.txt"), 1u) << Describe(j);
}

TEST(IsoReaderTrees, ElToritoBootFiles) {
  REQUIRE_TOOLS();
  struct Case {
    const char* what;
    // The two sizes differ for the boot image without emulation: the file has 8,192 bytes but the
    // boot entry is expected to show 2,048, so the size is not that of the file in the tree. The
    // floppy case expects the full 1,474,560 bytes, which is 2,880 sectors of 512.
    size_t bootBytes;
    bool noEmulation;
    uint64_t expectedSize;
  } cases[] = {
      {"no emulation", 4 * 2048, true, 2048},
      {"1.44 MB floppy", 1474560, false, 1474560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::IsoOptions o = Options(fixture::IsoTool::Genisoimage, false, false);
    if (c.noEmulation) o.bootImage = "boot.img";
    else o.extraArgs = {"-b", "boot.img", "-c", "boot.cat"};
    const Made m = MakeSample("iso-boot", o, {{"boot.img", std::string(c.bootBytes, '\x55')}, {"other.txt", "x"}});
    IsoScan scan(m.image, {m.session});
    scan.Read(0);
    const SessionInfo& s = scan.context.sessionNodes[0].session;
    ASSERT_TRUE(s.hasBootRecord);
    const auto volumes = scan.Volumes();
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[1].name, "Bootable Disc");
    // The boot volume is placed at the sector of the boot record, 17, and not at that of the boot
    // catalog.
    EXPECT_EQ(volumes[1].startLba, 17u);
    const std::vector<FoundEntry> files = scan.Children(volumes[1].id);
    // The catalog comes first and the image second, and the checks below rely on that order.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(files[0].name), "BootCatalog.cat");
    EXPECT_EQ(files[0].size, 2048u);
    EXPECT_EQ(Utf16ToUtf8(files[1].name), "BootImage.img");
    EXPECT_EQ(files[1].size, c.expectedSize);
    // The boot image starts where the file of the tree does.
    uint64_t fileLba = 0;
    // The same data is reachable through the directory tree as BOOT.IMG. If that name were not
    // found, fileLba would stay 0 and the comparison below would fail.
    for (const FoundEntry& e : scan.Children(volumes[0].id))
      if (Utf16ToUtf8(e.name) == "BOOT.IMG") fileLba = e.startLba;
    EXPECT_EQ(files[1].startLba, fileLba);
    EXPECT_EQ(files[0].startLba, scan.Iso(0).elTorito.catalogLba);
  }
}

TEST(IsoReaderTrees, TwoSessionImageReadsEachSessionsTree) {
  REQUIRE_TOOLS();
  const std::string dir = fixture::MakeTempDir("iso-multi");
  fixture::MakeFolder(dir + "/one", {{"first.txt", "session one"}, {"keep/a.txt", "a"}});
  fixture::MakeFolder(dir + "/two", {{"second.txt", "session two"}, {"keep/b.txt", "bb"}});
  fixture::MultiSessionIso iso(dir + "/multi.iso");
  const fixture::IsoOptions o = Options(fixture::IsoTool::Genisoimage, true, true);
  iso.FirstSession(dir + "/one", o);
  iso.AppendSession(dir + "/two", o);
  IsoScan scan(iso.path(), iso.sessions());
  // Sessions are read in disc order, so volumes 0 to 2 belong to the first and 3 to 5 to the
  // second. Indices 1 and 4 are the two Rock Ridge trees.
  scan.Read(0);
  scan.Read(1);
  const auto volumes = scan.Volumes();
  ASSERT_EQ(volumes.size(), 6u);  // ISO 9660, Rock Ridge and Joliet in each session
  const Listing first = scan.ListBelow(volumes[1].id);
  const Listing second = scan.ListBelow(volumes[4].id);
  EXPECT_EQ(first, ListFolder(dir + "/one"));
  // The second session's tree also contains the files of the first, so the truth is both folders
  // laid over each other, with the newer item taking a path that both have, such as "keep".
  Listing both = ListFolder(dir + "/one");
  for (const auto& [p, i] : ListFolder(dir + "/two")) both[p] = i;
  // Folders merged from both sessions take the newer session's date: compare names and sizes.
  std::map<std::string, uint64_t> a, b;
  for (const auto& [p, i] : second) a[p] = i.size;
  for (const auto& [p, i] : both) b[p] = i.size;
  EXPECT_EQ(a, b) << Describe(second);
  // Sector numbers count from the start of the disc, so the second primary descriptor lies 16
  // sectors after its own session's start.
  EXPECT_EQ(volumes[3].startLba, iso.sessions()[1].startLba + 16);
}

// The Rock Ridge records of an image hold the RR name `name` (its NM entry) at `at`; sets the
// file type of its PX file mode (both byte orders), keeping the permissions.
void SetRockRidgeFileType(std::vector<uint8_t>& image, size_t at, uint32_t type) {
  const uint8_t len = image[at];
  // The fixed part of a directory record is 33 bytes and the name at least one, so no system use
  // entry can start before byte 34. The upper bound keeps the whole file mode, bytes 4 to 11 of
  // the entry, inside the record.
  for (size_t i = at + 34; i + 12 <= at + len; ++i) {
    if (image[i] != 'P' || image[i + 1] != 'X') continue;
    const uint32_t mode = (Le32(&image[i + 4]) & 07777) | type;
    // The low byte goes to offsets 4 and 11 and the high byte to 7 and 8, which writes the
    // little-endian copy forwards and the big-endian one backwards. Both must change together, or
    // the two copies would disagree.
    for (int b = 0; b < 4; ++b) {
      image[i + 4 + b] = uint8_t(mode >> (8 * b));
      image[i + 11 - b] = uint8_t(mode >> (8 * b));
    }
    return;
  }
  // Without a PX entry nothing would be patched, so the test fails here and does not go on with an
  // unchanged record.
  throw std::runtime_error("no PX entry");
}
// Offset of the record whose Rock Ridge name is `name` in the primary volume's root, or 0.
size_t RockRidgeRecord(const std::vector<uint8_t>& image, const std::string& name) {
  // The root record at byte 156 of the descriptor holds the extent at 158 and the length at 166.
  // The length is rounded up to whole sectors for the search.
  const uint32_t root = Le32(&image[16 * 2048 + 158]);
  const uint32_t sectors = (Le32(&image[16 * 2048 + 166]) + 2047) / 2048;
  // The complete NM entry as it lies in the record: signature, length, version 1, flags 0 and the
  // name. For "socket" the length byte is 11. As the length is part of the pattern, a longer name
  // starting with the same letters does not match.
  const std::string nm = std::string("NM") + char(5 + name.size()) + '\1' + '\0' + name;
  for (uint32_t lba = root; lba < root + sectors; ++lba) {
    const size_t base = size_t{lba} * 2048;
    // Records do not cross sector boundaries and a length of 0 marks the unused rest of a sector,
    // so each sector is walked on its own from its first byte.
    for (size_t pos = 0; pos < 2048 && image[base + pos]; pos += image[base + pos]) {
      const auto first = image.begin() + base + pos, last = first + image[base + pos];
      if (std::search(first, last, nm.begin(), nm.end()) != last) return base + pos;
    }
  }
  return 0;
}

// Symbolic links (relative, absolute, with "." and "..", to a folder, and one long enough for
// SL entries in a continuation area), FIFOs and, patched by hand into FIFO records, devices and
// a socket: the Rock Ridge tree gives each its kind, a link its target and the target's length
// as its size, and none an extent.
TEST(IsoReaderTrees, RockRidgeSpecialFiles) {
  REQUIRE_TOOLS();
  // The first ten pieces take 12 bytes each and the later ones 13, so 20 pieces make 250 bytes and
  // 30 make 380. With their endings the two long targets are 310 and 634 bytes.
  auto components = [](int n) {
    std::string path;
    for (int i = 0; i < n; ++i) path += "component-" + std::to_string(i) + "/";
    return path;
  };
  // Making device nodes normally needs special privileges, so these three are created as FIFOs and
  // get another file type in the finished image. "pipe" stays a real FIFO.
  const std::map<std::string, uint32_t> patched = {
      {"chardev", kPosixCharDevice}, {"blockdev", kPosixBlockDevice}, {"socket", kPosixSocket}};
  struct Case {
    const char* what;
    fixture::IsoTool tool;
    // genisoimage writes one SL entry for what does not fit the record, so its length byte
    // overflows past 255 bytes: its long target stays below that. xorriso takes no component
    // above 255 bytes, and spreads a longer target over several SL entries.
    std::string longTarget;
  } cases[] = {{"genisoimage -J -R", fixture::IsoTool::Genisoimage, components(20) + std::string(60, 'L')},
               {"xorriso -J -R", fixture::IsoTool::Xorriso, components(30) + std::string(250, 'M') + "/end"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::pair<std::string, std::string>> links = {
        {"relative link", "docs/manual.pdf"}, {"absolute link", "/etc/passwd"}, {"dot link", "./readme.txt"},
        {"up link", "../../outside/thing"},  {"folder link", "docs"},          {"long link", c.longTarget},
    };
    Made m;
    m.dir = fixture::MakeTempDir("iso-special");
    m.folder = m.dir + "/src";
    fixture::MakeFolder(m.folder, kSampleFiles);
    // A link is created whether or not its target exists, so the absolute and outside targets need
    // nothing on the test machine.
    for (const auto& [name, target] : links) ASSERT_EQ(::symlink(target.c_str(), (m.folder + "/" + name).c_str()), 0);
    for (const char* fifo : {"pipe", "chardev", "blockdev", "socket"})
      ASSERT_EQ(::mkfifo((m.folder + "/" + fifo).c_str(), 0644), 0);
    m.image = m.dir + "/image.iso";
    m.session = fixture::MakeIso(m.folder, m.image, Options(c.tool, true, true));
    std::vector<uint8_t> img = fixture::ReadFileBytes(m.image);
    for (const auto& [name, type] : patched) {
      // Offset 0 can serve as "not found" because the root directory lies behind the descriptors,
      // far from the start of the image.
      const size_t at = RockRidgeRecord(img, name);
      ASSERT_NE(at, 0u) << name;
      SetRockRidgeFileType(img, at, type);
    }
    fixture::WriteFileBytes(m.image, img);

    IsoScan scan(m.image, {m.session});
    scan.Read(0);
    const auto rr = scan.FindVolume(FS_ROCK_RIDGE);
    ASSERT_TRUE(rr.has_value());
    // The link target is kept beside the entry because the store gives it by entry index, which is
    // known only during this loop.
    std::map<std::string, std::pair<FoundEntry, std::u16string>> found;
    FoundEntry e;
    for (size_t i = 0; scan.store.GetEntry(i, e); ++i)
      if (e.parentId == rr->id) found[Utf16ToUtf8(e.name)] = {e, scan.store.LinkTarget(i)};
    for (const auto& [name, target] : links) {
      SCOPED_TRACE(name);
      ASSERT_EQ(found.count(name), 1u);
      const auto& [entry, stored] = found[name];
      EXPECT_EQ(entry.specialKind, SPECIAL_SYMLINK);
      EXPECT_EQ(entry.attributes, ATTR_FILE);
      EXPECT_EQ(Utf16ToUtf8(stored), target);
      // The size is the byte length of the target text, as lstat reports it for a link, not the
      // size of the file it points to.
      EXPECT_EQ(entry.size, target.size());
      EXPECT_EQ(entry.startLba, 0u);
    }
    // The regular file and the folder are there as controls: they come from the same directory and
    // must not get a special kind.
    const std::map<std::string, uint8_t> kinds = {{"pipe", SPECIAL_FIFO},
                                                  {"chardev", SPECIAL_CHAR_DEVICE},
                                                  {"blockdev", SPECIAL_BLOCK_DEVICE},
                                                  {"socket", SPECIAL_SOCKET},
                                                  {"readme.txt", SPECIAL_NONE},
                                                  {"docs", SPECIAL_NONE}};
    for (const auto& [name, kind] : kinds) {
      SCOPED_TRACE(name);
      ASSERT_EQ(found.count(name), 1u);
      const FoundEntry& entry = found[name].first;
      EXPECT_EQ(entry.specialKind, kind);
      EXPECT_TRUE(found[name].second.empty());
      if (kind != SPECIAL_NONE) {
        EXPECT_EQ(entry.size, 0u);
        EXPECT_EQ(entry.startLba, 0u);
      }
    }
    EXPECT_EQ(found["readme.txt"].first.size, 5u);
    // The other trees keep the records as ISO 9660 and Joliet give them.
    for (const FoundEntry& j : scan.Children(scan.FindVolume(FS_JOLIET)->id)) EXPECT_EQ(j.specialKind, SPECIAL_NONE);
  }
}

// A file of more than 4 GiB is recorded in several extents (ECMA-119 9.1.6 bit 7): one entry.
TEST(IsoReaderTrees, FileOver4GiBIsOneEntry) {
  REQUIRE_TOOLS();
  if (!std::getenv("QUILLON_SLOW_TESTS")) GTEST_SKIP() << "writes a 4.6 GB image; set QUILLON_SLOW_TESTS=1";
  const std::string dir = fixture::MakeTempDir("iso-big");
  fixture::MakeFolder(dir + "/src", {{"small.txt", "s"}});
  // 4,600 MiB are 4,823,449,600 bytes, above the 4,294,967,296 that a 32-bit length field can
  // hold, so one extent cannot record the file.
  const uint64_t size = 4600ull << 20;
  struct statvfs vfs {};
  // The source file is sparse and takes little room, but the image holds all of its bytes. Asking
  // for twice the size leaves a margin beyond that.
  if (::statvfs(dir.c_str(), &vfs) != 0 || uint64_t(vfs.f_bavail) * vfs.f_frsize < 2 * size)
    GTEST_SKIP() << "not enough free space for the image";
  const int fd = ::open((dir + "/src/big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // The result is kept and checked only after the descriptor is closed, since a failed assertion
  // returns from the test at once and would leave it open.
  const int truncated = ::ftruncate(fd, off_t(size));
  ::close(fd);
  ASSERT_EQ(truncated, 0) << "cannot make the sparse file";
  fixture::IsoOptions o = Options(fixture::IsoTool::Xorriso, false, true);
  o.extraArgs = {"-iso-level", "3"};
  const fixture::IsoSession s = fixture::MakeIso(dir + "/src", dir + "/big.iso", o);
  {
    // The inner block ends the scan, and with it the use of the image, before the directory is
    // removed.
    IsoScan scan(dir + "/big.iso", {s});
    scan.Read(0);
    const auto rr = scan.FindVolume(FS_ROCK_RIDGE);
    ASSERT_TRUE(rr.has_value());
    const Listing l = scan.ListBelow(rr->id);
    ASSERT_EQ(l.count("big.bin"), 1u) << Describe(l);
    EXPECT_EQ(l.at("big.bin").size, size);
  }
  fs::remove_all(dir);
}

// --- unit cases of names, dates and records ------------------------------------------------

TEST(IsoReaderNames, VersionSuffixesAndControlCharacters) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"README.TXT;1", u"README.TXT"}, {u"NOEXT.;1", u"NOEXT."}, {u"A;1", u"A"},
      {u"PLAIN", u"PLAIN"},             {std::u16string(1, u'\0'), u""}, {std::u16string(1, u'\1'), u""},
      {u"X\x01;1", u"X"},               {u";1", u""},
  };
  for (const Case& c : cases) {
    // The function cuts in place, so a copy is passed and the input stays available for the
    // failure message.
    std::u16string name = c.in;
    CutVersionSuffix(name);
    EXPECT_EQ(name, c.out) << Utf16ToUtf8(c.in);
  }
  // Joliet names are UTF-16 big-endian: characters above U+00FF survive whole.
  const uint8_t kanji[] = {0x65, 0xE5, 0x67, 0x2C, 0x00, 0x2F};
  // Each pair of bytes is one character, high byte first: 65 E5 and 67 2C are the two kanji and 00
  // 2F is the slash, which decoding leaves as it is.
  EXPECT_EQ(DecodeUtf16Be(kanji, sizeof kanji), std::u16string(u"日本/"));
  // Bytes that are not UTF-8 are Windows-1252.
  const uint8_t cp1252[] = {'c', 'a', 'f', 0xE9, 0x80};
  // E9 followed by 80 is not valid UTF-8, so the whole name is read as Windows-1252, where E9 is é
  // and 80 is the euro sign.
  EXPECT_EQ(DecodeDiscBytes(cp1252, sizeof cp1252), std::u16string(u"caf\u00E9\u20AC"));
  const uint8_t blanks[] = {' ', ' ', ' '};
  // A label of blanks only gives one blank and not an empty name. The next label shows the other
  // two rules: the text ends at the zero byte, so the Z is ignored, and trailing blanks are cut.
  EXPECT_EQ(PrimaryVolumeName(blanks, 3), u" ");
  const uint8_t label[] = {'D', 'I', 'S', 'C', ' ', ' ', 0, 'Z'};
  EXPECT_EQ(PrimaryVolumeName(label, sizeof label), u"DISC");
}

TEST(IsoReaderNames, RecordingTimeIsShownInLocalTime) {
  const char* old = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the text getenv points to. Afterwards the
  // pointer only tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC-1", 1);  // one hour east of GMT
  ::tzset();
  struct Case {
    // Year since 1900, month, day, hour, minute, second and the offset from GMT in quarter hours.
    // In the second case 12:00:05 at GMT+2 is 10:00:05 GMT and 11:00:05 here, so 110005. In the
    // third 00:10 at GMT-1 is 01:10 GMT and 02:10 here, so 21000.
    uint8_t t[7];
    uint32_t time, date;
  } cases[] = {
      {{126, 12, 31, 23, 30, 0, 0}, 3000, 1012027},        // 23:30 GMT is 00:30 of the next day
      {{126, 6, 15, 12, 0, 5, 8}, 110005, 15062026},       // recorded at GMT+2 (8 quarter hours)
      {{126, 6, 15, 0, 10, 0, uint8_t(-4)}, 21000, 15062026},  // GMT-1
      {{0, 0, 0, 0, 0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    // Both start at 1, so the all-zero date passes only if the function really writes zeros. The
    // loop uses expectations that do not return early, so the time zone is restored below even
    // when a case fails.
    uint32_t time = 1, date = 1;
    RecordingTimeToDecimal(c.t, time, date);
    EXPECT_EQ(time, c.time);
    EXPECT_EQ(date, c.date);
  }
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(IsoReaderNames, DirectoryRecordBounds) {
  uint8_t r[64] = {};
  // The shortest valid record: 33 fixed bytes and a name of one byte.
  r[0] = 34;
  r[32] = 1;
  EXPECT_TRUE(IsoDirectoryRecord{}.Parse(r, sizeof r));
  IsoDirectoryRecord rec;
  EXPECT_FALSE(rec.Parse(r, 33));  // the record passes the buffer
  r[0] = 33;
  EXPECT_FALSE(rec.Parse(r, sizeof r));  // shorter than the fixed part
  // With 40 bytes in the record, a name of 8 would end at 33 + 8 = 41, one byte too far. A name of
  // 7 ends exactly at 40 and leaves nothing for the system use area.
  r[0] = 40;
  r[32] = 8;
  EXPECT_FALSE(rec.Parse(r, sizeof r));  // the name passes the record
  r[32] = 7;
  ASSERT_TRUE(rec.Parse(r, sizeof r));
  EXPECT_EQ(rec.systemUseLength, 0u);
  // Extents below 16 and lengths of 0 are taken from the big-endian copies.
  r[2] = 3;
  // Offset 9 is the last byte of the big-endian extent and offset 17 that of the big-endian
  // length. The little-endian extent is 3, below the first descriptor sector, and the
  // little-endian length is 0, so both are replaced by 20 and 99.
  r[9] = 20;
  r[17] = 99;
  ASSERT_TRUE(rec.Parse(r, sizeof r));
  EXPECT_EQ(rec.extentLba, 20u);
  EXPECT_EQ(rec.dataLength, 99u);
}

// One SUSP entry: signature, length, version 1, data.
std::vector<uint8_t> SuspEntry(const char* signature, const std::vector<uint8_t>& data) {
  // The length byte counts the four header bytes too, so data may have at most 251 bytes before it
  // wraps around.
  std::vector<uint8_t> e{uint8_t(signature[0]), uint8_t(signature[1]), uint8_t(4 + data.size()), 1};
  e.insert(e.end(), data.begin(), data.end());
  return e;
}
// An SL entry (RRIP 4.1.3) of components given as flags and text.
std::vector<uint8_t> SlEntry(uint8_t flags, const std::vector<std::pair<uint8_t, std::string>>& components) {
  // The first byte holds the flags of the entry as a whole; each component then brings its own
  // flags, length and text. The two levels of flags are separate, which the cases of continued
  // links use.
  std::vector<uint8_t> data{flags};
  for (const auto& [f, text] : components) {
    data.push_back(f);
    data.push_back(uint8_t(text.size()));
    data.insert(data.end(), text.begin(), text.end());
  }
  return SuspEntry("SL", data);
}
// A PX entry (RRIP 4.1.1) with the file mode in both byte orders.
std::vector<uint8_t> PxEntry(uint32_t mode) {
  // The 32 bytes are four fields of 8 bytes, each number in both byte orders. Only the first, the
  // file mode, is filled; link count, user and group stay 0.
  std::vector<uint8_t> data(32, 0);
  for (int i = 0; i < 4; ++i) {
    data[i] = uint8_t(mode >> (8 * i));
    data[7 - i] = uint8_t(mode >> (8 * i));
  }
  return SuspEntry("PX", data);
}
std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(IsoReaderNames, SystemUseEntriesAreBounded) {
  // Flag bits of SL components. The value 1 is also the continue bit of a whole SL entry, so
  // kContinue is used for both levels.
  constexpr uint8_t kContinue = 1, kCurrent = 2, kParent = 4, kRoot = 8;
  std::vector<uint8_t> longLink;
  // Twenty entries of 240 letters make 4,800 bytes in a single component that never ends, so only
  // the reader's own limit can cut the target. Each entry is 247 bytes long and still fits its
  // length byte.
  for (int i = 0; i < 20; ++i) longLink = Joined({longLink, SlEntry(kContinue, {{kContinue, std::string(240, 'x')}})});
  struct Case {
    const char* what;
    std::vector<uint8_t> area;
    bool rockRidge;
    std::string name;
    // The defaults stand for "no link, ordinary file", so name cases leave them out. A trace of
    // the joining rule: "a", then "b" marked as continued, then "c" in the next entry give "a/bc",
    // with a slash only after a finished component.
    std::string link = {};
    uint8_t special = SPECIAL_NONE;
  } cases[] = {
      {"NM pieces joined", {'N', 'M', 7, 1, 1, 'a', 'b', 'N', 'M', 6, 1, 0, 'c'}, true, "abc"},
      {"NM of length 4 has no name", {'N', 'M', 4, 1, 'P', 'X', 4, 1}, true, ""},
      {"entry of length 0 ends the area", {'N', 'M', 0, 1, 0, 'x', 'x'}, false, ""},
      {"entry longer than the area", {'N', 'M', 9, 1, 0, 'x'}, false, ""},
      {"CURRENT and PARENT give no name", {'N', 'M', 5, 1, 2, 'N', 'M', 5, 1, 4}, true, ""},
      {"RRIP ER", {'E', 'R', 18, 1, 10, 0, 0, 1, 'R', 'R', 'I', 'P', '_', '1', '9', '9', '1', 'A'}, true, ""},
      {"SL: ROOT, then components", SlEntry(0, {{kRoot, ""}, {0, "etc"}, {0, "passwd"}}), true, "", "/etc/passwd",
       SPECIAL_SYMLINK},
      {"SL: PARENT and CURRENT", SlEntry(0, {{kParent, ""}, {kParent, ""}, {kCurrent, ""}, {0, "x"}}), true, "",
       "../.././x", SPECIAL_SYMLINK},
      {"SL: a component continued in the next component",
       SlEntry(0, {{kContinue, "ab"}, {0, "cd"}, {0, "e"}}), true, "", "abcd/e", SPECIAL_SYMLINK},
      {"SL: the link continued in the next SL entry",
       Joined({PxEntry(0120777), SlEntry(kContinue, {{0, "a"}}), SlEntry(kContinue, {{kContinue, "b"}}),
               SlEntry(0, {{0, "c"}})}),
       true, "", "a/bc", SPECIAL_SYMLINK},
      {"SL: a second link after a finished one is passed over",
       Joined({SlEntry(0, {{0, "first"}}), SlEntry(0, {{0, "second"}})}), true, "", "first", SPECIAL_SYMLINK},
      {"SL: a component that passes its entry ends it",
       Joined({SuspEntry("SL", {0, 0, 1, 'a', 0, 9, 'b'})}), true, "", "a", SPECIAL_SYMLINK},
      {"SL: a target is cut at the longest path", longLink, true, "", std::string(kMaxRockRidgeLinkBytes, 'x'),
       SPECIAL_SYMLINK},
      {"PX: a symbolic link without SL", PxEntry(0120777), true, "", "", SPECIAL_SYMLINK},
      {"PX: a FIFO", PxEntry(0010644), true, "", "", SPECIAL_FIFO},
      {"PX and PN: a character device", Joined({PxEntry(0020600), SuspEntry("PN", std::vector<uint8_t>(16, 1))}),
       true, "", "", SPECIAL_CHAR_DEVICE},
      {"PX: a block device", PxEntry(0060660), true, "", "", SPECIAL_BLOCK_DEVICE},
      {"PX: a socket", PxEntry(0140755), true, "", "", SPECIAL_SOCKET},
      {"PX: a regular file keeps no SL", Joined({PxEntry(0100644), SlEntry(0, {{0, "x"}})}), true, "", "x"},
  };
  for (const Case& c : cases) {
    RockRidgeInfo info;
    // The area is passed with its exact length, so an entry whose length byte reaches past it must
    // be refused and not read. A fresh info for each case keeps names and links from adding up.
    ParseSystemUseArea(c.area.data(), c.area.size(), info);
    EXPECT_EQ(info.sawRockRidge, c.rockRidge) << c.what;
    EXPECT_EQ(info.name, c.name) << c.what;
    EXPECT_EQ(info.linkTarget, c.link) << c.what;
    // The kind comes from the file mode when there is one, and an SL entry alone also makes a
    // link. A regular file mode wins over an SL entry, as the last case shows: the target text is
    // kept but the kind stays none.
    EXPECT_EQ(RockRidgeSpecialKind(info), c.special) << c.what;
  }
}

// --- hostile images ------------------------------------------------------------------------

// Byte offset of the record named `name` in the directory sector at `lba`, or 0.
size_t RecordOffset(const std::vector<uint8_t>& image, uint32_t lba, const std::string& name) {
  const size_t base = size_t{lba} * 2048;
  // Stops at the first length of 0 or at the end of the sector, so only the directory's first
  // sector is searched.
  for (size_t pos = 0; pos < 2048 && image[base + pos];) {
    const uint8_t len = image[base + pos];
    // The name length is at byte 32 and the name itself at 33. It is compared with its version
    // suffix, so files need "TOP.TXT;1" while directories, which have none, need just "SUB".
    const std::string n(reinterpret_cast<const char*>(&image[base + pos + 33]), image[base + pos + 32]);
    if (n == name) return base + pos;
    pos += len;
  }
  return 0;
}
// Writes a number in the both-byte-order form of ISO 9660, eight bytes from `at`. The value
// 0x01020304 becomes 04 03 02 01 01 02 03 04. Changing both copies makes the false value
// consistent, so the reader cannot notice it by comparing them.
void SetBoth32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    image[at + i] = uint8_t(v >> (8 * i));
    image[at + 7 - i] = uint8_t(v >> (8 * i));
  }
}

TEST(IsoReaderHostile, DamagedImagesEndWithWhatCouldBeRead) {
  REQUIRE_TOOLS();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"top.txt", "t"}, {"sub/inner.txt", "i"}, {"sub/deeper/leaf.txt", "l"}, {"zzz.txt", "z"}};
  struct Case {
    const char* what;
    fixture::IsoTool tool;
    // Patches the image bytes (root directory at `root`).
    std::function<void(std::vector<uint8_t>&, uint32_t root)> patch;
    // Runs after the scan and looks at both the trees and the log. At least one volume is certain
    // by then, so Volumes()[0] may be used.
    std::function<void(IsoScan&)> check;
  };
  auto sub = [](std::vector<uint8_t>& img, uint32_t root) { return RecordOffset(img, root, "SUB"); };
  const Case cases[] = {
      {"a directory pointing at its own extent", fixture::IsoTool::Genisoimage,
       [&](std::vector<uint8_t>& img, uint32_t root) {
         // SUB's own extent is written into its child DEEPER, so going down into DEEPER leads back
         // to SUB. The reader must end and still list the file beside it.
         const size_t at = sub(img, root);
         const uint32_t subLba = Le32(&img[at + 2]);
         const size_t deeper = RecordOffset(img, subLba, "DEEPER");
         SetBoth32(img, deeper + 2, subLba);
       },
       [](IsoScan& s) { EXPECT_TRUE(s.ListBelow(s.Volumes()[0].id).count("SUB/INNER.TXT")); }},
      {"a directory pointing at the root", fixture::IsoTool::Genisoimage,
       [&](std::vector<uint8_t>& img, uint32_t root) { SetBoth32(img, sub(img, root) + 2, root); },
       [](IsoScan& s) { EXPECT_TRUE(s.ListBelow(s.Volumes()[0].id).count("TOP.TXT")); }},
      // A record that does not parse where the sector is not padding is damage: the records
      // after it are read on, and the directory it named comes back as a lost folder.
      {"a record of length 0", fixture::IsoTool::Genisoimage,
       [&](std::vector<uint8_t>& img, uint32_t root) { img[sub(img, root)] = 0; },
       [](IsoScan& s) {
         const Listing l = s.ListBelow(s.Volumes()[0].id);
         // Both neighbours of the damaged record must survive, whether they stand before or after
         // it in the directory.
         EXPECT_EQ(l.count("TOP.TXT") + l.count("ZZZ.TXT"), 2u) << Describe(l);
         EXPECT_EQ(l.count("SUB"), 0u);
         const auto lost = s.FindVolume(FS_ISO_LOST_FOLDER);
         ASSERT_TRUE(lost.has_value());
         bool inner = false;
         // The recovered directory has lost the record that named it, so only the end of the path
         // is checked and the folder's new name is left open.
         for (const auto& [path, item] : s.ListBelow(lost->id)) inner |= path.find("/INNER.TXT") != std::string::npos;
         EXPECT_TRUE(inner) << Describe(s.ListBelow(lost->id));
       }},
      {"a record of length 255", fixture::IsoTool::Genisoimage,
       [&](std::vector<uint8_t>& img, uint32_t root) { img[sub(img, root)] = 255; },
       [](IsoScan& s) { EXPECT_LE(s.ListBelow(s.Volumes()[0].id).size(), 6u); }},
      {"an NM entry of length 4", fixture::IsoTool::Xorriso,
       [&](std::vector<uint8_t>& img, uint32_t root) {
         const size_t at = RecordOffset(img, root, "TOP.TXT;1");
         // Looks for the NM signature inside this one record and cuts the entry to its four header
         // bytes, which leaves no room for flags or a name.
         for (size_t i = at + 34; i + 1 < at + img[at]; ++i)
           if (img[i] == 'N' && img[i + 1] == 'M') img[i + 2] = 4;
       },
       [](IsoScan& s) {
         const auto rr = s.FindVolume(FS_ROCK_RIDGE);
         ASSERT_TRUE(rr.has_value());
         const Listing l = s.ListBelow(rr->id);
         EXPECT_TRUE(l.count("sub/inner.txt")) << Describe(l);
         EXPECT_TRUE(l.count("TOP.TXT")) << Describe(l);  // the ISO 9660 name stands in
       }},
      {"a path table larger than the disc", fixture::IsoTool::Genisoimage,
       [&](std::vector<uint8_t>& img, uint32_t) {
         // The path table size is at byte 132 of the primary descriptor. The false size is close
         // to 4 GiB, so the reader has to limit what it reads and still use the entries that are
         // there.
         SetBoth32(img, 16 * 2048 + 132, 0xFFFFFFF0u);
         SetBoth32(img, 16 * 2048 + 156 + 2, 0);  // no root record: the path table must serve
       },
       [](IsoScan& s) {
         const Listing l = s.ListBelow(s.Volumes()[0].id);
         EXPECT_TRUE(l.count("SUB/INNER.TXT")) << Describe(l);
       }},
      // A root its descriptor names but whose "." record is damaged is reported and read as far
      // as its records parse; the path table adds no folder twice.
      {"a root whose \".\" record is zeroed", fixture::IsoTool::Genisoimage,
       [&](std::vector<uint8_t>& img, uint32_t root) { std::fill_n(img.begin() + root * 2048, img[root * 2048], 0); },
       [](IsoScan& s) {
         const uint32_t root = s.Iso(0).isoVolume.rootLba();
         EXPECT_TRUE(s.sink.Logged("Root directory reading error: [Sector - " + std::to_string(root) + "]"));
         const Listing l = s.ListBelow(s.Volumes()[0].id);
         for (const char* path : {"TOP.TXT", "ZZZ.TXT", "SUB/INNER.TXT", "SUB/DEEPER/LEAF.TXT"})
           EXPECT_EQ(l.count(path), 1u) << path << "\n" << Describe(l);
         // Counts store entries and not paths: TOP.TXT, ZZZ.TXT and SUB. A folder added a second
         // time from the path table would be merged in the listing above but makes four here.
         EXPECT_EQ(s.Children(s.Volumes()[0].id).size(), 3u);
       }},
      {"a root whose \".\" extent copies disagree", fixture::IsoTool::Xorriso,
       [&](std::vector<uint8_t>& img, uint32_t root) { img[root * 2048 + 9] ^= 0x40; },
       [](IsoScan& s) {
         // The changed bit is in the last byte of the big-endian extent, so the little-endian copy
         // still names the right sector. The disagreement is reported, yet the whole tree must be
         // found.
         const uint32_t root = s.Iso(0).isoVolume.rootLba();
         EXPECT_TRUE(s.sink.Logged("Root directory reading error: [Sector - " + std::to_string(root) + "]"));
         const auto rr = s.FindVolume(FS_ROCK_RIDGE);
         ASSERT_TRUE(rr.has_value());
         const Listing l = s.ListBelow(rr->id);
         for (const char* path : {"top.txt", "zzz.txt", "sub/inner.txt", "sub/deeper/leaf.txt"})
           EXPECT_EQ(l.count(path), 1u) << path << "\n" << Describe(l);
       }},
      {"a zeroed primary descriptor", fixture::IsoTool::Genisoimage,
       [&](std::vector<uint8_t>& img, uint32_t) { std::fill_n(img.begin() + 16 * 2048, 2048, 0); },
       [](IsoScan& s) {
         // Both messages are expected: the descriptor is reported as unreadable, and then the
         // reader searches for the tree. The label was in the lost sector, so the volume gets the
         // general name "ISO 9660".
         EXPECT_TRUE(s.sink.Logged("PVD reading error: [Sector - 16]"));
         EXPECT_TRUE(s.sink.Logged("Media corrupt, switching to advance mode."));
         const auto v = s.Volumes();
         ASSERT_FALSE(v.empty());
         EXPECT_EQ(v[0].name, "ISO 9660");
         EXPECT_TRUE(s.ListBelow(v[0].id).count("SUB/DEEPER/LEAF.TXT"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Made m = MakeSample("iso-hostile", Options(c.tool, false, c.tool == fixture::IsoTool::Xorriso), files);
    std::vector<uint8_t> img = fixture::ReadFileBytes(m.image);
    // Taken from the intact image, since some patches destroy the descriptor this number comes
    // from.
    const uint32_t root = Le32(&img[16 * 2048 + 158]);
    IsoScan scan(m.image, {m.session});
    SessionInfo probed = scan.drive->sessionList[0];
    IsoScan::ProbeDescriptors(img, probed);  // before the damage, as the probe saw the disc
    c.patch(img, root);
    fixture::WriteFileBytes(m.image, img);
    // Read probes the damaged file first, and this replaces the outcome with the values from
    // before the damage. Otherwise a zeroed primary descriptor would not be probed, and the case
    // would no longer test how the reader handles a descriptor it expects but cannot use.
    scan.Read(0, [&](SessionInfo& s) { s = probed; });
    ASSERT_FALSE(scan.Volumes().empty());
    c.check(scan);
  }
}

// Through a drive whose sectors cannot all be read: each unreadable structure is reported with
// its prefix and sector, and the reader goes on with what it can reach.
TEST(IsoReaderHostile, UnreadableSectorsOfADriveAreReported) {
  REQUIRE_TOOLS();
  const Made m = MakeSample("iso-drive", Options(fixture::IsoTool::Genisoimage, true, false),
                            {{"top.txt", "t"}, {"sub/inner.txt", "i"}, {"other/x.txt", "x"}});
  // The image file stays unchanged in this test. It is read only to learn which sectors hold the
  // root and SUB, so that the emulated drive can refuse them.
  const std::vector<uint8_t> img = fixture::ReadFileBytes(m.image);
  const uint32_t root = Le32(&img[16 * 2048 + 158]);
  const uint32_t sub = Le32(&img[RecordOffset(img, root, "SUB") + 2]);
  struct Case {
    const char* what;
    uint32_t bad;
    std::string logged;
    std::function<void(IsoScan&)> check;
  } cases[] = {
      {"the primary descriptor", 16, "PVD reading error: [Sector - 16]",
       [](IsoScan& s) {
         EXPECT_TRUE(s.sink.Logged("Searching for Root Directory and Path Tables."));
         ASSERT_TRUE(s.FindVolume(FS_ISO9660).has_value());
         EXPECT_EQ(s.FindVolume(FS_ISO9660)->name, "ISO 9660");
         EXPECT_TRUE(s.ListBelow(s.FindVolume(FS_ISO9660)->id).count("SUB/INNER.TXT"));
       }},
      {"a directory", sub, "Directory reading error: [Sector - " + std::to_string(sub) + "]",
       [](IsoScan& s) {
         // The record naming SUB is in the root and readable, so the folder itself is listed; only
         // its contents are lost. The other folder shows that the walk goes on after the error.
         const Listing l = s.ListBelow(s.Volumes()[0].id);
         EXPECT_TRUE(l.count("OTHER/X.TXT"));
         EXPECT_TRUE(l.count("SUB"));
         EXPECT_FALSE(l.count("SUB/INNER.TXT"));
         EXPECT_TRUE(s.sink.Logged("Searching for broken directory entries."));
       }},
      {"the root directory", root, "Root directory reading error: [Sector - " + std::to_string(root) + "]",
       [](IsoScan& s) {
         // The path table still names the folders of the root.
         const Listing l = s.ListBelow(s.Volumes()[0].id);
         EXPECT_TRUE(l.count("SUB/INNER.TXT")) << Describe(l);
         EXPECT_TRUE(l.count("OTHER/X.TXT"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IsoScan scan(m.image, {m.session});
    std::string error;
    // The description is written anew for each case with one bad sector, so every device fails at
    // exactly one place.
    std::shared_ptr<MmcDevice> device = EmulatedDrive::FromJsonFile(
        fixture::DriveDescription(m.image).MediaClass("dvd").Bad(c.bad).WriteTo(m.dir + "/d.json"), &error);
    ASSERT_TRUE(device) << error;
    scan.UseDrive(std::move(device));
    scan.Read(0);
    EXPECT_TRUE(scan.sink.Logged(c.logged)) << (scan.sink.log.empty() ? "" : scan.sink.log.front());
    // The same text must reach both the log and the detail line of the sink.
    EXPECT_TRUE(std::find(scan.sink.details.begin(), scan.sink.details.end(), c.logged) != scan.sink.details.end());
    c.check(scan);
    // Drops the session's share of the device while the scan still exists, before its destructor
    // releases the context.
    scan.session.m_hSource.reset();
  }
}

TEST(IsoReaderHostile, MultiExtentPartsAreMerged) {
  REQUIRE_TOOLS();
  // Three files in a row; their records are made into the parts of one file.
  const Made m = MakeSample("iso-multiext", Options(fixture::IsoTool::Genisoimage, false, false),
                            {{"part1", std::string(4096, '1')}, {"part2", std::string(2048, '2')},
                             {"part3", std::string(100, '3')}, {"zlast", "z"}});
  std::vector<uint8_t> img = fixture::ReadFileBytes(m.image);
  // The intact bytes are read once. Each case patches its own copy, so the second does not build
  // on the changes of the first.
  const uint32_t root = Le32(&img[16 * 2048 + 158]);
  struct Case {
    const char* what;
    bool gap;  // part 2 is left out of the chain: the extents are not contiguous
  } cases[] = {{"contiguous", false}, {"fragmented", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> patched = img;
    const size_t p1 = RecordOffset(patched, root, "PART1.;1");
    const size_t p2 = RecordOffset(patched, root, "PART2.;1");
    const size_t p3 = RecordOffset(patched, root, "PART3.;1");
    ASSERT_TRUE(p1 && p2 && p3);
    const uint32_t lba1 = Le32(&patched[p1 + 2]), lba2 = Le32(&patched[p2 + 2]), lba3 = Le32(&patched[p3 + 2]);
    // Part 1 fills two sectors and part 2 one. The merged extents are contiguous only if the files
    // lie directly one after another, so this is checked before anything is patched.
    ASSERT_EQ(lba2, lba1 + 2);
    ASSERT_EQ(lba3, lba2 + 1);
    // Byte 25 holds the file flags, and bit 7 means that another record of the same file follows.
    // It is set on parts 1 and 2 and stays clear on part 3, which ends the chain.
    patched[p1 + 25] |= 0x80;
    patched[p2 + 25] |= 0x80;
    // The name starts at byte 33, so byte 37 is its fifth character, the digit. Changing it gives
    // all three records the name "PART1.;1", as the parts of one file must have.
    patched[p2 + 37] = '1';
    patched[p3 + 37] = '1';
    if (c.gap) {
      // Part 2 becomes a file of its own ("PART2") after the chain: part 1 then part 3.
      patched[p2 + 25] &= 0x7F;
      patched[p2 + 37] = '2';
      patched[p1 + 25] |= 0x80;
      // The two records change places, so the directory reads part 1, part 3, PART2. The parts of
      // a file must be neighbours in the directory. The swap overwrites bytes in place, which
      // works only for records of equal length, hence the check.
      std::vector<uint8_t> r2(&patched[p2], &patched[p2] + patched[p2]);
      std::vector<uint8_t> r3(&patched[p3], &patched[p3] + patched[p3]);
      ASSERT_EQ(r2.size(), r3.size());
      std::copy(r3.begin(), r3.end(), patched.begin() + p2);
      std::copy(r2.begin(), r2.end(), patched.begin() + p3);
    }
    fixture::WriteFileBytes(m.image, patched);
    IsoScan scan(m.image, {m.session});
    scan.Read(0);
    std::map<std::string, FoundEntry> byName;
    // Entries with the same name would collapse in this map. Parts left unmerged therefore show in
    // the size of PART1, which would be that of a single part.
    for (const FoundEntry& e : scan.Children(scan.Volumes()[0].id)) byName[Utf16ToUtf8(e.name)] = e;
    ASSERT_TRUE(byName.count("PART1.")) << byName.size();
    const FoundEntry& merged = byName["PART1."];
    EXPECT_EQ(merged.startLba, lba1);
    EXPECT_TRUE(byName.count("ZLAST."));
    if (!c.gap) {
      // 4,096 + 2,048 + 100 = 6,244 bytes. The extents follow each other without a gap, so the
      // start sector and the size describe the file fully and no fragment list is needed.
      EXPECT_EQ(merged.size, 4096u + 2048u + 100u);
      EXPECT_EQ(merged.fragmented, 0u);
      EXPECT_EQ(byName.size(), 2u);
    } else {
      EXPECT_EQ(merged.size, 4096u + 100u);
      // Between the two extents lies the sector of PART2, so a start and a size are not enough.
      // The entry then carries the id of a fragment list, which is looked up by session and first
      // sector.
      EXPECT_NE(merged.fragmented, 0u);
      // Every list that starts at the file's first sector: the one the entry names.
      const auto lists = scan.session.fragments.ForEntry(0, lba1);
      ASSERT_EQ(lists.size(), 1u);
      EXPECT_EQ(lists[0]->id, merged.fragmented);
      std::vector<uint64_t> sectors, lengths;
      for (const FragmentPiece& p : lists[0]->pieces) {
        EXPECT_FALSE(p.hole);
        EXPECT_EQ(p.offset, 0u);
        sectors.push_back(p.sector);
        lengths.push_back(p.length);
      }
      // The pieces are in file order: 4,096 bytes from part 1, then 100 bytes from part 3,
      // skipping PART2's sector.
      EXPECT_EQ(sectors, (std::vector<uint64_t>{lba1, lba3}));
      EXPECT_EQ(lengths, (std::vector<uint64_t>{4096, 100}));
      EXPECT_TRUE(byName.count("PART2."));
    }
  }
}

TEST(IsoReaderHostile, StopRequestEndsTheWalk) {
  REQUIRE_TOOLS();
  const Made m = MakeSample("iso-stop", Options(fixture::IsoTool::Genisoimage, true, true), kSampleFiles);
  IsoScan scan(m.image, {m.session});
  // The request is set before the reader starts, so it has to be noticed before the first volume
  // is added: neither a volume nor a counted file may remain.
  scan.session.m_bStopRequested = 1;
  scan.Read(0);
  EXPECT_TRUE(scan.Volumes().empty());
  EXPECT_EQ(scan.context.fileCount, 0);
}

}  // namespace
