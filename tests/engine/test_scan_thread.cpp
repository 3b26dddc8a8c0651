// The scan context (initialisation, source, release, reopening the source drive of a
// scan-information file) and the scan worker: which scan it runs, the shared flags, and the
// events it ends with, from which the console is handed back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/TestPaths.h"
#include "platform/EmulatedDrive.h"
#include "results/FoundEntryStore.h"
#include "scan/ScanThread.h"

namespace {

// The scan dialog's display: the progress positions, whether the session was busy while the
// scan reported, and the events of the scan in order (the totals changes left out).
class QuietSink : public ScanSink {
 public:
  // Without a session the busy check has nothing to look at, so busySeen stays false; tests that
  // need just the positions can leave the argument out.
  explicit QuietSink(const ScanSession* session = nullptr) : m_session(session) {}
  void SetProgressRange(int64_t, int64_t) override {}
  void SetProgressPosition(int64_t p) override { positions.push_back(p); }
  void SetProgressStep(int64_t) override {}
  void StepProgress() override { NoteBusy(); }
  void SetStatusText(const std::string&) override { NoteBusy(); }
  void EnableStop(bool) override {}
  void AddLogLine(const std::string&, bool) override {}
  void ScanStarted(bool image) override { events.push_back(image ? "started on an image" : "started on a drive"); }
  void Finished(const ScanFinished& f) override {
    events.push_back("finished");
    // The result is copied so that a test can look at it after the worker has returned, when the
    // referenced object may be gone.
    finished = f;
  }

  std::vector<int64_t> positions;
  bool busySeen = false;
  std::vector<std::string> events;
  ScanFinished finished;

 protected:
  // The flag is sampled from inside the scan's own callbacks, because it is back at 0 once the
  // worker returns. The or-assignment latches it: one callback during a busy scan is enough, and
  // later ones cannot clear it again.
  void NoteBusy() { busySeen |= m_session && m_session->m_bBusy.load() == 1; }
  // Not owned, and may be null. The session has to outlive the sink, since each progress step and
  // status text reads through this pointer.
  const ScanSession* m_session;
};

// Answers without a user, so a question cannot block a test. A yes/no question gets no, and other
// questions get OK. Both vectors grow by one in each call, so the same index in asked and symbols
// belongs to the same question.
class RecordingPrompter : public ScanPrompter {
 public:
  int Ask(const std::string& text, PromptButtons buttons, PromptSymbol symbol) override {
    asked.push_back(text);
    symbols.push_back(symbol);
    return buttons == PROMPT_YESNO ? ANSWER_NO : ANSWER_OK;
  }
  std::vector<std::string> asked;
  std::vector<PromptSymbol> symbols;
};

// The image file the session's sector source reads; empty when it reads a drive or nothing.
std::string SourceImagePath(const ScanSession& session) {
  // IsImage has to be asked before the cast below, which is unchecked: applied to a drive source
  // it would be undefined behaviour.
  if (!session.source || !session.source->IsImage()) return {};
  return static_cast<const ImageSectorSource&>(*session.source).ImagePath();
}

// Each test gets a session of its own with an empty drive list, adds what it needs through Select
// and then runs the worker or the context functions on it.
class ScanThread : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(session); }
  // The drive access is set without naming a session, so it outlasts the test. The tests install
  // lambdas that capture their locals by reference; left in place, a later test could call them
  // after those locals are gone.
  void TearDown() override {
    ReleaseScan(session);
    SetSourceDriveAccess({});
  }
  // A session as the main window leaves it for a file-system scan, without drives.
  static void Prepare(ScanSession& s) {
    s.m_pDriveList = std::make_unique<DriveList>();
    s.m_nScanKind = SCAN_FILESYSTEM;
  }
  // The selection is taken from the stored element and not from the parameter, which ends with
  // this call. A second Select on the same session adds another drive and moves the selection to
  // it.
  static DriveInfo& Select(ScanSession& s, DriveInfo drive) {
    DriveList& list = *s.m_pDriveList;
    list.drives.push_back(std::move(drive));
    list.selectedDrive = &list.drives.back();
    return *list.selectedDrive;
  }
  DriveInfo& Select(DriveInfo drive) { return Select(session, std::move(drive)); }

  ScanSession session;
};

