// Recovering to an FTP server: a real server (pyftpdlib on loopback) takes the files of discs
// identified on the emulated drive and scanned as the program scans them; what it stored is
// compared with the source folder on disk. Existing remote files go through the existing-file
// prompt, folders that cannot be made and bad sectors follow the local road's rules, TLS is used
// where the server offers it, and the password shows nowhere.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fixtures/AudioCd.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/FtpServer.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/TestPaths.h"
#include "platform/SessionLog.h"
#include "results/FoundEntryStore.h"
#include "save/ContinuePlan.h"
#include "save/FtpClient.h"
#include "save/SavingThread.h"
#include "scan/ScanThread.h"

namespace fs = std::filesystem;

namespace {

const char* kUser = "recoverer";

// Gathers what one run reports, so a test can look at it after the run. outcome keeps its default
// value until Finished is called; a check on it therefore also shows that the run got as far as
// reporting its end.
struct LogSaveSink : SaveSink {
  std::vector<std::string> log;
  SaveOutcome outcome;
  void AddLogLine(const std::string& text, bool) override { log.push_back(text); }
  void Finished(const SaveOutcome& o) override { outcome = o; }
  // Compares the loaded text with whole log lines. A line that carries the text together with a
  // file name or a cause does not count here; Contains is the check for those.
  bool Has(int id) const { return std::find(log.begin(), log.end(), LoadString(id)) != log.end(); }
  bool Contains(const std::string& part) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  size_t Count(int id) const { return static_cast<size_t>(std::count(log.begin(), log.end(), LoadString(id))); }
};

// A disc in the emulated drive, found by drive enumeration, identified and scanned by the scan
// worker as Continue and the console do it.
struct ScannedDisc {
  // Filled once by the constructor and then marked and saved from as often as a test likes. Marks
  // are part of this state: a saved file loses its mark, so a test that saves again calls MarkAll
  // first.
  ScanSession session;
  explicit ScannedDisc(const std::string& description) {
    session.m_pDriveList = std::make_unique<DriveList>();
    // An empty folder is handed over for both folder arguments, so that the drive described in the
    // environment variable is the one to be found. The variable is set around the enumeration
    // alone and does not leak into later discs.
    const std::string noSys = fixture::MakeTempDir("ftp-sys");
    ::setenv("QUILLON_EMULATED_DRIVES", description.c_str(), 1);
    EnumerateOpticalDrives(*session.m_pDriveList, noSys, noSys);
    ::unsetenv("QUILLON_EMULATED_DRIVES");
    // Any number of drives but one ends the constructor before the scan. No failure is raised
    // here; tests notice it through their own checks on the entry count or on the number of marked
    // files.
    if (session.m_pDriveList->drives.size() != 1) return;
    // This points at the element inside the drive list itself, so the list has to stay alive and
    // unchanged while the session uses the selected drive.
    session.m_pDriveList->selectedDrive = &session.m_pDriveList->drives.front();
    session.m_hSource = OpenDriveDevice(*session.SelectedDrive());
    ContinueScan(session, false);
    NullScanSink sink;
    NullScanPrompter prompter;
    // The scan procedure is called directly instead of being started on a thread of its own, so
    // the store is filled by the time the constructor returns and needs no waiting.
    ScanThreadProc(session, sink, prompter);
  }
  ~ScannedDisc() { ReleaseScan(session); }
  FoundEntryStore& Store() { return session.store; }
  // Marks everything from entry 0 downwards. The recount comes after the marking because the
  // selection totals have to reflect the new marks before a save is started.
  void MarkAll() {
    Store().SetSubtreeCheck(0, CHECK_CHECKED);
    Store().RecountSelection();
  }
  int MarkedFiles() {
    int folders = 0, files = 0;
    Store().CountChecked(folders, files);
    return files;
  }
  // The first entry named `name`.
  bool Find(const std::u16string& name, FoundEntry& out) {
    // Entries are read into out one after another, so out holds some other entry when the result
    // is false. The comparison is exact: u"bad.bin" passes over the primary tree's "BAD.BIN;1" and
    // stops at the Rock Ridge entry.
    for (size_t i = 0; i < Store().EntryCount(); ++i)
      if (Store().GetEntry(i, out) && out.name == name) return true;
    return false;
  }
};

// Standard output and error of this process, kept in a file while it lives.
class CapturedOutput {
 public:
  // Both streams are flushed first, or text buffered before the capture would end up in the file.
  // Descriptors 1 and 2 become duplicates of the same open file and share its write position, so
  // neither overwrites the other; closing f afterwards leaves both open.
  CapturedOutput() : m_path(fixture::MakeTempDir("ftp-out") + "/out.txt") {
    std::fflush(stdout);
    std::fflush(stderr);
    m_out = ::dup(1);
    m_err = ::dup(2);
    std::FILE* f = std::fopen(m_path.c_str(), "w");
    ::dup2(::fileno(f), 1);
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  // Ends the capture; what was written.
  std::string Text() {
    // The saved descriptors serve as the flag for a running capture. The flush has to come before
    // they are put back, so that buffered text still reaches the file. A second call, such as the
    // destructor's, skips this part and just reads the file again.
    if (m_out >= 0) {
      std::fflush(stdout);
      std::fflush(stderr);
      ::dup2(m_out, 1);
      ::dup2(m_err, 2);
      ::close(m_out);
      ::close(m_err);
      m_out = m_err = -1;
    }
    const std::vector<uint8_t> bytes = fixture::ReadFileBytes(m_path);
    return std::string(bytes.begin(), bytes.end());
  }
  // Puts the real output back when a test leaves early through a failed assertion or an exception.
  ~CapturedOutput() { Text(); }

 private:
  std::string m_path;
  int m_out = -1, m_err = -1;
};

// Whether any process's command line holds `text`.
bool InProcessList(const std::string& text) {
  // Process folders are the ones in /proc with purely numeric names. The arguments in cmdline are
  // separated by zero bytes, and building the string from a byte range keeps those, so the search
  // covers all arguments and not just the first.
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    std::vector<uint8_t> bytes;
    // A process may end between the listing of /proc and the reading of its command line. A read
    // that throws for this reason passes over that process instead of failing the test.
    try {
      bytes = fixture::ReadFileBytes(e.path().string() + "/cmdline");
    } catch (...) {
      continue;
    }
    if (std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos) return true;
  }
  return false;
}

// A test makes a disc image and its drive description, starts the server, scans the disc with
// ScannedDisc and calls SaveToServer. The server serves m_root, a plain local folder, so the
// result is checked on disk without going through the FTP client again. StartServer has to run
// before SaveToServer, because it fills m_settings.
class FtpSaving : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves out the test body but TearDown still runs, which is why TearDown has
    // to cope with an empty m_dir and with no server.
    if (!fixture::FtpServerAvailable()) GTEST_SKIP() << "python3-pyftpdlib missing";
    if (!fixture::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
    m_dir = fixture::MakeTempDir("ftp-saving");
    m_root = m_dir + "/server";
    fs::create_directories(m_root);
    m_password = fixture::RandomPassword();
  }
  void TearDown() override {
    // The server goes first, since the folder it serves lies inside the one removed next.
    m_server.reset();
    std::error_code ec;
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
  }

