// The UDF reader on the road a user takes: an image becomes an emulated drive, is identified
// (EnumerateOpticalDrives) and scanned by the scan worker (ScanThreadProc); what it found is
// compared with the folder the image was made from, read back through the byte producer.
// Images come from genisoimage -udf, mkudffs (filled by udfclient where it can) and, for what
// no tool here writes (metadata partitions and VATs with files, older states), the fixtures'
// own builder; hostile images made by patching them end the scan cleanly.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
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
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/UdfTags.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/OwnImage.h"
#include "fixtures/ScanRoad.h"
#include "fixtures/TestPaths.h"
#include "fixtures/UdfImage.h"
#include "fs/UdfReader.h"
#include "fs/UdfStructures.h"
#include "results/FoundEntryStore.h"
#include "save/ContinuePlan.h"
#include "scan/FileSystemScan.h"
#include "scan/ScanThread.h"

namespace fs = std::filesystem;

namespace {

using fixture::FolderTree;

using fixture::UdfBuildEntry;
using fixture::UdfBuildOptions;
using fixture::UdfPartitionKind;

using fixture::LogSink;

// One image identified and scanned as the program does it.
struct Road {
  ScanSession session;
  NullScanPrompter prompter;
  LogSink sink;
  // A copy of the session's store taken once the scan is over; it stays empty when the steps
  // report that nothing was scanned.
  std::vector<FoundEntry> entries;

