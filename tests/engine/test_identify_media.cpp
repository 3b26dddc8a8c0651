// Drive enumeration and media identification against emulated drives (and, when one is named
// in QUILLON_TEST_DRIVE, a real one).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/RawCd.h"
#include "fixtures/TestPaths.h"
#include "platform/EmulatedDrive.h"
#include "platform/MmcCommands.h"
#include "platform/SessionLog.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fixture::DiscTrack;
using fixture::DriveDescription;

// Stores v least significant byte first, so 0x01020304 becomes 04 03 02 01. There is no bounds
// check: b must already hold at + 4 bytes, which is why the state image is resized before its
// fields are written.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The images every row draws on, made once.
struct Images {
  // Holds the images and also the drive.json that each table row rewrites, so rows sharing this
  // path have to run one after another.
  std::string dir;
  std::string iso;          // xorriso -J, label QUILLON_TEST
  // The length the ISO maker reports. Expected sizes, track ends and the place of appended data
  // are worked out from it rather than written as fixed numbers, so a change to the source files
  // needs no change in the rows.
  uint32_t isoSectors = 0;
  std::string stateIso;     // iso + 4 sectors, "MS" at 15 naming isoSectors + 1 ("CSMVPSMV")
  std::string multi;        // two sessions
  // Start and length of each session as laid down in the image. They serve both to describe the
  // drive and to check what identification found.
  std::vector<fixture::IsoSession> multiSessions;
  std::string audio;        // three audio tracks of 300 sectors, not starting in silence
  std::string mixed;        // raw: the ISO as Mode 1, then 300 audio sectors
  std::string mode2;        // raw: the ISO as Mode 2 Form 1
  std::string blank;        // one empty sector
};

// The function-local static runs the lambda on the first call and hands the same const object to
// later callers. The plain ISO has to be made first, because the state, mixed and Mode 2 images
// are derived from it.
const Images& TheImages() {
  static const Images images = [] {
    Images m;
    m.dir = fixture::MakeTempDir("identify");
    // 9,000 bytes take five sectors of 2,048, so one of the files spans several sectors.
    fixture::MakeFolder(m.dir + "/src", {{"a.txt", "hello\n"}, {"dir/b.bin", std::string(9000, 'b')}});
    fixture::IsoOptions o;
    o.joliet = true;
    m.iso = m.dir + "/disc.iso";
    m.isoSectors = fixture::MakeIso(m.dir + "/src", m.iso, o).lengthSectors;

    Bytes state = fixture::ReadFileBytes(m.iso);
    // The four zeroed sectors take addresses isoSectors to isoSectors + 3. The file system inside
    // does not know of them, so the rows using this image expect a size of isoSectors + 4.
    state.resize(state.size() + 4 * 2048, 0);
    // Sector 15 lies in the system area ahead of the first volume descriptor at sector 16, so
    // writing there leaves the ISO 9660 structures intact.
    std::memcpy(&state[15 * 2048 + 3], "MS", 2);
    // The address at offset 32 and the value at offset 36 come back in the DVD+RW row as
    // stateTableLba and stateTableValue. Changing either number here means changing that row too.
    PutLe32(state, 15 * 2048 + 32, m.isoSectors + 1);
    PutLe32(state, 15 * 2048 + 36, 3);
    // The marker goes at the start of the sector the pointer names, the second of the four
    // appended ones. The DVD+RW row expects it to show up as stateTableMarked.
    std::memcpy(&state[(m.isoSectors + 1) * 2048], "CSMVPSMV", 8);
    m.stateIso = m.dir + "/state.iso";
    fixture::WriteFileBytes(m.stateIso, state);

    fixture::MakeFolder(m.dir + "/more", {{"c.txt", "second session\n"}});
    fixture::MultiSessionIso multi(m.dir + "/multi.iso");
    multi.FirstSession(m.dir + "/src");
    multi.AppendSession(m.dir + "/more");
    m.multi = multi.path();
    // Taken after the second session is appended, since the rows index both entries.
    m.multiSessions = multi.sessions();

    Bytes samples = fixture::PatternBytes(900 * 2352, 77);
    // In a raw data sector, 12 sync bytes and 3 address bytes come before the mode byte at offset
    // 15. A 1 there in the first sector of each track tempts code that looks at that byte alone to
    // call the audio Mode 1; the audio row still expects MODE_AUDIO.
    for (size_t t = 0; t < 3; ++t) samples[t * 300 * 2352 + 15] = 1;  // looks like a mode byte
    m.audio = m.dir + "/audio.cdda";
    fixture::WriteFileBytes(m.audio, samples);

    Bytes raw = fixture::WrapRawCd(fixture::ReadFileBytes(m.iso), {{fixture::RawForm::Mode1, 0}});
    // Wrapping has already made the ISO sectors 2,352 bytes long, so the audio appended here
    // begins exactly at sector isoSectors, where the mixed-mode row puts its second track.
    raw.insert(raw.end(), samples.begin(), samples.begin() + 300 * 2352);
    m.mixed = m.dir + "/mixed.raw";
    fixture::WriteFileBytes(m.mixed, raw);

    m.mode2 = m.dir + "/mode2.raw";
    fixture::WrapRawCdFile(m.iso, m.mode2, {{fixture::RawForm::Mode2Form1, 0}});

    m.blank = m.dir + "/blank.img";
    fixture::WriteFileBytes(m.blank, Bytes(2048, 0));
    return m;
  }();
  return images;
}

struct SessionExpect {
  // Compared for the first session only. Later sessions start where the image maker put them, so
  // the multisession row checks that address itself.
  uint32_t start;
  uint8_t tracks;
  SectorMode mode;
  const char* fileSystem;
  const char* label;
  // 3 in the rows whose tracks are complete, 1 in the two rows that give the last track a next
  // writable address.
  uint8_t lastTrackState;
};