// A Form 2 disc: the scan lists its tracks without reading anything.
DriveInfo Form2Disc(int tracks) {
  // Tracks lie back to back from sector 0 with ten sectors each: three tracks start at 0, 10 and
  // 20 and give a disc of 30 sectors. Discs with different track counts thus differ in both track
  // list and size, which the reopening tests use to make a disc that does not match.
  DriveInfo d;
  d.diskType = DISK_DATA;
  d.sessionCount = 1;
  d.trackCount = static_cast<uint8_t>(tracks);
  SessionInfo& s = d.sessionList.emplace_back();
  s.sessionNumber = 1;
  for (int i = 0; i < tracks; ++i) {
    TrackInfo& t = s.trackList.emplace_back();
    t.trackNumber = static_cast<uint8_t>(i + 1);
    t.sectorMode = MODE_2_FORM_2;
    t.startLba = static_cast<uint32_t>(i * 10);
    t.length = 10;
  }
  s.length = static_cast<uint32_t>(tracks * 10);
  // The session begins at sector 0, so its end is the same number as its length, one past the last
  // sector: two tracks cover 0 to 19 and the end is 20.
  s.endLba = s.length;
  d.sizeSectors = s.length;
  return d;
}

// The part of a scan-information header that ReopenSourceDrive reads.
std::vector<uint8_t> Header(uint8_t driveIndex, uint8_t sectorsPerBlock, const std::u16string& path,
                            uint8_t diskType) {
  // The buffer starts as zeros, so the path is terminated without writing an end mark. At most 259
  // characters are stored from byte 350 on; the last takes bytes 866 and 867, which leaves a zero
  // character behind it and stays clear of the disk type at byte 945.
  std::vector<uint8_t> h(1024, 0);
  h[1] = driveIndex;
  h[3] = sectorsPerBlock;
  for (size_t i = 0; i < path.size() && i < 259; ++i) {
    // Characters are stored as UTF-16 with the low byte first: a slash becomes 2F 00.
    h[350 + 2 * i] = static_cast<uint8_t>(path[i] & 0xFF);
    h[351 + 2 * i] = static_cast<uint8_t>(path[i] >> 8);
  }
  h[945] = diskType;
  return h;
}

}  // namespace

TEST_F(ScanThread, InitSetSourceAndReleaseOfTheContext) {
  ScanContext scratch;
  // Values that differ from the initial ones, so that the checks show a real reset. A block size
  // of 0 sectors has to become 1.
  scratch.nextId = 9000;
  scratch.entryCount = 4;
  scratch.sectorsPerBlock = 0;
  InitScanContext(scratch);
  EXPECT_EQ(scratch.nextId, 501);
  EXPECT_EQ(scratch.sectorsPerBlock, 1);
  EXPECT_EQ(scratch.entryCount, 0);

  DriveInfo drive;
  SetText(drive.imagePath, "/images/disc.img");
  Select(std::move(drive));
  QuietSink sink;
  // The context is made without a sink and gets one afterwards. The single position 0 checked
  // below therefore comes from SetScanSource.
  ScanContext& context = MakeScanContext(session, nullptr, nullptr, false);
  context.sink = &sink;
  SetScanSource(session, context, 1);
  EXPECT_EQ(SourceImagePath(session), "/images/disc.img");
  EXPECT_EQ(context.imageSource, 1);
  EXPECT_EQ(sink.positions, std::vector<int64_t>{0});

  // Release: the source drive may eject again (three times Prevent 0) and is closed; the nodes,
  // the visited sectors and the cooked image are gone.
  const std::string dir = fixture::MakeTempDir("scan-release");
  fixture::WriteFileBytes(dir + "/disc.iso", std::vector<uint8_t>(64 * 2048, 0));
  auto device = EmulatedDrive::FromImageFile(dir + "/disc.iso");
  ASSERT_TRUE(device);
  // The test keeps its own reference to the device. After the release has dropped the session's
  // reference, the command log can still be read through it.
  session.m_hSource = device;
  const std::string cooked = dir + "/cooked.img";
  fixture::WriteFileBytes(cooked, {1, 2, 3});
  // The release deletes the file this path names and then empties the path, so it must name a file
  // the test can afford to lose.
  session.m_strRawImagePath = cooked;
  context.sessionNodes.emplace_back();
  // This pointer leads into sessionNodes. When the release clears the nodes it must reset the
  // pointer too, or it would refer to a destroyed element.
  context.currentSessionNode = &context.sessionNodes.back();
  context.visitedSectors.Reset(0, 100);
  context.visitedSectors.Add(20);

  ReleaseScanContext(session);

  EXPECT_FALSE(session.m_hSource);
  int allowRemoval = 0;
  // Opcode 1Eh is PREVENT ALLOW MEDIUM REMOVAL. A zero in byte 4 unlocks the medium; a command
  // that locks it has a nonzero value there and is not counted.
  for (const LoggedCommand& c : device->CommandLog())
    if (c.Opcode() == 0x1E && c.cdb[4] == 0) ++allowRemoval;
  EXPECT_EQ(allowRemoval, 3);
  EXPECT_TRUE(context.sessionNodes.empty());
  EXPECT_EQ(context.currentSessionNode, nullptr);
  EXPECT_FALSE(context.visitedSectors.Contains(20));
  EXPECT_NE(::access(cooked.c_str(), F_OK), 0);
  EXPECT_TRUE(session.m_strRawImagePath.empty());
}

