// Golden layout tests of the drive, session and track records and of the disc image footer,
// plus the metadata block of a disc image read back from hostile files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "disc/DiscImageFile.h"
#include "disc/DiscRecords.h"
#include "disc/Fragments.h"
#include "disc/ScanSession.h"
#include "fixtures/TestPaths.h"

namespace {

// The sentinel byte at file offset p: never zero, different from its neighbours.
uint8_t Sentinel(size_t p) { return static_cast<uint8_t>((p * 7 + 3) % 251 + 1); }

// Little-endian integer of `width` bytes whose byte j is Sentinel(offset + j).
uint64_t SentinelValue(size_t offset, size_t width) {
  uint64_t v = 0;
  for (size_t j = 0; j < width; ++j) v |= static_cast<uint64_t>(Sentinel(offset + j)) << (8 * j);
  return v;
}

// Fills an in-memory field with the sentinel of its file position. Texts keep their last unit
// NUL (decoding forces it), so a text row expects 0 there.
template <typename T>
void Fill(T& field, size_t offset) {
  if constexpr (std::is_array_v<T>) {
    using E = std::remove_extent_t<T>;
    constexpr size_t n = std::extent_v<T>;
    for (size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<E, char16_t>) {
        if (i + 1 == n) { field[i] = 0; continue; }
      }
      Fill(field[i], offset + i * sizeof(E));
    }
  } else {
    field = static_cast<T>(SentinelValue(offset, sizeof(T)));
  }
}

enum class Kind { Value, Text, Zero };  // Zero: a link or reserved bytes, always 0 in files

template <typename Rec>
struct Row {
  const char* name;
  size_t offset;
  size_t size;        // bytes in the file
  Kind kind;
  size_t textUnits;   // units per text (a text array of texts has several)
  std::function<void(Rec&)> fill;
};

#define VALUE(off, member) \
  Row<R>{#member, off, sizeof(R::member), Kind::Value, 0, [](R& r) { Fill(r.member, off); }}
#define TEXT(off, member, units) \
  Row<R>{#member, off, sizeof(R::member), Kind::Text, units, [](R& r) { Fill(r.member, off); }}
#define ZERO(off, bytes, what) Row<R>{what, off, bytes, Kind::Zero, 0, nullptr}

// Checks a record's codec against its table:
//  1. the rows tile the record exactly (a field left out of the table is caught here);
//  2. a record with the sentinel in every field encodes to the sentinel bytes at every field
//     offset, with links and reserved bytes 0;
//  3. those bytes decode and re-encode byte for byte, also when links and reserved bytes hold
//     garbage;
//  4. a buffer of non-zero bytes decodes to texts that end in NUL and encodes with zero links.
template <typename Rec, typename Enc, typename Dec>
void CheckLayout(const std::vector<Row<Rec>>& rows, size_t size, Enc encode, Dec decode) {
  std::vector<int> owner(size, -1);
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_LE(rows[i].offset + rows[i].size, size) << rows[i].name;
    for (size_t p = rows[i].offset; p < rows[i].offset + rows[i].size; ++p) {
      ASSERT_EQ(owner[p], -1) << rows[i].name << " overlaps " << rows[owner[p]].name;
      owner[p] = static_cast<int>(i);
    }
  }
  for (size_t p = 0; p < size; ++p) ASSERT_NE(owner[p], -1) << "byte " << p << " is in no row";

  // The bytes expected for the sentinel record, and the mask of bytes that must be 0 in a file.
  std::vector<uint8_t> expected(size, 0);
  std::vector<bool> zero(size, false), textEnd(size, false);
  for (const auto& row : rows) {
    for (size_t p = row.offset; p < row.offset + row.size; ++p) {
      if (row.kind == Kind::Zero) zero[p] = true;
      else expected[p] = Sentinel(p);
    }
    if (row.kind == Kind::Text) {
      for (size_t end = row.offset + 2 * row.textUnits; end <= row.offset + row.size;
           end += 2 * row.textUnits) {
        expected[end - 2] = expected[end - 1] = 0;
        textEnd[end - 2] = textEnd[end - 1] = true;
      }
    }
  }

  Rec rec;
  for (const auto& row : rows)
    if (row.fill) row.fill(rec);
  std::vector<uint8_t> out(size, 0xCC);
  encode(rec, out.data());
  for (const auto& row : rows)
    for (size_t p = row.offset; p < row.offset + row.size; ++p)
      ASSERT_EQ(out[p], expected[p]) << row.name << " at byte " << p;

  std::vector<uint8_t> dirty = expected;
  for (size_t p = 0; p < size; ++p)
    if (zero[p]) dirty[p] = 0xEE;
  Rec back;
  decode(dirty.data(), back);
  std::vector<uint8_t> again(size, 0xCC);
  encode(back, again.data());
  EXPECT_EQ(again, expected) << "round trip is not byte-exact";

  std::vector<uint8_t> hostile(size, 0x41);
  Rec h;
  decode(hostile.data(), h);
  std::vector<uint8_t> hostileOut(size, 0xCC);
  encode(h, hostileOut.data());
  for (size_t p = 0; p < size; ++p) {
    const uint8_t want = (zero[p] || textEnd[p]) ? 0 : 0x41;
    ASSERT_EQ(hostileOut[p], want) << rows[owner[p]].name << " at byte " << p;
  }
}

}  // namespace

