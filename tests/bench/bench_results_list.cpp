// The results list at scale, offscreen:
// - a folder of 100,000 files shown (one model reset) and sorted once by each of the six
//   columns. Target: under 1 s for the reset and the six sorts together;
// - the same folder marked in the recovery console and saved by the save progress dialog while
//   the list shows it: the seconds the saving thread takes, and the seconds the window then
//   needs to catch up with the unmarked rows before the dialog ends (each saved file unmarks its
//   row through the console).
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/AppState.h"
#include "app/CRecoveryConsole.h"
#include "disc/ScanContext.h"
#include "disc/SectorSource.h"
#include "fixtures/BenchSupport.h"
#include "fixtures/Files.h"
#include "fixtures/OwnImage.h"
#include "results/CFileFolderTree.h"
#include "results/CFileListCtrl.h"
#include "results/IconKeys.h"
#include "save/CSaveProcess.h"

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

// The save progress dialog, noting when the saving thread reports its end.
class TimedSaveProcess : public CSaveProcess {
 public:
  using CSaveProcess::CSaveProcess;
  std::chrono::steady_clock::time_point finished;
  void Finished(const SaveOutcome& outcome) override {
    finished = std::chrono::steady_clock::now();
    CSaveProcess::Finished(outcome);
  }
};

// 100,000 files of 16 bytes in one folder of the application's session, over a small image,
// marked and saved from the console while its list shows the folder. Returns false when not
// every file was saved and unmarked.
bool SaveWhileShown() {
  const std::string dir = fixture::BenchFolder() + "/bench-results-list-save";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  fixture::WriteFileBytes(dir + "/plain.img", fixture::PatternBytes(16 * 2048, 7));
  ScanSession& session = GetAppState().m_session;
  DriveInfo* drive = fixture::SelectOnlyDrive(session, fixture::DataDiscDrive(16, MEDIA_DVD));
  MakeScanContext(session, nullptr, nullptr, true);
  session.source = std::make_unique<ImageSectorSource>(dir + "/plain.img", drive);

  FoundEntryStore& store = session.store;
  store.SetVolumeName(u"BENCH");
  store.StartRoot();
  FoundEntry folder;
  folder.id = kFirstEntryId;
  folder.attributes = ATTR_DIRECTORY;
  store.AddEntry(folder, u"docs");
  for (int i = 0; i < kFiles; ++i) {
    FoundEntry e;
    e.id = kFirstEntryId + 1 + i;
    e.parentId = kFirstEntryId;
    e.attributes = ATTR_FILE;
    e.startLba = 3;
    e.size = 16;
    store.AddEntry(e, NameOf(i));
  }
  store.CompleteTree();
  session.m_pScanContext->folderCount = 1;
  session.m_pScanContext->fileCount = kFiles;
  session.m_pScanContext->totalBytes = uint64_t{16} * kFiles;
  session.m_bHasResults = 1;

  CRecoveryConsole console;
  console.m_bFirstTickDone = 1;  // no scan: the store is made here
  console.show();
  QApplication::processEvents();
  console.m_list->ShowFolder(kFirstEntryId);
  console.OnSelectAll();
  QApplication::processEvents();

  GetAppState().m_saveRequest = SaveRequest{};
  GetAppState().m_saveRequest.accepted = 1;
  GetAppState().m_saveRequest.destinationPath = dir + "/out";
  const auto start = std::chrono::steady_clock::now();
  TimedSaveProcess dlg(&console, session, SAVE_RECOVER, &console);
  dlg.DoModal();  // ends once the window has taken every report before the end
  const auto ended = std::chrono::steady_clock::now();
  const double workerS = std::chrono::duration<double>(dlg.finished - start).count();
  const double catchUpS = std::chrono::duration<double>(ended - dlg.finished).count();

  int stillChecked = 0;
  for (int r = 0; r < console.m_list->Model().rowCount(); ++r)
    if (console.m_list->Model().RowAt(r).state == CHECK_CHECKED) ++stillChecked;
  size_t saved = 0;
  for (auto it = std::filesystem::directory_iterator(dir + "/out/docs"); it != std::filesystem::directory_iterator(); ++it)
    ++saved;
  std::printf("saving %d files while the list shows them:\n", kFiles);
  std::printf("  saving thread: %.2f s\n", workerS);
  std::printf("  window catch-up after the saving thread ended: %.2f s\n", catchUpS);
  std::printf("  files saved %zu, rows still marked %d\n", saved, stillChecked);
  console.CloseViews();
  ReleaseScan(session);
  std::filesystem::remove_all(dir);
  return saved == static_cast<size_t>(kFiles) && stillChecked == 0;
}

}  // namespace

// Shown and sorted; false when not every row was shown.
bool ShowAndSort(QApplication& app) {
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
  return list.Model().rowCount() == kFiles;
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  FillIconNameTable(GetAppState().m_astrIconNames);
  const bool shown = ShowAndSort(app);
  return shown && SaveWhileShown() ? 0 : 1;
}