struct Row {
  const char* name;
  // Called when the loop reaches the row, so each row gets a description of its own and no setting
  // leaks into the next.
  std::function<DriveDescription(const Images&)> describe;
  const char* mediaName;
  MediaClass mediaClass;
  const char* formatName;
  const char* modeName;
  DiskType diskType;
  uint8_t discStatus;
  int notIdentified;
  // A null function also makes the loop skip diskType and discStatus, so those two columns are not
  // compared in the row without a medium.
  std::function<uint64_t(const Images&)> sizeSectors;  // null: the size is not known
  std::vector<SessionExpect> sessions;
  // Optional checks particular to the row, run after the common ones. A failed ASSERT inside
  // returns from this function only, and the loop goes on with the row.
  std::function<void(const DriveList&, EmulatedDrive&, const Images&)> more;
};

// Adds the described drive through the enumeration path (AddOpticalDrive, which identifies).
struct Added {
  DriveList list;
  // Shared with the drive entry, so the test can read the log of the very device that
  // identification talked to. Null when the description could not be loaded.
  std::shared_ptr<EmulatedDrive> device;
};

// Writes the description to path, loads it as an emulated drive and identifies it. If loading
// fails, the result has a null device and an empty list, so check device before touching
// list.drives.
std::unique_ptr<Added> AddDrive(const DriveDescription& description, const std::string& path) {
  auto added = std::make_unique<Added>();
  std::string error;
  added->device = EmulatedDrive::FromJsonFile(description.WriteTo(path), &error);
  EXPECT_TRUE(added->device) << error;
  if (!added->device) return added;
  OpticalDeviceEntry entry;
  entry.devicePath = added->device->DevicePath();
  entry.busType = added->device->Description().busType;
  entry.emulated = added->device;
  EXPECT_EQ(AddOpticalDrive(0, {entry}, added->list), 1);
  // Index 1 is past the end of a list with one entry: the call must report nothing added, and the
  // table test then relies on exactly one drive being listed.
  EXPECT_EQ(AddOpticalDrive(1, {entry}, added->list), 0);
  return added;
}

// Looks for a READ(10) or READ CD that starts at lba. A longer read that begins earlier and merely
// covers the sector does not count, and neither is the outcome of the command considered.
bool ReadAt(const EmulatedDrive& device, uint32_t lba) {
  for (const LoggedCommand& c : device.CommandLog())
    if ((c.Opcode() == kOpRead10 || c.Opcode() == kOpReadCd) && c.Lba() == lba) return true;
  return false;
}