  // The destructor's body runs before the members are destroyed, so the session, the prompter and
  // the sink all still exist while the scan is released.
  ~Road() { ReleaseScan(session); }
  // Needs a selected drive, since the pointer is dereferenced as it comes; the helpers that go
  // through Session() share this precondition.
  const DriveInfo& Drive() const { return *session.SelectedDrive(); }
  // An index past the sessions found throws from at() and fails the test, where operator[] would
  // read outside the list.
  const SessionInfo& Session(size_t i = 0) const { return Drive().sessionList.at(i); }
  std::vector<FoundEntry> ChildrenOf(int64_t id) const { return fixture::ChildrenOf(entries, id); }
  // The UDF file-system nodes, in the order found.
  std::vector<FoundEntry> Volumes() const {
    // File-system nodes are told by their id, above kFileSystemIdBase and up to kLastFileSystemId
    // inclusive; the kind test then leaves out nodes of other file systems on the same disc.
    std::vector<FoundEntry> out;
    for (const FoundEntry& e : entries)
      if (e.id > kFileSystemIdBase && e.id <= kLastFileSystemId && e.fileSystemKind == FS_UDF) out.push_back(e);
    return out;
  }
  // Walks the path one name at a time, each match becoming the parent for the next name. The
  // result points into `entries`, so it is valid only while that vector is unchanged. Where two
  // siblings share a name the later one wins, and a path with a trailing slash ends in a search
  // for an empty name.
  const FoundEntry* Find(int64_t under, const std::string& path) const {
    const FoundEntry* at = nullptr;
    int64_t parent = under;
    size_t from = 0;
    while (from <= path.size()) {
      // For the last name find() gives npos, which min() turns into the path's length. With
      // "docs/a.txt" the slash values are 4 and then 10, and `from` goes 0, 5, 11, which ends the
      // loop.
      const size_t slash = std::min(path.find('/', from), path.size());
      const std::u16string name = Utf8ToUtf16(path.substr(from, slash - from));
      // Cleared for each name, or a missing child would leave the parent of the last step as the
      // answer.
      at = nullptr;
      for (const FoundEntry& e : entries)
        if (e.parentId == parent && e.name == name) at = &e;
      if (!at) return nullptr;
      parent = at->id;
      from = slash + 1;
    }
    return at;
  }
  // The tree under `id`: "dir/" for folders, "dir/file <size>" for files.
  std::set<std::string> TreeOf(int64_t id, const std::string& prefix = {}) const {
    return fixture::TreeOf(entries, id, prefix);
  }
  // The bytes of an entry as saving reads them; "<unreadable>" when a block cannot be read.
  std::string BytesOf(const FoundEntry& e) {
    // A failed read becomes a marker text instead of the bytes read so far, so a partial read
    // cannot pass for a shorter file.
    const fixture::EntryRead read = fixture::ReadEntry(session, e);
    return read.failed ? "<unreadable>" : std::string(read.bytes.begin(), read.bytes.end());
  }
  // Every file under `id` whose bytes differ from the file of the same path under `folder`.
  std::vector<std::string> DifferentFiles(int64_t id, const std::string& folder, const std::string& prefix = {}) {
    // Only found entries are visited: a file the scan missed is not reported here. An empty result
    // therefore means something only together with a comparison of the trees, which the callers
    // make as well.
    std::vector<std::string> out;
    for (const FoundEntry& e : ChildrenOf(id)) {
      const std::string path = prefix + Utf16ToUtf8(e.name);
      if (e.IsDirectory()) {
        // `folder` stays the same down the recursion and only the prefix grows, so the paths
        // returned are relative to the top folder at every depth.
        for (const std::string& p : DifferentFiles(e.id, folder, path + "/")) out.push_back(p);
        continue;
      }
      if (!fs::exists(folder + "/" + path)) continue;  // the tree comparison tells it
      const std::vector<uint8_t> want = fixture::ReadFileBytes(folder + "/" + path);
      if (BytesOf(e) != std::string(want.begin(), want.end())) out.push_back(path);
    }
    return out;
  }
};

// `source` (an image file or a drive description) as the only emulated drive, identified and
// scanned.
std::unique_ptr<Road> IdentifyThenScan(const std::string& source) {
  // The road is on the heap because the scan is given references to its session, sink and
  // prompter; returning the pointer leaves them at their addresses.
  auto road = std::make_unique<Road>();
  const fixture::ScanRoadSteps steps =
      fixture::IdentifyThenScan(road->session, source, road->sink, road->prompter, {"udf-sys"});
  // These are EXPECT and not ASSERT because gtest's fatal assertions return without a value and do
  // not compile in a function that returns one.
  EXPECT_EQ(steps.drives, 1u);
  // The road is still returned, with no entries, so that the caller's own check of the volume
  // count fails and names the row.
  if (!steps.scanned) return road;
  EXPECT_EQ(steps.next, ContinueResult::CONSOLE);
  road->entries = fixture::StoredEntries(road->session.store);
  return road;
}

// Sizes that do not fill their last sector are deliberate test points: 5,000 bytes take 3 sectors
// of 2,048 with 1,144 bytes left over, 70,000 take 35 and 300,000 take 147. A size rounded up to
// sectors would show in the tree comparison.
std::string SampleFolder(const std::string& dir) {
  fixture::MakeFolder(dir, {{"readme.txt", "hello"},
                            {"Long File Name With Spaces.document", std::string(5000, 'x')},
                            {"docs/a.txt", "a"},
                            {"docs/deeper/b.bin", std::string(70000, 'b')},
                            {"docs/deeper/empty/", ""}});
  const std::vector<uint8_t> pattern = fixture::PatternBytes(300000, 7);
  fixture::WriteFileBytes(dir + "/docs/pattern.bin", pattern);
  return dir;
}

// Gives the path back so that a call can be nested in the scan that reads the file.
std::string Write(const std::string& path, const std::vector<uint8_t>& image) {
  fixture::WriteFileBytes(path, image);
  return path;
}

// `lba` counts from the start of the image; a block number stored inside the partition needs
// partitionStart added first. There is no bounds check, and the pointer is lost when the vector is
// resized.
uint8_t* SectorOf(std::vector<uint8_t>& image, uint64_t lba) { return image.data() + lba * 2048; }

TEST(UdfReader, ToolImagesScanToTheirFolders) {
  const std::string dir = fixture::MakeTempDir("udf-tools");
  const std::string src = SampleFolder(dir + "/src");
  struct Row {
    const char* name;
    // A callable and not a path, so that each image is made inside the loop, under the trace that
    // names its row.
    std::function<std::string()> make;  // the image
    bool filled;                        // holds the folder (else an empty volume)
    const char* version;
    uint32_t udfVirtual;
    std::set<std::string> extra = {};  // what the tool adds to the folder's tree
  };
  auto mkudffs = [&](const std::string& revision, const std::string& media, bool fill) {
    const std::string image = dir + "/" + revision + "-" + media + ".img";
    fixture::MkudffsOptions o;
    o.revision = revision;
    o.mediaType = media;
    // udfclient places entries in the first 1/1,024 of the partition: a large sparse image.
    o.blocks = fill ? 262144 : 4096;
    // The image must exist before udfclient can fill it. With 262,144 blocks a 1/1,024 share is
    // about 256 blocks, against 4 for the 4,096 blocks that suffice for an empty volume.
    fixture::MakeMkudffsImage(image, o);
    if (fill) fixture::RunUdfclient(image, src, {"mput readme.txt \"Long File Name With Spaces.document\" docs", "sync"});
    return image;
  };
  // The rows whose volume has a VAT stay unfilled and are expected to give an empty tree; the
  // filled ones must match the folder in names, sizes and bytes. The callables capture local
  // variables by reference and so must not outlive this test.
  const std::vector<Row> rows = {
      {"genisoimage -udf", [&] { fixture::MakeUdfBridge(src, dir + "/bridge.iso"); return dir + "/bridge.iso"; },
       true, "1.02", 0},
      {"mkudffs 1.02 hd", [&] { return mkudffs("1.02", "hd", true); }, true, "1.02", 0},
      {"mkudffs 1.02 dvd", [&] { return mkudffs("1.02", "dvd", true); }, true, "1.02", 0},
      {"mkudffs 1.50 hd", [&] { return mkudffs("1.50", "hd", true); }, true, "1.50", 0},
      // UDF 1.50 keeps the defective blocks of a sparable medium in a file of the root (OSTA
      // UDF 1.50 3.3.7.2).
      {"mkudffs 1.50 cdrw (sparable)", [&] { return mkudffs("1.50", "cdrw", true); }, true, "1.50", 0,
       {"Non-Allocatable Space 0"}},
      {"mkudffs 2.01 dvd", [&] { return mkudffs("2.01", "dvd", true); }, true, "2.01", 0},
      {"mkudffs 2.01 cdrw (sparable)", [&] { return mkudffs("2.01", "cdrw", true); }, true, "2.01", 0},
      {"mkudffs 1.50 cdr (VAT 1.50, two entries)", [&] { return mkudffs("1.50", "cdr", false); }, false, "1.50", 1},
      {"mkudffs 2.01 cdr (VAT, two entries)", [&] { return mkudffs("2.01", "cdr", false); }, false, "2.01", 1},
      {"mkudffs 2.50 bdr (VAT, two entries)", [&] { return mkudffs("2.50", "bdr", false); }, false, "2.50", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto road = IdentifyThenScan(row.make());
    // Fatal, because Session() below dereferences the selected drive.
    ASSERT_NE(road->session.SelectedDrive(), nullptr);
    EXPECT_TRUE(road->sink.finished.hasResults);
    const std::vector<FoundEntry> volumes = road->Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].name, u"QUILLON_UDF");
    const SessionInfo& s = road->Session();
    // A volume's node starts at its volume descriptor sequence, not at the partition or the root
    // directory.
    EXPECT_EQ(volumes[0].startLba, s.udfVdsLocation);
    EXPECT_EQ(GetTextUtf8(s.udfVersion), row.version);
    EXPECT_EQ(s.udfVirtual, row.udfVirtual);
    EXPECT_NE(s.udfRootEntry, 0u);
    if (row.filled) {
      std::set<std::string> want = FolderTree(src);
      // What the tool adds is expected in the tree, but has no counterpart in the folder, so
      // DifferentFiles passes over it.
      want.insert(row.extra.begin(), row.extra.end());
      EXPECT_EQ(road->TreeOf(volumes[0].id), want);
      EXPECT_EQ(road->DifferentFiles(volumes[0].id, src), std::vector<std::string>{});
    } else {
      EXPECT_EQ(road->TreeOf(volumes[0].id), std::set<std::string>{});
    }
    for (const FoundEntry& e : road->entries) {
      // The test on the parent's id picks what was found below a file-system node and leaves out
      // the node itself, for which no date is demanded here.
      if (e.parentId > kFileSystemIdBase && e.fileSystemKind == FS_UDF) {
        EXPECT_NE(e.modifiedDate, 0u) << Utf16ToUtf8(e.name);
      }
    }
  }
}

TEST(UdfReader, ClientWrittenFragmentsAndDeletions) {
  // The sizes force the fragmentation: small.bin takes 10 sectors of 2,048 bytes (20,000 / 2,048 =
  // 9.8) and big.bin takes 98, so the hole left by the first can hold only the start of the
  // second, and mid.bin stands in the way of the rest.
  const std::string dir = fixture::MakeTempDir("udf-client");
  fixture::WriteFileBytes(dir + "/small.bin", fixture::PatternBytes(20000, 1));
  fixture::WriteFileBytes(dir + "/mid.bin", fixture::PatternBytes(30000, 2));
  fixture::WriteFileBytes(dir + "/big.bin", fixture::PatternBytes(200000, 3));
  const std::string image = dir + "/client.img";
  fixture::MkudffsOptions o;
  o.blocks = 262144;
  fixture::MakeMkudffsImage(image, o);
  // The big file fills the hole the small one left and goes on after the middle one.
  fixture::RunUdfclient(image, dir, {"put small.bin", "put mid.bin", "sync", "rm small.bin", "sync", "put big.bin", "sync"});

  const auto road = IdentifyThenScan(image);
  const std::vector<FoundEntry> volumes = road->Volumes();
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(road->TreeOf(volumes[0].id), (std::set<std::string>{"big.bin 200000", "mid.bin 30000"}));
  const FoundEntry* big = road->Find(volumes[0].id, "big.bin");
  ASSERT_NE(big, nullptr);
  // `fragmented` is 0 for a file in one piece and otherwise the key of its list in the session's
  // fragments, which is how saving finds the other pieces.
  EXPECT_NE(big->fragmented, 0u);
  const FragmentList* list = road->session.fragments.Find(big->fragmented);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->pieces.size(), 2u);
  // The folder still holds small.bin and the image itself; neither disturbs the result, as the
  // comparison starts from the entries found.
  EXPECT_EQ(road->DifferentFiles(volumes[0].id, dir), std::vector<std::string>{});
  // udfclient takes a removed file's FID out of its directory: nothing is left to count.
  EXPECT_EQ(road->sink.finished.totals.fileCount, 2);
}

