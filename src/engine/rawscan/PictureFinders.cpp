// The length finders of the pictures: JPEG (ITU-T T.81), BMP, GIF (GIF89a), PNG
// (ISO/IEC 15948) and Photoshop files. Each reads a window from the find's first byte, checks the
// format's identifying bytes, walks its structure within the window and the medium, and writes
// the file's length. Offsets are byte offsets from the find's first byte.
#include <algorithm>
#include <cstdint>
#include <string>

#include "base/Text.h"
#include "rawscan/LengthFinders.h"
#include "results/FoundEntry.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;
// The JPEG window: as large as the shipped definition's maxSize, so that the files of today's
// cameras (12 MB and more at their finest quality) are found whole.
constexpr size_t kJpegWindow = 20 * kMiB;
constexpr size_t kGifWindow = 10 * kMiB;
constexpr size_t kBmpWindow = 512;
constexpr uint32_t kLargestBmp = 100 * kMiB;
// Photoshop's own limits for a PSD (version 1) file.
constexpr uint32_t kPsdMaxChannels = 56;
constexpr uint32_t kPsdMaxPixels = 30000;
// Steps of a long walk between two looks at the stop request.
constexpr uint32_t kStopPollSteps = 4096;

uint8_t Accept(FoundEntry& entry, uint64_t length) {
  entry.size = length;
  return FINDER_ACCEPTED;
}

}  // namespace

uint8_t FindJpegLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, kJpegWindow);
  static const uint8_t kStart[] = {0xFF, 0xD8, 0xFF};
  if (!w.Readable() || !w.Equals(0, kStart, sizeof kStart)) return FINDER_REFUSED;
  const size_t last = kJpegWindow - 1;
  // The marker segments up to the first scan (T.81 B.1.1.4: a marker, then a 16-bit length that
  // counts itself). The segments are skipped whole, so an Exif thumbnail's end of image inside
  // APP1 does not end the file; after the start-of-scan header the entropy-coded data begins,
  // which is searched, not walked.
  size_t pos = 2;
  while (w.Byte(pos) == 0xFF) {
    if (context.StopRequested()) return FINDER_REFUSED;
    const uint8_t marker = w.Byte(pos + 1);
    const size_t next = pos + 2 + w.U16(pos + 2, true);
    pos = next;
    if (next + 4 > last || marker == 0xDA) break;
  }
  static const uint8_t kEnd[] = {0xFF, 0xD9};
  const size_t end = w.Find(pos, last + 1, kEnd, sizeof kEnd);
  if (end == FindWindow::npos) return FINDER_REFUSED;
  return Accept(entry, end + 2);
}

uint8_t FindBmpLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, kBmpWindow);
  if (!w.Readable() || !w.Equals(0, "BM", 2)) return FINDER_REFUSED;
  // BITMAPFILEHEADER: bfSize, the file's size in bytes, little-endian at 2.
  const uint32_t size = w.U32(2, false);
  if (size > kLargestBmp) {
    entry.size = 0;
    return FINDER_REFUSED;
  }
  return Accept(entry, size);
}

uint8_t FindGifLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, kGifWindow);
  if (!w.Readable() || !(w.Equals(0, "GIF89a", 6) || w.Equals(0, "GIF87a", 6))) return FINDER_REFUSED;
  // Every block, and every data sub-block, starts at most this far into the window.
  const size_t last = kGifWindow - 12;
  auto colourTable = [](uint8_t packed) -> size_t {
    return (packed & 0x80) ? size_t{3} << ((packed & 7) + 1) : 0;
  };
  uint32_t steps = 0;
  auto stopped = [&] { return ++steps % kStopPollSteps == 0 && context.StopRequested(); };
  // Data sub-blocks (a size byte n, then n bytes) up to the block terminator (size 0).
  auto subBlocks = [&](size_t& pos) {
    for (;;) {
      if (pos > last || stopped()) return false;
      const uint8_t n = w.Byte(pos);
      pos += 1 + size_t{n};
      if (n == 0) return true;
    }
  };
  // The header (6 bytes), the logical screen descriptor (7), then the global colour table.
  size_t pos = 13 + colourTable(w.Byte(10));
  for (;;) {
    if (pos > last || context.StopRequested()) return FINDER_REFUSED;
    switch (w.Byte(pos)) {
      case 0x3B:  // trailer
        return Accept(entry, pos + 1);
      case 0x21:  // extension: introducer, label, data sub-blocks
        pos += 2;
        if (!subBlocks(pos)) return FINDER_REFUSED;
        break;
      case 0x2C: {  // image: descriptor (separator and 9 bytes), local colour table, LZW code size, data
        const uint8_t packed = w.Byte(pos + 9);
        pos += 10 + colourTable(packed) + 1;
        if (!subBlocks(pos)) return FINDER_REFUSED;
        break;
      }
      default:  // no block starts so: not a GIF the walk can follow
        return FINDER_REFUSED;
    }
  }
}