TEST(IdentifyMedia, EmulatedDiscsGiveTheirRecords) {
  const Images& m = TheImages();
  // The brace form widens the 32-bit count to the 64-bit type of sizeSectors without narrowing.
  auto isoSize = [](const Images& i) { return uint64_t{i.isoSectors}; };
  const std::vector<Row> rows = {
      {"single-session CD-ROM", [](const Images& i) { return DriveDescription(i.iso); }, "CD-ROM", MEDIA_CD,
       "CD-DA/CD-ROM", "Mode 1", DISK_DATA, DISC_FINALISED, 0, isoSize,
       {{0, 1, MODE_1, "ISO 9660+Joliet", "QUILLON_TEST", 3}},
       [](const DriveList& list, EmulatedDrive&, const Images&) {
         const DriveInfo& d = list.drives.back();
         EXPECT_EQ(GetTextUtf8(d.volumeName), "QUILLON_TEST");
         EXPECT_EQ(GetTextUtf8(d.fileSystemName), "CDFS");
         EXPECT_EQ(d.sessionList[0].trackList[0].readable, 1);
         // endLba is one past the last sector, and a session's length is one more again. The audio
         // row shows it with numbers: 900 sectors give endLba 900 and length 901.
         EXPECT_EQ(d.sessionList[0].length, d.sessionList[0].endLba + 1);
       }},
      {"multisession CD-R, appendable",
       [](const Images& i) {
         // The profile list opens with 0x0A while the current profile is 0x09. The row expects
         // CD-R, so the media name has to follow the current profile and not the first list entry.
         return DriveDescription(i.multi)
             .Profiles(0x09, {0x0A, 0x09, 0x08})
             .Disc(DISC_OPEN, 0)
             .Session({DiscTrack(0, i.multiSessions[0].lengthSectors)})
             .Session({DiscTrack(i.multiSessions[1].startLba, i.multiSessions[1].lengthSectors)});
       },
       "CD-R", MEDIA_CD, "CD-DA/CD-ROM", "Mode 1", DISK_DATA, DISC_OPEN, 0,
       [](const Images& i) { return uint64_t{i.multiSessions[1].startLba} + i.multiSessions[1].lengthSectors; },
       {{0, 1, MODE_1, "ISO 9660", "QUILLON_TEST", 3}, {0, 1, MODE_1, "ISO 9660", "QUILLON_TEST", 3}},
       [](const DriveList& list, EmulatedDrive&, const Images& i) {
         const auto& sessions = list.drives.back().sessionList;
         // The lines below index the second session, so a wrong count has to stop here.
         ASSERT_EQ(sessions.size(), 2u);
         EXPECT_EQ(sessions[1].startLba, i.multiSessions[1].startLba);
         // Each session is probed from its own start: its primary volume descriptor is expected 16
         // sectors after that, not at absolute sector 16.
         EXPECT_EQ(sessions[1].probeBase, i.multiSessions[1].startLba);
         EXPECT_EQ(sessions[1].pvdLbas[0], i.multiSessions[1].startLba + 16);
         EXPECT_EQ(sessions[1].sessionNumber, 2);
         // Track numbers run on across sessions, so the single track of session 2 is track 2.
         EXPECT_EQ(sessions[1].trackList[0].trackNumber, 2);
       }},
      {"CD-R whose size is below its track's: the track is open, sized from its last recorded sector",
       [](const Images& i) {
         // The track claims 5,000 sectors but the capacity is far lower. The next writable address
         // is set 7 past the data on purpose: a length taken from it would be isoSectors + 7,
         // while the last recorded address isoSectors - 1 gives isoSectors.
         return DriveDescription(i.iso)
             .Profiles(0x09, {0x09})
             .Capacity(i.isoSectors)
             .Session({DiscTrack(0, 5000).LastRecorded(i.isoSectors - 1).NextWritable(i.isoSectors + 7)});
       },
       "CD-R", MEDIA_CD, "CD-DA/CD-ROM", "Mode 1", DISK_DATA, DISC_FINALISED, 0, isoSize,
       {{0, 1, MODE_1, "ISO 9660+Joliet", "QUILLON_TEST", 1}},
       [](const DriveList& list, EmulatedDrive&, const Images& i) {
         const TrackInfo& t = list.drives.back().sessionList[0].trackList[0];
         EXPECT_EQ(t.length, i.isoSectors);  // the last recorded sector is the track's last
         EXPECT_EQ(t.endLba, i.isoSectors);
         EXPECT_EQ(t.lastRecordedValid, 1);
       }},
      {"open DVD+R",
       [](const Images& i) {
         // A capacity of 1 is useless as a size and 2,295,104 is the whole track, so the length
         // has to come from the next writable address. No last recorded address is given, unlike
         // in the CD-R row above.
         return DriveDescription(i.iso)
             .MediaClass("dvd")
             .Profiles(0x1B, {0x1B, 0x1A, 0x10})
             .Disc(DISC_OPEN, 1)
             .Capacity(1)
             .Session({DiscTrack(0, 2295104).NextWritable(i.isoSectors)});
       },
       "DVD+R", MEDIA_DVD, "DVD", "DVD Mode", DISK_MIXED, DISC_OPEN, 0, isoSize,
       {{0, 1, MODE_1, "ISO 9660+Joliet", "QUILLON_TEST", 1}},
       [](const DriveList& list, EmulatedDrive&, const Images& i) {
         const DriveInfo& d = list.drives.back();
         // Set because the size was worked out from the tracks instead of the reported capacity.
         EXPECT_EQ(list.sizeFromTracks, 1);
         EXPECT_EQ(d.sizeBytes, uint64_t{i.isoSectors} * 2048);
         EXPECT_EQ(d.sessionList[0].trackList[0].length, i.isoSectors);  // from the next writable address
         EXPECT_EQ(d.canRead[CAP_DVD_PLUS_R], 1);
         EXPECT_EQ(d.canRead[CAP_DVD_PLUS_RW], 1);
       }},
      {"DVD+RW: sector 15 is probed",
       [](const Images& i) { return DriveDescription(i.stateIso).MediaClass("dvd").Profiles(0x1A, {0x1A}).Disc(2, 3, true); },
       "DVD+RW", MEDIA_DVD, "DVD", "DVD Mode", DISK_DATA, DISC_FINALISED, 0,
       [](const Images& i) { return uint64_t{i.isoSectors} + 4; },
       {{0, 1, MODE_1, "ISO 9660+Joliet", "QUILLON_TEST", 3}},
       [](const DriveList& list, EmulatedDrive& device, const Images& i) {
         const DriveInfo& d = list.drives.back();
         EXPECT_TRUE(ReadAt(device, 15));
         // These three values were planted in the state image: the address in sector 15, the
         // number 3 beside it and the marker in the sector it names.
         EXPECT_EQ(d.stateTableLba, i.isoSectors + 1);
         EXPECT_EQ(d.stateTableValue, 3u);
         EXPECT_EQ(d.stateTableMarked, 1);
         EXPECT_EQ(d.erasable, 1);
       }},
      {"CD-RW: sector 15 is not probed",
       [](const Images& i) { return DriveDescription(i.stateIso).Profiles(0x0A, {0x0A, 0x09, 0x08}).Disc(2, 3, true); },
       "CD-RW", MEDIA_CD, "CD-DA/CD-ROM", "Mode 1", DISK_DATA, DISC_FINALISED, 0,
       [](const Images& i) { return uint64_t{i.isoSectors} + 4; },
       {{0, 1, MODE_1, "ISO 9660+Joliet", "QUILLON_TEST", 3}},
       [](const DriveList& list, EmulatedDrive& device, const Images&) {
         // The image is the one the DVD+RW row uses, so the pointer is there to be found. A zero
         // stateTableLba therefore shows that the medium type decided against the probe, not the
         // content.
         EXPECT_FALSE(ReadAt(device, 15));
         EXPECT_EQ(list.drives.back().stateTableLba, 0u);
       }},
      {"BD-R on USB (profile 40h)",
       [](const Images& i) { return DriveDescription(i.iso).MediaClass("bd").Profiles(0x40, {0x40, 0x43}).BusType(7); },
       "BD-R", MEDIA_BD, "BD", "BD Mode", DISK_DATA, DISC_FINALISED, 0, isoSize,
       {{0, 1, MODE_1, "ISO 9660+Joliet", "QUILLON_TEST", 3}},
       [](const DriveList& list, EmulatedDrive&, const Images&) {
         EXPECT_EQ(GetTextUtf8(list.drives.back().busType), "USB");
         // The drive type stays DVD although the medium is a BD, so deviceType and mediaClass
         // cannot stand in for each other.
         EXPECT_EQ(GetTextUtf8(list.drives.back().deviceType), "DVD");
       }},
      {"audio CD with CD-Text",
       [](const Images& i) {
         // Three tracks without gaps, each 300 sectors long, matching the places where the image
         // carries its misleading mode bytes.
         return DriveDescription(i.audio)
             .Layout("cdda")
             .Session({DiscTrack(0, 300, "audio"), DiscTrack(300, 300, "audio"), DiscTrack(600, 300, "audio")})
             .CdTextPack(fixture::MakeCdTextPack(0x80, 0, 0, 0, "Album"))
             .CdTextPack(fixture::MakeCdTextPack(0x80, 1, 1, 0, "First"));
       },
       "CD-ROM", MEDIA_CD, "CD-DA/CD-ROM", "Audio Mode", DISK_AUDIO, DISC_FINALISED, 0,
       [](const Images&) { return uint64_t{900}; }, {{0, 3, MODE_AUDIO, "CDDA", "Audio CD", 3}},
       [](const DriveList& list, EmulatedDrive& device, const Images&) {
         const SessionInfo& s = list.drives.back().sessionList[0];
         ASSERT_EQ(s.trackList.size(), 3u);
         for (uint32_t t = 0; t < 3; ++t) {
           EXPECT_EQ(s.trackList[t].trackNumber, t + 1);
           EXPECT_EQ(s.trackList[t].sectorMode, MODE_AUDIO);
           EXPECT_EQ(s.trackList[t].startLba, 300 * t);
           // The end of one track equals the start of the next: the second track runs from 300 to
           // 600.
           EXPECT_EQ(s.trackList[t].endLba, 300 * (t + 1));
         }
         EXPECT_EQ(s.endLba, 900u);
         EXPECT_EQ(s.length, 901u);
         EXPECT_EQ(list.drives.back().trackCount, 3);
         std::vector<uint8_t> text;
         ASSERT_TRUE(ReadTocCdText(device, 0, text).IsGood());
         // A 4-byte header and two packs of 18 bytes make 40 bytes.
         ASSERT_EQ(text.size(), 4u + 2 * 18);
         // Skips the header, the first pack and the 4-byte head of the second, so the text starts
         // at byte 26 and its five letters end before byte 31.
         EXPECT_EQ(std::string(text.begin() + 4 + 18 + 4, text.begin() + 4 + 18 + 9), "First");
       }},
      {"mixed-mode CD: the data track is the probe base",
       [](const Images& i) {
         return DriveDescription(i.mixed).Layout("raw").Session(
             {DiscTrack(0, i.isoSectors), DiscTrack(i.isoSectors, 300, "audio")});
       },
       "CD-ROM", MEDIA_CD, "CD-DA/CD-ROM", "Mode 1", DISK_MIXED, DISC_FINALISED, 0,
       [](const Images& i) { return uint64_t{i.isoSectors} + 300; },
       {{0, 2, MODE_1, "ISO 9660+Joliet", "QUILLON_TEST", 3}},
       [](const DriveList& list, EmulatedDrive&, const Images&) {
         const SessionInfo& s = list.drives.back().sessionList[0];
         // The audio track comes last on this disc, yet file systems must be looked for in the
         // data track at 0.
         EXPECT_EQ(s.probeBase, 0u);
         // Track numbers here count from 1, so the sole audio track is both first and last with
         // number 2, while its place in trackList is 1.
         EXPECT_EQ(s.firstAudioTrack, 2);
         EXPECT_EQ(s.lastAudioTrack, 2);
         EXPECT_EQ(s.trackList[1].sectorMode, MODE_AUDIO);
       }},
      {"a last data track that cannot be read does not become the probe base",
       [](const Images& i) {
         // The image ends at isoSectors, so the second track's 100 sectors have no data behind
         // them and reading them fails. They still count towards the expected disc size.
         return DriveDescription(i.iso).Session({DiscTrack(0, i.isoSectors), DiscTrack(i.isoSectors, 100)});
       },
       "CD-ROM", MEDIA_CD, "CD-DA/CD-ROM", "Mode 1", DISK_DATA, DISC_FINALISED, 0,
       [](const Images& i) { return uint64_t{i.isoSectors} + 100; },
       {{0, 2, MODE_1, "ISO 9660+Joliet", "QUILLON_TEST", 3}},
       [](const DriveList& list, EmulatedDrive&, const Images&) {
         const SessionInfo& s = list.drives.back().sessionList[0];
         // Taking the last data track without testing that it can be read would move the base to
         // isoSectors and lose the file system in the first track.
         EXPECT_EQ(s.probeBase, 0u);
         EXPECT_EQ(s.trackList[0].readable, 1);
         EXPECT_EQ(s.trackList[1].readable, 0);
       }},
      {"Mode 2 Form 1 CD",
       [](const Images& i) { return DriveDescription(i.mode2).Layout("raw").Session({DiscTrack(0, i.isoSectors, "mode2")}); },
       "CD-ROM", MEDIA_CD, "CD-ROM XA", "Mode 2 Form1", DISK_DATA, DISC_FINALISED, 0, isoSize,
       {{0, 1, MODE_2_FORM_1, "ISO 9660+Joliet", "QUILLON_TEST", 3}}, nullptr},
      {"failed GET CONFIGURATION on a CD",
       [](const Images& i) { return DriveDescription(i.iso).ForceSense(kOpGetConfiguration, 5, 0x20, 0); },
       "CD-R", MEDIA_CD, "CD-DA/CD-ROM", "Mode 1", DISK_DATA, DISC_FINALISED, 0, isoSize,
       {{0, 1, MODE_1, "ISO 9660+Joliet", "QUILLON_TEST", 3}},
       [](const DriveList& list, EmulatedDrive& device, const Images&) {
         EXPECT_TRUE(ReadAt(device, 0));  // the guess read sector 0
         EXPECT_EQ(GetTextUtf8(list.drives.back().deviceType), "DVD");  // by page 2Ah
       }},
      {"failed GET CONFIGURATION on a DVD",
       [](const Images& i) { return DriveDescription(i.iso).MediaClass("dvd").ForceSense(kOpGetConfiguration, 5, 0x20, 0); },
       "DVD-R", MEDIA_DVD, "DVD", "DVD Mode", DISK_DATA, DISC_FINALISED, 0, isoSize,
       {{0, 1, MODE_1, "ISO 9660+Joliet", "QUILLON_TEST", 3}}, nullptr},
      {"blank CD-R",
       [](const Images& i) { return DriveDescription(i.blank).Profiles(0x09, {0x09, 0x08}).Disc(DISC_EMPTY, 0).Capacity(0).NoSessions(); },
       "CD-R", MEDIA_CD, "", "", DISK_MIXED, DISC_EMPTY, 0, [](const Images&) { return uint64_t{1}; }, {}, nullptr},
      {"no medium", [](const Images& i) { return DriveDescription(i.iso).NoMedium(); }, "", MEDIA_OTHER, "", "",
       DiskType{0}, DISC_EMPTY, 1, nullptr, {},
       [](const DriveList& list, EmulatedDrive&, const Images&) {
         // INQUIRY text keeps its padding to eight characters, and it is read even when the drive
         // is empty.
         EXPECT_EQ(GetTextUtf8(list.drives.back().vendor), "QUILLON ");
         // Counts drives whose medium size is known, so an empty drive is listed but not counted
         // here.
         EXPECT_EQ(list.sizedCount, 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto added = AddDrive(row.describe(m), m.dir + "/drive.json");
    // The lines below dereference the device and the last drive, so a failure here has to leave
    // the test.
    ASSERT_TRUE(added->device);
    ASSERT_EQ(added->list.drives.size(), 1u);
    const DriveInfo& d = added->list.drives.back();
    // The letter is D plus the drive index, and each row adds its drive at index 0.
    EXPECT_EQ(d.driveLetter, u'D');
    EXPECT_EQ(GetTextUtf8(d.mediaName), row.mediaName);
    EXPECT_EQ(d.mediaClass, row.mediaClass);
    EXPECT_EQ(GetTextUtf8(d.formatName), row.formatName);
    EXPECT_EQ(GetTextUtf8(d.modeName), row.modeName);
    EXPECT_EQ(d.notIdentified, row.notIdentified);
    EXPECT_EQ(d.sizeKnown, row.sizeSectors ? 1 : 0);
    if (row.sizeSectors) {
      EXPECT_EQ(d.diskType, row.diskType);
      EXPECT_EQ(d.discStatus, row.discStatus);
      EXPECT_EQ(d.sizeSectors, row.sizeSectors(m));
    }
    EXPECT_EQ(d.sessionCount, row.sessions.size());
    // The count field and the list are filled separately and must agree. This one asserts, because
    // the loop below indexes the list by the row's sessions.
    ASSERT_EQ(d.sessionList.size(), row.sessions.size());
    for (size_t i = 0; i < row.sessions.size(); ++i) {
      SCOPED_TRACE(i);
      const SessionExpect& e = row.sessions[i];
      const SessionInfo& s = d.sessionList[i];
      if (i == 0) {
        EXPECT_EQ(s.startLba, e.start);
      }
      EXPECT_EQ(s.trackCount, e.tracks);
      EXPECT_EQ(s.trackList.size(), e.tracks);
      // On a disc that mixes data and audio, this is the mode of the data track.
      EXPECT_EQ(s.sectorMode, e.mode);
      EXPECT_EQ(GetTextUtf8(s.fileSystemName), e.fileSystem);
      EXPECT_EQ(GetTextUtf8(s.volumeLabel), e.label);
      EXPECT_EQ(s.lastTrackState, e.lastTrackState);
    }
    // Runs before the log is checked, so commands sent by the row itself, such as the CD-Text
    // request, come under the same length rule.
    if (row.more) row.more(added->list, *added->device, m);
    // Identification asks with an allocation length equal to each buffer.
    for (const LoggedCommand& c : added->device->CommandLog()) {
      // These four commands carry a 16-bit big-endian allocation length in bytes 7 and 8 of the
      // CDB. Others place it elsewhere, so they are left out.
      if (c.Opcode() == kOpReadDiscInformation || c.Opcode() == kOpReadTrackInformation ||
          c.Opcode() == kOpGetConfiguration || c.Opcode() == kOpReadToc) {
        EXPECT_EQ(c.cdb.GetBe16(7), c.dataInLength) << int(c.Opcode());
      }
    }
  }
}

TEST(IdentifyMedia, FileSystemNamesFollowTheFlags) {
  struct Case {
    int iso, udf, hfs;
    // The root addresses tell apart two kinds of supplementary descriptor: one sharing the
    // primary's directory tree and one with a tree of its own.
    uint32_t pvds, svds, pvdRoot, svdRoot;
    const char* name;
    int joliet = 0;  // a supplementary descriptor had a Joliet escape sequence
  };
  // With both descriptors present, equal roots (20 and 20) give ISO 9660:1999 even if the Joliet
  // flag is set; with roots 20 and 30 the flag decides. An ISO flag without descriptors gives an
  // empty name, no flags at all give CDFS, and HFS beside UDF is not named unless ISO 9660 is
  // there too.
  const std::vector<Case> cases = {
      {1, 0, 0, 1, 0, 20, 0, "ISO 9660"},        {1, 0, 0, 1, 1, 20, 30, "ISO 9660+Joliet", 1},
      {1, 0, 0, 1, 1, 20, 20, "ISO 9660:1999"},  {1, 0, 0, 0, 1, 0, 30, "Joliet", 1},
      {1, 0, 0, 1, 1, 20, 20, "ISO 9660:1999", 1},
      // An enhanced volume descriptor (ISO 9660:1999, no Joliet escape) with a tree of its own.
      {1, 0, 0, 1, 1, 20, 30, "ISO 9660:1999"},  {1, 0, 0, 0, 1, 0, 30, "ISO 9660:1999"},
      {1, 0, 0, 0, 0, 0, 0, ""},                 {1, 1, 0, 1, 0, 20, 0, "ISO 9660/UDF"},
      {0, 1, 0, 0, 0, 0, 0, "UDF"},              {0, 1, 1, 0, 0, 0, 0, "UDF"},
      {1, 1, 1, 1, 0, 20, 0, "HFS/UDF/ISO 9660"}, {1, 0, 1, 1, 0, 20, 0, "HFS/ISO 9660"},
      {0, 0, 1, 0, 0, 0, 0, "HFS"},              {0, 0, 0, 0, 0, 0, 0, "CDFS"},
  };
  for (const Case& c : cases) {
    SessionInfo s;
    s.hasIso9660 = c.iso;
    s.hasUdf = c.udf;
    s.hasHfs = c.hfs;
    s.pvdCount = c.pvds;
    s.svdCount = c.svds;
    s.pvdRootLba = c.pvdRoot;
    s.svdRootLba = c.svdRoot;
    s.svdFromJoliet = c.joliet;
    // A leftover name shows whether the function always writes its result; without it, the case
    // expecting an empty name would pass even if nothing were written.
    SetFixedText(s.fileSystemName, 64, u"old");
    SetSessionFileSystemName(s);
    EXPECT_EQ(GetTextUtf8(s.fileSystemName), c.name) << c.iso << c.udf << c.hfs << " " << c.pvds << c.svds;
  }
}

TEST(IdentifyMedia, CapabilitiesAndIdentityOfTheDrive) {
  const Images& m = TheImages();
  // Page 2Ah: reads CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM; writes CD-R, CD-RW, DVD-R, DVD-RAM.
  std::vector<uint8_t> page(20, 0);
  page[0] = 0x2A;
  // The page length leaves out the first two bytes, hence 18 for a 20-byte page.
  page[1] = 18;
  // 0x3B sets bits 0, 1, 3, 4 and 5 for the five readable kinds, and 0x33 in the next byte sets
  // bits 0, 1, 4 and 5 for the writable ones. DVD-ROM is bit 3, which the write byte leaves clear.
  page[2] = 0x3B;
  page[3] = 0x33;
  auto added = AddDrive(DriveDescription(m.iso)
                            .MediaClass("dvd")
                            .Inquiry("VENDOR", "SUPER DRIVE", "1.2")
                            .ModePage2A(page)
                            .Profiles(0x10, {0x1B, 0x1A, 0x2B, 0x13, 0x15, 0x10}),
                        m.dir + "/caps.json");
  const DriveInfo& d = added->list.drives.back();
  // Vendor, product and revision are fixed fields of 8, 16 and 4 characters, and the trailing
  // spaces are kept.
  EXPECT_EQ(GetTextUtf8(d.vendor), "VENDOR  ");
  EXPECT_EQ(GetTextUtf8(d.product), "SUPER DRIVE     ");
  EXPECT_EQ(GetTextUtf8(d.revision), "1.2 ");
  EXPECT_EQ(GetTextUtf8(d.deviceType), "DVD");
  EXPECT_EQ(GetTextUtf8(d.busType), "UNKNOWN");
  // Both tables are indexed by the CAP_ constants, so reordering those means reordering these.
  // They differ at index 6 alone, the kind that can be read but not written.
  const int read[CAP_COUNT] = {1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1};
  // Writes: the page's bits for CD-R/RW and DVD-R(-RW)/RAM; DVD+R, +RW, +R DL and -R DL come
  // from the profile list (which needs DVD-RAM writing); never DVD-ROM.
  const int write[CAP_COUNT] = {1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1};
  for (int k = 0; k < CAP_COUNT; ++k) {
    EXPECT_EQ(d.canRead[k], read[k]) << "read " << k;
    EXPECT_EQ(d.canWrite[k], write[k]) << "write " << k;
  }
  // The last entry of the profile list counts too (DVD+R DL here).
  auto last = AddDrive(DriveDescription(m.iso).MediaClass("dvd").ModePage2A(page).Profiles(0x10, {0x10, 0x2B}),
                       m.dir + "/last.json");
  EXPECT_EQ(last->list.drives.back().canRead[CAP_DVD_PLUS_R_DL], 1);
}

TEST(DriveEnumeration, SysfsDevicesInNumberOrderWithTheirBus) {
  namespace fs = std::filesystem;
  const std::string sys = fixture::MakeTempDir("sysfs");
  // Builds what the kernel shows for a block device: a directory holding the type file, and
  // class/block/<name>/device as a symbolic link to it. The bus is visible only in the resolved
  // target path.
  auto device = [&](const std::string& name, const std::string& type, const std::string& target) {
    const fs::path real = fs::path(sys) / "devices" / target;
    fs::create_directories(real);
    // The newline is part of the value, as in real sysfs attributes, so the reader has to cope
    // with it.
    fixture::WriteFileText((real / "type").string(), type + "\n");
    fs::create_directories(fs::path(sys) / "class/block" / name);
    fs::create_directory_symlink(real, fs::path(sys) / "class/block" / name / "device");
  };
  // Created out of order on purpose. Sorted as text, sr10 would come before sr2; the test wants 0,
  // 2, 10.
  device("sr10", "5", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0");
  device("sr0", "5", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0");
  device("sr2", "5", "platform/host9/target9:0:0/9:0:0:0");
  device("sr1", "0", "pci0000:00/ata1/host0/target0:0:0/0:0:0:0");  // not a CD/DVD device
  device("sda", "5", "pci0000:00/ata2/host1/target1:0:0/1:0:0:0");  // not an sr device
  const auto found = FindOpticalDevices(sys, "/dev");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].devicePath, "/dev/sr0");
  EXPECT_EQ(found[0].busType, 7);
  EXPECT_EQ(found[1].devicePath, "/dev/sr2");
  // The path of sr2 names neither usb nor ata, so it gets the fallback 1, while those two give 7
  // and 2.
  EXPECT_EQ(found[1].busType, 1);
  EXPECT_EQ(found[2].devicePath, "/dev/sr10");
  EXPECT_EQ(found[2].busType, 2);
  EXPECT_EQ(std::string(BusTypeName(7)), "USB");
  EXPECT_EQ(std::string(BusTypeName(8)), "RAID");
  EXPECT_EQ(std::string(BusTypeName(11)), "UNKNOWN");

  // Devices that cannot be opened stay listed with their letter and index only; the emulated
  // drives of the environment follow the real ones.
  const Images& m = TheImages();
  // The variable takes several entries separated by colons. Here one is a JSON description and the
  // other a bare ISO image, and each becomes a drive.
  const std::string json = DriveDescription(m.iso).WriteTo(m.dir + "/env.json");
  ::setenv("QUILLON_EMULATED_DRIVES", (json + ":" + m.iso).c_str(), 1);
  DriveList list;
  // The device directory does not exist, so none of the three sysfs drives can be opened. The
  // variable is removed right after the call to keep its drives out of later enumerations in this
  // process.
  EnumerateOpticalDrives(list, sys, sys + "/no-dev");
  ::unsetenv("QUILLON_EMULATED_DRIVES");
  // Three sysfs drives and two emulated ones; the fixed indices below depend on it.
  ASSERT_EQ(list.drives.size(), 5u);
  EXPECT_EQ(list.driveCount, 5);
  const char16_t letters[] = u"DEFGH";
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list.drives[i].driveIndex, i);
    EXPECT_EQ(list.drives[i].driveLetter, letters[i]);
  }
  EXPECT_EQ(list.drives[0].devicePath, sys + "/no-dev/sr0");
  EXPECT_EQ(list.drives[0].sizeKnown, 0);
  EXPECT_EQ(GetTextUtf8(list.drives[0].vendor), "");
  EXPECT_EQ(list.drives[3].devicePath, "emulated:" + json);
  EXPECT_EQ(list.drives[3].sizeSectors, m.isoSectors);
  EXPECT_EQ(list.drives[4].sizeSectors, m.isoSectors);
  // Only the two emulated drives have a known size.
  EXPECT_EQ(list.sizedCount, 2);
}

TEST(DriveEnumeration, OsShortNameFromOsRelease) {
  const std::string dir = fixture::MakeTempDir("osrel");
  // ID and VERSION_ID are joined after either kind of quote is stripped, and a missing version
  // adds nothing. Characters such as $, parentheses and spaces are dropped while the hyphen stays,
  // and without an ID the name falls back to Linux.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\n", "debian12"},
      {"ID='ubuntu'\nVERSION_ID=24.04\n", "ubuntu24.04"},
      {"ID=arch\n", "arch"},
      {"ID=\"evil$(rm -rf)\"\n", "evilrm-rf"},
      {"PRETTY_NAME=Nothing\n", "Linux"},
  };
  for (const auto& [text, name] : cases) {
    fixture::WriteFileText(dir + "/os-release", text);
    EXPECT_EQ(GetOsShortName(dir + "/os-release"), name) << text;
  }
}

