// The scan context (initialisation, source, release, reopening the source drive of a
// scan-information file) and the scan worker: which scan it runs, the shared flags, and how it
// hands the console back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/TestPaths.h"
#include "platform/EmulatedDrive.h"
#include "results/FoundEntryStore.h"
#include "scan/ScanThread.h"

namespace {

class QuietSink : public ScanSink {
 public:
  void SetProgressRange(int64_t, int64_t) override {}
  void SetProgressPosition(int64_t p) override { positions.push_back(p); }
  void SetProgressStep(int64_t) override {}
  void StepProgress() override { busySeen |= GetAppState().m_session.m_bBusy.load() == 1; }
  void SetStatusText(const std::string&) override { busySeen |= GetAppState().m_session.m_bBusy.load() == 1; }
  void EnableStop(bool) override {}
  void AddLogLine(const std::string&, bool) override {}
  std::vector<int64_t> positions;
  bool busySeen = false;
};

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

// A host that records what the worker asks of the windows, in order.
class RecordingHost : public ScanThreadHost {
 public:
  ScanSink& Sink() override { return sink; }
  ScanPrompter& Prompter() override { return prompter; }
  FoundEntryStore* Store() override { return &store; }
  void SetImageSource(bool image) override { calls.push_back(image ? "image 1" : "image 0"); }
  void ShowMainWindow() override { calls.push_back("show main"); }
  void EndScanDialog(int result) override { calls.push_back("end " + std::to_string(result)); }
  void SetSummaryText(const std::string& text) override { summary = text; }
  void UpdateConsoleButtons(bool hasResults) override {
    calls.push_back(hasResults ? "buttons on" : "buttons off");
  }

  QuietSink sink;
  RecordingPrompter prompter;
  FoundEntryStore store;
  std::vector<std::string> calls;
  std::string summary;
};

class ScanThread : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    AppState& app = GetAppState();
    if (app.m_session.m_pScanContext) ReleaseScanContext(*app.m_session.m_pScanContext);
    app.m_session.m_pScanContext.reset();
    Reset();
    SetSourceDriveAccess({});
  }
  static void Reset() {
    AppState& app = GetAppState();
    app.m_session.m_pDriveList = std::make_unique<DriveList>();
    app.m_session.m_hSource.reset();
    app.m_session.m_nScanKind = SCAN_FILESYSTEM;
    app.m_session.m_bBusy = 0;
    app.m_session.m_bStopRequested = 0;
    app.m_session.m_bHasResults = 0;
    app.m_session.m_bScanInfoLoadOk = 1;
    app.m_session.m_bAudioCd = 0;
    app.m_strStatusText = std::string();
    app.m_strSummaryText = std::string();
  }
  static DriveInfo& Select(DriveInfo drive) {
    DriveList& list = *GetAppState().m_session.m_pDriveList;
    list.drives.push_back(std::move(drive));
    list.selectedDrive = &list.drives.back();
    return *list.selectedDrive;
  }
};

// A Form 2 disc: the scan lists its tracks without reading anything.
DriveInfo Form2Disc(int tracks) {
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
  s.endLba = s.length;
  d.sizeSectors = s.length;
  return d;
}

// The part of a scan-information header that ReopenSourceDrive reads.
std::vector<uint8_t> Header(uint8_t driveIndex, uint8_t sectorsPerBlock, const std::u16string& path,
                            uint8_t diskType) {
  std::vector<uint8_t> h(1024, 0);
  h[1] = driveIndex;
  h[3] = sectorsPerBlock;
  for (size_t i = 0; i < path.size() && i < 259; ++i) {
    h[350 + 2 * i] = static_cast<uint8_t>(path[i] & 0xFF);
    h[351 + 2 * i] = static_cast<uint8_t>(path[i] >> 8);
  }
  h[945] = diskType;
  return h;
}

}  // namespace