TEST(DiscRecordsLayout, TrackInfo) {
  using R = TrackInfo;
  std::vector<Row<R>> rows = {
      ZERO(0, 4, "next"),
      VALUE(4, trackNumber),
      VALUE(5, sectorMode),
      VALUE(6, readable),
      VALUE(7, nextWritableValid),
      VALUE(11, lastRecordedValid),
      VALUE(15, length),
      VALUE(19, nextWritable),
      VALUE(23, lastRecorded),
      VALUE(27, startLba),
      VALUE(31, endLba),
  };
  CheckLayout<R>(rows, kTrackInfoSize, EncodeTrackInfo, DecodeTrackInfo);
}

TEST(DiscRecordsLayout, SessionInfo) {
  using R = SessionInfo;
  std::vector<Row<R>> rows = {
      ZERO(0, 4, "next"),
      VALUE(4, sessionNumber),
      VALUE(5, lastTrackState),
      VALUE(6, trackCount),
      VALUE(7, sectorMode),
      VALUE(8, udfAnchorLba),
      VALUE(12, probeBase),
      VALUE(16, length),
      VALUE(20, startLba),
      VALUE(24, endLba),
      VALUE(28, nextWritable),
      VALUE(32, lastRecorded),
      VALUE(36, hfsKind),
      VALUE(37, hfsPartitionSector),
      VALUE(41, hfsCatalogHeaderSector),
      VALUE(45, hfsExtentsHeaderSector),
      VALUE(49, hfsBlockSize),
      VALUE(53, hfsNodeSize),
      VALUE(57, hfsTotalBlocks),
      VALUE(61, hfsPartitionStart),
      VALUE(65, hfsPartitionLength),
      VALUE(69, udfVirtual),
      VALUE(73, udfMetadata),
      VALUE(77, udfVdsLocation),
      VALUE(81, udfPartitionStart),
      VALUE(85, udfFsdLocation),
      VALUE(89, udfRootEntry),
      VALUE(93, udfRootDir),
      VALUE(97, udfVatTable),
      VALUE(101, udfMetadataExtent),
      VALUE(105, udfOlderVds),
      ZERO(365, 780, "reserved 365"),
      TEXT(1145, udfVersion, 6),
      TEXT(1157, udfOlderVersion, 6),
      ZERO(2717, 1560, "reserved 2717"),
      VALUE(4277, isoRootLba),
      VALUE(4281, jolietRootLba),
      VALUE(4285, isoPathTableLba),
      VALUE(4289, jolietPathTableLba),
      VALUE(4293, hasIso9660),
      VALUE(4297, hasUdf),
      VALUE(4301, hasHfs),
      VALUE(4305, beaLba),
      VALUE(4309, nsrLba),
      VALUE(4313, teaLba),
      VALUE(4317, nsrVersion),
      VALUE(4318, pvdCount),
      VALUE(4322, svdCount),
      VALUE(4326, hasBootRecord),
      VALUE(4330, hasTerminator),
      VALUE(4334, pvdLbas),
      VALUE(4366, svdLbas),
      VALUE(4398, bootRecordLba),
      VALUE(4402, terminatorLba),
      VALUE(4406, pvdRootLba),
      VALUE(4410, svdRootLba),
      TEXT(4414, fileSystemName, 64),
      TEXT(4542, volumeLabel, 64),
      ZERO(4670, 4, "tracks"),
      VALUE(4674, firstAudioTrack),
      VALUE(4675, lastAudioTrack),
  };
  CheckLayout<R>(rows, kSessionInfoSize, EncodeSessionInfo, DecodeSessionInfo);
}

