// The engine half of the application object: initial values, architecture, machine values and
// contact texts, the leftover setup of an earlier update, the private temporary folder and the
// list freeing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "app/AppState.h"
#include "disc/DiscRecords.h"
#include "fixtures/TestPaths.h"
#include "platform/Folders.h"
#include "platform/MachineValues.h"
#include "rawscan/HeaderFile.h"

namespace fs = std::filesystem;

namespace {

// Points the configuration, cache and data folders at fresh folders for one test.
class AppStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fixture::MakeTempDir("appstate");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "QUILLON_DATA_DIR"}) {
      const char* v = std::getenv(name);
      m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_root + "/cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
    ::setenv("QUILLON_DATA_DIR", (m_root + "/share").c_str(), 1);
    fs::create_directories(m_root + "/share");
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  void WriteMachineFile(const std::string& body) const {
    std::ofstream(m_root + "/share/machine.ini", std::ios::binary) << "[Product]\n" << body;
  }

  static void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "setup"; }

  std::string m_root;
  std::map<std::string, std::optional<std::string>> m_saved;
};

TEST_F(AppStateTest, InitialValues) {
  AppState s;
  // The exceptions start at 1 ...
  EXPECT_EQ(s.m_session.m_bScanInfoLoadOk.load(), 1);
  EXPECT_EQ(s.m_bTempCopyDeleted, 1);
  // ... everything else at zero, null or empty.
  EXPECT_EQ(s.m_session.m_bBusy.load() + s.m_session.m_bStopRequested.load() + s.m_session.m_bHasResults.load() +
                s.m_session.m_bScanInfoSaved.load() + s.m_session.m_bCriticalPhase.load() +
                s.m_bKeepMainHidden.load(),
            0);
  EXPECT_EQ(s.m_nCurrentTab, TAB_MEDIA_RECOVERY);
  EXPECT_EQ(s.m_session.m_nScanKind, 0);
  EXPECT_EQ(s.m_bCheckUpdate + s.m_session.m_bAudioCd, 0);
  EXPECT_EQ(s.m_nLogPixels, 0u);
  EXPECT_FALSE(s.m_session.m_hSource || s.m_session.m_pDriveList || s.m_session.m_pScanContext ||
               s.m_session.m_pUdfReader || s.m_session.m_pHfsReader);
  for (const auto& c : s.m_szContact) EXPECT_TRUE(c.empty());
  // The machine values are found whatever the architecture.
  EXPECT_EQ(s.m_strProductRegKey, m_root + "/share/machine.ini");
}

TEST_F(AppStateTest, OsBitsFromTheMachineName) {
  const std::pair<const char*, int> cases[] = {
      {"x86_64", 64}, {"aarch64", 64}, {"i386", 32}, {"i486", 32}, {"i586", 32}, {"i686", 32},
      {"i786", 0},    {"armv7l", 0},   {"riscv64", 0}, {"", 0},    {"i86", 0},   {"x86", 0},
  };
  for (const auto& [machine, bits] : cases) EXPECT_EQ(AppState::OsBitsForMachine(machine), bits) << machine;
  AppState s;
#if defined(__x86_64__) || defined(__aarch64__)
  EXPECT_EQ(s.m_nOsBits, 64);
#endif
}

TEST_F(AppStateTest, ContactValuesInSlotOrderWithTheLengthLimit) {
  const std::string max(129, 'm');
  const std::string over(130, 'o');
  // A 129-character value of four-byte UTF-8 characters is 258 UTF-16 units: too long as well.
  std::string wide;
  for (int i = 0; i < 65; ++i) wide += "\xF0\x9F\x98\x80";
  WriteMachineFile("homepage=https://example.invalid/\nSales=" + max + "\nTel1=" + over +
                   "\nTel1Val=+1 555\nTel2=\"quoted\"\nMessenger=" + wide + "\nKBText=Knowledge base\n"
                   "ExeName=quillon\nUpdate=https://example.invalid/up\n");
  AppState s;
  s.m_szContact[3] = u"stale";
  s.ReadContactValues();
  EXPECT_EQ(s.m_szContact[0], u"https://example.invalid/");  // HomePage, any case of the name
  EXPECT_EQ(s.m_szContact[1], Utf8ToUtf16(max));             // 129 characters: kept
  EXPECT_EQ(s.m_szContact[2], u"");                          // 130 characters: empty
  EXPECT_EQ(s.m_szContact[3], u"+1 555");                    // Tel1Val
  EXPECT_EQ(s.m_szContact[4], u"quoted");                    // Tel2
  EXPECT_EQ(s.m_szContact[5], u"");                          // Tel2Val missing
  EXPECT_EQ(s.m_szContact[14], u"");                         // Messenger: 130 units
  EXPECT_EQ(s.m_szContact[23], u"Knowledge base");           // KBText
  EXPECT_EQ(s.m_szContact[kContactExeName], u"quillon");
  EXPECT_EQ(s.m_szContact[kContactUpdate], u"https://example.invalid/up");

  // No machine values at all: every slot empty, the stale text included.
  fs::remove(m_root + "/share/machine.ini");
  EXPECT_FALSE(MachineValuesAvailable());
  s.ReadContactValues();
  for (const auto& c : s.m_szContact) EXPECT_TRUE(c.empty());
}

