// The length finders of Sun/NeXT audio, WAV, MIDI, ASF, MP3, QuickTime/MP4 and AVI files. Offsets
// are byte offsets from the find's first byte. RIFF values (WAV, AVI) and ASF values are
// little-endian; AU, MIDI, QuickTime and the MP3 fields are big-endian. A walk reads its steps
// through one window over the rest of the medium, read lazily as the steps reach it; every walk
// moves strictly forward and ends at the medium's end or at its own bound. Texts taken from a
// file for its name are decoded as the disc's bytes are (UTF-8, else Windows-1252).
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "base/Text.h"
#include "rawscan/LengthFinders.h"
#include "results/FoundEntry.h"

namespace {

// The text of `count` bytes at `at`, up to the first zero byte.
std::u16string TextAt(FindWindow& w, uint64_t at, size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count && at + i < w.Size(); ++i) {
    const uint8_t b = w.Byte(at + i);
    if (b == 0) break;
    bytes.push_back(static_cast<char>(b));
  }
  return DecodeDiscBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void NameFromText(FoundEntry& entry, FindWindow& w, uint64_t at, size_t count) {
  SetFinderName(entry, TextAt(w, at, std::min(count, kMaxFinderNameUnits)));
}

// A RIFF chunk's size with its pad byte: chunks start at even offsets (RIFF, Microsoft
// Multimedia Programming Interface and Data Specifications 1.0).
uint64_t PaddedChunk(uint32_t size) { return uint64_t{size} + (size & 1); }

// --- Sun/NeXT audio ---------------------------------------------------------------------------

constexpr uint32_t kAuUnknownSize = 0xFFFFFFFF;

// --- WAV ----------------------------------------------------------------------------------------

constexpr size_t kWavNameBytes = 256;
constexpr uint32_t kMaxRiffChunks = 1u << 16;

// --- MIDI (Standard MIDI File 1.0) ------------------------------------------------------------

constexpr uint32_t kMaxMidiTracks = 65535;

// --- ASF ----------------------------------------------------------------------------------------

constexpr size_t kAsfWindow = 262144;
constexpr size_t kAsfLastObject = 262128;
constexpr size_t kAsfFieldsEnd = 262140;
constexpr uint8_t kAsfHeader[8] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
// Object identifiers as stored (the first three fields little-endian).
constexpr uint8_t kAsfFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kAsfCodecList[16] = {0x40, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11,
                                       0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
constexpr uint8_t kAsfContentDescription[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// --- MP3 (ISO/IEC 11172-3 and 13818-3 Layer III) ------------------------------------------------

constexpr uint64_t kMp3ShortestStream = 524288;
constexpr uint64_t kMp3MaxGap = 1535;
constexpr uint64_t kMp3TagWindow = 4096;
constexpr uint64_t kApeTagBytes = 486;
constexpr uint64_t kId3v1Bytes = 128;
constexpr size_t kId3v1TitleBytes = 30;
constexpr uint8_t kMpeg1 = 3, kMpegReserved = 1, kLayer3 = 1;
constexpr uint32_t kMpeg1Bitrates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr uint32_t kMpeg2Bitrates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr uint32_t kSampleRates[4][3] = {
    {11025, 12000, 8000},   // MPEG-2.5
    {0, 0, 0},              // reserved
    {22050, 24000, 16000},  // MPEG-2
    {44100, 48000, 32000},  // MPEG-1
};
constexpr uint32_t kXingFramesFlag = 1;
constexpr uint32_t kXingBytesFlag = 2;

bool SameFrame(const Mp3FrameState& a, const Mp3FrameState& b) {
  return a.version == b.version && a.layer == b.layer && a.sampleRateIndex == b.sampleRateIndex && a.mono == b.mono;
}

// The tags that stand at `pos` one after another within 4,096 bytes (APE, ID3v1); the last one
// that carries a title names the find. Returns the position after them in `after`.
bool TakeMp3Tags(FindWindow& w, FoundEntry& entry, uint64_t pos, uint64_t& after) {
  const uint64_t limit = pos + kMp3TagWindow;
  bool found = false;
  uint64_t p = pos;
  while (p + 3 <= limit && p + 3 <= w.Size()) {
    if (w.Equals(p, "APETAG", 6)) {
      const uint64_t end = std::min(p + kApeTagBytes, limit);
      for (const char* key : {"Title", "TITLE", "title"}) {
        const size_t at = w.Find(p, end, key, 6);  // the item's key and its terminating zero
        if (at == FindWindow::npos) continue;
        // An APEv2 item: value size, flags, key, zero, value.
        const uint64_t value = at + 6;
        const uint64_t size = at >= 8 ? w.U32(at - 8, false) : 0;
        if (value < end) NameFromText(entry, w, value, static_cast<size_t>(std::min(size, end - value)));
        break;
      }
      p += kApeTagBytes;
      found = true;
    } else if (w.Equals(p, "TAG", 3)) {
      SetFinderName(entry, TextAt(w, p + 3, kId3v1TitleBytes));
      p += kId3v1Bytes;
      found = true;
    } else {
      break;
    }
  }
  after = p;
  return found;
}

// --- QuickTime and the ISO base media file format (ISO/IEC 14496-12) -----------------------------

constexpr uint32_t kMaxAtoms = 1u << 16;
constexpr uint64_t kMovieBytesWalked = 16u << 20;  // the children of "moov" looked at
const char* const kPassedAtoms[] = {"ftyp", "free", "wide", "skip", "pict", "junk", "pnot", "uuid", "PICT"};
const char* const kMovieChildren[] = {"mvhd", "prfl", "clip", "trak", "ctab", "cmov", "rmra"};
constexpr uint8_t kTitleAtom[4] = {0xA9, 0x6E, 0x61, 0x6D};  // (c)nam
constexpr uint8_t kSnkAtom[4] = {0xA9, 0x73, 0x6E, 0x6B};    // (c)snk

bool TypeIn(FindWindow& w, uint64_t at, const char* const* types, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (w.Equals(at + 4, types[i], 4)) return true;
  return false;
}

// The atom at `at` within `end`: its whole size (a 64-bit size when the 32-bit one is 1) and its
// header's size. False for a size of 0, one smaller than its header, or one that cannot be read.
bool ReadAtom(FindWindow& w, uint64_t at, uint64_t end, uint64_t& size, uint64_t& header) {
  if (at + 8 > end || at + 8 > w.Size()) return false;
  size = w.U32(at, true);
  header = 8;
  if (size == 1) {
    if (at + 16 > end || at + 16 > w.Size()) return false;
    size = uint64_t{w.U32(at + 8, true)} << 32 | w.U32(at + 12, true);
    header = 16;
  }
  return size >= header;
}

// The name in the "udta" atom at `at`: a (c)nam or (c)snk text, its size - 12 bytes from its 12th.
void NameFromUserData(FindWindow& w, FoundEntry& entry, uint64_t at, uint64_t end) {
  uint64_t size = 0, header = 0;
  for (uint32_t n = 0; n < kMaxAtoms && ReadAtom(w, at, end, size, header); ++n) {
    if ((w.Equals(at + 4, kTitleAtom, 4) || w.Equals(at + 4, kSnkAtom, 4)) && size >= 12) {
      const uint64_t textEnd = std::min(at + size, end);
      if (at + 12 < textEnd) NameFromText(entry, w, at + 12, static_cast<size_t>(textEnd - at - 12));
    }
    if (size > end - at) break;
    at += size;
  }
}

void WalkMovie(FindWindow& w, FoundEntry& entry, uint64_t at, uint64_t size, uint64_t header) {
  const uint64_t end = at + std::min(size, kMovieBytesWalked);
  uint64_t child = at + header;
  uint64_t childSize = 0, childHeader = 0;
  for (uint32_t n = 0; n < kMaxAtoms && ReadAtom(w, child, end, childSize, childHeader); ++n) {
    if (w.Equals(child + 4, "udta", 4))
      NameFromUserData(w, entry, child + childHeader, std::min(child + childSize, end));
    else if (!TypeIn(w, child, kMovieChildren, std::size(kMovieChildren)))
      break;
    if (childSize > end - child) break;
    child += childSize;
  }
}

// The atom walk of a QuickTime movie (`isoBrands` 0: the "ftyp" brand must be "qt  ") or of an
// ISO base media file (`isoBrands` 1: any other brand).
uint8_t WalkAtoms(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba, bool isoBrands) {
  FindWindow w(context, startLba, RestOfMedium(context, startLba));
  if (!w.Readable()) return FINDER_REFUSED;
  uint64_t total = 0, size = 0, header = 0;
  if (w.Equals(4, "ftyp", 4)) {
    if (w.Equals(16, "qt  ", 4) == isoBrands) return FINDER_REFUSED;
    if (!ReadAtom(w, 0, w.Size(), size, header)) return FINDER_REFUSED;
    total = size;
  } else if (isoBrands) {
    return FINDER_REFUSED;
  }
  bool movie = false, data = false;
  for (uint32_t n = 0; n < kMaxAtoms && !context.StopRequested(); ++n) {
    if (!ReadAtom(w, total, w.Size(), size, header)) break;
    if (w.Equals(total + 4, "moov", 4)) {
      movie = true;
      WalkMovie(w, entry, total, size, header);
    } else if (w.Equals(total + 4, "mdat", 4)) {
      data = true;
    } else if (!TypeIn(w, total, kPassedAtoms, std::size(kPassedAtoms))) {
      break;
    }
    total += size;
  }
  if (!movie || !data) return FINDER_REFUSED;
  entry.size = total;
  context.skip = 1;
  return FINDER_ACCEPTED;
}

}  // namespace

uint8_t FindAuLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, 512);
  if (!w.Readable() || !w.Equals(0, ".snd", 4)) return FINDER_REFUSED;
  const uint32_t dataSize = w.U32(8, true);
  // A data size of all ones means "unknown" (the stream was written without seeking back):
  // the growth rule sizes such a find.
  if (dataSize == kAuUnknownSize) return FINDER_NOT_HANDLED;
  entry.size = uint64_t{w.U32(4, true)} + dataSize;
  return FINDER_ACCEPTED;
}

