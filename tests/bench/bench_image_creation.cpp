// Speed of disc image creation: a 1 GiB DVD (2,048-byte sectors) in the emulated drive, found and
// identified as a real one is, copied into the program's own image file by the image-creation
// worker, beside `dd bs=100K` copying the drive's backing file, the two run side by side (one
// after the other, three times, after one warm-up of each). Both write the same sector bytes.
// Target: the best image creation takes at most 1.1 times the best dd.
//
// Run by hand: build/bin/bench_image_creation [FOLDER]   (default $QUILLON_TEST_TMP, else the
// build tree's test-tmp). The backing image (not sparse) is kept there for the next run; the
// copies are removed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fixtures/BenchSupport.h"
#include "fixtures/DriveDescription.h"
#include "save/ContinuePlan.h"
#include "save/ImageCreation.h"

extern char** environ;

namespace {

constexpr uint64_t kImageBytes = uint64_t{1} << 30;

// `dd if=from of=to bs=100K`; the seconds it took, or a negative value when it failed.
double RunDd(const std::string& from, const std::string& to) {
  const std::string in = "if=" + from, out = "of=" + to;
  const char* argv[] = {"dd", in.c_str(), out.c_str(), "bs=100K", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "dd", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const double s = fixture::SecondsSince(t0);
  ::unlink(to.c_str());
  return s;
}

// One image made from the identified drive of `session`; the seconds it took, or a negative value
// when the copy did not complete.
double RunImageCreation(ScanSession& session, const std::string& image) {
  ImageCreationSink quiet;
  const auto t0 = std::chrono::steady_clock::now();
  if (ContinueImageCreation(session, *session.SelectedDrive(), image).next != ContinueResult::IMAGE_CREATION)
    return -1;
  const ImageCreationOutcome out = ImageCreationThreadProc(session, quiet);
  const double s = fixture::SecondsSince(t0);
  ::unlink(image.c_str());
  return out.result == ImageCreationResult::COMPLETED && out.sectorsInImage * 2048 == kImageBytes ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : fixture::BenchFolder();
  std::filesystem::create_directories(folder);
  // "ScanPath", which every completed image records, goes to a configuration of the bench's own.
  ::setenv("XDG_CONFIG_HOME", (folder + "/bench-image-creation-config").c_str(), 1);
  const std::string backing = folder + "/bench-image-creation.iso";
  if (!fixture::MakeNoiseFile(backing, kImageBytes, 0x2545F4914F6CDD1Dull)) {
    std::fprintf(stderr, "cannot write %s\n", backing.c_str());
    return 1;
  }

  // The drive found and identified as Continue finds it; the session keeps it open.
  const std::string description =
      fixture::DriveDescription(backing).MediaClass("dvd").WriteTo(folder + "/bench-image-creation.json");
  const std::string noSys = folder + "/bench-image-creation-no-sys";
  std::filesystem::create_directories(noSys);
  ScanSession session;
  session.m_pDriveList = std::make_unique<DriveList>();
  ::setenv("QUILLON_EMULATED_DRIVES", description.c_str(), 1);
  EnumerateOpticalDrives(*session.m_pDriveList, noSys, noSys);
  ::unsetenv("QUILLON_EMULATED_DRIVES");
  if (session.m_pDriveList->drives.size() != 1) {
    std::fprintf(stderr, "the emulated drive was not found\n");
    return 1;
  }
  session.m_pDriveList->selectedDrive = &session.m_pDriveList->drives.front();
  const DriveInfo& drive = *session.SelectedDrive();
  if (drive.mediaClass != MEDIA_DVD || drive.sizeSectors * 2048 != kImageBytes) {
    std::fprintf(stderr, "the drive holds %llu sectors of class %d\n",
                 static_cast<unsigned long long>(drive.sizeSectors), int(drive.mediaClass));
    return 1;
  }
  session.m_hSource = OpenDriveDevice(drive);
  if (!session.m_hSource) {
    std::fprintf(stderr, "the emulated drive cannot be opened\n");
    return 1;
  }

  const std::string ddCopy = folder + "/bench-image-creation-dd.img";
  const std::string image = folder + "/bench-image-creation.img";
  bool ok = RunDd(backing, ddCopy) >= 0 && RunImageCreation(session, image) >= 0;  // warm-up
  double bestDd = 1e9, bestImage = 1e9;
  for (int i = 0; i < 3 && ok; ++i) {
    const double dd = RunDd(backing, ddCopy);
    const double made = RunImageCreation(session, image);
    ok = dd >= 0 && made >= 0;
    bestDd = std::min(bestDd, dd);
    bestImage = std::min(bestImage, made);
    std::printf("run %d: dd bs=100K %.3f s, image creation %.3f s\n", i + 1, dd, made);
  }
  ReleaseScan(session);
  if (!ok) {
    std::fprintf(stderr, "a copy FAILED\n");
    return 1;
  }
  const double mb = static_cast<double>(kImageBytes) / 1e6;
  std::printf("dd bs=100K, 1 GiB                 %7.3f s  %6.0f MB/s\n", bestDd, mb / bestDd);
  std::printf("image creation, 1 GiB DVD         %7.3f s  %6.0f MB/s\n", bestImage, mb / bestImage);
  std::printf("ratio image creation / dd         %7.2f  (target at most 1.10)\n", bestImage / bestDd);
  return 0;
}
