// Recovering marked entries to a folder: ISO images made by xorriso scanned from the emulated
// drive and saved back, hostile names, symbolic links and special files, a file-size limit,
// folders that cannot be made, bad sectors with each read-error answer, stop requests with each
// abort answer, audio tracks as WAV files, the free-space check, safe names and saved time
// stamps.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/Fragments.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fixtures/ChildProcess.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/TestPaths.h"
#include "fs/WavHeader.h"
#include "platform/EmulatedDrive.h"
#include "platform/SessionLog.h"
#include "results/FoundEntryStore.h"
#include "save/SafeNames.h"
#include "save/SavedFileTimes.h"
#include "save/SavingThread.h"
#include "scan/FileSystemScan.h"
#include "scan/ScanThread.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct RecordingSaveSink : SaveSink {
  std::vector<std::string> log;
  std::function<void(const std::string&)> onFile;  // called with each "File: ..." text
  int ended = 0;  // Finished events: one per run
  SaveOutcome outcome;  // of the last run
  void SetFileText(const std::string& text) override {
    if (onFile) onFile(text);
  }
  void AddLogLine(const std::string& text, bool) override { log.push_back(text); }
  void Finished(const SaveOutcome& o) override {
    ++ended;
    outcome = o;
  }
  bool Has(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  bool Contains(const std::string& part) const {
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // The status line logged after the line naming `fileName`.
  std::string StatusOf(const std::string& fileName) const {
    for (size_t i = 0; i < log.size(); ++i) {
      const std::string& l = log[i];
      if (l.size() < fileName.size() || l.compare(l.size() - fileName.size(), fileName.size(), fileName) != 0) continue;
      for (size_t j = i + 1; j < log.size(); ++j)
        if (!log[j].empty() && log[j][0] == '[') return log[j];
    }
    return "";
  }
};

std::string Str(int id) { return LoadString(id); }

// `text` with its first `token` replaced by `value`, as the program fills its texts.
std::string Filled(int id, const std::string& token, const std::string& value) {
  std::string text = Str(id);
  return text.replace(text.find(token), token.size(), value);
}

using fixture::InChild;

// The tree of regular files below `root`: relative path -> size.
std::map<std::string, uintmax_t> FilesBelow(const std::string& root) {
  std::map<std::string, uintmax_t> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = it->file_size();
  return out;
}

time_t MtimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (m_had) ::setenv("TZ", m_old.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string m_old;
  bool m_had = false;
};

// Gives the session a new, empty drive list.
void NewDriveList(ScanSession& session) {
  auto list = std::make_unique<DriveList>();
  InitDriveList(*list);
  session.SetDriveList(std::move(list));
}

// Adds `drive` to the session's drives and selects it.
DriveInfo& UseDrive(ScanSession& session, DriveInfo drive) {
  DriveList& list = *session.m_pDriveList;
  list.drives.push_back(std::move(drive));
  list.selectedDrive = &list.drives.back();
  return list.drives.back();
}

class Saving : public ::testing::Test {
 protected:
  void SetUp() override {
    NewDriveList(m_session);
    m_session.m_nScanKind = SCAN_FILESYSTEM;
    MakeScanContext(m_session, nullptr, nullptr, false);
    m_session.m_bStopRequested = 0;
    m_session.m_bBusy = 0;
    m_dir = fixture::MakeTempDir("saving");
  }
  void TearDown() override {
    ReleaseScan(m_session);
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // A hand-made source: a plain image of 2,048-byte sectors read as a DVD image file.
  void UsePlainImage(const Bytes& image) {
    const std::string path = m_dir + "/plain.img";
    fixture::WriteFileBytes(path, image);
    DriveInfo drive = fixture::DataDiscDrive(static_cast<uint32_t>(image.size() / 2048), MEDIA_DVD);
    drive.sizeSectors = image.size() / 2048;
    SetText(drive.imagePath, path);
    UseDrive(m_session, std::move(drive));
    MakeScanContext(m_session, nullptr, nullptr, true);
  }

  // Adds an entry under `parent`; returns its id.
  int64_t Add(int64_t parent, const std::u16string& name, uint8_t attributes, uint64_t lba = 0, uint64_t size = 0,
              uint8_t mode = MODE_1) {
    FoundEntry e;
    e.parentId = parent;
    e.id = m_nextId++;
    e.attributes = attributes;
    e.startLba = lba;
    e.size = size;
    e.sectorMode = mode;
    e.modifiedTime = 123456;
    e.modifiedDate = 15062023;
    m_store.AddEntry(e, name);
    return e.id;
  }

  void StartStore() {
    m_store.SetVolumeName(u"HANDMADE");
    m_store.StartRoot();
  }

  void MarkEverything() {
    m_store.CompleteTree();
    m_store.SetSubtreeCheck(0, CHECK_CHECKED);
    m_store.RecountSelection();
  }

  // An empty destination outer/dest beside a file outer/victim holding "keep me".
  std::string DestinationBesideAVictim() {
    fs::create_directories(m_dir + "/outer/dest");
    fixture::WriteFileText(m_dir + "/outer/victim", "keep me");
    return m_dir + "/outer/dest";
  }

  std::unique_ptr<CThreadForSavingFiles> SaveTo(const std::string& dest) {
    SaveEnvironment env{&m_session, &m_sink, &m_prompter, nullptr};
    return StartSavingCheckedFiles(env, dest, DESTINATION_LOCAL, nullptr);
  }

  std::string m_dir;
  ScanSession m_session;
  FoundEntryStore& m_store = m_session.store;
  RecordingSaveSink m_sink;
  FixedSavePrompter m_prompter;
  int64_t m_nextId = kFirstEntryId;
};

// --- ISO images made by xorriso, scanned from the emulated drive and saved back ---------------

// Fills the session's descriptor records from the image's volume descriptor set (ECMA-119 8.1).
void ProbeDescriptors(const std::string& image, SessionInfo& session) {
  const Bytes bytes = fixture::ReadFileBytes(image);
  for (uint32_t lba = 16; (lba + 1) * 2048 <= bytes.size() && lba < 64; ++lba) {
    const uint8_t* d = bytes.data() + size_t{lba} * 2048;
    if (std::memcmp(d + 1, "CD001", 5) != 0) break;
    if (d[0] == 1 && session.pvdCount < 8) session.pvdLbas[session.pvdCount++] = lba;
    if (d[0] == 2 && session.svdCount < 8) session.svdLbas[session.svdCount++] = lba;
    if (d[0] == 255) {
      session.hasTerminator = 1;
      session.terminatorLba = lba;
      break;
    }
  }
  session.hasIso9660 = session.pvdCount > 0 ? 1 : 0;
}

// The saved folder of each file-system node, by file-system kind.
std::map<uint8_t, std::string> FileSystemFolders(const FoundEntryStore& store, const std::string& dest) {
  std::map<uint8_t, std::string> out;
  for (size_t i = 0; i < store.EntryCount(); ++i) {
    FoundEntry e;
    store.GetEntry(i, e);
    if (e.id <= kFileSystemIdBase || e.id > kLastFileSystemId) continue;
    std::string path;
    for (FoundEntry p = e; p.id != kRootId;) {
      path = "/" + SafePathComponent(std::u16string_view(p.name), NameRules{}) + path;
      const int64_t at = store.FindEntryById(p.parentId);
      if (at < 0) break;
      store.GetEntry(static_cast<size_t>(at), p);
    }
    out[e.fileSystemKind] = dest + path;
  }
  return out;
}

TEST_F(Saving, IsoTreesComeBackWithTheirBytesAndTimes) {
  if (!fixture::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  // A folder with nested folders, an empty file, a file across many read runs and write
  // buffers, times in winter and in summer, and two files in the hour that New York repeats
  // when daylight saving ends (01:30 EDT, then 01:30 EST an hour later).
  const std::string src = m_dir + "/src";
  fixture::MakeFolder(src, {{"readme.txt", "hello\n"},
                            {"empty.dat", ""},
                            {"Mixed Case Name.Text", "mixed"},
                            {"docs/a.txt", std::string(5000, 'a')},
                            {"docs/deep/er/b.bin", "b"},
                            {"emptydir/", ""}});
  const Bytes big = fixture::PatternBytes(9 * 1024 * 1024 + 123, 5);
  fixture::WriteFileBytes(src + "/docs/big.bin", big);
  const time_t times[] = {1700000000, 1690000000, 1600000123, 1500000001, 1262304000, 946684799, 1000000000};
  size_t t = 0;
  std::vector<std::string> files;
  for (auto& [rel, size] : FilesBelow(src)) {
    (void)size;
    files.push_back(rel);
    struct timespec ts[2] = {{times[t % 7], 0}, {times[t % 7], 0}};
    ++t;
    ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/" + rel).c_str(), ts, 0), 0);
  }
  for (const char* offset : {"-04:00", "-05:00"}) {
    const std::string rel = std::string("dst/") + (offset[2] == '4' ? "edt" : "est") + ".txt";
    fixture::MakeFolder(src, {{rel, offset}});
    fixture::RunToolOrThrow({"touch", "-d", std::string("2023-11-05T01:30:00") + offset, src + "/" + rel});
    files.push_back(rel);
  }
  ASSERT_EQ(MtimeOf(src + "/dst/est.txt") - MtimeOf(src + "/dst/edt.txt"), 3600);
  const std::string image = m_dir + "/disc.iso";
  fixture::IsoOptions options;
  options.joliet = true;
  options.rockRidge = true;
  const fixture::IsoSession session = fixture::MakeIso(src, image, options);

  for (const char* tz : {"UTC", "Asia/Tokyo", "America/New_York"}) {
    SCOPED_TRACE(tz);
    ScopedTz zone(tz);
    // A scan session of its own per zone: its store holds what this scan found.
    ScanSession scan;
    scan.m_nScanKind = SCAN_FILESYSTEM;
    NewDriveList(scan);
    DriveInfo& drive = UseDrive(scan, fixture::DataDiscDrive({session}, MEDIA_CD, MODE_1));
    drive.sizeSectors = session.lengthSectors;
    ProbeDescriptors(image, drive.sessionList[0]);
    std::string error;
    scan.m_hSource = EmulatedDrive::FromJsonFile(
        fixture::DriveDescription(image).WriteTo(fixture::MakeTempDir("desc") + "/d.json"), &error);
    ASSERT_TRUE(scan.m_hSource) << error;
    FoundEntryStore& store = scan.store;
    ScanDiscFileSystems(MakeScanContext(scan, nullptr, nullptr, false));
    ASSERT_GT(store.EntryCount(), files.size());

    // Saves what is marked to a folder; false when the run did not complete. `prompts`: the
    // existing-file prompts it is to ask.
    int run = 0;
    auto saveMarked = [&](const std::string& dest, int prompts = 0) {
      store.RecountSelection();
      RecordingSaveSink sink;
      FixedSavePrompter prompter;
      SaveEnvironment env{&scan, &sink, &prompter, nullptr};
      SaveRequest request;
      request.accepted = 1;
      request.destinationPath = dest;
      EXPECT_EQ(StartSavingFiles(env, request, nullptr), 1);
      EXPECT_FALSE(sink.Contains(Str(371)));
      EXPECT_EQ(sink.ended, 1);
      int folders = 0, marked = 0;
      store.CountChecked(folders, marked);
      EXPECT_EQ(marked, 0);  // every file was saved and unmarked
      EXPECT_EQ(prompter.fileExistAsked, prompts);
      ++run;
      return sink.Has(Str(307));  // "Process completed"
    };
    auto expectSame = [&](const std::string& saved) {
      for (const std::string& rel : files) {
        EXPECT_EQ(fixture::ReadFileBytes(saved + "/" + rel), fixture::ReadFileBytes(src + "/" + rel)) << rel;
        EXPECT_EQ(MtimeOf(saved + "/" + rel), MtimeOf(src + "/" + rel)) << rel;
      }
    };
    const std::string base = m_dir + "/out-" + std::string(tz).substr(0, 4);

    // Everything marked: the primary, Rock Ridge and Joliet trees share the volume's name
    // (Joliet's padded with blanks), yet each comes back in a folder of its own, in the order
    // the scan found them, without a prompt between them.
    store.SetSubtreeCheck(0, CHECK_CHECKED);
    ASSERT_TRUE(saveMarked(base + "-all"));
    const std::string track = base + "-all/Session 1/Track 1/";
    const std::map<uint8_t, std::string> trees = {
        {FS_ISO9660, track + "QUILLON_TEST"}, {FS_ROCK_RIDGE, track + "Copy1_QUILLON_TEST"},
        {FS_JOLIET, track + "Copy2_QUILLON_TEST"}};
    std::set<std::string> trackFolders;
    for (const auto& e : fs::directory_iterator(track)) trackFolders.insert(e.path().string());
    EXPECT_EQ(trackFolders, (std::set<std::string>{trees.at(FS_ISO9660), trees.at(FS_ROCK_RIDGE), trees.at(FS_JOLIET)}));
    for (uint8_t kind : {FS_ROCK_RIDGE, FS_JOLIET}) {
      const fixture::ToolResult diff = fixture::RunTool({"diff", "-r", src, trees.at(kind)});
      EXPECT_EQ(diff.exitCode, 0) << diff.output;
      expectSame(trees.at(kind));
    }
    EXPECT_EQ(FilesBelow(trees.at(FS_ISO9660)).size(), files.size());  // the 8.3 names
    if (std::string(tz) == "UTC") {
      // Saved again into the same folder, each tree goes back into its own folder of the first
      // run, where its files exist: one prompt (answered Overwrite All).
      store.SetSubtreeCheck(0, CHECK_CHECKED);
      ASSERT_TRUE(saveMarked(base + "-all", 1));
      std::set<std::string> again;
      for (const auto& e : fs::directory_iterator(track)) again.insert(e.path().string());
      EXPECT_EQ(again, trackFolders);
      expectSame(trees.at(FS_ROCK_RIDGE));
    }

    // Each tree alone is the source folder itself.
    for (uint8_t kind : {FS_ROCK_RIDGE, FS_JOLIET}) {
      SCOPED_TRACE(int(kind));
      uint32_t item = FoundEntryStore::kNoItem;
      for (size_t i = 0; i < store.EntryCount(); ++i) {
        FoundEntry e;
        store.GetEntry(i, e);
        if (e.id > kFileSystemIdBase && e.id <= kLastFileSystemId && e.fileSystemKind == kind) item = e.viewIndex - 1;
      }
      ASSERT_NE(item, FoundEntryStore::kNoItem);
      store.SetSubtreeCheck(0, CHECK_UNCHECKED);
      store.SetSubtreeCheck(item, CHECK_CHECKED);
      store.PropagateCheckUp(item, CHECK_CHECKED);  // the session and track show partly marked
      const std::string dest = base + "-" + std::to_string(kind);
      ASSERT_TRUE(saveMarked(dest));
      const std::string saved = FileSystemFolders(store, dest).at(kind);
      const fixture::ToolResult diff = fixture::RunTool({"diff", "-r", src, saved});
      EXPECT_EQ(diff.exitCode, 0) << diff.output;
      expectSame(saved);
    }
  }
}

// --- hostile names ------------------------------------------------------------------------

TEST_F(Saving, HostileNamesStayInsideTheDestinationUnderDistinctSafeNames) {
  // Each file's sector holds its own number, so every saved file tells which entry it is.
  constexpr uint32_t kSectors = 32;
  Bytes image(kSectors * 2048);
  for (uint32_t s = 0; s < kSectors; ++s) std::memset(image.data() + s * 2048, 'A' + s % 26, 2048);
  UsePlainImage(image);
  StartStore();

  const std::u16string longName = std::u16string(290, u'n') + u"\u00e9\u00e9\u00e9\u00e9\u00e9.txt";
  const std::vector<std::u16string> names = {
      u"..", u".", u"a/b", u"a\\b", u"CON", u"ctl\x01\x1f\x7f", longName, u"x/y", u"x_y", u"", u"link", u"/"};
  uint32_t lba = 1;
  std::map<std::string, std::u16string> contentToName;
  auto addFile = [&](int64_t parent, const std::u16string& name) {
    Add(parent, name, ATTR_FILE, lba, 100);
    contentToName[std::string(100, static_cast<char>('A' + lba % 26))] = name;
    ++lba;
  };
  for (const auto& n : names) addFile(kRootId, n);
  const int64_t dotdot = Add(kRootId, u"..", ATTR_DIRECTORY);
  addFile(dotdot, u"escaped.txt");
  const int64_t slash = Add(kRootId, u"../../up", ATTR_DIRECTORY);
  addFile(slash, u"up.txt");
  const int64_t linked = Add(kRootId, u"sub", ATTR_DIRECTORY);
  addFile(linked, u"through-link.txt");
  MarkEverything();

  // The destination already holds a link to a file outside and a link to a folder outside.
  const std::string outer = m_dir + "/outer";
  const std::string dest = DestinationBesideAVictim();
  fs::create_symlink(outer + "/victim", dest + "/link");
  fs::create_symlink(outer, dest + "/sub");

  m_prompter.fileExistAnswer = FileExistAnswers::RENAME_ALL;
  auto saver = SaveTo(dest);

  // Nothing outside the destination: the outer folder holds only what it held.
  std::set<std::string> outerNames;
  for (const auto& e : fs::directory_iterator(outer)) outerNames.insert(e.path().filename().string());
  EXPECT_EQ(outerNames, (std::set<std::string>{"dest", "victim"}));
  EXPECT_EQ(fixture::ReadFileBytes(outer + "/victim"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_TRUE(fs::is_symlink(dest + "/sub"));

  // Every file is saved once, under a distinct safe name.
  std::map<std::string, std::string> saved;  // content -> path
  for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    const std::string name = it->path().filename().string();
    EXPECT_LE(name.size(), 255u) << name;
    for (unsigned char c : name) EXPECT_GE(c, 0x20) << name;
    const Bytes b = fixture::ReadFileBytes(it->path().string());
    const std::string content(b.begin(), b.end());
    EXPECT_TRUE(contentToName.count(content)) << name;
    EXPECT_FALSE(saved.count(content)) << "saved twice: " << name << " and " << saved[content];
    saved[content] = fs::relative(it->path(), dest).string();
  }
  EXPECT_EQ(saved.size(), contentToName.size());
  EXPECT_TRUE(fs::exists(dest + "/_.."));  // the file named ".."
  EXPECT_TRUE(fs::exists(dest + "/Copy1__../escaped.txt"));  // the folder named "..", beside it
  EXPECT_TRUE(fs::exists(dest + "/Copy1_sub/through-link.txt"));  // not through the link
  EXPECT_TRUE(fs::exists(dest + "/.._.._up/up.txt"));
  EXPECT_TRUE(fs::exists(dest + "/Copy1_link"));
  EXPECT_TRUE(fs::exists(dest + "/a_b") && fs::exists(dest + "/a\\b"));
  EXPECT_TRUE(fs::exists(dest + "/_") && fs::exists(dest + "/Copy1__"));  // "" and "/"
  EXPECT_TRUE(fs::exists(dest + "/x_y") && fs::exists(dest + "/Copy1_x_y"));  // equal after sanitising
  EXPECT_TRUE(fs::exists(dest + "/ctl___"));
  // The long name is cut on a character boundary and keeps its extension.
  bool longFound = false;
  for (const auto& [content, path] : saved)
    if (path.size() == 255 && path.substr(path.size() - 4) == ".txt") longFound = true;
  EXPECT_TRUE(longFound);

  // The log names the originals beside the saved names.
  EXPECT_TRUE(m_sink.Contains(Str(7611) + " a/b"));
  EXPECT_TRUE(m_sink.Contains(Str(7611) + " ctl\\x01\\x1F\\x7F"));
  EXPECT_TRUE(m_sink.Contains(Str(7612)));
  int folders = 0, files = 0;
  m_store.CountChecked(folders, files);
  EXPECT_EQ(files, 0);
}

TEST(SafeNames, OneComponentPerName) {
  const NameRules posix{}, dos{true};
  struct Case {
    const char* in;
    NameRules rules;
    const char* out;
  } cases[] = {
      {"", posix, "_"},          {".", posix, "_."},           {"..", posix, "_.."},
      {"a/b", posix, "a_b"},     {"a\\b:c*?", posix, "a\\b:c*?"}, {"a\\b:c*?", dos, "a_b_c__"},
      {"CON", posix, "CON"},     {"con.txt", dos, "_con.txt"}, {"COM1", dos, "_COM1"},
      {"COM0", dos, "COM0"},     {"name. ", dos, "name_"},     {"..", dos, "___"},
      {"\x01x\x7f", posix, "_x_"}, {"<a|b>", dos, "_a_b_"},     {"ok.txt", dos, "ok.txt"},
      // Trailing blanks (a Joliet volume identifier's padding) are cut; inner ones stay.
      {"VOLUME    ", posix, "VOLUME"}, {"   ", posix, "_"},      {"a b .txt ", dos, "a b .txt"},
      {". ", posix, "_."},
  };
  for (const Case& c : cases) EXPECT_EQ(SafePathComponent(std::string_view(c.in), c.rules), c.out) << c.in;
  // A NUL ends the name.
  EXPECT_EQ(SafePathComponent(std::string_view("ab\0cd", 5), posix), "ab");

  // Cut to 255 bytes on a character boundary, keeping the extension.
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "\xc3\xa9";  // 400 bytes of two-byte characters
  const std::string cut = SafePathComponent(std::string_view(longName + ".jpeg"), posix);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
  EXPECT_EQ((cut.size() - 5) % 2, 0u);  // no character split

  // Numbered names: the first free number, cut to 255 bytes as well.
  std::set<std::string> taken = {"1_a.txt", "2_a.txt"};
  auto exists = [&](const std::string& n) { return taken.count(n) > 0; };
  EXPECT_EQ(NumberedName("a.txt", "", exists), "3_a.txt");
  EXPECT_EQ(NumberedName("a.txt", "Copy", exists), "Copy1_a.txt");
  EXPECT_EQ(NumberedName(std::string(255, 'z') + ".txt", "Copy", exists).size(), 255u);

  EXPECT_TRUE(NameRulesForFsType(0x4d44).dosNames);      // vfat
  EXPECT_TRUE(NameRulesForFsType(0x2011BAB0).dosNames);  // exFAT
  EXPECT_FALSE(NameRulesForFsType(0xEF53).dosNames);     // ext4
}

// --- symbolic links and special files (Rock Ridge PX, PN, SL) --------------------------------

TEST_F(Saving, SymbolicLinksAreMadeAsLinksAndSpecialFilesStayMarked) {
  UsePlainImage(fixture::PatternBytes(8 * 2048, 4));
  StartStore();
  constexpr int64_t kLinkTime = 1600000000;
  auto addSpecial = [&](int64_t parent, const std::u16string& name, uint8_t kind, const std::u16string& target = {}) {
    FoundEntry e;
    e.parentId = parent;
    e.id = m_nextId++;
    e.attributes = ATTR_FILE;
    e.specialKind = kind;
    e.size = Utf16ToUtf8(target).size();
    e.startLba = 1;  // a link's size is its target's length, never bytes to read
    e.modifiedInstant = kLinkTime;
    m_store.AddEntry(e, name, target);
  };
  Add(kRootId, u"plain.txt", ATTR_FILE, 2, 100);
  struct Link {
    const char16_t* name;
    const char16_t* target;  // as recorded; the saved link holds exactly this
  } links[] = {{u"relative", u"docs/readme.txt"},
               {u"absolute", u"/etc/passwd"},
               {u"upward", u"../../outer/victim"},
               {u"dangling", u"nowhere/at/all"},
               {u"to-dir", u"."},
               {u"clash", u"new-target"},  // the destination holds a link of this name
               {u"été", u"été.txt"}};
  for (const Link& l : links) addSpecial(kRootId, l.name, SPECIAL_SYMLINK, l.target);
  const int64_t sub = Add(kRootId, u"sub", ATTR_DIRECTORY);
  addSpecial(sub, u"inner", SPECIAL_SYMLINK, u"../plain.txt");
  struct Special {
    const char16_t* name;
    uint8_t kind;
    int text;
  } specials[] = {{u"tty", SPECIAL_CHAR_DEVICE, 7724},
                  {u"sda", SPECIAL_BLOCK_DEVICE, 7725},
                  {u"pipe", SPECIAL_FIFO, 7726},
                  {u"sock", SPECIAL_SOCKET, 7727},
                  {u"odd", 9, 7728}};
  for (const Special& sp : specials) addSpecial(kRootId, sp.name, sp.kind);
  MarkEverything();

  // The existing link of the same name points at a file outside, which must stay untouched.
  const std::string outer = m_dir + "/outer";
  const std::string dest = DestinationBesideAVictim();
  fs::create_symlink(outer + "/victim", dest + "/clash");
  SaveTo(dest);  // the prompter answers Overwrite All

  EXPECT_EQ(m_prompter.fileExistAsked, 1);
  EXPECT_EQ(fixture::ReadFileBytes(outer + "/victim"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  for (const Link& l : links) {
    const std::string name = Utf16ToUtf8(l.name);
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::is_symlink(dest + "/" + name));
    EXPECT_EQ(fs::read_symlink(dest + "/" + name).string(), Utf16ToUtf8(l.target));
    struct stat st {};
    ASSERT_EQ(::lstat((dest + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kLinkTime);  // the link's own time
    EXPECT_EQ(m_sink.StatusOf("/" + name), Str(367));
  }
  EXPECT_EQ(fs::read_symlink(dest + "/sub/inner").string(), "../plain.txt");
  EXPECT_EQ(fs::file_size(dest + "/plain.txt"), 100u);
  for (const Special& sp : specials) {
    const std::string name = Utf16ToUtf8(sp.name);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "/" + name))) << name;
    EXPECT_EQ(m_sink.StatusOf("/" + name), Filled(7723, "%s", Str(sp.text))) << name;
  }
  // Links are done like files; the special files keep their marks, and the root its partial one.
  int folders = 0, files = 0;
  m_store.CountChecked(folders, files);
  EXPECT_EQ(files, 5);
  EXPECT_EQ(m_store.ItemCheckState(0), CHECK_PARTIAL);
  EXPECT_EQ(m_sink.outcome.totals.specialFiles, 5u);
  EXPECT_TRUE(m_sink.Has(Str(307)));  // not an error
}

TEST_F(Saving, RockRidgeLinksAndFifosFromAnXorrisoDiscOnTheEmulatedDrive) {
  if (!fixture::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  const std::string src = m_dir + "/src";
  fixture::MakeFolder(src, {{"docs/readme.txt", "read me\n"}, {"plain.bin", "p"}});
  std::string longTarget;  // more components than one SL entry holds (RRIP 4.1.3.1, CONTINUE)
  for (int i = 0; i < 40; ++i) longTarget += "component" + std::to_string(i) + "/";
  longTarget += "end";
  const std::vector<std::pair<std::string, std::string>> links = {
      {"relative", "docs/readme.txt"}, {"absolute", "/etc/passwd"}, {"dangling", "gone/x"},
      {"docs/up", "../relative"},      {"dot", "."},                 {"long", longTarget}};
  for (const auto& [name, target] : links) fs::create_symlink(target, src + "/" + name);
  ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0644), 0);
  const std::string image = m_dir + "/links.iso";
  fixture::IsoOptions options;
  options.rockRidge = true;
  fixture::MakeIso(src, image, options);

  // Identified and scanned as a user does: the drive enumeration finds the emulated drive.
  ScanSession scan;
  scan.m_nScanKind = SCAN_FILESYSTEM;
  NewDriveList(scan);
  ::setenv("QUILLON_EMULATED_DRIVES", fixture::DriveDescription(image).WriteTo(m_dir + "/d.json").c_str(), 1);
  EnumerateOpticalDrives(*scan.m_pDriveList, m_dir, m_dir);
  ::unsetenv("QUILLON_EMULATED_DRIVES");
  ASSERT_EQ(scan.m_pDriveList->drives.size(), 1u);
  scan.m_pDriveList->selectedDrive = &scan.m_pDriveList->drives.front();
  scan.m_hSource = OpenDriveDevice(scan.m_pDriveList->drives.front());
  ASSERT_TRUE(scan.m_hSource);
  ScanThreadProc(scan, NullSink(), NullPrompter());
  ASSERT_GT(scan.store.EntryCount(), 10u);

  scan.store.SetSubtreeCheck(0, CHECK_CHECKED);
  scan.store.RecountSelection();
  RecordingSaveSink sink;
  SaveEnvironment env{&scan, &sink, &m_prompter, nullptr};
  const std::string dest = m_dir + "/out";
  StartSavingCheckedFiles(env, dest, DESTINATION_LOCAL, nullptr);
  ReleaseScan(scan);

  // The Rock Ridge tree (the second node of the volume's name) is the source folder, its links
  // as links with their targets, the FIFO left out.
  const std::string saved = dest + "/Session 1/Track 1/Copy1_QUILLON_TEST";
  const fixture::ToolResult diff = fixture::RunTool({"diff", "-r", "--no-dereference", "-x", "pipe", src, saved});
  EXPECT_EQ(diff.exitCode, 0) << diff.output;
  for (const auto& [name, target] : links) {
    ASSERT_TRUE(fs::is_symlink(saved + "/" + name)) << name;
    EXPECT_EQ(fs::read_symlink(saved + "/" + name).string(), target);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(saved + "/pipe")));
  EXPECT_EQ(sink.StatusOf("Copy1_QUILLON_TEST/pipe"), Filled(7723, "%s", Str(7726)));
  EXPECT_EQ(sink.StatusOf("Copy1_QUILLON_TEST/long"), Str(367));
}

// --- write failures ------------------------------------------------------------------------

TEST_F(Saving, AFileSizeLimitIsReportedNeverRecovered) {
  Bytes image(64 * 2048);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  UsePlainImage(image);
  StartStore();
  Add(kRootId, u"small.bin", ATTR_FILE, 0, 1000);
  Add(kRootId, u"big.bin", ATTR_FILE, 1, 60 * 2048);
  MarkEverything();
  const std::string dest = m_dir + "/limited";

  // The save runs in a child process with RLIMIT_FSIZE of 64 KiB; the child reports its log.
  bool exited = false;
  const std::string text = InChild(
      [&] {
        struct rlimit limit {65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto saver = SaveTo(dest);
        std::string log;
        for (const std::string& l : m_sink.log) log += l + "\n";
        return log + (saver->Totals().filesFailed == 1 ? "FAILED=1\n" : "FAILED=?\n");
      },
      exited);
  ASSERT_TRUE(exited) << "the child was killed by a signal";

  const size_t big = text.find("big.bin\n");
  ASSERT_NE(big, std::string::npos) << text;
  const std::string afterBig = text.substr(big);
  EXPECT_NE(afterBig.find(Str(7613)), std::string::npos) << text;  // the write error
  EXPECT_NE(afterBig.find(Str(371)), std::string::npos) << text;   // "[Partially Recovered]"
  EXPECT_EQ(afterBig.find(Str(367)), std::string::npos) << text;   // never "[Recovered]"
  EXPECT_NE(text.substr(0, big).find(Str(367)), std::string::npos) << text;  // small.bin fitted
  EXPECT_NE(text.find("FAILED=1"), std::string::npos) << text;
  EXPECT_EQ(fs::file_size(dest + "/small.bin"), 1000u);
}

// A store of a file at the root, a folder "docs" with two files and a subfolder with one, and a
// folder "later" with one file, all marked.
void AddFolderTree(const std::function<int64_t(int64_t, const std::u16string&, uint8_t, uint64_t)>& add) {
  add(kRootId, u"first.bin", ATTR_FILE, 1);
  const int64_t docs = add(kRootId, u"docs", ATTR_DIRECTORY, 0);
  add(docs, u"a.txt", ATTR_FILE, 2);
  add(docs, u"b.txt", ATTR_FILE, 3);
  add(add(docs, u"deep", ATTR_DIRECTORY, 0), u"c.txt", ATTR_FILE, 4);
  add(add(kRootId, u"later", ATTR_DIRECTORY, 0), u"z.txt", ATTR_FILE, 5);
}

TEST_F(Saving, AFolderThatCannotBeMadeKeepsItsFilesMarkedAndEndsWithTheErrorTotal) {
  UsePlainImage(fixture::PatternBytes(8 * 2048, 6));
  struct Case {
    const char* name;
    int error;        // what making "docs" fails with
    bool laterSaved;  // the walk goes on after it
    int endLine;
  } cases[] = {
      {"permission", EACCES, true, 7720},  // "Process ended with errors"
      {"read-only file system", EROFS, true, 7720},
      {"no space", ENOSPC, false, 7616},  // stops the run as at a file
      {"quota", EDQUOT, false, 7616},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_store.FreeEntries();
    m_nextId = kFirstEntryId;
    StartStore();
    AddFolderTree([&](int64_t parent, const std::u16string& name, uint8_t attributes, uint64_t lba) {
      return Add(parent, name, attributes, lba, attributes == ATTR_FILE ? 10 : 0);
    });
    MarkEverything();
    m_sink = RecordingSaveSink{};
    m_prompter = FixedSavePrompter{};
    const std::string dest = m_dir + "/fault-" + std::to_string(c.error);
    SaveEnvironment env{&m_session, &m_sink, &m_prompter, nullptr};
    env.folderFault = [&](const std::string& path) {
      return path.ends_with("/docs/") ? c.error : 0;
    };
    StartSavingCheckedFiles(env, dest, DESTINATION_LOCAL, nullptr);

    EXPECT_TRUE(m_sink.Has(Str(7718) + " " + dest + "/docs/ (" + std::strerror(c.error) + ")"));
    EXPECT_TRUE(m_sink.Has(Filled(7719, "%d", "3")));  // a.txt, b.txt and deep/c.txt
    EXPECT_TRUE(m_sink.Has(Str(c.endLine)));
    EXPECT_FALSE(m_sink.Has(Str(307)));
    EXPECT_EQ(m_sink.outcome.totals.filesFailed, 3u);
    EXPECT_EQ(m_sink.outcome.totals.foldersFailed, 1u);
    EXPECT_EQ(fs::file_size(dest + "/first.bin"), 10u);
    EXPECT_FALSE(fs::exists(dest + "/docs"));
    EXPECT_EQ(fs::exists(dest + "/later/z.txt"), c.laterSaved);
    ASSERT_FALSE(m_prompter.messages.empty());
    EXPECT_EQ(m_prompter.messages.back(), c.endLine == 7616 ? Str(7615) : Filled(7722, "%d", "3"));
    EXPECT_EQ(m_sink.outcome.result,
              c.endLine == 7616 ? SaveResult::FAILED : SaveResult::COMPLETED_WITH_ERRORS);
    int folders = 0, files = 0;
    m_store.CountChecked(folders, files);
    EXPECT_EQ(files, c.laterSaved ? 3 : 4);
  }
}

TEST_F(Saving, AReadOnlyDestinationSavesNothingAndSaysSo) {
  UsePlainImage(fixture::PatternBytes(8 * 2048, 7));
  StartStore();
  AddFolderTree([&](int64_t parent, const std::u16string& name, uint8_t attributes, uint64_t lba) {
    return Add(parent, name, attributes, lba, attributes == ATTR_FILE ? 10 : 0);
  });
  MarkEverything();
  const std::string dest = m_dir + "/read-only";
  fs::create_directories(dest);
  ASSERT_EQ(::chmod(dest.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);

  // Permissions do not bind the superuser: the save then runs in a child as user "nobody".
  bool exited = false;
  const std::string text = InChild(
      [&]() -> std::string {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
          return "SKIP cannot drop to user nobody";
        if (::access(dest.c_str(), X_OK) != 0) return "SKIP the test folder is not reachable as user nobody";
        if (::access(dest.c_str(), W_OK) == 0) return "SKIP permissions do not apply here";
        SaveTo(dest);
        std::string log;
        for (const std::string& l : m_sink.log) log += l + "\n";
        for (const std::string& m : m_prompter.messages) log += "MESSAGE " + m + "\n";
        int folders = 0, files = 0;
        m_store.CountChecked(folders, files);
        return log + "MARKED " + std::to_string(files) + "\n";
      },
      exited);
  ::chmod(dest.c_str(), 0755);
  ASSERT_TRUE(exited) << text;
  if (text.rfind("SKIP ", 0) == 0) GTEST_SKIP() << text.substr(5);

  auto has = [&](const std::string& line) { return text.find(line + "\n") != std::string::npos; };
  const std::string denied = std::string(" (") + std::strerror(EACCES) + ")";
  EXPECT_TRUE(has(Str(7614) + " first.bin" + denied)) << text;
  EXPECT_TRUE(has(Str(7718) + " " + dest + "/docs/" + denied)) << text;
  EXPECT_TRUE(has(Str(7718) + " " + dest + "/later/" + denied)) << text;
  EXPECT_TRUE(has(Filled(7719, "%d", "5"))) << text;
  EXPECT_TRUE(has(Str(7720))) << text;
  EXPECT_FALSE(has(Str(307))) << text;  // no success
  EXPECT_TRUE(has("MESSAGE " + Filled(7722, "%d", "5"))) << text;
  EXPECT_TRUE(has("MARKED 5")) << text;
  EXPECT_TRUE(fs::is_empty(dest));
}

// --- read errors on the emulated drive ----------------------------------------------------------

TEST_F(Saving, BadSectorsFollowTheReadErrorAnswer) {
  constexpr uint32_t kSectors = 80;
  const Bytes image = fixture::PatternBytes(kSectors * 2048, 3);
  const std::string path = m_dir + "/bad.iso";
  fixture::WriteFileBytes(path, image);
  struct Case {
    const char* name;
    uint8_t answer, forAll;
    int prompts;       // read-error prompts for the two files
    bool kept;         // the files exist afterwards
    const char* status;
    int marked;        // files left marked: only what was written, in full or in part, is unmarked
  } cases[] = {
      {"continue", READ_ERROR_CONTINUE, 0, 2, true, "[Partially Recovered]", 0},
      {"continue all", READ_ERROR_CONTINUE_ALL, 1, 1, true, "[Partially Recovered]", 0},
      {"quit goes on", READ_ERROR_QUIT, 0, 2, true, "[Partially Recovered]", 0},
      {"ignore", READ_ERROR_IGNORE, 0, 2, false, "[Skipped]", 2},
      {"ignore all", READ_ERROR_IGNORE_ALL, 1, 1, false, "[Skipped]", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewDriveList(m_session);
    UseDrive(m_session, fixture::DataDiscDrive(kSectors, MEDIA_CD)).sizeSectors = kSectors;
    std::string error;
    m_session.m_hSource = EmulatedDrive::FromJsonFile(
        fixture::DriveDescription(path).Bad(15).Bad(45).WriteTo(fixture::MakeTempDir("desc") + "/d.json"), &error);
    ASSERT_TRUE(m_session.m_hSource) << error;
    MakeScanContext(m_session, nullptr, nullptr, false);
    m_store.FreeEntries();
    m_nextId = kFirstEntryId;
    StartStore();
    Add(kRootId, u"one.bin", ATTR_FILE, 10, 20 * 2048 - 5);   // bad sector 15 in the middle
    Add(kRootId, u"two.bin", ATTR_FILE, 40, 20 * 2048);       // bad sector 45
    Add(kRootId, u"clean.bin", ATTR_FILE, 62, 3 * 2048);
    MarkEverything();
    m_sink = RecordingSaveSink{};
    m_prompter = FixedSavePrompter{};
    m_prompter.readErrorAnswer = c.answer;
    m_prompter.readErrorForAll = c.forAll;
    const std::string dest = m_dir + "/bad-" + std::to_string(c.answer);
    SaveTo(dest);

    EXPECT_EQ(m_prompter.readErrorAsked, c.prompts);
    EXPECT_EQ(m_sink.StatusOf("one.bin"), c.status);
    EXPECT_EQ(m_sink.StatusOf("two.bin"), c.status);
    EXPECT_EQ(m_sink.StatusOf("clean.bin"), "[Recovered]");
    EXPECT_TRUE(m_sink.Has(Str(369) + " 15"));
    EXPECT_TRUE(m_sink.Has(Str(368)));
    EXPECT_EQ(fs::exists(dest + "/one.bin"), c.kept);
    if (c.kept) {
      // The good sectors as the disc holds them, the bad one as zeros.
      const Bytes saved = fixture::ReadFileBytes(dest + "/one.bin");
      ASSERT_EQ(saved.size(), 20u * 2048 - 5);
      Bytes expected(image.begin() + 10 * 2048, image.begin() + 30 * 2048 - 5);
      std::fill(expected.begin() + 5 * 2048, expected.begin() + 6 * 2048, 0);
      EXPECT_EQ(saved, expected);
    }
    int folders = 0, files = 0;
    m_store.CountChecked(folders, files);
    EXPECT_EQ(files, c.marked);
    // A file given up is the user's choice, not an error: the run completes.
    EXPECT_TRUE(m_sink.Has(Str(307)));
    EXPECT_EQ(m_sink.outcome.totals.filesDropped, uint64_t(c.marked));
  }
}

// --- stop requests --------------------------------------------------------------------------

TEST_F(Saving, AStopInTheMiddleOfAFileFollowsTheAbortAnswer) {
  Bytes image = fixture::PatternBytes(4096 * 2048, 11);
  UsePlainImage(image);
  struct Case {
    int answer;
    const char* firstStatus;
    bool secondSaved;
    int endLine;
  } cases[] = {
      {ABORT_CONTINUE, "[Recovered]", true, 307},
      {ABORT_AFTER_FILE, "[Recovered]", false, 308},
      {ABORT_NOW, "[Partially Recovered]", false, 308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    m_store.FreeEntries();
    m_nextId = kFirstEntryId;
    StartStore();
    Add(kRootId, u"first.bin", ATTR_FILE, 0, 2048 * 2048);  // several read runs
    Add(kRootId, u"second.bin", ATTR_FILE, 2048, 10);
    MarkEverything();
    m_sink = RecordingSaveSink{};
    m_sink.onFile = [this](const std::string& text) {
      if (text.find("first.bin") != std::string::npos) m_session.m_bStopRequested = 1;
    };
    m_prompter = FixedSavePrompter{};
    m_prompter.abortAnswer = c.answer;
    const std::string dest = m_dir + "/stop-" + std::to_string(c.answer);
    SaveTo(dest);
    EXPECT_EQ(m_prompter.abortAsked, 1);
    EXPECT_EQ(m_sink.StatusOf("first.bin"), c.firstStatus);
    EXPECT_EQ(fs::exists(dest + "/second.bin"), c.secondSaved);
    EXPECT_TRUE(m_sink.Has(Str(c.endLine)));
    EXPECT_EQ(m_sink.ended, 1);
    m_session.m_bStopRequested = 0;
  }
}

// --- audio tracks -------------------------------------------------------------------------

TEST_F(Saving, AudioTracksBecomeTheWavFilesSoxMade) {
  if (!fixture::ToolAvailable("sox")) GTEST_SKIP() << "sox missing";
  // Two tracks of whole sectors (588 samples each), back to back.
  std::vector<Bytes> wavs;
  Bytes cdda;
  for (int i = 0; i < 2; ++i) {
    const std::string wav = m_dir + "/t" + std::to_string(i) + ".wav";
    fixture::RunToolOrThrow({"sox", "-r", "44100", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", wav, "synth",
                             std::to_string(588 * (30 + 17 * i)) + "s", "sine", std::to_string(300 + 200 * i)});
    wavs.push_back(fixture::ReadFileBytes(wav));
    ASSERT_EQ((wavs.back().size() - 44) % 2352, 0u);
    cdda.insert(cdda.end(), wavs.back().begin() + 44, wavs.back().end());
  }
  const std::string image = m_dir + "/audio.bin";
  fixture::WriteFileBytes(image, cdda);
  const uint32_t sectors = static_cast<uint32_t>(cdda.size() / 2352);

  for (bool fromDrive : {false, true}) {
    SCOPED_TRACE(fromDrive ? "drive" : "image");
    NewDriveList(m_session);
    DriveInfo& drive = UseDrive(m_session, fixture::DataDiscDrive(sectors, MEDIA_CD));
    drive.sizeSectors = sectors;
    if (fromDrive) {
      std::string error;
      m_session.m_hSource = EmulatedDrive::FromJsonFile(
          fixture::DriveDescription(image).Layout("cdda").WriteTo(fixture::MakeTempDir("desc") + "/d.json"), &error);
      ASSERT_TRUE(m_session.m_hSource) << error;
    } else {
      SetText(drive.imagePath, image);
    }
    MakeScanContext(m_session, nullptr, nullptr, !fromDrive);
    m_store.FreeEntries();
    m_nextId = kFirstEntryId;
    StartStore();
    uint32_t lba = 0;
    for (size_t i = 0; i < wavs.size(); ++i) {
      const uint64_t size = wavs[i].size() - 44;
      Add(kRootId, u"Track " + Utf8ToUtf16(std::to_string(i + 1)), ATTR_AUDIO_TRACK, lba, size, MODE_AUDIO);
      lba += static_cast<uint32_t>(size / 2352);
    }
    MarkEverything();
    const std::string dest = m_dir + (fromDrive ? "/audio-drive" : "/audio-image");
    SaveTo(dest);
    for (size_t i = 0; i < wavs.size(); ++i)
      EXPECT_EQ(fixture::ReadFileBytes(dest + "/Track " + std::to_string(i + 1) + ".wav"), wavs[i]) << i;
  }
}

TEST(WavHeader, EqualsTheHeaderSoxWrites) {
  if (!fixture::ToolAvailable("sox")) GTEST_SKIP() << "sox missing";
  const std::string dir = fixture::MakeTempDir("wav");
  for (int samples : {1, 588, 588 * 75 + 3}) {
    const std::string wav = dir + "/s.wav";
    fixture::RunToolOrThrow({"sox", "-r", "44100", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", wav, "synth",
                             std::to_string(samples) + "s", "sine", "440"});
    const Bytes made = fixture::ReadFileBytes(wav);
    ASSERT_EQ(made.size(), 44u + 4u * samples);
    uint8_t header[kWavHeaderSize];
    FillWavHeader(header, made.size() - 44);
    EXPECT_EQ(Bytes(header, header + 44), Bytes(made.begin(), made.begin() + 44)) << samples;
  }
  fs::remove_all(dir);
}

// --- the run around the files ------------------------------------------------------------------

TEST_F(Saving, FreeSpaceCheckAndAnEmptyRun) {
  UsePlainImage(Bytes(16 * 2048, 1));
  StartStore();
  Add(kRootId, u"f.bin", ATTR_FILE, 0, 3 * 1048576);
  MarkEverything();
  uint64_t available = 0;
  SaveEnvironment env{&m_session, &m_sink, &m_prompter,
                      [&](const std::string&, uint64_t& freeBytes) { return freeBytes = available, true; }};
  SaveRequest request;
  request.destinationPath = m_dir + "/space";

  available = 3 * 1048576 - 1;
  EXPECT_EQ(StartSavingFiles(env, request, nullptr), 0);
  ASSERT_EQ(m_prompter.messages.size(), 1u);
  EXPECT_EQ(m_prompter.messages[0], InsufficientSpaceText(3 * 1048576, available));
  EXPECT_NE(m_prompter.messages[0].find("Required space:\t       3 MB\nAvailable space:\t       2 MB"),
            std::string::npos);
  EXPECT_EQ(m_sink.ended, 0);  // no run was started
  EXPECT_FALSE(fs::exists(request.destinationPath));

  available = 3 * 1048576;  // equal passes; the read of the short image makes it partial
  EXPECT_EQ(StartSavingFiles(env, request, nullptr), 1);
  EXPECT_TRUE(fs::exists(request.destinationPath + "/f.bin"));

  // Nothing marked: the destination is made and the log has the heading and the ending lines.
  m_store.SetSubtreeCheck(0, CHECK_UNCHECKED);
  m_sink = RecordingSaveSink{};
  request.destinationPath = m_dir + "/nothing/deeper";
  EXPECT_EQ(StartSavingFiles(env, request, nullptr), 1);
  EXPECT_TRUE(fs::is_directory(request.destinationPath));
  ASSERT_EQ(m_sink.log.size(), 5u);
  EXPECT_EQ(m_sink.log[0], Str(365));
  EXPECT_EQ(m_sink.log[1], Str(306));
  EXPECT_EQ(m_sink.log[2].rfind(Str(310), 0), 0u);
  EXPECT_EQ(m_sink.log[3], Str(307));
  EXPECT_EQ(m_sink.log[4].rfind(Str(314), 0), 0u);

  // A destination that cannot be made is said, not "Process completed".
  fixture::WriteFileText(m_dir + "/afile", "x");
  m_sink = RecordingSaveSink{};
  m_prompter.messages.clear();
  request.destinationPath = m_dir + "/afile/below";
  EXPECT_EQ(StartSavingFiles(env, request, nullptr), 1);
  EXPECT_FALSE(m_sink.Has(Str(307)));
  EXPECT_TRUE(m_sink.Has(Str(7616)));
  ASSERT_EQ(m_prompter.messages.size(), 1u);
  EXPECT_EQ(m_prompter.messages[0].rfind(Str(7610), 0), 0u);
}

TEST_F(Saving, ExistingFilesFollowTheAnswers) {
  UsePlainImage(fixture::PatternBytes(8 * 2048, 9));
  struct Case {
    FileExistAnswers::Answer answer;
    const char* savedAs;  // where the new bytes land; "" = nowhere
    int prompts;          // for two files that both exist
  } cases[] = {
      {FileExistAnswers::SKIP, "", 2},
      {FileExistAnswers::SKIP_ALL, "", 1},
      {FileExistAnswers::OVERWRITE, "a.txt", 2},
      {FileExistAnswers::OVERWRITE_ALL, "a.txt", 1},
      {FileExistAnswers::RENAME_ALL, "Copy1_a.txt", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.savedAs);
    const std::string dest = fixture::MakeTempDir("exist");
    fixture::WriteFileText(dest + "/a.txt", "old");
    fixture::WriteFileText(dest + "/b.txt", "old");
    m_store.FreeEntries();
    StartStore();
    Add(kRootId, u"a.txt", ATTR_FILE, 1, 10);
    Add(kRootId, u"b.txt", ATTR_FILE, 2, 10);
    MarkEverything();
    m_prompter = FixedSavePrompter{};
    m_prompter.fileExistAnswer = c.answer;
    SaveTo(dest);
    EXPECT_EQ(m_prompter.fileExistAsked, c.prompts);
    if (*c.savedAs) {
      EXPECT_EQ(fs::file_size(dest + "/" + c.savedAs), 10u);
    } else {
      EXPECT_EQ(FilesBelow(dest).size(), 2u);
    }
    if (c.answer == FileExistAnswers::RENAME_ALL) {
      EXPECT_EQ(fixture::ReadFileBytes(dest + "/a.txt").size(), 3u);
    }
    fs::remove_all(dest);
  }
}

TEST_F(Saving, DataOffsetsAndFragmentsTakeTheirBytes) {
  const Bytes image = fixture::PatternBytes(32 * 2048, 21);
  UsePlainImage(image);
  StartStore();
  FoundEntry inner;  // data that starts 100 bytes into its first block
  inner.id = m_nextId++;
  inner.attributes = ATTR_FILE;
  inner.startLba = 2;
  inner.dataOffset = 100;
  inner.size = 3000;
  m_store.AddEntry(inner, u"inner.bin");
  FoundEntry split;  // two extents, the second before the first
  split.id = m_nextId++;
  split.attributes = ATTR_FILE;
  split.startLba = 10;
  split.size = 5000;
  FragmentList fragments;
  fragments.startLba = 10;
  fragments.Add({10, 0, 4096, false});
  fragments.Add({3, 0, 2048, false});
  split.fragmented = m_session.fragments.Add(fragments);
  m_store.AddEntry(split, u"split.bin");
  MarkEverything();
  const std::string dest = m_dir + "/offsets";
  SaveTo(dest);
  EXPECT_EQ(fixture::ReadFileBytes(dest + "/inner.bin"), Bytes(image.begin() + 2 * 2048 + 100, image.begin() + 2 * 2048 + 3100));
  Bytes expected(image.begin() + 10 * 2048, image.begin() + 12 * 2048);
  expected.insert(expected.end(), image.begin() + 3 * 2048, image.begin() + 4 * 2048);
  expected.resize(5000);
  EXPECT_EQ(fixture::ReadFileBytes(dest + "/split.bin"), expected);
  EXPECT_EQ(m_sink.StatusOf("split.bin"), "[Recovered]");
}

// --- time stamps -------------------------------------------------------------------------------

TEST(SavedFileTimes, DecimalAndHfsDates) {
  ScopedTz zone("Asia/Tokyo");
  const CalendarTime t = DecimalDateTimeToSystemTime(93015, 1012024);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.minute, 30);
  EXPECT_EQ(t.second, 15);

  FoundEntry e;
  e.modifiedTime = 93015;
  e.modifiedDate = 1012024;
  // Local time in Tokyo: 2024-01-01 00:30:15 UTC.
  EXPECT_EQ(SavedFileTime(e).value_or(0), 1704069015);
  // The instant the record gives is taken as it is, whatever the decimal fields say.
  e.modifiedInstant = 1699165800;
  EXPECT_EQ(SavedFileTime(e).value_or(0), 1699165800);
  e.modifiedInstant = kUnknownInstant;

  // No valid calendar value: no time stamp.
  for (auto [time, date] : {std::pair<uint32_t, uint32_t>{0, 0}, {120000, 1132024}, {120000, 30022023},
                            {250000, 1012024}, {126000, 1012024}, {120000, 31041999}}) {
    e.modifiedTime = time;
    e.modifiedDate = date;
    EXPECT_FALSE(SavedFileTime(e).has_value()) << time << " " << date;
  }

  // HFS: 15:00 on the first day keeps hour 15 before the shift; leap days fall into place.
  const CalendarTime h = HfsDateToSystemTime(3600 * 15);
  EXPECT_EQ(h.year, 1904);
  EXPECT_EQ(h.month, 1);
  EXPECT_EQ(h.day, 1);
  EXPECT_EQ(h.hour, 15);
  const CalendarTime leap = HfsDateToSystemTime(59u * 86400u);  // 1904-02-29
  EXPECT_EQ(leap.month, 2);
  EXPECT_EQ(leap.day, 29);
  const CalendarTime later = HfsDateToSystemTime(3786912000u);  // 2024-01-01 00:00:00
  EXPECT_EQ(later.year, 2024);
  EXPECT_EQ(later.month, 1);
  EXPECT_EQ(later.day, 1);
  e.fileSystemKind = FS_HFS;
  e.modifiedTime = 3786912000u;
  e.modifiedDate = 0;
  EXPECT_EQ(SavedFileTime(e).value_or(0), 1704067200 + 9 * 3600);
}

}  // namespace
