// The raw signature sweep: which sectors it examines and how far a find reaches (the growth
// rule, the finders' answers, the medium's end), how finds are filed and named, the compound
// documents, stopping, the log; then the roads a user takes (a drive with bad sectors, a plain
// image in an emulated drive and the same image wrapped as raw CD sectors in the program's own
// image file) and what the sweep finds of real files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/OwnImage.h"
#include "fixtures/RecallImage.h"
#include "fixtures/ScanRoad.h"
#include "fixtures/TestPaths.h"
#include "platform/EmulatedDrive.h"
#include "rawscan/CompoundDocument.h"
#include "rawscan/HeaderFile.h"
#include "rawscan/LengthFinders.h"
#include "rawscan/RawScan.h"
#include "rawscan/SweepSectors.h"
#include "results/FoundEntryStore.h"
#include "save/ContinuePlan.h"
#include "scan/ScanThread.h"

namespace {

// Sixty-four bits wide, so that a sector number times this stays exact past 4 GiB; the sparse
// image below depends on that.
constexpr uint64_t kSector = 2048;
// The first byte differs from the 0x11 that Image puts at the start of unmarked sectors, so a
// sector matches exactly where a test marked it.
const std::vector<uint8_t> kMark = {0xAB, 0xCD, 0xEF};

// With `finder` 0 the find gets its length by growth, sector after sector; another id sends it to
// the length finder override of the test. The signature's length is narrowed to 8 bits, so a
// signature must stay below 256 bytes.
HeaderDefinition Def(const std::u16string& ext, const std::vector<uint8_t>& signature, uint32_t maxSize,
                     uint16_t finder = 0, uint32_t offset = 0) {
  HeaderDefinition d;
  d.SetSoftwareName(u"Type " + ext);
  d.SetExtension(ext);
  d.signatureOffset = offset;
  d.signatureLength = static_cast<uint8_t>(signature.size());
  std::copy(signature.begin(), signature.end(), d.signature);
  d.selected = 1;
  d.maxSize = maxSize;
  d.sizeHandlerId = finder;
  return d;
}

// An image of `sectors` sectors of a pattern that matches nothing, with `signature` at the
// start of each sector listed.
std::vector<uint8_t> Image(uint64_t sectors, const std::vector<uint64_t>& marked,
                           const std::vector<uint8_t>& signature = kMark) {
  std::vector<uint8_t> image = fixture::PatternBytes(sectors * kSector, 7);
  // This has to come after the pattern and before the marks: it overwrites whatever the pattern
  // put at the sector starts, and the marks then overwrite it. The marks are not checked against
  // `sectors`; one at or past that count would write outside the vector.
  for (uint64_t s = 0; s < sectors; ++s) image[s * kSector] = 0x11;  // no sector starts with a mark
  for (uint64_t s : marked) std::copy(signature.begin(), signature.end(), image.begin() + s * kSector);
  return image;
}

// Keeps what the sweep reports in the order it came, so a test can compare whole sequences. A
// heading gets "# " in front, which lets one string comparison check both the text and its rank.
class RecordingSink : public NullScanSink {
 public:
  void AddLogLine(const std::string& text, bool heading) override { log.push_back((heading ? "# " : "") + text); }
  void SetDetailText(const std::string& text) override { details.push_back(text); }
  void ShowSweepProgress(bool visible, int64_t high) override {
    sweepBar.push_back(visible ? "shown 0.." + std::to_string(high) : "hidden");
  }
  void Finished(const ScanFinished& f) override { finished = f; }
  std::vector<std::string> log, details, sweepBar;
  ScanFinished finished;
};

// A find as the tests compare it: the folder by its name instead of its id, so the expected values
// do not depend on the order in which ids were given.
struct Found {
  std::string folder;
  std::string name;
  uint64_t lba = 0;
  uint64_t size = 0;
  bool operator==(const Found& o) const {
    return folder == o.folder && name == o.name && lba == o.lba && size == o.size;
  }
};

// GoogleTest prints a Found through this when a comparison fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << f.folder << "/" << f.name << " @" << f.lba << " " << f.size;
}

// What one sweep left in the session: the store's entries and the files in the order found.
struct Swept {
  ScanSession session;
  RecordingSink sink;
  std::vector<FoundEntry> entries;
  std::vector<Found> files;