TEST(DiscRecordsLayout, DriveInfo) {
  using R = DriveInfo;
  std::vector<Row<R>> rows = {
      ZERO(0, 4, "next"),
      VALUE(4, driveIndex),
      VALUE(5, trackCount),
      VALUE(6, sessionCount),
      VALUE(7, lastSessionState),
      VALUE(8, discStatus),
      ZERO(9, 2, "reserved 9"),
      VALUE(11, diskType),
      VALUE(12, mediaClass),
      VALUE(13, erasable),
      VALUE(17, elTorito),
      VALUE(21, sizeKnown),
      VALUE(25, notIdentified),
      TEXT(29, deviceType, 64),
      TEXT(157, modeName, 64),
      TEXT(285, vendor, 64),
      TEXT(413, product, 64),
      TEXT(541, revision, 64),
      TEXT(669, mediaName, 64),
      TEXT(797, formatName, 64),
      TEXT(925, imagePath, 260),
      VALUE(1445, driveLetter),
      TEXT(1447, busType, 64),
      VALUE(1575, sizeBytes),
      VALUE(1583, sizeSectors),
      VALUE(1591, canRead),
      VALUE(1651, canWrite),
      ZERO(1711, 4, "trackNodes"),
      ZERO(1715, 4, "sessionNodes"),
      ZERO(1719, 4, "sessions"),
      TEXT(1723, volumeName, 261),
      TEXT(2245, fileSystemName, 261),
      VALUE(2767, volumeSerial),
      ZERO(2771, 4, "reserved 2771"),
      VALUE(2775, stateTableMarked),
      VALUE(2779, stateTableUnplaced),
      VALUE(2783, stateTableLba),
      VALUE(2787, stateTableValue),
  };
  CheckLayout<R>(rows, kDriveInfoSize, EncodeDriveInfo, DecodeDriveInfo);
}

TEST(DiscRecordsLayout, DiscImageFooter) {
  using R = DiscImageFooter;
  std::vector<Row<R>> rows = {
      TEXT(0, dateText, 32),
      TEXT(64, path, 260),
      VALUE(584, fileKind),
      VALUE(585, aborted),
      VALUE(589, metadataLength),
      ZERO(593, 431, "zero tail"),
  };
  CheckLayout<R>(rows, kDiscImageFooterSize, EncodeDiscImageFooter, DecodeDiscImageFooter);
}

TEST(DiscRecords, DecodeDropsInMemoryLists) {
  DriveInfo drive;
  drive.sessionList.emplace_back().trackList.emplace_back();
  std::vector<uint8_t> raw(kDriveInfoSize, 0xFF);
  DecodeDriveInfo(raw.data(), drive);
  EXPECT_TRUE(drive.sessionList.empty());

  SessionInfo session;
  session.trackList.emplace_back();
  std::vector<uint8_t> rawSession(kSessionInfoSize, 0xFF);
  DecodeSessionInfo(rawSession.data(), session);
  EXPECT_TRUE(session.trackList.empty());
}

TEST(DiscRecords, ValueSetsAndTexts) {
  EXPECT_STREQ(DiscStatusText(0), "Empty");
  EXPECT_STREQ(DiscStatusText(1), "Open");
  EXPECT_STREQ(DiscStatusText(2), "Finalised");
  EXPECT_STREQ(DiscStatusText(3), "Other");
  EXPECT_STREQ(DiscStatusText(200), "Other");

  DriveInfo d;
  SetText(d.vendor, std::string(100, 'V'));  // longer than the field: cut to 63 units + NUL
  EXPECT_EQ(GetText(d.vendor).size(), 63u);
  EXPECT_EQ(d.vendor[63], 0);
  SetText(d.vendor, "Ab");                    // a shorter text leaves no stale units behind
  EXPECT_EQ(GetTextUtf8(d.vendor), "Ab");
  EXPECT_EQ(d.vendor[5], 0);

  // UTF-8 <-> UTF-16, including a pair and invalid bytes.
  EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("\xFF" "b\xE2\x82"), u"\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(DiscRecords, DriveListClear) {
  DriveList list;
  InitDriveList(list);
  list.osShortName = "Linux";
  DriveInfo& drive = list.drives.emplace_back();
  list.selectedDrive = &drive;
  list.currentSession = &drive.sessionList.emplace_back();
  for (int i = 0; i < 100; ++i) drive.sessionList.emplace_back();  // deque: the pointer holds
  EXPECT_EQ(list.currentSession, &drive.sessionList.front());

  ClearDriveList(list);
  EXPECT_TRUE(list.drives.empty());
  EXPECT_EQ(list.selectedDrive, nullptr);
  EXPECT_EQ(list.currentSession, nullptr);

  auto owned = std::make_unique<DriveList>();
  owned->drives.emplace_back();
  DeleteDriveList(owned);
  EXPECT_EQ(owned, nullptr);
}

