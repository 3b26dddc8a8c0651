// The scan-information file: its bytes for a small scan, a scan saved and resumed through the
// scan worker with the same tree, list, counters and recovered files (from the emulated drive and
// from the program's own image file), the source gone (424 once), malformed files (each refused
// once and changing nothing), the volume-list layout, entries that cannot be loaded, and saves
// that fail without harm to an older file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscImageFile.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/StoreBuilder.h"
#include "fixtures/TestPaths.h"
#include "platform/EmulatedDrive.h"
#include "platform/MachineValues.h"
#include "results/FoundEntry.h"
#include "results/FoundEntryStore.h"
#include "save/ContinuePlan.h"
#include "save/SavingThread.h"
#include "save/ScanInfoFile.h"
#include "scan/ScanThread.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The scan dialog of a load: its log lines, steps and last event; it can ask for a stop.
class LoadSink : public ScanSink {
 public:
  explicit LoadSink(ScanSession* session = nullptr, int stopAfterSteps = -1)
      : m_session(session), m_stopAfter(stopAfterSteps) {}
  void SetProgressRange(int64_t, int64_t high) override { range = high; }
  void SetProgressPosition(int64_t) override {}
  void SetProgressStep(int64_t) override {}
  void StepProgress() override {
    if (++steps == m_stopAfter && m_session) m_session->m_bStopRequested = 1;
    busySeen |= m_session && m_session->m_bBusy.load() == 1;
  }
  void SetStatusText(const std::string& text) override { status = text; }
  void EnableStop(bool) override {}
  void AddLogLine(const std::string& text, bool) override { log.push_back(text); }
  void Finished(const ScanFinished& f) override {
    ++ended;
    finished = f;
  }
  bool Logged(const std::string& part) const {
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  int64_t range = 0;
  int steps = 0;
  bool busySeen = false;
  std::string status;
  std::vector<std::string> log;
  int ended = 0;
  ScanFinished finished;

 private:
  ScanSession* m_session;
  int m_stopAfter;
};

class RecordingPrompter : public ScanPrompter {
 public:
  int Ask(const std::string& text, PromptButtons, PromptSymbol) override {
    asked.push_back(text);
    return ANSWER_OK;
  }
  std::vector<std::string> asked;
};

struct RecordingSaveSink : SaveSink {
  int64_t range = -1;
  int steps = 0;
  std::vector<std::string> log;
  void SetFileRange(int64_t count) override { range = count; }
  void StepFile() override { ++steps; }
  void AddLogLine(const std::string& text, bool) override { log.push_back(text); }
};

std::string Str(int id) { return LoadString(id); }
// String `id` with its "%s" filled in.
std::string Filled(int id, const std::string& value) {
  std::string text = Str(id);
  return text.replace(text.find("%s"), 2, value);
}
std::string LoadFailureText() { return Str(IDS_SCANINFO_CANNOT_OPEN) + "\n\n" + Str(IDS_SCANINFO_DAMAGED); }

// Gives the session a drive list holding only `record`, selected.
DriveInfo& OnlyDrive(ScanSession& session, DriveInfo record) { return *fixture::SelectOnlyDrive(session, std::move(record)); }

// Saves the session's results to `path` as the save progress dialog does.
int Save(ScanSession& session, const std::string& path, RecordingSaveSink& sink, FixedSavePrompter& prompter,
         std::u16string date = u"18-Dec-2026") {
  CThreadForSavingScanInfo thread(session);
  thread.m_szPath = path;
  thread.m_nMode = CThreadForSavingScanInfo::MODE_SAVE;
  thread.m_szScanDate = std::move(date);
  thread.m_pSaveSink = &sink;
  thread.m_pSavePrompter = &prompter;
  return thread.Run();
}

int Save(ScanSession& session, const std::string& path) {
  RecordingSaveSink sink;
  FixedSavePrompter prompter;
  return Save(session, path, sink, prompter);
}

// Resumes from `path` in `session` through the scan worker.
void Resume(ScanSession& session, const std::string& path, LoadSink& sink, RecordingPrompter& prompter) {
  session.m_strResumePath = path;
  session.m_nScanKind = SCAN_RESUME;
  ScanThreadProc(session, sink, prompter);
}

// Every entry as a line of its fields (the instant of the modified time left out: a file does
// not keep it), then the tree items, the link targets and the totals.
std::vector<std::string> Picture(const ScanSession& session) {
  std::vector<std::string> out;
  const FoundEntryStore& store = session.store;
  for (size_t i = 0; i < store.EntryCount(); ++i) {
    FoundEntry e;
    store.GetEntry(i, e);
    std::string line = Utf16ToUtf8(e.name);
    for (uint64_t v : {uint64_t(e.id), uint64_t(e.parentId), e.size, e.startLba, e.dataOffset, uint64_t(e.viewIndex),
                       uint64_t(e.modifiedTime), uint64_t(e.modifiedDate), uint64_t(e.createdDate),
                       uint64_t(e.attributes), uint64_t(e.checkState), uint64_t(e.deleted),
                       uint64_t(e.fileSystemKind), uint64_t(e.sectorMode), uint64_t(e.sessionNumber),
                       uint64_t(e.specialKind), uint64_t(e.synthetic)})
      line += " " + std::to_string(v);
    line += " -> " + Utf16ToUtf8(store.LinkTarget(i));
    out.push_back(line);
  }
  std::vector<TreeItemInfo> items;
  store.FetchItems(store.Generation(), 0, items);
  for (const TreeItemInfo& t : items)
    out.push_back("item " + std::to_string(t.item) + " under " + std::to_string(t.parentItem) + " " + Utf16ToUtf8(t.name));
  if (const ScanContext* c = session.m_pScanContext.get())
    out.push_back("totals " + std::to_string(c->entryCount) + " " + std::to_string(c->folderCount) + " " +
                  std::to_string(c->fileCount) + " " + std::to_string(c->totalBytes));
  return out;
}

// Marks everything and saves it to `dest`.
SaveTotals Recover(ScanSession& session, const std::string& dest) {
  session.store.SetSubtreeCheck(0, CHECK_CHECKED);
  session.store.RecountSelection();
  SaveSink sink;
  FixedSavePrompter prompter;
  SaveEnvironment env{&session, &sink, &prompter, nullptr};
  auto saver = StartSavingCheckedFiles(env, dest, DESTINATION_LOCAL, nullptr);
  return saver->Totals();
}

// The offsets of the entries of a file: the first after header and metadata, the last before
// the footer.
std::vector<size_t> EntryOffsets(const Bytes& file) {
  const size_t metadata = Le32(file.data() + file.size() - kDiscImageFooterSize + 589);
  std::vector<size_t> at;
  for (size_t p = kScanInfoHeaderSize + metadata; p < file.size() - kDiscImageFooterSize;) {
    at.push_back(p);
    p += 1 + FoundEntryCodec::kRecordSize + 2 * size_t{file[p]};
  }
  return at;
}

// The drive access of a resume that finds `drive` holding the image `image` (any file).
void FindDriveAgain(const DriveInfo& drive, const std::string& image) {
  SourceDriveAccess access;
  access.enumerate = [drive](DriveList& list) {
    list.drives.push_back(drive);
    list.drives.back().sessionList.clear();
  };
  access.open = [image](const DriveList&, const DriveInfo&) -> std::shared_ptr<MmcDevice> {
    return EmulatedDrive::FromImageFile(image);
  };
  SetSourceDriveAccess(access);
}

class ScanInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fixture::MakeTempDir("scan-info");
    ::setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
    fixture::WriteFileBytes(m_dir + "/blank.iso", Bytes(64 * 2048, 0));
  }
  void TearDown() override {
    SetSourceDriveAccess({});
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // A scanned disc of 500 sectors in the session: Session 1, Track 1, the volume, folders and
  // files from the store builder, plus the names and kinds the tests need; found again on
  // resume.
  void SmallScan(ScanSession& session, const std::function<void(FoundEntryStore&, int64_t& nextId)>& more = {}) {
    DriveInfo& drive = OnlyDrive(session, fixture::DataDiscDrive(500, MEDIA_CD));
    session.m_nScanKind = SCAN_FILESYSTEM;
    ScanContext& context = MakeScanContext(session, nullptr, nullptr, false);
    fixture::StoreShape shape;
    shape.folders = 3;
    shape.filesPerFolder = 2;
    shape.topFolders = 3;
    const size_t added = fixture::BuildStore(session.store, shape);
    int64_t nextId = kFirstEntryId + static_cast<int64_t>(added);
    if (more) more(session.store, nextId);
    session.store.CompleteTree();
    context.entryCount = static_cast<int32_t>(session.store.EntryCount());
    context.folderCount = 4;
    context.fileCount = context.entryCount - 4;
    context.totalBytes = 12345;
    session.m_bHasResults = 1;
    FindDriveAgain(drive, m_dir + "/blank.iso");
  }

  // A valid file of a small scan, as bytes.
  Bytes SmallFile(const std::function<void(FoundEntryStore&, int64_t&)>& more = {}) {
    ScanSession session;
    SmallScan(session, more);
    EXPECT_EQ(Save(session, m_dir + "/small.img"), 1);
    ReleaseScan(session);
    return fixture::ReadFileBytes(m_dir + "/small.img");
  }

  std::string m_dir;
};