TEST_F(ScanThread, ReopenSourceDriveOpensTheDriveThatHoldsTheMedium) {
  DriveInfo loaded = Form2Disc(2);
  loaded.driveLetter = u'E';  // the letter the file recorded
  loaded.sizeBytes = 20 * 2048;
  // Select receives a copy, so loaded remains available as the pattern for the matching drives
  // below. Its letter E is given to none of them: the match has to come from the disc, not from
  // the letter.
  Select(loaded);

  // Enumerated now: D holds another disc, F holds this one, G the same again.
  std::vector<char16_t> opened;
  auto device = EmulatedDrive::FromImageFile([] {
    const std::string p = fixture::MakeTempDir("scan-reopen") + "/m.iso";
    fixture::WriteFileBytes(p, std::vector<uint8_t>(20 * 2048, 0));
    return p;
  }());
  ASSERT_TRUE(device);
  int enumerations = 0;
  // The first function fills the list as an enumeration would, the second opens a drive. The order
  // D, F, G matters: the search has to pass over a disc that differs and then stop at the first of
  // two equal ones.
  SetSourceDriveAccess({[&](DriveList& list) {
                          ++enumerations;
                          // Three tracks make 30 sectors against the 20 of the loaded disc, so
                          // this drive must be passed over.
                          DriveInfo other = Form2Disc(3);
                          other.driveLetter = u'D';
                          list.drives.push_back(other);
                          for (char16_t letter : {u'F', u'G'}) {
                            DriveInfo same = loaded;
                            same.driveLetter = letter;
                            list.drives.push_back(same);
                          }
                        },
                        [&](const DriveList&, const DriveInfo& drive) -> std::shared_ptr<MmcDevice> {
                          // Each attempt is noted before the device is handed out, so an extra
                          // attempt on D or G would show up in the comparison below.
                          opened.push_back(drive.driveLetter);
                          return device;
                        }});
  RecordingPrompter prompter;
  ScanContext& context = MakeScanContext(session, nullptr, &prompter, false);
  // Totals as an earlier scan would leave them; a successful reopening has to bring both back to
  // 0.
  context.entryCount = 7;
  context.totalBytes = 99;
  const std::vector<uint8_t> header = Header(3, 4, u"/x/disc.img", DISK_DATA);

  EXPECT_EQ(ReopenSourceDrive(header.data(), header.size(), session), 1);
  EXPECT_EQ(opened, std::vector<char16_t>{u'F'});
  EXPECT_EQ(session.m_hSource, device);
  // The index and the block size come from the header, not from the place of F in the enumerated
  // list, which would be another number.
  EXPECT_EQ(context.driveIndex, 3);
  EXPECT_EQ(context.sectorsPerBlock, 4);
  EXPECT_EQ(SourceImagePath(session), "/x/disc.img");
  EXPECT_EQ(context.entryCount, 0);
  EXPECT_EQ(context.totalBytes, 0u);
  EXPECT_TRUE(prompter.asked.empty());

  // Image kinds need no drive.
  session.m_hSource.reset();
  for (uint8_t kind : {6, 7, 8, 9, 10}) {
    const std::vector<uint8_t> h = Header(0, 1, u"", kind);
    EXPECT_EQ(ReopenSourceDrive(h.data(), h.size(), session), 1) << int(kind);
  }
  // Still the one enumeration of the first call: the five image kinds returned 1 without looking
  // for a drive, and the source drive dropped before the loop stayed empty.
  EXPECT_EQ(enumerations, 1);
  EXPECT_FALSE(session.m_hSource);

  // A short header is refused without reading past it.
  EXPECT_EQ(ReopenSourceDrive(header.data(), kScanInfoHeaderMinSize - 1, session), 0);
}

