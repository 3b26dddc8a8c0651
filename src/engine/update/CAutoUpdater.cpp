/*
 * Compares the installed version with the server's update list, and downloads a setup with its
 * signature and verifies the pair. The check and the download each read the server settings anew,
 * so neither depends on the other having run. DownloadUpdate leaves the signature in the object
 * and VerifyDownloadedSetup takes it from there, so verification has to follow the download on the
 * same object. The setup is written in small pieces while the cancel flag is polled, and a failed
 * or cancelled download deletes its file.
 */
#include "update/CAutoUpdater.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "base/FileIo.h"
#include "base/FormatSize.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "platform/Folders.h"
#include "platform/MachineValues.h"
#include "platform/Profile.h"

namespace {

// The limit of the "Version" and "ExeName" values: 260 characters.
constexpr size_t kValueUnits = 260;
// The size of a piece of the setup, and the step of the progress bar.
constexpr size_t kPieceBytes = 4096;
// The least time between two progress reports.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Puts each value in turn in place of the next "%d" or "%s" of `format`.
std::string FillIn(std::string format, std::initializer_list<std::string> values) {
  // `pos` moves past each inserted value, so a "%s" inside a value is not taken for a placeholder.
  // With "%d KB in %d sec" and the values "3072" and "12" the result is "3072 KB in 12 sec".
  // Values left over when the placeholders run out are dropped.
  size_t pos = 0;
  for (const std::string& value : values) {
    size_t at = pos;
    while ((at = format.find('%', at)) != std::string::npos && at + 1 < format.size() &&
           format[at + 1] != 'd' && format[at + 1] != 's')
      ++at;
    if (at == std::string::npos || at + 1 >= format.size()) break;
    format.replace(at, 2, value);
    pos = at + value.size();
  }
  return format;
}

// The network's error text goes to standard output only.
void ReportError(const std::string& text) {
  std::printf("ERROR!  %.1024s\n", text.c_str());
  std::fflush(stdout);
}

std::string ListPath(const std::string& exeName, const char* extension) {
  return "/upgrade/" + exeName + "/" + exeName + extension;
}

}  // namespace

std::string DownloadTimeText(const DownloadProgress& p) {
  if (p.total != 0)
    return FillIn(LoadString(IDS_UPDATE_TIME_OF_SIZE),
                  {std::to_string(p.seconds), FormatSize(static_cast<int64_t>(p.received)),
                   FormatSize(static_cast<int64_t>(p.total))});
  // The argument order differs from the branch above: here the amount comes first and the seconds
  // second, as the format text has them. The KB figure is cut, not rounded: 2047 bytes give 1.
  return FillIn(LoadString(IDS_UPDATE_TIME_UNKNOWN_SIZE),
                {std::to_string(p.received / 1024), std::to_string(p.seconds)});
}

std::string DownloadRateText(const DownloadProgress& p) {
  // Guards the division against a divisor of 0 or less. During the first half second the divisor
  // is still 1, so the rate shown equals the bytes received so far.
  const int64_t divisor = p.divisor > 0 ? p.divisor : 1;
  return FillIn(LoadString(IDS_UPDATE_RATE), {FormatSize(static_cast<int64_t>(p.received) / divisor)});
}

std::string DownloadSourceText(const std::string& exeName, const std::string& host) {
  return FillIn(LoadString(IDS_UPDATE_SOURCE), {exeName}) + host;
}

CAutoUpdater::CAutoUpdater() : m_strPublicKey(BuiltInUpdateKey()) {}

CAutoUpdater::~CAutoUpdater() = default;

std::string CAutoUpdater::GetProductKey() const { return machine::InstalledFile(); }

std::string CAutoUpdater::ReadInstalledVersion(const std::string& productKey) {
  const std::string value = IniFile(productKey).GetProfileString(machine::kSection, machine::kVersion, "");
  // The limit counts UTF-16 units, not UTF-8 bytes. A longer value is treated like a missing one,
  // not shortened.
  return Utf8ToUtf16(value).size() > kValueUnits ? std::string() : value;
}

bool CAutoUpdater::ReadServerValues(std::string& base) {
  m_szExeName = ReadMachineValueUtf8(machine::kExeName, kValueUnits);
  base = UpdateServerBase(ReadMachineValueUtf8(machine::kUpdateServer, kValueUnits), &m_strServerHost);
  return IsPlainExeName(m_szExeName) && !base.empty();
}

