#pragma once
// CD-Text: the texts a drive reads from the lead-in of an audio CD (READ TOC/PMA/ATIP format
// 5, MMC-6 6.25.3.6; the pack layout of the Red Book CD-Text annex).
//
// The answer is a 4-byte header (the big-endian length of what follows, two reserved bytes)
// and a run of 18-byte packs:
//   byte 0      pack type: 0x80 title, 0x81 performer, 0x82 songwriter, 0x83 composer,
//               0x84 arranger, 0x85 message, ... 0x8F size information
//   byte 1      bits 0-6 the track number of the pack's first character (0 = the disc)
//   byte 2      sequence number
//   byte 3      bit 7 double-byte characters, bits 4-6 block number, bits 0-3 the character
//               position (characters of the first text that lie in earlier packs; 15 = 15 or
//               more)
//   bytes 4-15  12 text bytes: NUL-terminated texts, one per track in order; in double-byte
//               packs six 2-byte characters (MS-JIS) and a terminator of two zero bytes
//   bytes 16-17 CRC (not relied upon: drives do not all deliver it)
// A text of one TAB (two in double-byte packs) stands for "the same as the previous track".
//
// Everything here is read from the disc: only the bytes delivered (and announced) are parsed,
// track numbers past the listing are passed over, texts stop at kCdTextMaxChars characters, and
// only block 0 is read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ScanContext;

inline constexpr size_t kCdTextHeaderSize = 4;
inline constexpr size_t kCdTextPackSize = 18;
inline constexpr size_t kCdTextMaxChars = 259;  // a text field holds 259 characters and a NUL
inline constexpr int kCdTextMaxTrack = 99;

enum CdTextPackType : uint8_t {
  CDTEXT_TITLE = 0x80,
  CDTEXT_PERFORMER = 0x81,
  CDTEXT_SONGWRITER = 0x82,
  CDTEXT_COMPOSER = 0x83,
  CDTEXT_ARRANGER = 0x84,
  CDTEXT_MESSAGE = 0x85,
  CDTEXT_FIRST_TYPE = 0x80,
  CDTEXT_LAST_TYPE = 0x8F,
};

// The texts of block 0: one table per pack type 0x80 to 0x8F, each with one text per track
// number from 0 (the disc) to lastTrack.
class CdTextTables {
 public:
  explicit CdTextTables(int lastTrack = 0);
  int LastTrack() const { return m_lastTrack; }
  // Empty for a type or track outside the tables.
  const std::u16string& Text(uint8_t type, int track) const;
  std::u16string& At(uint8_t type, int track);  // type and track inside the tables

 private:
  int m_lastTrack;
  std::vector<std::u16string> m_text[CDTEXT_LAST_TYPE - CDTEXT_FIRST_TYPE + 1];
};

// Decodes `length` bytes of a format-5 answer into tables for tracks 0 to `lastTrack` (clamped
// to 0..99). The header's length bounds the packs as well as `length`. False when no whole pack
// is there (the tables stay empty).
bool DecodeCdTextPacks(const uint8_t* answer, size_t length, int lastTrack, CdTextTables& out);

// Asks the source drive (the application state's m_hSource) for its CD-Text with `track` in the
// request and fills the context's album title and performer and, when `track` lies within
// 0..context.lastTrackNumber, the track's title and performer. A request that fails with a
// medium or hardware error sets context.cdTextFailed. 1 when the texts of the track were
// decoded; 0 when the drive gave none (or only the header), or the track is out of the listing.
int ReadCdText(ScanContext& context, int track);