  // The body runs before the members are destroyed, so the sink and the entries still exist while
  // the scan is released.
  ~Swept() { ReleaseScan(session); }
  // Two passes: the first copies the entries and notes each folder's name by id, the second
  // resolves the files' parents, so a folder need not stand before its files. A parent id that is
  // no folder gives an empty name. To be called once for a Swept, since a second call would append
  // the files again.
  void Collect() {
    entries.resize(session.store.EntryCount());
    std::map<int64_t, std::string> folders;
    for (size_t i = 0; i < entries.size(); ++i) {
      session.store.GetEntry(i, entries[i]);
      if (entries[i].IsDirectory()) folders[entries[i].id] = Utf16ToUtf8(entries[i].name);
    }
    // The attributes must equal ATTR_FILE exactly; an entry with further bits set is not listed.
    for (const FoundEntry& e : entries)
      if (e.attributes == ATTR_FILE)
        files.push_back({folders[e.parentId], Utf16ToUtf8(e.name), e.startLba, e.size});
  }
  // Start sector and length in bytes of each file, for the tests where the folder and the name do
  // not matter.
  std::vector<std::pair<uint64_t, uint64_t>> Spans() const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const Found& f : files) out.emplace_back(f.lba, f.size);
    return out;
  }
};

// The overrides and the enabled definitions are set through free functions and would outlast a
// test. Several overrides are lambdas that refer to the test's own locals, so TearDown takes them
// out before another sweep could call them.
class RawSweep : public ::testing::Test {
 protected:
  void TearDown() override {
    SetLengthFinderOverride(nullptr);
    SetCompoundAnalysisOverride(nullptr);
    FreeEnabledHeaders();
  }

  // A DVD image file chosen for a surface scan, swept by the scan worker with `defs` enabled.
  std::unique_ptr<Swept> Sweep(const std::string& path, uint64_t sectors, const std::vector<HeaderDefinition>& defs) {
    auto swept = std::make_unique<Swept>();
    // The fixture takes a 32-bit count, and a plain cast of a larger one would wrap to a small
    // disc. The count is clamped here and the full 64-bit value is set on the next line.
    DriveInfo drive = fixture::DataDiscDrive(static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX)),
                                             MEDIA_DVD);
    drive.sizeSectors = sectors;
    SetText(drive.imagePath, std::string_view(path));
    fixture::SelectOnlyDrive(swept->session, std::move(drive));
    swept->session.m_nScanKind = SCAN_RAW;
    // The definitions go straight into the enabled list, with no definitions file involved. Their
    // order matters: where two share a signature, the earlier one is tried first.
    GetHeaderLists().enabledHeaders.assign(defs.begin(), defs.end());
    NullScanPrompter prompter;
    // The worker's procedure is called directly instead of being started as a thread, so the
    // results can be collected as soon as it returns.
    ScanThreadProc(swept->session, swept->sink, prompter);
    swept->Collect();
    return swept;
  }
  // Writes the image to a fresh folder and sweeps it by path. The sector count is a whole
  // division, so bytes after the last full sector would not count as part of the medium.
  std::unique_ptr<Swept> Sweep(const std::vector<uint8_t>& image, const std::vector<HeaderDefinition>& defs) {
    const std::string path = fixture::MakeTempDir("raw-sweep") + "/image.iso";
    fixture::WriteFileBytes(path, image);
    return Sweep(path, image.size() / kSector, defs);
  }
};

using Spans = std::vector<std::pair<uint64_t, uint64_t>>;

