// libFuzzer target: what an FTP server answers to a folder listing (MLSD lines of RFC 3659 7.2,
// or LIST lines in the Unix or the DOS form), and the server text a user types. The first byte
// picks the listing form; the rest is the server's answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "save/FtpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool mlsd = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<FtpListEntry> entries = ParseFtpListing(text, mlsd);
  for (const FtpListEntry& e : entries) {
    // One name per line, never the folder itself or its parent.
    if (e.name.empty() || e.name == "." || e.name == ".." || e.name.find('\n') != std::string::npos) std::abort();
  }
  std::string host;
  if (FtpHostForUrl(text, host)) {
    // A host is one URL part: nothing that would end it or start a path, a user or a port.
    if (host.find_first_of("/@?#\r\n ") != std::string::npos) std::abort();
  }
  return 0;
}
