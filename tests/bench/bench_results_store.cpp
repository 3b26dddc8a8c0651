// The results store at scale: 1,000,000 entries in 100,000 folders added from a worker thread,
// a check-box click on the session node, and the allocator bytes per entry.
// Targets: adds under 3 s, the click under 100 ms, under 250 bytes per entry plus its name.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/StoreBuilder.h"
#include "results/FoundEntryStore.h"

namespace {

constexpr int kFolders = 100000;
constexpr int kFilesPerFolder = 9;

size_t HeapInUse() { return mallinfo2().uordblks; }

std::u16string NameOf(const char* prefix, int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%07d.dat", prefix, n);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

class CountingView : public ResultsTreeView {
 public:
  void ItemsPublished() override { ++calls; }
  void ChecksChanged() override {}
  void TreeCompleted() override {}
  int calls = 0;
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  // What the names alone cost, to tell them apart from the store's own bytes.
  size_t nameBytes = 0;
  {
    const size_t before = HeapInUse();
    std::vector<std::u16string> names;
    names.reserve(kFolders * (1 + kFilesPerFolder));
    const size_t reserved = HeapInUse();
    for (int f = 0; f < kFolders; ++f) {
      names.push_back(NameOf("dir", f));
      for (int k = 0; k < kFilesPerFolder; ++k) names.push_back(NameOf("file", f * 10 + k));
    }
    nameBytes = HeapInUse() - reserved;
    (void)before;
  }

  const size_t heapBefore = HeapInUse();
  auto* store = new FoundEntryStore;
  CountingView view;
  store->SetView(&view);

  const auto addStart = std::chrono::steady_clock::now();
  std::thread worker([store] {
    fixture::StoreShape shape;
    shape.rootName = u"BENCH";
    shape.folders = kFolders;
    shape.filesPerFolder = kFilesPerFolder;
    shape.topFolders = 10;  // ten folders under the volume, the rest one level below one of them
    fixture::BuildStore(*store, shape);
  });
  worker.join();
  const double addSeconds = Seconds(std::chrono::steady_clock::now() - addStart);
  const size_t entries = store->EntryCount();
  const size_t heapAfter = HeapInUse();

  const auto clickStart = std::chrono::steady_clock::now();
  store->ClickCheckBox(1, FoundEntryStore::kNoItem);  // item 1: the session node
  const double clickSeconds = Seconds(std::chrono::steady_clock::now() - clickStart);
  int folders = 0, files = 0;
  const uint64_t bytes = store->CountChecked(folders, files);

  const double perEntry = static_cast<double>(heapAfter - heapBefore) / entries;
  const double perEntryWithoutName =
      static_cast<double>(heapAfter - heapBefore - nameBytes) / entries;
  std::printf("entries added:            %zu (%d folders marked, %d files, %llu bytes)\n", entries,
              folders, files, static_cast<unsigned long long>(bytes));
  std::printf("publications to the view: %d\n", view.calls);
  std::printf("add from a worker:        %.3f s   (target < 3 s)\n", addSeconds);
  std::printf("check click on a session: %.1f ms  (target < 100 ms)\n", clickSeconds * 1000);
  std::printf("heap per entry:           %.1f bytes, of which names %.1f\n", perEntry,
              static_cast<double>(nameBytes) / entries);
  std::printf("heap per entry, no name:  %.1f bytes (target < 250)\n", perEntryWithoutName);
  delete store;
  return 0;
}