uint8_t FindPngLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba, uint32_t maxSize) {
  // The file ends no later than the definition's largest size and the medium's end.
  const uint64_t limit = std::min<uint64_t>(maxSize, RestOfMedium(context, startLba));
  FindWindow w(context, startLba, static_cast<size_t>(limit));
  static const uint8_t kStart[] = {0x89, 0x50, 0x4E, 0x47};
  if (!w.Readable() || !w.Equals(0, kStart, sizeof kStart)) return FINDER_REFUSED;
  // The chunks after the 8-byte signature (ISO/IEC 15948 5.3): a 32-bit length, a type of four
  // ASCII letters, the data and a CRC; the IEND chunk ends the file, however many IDAT chunks
  // come before it.
  uint64_t pos = 8;
  for (uint32_t steps = 1;; ++steps) {
    if (pos + 12 > limit) return FINDER_REFUSED;
    if (steps % kStopPollSteps == 0 && context.StopRequested()) return FINDER_REFUSED;
    const size_t at = static_cast<size_t>(pos);
    for (size_t i = 4; i < 8; ++i) {
      const uint8_t c = w.Byte(at + i);
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return FINDER_REFUSED;
    }
    if (w.Equals(at + 4, "IEND", 4)) return Accept(entry, pos + 12);
    pos += 12 + uint64_t{w.U32(at, true)};
  }
}

uint8_t FindPsdLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  const uint64_t onMedium = RestOfMedium(context, startLba);
  FindWindow w(context, startLba, static_cast<size_t>(onMedium));
  if (!w.Readable() || !w.Equals(0, "8BPS", 4)) return FINDER_REFUSED;
  // The file header: channels at 12, height at 14, width at 18, depth at 22, colour mode at 24.
  const uint32_t channels = w.U16(12, true);
  const uint32_t height = w.U32(14, true);
  const uint32_t width = w.U32(18, true);
  const uint32_t depth = w.U16(22, true);
  if (channels == 0 || channels > kPsdMaxChannels || height == 0 || height > kPsdMaxPixels || width == 0 ||
      width > kPsdMaxPixels)
    return FINDER_REFUSED;
  // The colour mode data, the image resources and the layer and mask information, each after
  // its 32-bit length; then the image data, with its compression.
  const uint64_t colourData = w.U32(26, true);
  const uint64_t resources = 34 + colourData;
  if (resources + 4 > onMedium || !w.Equals(static_cast<size_t>(resources), "8BIM", 4)) return FINDER_REFUSED;
  const uint64_t resourceBytes = w.U32(static_cast<size_t>(30 + colourData), true);
  const uint64_t layers = resources + resourceBytes;
  if (layers + 4 > onMedium) return FINDER_REFUSED;
  const uint64_t imageData = layers + 4 + w.U32(static_cast<size_t>(layers), true);
  if (imageData + 2 > onMedium) return FINDER_REFUSED;
  const uint16_t compression = w.U16(static_cast<size_t>(imageData), true);

  const uint64_t rows = uint64_t{channels} * height;
  uint64_t size = 0;
  if (compression == 1) {
    // RLE (PackBits): a 16-bit byte count for every row of every channel, then the rows.
    const uint64_t table = imageData + 2;
    if (table + 2 * rows > onMedium) return FINDER_REFUSED;
    uint64_t sum = 0;
    for (uint64_t r = 0; r < rows; ++r) {
      if (r % kStopPollSteps == 0 && context.StopRequested()) return FINDER_REFUSED;
      sum += w.U16(static_cast<size_t>(table + 2 * r), true);
    }
    size = 2 * rows + sum;
  } else if (compression == 0) {
    // Raw: each row of each channel holds width samples of `depth` bits.
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return FINDER_REFUSED;
    size = rows * ((uint64_t{width} * depth + 7) / 8);
  } else {
    return FINDER_REFUSED;
  }
  entry.size = imageData + 2 + size;
  context.skip = 1;

  // The name: the text of the slices resource (id 0x041A, empty Pascal name), whose group name
  // is a Unicode string (32-bit count, UTF-16 big-endian) after its version and bounding box.
  const uint64_t resourcesEnd = std::min(layers, onMedium);
  uint64_t pos = resources;
  while (pos + 12 <= resourcesEnd && !context.StopRequested()) {
    size_t at = static_cast<size_t>(pos);
    if (!w.Equals(at, "8BIM", 4)) {
      if (!w.Equals(at + 1, "8BIM", 4)) break;
      ++at;
    }
    static const uint8_t kSlices[] = {0x04, 0x1A, 0x00, 0x00};
    if (w.Equals(at + 4, kSlices, sizeof kSlices)) {
      const size_t units = std::min<size_t>(w.U16(at + 34, true), kMaxFinderNameUnits);
      // The characters' low bytes, as text of the Windows-1252 code page.
      std::string bytes;
      for (size_t i = 0; i < units; ++i) {
        const uint8_t b = w.Byte(at + 36 + 2 * i + 1);
        if (b == 0) break;
        bytes.push_back(static_cast<char>(b));
      }
      if (!bytes.empty())
        SetFinderName(entry, DecodeDiscBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      break;
    }
    const uint64_t data = w.U32(at + 8, true);
    pos = at + 12 + data + (data & 1);
  }
  return FINDER_ACCEPTED;
}
