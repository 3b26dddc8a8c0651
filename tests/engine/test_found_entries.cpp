// Found entries: the 96-byte record codec, the store's ids, check marks, orphans and HFS
// re-parenting, and the scan-information entry writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "disc/DiscRecords.h"
#include "fixtures/TestPaths.h"
#include "results/FoundEntry.h"
#include "results/FoundEntryStore.h"

namespace {

// Builds an entry with just the fields the tree needs. The caller gives the parent as an id, not
// an index or an item number, so it may name an entry that is added later or never.
FoundEntry Folder(int64_t id, int64_t parent) {
  FoundEntry e;
  e.id = id;
  e.parentId = parent;
  e.attributes = ATTR_DIRECTORY;
  return e;
}

// The file counterpart of Folder. Its size is what the byte counts add up, so tests pick sizes
// whose sums tell which files were marked: 1000 + 4000 = 5000 can only be a1 and b1.
FoundEntry File(int64_t id, int64_t parent, uint64_t size) {
  FoundEntry e;
  e.id = id;
  e.parentId = parent;
  e.attributes = ATTR_FILE;
  e.size = size;
  return e;
}

// What a check change asks of the listed rows, as text: "all N" (every row takes N), "row ID N"
// (the row of entry ID takes N) or "" (no row changes).
std::string RowCallOf(const RowCheckChange& change) {
  // There is no default case, so a compiler can warn when a new kind is added without a text here.
  // NONE falls out of the switch to the empty string.
  switch (change.kind) {
    case RowCheckChange::ALL_ROWS:
      return "all " + std::to_string(change.state);
    case RowCheckChange::ONE_ROW:
      return "row " + std::to_string(change.id) + " " + std::to_string(change.state);
    case RowCheckChange::NONE:
      break;
  }
  return "";
}

// Counts the store's callbacks. The counters are atomic because one test adds entries on a worker
// thread while the test thread clicks, so callbacks may come from both. A view is handed to the
// store by plain pointer and is declared after it in the tests.
class CountingView : public ResultsTreeView {
 public:
  void ItemsPublished() override { ++published; }
  void ChecksChanged() override { ++checks; }
  void TreeCompleted() override { ++completions; }
  std::atomic<int> published{0}, checks{0}, completions{0};
};

// The state of the first entry with `id`.
uint8_t StateOf(const FoundEntryStore& store, int64_t id) {
  FoundEntry e;
  const int64_t index = store.FindEntryById(id);
  // 0xFF lies outside the states the tests expect (0 to 3), so a missing entry fails the
  // comparison instead of passing for some state.
  if (index < 0 || !store.GetEntry(static_cast<size_t>(index), e)) return 0xFF;
  return e.checkState;
}

// The tree item of the first entry with the id. viewIndex holds the item number plus one so that 0
// can mean "no item": the root is item 0 and has viewIndex 1. Orphans and files come back as
// kNoItem.
uint32_t ItemOf(const FoundEntryStore& store, int64_t id) {
  FoundEntry e;
  const int64_t index = store.FindEntryById(id);
  if (index < 0 || !store.GetEntry(static_cast<size_t>(index), e) || e.viewIndex == 0)
    return FoundEntryStore::kNoItem;
  return e.viewIndex - 1;
}

// root 0 > Session 1 > Track 101 > "VOL" 201 > { A 501 > { a1 502, a2 503, B 504 > { b1 505 } },
//                                               C 506 (empty), f 507 }
void BuildDisc(FoundEntryStore& store) {
  // Set before StartRoot, which takes the root's name from it.
  store.SetVolumeName(u"DVD-ROM");
  store.StartRoot(false);
  // One entry serves for all three nodes. AddNode writes the new id and parent back into it, so
  // the zeros given here are replaced at each call: 1, then 101, then 201.
  FoundEntry node = Folder(0, 0);
  // ASSERT_TRUE returns from this helper only, which must therefore return void. The calling test
  // carries on after a failure here and then sees a short tree.
  ASSERT_TRUE(store.AddNode(u"", node, NODE_SESSION, 1));
  ASSERT_TRUE(store.AddNode(u"", node, NODE_TRACK, 1));
  node.fileSystemKind = 1;
  ASSERT_TRUE(store.AddNode(u"VOL", node, NODE_FILESYSTEM, 0));
  // Ids for real entries start above 499, the last id that file system nodes can get, so they
  // cannot collide with session, track or volume ids.
  FoundEntry e = Folder(501, 201);
  store.AddEntry(e, u"A");
  e = File(502, 501, 1000);
  store.AddEntry(e, u"a1");
  e = File(503, 501, 2000);
  store.AddEntry(e, u"a2");
  e = Folder(504, 501);
  store.AddEntry(e, u"B");
  e = File(505, 504, 4000);
  store.AddEntry(e, u"b1");
  e = Folder(506, 201);
  store.AddEntry(e, u"C");
  e = File(507, 201, 8);
  store.AddEntry(e, u"f");
  store.CompleteTree();  // the end of the scan publishes the rest
}

}  // namespace

// --- codec ------------------------------------------------------------------------------------

