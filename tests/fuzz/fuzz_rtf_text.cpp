// libFuzzer target: an RTF document for the RTF preview, as a found file gives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "preview/RtfText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const RtfText text = ConvertRtf(data, size);
  size_t characters = 0;
  for (size_t i = 0; i < text.runs.size(); ++i) {
    const RtfRun& run = text.runs[i];
    // Runs are never empty, and neighbours differ in their marks.
    if (run.text.empty()) std::abort();
    if (i > 0 && run.bold == text.runs[i - 1].bold && run.italic == text.runs[i - 1].italic &&
        run.underline == text.runs[i - 1].underline)
      std::abort();
    characters += run.text.size();
  }
  // Every character comes from at least one byte of the document.
  if (characters > size) std::abort();
  return 0;
}