TEST_F(RawSweep, ExaminesEachSectorOnceAndGrowsFindsUpToTheNextSignature) {
  struct Row {
    const char* name;
    uint64_t sectors;
    std::vector<uint64_t> marked;
    uint32_t maxSize;
    Spans found;  // start sector, bytes
  };
  // A span ends at the next mark, at the largest size or at the medium's end, whichever comes
  // first. With 8 sectors and marks at 0 and 3, the first find takes sectors 0 to 2 and the second
  // 3 to 7, so 3 and 5 sectors. A largest size of 5,000 is rounded up to 3 sectors, 6,144 bytes.
  const std::vector<Row> rows = {
      {"a find of 3 sectors at the first sector of a pair: the next read starts right after it", 8, {0, 3}, 1u << 20,
       {{0, 3 * kSector}, {3, 5 * kSector}}},
      {"a find of 1 sector at the first sector of a pair: its second sector is examined next", 8, {0, 1}, 1u << 20,
       {{0, kSector}, {1, 7 * kSector}}},
      {"a find in the second sector of a pair", 8, {1, 2}, 1u << 20, {{1, kSector}, {2, 6 * kSector}}},
      {"an odd sector count: the last sector is matched, nothing past it", 7, {6}, 1u << 20, {{6, kSector}}},
      {"the growth ends at the medium's end", 7, {2}, 1u << 20, {{2, 5 * kSector}}},
      {"a largest size of 2,048 or less gives exactly 2,048 bytes", 6, {2}, 100, {{2, kSector}}},
      {"the growth stops at the largest size", 10, {0}, 3 * kSector, {{0, 3 * kSector}, }},
      {"a largest size between sectors gives whole sectors", 10, {0}, 5000, {{0, 3 * kSector}}},
      {"no signature: nothing is found", 5, {}, 1u << 20, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto swept = Sweep(Image(row.sectors, row.marked), {Def(u"mrk", kMark, row.maxSize)});
    EXPECT_EQ(swept->Spans(), row.found);
    if (row.found.empty()) {
      // Not even the root is added when there is no find; with finds it is the first entry.
      EXPECT_EQ(swept->session.store.EntryCount(), 0u) << "the tree stays empty";
    }
  }
}

TEST_F(RawSweep, FilesFindsIntoTypeFoldersOf2501WithIdsInTheOrderAdded) {
  // Marks on sectors 0 to 2501 make 2,502 finds of one sector each, one more than a folder holds.
  // Sector 2502 stays unmarked, and sector 2503 carries the second type's signature.
  std::vector<uint64_t> marks(2502);
  for (uint64_t i = 0; i < marks.size(); ++i) marks[i] = i;
  std::vector<uint8_t> image = Image(2504, marks);
  const std::vector<uint8_t> other = {0x5A, 0x5A};
  std::copy(other.begin(), other.end(), image.begin() + 2503 * kSector);
  const auto swept = Sweep(image, {Def(u"t", kMark, 100), Def(u"zz", other, 100)});

  std::map<std::string, size_t> perFolder;
  for (const Found& f : swept->files) ++perFolder[f.folder];
  EXPECT_EQ(perFolder, (std::map<std::string, size_t>{{"t", 2501}, {"t1", 1}, {"zz", 1}}));
  ASSERT_EQ(swept->files.size(), 2503u);
  EXPECT_EQ(swept->files[0], (Found{"t", "0.t", 0, kSector}));
  EXPECT_EQ(swept->files[2501], (Found{"t1", "2501.t", 2501, kSector}));

  // The root, then each folder as it opens and each file: ids from 501 in that order.
  const std::vector<FoundEntry>& e = swept->entries;
  // One root, the three folders "t", "t1" and "zz", and 2,503 files: 2,507 entries.
  ASSERT_EQ(e.size(), 1u + 3u + 2503u);
  EXPECT_EQ(Utf16ToUtf8(e[0].name), "DVD-ROM Image");
  int64_t id = kFirstRawEntryId;
  for (size_t i = 1; i < e.size(); ++i) EXPECT_EQ(e[i].id, id++) << i;
  const FoundEntry& folder = e[1];
  EXPECT_EQ(folder.parentId, kRootId);
  EXPECT_EQ(folder.attributes, ATTR_DIRECTORY);
  // A type folder's startLba repeats its id and is no sector number, so code that reads startLba
  // as a place on the medium has to tell these folders apart.
  EXPECT_EQ(folder.startLba, static_cast<uint64_t>(folder.id));
  EXPECT_EQ(folder.synthetic, 1);
  EXPECT_EQ(e[2].parentId, folder.id);
  EXPECT_EQ(e[2].sectorMode, MODE_1);
  EXPECT_EQ(e[2].synthetic, 1);

  // The root counts as an entry and as a folder, while the bytes are those of the files alone:
  // 2,503 times 2,048 is 5,126,144.
  const ScanTotals& t = swept->sink.finished.totals;
  EXPECT_EQ(t.entryCount, 1 + 3 + 2503);
  EXPECT_EQ(t.folderCount, 1 + 3);
  EXPECT_EQ(t.fileCount, 2503);
  EXPECT_EQ(t.totalBytes, 2503 * kSector);
  EXPECT_TRUE(swept->sink.finished.hasResults);
}

TEST_F(RawSweep, TypeNamesAndFindNamesAreCut) {
  const std::u16string longType = u"abcdefghijklmnopqrst";  // 20 characters
  // The finder's name of 300 units is longer than an entry's name may be, so the cut has to fall
  // somewhere between it and the extension.
  SetLengthFinderOverride([](uint16_t id, LengthFinderContext&, FoundEntry& entry, uint64_t) -> uint8_t {
    if (id != 300) return FINDER_NOT_HANDLED;
    entry.size = 100;
    SetFinderName(entry, std::u16string(300, u'n'));
    return FINDER_ACCEPTED;
  });
  const auto swept = Sweep(Image(4, {1}), {Def(longType, kMark, 1u << 20, 300)});
  ASSERT_EQ(swept->files.size(), 1u);
  // The type's 20 characters are cut to 15 for the folder and the extension alike. The dot and
  // those 15 take 16 units, so the finder's name keeps the rest of the limit: the stem is
  // shortened and the extension stays whole.
  EXPECT_EQ(swept->files[0].folder, "abcdefghijklmno");
  const std::string name = swept->files[0].name;
  EXPECT_EQ(name.size(), kMaxRawEntryNameUnits);
  EXPECT_EQ(name, std::string(kMaxRawEntryNameUnits - 16, 'n') + ".abcdefghijklmno");
}

TEST_F(RawSweep, FindersAnswersAndLengthsAreBoundByTheMedium) {
  // Definition 201 answers by the row; 0 grows.
  struct Row {
    // One row is one behaviour of the finder behind definition 201, with the spans and names it
    // should lead to. The image has 8 sectors with marks at 2 and 5, so a grown find has 3 sectors
    // at either place. A find without a name from its finder is named after its sector.
    const char* name;
    std::function<uint8_t(FoundEntry&, LengthFinderContext&)> finder;
    Spans found;
    std::vector<std::string> names;
  };
  const std::vector<Row> rows = {
      {"a refusing finder lets the next definition with the signature accept",
       [](FoundEntry&, LengthFinderContext&) { return uint8_t{FINDER_REFUSED}; },
       {{2, 3 * kSector}, {5, 3 * kSector}},
       {"2.grown", "5.grown"}},
      {"what a refusing finder left is not the next definition's",
       [](FoundEntry& e, LengthFinderContext& c) {
         // A huge size, a name and the skip flag are left behind together with the refusal. The
         // expected result equals the previous row's, so each of the three has to be reset before
         // the next definition is tried.
         e.size = uint64_t{1} << 40;
         SetFinderName(e, u"stale");
         c.skip = 1;
         return uint8_t{FINDER_REFUSED};
       },
       {{2, 3 * kSector}, {5, 3 * kSector}},
       {"2.grown", "5.grown"}},
      {"an accepted length is kept, and without skip the next sector is examined",
       [](FoundEntry& e, LengthFinderContext&) {
         // The length stays 5,000 and is not rounded to sectors. It reaches into sector 4, and the
         // mark at sector 5 is found after it.
         e.size = 5000;
         SetFinderName(e, u"named");
         return uint8_t{FINDER_ACCEPTED};
       },
       {{2, 5000}, {5, 5000}},
       {"named.found", "named.found"}},
      {"a length past the medium is cut to the sectors left",
       [](FoundEntry& e, LengthFinderContext& c) {
         // From sector 2 there are 8 - 2 = 6 sectors left, so the size becomes 12,288 bytes. With
         // skip set the sweep goes on behind the find, which is why the mark at sector 5 gives no
         // find of its own.
         e.size = uint64_t{1} << 40;
         c.skip = 1;
         return uint8_t{FINDER_ACCEPTED};
       },
       {{2, 6 * kSector}},
       {"2.found"}},
      {"a length that wraps any sum ends the sweep cleanly",
       [](FoundEntry& e, LengthFinderContext& c) {
         // Adding the start or rounding up to sectors would overflow 64 bits and could send the
         // sweep backwards. The length has to be cut before such a sum, and the result is the same
         // as for the row above.
         e.size = UINT64_MAX;
         c.skip = 1;
         return uint8_t{FINDER_ACCEPTED};
       },
       {{2, 6 * kSector}},
       {"2.found"}},
      {"a length of 0 with skip files nothing and moves on by one sector",
       [](FoundEntry& e, LengthFinderContext& c) {
         // Skipping by the length would mean skipping 0 sectors and examining this one for ever;
         // the count of calls below catches that.
         e.size = 0;
         c.skip = 1;
         return uint8_t{FINDER_ACCEPTED};
       },
       {},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row, because the same sectors are examined again in the next row's sweep.
    std::map<uint64_t, int> calls;
    SetLengthFinderOverride([&](uint16_t id, LengthFinderContext& c, FoundEntry& e, uint64_t lba) -> uint8_t {
      if (id != 201) return FINDER_NOT_HANDLED;
      if (++calls[lba] > 1) {  // the same sector again: the sweep would not move on
        ADD_FAILURE() << "sector " << lba << " examined again";
        // The stop request lets a sweep that is stuck on one sector end, so the test fails instead
        // of hanging.
        c.scan->session->m_bStopRequested = 1;
      }
      return row.finder(e, c);
    });
    const auto swept = Sweep(Image(8, {2, 5}), {Def(u"found", kMark, 1u << 20, 201), Def(u"grown", kMark, 1u << 20)});
    EXPECT_EQ(swept->Spans(), row.found);
    std::vector<std::string> names;
    for (const Found& f : swept->files) names.push_back(f.name);
    EXPECT_EQ(names, row.names);
  }
}

TEST_F(RawSweep, FinderWindowsReadAcrossTheCacheAndAsZerosPastTheMedium) {
  // 300 sectors: the sweep's cache holds 256 a chunk, so the bytes of sector 256 lie in the next
  // one. A pattern straddles that boundary; a find starts 6 sectors before it and one at the
  // last sector, each offered a window of 20 MB.
  constexpr uint64_t kSectors = 300;
  // 256 sectors of 2,048 bytes put the boundary at byte 524,288. The pattern starts two bytes
  // before it, so "QZ" closes sector 255 and the other six bytes open sector 256.
  const uint64_t boundary = SweepSectorCache::kChunkSectors * kSector;
  std::vector<uint8_t> image = Image(kSectors, {250, kSectors - 1});
  const uint8_t straddle[] = {'Q', 'Z', 'X', 'W', 0x01, 0x02, 0x03, 0x04};
  std::copy(std::begin(straddle), std::end(straddle), image.begin() + static_cast<std::ptrdiff_t>(boundary - 2));
  constexpr size_t kWindow = 20971520;
  std::vector<uint64_t> asked;
  SetLengthFinderOverride([&](uint16_t, LengthFinderContext& c, FoundEntry& e, uint64_t lba) -> uint8_t {
    asked.push_back(lba);
    FindWindow w(c, lba, kWindow);
    EXPECT_TRUE(w.Readable());
    EXPECT_TRUE(w.Equals(0, kMark.data(), kMark.size()));
    const size_t base = static_cast<size_t>(lba * kSector);
    // 102,400 bytes for the find at sector 250 and 2,048 for the one at the last sector, both far
    // short of the window. The checks that follow therefore cross the medium's end while still
    // inside the window.
    const size_t left = image.size() - base;  // bytes of the medium from the find on
    EXPECT_EQ(w.Byte(left - 1), image.back());
    EXPECT_EQ(w.Byte(left), 0) << "past the medium";
    EXPECT_EQ(w.Byte(kWindow), 0) << "past the window";
    EXPECT_EQ(w.U32(kWindow - 2, true), 0u);
    uint8_t tail[16];
    // The two ends behave differently: across the medium's end the missing bytes are filled with
    // zeros and the read succeeds, while a read that leaves the window fails.
    EXPECT_TRUE(w.Bytes(left - 8, sizeof tail, tail));
    EXPECT_TRUE(std::equal(tail, tail + 8, image.end() - 8));
    EXPECT_TRUE(std::all_of(tail + 8, tail + 16, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(w.Bytes(kWindow - 4, 8, tail)) << "beyond the window";
    // Differs from the pattern in its last byte only, so a search that compared just the part
    // before the chunk boundary, or dropped the end, would report a false match.
    EXPECT_EQ(w.Find(0, kWindow, "QZXW\x01\x02\x03\x05", 8), FindWindow::npos);
    const uint8_t zeros[4] = {};
    // The search starts on the last two bytes of the image. The answer is `left` only because the
    // image's final byte is not zero; otherwise the run of zeros would begin one byte earlier.
    EXPECT_EQ(w.Find(left - 2, kWindow, zeros, 4), left) << "zeros stand first where the medium ends";
    if (lba == 250) {
      // 524,288 - 2 - 250 * 2,048 = 12,286, counted from the start of the find.
      const size_t at = static_cast<size_t>(boundary) - 2 - base;
      EXPECT_EQ(w.Find(1, kWindow, straddle, sizeof straddle), at);
      // `to` is exclusive and bounds the whole match, not its start: here it leaves room for 7 of
      // the 8 bytes.
      EXPECT_EQ(w.Find(1, at + sizeof straddle - 1, straddle, sizeof straddle), FindWindow::npos) << "cut by `to`";
      // The flag selects big-endian order. These four bytes lie two on each side of the chunk
      // boundary, so the value is also put together from two chunks.
      EXPECT_EQ(w.U32(at, true), 0x515A5857u);
      EXPECT_EQ(w.U32(at + 4, false), 0x04030201u);
      // Sector 255 is the last of the first chunk and 256 and 257 are in the next, so one call has
      // to copy from both.
      std::vector<uint8_t> run(3 * kSector);
      EXPECT_TRUE(ReadScanBytes(c, run.size(), run.data(), 255));
      EXPECT_TRUE(std::equal(run.begin(), run.end(), image.begin() + 255 * kSector));
    } else {
      uint8_t past[kSector];
      // Unlike a window, a direct read gets no zeros past the medium: it fails, and so does a
      // window that starts there.
      EXPECT_FALSE(ReadScanBytes(c, sizeof past, past, kSectors)) << "a sector past the medium";
      EXPECT_FALSE(FindWindow(c, kSectors, kSector).Readable());
    }
    e.size = kWindow;
    return FINDER_ACCEPTED;
  });
  const auto swept = Sweep(image, {Def(u"win", kMark, UINT32_MAX, 201)});
  // The first find is cut to the 50 sectors up to the medium's end and so covers the last sector
  // too. As skip is not set, that sector is still examined and gives a second find.
  EXPECT_EQ(asked, (std::vector<uint64_t>{250, kSectors - 1}));
  EXPECT_EQ(swept->Spans(), (Spans{{250, 50 * kSector}, {kSectors - 1, kSector}}));
}

TEST_F(RawSweep, LengthsOf4GiBAndMoreKeepTheirUpperBits) {
  // A sparse image of 4 GiB and 1 MiB: a find of 4 GiB + 10 bytes at sector 0, and one after it.
  const std::string path = fixture::MakeTempDir("raw-sweep-large") + "/large.img";
  // 4,294,967,306 bytes, whose low 32 bits are just 10: a length that lost its upper bits would
  // show up as a 10-byte find. It takes 2,097,153 sectors, and three more put the second mark at
  // sector 2,097,156.
  const uint64_t length = (uint64_t{4} << 30) + 10;
  const uint64_t sectors = ((uint64_t{4} << 30) + (1u << 20)) / kSector;
  const uint64_t next = (length + kSector - 1) / kSector + 3;
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending the empty file leaves a hole that reads as zeros, so the image is over 4 GiB long
    // but takes little room, and no sector matches besides the two marked below.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sectors * kSector)), 0);
    ASSERT_EQ(::pwrite(fd, kMark.data(), kMark.size(), 0), static_cast<ssize_t>(kMark.size()));
    ASSERT_EQ(::pwrite(fd, kMark.data(), kMark.size(), static_cast<off_t>(next * kSector)),
              static_cast<ssize_t>(kMark.size()));
    ::close(fd);
  }
  SetLengthFinderOverride([&](uint16_t, LengthFinderContext& c, FoundEntry& e, uint64_t lba) -> uint8_t {
    e.size = lba == 0 ? length : 10;
    c.skip = 1;
    return FINDER_ACCEPTED;
  });
  const auto swept = Sweep(path, sectors, {Def(u"big", kMark, UINT32_MAX, 201)});
  EXPECT_EQ(swept->Spans(), (Spans{{0, length}, {next, 10}}));
  EXPECT_EQ(swept->sink.finished.totals.totalBytes, length + 10);
  ::unlink(path.c_str());
}

TEST_F(RawSweep, CompoundDocumentsTakeTheirLengthAndTypeFromTheAnalysis) {
  struct Row {
    const char* name;
    uint8_t answer;
    CompoundFileInfo info;
    Found found;
  };
  // The three values of `info` are the kind of document, its length in bytes and whether it is
  // valid. The marks at sectors 1 and 5 limit a grown find at sector 1 to 4 sectors, 8,192 bytes,
  // which is what the rows without a length expect.
  const std::vector<Row> rows = {
      {"no analysis yet: the find stays the DOC it was grown as", FINDER_NOT_HANDLED, {}, {"DOC", "1.DOC", 1, 4 * kSector}},
      {"a workbook of 5,000 bytes", FINDER_ACCEPTED, {2, 5000, 1}, {"XLS", "1.XLS", 1, 5000}},
      {"a presentation without a length is grown", FINDER_ACCEPTED, {3, 0, 1}, {"PPT", "1.PPT", 1, 4 * kSector}},
      {"a valid document of no known kind keeps its type", FINDER_ACCEPTED, {0, 3000, 1}, {"DOC", "1.DOC", 1, 3000}},
      {"a rejected document is BAD", FINDER_REFUSED, {1, 4096, 0}, {"BAD", "1.BAD", 1, 4096}},
  };
  const std::vector<uint8_t> compound = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetCompoundAnalysisOverride([&](LengthFinderContext&, const uint8_t* first, uint64_t lba, CompoundFileInfo& info) {
      EXPECT_TRUE(lba == 1 || lba == 5) << lba;
      EXPECT_EQ(std::memcmp(first, compound.data(), compound.size()), 0);
      info = row.info;
      return row.answer;
    });
    // Both definitions share the signature. The XLS one could give 2,048 bytes at most, so a
    // workbook of 5,000 bytes shows that the type and the length came from the analysis and not
    // from that definition.
    const auto swept = Sweep(Image(6, {1, 5}, compound), {Def(u"DOC", compound, 20u << 20), Def(u"XLS", compound, 1)});
    ASSERT_FALSE(swept->files.empty());
    EXPECT_EQ(swept->files[0], row.found);
  }
}

TEST_F(RawSweep, AStopDuringAGrowthFilesTheFindAsGrownAndIsLogged) {
  SetLengthFinderOverride([](uint16_t id, LengthFinderContext& c, FoundEntry&, uint64_t) -> uint8_t {
    if (id != 201) return FINDER_NOT_HANDLED;
    // The finder asks for the stop and then refuses, so the growth of the second definition begins
    // with the stop already requested. It ends after the first sector, and that one sector is
    // still filed; without the stop it would have had three, and sector 5 a find too.
    c.scan->session->m_bStopRequested = 1;  // Stop pressed while the first find is being sized
    return FINDER_REFUSED;
  });
  const auto swept = Sweep(Image(8, {2, 5}), {Def(u"stop", kMark, 1u << 20, 201), Def(u"grown", kMark, 1u << 20)});
  EXPECT_EQ(swept->Spans(), (Spans{{2, kSector}}));
  EXPECT_TRUE(swept->sink.finished.aborted);
  const std::vector<std::string>& log = swept->sink.log;
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[log.size() - 2], "# " + LoadString(IDS_PROCESS_ABORTED));
  EXPECT_EQ(log.back().rfind(LoadString(IDS_ABORTED_ON), 0), 0u);
}

TEST_F(RawSweep, LogsItsStartAndEndAndShowsItsBar) {
  const auto swept = Sweep(Image(9, {4}), {Def(u"mrk", kMark, 1u << 20)});
  const std::vector<std::string>& log = swept->sink.log;
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "# Searching optical media for known file types");
  EXPECT_EQ(log[1], "Process started");
  EXPECT_EQ(log[2].rfind("Started on:", 0), 0u);
  EXPECT_EQ(log[3], "# Process completed");
  EXPECT_EQ(log[4].rfind("Completed on :", 0), 0u);
  // The bar's upper end is half the sector count, rounded down: 9 sectors give 4.
  EXPECT_EQ(swept->sink.sweepBar, (std::vector<std::string>{"shown 0..4", "hidden"}));
  ASSERT_FALSE(swept->sink.details.empty());
  EXPECT_EQ(swept->sink.details.front(), "Reading sector 0 of 9");
}