  // The assertion inside returns from this helper and not from the calling test, so a server that
  // did not start leaves m_settings unfilled and the test goes on to fail at its save. The port is
  // stored both as a number and as text, and the two have to agree.
  void StartServer(const fixture::FtpServerOptions& options = {}) {
    m_server = std::make_unique<fixture::FtpServer>(m_root, kUser, m_password, options);
    ASSERT_TRUE(m_server->Running()) << m_server->Error();
    m_settings.m_strFtpServer = "127.0.0.1";
    m_settings.m_nFtpPort = m_server->Port();
    m_settings.m_strFtpPort = std::to_string(m_server->Port());
    m_settings.m_strFtpUser = kUser;
    m_settings.m_strFtpPassword.Set(m_password);
  }

  // A Rock Ridge image of `files` in a CD-ROM drive; its description.
  std::string DataDisc(const std::vector<std::pair<std::string, std::string>>& files, const std::string& tag) {
    // The tag names the source folder, the image and the description alike. Tests rely on that:
    // after DataDisc(files, "exist") they compare with m_dir/exist, and the bad-sector test
    // describes m_dir/bad.iso a second time. Two discs in one test need different tags.
    const std::string src = m_dir + "/" + tag;
    fixture::MakeFolder(src, files);
    fixture::IsoOptions options;
    options.rockRidge = true;
    fixture::MakeIso(src, m_dir + "/" + tag + ".iso", options);
    return fixture::DriveDescription(m_dir + "/" + tag + ".iso").WriteTo(m_dir + "/" + tag + ".json");
  }