namespace {

// A fragment list of `start` whose pieces are {sector, length} runs.
FragmentList Fragments(uint64_t start, std::initializer_list<std::pair<uint64_t, uint64_t>> runs) {
  FragmentList list;
  list.startLba = start;
  for (auto [sector, length] : runs) list.Add(FragmentPiece{sector, 0, length});
  return list;
}

}  // namespace

TEST(DiscRecords, FragmentListsByIdAndByStartAndClear) {
  FragmentLists lists;
  FragmentList first = Fragments(500, {{500, 4}, {900, 6}});
  first.id = 42;  // the id a list carries is replaced by the next one
  EXPECT_EQ(lists.Add(first), 1u);
  EXPECT_EQ(lists.Add(Fragments(700, {{700, 7}})), 2u);
  EXPECT_EQ(lists.Add(Fragments(500, {{1200, 3}})), 3u);
  EXPECT_EQ(lists.Count(), 3u);

  // An entry without the id of a list finds every list of its start sector.
  auto found = lists.ForEntry(0, 500);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->totalLength, 10u);  // in the order added
  EXPECT_EQ(found[0]->pieces.size(), 2u);
  EXPECT_EQ(found[0]->id, 1u);
  EXPECT_EQ(found[1]->pieces[0].sector, 1200u);
  EXPECT_TRUE(lists.ForEntry(0, 501).empty());
  // So does one whose value names a list of another start.
  EXPECT_EQ(lists.ForEntry(2, 500).size(), 2u);

  // An entry with the id of its list gets that list alone.
  found = lists.ForEntry(3, 500);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], lists.Find(3));
  EXPECT_EQ(found[0]->pieces[0].sector, 1200u);
  ASSERT_NE(lists.Find(2), nullptr);
  EXPECT_EQ(lists.Find(2)->startLba, 700u);
  EXPECT_EQ(lists.Find(0), nullptr);
  EXPECT_EQ(lists.Find(4), nullptr);

  lists.Clear();
  EXPECT_EQ(lists.Count(), 0u);
  EXPECT_TRUE(lists.ForEntry(0, 500).empty());
  EXPECT_TRUE(lists.ForEntry(1, 500).empty());
  EXPECT_EQ(lists.Find(1), nullptr);
  EXPECT_EQ(lists.Add(Fragments(500, {{500, 1}})), 1u);  // ids start at 1 again
}

// The fragment lists describe files of the medium the drive list holds: a new drive list
// drops them, as clearing the list did when they lived in it.
TEST(DiscRecords, NewDriveListDropsTheFragmentLists) {
  ScanSession session;
  session.m_pDriveList = std::make_unique<DriveList>();
  session.m_pDriveList->drives.emplace_back();
  session.fragments.Add(Fragments(500, {{500, 4}}));
  session.SetDriveList(std::make_unique<DriveList>());
  EXPECT_EQ(session.fragments.Count(), 0u);
  EXPECT_TRUE(session.fragments.ForEntry(0, 500).empty());
}

// --- Metadata block and footer of a disc image -------------------------------------------------