// A built volume as the only session of an emulated drive.
std::unique_ptr<Road> ScanBuilt(const std::string& dir, const std::string& name, const UdfBuildOptions& o,
                                fixture::UdfLayout* layout = nullptr,
                                const std::function<void(std::vector<uint8_t>&, const fixture::UdfLayout&)>& patch = {}) {
  // Builds in memory, patches, and only then writes the file, so identification already meets the
  // changed bytes. The layout handed out describes the volume as built: a patch gets it as const
  // and its changes are not reflected there.
  std::vector<uint8_t> image;
  const fixture::UdfLayout l = fixture::BuildUdfVolume(image, 0, o);
  if (patch) patch(image, l);
  if (layout) *layout = l;
  return IdentifyThenScan(Write(dir + "/" + name, image));
}

std::string Content(const UdfBuildEntry& e) {
  if (!e.holeBytes) return e.content;
  const size_t first = e.extentBytes.empty() ? e.content.size() : e.extentBytes[0];
  return e.content.substr(0, first) + std::string(e.holeBytes, '\0') + e.content.substr(first);
}

std::vector<UdfBuildEntry> SampleEntries() {
  std::vector<UdfBuildEntry> v;
  // The pointer returned is into the vector and may dangle after the next call, since push_back
  // can move the elements. Each entry must be finished before another is added.
  auto add = [&](const std::string& path, std::string content) {
    UdfBuildEntry e;
    e.path = path;
    e.content = std::move(content);
    v.push_back(e);
    return &v.back();
  };
  add("readme.txt", "hello udf");
  add("docs/", "");
  add("docs/pattern.bin", std::string(9000, 'p'));
  UdfBuildEntry* three = add("docs/three extents.bin", std::string(5000, 'a') + std::string(3000, 'b') + std::string(100, 'c'));
  // The sizes name all extents but the last, which takes the remainder: 8,100 - 4,096 - 2,048 =
  // 1,956 bytes. The letters change at 5,000 and 8,000, away from the extent ends, so a piece read
  // from the wrong place alters the text.
  three->extentBytes = {4096, 2048};
  UdfBuildEntry* chained = add("docs/chained.bin", std::string(2048 * 6, 'q'));
  // Five sizes for six sectors of content, the sixth being the remainder. The descriptors are
  // continued in an allocation extent, so the reader has to follow a link to get the full 12,288
  // bytes.
  chained->extentBytes = {2048, 2048, 2048, 2048, 2048};
  chained->allocationExtent = true;
  UdfBuildEntry* holed = add("holed.bin", std::string(4096, 'h') + std::string(100, 'i'));
  holed->extentBytes = {4096};
  holed->holeBytes = 8192;
  UdfBuildEntry* tiny = add("tiny.txt", "in the entry");
  tiny->embedded = true;
  UdfBuildEntry* gone = add("docs/gone.txt", "deleted");
  // Left out of the expected trees, yet still counted among the files of the scan's totals.
  gone->deleted = true;
  return v;
}