  // Recovers what is marked on `disc` to the server folder `folder`.
  LogSaveSink SaveToServer(ScannedDisc& disc, const std::string& folder, SavePrompter& prompter,
                           const FileFilterList* filter = nullptr) {
    LogSaveSink sink;
    // The environment holds addresses of the disc's session, of this function's sink and of the
    // caller's prompter. The run therefore has to be over when StartSavingFiles returns; the sink
    // is handed back right after it.
    SaveEnvironment env{&disc.session, &sink, &prompter, nullptr};
    env.ftp = &m_settings;
    env.fileFilter = filter;
    // The certificate file is passed on only for a server that has a certificate. With a plain
    // server m_certificates has no effect.
    if (m_server && !m_server->Certificate().empty()) env.ftpCertificates = m_certificates;
    SaveRequest request;
    request.accepted = 1;
    request.destinationKind = DESTINATION_FTP;
    request.destinationPath = folder;
    EXPECT_EQ(StartSavingFiles(env, request, nullptr), 1);
    return sink;
  }

  // The folder below `root` whose files equal those of `src` (diff -r), or "".
  static std::string SameTreeBelow(const std::string& root, const std::string& src) {
    // The saver puts folders of its own between the destination and the saved tree, so the match
    // is searched for. diff -r reports differing contents as well as names found on one side only,
    // hence a tree with an extra file does not match, nor does the primary tree with its changed
    // names. The folder root itself is not tried.
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_directory() && fixture::RunTool({"diff", "-r", src, e.path().string()}).exitCode == 0)
        return e.path().string();
    return "";
  }

  std::string m_dir, m_root, m_password, m_certificates;
  std::unique_ptr<fixture::FtpServer> m_server;
  FtpSettings m_settings;
};

}  // namespace

// --- the whole road -------------------------------------------------------------------------

