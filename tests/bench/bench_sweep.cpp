// Raw signature sweep speed and what it sizes exactly, beside photorec (package testdisk).
//
// build/bin/bench_sweep FILE [OUTDIR]: FILE (a plain image of 2,048-byte sectors, a raw CD image
// or the program's own disc image) is identified as an emulated drive would be and chosen as an
// image for a surface scan with every shipped definition enabled; the scan worker sweeps it. One
// line per find, offset<TAB>length<TAB>type<TAB>name (offset and length in bytes), and last
// "finds N bytes B seconds S", S the time of the sweep (and, with OUTDIR, of writing each find
// as a file OUTDIR/<type folder>/<name>, as the peers do).
//
// build/bin/bench_sweep: makes the 1 GiB recall image once under $QUILLON_TEST_TMP (else the
// build tree's test-tmp)/bench-sweep (the sample files and larger pictures, sounds, videos and
// documents laid on sector boundaries with random and zero gaps), then sweeps it with OUTDIR and
// runs photorec on the same image with every file type enabled and 2,048-byte blocks:
//   photorec /log /d OUT /cmd IMG partition_none,options,paranoid,keep_corrupted_file_no,
//            fileopt,everything,enable,blocksize,2048,wholespace,search
// and prints both throughputs (image bytes / wall-clock seconds; target: at least photorec's,
// aim 3 times) and, per type, the files each sized exactly (target: on the types both size, at
// least photorec's count). A type counts as sized by this program when its finds were filed under
// definitions with a length finder (a sizeHandlerId, or the compound-document analysis of "DOC",
// "XLS" and "PPT"); the others are grown by the growth rule, which guesses no length.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/FileIo.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/EntryBytes.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fixtures/BenchSupport.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/RecallImage.h"
#include "platform/EmulatedDrive.h"
#include "rawscan/HeaderFile.h"
#include "results/FoundEntryStore.h"
#include "save/ContinuePlan.h"
#include "save/SafeNames.h"
#include "scan/ScanThread.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSector = 2048;

struct Find {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string type;  // the group folder
  std::string name;
};

struct SweepRun {
  bool ok = false;
  std::vector<Find> finds;
  uint64_t bytes = 0;  // bytes of the finds
  double seconds = 0;       // of the sweep and, with an OUTDIR, of writing the finds
  double sweepSeconds = 0;  // of the sweep alone
};

// Every shipped definition, enabled.
void EnableShippedDefinitions() {
  std::list<HeaderDefinition> shipped;
  ReadHeaderRecords(std::string(QUILLON_DATA_DIR) + "/HeaderFile.cfg", shipped);
  HeaderLists& lists = GetHeaderLists();
  lists.enabledHeaders.clear();
  for (HeaderDefinition& d : shipped) {
    d.selected = 1;
    lists.enabledHeaders.push_back(d);
  }
}

// FILE as the session's image: the program's own image by its records, any other file by what
// the emulated drive makes of it (a plain image counts as one of a DVD, of 2,048-byte sectors).
bool ChooseImage(ScanSession& session, const std::string& file) {
  if (LoadImageSource(session, file) == ImageLoadError::None && session.SelectedDrive()) {
    SetDriveImagePath(*session.SelectedDrive(), file);
    return true;
  }
  setenv("QUILLON_EMULATED_DRIVES", file.c_str(), 1);
  session.m_pDriveList = std::make_unique<DriveList>();
  InitDriveList(*session.m_pDriveList);
  EnumerateOpticalDrives(*session.m_pDriveList, "/nonexistent-sys", "/nonexistent-dev");
  unsetenv("QUILLON_EMULATED_DRIVES");
  if (session.m_pDriveList->drives.empty()) return false;
  DriveInfo& drive = session.m_pDriveList->drives.front();
  session.m_pDriveList->selectedDrive = &drive;
  const std::shared_ptr<MmcDevice> device = OpenDriveDevice(drive);
  const auto* emulated = dynamic_cast<const EmulatedDrive*>(device.get());
  if (emulated && emulated->Layout() == ImageLayout::Plain) drive.mediaClass = MEDIA_DVD;
  SetDriveImagePath(drive, file);
  return true;
}