// --- the roads ----------------------------------------------------------------------------------

// A definitions file of `defs` as the user's, and no enabled copies yet (Continue makes them).
void UseDefinitions(const std::string& dir, const std::vector<HeaderDefinition>& defs) {
  // The file is the records one after another, each of kRecordSize bytes, with nothing before or
  // between them.
  std::vector<uint8_t> bytes(defs.size() * HeaderDefinition::kRecordSize);
  for (size_t i = 0; i < defs.size(); ++i)
    EncodeHeaderDefinition(defs[i], bytes.data() + i * HeaderDefinition::kRecordSize);
  fixture::WriteFileBytes(dir + "/HeaderFile.cfg", bytes);
  // The first location names a file that is not written here, so the definitions come from the
  // second. The lists are freed afterwards so that definitions loaded earlier from another place
  // are not used again.
  SetHeaderFileLocations({dir + "/none.cfg", dir + "/HeaderFile.cfg"});
  FreeHeaderList();
  FreeEnabledHeaders();
}

// The shipped definitions, as the user's.
void UseShippedDefinitions(const std::string& dir) {
  // The records are decoded and encoded again into the test's own folder, so a test works on a
  // copy and leaves the shipped file as it is.
  std::list<HeaderDefinition> shipped;
  ReadHeaderRecords(std::string(QUILLON_DATA_DIR) + "/HeaderFile.cfg", shipped);
  UseDefinitions(dir, {shipped.begin(), shipped.end()});
}

