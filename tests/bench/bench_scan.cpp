// Scan speed: an image of 100,000 files in 10,000 folders made with xorriso, identified as an
// emulated drive and scanned (all its trees) into the results store, beside `7z l` listing the
// same image; best of three each after a warm-up. Target: the scan of the image file takes at
// most as long as 7z. The scan through the emulated drive is printed beside it. The time taken is
// that of the file-system scan itself (identification and freeing the results are not counted).
//
// Run by hand: build/bin/bench_scan (the image is made once under $QUILLON_TEST_TMP, else the
// build tree's test-tmp).
//
// build/bin/bench_scan FILE: FILE (a plain ISO, a raw CD image or the program's own disc image)
// becomes the only emulated drive, is identified as a user's disc would be and scanned by the
// scan worker; one line per found entry, kind<TAB>path<TAB>size<TAB>startLba<TAB>fileSystemKind
// (kind "folder", "file" or "track"; the path from the root, names joined by "/"), and last
// "entries N files F folders D seconds S", S the time of the identification and the scan.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/ScanSink.h"
#include "fixtures/BenchSupport.h"
#include "fixtures/IsoBuilder.h"
#include "results/FoundEntryStore.h"
#include "scan/FileSystemScan.h"
#include "scan/ScanThread.h"

namespace fs = std::filesystem;