TEST(FoundEntryCodec, WritesEveryFieldAtItsOffsetLittleEndian) {
  // Nearly every byte of the record gets a value of its own, so a swapped pair of fields, a wrong
  // width or a wrong byte order changes at least one comparison below.
  FoundEntry e;
  e.size = 0x1112131415161718ull;
  e.parentId = static_cast<int64_t>(0x2122232425262728ull);
  e.id = static_cast<int64_t>(0x3132333435363738ull);
  e.startLba = 0x4142434445464748ull;
  e.dataOffset = 0x5152535455565758ull;
  // The name and viewIndex live in memory only. Their slots in the record must come out as zero
  // whatever is set here.
  e.name = u"ignored";
  e.viewIndex = 0xDEADBEEF;
  e.attributes = 0x61;
  e.accessTime = 0x62636465;
  e.accessDate = 0x66676869;
  e.modifiedTime = 0x6A6B6C6D;
  e.modifiedDate = 0x6E6F7071;
  e.createdTime = 0x72737475;
  e.createdDate = 0xF6F7F8F9;  // the top bit: times are unsigned
  e.checkState = 0x81;
  e.deleted = 0x82;
  e.storageKind = 0x83;
  e.synthetic = 0x84;
  e.fileSystemKind = 0x85;
  e.sectorMode = 0x86;
  e.sessionNumber = 0x87;
  e.embeddedData = 0x88898A8B;
  e.fragmented = 0x8C8D8E8F;
  e.specialKind = SPECIAL_FIFO;

  uint8_t out[96];
  // Filled with a non-zero pattern first, so a byte that Encode forgets to write, such as a
  // pointer slot that should be zero, shows up as 0xCC.
  std::fill(std::begin(out), std::end(out), 0xCC);
  FoundEntryCodec::Encode(e, out);

  struct Field {
    size_t offset, width;
    uint64_t value;
  };
  // The table lists the whole record in offset order, which the gap check in the loop relies on.
  // Keep that order when adding or resizing a field.
  const Field fields[] = {
      {0, 1, SPECIAL_FIFO}, {1, 3, 0},  {4, 4, 0},  {8, 4, 0},  // special kind, next, prev, tree item
      {12, 8, 0x1112131415161718ull}, {20, 8, 0x2122232425262728ull},
      {28, 8, 0x3132333435363738ull}, {36, 8, 0x4142434445464748ull},
      {44, 8, 0x5152535455565758ull}, {52, 4, 0},  // name pointer
      {56, 1, 0x61}, {57, 4, 0x62636465}, {61, 4, 0x66676869}, {65, 4, 0x6A6B6C6D},
      {69, 4, 0x6E6F7071}, {73, 4, 0x72737475}, {77, 4, 0xF6F7F8F9}, {81, 1, 0x81},
      {82, 1, 0x82}, {83, 1, 0x83}, {84, 1, 0x84}, {85, 1, 0x85}, {86, 1, 0x86}, {87, 1, 0x87},
      {88, 4, 0x88898A8B}, {92, 4, 0x8C8D8E8F},
  };
  size_t covered = 0;
  for (const Field& f : fields) {
    uint64_t v = 0;
    // Reads from the highest byte down to rebuild a little-endian value. At offset 57 the bytes
    // are 65 64 63 62, which gives 0x62636465.
    for (size_t i = f.width; i-- > 0;) v = (v << 8) | out[f.offset + i];
    EXPECT_EQ(v, f.value) << "offset " << f.offset;
    // Each field must start where the one before it ended. With the final check for 96 this proves
    // that no byte is left out or claimed twice.
    EXPECT_EQ(f.offset, covered) << "gap before offset " << f.offset;
    covered = f.offset + f.width;
  }
  EXPECT_EQ(covered, 96u);

  // Read back: pointer slots with leftovers in them are ignored.
  out[1] = out[5] = out[10] = out[53] = 0x5A;
  FoundEntry back;
  // viewIndex comes back as 0 and the name as empty, because neither is in the record; whoever
  // reads a record has to supply both.
  FoundEntryCodec::Decode(out, back);
  EXPECT_EQ(back.size, e.size);
  EXPECT_EQ(back.parentId, e.parentId);
  EXPECT_EQ(back.id, e.id);
  EXPECT_EQ(back.startLba, e.startLba);
  EXPECT_EQ(back.dataOffset, e.dataOffset);
  EXPECT_EQ(back.viewIndex, 0u);
  EXPECT_TRUE(back.name.empty());
  EXPECT_EQ(back.createdDate, 0xF6F7F8F9u);
  EXPECT_EQ(back.specialKind, SPECIAL_FIFO);
  uint8_t again[96];
  FoundEntryCodec::Encode(back, again);
  // Encode writes zeros in the pointer slots, so the leftovers are removed before comparing. The
  // comparison then covers the fields that were not checked one by one above.
  out[1] = out[5] = out[10] = out[53] = 0;
  EXPECT_EQ(0, memcmp(out, again, 96));
}