int CAutoUpdater::CheckForUpdate() {
  m_strProductKey = GetProductKey();
  const std::string installed = ReadInstalledVersion(m_strProductKey);
  if (installed.empty()) return UPDATE_NO_INSTALLED_VERSION;
  std::string base;
  if (!ReadServerValues(base)) {
    ReportError("the update server or the product's file name is not a usable setting");
    return UPDATE_OPEN_FAILED;
  }

  std::string list;
  const HttpAnswer answer = HttpGet(
      base + ListPath(m_szExeName, ".txt"), m_listLimits,
      [&list](const HttpAnswer&, const char* data, size_t size) {
        // Appends no more than the room left. The subtraction cannot wrap, because the transfer is
        // stopped as soon as the list reaches the limit.
        list.append(data, std::min(size, kUpdateListLimit - list.size()));
        return list.size() < kUpdateListLimit;  // the rest of a longer list is not fetched
      });
  // No stop test is passed here, so STOPPED with status 200 can only mean that the size limit was
  // reached. The part received is then used as the list.
  const bool cut = answer.outcome == HttpOutcome::STOPPED && answer.status == 200;
  if (answer.outcome == HttpOutcome::NO_NETWORK) {
    ReportError(answer.error);
    return UPDATE_NO_CONNECTION;
  }
  if ((answer.outcome != HttpOutcome::OK && !cut) || answer.status != 200) {
    // A refused status such as 404 ends as STOPPED with no error text, so the message is built
    // from the number: "HTTP status 404".
    ReportError(answer.error.empty() ? "HTTP status " + std::to_string(answer.status) : answer.error);
    return UPDATE_OPEN_FAILED;
  }

  const UpdateListAnswer read = ReadUpdateList(list, installed);
  // When the list names no version at all, the versions found by an earlier check are kept.
  if (!read.offeredVersion.empty() || !read.majorVersion.empty()) {
    m_szOfferedVersion = read.offeredVersion;
    m_szMajorVersion = read.majorVersion;
  }
  return read.result;
}

int CAutoUpdater::DownloadUpdate(UpdateDownloadSink& sink, std::atomic<int>& cancelled, std::string& setupPath) {
  std::string base;
  const bool usable = ReadServerValues(base);
  const std::string folder = TempFolder();
  const std::string path = folder.empty() || !IsPlainExeName(m_szExeName) ? std::string()
                                                                          : folder + "/" + m_szExeName + ".exe";
  sink.OnDownloadPhase(DownloadPhase::CONNECTING);
  // Cleared before the first return, so that a failed attempt cannot leave the size or signature
  // of an earlier setup behind.
  m_dwSetupSize = 0;
  m_strSetupSignature.clear();
  if (cancelled) return UPDATE_DOWNLOAD_FAILED;
  if (!usable || path.empty()) {
    ReportError("the update server, the product's file name or the temporary folder is not usable");
    return UPDATE_OPEN_FAILED;
  }
  sink.OnDownloadPhase(DownloadPhase::RECEIVING);
  sink.OnDownloadSource(DownloadSourceText(m_szExeName, m_strServerHost));

  const std::string url = base + ListPath(m_szExeName, ".exe");
  // A cancelled transfer also returns 1, which is why the flag is tested separately right after
  // this.
  if (ReceiveSetup(url, sink, path, cancelled) == 0) {
    ::unlink(path.c_str());
    return UPDATE_DOWNLOAD_FAILED;
  }
  if (cancelled) {
    ::unlink(path.c_str());
    return UPDATE_NOTHING;
  }

  // The signature beside the setup. Without one the setup is kept but never started.
  std::string signature;
  const HttpAnswer sig = HttpGet(url + ".sig", m_listLimits,
                                 [&signature](const HttpAnswer&, const char* data, size_t size) {
                                   signature.append(data, size);
                                   // Unlike the update list, a signature over the limit is not
                                   // used in part: the stop makes the outcome STOPPED, and the
                                   // text is then not stored.
                                   return signature.size() <= kUpdateListLimit;
                                 },
                                 [&cancelled] { return cancelled != 0; });
  if (cancelled) {
    ::unlink(path.c_str());
    return UPDATE_NOTHING;
  }
  if (sig.outcome == HttpOutcome::OK && sig.status == 200) m_strSetupSignature = signature;

  sink.OnDownloadPhase(DownloadPhase::COMPLETED);
  // Set only here, so a caller tells a finished download from a cancelled one by the path; both
  // return UPDATE_NOTHING.
  setupPath = path;
  return UPDATE_NOTHING;
}

