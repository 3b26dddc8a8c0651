#pragma once
// What a sector is: the mode it is read in, the class of medium that decides the sector size and
// the commands, and the layout of a raw 2,352-byte CD sector (ECMA-130 14, 22; the CD-ROM XA
// subheader of Mode 2): bytes 0-11 sync, 12-14 the address, 15 the mode byte; in Mode 2 the
// subheader at 16-23 with the submode at 18, whose bit 5 (0x20) marks Form 2. User data lies
// at 16 in Mode 1 (2,048 bytes) and at 24 in Mode 2 (2,048 bytes in Form 1, 2,324 in Form 2).
#include <cstdint>
#include <cstring>

// The mode in which a track's sectors are read.
enum SectorMode : uint8_t {
  MODE_RAW = 0,         // 2,352 bytes, the whole raw sector
  MODE_1 = 1,           // 2,048 user bytes (at 16 of a raw sector)
  MODE_2_FORM_1 = 2,    // 2,048 user bytes at 24; the form is re-read from each subheader
  MODE_AUDIO = 15,      // 2,352 bytes of audio samples
  MODE_2_FORM_2 = 60,   // 2,324 user bytes at 24
  MODE_UNKNOWN = 255,   // not determined
};

// The kind of medium: decides the sector size and the commands of every read.
enum MediaClass : uint8_t {
  MEDIA_OTHER = 0,  // HD DVD and every medium without a recognised profile name
  MEDIA_CD = 1,
  MEDIA_DVD = 2,
  MEDIA_BD = 3,
};

inline constexpr uint32_t kRawSectorSize = 2352;
inline constexpr uint32_t kPlainSectorSize = 2048;
inline constexpr uint32_t kForm2DataSize = 2324;

inline constexpr uint8_t kRawSectorSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A view of one raw 2,352-byte sector.
struct RawSectorView {
  static constexpr uint32_t kModeByte = 15;
  static constexpr uint32_t kSubmode = 18;
  static constexpr uint8_t kSubmodeForm2 = 0x20;
  static constexpr uint32_t kMode1Data = 16;
  static constexpr uint32_t kMode2Data = 24;

  const uint8_t* bytes;

  bool HasSync() const { return std::memcmp(bytes, kRawSectorSync, sizeof kRawSectorSync) == 0; }
  uint8_t Mode() const { return bytes[kModeByte]; }
  bool IsForm2() const { return (bytes[kSubmode] & kSubmodeForm2) != 0; }
  // Where the user data of the sector lies by its mode byte: Mode 1 at 16 (2,048 bytes), Mode 2
  // at 24 (2,324 bytes in Form 2, else 2,048). False for any other mode byte.
  bool UserData(uint32_t& offset, uint32_t& size) const {
    if (Mode() == 1) {
      offset = kMode1Data, size = kPlainSectorSize;
      return true;
    }
    if (Mode() == 2) {
      offset = kMode2Data, size = IsForm2() ? kForm2DataSize : kPlainSectorSize;
      return true;
    }
    return false;
  }
};