namespace {

DriveInfo SampleDrive(DiskType type, int sessions, int tracksPerSession) {
  DriveInfo d;
  d.diskType = type;
  d.mediaClass = MEDIA_CD;
  d.sessionCount = static_cast<uint8_t>(sessions);
  d.sizeSectors = 1234;
  SetText(d.imagePath, "/images/disc.img");
  uint8_t number = 1;
  for (int s = 0; s < sessions; ++s) {
    SessionInfo& session = d.sessionList.emplace_back();
    session.sessionNumber = static_cast<uint8_t>(s + 1);
    session.trackCount = static_cast<uint8_t>(tracksPerSession);
    SetText(session.volumeLabel, "VOL" + std::to_string(s + 1));
    for (int t = 0; t < tracksPerSession; ++t) {
      TrackInfo& track = session.trackList.emplace_back();
      track.trackNumber = number++;
      track.startLba = 1000u * track.trackNumber;
      track.length = 300;
      track.endLba = track.startLba + track.length;
    }
  }
  d.trackCount = static_cast<uint8_t>(number - 1);
  return d;
}

std::vector<uint8_t> Encode(const DriveInfo& d, MetadataLayout layout = MetadataLayout::DiscImage,
                            const TrackNameSource& names = {}) {
  return EncodeImageMetadata(d, layout, names);
}

}  // namespace

TEST(DiscImageFile, MetadataBlockLayoutAndRoundTrip) {
  struct Case {
    const char* what;
    DiskType type;
    MetadataLayout layout;
    size_t expectedSize;
  };
  const size_t records = kDriveInfoSize + 2 * kSessionInfoSize + 3 * kTrackInfoSize;
  const Case cases[] = {
      {"data disc image", DISK_DATA, MetadataLayout::DiscImage, records},
      {"audio disc image: a name after each track", DISK_AUDIO, MetadataLayout::DiscImage,
       records + 3 * 260},
      {"audio disc, scan information: no names", DISK_AUDIO, MetadataLayout::ScanInfo, records},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriveInfo d = SampleDrive(c.type, 2, 0);
    d.sessionList[0].trackCount = 2;
    d.sessionList[0].trackList.resize(2);
    d.sessionList[0].trackList[0].trackNumber = 1;
    d.sessionList[0].trackList[1].trackNumber = 2;
    d.sessionList[1].trackCount = 1;
    d.sessionList[1].trackList.resize(1);
    d.sessionList[1].trackList[0].trackNumber = 3;
    auto block = Encode(d, c.layout, [](const SessionInfo&, const TrackInfo& t) {
      return t.trackNumber == 2 ? std::u16string(u"Second") : std::u16string();
    });
    ASSERT_EQ(block.size(), c.expectedSize);

    // Record boundaries: the first session right after the drive, its tracks right after it.
    const bool named = c.expectedSize != records;
    const size_t trackBytes = kTrackInfoSize + (named ? 260 : 0);
    const size_t s1 = kDriveInfoSize, t1 = s1 + kSessionInfoSize, s2 = t1 + 2 * trackBytes;
    EXPECT_EQ(block[s1 + 4], 1);  // sessionNumber
    EXPECT_EQ(block[t1 + 4], 1);  // trackNumber
    EXPECT_EQ(block[t1 + trackBytes + 4], 2);
    EXPECT_EQ(block[s2 + 4], 2);
    EXPECT_EQ(block[s2 + kSessionInfoSize + 4], 3);
    if (named) {
      // "Track 1" by default, the given name otherwise; UTF-16LE, NUL-filled.
      const uint8_t* name1 = block.data() + t1 + kTrackInfoSize;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(name1), 4), std::string("T\0r\0", 4));
      EXPECT_EQ(name1[14], 0);
      EXPECT_EQ(name1[259], 0);
    }

    DriveInfo back;
    std::vector<DiscImageTrackName> names;
    size_t used = 0;
    ASSERT_TRUE(DecodeImageMetadata(block.data(), block.size(), c.layout, back, &names, &used));
    EXPECT_EQ(used, block.size());
    ASSERT_EQ(back.sessionList.size(), 2u);
    ASSERT_EQ(back.sessionList[0].trackList.size(), 2u);
    ASSERT_EQ(back.sessionList[1].trackList.size(), 1u);
    EXPECT_EQ(back.sessionList[1].trackList[0].trackNumber, 3);
    EXPECT_EQ(GetTextUtf8(back.imagePath), "/images/disc.img");
    if (named) {
      ASSERT_EQ(names.size(), 3u);
      EXPECT_EQ(names[0].name, u"Track 1");
      EXPECT_EQ(names[1].name, u"Second");
      EXPECT_EQ(names[2].trackNumber, 3);
    } else {
      EXPECT_TRUE(names.empty());
    }
    EXPECT_EQ(Encode(back, c.layout, [&](const SessionInfo&, const TrackInfo& t) {
                for (auto& n : names)
                  if (n.trackNumber == t.trackNumber) return n.name;
                return std::u16string();
              }),
              block);
  }
}