// A drive that answers every command GOOD with noise: identification ends, and what it records
// stays within the records.
class NoiseDrive : public MmcDevice {
 public:
  // Xorshift never leaves a zero state, so the lowest bit is forced on. The stream depends on the
  // seed alone, which makes a failing seed repeatable.
  explicit NoiseDrive(uint64_t seed) : m_state(seed | 1) {}
  // Fills the whole buffer and reports a full transfer, so lengths, counts and addresses in the
  // replies are arbitrary and the caller must bound them itself.
  MmcResult Execute(const Cdb&, uint8_t* dataIn, uint32_t dataInLength) override {
    ++commands;
    for (uint32_t i = 0; i < dataInLength; ++i) dataIn[i] = Next();
    MmcResult r;
    r.transferred = dataInLength;
    return r;
  }
  int64_t ReadPlain(uint64_t, uint8_t*, size_t) override { return -1; }
  std::string DevicePath() const override { return "noise"; }
  uint32_t MaxTransferBytes() const override { return 65536; }
  // Read by the test afterwards to show that the amount of work stayed limited.
  uint64_t commands = 0;

 private:
  uint8_t Next() {  // xorshift64
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return static_cast<uint8_t>(m_state >> 32);
  }
  uint64_t m_state;
};

TEST(IdentifyMedia, NoiseFromTheDriveEndsIdentification) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    // The unsigned product wraps modulo 2^64, which is well defined and spreads the small seeds
    // over all bits.
    auto noise = std::make_shared<NoiseDrive>(seed * 0x9E3779B97F4A7C15ull);
    OpticalDeviceEntry entry;
    entry.devicePath = "noise";
    entry.emulated = noise;
    // Gives 37, 74 and so on up to 222, which still fits a byte, so bus numbers without a name are
    // tried as well.
    entry.busType = static_cast<uint8_t>(seed * 37);
    DriveList list;
    ASSERT_EQ(AddOpticalDrive(0, {entry}, list), 1);
    const DriveInfo& d = list.drives.back();
    EXPECT_LE(d.sessionList.size(), 255u);
    for (const SessionInfo& s : d.sessionList) {
      EXPECT_LE(s.pvdCount, 8u);
      EXPECT_LE(s.svdCount, 8u);
      EXPECT_LE(s.trackList.size(), 255u);
      // The text fields hold 64 units, so a zero in the last one shows that noise did not
      // overwrite the terminator.
      EXPECT_EQ(s.volumeLabel[63], 0);
      EXPECT_EQ(s.fileSystemName[63], 0);
    }
    EXPECT_EQ(d.mediaName[63], 0);
    // Every walk is bounded: 255 sessions and 255 tracks with a few sectors each at most.
    EXPECT_LT(noise->commands, 255u * 255u);
  }
}

