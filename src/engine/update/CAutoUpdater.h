#pragma once
// The update checker and downloader: asks the update server whether a release newer than the
// installed one exists, and downloads the new setup into the program's temporary folder.
//
// The server is the machine value "UpdateServer" (platform/MachineValues.h): a host name, or a
// base URL "http://host[:port]" or "https://host[:port]". Below it the update list is
// "/upgrade/<ExeName>/<ExeName>.txt", the setup the same path with ".exe" and its signature the
// setup's path with ".sig" added (update/SetupSignature.h). "ExeName" must be a plain file name
// (IsPlainExeName); with any other value nothing is fetched.
//
// There is one per process, made at start-up (the application's m_pUpdater). The check runs on
// the interface thread; the download runs on the wizard's download thread and reports what it
// does through an UpdateDownloadSink.
#include <atomic>
#include <cstdint>
#include <string>

#include "update/HttpGet.h"
#include "update/SetupSignature.h"
#include "update/UpdateList.h"

// Where the download stands, for the final page's texts.
struct DownloadProgress {
  uint64_t received = 0;  // bytes of the setup written so far
  uint64_t total = 0;     // the setup's size; 0 when the server did not give it
  int64_t seconds = 0;    // since the download started, rounded to whole seconds
  int64_t divisor = 1;    // the seconds the rate is divided by (the last elapsed time that was not 0)
};

enum class DownloadPhase {
  CONNECTING,  // "Getting Internet Session"
  RECEIVING,   // "Downloading files ..." (with the source text)
  COMPLETED,   // "Download completed"
};

// What the download reports; called on the download thread.
class UpdateDownloadSink {
 public:
  virtual ~UpdateDownloadSink() = default;
  virtual void OnDownloadPhase(DownloadPhase phase) = 0;
  // The text of the line under the status: "<ExeName>.exe from <host>".
  virtual void OnDownloadSource(const std::string& text) = 0;
  // The progress bar's range (0 to `size`, 0 when the size is not known) and its step.
  virtual void OnDownloadRange(uint64_t size, uint32_t step) = 0;
  // After pieces were written (at most about ten times a second, and after the last piece).
  virtual void OnDownloadProgress(const DownloadProgress& progress) = 0;
};

// The final page's texts for a progress: "%d sec(%s of %s copied)" with a known size, else
// "%d KB in %d sec"; and the rate "%s/sec" (the received bytes over the divisor).
std::string DownloadTimeText(const DownloadProgress& progress);
std::string DownloadRateText(const DownloadProgress& progress);
// "<ExeName>.exe from <host>".
std::string DownloadSourceText(const std::string& exeName, const std::string& host);

class CAutoUpdater {
 public:
  CAutoUpdater();
  virtual ~CAutoUpdater();
  CAutoUpdater(const CAutoUpdater&) = delete;
  CAutoUpdater& operator=(const CAutoUpdater&) = delete;

  // Reads the installed version, "ExeName" and the server, fetches the update list and compares:
  // UPDATE_AVAILABLE, _MAJOR_RELEASE, _AND_MAJOR, _NO_CONNECTION, _OPEN_FAILED,
  // _NO_INSTALLED_VERSION, _UP_TO_DATE or _NOTHING.
  int CheckForUpdate();

  // The "Version" value of the machine values file `productKey` (empty when missing).
  static std::string ReadInstalledVersion(const std::string& productKey);
  // The machine values file (machine::InstalledFile()).
  std::string GetProductKey() const;

  // Downloads the setup to <TempFolder()>/<ExeName>.exe (made anew, never through a link) and
  // its signature. `cancelled` is the wizard's cancel flag, polled before each read and after
  // each write. Returns UPDATE_NOTHING (done, or cancelled: `setupPath` is set only when done),
  // UPDATE_NO_CONNECTION, UPDATE_OPEN_FAILED or UPDATE_DOWNLOAD_FAILED. A download counts as done
  // only with status 200 and, when the server gave a length, every byte of it.
  int DownloadUpdate(UpdateDownloadSink& sink, std::atomic<int>& cancelled, std::string& setupPath);

  // Receives the setup of `url` into `setupPath`: 1 when done or cancelled, 0 when it failed.
  int ReceiveSetup(const std::string& url, UpdateDownloadSink& sink, const std::string& setupPath,
                   std::atomic<int>& cancelled);

  // Checks the downloaded setup against the signature fetched with it, the public key and the
  // installed version (update/SetupSignature.h).
  SetupCheck VerifyDownloadedSetup(const std::string& setupPath) const;

  // The public key the setups are checked against (the build's, unless a test sets another).
  void SetPublicKey(std::string hex) { m_strPublicKey = std::move(hex); }

  // Time-outs of the requests.
  HttpGetLimits m_listLimits{20, 60, 30};
  HttpGetLimits m_setupLimits{20, 3600, 60};

  std::string m_szExeName;         // "ExeName": the base name of the product's files on the server
  std::string m_strProductKey;     // the machine values file
  std::string m_szOfferedVersion;  // the version the update list offers; the wizard shows it
  std::string m_szMajorVersion;    // the version of the update list's second line
  uint64_t m_dwSetupSize = 0;      // the setup's size from the server (0 = unknown)
  std::string m_strServerHost;     // the update server's host, for the source text
  std::string m_strSetupSignature; // the signature file fetched with the setup

 private:
  // Reads "ExeName" and the server; false when either is not usable.
  bool ReadServerValues(std::string& base);
  std::string m_strPublicKey;
};