TEST(FoundEntryCodec, ScanInfoEntryCutsLongNamesSoLaterEntriesStillParse) {
  FoundEntry longName = File(777, 501, 12);
  longName.name.assign(300, u'x');
  // Index 254 is the last character that fits the one-byte length. A cut one place too early would
  // lose the Y and fail the name comparison below.
  longName.name[254] = u'Y';
  FoundEntry shortName = File(-5, 777, 0);
  shortName.name = u"\u00e9t\u00e9";

  std::vector<uint8_t> bytes = FoundEntryCodec::EncodeScanInfoEntry(longName);
  // One length byte, the 96-byte record, then 255 UTF-16 units of two bytes each: 1 + 96 + 510 =
  // 607. The length byte counts units, not bytes.
  ASSERT_EQ(bytes.size(), 1 + 96 + 2 * 255u);
  EXPECT_EQ(bytes[0], 255);
  const std::vector<uint8_t> second = FoundEntryCodec::EncodeScanInfoEntry(shortName);
  bytes.insert(bytes.end(), second.begin(), second.end());

  FoundEntry a, b;
  size_t used = 0, used2 = 0;
  // The decoder reports how many bytes it took, which is the only way to find the next entry. If
  // the writer stored all 300 characters behind a length of 255, the second decode would start
  // inside the name.
  ASSERT_TRUE(FoundEntryCodec::DecodeScanInfoEntry(bytes.data(), bytes.size(), a, used));
  EXPECT_EQ(a.name, longName.name.substr(0, 255));
  EXPECT_EQ(a.id, 777);
  ASSERT_TRUE(
      FoundEntryCodec::DecodeScanInfoEntry(bytes.data() + used, bytes.size() - used, b, used2));
  EXPECT_EQ(b.name, shortName.name);
  EXPECT_EQ(b.id, -5);
  EXPECT_EQ(b.parentId, 777);
  EXPECT_EQ(used + used2, bytes.size());

  // A truncated entry (in its record, or in its name) is refused.
  FoundEntry c;
  // 50 bytes end inside the 96-byte record. The next call has the whole record but only 509 of the
  // 510 name bytes, so a check that is off by one would let it through.
  EXPECT_FALSE(FoundEntryCodec::DecodeScanInfoEntry(bytes.data(), 50, c, used));
  EXPECT_FALSE(FoundEntryCodec::DecodeScanInfoEntry(bytes.data(), 1 + 96 + 509, c, used));
}

// --- store: building and ids ----------------------------------------------------------------

TEST(FoundEntryStore, BuildsTheTreeWithIdsTextsAndImages) {
  FoundEntryStore store;
  BuildDisc(store);
  // The root, three nodes and the seven entries below the volume. Entries keep the order in which
  // they were added, so the first four indexes are root, session, track and volume.
  ASSERT_EQ(store.EntryCount(), 11u);
  FoundEntry root, session, track, fs;
  store.GetEntry(0, root);
  store.GetEntry(1, session);
  store.GetEntry(2, track);
  store.GetEntry(3, fs);
  EXPECT_EQ(root.name, u"DVD-ROM");
  // No entry has the id -1, so the upward walk ends at the root and the root is nobody's child.
  EXPECT_EQ(root.parentId, -1);
  EXPECT_EQ(root.synthetic, 1);
  // The root starts at 0, a state of its own that differs from the CHECK_UNCHECKED the volume node
  // starts with.
  EXPECT_EQ(root.checkState, 0);
  EXPECT_EQ(session.name, u"Session 1");
  EXPECT_EQ(session.id, 1);
  EXPECT_EQ(session.parentId, 0);
  EXPECT_EQ(track.name, u"Track 1");
  EXPECT_EQ(track.id, 101);
  EXPECT_EQ(track.parentId, 1);
  EXPECT_EQ(fs.name, u"VOL");
  EXPECT_EQ(fs.id, 201);
  EXPECT_EQ(fs.parentId, 101);
  EXPECT_EQ(fs.checkState, CHECK_UNCHECKED);

  std::vector<TreeItemInfo> items;
  ASSERT_TRUE(store.FetchItems(store.Generation(), 0, items));
  ASSERT_EQ(items.size(), 7u);  // root, session, track, node, A, B, C: files have no item
  const int images[7] = {0, 5, 6, 9, 1, 1, 1};
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].image, images[i]) << i;
  EXPECT_EQ(items[5].parentItem, 4u);  // B under A
  EXPECT_EQ(items[5].selectedImage, 3);
  // A caller that holds another generation number gets false, so it cannot add items of one tree
  // to its copy of a different one.
  EXPECT_FALSE(store.FetchItems(store.Generation() + 1, 0, items));

  store.StartRoot(true);  // an audio CD
  store.GetEntry(0, root);
  EXPECT_EQ(root.name, u"Audio CD");
  EXPECT_EQ(store.EntryCount(), 1u);
}

