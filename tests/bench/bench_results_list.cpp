// The results list at scale: a folder of 100,000 files shown (one model reset) and sorted once by
// each of the six columns, offscreen. Target: under 1 s for the reset and the six sorts together.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/AppState.h"
#include "results/CFileFolderTree.h"
#include "results/CFileListCtrl.h"
#include "results/IconKeys.h"

namespace {

constexpr int kFiles = 100000;
const char* const kExtensions[] = {".jpg", ".doc", ".txt", ".zip", ".mp3", ".c", ".xls", ".bin", ""};

std::u16string NameOf(int n) {
  char buf[48];
  // Names in an order unrelated to their ids, of mixed case and extension.
  const unsigned scrambled = static_cast<unsigned>(n) * 2654435761u;
  std::snprintf(buf, sizeof buf, "%s%08x%s", (n & 1) ? "File_" : "file_", scrambled, kExtensions[n % 9]);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

double Ms(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  FillIconNameTable(GetAppState().m_astrIconNames);
  GetAppState().m_session.m_bHasResults = 1;

  CFileFolderTree tree;
  CFileListCtrl list;
  list.SetTree(&tree);
  list.resize(800, 600);
  list.show();
  FoundEntryStore& store = tree.Store();
  store.SetVolumeName(u"BENCH");
  store.StartRoot();
  FoundEntry node;
  node.attributes = ATTR_DIRECTORY;
  store.AddNode(u"", node, NODE_SESSION, 1);
  store.AddNode(u"", node, NODE_TRACK, 1);
  store.AddNode(u"ISO9660", node, NODE_FILESYSTEM, 0);
  for (int i = 0; i < kFiles; ++i) {
    FoundEntry e;
    e.id = kFirstEntryId + i;
    e.parentId = 201;
    e.attributes = (i % 50 == 0) ? ATTR_DIRECTORY : ATTR_FILE;
    e.size = (static_cast<uint64_t>(i) * 7919u) % 6000000000ull;
    e.startLba = (static_cast<uint64_t>(i) * 104729u) % 2000000u;
    e.modifiedTime = static_cast<uint32_t>((i % 24) * 10000 + (i % 60) * 100 + (i * 7) % 60);
    e.modifiedDate = static_cast<uint32_t>(((i % 28) + 1) * 1000000 + ((i % 12) + 1) * 10000 + 1990 + i % 30);
    e.deleted = (i % 13 == 0);
    e.storageKind = static_cast<uint8_t>(i % 17 == 0 ? 1 : 0);
    store.AddEntry(e, NameOf(i));
  }
  store.CompleteTree();
  app.processEvents();

  const auto start = std::chrono::steady_clock::now();
  list.ShowFolder(201);
  app.processEvents();
  const double resetMs = Ms(start);
  double sortMs[6];
  for (int column = 0; column < 6; ++column) {
    const auto t = std::chrono::steady_clock::now();
    list.OnHeaderClick(column);
    app.processEvents();
    sortMs[column] = Ms(t);
  }
  const double totalMs = Ms(start);
  std::printf("results list: %d rows\n", list.Model().rowCount());
  std::printf("  model reset (ShowFolder): %.1f ms\n", resetMs);
  const char* names[6] = {"Name", "Type", "Size", "LBA", "Modified Date", "File ID"};
  for (int c = 0; c < 6; ++c) std::printf("  sort by %-14s %.1f ms\n", names[c], sortMs[c]);
  std::printf("  total: %.1f ms (target under 1000 ms)\n", totalMs);
  return list.Model().rowCount() == kFiles ? 0 : 1;
}