TEST_F(FtpSaving, AMixedModeDiscReachesTheServerByteForByteAndThePasswordShowsNowhere) {
  if (!fixture::ToolAvailable("sox")) GTEST_SKIP() << "sox missing";
  StartServer();
  // Names that mean something in URLs and FTP commands, an empty file, a file across many
  // uploads' worth of buffers, nested and empty folders.
  const std::string src = m_dir + "/src";
  // Put into a URL unescaped, ";type=a" would read as an FTP transfer type, "%25" would turn into
  // "%", and "#" or "?" would cut the name short. An entry ending in a slash makes an empty
  // folder, which is looked for on the server below.
  fixture::MakeFolder(src, {{"readme.txt", "hello\n"},
                            {"empty.dat", ""},
                            {"a b;type=a.txt", "semicolon"},
                            {"100%25 #1?.txt", "percent"},
                            {"docs/deep/er/b.bin", "b"},
                            {"emptydir/", ""}});
  // The size is 3,145,805 bytes, that is 1,536 full sectors of 2,048 bytes and 77 bytes more. The
  // comparison fails if the rest of the last sector is uploaded as well.
  fixture::WriteFileBytes(src + "/docs/big.bin", fixture::PatternBytes(3 * 1024 * 1024 + 77, 3));
  fixture::IsoOptions options;
  options.rockRidge = true;
  fixture::MakeIso(src, m_dir + "/data.iso", options);
  // The two tracks differ in both numbers given to sox, so tracks saved in the wrong order or
  // under each other's names show in the comparison.
  const std::vector<fixture::AudioTrackSource> tracks = {{fixture::MakeSoxWav(m_dir + "/1.wav", 40, 440), "", ""},
                                                         {fixture::MakeSoxWav(m_dir + "/2.wav", 75, 660), "", ""}};
  fs::create_directories(m_dir + "/cd");
  const fixture::MadeDisc made = fixture::MakeMixedModeCd(m_dir + "/cd", m_dir + "/data.iso", tracks);
  ScannedDisc disc(made.description);
  // Stops here if the drive was not found or the scan brought too little, since saving an empty
  // store would say nothing about the upload.
  ASSERT_GT(disc.Store().EntryCount(), 10u);
  disc.MarkAll();

  // Verbose libcurl output on, standard output and error kept.
  ::setenv("QUILLON_FTP_VERBOSE", "1", 1);
  FixedSavePrompter prompter;
  CapturedOutput output;
  const std::string logBefore = GetSessionLog().ViewerLog();
  LogSaveSink sink = SaveToServer(disc, "/in/box", prompter);
  // Looked up while the test's server is still up, so a server process started with the password
  // among its arguments would be found too.
  const bool listed = InProcessList(m_password);
  // The capture ends before the checks begin; otherwise the messages of failed checks would go
  // into the captured file instead of the test's output.
  const std::string written = output.Text();
  ::unsetenv("QUILLON_FTP_VERBOSE");

  EXPECT_EQ(sink.outcome.result, SaveResult::COMPLETED) << ::testing::PrintToString(sink.log);
  EXPECT_TRUE(sink.Has(IDS_PROCESS_COMPLETED));
  EXPECT_FALSE(sink.Has(IDS_PARTIAL));
  EXPECT_EQ(disc.MarkedFiles(), 0);  // every file was saved and unmarked
  // The connection was plain: said in the log and in a message.
  EXPECT_TRUE(sink.Has(IDS_FTP_NOT_ENCRYPTED));
  // The warning belongs to the connection and not to the files: exactly one message is expected
  // although many files are uploaded.
  EXPECT_EQ(std::count(prompter.messages.begin(), prompter.messages.end(), LoadString(IDS_FTP_NOT_ENCRYPTED)), 1);

  // The Rock Ridge tree is the source folder, read from the server's folder on disk.
  const std::string box = m_root + "/in/box";
  const std::string tree = SameTreeBelow(box, src);
  EXPECT_FALSE(tree.empty()) << "no saved tree equals the source";
  EXPECT_TRUE(fs::is_directory(tree + "/emptydir"));
  // The audio tracks are the WAV files sox made.
  std::vector<std::string> wavs;
  for (const auto& e : fs::recursive_directory_iterator(box))
    if (e.path().extension() == ".wav") wavs.push_back(e.path().string());
  // Directory iteration has no fixed order. Sorting the paths brings the files into track order,
  // so that they can be compared index by index.
  std::sort(wavs.begin(), wavs.end());
  ASSERT_EQ(wavs.size(), tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i)
    EXPECT_EQ(fixture::ReadFileBytes(wavs[i]), fixture::ReadFileBytes(tracks[i].wavPath)) << wavs[i];

  // The password: not in the log, not in what was written, not in the process list; the
  // verbose output was there, with the login masked.
  EXPECT_NE(written.find("PASS ****"), std::string::npos);
  // This absence means something because the masked PASS line was found just before: the verbose
  // output was on and did include the login.
  EXPECT_EQ(written.find(m_password), std::string::npos);
  EXPECT_FALSE(listed);
  EXPECT_EQ(GetSessionLog().ViewerLog().find(m_password), std::string::npos);
  for (const std::string& line : sink.log) EXPECT_EQ(line.find(m_password), std::string::npos) << line;
  // The viewer log has grown during the run, so the search for the password above looked at a log
  // with entries from this run.
  EXPECT_NE(logBefore.size(), GetSessionLog().ViewerLog().size());
}