// Sessions own ids 1 to 99, tracks 101 to 199 and file system nodes 201 to 499. Each loop asks for
// more than its range holds, and the surplus must be refused rather than given an id of the next
// kind.
TEST(FoundEntryStore, IdRangesEndWithoutSpillingIntoTheNextRange) {
  FoundEntryStore store;
  store.StartRoot();
  FoundEntry node = Folder(0, 0);
  int sessions = 0, tracks = 0, nodes = 0;
  std::vector<std::string> log;  // the refusal line of each node not added
  auto add = [&](std::u16string_view name, TreeNodeKind kind, uint8_t number) {
    std::string refusal;
    const bool added = store.AddNode(name, node, kind, number, &refusal);
    // AddNode fills the text only when it refuses, so a successful call adds no line and the log
    // ends up with one line for each refused node.
    if (!refusal.empty()) log.push_back(refusal);
    return added;
  };
  for (int i = 1; i <= 120; ++i) sessions += add(u"", NODE_SESSION, i);
  for (int i = 1; i <= 120; ++i) tracks += add(u"", NODE_TRACK, i);
  for (int i = 1; i <= 320; ++i) nodes += add(u"UDF", NODE_FILESYSTEM, 0);
  EXPECT_EQ(sessions, 99);
  EXPECT_EQ(tracks, 99);
  EXPECT_EQ(nodes, 299);
  // 120 - 99 = 21 for sessions and for tracks, and 320 - 299 = 21 for file system nodes.
  EXPECT_EQ(store.RefusedNodes(), 21u + 21u + 21u);
  EXPECT_EQ(log.size(), 63u);

  int64_t maxSession = 0, maxTrack = 0, maxNode = 0;
  // Starts at 1 to skip the root, which has id 0 and belongs to none of the three ranges.
  for (size_t i = 1; i < store.EntryCount(); ++i) {
    FoundEntry e;
    store.GetEntry(i, e);
    if (e.name.rfind(u"Session", 0) == 0) maxSession = std::max(maxSession, e.id);
    if (e.name.rfind(u"Track", 0) == 0) maxTrack = std::max(maxTrack, e.id);
    if (e.name == u"UDF") maxNode = std::max(maxNode, e.id);
  }
  EXPECT_EQ(maxSession, 99);
  EXPECT_EQ(maxTrack, 199);
  EXPECT_EQ(maxNode, 499);
  // Each id once: nothing collided.
  EXPECT_EQ(store.EntryCount(), 1u + 99 + 99 + 299);
}

TEST(FoundEntryStore, TrackCounterRunsOnAcrossSessions) {
  FoundEntryStore store;
  store.StartRoot();
  FoundEntry node = Folder(0, 0);
  store.AddNode(u"", node, NODE_SESSION, 1);
  store.AddNode(u"", node, NODE_TRACK, 1);
  store.AddNode(u"", node, NODE_SESSION, 2);
  store.AddNode(u"", node, NODE_TRACK, 2);
  // Track 2 is the first track of its session but still gets 102, not 101 again. Its parent is the
  // session added last, so a session must be added before its own tracks.
  EXPECT_EQ(node.id, 102);
  EXPECT_EQ(node.parentId, 2);
  EXPECT_NE(ItemOf(store, 102), FoundEntryStore::kNoItem);
}

// StartRoot has to come first. Without it AddEntry drops the entry silently, while AddNode reports
// the refusal by returning false.
TEST(FoundEntryStore, AddsBeforeTheRootAreIgnored) {
  FoundEntryStore store;
  FoundEntry e = Folder(501, 0);
  store.AddEntry(e, u"x");
  FoundEntry node = Folder(0, 0);
  EXPECT_FALSE(store.AddNode(u"", node, NODE_SESSION, 1));
  EXPECT_EQ(store.EntryCount(), 0u);
}

TEST(FoundEntryStore, SymbolicLinksKeepTheirTargetsUntilTheEntriesGo) {
  FoundEntryStore store;
  store.StartRoot();
  FoundEntry link = File(600, 0, 9);
  link.specialKind = SPECIAL_SYMLINK;
  store.AddEntry(link, u"latest", u"../releases/v1");
  FoundEntry plain = File(601, 0, 4);
  store.AddEntry(plain, u"plain", u"ignored: not a link");
  // LinkTarget takes an entry index, not an id: 0 is the root, 1 the link and 2 the plain file. An
  // index past the end gives an empty text.
  EXPECT_EQ(store.LinkTarget(1), u"../releases/v1");
  EXPECT_EQ(store.LinkTarget(2), u"");
  EXPECT_EQ(store.LinkTarget(99), u"");
  store.FreeEntries();
  store.StartRoot();
  // The plain file now takes index 1, where the link used to be, so a target that outlived
  // FreeEntries would show up on it.
  store.AddEntry(plain, u"plain");
  EXPECT_EQ(store.LinkTarget(1), u"");
}

// --- check marks --------------------------------------------------------------------------------

