// libFuzzer target: what the update server (or anyone between it and the program) sends back,
// and the server setting: the update list against an installed version, the signature file of a
// setup, and the setting the server's base URL is made from. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/HttpGet.h"
#include "update/SetupSignature.h"
#include "update/UpdateList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      // The installed version is the first line; the list follows.
      const size_t nl = rest.find('\n');
      const std::string_view installed = nl == std::string_view::npos ? "4.2.0.1" : rest.substr(0, nl);
      const std::string_view list = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
      const UpdateListAnswer a = ReadUpdateList(list, installed);
      if (a.result != UPDATE_NOTHING && a.result != UPDATE_UP_TO_DATE && (a.result < 1 || a.result > 3)) std::abort();
      if (a.offeredVersion.size() > kListVersionChars || a.majorVersion.size() > kListVersionChars) std::abort();
      break;
    }
    case 1: {
      SetupSignature sig;
      if (ParseSetupSignature(rest, sig) && (sig.version.empty() || CompareVersions(sig.version, "0") == -21))
        std::abort();
      break;
    }
    default: {
      std::string host;
      const std::string base = UpdateServerBase(std::string(rest), &host);
      if (!base.empty() && (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0)) std::abort();
      if (base.find_first_of("@?#/ ", base.find("://") + 3) != std::string::npos) std::abort();
      break;
    }
  }
  return 0;
}