// The drive described by `description` found and identified, chosen for a surface scan and swept.
std::unique_ptr<Swept> SurfaceScanOfDrive(const std::string& description) {
  // If the drive was not scanned, the result comes back without collected entries, and the caller
  // sees a sweep with no files.
  auto swept = std::make_unique<Swept>();
  NullScanPrompter prompter;
  const fixture::ScanRoadSteps steps =
      fixture::IdentifyThenScan(swept->session, description, swept->sink, prompter, {"raw-roads-sys", true});
  EXPECT_EQ(steps.drives, 1u);
  if (!steps.scanned) return swept;
  EXPECT_EQ(steps.next, ContinueResult::CONSOLE);
  swept->Collect();
  return swept;
}

// The program's own image file at `path` chosen on the Resume tab for a surface scan and swept.
std::unique_ptr<Swept> SurfaceScanOfOwnImage(const std::string& path) {
  // Takes the Resume tab's road: ContinueResume prepares the session from the choice and has to
  // run before the worker's procedure, which scans what the session holds.
  auto swept = std::make_unique<Swept>();
  ResumeChoice choice;
  choice.path = path;
  choice.isImage = true;
  choice.surfaceScan = true;
  choice.fileSize = fixture::ReadFileBytes(path).size();
  EXPECT_EQ(ContinueResume(swept->session, choice).next, ContinueResult::CONSOLE);
  NullScanPrompter prompter;
  ScanThreadProc(swept->session, swept->sink, prompter);
  swept->Collect();
  return swept;
}

