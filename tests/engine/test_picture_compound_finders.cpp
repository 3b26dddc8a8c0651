// The length finders of the pictures (JPEG, BMP, GIF, PNG, Photoshop) and the analysis of the
// compound documents (Word, Excel, PowerPoint): their lengths and kinds on made-up structures
// and on hostile variants, read from a medium held in memory; then real files made by
// ImageMagick and LibreOffice, laid in an image and swept through an emulated drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "fixtures/ByteAppend.h"
#include "fixtures/FinderMedium.h"
#include "fixtures/RecallImage.h"
#include "fixtures/SampleFiles.h"
#include "fixtures/TestPaths.h"
#include "rawscan/CompoundDocument.h"
#include "rawscan/LengthFinders.h"
#include "results/FoundEntry.h"

namespace {

constexpr size_t kSector = 2048;
constexpr uint32_t kMiB = 1u << 20;

using fixture::Append;
using fixture::AppendBe16;
using fixture::AppendBe32;
using fixture::Bytes;

// A medium of the given bytes, read by a finder as the sweep reads it.
using Medium = fixture::FinderMedium;

// A finder's answer on the bytes at sector `lba` of a medium; the length only when accepted.
struct Answer {
  uint8_t result = FINDER_REFUSED;
  uint64_t length = 0;
  bool operator==(const Answer& o) const { return result == o.result && length == o.length; }
};
std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.result == FINDER_ACCEPTED ? "accepted " + std::to_string(a.length) : "refused");
}
const Answer kRefused{FINDER_REFUSED, 0};
Answer Accepted(uint64_t length) { return {FINDER_ACCEPTED, length}; }

// One row of a finder's table: the bytes at the medium's start and the answer they get.
struct Case {
  const char* name;
  Bytes bytes;
  Answer answer;
};

using Finder = std::function<uint8_t(LengthFinderContext&, FoundEntry&, uint64_t)>;

Answer Size(const Finder& find, Medium& medium, FoundEntry& entry, uint64_t lba = 0) {
  medium.finder.StartSector();
  const uint8_t result = find(medium.finder, entry, lba);
  return {result, result == FINDER_ACCEPTED ? entry.size : 0};
}
Answer Size(const Finder& find, const Bytes& bytes, uint64_t minimumSectors = 0) {
  Medium medium(bytes, minimumSectors);
  FoundEntry entry;
  return Size(find, medium, entry);
}

const Finder kPng = [](LengthFinderContext& c, FoundEntry& e, uint64_t lba) {
  return FindPngLength(c, e, lba, 20 * kMiB);
};

// --- pictures ---------------------------------------------------------------------------------

// A JPEG: SOI, the segments given (marker, payload), SOS, the entropy-coded bytes, EOI.
Bytes Jpeg(const std::vector<std::pair<uint8_t, Bytes>>& segments, const Bytes& scan) {
  Bytes b = {0xFF, 0xD8};
  for (const auto& [marker, payload] : segments) {
    Append(b, {0xFF, marker});
    AppendBe16(b, static_cast<uint32_t>(payload.size() + 2));
    b.insert(b.end(), payload.begin(), payload.end());
  }
  Append(b, {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0});
  b.insert(b.end(), scan.begin(), scan.end());
  Append(b, {0xFF, 0xD9});
  return b;
}