// Two different failures, one outcome: the function returns 0, the same error text is shown once,
// and the session is left without a source drive.
TEST_F(ScanThread, ReopenSourceDriveReportsAMissingOrUnopenableDrive) {
  DriveInfo loaded = Form2Disc(2);
  Select(loaded);
  const std::vector<uint8_t> header = Header(0, 1, u"", DISK_DATA);
  struct Case {
    const char* what;
    bool matching;
  };
  // In the first pass the enumerated disc has five tracks against two and does not match. In the
  // second it matches, but the open function returns a null device.
  for (const Case c : {Case{"no drive holds the medium", false}, Case{"the drive cannot be opened", true}}) {
    SCOPED_TRACE(c.what);
    SetSourceDriveAccess({[&](DriveList& list) {
                            DriveInfo d = c.matching ? loaded : Form2Disc(5);
                            list.drives.push_back(d);
                          },
                          [](const DriveList&, const DriveInfo&) { return std::shared_ptr<MmcDevice>(); }});
    RecordingPrompter prompter;
    // A new context in each pass ties the question to that pass's prompter, since the previous
    // prompter ended with its pass.
    MakeScanContext(session, nullptr, &prompter, false);
    EXPECT_EQ(ReopenSourceDrive(header.data(), header.size(), session), 0);
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0], LoadString(424));
    EXPECT_EQ(prompter.symbols[0], PROMPT_ERROR);
    EXPECT_FALSE(session.m_hSource);
  }
}

TEST_F(ScanThread, AFileSystemScanRunsBusyAndHandsBackTheConsoleWithResults) {
  const std::string src = fixture::MakeTempDir("scan-thread-src");
  // Two files of 5 and 4 bytes, which gives the file count of 2 and the total of 9 bytes expected
  // after the scan.
  fixture::MakeFolder(src, {{"a.txt", "alpha"}, {"d/b.txt", "beta"}});
  const std::string image = fixture::MakeTempDir("scan-thread") + "/disc.iso";
  const fixture::IsoSession iso = fixture::MakeIso(src, image, {});
  DriveInfo drive = fixture::DataDiscDrive({iso}, MEDIA_DVD);
  SetText(drive.imagePath, std::string_view(image));
  // The descriptors, as the volume probe records them (ECMA-119 8.4 at sector 16).
  const std::vector<uint8_t> bytes = fixture::ReadFileBytes(image);
  SessionInfo& s = drive.sessionList[0];
  s.hasIso9660 = 1;
  s.pvdCount = 1;
  s.pvdLbas[0] = 16;
  // The root directory record begins at byte 156 of the descriptor, and the location of its extent
  // two bytes further on, stored first with the low byte leading. Copying the four bytes as they
  // are gives the right number on a little-endian machine.
  std::memcpy(&s.pvdRootLba, &bytes[16 * 2048 + 158], 4);
  Select(std::move(drive));
  session.m_bStopRequested = 1;  // left from an earlier scan: cleared at the start
  QuietSink sink(&session);
  RecordingPrompter prompter;

  // No context is prepared here: the worker makes it, picks the source from the selected drive and
  // leaves both in the session for the checks.
  ScanThreadProc(session, sink, prompter);

  ASSERT_TRUE(session.m_pScanContext);
  const ScanContext& context = *session.m_pScanContext;
  EXPECT_EQ(context.imageSource, 1);
  EXPECT_EQ(SourceImagePath(session), image);
  EXPECT_EQ(context.fileCount, 2);
  EXPECT_EQ(context.totalBytes, 9u);
  // The counter starts at 501, so a higher value shows that the scan has given out ids.
  EXPECT_GT(context.nextId, 501);
  EXPECT_TRUE(sink.busySeen);
  EXPECT_EQ(session.m_bBusy.load(), 0);
  EXPECT_EQ(session.m_bStopRequested.load(), 0);
  EXPECT_EQ(session.m_bHasResults.load(), 1);
  EXPECT_EQ(session.m_bAudioCd, 0);
  EXPECT_EQ(sink.events, (std::vector<std::string>{"started on an image", "finished"}));
  EXPECT_TRUE(sink.finished.hasResults);
  // The console's summary is made from the totals the scan ended with.
  EXPECT_TRUE(sink.finished.counted);
  EXPECT_EQ(sink.finished.totals.entryCount, context.entryCount);
  EXPECT_EQ(sink.finished.totals.folderCount, context.folderCount);
  EXPECT_EQ(sink.finished.totals.fileCount, 2);
  EXPECT_EQ(sink.finished.totals.totalBytes, 9u);
  EXPECT_EQ(context.sink, nullptr);  // the dialog goes, the context stays
  EXPECT_EQ(context.prompter, nullptr);
  EXPECT_EQ(context.store, &session.store);
  EXPECT_GT(session.store.EntryCount(), 5u);
}