TEST(RawSweepRoads, ADriveWithBadSectorsIsReadInRunsAndTheSecondFailureEndsAGrowth) {
  const std::string dir = fixture::MakeTempDir("raw-bad");
  fixture::WriteFileBytes(dir + "/disc.iso", Image(64, {0, 40}));
  const std::string description =
      fixture::DriveDescription(dir + "/disc.iso").Bad(3).Bad(5).WriteTo(dir + "/disc.json");
  UseDefinitions(dir, {Def(u"mrk", kMark, 1u << 20)});
  const auto swept = SurfaceScanOfDrive(description);

  // Sector 3 fails and still counts; sector 5, the second failure, ends the growth.
  EXPECT_EQ(swept->Spans(), (Spans{{0, 5 * kSector}, {40, 24 * kSector}}));
  const auto* drive = dynamic_cast<const EmulatedDrive*>(swept->session.m_hSource.get());
  ASSERT_NE(drive, nullptr);
  std::set<uint32_t> single;
  // Reads of a single sector are gathered apart from the longer runs. Finding both bad sectors
  // among them shows that a failed run was broken up to learn which sector failed.
  for (const LoggedCommand& c : drive->CommandLog()) {
    if (c.Opcode() != 0x28) continue;
    EXPECT_LE(c.Count(), kMaxSectorsPerCommand);
    if (c.Count() == 1) single.insert(c.Lba());
  }
  // The run that failed was read again sector by sector.
  EXPECT_TRUE(single.count(3) && single.count(5));
  // These tests have no fixture to clean up after them, so the locations and the enabled
  // definitions are reset here for the tests that follow.
  SetHeaderFileLocations({});
  FreeEnabledHeaders();
}