// A drive whose disc information counts more than 255 sessions and tracks (the most
// significant bytes 9-11): the counts stop at 255 and the log says so.
TEST(IdentifyMedia, CountsAbove255StopThereAndAreLogged) {
  class ManySessions : public MmcDevice {
   public:
    MmcResult Execute(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) override {
      // Zeroed for each command, so fields not set below read as 0; the track information reply
      // consists of nothing else.
      uint8_t a[48] = {};
      size_t size = 0;
      if (cdb.Opcode() == kOpReadCapacity) {
        // The fields are big-endian: 0x10 in byte 2 is 0x1000, or 4,096, and 0x08 in byte 6 is
        // 0x800, or 2,048.
        a[2] = 0x10;  // last LBA 4096
        a[6] = 0x08;  // 2,048-byte blocks
        size = 8;
      } else if (cdb.Opcode() == kOpReadDiscInformation) {
        // The length field does not count its own two bytes, so 32 goes with a reply of 34.
        a[1] = 32;
        a[2] = 0x0E;  // finalised, last session complete
        // Low and high bytes of a count lie apart: 0x01 from byte 9 and 0x02 from byte 4 make
        // 0x0102, or 258. The track number is built the same way from bytes 11 and 6: 0x0105, or
        // 261.
        a[4] = 0x02, a[9] = 0x01;   // 258 sessions
        a[6] = 0x05, a[11] = 0x01;  // last track 261
        size = 34;
      } else if (cdb.Opcode() == kOpReadTrackInformation) {
        size = 48;
      }
      // Commands without a reply above are refused as illegal requests. That includes READ TOC,
      // which is why the disc ends up as not identified.
      if (!size) return MmcResult::CheckCondition(kSenseIllegalRequest, 0x24, 0);
      // Never copies more than the caller's buffer holds, and the shortened count is what gets
      // reported.
      const uint32_t n = std::min<uint32_t>(dataInLength, static_cast<uint32_t>(size));
      std::memcpy(dataIn, a, n);
      MmcResult r;
      r.transferred = n;
      return r;
    }
    int64_t ReadPlain(uint64_t, uint8_t*, size_t) override { return -1; }
    std::string DevicePath() const override { return "many"; }
    uint32_t MaxTransferBytes() const override { return 65536; }
  };
  OpticalDeviceEntry entry;
  entry.devicePath = "many";
  entry.emulated = std::make_shared<ManySessions>();
  DriveList list;
  ASSERT_EQ(AddOpticalDrive(0, {entry}, list), 1);
  const DriveInfo& d = list.drives.back();
  // 258 is first cut to 255 and then reduced by one. The track count goes the same way from 261.
  EXPECT_EQ(d.sessionCount, 254);  // the count less the one a recorder would write next
  EXPECT_EQ(d.sessionNodes.size(), 254u);
  EXPECT_EQ(d.trackCount, 254);
  EXPECT_EQ(d.notIdentified, 1);  // no table of contents
  const std::string log = GetSessionLog().ViewerLog();
  // Searched for rather than compared, since the log may hold other lines too.
  EXPECT_NE(log.find("258 sessions; identification stops at 255"), std::string::npos);
  EXPECT_NE(log.find("261 tracks; identification stops at 255"), std::string::npos);
}