TEST(PictureFinders, JpegEndsAtTheMainImagesEndOfImage) {
  // An Exif APP1 segment that holds a whole thumbnail, end of image included.
  Bytes thumbnail = {'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0x11, 0xFF, 0xD9, 0x22};
  const Bytes withThumbnail = Jpeg({{0xE1, thumbnail}, {0xDB, Bytes(65, 1)}}, Bytes(5000, 0x5A));
  // Entropy-coded data that starts with a stuffed FF 00: data, not a segment to skip.
  const Bytes stuffedStart = Jpeg({{0xE0, Bytes(14, 2)}}, {0xFF, 0x00, 0x40, 0x10, 0x33});
  Bytes noEnd = Jpeg({}, Bytes(3000, 0x5A));
  noEnd.resize(noEnd.size() - 2);
  const Case rows[] = {
      {"thumbnail skipped with its segment", withThumbnail, Accepted(withThumbnail.size())},
      {"scan data beginning FF 00", stuffedStart, Accepted(stuffedStart.size())},
      {"no end of image before the medium ends", noEnd, kRefused},
      {"not FF D8 FF", {0xFF, 0xD8, 0x00, 0xFF, 0xD9}, kRefused},
  };
  for (const Case& row : rows) EXPECT_EQ(Size(FindJpegLength, row.bytes), row.answer) << row.name;
}

TEST(PictureFinders, JpegWindowHoldsFilesOfTwentyMegabytes) {
  // An end of image 15 MB in (a camera's finest JPEG) is found; one past 20 MB is not.
  Bytes at15 = Jpeg({}, {});
  at15.resize(at15.size() - 2);  // no end of image yet
  at15.resize(15 * kMiB, 0x5A);
  Append(at15, {0xFF, 0xD9});
  EXPECT_EQ(Size(FindJpegLength, at15), Accepted(15 * kMiB + 2));
  Bytes past20 = Jpeg({}, {});
  past20.resize(past20.size() - 2);
  past20.resize(20 * kMiB, 0x5A);
  Append(past20, {0xFF, 0xD9});
  EXPECT_EQ(Size(FindJpegLength, past20), kRefused);
}

TEST(PictureFinders, BmpTakesItsSizeFieldUpTo100MB) {
  auto bmp = [](uint32_t size) {
    Bytes b = {'B', 'M', 0, 0, 0, 0};
    PutLe32(b.data() + 2, size);
    return b;
  };
  EXPECT_EQ(Size(FindBmpLength, bmp(1334)), Accepted(1334));
  EXPECT_EQ(Size(FindBmpLength, bmp(104857600)), Accepted(104857600));
  EXPECT_EQ(Size(FindBmpLength, bmp(104857601)), kRefused);
}

// A GIF: header and logical screen descriptor (packed byte `packed`), then `body`.
Bytes Gif(const char* version, uint8_t packed, const Bytes& body) {
  Bytes b;
  Append(b, version);
  Append(b, {10, 0, 10, 0, packed, 0, 0});
  if (packed & 0x80) b.resize(b.size() + (size_t{3} << ((packed & 7) + 1)), 0x44);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

TEST(PictureFinders, GifWalksItsBlocksToTheTrailer) {
  // An image: the descriptor, a local colour table of 4 colours, the LZW code size and one
  // sub-block of 3 bytes (trailer bytes among the data).
  Bytes image = {0x2C, 0, 0, 0, 0, 10, 0, 10, 0, 0x81};
  image.resize(image.size() + 12, 0x3B);
  Append(image, {2, 3, 0x3B, 0x3B, 0x3B, 0});
  const Bytes comment = {0x21, 0xFE, 4, 'a', 0x3B, 'b', 'c', 0};
  const Bytes noTable = Gif("GIF87a", 0x00, {0x3B});
  const Bytes global = Gif("GIF89a", 0x82, Bytes{comment.begin(), comment.end()});
  Bytes globalWhole = global;
  globalWhole.insert(globalWhole.end(), image.begin(), image.end());
  globalWhole.push_back(0x3B);
  Bytes unterminated = Gif("GIF89a", 0x00, {0x21, 0xF9});
  unterminated.resize(11 * kMiB, 0xFF);  // sub-blocks of 255 bytes, never a terminator
  const Case rows[] = {
      {"no global colour table: header and trailer", noTable, Accepted(14)},
      {"global and local tables, extension and image", globalWhole, Accepted(globalWhole.size())},
      {"an unknown block introducer", Gif("GIF89a", 0x00, {0x21, 0x01, 0, 0x99, 0x3B}), kRefused},
      {"cut by the medium's end", global, kRefused},
      {"sub-blocks past the window", unterminated, kRefused},
      {"not GIF87a or GIF89a", Gif("GIF88a", 0x00, {0x3B}), kRefused},
  };
  for (const Case& row : rows) EXPECT_EQ(Size(FindGifLength, row.bytes), row.answer) << row.name;
}

// A PNG: the signature, then each chunk (type, data length) with zero data and CRC.
Bytes Png(const std::vector<std::pair<std::string, uint32_t>>& chunks) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const auto& [type, length] : chunks) {
    AppendBe32(b, length);
    Append(b, type);
    b.resize(b.size() + length + 4, 0x07);
  }
  return b;
}