// The type a file is filed under while the finder that tells it apart is still to come (a finder
// that refuses a file passes it on to the next definition, the one of its own type). A family's
// finders take their line out when they land.
const std::map<std::string, std::string> kFiledAs = {
    {"docx", "zip"},  // LibreOffice's members carry data descriptors: the ZIP finder takes it at its largest size
};

// How the finds of one type compare with the files laid. Missed files fail the test; the other
// counts are printed and judged by nobody but the reader.
struct TypeCounts {
  int exact = 0, truncated = 0, overLong = 0, missed = 0, falseFinds = 0;
};

TEST(RawSweepRoads, RealFilesOfEveryTypeAreFoundAtTheirStartOnEachRoad) {
  const std::string dir = fixture::MakeTempDir("raw-recall");
  const fixture::RecallImage image = fixture::MakeRecallImage(dir);
  for (const std::string& s : image.skipped) std::cout << "not laid (tool missing): " << s << "\n";
  if (image.files.empty()) GTEST_SKIP() << "no sample could be made here";
  UseShippedDefinitions(dir);
  std::map<std::string, std::string> typeOf;  // definition -> extension
  std::map<std::string, uint64_t> largest;    // extension -> largest size of its definitions
  {
    std::list<HeaderDefinition> shipped;
    ReadHeaderRecords(std::string(QUILLON_DATA_DIR) + "/HeaderFile.cfg", shipped);
    for (const HeaderDefinition& d : shipped) {
      const std::string ext = Utf16ToUtf8(d.Extension());
      typeOf[Utf16ToUtf8(d.SoftwareName())] = ext;
      // Several definitions can share an extension, so the largest of their sizes counts. It is
      // rounded up to whole sectors because a grown find ends on one: 5,000 becomes 6,144. The
      // size is widened to 64 bits before the addition so that one near 4 GiB does not wrap.
      largest[ext] = std::max<uint64_t>(largest[ext], (uint64_t{d.maxSize} + kSector - 1) / kSector * kSector);
    }
  }

  // The plain image in an emulated drive; the raw CD form in the program's own image file.
  const auto plain = SurfaceScanOfDrive(image.plainPath);
  fixture::WrapOwnImage(image.rawPath, dir + "/own.img", fixture::DataDiscDrive(static_cast<uint32_t>(image.sectors)));
  const auto raw = SurfaceScanOfOwnImage(dir + "/own.img");
  // Compares folder, name, sector and size of each find, and the order in which they were found.
  EXPECT_EQ(raw->files, plain->files) << "the raw CD form is found as the plain image is";

  std::map<uint64_t, const Found*> findAt;
  for (const Found& f : plain->files) {
    findAt[f.lba] = &f;
    EXPECT_LE(f.lba * kSector + f.size, image.sectors * kSector) << f << ": past the medium";
    EXPECT_LE(f.size, largest[f.folder]) << f << ": longer than its type's largest size";
  }
  std::map<std::string, TypeCounts> counts;
  std::set<uint64_t> truth;
  for (const fixture::RecallFile& file : image.files) {
    std::string type = typeOf[file.definition];
    if (const auto as = kFiledAs.find(type); as != kFiledAs.end()) type = as->second;
    const uint64_t lba = file.offset / kSector;
    truth.insert(lba);
    const auto at = findAt.find(lba);
    TypeCounts& c = counts[type];
    // Compared as a prefix, so a find in a further folder of the type, such as "t1" for "t",
    // counts as found.
    if (at == findAt.end() || at->second->folder.rfind(type, 0) != 0) {
      ++c.missed;
      ADD_FAILURE() << file.sample << " (" << file.definition << ") at sector " << lba << " was not found as " << type
                    << (at == findAt.end() ? std::string() : ", but as " + at->second->folder);
    } else if (at->second->size == file.size) {
      ++c.exact;
    } else {
      ++(at->second->size < file.size ? c.truncated : c.overLong);
    }
  }
  // A find that starts at a sector where no file was laid is false, and that includes one inside a
  // laid file, such as a picture within a document.
  for (const Found& f : plain->files)
    if (!truth.count(f.lba)) ++counts[f.folder].falseFinds;
  std::cout << "type      exact truncated over-long missed false\n";
  for (const auto& [type, c] : counts)
    std::printf("%-9s %5d %9d %9d %6d %5d\n", type.c_str(), c.exact, c.truncated, c.overLong, c.missed,
                c.falseFinds);
  SetHeaderFileLocations({});
  FreeEnabledHeaders();
}

}  // namespace