TEST(UdfReader, BuiltVolumesOfEveryPartitionKind) {
  const std::string dir = fixture::MakeTempDir("udf-built");
  const std::vector<UdfBuildEntry> entries = SampleEntries();
  struct Row {
    const char* name;
    UdfPartitionKind partition;
    uint16_t revision;
    const char* version;
    uint32_t udfVirtual, udfMetadata;
  };
  const std::vector<Row> rows = {
      {"physical 1.02", UdfPartitionKind::Physical, 0x0102, "1.02", 0, 0},
      {"virtual, VAT of UDF 1.50", UdfPartitionKind::Vat150, 0x0150, "1.50", 1, 0},
      {"virtual, VAT of UDF 2.00", UdfPartitionKind::Vat200, 0x0201, "2.01", 1, 0},
      {"metadata 2.50", UdfPartitionKind::Metadata, 0x0250, "2.50", 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UdfBuildOptions o;
    o.partition = row.partition;
    o.revision = row.revision;
    o.entries = entries;
    // Entries of revision 2.00 and later are built in the extended form, whose fields lie at other
    // offsets, so the rows cover both layouts.
    o.extendedEntries = row.revision >= 0x0200;
    // In the metadata row the file set is not at block 0, so its place has to be taken from the
    // volume descriptor.
    o.fileSetBlock = row.partition == UdfPartitionKind::Metadata ? 3 : 0;
    // Eight entries, the root's included, at a block each do not fit into six blocks, so some of
    // the metadata has to be reached through a later extent.
    o.metadataFirstExtentBlocks = 6;
    fixture::UdfLayout layout;
    const auto road = ScanBuilt(dir, "kind" + std::to_string(&row - rows.data()) + ".img", o, &layout);
    const std::vector<FoundEntry> volumes = road->Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    const int64_t v = volumes[0].id;
    std::set<std::string> want;
    for (const UdfBuildEntry& e : entries) {
      if (e.deleted) continue;
      // Folders keep their trailing slash and have no size, which is the form TreeOf gives.
      want.insert(e.path.back() == '/' ? e.path : e.path + " " + std::to_string(Content(e).size()));
    }
    EXPECT_EQ(road->TreeOf(v), want);
    for (const UdfBuildEntry& e : entries) {
      if (e.deleted || e.path.back() == '/') continue;
      const FoundEntry* found = road->Find(v, e.path);
      // Fatal, because the next lines dereference the pointer; the path is printed to tell which
      // entry is missing.
      ASSERT_NE(found, nullptr) << e.path;
      EXPECT_EQ(road->BytesOf(*found), Content(e)) << e.path;
      // The sample sets no times, so this is the builder's default: 2010-01-01 00:00 UTC.
      EXPECT_EQ(found->modifiedInstant, 1262304000) << e.path;
    }
    const FoundEntry* three = road->Find(v, "docs/three extents.bin");
    ASSERT_NE(three, nullptr);
    ASSERT_NE(three->fragmented, 0u);
    EXPECT_EQ(road->session.fragments.Find(three->fragmented)->pieces.size(), 3u);
    // A fragmented file starts at the first sector of its first piece.
    EXPECT_EQ(three->startLba, layout.dataSectors["docs/three extents.bin"]);
    const FoundEntry* tiny = road->Find(v, "tiny.txt");
    ASSERT_NE(tiny, nullptr);
    // A file embedded in its entry has no data sectors of its own: its start is the sector of the
    // entry, and the flag tells the byte producer to look inside it.
    EXPECT_EQ(tiny->embeddedData, 1u);
    EXPECT_EQ(tiny->startLba, layout.entrySectors["tiny.txt"]);
    // A directory whose FIDs lie in its entry.
    const FoundEntry* docs = road->Find(v, "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->embeddedData, 1u);
    EXPECT_EQ(docs->startLba, layout.entrySectors["docs"]);

    const SessionInfo& s = road->Session();
    EXPECT_EQ(GetTextUtf8(s.udfVersion), row.version);
    EXPECT_EQ(s.udfVirtual, row.udfVirtual);
    EXPECT_EQ(s.udfMetadata, row.udfMetadata);
    EXPECT_EQ(s.udfPartitionStart, layout.partitionStart);
    // The session's locations are sectors of the image, already mapped through the VAT or the
    // metadata file, and not block numbers within a partition.
    EXPECT_EQ(s.udfFsdLocation, layout.fileSetSector);
    EXPECT_EQ(s.udfRootEntry, layout.rootEntrySector);
    if (row.udfVirtual) {
      EXPECT_EQ(s.udfVatTable, layout.vatEntrySector);
    }
    // The deleted FID counts as a file.
    EXPECT_EQ(road->sink.finished.totals.fileCount, 7);
  }
}

TEST(UdfReader, VolumeDetails) {
  const std::string dir = fixture::MakeTempDir("udf-details");
  // A label in compression 16 with a character above U+00FF; a time recorded at 12:00 with an
  // offset of +60 minutes is 11:00 UTC; -2047 means no offset.
  UdfBuildOptions o;
  o.label = u"Disc \u4E2D\u6587";
  UdfBuildEntry east;
  east.path = "east.txt";
  east.content = "e";
  east.modified = 1262343600;  // 2010-01-01 11:00 UTC, recorded as 12:00 at +60 minutes
  east.offsetMinutes = 60;
  // A copy of `east`, so both entries record the same clock time and differ only in the offset
  // patched below.
  UdfBuildEntry none = east;
  none.path = "none.txt";
  o.entries = {east, none};
  fixture::UdfLayout layout;
  const auto road = ScanBuilt(dir, "details.img", o, &layout, [](std::vector<uint8_t>& image, const fixture::UdfLayout& l) {
    uint8_t* fe = SectorOf(image, l.entrySectors.at("none.txt"));
    // Byte 92 of an extended entry begins its modification time, whose first two bytes are the
    // zone: the type 1 in the top four bits and the signed offset in the low twelve. -2047 becomes
    // 0x801 there, and the whole field 0x1801.
    PutLe16(fe + 92, static_cast<uint16_t>(0x1000 | (static_cast<uint16_t>(-2047) & 0x0FFF)));
    // The tag covers the entry with a CRC and must be written anew after the change; the location
    // and CRC length are taken from the old tag.
    fixture::WriteUdfTag(fe, 266, Le32(fe + 12), Le16(fe + 10));
  });
  const std::vector<FoundEntry> volumes = road->Volumes();
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].name, u"Disc \u4E2D\u6587");
  const FoundEntry* e = road->Find(volumes[0].id, "east.txt");
  const FoundEntry* n = road->Find(volumes[0].id, "none.txt");
  ASSERT_TRUE(e && n);
  EXPECT_EQ(e->modifiedInstant, 1262343600);
  // Without an offset the recorded 12:00 is taken as UTC.
  EXPECT_EQ(n->modifiedInstant, 1262347200);
  std::tm lt{};
  const std::time_t t = 1262343600;
  localtime_r(&t, &lt);
  // The expected value goes through localtime_r, so the test holds in whatever time zone it runs.
  // The digits read as hours, minutes and seconds: 13:05:09 would be 130509.
  EXPECT_EQ(e->modifiedTime, uint32_t(lt.tm_hour * 10000 + lt.tm_min * 100 + lt.tm_sec));
}

TEST(UdfReader, DirectoriesInSeveralExtents) {
  // A directory recorded in two extents apart. The parent FID takes 40 bytes, 24 FIDs of
  // 41-character names 80 each; the 25th FID then either ends 12 bytes before the end of the
  // first extent, so that the next FID's tag is joined across the extents, or ends exactly at
  // it, so that the next FID is the first of the second extent.
  const std::string dir = fixture::MakeTempDir("udf-split");
  struct Row {
    const char* name;
    size_t twentyFifth;  // the 25th name's length
  };
  for (const Row& row : {Row{"a FID split across the extents", 37}, Row{"a FID ending at the extent's end", 49}}) {
    SCOPED_TRACE(row.name);
    UdfBuildOptions o;
    // Both settings are needed: a directory embedded in its entry has no extents that could be
    // split.
    o.embeddedDirectories = false;
    o.directorySplitBytes = 2048;
    std::set<std::string> want;
    for (int i = 0; i < 26; ++i) {
      UdfBuildEntry e;
      // A FID takes 38 bytes, a compression byte and the name, rounded up to 4. The parent and 24
      // FIDs end at 40 + 24 * 80 = 1,960. A 37-character name then takes 76 bytes and ends at
      // 2,036, a 49-character one takes 88 and ends at 2,048.
      const size_t length = i < 24 ? 41 : i == 24 ? row.twentyFifth : 30;
      std::string name = "f" + std::to_string(i) + "_";
      name += std::string(length - name.size(), 'n');
      e.path = name;
      // With the name as content, the size expected for a file is the length of its name.
      e.content = name;
      o.entries.push_back(e);
      want.insert(name + " " + std::to_string(name.size()));
    }
    const auto road = ScanBuilt(dir, "split.img", o);
    const std::vector<FoundEntry> volumes = road->Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(road->TreeOf(volumes[0].id), want);
  }
}

TEST(UdfReader, VatTablesAroundOneSector) {
  // 510 files make a VAT of 512 entries (2,048 entry bytes), 511 one of 513: both are read whole
  // from the table's sectors.
  const std::string dir = fixture::MakeTempDir("udf-vat");
  for (int files : {510, 511}) {
    SCOPED_TRACE(files);
    UdfBuildOptions o;
    o.partition = UdfPartitionKind::Vat200;
    // The directory could not be embedded: each of these names gives a FID of 44 bytes, so 510 of
    // them need over 22,000 bytes against an entry of one sector.
    o.embeddedDirectories = false;
    for (int i = 0; i < files; ++i) {
      UdfBuildEntry e;
      e.path = "f" + std::to_string(i);
      e.content = std::to_string(i);
      o.entries.push_back(e);
    }
    const auto road = ScanBuilt(dir, "vat" + std::to_string(files) + ".img", o);
    const std::vector<FoundEntry> volumes = road->Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(road->ChildrenOf(volumes[0].id).size(), size_t(files));
    const FoundEntry* last = road->Find(volumes[0].id, "f" + std::to_string(files - 1));
    ASSERT_NE(last, nullptr);
    // Each file holds its own number, so a table read one entry off would deliver a neighbour's
    // text.
    EXPECT_EQ(road->BytesOf(*last), std::to_string(files - 1));
  }
}