// Runs only when a drive is named: QUILLON_TEST_DRIVE=/dev/sr0.
TEST(RealDrive, IdentifiesTheNamedDrive) {
  const char* path = std::getenv("QUILLON_TEST_DRIVE");
  // An empty value counts as unset, and the skip leaves the test before a device is touched.
  if (!path || !*path) GTEST_SKIP() << "no drive named in QUILLON_TEST_DRIVE";
  OpticalDeviceEntry entry;
  entry.devicePath = path;
  DriveList list;
  ASSERT_EQ(AddOpticalDrive(0, {entry}, list), 1);
  const DriveInfo& d = list.drives.back();
  std::string error;
  // AddOpticalDrive also reports a drive it could not open, so the result of 1 above does not
  // prove access. Opening it here does, and supplies the reason on failure.
  ASSERT_TRUE(OpenDriveDevice(d, &error)) << error;
  EXPECT_NE(GetTextUtf8(d.deviceType), "");
  EXPECT_NE(GetTextUtf8(d.vendor), "");
  if (d.sizeKnown && !d.notIdentified) {
    // On an audio disc the list holds a single session whatever the session count says.
    EXPECT_EQ(d.sessionList.size(), d.diskType == DISK_AUDIO ? 1u : d.sessionCount);
    for (const SessionInfo& s : d.sessionList) EXPECT_LE(s.startLba, s.endLba);
  }
  // The medium in a real drive is not known beforehand, so what was found is printed for a person
  // to compare.
  std::printf("%s: %s %s, medium \"%s\", %llu sectors, %zu sessions\n", path, GetTextUtf8(d.vendor).c_str(),
              GetTextUtf8(d.product).c_str(), GetTextUtf8(d.mediaName).c_str(),
              static_cast<unsigned long long>(d.sizeSectors), d.sessionList.size());
}

}  // namespace
