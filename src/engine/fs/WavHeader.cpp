/*
 * Lays out the header byte by byte with small low-byte-first writers, so the result does not
 * depend on the byte order of the host. The caller owns the buffer, and all 44 bytes of it are
 * written.
 */
#include "fs/WavHeader.h"

#include <algorithm>
#include <cstring>

namespace {

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void FillWavHeader(uint8_t* header, uint64_t dataSize) {
  constexpr uint16_t kChannels = 2;
  constexpr uint32_t kSampleRate = 44100;
  constexpr uint16_t kBitsPerSample = 16;
  constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
  // The clamp comes before the cast, as 4 GiB would otherwise wrap to 0. One second of sound,
  // 176,400 bytes, gives a RIFF size of 176,436.
  const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(dataSize, 0xFFFFFFFFull - 36));

  std::memcpy(header + 0, "RIFF", 4);
  PutLe32(header + 4, data + 36);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  PutLe32(header + 16, 16);                  // fmt chunk size
  PutLe16(header + 20, 1);                   // PCM
  PutLe16(header + 22, kChannels);
  PutLe32(header + 24, kSampleRate);
  PutLe32(header + 28, kSampleRate * kBlockAlign);  // 176,400 bytes a second
  PutLe16(header + 32, kBlockAlign);
  PutLe16(header + 34, kBitsPerSample);
  std::memcpy(header + 36, "data", 4);
  PutLe32(header + 40, data);
}
