// libFuzzer target: a recovered web archive (.mht) split into its parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "preview/MhtReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MhtArchive archive = ReadMht(data, size);
  // Always a page to show when the bytes are no MIME message; the page is one of the parts.
  if (!archive.mime && archive.parts.size() != 1) std::abort();
  if (!archive.parts.empty() && archive.root >= archive.parts.size()) std::abort();
  if (archive.parts.size() > kMaxMimeParts) std::abort();
  // Nothing decodes to more bytes than it was given.
  size_t total = 0;
  for (const MimePart& part : archive.parts) total += part.body.size();
  if (total > size) std::abort();
  return 0;
}
