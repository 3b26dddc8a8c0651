// The length finders of TIFF files and of the camera raw formats: made-up raw files of every
// raw type and TIFF structures with SHORT arrays, tiles and IFDs after the data, sized exactly;
// hostile variants (loops, huge counts, short files, out-of-range offsets) that must end
// cleanly; then TIFF files made by libtiff's tools and ImageMagick, each sized alone, and all
// of them laid with the raw files in an image swept through an emulated drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "fixtures/FinderMedium.h"
#include "fixtures/Files.h"
#include "fixtures/SampleFiles.h"
#include "fixtures/SampleFiles/RawFiles.h"
#include "fixtures/TestPaths.h"
#include "rawscan/HeaderDefinition.h"
#include "rawscan/LengthFinders.h"
#include "results/FoundEntry.h"

namespace {

constexpr uint64_t kSector = 2048;

using Bytes = std::vector<uint8_t>;
using fixture::TiffWriter;

struct Answer {
  uint8_t result = FINDER_REFUSED;
  uint64_t length = 0;
  bool operator==(const Answer& o) const { return result == o.result && length == o.length; }
};
std::ostream& operator<<(std::ostream& os, const Answer& a) {
  if (a.result == FINDER_NOT_HANDLED) return os << "not handled";
  return os << (a.result == FINDER_ACCEPTED ? "accepted " + std::to_string(a.length) : "refused");
}
const Answer kRefused{};
Answer Accepted(uint64_t length) { return {FINDER_ACCEPTED, length}; }

// One row of a table of finds: the finder's id, the bytes of the find and what it must answer.
struct Case {
  const char* name;
  uint16_t id;
  std::vector<uint8_t> bytes;
  Answer want;
};

// The finder of `id` (through the sweep's table) on the find at sector 0 of `bytes`.
Answer Find(uint16_t id, const Bytes& bytes, bool stop = false) {
  fixture::FinderMedium medium(bytes);
  if (stop) medium.RequestStop();
  HeaderDefinition def;
  def.sizeHandlerId = id;
  def.maxSize = 100u << 20;
  FoundEntry entry;
  medium.finder.StartSector();
  const uint8_t result = RunLengthFinder(def, medium.finder, entry, 0);
  return {result, result == FINDER_ACCEPTED ? entry.size : 0};
}

// `bytes` followed by bytes that are no format's, so that a length shows where the finder
// stopped and not where the medium ends.
Bytes Then(Bytes bytes, size_t extra = 3 * kSector) {
  bytes.insert(bytes.end(), extra, 0x5A);
  return bytes;
}

constexpr uint16_t kTiffIntel = 15, kTiffMotorola = 16, kNefIntel = 2, kCr2 = 4, kArw = 22, kDng = 23, kRaf = 10,
                   kMrw = 11, kX3f = 13, kKodakDc25 = 7;

Bytes Header(bool bigEndian) { return bigEndian ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 0} : Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}; }

// --- raw files ----------------------------------------------------------------------------------

TEST(RawFinders, EachMadeUpRawFileIsSizedExactlyByItsFinder) {
  for (const fixture::RawSample& raw : fixture::RawSamples())
    EXPECT_EQ(Find(raw.finder, Then(raw.bytes)), Accepted(raw.bytes.size())) << raw.file << " (" << raw.definition << ")";
}

TEST(RawFinders, AFileOfAnotherCameraIsRefused) {
  // Each raw finder on every made-up raw file of another type: no finder takes a file that is
  // not its own, except the TIFF-based raws that the TIFF finder also sizes.
  const std::vector<fixture::RawSample> raws = fixture::RawSamples();
  for (const fixture::RawSample& own : raws)
    for (const fixture::RawSample& other : raws) {
      if (std::string(own.type) == other.type) continue;
      EXPECT_EQ(Find(own.finder, Then(other.bytes)).result, FINDER_REFUSED)
          << own.definition << " took " << other.file;
    }
}

