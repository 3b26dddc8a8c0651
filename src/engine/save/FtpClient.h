#pragma once
// One connection to an FTP server (RFC 959, with the listing of RFC 3659 and explicit TLS of
// RFC 4217 where the server offers it), through libcurl behind an interface of our own. The
// session keeps its control connection between calls: a browse or a whole recovery logs in once
// (and again only when the server has dropped the connection).
//
// Safety: the server text must be a host name or an IP address (it never reaches the URL as
// anything else); every folder and file name is escaped as one URL path component, so no name
// can reach the server as more than one path part or command. The user and the password go only
// through libcurl's user and password options, never into a URL. The control connection, which
// carries the login, is put under TLS (AUTH TLS) with its certificate checked; only a server that
// has no TLS is used in the clear, and Encrypted() says so. File data and listings travel in the
// clear either way (the FTPS data connections of libcurl 7.88 fail). Error texts and verbose output never hold the password: a PASS command
// is shown as "PASS ****" and any copy of the password is masked.
//
// Verbose libcurl output (to standard error) is switched on by QUILLON_FTP_VERBOSE=1, for
// looking into a server that does not behave.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class FtpPassword;

struct FtpAccount {
  std::string server;   // host name or IP address
  int port = 0;         // 0: the protocol's default port (21)
  std::string user;
  const FtpPassword* password = nullptr;  // outlives the session
  std::string certificates;  // a file of CA certificates for the server's; empty: the system's
};

struct FtpListEntry {
  std::string name;
  bool folder = false;
};

class FtpSession {
 public:
  explicit FtpSession(const FtpAccount& account);
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Logs in: false, with ErrorText, when the server cannot be reached or refuses the login.
  bool Connect();
  // The folder the server put the session in at login, as it reported it ("/" when it did not).
  const std::string& EntryPath() const { return m_entryPath; }
  // The control connection (the login and every command) is protected by TLS.
  bool Encrypted() const { return m_encrypted; }

  // The folders and files of the folder `folder` (its components below the login folder, or
  // below the server's root when the first is "/"; none: the login folder itself), without "."
  // and "..". `create`: folders of the path that are
  // missing are made first. False when the folder cannot be made, entered or listed.
  bool List(const std::vector<std::string>& folder, std::vector<FtpListEntry>& entries, bool create);

  // Fills up to `max` bytes of the file being uploaded; 0 at its end, kAbortUpload to give it up.
  using ReadFn = std::function<size_t(uint8_t* buffer, size_t max)>;
  static constexpr size_t kAbortUpload = SIZE_MAX;
  enum class UploadResult { OK, ABORTED, FAILED };
  // Uploads (binary) the file `name` into `folder`, replacing one of that name. `sent`: the bytes
  // the server took. OK only when every byte produced was taken and the server confirmed the
  // transfer.
  UploadResult Upload(const std::vector<std::string>& folder, const std::string& name, const ReadFn& read,
                      uint64_t& sent);
  // Deletes the file `name` of `folder`.
  bool Delete(const std::vector<std::string>& folder, const std::string& name);

  // Why the last call failed (the password masked).
  const std::string& ErrorText() const { return m_error; }
  // The server's last reply code (0 when none came).
  long LastReply() const { return m_lastReply; }
  // The server said it has no room (452, 552).
  bool ServerFull() const { return m_lastReply == 452 || m_lastReply == 552; }

  // A copy of `text` with the password masked.
  std::string Masked(std::string text) const;

  // The libcurl handle and what its callbacks note.
  struct Curl;

 private:
  bool UrlFor(const std::vector<std::string>& folder, const std::string* name, std::string& url);
  void Prepare();
  bool Perform(const std::string& url);

  FtpAccount m_account;
  std::unique_ptr<Curl> m_curl;
  std::string m_host;
  std::string m_entryPath = "/";
  bool m_encrypted = false;
  bool m_mlsd = true;
  bool m_verbose = false;
  std::string m_error;
  long m_lastReply = 0;
  int m_lastCode = 0;  // libcurl's result of the last request
};

// The host part of a URL for a typed server text (blanks at both ends cut): a host name or an
// IPv4 address as it is, an IPv6 address in brackets; false for anything else.
bool FtpHostForUrl(const std::string& server, std::string& host);

// The entries of a listing: MLSD lines (RFC 3659 7.2) or, when `mlsd` is false, LIST lines in the
// Unix or the DOS form.
std::vector<FtpListEntry> ParseFtpListing(const std::string& text, bool mlsd);

// "ERROR!  %s\n" on standard output, as every network failure is written.
void WriteFtpError(const std::string& text);