TEST(PictureFinders, PngWalksEveryChunkToIend) {
  const Bytes one = Png({{"IHDR", 13}, {"IDAT", 100}, {"IEND", 0}});
  const Bytes several = Png({{"IHDR", 13}, {"IDAT", 8192}, {"IDAT", 8192}, {"IDAT", 8192}, {"tEXt", 20},
                             {"IDAT", 77}, {"IEND", 0}});
  Bytes longChunk = Png({{"IHDR", 13}, {"IDAT", 0}});
  PutBe32(longChunk.data() + longChunk.size() - 12, 0x7FFFFFF0);  // the IDAT claims 2 GB
  const Case rows[] = {
      {"IEND right after the first IDAT", one, Accepted(one.size())},
      {"several IDAT chunks", several, Accepted(several.size())},
      {"no IEND before the medium ends", Png({{"IHDR", 13}, {"IDAT", 3000}}), kRefused},
      {"a chunk type that is not four letters", Png({{"IHDR", 13}, {"ID4T", 10}, {"IEND", 0}}), kRefused},
      {"a chunk past the largest size", longChunk, kRefused},
  };
  for (const Case& row : rows) EXPECT_EQ(Size(kPng, row.bytes, 16), row.answer) << row.name;

  // The definition's largest size bounds the walk.
  for (const uint32_t maxSize : {uint32_t(several.size()), uint32_t(several.size() - 1)}) {
    const Finder bounded = [&](LengthFinderContext& c, FoundEntry& e, uint64_t lba) {
      return FindPngLength(c, e, lba, maxSize);
    };
    EXPECT_EQ(Size(bounded, several), maxSize == several.size() ? Accepted(several.size()) : kRefused) << maxSize;
  }
}

struct PsdShape {
  uint32_t channels = 3, height = 4, width = 5, depth = 8;
  uint16_t compression = 1;
  std::u16string sliceName;  // a slices resource with this group name when not empty
  bool firstResourceOk = true;
};

// A Photoshop file: header, colour mode data, resources (a resolution resource, and the slices
// one when named), an empty layer section, then the image data.
Bytes Psd(const PsdShape& s) {
  Bytes b;
  Append(b, "8BPS");
  Append(b, {0, 1, 0, 0, 0, 0, 0, 0});
  AppendBe16(b, s.channels);
  AppendBe32(b, s.height);
  AppendBe32(b, s.width);
  AppendBe16(b, s.depth);
  AppendBe16(b, 3);
  AppendBe32(b, 3);  // colour mode data
  Append(b, {9, 9, 9});
  Bytes res;
  Append(res, s.firstResourceOk ? "8BIM" : "8BIX");
  Append(res, {0x03, 0xED, 0, 0});
  AppendBe32(res, 5);
  res.resize(res.size() + 6, 0x01);  // five bytes, padded to even
  if (!s.sliceName.empty()) {
    Append(res, "8BIM");
    Append(res, {0x04, 0x1A, 0, 0});
    Bytes data(20, 0);
    AppendBe32(data, static_cast<uint32_t>(s.sliceName.size()));
    for (char16_t c : s.sliceName) AppendBe16(data, c);
    AppendBe32(res, static_cast<uint32_t>(data.size()));
    res.insert(res.end(), data.begin(), data.end());
    if (data.size() & 1) res.push_back(0);
  }
  AppendBe32(b, static_cast<uint32_t>(res.size()));
  b.insert(b.end(), res.begin(), res.end());
  AppendBe32(b, 0);  // layer and mask information
  AppendBe16(b, s.compression);
  const size_t rows = size_t{s.channels} * s.height;
  if (s.compression == 1) {
    for (size_t r = 0; r < rows; ++r) AppendBe16(b, static_cast<uint32_t>(3 + r % 5));
    for (size_t r = 0; r < rows; ++r) b.resize(b.size() + 3 + r % 5, 0x61);
  } else {
    b.resize(b.size() + rows * ((size_t{s.width} * s.depth + 7) / 8), 0x62);
  }
  return b;
}