namespace {

// 10,000 folders of 10 small files each.
void MakeTree(const std::string& root) {
  for (int d = 0; d < 10000; ++d) {
    const std::string dir = root + "/d" + std::to_string(d / 100) + "/f" + std::to_string(d);
    fs::create_directories(dir);
    for (int f = 0; f < 10; ++f) std::ofstream(dir + "/file" + std::to_string(f) + ".txt") << d << ' ' << f;
  }
}

// Identifies the image as the only (emulated) drive and scans its file systems, either from that
// drive (READ commands through the emulated drive) or, with `asImage`, from the image file as an
// image of a DVD with the same records (the road of a disc image chosen on the Resume tab); the
// entries found.
size_t Scan(const std::string& image, bool asImage, double* seconds) {
  setenv("QUILLON_EMULATED_DRIVES", image.c_str(), 1);
  ScanSession session;
  session.m_pDriveList = std::make_unique<DriveList>();
  InitDriveList(*session.m_pDriveList);
  EnumerateOpticalDrives(*session.m_pDriveList, "/nonexistent-sys", "/nonexistent-dev");
  if (session.m_pDriveList->drives.empty()) return 0;
  DriveInfo& drive = session.m_pDriveList->drives.front();
  session.m_pDriveList->selectedDrive = &drive;
  session.m_nScanKind = SCAN_FILESYSTEM;
  if (asImage) {
    drive.mediaClass = MEDIA_DVD;
    SetText(drive.imagePath, std::string_view(image));
  } else {
    session.m_hSource = OpenDriveDevice(drive);
  }
  // The source follows the choice: the image file of the drive record, or the open drive.
  ScanContext& context = MakeScanContext(session, nullptr, nullptr, asImage);
  const auto start = std::chrono::steady_clock::now();
  ScanDiscFileSystems(context);
  *seconds = fixture::SecondsSince(start);
  const size_t n = session.store.EntryCount();
  ReleaseScan(session);
  return n;
}

// Identifies FILE as the only emulated drive and scans it as the scan button would; prints the
// entries found.
int ListImage(const std::string& file) {
  setenv("QUILLON_EMULATED_DRIVES", file.c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  ScanSession session;
  session.m_pDriveList = std::make_unique<DriveList>();
  InitDriveList(*session.m_pDriveList);
  EnumerateOpticalDrives(*session.m_pDriveList, "/nonexistent-sys", "/nonexistent-dev");
  if (session.m_pDriveList->drives.empty()) {
    std::fprintf(stderr, "%s: not a disc image this program can open\n", file.c_str());
    return 1;
  }
  DriveInfo& drive = session.m_pDriveList->drives.front();
  session.m_pDriveList->selectedDrive = &drive;
  session.m_nScanKind = SCAN_FILESYSTEM;
  session.m_hSource = OpenDriveDevice(drive);
  NullScanSink sink;
  NullScanPrompter prompter;
  ScanThreadProc(session, sink, prompter);
  const double seconds = fixture::SecondsSince(start);

  const FoundEntryStore& store = session.store;
  std::vector<FoundEntry> entries(store.EntryCount());
  std::unordered_map<int64_t, size_t> indexOfId;
  for (size_t i = 0; i < entries.size(); ++i)
    if (store.GetEntry(i, entries[i])) indexOfId.emplace(entries[i].id, i);
  // The path of an entry: its parents' names from below the root down, joined by "/".
  auto pathOf = [&](const FoundEntry& e) {
    std::vector<const FoundEntry*> chain;
    for (const FoundEntry* at = &e; at && at->parentId >= 0;) {
      chain.push_back(at);
      const auto parent = indexOfId.find(at->parentId);
      at = parent == indexOfId.end() || chain.size() > entries.size() ? nullptr : &entries[parent->second];
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (!path.empty()) path += '/';
      path += Utf16ToUtf8((*it)->name);
    }
    return path;
  };
  size_t files = 0, folders = 0, listed = 0;
  for (const FoundEntry& e : entries) {
    if (e.parentId < 0) continue;  // the root
    const char* kind = e.IsDirectory() ? "folder" : e.IsMediaTrack() ? "track" : "file";
    if (e.IsDirectory()) ++folders;
    else if (!e.IsMediaTrack()) ++files;
    ++listed;
    std::printf("%s\t%s\t%llu\t%llu\t%u\n", kind, pathOf(e).c_str(), static_cast<unsigned long long>(e.size),
                static_cast<unsigned long long>(e.startLba), unsigned{e.fileSystemKind});
  }
  std::printf("entries %zu files %zu folders %zu seconds %.3f\n", listed, files, folders, seconds);
  ReleaseScan(session);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return ListImage(argv[1]);
  if (argc > 2) {
    std::fprintf(stderr, "usage: bench_scan [FILE]\n");
    return 2;
  }
  const std::string folder = fixture::BenchFolder() + "/bench-scan";
  const std::string image = folder + "/many-files.iso";
  if (!fs::exists(image)) {
    std::printf("making %s ...\n", image.c_str());
    const std::string tree = folder + "/tree";
    fs::remove_all(tree);
    MakeTree(tree);
    fixture::RunToolOrThrow({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", image, tree});
    fs::remove_all(tree);
  }
  double t = 0;
  Scan(image, true, &t);  // warm-up (page cache)
  double ours = 1e9, viaDrive = 1e9, theirs = 1e9;
  size_t entries = 0;
  for (int round = 0; round < 3; ++round) {
    entries = Scan(image, true, &t);
    ours = std::min(ours, t);
    Scan(image, false, &t);
    viaDrive = std::min(viaDrive, t);
    const auto start = std::chrono::steady_clock::now();
    const fixture::ToolResult z = fixture::RunTool({"7z", "l", image});
    if (z.exitCode != 0) {
      std::fprintf(stderr, "7z failed: %s\n", z.output.c_str());
      return 1;
    }
    theirs = std::min(theirs, fixture::SecondsSince(start));
  }
  std::printf("image %s (%llu MB), %zu entries found\n", image.c_str(),
              static_cast<unsigned long long>(fs::file_size(image) >> 20), entries);
  std::printf("quillon scan of the image file:       seconds %.3f\n", ours);
  std::printf("quillon scan through the emulated drive: seconds %.3f\n", viaDrive);
  std::printf("7z l:                                    seconds %.3f\n", theirs);
  std::printf("ratio image / 7z %.2f (target <= 1.00), emulated drive / 7z %.2f\n", ours / theirs,
              viaDrive / theirs);
  return entries > 1 ? 0 : 1;
}
