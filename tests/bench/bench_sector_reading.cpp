// Throughput of sector reading: a 1 GiB image read start to end in runs of 50 sectors through
// the scan session's ImageSectorSource (and its DriveSectorSource over the emulated drive),
// beside a plain sequential read of the same file. One warm-up read first, then
// the best of three runs of each. Target: at least 0.8 of the plain read.
//
// Run by hand: build/bin/bench_sector_reading [folder]   (default $QUILLON_TEST_TMP, else the
// build tree's test-tmp). The image (not sparse) is kept there for the next run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/BenchSupport.h"
#include "platform/EmulatedDrive.h"

namespace {

constexpr uint64_t kImageBytes = uint64_t{1} << 30;
constexpr uint32_t kRun = 50;

bool MakeImage(const std::string& path) { return fixture::MakeNoiseFile(path, kImageBytes, 0x9E3779B97F4A7C15ull); }

// Best of three, in MB/s (10^6 bytes per second); `bytes` is what one pass delivers.
double BestOf3(uint64_t bytes, const std::function<uint64_t()>& pass, uint64_t& checksum) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    checksum ^= pass();
    const std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
    best = std::max(best, static_cast<double>(bytes) / s.count() / 1e6);
  }
  return best;
}

uint64_t PlainPass(const std::string& path, size_t chunk) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buffer(chunk);
  uint64_t sum = 0, offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n <= 0) break;
    sum += buffer[0];
    offset += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return sum;
}

uint64_t SectorPass(ImageSectorSource& image, uint64_t sectors, SectorMode mode, bool& ok) {
  std::vector<uint8_t> buffer(size_t{kRun} * SectorSlotSize(mode));
  uint64_t sum = 0;
  for (uint64_t lba = 0; lba < sectors; lba += kRun) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kRun, sectors - lba));
    ok &= image.ReadImageSectors(static_cast<uint32_t>(lba), n, buffer.data(), mode, MEDIA_CD);
    sum += buffer[0];
  }
  return sum;
}

uint64_t DrivePass(DriveSectorSource& drive, uint64_t sectors, bool& ok) {
  std::vector<uint8_t> buffer(size_t{kRun} * 2048);
  uint64_t sum = 0;
  for (uint64_t lba = 0; lba < sectors; lba += kRun) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kRun, sectors - lba));
    ok &= drive.ReadSectors(buffer.data(), static_cast<uint32_t>(lba), n, MODE_1, MEDIA_CD);
    sum += buffer[0];
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : fixture::BenchFolder();
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/bench-sector-reading.img";
  if (!MakeImage(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }

  // A scan session of the bench's own; its selected drive stands for the image.
  ScanSession session;
  session.m_pDriveList = std::make_unique<DriveList>();
  InitDriveList(*session.m_pDriveList);
  DriveInfo& drive = session.m_pDriveList->drives.emplace_back();
  session.m_pDriveList->selectedDrive = &drive;
  session.m_nScanKind = SCAN_FILESYSTEM;

  uint64_t checksum = PlainPass(path, 1u << 20);  // warm-up
  const double plain = BestOf3(kImageBytes, [&] { return PlainPass(path, 1u << 20); }, checksum);
  std::printf("plain sequential read (1 MiB reads)            %8.0f MB/s\n", plain);

  bool ok = true;
  ScanContext& context = MakeScanContext(session, nullptr, nullptr, true);
  // The image by its full path (a drive record's imagePath holds at most 259 units).
  auto owned = std::make_unique<ImageSectorSource>(path, &drive);
  ImageSectorSource* const image = owned.get();
  session.source = std::move(owned);

  // A DVD image: 2,048-byte sectors, the Mode 1 reads of every file-system reader.
  drive.mediaClass = MEDIA_DVD;
  const uint64_t plainSectors = kImageBytes / 2048;
  const double dvd = BestOf3(kImageBytes, [&] { return SectorPass(*image, plainSectors, MODE_1, ok); }, checksum);
  std::printf("ReadImageSectors, 2,048-byte sectors, runs of %u %8.0f MB/s   ratio %.2f (target 0.80)\n", kRun,
              dvd, dvd / plain);

  // A raw CD image: 2,352-byte sectors read in Mode 1 (user data at 16 or 24 by the mode byte).
  drive.mediaClass = MEDIA_CD;
  const uint64_t rawSectors = kImageBytes / 2352;
  const double cd = BestOf3(rawSectors * 2352, [&] { return SectorPass(*image, rawSectors, MODE_1, ok); }, checksum);
  std::printf("ReadImageSectors, 2,352-byte CD sectors, Mode 1 %8.0f MB/s   ratio %.2f (file bytes)\n", cd,
              cd / plain);

  // The same image behind the emulated drive: READ(10) commands of 50 sectors.
  drive.mediaClass = MEDIA_DVD;
  std::string error;
  session.m_hSource = EmulatedDrive::FromImageFile(path, &error);
  if (!session.m_hSource) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  SetScanSource(session, context, 0);
  auto& device = dynamic_cast<DriveSectorSource&>(*session.source);
  const double emulated = BestOf3(kImageBytes, [&] { return DrivePass(device, plainSectors, ok); }, checksum);
  std::printf("ReadSectors over the emulated drive, READ(10)    %8.0f MB/s   ratio %.2f\n", emulated,
              emulated / plain);
  ReleaseScan(session);

  std::printf("checksum %llu%s\n", static_cast<unsigned long long>(checksum), ok ? "" : "  (some reads FAILED)");
  return ok ? 0 : 1;
}