// Whatever the outcome, the console must get its start and finish events and the busy flag must
// fall back to 0, or the caller would wait on a scan that has already ended.
TEST_F(ScanThread, ScansThatFindNothingAndTheBranchesStillToCome) {
  struct Case {
    const char* what;
    int kind;
    bool withDrive;
    bool notIdentified;
    DiskType diskType;
    int audioCd;
  };
  const Case cases[] = {
      {"raw scan", SCAN_RAW, true, false, DISK_DATA, 0},
      {"a drive not identified goes to the raw scan", SCAN_FILESYSTEM, true, true, DISK_DATA, 0},
      {"audio CD", SCAN_FILESYSTEM, true, false, DISK_AUDIO, 1},
      {"no source", SCAN_FILESYSTEM, false, false, DISK_DATA, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A session for each case, so that neither the context nor the flags of one case can satisfy
    // the checks of the next.
    ScanSession fresh;
    Prepare(fresh);
    fresh.m_nScanKind = c.kind;
    // Neither 0 nor 1, so a worker that left the flag untouched would fail the comparison in the
    // cases with a drive.
    fresh.m_bAudioCd = 5;
    if (c.withDrive) {
      DriveInfo d;
      d.diskType = c.diskType;
      d.notIdentified = c.notIdentified ? 1 : 0;
      Select(fresh, d);
    }
    QuietSink sink(&fresh);
    RecordingPrompter prompter;
    ScanThreadProc(fresh, sink, prompter);
    EXPECT_EQ(fresh.m_bBusy.load(), 0);
    EXPECT_EQ(fresh.m_bHasResults.load(), 0);
    // Without a selected drive the worker ends before a context exists, yet it still reports a
    // start on a drive.
    EXPECT_EQ(bool(fresh.m_pScanContext), c.withDrive);
    if (c.withDrive) {
      EXPECT_EQ(fresh.m_bAudioCd, c.audioCd);
    }
    EXPECT_EQ(sink.events, (std::vector<std::string>{"started on a drive", "finished"}));
    EXPECT_FALSE(sink.finished.hasResults);
    // TearDown releases the fixture's own session and knows nothing of this one.
    ReleaseScan(fresh);
  }
}

// The session holds no drive and no loaded scan information, so the load fails before a scan
// begins. That is why there is a finish event without a start event, and no context.
TEST_F(ScanThread, AResumeWhoseLoadDoesNotStartReturnsToTheMainWindow) {
  session.m_nScanKind = SCAN_RESUME;
  QuietSink sink(&session);
  RecordingPrompter prompter;
  ScanThreadProc(session, sink, prompter);
  EXPECT_EQ(sink.events, std::vector<std::string>{"finished"});
  EXPECT_TRUE(sink.finished.loadFailed);
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0], LoadString(424));
  EXPECT_EQ(session.m_bScanInfoLoadOk.load(), 0);
  EXPECT_EQ(session.m_bBusy.load(), 0);
  EXPECT_FALSE(session.m_pScanContext);
}

TEST_F(ScanThread, AStopDuringTheScanEndsItAndKeepsWhatWasFound) {
  Select(Form2Disc(50));
  // The stop is requested from within a progress step, as a user would during a running scan, so
  // its timing is exact and needs no second thread. This override replaces the busy check of the
  // base class, so busySeen stays false here.
  struct StoppingSink : QuietSink {
    explicit StoppingSink(ScanSession& s) : QuietSink(&s), stopped(s) {}
    void StepProgress() override {
      if (++entries == 2) stopped.m_bStopRequested = 1;
    }
    ScanSession& stopped;
    int entries = 0;
  } sink(session);
  RecordingPrompter prompter;

  ScanThreadProc(session, sink, prompter);

  // With 50 tracks on the disc, a scan that overlooked the request would go on counting far beyond
  // 2.
  EXPECT_EQ(sink.entries, 2);
  EXPECT_EQ(session.m_pScanContext->entryCount, 4);  // root, session and two tracks
  EXPECT_EQ(session.m_bStopRequested.load(), 0);
  EXPECT_EQ(session.m_bHasResults.load(), 1);
  EXPECT_EQ(sink.events.back(), "finished");
  EXPECT_TRUE(sink.finished.hasResults);
}

