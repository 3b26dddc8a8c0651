// The INI profile: defaults with no file, writes read back, names without regard to case, value
// forms, and the atomic replacement of the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "fixtures/TestPaths.h"
#include "platform/Folders.h"
#include "platform/Profile.h"

namespace fs = std::filesystem;

namespace {

// Points XDG_CONFIG_HOME at a fresh folder for one test and puts the old value back after it.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) m_old = old;
    m_root = fixture::MakeTempDir("profile");
    ::setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
  }
  void TearDown() override {
    if (m_old) ::setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }

  std::string Folder() const { return m_root + "/quillon"; }

  void WriteIni(const std::string& text) const {
    fs::create_directories(Folder());
    std::ofstream(ProfilePath(), std::ios::binary) << text;
  }

  static std::string ReadIni() {
    std::ifstream in(ProfilePath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string m_root;
  std::optional<std::string> m_old;
};

TEST_F(ProfileTest, NoIniFileGivesEveryDefault) {
  EXPECT_EQ(ProfilePath(), m_root + "/quillon/quillon.INI");
  EXPECT_EQ(profile::SaveLog(), 0);       // no log file
  EXPECT_EQ(profile::ShowDlg(), 0);
  EXPECT_EQ(profile::LogPath(), "");
  EXPECT_EQ(profile::CheckUpdate(), 0);   // no update check at start-up
  EXPECT_EQ(profile::SetRaw(), 1);        // the Surface Scan tab shown
  EXPECT_EQ(profile::SetRead(), "");
  EXPECT_EQ(profile::TipStartUp(), 0);    // the tip of the day shown
  EXPECT_EQ(profile::TipFilePos(), 0);
  EXPECT_EQ(GetProfileInt("Nothing", "Here", -7), -7);
  EXPECT_EQ(GetProfileString("Nothing", "Here", "dflt"), "dflt");
  // Reading creates nothing.
  EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(ProfileTest, WritesReadBackAndKeepEveryOtherLine) {
  WriteIni("; kept comment\r\n[Other]\r\nKeep=this\r\n\r\n[LOG]\r\nSaveLog=0\r\n\r\n[Tail]\r\nx=1\r\n");
  EXPECT_TRUE(profile::Write(profile::kSaveLog, 1));         // changed in place
  EXPECT_TRUE(profile::Write(profile::kLogPath, "/home/u/logs"));  // added to its section
  EXPECT_TRUE(profile::Write(profile::kTipFilePos, -12345));  // a new section at the end
  EXPECT_TRUE(WriteProfileString("Read", "SetRead", "  two blanks  "));
  EXPECT_TRUE(WriteProfileString("Read", "Quoted", "\"q\""));
  EXPECT_TRUE(WriteProfileString("Read", "Empty", ""));

  EXPECT_EQ(profile::SaveLog(), 1);
  EXPECT_EQ(profile::LogPath(), "/home/u/logs");
  EXPECT_EQ(profile::TipFilePos(), -12345);
  EXPECT_EQ(GetProfileString("Read", "SetRead"), "  two blanks  ");
  EXPECT_EQ(GetProfileString("Read", "Quoted"), "\"q\"");
  EXPECT_EQ(GetProfileString("Read", "Empty", "dflt"), "");
  EXPECT_EQ(GetProfileString("Other", "Keep"), "this");
  EXPECT_EQ(GetProfileInt("Tail", "x", 0), 1);

  const std::string text = ReadIni();
  EXPECT_EQ(text.rfind("; kept comment\n[Other]\nKeep=this\n\n[LOG]\nSaveLog=1\nLogPath=/home/u/logs\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("[Tip]\nFilePos=-12345\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("SaveLog=0"), std::string::npos);
}

TEST_F(ProfileTest, NamesCompareWithoutRegardToCase) {
  WriteIni("[log]\n  savelog = 1\nLOGPATH=/x\n[update]\ncheckUPDATE=1\n");
  EXPECT_EQ(profile::SaveLog(), 1);
  EXPECT_EQ(profile::LogPath(), "/x");
  EXPECT_EQ(profile::CheckUpdate(), 1);
  // A write under another spelling changes the same line instead of adding a second one.
  EXPECT_TRUE(WriteProfileInt("Log", "SAVELOG", 0));
  EXPECT_EQ(profile::SaveLog(), 0);
  const std::string text = ReadIni();
  EXPECT_EQ(text.find("[LOG]"), std::string::npos) << text;
  EXPECT_EQ(text.find("SAVELOG=0"), text.rfind("SAVELOG=0")) << text;
  EXPECT_EQ(text.find("savelog"), std::string::npos) << text;
}

TEST_F(ProfileTest, ValueForms) {
  struct Case {
    const char* stored;
    int asInt;
    const char* asString;
  };
  const Case cases[] = {
      {"12", 12, "12"},         {"  12  ", 12, "12"},      {"-3", -3, "-3"},
      {"+4", 4, "+4"},          {"7 days", 7, "7 days"},  {"abc", 0, "abc"},
      {"", 99, ""},             {"0x1F", 31, "0x1F"},      {"0b101", 5, "0b101"},
      {"\"5\"", 5, "5"},        {"'a b'", 0, "a b"},       {"\"open", 0, "\"open"},
      {"99999999999", 2147483647, "99999999999"},          {"-99999999999", -2147483647 - 1, "-99999999999"},
      {"a=b", 0, "a=b"},
  };
  for (const Case& c : cases) {
    WriteIni(std::string("[S]\nk=") + c.stored + "\n");
    EXPECT_EQ(GetProfileInt("S", "k", 99), c.asInt) << c.stored;
    EXPECT_EQ(GetProfileString("S", "k", "dflt"), c.asString) << c.stored;
  }
  // The first section and the first entry of a name are the ones read.
  WriteIni("[S]\nk=1\nk=2\n[S]\nk=3\n");
  EXPECT_EQ(GetProfileInt("S", "k", 0), 1);
  // Not a profile: lines without '=' and a binary tail are no entries.
  const char binary[] = "[S]\njunk\n\0\xff\n[broken\nk=4\n";
  WriteIni(std::string(binary, sizeof binary - 1));
  EXPECT_EQ(GetProfileInt("S", "k", 0), 4);
  EXPECT_EQ(GetProfileInt("S", "junk", -1), -1);
}

TEST_F(ProfileTest, RefusesWhatWouldBreakTheLines) {
  // A value cannot plant another entry or section; names cannot hold '=', brackets or line breaks.
  EXPECT_FALSE(profile::Write(profile::kLogPath, "/tmp\n[Update]\nCheckUpdate=1"));
  EXPECT_FALSE(profile::Write(profile::kLogPath, "/tmp\rCheckUpdate=1"));
  EXPECT_FALSE(WriteProfileString("LOG", std::string_view("Log\0Path", 8), "x"));
  EXPECT_FALSE(WriteProfileString("LOG", "a=b", "x"));
  EXPECT_FALSE(WriteProfileString("LO]G", "x", "x"));
  EXPECT_FALSE(WriteProfileString("", "x", "x"));
  EXPECT_FALSE(WriteProfileString("LOG", " x", "x"));
  EXPECT_EQ(profile::CheckUpdate(), 0);
  EXPECT_FALSE(fs::exists(ProfilePath()));
}

TEST_F(ProfileTest, AtomicWriteLeavesNoPartialFile) {
  EXPECT_TRUE(profile::Write(profile::kSaveLog, 1));
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"quillon.INI"});
  EXPECT_EQ(fs::status(ProfilePath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string before = ReadIni();

  // The new text cannot be written whole (the file size limit stops it part way): the old file
  // stays as it was and no temporary file is left.
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = profile::Write(profile::kLogPath, std::string(500, 'p'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadIni(), before);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"quillon.INI"});
  EXPECT_EQ(profile::SaveLog(), 1);

  // The rename cannot replace what is there (a folder in the file's place): refused, nothing left.
  fs::remove(ProfilePath());
  fs::create_directory(ProfilePath());
  EXPECT_FALSE(profile::Write(profile::kSaveLog, 1));
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"quillon.INI"});
  EXPECT_TRUE(fs::is_directory(ProfilePath()));
  EXPECT_EQ(profile::SaveLog(), 0);
}

TEST_F(ProfileTest, OversizedFileReadsAsMissingAndIsKept) {
  const std::string text = "[LOG]\nSaveLog=1\n" + std::string(IniFile::kMaxFileBytes, ';');
  WriteIni(text);
  EXPECT_EQ(profile::SaveLog(), 0);
  // A write would have to drop what it could not read: refused, the file stays.
  EXPECT_FALSE(profile::Write(profile::kCheckUpdate, 1));
  EXPECT_EQ(ReadIni(), text);
}

}  // namespace
