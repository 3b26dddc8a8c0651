// The file-system scan of a disc: the session and track walk into the results store, the readers
// run per data track, Form 2 and mixed discs, the log lines, the copy back into the drive's
// session records, the stop request and a drive that reports no session; and real images made
// by xorriso and genisoimage, whose found trees are compared with the folders they were made from.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/ScanRoad.h"
#include "fixtures/TestPaths.h"
#include "results/FoundEntryStore.h"
#include "scan/FileSystemScan.h"

namespace {

using fixture::FolderTree;

// One AddLogLine call as the scan made it. The heading flag is kept beside the text so that a test
// can check the kind of line as well as its wording.
struct Line {
  std::string text;
  bool heading;
};

// Stands in for the display and keeps what the scan reports. Range and position start at -1, so a
// value that was never reported can't be mistaken for a reported zero. The low end of the range
// and the step size are dropped.
class RecordingSink : public ScanSink {
 public:
  void SetProgressRange(int64_t, int64_t high) override { rangeHigh = high; }
  void SetProgressPosition(int64_t p) override { position = p; }
  void SetProgressStep(int64_t) override {}
  void StepProgress() override {
    // The count goes up before the hook runs, so the hook sees 1 on the first step. It runs inside
    // the scan's own call, which lets a test change the session in the middle of a walk. The check
    // is needed because calling an empty std::function throws.
    ++steps;
    if (onStep) onStep(steps);
  }
  void SetStatusText(const std::string& t) override { statuses.push_back(t); }
  void EnableStop(bool) override {}
  void AddLogLine(const std::string& t, bool heading) override { log.push_back({t, heading}); }

  std::function<void(int)> onStep;
  int steps = 0;
  int64_t rangeHigh = -1, position = -1;
  std::vector<std::string> statuses;
  std::vector<Line> log;
};

class RecordingPrompter : public ScanPrompter {
 public:
  // Answers at once so that a scan never waits for input: No to a yes/no question, OK to the rest.
  // The question is kept, so a test can tell whether it was asked at all.
  int Ask(const std::string& text, PromptButtons buttons, PromptSymbol) override {
    asked.push_back(text);
    return buttons == PROMPT_YESNO ? ANSWER_NO : ANSWER_OK;
  }
  std::vector<std::string> asked;
};

// What a volume probe records of the ISO 9660 descriptors at start + 16 of a session (ECMA-119
// 8.1: type byte, "CD001"; the root record's extent at byte 158 of a volume descriptor).
void ProbeDescriptors(const std::string& image, SessionInfo& s) {
  std::ifstream in(image, std::ios::binary);
  uint8_t b[2048];
  // Looks at 64 sectors at most: for a session starting at 0 these are sectors 16 to 79. The walk
  // ends early at a failed read, at a sector without the "CD001" mark or at the terminator, so a
  // blank image leaves every flag as it was.
  for (uint32_t lba = s.startLba + 16; lba < s.startLba + 80; ++lba) {
    in.seekg(static_cast<std::streamoff>(lba) * 2048);
    if (!in.read(reinterpret_cast<char*>(b), sizeof b)) break;
    if (std::memcmp(b + 1, "CD001", 5) != 0) break;
    s.hasIso9660 = 1;
    // The little-endian copy of the extent address. The top byte is widened before its shift,
    // since shifting a promoted int by 24 could run into the sign bit. The value has a use only
    // for types 1 and 2.
    const uint32_t root = b[158] | b[159] << 8 | b[160] << 16 | uint32_t{b[161]} << 24;
    if (b[0] == 0) {
      s.hasBootRecord = 1;
      s.bootRecordLba = lba;
    } else if (b[0] == 1) {
      // The first primary descriptor supplies the root. Later ones add only their address, and
      // only the first eight addresses are stored while the count goes on, so the count may exceed
      // the number of stored addresses.
      if (s.pvdCount == 0) s.pvdRootLba = root;
      if (s.pvdCount < 8) s.pvdLbas[s.pvdCount] = lba;
      ++s.pvdCount;
    } else if (b[0] == 2) {
      if (s.svdCount == 0) s.svdRootLba = root;
      if (s.svdCount < 8) s.svdLbas[s.svdCount] = lba;
      ++s.svdCount;
    } else if (b[0] == 255) {
      s.hasTerminator = 1;
      s.terminatorLba = lba;
      break;
    }
  }
}

// A scan session of its own with its scan context and results store; the context reports to
// the recording sink and asks the recording prompter.
class FileSystemScan : public ::testing::Test {
 protected:
  // Gives the session an empty drive list and clear flags, then points the context at this
  // fixture's own objects. It can run more than once per fixture: the layout test calls it again
  // for each case.
  void SetUp() override {
    session.m_pDriveList = std::make_unique<DriveList>();
    session.m_bAudioCd = 0;
    session.m_bStopRequested = 0;
    session.m_bBusy = 0;
    context.session = &session;
    context.sink = &sink;
    context.prompter = &prompter;
    context.store = &store;
  }
  // Releases the scan context while the drive list still exists, then drops the list. A loop over
  // several cases calls this and then SetUp to begin again.
  void TearDown() override {
    ReleaseScanContext(session);
    session.m_pDriveList.reset();
    session.m_bStopRequested = 0;
    session.m_bBusy = 0;
  }