TEST(FoundEntryStore, CheckMarksTravelDownAndUpWithTheCounters) {
  FoundEntryStore store;
  BuildDisc(store);
  // Item numbers follow the order of adding, with the track as item 2. The root, session and
  // volume numbers are therefore fixed, while the folders are looked up by id.
  const uint32_t kRoot = 0, kSession = 1, kNode = 3, kA = ItemOf(store, 501),
                 kB = ItemOf(store, 504), kC = ItemOf(store, 506);

  struct Step {
    const char* what;
    uint32_t clickItem;       // a check-box click in the tree, or kNoItem
    int64_t rowFile;          // else a file row of folder A checked in the list
    uint32_t listed;          // the folder the list shows
    const char* listCall;     // what the list was told ("" for nothing)
    uint8_t root, session, node, a, b, c;
    int folders, files;
    uint64_t bytes;
  };
  const uint32_t none = FoundEntryStore::kNoItem;
  // States read 1 off, 2 on and 3 partly. Partly marked folders count too: with only B checked,
  // the root, session, track, volume, A and B make 6 folders, and b1 is the one file with 4000
  // bytes. With everything on, 1000 + 2000 + 4000 + 8 = 7008.
  const Step steps[] = {
      {"B checked: A and above partly", kB, 0, kA, "row 504 2", 3, 3, 3, 3, 2, 1, 6, 1, 4000},
      {"a1 row checked: A still partly", none, 502, kA, "", 3, 3, 3, 3, 2, 1, 6, 2, 5000},
      {"a2 row checked: A full, node partly", none, 503, kA, "", 3, 3, 3, 2, 2, 1, 6, 3, 7000},
      {"partly checked node clicked: subtree off", kNode, 0, kA, "all 1", 1, 1, 1, 1, 1, 1, 0, 0, 0},
      {"session clicked: everything on", kSession, 0, kA, "all 2", 2, 2, 2, 2, 2, 2, 7, 4, 7008},
      {"root clicked: everything off", kRoot, 0, kC, "all 1", 1, 1, 1, 1, 1, 1, 0, 0, 0},
      {"only the empty folder C", kC, 0, kC, "all 2", 3, 3, 3, 1, 1, 2, 5, 0, 0},
      {"partly checked root clicked: off", kRoot, 0, kC, "all 1", 1, 1, 1, 1, 1, 1, 0, 0, 0},
      {"root clicked: everything on", kRoot, 0, kC, "all 2", 2, 2, 2, 2, 2, 2, 7, 4, 7008},
  };
  // The steps share one store and each starts from the marks the last one left, so their order
  // matters. Clicking the volume clears it only because the steps before left it partly checked.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::string listCall;
    if (s.clickItem != none) {
      // The second argument is the folder the list shows. If it lies in the clicked subtree, all
      // of its rows take the new state; if the clicked folder is one of its rows, only that row
      // does.
      listCall = RowCallOf(store.ClickCheckBox(s.clickItem, s.listed));
    } else {
      // For a file row the test marks the entry itself first, then lets ApplyRowCheck work out the
      // folders above. RecountSelection comes last, so that the counters read below match the new
      // marks.
      store.SetEntryCheckState(static_cast<uint32_t>(store.FindEntryById(s.rowFile)), CHECK_CHECKED);
      store.ApplyRowCheck(true, ATTR_FILE, s.rowFile, s.listed);
      store.RecountSelection();
    }
    EXPECT_EQ(listCall, s.listCall);
    EXPECT_EQ(StateOf(store, 0), s.root);
    EXPECT_EQ(StateOf(store, 1), s.session);
    EXPECT_EQ(StateOf(store, 201), s.node);
    EXPECT_EQ(StateOf(store, 501), s.a);
    EXPECT_EQ(StateOf(store, 504), s.b);
    EXPECT_EQ(StateOf(store, 506), s.c);
    EXPECT_EQ(store.Selection().m_nMarkedFolders, s.folders);
    EXPECT_EQ(store.Selection().m_nMarkedFiles, s.files);
    EXPECT_EQ(store.Selection().m_nMarkedBytes, s.bytes);
  }
}

TEST(FoundEntryStore, FolderRowAndSavingUpdates) {
  FoundEntryStore store;
  BuildDisc(store);
  const uint32_t kA = ItemOf(store, 501);
  // A folder row (B) checked in the list of A: B's subtree and then A's state.
  store.ApplyRowCheck(true, ATTR_DIRECTORY, 504, kA);
  EXPECT_EQ(StateOf(store, 505), CHECK_CHECKED);
  EXPECT_EQ(StateOf(store, 504), CHECK_CHECKED);
  EXPECT_EQ(StateOf(store, 501), CHECK_PARTIAL);
  EXPECT_EQ(StateOf(store, 0), CHECK_PARTIAL);

  // The second value chooses what is collected: 0 takes only marked children, 1 takes all of them.
  // Here a1 and a2 are unmarked, so just B comes back, and b1 is left out because only direct
  // children count.
  ChildQuery marked{501, 0, {}};
  store.CollectChildren(marked);
  ASSERT_EQ(marked.chain.size(), 1u);
  EXPECT_EQ(marked.chain[0].entry.id, 504);
  ChildQuery all{501, 1, {}};
  store.CollectChildren(all);
  ASSERT_EQ(all.chain.size(), 3u);
  EXPECT_EQ(all.chain[0].entry.name, u"a1");
  EXPECT_EQ(all.chain[2].entry.name, u"B");

  // Saving B: partly while its contents are written, then off.
  FoundEntry b;
  store.GetEntry(static_cast<size_t>(store.FindEntryById(504)), b);
  // UpdateFolderCheck takes viewIndex as it is stored, counted from 1, and not the item number
  // that ItemOf returns. That is why 0 can stand for "no item" in the last call.
  store.UpdateFolderCheck(b.viewIndex, true);
  EXPECT_EQ(StateOf(store, 504), CHECK_PARTIAL);
  store.UpdateFolderCheck(b.viewIndex, false);
  EXPECT_EQ(StateOf(store, 504), CHECK_UNCHECKED);
  // With a filter in force a folder whose children stayed marked keeps a partial mark.
  store.SetEntryCheckState(static_cast<uint32_t>(store.FindEntryById(504)), CHECK_CHECKED);
  store.UpdateFolderCheck(b.viewIndex, false, true);
  EXPECT_EQ(StateOf(store, 504), CHECK_CHECKED);  // its one child is still marked
  store.UpdateFolderCheck(0, false, true);        // no item: nothing
}