TEST_F(ScanThread, AnEmulatedDriveIsIdentifiedAndItsTreeFound) {
  const std::string src = fixture::MakeTempDir("scan-drive-src");
  // The first text is 26 bytes long and the second 3,000; the expected set below lists these sizes
  // behind the names.
  fixture::MakeFolder(src, {{"Überblick.txt", "names with more than ASCII"},
                            {"music/track list.txt", std::string(3000, 't')},
                            {"music/empty/", ""}});
  const std::string dir = fixture::MakeTempDir("scan-drive");
  fixture::IsoOptions options;
  // Joliet stores names as UTF-16, so the umlaut and the lower-case letters come back unchanged.
  options.joliet = true;
  fixture::MakeIso(src, dir + "/disc.iso", options);
  const std::string json = fixture::DriveDescription(dir + "/disc.iso").MediaClass("dvd").WriteTo(dir + "/d.json");
  ::setenv("QUILLON_EMULATED_DRIVES", json.c_str(), 1);
  const std::string noSys = fixture::MakeTempDir("scan-drive-sys");
  EnumerateOpticalDrives(*session.m_pDriveList, noSys, noSys);
  ::unsetenv("QUILLON_EMULATED_DRIVES");
  ASSERT_EQ(session.m_pDriveList->drives.size(), 1u);
  DriveInfo& drive = session.m_pDriveList->drives.front();
  // The pointer leads into the drive list, so the list must not change between here and the end of
  // the scan.
  session.m_pDriveList->selectedDrive = &drive;
  ASSERT_EQ(drive.notIdentified, 0);
  ASSERT_EQ(drive.sessionCount, 1);
  session.m_hSource = OpenDriveDevice(drive);
  ASSERT_TRUE(session.m_hSource);
  QuietSink sink(&session);
  RecordingPrompter prompter;

  ScanThreadProc(session, sink, prompter);

  EXPECT_EQ(sink.events.front(), "started on a drive");
  // The Joliet tree holds the folder as it was.
  const FoundEntryStore& store = session.store;
  // All entries are copied out first, because the walk below goes through the whole list again for
  // every folder.
  std::vector<FoundEntry> all(store.EntryCount());
  for (size_t i = 0; i < all.size(); ++i) store.GetEntry(i, all[i]);
  int64_t joliet = -1;
  // Looks for the entry that stands for the Joliet file system itself: its id lies in the range
  // kept for file systems. The value -1 remains when there is none, and the check after the loop
  // then ends the test.
  for (const FoundEntry& e : all)
    if (e.id > kFileSystemIdBase && e.id <= kLastFileSystemId && e.fileSystemKind == FS_JOLIET) joliet = e.id;
  ASSERT_NE(joliet, -1);
  // A std::function, because the lambda has to call itself by name. Folders are recorded with a
  // closing slash and files with their size, so one set compares the tree, the kinds and the sizes
  // at once.
  std::function<void(int64_t, const std::string&, std::set<std::string>&)> walk =
      [&](int64_t id, const std::string& prefix, std::set<std::string>& out) {
        for (const FoundEntry& e : all) {
          // An entry that names itself as its parent would send the recursion round for ever.
          if (e.parentId != id || e.id == id) continue;
          const std::string path = prefix + Utf16ToUtf8(e.name);
          if (e.IsDirectory()) {
            out.insert(path + "/");
            walk(e.id, path + "/", out);
          } else {
            out.insert(path + " " + std::to_string(e.size));
          }
        }
      };
  std::set<std::string> found;
  // Starting at the Joliet entry leaves out what was found under other file systems of the same
  // disc, where the names may be spelt differently.
  walk(joliet, "", found);
  EXPECT_EQ(found, (std::set<std::string>{"Überblick.txt 26", "music/", "music/empty/",
                                          "music/track list.txt 3000"}));
  EXPECT_EQ(session.m_bHasResults.load(), 1);
  EXPECT_EQ(sink.events.back(), "finished");
  EXPECT_TRUE(sink.finished.hasResults);
}