uint8_t FindWavLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, RestOfMedium(context, startLba));
  if (!w.Readable() || !w.Equals(0, "RIFF", 4) || !w.Equals(8, "WAVE", 4) || !w.Equals(12, "fmt ", 4))
    return FINDER_REFUSED;
  const uint64_t length = PaddedChunk(w.U32(4, false)) + 8;
  entry.size = length;

  // The name: the first text of the "INFO" list (the artist's is passed over when the product's
  // follows it).
  uint64_t pos = 20 + PaddedChunk(w.U32(16, false));
  for (uint32_t n = 0; n < kMaxRiffChunks && pos < length && pos + 8 <= w.Size(); ++n) {
    if (context.StopRequested()) break;
    const uint64_t size = PaddedChunk(w.U32(pos + 4, false));
    const bool list = w.Equals(pos, "LIST", 4);
    if (list && w.Equals(pos + 8, "INFO", 4)) {
      uint64_t text = pos + 12;
      if (w.Equals(text, "IART", 4)) {
        const uint64_t next = text + 8 + PaddedChunk(w.U32(text + 4, false));
        if (w.Equals(next, "IPRD", 4)) text = next;
      }
      NameFromText(entry, w, text + 8, static_cast<size_t>(std::min<uint64_t>(w.U32(text + 4, false), kWavNameBytes)));
      break;
    }
    if (!list && !w.Equals(pos, "data", 4) && !w.Equals(pos, "smpl", 4)) break;
    pos += 8 + size;
  }
  return FINDER_ACCEPTED;
}

