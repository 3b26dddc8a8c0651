/*
 * Runs FTP logins, listings, uploads and deletions over one libcurl handle that is reused so the
 * control connection can stay open. Connect must come first, since it checks the host and settles
 * whether TLS is used. Each request then builds its address with UrlFor, resets the options with
 * Prepare, adds its own and runs Perform, which records the reply code, entry path and masked
 * error text. Listing text is turned into entries by separate parsers for the MLSD and LIST forms.
 */
#include "save/FtpClient.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "save/FtpSettings.h"

namespace {

constexpr std::string_view kMask = "****";

// Runs the process-wide libcurl setup once, even when several sessions are constructed at the same
// time on different threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// libcurl hands over the body in pieces without a terminating null, so the length comes from size
// * count. Returning any other number would make the transfer fail as a write error.
size_t AppendText(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Without a write callback libcurl prints received data to standard output. Claiming every byte as
// handled keeps the transfer going.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The line of a listing without its CR.
std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// Tests two texts for equality without regard to case; neither is changed. The casts are needed
// because tolower is undefined for negative char values.
bool Lower(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// One MLSD line: "fact=value;fact=value; name".
bool ParseMlsdLine(std::string_view line, FtpListEntry& entry) {
  // The first space ends the facts, so spaces inside a name survive: "type=dir;size=0; My Files"
  // gives the facts "type=dir;size=0;" and the name "My Files".
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  entry.name = std::string(line.substr(space + 1));
  entry.folder = false;
  std::string_view facts = line.substr(0, space);
  while (!facts.empty()) {
    const size_t semi = facts.find(';');
    const std::string_view fact = facts.substr(0, semi);
    facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
    const size_t eq = fact.find('=');
    if (eq == std::string_view::npos || !Lower(fact.substr(0, eq), "type")) continue;
    const std::string_view type = fact.substr(eq + 1);
    // These types stand for the listed folder itself and its parent, which are not entries in it.
    if (Lower(type, "cdir") || Lower(type, "pdir")) return false;
    // A type other than "dir", or no type fact at all, leaves the entry a file.
    entry.folder = Lower(type, "dir");
  }
  return true;
}

// One LIST line: "drwxr-xr-x 2 owner group 4096 Jan 01 12:00 name" or "01-01-24 12:00PM <DIR> name".
bool ParseListLine(std::string_view line, FtpListEntry& entry) {
  // Unix servers may open a LIST reply with a "total" line, which names no file.
  if (line.empty() || line.rfind("total ", 0) == 0) return false;
  // The fields before the name: 8 in the Unix form, 3 in the DOS form.
  const bool dos = line[0] >= '0' && line[0] <= '9';
  const int fields = dos ? 3 : 8;
  size_t at = 0;
  std::string_view third;
  // Steps over the columns by runs of blanks, so padding between them does not matter. In the Unix
  // example above, the eight fields end with "12:00"; in the DOS example, the third field is
  // "<DIR>", which marks a folder.
  for (int f = 0; f < fields; ++f) {
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    if (start == at) return false;
    if (f == 2) third = line.substr(start, at - start);
  }
  if (at >= line.size()) return false;
  while (at < line.size() && line[at] == ' ') ++at;  // padded columns
  std::string_view name = line.substr(at);
  if (!dos && line[0] == 'l') {
    // A symbolic link is listed as "name -> target", and only the part before the arrow is its
    // name. The link is reported as a file, whatever it points to.
    const size_t arrow = name.find(" -> ");
    if (arrow != std::string_view::npos) name = name.substr(0, arrow);
  }
  entry.name = std::string(name);
  entry.folder = dos ? third == "<DIR>" : line[0] == 'd';
  return !entry.name.empty();
}

}  // namespace

// Keeps libcurl's types out of the header. The handle is given a pointer to the error buffer, so
// both live in this one heap object and share a lifetime.
struct FtpSession::Curl {
  CURL* handle = nullptr;
  char errors[CURL_ERROR_SIZE] = {};
};

namespace {

// Verbose output with the password masked.
int DebugOut(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  const char* prefix = nullptr;
  switch (type) {
    case CURLINFO_TEXT: prefix = "* "; break;
    case CURLINFO_HEADER_IN: prefix = "< "; break;
    case CURLINFO_HEADER_OUT: prefix = "> "; break;
    // Transferred file data and raw TLS bytes are left out of the log.
    default: return 0;
  }
  const auto* session = static_cast<const FtpSession*>(user);
  std::string text(data, size);
  // The whole PASS argument is replaced here, so hiding it does not depend on finding the password
  // in the text, as Masked does.
  if (type == CURLINFO_HEADER_OUT && text.size() >= 5 && Lower(std::string_view(text).substr(0, 5), "pass "))
    text = "PASS " + std::string(kMask) + "\r\n";
  text = session->Masked(std::move(text));
  std::fprintf(stderr, "%s%s", prefix, text.c_str());
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  return 0;
}

}  // namespace

bool FtpHostForUrl(const std::string& server, std::string& host) {
  size_t begin = server.find_first_not_of(" \t");
  size_t end = server.find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  std::string_view s = std::string_view(server).substr(begin, end - begin + 1);
  bool plain = true;
  for (char c : s) plain = plain && IsHostChar(c);
  // An IPv4 address consists of host characters too, so it is also returned here unchanged.
  if (plain) {
    host = std::string(s);
    return true;
  }
  // Brackets are taken off and added again below, so "::1" and "[::1]" both give "[::1]".
  if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  // Without a colon the text cannot be an IPv6 address, so something like "ftp.example.org/x" is
  // refused here.
  if (s.find(':') == std::string_view::npos) return false;
  for (char c : s)
    if (!IsIpv6Char(c)) return false;
  host = "[" + std::string(s) + "]";
  return true;
}

std::vector<FtpListEntry> ParseFtpListing(const std::string& text, bool mlsd) {
  std::vector<FtpListEntry> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a line feed; start then moves past the end of the text and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    const std::string_view line = TrimLine(std::string_view(text).substr(start, end - start));
    start = end + 1;
    FtpListEntry entry;
    // Lines that do not parse are skipped without failing the listing.
    if (!(mlsd ? ParseMlsdLine(line, entry) : ParseListLine(line, entry))) continue;
    if (entry.name.empty() || entry.name == "." || entry.name == "..") continue;
    out.push_back(std::move(entry));
  }
  return out;
}

void WriteFtpError(const std::string& text) {
  std::fprintf(stdout, "ERROR!  %s\n", text.c_str());
  std::fflush(stdout);
}

FtpSession::FtpSession(const FtpAccount& account) : m_account(account), m_curl(std::make_unique<Curl>()) {
  GlobalInit();
  const char* verbose = std::getenv("QUILLON_FTP_VERBOSE");
  // Unset, empty and "0" all leave verbose output off.
  m_verbose = verbose && *verbose && std::strcmp(verbose, "0") != 0;
  // A constructor has no result to return, so a null handle is reported later, by Connect.
  m_curl->handle = curl_easy_init();
}

// The cleanup also closes the control connection. It runs before the members are destroyed, while
// the error buffer is still there.
FtpSession::~FtpSession() {
  if (m_curl->handle) curl_easy_cleanup(m_curl->handle);
}

std::string FtpSession::Masked(std::string text) const {
  const FtpPassword* password = m_account.password;
  if (!password || password->empty()) return text;
  const std::string_view secret = password->view();
  // The search goes on after the inserted mask. Otherwise a password such as "*" would be found
  // again inside "****" and the loop would never end.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size()))
    text.replace(at, secret.size(), kMask);
  return text;
}

bool FtpSession::UrlFor(const std::vector<std::string>& folder, const std::string* name, std::string& url) {
  url = "ftp://" + m_host;
  if (m_account.port > 0) url += ":" + std::to_string(m_account.port);
  url += "/";
  auto add = [&](const std::string& part) {
    // An empty component would vanish between two slashes and address another folder, so it fails
    // the whole address.
    if (part.empty()) return false;
    char* escaped = curl_easy_escape(m_curl->handle, part.data(), static_cast<int>(part.size()));
    if (!escaped) return false;
    url += escaped;
    curl_free(escaped);
    return true;
  };
  for (size_t i = 0; i < folder.size(); ++i) {
    // Only a first component of exactly "/" means the root; in a later place it is escaped like
    // any other text.
    if (i == 0 && folder[i] == "/") {
      url += "%2F/";  // from the server's root (RFC 1738 3.2.2)
      continue;
    }
    if (!add(folder[i])) return false;
    url += "/";
  }
  return !name || add(*name);
}

void FtpSession::Prepare() {
  CURL* h = m_curl->handle;
  // A reset clears every option but keeps open connections. Settings of the previous request, such
  // as NOBODY or UPLOAD, therefore cannot leak into the next one, and callers must set their own
  // options after Prepare.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_curl->errors);
  // Emptied so that Perform can tell whether libcurl wrote a message for this request.
  m_curl->errors[0] = '\0';
  // Stops libcurl from using signals for timeouts, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(h, CURLOPT_USERNAME, m_account.user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, m_account.password ? m_account.password->c_str() : "");
  // The control connection under explicit TLS (its certificate checked) unless the server has
  // none. Transfers go in the clear: the data connections of this libcurl's FTPS do not work.
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(m_encrypted ? CURLUSESSL_CONTROL : CURLUSESSL_NONE));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!m_account.certificates.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, m_account.certificates.c_str());
  // Active mode: the server connects back for each transfer.
  curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
  // The default for requests whose body nobody reads; List puts AppendText in its place.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  if (m_verbose) {
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, DebugOut);
    // DebugOut needs the session to mask the password in what it prints.
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
  }
}