// --- orphans and HFS ----------------------------------------------------------------------------

TEST(FoundEntryStore, OrphansAndSelfParentsStayWithoutItemsAndDoNotLoop) {
  // Neither entry can hang in the tree: 12345 is never added, and 901 names itself, which would
  // make an upward walk circle on one entry. Both stay in the entry list, so 11 + 3 = 14.
  FoundEntryStore store;
  BuildDisc(store);
  FoundEntry orphan = Folder(900, 12345);
  store.AddEntry(orphan, u"orphan");
  FoundEntry self = Folder(901, 901);
  store.AddEntry(self, u"self");
  FoundEntry inSelf = File(902, 901, 5);
  store.AddEntry(inSelf, u"inside");
  store.CompleteTree();
  EXPECT_EQ(ItemOf(store, 900), FoundEntryStore::kNoItem);
  EXPECT_EQ(ItemOf(store, 901), FoundEntryStore::kNoItem);
  EXPECT_EQ(store.EntryCount(), 14u);

  // The root's click reaches them all; counts include them.
  store.ClickCheckBox(0, FoundEntryStore::kNoItem);
  int folders = 0, files = 0;
  // The usual 7 folders and 4 files grow by the orphan, the self-parented folder and the 5-byte
  // file inside it.
  EXPECT_EQ(store.CountChecked(folders, files), 7008u + 5);
  EXPECT_EQ(folders, 9);
  EXPECT_EQ(files, 5);
  // A self-parented folder is nobody's child: its own state comes from its real children.
  EXPECT_EQ(store.StateFromChildren(901, CHECK_CHECKED), CHECK_CHECKED);
}

TEST(FoundEntryStore, ParentLoopsEndTheWalks) {
  // X (600) under the root; A (700) in X; B reuses X's id and names A as its parent, so the
  // parent links run X -> A -> B(600) -> A ...
  FoundEntryStore store;
  store.StartRoot();
  FoundEntry e = Folder(600, 0);
  store.AddEntry(e, u"X");
  e = Folder(700, 600);
  store.AddEntry(e, u"A");
  // Children are found by parent id, so going down from 700 finds this entry, whose id 600 leads
  // to A again. A walk that did not notice repeats would hang the test rather than fail it.
  e = Folder(600, 700);
  store.AddEntry(e, u"B");
  e = File(701, 700, 3);
  store.AddEntry(e, u"in A");
  store.CompleteTree();
  const uint32_t x = ItemOf(store, 600);
  ASSERT_NE(x, FoundEntryStore::kNoItem);
  // Each entry must be visited once although the links form a circle. The 3-byte file is counted a
  // single time.
  store.ClickCheckBox(x, x);
  int folders = 0, files = 0;
  EXPECT_EQ(store.CountChecked(folders, files), 3u);
  EXPECT_EQ(files, 1);
  EXPECT_EQ(folders, 4);  // X, A, B and the root
  FoundEntry b;
  // Fetched by index because FindEntryById(600) stops at X, the first entry with that id. The root
  // is 0, X 1, A 2 and B 3.
  store.GetEntry(3, b);
  EXPECT_EQ(b.checkState, CHECK_CHECKED);
  store.ClickCheckBox(ItemOf(store, 700), x);
  EXPECT_EQ(StateOf(store, 700), CHECK_UNCHECKED);
}

