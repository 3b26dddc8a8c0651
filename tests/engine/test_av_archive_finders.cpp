// The length finders of the archives and documents (ZIP, RAR, StuffIt, XMP documents, HTML) and
// of audio and video (Sun audio, WAV, MIDI, ASF, MP3, QuickTime, MP4, AVI): lengths, names and
// refusals on made-up structures and on hostile variants, read from a medium held in memory;
// then real files made by zip, sox, lame, abc2midi, ffmpeg and LibreOffice, each sized alone
// and all of them laid in an image and swept through an emulated drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "fixtures/ByteAppend.h"
#include "fixtures/FinderMedium.h"
#include "fixtures/Files.h"
#include "fixtures/RecallImage.h"
#include "fixtures/SampleFileVariants.h"
#include "fixtures/SampleFiles.h"
#include "rawscan/HeaderDefinition.h"
#include "rawscan/LengthFinders.h"
#include "results/FoundEntry.h"

namespace {

constexpr uint64_t kSector = 2048;
constexpr uint32_t kMiB = 1u << 20;

using fixture::Append;
using fixture::AppendBe32;
using fixture::AppendLe16;
using fixture::AppendLe32;
using fixture::Bytes;

// What a finder answered: its result, and when it accepted the length, the name and the skip.
struct Answer {
  uint8_t result = FINDER_REFUSED;
  uint64_t length = 0;
  std::string name;
  int skip = 0;
  bool operator==(const Answer& o) const {
    return result == o.result && length == o.length && name == o.name && skip == o.skip;
  }
};
std::ostream& operator<<(std::ostream& os, const Answer& a) {
  if (a.result == FINDER_NOT_HANDLED) return os << "not handled";
  if (a.result != FINDER_ACCEPTED) return os << "refused";
  return os << "accepted " << a.length << " \"" << a.name << "\" skip " << a.skip;
}
const Answer kRefused{};
Answer Accepted(uint64_t length, const std::string& name = {}, int skip = 0) {
  return {FINDER_ACCEPTED, length, name, skip};
}

// The finder of `id` (through the sweep's table) on the find at sector 0 of `bytes`.
Answer Find(uint16_t id, const Bytes& bytes, uint32_t maxSize = 50 * kMiB, bool stop = false) {
  fixture::FinderMedium medium(bytes);
  if (stop) medium.RequestStop();
  HeaderDefinition def;
  def.sizeHandlerId = id;
  def.maxSize = maxSize;
  FoundEntry entry;
  medium.finder.StartSector();
  const uint8_t result = RunLengthFinder(def, medium.finder, entry, 0);
  if (result != FINDER_ACCEPTED) return {result, 0, {}, 0};
  return {result, entry.size, Utf16ToUtf8(entry.name), medium.finder.skip};
}

// `bytes` followed by `extra` bytes of a pattern that is no format's, so that a length shows
// where the finder stopped and not where the medium ends.
Bytes Then(Bytes bytes, size_t extra = 3 * kSector) {
  const Bytes tail = fixture::PatternBytes(extra, 99);
  Append(bytes, tail);
  return bytes;
}

constexpr uint16_t kRar = 48, kSit = 50, kZip = 52, kXmp = 21, kHtml = 139, kAu = 57, kWma = 59, kWmv = 72,
                   kWav = 62, kMidi = 63, kMp3 = 174, kQuickTime = 156, kMp4 = 166, kAvi = 165;

// --- ZIP ------------------------------------------------------------------------------------------

struct ZipMember {
  ZipMember(std::string n, size_t bytes = 10, uint16_t f = 0, std::string c = {})
      : name(std::move(n)), dataBytes(bytes), flags(f), comment(std::move(c)) {}
  std::string name;
  size_t dataBytes;
  uint16_t flags;
  std::string comment;
};

// A stored archive of `members` with a central directory and an end record with `comment`.
Bytes Zip(const std::vector<ZipMember>& members, const std::string& comment = {}, bool central = true) {
  Bytes b, directory;
  for (const ZipMember& m : members) {
    const uint32_t at = static_cast<uint32_t>(b.size());
    Append(b, {0x50, 0x4B, 0x03, 0x04, 10, 0});
    AppendLe16(b, m.flags);
    Append(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // method, time, date, CRC
    AppendLe32(b, static_cast<uint32_t>(m.dataBytes));
    AppendLe32(b, static_cast<uint32_t>(m.dataBytes));
    AppendLe16(b, static_cast<uint32_t>(m.name.size()));
    AppendLe16(b, 0);
    Append(b, m.name);
    Append(b, Bytes(m.dataBytes, 'd'));
    Append(directory, {0x50, 0x4B, 0x01, 0x02, 20, 0, 10, 0});
    AppendLe16(directory, m.flags);
    Append(directory, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    AppendLe32(directory, static_cast<uint32_t>(m.dataBytes));
    AppendLe32(directory, static_cast<uint32_t>(m.dataBytes));
    AppendLe16(directory, static_cast<uint32_t>(m.name.size()));
    AppendLe16(directory, 0);
    AppendLe16(directory, static_cast<uint32_t>(m.comment.size()));
    Append(directory, {0, 0, 0, 0, 0, 0, 0, 0});  // disk, attributes
    AppendLe32(directory, at);
    Append(directory, m.name);
    Append(directory, m.comment);
  }
  if (!central) return b;
  const uint32_t directoryAt = static_cast<uint32_t>(b.size());
  Append(b, directory);
  Append(b, {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0});
  AppendLe16(b, static_cast<uint32_t>(members.size()));
  AppendLe16(b, static_cast<uint32_t>(members.size()));
  AppendLe32(b, static_cast<uint32_t>(directory.size()));
  AppendLe32(b, directoryAt);
  AppendLe16(b, static_cast<uint32_t>(comment.size()));
  Append(b, comment);
  return b;
}

TEST(ArchiveFinders, ZipEndsAfterItsEndRecordAndComments) {
  const Bytes plain = Zip({{"a.txt"}, {"b.txt", 3000}});
  const Bytes commented = Zip({{"a.txt", 10, 0, "the first file"}, {"b.txt", 3000, 0, "and the second"}}, "archive");
  // A descriptor flag bit besides others (bit 11: UTF-8 names), in the first or a later member.
  const Bytes described = Zip({{"a.txt", 10, 0x0808}});
  const Bytes describedLater = Zip({{"a.txt"}, {"b.txt", 10, 0x0008}});
  const Bytes utf8Names = Zip({{"a.txt", 10, 0x0800}});
  struct Row {
    const char* what;
    Bytes bytes;
    uint32_t maxSize;
    Answer want;
  } rows[] = {
      {"plain", plain, 50 * kMiB, Accepted(plain.size())},
      {"file and archive comments", commented, 50 * kMiB, Accepted(commented.size())},
      {"sizes in a data descriptor", described, 50 * kMiB, Accepted(50 * kMiB)},
      {"a later member's data descriptor", describedLater, 1 * kMiB, Accepted(1 * kMiB)},
      {"flag bit 11 only", utf8Names, 50 * kMiB, Accepted(utf8Names.size())},
      {"Word member", Zip({{"[Content_Types].xml"}, {"word/document.xml"}}), 50 * kMiB, kRefused},
      {"Excel member", Zip({{"xl/workbook.xml"}}), 50 * kMiB, kRefused},
      {"PowerPoint member", Zip({{"ppt/presentation.xml"}}), 50 * kMiB, kRefused},
      {"Word member with descriptors", Zip({{"word/document.xml", 10, 0x0808}}), 50 * kMiB, kRefused},
      {"names that only begin like Office parts", Zip({{"wordlist.txt"}, {"xlate"}, {"pptx.txt"}}), 50 * kMiB,
       Accepted(Zip({{"wordlist.txt"}, {"xlate"}, {"pptx.txt"}}).size())},
      {"no central directory", Zip({{"a.txt"}, {"b.txt"}}, {}, false), 50 * kMiB, kRefused},
      // The walk stays within the type's largest size.
      {"a member past the largest size", Zip({{"a.txt", 5000}}), 4096, kRefused},
  };
  for (const Row& r : rows) EXPECT_EQ(Find(kZip, Then(r.bytes), r.maxSize), r.want) << r.what;

  // A central directory cut short: the archive reaches as far as its headers were read.
  Bytes cut = Zip({{"a.txt"}, {"b.txt"}});
  const size_t secondCentral = 2 * (30 + 5 + 10) + 46 + 5;
  cut.resize(secondCentral);
  EXPECT_EQ(Find(kZip, Then(cut)), Accepted(secondCentral));
  EXPECT_EQ(Find(kZip, Then(plain), 50 * kMiB, true), kRefused) << "a stop ends the walk";
}

// --- RAR (1.5 to 4.x) ------------------------------------------------------------------------------

// A block: CRC, type, flags, header size, then for a file block its packed size, unpacked size
// and host system, padded to the header size, then the data.
Bytes RarBlock(uint8_t type, uint16_t headerSize, uint32_t dataSize, uint8_t host = 2) {
  Bytes b = {0, 0, type, 0, 0x80};
  AppendLe16(b, headerSize);
  AppendLe32(b, dataSize);
  AppendLe32(b, dataSize);
  b.push_back(host);
  b.resize(std::max<size_t>(headerSize, 16), 0);
  b.resize(b.size() + dataSize, 'r');
  return b;
}

Bytes Rar(const std::vector<Bytes>& blocks) {
  Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  Append(b, {0, 0, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0});  // archive header
  for (const Bytes& block : blocks) Append(b, block);
  return b;
}

TEST(ArchiveFinders, RarEndsAtItsEndOfArchiveBlock) {
  const Bytes files = Rar({RarBlock(0x74, 40, 100), RarBlock(0x74, 45, 3000), RarBlock(0x74, 32, 0)});
  Bytes three = files;
  Append(three, {0, 0, 0x7B, 0, 0x40, 7, 0});
  EXPECT_EQ(Find(kRar, Then(three)), Accepted(files.size())) << "three files";

  // A header size of 0 (or below the fixed 7 bytes) ends the walk there.
  const Bytes first = Rar({RarBlock(0x74, 40, 100)});
  Bytes zeroHeader = first;
  Append(zeroHeader, RarBlock(0x74, 0, 0));
  EXPECT_EQ(Find(kRar, Then(zeroHeader)), Accepted(first.size()));
  // Without a file block there is no archive of this format.
  Bytes empty = Rar({});
  Append(empty, {0, 0, 0x7B, 0, 0x40, 7, 0});
  EXPECT_EQ(Find(kRar, Then(empty)), kRefused);
  EXPECT_EQ(Find(kRar, Then(Rar({RarBlock(0x7A, 7, 0, 0)}))), kRefused) << "a service block alone";
  // A packed size of 4 GB takes the walk past the medium, where it ends.
  Bytes huge = Rar({RarBlock(0x74, 40, 0)});
  PutLe32(huge.data() + 20 + 7, 0xFFFFFFF0);
  EXPECT_EQ(Find(kRar, Then(huge)), Accepted(20 + 40 + 0xFFFFFFF0ull));
}

TEST(ArchiveFinders, StuffItTakesTheLengthOfItsHeader) {
  Bytes sit5(100, 0);
  const std::string banner = "StuffIt (c)1997-2002 Aladdin Systems, Inc.";
  std::copy(banner.begin(), banner.end(), sit5.begin());
  PutBe32(sit5.data() + 84, 70000);
  Bytes sit = {'S', 'I', 'T', '!', 0, 2};
  AppendBe32(sit, 123456);
  EXPECT_EQ(Find(kSit, sit5), Accepted(70000));
  EXPECT_EQ(Find(kSit, sit), Accepted(123456));
  EXPECT_EQ(Find(kSit, Then({'S', 't', 'u', 'f', 'f', 'I', 't', ' ', '(', 'x'})), kRefused);
}

// --- XMP documents -----------------------------------------------------------------------------

// A document whose page map (words from 32,896 and 36,992) names pages up to `lastPage`, and
// whose XMP packet of `packetBytes` begins in page `packetPage` after them.
Bytes XmpDocument(uint32_t lastPage, uint32_t packetPage, uint32_t packetBytes, bool littleEndian,
                  bool endMarker = true) {
  const uint64_t s = (uint64_t{lastPage} + 1) * 4096;
  const uint64_t begin = s + uint64_t{packetPage} * 4096 + 36;
  const uint64_t p = begin + packetBytes;
  Bytes b(p + 100, 0);
  const std::string document = "DOCUMENT";
  std::copy(document.begin(), document.end(), b.begin() + 16);
  b[24] = littleEndian ? 1 : 2;
  PutLe32(b.data() + 32768 + 128 + 4 * 7, lastPage / 2);
  PutLe32(b.data() + 36864 + 128 + 4 * 990, lastPage);
  if (littleEndian) PutLe32(b.data() + begin - 4, packetBytes);
  else PutBe32(b.data() + begin - 4, packetBytes);
  const std::string head = "<?xpacket begin=";
  std::copy(head.begin(), head.end(), b.begin() + static_cast<std::ptrdiff_t>(begin));
  const std::string tail = endMarker ? "<?xpacket end=\"w\"?>" : "<?xpacket xxx=\"w\"?>";
  std::copy(tail.begin(), tail.end(), b.begin() + static_cast<std::ptrdiff_t>(p - 19));
  return b;
}

TEST(ArchiveFinders, XmpDocumentEndsAtItsPacketRoundedToPages) {
  // S = 12 x 4,096; the packet begins in S's third page and ends at P.
  auto length = [](uint64_t p) { return (p / 512 * 512 + 4095) / 4096 * 4096; };
  const uint64_t p = 12 * 4096 + 2 * 4096 + 36 + 5000;
  EXPECT_EQ(Find(kXmp, XmpDocument(11, 2, 5000, true)), Accepted(length(p)));
  EXPECT_EQ(Find(kXmp, XmpDocument(11, 2, 5000, false)), Accepted(length(p))) << "big-endian packet length";
  // A packet whose end lies far past the window of 256,000 bytes read at S.
  const uint64_t far = 12 * 4096 + 36 + 400000;
  EXPECT_EQ(Find(kXmp, XmpDocument(11, 0, 400000, true)), Accepted(length(far)));
  EXPECT_EQ(Find(kXmp, XmpDocument(11, 2, 5000, true, false)), kRefused) << "no end marker";
  // A page map naming page 2^32 - 1: S lies far past the medium.
  Bytes wild = XmpDocument(11, 2, 5000, true);
  PutLe32(wild.data() + 32768 + 128, 0xFFFFFFFF);
  EXPECT_EQ(Find(kXmp, wild), kRefused);
}

// --- HTML ------------------------------------------------------------------------------------------

TEST(ArchiveFinders, HtmlEndsAfterItsClosingTagAndLineEnd) {
  const std::string body = "<head><title>.hidden</title></head><body>text</body></html>";
  const std::string doctype = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">";
  struct Row {
    std::string page;
    std::string after;  // bytes after the page
    std::string name;
  } rows[] = {
      {doctype + body + "\r\n", "<html>", "-hidden"},
      {"<!doctype html>" + body + "\n", "\n", "-hidden"},   // one line end is the page's
      {"<!DOCTYPE html>\n" + body, "<p>", "-hidden"},        // as HTML5 writers put it
      {"<HTML><TITLE>Upper</TITLE></HTML>\r", "x", "Upper"},
      {"<html><title>" + std::string(64, 'x') + "</title></html>", "..", ""},  // a title too long
  };
  for (const Row& r : rows) {
    Bytes page(r.page.begin(), r.page.end());
    Append(page, r.after);
    EXPECT_EQ(Find(kHtml, Then(page)), Accepted(r.page.size(), r.name)) << r.page;
  }
  for (const std::string& page : {"<!DOCTYPE HTMLX>" + body, "<!DOCTYPE svg>" + body})
    EXPECT_EQ(Find(kHtml, Then(Bytes(page.begin(), page.end()))), kRefused) << page;
  // No closing tag within the window of 2,097,152 bytes.
  const std::string open = "<html><title>Open</title>";
  Bytes endless(open.begin(), open.end());
  endless.resize(3 * kMiB, 'a');
  EXPECT_EQ(Find(kHtml, endless), Accepted(2097145, "Open"));
}

// --- Sun audio ------------------------------------------------------------------------------------

TEST(AudioVideoFinders, SunAudioIsItsHeaderAndData) {
  Bytes au = {'.', 's', 'n', 'd'};
  AppendBe32(au, 32);
  AppendBe32(au, 8000);
  EXPECT_EQ(Find(kAu, Then(au)), Accepted(8032));
  // A data size of all ones is "unknown": the growth rule sizes the find.
  PutBe32(au.data() + 8, 0xFFFFFFFF);
  EXPECT_EQ(Find(kAu, Then(au)).result, FINDER_NOT_HANDLED);
}

// --- WAV --------------------------------------------------------------------------------------------

Bytes Chunk(const std::string& id, const Bytes& data) {
  Bytes b(id.begin(), id.end());
  AppendLe32(b, static_cast<uint32_t>(data.size()));
  Append(b, data);
  if (data.size() & 1) b.push_back(0);
  return b;
}
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end() + 1); }  // with its zero
Bytes List(const std::string& type, const std::vector<Bytes>& chunks) {
  Bytes data(type.begin(), type.end());
  for (const Bytes& c : chunks) Append(data, c);
  return Chunk("LIST", data);
}

// A RIFF form of `type` with its chunks; the RIFF size as given, or the true one.
Bytes Riff(const std::string& type, const std::vector<Bytes>& chunks, int64_t riffSize = -1) {
  Bytes data(type.begin(), type.end());
  for (const Bytes& c : chunks) Append(data, c);
  Bytes b = {'R', 'I', 'F', 'F'};
  AppendLe32(b, riffSize < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(riffSize));
  Append(b, data);
  return b;
}

TEST(AudioVideoFinders, WavIsItsRiffSizeAndNamedByItsInfoList) {
  const Bytes fmt = Chunk("fmt ", Bytes(16, 1));
  const Bytes data = Chunk("data", Bytes(1000, 0x40));
  struct Row {
    const char* what;
    Bytes wav;
    Answer want;  // a length of 0: the whole form
  } rows[] = {
      {"RIFF size 36", Riff("WAVE", {fmt}, 36), Accepted(44)},
      {"odd RIFF size: the pad byte", Riff("WAVE", {fmt}, 37), Accepted(46)},
      {"artist and product",
       Riff("WAVE", {fmt, data, List("INFO", {Chunk("IART", Text("Ann")), Chunk("IPRD", Text("Album"))})}),
       Accepted(0, "Album")},
      {"artist alone", Riff("WAVE", {fmt, data, List("INFO", {Chunk("IART", Text("Ann")), Chunk("ICMT", Text("c"))})}),
       Accepted(0, "Ann")},
      {"another list first, then the title",
       Riff("WAVE", {fmt, List("adtl", {Chunk("labl", Bytes(6, 1))}), List("INFO", {Chunk("INAM", Text("Song"))})}),
       Accepted(0, "Song")},
      {"another chunk ends the walk",
       Riff("WAVE", {fmt, Chunk("fact", Bytes(4, 0)), List("INFO", {Chunk("INAM", Text("x"))})}), Accepted(0)},
      {"no fmt chunk", Riff("WAVE", {data}), kRefused},
  };
  for (Row r : rows) {
    if (r.want.result == FINDER_ACCEPTED && r.want.length == 0) r.want.length = r.wav.size();
    EXPECT_EQ(Find(kWav, Then(r.wav)), r.want) << r.what;
  }
  // A name text that claims more than its list holds is cut at 256 bytes.
  Bytes wide = Riff("WAVE", {fmt, List("INFO", {Chunk("INAM", Bytes(600, 'n'))})});
  EXPECT_EQ(Find(kWav, Then(wide)).name, std::string(256, 'n'));
}

// --- MIDI ------------------------------------------------------------------------------------------

Bytes Track(const Bytes& events) {
  Bytes b = {'M', 'T', 'r', 'k'};
  AppendBe32(b, static_cast<uint32_t>(events.size()));
  Append(b, events);
  return b;
}
Bytes NamedTrack(const std::string& name) {
  Bytes events = {0x00, 0xFF, 0x03, static_cast<uint8_t>(name.size())};
  Append(events, name);
  Append(events, {0x00, 0xFF, 0x2F, 0x00});
  return Track(events);
}

TEST(AudioVideoFinders, MidiWalksItsTracksAndSkipsThem) {
  Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
  Bytes named = header;
  Append(named, NamedTrack("Tempo"));
  Append(named, Track({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}));
  Append(named, NamedTrack("Piano"));
  EXPECT_EQ(Find(kMidi, Then(named)), Accepted(named.size(), "Piano", 1)) << "the later name";
  Bytes empty = header;
  Append(empty, NamedTrack("One"));
  const size_t one = empty.size();
  Append(empty, Track({}));
  Append(empty, NamedTrack("Two"));
  EXPECT_EQ(Find(kMidi, Then(empty)), Accepted(one, "One", 1)) << "a track of length 0 ends the walk";
  EXPECT_EQ(Find(kMidi, Then(header)), kRefused) << "no track";
  Bytes far = header;
  PutBe32(far.data() + 4, 0xFFFFFFF0);
  Append(far, NamedTrack("x"));
  EXPECT_EQ(Find(kMidi, Then(far)), kRefused) << "a header length past the medium";
}

// --- ASF ---------------------------------------------------------------------------------------------

const Bytes kAsfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Bytes kCodecList = {0x40, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11,
                          0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const Bytes kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

Bytes AsfObject(const Bytes& id, const Bytes& fields) {
  Bytes b = id;
  AppendLe32(b, static_cast<uint32_t>(24 + fields.size()));
  AppendLe32(b, 0);
  Append(b, fields);
  return b;
}
Bytes FileProperties(uint32_t fileSize) {
  Bytes f(16, 0);  // file id
  AppendLe32(f, fileSize);
  AppendLe32(f, 0);
  f.resize(80, 0);
  return AsfObject(kFileProperties, f);
}
Bytes CodecList(uint32_t codecs) {
  Bytes f(16, 0);  // reserved
  AppendLe32(f, codecs);
  return AsfObject(kCodecList, f);
}
Bytes ContentDescription(const std::u16string& title, uint16_t claimed = 0) {
  Bytes f;
  AppendLe16(f, claimed ? claimed : static_cast<uint32_t>(title.size() * 2));
  Append(f, {0, 0, 0, 0, 0, 0, 0, 0});
  for (char16_t c : title) AppendLe16(f, c);
  return AsfObject(kContentDescription, f);
}
Bytes Asf(const std::vector<Bytes>& objects) {
  Bytes b = kAsfHeader;
  Append(b, Bytes(14, 0));  // size, object count, reserved
  for (const Bytes& o : objects) Append(b, o);
  PutLe32(b.data() + 16, static_cast<uint32_t>(b.size()));
  return b;
}

TEST(AudioVideoFinders, AsfTellsOneCodecFromSeveral) {
  const Bytes one = Asf({FileProperties(90000), CodecList(1), ContentDescription(u"Song")});
  const Bytes two = Asf({FileProperties(90000), CodecList(2), ContentDescription(u"Film")});
  EXPECT_EQ(Find(kWma, Then(one)), Accepted(90000, "Song"));
  EXPECT_EQ(Find(kWmv, Then(one)), kRefused);
  EXPECT_EQ(Find(kWmv, Then(two)), Accepted(90000, "Film"));
  EXPECT_EQ(Find(kWma, Then(two)), kRefused);
  EXPECT_EQ(Find(kWma, Then(Asf({CodecList(1)}))), kRefused) << "no file properties";
  // The content description before the codec list (as ffmpeg writes them): the list decides.
  const Bytes late = Asf({FileProperties(90000), ContentDescription(u"Film"), CodecList(2)});
  EXPECT_EQ(Find(kWma, Then(late)), kRefused);
  EXPECT_EQ(Find(kWmv, Then(late)), Accepted(90000, "Film"));
  // The objects of the file after a short one are not this one's.
  Bytes next = Asf({FileProperties(90000), CodecList(1)});
  Append(next, two);
  EXPECT_EQ(Find(kWma, Then(next)), Accepted(90000));
  EXPECT_EQ(Find(kWmv, Then(next)), kRefused);
  // A title length that runs past the window: the name ends with the window.
  Bytes edge = Asf({FileProperties(90000), CodecList(1)});
  edge.resize(262144 - 34 - 8, 0);
  Append(edge, ContentDescription(u"abcd", 0xFFFE));
  PutLe32(edge.data() + 16, 262144 + 100);
  edge.resize(262144 + kSector, 'z');
  EXPECT_EQ(Find(kWma, edge), Accepted(90000, "abcd")) << "cut at the window";
}

// --- MP3 -----------------------------------------------------------------------------------------------

// MPEG-1 Layer III frames of 128 kbit/s at 44,100 Hz, stereo: 417 bytes each.
constexpr size_t kFrame = 417;
Bytes Frames(size_t count) {
  Bytes b;
  for (size_t i = 0; i < count; ++i) {
    Append(b, {0xFF, 0xFB, 0x90, 0x00});
    b.resize(b.size() + kFrame - 4, 0x11);
  }
  return b;
}
Bytes Id3v2(size_t zerosAfter) {
  Bytes b = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  b.resize(b.size() + 20 + zerosAfter, 0);
  return b;
}

TEST(AudioVideoFinders, Mp3WalksFramesGapsAndTags) {
  const Bytes frames = Frames(1300);  // 542,100 bytes
  Bytes tagged = Id3v2(1000);
  Append(tagged, frames);
  Bytes apart = Id3v2(2000);
  Append(apart, frames);
  Bytes v1 = frames;
  Append(v1, {'T', 'A', 'G'});
  Append(v1, std::string(40, 't'));  // a title without its zero: 30 bytes are the title
  v1.resize(frames.size() + 128, 0);
  Bytes ape = frames;
  Bytes item;
  AppendLe32(item, 5);
  AppendLe32(item, 0);
  Append(item, std::string("Title") + '\0' + "Words");
  Append(ape, std::string("APETAGEX"));
  Append(ape, Bytes(24, 0));
  Append(ape, item);
  ape.resize(frames.size() + 486, 0);
  // After the stream, bytes that look like an MPEG-2 frame header.
  Bytes unlike = Id3v2(0);
  Append(unlike, frames);
  Append(unlike, {0xFF, 0xF3, 0x90, 0x00});
  unlike.resize(unlike.size() + 600, 0x33);

  struct Row {
    const char* what;
    Bytes bytes;
    Answer want;
  } rows[] = {
      {"frames", frames, Accepted(frames.size(), {}, 1)},
      {"an ID3v2 tag and 1,000 zeros before the first frame", tagged, Accepted(tagged.size(), {}, 1)},
      {"2,000 zeros end the walk", apart, kRefused},
      {"an ID3v1 tag", v1, Accepted(v1.size(), std::string(30, 't'), 1)},
      {"an APE tag", ape, Accepted(ape.size(), "Words", 1)},
      {"a header unlike the stream's is not the stream's", unlike, Accepted(30 + frames.size(), {}, 1)},
      {"500,000 bytes are too short", Frames(500000 / kFrame), kRefused},
      {"not a frame", Then({0xFF, 0xFB, 0xF0, 0x00}), kRefused},
  };
  for (const Row& r : rows) EXPECT_EQ(Find(kMp3, r.bytes), r.want) << r.what;

  // A Xing header counts the stream's bytes; its byte count follows the frame count only when
  // the frames flag is set.
  for (const uint32_t flags : {2u, 3u, 15u}) {
    Bytes xing = Frames(10);
    const std::string name = "Xing";
    std::copy(name.begin(), name.end(), xing.begin() + 36);
    PutBe32(xing.data() + 40, flags);
    PutBe32(xing.data() + ((flags & 1) ? 48 : 44), 600000);
    PutBe32(xing.data() + ((flags & 1) ? 44 : 48), 77);  // the frame count, or whatever follows
    xing.resize(700000, 0);
    EXPECT_EQ(Find(kMp3, xing), Accepted(600000)) << "flags " << flags;
  }
}

// --- QuickTime and MP4 -----------------------------------------------------------------------------

Bytes Atom(const std::string& type, const Bytes& data) {
  Bytes b;
  AppendBe32(b, static_cast<uint32_t>(8 + data.size()));
  Append(b, type);
  Append(b, data);
  return b;
}
Bytes Ftyp(const std::string& brand) {
  Bytes data(brand.begin(), brand.end());
  AppendBe32(data, 0);
  Append(data, brand);
  return Atom("ftyp", data);
}
Bytes Titled(const std::string& title) {
  Bytes text;
  AppendLe16(text, 0);
  Append(text, {0, 0});
  Append(text, title);
  return Atom("udta", Atom("\xA9nam", text));
}
Bytes Movie(const std::vector<Bytes>& atoms) {
  Bytes b;
  for (const Bytes& a : atoms) Append(b, a);
  return b;
}

TEST(AudioVideoFinders, QuickTimeAndMp4WalkTheirAtoms) {
  const Bytes moov = Atom("moov", Movie({Atom("mvhd", Bytes(100, 0)), Atom("trak", Bytes(50, 0)), Titled("Clip")}));
  const Bytes mdat = Atom("mdat", Bytes(3000, 0x22));
  const Bytes mov = Movie({Ftyp("qt  "), Atom("wide", {}), mdat, moov});
  const Bytes mp4 = Movie({Ftyp("isom"), Atom("free", {}), mdat, moov});
  // A 64-bit size: size 1, then the size after the type.
  Bytes large = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
  Append(large, {0, 0, 0, 0, 0, 0, 0x0B, 0xB8});
  large.resize(3000, 0x22);
  // Hostile sizes inside "moov": a child of 4 bytes, a title atom shorter than its text's offset.
  const Bytes shortChild = Atom("moov", Movie({Atom("mvhd", Bytes(100, 0)), {0, 0, 0, 4, 't', 'r', 'a', 'k'}}));
  const Bytes shortTitle = Atom("moov", Atom("udta", Atom("\xA9nam", {})));
  struct Row {
    const char* what;
    uint16_t id;
    Bytes bytes;
    Answer want;
  } rows[] = {
      {"a movie", kQuickTime, mov, Accepted(mov.size(), "Clip", 1)},
      {"an MP4 is not a QuickTime movie", kQuickTime, mp4, kRefused},
      {"an MP4", kMp4, mp4, Accepted(mp4.size(), "Clip", 1)},
      {"a movie is not an MP4", kMp4, mov, kRefused},
      {"without ftyp", 154, Movie({moov, mdat}), Accepted(moov.size() + mdat.size(), "Clip", 1)},
      {"a 64-bit size", kQuickTime, Movie({Ftyp("qt  "), large, moov}), Accepted(20 + 3000 + moov.size(), "Clip", 1)},
      {"no mdat", kQuickTime, Movie({Ftyp("qt  "), moov}), kRefused},
      {"a size of 0 ends the walk", kQuickTime, Movie({Ftyp("qt  "), moov, Bytes(8, 0), mdat}), kRefused},
      {"a child of 4 bytes", kQuickTime, Movie({Ftyp("qt  "), shortChild, mdat}),
       Accepted(20 + shortChild.size() + mdat.size(), {}, 1)},
      {"a title atom of 8 bytes", kQuickTime, Movie({Ftyp("qt  "), shortTitle, mdat}),
       Accepted(20 + shortTitle.size() + mdat.size(), {}, 1)},
  };
  for (const Row& r : rows) EXPECT_EQ(Find(r.id, Then(r.bytes)), r.want) << r.what;
}

// --- AVI -------------------------------------------------------------------------------------------------

TEST(AudioVideoFinders, AviEndsAtItsFirstOtherChunk) {
  const Bytes avi = Riff("AVI ", {List("hdrl", {Chunk("avih", Bytes(56, 0))}), Chunk("JUNK", Bytes(3, 0)),
                                  List("movi", {Chunk("00dc", Bytes(999, 1))}), Chunk("idx1", Bytes(16, 0))});
  EXPECT_EQ(Find(kAvi, Then(avi)), Accepted(avi.size())) << "ends right after idx1";
  EXPECT_EQ(Find(kAvi, Then(Riff("AVI ", {Chunk("movi", Bytes(8, 0))}))), kRefused) << "no chunk passed";
  EXPECT_EQ(Find(kAvi, Then(avi), 0, true), kRefused) << "a stop ends the walk";
}

// --- real files ------------------------------------------------------------------------------------------

// The samples of this family: the file, the finder of its definition, what it is filed as, the
// name its finder gives it.
struct RealFile {
  fixture::SampleFile sample;
  uint16_t finder;
  std::string type;
  std::string name;
};

std::vector<RealFile> RealFiles() {
  const std::map<std::string, std::tuple<uint16_t, std::string>> finderOf = {
      {"ZIP Archive", {kZip, "zip"}},       {"HTML Document (DOCTYPE)", {139, "html"}},
      {"HTML Document (html)", {141, "html"}}, {"WAV Audio", {kWav, "wav"}},
      {"Sun Audio", {kAu, "au"}},           {"MIDI Audio", {kMidi, "mid"}},
      {"Windows Media Audio", {kWma, "wma"}}, {"Windows Media Video", {kWmv, "wmv"}},
      {"MP3 Audio", {174, "mp3"}},          {"MP3 Audio (ID3 tag)", {73, "mp3"}},
      {"QuickTime Movie (ftyp)", {kQuickTime, "mov"}}, {"MPEG-4 Video", {kMp4, "mp4"}},
      {"AVI Video", {kAvi, "avi"}},
  };
  const std::map<std::string, std::string> names = {
      {"s.mov", "Clip"}, {"s.wmv", "Film"}, {"t.mp3", "Sample"}, {"s.html", "A page"}};
  std::vector<RealFile> files;
  for (const auto* family : {&fixture::AudioVideoSamples(), &fixture::ArchiveSamples(),
                             &fixture::AudioVideoVariantSamples(), &fixture::ArchiveVariantSamples()})
    for (const fixture::SampleFile& s : *family)
      if (const auto it = finderOf.find(s.definition); it != finderOf.end()) {
        const auto name = names.find(s.file);
        files.push_back({s, std::get<0>(it->second), std::get<1>(it->second),
                         name == names.end() ? std::string() : name->second});
      }
  return files;
}

// What a real file's finder answers: its exact length, or for a ZIP whose sizes follow its data
// the largest size, and refusal for an archive of Word, Excel or PowerPoint members.
Answer Expected(const RealFile& f, uint64_t size, uint64_t maxSize) {
  const std::string file = f.sample.file;
  if (file == "d.zip") return Accepted(maxSize);
  const int skip = f.type == "mid" || f.type == "mov" || f.type == "mp4" || file == "s.mp3" || file == "i.mp3" ||
                   file == "t.mp3" || file == "p.mp3";
  return Accepted(size, f.name, skip);
}

TEST(AvArchiveRecall, EachRealFileIsSizedExactlyByItsFinder) {
  std::map<std::string, const RealFile*> byFile;
  std::vector<fixture::SampleFile> samples;
  const std::vector<RealFile> real = RealFiles();
  for (const RealFile& f : real) {
    samples.push_back(f.sample);
    byFile[f.sample.file] = &f;
  }
  const int made = fixture::ForEachMadeSample("av-archive-real", samples, [&](const fixture::SampleFile& s, const Bytes& bytes) {
    const RealFile& f = *byFile.at(s.file);
    EXPECT_EQ(Find(f.finder, Then(bytes), 50 * kMiB), Expected(f, bytes.size(), 50 * kMiB))
        << s.file << " (" << s.definition << ")";
  });
  if (made == 0) GTEST_SKIP() << "no sample could be made here";
}

TEST(AvArchiveRecall, RealFilesSweptThroughADriveAreFiledUnderTheirOwnTypeAtTheirLength) {
  const std::vector<RealFile> real = RealFiles();
  std::vector<fixture::SampleFile> samples;
  std::map<std::string, const RealFile*> byFile;
  for (const RealFile& f : real) {
    samples.push_back(f.sample);
    byFile[f.sample.file] = &f;
  }
  const fixture::SweptRecall swept = fixture::SweepRecallImage("av-archive-recall", samples, 24);
  const fixture::RecallImage& image = swept.image;
  if (image.files.empty()) GTEST_SKIP() << "no sample could be made here";
  const std::map<uint64_t, fixture::SweptFind>& found = swept.found;

  std::map<std::string, int> exact;
  for (const fixture::RecallFile& file : image.files) {
    const RealFile& f = *byFile.at(file.sample);
    const uint64_t lba = file.offset / kSector;
    const auto at = found.find(lba);
    if (at == found.end()) {
      ADD_FAILURE() << file.sample << " at sector " << lba << " was not found";
      continue;
    }
    // The ZIP's largest size, cut where the medium ends.
    const uint64_t rest = image.sectors * kSector - file.offset;
    const Answer want = Expected(f, file.size, std::min<uint64_t>(50 * kMiB, rest));
    EXPECT_EQ(at->second.type, f.type) << file.sample;
    EXPECT_EQ(at->second.size, want.length) << file.sample << " (" << f.type << ")";
    const std::string name = (f.name.empty() ? std::to_string(lba) : f.name) + "." + f.type;
    EXPECT_EQ(at->second.name, name) << file.sample;
    if (at->second.type == f.type && at->second.size == want.length) ++exact[f.sample.file];
  }
  for (const auto& [file, count] : exact) std::printf("%-8s %d exact\n", file.c_str(), count);
}

}  // namespace
