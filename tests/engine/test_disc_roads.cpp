// Discs on the whole road a user takes: the emulated drive is found and its medium identified
// (EnumerateOpticalDrives over QUILLON_EMULATED_DRIVES), the console's scan runs (ContinueScan,
// then the scan worker ScanThreadProc over the session), and what it found is read back through
// the byte producer. Each row is a disc whose layout once led identification astray.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/EntryBytes.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fixtures/AudioCd.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/ScanRoad.h"
#include "fixtures/TestPaths.h"
#include "results/FoundEntryStore.h"
#include "save/ContinuePlan.h"
#include "scan/ScanThread.h"

namespace {

using fixture::FolderTree;

using fixture::DiscTrack;
using fixture::DriveDescription;

using fixture::AskedTexts;
using fixture::LogSink;

// One disc identified and scanned as the program does it.
struct Road {
  // A scan leaves its state in here, which the destructor below releases. BytesOf also reads
  // through it, so entries can be turned into bytes only while the road is alive.
  ScanSession session;
  AskedTexts prompter;
  LogSink sink;
  std::vector<FoundEntry> entries;

  // A destructor's body runs before the members are destroyed, so the session is released while
  // the sink and the prompter the scan was given still exist.
  ~Road() { ReleaseScan(session); }
  // Dereferences without a check: a caller must know that a drive was selected. The test asserts
  // SelectedDrive() before it comes here.
  const DriveInfo& Drive() const { return *session.SelectedDrive(); }
  std::vector<FoundEntry> ChildrenOf(int64_t id) const { return fixture::ChildrenOf(entries, id); }
  // The tree under `id`: "dir/" for folders, "dir/file <size>" for files.
  std::set<std::string> TreeOf(int64_t id, const std::string& prefix = {}) const {
    return fixture::TreeOf(entries, id, prefix);
  }
  // The file-system nodes under a track node, by kind (the first of each kind).
  std::map<uint8_t, FoundEntry> VolumesUnder(int64_t trackId) const {
    std::map<uint8_t, FoundEntry> out;
    // Children that are not file systems are told apart by their id alone; the range excludes
    // kFileSystemIdBase and includes kLastFileSystemId. emplace leaves a key that is already there
    // untouched, which is how the first node of a kind wins.
    for (const FoundEntry& v : ChildrenOf(trackId))
      if (v.id > kFileSystemIdBase && v.id <= kLastFileSystemId) out.emplace(v.fileSystemKind, v);
    return out;
  }
  std::vector<FoundEntry> AudioTracks() const {
    std::vector<FoundEntry> out;
    // The attributes are compared whole, not as a bit test, so an entry carrying further bits
    // would not count as an audio track. The order is that of the stored entries, which lets the
    // test index the result by track.
    for (const FoundEntry& e : entries)
      if (e.attributes == ATTR_AUDIO_TRACK) out.push_back(e);
    return out;
  }
  // The bytes of an entry as saving reads them; empty when a block cannot be read.
  std::vector<uint8_t> BytesOf(const FoundEntry& e) {
    fixture::EntryRead read = fixture::ReadEntry(session, e);
    // Bytes gathered before a failure are dropped, so a partly read entry cannot pass for a
    // shorter good one.
    if (read.failed) read.bytes.clear();
    return read.bytes;
  }
};

// The road is built on the heap because the scan is handed its session, sink and prompter:
// returning the pointer leaves all three at the same address.
std::unique_ptr<Road> IdentifyThenScan(const std::string& description) {
  auto road = std::make_unique<Road>();
  const fixture::ScanRoadSteps steps =
      fixture::IdentifyThenScan(road->session, description, road->sink, road->prompter, {"roads-sys"});
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one. A failure is recorded and the road still goes back to
  // the caller.
  EXPECT_EQ(steps.drives, 1u);
  // Without a scan there is nothing to collect, so the entries stay empty and the caller has to
  // look at the session before using the road.
  if (!steps.scanned) return road;
  EXPECT_TRUE(steps.opened);
  EXPECT_EQ(steps.next, ContinueResult::CONSOLE);
  // A snapshot taken after the scan: the tree helpers work on this copy, while BytesOf goes back
  // to the session.
  road->entries = fixture::StoredEntries(road->session.store);
  return road;
}

std::string SampleFolder(const std::string& dir) {
  // The sizes exercise sector rounding: 5000 bytes need three 2048-byte sectors with 904 bytes in
  // the last, and 4096 bytes fill two exactly. The long name with spaces does not fit a basic ISO
  // 9660 name, so only a volume with extended names can give the folder back unchanged.
  fixture::MakeFolder(dir, {{"readme.txt", "hello"},
                            {"Long File Name With Spaces.document", std::string(5000, 'x')},
                            {"docs/a.txt", "a"},
                            {"docs/deeper/b.bin", std::string(4096, 'b')},
                            {"docs/deeper/empty/", ""}});
  return dir;
}

// One name per session in disc order, so comparing the list also checks the number of sessions.
std::vector<std::string> SessionNames(const DriveInfo& d) {
  std::vector<std::string> out;
  for (const SessionInfo& s : d.sessionList) out.push_back(GetTextUtf8(s.fileSystemName));
  return out;
}

TEST(DiscRoads, IdentifiedDiscsScanToTheirTrees) {
  const std::string dir = fixture::MakeTempDir("roads");
  const std::string src = SampleFolder(dir + "/src");
  struct Row {
    const char* name;
    std::function<std::string()> describe;  // the drive description file
    std::vector<std::string> sessionNames;
    std::function<void(Road&)> check;
  };
  // The lambdas capture the folder names by reference and run only in the loop below. A row's
  // image is therefore made just before it is scanned, and a row can rely on files its own
  // describe step wrote.
  const std::vector<Row> rows = {
      {"a session of two data tracks: the first, which holds the descriptors, is the probe base",
       [&] {
         fixture::IsoOptions o;
         o.joliet = o.rockRidge = true;
         const uint32_t sectors = fixture::MakeIso(src, dir + "/two.iso", o).lengthSectors;
         std::vector<uint8_t> image = fixture::ReadFileBytes(dir + "/two.iso");
         const std::vector<uint8_t> second = fixture::PatternBytes(300 * 2048, 5);
         // The second track's 300 sectors are appended right behind the ISO, so its start LBA
         // equals the ISO's length in sectors, as the two tracks described below say.
         image.insert(image.end(), second.begin(), second.end());
         fixture::WriteFileBytes(dir + "/two.img", image);
         return DriveDescription(dir + "/two.img")
             .Session({DiscTrack(0, sectors), DiscTrack(sectors, 300)})
             .WriteTo(dir + "/two.json");
       },
       {"ISO 9660+Joliet"},
       [&](Road& r) {
         const SessionInfo& s = r.Drive().sessionList[0];
         EXPECT_EQ(s.probeBase, 0u);
         // ISO 9660 places its first volume descriptor 16 sectors into the session. With the
         // second track as the base, the probe would look at `sectors` + 16 instead, in the middle
         // of the pattern bytes.
         EXPECT_EQ(s.pvdLbas[0], 16u);
         ASSERT_EQ(s.trackList.size(), 2u);
         EXPECT_EQ(s.trackList[1].readable, 1);
         // The stored tree nests root, session, track and file system, so two steps down from the
         // root reach the tracks.
         const std::vector<FoundEntry> tracks = r.ChildrenOf(r.ChildrenOf(kRootId)[0].id);
         ASSERT_EQ(tracks.size(), 2u);
         std::map<uint8_t, FoundEntry> volumes = r.VolumesUnder(tracks[0].id);
         // The counts are asserted first because operator[] on a map inserts an empty entry for a
         // missing kind, and the checks below would then run on that.
         ASSERT_EQ(volumes.count(FS_ISO9660), 1u);
         ASSERT_EQ(volumes.count(FS_ROCK_RIDGE), 1u);
         EXPECT_EQ(volumes[FS_ISO9660].name, u"QUILLON_TEST");
         EXPECT_EQ(r.TreeOf(volumes[FS_ROCK_RIDGE].id), FolderTree(src));
       }},
      {"an ISO 9660:1999 enhanced volume descriptor is no Joliet volume",
       [&] {
         fixture::IsoOptions o;
         o.rockRidge = true;
         // Level 4 makes the ISO writer add an enhanced volume descriptor. It shares its
         // descriptor type with Joliet's supplementary one, so the type alone cannot tell the two
         // apart.
         o.extraArgs = {"-iso-level", "4"};
         fixture::MakeIso(src, dir + "/level4.iso", o);
         return DriveDescription(dir + "/level4.iso").MediaClass("dvd").WriteTo(dir + "/level4.json");
       },
       {"ISO 9660:1999"},
       [&](Road& r) {
         const SessionInfo& s = r.Drive().sessionList[0];
         // The descriptor is still counted as a supplementary one; what must stay clear is the
         // mark that it came from Joliet, since no Joliet volume may appear under the track.
         EXPECT_EQ(s.svdCount, 1u);
         EXPECT_EQ(s.svdFromJoliet, 0);
         const std::vector<FoundEntry> tracks = r.ChildrenOf(r.ChildrenOf(kRootId)[0].id);
         ASSERT_EQ(tracks.size(), 1u);
         std::map<uint8_t, FoundEntry> volumes = r.VolumesUnder(tracks[0].id);
         EXPECT_EQ(volumes.count(FS_JOLIET), 0u);
         ASSERT_EQ(volumes.count(FS_ROCK_RIDGE), 1u);
         EXPECT_EQ(r.TreeOf(volumes[FS_ROCK_RIDGE].id), FolderTree(src));
       }},
      {"CD-Extra: session 1's last audio track ends at that session's lead-out",
       [&] {
         // The numbers 200 and 151 are the lengths of the two tracks in sectors; the checks below
         // build the disc's addresses from them.
         const fixture::MadeDisc disc = fixture::MakeCdExtra(
             dir, {{fixture::MakeSoxWav(dir + "/1.wav", 200, 440), "Opening", "Band"},
                   {fixture::MakeSoxWav(dir + "/2.wav", 151, 660), "Closing", "Band"}},
             src, {"Enhanced", "Band"});
         return disc.description;
       },
       {"CDFS", "ISO 9660+Joliet"},
       [&](Road& r) {
         const DriveInfo& d = r.Drive();
         EXPECT_EQ(d.diskType, DISK_MIXED);
         ASSERT_EQ(d.sessionList.size(), 2u);
         const SessionInfo& audio = d.sessionList[0];
         ASSERT_EQ(audio.trackList.size(), 2u);
         EXPECT_EQ(audio.trackList[1].startLba, 200u);
         // Track 2 runs from 200 to the lead-out at 200 + 151 = 351. Measured up to the start of
         // session 2 it would also swallow the kSessionGapSectors between the sessions.
         EXPECT_EQ(audio.trackList[1].length, 151u);
         EXPECT_EQ(audio.endLba, 351u);
         EXPECT_EQ(audio.firstAudioTrack, 1);
         EXPECT_EQ(audio.lastAudioTrack, 2);
         const SessionInfo& data = d.sessionList[1];
         EXPECT_EQ(data.startLba, 351u + fixture::kSessionGapSectors);
         EXPECT_EQ(data.probeBase, data.startLba);
         EXPECT_EQ(data.sectorMode, MODE_2_FORM_1);
         EXPECT_EQ(GetTextUtf8(data.volumeLabel), "CD_EXTRA");

         // The audio tracks under session 1 with their CD-Text names and their own lengths;
         // the last one reads whole and gives the samples sox wrote.
         const std::vector<FoundEntry> tracks = r.AudioTracks();
         ASSERT_EQ(tracks.size(), 2u);
         EXPECT_EQ(tracks[0].name, u"Opening");
         EXPECT_EQ(tracks[1].name, u"Closing");
         // An audio sector carries 2352 bytes, so the first track is 200 * 2352 = 470400 bytes
         // long.
         EXPECT_EQ(tracks[0].size, 200u * 2352u);
         EXPECT_EQ(tracks[1].startLba, 200u);
         EXPECT_EQ(tracks[1].size, 151u * 2352u);
         EXPECT_EQ(tracks[1].parentId, kFirstSessionId);
         std::vector<uint8_t> samples = fixture::WavSamples(dir + "/2.wav");
         // The expected samples are brought to exactly 151 * 2352 = 355152 bytes, with silence
         // filling the last sector if the WAV ends inside it. BytesOf gives nothing after a failed
         // read, so that fails the comparison too.
         samples.resize(151 * 2352, 0);
         EXPECT_TRUE(r.BytesOf(tracks[1]) == samples) << "the last audio track of session 1 reads as its samples";

         // Session 2's data track, numbered after the audio tracks, holds the folder.
         const std::vector<FoundEntry> sessions = r.ChildrenOf(kRootId);
         ASSERT_EQ(sessions.size(), 2u);
         const std::vector<FoundEntry> dataTracks = r.ChildrenOf(sessions[1].id);
         ASSERT_EQ(dataTracks.size(), 1u);
         EXPECT_EQ(dataTracks[0].name, u"Track 3");
         std::map<uint8_t, FoundEntry> volumes = r.VolumesUnder(dataTracks[0].id);
         ASSERT_EQ(volumes.count(FS_ROCK_RIDGE), 1u);
         EXPECT_EQ(r.TreeOf(volumes[FS_ROCK_RIDGE].id), FolderTree(src));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh road for the row; it is released at the end of the iteration, before the next disc
    // is identified.
    const auto road = IdentifyThenScan(row.describe());
    ASSERT_NE(road->session.SelectedDrive(), nullptr);
    EXPECT_EQ(SessionNames(road->Drive()), row.sessionNames);
    // Nothing asks whether to search a blank or corrupt medium, and the scan ends as done.
    EXPECT_EQ(road->prompter.asked, std::vector<std::string>{});
    EXPECT_TRUE(road->sink.finished.hasResults);
    // Guards the index below: the size is unsigned, so with fewer than two lines size() - 2 would
    // wrap round to a huge number.
    ASSERT_GE(road->sink.log.size(), 2u);
    EXPECT_EQ(road->sink.log[road->sink.log.size() - 2], LoadString(IDS_PROCESS_COMPLETED));
    // An ASSERT that fails inside a check returns from that lambda only, so the remaining rows
    // still run. The ASSERTs in this loop end the whole test.
    row.check(*road);
  }
}

}  // namespace