TEST(DiscImageFile, CountsBeyondTheListsAreWrittenAsHeld) {
  // A drive that claims more sessions and tracks than it holds still writes a block that reads
  // back: the counts written are those of the records written.
  DriveInfo d = SampleDrive(DISK_DATA, 1, 2);
  d.sessionCount = 5;
  d.sessionList[0].trackCount = 9;
  auto block = Encode(d);
  EXPECT_EQ(block.size(), kDriveInfoSize + kSessionInfoSize + 2 * kTrackInfoSize);
  DriveInfo back;
  ASSERT_TRUE(DecodeImageMetadata(block.data(), block.size(), MetadataLayout::DiscImage, back,
                                  nullptr));
  EXPECT_EQ(back.sessionCount, 1);
  EXPECT_EQ(back.sessionList[0].trackCount, 2);
}

TEST(DiscImageFile, HostileMetadataBlocksFail) {
  DriveInfo d = SampleDrive(DISK_AUDIO, 2, 3);
  const auto good = Encode(d);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"shorter than a drive record", [](auto& b) { b.resize(kDriveInfoSize - 1); }},
      {"session count past the block", [](auto& b) { b[6] = 255; }},
      {"track count past the block",
       [](auto& b) { b[kDriveInfoSize + 6] = 255; }},
      {"last track name cut", [](auto& b) { b.pop_back(); }},
      {"data disc read as audio: names that are not there",
       [](auto& b) {  // a data block relabelled audio needs 260 more bytes a track
         b[11] = DISK_AUDIO;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> block =
        std::string(c.what).find("data disc") == 0 ? Encode(SampleDrive(DISK_DATA, 2, 3)) : good;
    c.damage(block);
    DriveInfo back = SampleDrive(DISK_DATA, 1, 1);
    std::vector<DiscImageTrackName> names(1);
    std::string error;
    EXPECT_FALSE(DecodeImageMetadata(block.data(), block.size(), MetadataLayout::DiscImage,
                                     back, &names, nullptr, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(back.sessionList.empty());
    EXPECT_TRUE(names.empty());
  }
}

TEST(DiscImageFile, FooterTexts) {
  DiscImageFooter f;
  std::string longPath = "/" + std::string(200, 'p');
  SetFooterPath(f, longPath);
  EXPECT_EQ(GetText(f.path).size(), kFooterPathUnits);
  EXPECT_EQ(f.path[130], 0);

  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  EXPECT_EQ(FormatFooterDate(when), "05-Mar-2026");
  SetFooterDate(f, when);
  EXPECT_EQ(GetTextUtf8(f.dateText), "05-Mar-2026");
}

TEST(DiscImageFile, FileTrailerWrittenAndReadBack) {
  const std::string dir = fixture::MakeTempDir("discimage");
  const std::string path = dir + "/disc.img";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> sectors(3 * 2048, 0x5A);
  ASSERT_EQ(::pwrite(fd, sectors.data(), sectors.size(), 0), ssize_t(sectors.size()));

  DriveInfo d = SampleDrive(DISK_AUDIO, 1, 2);
  DiscImageFooter footer;
  footer.fileKind = FILE_KIND_DISC_IMAGE;
  SetFooterPath(footer, path);
  std::string error;
  ASSERT_TRUE(WriteDiscImageTrailer(fd, sectors.size(), &d, footer, {}, &error)) << error;
  EXPECT_EQ(footer.metadataLength, kDriveInfoSize + kSessionInfoSize + 2 * (35 + 260));

  DiscImageFooter readFooter;
  uint64_t size = 0;
  ASSERT_TRUE(ReadDiscImageFooter(fd, readFooter, &size, &error)) << error;
  EXPECT_EQ(size, sectors.size() + footer.metadataLength + 1024);
  EXPECT_EQ(readFooter.fileKind, FILE_KIND_DISC_IMAGE);
  EXPECT_EQ(readFooter.metadataLength, footer.metadataLength);
  EXPECT_EQ(DiscImageMetadataOffset(size, readFooter), int64_t(sectors.size()));

  DriveInfo back;
  std::vector<DiscImageTrackName> names;
  ASSERT_TRUE(ReadDiscImageMetadata(fd, readFooter, back, &names, &error)) << error;
  EXPECT_EQ(back.sizeSectors, 1234u);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].name, u"Track 2");

  // A footer whose metadata length passes the start of the file is refused, not followed.
  DiscImageFooter bad = readFooter;
  bad.metadataLength = static_cast<uint32_t>(size);
  EXPECT_EQ(DiscImageMetadataOffset(size, bad), -1);
  EXPECT_FALSE(ReadDiscImageMetadata(fd, bad, back, &names, &error));
  bad.metadataLength = 0;  // an image made without a drive record has no records to load
  EXPECT_FALSE(ReadDiscImageMetadata(fd, bad, back, &names, &error));

  // A file shorter than a footer has none.
  ASSERT_EQ(::ftruncate(fd, 1000), 0);
  EXPECT_FALSE(ReadDiscImageFooter(fd, readFooter, &size, &error));
  ::close(fd);
}

