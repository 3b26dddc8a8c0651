#pragma once
// One HTTP GET (RFC 9110) of the update server, through libcurl behind an interface of our own:
// http and https only (https with the server's certificate checked), no redirects, no proxy
// settings of our own, and time-outs for the connection, for the whole transfer and for a
// transfer that stalls.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct HttpGetLimits {
  long connectSeconds = 20;    // to reach the server
  long totalSeconds = 60;      // for the whole request
  long stallSeconds = 30;      // with less than one byte a second
};

enum class HttpOutcome {
  OK,          // the transfer ended (the caller judges the status and the length)
  NO_NETWORK,  // no network support, or the server's name cannot be resolved
  FAILED,      // the server could not be reached, or the transfer broke off
  STOPPED,     // the body callback or the stop test ended the transfer
};

struct HttpAnswer {
  HttpOutcome outcome = HttpOutcome::FAILED;
  long status = 0;             // the HTTP status (0 when no answer came)
  int64_t contentLength = -1;  // the Content-Length of the answer, -1 when not given
  std::string error;           // why it failed, for standard output
};

// Called with each piece of the body as it arrives, after the status and the length are known
// (in the answer given); false stops the transfer. A status other than 200 stops the transfer
// before any body is handed over.
using HttpBodyFn = std::function<bool(const HttpAnswer& head, const char* data, size_t size)>;
// Polled while the transfer runs (also while it waits for the server); true stops it.
using HttpStopFn = std::function<bool()>;

HttpAnswer HttpGet(const std::string& url, const HttpGetLimits& limits, const HttpBodyFn& onBody,
                   const HttpStopFn& stop = {});

// The base of the update server's URLs from its setting: "http://" or "https://", a host name
// or an IP address (IPv6 in brackets), an optional port, and nothing after but an optional "/".
// A bare host name stands for "http://" and that host. Empty when the setting is not such a
// value. `host` (optional) gets the host as written in the setting.
std::string UpdateServerBase(const std::string& setting, std::string* host = nullptr);