  // Makes `drive` the selected drive; with an image, the scan reads it, else the (absent) drive.
  DriveInfo& Select(DriveInfo drive, const std::string& image = {}) {
    DriveList& list = *session.m_pDriveList;
    if (!image.empty()) {
      SetText(drive.imagePath, std::string_view(image));
      // The descriptors are probed on the argument before it is moved into the list, so the stored
      // record already carries their addresses when the scan starts.
      for (SessionInfo& s : drive.sessionList) ProbeDescriptors(image, s);
    }
    list.drives.push_back(std::move(drive));
    // The pointer is taken after the move, because the sector source, the scan and the returned
    // reference must all refer to the record in the list and not to the emptied argument.
    list.selectedDrive = &list.drives.back();
    if (image.empty())
      session.source = std::make_unique<DriveSectorSource>(session.m_hSource, list.selectedDrive);
    else
      session.source = std::make_unique<ImageSectorSource>(image, list.selectedDrive);
    // Must agree with the kind of source chosen just above, as the context holds this flag
    // separately from the source.
    context.imageSource = image.empty() ? 0 : 1;
    return *list.selectedDrive;
  }

  // Copies the entries out one by one in store order, so a test works on a snapshot that doesn't
  // change with the store.
  std::vector<FoundEntry> Entries() const {
    std::vector<FoundEntry> out(store.EntryCount());
    for (size_t i = 0; i < out.size(); ++i) store.GetEntry(i, out[i]);
    return out;
  }
  std::vector<FoundEntry> ChildrenOf(int64_t id) const { return fixture::ChildrenOf(Entries(), id); }
  // The names of the entries of the tree under `id`: "dir/" for folders, "dir/file <size>".
  std::set<std::string> TreeOf(int64_t id, const std::string& prefix = {}) const {
    return fixture::TreeOf(Entries(), id, prefix, 64);
  }
  const FoundEntry* Find(const std::vector<FoundEntry>& all, const std::u16string& name) const {
    for (const FoundEntry& e : all)
      if (e.name == name) return &e;
    return nullptr;
  }
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> out;
    for (const Line& l : sink.log) out.push_back(l.text);
    return out;
  }

  RecordingSink sink;
  RecordingPrompter prompter;
  // Must stay above the context and the store: members are initialised in the order of
  // declaration, and both references are obtained from this session.
  ScanSession session;
  ScanContext& context = MakeScanContext(session, nullptr, nullptr, false);
  FoundEntryStore& store = session.store;
};

