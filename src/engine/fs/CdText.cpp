/*
 * Fetches a drive's CD-Text and copies the texts of the disc and of one track into the scan
 * context. ReadCdText asks for and decodes the whole answer on each call, keeping nothing between
 * tracks. DecodeCdTextPacks works in two passes: the first gathers raw bytes by type and track,
 * because a text may run over several packs, and the second turns them into UTF-16 and resolves
 * the repeat marks. The context's lastTrackNumber sets the size of the tables, so it has to be set
 * before the call.
 */
#include "fs/CdText.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fs/IsoStructures.h"
#include "platform/MmcCommands.h"

namespace {

constexpr int kTypeCount = CDTEXT_LAST_TYPE - CDTEXT_FIRST_TYPE + 1;
constexpr size_t kTextBytes = 12;
// Bytes kept of one text before decoding: enough for kCdTextMaxChars double-byte characters.
constexpr size_t kMaxRawBytes = 2 * kCdTextMaxChars;

int ClampTrack(int track) { return std::clamp(track, 0, kCdTextMaxTrack); }

struct RawText {
  std::string bytes;
  bool doubleByte = false;
};

void Assign(RawText& to, const std::string& bytes, bool doubleByte) {
  to.bytes.assign(bytes, 0, std::min(bytes.size(), kMaxRawBytes));
  to.doubleByte = doubleByte;
}

void Append(RawText& to, const std::string& bytes, bool doubleByte) {
  // The inner minimum keeps the subtraction from wrapping. With 510 of the 518 bytes used, 8 of a
  // pack's 12 still fit.
  const size_t room = kMaxRawBytes - std::min(kMaxRawBytes, to.bytes.size());
  to.bytes.append(bytes, 0, std::min(bytes.size(), room));
  to.doubleByte = doubleByte;
}

// The 12 text bytes cut at every terminator: the texts that end in this pack, then (last) the
// start of the text that goes on in the next pack (possibly empty).
std::vector<std::string> SplitText(const uint8_t* t, bool doubleByte) {
  // Starts with one part, so callers may read parts[0] and take size() - 1. The bytes AB, 0, CD,
  // 0, EFGHIJ give AB, CD and EFGHIJ: two finished texts and the start of a third.
  std::vector<std::string> parts(1);
  if (doubleByte) {
    for (size_t i = 0; i + 1 < kTextBytes; i += 2) {
      // Only a whole zero pair ends a text; a single zero byte inside a character is kept.
      if (t[i] == 0 && t[i + 1] == 0) {
        parts.emplace_back();
      } else {
        parts.back().push_back(static_cast<char>(t[i]));
        parts.back().push_back(static_cast<char>(t[i + 1]));
      }
    }
  } else {
    for (size_t i = 0; i < kTextBytes; ++i) {
      if (t[i] == 0) parts.emplace_back();
      else parts.back().push_back(static_cast<char>(t[i]));
    }
  }
  return parts;
}

// MS-JIS (code page 932) to UTF-16; a sequence that does not convert becomes U+FFFD.
std::u16string DecodeMsJis(const std::string& bytes) {
  std::u16string out;
  iconv_t cd = iconv_open("UTF-16LE", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return DecodeDiscBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  std::string in = bytes;
  char* src = in.data();
  size_t srcLeft = in.size();
  std::string converted(4 * in.size() + 8, '\0');
  char* dst = converted.data();
  size_t dstLeft = converted.size();
  while (srcLeft > 0) {
    // iconv moves both pointers as it goes, so after an error the text converted so far is kept
    // and src stands at the sequence that failed.
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG || dstLeft < 2) break;
    // An invalid or cut sequence: one replacement character for its (at most two) bytes.
    const size_t skip = std::min<size_t>(2, srcLeft);
    src += skip;
    srcLeft -= skip;
    dst[0] = static_cast<char>(0xFD);
    dst[1] = static_cast<char>(0xFF);
    dst += 2;
    dstLeft -= 2;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  const size_t produced = converted.size() - dstLeft;
  for (size_t i = 0; i + 1 < produced; i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<uint8_t>(converted[i]) |
                                        static_cast<uint8_t>(converted[i + 1]) << 8));
  }
  return out;
}

std::u16string Decode(const RawText& raw) {
  std::u16string text =
      raw.doubleByte ? DecodeMsJis(raw.bytes)
                     : DecodeDiscBytes(reinterpret_cast<const uint8_t*>(raw.bytes.data()), raw.bytes.size());
  if (text.size() > kCdTextMaxChars) {
    size_t keep = kCdTextMaxChars;
    // Never keep half of a surrogate pair.
    if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    text.resize(keep);
  }
  return text;
}

bool IsRepeatMark(const RawText& raw) {
  return raw.doubleByte ? raw.bytes == "\t\t" : raw.bytes == "\t";
}

}  // namespace

CdTextTables::CdTextTables(int lastTrack) : m_lastTrack(ClampTrack(lastTrack)) {
  for (auto& table : m_text) table.resize(static_cast<size_t>(m_lastTrack) + 1);
}

const std::u16string& CdTextTables::Text(uint8_t type, int track) const {
  static const std::u16string kEmpty;
  if (type < CDTEXT_FIRST_TYPE || type > CDTEXT_LAST_TYPE || track < 0 || track > m_lastTrack) return kEmpty;
  return m_text[type - CDTEXT_FIRST_TYPE][static_cast<size_t>(track)];
}