TEST_F(ScanThread, InitSetSourceAndReleaseOfTheContext) {
  ScanContext context;
  context.nextId = 9000;
  context.entryCount = 4;
  context.sectorsPerBlock = 0;
  InitScanContext(context);
  EXPECT_EQ(context.nextId, 501);
  EXPECT_EQ(context.sectorsPerBlock, 1);
  EXPECT_EQ(context.entryCount, 0);

  DriveInfo drive;
  SetText(drive.imagePath, "/images/disc.img");
  Select(std::move(drive));
  QuietSink sink;
  context.sink = &sink;
  SetScanSource(context, 1);
  EXPECT_EQ(context.imagePath, "/images/disc.img");
  EXPECT_EQ(context.imageSource, 1);
  EXPECT_EQ(sink.positions, std::vector<int64_t>{0});

  // Release: the source drive may eject again (three times Prevent 0) and is closed; the nodes,
  // the visited sectors and the cooked image are gone.
  const std::string dir = fixture::MakeTempDir("scan-release");
  fixture::WriteFileBytes(dir + "/disc.iso", std::vector<uint8_t>(64 * 2048, 0));
  auto device = EmulatedDrive::FromImageFile(dir + "/disc.iso");
  ASSERT_TRUE(device);
  GetAppState().m_session.m_hSource = device;
  const std::string cooked = dir + "/cooked.img";
  fixture::WriteFileBytes(cooked, {1, 2, 3});
  GetAppState().m_session.m_strRawImagePath = cooked;
  context.sessionNodes.emplace_back();
  context.currentSessionNode = &context.sessionNodes.back();
  context.visitedSectors.Reset(0, 100);
  context.visitedSectors.Add(20);

  ReleaseScanContext(context);

  EXPECT_FALSE(GetAppState().m_session.m_hSource);
  int allowRemoval = 0;
  for (const LoggedCommand& c : device->CommandLog())
    if (c.Opcode() == 0x1E && c.cdb[4] == 0) ++allowRemoval;
  EXPECT_EQ(allowRemoval, 3);
  EXPECT_TRUE(context.sessionNodes.empty());
  EXPECT_EQ(context.currentSessionNode, nullptr);
  EXPECT_FALSE(context.visitedSectors.Contains(20));
  EXPECT_NE(::access(cooked.c_str(), F_OK), 0);
  EXPECT_TRUE(GetAppState().m_session.m_strRawImagePath.empty());
}

TEST_F(ScanThread, ReopenSourceDriveOpensTheDriveThatHoldsTheMedium) {
  DriveInfo loaded = Form2Disc(2);
  loaded.driveLetter = u'E';  // the letter the file recorded
  loaded.sizeBytes = 20 * 2048;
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
  SetSourceDriveAccess({[&](DriveList& list) {
                          ++enumerations;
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
                          opened.push_back(drive.driveLetter);
                          return device;
                        }});
  RecordingPrompter prompter;
  ScanContext context;
  context.prompter = &prompter;
  context.entryCount = 7;
  context.totalBytes = 99;
  const std::vector<uint8_t> header = Header(3, 4, u"/x/disc.img", DISK_DATA);

  EXPECT_EQ(ReopenSourceDrive(header.data(), header.size(), context), 1);
  EXPECT_EQ(opened, std::vector<char16_t>{u'F'});
  EXPECT_EQ(GetAppState().m_session.m_hSource, device);
  EXPECT_EQ(context.driveIndex, 3);
  EXPECT_EQ(context.sectorsPerBlock, 4);
  EXPECT_EQ(context.imagePath, "/x/disc.img");
  EXPECT_EQ(context.entryCount, 0);
  EXPECT_EQ(context.totalBytes, 0u);
  EXPECT_TRUE(prompter.asked.empty());

  // Image kinds need no drive.
  GetAppState().m_session.m_hSource.reset();
  for (uint8_t kind : {6, 7, 8, 9, 10}) {
    const std::vector<uint8_t> h = Header(0, 1, u"", kind);
    EXPECT_EQ(ReopenSourceDrive(h.data(), h.size(), context), 1) << int(kind);
  }
  EXPECT_EQ(enumerations, 1);
  EXPECT_FALSE(GetAppState().m_session.m_hSource);

  // A short header is refused without reading past it.
  EXPECT_EQ(ReopenSourceDrive(header.data(), kScanInfoHeaderMinSize - 1, context), 0);
}