// Writes the bytes of every found file under `outDir`/<its folder>/<its name>.
bool WriteFinds(ScanSession& session, const std::string& outDir) {
  const FoundEntryStore& store = session.store;
  std::map<int64_t, std::string> folders;
  FoundEntry e;
  for (size_t i = 0; i < store.EntryCount(); ++i)
    if (store.GetEntry(i, e) && e.IsDirectory()) folders[e.id] = SafePathComponent(e.name, NameRules{});
  for (size_t i = 0; i < store.EntryCount(); ++i) {
    if (!store.GetEntry(i, e) || e.attributes != ATTR_FILE) continue;
    const std::string dir = outDir + "/" + folders[e.parentId];
    fs::create_directories(dir);
    const std::string path = dir + "/" + SafePathComponent(e.name, NameRules{});
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    EntryBytes bytes(session, e);
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool ok = true;
    while (ok && bytes.Next(data, size, [](uint32_t) { return EntryBytes::BadBlock::Retry; }))
      ok = WriteFull(fd, data, size).Complete();
    ok = ::close(fd) == 0 && ok;
    if (!ok) return false;
  }
  return true;
}

SweepRun Sweep(const std::string& file, const std::string& outDir) {
  SweepRun run;
  EnableShippedDefinitions();
  const auto start = std::chrono::steady_clock::now();
  ScanSession session;
  if (!ChooseImage(session, file)) {
    std::fprintf(stderr, "%s: not an image this program can open\n", file.c_str());
    return run;
  }
  session.m_nScanKind = SCAN_RAW;
  NullScanSink sink;
  NullScanPrompter prompter;
  ScanThreadProc(session, sink, prompter);
  run.sweepSeconds = fixture::SecondsSince(start);
  run.ok = outDir.empty() || WriteFinds(session, outDir);
  run.seconds = fixture::SecondsSince(start);

  const FoundEntryStore& store = session.store;
  std::map<int64_t, std::string> folders;
  FoundEntry e;
  for (size_t i = 0; i < store.EntryCount(); ++i)
    if (store.GetEntry(i, e) && e.IsDirectory()) folders[e.id] = Utf16ToUtf8(e.name);
  for (size_t i = 0; i < store.EntryCount(); ++i) {
    if (!store.GetEntry(i, e) || e.attributes != ATTR_FILE) continue;
    run.finds.push_back({e.startLba * kSector, e.size, folders[e.parentId], Utf16ToUtf8(e.name)});
    run.bytes += e.size;
  }
  ReleaseScan(session);
  return run;
}

int ListSweep(const std::string& file, const std::string& outDir) {
  const SweepRun run = Sweep(file, outDir);
  for (const Find& f : run.finds)
    std::printf("%llu\t%llu\t%s\t%s\n", static_cast<unsigned long long>(f.offset),
                static_cast<unsigned long long>(f.length), f.type.c_str(), f.name.c_str());
  std::printf("finds %zu bytes %llu seconds %.3f\n", run.finds.size(), static_cast<unsigned long long>(run.bytes),
              run.seconds);
  return run.ok ? 0 : 1;
}

// --- the comparison -----------------------------------------------------------------------------