// --- the bytes of a file ------------------------------------------------------------------------

TEST_F(ScanInfo, TheFileOfAScanThatFoundOnlyTheRootHoldsExactlyItsRecords) {
  ScanSession session;
  DriveInfo drive = fixture::DataDiscDrive(300, MEDIA_CD);
  drive.driveIndex = 2;
  OnlyDrive(session, drive);
  session.m_nScanKind = SCAN_FILESYSTEM;
  ScanContext& context = MakeScanContext(session, nullptr, nullptr, false);
  context.driveIndex = 2;
  context.entryCount = 1;
  context.folderCount = 1;
  context.totalBytes = 0x0102030405060708ull;
  session.store.SetVolumeName(u"VOL");
  session.store.StartRoot();
  session.m_bHasResults = 1;
  const std::string path = m_dir + "/golden.img";
  RecordingSaveSink sink;
  FixedSavePrompter prompter;
  ASSERT_EQ(Save(session, path, sink, prompter), 1);
  EXPECT_EQ(session.m_bScanInfoSaved.load(), 1);
  EXPECT_EQ(sink.range, 1);
  EXPECT_EQ(sink.steps, 1);

  // 1,024 + 2,791 + 4,676 + 35 + 103 + 1,024 bytes, each field where the layout puts it.
  Bytes expected(kScanInfoHeaderSize, 0);
  expected[0] = 1;
  expected[1] = 2;
  expected[3] = 1;
  for (int i = 0; i < 8; ++i) expected[79 + i] = static_cast<uint8_t>(8 - i);
  expected[87] = 1;
  std::memcpy(expected.data() + 93, "Morwind Quillon - Best Data Recovery Software", 45);
  std::memcpy(expected.data() + 221, "Saved scan of an optical disc volume", 36);
  expected[945] = DISK_DATA;
  const DriveInfo& held = *session.SelectedDrive();
  Bytes record(kDriveInfoSize);
  EncodeDriveInfo(held, record.data());
  expected.insert(expected.end(), record.begin(), record.end());
  record.assign(kSessionInfoSize, 0);
  EncodeSessionInfo(held.sessionList[0], record.data());
  expected.insert(expected.end(), record.begin(), record.end());
  record.assign(kTrackInfoSize, 0);
  EncodeTrackInfo(held.sessionList[0].trackList[0], record.data());
  expected.insert(expected.end(), record.begin(), record.end());
  Bytes root(1 + 96 + 6, 0);
  root[0] = 3;
  for (int i = 0; i < 8; ++i) root[1 + 20 + i] = 0xFF;  // parentId -1
  root[1 + 56] = ATTR_DIRECTORY;
  root[1 + 84] = 1;  // synthetic
  const char vol[] = {'V', 0, 'O', 0, 'L', 0};
  std::memcpy(root.data() + 97, vol, 6);
  expected.insert(expected.end(), root.begin(), root.end());
  Bytes footer(kDiscImageFooterSize, 0);
  const std::u16string date = u"18-Dec-2026";
  for (size_t i = 0; i < date.size(); ++i) footer[2 * i] = static_cast<uint8_t>(date[i]);
  for (size_t i = 0; i < path.size() && i < 130; ++i) footer[64 + 2 * i] = static_cast<uint8_t>(path[i]);
  footer[584] = FILE_KIND_SCAN_INFO;
  PutLe32(footer.data() + 589, kDriveInfoSize + kSessionInfoSize + kTrackInfoSize);
  expected.insert(expected.end(), footer.begin(), footer.end());
  ASSERT_EQ(expected.size(), 9653u);
  EXPECT_EQ(fixture::ReadFileBytes(path), expected);
  EXPECT_EQ(ReadMachineValueUtf8(machine::kScanPath, 4096), path);

  // With the session and track nodes a scan adds: 115 and 111 bytes more.
  FoundEntry node;
  node.attributes = ATTR_DIRECTORY;
  session.store.AddNode(u"", node, NODE_SESSION, 1);
  session.store.AddNode(u"", node, NODE_TRACK, 1);
  ASSERT_EQ(Save(session, path), 1);
  EXPECT_EQ(fs::file_size(path), 9879u);

  // Loaded back: a tree of the root alone.
  session.store.FreeEntries();
  session.store.StartRoot();
  ASSERT_EQ(Save(session, path), 1);
  FindDriveAgain(held, m_dir + "/blank.iso");
  ScanSession resumed;
  LoadSink loaded(&resumed);
  RecordingPrompter asked;
  Resume(resumed, path, loaded, asked);
  EXPECT_TRUE(asked.asked.empty());
  EXPECT_FALSE(loaded.finished.loadFailed);
  ASSERT_EQ(resumed.store.EntryCount(), 1u);
  FoundEntry r;
  resumed.store.GetEntry(0, r);
  EXPECT_EQ(r.name, u"CD-ROM");  // the root takes the medium's name, as a scan's does
  EXPECT_EQ(resumed.m_pScanContext->entryCount, 1);
  ReleaseScan(resumed);
  ReleaseScan(session);
}