std::u16string& CdTextTables::At(uint8_t type, int track) {
  return m_text[type - CDTEXT_FIRST_TYPE][static_cast<size_t>(track)];
}

bool DecodeCdTextPacks(const uint8_t* answer, size_t length, int lastTrack, CdTextTables& out) {
  out = CdTextTables(lastTrack);
  const int last = out.LastTrack();
  if (!answer || length < kCdTextHeaderSize + kCdTextPackSize) return false;
  // The header announces the bytes after its length field; never parse past either bound.
  const size_t announced = (size_t{answer[0]} << 8 | answer[1]) + 2;
  const size_t end = std::min(length, announced);
  if (end < kCdTextHeaderSize + kCdTextPackSize) return false;

  std::vector<RawText> raw[kTypeCount];
  for (auto& table : raw) table.resize(static_cast<size_t>(last) + 1);
  // Per type: the start of a text that the next pack goes on with, and the track it belongs to.
  std::string carried[kTypeCount];
  int carriedTrack[kTypeCount] = {};

  for (size_t at = kCdTextHeaderSize; at + kCdTextPackSize <= end; at += kCdTextPackSize) {
    const uint8_t* pack = answer + at;
    const uint8_t type = pack[0];
    if (type < CDTEXT_FIRST_TYPE || type > CDTEXT_LAST_TYPE) continue;
    const int track = pack[1] & 0x7F;
    // For a byte of 0x92 these give double-byte, block 1 and position 2, and the pack is then
    // passed over for its block.
    const bool doubleByte = (pack[3] & 0x80) != 0;
    const int block = (pack[3] >> 4) & 0x07;
    const int position = pack[3] & 0x0F;
    if (block != 0 || track > last) continue;

    const int ti = type - CDTEXT_FIRST_TYPE;
    std::vector<RawText>& table = raw[ti];
    const std::vector<std::string> parts = SplitText(pack + 4, doubleByte);
    const size_t ends = parts.size() - 1;  // texts that end in this pack

    RawText& first = table[static_cast<size_t>(track)];
    if (position == 0) {
      Assign(first, parts[0], doubleByte);
    } else if (!carried[ti].empty() && carriedTrack[ti] == track && position != 15) {
      // The pack before ended with the start of this text. After Song One, 0, Son for track 1,
      // carried holds Son for track 2; a pack for track 2 at position 3 then adds the rest.
      // Position 15 cannot directly follow such a start, which is at most 11 characters long.
      Assign(first, carried[ti] + parts[0], doubleByte);
    } else {
      Append(first, parts[0], doubleByte);
    }
    // Whole texts between two terminators belong to the following tracks, one each.
    for (size_t j = 1; j < ends; ++j) {
      const size_t t = static_cast<size_t>(track) + j;
      if (t > static_cast<size_t>(last)) break;
      // Zero padding after the last text splits into empty parts; skipping them keeps texts that
      // are already there.
      if (!parts[j].empty()) Assign(table[t], parts[j], doubleByte);
    }
    if (ends >= 1) {
      carried[ti] = parts[ends];
      carriedTrack[ti] = track + static_cast<int>(ends);
    } else {
      // The whole pack went into this track's text. A start left here could make the next pack
      // replace that text instead of adding to it.
      carried[ti].clear();
    }
  }

  for (int ti = 0; ti < kTypeCount; ++ti) {
    const uint8_t type = static_cast<uint8_t>(CDTEXT_FIRST_TYPE + ti);
    for (int t = 0; t <= last; ++t) {
      const RawText& r = raw[ti][static_cast<size_t>(t)];
      // Tracks run upwards so that the one before is already resolved: with marks at 2 and 3, both
      // get the text of track 1. A mark at track 1 takes the disc's text, while slot 0 has nothing
      // before it and is decoded as it stands.
      out.At(type, t) = t > 0 && IsRepeatMark(r) ? out.Text(type, t - 1) : Decode(r);
    }
  }
  return true;
}

int ReadCdText(ScanContext& context, int track) {
  const std::shared_ptr<MmcDevice> device = context.session ? context.session->m_hSource : nullptr;
  if (!device) return 0;
  std::vector<uint8_t> answer;
  const MmcResult result =
      ReadTocCdText(*device, static_cast<uint8_t>(std::clamp(track, 0, 255)), answer);
  if (!result.IsGood()) {
    // Other failures leave the flag alone, so the next track asks again.
    if (result.IsIoDeviceError()) context.cdTextFailed = 1;
    return 0;
  }
  if (answer.size() <= kCdTextHeaderSize) return 0;

  CdTextTables tables;
  if (!DecodeCdTextPacks(answer.data(), answer.size(), context.lastTrackNumber, tables)) return 0;
  // Set before the track is checked, so a track outside the listing still refreshes the album
  // texts.
  context.albumTitle = tables.Text(CDTEXT_TITLE, 0);
  context.albumPerformer = tables.Text(CDTEXT_PERFORMER, 0);
  if (track < 0 || track > tables.LastTrack()) return 0;
  context.trackTitle = tables.Text(CDTEXT_TITLE, track);
  context.trackPerformer = tables.Text(CDTEXT_PERFORMER, track);
  return 1;
}
