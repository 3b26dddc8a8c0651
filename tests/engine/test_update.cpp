// The update check and download against a real HTTP server on loopback: the versions and the
// update list, every result of the check, the download with its failures and its cancel, and the
// signature check that decides whether a setup is ever started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "app/AppState.h"
#include "fixtures/Files.h"
#include "fixtures/HttpServer.h"
#include "fixtures/TestPaths.h"
#include "platform/Folders.h"
#include "update/CAutoUpdater.h"

namespace fs = std::filesystem;

namespace {

// Served as files below the server's root, so these have no leading slash. The rules set further
// down name the same files as request paths, with one.
constexpr const char* kListPath = "upgrade/quillon/quillon.txt";
constexpr const char* kSetupPath = "upgrade/quillon/quillon.exe";
constexpr const char* kSigPath = "upgrade/quillon/quillon.exe.sig";

TEST(UpdateVersions, CompareVersions) {
  struct Case {
    const char* offered;
    const char* installed;
    int expected;
  };
  const Case cases[] = {
      {"4.2.0.2", "4.2.0.1", 1},  {"5.0.0.0", "4.2.0.1", 2},   {"4.2.0.1", "5.0.0.0", -1},
      {"4.2", "4.2.0.0", 0},      {"4.2.0.0", "4.2", 0},       {"4.2a", "4.2", -21},
      {"4.2", "4.x", -22},        {"", "4.2", -21},            {"...", "4.2", -21},
      {"1.2.3.4.5", "1", -21},    {"4..3", "4.3", 0},          {"4.3.", "4.3", 0},
      {"4.10", "4.9", 1},         {"4.1.9", "4.2", -1},        {"99999999999999999999999", "4", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareVersions(c.offered, c.installed), c.expected) << c.offered << " vs " << c.installed;
}

TEST(UpdateVersions, ReadUpdateList) {
  struct Case {
    const char* list;
    const char* installed;
    int result;
    const char* offered;
  };
  // The offered version is the first seven characters of its line, or fewer if the line ends
  // sooner. "4.2a    letter" therefore yields "4.2a" and three of its four spaces. The text is
  // reported even when it can't be compared, which gives UPDATE_NOTHING.
  const Case cases[] = {
      {"4.2.0.2 bug fixes\n", "4.2.0.1", UPDATE_AVAILABLE, "4.2.0.2"},
      {"5.0.0.0 new\n", "4.2.0.1", UPDATE_MAJOR_RELEASE, "5.0.0.0"},
      {"4.2.0.1 old\n", "5.0.0.0", UPDATE_UP_TO_DATE, "4.2.0.1"},
      // Line 1 equal, line 2 a major release: 2, the offered version stays line 1's.
      {"4.2.0.1 same\r\n5.0.0.0 major\r\n", "4.2.0.1", UPDATE_MAJOR_RELEASE, "4.2.0.1"},
      // Line 1 newer and line 2 equal: 3.
      {"4.2.0.2 fix\n4.2.0.1 same\n", "4.2.0.1", UPDATE_AND_MAJOR, "4.2.0.2"},
      // Line 1 newer and line 2 older: 3, and line 2's version is offered.
      {"4.2.0.2 fix\n4.1.0.0 old\n", "4.2.0.1", UPDATE_AND_MAJOR, "4.1.0.0"},
      {"4.2a    letter\n", "4.2", UPDATE_NOTHING, "4.2a   "},
      {"", "4.2", UPDATE_UP_TO_DATE, ""},
      {"4.2.0.2", "4.2.0.1", UPDATE_AVAILABLE, "4.2.0.2"},  // no line break at the end
      {"4.3\n", "4.2", UPDATE_AVAILABLE, "4.3"},            // a short version ends at the line's end
  };
  for (const Case& c : cases) {
    const UpdateListAnswer a = ReadUpdateList(c.list, c.installed);
    EXPECT_EQ(a.result, c.result) << c.list;
    EXPECT_EQ(a.offeredVersion, c.offered) << c.list;
  }
  // Only the first 4,096 bytes count.
  const std::string longList = std::string(4096, '\n') + "9.0.0.0 beyond\n";
  // The line breaks fill the whole window, so the version starts at offset 4096, the first byte
  // outside it. An empty first line gives UPDATE_NOTHING, unlike an empty list, which counts as up
  // to date.
  EXPECT_EQ(ReadUpdateList(longList, "4.2").result, UPDATE_NOTHING);
}

// A data folder with the machine values, a private temporary folder and a server for one test.
class UpdateServerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, but TearDown still runs. If the server
  // or the key is missing, m_saved is still empty and no variable is touched.
  void SetUp() override {
    ASSERT_TRUE(m_server.Running()) << m_server.Error();
    ASSERT_TRUE(m_key.Made()) << m_key.Error();
    m_root = fixture::MakeTempDir("update");
    // The old values are copied into strings before setenv runs, since it may invalidate the
    // pointer getenv returned. An unset variable is kept as nullopt, which differs from one set to
    // empty text.
    for (const char* name : {"XDG_CACHE_HOME", "QUILLON_DATA_DIR"}) {
      const char* v = std::getenv(name);
      m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv("XDG_CACHE_HOME", (m_root + "/cache").c_str(), 1);
    ::setenv("QUILLON_DATA_DIR", (m_root + "/share").c_str(), 1);
    fs::create_directories(m_root + "/share");
    WriteMachine("4.2.0.1", "quillon", m_server.BaseUrl());
  }
  void TearDown() override {
    // A variable that was unset before must be unset again; setting it to empty text would leave
    // later tests a different environment.
    for (const auto& [name, value] : m_saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  // Rewrites the whole machine.ini. The tests call this between checks on one updater and expect
  // the new values to take effect, so the updater must not hold on to values from an earlier
  // check.
  void WriteMachine(const std::string& version, const std::string& exeName, const std::string& server) const {
    std::string body = "[Product]\nExeName=" + exeName + "\nUpdateServer=" + server + "\n";
    // An empty version leaves the line out entirely, which is how a test sets up a machine with no
    // installed version.
    if (!version.empty()) body += "Version=" + version + "\n";
    fixture::WriteFileText(m_root + "/share/machine.ini", body);
  }

  // Replaces the served list and checks at once, so the updater's members afterwards describe this
  // list.
  int Check(CAutoUpdater& updater, const std::string& list) const {
    m_server.Serve(kListPath, list);
    return updater.CheckForUpdate();
  }

  fixture::HttpServer m_server;
  fixture::SetupSigningKey m_key;
  std::string m_root;
  std::map<std::string, std::optional<std::string>> m_saved;
};

TEST_F(UpdateServerTest, CheckResults) {
  // One updater serves every check below, so a result or version left over from the previous check
  // would show up as a failure.
  CAutoUpdater updater;
  EXPECT_EQ(Check(updater, "4.2.0.2 fixes\n"), UPDATE_AVAILABLE);
  EXPECT_EQ(updater.m_szOfferedVersion, "4.2.0.2");
  EXPECT_EQ(updater.m_szExeName, "quillon");
  EXPECT_EQ(Check(updater, "4.2.0.2 fixes\n5.0.0.0 major\n"), UPDATE_AND_MAJOR);
  EXPECT_EQ(updater.m_szMajorVersion, "5.0.0.0");
  EXPECT_EQ(Check(updater, "4.2.0.1 same\n5.0.0.0 major\n"), UPDATE_MAJOR_RELEASE);
  EXPECT_EQ(Check(updater, "4.2.0.1 same\n"), UPDATE_UP_TO_DATE);
  EXPECT_EQ(Check(updater, "4.2a    malformed\n"), UPDATE_NOTHING);
  // A list longer than 4,096 bytes is cut, not refused.
  EXPECT_EQ(Check(updater, "4.2.0.3 long " + std::string(100000, 'x')), UPDATE_AVAILABLE);
  EXPECT_EQ(updater.m_szOfferedVersion, "4.2.0.3");

  // The list fails to come: 5.
  m_server.SetRule("/upgrade/quillon/quillon.txt", "{\"status\": 500}");
  EXPECT_EQ(updater.CheckForUpdate(), UPDATE_OPEN_FAILED);
  // The status rule is reset before the file is removed, so that the next failure comes from the
  // missing file and not from the rule.
  m_server.SetRule("/upgrade/quillon/quillon.txt", "");
  fs::remove(m_server.Root() + "/" + kListPath);
  EXPECT_EQ(updater.CheckForUpdate(), UPDATE_OPEN_FAILED);  // 404

  // No server at the port: 5; a server name that does not resolve: 4.
  const int freePort = m_server.Port() == 1 ? 2 : 1;
  // Port 1, or 2 when the test server itself has port 1, so the address can't reach the running
  // server.
  WriteMachine("4.2.0.1", "quillon", "http://127.0.0.1:" + std::to_string(freePort));
  EXPECT_EQ(updater.CheckForUpdate(), UPDATE_OPEN_FAILED);
  // The .invalid top-level domain is reserved and never resolves, which makes the lookup fail
  // instead of the connection.
  WriteMachine("4.2.0.1", "quillon", "update.quillon-test.invalid");
  EXPECT_EQ(updater.CheckForUpdate(), UPDATE_NO_CONNECTION);
}

TEST_F(UpdateServerTest, NothingIsFetchedWithoutUsableValues) {
  // A newer version is on offer throughout, so a case that wrongly got as far as fetching would
  // report an update and leave a request in the log.
  m_server.Serve(kListPath, "4.2.0.2 fixes\n");
  CAutoUpdater updater;
  struct Case {
    const char* version;
    const char* exeName;
    std::string server;
    int result;
  };
  // A missing version has its own result. A name or server that can't form a plain URL gives the
  // same result as a failed fetch, but must be refused before any request goes out.
  const Case cases[] = {
      {"", "quillon", m_server.BaseUrl(), UPDATE_NO_INSTALLED_VERSION},
      {"4.2.0.1", "../../etc/passwd", m_server.BaseUrl(), UPDATE_OPEN_FAILED},
      {"4.2.0.1", "quillon?x=1", m_server.BaseUrl(), UPDATE_OPEN_FAILED},
      {"4.2.0.1", "", m_server.BaseUrl(), UPDATE_OPEN_FAILED},
      {"4.2.0.1", "quillon", "file:///etc", UPDATE_OPEN_FAILED},
      {"4.2.0.1", "quillon", "http://user@127.0.0.1:" + std::to_string(m_server.Port()), UPDATE_OPEN_FAILED},
      {"4.2.0.1", "quillon", m_server.BaseUrl() + "/other/path", UPDATE_OPEN_FAILED},
  };
  for (const Case& c : cases) {
    WriteMachine(c.version, c.exeName, c.server);
    EXPECT_EQ(updater.CheckForUpdate(), c.result) << c.exeName << " " << c.server;
  }
  // The server is new for this test and its log covers the whole loop, so one stray request from
  // any case fails here.
  EXPECT_EQ(m_server.Requests(), "");
}

// The base has a lower-case scheme, http when none is given, and no trailing slash. The host comes
// back without the port, and an IPv6 address keeps its brackets. A refused setting gives an empty
// base.
TEST(UpdateServerSetting, Forms) {
  std::string host;
  EXPECT_EQ(UpdateServerBase("update.example.com", &host), "http://update.example.com");
  EXPECT_EQ(host, "update.example.com");
  EXPECT_EQ(UpdateServerBase("HTTPS://update.example.com:8443/", &host), "https://update.example.com:8443");
  EXPECT_EQ(UpdateServerBase("http://[::1]:8080", &host), "http://[::1]:8080");
  EXPECT_EQ(host, "[::1]");
  // Ports must lie in 1 to 65535, so 0 and 99999 are both refused. So are paths, queries, user
  // names, spaces, schemes other than http and https, and a host starting with a dash.
  for (const char* bad : {"", "ftp://host", "http://", "http://host:0", "http://host:99999", "http://host/x",
                          "http://a@b", "host name", "http://host?q", "http://-host"})
    EXPECT_EQ(UpdateServerBase(bad), "") << bad;
}

// Records what the download reports.
struct RecordingSink : UpdateDownloadSink {
  std::vector<DownloadPhase> phases;
  std::string source;
  // Starts at 1 because 0 is a real report, meaning the length is unknown. A range that was never
  // reported stays distinguishable.
  uint64_t range = 1;
  uint32_t step = 0;
  DownloadProgress last;
  int reports = 0;
  // Optional hook, called from inside the progress report, so a test can change the cancel flag
  // while the download is still under way.
  std::function<void(const DownloadProgress&)> onProgress;
  void OnDownloadPhase(DownloadPhase phase) override { phases.push_back(phase); }
  void OnDownloadSource(const std::string& text) override { source = text; }
  void OnDownloadRange(uint64_t size, uint32_t s) override {
    range = size;
    step = s;
  }
  void OnDownloadProgress(const DownloadProgress& p) override {
    last = p;
    ++reports;
    if (onProgress) onProgress(p);
  }
};

// The padding is one long shell comment after the exit, so it never affects the run. At over
// 40,000 bytes, the script spans roughly ten steps of 4,096.
std::string SetupScript(const std::string& marker) {
  // A harmless setup: it leaves a marker file and ends. Padded so that it comes in many pieces.
  return "#!/bin/sh\necho started > '" + marker + "'\nexit 0\n" + std::string(40000, '#') + "\n";
}

TEST_F(UpdateServerTest, GoodSignedSetupIsDownloadedVerifiedAndStarted) {
  const std::string marker = m_root + "/setup-ran";
  const std::string setup = SetupScript(marker);
  m_server.Serve(kSetupPath, setup);
  // The version is signed together with the setup's bytes, so neither can be exchanged without
  // breaking the signature.
  m_server.Serve(kSigPath, m_key.Sign("4.2.0.2", setup));
  // A link left where the setup goes is replaced, and what it points at stays untouched.
  const std::string victim = m_root + "/victim";
  fixture::WriteFileText(victim, "keep");
  // A download that wrote through this link would overwrite the victim file. The checks further
  // down look at both ends: the victim keeps its content and the path holds a regular file.
  ASSERT_EQ(::symlink(victim.c_str(), (TempFolder() + "/quillon.exe").c_str()), 0);

  CAutoUpdater updater;
  updater.SetPublicKey(m_key.PublicHex());
  RecordingSink sink;
  std::atomic<int> cancelled{0};
  std::string setupPath;
  // UPDATE_NOTHING is the success result of a download. It says nothing about the signature, which
  // is checked in a separate call.
  ASSERT_EQ(updater.DownloadUpdate(sink, cancelled, setupPath), UPDATE_NOTHING);
  EXPECT_EQ(setupPath, TempFolder() + "/quillon.exe");
  const std::vector<DownloadPhase> phases = {DownloadPhase::CONNECTING, DownloadPhase::RECEIVING,
                                             DownloadPhase::COMPLETED};
  EXPECT_EQ(sink.phases, phases);
  // The source names the host alone, although the server's address includes a port.
  EXPECT_EQ(sink.source, "quillon.exe from 127.0.0.1");
  EXPECT_EQ(sink.range, setup.size());
  EXPECT_EQ(sink.step, 4096u);
  EXPECT_EQ(sink.last.received, setup.size());
  EXPECT_EQ(updater.m_dwSetupSize, setup.size());
  EXPECT_EQ(fixture::ReadFileBytes(victim).size(), 4u);
  const std::vector<uint8_t> written = fixture::ReadFileBytes(setupPath);
  EXPECT_EQ(std::string(written.begin(), written.end()), setup);
  struct stat st {};
  // lstat looks at the path itself; stat would follow a leftover link and report the regular file
  // behind it.
  ASSERT_EQ(::lstat(setupPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // not executable until it verifies

  ASSERT_EQ(updater.VerifyDownloadedSetup(setupPath), SetupCheck::OK);
  ASSERT_TRUE(StartSetup(setupPath));
  // The setup runs as its own process, so the marker may appear after StartSetup returns. This
  // waits at most 200 times 20 ms, about 4 seconds.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(UpdateServerTest, SetupsThatFailTheirCheckAreNeverStartable) {
  const std::string setup = SetupScript(m_root + "/never");
  const std::string older = SetupScript(m_root + "/never-old");
  fixture::SetupSigningKey otherKey;
  ASSERT_TRUE(otherKey.Made());
  // The signature of the older setup, replayed under a newer version's name.
  std::string replayed = m_key.Sign("4.1.0.0", older);
  // The signature text begins with the version, and both versions are seven characters long, so
  // only the version changes and the signature itself stays as it was.
  replayed.replace(0, 7, "4.2.0.9");
  struct Case {
    const char* what;
    std::string served;
    std::optional<std::string> signature;
    SetupCheck expected;
  };
  const Case cases[] = {
      {"unsigned", setup, std::nullopt, SetupCheck::NO_SIGNATURE},
      {"garbled signature", setup, std::string("4.2.0.2\nnot hex\n"), SetupCheck::NO_SIGNATURE},
      {"signed by another key", setup, otherKey.Sign("4.2.0.2", setup), SetupCheck::BAD_SIGNATURE},
      {"bytes changed after signing", setup + "x", m_key.Sign("4.2.0.2", setup), SetupCheck::BAD_SIGNATURE},
      {"older setup, its own signature", older, m_key.Sign("4.1.0.0", older), SetupCheck::NOT_NEWER},
      {"the installed version again", older, m_key.Sign("4.2.0.1", older), SetupCheck::NOT_NEWER},
      {"older setup under a newer version", older, replayed, SetupCheck::BAD_SIGNATURE},
  };
  CAutoUpdater updater;
  updater.SetPublicKey(m_key.PublicHex());
  for (const Case& c : cases) {
    m_server.Serve(kSetupPath, c.served);
    // Clears the signature of the previous case, which the unsigned case would otherwise find.
    // Removing a file that isn't there is no error.
    fs::remove(m_server.Root() + "/" + kSigPath);
    if (c.signature) m_server.Serve(kSigPath, *c.signature);
    RecordingSink sink;
    std::atomic<int> cancelled{0};
    std::string setupPath;
    // The download succeeds in every case, including the unsigned one, so a caller must not take
    // its result as permission to start the setup.
    ASSERT_EQ(updater.DownloadUpdate(sink, cancelled, setupPath), UPDATE_NOTHING) << c.what;
    EXPECT_EQ(updater.VerifyDownloadedSetup(setupPath), c.expected) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(setupPath.c_str(), &st), 0);
    // Tests the owner's execute bit, which must stay off after a failed check.
    EXPECT_EQ(st.st_mode & 0100, 0u) << c.what;
  }
  // A program built without a key verifies nothing.
  CAutoUpdater keyless;
  // The setup and signature served next are a valid pair, so the missing key alone accounts for
  // the result.
  keyless.SetPublicKey("");
  m_server.Serve(kSetupPath, setup);
  m_server.Serve(kSigPath, m_key.Sign("4.2.0.2", setup));
  RecordingSink sink;
  std::atomic<int> cancelled{0};
  std::string setupPath;
  ASSERT_EQ(keyless.DownloadUpdate(sink, cancelled, setupPath), UPDATE_NOTHING);
  EXPECT_EQ(keyless.VerifyDownloadedSetup(setupPath), SetupCheck::NO_KEY);
}

TEST_F(UpdateServerTest, FailedDownloads) {
  const std::string setup = SetupScript(m_root + "/never");
  m_server.Serve(kSetupPath, setup);
  struct Case {
    const char* what;
    const char* rule;
    int result;
  };
  // The first case breaks off after 10,000 of more than 40,000 bytes, so a transfer that begins
  // well and ends early must count as failed.
  const Case cases[] = {
      {"cut short", "{\"truncate\": 10000}", UPDATE_DOWNLOAD_FAILED},
      {"server error", "{\"status\": 500}", UPDATE_DOWNLOAD_FAILED},
      {"missing", "{\"status\": 404}", UPDATE_DOWNLOAD_FAILED},
  };
  CAutoUpdater updater;
  for (const Case& c : cases) {
    m_server.SetRule("/upgrade/quillon/quillon.exe", c.rule);
    RecordingSink sink;
    std::atomic<int> cancelled{0};
    std::string setupPath;
    EXPECT_EQ(updater.DownloadUpdate(sink, cancelled, setupPath), c.result) << c.what;
    EXPECT_EQ(setupPath, "") << c.what;
    // Bytes already received must not stay behind as a partial setup under the final name.
    EXPECT_FALSE(fs::exists(TempFolder() + "/quillon.exe")) << c.what;
  }

  // No length given: the download still completes, and its texts say so.
  m_server.SetRule("/upgrade/quillon/quillon.exe", "{\"no_length\": true}");
  RecordingSink sink;
  std::atomic<int> cancelled{0};
  std::string setupPath;
  EXPECT_EQ(updater.DownloadUpdate(sink, cancelled, setupPath), UPDATE_NOTHING);
  // A size of 0 stands for an unknown length here, so the received count is the only measure of
  // how much came.
  EXPECT_EQ(sink.range, 0u);
  EXPECT_EQ(sink.last.total, 0u);
  EXPECT_EQ(sink.last.received, setup.size());
  EXPECT_EQ(fixture::ReadFileBytes(setupPath).size(), setup.size());

  // An ExeName that is not a plain name: nothing is fetched or written.
  WriteMachine("4.2.0.1", "../quillon", m_server.BaseUrl());
  // The downloads above have already filled the log, so it is compared with this snapshot rather
  // than with empty text.
  const std::string before = m_server.Requests();
  RecordingSink sink2;
  std::string none;
  EXPECT_EQ(updater.DownloadUpdate(sink2, cancelled, none), UPDATE_OPEN_FAILED);
  EXPECT_EQ(m_server.Requests(), before);
}

TEST_F(UpdateServerTest, CancelDuringTheDownload) {
  const std::string setup = SetupScript(m_root + "/never") + std::string(400000, '#');
  m_server.Serve(kSetupPath, setup);
  m_server.Serve(kSigPath, m_key.Sign("4.2.0.2", setup));
  // The delay slows the transfer so that the cancel takes effect while most of the 440,000 or so
  // bytes are still to come.
  m_server.SetRule("/upgrade/quillon/quillon.exe", "{\"delay\": 0.02}");
  CAutoUpdater updater;
  RecordingSink sink;
  std::atomic<int> cancelled{0};
  sink.onProgress = [&cancelled](const DownloadProgress& p) {
    if (p.received >= 20000) cancelled = 1;
  };
  std::string setupPath;
  // A cancel midway returns the same result as success. Only the empty path tells them apart, so
  // callers must look at both.
  EXPECT_EQ(updater.DownloadUpdate(sink, cancelled, setupPath), UPDATE_NOTHING);
  EXPECT_EQ(setupPath, "");
  EXPECT_LT(sink.last.received, setup.size());
  EXPECT_FALSE(fs::exists(TempFolder() + "/quillon.exe"));
  EXPECT_EQ(m_server.Requests().find(".sig"), std::string::npos);

  // Cancelled before it starts: no request is made, the result is 7.
  const std::string before = m_server.Requests();
  // The flag is still 1 from the cancel above, so this call starts out already cancelled.
  RecordingSink sink2;
  EXPECT_EQ(updater.DownloadUpdate(sink2, cancelled, setupPath), UPDATE_DOWNLOAD_FAILED);
  EXPECT_EQ(m_server.Requests(), before);
}

TEST(UpdateTexts, TimeAndRate) {
  DownloadProgress p;
  p.received = 2048;
  p.total = 1048576;
  p.seconds = 3;
  p.divisor = 2;
  // The seconds are only shown, while the rate uses the divisor: 2,048 bytes over 2 gives 1.00
  // KB/sec, although 3 seconds are displayed.
  EXPECT_EQ(DownloadTimeText(p), "3 sec(2.00 KB of 1.00 MB copied)");
  EXPECT_EQ(DownloadRateText(p), "1.00 KB/sec");
  p.total = 0;
  // Without a total the text takes its other form, with whole kilobytes: 10,245 bytes become 10
  // KB.
  p.received = 10 * 1024 + 5;
  EXPECT_EQ(DownloadTimeText(p), "10 KB in 3 sec");
  p.seconds = 0;
  p.divisor = 0;  // nothing elapsed yet: divided by 1
  p.received = 512;
  EXPECT_EQ(DownloadRateText(p), "512.00 bytes/sec");
  EXPECT_EQ(DownloadSourceText("quillon", "update.example.com"), "quillon.exe from update.example.com");
}

TEST(UpdateState, InitialValuesAndTheNameRule) {
  AppState s;
  // The flag starts as cancelled. A download handed a flag in this state ends before its first
  // request, so it has to be cleared beforehand.
  EXPECT_EQ(s.m_bUpdateCancelled.load(), 1);
  EXPECT_EQ(s.m_bUpdateRunning.load(), 0);
  EXPECT_FALSE(s.m_pUpdater);
  EXPECT_TRUE(s.m_strSetupPath.empty());
  // Letters, digits, dashes, dots and underscores pass, while a slash is refused because the name
  // becomes part of a URL and of a file path.
  EXPECT_TRUE(AppState::IsPlainExeName("quillon-4.2_x"));
  EXPECT_FALSE(AppState::IsPlainExeName("a/b"));
}

}  // namespace
