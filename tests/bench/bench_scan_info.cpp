// Scan information at scale: the results of a scan of 1,000,000 entries (100,000 folders of 9
// files, from the store builder) saved to a scan-information file and resumed from it through
// the scan worker, the drive found again as a resume finds it.
// Target: the save and the load each under 5 s.
//
// Run by hand: build/bin/bench_scan_info [FOLDER]  (the file goes to FOLDER, else
// $QUILLON_TEST_TMP or the build tree's test-tmp)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fixtures/BenchSupport.h"
#include "fixtures/Files.h"
#include "fixtures/OwnImage.h"
#include "fixtures/StoreBuilder.h"
#include "platform/EmulatedDrive.h"
#include "results/FoundEntryStore.h"
#include "save/SavingThread.h"
#include "save/ScanInfoFile.h"
#include "scan/ScanThread.h"

namespace {

constexpr int kFolders = 100000;
constexpr int kFilesPerFolder = 9;
constexpr uint32_t kMediumSectors = 2000000;

// A view that counts the store's publications (a million entries must not make a million).
class CountingView : public ResultsTreeView {
 public:
  void ItemsPublished() override { ++calls; }
  void ChecksChanged() override {}
  void TreeCompleted() override {}
  int calls = 0;
};

class QuietLoad : public NullScanSink {
 public:
  void Finished(const ScanFinished& f) override { finished = f; }
  ScanFinished finished;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : fixture::BenchFolder();
  ::mkdir(folder.c_str(), 0755);
  const std::string file = folder + "/bench-scan-info.img";
  const std::string blank = folder + "/bench-scan-info-blank.iso";
  fixture::WriteFileBytes(blank, std::vector<uint8_t>(64 * 2048, 0));

  // The scan: a DVD of 2,000,000 sectors and its results.
  ScanSession scan;
  DriveInfo drive = fixture::DataDiscDrive(kMediumSectors, MEDIA_DVD);
  fixture::SelectOnlyDrive(scan, drive);
  scan.m_nScanKind = SCAN_FILESYSTEM;
  ScanContext& context = MakeScanContext(scan, nullptr, nullptr, false);
  fixture::StoreShape shape;
  shape.folders = kFolders;
  shape.filesPerFolder = kFilesPerFolder;
  fixture::BuildStore(scan.store, shape);
  const size_t entries = scan.store.EntryCount();
  context.entryCount = static_cast<int32_t>(scan.store.EntryCount());
  context.folderCount = 4 + kFolders;
  context.fileCount = kFolders * kFilesPerFolder;
  scan.m_bHasResults = 1;

  SaveSink progress;
  const auto saveStart = std::chrono::steady_clock::now();
  std::string error;
  const ScanInfoWriteResult written = WriteScanInfoFile(scan, file, u"01-Jan-2030", progress, &error);
  const double saveSeconds = fixture::SecondsSince(saveStart);
  if (written != ScanInfoWriteResult::WRITTEN) {
    std::fprintf(stderr, "the file was not written: %s\n", error.c_str());
    return 1;
  }
  ReleaseScan(scan);

  // The resume: the drive found again, the entries added from the worker as the dialog runs it.
  SourceDriveAccess access;
  access.enumerate = [drive](DriveList& list) { list.drives.push_back(drive); };
  access.open = [blank](const DriveList&, const DriveInfo&) -> std::shared_ptr<MmcDevice> {
    return EmulatedDrive::FromImageFile(blank);
  };
  SetSourceDriveAccess(access);
  ScanSession resumed;
  CountingView view;
  resumed.store.SetView(&view);
  resumed.m_strResumePath = file;
  resumed.m_nScanKind = SCAN_RESUME;
  QuietLoad sink;
  const auto loadStart = std::chrono::steady_clock::now();
  ScanThreadProc(resumed, sink, NullPrompter());
  const double loadSeconds = fixture::SecondsSince(loadStart);
  resumed.store.SetView(nullptr);
  if (sink.finished.loadFailed || resumed.store.EntryCount() != entries) {
    std::fprintf(stderr, "the load failed or lost entries: %zu of %zu loaded\n", resumed.store.EntryCount(), entries);
    return 1;
  }

  struct stat st {};
  ::stat(file.c_str(), &st);
  std::printf("entries %zu file %lld bytes\n", resumed.store.EntryCount(), static_cast<long long>(st.st_size));
  std::printf("save %.3f s (target under 5 s)\n", saveSeconds);
  std::printf("load %.3f s (target under 5 s), %d publications to the tree\n", loadSeconds, view.calls);
  ReleaseScan(resumed);
  ::unlink(file.c_str());
  ::unlink(blank.c_str());
  return 0;
}