// A CR2 chain of `ifds` IFDs after the first, each with its own strip; the last strip's end is
// returned in `lastEnd`, the fifth one's in `fifthEnd` (0 for a shorter chain).
Bytes Cr2Chain(int ifds, uint64_t& fifthEnd, uint64_t& lastEnd) {
  TiffWriter t(false, {'I', 'I', 42, 0, 0, 0, 0, 0, 'C', 'R', 2, 0, 0, 0, 0, 0});
  std::vector<uint32_t> data;
  for (int k = 0; k < ifds; ++k) data.push_back(t.Fill(100 + 10 * k, 50 + k));
  uint32_t next = 0;
  for (int k = ifds - 1; k >= 1; --k)
    next = t.Ifd({t.Long(0x0111, {data[k]}), t.Long(0x0117, {100u + 10 * k})}, next);
  next = t.Ifd({t.Long(0x0111, {data[0]}), t.Long(0x0117, {100}), t.Long(0x0201, {data[0]}), t.Long(0x0202, {100})},
               next);
  t.SetFirstIfd(t.Ifd({t.Ascii(0x010F, "Canon")}, next));
  fifthEnd = ifds > 4 ? data[4] + 140 : 0;
  lastEnd = data[ifds - 1] + 100 + 10 * (ifds - 1);
  return t.bytes;
}

// A strip-table raw whose SubIFD lists `tiles` tiles of `tileBytes` each, from just after it.
Bytes TiledDng(uint32_t tiles, uint32_t tileBytes, uint32_t firstIfdPad = 0) {
  TiffWriter t(false, Header(false));
  t.Fill(firstIfdPad, 60);
  const uint32_t ifd0 = t.Ifd({t.Long(0x0111, {0}), t.Long(0x0117, {16}), t.Long(0x014A, {0}), t.Bytes(0xC612, {1, 4, 0, 0})});
  t.SetFirstIfd(ifd0);
  const uint32_t sub = t.Ifd({t.Long(0x0144, std::vector<uint32_t>(tiles)), t.Long(0x0145, std::vector<uint32_t>(tiles, tileBytes))});
  t.SetLong(ifd0, 2, 0, sub);
  const uint32_t first = t.Fill(16, 61);
  t.SetLong(ifd0, 0, 0, first);
  for (uint32_t k = 0; k < tiles; ++k) t.SetLong(sub, 0, k, first + 16 + k * tileBytes);
  t.Fill(std::min<uint64_t>(uint64_t{tiles} * tileBytes, 64 * 1024), 62);
  return t.bytes;
}

TEST(RawFinders, EdgesOfTheLayouts) {
  uint64_t fifth = 0, last = 0;
  const Bytes longChain = Cr2Chain(7, fifth, last);
  uint64_t unused = 0, shortEnd = 0;
  const Bytes shortChain = Cr2Chain(3, unused, shortEnd);
  // 400 tiles of 512 KiB: the data would end 200 MB on.
  const Bytes hugeDng = TiledDng(400, 512 * 1024);
  // The first IFD not at 8: the DNG ends 512 bytes after its entries.
  const Bytes lateIfd = TiledDng(2, 100, 90);
  // An Epson raw whose data is followed by a JPEG's end of image: the length reaches 3 bytes past
  // its marker.
  fixture::RawSample epson = fixture::RawSamples()[18];
  ASSERT_EQ(std::string(epson.type), "erf");
  Bytes epsonJpeg = epson.bytes;
  epsonJpeg.insert(epsonJpeg.end(), {1, 2, 3, 0xFF, 0xD9});
  // A DC25 is sized even so.
  Bytes dc25 = fixture::RawSamples()[6].bytes;
  const std::vector<Case> rows = {
      {"a CR2 chain of seven IFDs is sized by the fifth from the second", kCr2, longChain, Accepted(fifth)},
      {"a CR2 chain of three ends at its last", kCr2, shortChain, Accepted(shortEnd)},
      {"a strip-table raw ending 200 MB on", kDng, hugeDng, Accepted(20971520)},
      {"a DNG whose first IFD is not at 8", kDng, lateIfd, Accepted(8 + 90 + 12 * 4 + 512)},
      {"an Epson raw with an end of image after its data", 24, epsonJpeg, Accepted(epson.bytes.size() + 3 + 3)},
      {"a DC25", kKodakDc25, dc25, Accepted(dc25.size())},
  };
  for (const Case& r : rows) EXPECT_EQ(Find(r.id, Then(r.bytes)), r.want) << r.name;
}