TEST_F(FtpSaving, ExistingRemoteFilesGoThroughThePrompt) {
  const std::string description = DataDisc({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}, "exist");
  // Both ways of listing a folder are run through the same cases, because finding a name taken
  // depends on the parsed listing. The folder is emptied for the second pass, or its first save
  // would already meet existing files.
  for (bool mlsd : {true, false}) {
    SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    fixture::FtpServerOptions options;
    options.mlsd = mlsd;
    StartServer(options);
    ScannedDisc disc(description);
    disc.MarkAll();
    FixedSavePrompter first;
    SaveToServer(disc, "up", first);  // below the login folder
    EXPECT_EQ(first.fileExistAsked, 0);
    const std::string tree = SameTreeBelow(m_root + "/up", m_dir + "/exist");
    // This has to stop the test: with an empty tree the paths below would become "/a.txt" and
    // "/Copy1_a.txt", in the root of the machine's own file system.
    ASSERT_FALSE(tree.empty());

    // Again into the same folder: the listings find every name taken (two files in each of the
    // primary and the Rock Ridge trees).
    struct Case {
      // A plain SKIP covers one file, so two files in two trees give 4 prompts. The two ALL
      // answers hold for the rest of the run and give 1.
      FileExistAnswers::Answer answer;
      int prompts;
      const char* aNow;       // a.txt afterwards
      bool copyMade;          // Copy1_a.txt made
    } cases[] = {
        {FileExistAnswers::SKIP, 4, "old", false},
        {FileExistAnswers::OVERWRITE_ALL, 1, "new a", false},
        {FileExistAnswers::RENAME_ALL, 1, "old", true},
    };
    for (const Case& c : cases) {
      // Writing "old" makes the outcomes distinguishable: a file left alone still reads "old", an
      // overwritten one reads "new a". A copy from an earlier round is removed, and removing one
      // that is not there is no error.
      fixture::WriteFileText(tree + "/a.txt", "old");
      fs::remove(tree + "/Copy1_a.txt");
      disc.MarkAll();
      FixedSavePrompter prompter;
      prompter.fileExistAnswer = c.answer;
      const LogSaveSink sink = SaveToServer(disc, "up", prompter);
      EXPECT_EQ(prompter.fileExistAsked, c.prompts) << c.answer;
      const std::vector<uint8_t> a = fixture::ReadFileBytes(tree + "/a.txt");
      EXPECT_EQ(std::string(a.begin(), a.end()), c.aNow) << c.answer;
      EXPECT_EQ(fs::exists(tree + "/Copy1_a.txt"), c.copyMade) << c.answer;
      if (c.copyMade) {
        // Five bytes is the length of "new a": the copy holds the disc's file and not the three
        // bytes of the old one.
        EXPECT_EQ(fs::file_size(tree + "/Copy1_a.txt"), 5u);
      }
      EXPECT_TRUE(sink.Has(IDS_PROCESS_COMPLETED));
    }
    m_server.reset();
  }
}

// --- what is not saved --------------------------------------------------------------------------

TEST_F(FtpSaving, ConnectionAndFolderFailuresLeaveTheFilesMarked) {
  const std::string description = DataDisc({{"a.txt", "a"}, {"sub/b.txt", "b"}}, "fail");
  fs::create_directories(m_root + "/locked");
  fixture::FtpServerOptions options;
  options.readOnly = {"locked"};
  StartServer(options);
  ScannedDisc disc(description);
  // The number is taken from the disc instead of being written down, because a file counts once in
  // each tree that holds it.
  const int files = [&] {
    disc.MarkAll();
    return disc.MarkedFiles();
  }();
  ASSERT_GE(files, 2);

  // Each row spoils one thing. The folder with a line break, if sent as it is, would end its FTP
  // command early and have "DELE a.txt" read as a command of its own; it has to be refused as a
  // whole.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* folder;
    int said;  // the text of the run's failure
  } cases[] = {
      {"wrong password", [&] { m_settings.m_strFtpPassword.Set("not" + m_password); }, "/out", IDS_UNABLE_TO_CONNECT},
      {"no server there", [&] { m_settings.m_nFtpPort = 1; }, "/out", IDS_UNABLE_TO_CONNECT},
      {"not a host", [&] { m_settings.m_strFtpServer = "127.0.0.1/x@y"; }, "/out", IDS_UNABLE_TO_CONNECT},
      {"a line break in the folder", [] {}, "/out\r\nDELE a.txt", IDS_ROOT_UNUSABLE},
      {"a folder that cannot be made", [] {}, "/locked", IDS_FOLDER_CREATE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three settings are put back before arrange runs, so one row's fault does not carry over
    // into the next and hide its own failure text.
    m_settings.m_strFtpServer = "127.0.0.1";
    m_settings.m_nFtpPort = m_server->Port();
    m_settings.m_strFtpPassword.Set(m_password);
    c.arrange();
    disc.MarkAll();
    FixedSavePrompter prompter;
    const LogSaveSink sink = SaveToServer(disc, c.folder, prompter);
    EXPECT_FALSE(sink.Has(IDS_PROCESS_COMPLETED));
    EXPECT_TRUE(sink.Contains(LoadString(c.said)));
    EXPECT_EQ(disc.MarkedFiles(), files);  // nothing was saved
    // Every marked file is counted as failed, also when no connection was made and not one upload
    // was tried.
    EXPECT_EQ(sink.outcome.totals.filesFailed, static_cast<uint64_t>(files));
    EXPECT_FALSE(prompter.messages.empty());
    if (c.said == IDS_UNABLE_TO_CONNECT && !prompter.messages.empty()) {
      EXPECT_EQ(prompter.messages.front(), LoadString(IDS_UNABLE_TO_CONNECT));
    }
    if (c.said == IDS_FOLDER_CREATE_ERROR) {
      EXPECT_EQ(sink.outcome.result, SaveResult::COMPLETED_WITH_ERRORS);
    }
  }
  EXPECT_FALSE(fs::exists(m_root + "/out"));
  EXPECT_TRUE(fs::is_empty(m_root + "/locked"));
}