bool FtpSession::Perform(const std::string& url) {
  CURL* h = m_curl->handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  const CURLcode rc = curl_easy_perform(h);
  m_lastCode = rc;
  m_lastReply = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &m_lastReply);
  const char* entry = nullptr;
  // The text belongs to libcurl, so it is copied. When no path is reported, the earlier value
  // stays.
  if (curl_easy_getinfo(h, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry && *entry) m_entryPath = entry;
  if (rc == CURLE_OK) {
    m_error.clear();
    return true;
  }
  // The buffer holds the more detailed message; the general text for the code serves when it is
  // empty.
  m_error = Masked(m_curl->errors[0] ? m_curl->errors : curl_easy_strerror(rc));
  return false;
}

bool FtpSession::Connect() {
  if (!m_curl->handle) {
    m_error = "libcurl";
    return false;
  }
  // The other requests refuse to run while m_host is empty, which is how they notice that no host
  // has been accepted yet.
  if (!FtpHostForUrl(m_account.server, m_host)) {
    m_error = Masked("not a host name or address: " + m_account.server);
    return false;
  }
  std::string url;
  UrlFor({}, nullptr, url);
  // TLS first; in the clear only when the server refuses AUTH TLS. A certificate that does not
  // verify ends the attempt: the password is never sent to a server that could not be checked.
  m_encrypted = true;
  Prepare();
  // Logs in without transferring a listing.
  curl_easy_setopt(m_curl->handle, CURLOPT_NOBODY, 1L);
  if (Perform(url)) return true;
  if (m_lastCode != CURLE_USE_SSL_FAILED) return false;
  // The flag stays for the session, so every later Prepare asks for the same kind of connection.
  m_encrypted = false;
  Prepare();
  curl_easy_setopt(m_curl->handle, CURLOPT_NOBODY, 1L);
  return Perform(url);
}