// Variants of the made-up raws that must end cleanly: loops, counts and offsets out of range.
TEST(RawFinders, HostileVariantsEndCleanly) {
  const std::vector<fixture::RawSample> raws = fixture::RawSamples();
  auto raw = [&](const std::string& file) {
    for (const fixture::RawSample& r : raws)
      if (r.file == file) return r.bytes;
    ADD_FAILURE() << file;
    return Bytes();
  };
  auto le32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };

  // An ARW whose EXIF IFD points back to IFD 0: the walk visits each IFD once.
  TiffWriter loop(false, Header(false));
  const uint32_t ifd0 = loop.Ifd({loop.Ascii(0x0110, "DSLR-A100"), loop.Long(0x8769, {8})});
  loop.SetFirstIfd(ifd0);
  // An ARW whose maker note holds no "MLT0" in its window.
  TiffWriter noMlt(false, Header(false));
  const uint32_t exif = noMlt.Ifd({noMlt.Bytes(0x927C, Bytes(64, 1), 7)});
  noMlt.SetFirstIfd(noMlt.Ifd({noMlt.Long(0x8769, {exif})}));
  // A strip-table raw whose SubIFD lists 5,000 tiles: the tables stop at 260 entries.
  const Bytes manyTiles = TiledDng(5000, 10);
  // A Fuji RAF whose JPEG starts below offset 48 (Intel-order Exif).
  Bytes lowRaf(200, 0);
  std::copy_n("FUJIFILMCCD-RAW 0201", 20, lowRaf.begin());
  const uint8_t lowJpeg[] = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0x20, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
  std::copy(std::begin(lowJpeg), std::end(lowJpeg), lowRaf.begin() + 30);
  // A Minolta MRW of the largest sensor and bits per sample: its length needs 64 bits.
  Bytes bigMrw = raw("a.mrw");
  bigMrw[24] = bigMrw[25] = bigMrw[26] = bigMrw[27] = 0xFF;
  bigMrw[32] = 0xFF;
  const uint64_t bigMrwLength = uint64_t{65535} * 65535 * 255 / 8 + (bigMrw.size() - 40 * 64 * 12 / 8);
  // A Sigma X3F directory of 2^32 - 1 entries.
  Bytes bigX3f = raw("a.x3f");
  const size_t dir = bigX3f.size() - 40;
  le32(bigX3f, dir + 8, 0xFFFFFFFF);
  // A NEF whose IFD 0 claims 65,535 entries from just before the medium's end.
  Bytes wideNef = raw("le.nef");
  le32(wideNef, 4, static_cast<uint32_t>(wideNef.size() - 2));
  wideNef[wideNef.size() - 2] = wideNef[wideNef.size() - 1] = 0xFF;
  // A NEF cut in the middle of its raw strips' table.
  Bytes cutNef = raw("le.nef");
  cutNef.resize(cutNef.size() - 8300);
  const std::vector<Case> rows = {
      {"an EXIF IFD that points back", kArw, loop.bytes, kRefused},
      {"no MLT0", kArw, noMlt.bytes, kRefused},
      {"5,000 tiles", kDng, manyTiles, Accepted(0)},
      {"a RAF JPEG below 48", kRaf, lowRaf, kRefused},
      {"the largest MRW", kMrw, bigMrw, Accepted(bigMrwLength)},
      {"the largest X3F directory", kX3f, bigX3f, Accepted(dir + 16 + 12 * uint64_t{0xFFFFFFFF})},
      {"an IFD of 65,535 entries at the medium's end", kNefIntel, wideNef, kRefused},
  };
  for (const Case& r : rows) {
    const Answer got = Find(r.id, r.bytes);
    if (r.want.result == FINDER_ACCEPTED && r.want.length == 0) {
      EXPECT_EQ(got.result, FINDER_ACCEPTED) << r.name;  // any length: the point is that it ends
    } else {
      EXPECT_EQ(got, r.want) << r.name;
    }
  }
  EXPECT_NE(Find(kNefIntel, cutNef).result, FINDER_NOT_HANDLED);
  // A stop request ends the walking finders with a refusal.
  EXPECT_EQ(Find(kCr2, raw("a.cr2"), true), kRefused);
  EXPECT_EQ(Find(kArw, raw("a100.arw"), true), kRefused);
  EXPECT_EQ(Find(kDng, raw("le.dng"), true), kRefused);
}