TEST(FoundEntryStore, HfsChildrenBeforeParentsAttachAfterTheVolume) {
  FoundEntryStore store;
  CountingView view;
  store.SetView(&view);
  store.StartRoot();
  FoundEntry node = Folder(0, 0);
  store.AddNode(u"", node, NODE_SESSION, 1);
  store.AddNode(u"", node, NODE_TRACK, 1);
  node.fileSystemKind = FS_HFS;
  store.AddNode(u"Mac", node, NODE_FILESYSTEM, 0);
  // Catalog order: grandchild, child, then the folder under the volume; one folder whose parent
  // never arrives; a file under the missing folder.
  auto hfs = [](FoundEntry e) {
    e.fileSystemKind = FS_HFS;
    return e;
  };
  // Added deepest first, so when 5003 and 5002 arrive their parents are still unknown. Only 5001
  // gets an item at once, since its parent, volume 201, is already in the tree.
  FoundEntry e = hfs(Folder(5003, 5002));
  store.AddEntry(e, u"grandchild");
  e = hfs(Folder(5002, 5001));
  store.AddEntry(e, u"child");
  e = hfs(Folder(5001, 201));
  store.AddEntry(e, u"top");
  e = hfs(Folder(5010, 4999));
  store.AddEntry(e, u"lost");
  e = hfs(File(5011, 4999, 10));
  store.AddEntry(e, u"lost file");
  EXPECT_NE(ItemOf(store, 5001), FoundEntryStore::kNoItem);
  EXPECT_EQ(ItemOf(store, 5002), FoundEntryStore::kNoItem);

  // Runs after the whole catalog has been added, because only then is it certain which parents
  // never came. Entries whose parent exists are linked to it; the rest are moved under the volume.
  store.AttachHfsEntries(true);
  const uint32_t top = ItemOf(store, 5001), child = ItemOf(store, 5002),
                 grand = ItemOf(store, 5003), lost = ItemOf(store, 5010);
  ASSERT_NE(child, FoundEntryStore::kNoItem);
  ASSERT_NE(grand, FoundEntryStore::kNoItem);
  ASSERT_NE(lost, FoundEntryStore::kNoItem);
  EXPECT_EQ(store.ItemParent(child), top);
  EXPECT_EQ(store.ItemParent(grand), child);
  EXPECT_EQ(store.ItemParent(lost), ItemOf(store, 201));  // moved under the volume
  FoundEntry lostFile;
  store.GetEntry(static_cast<size_t>(store.FindEntryById(5011)), lostFile);
  // The stored parent id is rewritten from 4999 to 201, not just the item link. Files have no
  // item, so this id is what lets the volume's listing find the file.
  EXPECT_EQ(lostFile.parentId, 201);
  ChildQuery q{201, 1, {}};
  store.CollectChildren(q);
  ASSERT_EQ(q.chain.size(), 3u);  // in entry-list order
  EXPECT_EQ(q.chain[0].entry.id, 5001);
  EXPECT_EQ(q.chain[1].entry.id, 5010);
  EXPECT_EQ(q.chain[2].entry.id, 5011);
  EXPECT_GE(view.published.load(), 1);
}

TEST(FoundEntryStore, BulkReplayAttachesParentsFirst) {
  // A loader replays entries in file order, where a folder may precede its parent.
  FoundEntryStore store;
  store.StartRoot();
  FoundEntry e = Folder(600, 601);
  store.AddEntry(e, u"late child");
  e = Folder(601, 0);
  store.AddEntry(e, u"parent");
  store.CompleteTree();
  // The child came first and had no item until CompleteTree. No HFS call is needed for this, as
  // the entries are plain ones.
  EXPECT_EQ(store.ItemParent(ItemOf(store, 600)), ItemOf(store, 601));
}

// --- publishing, navigation, rename, writer ----------------------------------------------------

TEST(FoundEntryStore, PublishesInBatchesAndNavigates) {
  FoundEntryStore store;
  CountingView view;
  store.SetView(&view);
  store.StartRoot();
  // A baseline, because StartRoot may already have published something that is not part of the
  // adds being counted.
  const int before = view.published;
  for (int i = 0; i < 10000; ++i) {
    // Every tenth entry is a folder under the root and the nine after it are its files. For i = 27
    // the id is 528 and the parent 501 + 2 * 10 = 521, which was added before it.
    FoundEntry e = i % 10 == 0 ? Folder(501 + i, 0) : File(501 + i, 501 + (i / 10) * 10, 1);
    store.AddEntry(e, u"n");
  }
  // 10,000 adds in a fast loop: one publication per 500 (a slow machine may add a few by time).
  EXPECT_LE(view.published - before, 25);
  // 10,000 / 500 gives 20 publications; the lower limit of 19 leaves room for one that is still
  // pending before CompleteTree.
  EXPECT_GE(view.published - before, 19);
  store.CompleteTree();
  EXPECT_EQ(view.completions, 1);
  std::vector<TreeItemInfo> items;
  store.FetchItems(store.Generation(), 0, items);
  // 1,000 folders and the root; the 9,000 files get no item.
  EXPECT_EQ(items.size(), 1001u);

  // The item the find selects for an id; the child folder a row of the listed folder opens.
  EXPECT_EQ(store.ItemOfId(511), ItemOf(store, 511));
  EXPECT_EQ(store.FindChildItem(0, 521), ItemOf(store, 521));
  EXPECT_EQ(store.FindChildItem(ItemOf(store, 511), 521),  // not a child of that folder
            FoundEntryStore::kNoItem);
}