bool FtpSession::List(const std::vector<std::string>& folder, std::vector<FtpListEntry>& entries, bool create) {
  entries.clear();
  std::string url;
  if (m_host.empty() || !UrlFor(folder, nullptr, url)) {
    m_error = "bad folder name";
    return false;
  }
  // The second round is reached only after MLSD was refused. Prepare runs in each round, which
  // removes the MLSD request, and the text starts empty again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string text;
    Prepare();
    CURL* h = m_curl->handle;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendText);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &text);
    if (m_mlsd) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "MLSD");
    // The retry form enters the folder again after a failed attempt to make it, which helps when
    // another connection made it in the meantime.
    if (create) curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    if (Perform(url)) {
      entries = ParseFtpListing(text, m_mlsd);
      return true;
    }
    // A server without MLSD answers it 500-504: its LIST is read instead.
    if (!m_mlsd || m_lastReply < 500 || m_lastReply > 504) return false;
    // Remembered for the session, so later listings start with LIST at once.
    m_mlsd = false;
  }
  return false;
}

namespace {

// Lives on the stack of Upload, which is enough because the callback runs only during Perform.
struct UploadState {
  const FtpSession::ReadFn* read = nullptr;
  uint64_t produced = 0;
  bool aborted = false;
};

size_t ReadForUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* state = static_cast<UploadState*>(user);
  const size_t n = (*state->read)(reinterpret_cast<uint8_t*>(buffer), size * count);
  // Tested before the count is added, since kAbortUpload is SIZE_MAX and would spoil the total.
  if (n == FtpSession::kAbortUpload) {
    state->aborted = true;
    return CURL_READFUNC_ABORT;
  }
  // Counts what was handed to libcurl, for comparison with what was sent once the transfer ends.
  state->produced += n;
  return n;
}

}  // namespace

