/*
 * Performs one blocking GET through libcurl and turns its result into an HttpAnswer, and checks
 * the server setting from which request URLs are built. During the transfer libcurl calls OnData
 * and OnProgress, which share a Transfer on HttpGet's stack. Either can end the transfer and
 * records that it did, so that a wanted stop can be told from a failure afterwards.
 */
#include "update/HttpGet.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace {

void InitCurlOnce() {
  // The check and the download run on different threads, so the global set-up of libcurl is
  // guarded to run once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* handle = nullptr;
  const HttpBodyFn* onBody = nullptr;
  const HttpStopFn* stop = nullptr;
  HttpAnswer answer;
  bool headSeen = false;
  bool stoppedByUs = false;
};

void ReadHead(Transfer& t) {
  if (t.headSeen) return;
  t.headSeen = true;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &t.answer.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
    t.answer.contentLength = length;
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  ReadHead(t);
  // The status is tested first, so the body of an error page never reaches the callback. Without a
  // callback the data is accepted and dropped.
  if (t.answer.status != 200 || (*t.onBody && !(*t.onBody)(t.answer, data, bytes))) {
    t.stoppedByUs = true;
    // For an empty piece a return of 0 would mean success, so 1 is returned to signal the stop.
    return bytes == 0 ? 1 : 0;  // anything but `bytes` ends the transfer
  }
  return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (*t.stop && (*t.stop)()) {
    t.stoppedByUs = true;
    return 1;
  }
  return 0;
}

bool HostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

}  // namespace

HttpAnswer HttpGet(const std::string& url, const HttpGetLimits& limits, const HttpBodyFn& onBody,
                   const HttpStopFn& stop) {
  InitCurlOnce();
  Transfer t;
  t.onBody = &onBody;
  t.stop = &stop;
  t.handle = curl_easy_init();
  if (!t.handle) {
    t.answer.outcome = HttpOutcome::NO_NETWORK;
    t.answer.error = "no network support";
    return t.answer;
  }
  char errors[CURL_ERROR_SIZE] = {};
  CURL* h = t.handle;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  // Keeps libcurl from using signals for its time-outs, which matters in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is therefore an answer with a status like 302, which callers turn down because it
  // is not 200.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "AutoUpdateAgent");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.totalSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
  // The setup arrives in pieces of 4,096 bytes.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 4096L);
  // Always a fresh copy, never one a cache kept.
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // libcurl leaves the progress function uncalled unless this is switched off, and the stop test
  // would then never be polled.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());

  const CURLcode rc = curl_easy_perform(h);
  // Needed for answers without a body, for which OnData never ran. After a failed connection the
  // status stays 0.
  ReadHead(t);
  if (rc == CURLE_OK) {
    t.answer.outcome = HttpOutcome::OK;
  } else if (t.stoppedByUs) {
    t.answer.outcome = HttpOutcome::STOPPED;
  } else {
    t.answer.outcome = (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY)
                           ? HttpOutcome::NO_NETWORK
                           : HttpOutcome::FAILED;
    t.answer.error = errors[0] ? errors : curl_easy_strerror(rc);
  }
  curl_easy_cleanup(h);
  // The request uses this list without copying it, so it is freed only after the transfer is over.
  curl_slist_free_all(headers);
  return t.answer;
}

std::string UpdateServerBase(const std::string& setting, std::string* host) {
  std::string scheme = "http";
  std::string rest = setting;
  const size_t sep = setting.find("://");
  if (sep != std::string::npos) {
    scheme = setting.substr(0, sep);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return {};
    rest = setting.substr(sep + 3);
  }
  // Drops one closing slash, because the paths appended to the base start with their own.
  // "Srv:8080/" becomes "Srv:8080", with "Srv" as the host and http as the scheme.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty()) return {};

  // host, [v6 address] or address, then ":port".
  size_t pos = 0;
  std::string name;
  if (rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close == 1) return {};
    for (size_t i = 1; i < close; ++i) {
      const char c = rest[i];
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return {};
    }
    name = rest.substr(0, close + 1);
    pos = close + 1;
  } else {
    while (pos < rest.size() && HostChar(rest[pos])) ++pos;
    name = rest.substr(0, pos);
    if (name.empty() || name.front() == '.' || name.front() == '-') return {};
  }
  if (pos < rest.size()) {
    // After the host only a port of one to five digits may follow, so a path or a user name is
    // refused. The length limit also keeps the sum below small: "70000" gets through it and fails
    // the range test.
    if (rest[pos] != ':' || pos + 1 == rest.size() || rest.size() - pos - 1 > 5) return {};
    long port = 0;
    for (size_t i = pos + 1; i < rest.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return {};
      port = port * 10 + (rest[i] - '0');
    }
    if (port < 1 || port > 65535) return {};
  }
  // Written only on success; a refused setting leaves the caller's string as it was.
  if (host) *host = name;
  return scheme + "://" + rest;
}