// --- TIFF ---------------------------------------------------------------------------------------

// A TIFF of one page: `strips` strips of `stripBytes`, their byte counts a SHORT or LONG array;
// the data before the IFD (as libtiff writes it) or after it.
Bytes Tiff(bool bigEndian, uint32_t strips, uint32_t stripBytes, bool shortCounts, bool ifdFirst,
           std::vector<TiffWriter::Field> more = {}) {
  TiffWriter t(bigEndian, Header(bigEndian));
  const std::vector<uint32_t> counts(strips, stripBytes);
  uint32_t data = 0;
  if (!ifdFirst) data = t.Fill(uint64_t{strips} * stripBytes, 70);
  std::vector<TiffWriter::Field> fields = {t.Short(0x0100, {16}), t.Short(0x0101, {16}),
                                           t.Long(0x0111, std::vector<uint32_t>(strips)),
                                           shortCounts ? t.Short(0x0117, counts) : t.Long(0x0117, counts)};
  fields.insert(fields.end(), more.begin(), more.end());
  const uint32_t ifd = t.Ifd(fields);
  t.SetFirstIfd(ifd);
  if (ifdFirst) data = t.Fill(uint64_t{strips} * stripBytes, 70);
  for (uint32_t k = 0; k < strips; ++k) t.SetLong(ifd, 2, k, data + k * stripBytes);
  return t.bytes;
}

TEST(TiffFinder, EndsAtTheLastOfItsDataIfdsAndValues) {
  const TiffWriter le(false, {}), be(true, {});
  // A page of NewSubfileType 2 (a page of several) followed by a second page after it.
  TiffWriter pages(true, Header(true));
  const uint32_t d1 = pages.Fill(300, 71);
  const uint32_t d2 = pages.Fill(200, 72);
  const uint32_t p2 = pages.Ifd({pages.Long(0x00FE, {2}), pages.Long(0x0111, {d2}), pages.Long(0x0117, {200})});
  pages.SetFirstIfd(pages.Ifd({pages.Long(0x00FE, {2}), pages.Long(0x0111, {d1}), pages.Long(0x0117, {300})}, p2));
  // Tiles, big-endian, with a description whose text lies past the tiles.
  TiffWriter tiles(true, Header(true));
  const uint32_t t1 = tiles.Fill(1000, 73);
  const uint32_t t2 = tiles.Fill(1000, 74);
  const uint32_t tifd = tiles.Ifd({tiles.Ascii(0x010E, std::string(300, 'x')), tiles.Long(0x0144, {t1, t2}),
                                   tiles.Short(0x0145, {1000, 1000})});
  tiles.SetFirstIfd(tifd);
  // A first IFD whose next pointer is itself.
  TiffWriter self(false, Header(false));
  const uint32_t sd = self.Fill(100, 75);
  const uint32_t sifd = self.Ifd({self.Long(0x0111, {sd}), self.Long(0x0117, {100})});
  self.SetFirstIfd(sifd);
  self.Put32(sifd + 2 + 24, sifd);
  const Bytes shortLe = Tiff(false, 6, 3072, true, false);
  const Bytes shortBe = Tiff(true, 5, 1000, true, true);
  const Bytes longLe = Tiff(false, 3, 500, false, true);
  // NewSubfileType's tag bytes (FE 00) as a value, not a tag: only the entries are searched.
  const Bytes tagInValue = Tiff(false, 2, 300, false, false, {le.Short(0x0115, {0x00FE})});
  // An IFD of 120 entries, larger than a 512-byte window.
  std::vector<TiffWriter::Field> many;
  for (uint16_t k = 0; k < 116; ++k) many.push_back(be.Short(0x8000 + k, {k}));
  const Bytes wideIfd = Tiff(true, 2, 300, true, false, many);
  const std::vector<Case> rows = {
      {"SHORT byte counts, the IFD after the strips", kTiffIntel, shortLe, Accepted(shortLe.size())},
      {"SHORT byte counts, big-endian, the strips last", kTiffMotorola, shortBe, Accepted(shortBe.size())},
      {"LONG byte counts, the strips last", kTiffIntel, longLe, Accepted(longLe.size())},
      {"a tag's bytes inside a value", kTiffIntel, tagInValue, Accepted(tagInValue.size())},
      {"an IFD of 120 entries", kTiffMotorola, wideIfd, Accepted(wideIfd.size())},
      {"two pages of NewSubfileType 2", kTiffMotorola, pages.bytes, Accepted(pages.bytes.size())},
      {"tiles, the ImageDescription text last", kTiffMotorola, tiles.bytes, Accepted(tiles.bytes.size())},
      {"a chain that loops on itself", kTiffIntel, self.bytes, Accepted(self.bytes.size())},
      {"a reduced image first", kTiffIntel,
       Tiff(false, 1, 100, false, false, {le.Long(0x00FE, {1})}), kRefused},
      {"a reduced big-endian image first", kTiffMotorola,
       Tiff(true, 1, 100, false, false, {be.Long(0x00FE, {5})}), kRefused},
      {"no strips", kTiffIntel, [] {
         TiffWriter t(false, Header(false));
         t.SetFirstIfd(t.Ifd({t.Short(0x0100, {16})}));
         return t.bytes;
       }(), kRefused},
      {"not a TIFF", kTiffIntel, Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}, kRefused},
  };
  for (const Case& r : rows) EXPECT_EQ(Find(r.id, Then(r.bytes)), r.want) << r.name;
}