FtpSession::UploadResult FtpSession::Upload(const std::vector<std::string>& folder, const std::string& name,
                                            const ReadFn& read, uint64_t& sent) {
  sent = 0;
  std::string url;
  if (m_host.empty() || !UrlFor(folder, &name, url)) {
    m_error = "bad file name";
    return UploadResult::FAILED;
  }
  UploadState state;
  state.read = &read;
  Prepare();
  CURL* h = m_curl->handle;
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadForUpload);
  curl_easy_setopt(h, CURLOPT_READDATA, &state);
  // The length is not announced: a file given up at a stop request ends where it was.
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
  const bool ok = Perform(url);
  curl_off_t uploaded = 0;
  // Read after failures as well, so the caller learns how far a broken or abandoned upload got.
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  sent = uploaded > 0 ? static_cast<uint64_t>(uploaded) : 0;
  // An abort also makes Perform fail, so it has to be tested first to be told apart from a real
  // error.
  if (state.aborted) return UploadResult::ABORTED;
  if (!ok) return UploadResult::FAILED;
  // Covers a transfer that libcurl calls successful although the counts differ: 1000 bytes
  // produced and 900 sent gives FAILED. Perform has cleared the error text by then, so it is
  // written here.
  if (sent != state.produced) {
    m_error = "the server took " + std::to_string(sent) + " of " + std::to_string(state.produced) + " bytes";
    return UploadResult::FAILED;
  }
  return UploadResult::OK;
}

bool FtpSession::Delete(const std::vector<std::string>& folder, const std::string& name) {
  std::string url;
  if (m_host.empty() || !UrlFor(folder, nullptr, url)) return false;
  // After the folder is entered: DELE of the name in it.
  const std::string command = "DELE " + name;
  struct curl_slist* commands = curl_slist_append(nullptr, command.c_str());
  Prepare();
  curl_easy_setopt(m_curl->handle, CURLOPT_NOBODY, 1L);
  // The command runs after libcurl has changed into the folder, and NOBODY keeps it from listing
  // the contents. libcurl does not copy the list, so it must not be freed until Perform has
  // returned.
  curl_easy_setopt(m_curl->handle, CURLOPT_POSTQUOTE, commands);
  const bool ok = Perform(url);
  curl_slist_free_all(commands);
  return ok;
}