// A tree with the shapes a reader can get wrong: a long name with spaces, nested folders, an empty
// folder, and files of different extent. With 2,048-byte sectors, 5,000 bytes end in a partial
// third sector, 4,096 fill exactly two and 70,000 need 35.
std::string SampleFolder() {
  const std::string dir = fixture::MakeTempDir("fs-scan-src");
  fixture::MakeFolder(dir, {{"readme.txt", "hello"},
                            {"Long File Name With Spaces.document", std::string(5000, 'x')},
                            {"docs/a.txt", "a"},
                            {"docs/deeper/b.bin", std::string(4096, 'b')},
                            {"docs/deeper/empty/", ""},
                            {"zeros.dat", std::string(70000, '\0')}});
  return dir;
}

// Builds a drive record with no image behind it. Each inner list is a session and each mode in it
// a track of 100 sectors. Track numbers and addresses run on across sessions: {{MODE_1,
// MODE_AUDIO}, {MODE_1}} gives tracks 1 and 2 at 0 and 100, track 3 at 200 and a disc of 300
// sectors.
DriveInfo SyntheticDrive(DiskType type, const std::vector<std::vector<SectorMode>>& sessions) {
  DriveInfo d;
  d.diskType = type;
  d.mediaClass = MEDIA_CD;
  d.driveLetter = u'E';
  SetText(d.mediaName, "CD-R");
  uint32_t lba = 0;
  uint8_t number = 1;
  for (const auto& modes : sessions) {
    SessionInfo& s = d.sessionList.emplace_back();
    s.sessionNumber = static_cast<uint8_t>(d.sessionList.size());
    s.startLba = lba;
    for (SectorMode m : modes) {
      TrackInfo& t = s.trackList.emplace_back();
      t.trackNumber = number++;
      t.sectorMode = m;
      t.startLba = lba;
      t.length = 100;
      // One past the last sector: the track that starts at 0 ends at 100, which is also where the
      // next one starts.
      t.endLba = lba + 100;
      t.readable = 0;  // nothing is read from these tracks
      lba += 100;
      if (m == MODE_AUDIO) {
        // Zero means that no audio track was met yet, which works because numbering starts at 1.
        // The first number then stays while the last one moves on: audio, audio, Mode 1 gives 1
        // and 2 in the first session.
        if (!s.firstAudioTrack) s.firstAudioTrack = t.trackNumber;
        s.lastAudioTrack = t.trackNumber;
      }
    }
    // A session without tracks takes Mode 1, because front() on an empty vector is undefined.
    s.sectorMode = modes.empty() ? MODE_1 : modes.front();
    s.trackCount = static_cast<uint8_t>(modes.size());
    s.endLba = lba;
    s.length = lba - s.startLba;
    d.trackCount = static_cast<uint8_t>(d.trackCount + modes.size());
  }
  d.sessionCount = static_cast<uint8_t>(sessions.size());
  d.sizeSectors = lba;
  // Widened before the multiplication, since a 32-bit product would wrap from 2,097,152 sectors
  // on.
  d.sizeBytes = uint64_t{lba} * 2048;
  return d;
}

}  // namespace