TEST(FoundEntryStore, RenameRefusesForbiddenNames) {
  struct Case {
    std::u16string name;
    bool accepted;
  };
  // The length limit is tested on both sides: 256 characters pass and 257 do not. An empty name is
  // refused as well.
  const Case cases[] = {
      {u"ok name.txt", true},        {u"a:b", false},          {u"a/b", false},
      {u"a\\b", false},              {u"what?", false},        {u"x|y", false},
      {u"\"q\"", false},             {u"<a>", false},          {u"", false},
      {std::u16string(256, u'n'), true}, {std::u16string(257, u'n'), false},
  };
  FoundEntryStore store;
  BuildDisc(store);
  const uint32_t a = ItemOf(store, 501);
  // All cases rename the same folder in turn, so after a refusal it must still carry the name from
  // the last accepted case.
  for (const Case& c : cases) {
    EXPECT_EQ(store.RenameItem(a, c.name), c.accepted) << c.name.size();
    FoundEntry e;
    store.GetEntry(static_cast<size_t>(store.FindEntryById(501)), e);
    if (c.accepted) EXPECT_EQ(e.name, c.name);
    else EXPECT_NE(e.name, c.name);
  }
}

TEST(FoundEntryStore, WritesEveryEntryOnceThenClearsTheCursor) {
  FoundEntryStore store;
  BuildDisc(store);
  FoundEntry big = File(999, 201, 1);
  store.AddEntry(big, std::u16string(300, u'L'));
  const std::string dir = fixture::MakeTempDir("found-entries");
  const std::string path = dir + "/scan.img";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Leading bytes show that entries are appended at the descriptor's current position. A writer
  // that began at offset 0 would overwrite them and spoil the parse below.
  ASSERT_EQ(::write(fd, "HEAD", 4), 4);
  store.ResetEntryCursor();
  size_t writes = 0;
  // The check comes after the write because the cursor is at the start both before the first entry
  // and after the last. The limit of 100 ends the loop if the cursor never returns.
  do {
    ASSERT_TRUE(store.WriteScanInfoEntry(fd));
    ++writes;
  } while (!store.EntryCursorAtStart() && writes < 100);
  EXPECT_EQ(writes, store.EntryCount());

  std::vector<uint8_t> bytes(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
  ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  // Skips the four leading bytes. From there each entry's reported length leads to the next, so
  // one wrong length would upset all that follow.
  size_t at = 4, n = 0;
  FoundEntry e;
  while (at < bytes.size()) {
    size_t used = 0;
    ASSERT_TRUE(FoundEntryCodec::DecodeScanInfoEntry(bytes.data() + at, bytes.size() - at, e, used));
    FoundEntry original;
    store.GetEntry(n, original);
    EXPECT_EQ(e.id, original.id);
    // The 300-character name is cut to 255 in the file, while the store keeps it whole.
    EXPECT_EQ(e.name, original.name.substr(0, 255));
    at += used;
    ++n;
  }
  EXPECT_EQ(n, store.EntryCount());
  EXPECT_FALSE(store.WriteScanInfoEntry(-1));
}

TEST(FoundEntryStore, ReadsAndClicksWhileAWorkerAdds) {
  FoundEntryStore store;
  CountingView view;
  store.SetView(&view);
  store.StartRoot();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 20000; ++i) {
      // Every fourth entry is a folder, and its parent is always an earlier one: i = 20 gives id
      // 521 under 501 + 1 * 4 = 505, the folder added at i = 4. The three files after a folder
      // belong to it.
      FoundEntry e = i % 4 == 0 ? Folder(501 + i, i < 4 ? 0 : 501 + (i / 16) * 4)
                                : File(501 + i, 501 + (i / 4) * 4, 1);
      store.AddEntry(e, u"entry");
    }
    store.CompleteTree();
    // Set after CompleteTree, so once the loop below sees it, the tree is finished and nothing
    // more will be added.
    done = true;
  });
  std::vector<TreeItemInfo> items;
  // Read once, after StartRoot. Adding entries does not change it, so the same number stays valid
  // for each fetch in this test.
  uint64_t generation = store.Generation();
  int clicks = 0;
  do {
    // Asks only for items from the current count onward, and they are appended. The copy therefore
    // grows step by step without gaps or repeats, which the numbering check at the end confirms.
    store.FetchItems(generation, static_cast<uint32_t>(items.size()), items);
    if (!items.empty()) {
      // Clicks the newest item known, so the walks up and down run on a part of the tree the
      // worker may still be extending.
      store.ClickCheckBox(items.back().item, 0);
      ++clicks;
    }
    int folders = 0, files = 0;
    store.CountChecked(folders, files);
  } while (!done);
  worker.join();
  // The worker can add items between the loop's last fetch and its end, so one more fetch after
  // the join collects the rest.
  store.FetchItems(generation, static_cast<uint32_t>(items.size()), items);
  EXPECT_EQ(items.size(), 1u + 5000u);
  for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(items[i].item, i);
  // The clicks left marks that depend on timing. Checking everything from the root gives a known
  // state, so the totals can be exact: 5,000 folders plus the root, and 15,000 files.
  store.SetSubtreeCheck(0, CHECK_CHECKED);
  int folders = 0, files = 0;
  store.CountChecked(folders, files);
  EXPECT_GT(clicks, 0);
  EXPECT_EQ(folders, 5001);
  EXPECT_EQ(files, 15000);
}