TEST_F(FtpSaving, ASymbolicLinkIsLoggedAndStaysMarked) {
  // A link has no form on a server: it is not uploaded (nor the file it names in its place).
  const std::string src = m_dir + "/links";
  fixture::MakeFolder(src, {{"target.txt", "the target"}});
  // The target is relative and names the file beside the link, so the source folder holds one real
  // file and one link to it.
  fs::create_symlink("target.txt", src + "/link");
  fixture::IsoOptions options;
  options.rockRidge = true;
  fixture::MakeIso(src, m_dir + "/links.iso", options);
  StartServer();
  ScannedDisc disc(fixture::DriveDescription(m_dir + "/links.iso").WriteTo(m_dir + "/links.json"));
  disc.MarkAll();
  FixedSavePrompter prompter;
  const LogSaveSink sink = SaveToServer(disc, "/links", prompter);
  EXPECT_TRUE(sink.Has(IDS_LINK_NOT_ON_FTP));
  int links = 0, linksMarked = 0;
  for (size_t i = 0; i < disc.Store().EntryCount(); ++i) {
    FoundEntry e;
    if (!disc.Store().GetEntry(i, e) || e.specialKind != SPECIAL_SYMLINK) continue;
    ++links;
    if (e.checkState == CHECK_CHECKED) ++linksMarked;
  }
  // One link is expected although the disc has two trees. For the same reason "target.txt" is
  // counted once below: the primary tree's copy carries a different spelling.
  EXPECT_EQ(links, 1);
  EXPECT_EQ(linksMarked, 1);
  EXPECT_EQ(disc.MarkedFiles(), 1);  // the link alone
  std::vector<std::string> saved;
  for (const auto& e : fs::recursive_directory_iterator(m_root + "/links"))
    saved.push_back(e.path().filename().string());
  EXPECT_EQ(std::count(saved.begin(), saved.end(), "link"), 0) << ::testing::PrintToString(saved);
  EXPECT_EQ(std::count(saved.begin(), saved.end(), "target.txt"), 1) << ::testing::PrintToString(saved);
}