// Scans an image holding plain ISO 9660, Rock Ridge and Joliet, then checks the result from the
// root downwards: nodes, volumes, trees, counters, the drive's record and the log. The expected
// tree is taken from the source folder itself, so it follows any change to the sample files.
TEST_F(FileSystemScan, RockRidgeAndJolietTreesOfARealImageMatchTheFolder) {
  const std::string src = SampleFolder();
  const std::string image = fixture::MakeTempDir("fs-scan") + "/rr.iso";
  fixture::IsoOptions options;
  options.joliet = true;
  options.rockRidge = true;
  const fixture::IsoSession iso = fixture::MakeIso(src, image, options);
  DriveInfo& drive = Select(fixture::DataDiscDrive({iso}, MEDIA_DVD), image);

  ScanDiscFileSystems(context);

  const std::vector<FoundEntry> all = Entries();
  // Root, session, track and at least one volume. The check must stop the test here, because the
  // first entry is indexed next.
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0].id, kRootId);
  EXPECT_EQ(all[0].name, u"DVD-ROM");  // the root is named after the medium
  ASSERT_EQ(ChildrenOf(kRootId).size(), 1u);
  const FoundEntry sessionNode = ChildrenOf(kRootId)[0];
  EXPECT_EQ(sessionNode.name, u"Session 1");
  // Session and track nodes carry their size in sectors, unlike files, whose size is in bytes.
  EXPECT_EQ(sessionNode.size, drive.sessionList[0].length);
  ASSERT_EQ(ChildrenOf(sessionNode.id).size(), 1u);
  const FoundEntry trackNode = ChildrenOf(sessionNode.id)[0];
  EXPECT_EQ(trackNode.name, u"Track 1");
  EXPECT_EQ(trackNode.size, iso.lengthSectors);

  // Under the track: the ISO 9660 volume, its Rock Ridge tree and the Joliet tree.
  std::map<uint8_t, FoundEntry> volumes;
  // Keyed by kind, so the order in which the readers add their volumes doesn't matter.
  for (const FoundEntry& v : ChildrenOf(trackNode.id)) volumes[v.fileSystemKind] = v;
  ASSERT_EQ(volumes.count(FS_ISO9660), 1u);
  ASSERT_EQ(volumes.count(FS_ROCK_RIDGE), 1u);
  ASSERT_EQ(volumes.count(FS_JOLIET), 1u);
  EXPECT_EQ(volumes[FS_ISO9660].name, u"QUILLON_TEST");
  const std::set<std::string> expected = FolderTree(src);
  EXPECT_EQ(TreeOf(volumes[FS_ROCK_RIDGE].id), expected);
  EXPECT_EQ(TreeOf(volumes[FS_JOLIET].id), expected);

  // Counters: root, session, track and three volumes are folders, as are the folders of the trees.
  int folders = 0, files = 0;
  uint64_t bytes = 0;
  // Recounts everything from the stored entries, which shows a counter that has drifted away from
  // the store. Folder sizes stay out of the byte total, as those of the session and track nodes
  // are sector counts.
  for (const FoundEntry& e : all) {
    if (e.IsDirectory()) ++folders;
    else {
      ++files;
      bytes += e.size;
    }
  }
  EXPECT_EQ(context.folderCount, folders);
  EXPECT_EQ(context.fileCount, files);
  EXPECT_EQ(context.entryCount, folders + files);
  EXPECT_EQ(context.totalBytes, bytes);

  // What the reader learned is in the drive's record.
  const SessionInfo& stored = drive.sessionList[0];
  // The right side was filled by the probe in Select, before the scan, so two separate reads of
  // the descriptor have to agree.
  EXPECT_EQ(stored.isoRootLba, stored.pvdRootLba);
  EXPECT_NE(stored.jolietRootLba, 0u);
  EXPECT_NE(stored.isoPathTableLba, 0u);

  // The log: two headings, the start and the completion, each with its time.
  const std::vector<Line>& log = sink.log;
  // Six lines are the least with which the four checked at the start and the two checked at the
  // end are different lines.
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[0].text, "Scanning drive (:)");  // an image has no drive letter
  EXPECT_TRUE(log[0].heading);
  EXPECT_EQ(log[1].text, "Creating directory tree");
  EXPECT_TRUE(log[1].heading);
  EXPECT_EQ(log[2].text, "Process started");
  EXPECT_EQ(log[3].text.rfind("Started on: ", 0), 0u);
  EXPECT_EQ(log[log.size() - 2].text, "Process completed");
  EXPECT_EQ(log.back().text.rfind("Completed on : ", 0), 0u);
  EXPECT_FALSE(log.back().heading);
  EXPECT_EQ(sink.statuses.front(), "Searching critical information...");
  EXPECT_EQ(sink.position, sink.rangeHigh);
  // The range counts steps of 50 sectors, rounded down: 5,000 sectors would give 100. The position
  // has to end at this same value, so a finished scan leaves the progress full.
  EXPECT_EQ(sink.rangeHigh, static_cast<int64_t>(drive.sizeSectors / 50));
  EXPECT_TRUE(prompter.asked.empty());
}