int CAutoUpdater::ReceiveSetup(const std::string& url, UpdateDownloadSink& sink, const std::string& setupPath,
                               std::atomic<int>& cancelled) {
  const auto start = std::chrono::steady_clock::now();
  // A setup left behind goes; the new one is made anew, never through a link or over a file
  // that someone else placed.
  ::unlink(setupPath.c_str());
  // O_EXCL makes the call fail if the name exists again after the unlink. Mode 0600 leaves the
  // file not executable; VerifySetup adds that right once its checks pass.
  const int fd = ::open(setupPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ReportError("cannot create " + setupPath);
    return 0;
  }

  DownloadProgress progress;
  bool rangeSent = false;
  bool writeFailed = false;
  // Dated one interval back so that the first piece is reported at once.
  auto lastReport = start - kProgressInterval;
  const auto report = [&](bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastReport < kProgressInterval) return;
    lastReport = now;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    // Rounds to the nearest second: 1499 ms give 1 and 1500 ms give 2. The divisor keeps its last
    // value while the seconds are 0.
    progress.seconds = (ms + 500) / 1000;
    if (progress.seconds != 0) progress.divisor = progress.seconds;
    sink.OnDownloadProgress(progress);
  };

  const HttpAnswer answer = HttpGet(
      url, m_setupLimits,
      [&](const HttpAnswer& head, const char* data, size_t size) {
        if (!rangeSent) {
          rangeSent = true;
          m_dwSetupSize = head.contentLength > 0 ? static_cast<uint64_t>(head.contentLength) : 0;
          progress.total = m_dwSetupSize;
          sink.OnDownloadRange(m_dwSetupSize, kPieceBytes);
        }
        // Splits whatever size libcurl hands over: 10,000 bytes become pieces of 4096, 4096 and
        // 1808, with the cancel flag checked around each write.
        for (size_t at = 0; at < size; at += kPieceBytes) {
          if (cancelled) return false;
          const size_t piece = std::min(kPieceBytes, size - at);
          if (!WriteFull(fd, data + at, piece).Complete()) {
            writeFailed = true;
            return false;
          }
          progress.received += piece;
          if (cancelled) return false;
          report(false);
        }
        return true;
      },
      [&cancelled] { return cancelled != 0; });

  // The result of close counts too, since some file systems report a failed write only then.
  const bool closed = ::close(fd) == 0;
  // The order of these tests matters. Cancelling and a failed write both end the transfer as
  // STOPPED, so they are sorted out before the outcome is judged; otherwise a full disk would be
  // reported as "HTTP status 200".
  if (cancelled) return 1;
  if (writeFailed || !closed) {
    ReportError("cannot write " + setupPath);
    return 0;
  }
  if (answer.outcome != HttpOutcome::OK || answer.status != 200) {
    ReportError(answer.error.empty() ? "HTTP status " + std::to_string(answer.status) : answer.error);
    return 0;
  }
  // Skipped when the server gave no length (-1). A given length of 0 passes this test and is
  // caught by the next one.
  if (answer.contentLength >= 0 && progress.received != static_cast<uint64_t>(answer.contentLength)) {
    ReportError("the setup ended after " + std::to_string(progress.received) + " of " +
                std::to_string(answer.contentLength) + " bytes");
    return 0;
  }
  if (progress.received == 0) {
    ReportError("the setup is empty");
    return 0;
  }
  if (!rangeSent) sink.OnDownloadRange(0, kPieceBytes);
  report(true);
  return 1;
}

SetupCheck CAutoUpdater::VerifyDownloadedSetup(const std::string& setupPath) const {
  // Reads the installed version again instead of using the one from the last check, so the
  // comparison holds for the moment of verification.
  return VerifySetup(setupPath, m_strSetupSignature, m_strPublicKey, ReadInstalledVersion(GetProductKey()));
}