TEST_F(FtpSaving, BadSectorsFollowTheReadErrorAnswer) {
  // 40,000 bytes fill 19 sectors of 2,048 bytes and part of a twentieth, so the sector at start +
  // 3 lies well inside the file, at bytes 6,144 to 8,191.
  std::string description = DataDisc({{"good.txt", "good"}, {"bad.bin", std::string(40000, 'z')}}, "bad");
  FoundEntry bad;
  {
    // The first scan serves to learn where the image builder placed bad.bin. The inner block
    // releases that disc before the same image is described again, this time with the bad sector.
    ScannedDisc first(description);
    ASSERT_TRUE(first.Find(u"bad.bin", bad));
  }
  description = fixture::DriveDescription(m_dir + "/bad.iso").Bad(bad.startLba + 3).WriteTo(m_dir + "/bad2.json");
  StartServer();
  struct Case {
    uint8_t answer;
    bool kept;        // bad.bin is on the server
    int status;       // its status line
  } cases[] = {
      {READ_ERROR_IGNORE, false, IDS_SKIPPED},
      {READ_ERROR_CONTINUE, true, IDS_PARTIAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.answer));
    ScannedDisc disc(description);
    disc.MarkAll();
    FixedSavePrompter prompter;
    prompter.readErrorAnswer = c.answer;
    // A folder for each answer keeps a file saved in one round from being taken for the result of
    // the other.
    const std::string folder = "/read" + std::to_string(c.answer);
    const LogSaveSink sink = SaveToServer(disc, folder, prompter);
    EXPECT_EQ(prompter.readErrorAsked, 2);  // the primary and the Rock Ridge tree hold the file
    EXPECT_TRUE(sink.Has(c.status));
    std::vector<std::string> saved;
    for (const auto& e : fs::recursive_directory_iterator(m_root + folder))
      if (e.is_regular_file()) saved.push_back(e.path().filename().string());
    // The file counts as kept under either tree's spelling, the primary "BAD.BIN;1" or the Rock
    // Ridge "bad.bin".
    const bool kept = std::count(saved.begin(), saved.end(), "BAD.BIN;1") + std::count(saved.begin(), saved.end(), "bad.bin") > 0;
    EXPECT_EQ(kept, c.kept) << ::testing::PrintToString(saved);
    // Ignore drops the file: it stays marked (once per tree that holds it); Continue saves it.
    EXPECT_EQ(disc.MarkedFiles() > 0, !c.kept);
  }
}

TEST_F(FtpSaving, TlsWhereTheServerOffersItWithItsCertificateChecked) {
  const std::string description = DataDisc({{"secret.txt", "over TLS"}}, "tls");
  fixture::FtpServerOptions options;
  options.tls = true;
  // The server has to be running before its certificate can be asked for, and SaveToServer passes
  // m_certificates on from there.
  StartServer(options);
  ScannedDisc disc(description);

  // The server's certificate known: encrypted, and no warning.
  m_certificates = m_server->Certificate();
  disc.MarkAll();
  FixedSavePrompter prompter;
  LogSaveSink sink = SaveToServer(disc, "/tls", prompter);
  EXPECT_TRUE(sink.Has(IDS_FTP_ENCRYPTED));
  EXPECT_FALSE(sink.Has(IDS_FTP_NOT_ENCRYPTED));
  EXPECT_TRUE(prompter.messages.empty()) << ::testing::PrintToString(prompter.messages);
  EXPECT_FALSE(SameTreeBelow(m_root + "/tls", m_dir + "/tls").empty());

  // Not known (only the system's certificates): no connection, rather than a plain one.
  m_certificates = "/nonexistent/ca.pem";
  disc.MarkAll();
  FixedSavePrompter refused;
  sink = SaveToServer(disc, "/tls2", refused);
  EXPECT_TRUE(sink.Contains(LoadString(IDS_UNABLE_TO_CONNECT)));
  // No folder was made on the server, which shows that the client did not fall back to a plain
  // connection after refusing the certificate.
  EXPECT_FALSE(fs::exists(m_root + "/tls2"));
}

// --- the pieces -----------------------------------------------------------------------------