TEST_F(ScanThread, ReopenSourceDriveReportsAMissingOrUnopenableDrive) {
  DriveInfo loaded = Form2Disc(2);
  Select(loaded);
  const std::vector<uint8_t> header = Header(0, 1, u"", DISK_DATA);
  struct Case {
    const char* what;
    bool matching;
  };
  for (const Case c : {Case{"no drive holds the medium", false}, Case{"the drive cannot be opened", true}}) {
    SCOPED_TRACE(c.what);
    SetSourceDriveAccess({[&](DriveList& list) {
                            DriveInfo d = c.matching ? loaded : Form2Disc(5);
                            list.drives.push_back(d);
                          },
                          [](const DriveList&, const DriveInfo&) { return std::shared_ptr<MmcDevice>(); }});
    RecordingPrompter prompter;
    ScanContext context;
    context.prompter = &prompter;
    EXPECT_EQ(ReopenSourceDrive(header.data(), header.size(), context), 0);
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0], LoadString(424));
    EXPECT_EQ(prompter.symbols[0], PROMPT_ERROR);
    EXPECT_FALSE(GetAppState().m_session.m_hSource);
  }
}

TEST_F(ScanThread, AFileSystemScanRunsBusyAndHandsBackTheConsoleWithResults) {
  const std::string src = fixture::MakeTempDir("scan-thread-src");
  fixture::MakeFolder(src, {{"a.txt", "alpha"}, {"d/b.txt", "beta"}});
  const std::string image = fixture::MakeTempDir("scan-thread") + "/disc.iso";
  const fixture::IsoSession session = fixture::MakeIso(src, image, {});
  DriveInfo drive = fixture::DataDiscDrive({session}, MEDIA_DVD);
  SetText(drive.imagePath, std::string_view(image));
  // The descriptors, as the volume probe records them (ECMA-119 8.4 at sector 16).
  const std::vector<uint8_t> bytes = fixture::ReadFileBytes(image);
  SessionInfo& s = drive.sessionList[0];
  s.hasIso9660 = 1;
  s.pvdCount = 1;
  s.pvdLbas[0] = 16;
  std::memcpy(&s.pvdRootLba, &bytes[16 * 2048 + 158], 4);
  Select(std::move(drive));
  GetAppState().m_session.m_bStopRequested = 1;  // left from an earlier scan: cleared at the start
  RecordingHost host;

  ScanThreadProc(host);

  AppState& app = GetAppState();
  ASSERT_TRUE(app.m_session.m_pScanContext);
  const ScanContext& context = *app.m_session.m_pScanContext;
  EXPECT_EQ(context.imageSource, 1);
  EXPECT_EQ(context.imagePath, image);
  EXPECT_EQ(context.fileCount, 2);
  EXPECT_EQ(context.totalBytes, 9u);
  EXPECT_GT(context.nextId, 501);
  EXPECT_TRUE(host.sink.busySeen);
  EXPECT_EQ(app.m_session.m_bBusy.load(), 0);
  EXPECT_EQ(app.m_session.m_bStopRequested.load(), 0);
  EXPECT_EQ(app.m_session.m_bHasResults.load(), 1);
  EXPECT_EQ(app.m_session.m_bAudioCd, 0);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"image 1", "show main", "end 1", "buttons on"}));
  EXPECT_EQ(host.summary, app.m_strStatusText.Get());
  EXPECT_EQ(context.sink, nullptr);  // the dialog goes, the context stays
  EXPECT_EQ(context.prompter, nullptr);
  EXPECT_EQ(context.store, &host.store);
  EXPECT_GT(host.store.EntryCount(), 5u);
}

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
    TearDown();
    SetUp();
    AppState& app = GetAppState();
    app.m_session.m_nScanKind = c.kind;
    app.m_session.m_bAudioCd = 5;
    if (c.withDrive) {
      DriveInfo d;
      d.diskType = c.diskType;
      d.notIdentified = c.notIdentified ? 1 : 0;
      Select(d);
    }
    RecordingHost host;
    ScanThreadProc(host);
    EXPECT_EQ(app.m_session.m_bBusy.load(), 0);
    EXPECT_EQ(app.m_session.m_bHasResults.load(), 0);
    EXPECT_EQ(bool(app.m_session.m_pScanContext), c.withDrive);
    if (c.withDrive) EXPECT_EQ(app.m_session.m_bAudioCd, c.audioCd);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"image 0", "show main", "end 1", "buttons off"}));
  }
}