TEST(TiffFinder, HostileStructuresEndCleanly) {
  // An IFD of 65,535 entries at the medium's end; strip arrays of 2^32 - 1 elements; offsets
  // past any medium; an IFD chain of 5,000 pages.
  Bytes wide = Header(false);
  wide[4] = 8;
  wide.insert(wide.end(), {0xFF, 0xFF});
  TiffWriter huge(false, Header(false));
  const uint32_t hifd = huge.Ifd({huge.Long(0x0111, {8, 8}), huge.Long(0x0117, {1, 1})});
  huge.SetFirstIfd(hifd);
  huge.Put32(hifd + 2 + 4, 0xFFFFFFFF);
  huge.Put32(hifd + 2 + 12 + 4, 0xFFFFFFFF);
  TiffWriter far(false, Header(false));
  const uint32_t fifd = far.Ifd({far.Long(0x0111, {0xFFFFFF00}), far.Long(0x0117, {0x1000})}, 0xFFFFFFF0);
  far.SetFirstIfd(fifd);
  TiffWriter chain(false, Header(false));
  std::vector<uint32_t> ifds;
  uint32_t next = 0;
  for (int k = 0; k < 5000; ++k) next = chain.Ifd({chain.Long(0x0111, {8}), chain.Long(0x0117, {1})}, next);
  chain.SetFirstIfd(next);
  EXPECT_EQ(Find(kTiffIntel, wide), kRefused);
  EXPECT_EQ(Find(kTiffIntel, huge.bytes).result, FINDER_ACCEPTED);
  // A classic TIFF holds at most 4 GiB: a strip said to end past that is not counted.
  EXPECT_EQ(Find(kTiffIntel, far.bytes), Accepted(far.bytes.size()));
  // One ending at 4 GiB exactly: the length needs its 64 bits.
  TiffWriter edge(false, Header(false));
  edge.SetFirstIfd(edge.Ifd({edge.Long(0x0111, {0xFFFFF000}), edge.Long(0x0117, {0x1000})}));
  EXPECT_EQ(Find(kTiffIntel, edge.bytes), Accepted(uint64_t{1} << 32));
  EXPECT_EQ(Find(kTiffIntel, chain.bytes).result, FINDER_ACCEPTED);
  EXPECT_EQ(Find(kTiffIntel, Tiff(false, 3, 500, false, true), true), kRefused);
}