TEST(FtpTexts, HostsPortsPathsAndListings) {
  // Blanks around a host are dropped. A bare IPv6 address gets brackets, as its colons would read
  // as a port in a URL, and one already in brackets is left as it is. Text that brings its own
  // path, user or port is refused.
  struct HostCase {
    const char* typed;
    const char* host;  // nullptr: refused
  } hosts[] = {
      {"ftp.example.org", "ftp.example.org"}, {" 10.0.0.1 ", "10.0.0.1"}, {"::1", "[::1]"},
      {"[fe80::1]", "[fe80::1]"},             {"host/path", nullptr},     {"user@host", nullptr},
      {"host:21", nullptr},                   {"", nullptr},              {"a b", nullptr},
  };
  for (const HostCase& c : hosts) {
    std::string host;
    EXPECT_EQ(FtpHostForUrl(c.typed, host), c.host != nullptr) << c.typed;
    if (c.host) {
      EXPECT_EQ(host, c.host);
    }
  }
  // An empty text is accepted and gives 0, meaning that no port was typed, whereas a typed "0" is
  // refused. 65535 is the last port taken.
  struct PortCase {
    const char* text;
    bool ok;
    int port;
  } ports[] = {{"", true, 0}, {"21", true, 21}, {"65535", true, 65535}, {"65536", false, 0},
               {"0", false, 0}, {"99999", false, 0}, {"2a", false, 0}};
  for (const PortCase& c : ports) {
    // Starting from -1 shows that an accepted text really sets the port, including the 0 for an
    // empty one.
    int port = -1;
    EXPECT_EQ(ParseFtpPort(c.text, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  // Absolute folders ignore the login folder and relative ones are joined to it. The result ends
  // in exactly one slash, also for an empty folder below "/".
  EXPECT_EQ(FtpDestinationPath("/home/u", "/a/b"), "/a/b/");
  EXPECT_EQ(FtpDestinationPath("/home/u", "in/x/"), "/home/u/in/x/");
  EXPECT_EQ(FtpDestinationPath("/", ""), "/");
  EXPECT_EQ(FtpFolderComponents("/a//b/"), (std::vector<std::string>{"/", "a", "b"}));

  // The name begins after the first space and not after the last semicolon, or "file;x.txt" would
  // become "x.txt". The entries for the folder itself and its parent are dropped, and fact names
  // and values are read without regard to case.
  const std::string mlsd =
      "type=cdir;perm=el; .\r\ntype=pdir; ..\r\ntype=dir;modify=20240101; Folder A\r\n"
      "type=file;size=3; file;x.txt\r\nTYPE=DIR; up\r\n";
  // The total line and "." give no entry, the date may hold a time or a year, and a link loses its
  // " -> target" part and is listed as a file.
  const std::string unixList =
      "total 8\r\ndrwxr-xr-x   2 u g 4096 Jan  1 12:00 Folder A\r\n-rw-r--r-- 1 u g 3 Jan 1 2023 file;x.txt\r\n"
      "lrwxrwxrwx 1 u g 3 Jan 1 12:00 link -> target\r\ndrwxr-xr-x 2 u g 4096 Jan 1 12:00 .\r\n";
  const std::string dosList = "01-01-24  12:00PM       <DIR>          Folder A\r\n01-01-24  12:00PM 3 file;x.txt\r\n";
  // The prefix brings the folder flag into the comparison. A set makes the order of the entries
  // irrelevant.
  auto names = [](const std::vector<FtpListEntry>& entries) {
    std::set<std::string> out;
    for (const FtpListEntry& e : entries) out.insert((e.folder ? "d:" : "f:") + e.name);
    return out;
  };
  EXPECT_EQ(names(ParseFtpListing(mlsd, true)), (std::set<std::string>{"d:Folder A", "f:file;x.txt", "d:up"}));
  EXPECT_EQ(names(ParseFtpListing(unixList, false)), (std::set<std::string>{"d:Folder A", "f:file;x.txt", "f:link"}));
  EXPECT_EQ(names(ParseFtpListing(dosList, false)), (std::set<std::string>{"d:Folder A", "f:file;x.txt"}));

  // The account holds the password by address, so the password is declared first and outlives both
  // the account and the session.
  FtpPassword password;
  EXPECT_TRUE(password.Set("s3cret"));
  FtpAccount account;
  account.password = &password;
  const FtpSession session(account);
  EXPECT_EQ(session.Masked("PASS s3cret and s3cret"), "PASS **** and ****");
  // A password of 256 characters is refused, and the refusal also clears the one set before
  // instead of leaving it in use.
  EXPECT_FALSE(password.Set(std::string(256, 'x')));
  EXPECT_TRUE(password.empty());
  EXPECT_FALSE(IsAcceptableFtpText("a\nb"));
  // The length is given because a plain literal would end at the zero byte and test the harmless
  // text "a".
  EXPECT_FALSE(IsAcceptableFtpText(std::string("a\0b", 3)));
  EXPECT_TRUE(IsAcceptableFtpText("/pub/in box"));
}