TEST(PictureFinders, PsdSizesItsImageDataAndSkipsIt) {
  PsdShape raw16;
  raw16.compression = 0;
  raw16.depth = 16;
  PsdShape raw1 = raw16;
  raw1.depth = 1;
  raw1.width = 13;
  PsdShape many;
  many.channels = 57;
  PsdShape wide;
  wide.width = 30001;
  PsdShape zip;
  zip.compression = 2;
  PsdShape badResource;
  badResource.firstResourceOk = false;
  struct Row {
    const char* name;
    PsdShape shape;
    bool accepted;
  } rows[] = {
      {"RLE", PsdShape{}, true},
      {"raw 16-bit samples, two bytes each", raw16, true},
      {"raw 1-bit rows, whole bytes each", raw1, true},
      {"57 channels", many, false},
      {"30,001 pixels wide", wide, false},
      {"ZIP compression", zip, false},
      {"a first resource without 8BIM", badResource, false},
  };
  for (const Row& row : rows) {
    const Bytes psd = Psd(row.shape);
    Medium medium(psd, 4);
    FoundEntry entry;
    EXPECT_EQ(Size(FindPsdLength, medium, entry), row.accepted ? Accepted(psd.size()) : kRefused) << row.name;
    EXPECT_EQ(medium.finder.skip, row.accepted ? 1 : 0) << row.name;
  }

  // The largest file the limits allow: 56 channels of 30,000 rows of RLE counts, read to the end.
  PsdShape largest;
  largest.channels = 56;
  largest.height = 30000;
  const Bytes big = Psd(largest);
  EXPECT_EQ(Size(FindPsdLength, big), Accepted(big.size()));
  // Lengths that point past the medium.
  Bytes colourPastMedium = Psd(PsdShape{});
  PutBe32(colourPastMedium.data() + 26, 0xFFFFFFF0);
  EXPECT_EQ(Size(FindPsdLength, colourPastMedium), kRefused);
  // A stop while the counts are summed.
  Medium stopped(big);
  stopped.RequestStop();
  FoundEntry entry;
  EXPECT_EQ(Size(FindPsdLength, stopped, entry), kRefused);
}

TEST(PictureFinders, PsdIsNamedByItsSlicesResource) {
  PsdShape named;
  named.sliceName = u"Holiday-7";
  PsdShape accented;
  accented.sliceName = u"Caf\u00e9 \u20ac";  // Latin-1 and a character past it: its low byte 0xAC, "¬" in Windows-1252
  PsdShape longName;
  longName.sliceName = std::u16string(300, u'n');
  const std::pair<PsdShape, std::u16string> rows[] = {
      {named, u"Holiday-7"},
      {accented, u"Caf\u00e9 \u00ac"},
      {longName, std::u16string(259, u'n')},
      {PsdShape{}, u""},
  };
  for (const auto& [shape, name] : rows) {
    Medium medium(Psd(shape));
    FoundEntry entry;
    ASSERT_EQ(Size(FindPsdLength, medium, entry).result, FINDER_ACCEPTED);
    EXPECT_EQ(Utf16ToUtf8(entry.name), Utf16ToUtf8(name));
  }
}

TEST(PictureFinders, WalksEndWhenAStopIsRequested) {
  // A walk of many steps: a PNG of 5,000 small chunks.
  std::vector<std::pair<std::string, uint32_t>> chunks(5000, {"tEXt", 1});
  chunks.push_back({"IEND", 0});
  Medium medium(Png(chunks));
  FoundEntry entry;
  EXPECT_EQ(Size(kPng, medium, entry).result, FINDER_ACCEPTED);
  medium.RequestStop();
  EXPECT_EQ(Size(kPng, medium, entry), kRefused);
  EXPECT_EQ(Size(FindGifLength, medium, entry), kRefused);
}

