#pragma once
// CD addresses as minute, second and frame (ECMA-130 14.2; MMC-6 4.2.3): 75 frames a second,
// and the first sector of the program area, LBA 0, lies at 00:02:00 (150 frames in).
#include <algorithm>
#include <cstdint>

inline constexpr int64_t kFramesPerSecond = 75;
inline constexpr int64_t kMsfLbaOffset = 150;  // 00:02:00

struct Msf {
  uint64_t minute = 0;  // not bounded: each use keeps it to its own field
  uint8_t second = 0;
  uint8_t frame = 0;

  // The minute as a byte field of a TOC or a record keeps it: at most 255.
  uint8_t MinuteByte() const { return static_cast<uint8_t>(std::min<uint64_t>(minute, 255)); }
};

// (M x 60 + S) x 75 + F - 150: negative below 00:02:00.
inline int64_t MsfToLba(uint64_t minute, uint8_t second, uint8_t frame) {
  return (static_cast<int64_t>(minute) * 60 + second) * kFramesPerSecond + frame - kMsfLbaOffset;
}

// The address of `lba`; an LBA below -150 gives 00:00:00.
inline Msf LbaToMsf(int64_t lba) {
  const int64_t a = std::max<int64_t>(0, lba + kMsfLbaOffset);
  return Msf{static_cast<uint64_t>(a / (60 * kFramesPerSecond)), static_cast<uint8_t>((a / kFramesPerSecond) % 60),
             static_cast<uint8_t>(a % kFramesPerSecond)};
}

// Binary-coded decimal of 0..99 (the address bytes of a raw sector header, ECMA-130 14.2).
inline uint8_t ToBcd(uint32_t value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); }