// Appends a second session made from another folder and checks that each session has its own node,
// track and root. The names "one.txt" and "two/two.txt" don't overlap, so a tree taken from the
// wrong session shows up in the comparison.
TEST_F(FileSystemScan, EverySessionOfAMultisessionImageGetsItsNodesAndItsOwnTree) {
  const std::string first = fixture::MakeTempDir("fs-scan-s1");
  fixture::MakeFolder(first, {{"one.txt", "first session"}});
  const std::string second = fixture::MakeTempDir("fs-scan-s2");
  fixture::MakeFolder(second, {{"two/two.txt", "second session file"}});
  fixture::MultiSessionIso iso(fixture::MakeTempDir("fs-scan") + "/multi.iso");
  fixture::IsoOptions options;
  options.tool = fixture::IsoTool::Genisoimage;
  options.joliet = true;
  options.rockRidge = true;
  iso.FirstSession(first, options);
  iso.AppendSession(second, options);
  DriveInfo& drive = Select(fixture::DataDiscDrive(iso.sessions(), MEDIA_DVD), iso.path());
  ASSERT_EQ(drive.sessionCount, 2);

  ScanDiscFileSystems(context);

  const std::vector<FoundEntry> sessions = ChildrenOf(kRootId);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].name, u"Session 1");
  EXPECT_EQ(sessions[1].name, u"Session 2");
  EXPECT_EQ(sessions[1].startLba, iso.sessions()[1].startLba);
  // The track number runs on across sessions.
  ASSERT_EQ(ChildrenOf(sessions[1].id).size(), 1u);
  const FoundEntry track2 = ChildrenOf(sessions[1].id)[0];
  EXPECT_EQ(track2.name, u"Track 2");
  ASSERT_EQ(context.sessionNodes.size(), 2u);

  // Yields an empty set when the track has no Joliet volume. The comparison then fails, since
  // neither source folder is empty.
  auto jolietUnder = [&](const FoundEntry& track) {
    for (const FoundEntry& v : ChildrenOf(track.id))
      if (v.fileSystemKind == FS_JOLIET) return TreeOf(v.id);
    return std::set<std::string>{};
  };
  EXPECT_EQ(jolietUnder(ChildrenOf(sessions[0].id)[0]), FolderTree(first));
  // The appended session is expected to show the first session's files along with its own, so the
  // right answer for it is the union of both folders.
  std::set<std::string> both = FolderTree(first);
  for (const std::string& p : FolderTree(second)) both.insert(p);
  EXPECT_EQ(jolietUnder(track2), both);
  // Each session's record got its own root back.
  EXPECT_NE(drive.sessionList[0].isoRootLba, drive.sessionList[1].isoRootLba);
}

// Divides the single track of a real image into two track records within one session. Both share
// the session's one set of descriptors, so the same volume has to appear under each track node.
TEST_F(FileSystemScan, ASessionWithTwoDataTracksRunsTheReaderOncePerTrack) {
  const std::string src = SampleFolder();
  const std::string image = fixture::MakeTempDir("fs-scan") + "/two.iso";
  const fixture::IsoSession iso = fixture::MakeIso(src, image, {});
  DriveInfo drive = fixture::DataDiscDrive({iso}, MEDIA_DVD);
  SessionInfo& s = drive.sessionList[0];
  TrackInfo second = s.trackList[0];
  second.trackNumber = 2;
  s.trackList[0].length = iso.lengthSectors / 2;
  second.startLba = iso.lengthSectors / 2;
  // The rest is found by subtraction and not by halving again, so that an odd sector isn't lost:
  // 201 sectors split into 100 and 101.
  second.length = iso.lengthSectors - second.startLba;
  s.trackList.push_back(second);
  s.trackCount = 2;
  drive.trackCount = 2;
  Select(std::move(drive), image);

  ScanDiscFileSystems(context);

  const std::vector<FoundEntry> tracks = ChildrenOf(ChildrenOf(kRootId)[0].id);
  ASSERT_EQ(tracks.size(), 2u);
  for (const FoundEntry& t : tracks) {
    const std::vector<FoundEntry> volumes = ChildrenOf(t.id);
    // The image was made with default options, without Joliet or Rock Ridge, so one volume per
    // track is the whole result.
    ASSERT_EQ(volumes.size(), 1u) << Utf16ToUtf8(t.name);
    EXPECT_EQ(volumes[0].name, u"QUILLON_TEST");
  }
}