// --- compound documents ---------------------------------------------------------------------

constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatMark = 0xFFFFFFFD, kDifatMark = 0xFFFFFFFC;

// A compound file of version 3: the header, then `sectors` sectors of 512 bytes. The FAT's N
// sectors come first (sectors 0..N-1), the DIFAT sectors that N needs next, then the directory
// sector, then the summary stream's sectors; the rest is data. Tests change the parts after
// Build() through the accessors.
class CompoundBuilder {
 public:
  CompoundBuilder(uint32_t fatSectors, uint32_t sectors, std::vector<std::u16string> names)
      : m_n(fatSectors), m_bytes((size_t{sectors} + 1) * 512, 0) {
    static const uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(m_bytes.data(), kSignature, sizeof kSignature);
    PutLe16(&m_bytes[26], 3);
    PutLe16(&m_bytes[28], 0xFFFE);
    PutLe16(&m_bytes[30], 9);
    PutLe16(&m_bytes[32], 6);
    PutLe32(&m_bytes[44], m_n);
    const uint32_t difatSectors = m_n > 109 ? (m_n - 109 + 126) / 127 : 0;
    m_directory = m_n + difatSectors;
    PutLe32(&m_bytes[48], m_directory);
    PutLe32(&m_bytes[56], 4096);
    PutLe32(&m_bytes[60], kEnd);
    PutLe32(&m_bytes[68], difatSectors ? m_n : kEnd);
    PutLe32(&m_bytes[72], difatSectors);
    for (uint32_t i = 0; i < 109; ++i) PutLe32(&m_bytes[76 + 4 * i], i < m_n ? i : kFree);
    for (uint32_t d = 0; d < difatSectors; ++d) {
      for (uint32_t e = 0; e < 127; ++e) {
        const uint32_t f = 109 + d * 127 + e;
        PutLe32(Sector(m_n + d) + 4 * e, f < m_n ? f : kFree);
      }
      PutLe32(Sector(m_n + d) + 508, d + 1 < difatSectors ? m_n + d + 1 : kEnd);
    }
    for (uint32_t s = 0; s < m_n * 128; ++s) SetFat(s, kFree);
    for (uint32_t s = 0; s < m_n; ++s) SetFat(s, kFatMark);
    for (uint32_t d = 0; d < difatSectors; ++d) SetFat(m_n + d, kDifatMark);
    SetFat(m_directory, kEnd);
    // The summary stream: 4,096 bytes in eight sectors after the directory.
    m_summary = m_directory + 1;
    for (uint32_t s = 0; s < 8; ++s) SetFat(m_summary + s, s < 7 ? m_summary + s + 1 : kEnd);
    // The data: the sectors after it, in one chain.
    for (uint32_t s = m_summary + 8; s < sectors; ++s) SetFat(s, s + 1 < sectors ? s + 1 : kEnd);
    for (size_t i = 0; i < names.size() && i < 4; ++i) Name(i, names[i]);
  }

  uint8_t* Sector(uint32_t s) { return &m_bytes[(size_t{s} + 1) * 512]; }
  void SetFat(uint32_t s, uint32_t value) {
    if (s / 128 < m_n) PutLe32(Sector(s / 128) + 4 * (s % 128), value);
  }
  uint32_t Directory() const { return m_directory; }
  // Directory entry i: its name, and for the summary stream its start and size.
  void Name(size_t i, const std::u16string& name) {
    uint8_t* e = Sector(m_directory) + 128 * i;
    for (size_t k = 0; k < name.size(); ++k) PutLe16(e + 2 * k, name[k]);
    PutLe16(e + 64, static_cast<uint16_t>(2 * name.size() + 2));
    if (name.rfind(u"\u0005Sum", 0) == 0) {
      PutLe32(e + 116, m_summary);
      PutLe32(e + 120, 4096);
    }
  }
  uint8_t* Header() { return m_bytes.data(); }
  uint32_t SummarySector() const { return m_summary; }
  const Bytes& File() const { return m_bytes; }