TEST_F(AppStateTest, InstalledMachineValuesAndThePerUserScanPath) {
  // The file the build installs into the data folder.
  ::setenv("QUILLON_DATA_DIR", QUILLON_DATA_DIR, 1);
  EXPECT_TRUE(MachineValuesAvailable());
  EXPECT_EQ(ReadMachineValueUtf8(machine::kPath), DataFolder());
  EXPECT_EQ(ReadMachineValueUtf8(machine::kVersion), "4.2.0.0");
  EXPECT_EQ(ReadMachineValueUtf8(machine::kExeName), "quillon");
  EXPECT_EQ(ReadMachineValueUtf8(machine::kUpdate), "");
  AppState s;
  s.ReadContactValues();
  for (int i = 0; i < kContactSlots; ++i)
    EXPECT_EQ(s.m_szContact[i], i == kContactExeName ? u"quillon" : u"") << machine::kContactNames[i];

  // "ScanPath" is the user's: written to and read from the configuration folder only.
  const fs::perms before = fs::status(QUILLON_DATA_DIR "/machine.ini").permissions();
  EXPECT_EQ(ReadMachineValueUtf8(machine::kScanPath), "");
  EXPECT_TRUE(WriteMachineValue(machine::kScanPath, "/home/u/disc image.img"));
  EXPECT_EQ(ReadMachineValueUtf8("scanpath"), "/home/u/disc image.img");
  EXPECT_TRUE(fs::exists(m_root + "/config/quillon/machine.ini"));
  EXPECT_EQ(fs::status(QUILLON_DATA_DIR "/machine.ini").permissions(), before);
  // A path longer than the limit is stored whole; a reader with a larger limit gets it.
  const std::string longPath = "/" + std::string(200, 'd') + ".img";
  EXPECT_TRUE(WriteMachineValue(machine::kScanPath, longPath));
  EXPECT_EQ(ReadMachineValueUtf8(machine::kScanPath), "");
  EXPECT_EQ(ReadMachineValueUtf8(machine::kScanPath, 260), longPath);
  // Nothing else can be written, nor a value that would add lines.
  EXPECT_FALSE(WriteMachineValue(machine::kPath, "/elsewhere"));
  EXPECT_FALSE(WriteMachineValue(machine::kScanPath, "/a\nPath=/elsewhere"));
  EXPECT_EQ(ReadMachineValueUtf8(machine::kPath), DataFolder());
}

TEST_F(AppStateTest, PathIsTakenFromTheDataFolder) {
  const std::pair<const char*, std::string> cases[] = {
      {".", m_root + "/share"},
      {"help/..", m_root + "/share"},
      {"sub/", m_root + "/share/sub"},
      {"/opt/quillon", "/opt/quillon"},
      {"", ""},
  };
  for (const auto& [stored, expected] : cases) {
    WriteMachineFile(std::string("Path=") + stored + "\n");
    EXPECT_EQ(ReadMachineValueUtf8(machine::kPath), expected) << stored;
  }
}

