// The file mask and the find over a store from the store builder: which entries a mask shows
// (patterns, Match Case, size bounds) and how its view is built aside and swapped in and out;
// which entries a find selects, in order, forward and backward, and where it goes on after the
// entry list was exchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/Text.h"
#include "fixtures/StoreBuilder.h"
#include "results/FileFind.h"
#include "results/FileMask.h"
#include "results/FoundEntryStore.h"

namespace {

// The store of these tests, in entry-list order below DISC / Session 1 / Track 1 / VOLUME:
//   docs (501)        a.txt B.TXT REPORT_final.doc c.doc
//   data (506)        data1.bin data12.bin noext y.html
//   docs/deep (511)   z.js rep.txt rep.doc page.htm
//   data/sizes (516)  s1.iso 10,239 / s2.iso 10,240 / s3.iso 20,480 / s4.iso 20,481 bytes
//   docs/big (521)    almost.img 1,048,575 / big.img 1,048,576 / r1.txt / r2.txt
// Files without a size above are 1,000 bytes.
const char* const kFolders[] = {"docs", "data", "deep", "sizes", "big"};
const char* const kFiles[5][4] = {
    {"a.txt", "B.TXT", "REPORT_final.doc", "c.doc"},
    {"data1.bin", "data12.bin", "noext", "y.html"},
    {"z.js", "rep.txt", "rep.doc", "page.htm"},
    {"s1.iso", "s2.iso", "s3.iso", "s4.iso"},
    {"almost.img", "big.img", "r1.txt", "r2.txt"},
};
const uint64_t kSizes[5][4] = {
    {1000, 1000, 1000, 1000},
    {1000, 1000, 1000, 1000},
    {1000, 1000, 1000, 1000},
    {10239, 10240, 20480, 20481},
    {1048575, 1048576, 1000, 1000},
};

void BuildFixture(FoundEntryStore& store) {
  fixture::StoreShape shape;
  shape.folders = 5;
  shape.filesPerFolder = 4;
  shape.topFolders = 2;  // docs and data under the volume; deep and big under docs, sizes under data
  shape.folderName = [](int f) { return Utf8ToUtf16(kFolders[f]); };
  shape.fileName = [](int f, int k) { return Utf8ToUtf16(kFiles[f][k]); };
  shape.fileSize = [](int f, int k) { return kSizes[f][k]; };
  fixture::BuildStore(store, shape);
}

std::string Name(const FoundEntry& e) { return Utf16ToUtf8(e.name); }

// The names of a store's entries after the root, in entry-list order.
std::vector<std::string> Names(const FoundEntryStore& store) {
  std::vector<std::string> names;
  FoundEntry e;
  for (size_t i = 1; store.GetEntry(i, e); ++i) names.push_back(Name(e));
  return names;
}

std::set<std::string> NameSet(const FoundEntryStore& store) {
  const std::vector<std::string> v = Names(store);
  return {v.begin(), v.end()};
}

// The names of a tree item's children in a store.
std::set<std::string> ChildItems(const FoundEntryStore& store, const std::string& parent) {
  std::set<std::string> out;
  FoundEntry e;
  for (size_t i = 0; store.GetEntry(i, e); ++i) {
    if (e.viewIndex == 0) continue;
    const uint32_t p = store.ItemParent(e.viewIndex - 1);
    if (p == FoundEntryStore::kNoItem) continue;
    FoundEntry pe;
    if (store.GetEntry(static_cast<size_t>(store.FindEntryById(store.ItemId(p))), pe) && Name(pe) == parent)
      out.insert(Name(e));
  }
  return out;
}

MaskCriteria Criteria(const char* text, int matchCase = 0, const char* minKb = "", const char* maxKb = "") {
  MaskCriteria c;
  c.m_maskPatterns = SplitMaskPatterns(Utf8ToUtf16(text));
  c.m_bMatchCase = matchCase;
  c.m_bUseMinSize = *minKb != 0;
  c.m_nMinSizeBytes = KilobytesToBytes(Utf8ToUtf16(minKb));
  c.m_bUseMaxSize = *maxKb != 0;
  c.m_nMaxSizeBytes = KilobytesToBytes(Utf8ToUtf16(maxKb));
  return c;
}

const std::set<std::string> kNodes = {"Session 1", "Track 1", "VOLUME"};

std::set<std::string> With(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

}  // namespace

TEST(MaskPatterns, SplitAtSemicolonsAndCommasKeepingBlanks) {
  struct Case {
    const char* text;
    std::vector<std::string> patterns;
  } cases[] = {
      {"*.txt;*.doc", {"*.txt", "*.doc"}},
      {"*.html,*.js", {"*.html", "*.js"}},
      {"*.txt; *.doc", {"*.txt", " *.doc"}},
      {";*.a", {"", "*.a"}},
      {"*.a;;*.b", {"*.a", "", "*.b"}},
      {"*.a;", {"*.a"}},
      {"*", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const MaskPattern& p : SplitMaskPatterns(Utf8ToUtf16(c.text))) got.push_back(Utf16ToUtf8(p.pattern));
    EXPECT_EQ(got, c.patterns) << c.text;
  }
}

TEST(MaskPatterns, KilobytesAreDigitsOnlyAndSaturate) {
  EXPECT_EQ(KilobytesToBytes(u"10"), 10240u);
  EXPECT_EQ(KilobytesToBytes(u""), 0u);
  EXPECT_EQ(KilobytesToBytes(u"-5"), 0u);  // not a huge bound
  EXPECT_EQ(KilobytesToBytes(u"12abc"), 12288u);
  EXPECT_EQ(KilobytesToBytes(u"18014398509481984"), UINT64_MAX);  // 2^54 KB does not wrap to 0
  EXPECT_EQ(KilobytesToBytes(u"99999999999999999999999"), UINT64_MAX);
}

TEST(FileMask, CasesShowTheFilesThatPassWithTheirFolders) {
  FoundEntryStore full;
  BuildFixture(full);
  const std::set<std::string> txtDoc = {"docs", "deep", "big", "a.txt", "B.TXT", "REPORT_final.doc", "c.doc",
                                        "rep.txt", "rep.doc", "r1.txt", "r2.txt"};
  struct Case {
    const char* what;
    MaskCriteria criteria;
    std::set<std::string> shown;  // besides the root "Root"
  } cases[] = {
      {"two patterns, any case", Criteria("*.txt;*.doc"), With(kNodes, txtDoc)},
      {"Match Case leaves out capitals", Criteria("*.txt;*.doc", 1),
       With(kNodes, {"docs", "deep", "big", "a.txt", "REPORT_final.doc", "c.doc", "rep.txt", "rep.doc", "r1.txt",
                     "r2.txt"})},
      {"a long first pattern stays whole", Criteria("*.html;*.js"), With(kNodes, {"data", "docs", "deep", "y.html", "z.js"})},
      {"a blank after ; matches nothing", Criteria("*.js; *.html"), With(kNodes, {"docs", "deep", "z.js"})},
      {"a name without a dot passes only *.*", Criteria("*.;*.noext"), {}},
      {"*.* passes every file", Criteria("*.*"),
       With(kNodes, {"docs", "data", "deep", "sizes", "big", "a.txt", "B.TXT", "REPORT_final.doc", "c.doc",
                     "data1.bin", "data12.bin", "noext", "y.html", "z.js", "rep.txt", "rep.doc", "page.htm",
                     "s1.iso", "s2.iso", "s3.iso", "s4.iso", "almost.img", "big.img", "r1.txt", "r2.txt"})},
      {"from 10 KB", Criteria("*.*", 0, "10"), With(kNodes, {"data", "sizes", "docs", "big", "s2.iso", "s3.iso",
                                                          "s4.iso", "almost.img", "big.img"})},
      {"from 10 KB up to 20 KB", Criteria("*.iso;*.img", 0, "10", "20"), With(kNodes, {"data", "sizes", "s2.iso", "s3.iso"})},
      {"a deep file brings every folder on its path", Criteria("*.js"), With(kNodes, {"docs", "deep", "z.js"})},
  };
  for (const Case& c : cases) {
    MaskedView view(full, c.criteria);
    EXPECT_TRUE(view.Run([] { return false; })) << c.what;
    EXPECT_EQ(NameSet(view.Store()), c.shown) << c.what;
    FoundEntry root;
    ASSERT_TRUE(view.Store().GetEntry(0, root));
    EXPECT_EQ(Name(root), "Root");
    EXPECT_EQ(root.id, kRootId);
    EXPECT_EQ(root.parentId, -1);
    EXPECT_EQ(root.synthetic, 1);
    // Every entry once, folders counted with the root.
    const ScanTotals& t = view.Totals();
    EXPECT_EQ(static_cast<size_t>(t.entryCount), view.Store().EntryCount()) << c.what;
    EXPECT_EQ(t.entryCount, t.folderCount + t.fileCount) << c.what;
  }
  EXPECT_EQ(NameSet(full).count("noext"), 1u);  // the full list is untouched
  EXPECT_FALSE(Criteria("*.*", 0, "20", "10").SizeRangeValid());
  EXPECT_TRUE(Criteria("*.*", 0, "10", "10").SizeRangeValid());
}

TEST(FileMask, TheMaskedTreeHangsUnderRootAndTheFullListComesBackUnchecked) {
  FoundEntryStore session;
  BuildFixture(session);
  const std::vector<std::string> before = Names(session);
  const ScanTotals scanned = CountRestoredTotals(session);
  session.SetSubtreeCheck(0, CHECK_CHECKED);

  // Apply: the full list goes aside, the view is built from it and swapped in.
  const uint64_t generation = session.Generation();
  FoundEntryStore kept;
  MaskedView::StartMaskRoot(kept);
  session.SwapEntries(kept);
  EXPECT_EQ(Names(session), std::vector<std::string>{});  // only "Root" while the view is built
  const MaskCriteria criteria = Criteria("*.js");
  MaskedView view(kept, criteria);
  ASSERT_TRUE(view.Run([] { return false; }));
  session.SwapEntries(view.Store());
  EXPECT_GT(session.Generation(), generation);
  EXPECT_EQ(ChildItems(session, "Root"), std::set<std::string>{"Session 1"});
  EXPECT_EQ(ChildItems(session, "VOLUME"), std::set<std::string>{"docs"});
  EXPECT_EQ(ChildItems(session, "docs"), std::set<std::string>{"deep"});
  ChildQuery query;
  query.folderId = 511;
  query.allChildren = 1;
  session.CollectChildren(query);
  ASSERT_EQ(query.chain.size(), 1u);
  EXPECT_EQ(Name(query.chain[0].entry), "z.js");
  EXPECT_EQ(kept.EntryCount(), before.size() + 1);

  // Restore: the kept list back, every record unchecked, the totals counted again.
  session.SwapEntries(kept);
  UncheckRestoredEntries(session);
  EXPECT_EQ(Names(session), before);
  FoundEntry e;
  for (size_t i = 1; session.GetEntry(i, e); ++i) EXPECT_EQ(e.checkState, CHECK_UNCHECKED) << Name(e);
  ASSERT_TRUE(session.GetEntry(0, e));
  EXPECT_EQ(e.checkState, 0);
  const ScanTotals restored = CountRestoredTotals(session);
  EXPECT_EQ(restored.entryCount, scanned.entryCount);
  EXPECT_EQ(restored.folderCount, 9);  // the root, three nodes, five folders
  EXPECT_EQ(restored.fileCount, 20);
  EXPECT_EQ(ChildItems(session, "docs"), (std::set<std::string>{"deep", "big"}));
}

TEST(FileMask, ALoopOfParentLinksEndsTheAncestorChain) {
  FoundEntryStore full;
  full.SetVolumeName(u"DISC");
  full.StartRoot();
  FoundEntry a, b, file;
  a.id = 700;
  a.parentId = 701;
  a.attributes = ATTR_DIRECTORY;
  b.id = 701;
  b.parentId = 700;
  b.attributes = ATTR_DIRECTORY;
  file.id = 702;
  file.parentId = 700;
  file.attributes = ATTR_FILE;
  full.AddEntry(a, u"A");
  full.AddEntry(b, u"B");
  full.AddEntry(file, u"f.txt");
  MaskedView view(full, Criteria("*.txt"));
  ASSERT_TRUE(view.Run([] { return false; }));
  EXPECT_EQ(NameSet(view.Store()), (std::set<std::string>{"A", "B", "f.txt"}));
  const std::vector<FoundEntry> chain = view.CollectMaskAncestors(700);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(Name(chain[0]), "B");
  EXPECT_EQ(Name(chain[1]), "A");
  EXPECT_TRUE(view.CollectMaskAncestors(700, true).empty());  // both are in the view already
}

TEST(FindPatterns, SplitAtSemicolons) {
  struct Case {
    const char* text;
    std::vector<std::string> patterns;
  } cases[] = {
      {"a;b", {"a", "b"}},
      {"zzz;", {"zzz"}},
      {"zzz;;", {"zzz", ""}},
      {"a;;b", {"a", "", "b"}},
      {" a;  b c ", {" a", "b c "}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const std::u16string& p : SplitFindPatterns(Utf8ToUtf16(c.text))) got.push_back(Utf16ToUtf8(p));
    EXPECT_EQ(got, c.patterns) << c.text;
  }
  // More patterns than the old table of 25 held are all kept.
  std::u16string many;
  for (int i = 0; i < 40; ++i) many += u"x" + Utf8ToUtf16(std::to_string(i)) + u";";
  EXPECT_EQ(SplitFindPatterns(many).size(), 40u);
}

TEST(FindPatterns, NameRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matchCase;
    bool matches;
  } cases[] = {
      {"report", "REPORT_final.doc", false, true},   // contained, any case
      {"report", "REPORT_final.doc", true, false},
      {"rep.doc", "REPORT_final.txt", false, true},  // longer base: the extension is not tested
      {"rep.doc", "rep.doc", false, true},
      {"rep.doc", "rep.txt", false, false},          // same length: the extension is tested
      {"data?.bin", "data1.bin", false, true},
      {"data?.bin", "data12.bin", false, false},
      {"*.txt", "B.TXT", false, true},
      {"*.txt", "B.TXT", true, false},
      {"*.t?t", "a.txt", false, true},
      {"*.t*", "a.jpg", false, true},                // a '*' after the first character: any extension
      {"*.", "noext", false, true},
      {"r*p*l.doc", "REPORT_final.doc", false, true},
      {"r*x*l.doc", "REPORT_final.doc", false, false},
      {"a*a", "a", false, false},                     // the beginning and the end do not overlap
      {"*ab?d*", "xxabcdyy", false, true},
      {".txt", "a.txt", false, true},                 // only a leading dot: the whole name
      {"", "anything", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchFindName(Utf8ToUtf16(c.pattern), Utf8ToUtf16(c.name), c.matchCase), c.matches)
        << c.pattern << " / " << c.name << (c.matchCase ? " (Match Case)" : "");
}

namespace {

// Every hit of a search and its continuations, forward.
std::vector<std::string> AllHits(const FoundEntryStore& store, FileFind& find) {
  std::vector<std::string> hits;
  FoundEntry hit;
  while (find.SearchWalk(store, 0, hit)) hits.push_back(Name(hit));
  return hits;
}

FileFind Find(const char* text, int matchCase = 0) {
  FileFind f;
  f.m_strText = Utf8ToUtf16(text);
  f.m_bFindMatchCase = matchCase;
  f.SplitPatterns();
  return f;
}

}  // namespace

TEST(FileFind, CasesSelectTheirEntriesInListOrder) {
  FoundEntryStore store;
  BuildFixture(store);
  FileFind atLeast = Find("*");
  atLeast.m_bSizeTest = 1;
  atLeast.m_nSizeLimitBytes = KilobytesToBytes(u"1024");
  FileFind atMost = Find("*.iso;*.bin");
  atMost.m_bSizeTest = 1;
  atMost.m_strSizeRelation = std::u16string(kSizeAtMost);
  atMost.m_nSizeLimitBytes = 10239;
  struct Case {
    const char* what;
    FileFind find;
    std::vector<std::string> hits;
  } cases[] = {
      {"a plain word", Find("report"), {"REPORT_final.doc"}},
      {"two patterns with Match Case", Find("*.txt;*.doc", 1),
       {"a.txt", "REPORT_final.doc", "c.doc", "rep.txt", "rep.doc", "r1.txt", "r2.txt"}},
      {"four letters and ?", Find("data?.bin"), {"data1.bin"}},
      {"three letters and an extension", Find("rep.doc"), {"REPORT_final.doc", "rep.doc"}},
      {"size at least 1024 KB, never the root", atLeast, {"big.img"}},
      {"size at most", atMost, {"data1.bin", "data12.bin", "s1.iso"}},
      {"a trailing ; adds no empty pattern", Find("zzz;"), {}},
      {"a plain word or *.txt", Find("zzz;*.txt"), {"a.txt", "B.TXT", "rep.txt", "r1.txt", "r2.txt"}},
  };
  for (Case& c : cases) EXPECT_EQ(AllHits(store, c.find), c.hits) << c.what;

  // An empty pattern between two ';' matches every entry: the root first.
  FileFind empty = Find("zzz;;");
  FoundEntry hit;
  ASSERT_TRUE(empty.SearchWalk(store, 0, hit));
  EXPECT_EQ(Name(hit), "DISC");
  EXPECT_EQ(AllHits(store, empty).size(), store.EntryCount() - 1);
}

TEST(FileFind, ShiftF3WalksBackTowardTheHead) {
  FoundEntryStore store;
  BuildFixture(store);
  FileFind find = Find("*.txt");
  FoundEntry hit;
  std::vector<std::string> walk;
  for (int direction : {0, 0, 0, 1, 1, 1}) {
    walk.push_back(find.SearchWalk(store, direction, hit) ? Name(hit) : "-");
  }
  EXPECT_EQ(walk, (std::vector<std::string>{"a.txt", "B.TXT", "rep.txt", "B.TXT", "a.txt", "-"}));
}

TEST(FileFind, ThePositionOutlivesAnExchangeOfTheList) {
  FoundEntryStore session;
  BuildFixture(session);
  FileFind find = Find("*.txt");
  FoundEntry hit;
  ASSERT_TRUE(find.SearchWalk(session, 0, hit));
  EXPECT_EQ(Name(hit), "a.txt");

  // A mask exchanges the list: a.txt now stands elsewhere; the find goes on after it there.
  FoundEntryStore kept;
  MaskedView::StartMaskRoot(kept);
  session.SwapEntries(kept);
  const MaskCriteria criteria = Criteria("*.txt");
  MaskedView view(kept, criteria);
  ASSERT_TRUE(view.Run([] { return false; }));
  session.SwapEntries(view.Store());
  ASSERT_TRUE(find.SearchWalk(session, 0, hit));
  EXPECT_EQ(Name(hit), "B.TXT");
  ASSERT_TRUE(find.SearchWalk(session, 0, hit));
  EXPECT_EQ(Name(hit), "rep.txt");

  // The list is freed and started anew without that entry: the walk starts at the head.
  FoundEntryStore other;
  fixture::StoreShape shape;
  shape.folders = 1;
  shape.filesPerFolder = 2;
  shape.fileName = [](int, int k) { return k == 0 ? std::u16string(u"rep.txt") : std::u16string(u"x.txt"); };
  fixture::BuildStore(other, shape);
  session.SwapEntries(other);
  ASSERT_TRUE(find.SearchWalk(session, 0, hit));
  EXPECT_EQ(Name(hit), "x.txt");  // after the entry named as the last find, from the head
}