 private:
  uint32_t m_n;
  Bytes m_bytes;
  uint32_t m_directory = 0;
  uint32_t m_summary = 0;
};

const std::vector<std::u16string> kWordNames = {u"Root Entry", u"WordDocument", u"1Table",
                                                u"\u0005SummaryInformation"};

// The analysis of `file` at the start of a medium of `mediumSectors` sectors (at least the
// file's and two more; the default holds what one FAT sector describes).
CompoundFileInfo Analyse(const Bytes& file, uint64_t mediumSectors = 40) {
  Medium medium(file, std::max<uint64_t>(mediumSectors, file.size() / kSector + 2));
  uint8_t first[kSector] = {};
  std::memcpy(first, file.data(), std::min(file.size(), kSector));
  CompoundFileInfo info;
  AnalyseCompoundFile(medium.finder, first, 0, info);
  return info;
}

std::string Show(const CompoundFileInfo& i) {
  return "kind " + std::to_string(i.kind) + " length " + std::to_string(i.fileLength) + " valid " +
         std::to_string(i.valid);
}

TEST(CompoundDocument, KindAndLengthFromTheDirectoryAndTheLastFatSector) {
  using Change = std::function<void(CompoundBuilder&)>;
  const Change none = [](CompoundBuilder&) {};
  struct Row {
    const char* name;
    std::vector<std::u16string> names;
    Change change;
    uint8_t kind;
    bool lengthKept, valid;
  } rows[] = {
      {"a Word document", kWordNames, none, 1, true, true},
      {"an Excel workbook", {u"Root Entry", u"Workbook", u"\u0005SummaryInformation"}, none, 2, true, true},
      {"an Excel 5 book", {u"Root Entry", u"Book", u"\u0005SummaryInformation"}, none, 2, true, true},
      {"a PowerPoint presentation",
       {u"Root Entry", u"Current User", u"PowerPoint Document", u"\u0005SummaryInformation"}, none, 3, true, true},
      {"no main stream before the directory ends", {u"Root Entry", u"Data", u"\u0005SummaryInformation"}, none, 0,
       true, false},
      {"no summary information", {u"Root Entry", u"WordDocument", u"1Table"}, none, 1, true, false},
      {"a first entry other than the root", {u"Rot Entry", u"WordDocument", u"\u0005SummaryInformation"}, none, 0,
       false, false},
      {"a directory chain that loops: 50 sectors, no kind",
       {u"Root Entry", u"Data", u"\u0005SummaryInformation"},
       [](CompoundBuilder& b) { b.SetFat(b.Directory(), b.Directory()); }, 0, true, true},
      {"a summary chain that loops ends", kWordNames,
       [](CompoundBuilder& b) { b.SetFat(b.SummarySector() + 7, b.SummarySector()); }, 1, true, true},
      {"a summary chain that leaves the FAT's sectors", kWordNames,
       [](CompoundBuilder& b) { b.SetFat(b.SummarySector() + 3, 5000); }, 1, true, false},
      {"a directory chain that leaves the FAT's sectors", {u"Root Entry", u"Data"},
       [](CompoundBuilder& b) { b.SetFat(b.Directory(), 128); }, 0, true, false},
  };
  constexpr uint32_t kSectors = 40;
  for (const Row& row : rows) {
    CompoundBuilder b(1, kSectors, row.names);
    row.change(b);
    const CompoundFileInfo info = Analyse(b.File());
    const CompoundFileInfo want{row.kind, row.lengthKept ? (kSectors + 1) * 512ull : 0, uint8_t(row.valid)};
    EXPECT_EQ(Show(info), Show(want)) << row.name;
  }
}

