/*
 * Exercises a session log that keeps two texts for what AddToLog receives: one for a viewer, and
 * one that waits until FlushLog appends it to a file on disc and empties it. The tests fix the
 * clock, the time zone and the profile values, so file names and bytes can be compared exactly.
 * The usual order is profile access and clock first, then MakeLogNames, then InitLogFile, then
 * adding and flushing. Later tests cover name clashes, failed creation, a deleted file, concurrent
 * writers and the default profile.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/TestPaths.h"
#include "platform/SessionLog.h"

namespace fs = std::filesystem;

namespace {

// Local time is UTC while a test here runs, so fixed clocks give fixed names.
struct ScopedUtc {
  std::string old;
  // Tells an unset TZ from one set to an empty string, so the destructor removes the variable in
  // the first case and restores the value in the second.
  bool had;
  ScopedUtc() : had(std::getenv("TZ") != nullptr) {
    if (had) old = std::getenv("TZ");
    setenv("TZ", "UTC", 1);
    // The C library keeps its own copy of the zone, so it is told to read TZ again here and once
    // more after the restore.
    tzset();
  }
  ~ScopedUtc() {
    if (had)
      setenv("TZ", old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

constexpr std::time_t kStart = 1709647629;  // 2024-03-05 14:07:09 UTC

// Binary mode keeps each CR and LF as stored, which the byte comparisons rely on. A file that
// can't be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The viewer text uses rules of 48 characters and the file text uses 72, so a mix-up between the
// two forms fails the comparison.
const std::string kEq48(48, '=');
const std::string kEq72(72, '=');
const std::string kDash48(48, '-');
const std::string kDash72(72, '-');

// A profile held in memory.
struct FakeProfile {
  int saveLog = 0;
  std::string logPath;
  std::string defaultRoot;
  std::vector<std::string> writes;

  // The callbacks hold a pointer to this object, so it must stay in place while a log can call
  // them. A copied profile needs its own Access() call, or the log would go on using the original.
  LogProfileAccess Access() {
    LogProfileAccess a;
    a.readSaveLog = [this] { return saveLog; };
    a.readLogPath = [this] { return logPath; };
    a.writeLogPath = [this](const std::string& v) {
      // Records each write, even one that leaves logPath unchanged, so a test can tell a rewrite
      // from no write.
      writes.push_back(v);
      logPath = v;
    };
    a.defaultLogRoot = [this] { return defaultRoot; };
    return a;
  }
};

struct LogUnderTest {
  // Declared first, so UTC is in force before the other members are built and ends only after they
  // are destroyed.
  ScopedUtc utc;
  SessionLog log;
  FakeProfile profile;
  std::string dir;

  // Stops short of InitLogFile, so a test can still change saveLog or logPath before the log first
  // acts on them.
  explicit LogUnderTest(const std::string& tag) : dir(fixture::MakeTempDir(tag)) {
    profile.logPath = dir;
    profile.defaultRoot = dir + "/data/quillon";
    log.SetProfileAccess(profile.Access());
    log.SetClock([] { return kStart; });
    log.InitBanner();
    log.MakeLogNames();
  }
};

}  // namespace

TEST(SessionLogForms, ViewerAndFileTextsHoldBannerHeadingsAndItemsByteForByte) {
  SessionLog log;
  log.InitBanner();
  // A second argument of 1 makes a heading between two rules; 0 makes an item with a leading dash.
  log.AddToLog("Scanning drive (D:)", 1);
  log.AddToLog("Process started", 0);

  const std::string banner = kEq48 + "\r\n" + kEq48 + "\r\n" +
                             "\tLog Report - Morwind Quillon CD DVD Data Recovery v4.2\r\n" + kEq48 + "\r\n" +
                             kEq48 + "\r\n";
  EXPECT_EQ(log.LogBanner(), banner);
  EXPECT_EQ(log.ViewerLog(), banner + "\r\n\r\n" + kDash48 + "\r\nScanning drive (D:)\r\n" + kDash48 +
                                 "\r\n" + "\r\n- Process started");
  EXPECT_EQ(log.FileLog(), "\r\n\r\n\t" + kDash72 + "\r\n\tScanning drive (D:)\r\n\t" + kDash72 + "\r\n" +
                               "\r\n\t- Process started");

  // Clear Log empties the viewer text only.
  log.ClearViewerLog();
  EXPECT_EQ(log.ViewerLog(), "");
  EXPECT_NE(log.FileLog(), "");
}

TEST(SessionLogForms, FileNameAndTimeStampUseTheCLocaleWhateverTheClock) {
  // The expected names hold only in UTC. They also pin the 12-hour clock: 14:07:09 becomes "02 07
  // 09 PM", and 00:30:05 becomes "12 30 05 AM", not "00".
  ScopedUtc utc;
  struct Case {
    std::time_t t;
    const char* name;
    const char* stamp;
  } cases[] = {
      {kStart, "TAVEX_Log_05-Mar-2024_02 07 09 PM.txt", " Mar 05 2024 , 02:07 PM"},
      {1262219405, "TAVEX_Log_31-Dec-2009_12 30 05 AM.txt", " Dec 31 2009 , 12:30 AM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sessionlog::LogFileNameFor(c.t), c.name);
    EXPECT_EQ(sessionlog::FormatLogTime(c.t), c.stamp);
    SessionLog log;
    log.SetClock([&] { return c.t; });
    log.MakeLogNames();
    EXPECT_EQ(log.LogFileName(), c.name);
  }
}

TEST(SessionLogFile, GoldenBytesOfBannerHeadingAndItemWithTextModeLineEnds) {
  LogUnderTest t("slog-golden");
  t.profile.saveLog = 1;
  t.log.InitLogFile();
  ASSERT_EQ(t.log.m_bLogFileOk, 1);
  const std::string path = t.dir + "/Log/TAVEX_Log_05-Mar-2024_02 07 09 PM.txt";
  EXPECT_EQ(t.log.LogFilePath(), path);

  const std::string banner = "\t\t" + kEq72 + "\r\n\r\n" +
                             "\t\tLog Report - Morwind Quillon CD DVD Data Recovery v4.2\r\n\r\n" + "\t\t" + kEq72 +
                             "\r\n\r\n";
  // The banner is on disc straight after InitLogFile, before any flush, and its lines end in a
  // plain CR LF, unlike those of the entries below.
  EXPECT_EQ(ReadFile(path), banner);

  t.log.AddToLog("Saving files", 1);
  t.log.AddToLog("a\xC3\xA9.txt saved", 0);  // names from discs stay UTF-8
  ASSERT_TRUE(t.log.FlushLog());
  EXPECT_EQ(t.log.FileLog(), "");
  // The entries' CR LF go through the text-mode conversion as well: CR CR LF in the file.
  EXPECT_EQ(ReadFile(path), banner + "\r\r\n\r\r\n\t" + kDash72 + "\r\r\n\tSaving files\r\r\n\t" + kDash72 +
                                "\r\r\n" + "\r\r\n\t- a\xC3\xA9.txt saved");

  // A second flush appends only what came after the first.
  t.log.AddToLog("next", 0);
  ASSERT_TRUE(t.log.FlushLog());
  EXPECT_EQ(ReadFile(path), banner + "\r\r\n\r\r\n\t" + kDash72 + "\r\r\n\tSaving files\r\r\n\t" + kDash72 +
                                "\r\r\n" + "\r\r\n\t- a\xC3\xA9.txt saved" + "\r\r\n\t- next");
}

TEST(SessionLogFile, SaveLogOffMakesOnlyTheFolderAndSwitchingOnMakesTheFileAtTheNextFlush) {
  LogUnderTest t("slog-off");
  t.log.InitLogFile();
  EXPECT_EQ(t.log.m_bLogFileOk, 0);
  EXPECT_TRUE(fs::is_directory(t.dir + "/Log"));
  EXPECT_TRUE(fs::is_empty(t.dir + "/Log"));
  EXPECT_EQ(t.profile.writes, std::vector<std::string>{t.dir});  // the value is written back as read

  t.log.AddToLog("kept", 0);
  // With saving off, a flush reports false, creates nothing and keeps the waiting text.
  EXPECT_FALSE(t.log.FlushLog());
  EXPECT_TRUE(fs::is_empty(t.dir + "/Log"));
  EXPECT_EQ(t.log.FileLog(), "\r\n\t- kept");  // the text waits for a file

  t.profile.saveLog = 1;  // the settings dialog turned the log on during the session
  ASSERT_TRUE(t.log.FlushLog());
  EXPECT_EQ(t.log.m_bLogFileOk, 1);
  const std::string text = ReadFile(t.log.LogFilePath());
  EXPECT_EQ(text.substr(0, 4), "\t\t==");
  // The last 10 characters are CR, CR, LF, a tab, "- " and "kept" (3 + 1 + 2 + 4), so the entry
  // added while saving was off does reach the file.
  EXPECT_EQ(text.substr(text.size() - 10), "\r\r\n\t- kept");
}

TEST(SessionLogFile, EmptyLogPathUsesThePerUserDataFolder) {
  LogUnderTest t("slog-empty");
  t.profile.logPath = "";
  t.profile.saveLog = 1;
  t.log.InitLogFile();
  ASSERT_EQ(t.log.m_bLogFileOk, 1);
  // The fixture only names this root and doesn't create it, so the folders above Log have to be
  // made along the way.
  EXPECT_EQ(t.log.LogFilePath(), t.dir + "/data/quillon/Log/TAVEX_Log_05-Mar-2024_02 07 09 PM.txt");
  EXPECT_TRUE(fs::is_regular_file(t.log.LogFilePath()));
  EXPECT_EQ(t.profile.logPath, "");  // an empty value stays empty
}

TEST(SessionLogFile, ASecondStartInTheSameSecondGetsItsOwnFile) {
  ScopedUtc utc;
  LogUnderTest first("slog-twice");
  first.profile.saveLog = 1;
  first.log.InitLogFile();
  first.log.AddToLog("first run", 0);
  ASSERT_TRUE(first.log.FlushLog());
  const std::string firstText = ReadFile(first.log.LogFilePath());

  SessionLog second;
  // The copy carries over saveLog and the folder, so the second log aims at the same folder and
  // the same name as the first.
  FakeProfile p = first.profile;
  second.SetProfileAccess(p.Access());
  second.SetClock([] { return kStart; });
  second.MakeLogNames();
  second.InitLogFile();
  ASSERT_EQ(second.m_bLogFileOk, 1);
  // InitLogFile changes the name that MakeLogNames set when that name is taken, so read
  // LogFileName only after it.
  EXPECT_EQ(second.LogFileName(), "TAVEX_Log_05-Mar-2024_02 07 09 PM_2.txt");
  EXPECT_EQ(ReadFile(first.log.LogFilePath()), firstText);  // not emptied

  // A symbolic link under the next name is not followed either.
  const std::string target = first.dir + "/elsewhere.txt";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, first.dir + "/Log/TAVEX_Log_05-Mar-2024_02 07 09 PM_3.txt");
  SessionLog third;
  third.SetProfileAccess(p.Access());
  third.SetClock([] { return kStart; });
  third.MakeLogNames();
  third.InitLogFile();
  // The plain name, _2 and the link at _3 are all taken, which leaves _4. The unchanged target
  // shows that nothing was written through the link.
  EXPECT_EQ(third.LogFileName(), "TAVEX_Log_05-Mar-2024_02 07 09 PM_4.txt");
  EXPECT_EQ(ReadFile(target), "keep");
}

TEST(SessionLogFile, UncreatableFileFallsBackToTheDataFolderForTheNextStart) {
  LogUnderTest t("slog-fail");
  const std::string blocker = t.dir + "/notafolder";
  { std::ofstream(blocker) << "x"; }
  t.profile.logPath = blocker;  // "<file>/Log" cannot be made
  t.profile.saveLog = 1;
  t.log.InitLogFile();
  EXPECT_EQ(t.log.m_bLogFileOk, 0);
  // The failed start stores the default root in the profile, and that stored value is what lets
  // the flush below succeed.
  EXPECT_EQ(t.profile.logPath, t.profile.defaultRoot);

  // The next flush retries with the new value and succeeds there.
  t.log.AddToLog("after", 0);
  ASSERT_TRUE(t.log.FlushLog());
  EXPECT_EQ(t.log.LogFilePath(), t.profile.defaultRoot + "/Log/TAVEX_Log_05-Mar-2024_02 07 09 PM.txt");
}

TEST(SessionLogFile, FlushRecreatesAVanishedFileWithItsBanner) {
  LogUnderTest t("slog-gone");
  t.profile.saveLog = 1;
  t.log.InitLogFile();
  ASSERT_EQ(t.log.m_bLogFileOk, 1);
  // Removed behind the log's back while m_bLogFileOk is still 1, so the flush can't rely on that
  // flag alone.
  fs::remove(t.log.LogFilePath());
  t.log.AddToLog("again", 0);
  ASSERT_TRUE(t.log.FlushLog());
  EXPECT_EQ(ReadFile(t.log.LogFilePath()), sessionlog::ToTextMode(sessionlog::FileBanner()) + "\r\r\n\t- again");
}

TEST(SessionLogThreads, EightWritersAndAFlusherLoseNothingAndKeepEachThreadsOrder) {
  LogUnderTest t("slog-threads");
  t.profile.saveLog = 1;
  t.log.InitLogFile();
  constexpr int kThreads = 8, kEach = 2000;
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done) t.log.FlushLog();
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kThreads; ++w)
    writers.emplace_back([&, w] {
      // Entries look like "@w3.100", naming the writer and its running number. Every hundredth is
      // a heading, so both forms are mixed under load.
      for (int i = 0; i < kEach; ++i) t.log.AddToLog("@w" + std::to_string(w) + "." + std::to_string(i), i % 100 == 0);
    });
  for (auto& th : writers) th.join();
  // Set only after the writers have joined, so flushing overlaps their whole run. The flush after
  // the join collects what the flusher missed, and must report success even if nothing is left.
  done = true;
  flusher.join();
  ASSERT_TRUE(t.log.FlushLog());

  auto check = [&](const std::string& text, const std::string& prefix) {
    // Holds the number expected next from each writer. Entries of different writers may interleave
    // freely, but each writer's own must run 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    size_t count = 0;
    for (size_t pos = text.find(prefix); pos != std::string::npos; pos = text.find(prefix, pos + 1)) {
      size_t p = pos + prefix.size();
      // Reads a single digit, so this works for at most ten writers.
      int w = text[p] - '0';
      size_t dot = text.find('.', p);
      // For the last entry this may be npos; the length then comes out huge and substr stops at
      // the end of the text.
      size_t end = text.find_first_not_of("0123456789", dot + 1);
      int i = std::stoi(text.substr(dot + 1, end - dot - 1));
      EXPECT_EQ(i, next[w]) << "writer " << w;
      // Continues from the number found, so one lost entry gives one order failure instead of one
      // for each later entry.
      next[w] = i + 1;
      ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kEach));
  };
  // Flushing leaves the viewer text alone, so it must hold the same 8 * 2000 = 16000 entries as
  // the file pieced together from many flushes.
  check(t.log.ViewerLog(), "@w");
  check(ReadFile(t.log.LogFilePath()), "@w");
}

TEST(SessionLogProfile, TheProgramsProfileAndDataFolderAreUsedByDefault) {
  ScopedUtc utc;
  const std::string dir = fixture::MakeTempDir("slog-profile");
  // Sets one environment variable for the length of the test and then restores it, or unsets it if
  // it was absent before.
  struct Env {
    std::string name, old;
    bool had;
    Env(const char* n, const std::string& v) : name(n), had(std::getenv(n) != nullptr) {
      if (had) old = std::getenv(n);
      setenv(n, v.c_str(), 1);
    }
    ~Env() {
      if (had)
        setenv(name.c_str(), old.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  } config("XDG_CONFIG_HOME", dir + "/config"), data("XDG_DATA_HOME", dir + "/data");
  fs::create_directories(dir + "/config/quillon");
  { std::ofstream(dir + "/config/quillon/quillon.INI") << "[LOG]\r\nSaveLog=1\r\n"; }

  // No SetProfileAccess call here, so the log uses its built-in access, which finds its folders
  // through the two variables set above.
  SessionLog log;
  log.SetClock([] { return kStart; });
  log.MakeLogNames();
  log.InitLogFile();
  ASSERT_EQ(log.m_bLogFileOk, 1);
  EXPECT_EQ(log.LogFilePath(), dir + "/data/quillon/Log/TAVEX_Log_05-Mar-2024_02 07 09 PM.txt");
  EXPECT_TRUE(fs::is_regular_file(log.LogFilePath()));
  // The INI file began without a LogPath key, so finding one proves the write. Only the key is
  // checked, not its value.
  EXPECT_NE(ReadFile(dir + "/config/quillon/quillon.INI").find("LogPath="), std::string::npos);  // written back
}