TEST_F(AppStateTest, LeftoverSetupIsDeletedOnlyForAPlainExeName) {
  const std::string tmp = TempFolder();
  ASSERT_EQ(tmp, m_root + "/cache/quillon/tmp");
  fs::create_directories(m_root + "/cache/quillon/sub");
  const std::string outside = m_root + "/cache/quillon/victim.exe";
  struct Case {
    const char* exeName;
    std::string target;  // the file a plain join of folder, name and ".exe" would reach
    bool deleted;
  };
  const Case cases[] = {
      {"quillon", tmp + "/quillon.exe", true},
      {"Setup_4.2-x86", tmp + "/Setup_4.2-x86.exe", true},
      {"v.1", tmp + "/v.1.exe", true},
      {"", tmp + "/.exe", false},
      {"../victim", outside, false},
      {"..", tmp + "/...exe", false},
      {"a..b", tmp + "/a..b.exe", false},
      {"../sub/../victim", outside, false},
      {"sub/x", tmp + "/sub/x.exe", false},
      {"a b", tmp + "/a b.exe", false},
      {"quillon\n", tmp + "/quillon\n.exe", false},
      {"qu\xC3\xAFllon", tmp + "/qu\xC3\xAFllon.exe", false},
  };
  for (const Case& c : cases) {
    fs::create_directories(fs::path(c.target).parent_path());
    Touch(c.target);
    AppState s;
    s.m_szContact[kContactExeName] = Utf8ToUtf16(c.exeName);
    EXPECT_EQ(s.DeleteLeftoverSetup(), c.deleted) << c.exeName;
    EXPECT_EQ(fs::exists(c.target), !c.deleted) << c.exeName;
  }
  // A missing file is no failure of start-up, only nothing deleted.
  AppState s;
  s.m_szContact[kContactExeName] = u"gone";
  EXPECT_FALSE(s.DeleteLeftoverSetup());
}

TEST_F(AppStateTest, TempFolderIsPrivate) {
  const std::string tmp = TempFolder();
  ASSERT_FALSE(tmp.empty());
  struct stat st {};
  ASSERT_EQ(::lstat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Files are made with mkstemp: new names, mode 0600, prefix and suffix kept.
  std::string a, b;
  const int fa = MakeTempFile("raw-", &a, ".img");
  const int fb = MakeTempFile("raw-", &b, ".img");
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(tmp + "/raw-", 0), 0u);
  EXPECT_EQ(a.substr(a.size() - 4), ".img");
  ASSERT_EQ(::fstat(fa, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(fa);
  ::close(fb);
  std::string c;
  EXPECT_EQ(MakeTempFile("../x", &c), -1);

  // Looser permissions on our own folder are taken away.
  ::chmod(tmp.c_str(), 0755);
  EXPECT_EQ(TempFolder(), tmp);
  ASSERT_EQ(::lstat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted in the folder's place is refused, and nothing is made through it.
  fs::remove_all(tmp);
  fs::create_directories(m_root + "/elsewhere");
  fs::create_directory_symlink(m_root + "/elsewhere", tmp);
  EXPECT_EQ(TempFolder(), "");
  EXPECT_EQ(MakeTempFile("raw-", &c), -1);
  EXPECT_TRUE(fs::is_empty(m_root + "/elsewhere"));
  // So is a file, and a folder of another user.
  fs::remove(tmp);
  Touch(tmp);
  EXPECT_EQ(TempFolder(), "");
  fs::remove(tmp);
  if (::geteuid() == 0) {
    fs::create_directory(tmp);
    ASSERT_EQ(::chown(tmp.c_str(), 65534, 65534), 0);
    EXPECT_EQ(TempFolder(), "");
  }
}

TEST_F(AppStateTest, FreeScanListsEmptiesTheLists) {
  HeaderLists& lists = GetHeaderLists();
  lists.headers.emplace_back();
  lists.enabledHeaders.emplace_back();
  AppState s;
  s.m_pPreviewBuffer.assign(4096, 0xAB);
  s.m_nPreviewBufferLen = 4096;
  s.FreeLists();
  EXPECT_TRUE(lists.headers.empty());
  EXPECT_FALSE(lists.enabledHeaders.empty());  // FreeLists leaves the scan's copies
  EXPECT_TRUE(s.m_pPreviewBuffer.empty());
  EXPECT_EQ(s.m_nPreviewBufferLen, 0);
  lists.headers.emplace_back();
  s.FreeScanLists();
  EXPECT_TRUE(lists.headers.empty());
  EXPECT_TRUE(lists.enabledHeaders.empty());
}

}  // namespace
