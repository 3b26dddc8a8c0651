// The file mask and the find over a store of 1,000,000 entries (100,000 folders of 9 files, the
// files named in turn .txt, .jpg and .dat):
//   - the mask "*.txt" (a third of the files pass) and the mask "*.*" (every file passes), each
//     built aside and swapped in, then taken off again (the full list swapped back, unchecked
//     and counted);
//   - a find whose only hit is the last entry, and a find that finds nothing (both walk the whole
//     list), and a plain-word find that the last entry's name contains.
// Target: each mask and each find under 1 s.
#include <cstdio>
#include <string>

#include "fixtures/BenchSupport.h"
#include "fixtures/StoreBuilder.h"
#include "results/FileFind.h"
#include "results/FileMask.h"
#include "results/FoundEntryStore.h"

namespace {

constexpr int kFolders = 100000;
constexpr int kFilesPerFolder = 9;

std::u16string FileName(int folder, int file) {
  static const char* const kExtensions[3] = {"txt", "jpg", "dat"};
  char buf[48];
  std::snprintf(buf, sizeof buf, "file%07d.%s", folder * 10 + file, kExtensions[file % 3]);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

void BuildFull(FoundEntryStore& store) {
  fixture::StoreShape shape;
  shape.rootName = u"BENCH";
  shape.folders = kFolders;
  shape.filesPerFolder = kFilesPerFolder;
  shape.fileName = FileName;
  fixture::BuildStore(store, shape);
}

// Applies a mask and takes it off again; prints both figures.
void MaskAndUnmask(FoundEntryStore& session, const char* text) {
  MaskCriteria criteria;
  const std::string t(text);
  criteria.m_maskPatterns = SplitMaskPatterns(std::u16string(t.begin(), t.end()));

  auto start = std::chrono::steady_clock::now();
  FoundEntryStore kept;  // the full list, set aside while the mask is applied
  MaskedView::StartMaskRoot(kept);
  session.SwapEntries(kept);
  MaskedView view(kept, criteria);
  view.Run([] { return false; });
  session.SwapEntries(view.Store());
  const double maskSeconds = fixture::SecondsSince(start);
  const size_t shown = session.EntryCount();

  start = std::chrono::steady_clock::now();
  session.SwapEntries(kept);
  UncheckRestoredEntries(session);
  const ScanTotals totals = CountRestoredTotals(session);
  const double unmaskSeconds = fixture::SecondsSince(start);
  std::printf("mask \"%s\": %zu of %zu entries shown in %.3f s; unmask %.3f s (%d entries counted)\n", text,
              shown, session.EntryCount(), maskSeconds, unmaskSeconds, totals.entryCount);
}

void Find(const FoundEntryStore& store, const char* text) {
  FileFind find;
  const std::string t(text);
  find.m_strText = std::u16string(t.begin(), t.end());
  find.SplitPatterns();
  FoundEntry hit;
  const auto start = std::chrono::steady_clock::now();
  const bool found = find.SearchWalk(store, 0, hit);
  const double seconds = fixture::SecondsSince(start);
  std::printf("find \"%s\": %s in %.3f s\n", text,
              found ? ("hit id " + std::to_string(hit.id)).c_str() : "no hit", seconds);
}

}  // namespace

int main() {
  FoundEntryStore session;
  BuildFull(session);
  std::printf("store: %zu entries\n", session.EntryCount());
  MaskAndUnmask(session, "*.txt");
  MaskAndUnmask(session, "*.*");
  Find(session, "file0999998.dat");
  Find(session, "nothing.none");
  Find(session, "0999998");
  return 0;
}