// Uses 200 zero sectors, on which the probe stops at sector 16 for lack of the "CD001" mark. The
// track can be read but has no volume to open, which leads to the question about searching.
TEST_F(FileSystemScan, AReadableDataTrackWithoutDescriptorsGoesToTheRecoverySearches) {
  const std::string image = fixture::MakeTempDir("fs-scan") + "/blank.img";
  fixture::WriteFileBytes(image, std::vector<uint8_t>(200 * 2048, 0));
  Select(fixture::DataDiscDrive(200, MEDIA_DVD), image);
  // Guards the premise: with descriptors on record the scan would take another path and the checks
  // below would mean nothing.
  ASSERT_EQ(session.SelectedDrive()->sessionList[0].hasIso9660, 0);

  ScanDiscFileSystems(context);

  // The ISO reader asks whether to search a blank or corrupt medium (answered No here).
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0], LoadString(614));
  // Answering No is an ordinary end, so the log must say completed and not aborted.
  EXPECT_EQ(LogTexts()[LogTexts().size() - 2], "Process completed");
}

TEST_F(FileSystemScan, TrackLayoutsOfDataMixedAndForm2Discs) {
  struct Case {
    const char* what;
    DiskType type;
    // The outer list holds the sessions, the inner ones the mode of each track in disc order.
    std::vector<std::vector<SectorMode>> sessions;
    // The expected names show the two ways of numbering. On a data disc, skipped tracks take no
    // number, so the Mode 2 Form 1 track in fourth place is "Track 2". On a mixed disc the audio
    // tracks at the front do count, so the data track behind two of them is "Track 3".
    std::vector<std::string> underSession1;  // children of the first session node, in order
    DiskType typeAfter;
  };
  const Case cases[] = {
      {"all Form 2", DISK_DATA, {{MODE_2_FORM_2, MODE_2_FORM_2, MODE_2_FORM_2}},
       {"Track 1", "Track 2", "Track 3"}, DISK_DATA},
      {"data with audio and unknown tracks passed over", DISK_DATA,
       {{MODE_1, MODE_AUDIO, MODE_UNKNOWN, MODE_2_FORM_1}}, {"Track 1", "Track 2"}, DISK_DATA},
      {"mixed: audio tracks, then the data track numbered after them", DISK_MIXED,
       {{MODE_AUDIO, MODE_AUDIO, MODE_1}}, {"Track 3"}, DISK_MIXED},
      {"mixed with a Form 2 track becomes a data disc", DISK_MIXED,
       {{MODE_1, MODE_2_FORM_2, MODE_AUDIO}}, {"Track 1", "Track 2"}, DISK_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture, so it is renewed by hand in each round. The sink is assigned in
    // place and keeps its address; SetUp comes last and sets the context's pointers to the
    // session, sink, prompter and store again.
    TearDown();
    InitScanContext(context);
    sink = RecordingSink();
    SetUp();
    DriveInfo& drive = Select(SyntheticDrive(c.type, c.sessions));

    ScanDiscFileSystems(context);

    const std::vector<FoundEntry> sessions = ChildrenOf(kRootId);
    ASSERT_EQ(sessions.size(), c.sessions.size());
    EXPECT_EQ(store.EntryCount() > 0 ? Entries()[0].name : u"", u"CD-R");
    std::vector<std::string> names;
    for (const FoundEntry& e : ChildrenOf(sessions[0].id)) names.push_back(Utf16ToUtf8(e.name));
    EXPECT_EQ(names, c.underSession1);
    EXPECT_EQ(drive.diskType, c.typeAfter);
    // Form 2 tracks are plain entries of length x 2,048 bytes with ids from 501.
    int64_t nextId = kFirstEntryId;
    uint64_t bytes = 0;
    for (const FoundEntry& e : ChildrenOf(sessions[0].id)) {
      // Tracks of other modes are folder nodes and take no id from the counter, so the ids of the
      // Form 2 entries stay consecutive even with such a track between them.
      if (e.sectorMode != MODE_2_FORM_2) {
        EXPECT_EQ(e.attributes, ATTR_DIRECTORY);
        continue;
      }
      EXPECT_EQ(e.attributes, ATTR_VIDEO_TRACK);
      EXPECT_EQ(e.size, 100u * 2048u);
      EXPECT_EQ(e.id, nextId++);
      bytes += e.size;
    }
    // For three Form 2 tracks the ids are 501 to 503, the next free id is 504 and the total is 3 x
    // 204,800 = 614,400 bytes.
    EXPECT_EQ(context.nextId, nextId);
    EXPECT_EQ(context.totalBytes, bytes);
    EXPECT_EQ(context.entryCount, static_cast<int>(store.EntryCount()));
    EXPECT_EQ(sink.log[0].text, "Scanning drive (E:)");
  }
}

// Has two sessions with Form 2 tracks and raises the stop flag from within the first progress
// step. One track entry must remain, and the walk must leave the track loop as well as the session
// loop.
TEST_F(FileSystemScan, AStopRequestEndsTheWalkAtTheNextTrackAndIsLogged) {
  Select(SyntheticDrive(DISK_DATA, {{MODE_2_FORM_2, MODE_2_FORM_2, MODE_2_FORM_2}, {MODE_2_FORM_2}}));
  session.m_bStopRequested = 1;  // cleared when the scan starts
  // The flag has to be raised during the scan, because a request made beforehand is cleared at the
  // start. The progress hook is the way into the running walk.
  sink.onStep = [this](int step) {
    if (step == 1) session.m_bStopRequested = 1;  // the user stops after the first entry
  };

  ScanDiscFileSystems(context);

  const std::vector<FoundEntry> sessions = ChildrenOf(kRootId);
  ASSERT_EQ(sessions.size(), 1u);  // the second session is not started
  EXPECT_EQ(ChildrenOf(sessions[0].id).size(), 1u);
  EXPECT_EQ(sink.steps, 1);
  const std::vector<std::string> log = LogTexts();
  EXPECT_EQ(log[log.size() - 2], "Process aborted. User intervention");
  EXPECT_EQ(log.back().rfind("Aborted on: ", 0), 0u);
  // What was found stays.
  EXPECT_EQ(context.entryCount, 3);
}

// Only the count is set to zero; the session list still holds its one session. The empty store
// thus shows that the walk goes by the count and not by the list.
TEST_F(FileSystemScan, ADriveThatReportsNoSessionScansNothingAndEndsNormally) {
  DriveInfo drive = SyntheticDrive(DISK_DATA, {{MODE_1}});
  drive.sessionCount = 0;
  drive.sizeSectors = 5000;
  Select(std::move(drive));

  ScanDiscFileSystems(context);

  EXPECT_EQ(store.EntryCount(), 0u);
  EXPECT_EQ(context.entryCount, 0);
  // 5,000 sectors at 50 to a step.
  EXPECT_EQ(sink.rangeHigh, 100);  // taken as one session
  EXPECT_EQ(LogTexts().back().rfind("Completed on : ", 0), 0u);
}