// --- real files --------------------------------------------------------------------------------

struct RealTiff {
  fixture::SampleFile sample;
  uint16_t id;
  bool refused;
};

std::vector<RealTiff> RealTiffs() {
  std::vector<RealTiff> all;
  for (const auto* list : {&fixture::RawTiffSamples(), &fixture::TiffVariantSamples()})
    for (const fixture::SampleFile& s : *list) {
      const bool motorola = std::string(s.definition).find("Motorola") != std::string::npos;
      all.push_back({s, motorola ? kTiffMotorola : kTiffIntel, std::string(s.file) == "reduced.tif"});
    }
  return all;
}

TEST(TiffRecall, EachRealTiffIsSizedExactlyByItsFinder) {
  const std::string dir = fixture::MakeTempDir("tiff-real");
  int made = 0;
  for (const RealTiff& f : RealTiffs()) {
    std::string why;
    const std::string folder = dir + "/" + std::to_string(made + 1);
    std::filesystem::create_directories(folder);
    const std::string path = fixture::MakeSample(f.sample, folder, &why);
    if (path.empty()) {
      std::cout << "not made: " << f.sample.file << ": " << why << "\n";
      continue;
    }
    ++made;
    const Bytes bytes = fixture::ReadFileBytes(path);
    EXPECT_EQ(Find(f.id, Then(bytes)), f.refused ? kRefused : Accepted(bytes.size())) << f.sample.file;
  }
  if (made == 0) GTEST_SKIP() << "no TIFF could be made here";
}

TEST(TiffRecall, RawAndTiffFilesSweptThroughADriveAreFiledUnderTheirOwnTypeAtTheirLength) {
  const std::string dir = fixture::MakeTempDir("raw-tiff-recall");
  struct Laid {
    std::string file, type;
    uint64_t size;
  };
  std::map<uint64_t, Laid> laid;
  Bytes image(16 * kSector, 0);
  auto lay = [&](const std::string& file, const std::string& type, const Bytes& bytes) {
    const uint64_t lba = image.size() / kSector;
    laid[lba] = {file, type, bytes.size()};
    image.insert(image.end(), bytes.begin(), bytes.end());
    image.resize((image.size() + kSector - 1) / kSector * kSector + 2 * kSector, 0);
  };
  // The Epson raw last: its finder looks 256,000 bytes past its data for a JPEG's end of image.
  const std::vector<fixture::RawSample> raws = fixture::RawSamples();
  for (const fixture::RawSample& raw : raws)
    if (std::string(raw.type) != "erf") lay(raw.file, raw.type, raw.bytes);
  int n = 0;
  for (const RealTiff& f : RealTiffs()) {
    if (f.refused) continue;
    const std::string folder = dir + "/t" + std::to_string(++n);
    std::filesystem::create_directories(folder);
    const std::string path = fixture::MakeSample(f.sample, folder);
    if (!path.empty()) lay(f.sample.file, "tif", fixture::ReadFileBytes(path));
  }
  for (const fixture::RawSample& raw : raws)
    if (std::string(raw.type) == "erf") lay(raw.file, raw.type, raw.bytes);
  image.resize(image.size() + 128 * kSector, 0);
  fixture::WriteFileBytes(dir + "/raw-tiff.img", image);

  const std::map<uint64_t, fixture::SweptFind> found = fixture::SweepWithShippedDefinitions(dir, dir + "/raw-tiff.img");
  for (const auto& [lba, file] : laid) {
    const auto at = found.find(lba);
    if (at == found.end()) {
      ADD_FAILURE() << file.file << " at sector " << lba << " was not found";
      continue;
    }
    EXPECT_EQ(at->second.type, file.type) << file.file;
    EXPECT_EQ(at->second.size, file.size) << file.file;
  }
}

}  // namespace