// A small volume labelled `label` holding `file`.
UdfBuildOptions OneFileVolume(const std::u16string& label, const std::string& file) {
  UdfBuildOptions o;
  o.label = label;
  UdfBuildEntry e;
  e.path = file;
  // The content is the file's name, which makes the expected sizes easy to see: "first.txt" has 9
  // bytes, "gone.txt" 8.
  e.content = file;
  o.entries = {e};
  return o;
}

// The image scanned from a drive record of our own (one DVD session over the image, UDF found)
// through the file-system scan, for the state-table records identification cannot make.
struct RecordScan {
  ScanSession session;
  LogSink sink;
  std::vector<FoundEntry> entries;
  ~RecordScan() { ReleaseScan(session); }
  std::vector<std::u16string> VolumeNames() const {
    std::vector<std::u16string> out;
    for (const FoundEntry& e : entries)
      if (e.id > kFileSystemIdBase && e.id <= kLastFileSystemId && e.fileSystemKind == FS_UDF) out.push_back(e.name);
    return out;
  }
};

std::unique_ptr<RecordScan> ScanWithRecord(const std::string& image, const std::function<void(DriveInfo&)>& edit) {
  auto scan = std::make_unique<RecordScan>();
  const uint32_t sectors = static_cast<uint32_t>(fs::file_size(image) / 2048);
  DriveInfo record = fixture::DataDiscDrive(sectors, MEDIA_DVD);
  // Identification does not run on this road, so what it would have found is set by hand; without
  // it the record would not say that the session has UDF.
  record.sessionList[0].hasUdf = 1;
  // The caller's edit comes before the record is handed to the session, so the selected drive
  // already carries it.
  edit(record);
  DriveInfo* drive = fixture::SelectOnlyDrive(scan->session, record);
  scan->session.m_nScanKind = SCAN_FILESYSTEM;
  // Set through the returned pointer, on the session's own drive; the local record is no longer
  // the one scanned.
  SetText(drive->imagePath, std::string_view(image));
  ScanContext& context = MakeScanContext(scan->session, &scan->sink, nullptr, true);
  // The root has to be in the store before the file-system scan adds nodes to it. The scan is
  // called directly, without the scan thread.
  scan->session.store.StartRoot();
  ScanDiscFileSystems(context);
  scan->entries.resize(scan->session.store.EntryCount());
  for (size_t i = 0; i < scan->entries.size(); ++i) scan->session.store.GetEntry(i, scan->entries[i]);
  return scan;
}