uint8_t FindMidiLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, RestOfMedium(context, startLba));
  if (!w.Readable() || !w.Equals(0, "MThd", 4)) return FINDER_REFUSED;
  uint64_t pos = 8 + uint64_t{w.U32(4, true)};
  uint32_t tracks = 0;
  static const uint8_t kTrackName[3] = {0x00, 0xFF, 0x03};
  for (; tracks < kMaxMidiTracks && !context.StopRequested(); ++tracks) {
    if (pos + 8 > w.Size() || !w.Equals(pos, "MTrk", 4)) break;
    const uint32_t length = w.U32(pos + 4, true);
    if (length == 0) break;
    if (w.Equals(pos + 8, kTrackName, 3)) NameFromText(entry, w, pos + 12, w.Byte(pos + 11));
    pos += 8 + uint64_t{length};
  }
  if (tracks == 0) return FINDER_REFUSED;
  entry.size = pos;
  context.skip = 1;
  return FINDER_ACCEPTED;
}

uint8_t FindAsfLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba, int variant) {
  FindWindow w(context, startLba, kAsfWindow);
  if (!w.Readable() || !w.Equals(0, kAsfHeader, sizeof kAsfHeader)) return FINDER_REFUSED;
  // The three objects are objects of the header object: the scan stays inside it, and does not
  // run into the file after a short one.
  const uint64_t headerSize = uint64_t{w.U32(20, false)} << 32 | w.U32(16, false);
  const size_t last = static_cast<size_t>(std::min<uint64_t>(kAsfLastObject, headerSize >= 16 ? headerSize - 16 : 0));
  bool accepted = false, sized = false, codecsMet = false;
  for (size_t o = 8; o <= last;) {
    if ((o & 0xFFF) == 0 && context.StopRequested()) return FINDER_REFUSED;
    if (w.Equals(o, kAsfFileProperties, 16)) {
      if (o + 48 > kAsfFieldsEnd) break;
      entry.size = w.U32(o + 40, false);  // the low half of the 64-bit file size
      accepted = sized = true;
      o += 40;
    } else if (w.Equals(o, kAsfCodecList, 16)) {
      if (o + 44 > kAsfFieldsEnd) break;
      const uint32_t codecs = w.U32(o + 40, false);
      accepted = variant == 1 ? codecs == 1 : codecs != 1;
      codecsMet = true;
      o += 40;
    } else if (w.Equals(o, kAsfContentDescription, 16)) {
      if (o + 34 > kAsfFieldsEnd) break;
      const uint16_t title = w.U16(o + 24, false);
      const uint16_t author = w.U16(o + 26, false);
      if (title == 0 && author == 0) break;
      // The title (or the author's name), UTF-16 little-endian, cut to the window.
      const size_t bytes = std::min<size_t>(title ? title : author, kAsfWindow - (o + 34));
      std::u16string name;
      for (size_t i = 0; i + 1 < bytes && name.size() < kMaxFinderNameUnits; i += 2) {
        const char16_t unit = w.U16(o + 34 + i, false);
        if (unit == 0) break;
        name.push_back(unit);
      }
      SetFinderName(entry, std::move(name));
      // The codec list decides between the variants, wherever it stands in the header.
      if (accepted && codecsMet) break;
      o += 34;
    } else {
      ++o;
    }
  }
  // A codec list without the file's properties gives no length: the find is not this one's.
  if (!accepted || !sized) return FINDER_REFUSED;
  return FINDER_ACCEPTED;
}

