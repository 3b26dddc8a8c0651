// UDF scan speed: a genisoimage -quiet -udf image (an ISO 9660 / UDF bridge) of 100,000 files in
// 10,000 folders, the tree bench_scan lists, scanned by `bench_scan IMAGE` (the image identified
// as an emulated drive and scanned by the scan worker: both its trees, ISO 9660 and UDF) beside
// `7z l -tudf IMAGE` listing its UDF tree; best of three each after a warm-up. The figure of
// bench_scan is the "seconds S" of its last line. Target: S at most the time 7z takes.
//
// Run by hand: build/bin/bench_udf_scan (the image is made once under $QUILLON_TEST_TMP, else
// the build tree's test-tmp; bench_scan is taken from beside this program).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/BenchSupport.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/UdfImage.h"

namespace fs = std::filesystem;

namespace {

// The folders d0 to d99 of 100 folders each, every one holding ten small text files.
void MakeFolders(const std::string& root) {
  for (int folder = 0; folder < 10000; ++folder) {
    const fs::path path = fs::path(root) / ("d" + std::to_string(folder / 100)) / ("f" + std::to_string(folder));
    fs::create_directories(path);
    for (int file = 0; file < 10; ++file)
      std::ofstream(path / ("file" + std::to_string(file) + ".txt")) << folder << ' ' << file;
  }
}

// The seconds of bench_scan's last line, or a negative number when it failed.
double ListingSeconds(const std::string& benchScan, const std::string& image, std::string* last) {
  const fixture::ToolResult r = fixture::RunTool({benchScan, image});
  if (r.exitCode != 0) return -1;
  const size_t end = r.output.find_last_not_of('\n');
  const size_t begin = r.output.rfind('\n', end);
  *last = r.output.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? 0 : end - begin);
  const size_t at = last->rfind("seconds ");
  return at == std::string::npos ? -1 : std::stod(last->substr(at + 8));
}

}  // namespace

int main(int, char** argv) {
  const std::string folder = fixture::BenchFolder() + "/bench-udf-scan";
  const std::string image = folder + "/many-files-udf.iso";
  if (!fs::exists(image)) {
    std::printf("making %s ...\n", image.c_str());
    std::fflush(stdout);
    const std::string tree = folder + "/tree";
    fs::remove_all(tree);
    MakeFolders(tree);
    fixture::MakeUdfBridge(tree, image);
    fs::remove_all(tree);
  }
  const std::string benchScan = (fs::canonical("/proc/self/exe").parent_path() / "bench_scan").string();
  if (!fs::exists(benchScan)) {
    std::fprintf(stderr, "%s: bench_scan is not built beside it\n", argv[0]);
    return 1;
  }
  std::string last;
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 4; ++round) {  // the first is the warm-up
    const double s = ListingSeconds(benchScan, image, &last);
    if (s < 0) {
      std::fprintf(stderr, "bench_scan failed on %s\n", image.c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const fixture::ToolResult z = fixture::RunTool({"7z", "l", "-tudf", image});
    const double t = fixture::SecondsSince(start);
    if (z.exitCode != 0) {
      std::fprintf(stderr, "7z failed: %s\n", z.output.c_str());
      return 1;
    }
    if (round == 0) continue;
    ours = std::min(ours, s);
    theirs = std::min(theirs, t);
  }
  std::printf("image %s (%llu MB)\n", image.c_str(), static_cast<unsigned long long>(fs::file_size(image) >> 20));
  std::printf("bench_scan IMAGE: %s\n", last.c_str());
  std::printf("bench_scan IMAGE (identification, ISO 9660 and UDF trees): seconds %.3f\n", ours);
  std::printf("7z l -tudf IMAGE:                                          seconds %.3f\n", theirs);
  std::printf("ratio bench_scan / 7z %.2f (target <= 1.00)\n", ours / theirs);
  return 0;
}