TEST(CompoundDocument, HeaderCountsOutOfBoundsAreRejected) {
  // No FAT sector at all.
  CompoundBuilder none(1, 40, kWordNames);
  PutLe32(none.Header() + 44, 0);
  EXPECT_EQ(Show(Analyse(none.File())), Show({0, 0, 0}));
  // A FAT that would describe more bytes than the medium holds: 4,000 sectors x 65,536 bytes.
  CompoundBuilder huge(1, 40, kWordNames);
  PutLe32(huge.Header() + 44, 4000);
  EXPECT_EQ(Show(Analyse(huge.File())), Show({0, 0, 0}));
  // A last FAT sector whose last entry in use names a sector past the FAT's.
  CompoundBuilder wild(1, 40, kWordNames);
  wild.SetFat(39, 200);
  EXPECT_EQ(Show(Analyse(wild.File())), Show({0, 0, 0}));
}

TEST(CompoundDocument, FatsOf109SectorsAndMoreReachTheirLastSector) {
  // 109 FAT sectors: all named in the header. 110 and 237: the DIFAT chain too (one and two
  // DIFAT sectors). Each file ends five sectors into its last FAT sector's range.
  for (const uint32_t n : {109u, 110u, 237u}) {
    const uint32_t sectors = (n - 1) * 128 + 5;
    CompoundBuilder b(n, sectors, kWordNames);
    // The medium holds what the FAT can describe: N x 65,536 bytes.
    const CompoundFileInfo info = Analyse(b.File(), n * 32 + 2);
    EXPECT_EQ(Show(info), Show({1, (sectors + 1) * 512ull, 1})) << n << " FAT sectors";
  }
  // A DIFAT chain that ends early.
  CompoundBuilder cut(237, 236 * 128 + 5, kWordNames);
  PutLe32(cut.Sector(237) + 508, kEnd);
  EXPECT_EQ(Analyse(cut.File(), 237 * 32 + 2).valid, 0);
}

// --- real files, swept ----------------------------------------------------------------------

TEST(PictureCompoundRecall, RealFilesAreFoundWithTheirExactLengthAndType) {
  // The pictures' samples and the Office files of the 97-2003 formats among the documents'.
  std::vector<fixture::SampleFile> samples;
  for (const auto* family : {&fixture::PictureSamples(), &fixture::PictureSizeSamples(), &fixture::ArchiveSamples(),
                             &fixture::CompoundDocumentSamples()})
    samples.insert(samples.end(), family->begin(), family->end());
  const std::map<std::string, std::string> typeOf = {
      {"JPEG Image", "jpg"},    {"Bitmap Image", "bmp"},  {"GIF Image", "gif"},
      {"PNG Image", "png"},     {"Photoshop Image", "psd"}, {"Word Document", "DOC"},
      {"Excel Workbook", "XLS"}, {"PowerPoint Presentation", "PPT"},
  };
  samples.erase(std::remove_if(samples.begin(), samples.end(),
                               [&](const fixture::SampleFile& s) { return !typeOf.count(s.definition); }),
                samples.end());

  const fixture::SweptRecall swept = fixture::SweepRecallImage("picture-compound-recall", samples, 23);
  if (swept.image.files.empty()) GTEST_SKIP() << "no sample could be made here";
  const fixture::RecallImage& image = swept.image;
  const std::map<uint64_t, fixture::SweptFind>& found = swept.found;

  std::map<std::string, int> exact;
  for (const fixture::RecallFile& file : image.files) {
    const std::string& type = typeOf.at(file.definition);
    const auto at = found.find(file.offset / kSector);
    if (at == found.end()) {
      ADD_FAILURE() << file.sample << " at sector " << file.offset / kSector << " was not found";
      continue;
    }
    EXPECT_EQ(at->second.type, type) << file.sample;
    EXPECT_EQ(at->second.size, file.size) << file.sample << " (" << type << ")";
    if (at->second.type == type && at->second.size == file.size) ++exact[type];
  }
  for (const auto& [type, count] : exact) std::printf("%-4s %d exact\n", type.c_str(), count);
  std::error_code ec;
  std::filesystem::remove_all(swept.dir, ec);
}

}  // namespace
