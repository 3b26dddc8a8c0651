// Recovery speed: an ISO image of real files scanned and saved back to a folder by the saving
// engine, beside `7z x` extracting the same image, run side by side on a warm page cache.
// Target: at most 1.2 times the time of 7z.
//
// Run by hand:
//   build/bin/bench_save                 makes (once) an image of /usr/include and /usr/share/doc
//                                        in $QUILLON_TEST_TMP (else the build tree's test-tmp),
//                                        saves its Rock Ridge tree and extracts it with 7z
//   build/bin/bench_save FILE DEST       scans the ISO image FILE, marks everything and saves it
//                                        to DEST (existing files overwritten), printing the lines
//                                        it logged and last "files N bytes B seconds S"
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fixtures/BenchSupport.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "results/FoundEntryStore.h"
#include "save/SavingThread.h"
#include "scan/FileSystemScan.h"

namespace fs = std::filesystem;

namespace {

struct PrintingSink : SaveSink {
  bool print = false;
  std::vector<std::string> lines;
  void AddLogLine(const std::string& text, bool) override {
    if (print) lines.push_back(text);
  }
};

// Reads the whole file once, so that both contenders find it in the page cache.
void Warm(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buf(1 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

// The image as a DVD image file: its volume descriptors, then the file-system scan into the
// session's store.
bool Scan(const std::string& image, ScanSession& scan) {
  std::error_code ec;
  const uint64_t size = fs::file_size(image, ec);
  if (ec || size < 17 * 2048) return false;
  const uint32_t sectors = static_cast<uint32_t>(size / 2048);
  auto list = std::make_unique<DriveList>();
  InitDriveList(*list);
  scan.SetDriveList(std::move(list));
  scan.m_pDriveList->drives.push_back(fixture::DataDiscDrive(sectors, MEDIA_DVD));
  DriveInfo& drive = scan.m_pDriveList->drives.back();
  drive.sizeSectors = sectors;
  SetText(drive.imagePath, image);
  scan.m_pDriveList->selectedDrive = &drive;
  SessionInfo& session = drive.sessionList[0];
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t d[2048];
  for (uint32_t lba = 16; lba < 64 && ::pread(fd, d, sizeof d, off_t{lba} * 2048) == 2048; ++lba) {
    if (std::memcmp(d + 1, "CD001", 5) != 0 || d[0] == 255) break;
    if (d[0] == 1 && session.pvdCount < 8) session.pvdLbas[session.pvdCount++] = lba;
    if (d[0] == 2 && session.svdCount < 8) session.svdLbas[session.svdCount++] = lba;
  }
  ::close(fd);
  session.hasIso9660 = session.pvdCount > 0;
  scan.m_nScanKind = SCAN_FILESYSTEM;
  ScanDiscFileSystems(MakeScanContext(scan, nullptr, nullptr, true));
  return scan.store.EntryCount() > 1;
}

struct Result {
  uint64_t files = 0, bytes = 0;
  double seconds = 0;
};

Result Save(ScanSession& scan, const std::string& dest, PrintingSink& sink) {
  FixedSavePrompter prompter;
  prompter.fileExistAnswer = FileExistAnswers::OVERWRITE_ALL;
  SaveEnvironment env{&scan, &sink, &prompter, nullptr};
  const auto start = std::chrono::steady_clock::now();
  auto saver = StartSavingCheckedFiles(env, dest, DESTINATION_LOCAL, nullptr);
  Result r;
  r.seconds = fixture::SecondsSince(start);
  r.files = saver->Totals().filesSaved;
  r.bytes = saver->Totals().bytesWritten;
  return r;
}

int SaveGiven(const std::string& image, const std::string& dest) {
  ScanSession scan;
  FoundEntryStore& store = scan.store;
  if (!Scan(image, scan)) {
    std::fprintf(stderr, "no file system found in %s\n", image.c_str());
    return 1;
  }
  store.SetSubtreeCheck(0, CHECK_CHECKED);
  store.RecountSelection();
  PrintingSink sink;
  sink.print = true;
  const Result r = Save(scan, dest, sink);
  for (const std::string& line : sink.lines) std::printf("%s\n", line.c_str());
  std::printf("files %llu bytes %llu seconds %.3f\n", static_cast<unsigned long long>(r.files),
              static_cast<unsigned long long>(r.bytes), r.seconds);
  return 0;
}

int Compare() {
  const std::string folder = fixture::BenchFolder() + "/bench-save";
  fs::create_directories(folder);
  const std::string image = folder + "/real-files.iso";
  if (!fs::exists(image)) {
    std::printf("making %s ...\n", image.c_str());
    fixture::RunToolOrThrow({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", image, "-graft-points",
                             "include=/usr/include", "doc=/usr/share/doc"});
  }
  Warm(image);

  ScanSession scan;
  FoundEntryStore& store = scan.store;
  if (!Scan(image, scan)) return 1;
  // The tree 7z extracts: Rock Ridge names (the other trees hold the same files again).
  uint32_t item = FoundEntryStore::kNoItem;
  for (size_t i = 0; i < store.EntryCount(); ++i) {
    FoundEntry e;
    store.GetEntry(i, e);
    if (e.id > kFileSystemIdBase && e.id <= kLastFileSystemId && e.fileSystemKind == FS_ROCK_RIDGE)
      item = e.viewIndex - 1;
  }
  if (item == FoundEntryStore::kNoItem) return 1;

  const std::string ours = folder + "/out-quillon", theirs = folder + "/out-7z";
  double best7z = 1e9, bestOurs = 1e9;
  Result r;
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(ours);
    fs::remove_all(theirs);
    store.SetSubtreeCheck(0, CHECK_UNCHECKED);
    store.SetSubtreeCheck(item, CHECK_CHECKED);
    store.PropagateCheckUp(item, CHECK_CHECKED);
    store.RecountSelection();
    PrintingSink sink;
    r = Save(scan, ours, sink);
    bestOurs = std::min(bestOurs, r.seconds);

    const auto start = std::chrono::steady_clock::now();
    const fixture::ToolResult z = fixture::RunTool({"7z", "x", "-y", "-bd", "-o" + theirs, image});
    if (z.exitCode != 0) {
      std::fprintf(stderr, "7z failed: %s\n", z.output.c_str());
      return 1;
    }
    best7z = std::min(best7z, fixture::SecondsSince(start));
  }
  std::printf("image %s (%llu MB)\n", image.c_str(), static_cast<unsigned long long>(fs::file_size(image) >> 20));
  std::printf("quillon save: files %llu bytes %llu seconds %.3f\n", static_cast<unsigned long long>(r.files),
              static_cast<unsigned long long>(r.bytes), bestOurs);
  std::printf("7z x:         seconds %.3f\n", best7z);
  std::printf("ratio %.2f (target <= 1.20)\n", bestOurs / best7z);
  fs::remove_all(ours);
  fs::remove_all(theirs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3) return SaveGiven(argv[1], argv[2]);
  return Compare();
}