TEST_F(ScanThread, AResumeWhoseLoadDoesNotStartReturnsToTheMainWindow) {
  GetAppState().m_session.m_nScanKind = SCAN_RESUME;
  RecordingHost host;
  ScanThreadProc(host);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"show main", "end 1"}));
  ASSERT_EQ(host.prompter.asked.size(), 1u);
  EXPECT_EQ(host.prompter.asked[0], LoadString(424));
  EXPECT_EQ(GetAppState().m_session.m_bScanInfoLoadOk.load(), 0);
  EXPECT_EQ(GetAppState().m_session.m_bBusy.load(), 0);
  EXPECT_FALSE(GetAppState().m_session.m_pScanContext);
}

TEST_F(ScanThread, AStopDuringTheScanEndsItAndKeepsWhatWasFound) {
  Select(Form2Disc(50));
  struct StoppingSink : QuietSink {
    void StepProgress() override {
      if (++entries == 2) GetAppState().m_session.m_bStopRequested = 1;
    }
    int entries = 0;
  };
  struct Host : RecordingHost {
    ScanSink& Sink() override { return stopping; }
    StoppingSink stopping;
  } host;

  ScanThreadProc(host);

  EXPECT_EQ(host.stopping.entries, 2);
  EXPECT_EQ(GetAppState().m_session.m_pScanContext->entryCount, 4);  // root, session and two tracks
  EXPECT_EQ(GetAppState().m_session.m_bStopRequested.load(), 0);
  EXPECT_EQ(GetAppState().m_session.m_bHasResults.load(), 1);
  EXPECT_EQ(host.calls.back(), "buttons on");
}

TEST_F(ScanThread, AnEmulatedDriveIsIdentifiedAndItsTreeFound) {
  const std::string src = fixture::MakeTempDir("scan-drive-src");
  fixture::MakeFolder(src, {{"Überblick.txt", "names with more than ASCII"},
                            {"music/track list.txt", std::string(3000, 't')},
                            {"music/empty/", ""}});
  const std::string dir = fixture::MakeTempDir("scan-drive");
  fixture::IsoOptions options;
  options.joliet = true;
  fixture::MakeIso(src, dir + "/disc.iso", options);
  const std::string json = fixture::DriveDescription(dir + "/disc.iso").MediaClass("dvd").WriteTo(dir + "/d.json");
  ::setenv("QUILLON_EMULATED_DRIVES", json.c_str(), 1);
  const std::string noSys = fixture::MakeTempDir("scan-drive-sys");
  AppState& app = GetAppState();
  EnumerateOpticalDrives(*app.m_session.m_pDriveList, noSys, noSys);
  ::unsetenv("QUILLON_EMULATED_DRIVES");
  ASSERT_EQ(app.m_session.m_pDriveList->drives.size(), 1u);
  DriveInfo& drive = app.m_session.m_pDriveList->drives.front();
  app.m_session.m_pDriveList->selectedDrive = &drive;
  ASSERT_EQ(drive.notIdentified, 0);
  ASSERT_EQ(drive.sessionCount, 1);
  app.m_session.m_hSource = OpenDriveDevice(drive);
  ASSERT_TRUE(app.m_session.m_hSource);
  RecordingHost host;

  ScanThreadProc(host);

  EXPECT_EQ(host.calls.front(), "image 0");
  // The Joliet tree holds the folder as it was.
  const FoundEntryStore& store = host.store;
  std::vector<FoundEntry> all(store.EntryCount());
  for (size_t i = 0; i < all.size(); ++i) store.GetEntry(i, all[i]);
  int64_t joliet = -1;
  for (const FoundEntry& e : all)
    if (e.id > kFileSystemIdBase && e.id <= kLastFileSystemId && e.fileSystemKind == FS_JOLIET) joliet = e.id;
  ASSERT_NE(joliet, -1);
  std::function<void(int64_t, const std::string&, std::set<std::string>&)> walk =
      [&](int64_t id, const std::string& prefix, std::set<std::string>& out) {
        for (const FoundEntry& e : all) {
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
  walk(joliet, "", found);
  EXPECT_EQ(found, (std::set<std::string>{"Überblick.txt 26", "music/", "music/empty/",
                                          "music/track list.txt 3000"}));
  EXPECT_EQ(app.m_session.m_bHasResults.load(), 1);
  EXPECT_EQ(host.calls.back(), "buttons on");
}