// --- save, resume, recover ----------------------------------------------------------------------

// A scan through the worker, saved and resumed through the worker: the same entries, tree items,
// link targets and totals; the files recovered from both are the same tree. From the emulated
// drive (the drive found again by enumeration) and from the program's own image file.
TEST_F(ScanInfo, AResumedScanShowsAndRecoversWhatTheScanDid) {
  if (!fixture::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  const std::string src = m_dir + "/src";
  fixture::MakeFolder(src, {{"readme.txt", "read me\n"},
                            {"letters/a.txt", "alpha"},
                            {"letters/old/c.txt", std::string(70000, 'c')},
                            {"notes/empty.txt", ""}});
  std::string longTarget;
  for (int i = 0; i < 40; ++i) longTarget += "component" + std::to_string(i) + "/";
  fs::create_symlink("letters/a.txt", src + "/latest");
  fs::create_symlink(longTarget + "end", src + "/long");
  fixture::IsoOptions options;
  options.rockRidge = true;
  options.joliet = true;
  const fixture::IsoSession iso = fixture::MakeIso(src, m_dir + "/disc.iso", options);
  const std::string description = fixture::DriveDescription(m_dir + "/disc.iso").WriteTo(m_dir + "/drive.json");
  fixture::WrapOwnImage(m_dir + "/disc.iso", m_dir + "/own.img", fixture::DataDiscDrive({iso}, MEDIA_DVD));
  ::setenv("QUILLON_EMULATED_DRIVES", description.c_str(), 1);
  const std::string sys = fixture::MakeTempDir("no-sys");
  SourceDriveAccess access;
  access.enumerate = [sys](DriveList& list) { EnumerateOpticalDrives(list, sys, sys + "/dev"); };
  access.open = [](const DriveList&, const DriveInfo& d) { return OpenDriveDevice(d); };

  for (const bool fromImage : {false, true}) {
    SCOPED_TRACE(fromImage ? "own image file" : "emulated drive");
    SetSourceDriveAccess(access);
    ScanSession scan;
    if (fromImage) {
      ResumeChoice choice;
      choice.path = m_dir + "/own.img";
      choice.isImage = true;
      ASSERT_EQ(ContinueResume(scan, choice).next, ContinueResult::CONSOLE);
    } else {
      scan.m_pDriveList = std::make_unique<DriveList>();
      InitDriveList(*scan.m_pDriveList);
      EnumerateOpticalDrives(*scan.m_pDriveList, sys, sys + "/dev");
      ASSERT_EQ(scan.m_pDriveList->drives.size(), 1u);
      scan.m_pDriveList->selectedDrive = &scan.m_pDriveList->drives.front();
      scan.m_hSource = OpenDriveDevice(scan.m_pDriveList->drives.front());
      ContinueScan(scan, false);
    }
    ScanThreadProc(scan, NullSink(), NullPrompter());
    ASSERT_GT(scan.store.EntryCount(), 10u);
    const std::string file = m_dir + "/scan.img";
    ASSERT_EQ(Save(scan, file), 1);
    const std::vector<std::string> before = Picture(scan);
    const std::string out1 = m_dir + (fromImage ? "/image-scanned" : "/drive-scanned");
    const SaveTotals scanned = Recover(scan, out1);
    ReleaseScan(scan);

    ScanSession resumed;
    LoadSink sink(&resumed);
    RecordingPrompter prompter;
    Resume(resumed, file, sink, prompter);
    EXPECT_TRUE(prompter.asked.empty());
    ASSERT_EQ(sink.ended, 1);
    EXPECT_FALSE(sink.finished.loadFailed);
    EXPECT_TRUE(sink.finished.hasResults);
    EXPECT_TRUE(sink.busySeen);
    EXPECT_EQ(resumed.m_bBusy.load(), 0);
    EXPECT_EQ(resumed.m_bScanInfoSaved.load(), 1);
    EXPECT_EQ(resumed.m_bScanInfoLoadOk.load(), 1);
    EXPECT_EQ(resumed.m_bHasResults.load(), 1);
    EXPECT_TRUE(sink.Logged(Str(IDS_SCANINFO_OPENING)));
    EXPECT_TRUE(sink.Logged(Str(IDS_PROCESS_COMPLETED)));
    EXPECT_EQ(Picture(resumed), before);
    EXPECT_EQ(bool(resumed.source && resumed.source->IsImage()), fromImage);

    const std::string out2 = m_dir + (fromImage ? "/image-resumed" : "/drive-resumed");
    const SaveTotals recovered = Recover(resumed, out2);
    EXPECT_EQ(recovered.filesRecovered, scanned.filesRecovered);
    EXPECT_EQ(recovered.bytesWritten, scanned.bytesWritten);
    EXPECT_EQ(recovered.filesFailed, 0u);
    const fixture::ToolResult diff = fixture::RunTool({"diff", "-r", "--no-dereference", out1, out2});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    // The long target came through its carriers.
    std::string link;
    for (const auto& f : fs::recursive_directory_iterator(out2))
      if (f.is_symlink() && f.path().filename() == "long") link = fs::read_symlink(f.path()).string();
    EXPECT_EQ(link, longTarget + "end");
    ReleaseScan(resumed);
  }
  ::unsetenv("QUILLON_EMULATED_DRIVES");
}

TEST_F(ScanInfo, WithTheSourceGoneTheResumeSaysSoOnceAndEndsTheResumeRoad) {
  const Bytes good = SmallFile();
  fixture::WriteFileBytes(m_dir + "/scan.img", good);
  for (const bool image : {false, true}) {
    SCOPED_TRACE(image ? "the image file gone" : "the drive gone");
    Bytes bytes = good;
    std::string expected = Str(IDS_SOURCE_MEDIA_NOT_FOUND);
    if (image) {
      // The header of an image scan, naming an image that is not there.
      const std::string missing = m_dir + "/moved-away.img";
      bytes[54] = 1;
      for (size_t i = 0; i < missing.size(); ++i) PutLe16(bytes.data() + 350 + 2 * i, uint8_t(missing[i]));
      expected = Str(IDS_SCANINFO_IMAGE_MISSING) + "\n" + missing;
    }
    fixture::WriteFileBytes(m_dir + "/scan.img", bytes);
    SourceDriveAccess none;
    none.enumerate = [](DriveList&) {};
    none.open = [](const DriveList&, const DriveInfo&) { return std::shared_ptr<MmcDevice>(); };
    SetSourceDriveAccess(none);
    ScanSession resumed;
    LoadSink sink(&resumed);
    RecordingPrompter prompter;
    Resume(resumed, m_dir + "/scan.img", sink, prompter);
    EXPECT_EQ(prompter.asked, std::vector<std::string>{expected});
    EXPECT_EQ(sink.ended, 1);
    EXPECT_TRUE(sink.finished.loadFailed);
    EXPECT_EQ(resumed.m_bScanInfoLoadOk.load(), 0);
    EXPECT_EQ(resumed.m_bBusy.load(), 0);
    EXPECT_EQ(resumed.store.EntryCount(), 0u);
    ReleaseScan(resumed);
  }
}

// --- files that are not loaded ------------------------------------------------------------------

TEST_F(ScanInfo, AMalformedFileIsToldOnceChangesNothingAndTheNextGoodFileLoads) {
  const Bytes good = SmallFile();
  const std::vector<size_t> at = EntryOffsets(good);
  ASSERT_GT(at.size(), 12u);
  const size_t footer = good.size() - kDiscImageFooterSize;
  // Entry k's record field at `offset` (of the 96-byte record) set to the 64-bit `value`.
  auto setField = [&](Bytes& b, size_t k, size_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) b[at[k] + 1 + offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  const size_t folder1 = 4, folder2 = 7;  // entries of the store builder's first two folders
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  const std::vector<Case> cases = {
      {"cut inside the entries", [&](Bytes& b) { b.resize(at.back() + 50); }},
      {"cut before the footer ends", [&](Bytes& b) { b.resize(b.size() - 1); }},
      {"shorter than a header", [&](Bytes& b) { b.resize(700); }},
      {"a product text one letter off", [&](Bytes& b) { b[100] ^= 0x20; }},
      {"a notice text one letter off", [&](Bytes& b) { b[230] ^= 0x20; }},
      {"a footer of another kind", [&](Bytes& b) { b[footer + 584] = FILE_KIND_DISC_IMAGE; }},
      {"a metadata length one short", [&](Bytes& b) { PutLe32(b.data() + footer + 589, Le32(b.data() + footer + 589) - 1); }},
      {"a metadata length past the file", [&](Bytes& b) { PutLe32(b.data() + footer + 589, 0x7FFFFFF0u); }},
      {"a session count that runs past the block", [&](Bytes& b) { b[kScanInfoHeaderSize + 6] = 2; }},
      {"a name length that runs into the footer", [&](Bytes& b) { b[at.back()] = 255; }},
      {"a first entry that is not the root", [&](Bytes& b) { setField(b, 0, 28, 7); }},
      {"an id below 1", [&](Bytes& b) { setField(b, 5, 28, uint64_t(-5)); }},
      {"a parent id out of range", [&](Bytes& b) { setField(b, 5, 20, uint64_t{1} << 40); }},
      {"a data offset past its sector", [&](Bytes& b) { setField(b, 5, 44, 4096); }},
      {"a start sector past 32 bits", [&](Bytes& b) { setField(b, 5, 36, uint64_t{1} << 33); }},
      {"two folders each the other's parent",
       [&](Bytes& b) {
         setField(b, folder1, 20, Le64(b.data() + at[folder2] + 1 + 28));
         setField(b, folder2, 20, Le64(b.data() + at[folder1] + 1 + 28));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    c.spoil(bytes);
    fixture::WriteFileBytes(m_dir + "/bad.img", bytes);
    // The session as a resume finds it: the results of an earlier scan.
    ScanSession session;
    SmallScan(session);
    const size_t entriesBefore = session.store.EntryCount();
    const DriveList* listBefore = session.m_pDriveList.get();
    LoadSink sink(&session);
    RecordingPrompter prompter;
    Resume(session, m_dir + "/bad.img", sink, prompter);
    EXPECT_EQ(prompter.asked, std::vector<std::string>{LoadFailureText()});
    EXPECT_EQ(sink.ended, 1);
    EXPECT_TRUE(sink.finished.loadFailed);
    EXPECT_TRUE(sink.Logged(Str(IDS_SCANINFO_NOT_LOADED)));
    EXPECT_EQ(session.m_bScanInfoLoadOk.load(), 0);
    EXPECT_EQ(session.m_bBusy.load(), 0);
    EXPECT_EQ(session.store.EntryCount(), entriesBefore);
    EXPECT_EQ(session.m_pDriveList.get(), listBefore);

    // Usable after: the good file loads in the same session.
    fixture::WriteFileBytes(m_dir + "/good.img", good);
    LoadSink again(&session);
    RecordingPrompter quiet;
    Resume(session, m_dir + "/good.img", again, quiet);
    EXPECT_TRUE(quiet.asked.empty());
    EXPECT_FALSE(again.finished.loadFailed);
    EXPECT_EQ(session.store.EntryCount(), at.size());
    ReleaseScan(session);
  }
}

TEST_F(ScanInfo, AFileThatCannotBeOpenedLeavesTheLoadUnstartedFor424) {
  ScanSession session;
  LoadSink sink(&session);
  RecordingPrompter prompter;
  Resume(session, m_dir + "/none.img", sink, prompter);
  // The scan worker reports it: the Resume road ends with 424, as for a load that never started.
  EXPECT_EQ(prompter.asked, std::vector<std::string>{Str(IDS_SOURCE_MEDIA_NOT_FOUND)});
  EXPECT_TRUE(sink.finished.loadFailed);
  EXPECT_EQ(session.m_bScanInfoLoadOk.load(), 0);
}

// --- what is loaded ------------------------------------------------------------------------------

TEST_F(ScanInfo, NamesOfEveryLengthLinksAndEntriesThatCannotBeLoaded) {
  const std::u16string longName(255, u'n');
  const Bytes good = SmallFile([&](FoundEntryStore& store, int64_t& nextId) {
    auto add = [&](std::u16string name, uint8_t attributes, uint64_t lba, uint64_t size, uint32_t fragmented = 0,
                   uint8_t special = 0, std::u16string target = {}) {
      FoundEntry e;
      e.id = nextId++;
      e.parentId = 201;
      e.attributes = attributes;
      e.startLba = lba;
      e.size = size;
      e.fragmented = fragmented;
      e.specialKind = special;
      store.AddEntry(e, name, target);
    };
    add(longName, ATTR_FILE, 10, 100);
    add(u"", ATTR_FILE, 11, 100);
    add(u"hidden", 0, 12, 100);                   // counted, not shown
    add(u"pieces.bin", ATTR_FILE, 13, 5000, 3);    // a fragment list the file does not hold
    add(u"far.bin", ATTR_FILE, 900, 100);          // past the 500 sectors of the medium
    add(u"huge.bin", ATTR_FILE, 1, 2048ull * 600); // larger than the medium
    add(u"link", ATTR_FILE, 0, 600, 0, SPECIAL_SYMLINK, std::u16string(600, u'x') + u"/end");
    add(u"after", ATTR_FILE, 14, 1);
  });
  fixture::WriteFileBytes(m_dir + "/scan.img", good);
  ScanSession session;
  SmallScan(session);
  ReleaseScan(session);
  LoadSink sink(&session);
  RecordingPrompter prompter;
  Resume(session, m_dir + "/scan.img", sink, prompter);
  ASSERT_TRUE(prompter.asked.empty()) << prompter.asked[0];
  std::map<std::u16string, FoundEntry> byName;
  std::u16string target;
  for (size_t i = 0; i < session.store.EntryCount(); ++i) {
    FoundEntry e;
    session.store.GetEntry(i, e);
    byName[e.name] = e;
    if (e.name == u"link") target = session.store.LinkTarget(i);
  }
  EXPECT_EQ(byName.count(longName), 1u);
  EXPECT_EQ(byName.count(u""), 1u);
  EXPECT_EQ(byName.count(u"after"), 1u);
  for (const char16_t* gone : {u"hidden", u"pieces.bin", u"far.bin", u"huge.bin"}) EXPECT_EQ(byName.count(gone), 0u);
  EXPECT_EQ(target, std::u16string(600, u'x') + u"/end");
  EXPECT_TRUE(sink.Logged(Filled(IDS_SCANINFO_FRAGMENTED, "pieces.bin")));
  EXPECT_TRUE(sink.Logged("[Not Loaded] far.bin"));
  EXPECT_TRUE(sink.Logged("[Not Loaded] huge.bin"));
  // The hidden entry counts; the refused ones and the link's carriers do not.
  const size_t shown = session.store.EntryCount();
  EXPECT_EQ(session.m_pScanContext->entryCount, static_cast<int>(shown + 1));
  ReleaseScan(session);
}

TEST_F(ScanInfo, AStopDuringTheLoadKeepsWhatWasLoadedAndLogsTheAbort) {
  fixture::WriteFileBytes(m_dir + "/scan.img", SmallFile());
  ScanSession session;
  LoadSink sink(&session, 5);
  RecordingPrompter prompter;
  Resume(session, m_dir + "/scan.img", sink, prompter);
  EXPECT_TRUE(sink.finished.aborted);
  EXPECT_FALSE(sink.finished.loadFailed);
  EXPECT_EQ(session.store.EntryCount(), 6u);  // the root and five entries
  EXPECT_TRUE(sink.Logged(Str(IDS_PROCESS_ABORTED)));
  EXPECT_EQ(session.m_bStopRequested.load(), 0);
  ReleaseScan(session);
}

TEST_F(ScanInfo, TheMetadataBlockIsThereWhenTheFooterSaysSo) {
  const Bytes good = SmallFile();
  const size_t footer = good.size() - kDiscImageFooterSize;
  // Header byte 3 zero (its other marks set): the footer still says a block follows.
  Bytes bytes = good;
  bytes[3] = 0;
  bytes[16] = 1;
  fixture::WriteFileBytes(m_dir + "/a.img", bytes);
  ScanSession session;
  LoadSink sink(&session);
  RecordingPrompter prompter;
  Resume(session, m_dir + "/a.img", sink, prompter);
  EXPECT_FALSE(sink.finished.loadFailed);
  EXPECT_EQ(session.store.EntryCount(), EntryOffsets(good).size());
  ReleaseScan(session);

  // No block: the records of no drive, so nothing is loaded (nor refused).
  const size_t metadata = Le32(good.data() + footer + 589);
  Bytes none = good;
  none.erase(none.begin() + kScanInfoHeaderSize, none.begin() + kScanInfoHeaderSize + static_cast<ptrdiff_t>(metadata));
  PutLe32(none.data() + none.size() - kDiscImageFooterSize + 589, 0);
  fixture::WriteFileBytes(m_dir + "/b.img", none);
  LoadSink empty(&session);
  Resume(session, m_dir + "/b.img", empty, prompter);
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_FALSE(empty.finished.loadFailed);
  EXPECT_FALSE(empty.finished.hasResults);
  EXPECT_EQ(session.store.EntryCount(), 0u);
}

TEST_F(ScanInfo, AVolumeListFileFillsTheVolumeListAndNothingElse) {
  Bytes bytes(kScanInfoHeaderSize, 0);
  std::memcpy(bytes.data() + 93, kScanInfoProductText, sizeof kScanInfoProductText);
  std::memcpy(bytes.data() + 221, kScanInfoNoticeText, sizeof kScanInfoNoticeText);
  PutLe16(bytes.data() + 91, 4);  // four records, the last missing from the file
  for (int r = 0; r < 3; ++r) {
    Bytes record(kVolumeListRecordSize, 0);
    record[4] = static_cast<uint8_t>(10 + r);
    record[5] = static_cast<uint8_t>(5 + r);  // types 5, 6, 7
    PutLe16(record.data() + 6, 'P');
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  fixture::WriteFileBytes(m_dir + "/volumes.img", bytes);
  ScanSession session;
  session.m_bScanInfoSaved = 1;
  LoadSink sink(&session);
  RecordingPrompter prompter;
  Resume(session, m_dir + "/volumes.img", sink, prompter);
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_EQ(sink.ended, 1);
  EXPECT_FALSE(sink.finished.loadFailed);
  ASSERT_EQ(session.m_volumeList.size(), 3u);
  EXPECT_EQ(session.m_volumeList[0].recordByte, 10);
  EXPECT_EQ(session.m_volumeList[0].path[0], 0);     // type 5 keeps no path
  EXPECT_EQ(session.m_volumeList[1].path[0], u'P');  // type 6 does
  EXPECT_EQ(session.m_pSelectedVolume, nullptr);
  EXPECT_EQ(session.m_bScanInfoSaved.load(), 0);
  EXPECT_EQ(session.m_bOpticalSource.load(), 0);
  EXPECT_EQ(session.store.EntryCount(), 0u);
}

// --- saves that fail ----------------------------------------------------------------------------

TEST_F(ScanInfo, ASaveThatFailsSaysSoAndLeavesTheOlderFileWhole) {
  ScanSession session;
  SmallScan(session);
  // A folder that is not there: the file cannot be made.
  RecordingSaveSink sink;
  FixedSavePrompter prompter;
  const std::string nowhere = m_dir + "/missing/scan.img";
  EXPECT_EQ(Save(session, nowhere, sink, prompter), 0);
  EXPECT_EQ(session.m_bScanInfoSaved.load(), 0);
  EXPECT_EQ(prompter.messages, std::vector<std::string>{Str(IDS_CANNOT_OPEN_FILE) + nowhere});
  EXPECT_EQ(sink.log.back(), Str(IDS_PROCESS_FAILED));

  // A file-size limit cuts the write short: the older file stays as it was, no new file is
  // left beside it, and the save reports the failure (in a child process, which takes the limit).
  const std::string path = m_dir + "/scan.img";
  fixture::WriteFileText(path, "the older scan");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    RecordingSaveSink s;
    FixedSavePrompter p;
    const int written = Save(session, path, s, p);
    const bool told = p.messages.size() == 1 && p.messages[0].rfind(Str(IDS_SCANINFO_NOT_SAVED), 0) == 0;
    ::_exit(written == 0 && session.m_bScanInfoSaved == 0 && told ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Bytes kept = fixture::ReadFileBytes(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the older scan");
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(m_dir)) files += entry.path().filename().string().rfind(".scan.img", 0) == 0;
  EXPECT_EQ(files, 0u);

  // And a save that succeeds replaces it; its long path is cut in the footer, whole in ScanPath.
  const std::string deep = m_dir + "/" + std::string(150, 'd');
  fs::create_directories(deep);
  const std::string longPath = deep + "/scan.img";
  ASSERT_EQ(Save(session, longPath), 1);
  EXPECT_EQ(session.m_bScanInfoSaved.load(), 1);
  const Bytes written = fixture::ReadFileBytes(longPath);
  DiscImageFooter f;
  DecodeDiscImageFooter(written.data() + written.size() - kDiscImageFooterSize, f);
  EXPECT_EQ(GetTextUtf8(f.path), longPath.substr(0, 130));
  EXPECT_EQ(ReadMachineValueUtf8(machine::kScanPath, 4096), longPath);
  ReleaseScan(session);
}

}  // namespace