// Larger files than the test samples, for an image that looks like a user's disc.
std::vector<fixture::SampleFile> BenchSamples() {
  std::vector<fixture::SampleFile> samples = fixture::AllSamples();
  const std::vector<fixture::SampleFile> larger = {
      {"JPEG Image", "large.jpg", {{"convert", "-size", "1024x768", "plasma:", "-quality", "90", "@/large.jpg"}}},
      {"PNG Image", "large.png", {{"convert", "-size", "400x300", "plasma:", "@/large.png"}}},
      {"Bitmap Image", "large.bmp", {{"convert", "-size", "320x240", "plasma:", "@/large.bmp"}}},
      {"GIF Image", "large.gif", {{"convert", "-size", "320x240", "plasma:", "@/large.gif"}}},
      {"TIFF Image (Intel order)", "large.tif",
       {{"convert", "-size", "320x240", "plasma:", "-define", "tiff:endian=lsb", "@/large.tif"}}},
      {"PDF Document", "large.pdf", {{"convert", "-size", "400x300", "plasma:", "@/large.pdf"}}},
      {"WAV Audio", "large.wav", {{"sox", "-n", "-r", "44100", "-c", "2", "@/large.wav", "synth", "5", "pinknoise"}}},
      {"MP3 Audio",
       "large.mp3",
       {{"sox", "-n", "-r", "44100", "-c", "2", "@/t.wav", "synth", "10", "pinknoise"},
        {"lame", "--silent", "-b", "192", "@/t.wav", "@/large.mp3"}}},
      {"AVI Video", "large.avi",
       {{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=320x240:rate=25:duration=5", "-c:v", "mpeg4", "-q:v", "3", "@/large.avi"}}},
      {"MPEG-4 Video", "large.mp4",
       {{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=320x240:rate=25:duration=5", "-c:v", "mpeg4", "-q:v", "3", "@/large.mp4"}}},
      {"ZIP Archive", "large.zip",
       {{"sox", "-n", "-r", "44100", "-c", "2", "@/w.wav", "synth", "3", "pinknoise"},
        {"zip", "-q", "-X", "@/large.zip", "@/w.wav"}}},
  };
  samples.insert(samples.end(), larger.begin(), larger.end());
  return samples;
}

// The files photorec wrote, from its report: start offset in the image and size.
std::map<uint64_t, std::pair<uint64_t, std::string>> PhotorecFinds(const std::string& report) {
  std::map<uint64_t, std::pair<uint64_t, std::string>> out;
  std::ifstream in(report);
  const std::string xml((std::istreambuf_iterator<char>(in)), {});
  const std::regex object(
      "<fileobject>\\s*<filename>([^<]*)</filename>\\s*<filesize>(\\d+)</filesize>\\s*<byte_runs>\\s*"
      "<byte_run offset='0' img_offset='(\\d+)'");
  for (std::sregex_iterator it(xml.begin(), xml.end(), object), end; it != end; ++it)
    out[std::stoull((*it)[3])] = {std::stoull((*it)[2]), (*it)[1]};
  return out;
}

// Whether the group folder `folder` (a definition's extension, with a running number for an
// overflow folder) holds finds sized by a length finder.
bool SizedByAFinder(const std::string& folder, const std::set<std::string>& sizedTypes,
                    const std::map<std::string, std::string>& typeOf) {
  for (const auto& [definition, ext] : typeOf)
    if (ext == folder) return sizedTypes.count(folder) > 0;
  std::string stem = folder;
  while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
  return sizedTypes.count(stem) > 0;
}

int Compare() {
  const std::string folder = fixture::BenchFolder() + "/bench-sweep";
  const std::string image = folder + "/recall.img";
  const std::string truthFile = folder + "/truth.txt";
  fs::create_directories(folder);
  if (!fs::exists(truthFile)) {
    std::printf("making %s ...\n", image.c_str());
    fixture::RecallOptions options;
    options.targetBytes = uint64_t{1} << 30;
    options.raw = false;
    options.samples = BenchSamples();
    const fixture::RecallImage made = fixture::MakeRecallImage(folder, options);
    for (const std::string& s : made.skipped) std::printf("not laid: %s\n", s.c_str());
    std::ofstream truth(truthFile);
    for (const fixture::RecallFile& f : made.files) truth << f.offset << '\t' << f.size << '\t' << f.definition << '\n';
  }
  // The truth: start offset -> size and the definition of the file's type.
  std::map<uint64_t, std::pair<uint64_t, std::string>> truth;
  {
    std::ifstream in(truthFile);
    std::string line;
    while (std::getline(in, line)) {
      const size_t a = line.find('\t'), b = line.find('\t', a + 1);
      truth[std::stoull(line.substr(0, a))] = {std::stoull(line.substr(a + 1, b - a - 1)), line.substr(b + 1)};
    }
  }
  std::map<std::string, std::string> typeOf;  // definition -> extension
  std::set<std::string> sizedTypes;           // extensions of the definitions with a length finder
  {
    std::list<HeaderDefinition> shipped;
    ReadHeaderRecords(std::string(QUILLON_DATA_DIR) + "/HeaderFile.cfg", shipped);
    for (const HeaderDefinition& d : shipped) {
      const std::string ext = Utf16ToUtf8(d.Extension());
      typeOf[Utf16ToUtf8(d.SoftwareName())] = ext;
      if (d.sizeHandlerId != 0 || ext == "DOC" || ext == "XLS" || ext == "PPT") sizedTypes.insert(ext);
    }
  }
  const uint64_t imageBytes = fs::file_size(image);

  // Warm the page cache, then one run of each, writing the finds.
  {
    std::ifstream warm(image, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (warm.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || warm.gcount() > 0) {
    }
  }
  const std::string ourOut = folder + "/out-quillon";
  fs::remove_all(ourOut);
  const SweepRun ours = Sweep(image, ourOut);
  if (!ours.ok) {
    std::fprintf(stderr, "the sweep could not write its finds\n");
    return 1;
  }
  const std::string theirOut = folder + "/out-photorec";
  // photorec writes 500 files a folder, out-photorec.1, .2, ..., and the report into the first.
  for (const fs::directory_entry& d : fs::directory_iterator(folder))
    if (d.path().filename().string().rfind("out-photorec.", 0) == 0) fs::remove_all(d.path());
  fs::remove(folder + "/photorec.log");
  const auto start = std::chrono::steady_clock::now();
  const fixture::ToolResult pr = fixture::RunTool(
      {"sh", "-c", "cd \"$0\" && photorec /log /d \"$1\" /cmd \"$2\" "
                   "partition_none,options,paranoid,keep_corrupted_file_no,fileopt,everything,enable,blocksize,2048,"
                   "wholespace,search > /dev/null",
       folder, theirOut, image});
  const double theirSeconds = fixture::SecondsSince(start);
  if (pr.exitCode != 0) {
    std::fprintf(stderr, "photorec failed (is testdisk installed?): %s\n", pr.output.c_str());
    return 1;
  }
  const auto theirs = PhotorecFinds(theirOut + ".1/report.xml");

  // Per type of the truth: files found at their start and sized exactly, by each tool.
  struct Count {
    int files = 0, oursFound = 0, oursExact = 0, oursSized = 0, theirsFound = 0, theirsExact = 0;
  };
  std::map<std::string, Count> perType;
  for (const auto& [offset, t] : truth) ++perType[typeOf[t.second]].files;
  for (const Find& f : ours.finds) {
    const auto t = truth.find(f.offset);
    if (t == truth.end()) continue;
    Count& c = perType[typeOf[t->second.second]];
    ++c.oursFound;
    if (SizedByAFinder(f.type, sizedTypes, typeOf)) ++c.oursSized;
    if (f.length == t->second.first) ++c.oursExact;
  }
  for (const auto& [offset, found] : theirs) {
    const auto t = truth.find(offset);
    if (t == truth.end()) continue;
    Count& c = perType[typeOf[t->second.second]];
    ++c.theirsFound;
    if (found.first == t->second.first) ++c.theirsExact;
  }
  std::printf("image %s: %llu MB, %zu files laid\n", image.c_str(), static_cast<unsigned long long>(imageBytes >> 20),
              truth.size());
  std::printf("type      files  quillon found exact sized  photorec found exact\n");
  int bothOurs = 0, bothTheirs = 0, sizedOurs = 0, sizedTheirs = 0;
  for (const auto& [type, c] : perType) {
    const bool sized = c.oursFound > 0 && c.oursSized == c.oursFound;
    std::printf("%-9s %5d  %13d %5d %5s  %14d %5d\n", type.c_str(), c.files, c.oursFound, c.oursExact,
                sized ? "yes" : "no", c.theirsFound, c.theirsExact);
    if (c.oursFound > 0 && c.theirsFound > 0) {
      bothOurs += c.oursExact;
      bothTheirs += c.theirsExact;
      if (sized) {
        sizedOurs += c.oursExact;
        sizedTheirs += c.theirsExact;
      }
    }
  }
  const double ourRate = imageBytes / ours.seconds / 1e6, theirRate = imageBytes / theirSeconds / 1e6;
  std::printf("quillon sweep:  finds %zu seconds %.3f throughput %.1f MB/s\n", ours.finds.size(), ours.seconds,
              ourRate);
  std::printf("  of which the sweep %.3f seconds (%.1f MB/s) and writing the finds' %llu bytes the rest\n",
              ours.sweepSeconds, imageBytes / ours.sweepSeconds / 1e6, static_cast<unsigned long long>(ours.bytes));
  std::printf("photorec:       files %zu seconds %.3f throughput %.1f MB/s\n", theirs.size(), theirSeconds, theirRate);
  std::printf("throughput ratio quillon / photorec %.2f (target >= 1.00, aim 3.00)\n", ourRate / theirRate);
  std::printf("exact finds on the types both size: quillon %d, photorec %d (target: quillon >= photorec)\n",
              sizedOurs, sizedTheirs);
  std::printf("exact finds on the types both find, grown ones included: quillon %d, photorec %d\n", bothOurs,
              bothTheirs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 || argc == 3) return ListSweep(argv[1], argc == 3 ? argv[2] : std::string());
  if (argc > 3) {
    std::fprintf(stderr, "usage: bench_sweep [FILE [OUTDIR]]\n");
    return 2;
  }
  return Compare();
}