TEST(UdfReader, OlderStatesFromTheStateTable) {
  const std::string dir = fixture::MakeTempDir("udf-states");
  std::vector<uint8_t> image;
  fixture::BuildUdfVolume(image, 0, OneFileVolume(u"NOW", "now.txt"));
  fixture::BuildUdfVolume(image, 1000, OneFileVolume(u"FIRST", "first.txt"));
  fixture::BuildUdfVolume(image, 2000, OneFileVolume(u"SECOND", "second.txt"));
  fixture::BuildUdfVolume(image, 3000, OneFileVolume(u"GONE", "gone.txt"));
  // Records of 1,990 bytes: the second straddles the table's first sector end.
  fixture::WriteUdfStateTable(image, 900, {1000, 2000}, 1990, 3000);
  const std::string path = Write(dir + "/states.img", image);
  // A rewritable DVD: identification reads the state sector 15.
  const auto road = IdentifyThenScan(
      fixture::DriveDescription(path).MediaClass("dvd").Profiles(0x1A, {0x1A}).WriteTo(dir + "/states.json"));
  const DriveInfo& d = road->Drive();
  EXPECT_EQ(d.stateTableMarked, 1);
  EXPECT_EQ(d.stateTableLba, 900u);
  std::vector<std::u16string> names;
  for (const FoundEntry& v : road->Volumes()) names.push_back(v.name);
  // The current volume comes first, then the older states in the table's order, and last the one
  // passed as missing; the suffix is all that sets their names apart from ordinary labels.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"NOW", u"FIRST [Old]", u"SECOND [Old]", u"GONE [Missing]"}));
  const std::vector<FoundEntry> volumes = road->Volumes();
  ASSERT_EQ(volumes.size(), 4u);
  EXPECT_EQ(road->TreeOf(volumes[1].id), std::set<std::string>{"first.txt 9"});
  EXPECT_EQ(road->TreeOf(volumes[3].id), std::set<std::string>{"gone.txt 8"});
  const SessionInfo& s = road->Session();
  EXPECT_EQ(s.udfVdsLocation, 32u);
  // Each state's descriptor sequence lies 32 sectors after its base, as the current one does at
  // sector 32: 1000 gives 1032. The slot after the last state stays 0.
  EXPECT_EQ(std::vector<uint32_t>(s.udfOlderVds, s.udfOlderVds + 4), (std::vector<uint32_t>{1032, 2032, 3032, 0}));
  EXPECT_EQ(GetTextUtf8(s.udfOlderVersion[1]), "2.01");
  EXPECT_EQ(volumes[2].startLba, 2032u);

  // Records identification cannot show: a first record that ends the table; records too short
  // to name the next, or whose base lies below the bias; more states than the record keeps.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> table;
    std::vector<std::u16string> names;
  };
  const std::vector<Case> cases = {
      {"a first record CES", [](std::vector<uint8_t>& im) {
         fixture::WriteUdfStateTable(im, 900, {}, 88);
       }, {u"NOW"}},
      {"a record of length 0", [](std::vector<uint8_t>& im) {
         fixture::WriteUdfStateTable(im, 900, {1000, 2000}, 88);
         // Byte 8 of a record holds its length. With 0 there the next record cannot be reached,
         // but the first one itself is still used.
         PutLe32(SectorOf(im, 900) + 8, 0);
       }, {u"NOW", u"FIRST [Old]"}},
      {"records shorter than 88 bytes", [](std::vector<uint8_t>& im) {
         fixture::WriteUdfStateTable(im, 900, {1000, 2000}, 24);
       }, {u"NOW", u"FIRST [Old]", u"SECOND [Old]"}},
      {"a base below the bias", [](std::vector<uint8_t>& im) {
         fixture::WriteUdfStateTable(im, 900, {1000, 2000}, 88);
         // Byte 16 holds the state's base. Only this record is dropped; its length is intact, so
         // the walk goes on to the second.
         PutLe32(SectorOf(im, 900) + 16, 100);
       }, {u"NOW", u"SECOND [Old]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> variant = image;
    // The table in the copied image has records of 1,990 bytes; the sectors are cleared so that no
    // remains of them follow the shorter ones written next.
    std::memset(SectorOf(variant, 900), 0, 2 * 2048);
    c.table(variant);
    const auto scan = ScanWithRecord(Write(dir + "/variant.img", variant), [](DriveInfo& drive) {
      drive.stateTableMarked = 1;
      drive.stateTableLba = 900;
    });
    EXPECT_EQ(scan->VolumeNames(), c.names);
  }
  // Seventy records of one state: the session record keeps 65.
  std::vector<uint8_t> many = image;
  // 70 records of 88 bytes take 6,160 bytes, so the table runs into a fourth sector. All name the
  // same state and are not merged, which lets one small volume fill the list.
  fixture::WriteUdfStateTable(many, 900, std::vector<uint32_t>(70, 1000), 88);
  const auto scan = ScanWithRecord(Write(dir + "/many.img", many), [](DriveInfo& drive) {
    drive.stateTableMarked = 1;
    drive.stateTableLba = 900;
  });
  EXPECT_EQ(scan->VolumeNames().size(), 1u + kMaxUdfOlderStates);
  // Slot 64 is the last of the 65 kept.
  EXPECT_EQ(scan->session.m_pDriveList->drives[0].sessionList[0].udfOlderVds[64], 1032u);
}

// Hostile volumes: each patch of a built volume ends the scan cleanly with what could be read.
TEST(UdfReader, HostileVolumesEndCleanly) {
  const std::string dir = fixture::MakeTempDir("udf-hostile");
  using Patch = std::function<void(std::vector<uint8_t>&, const fixture::UdfLayout&)>;
  struct Case {
    const char* name;
    UdfPartitionKind partition;
    Patch patch;
    std::function<void(Road&)> check;
  };
  // Finds the FID of `name` in a directory embedded in its entry. The descriptors begin at 216 in
  // an extended entry (tag 266) and at 176 in a plain one, with their length in the four bytes
  // before. The result is null when no FID matches, and the patches use it unchecked, so the name
  // must exist.
  auto fid = [](std::vector<uint8_t>& im, const fixture::UdfLayout& l, const std::string& dirPath, const std::string& name) {
    uint8_t* fe = SectorOf(im, l.entrySectors.at(dirPath));
    const size_t header = Le16(fe) == 266 ? 216 : 176;
    uint8_t* d = fe + header;
    const size_t length = Le32(fe + header - 4);
    for (size_t at = 0; at + 38 <= length;) {
      uint8_t* f = d + at;
      // The first byte of an identifier is its compression, so the text is one byte shorter than
      // the length says. The test for more than 1 also passes over the parent's FID, which has no
      // name.
      if (f[19] > 1 && std::string(reinterpret_cast<char*>(f + 39 + Le16(f + 36)), f[19] - 1) == name) return f;
      // Adds 3 and drops the remainder, so each step ends on a multiple of 4: "readme.txt" takes
      // 38 + 11 = 49 bytes and is stepped over by 52.
      at += (38 + Le16(f + 36) + f[19] + 3) / 4 * 4;
    }
    return static_cast<uint8_t*>(nullptr);
  };
  // Writes the tag again with its own identifier, location and CRC length, so that the reader
  // meets the planted value and not just a tag that no longer matches. It has to be the last step
  // on a descriptor, and for embedded FIDs the tag of the directory's entry is the one around
  // them.
  auto retag = [](uint8_t* d) { fixture::WriteUdfTag(d, Le16(d), Le32(d + 12), Le16(d + 10)); };
  // Joins the trees of all UDF volumes into one set; no volume and an empty volume look alike
  // here, so cases where that matters check the number of volumes too.
  auto names = [](Road& r) {
    std::set<std::string> out;
    for (const FoundEntry& v : r.Volumes())
      for (const std::string& p : r.TreeOf(v.id)) out.insert(p);
    return out;
  };
  const std::set<std::string> whole = {"readme.txt 9", "docs/", "docs/pattern.bin 9000", "docs/three extents.bin 8100",
                                       "docs/chained.bin 12288", "holed.bin 12388", "tiny.txt 12"};
  // The whole tree with the line `from` read as `to`.
  auto with = [&](const std::string& from, const std::string& to) {
    std::set<std::string> out = whole;
    out.erase(from);
    out.insert(to);
    return out;
  };
  const std::vector<Case> cases = {
      {"VAT entries unused and a FID past the table", UdfPartitionKind::Vat200,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         uint8_t* vat = SectorOf(im, l.vatEntrySector);
         // The table lies in its entry: 216 bytes of entry header, 152 of VAT header, then four
         // bytes for each virtual block.
         uint8_t* entries = vat + 216 + 152;
         PutLe32(entries + 4 * l.virtualBlocks.at("readme.txt"), 0xFFFFFFFFu);
         retag(vat);
         uint8_t* f = fid(im, l, "", "tiny.txt");
         // Byte 24 of a FID is the block number of the entry it names, here far beyond the table's
         // end.
         PutLe32(f + 24, 0xFFFFFFF0u);
         retag(SectorOf(im, l.entrySectors.at("")));
       },
       [&](Road& r) {
         std::set<std::string> want = whole;
         want.erase("readme.txt 9");
         want.erase("tiny.txt 12");
         EXPECT_EQ(names(r), want);
       }},
      {"a VAT header longer than the table: entries found by their tags", UdfPartitionKind::Vat200,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         uint8_t* vat = SectorOf(im, l.vatEntrySector);
         PutLe16(vat + 216, 0xFFFF);
         PutLe16(vat + 218, 0xFFFF - 152);
         retag(vat);
       },
       [&](Road& r) {
         // The table is refused, so no virtual partition is noted, yet the tree must still be
         // complete.
         EXPECT_EQ(r.Session().udfVirtual, 0u);
         EXPECT_EQ(names(r), whole);
       }},
      {"sequences of length 0 at 0", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         // Both anchors of the built volume are changed, as a single good one would still lead to
         // the descriptors. Bytes 16 to 31 hold length and location of the main and the reserve
         // sequence.
         for (uint32_t at : {256u, l.sectors - 1}) {
           std::memset(SectorOf(im, at) + 16, 0, 16);
           retag(SectorOf(im, at));
         }
       },
       [&](Road& r) { EXPECT_EQ(r.Volumes().size(), 0u); }},
      {"a sequence without end", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout&) {
         // The length claims 2,097,151 sectors, far past the image. With the terminating
         // descriptor gone as well, neither of the usual ends is left, and the reader has to stop
         // by itself.
         PutLe32(SectorOf(im, 256) + 16, 0xFFFFF800u);
         std::memset(SectorOf(im, 35), 0, 2048);  // no terminating descriptor
         retag(SectorOf(im, 256));
       },
       [&](Road& r) { EXPECT_EQ(names(r), whole); }},
      {"an anchor at a location not its own, and only a copy at N - 256", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         uint8_t* a = SectorOf(im, 256);
         // The copy is taken before the original is spoilt, and is given its own location, which
         // makes it the one anchor whose recorded place is true.
         std::memcpy(SectorOf(im, l.sectors - 257), a, 2048);
         PutLe32(SectorOf(im, l.sectors - 257) + 12, l.sectors - 257);
         retag(SectorOf(im, l.sectors - 257));
         PutLe32(a + 12, 300);
         retag(a);
         std::memset(SectorOf(im, l.sectors - 1), 0, 2048);
       },
       [&](Road& r) { EXPECT_EQ(names(r), whole); }},
      {"a map table past its sector, maps of length 0", UdfPartitionKind::Metadata,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout&) {
         // The logical volume descriptor stands in the main sequence and again in the reserve one;
         // both are patched so that neither can stand in for the other.
         for (uint32_t lvd : {34u, 50u}) {
           uint8_t* d = SectorOf(im, lvd);
           PutLe32(d + 264, 0xFFFFFFFFu);
           PutLe32(d + 268, 0xFFFFFFFFu);
           // The maps begin at 440 and the first takes 6 bytes, so the second starts at 446 with
           // its length at 447. A walk that added this 0 would stay on the same map.
           d[440 + 7] = 0;  // the second map's length
           retag(d);
         }
       },
       [&](Road& r) { EXPECT_EQ(r.Volumes().size(), 1u); }},
      {"a volume identifier whose length byte passes its field", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout&) {
         uint8_t* d = SectorOf(im, 34);
         d[84] = 8;
         std::memset(d + 85, 'A', 127);
         // The fill runs over the field's last byte at 211 too, so the false length has to be
         // written after it. The field is 128 bytes long and 200 points beyond it.
         d[84 + 127] = 200;
         retag(d);
       },
       [&](Road& r) {
         ASSERT_EQ(r.Volumes().size(), 1u);
         // Decoded to at most 64 units; a node's text keeps 63.
         EXPECT_EQ(r.Volumes()[0].name, std::u16string(FoundEntryStore::kNodeTextUnits, u'A'));
       }},
      {"a zeroed file set descriptor", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) { std::memset(SectorOf(im, l.fileSetSector), 0, 2048); },
       [&](Road& r) {
         ASSERT_EQ(r.Volumes().size(), 1u);
         // The volume is still listed, only without files: the descriptor sequence alone is enough
         // for a node.
         EXPECT_EQ(names(r), std::set<std::string>{});
       }},
      {"FIDs that name their own directory and the root", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         // Layout sectors count from the start of the image while a FID names a block of the
         // partition, hence the subtraction.
         const uint32_t x = l.partitionStart;
         PutLe32(fid(im, l, "docs", "pattern.bin") + 24, l.entrySectors.at("docs") - x);
         PutLe32(fid(im, l, "docs", "chained.bin") + 24, l.entrySectors.at("") - x);
         // Byte 18 holds the characteristics; the value 2 marks a directory, so the reader is
         // invited to descend in a circle.
         fid(im, l, "docs", "pattern.bin")[18] = 2;
         fid(im, l, "docs", "chained.bin")[18] = 2;
         retag(SectorOf(im, l.entrySectors.at("docs")));
       },
       [&](Road& r) {
         std::set<std::string> want = whole;
         want.erase("docs/pattern.bin 9000");
         want.erase("docs/chained.bin 12288");
         // Both are listed as folders and not entered again, so they have no children and the scan
         // comes to an end.
         want.insert("docs/pattern.bin/");
         want.insert("docs/chained.bin/");
         EXPECT_EQ(names(r), want);
       }},
      {"a FID whose implementation use passes the directory", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         // The FID now claims over 65,000 bytes. Neither it nor those behind it can be trusted to
         // start anywhere, so the root is expected to come out empty.
         PutLe16(fid(im, l, "", "readme.txt") + 36, 0xFFFF);
         retag(SectorOf(im, l.entrySectors.at("")));
       },
       [&](Road& r) { EXPECT_EQ(names(r), std::set<std::string>{}); }},
      {"an entry whose descriptors pass its block", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         uint8_t* fe = SectorOf(im, l.entrySectors.at("docs/pattern.bin"));
         // Byte 212 of an extended entry is the length of its allocation descriptors. The file is
         // kept under its name with size 0, and its siblings are unaffected.
         PutLe32(fe + 212, 0xFFFFFF00u);
         retag(fe);
       },
       [&](Road& r) { EXPECT_EQ(names(r), with("docs/pattern.bin 9000", "docs/pattern.bin 0")); }},
      {"an allocation extent that names itself", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         uint8_t* fe = SectorOf(im, l.entrySectors.at("docs/chained.bin"));
         const uint32_t aed = Le32(fe + 216 + 8 + 4);  // the continuation after the first extent
         uint8_t* a = SectorOf(im, l.partitionStart + aed);
         const uint32_t n = Le32(a + 20);
         // The last descriptor of the allocation extent is overwritten; the two top bits, both
         // set, mark a continuation, and it leads back to the same block. The one extent it
         // replaced is lost: 12,288 - 2,048 = 10,240.
         PutLe32(a + 24 + n - 8, 2048u | 0xC0000000u);
         PutLe32(a + 24 + n - 4, aed);
         retag(a);
       },
       [&](Road& r) { EXPECT_EQ(names(r), with("docs/chained.bin 12288", "docs/chained.bin 10240")); }},
      {"FIDs whose CRC length is 0: stepped by their own size", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         for (const char* path : {"", "docs"}) {
           uint8_t* fe = SectorOf(im, l.entrySectors.at(path));
           uint8_t* d = fe + 216;
           const size_t length = Le32(fe + 212);
           for (size_t at = 0; at + 38 <= length;) {
             uint8_t* f = d + at;
             const size_t size = (38 + Le16(f + 36) + f[19] + 3) / 4 * 4;
             PutLe16(f + 10, 0);
             retag(f);
             at += size;
           }
           // Last, because the FIDs changed above lie within the range of the entry's own tag.
           retag(fe);
         }
       },
       [&](Road& r) { EXPECT_EQ(names(r), whole); }},
      {"an information length below what the extents hold", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         uint8_t* fe = SectorOf(im, l.entrySectors.at("docs/three extents.bin"));
         // Byte 56 is the file's length. The extents still hold 8,100 bytes, so the reader has to
         // cut the data in the middle of the second letter's run, at 5,000 + 2,000.
         PutLe64(fe + 56, 7000);
         retag(fe);
       },
       [&](Road& r) {
         EXPECT_EQ(names(r), with("docs/three extents.bin 8100", "docs/three extents.bin 7000"));
         const FoundEntry* three = r.Find(r.Volumes().at(0).id, "docs/three extents.bin");
         ASSERT_NE(three, nullptr);
         EXPECT_EQ(r.BytesOf(*three), std::string(5000, 'a') + std::string(2000, 'b'));
       }},
      {"two fragmented files whose first extents begin at one sector", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         uint8_t* fe = SectorOf(im, l.entrySectors.at("docs/chained.bin"));
         // Points the first extent of chained.bin at the data of the other file; its remaining
         // five extents stay in place.
         PutLe32(fe + 216 + 4, l.dataSectors.at("docs/three extents.bin") - l.partitionStart);
         retag(fe);
       },
       [&](Road& r) {
         EXPECT_EQ(names(r), whole);
         const int64_t v = r.Volumes().at(0).id;
         const FoundEntry* three = r.Find(v, "docs/three extents.bin");
         const FoundEntry* chained = r.Find(v, "docs/chained.bin");
         ASSERT_TRUE(three && chained);
         EXPECT_EQ(three->startLba, chained->startLba);
         // Each file needs its own fragment list. With a key made from the start sector the two
         // would share one, and one of them would be read with the other's pieces.
         EXPECT_NE(three->fragmented, chained->fragmented);
         EXPECT_EQ(r.BytesOf(*three), std::string(5000, 'a') + std::string(3000, 'b') + std::string(100, 'c'));
         // The first sector now comes from the other file, whose first 5,000 bytes are all 'a'.
         EXPECT_EQ(r.BytesOf(*chained), std::string(2048, 'a') + std::string(2048 * 5, 'q'));
       }},
      {"a directory of a gigabyte", UdfPartitionKind::Physical,
       [&](std::vector<uint8_t>& im, const fixture::UdfLayout& l) {
         uint8_t* fe = SectorOf(im, l.entrySectors.at("docs"));
         // Its FIDs become one extent of a gigabyte from the directory's entry on.
         PutLe16(fe + 34, 0);
         PutLe64(fe + 56, uint64_t{1} << 30);
         PutLe32(fe + 212, 8);
         // The low 30 bits are an extent's length, and this is the largest multiple of 2,048 that
         // fits; the two top bits are 0, so it counts as recorded.
         PutLe32(fe + 216, 0x3FFFF800u);
         PutLe32(fe + 220, l.entrySectors.at("docs") - l.partitionStart);
         // The folder stays in the tree without its files, since the bytes at its new extent are
         // the entry itself and not FIDs.
         retag(fe);
       },
       [&](Road& r) { EXPECT_EQ(names(r), (std::set<std::string>{"readme.txt 9", "docs/", "holed.bin 12388", "tiny.txt 12"})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdfBuildOptions o;
    o.partition = c.partition;
    o.revision = c.partition == UdfPartitionKind::Metadata ? 0x0250 : 0x0201;
    o.entries = SampleEntries();
    const auto road = ScanBuilt(dir, "hostile.img", o, nullptr, c.patch);
    // Checked for all cases alike: whatever the patch did, the scan must have run to its end and
    // reported its totals.
    EXPECT_TRUE(road->sink.finished.counted);
    c.check(*road);
  }
}

TEST(UdfReader, UnitsOfTheStructures) {
  // Strings: Latin-1 bytes of compression 8, UTF-16BE of 16, bounded by the length byte and the
  // output, unknown compressions empty.
  struct StringCase {
    std::vector<uint8_t> field;
    bool dstring;
    size_t maxUnits;
    std::u16string want;
  };
  std::vector<uint8_t> longLatin(129, 'a');
  longLatin[0] = 8;
  longLatin[128] = 127;  // the used length of a 129-byte dstring: 127 characters
  // The last byte of a dstring counts the compression byte too, so 3 leaves two characters, "ab".
  // A length of 200 is beyond the field, and the text then ends before the zeros.
  const std::vector<StringCase> strings = {
      {{8, 'C', 0xE9, 'z'}, false, udf::kAnyLength, u"C\u00E9z"},
      {{16, 0x4E, 0x2D, 0x00, 'A'}, false, udf::kAnyLength, u"\u4E2DA"},
      {{16, 0xD8, 0x3D, 0xDE, 0x00}, false, 1, u""},  // a surrogate pair is never cut in two
      {{8, 'a', 'b', 'c', 0, 0, 3}, true, udf::kAnyLength, u"ab"},
      {{8, 'a', 'b', 'c', 0, 0, 200}, true, udf::kAnyLength, u"abc"},
      {longLatin, true, 64, std::u16string(64, u'a')},
      {{254, 'a', 'b'}, false, udf::kAnyLength, u""},
  };
  for (const StringCase& c : strings) {
    const std::u16string got = c.dstring ? udf::DecodeUdfDstring(c.field.data(), c.field.size(), c.maxUnits)
                                         : udf::DecodeUdfString(c.field.data(), c.field.size(), c.maxUnits);
    EXPECT_EQ(got, c.want);
  }

  // Timestamps: the 12-bit offset is signed; -2047 and offsets beyond a day are none.
  struct TimeCase {
    uint16_t zone;
    bool hasOffset;
    int16_t offset;
  };
  // The low twelve bits are read as signed: 0xFC4 is 4,036 - 4,096 = -60 and 0x801 is -2,047.
  // 2,000 minutes are more than the 1,440 of a day.
  for (const TimeCase& c : std::vector<TimeCase>{{0x1000 | 0xFC4, true, -60}, {0x1000 | 0x03C, true, 60},
                                                 {0x1000 | 0x801, false, -2047}, {0x1000 | 0x7D0, false, 2000}}) {
    uint8_t stamp[12] = {};
    PutLe16(stamp, c.zone);
    PutLe16(stamp + 2, 2010);
    stamp[4] = 1;
    stamp[5] = 1;
    UdfTimestamp t;
    t.Parse(stamp);
    EXPECT_EQ(t.hasOffset, c.hasOffset) << c.zone;
    if (c.hasOffset) {
      EXPECT_EQ(t.offsetMinutes, c.offset);
    }
    // The offset is taken off to reach UTC: midnight at -60 minutes is 01:00 UTC, 3,600 seconds
    // later, and at +60 it is 23:00 of the day before.
    EXPECT_EQ(t.Instant(), 1262304000 - (c.hasOffset ? c.offset * 60 : 0));
  }

  // Metadata blocks map through the extents; the block just past the first extent is the
  // second extent's first; past the last, 0.
  UdfReader r;
  r.partitionStart = 1000;
  // Each extent gives its number of blocks and its start within the partition: blocks 0 to 9 lie
  // from 1000 + 100 on, blocks 10 to 14 from 1000 + 300 on.
  r.metadataExtents = {{10, 100, false}, {5, 300, false}};
  EXPECT_EQ(MapMetadataBlock(r, 0), 1100u);
  EXPECT_EQ(MapMetadataBlock(r, 9), 1109u);
  EXPECT_EQ(MapMetadataBlock(r, 10), 1300u);
  EXPECT_EQ(MapMetadataBlock(r, 14), 1304u);
  EXPECT_EQ(MapMetadataBlock(r, 15), 0u);
}

}  // namespace