TEST(DiscImageFile, TrackNamesFullLengthAndSlots) {
  // Tracks numbered 0, 2 and 150: only 2 has a slot among 99, but every name is read past.
  DriveInfo d = SampleDrive(DISK_AUDIO, 1, 3);
  d.sessionList[0].trackList[0].trackNumber = 0;
  d.sessionList[0].trackList[2].trackNumber = 150;
  const std::u16string longName(200, u'n');
  auto block = Encode(d, MetadataLayout::DiscImage,
                      [&](const SessionInfo&, const TrackInfo& t) {
                        return t.trackNumber == 2 ? longName : std::u16string();
                      });
  DriveInfo back;
  std::vector<DiscImageTrackName> names;
  ASSERT_TRUE(DecodeImageMetadata(block.data(), block.size(), MetadataLayout::DiscImage, back,
                                  &names));
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1].name, longName.substr(0, kTrackNameUnits));  // 130 units, no terminator
  EXPECT_EQ(names[2].name, u"Track 150");

  std::u16string slots[99];
  slots[5] = u"stale";
  StoreTrackNames(names, slots, 99);
  EXPECT_EQ(slots[1], longName.substr(0, kTrackNameUnits));
  EXPECT_TRUE(slots[5].empty());
  EXPECT_TRUE(slots[0].empty());
}

TEST(DiscImageFile, RandomBlocksNeverReadPastTheirEnd) {
  // Exact-size heap copies, so that the sanitizer build catches any read past the block.
  uint32_t x = 12345;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  const auto base = Encode(SampleDrive(DISK_AUDIO, 2, 2));
  int decoded = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> block = base;
    block.resize(next() % (base.size() + 600));
    for (int k = 0; k < 4 && !block.empty(); ++k) block[next() % block.size()] = uint8_t(next());
    if (block.size() > 11) block[11] = uint8_t(next() % 4);  // diskType: audio or not
    if (block.size() > 6) block[6] = uint8_t(next() % 4);    // sessionCount
    auto exact = std::make_unique<uint8_t[]>(block.size() + 1);
    std::memcpy(exact.get(), block.data(), block.size());
    DriveInfo d;
    std::vector<DiscImageTrackName> names;
    size_t used = 0;
    if (DecodeImageMetadata(exact.get(), block.size(), MetadataLayout::DiscImage, d, &names,
                            &used)) {
      ++decoded;
      EXPECT_LE(used, block.size());
      EXPECT_EQ(d.sessionList.size(), d.sessionCount);
    }
  }
  EXPECT_GT(decoded, 0);
}

TEST(DiscImageFile, OversizedMetadataLengthIsRefused) {
  // A sparse file large enough to hold a length no block can have.
  const std::string path = fixture::MakeTempDir("discimage-big") + "/big.img";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const uint64_t size = kMaxImageMetadataSize + 4096;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  DiscImageFooter f;
  f.fileKind = FILE_KIND_DISC_IMAGE;
  f.metadataLength = kMaxImageMetadataSize + 1;
  uint8_t raw[kDiscImageFooterSize];
  EncodeDiscImageFooter(f, raw);
  ASSERT_EQ(::pwrite(fd, raw, sizeof raw, size - sizeof raw), ssize_t(sizeof raw));
  DiscImageFooter read;
  ASSERT_TRUE(ReadDiscImageFooter(fd, read));
  DriveInfo d;
  std::string error;
  EXPECT_FALSE(ReadDiscImageMetadata(fd, read, d, nullptr, &error));
  EXPECT_NE(error.find("larger"), std::string::npos);
  ::close(fd);
}