uint8_t FindMp3Length(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, RestOfMedium(context, startLba));
  if (!w.Readable()) return FINDER_REFUSED;
  uint64_t pos = 0;
  const bool id3 = w.Equals(0, "ID3", 3);
  if (id3) {
    // ID3v2: a 28-bit size in four 7-bit groups, after the 10-byte header.
    uint64_t size = 0;
    for (size_t i = 6; i < 10; ++i) size = size << 7 | (w.Byte(i) & 0x7F);
    pos = size + 10;
  }
  uint64_t frames = 0, gap = 0;
  for (uint64_t step = 0; pos < w.Size(); ++step) {
    if ((step & 0xFFF) == 0 && context.StopRequested()) break;
    if (w.Byte(pos) == 0xFF && w.Byte(pos + 1) > 0xDF) {
      const uint8_t b1 = w.Byte(pos + 1), b2 = w.Byte(pos + 2);
      Mp3FrameState& frame = context.mp3Frame;
      frame.version = (b1 >> 3) & 3;
      frame.layer = (b1 >> 1) & 3;
      frame.sampleRateIndex = (b2 >> 2) & 3;
      frame.mono = w.Byte(pos + 3) >= 192;
      const uint8_t bitrateIndex = b2 >> 4;
      if (frame.version == kMpegReserved || frame.layer != kLayer3 || bitrateIndex < 1 || bitrateIndex > 14 ||
          frame.sampleRateIndex == 3)
        break;
      const uint32_t bitrate = (frame.version == kMpeg1 ? kMpeg1Bitrates : kMpeg2Bitrates)[bitrateIndex];
      const uint32_t k = frame.version == kMpeg1 ? 144 : 72;
      const uint64_t frameLength =
          uint64_t{bitrate} * 1000 * k / kSampleRates[frame.version][frame.sampleRateIndex] + ((b2 >> 1) & 1);
      if (frames == 0) {
        frames = 1;
      } else if (SameFrame(frame, context.mp3PreviousFrame)) {
        ++frames;
        gap = 0;
      } else {
        // A header unlike the stream's: bytes after the stream that look like one. They count
        // as gap, so that the stream does not take them in.
        gap += frameLength;
      }
      context.mp3PreviousFrame = frame;
      if (frame.version == kMpeg1) {
        // The Xing header of a variable-bitrate stream gives the stream's bytes: after its
        // flags, the frame count (when flagged), then the byte count (when flagged).
        const uint64_t xing = pos + (frame.mono ? 21 : 36);
        const uint32_t flags = w.U32(xing + 4, true);
        if (w.Equals(xing, "Xing", 4) && (flags & kXingBytesFlag)) {
          pos += w.U32(xing + 8 + ((flags & kXingFramesFlag) ? 4 : 0), true);
          TakeMp3Tags(w, entry, pos, pos);
          context.skip = 0;
          break;
        }
      }
      pos += frameLength;
      context.skip = 1;
      if (gap > kMp3MaxGap) break;
      if (TakeMp3Tags(w, entry, pos, pos)) break;
      continue;
    }
    if (frames == 0 && !id3) return FINDER_REFUSED;
    if (TakeMp3Tags(w, entry, pos, pos)) {
      if (frames > 0) break;
      continue;
    }
    if (!id3) break;
    ++pos;
    if (++gap > kMp3MaxGap) break;
  }
  if (frames == 0 || pos <= kMp3ShortestStream) return FINDER_REFUSED;
  entry.size = pos - gap;
  return FINDER_ACCEPTED;
}

uint8_t FindQuickTimeLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  return WalkAtoms(context, entry, startLba, false);
}

uint8_t FindMp4Length(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  return WalkAtoms(context, entry, startLba, true);
}

uint8_t FindAviLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, RestOfMedium(context, startLba));
  if (!w.Readable() || !w.Equals(0, "RIFF", 4) || !w.Equals(8, "AVI ", 4)) return FINDER_REFUSED;
  uint64_t pos = 12;
  uint32_t passed = 0;
  for (; passed < kMaxRiffChunks * 256u && pos + 8 <= w.Size(); ++passed) {
    if (context.StopRequested()) return FINDER_REFUSED;
    if (!w.Equals(pos, "LIST", 4) && !w.Equals(pos, "JUNK", 4) && !w.Equals(pos, "idx1", 4)) break;
    pos += 8 + PaddedChunk(w.U32(pos + 4, false));
  }
  if (passed == 0) return FINDER_REFUSED;
  entry.size = pos;
  return FINDER_ACCEPTED;
}
