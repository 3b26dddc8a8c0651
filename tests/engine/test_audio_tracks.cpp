// Audio tracks and CD-Text: the tracks of audio and mixed-mode CDs on the emulated drive (made
// from sox WAV files), their CD-Text names or "Track n", an image's tracks named from its stored
// texts, and hostile answers: tables of contents and CD-Text packs with lengths, counts,
// addresses and track numbers that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/AudioCd.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/OwnImage.h"
#include "fixtures/TestPaths.h"
#include "fs/AudioTracks.h"
#include "fs/CdText.h"
#include "platform/EmulatedDrive.h"
#include "platform/MmcCommands.h"
#include "results/FoundEntryStore.h"
#include "save/ResumeSource.h"
#include "scan/FileSystemScan.h"

namespace {

// Records what a scan reports, so a test can check the progress range, the step count and the
// status texts afterwards. onStep runs inside StepProgress, after the count has gone up, which
// lets a test act in the middle of a listing.
class CountingSink : public NullScanSink {
 public:
  void SetProgressRange(int64_t, int64_t high) override { rangeHigh = high; }
  void StepProgress() override {
    ++steps;
    if (onStep) onStep(steps);
  }
  void SetStatusText(const std::string& t) override { statuses.push_back(t); }
  std::function<void(int)> onStep;
  int steps = 0;
  // -1 tells a range that was never set from one set to 0.
  int64_t rangeHigh = -1;
  std::vector<std::string> statuses;
};

// Stands in front of a device and answers READ TOC in its own way: format 0 from `toc` when
// given, format 5 by `cdText` (pass it on, a medium error, or the 4-byte header alone).
class FrontDevice : public MmcDevice {
 public:
  enum class CdText { PassOn, MediumError, HeaderOnly };
  explicit FrontDevice(std::shared_ptr<MmcDevice> behind = nullptr) : m_behind(std::move(behind)) {}

  // CD-Text requests are counted before the answer is chosen, so refused and passed-on ones count
  // too. An empty `toc` means format 0 is not answered here. Whatever is not answered here goes to
  // the device behind, and with none behind it fails as an illegal request, so a test can run on
  // canned answers alone.
  MmcResult Execute(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) override {
    if (cdb.Opcode() == kOpReadToc) {
      // READ TOC carries its format in the low four bits of byte 2; the mask drops the rest of
      // that byte.
      const uint8_t format = cdb[2] & 0x0F;
      if (format == kTocFormatCdText) {
        ++cdTextAsked;
        if (cdText == CdText::MediumError) return MmcResult::CheckCondition(kSenseMediumError, 0x11, 0);
        // The announced length of 2 counts only the two header bytes after the length field, so
        // this is a complete answer holding no packs.
        if (cdText == CdText::HeaderOnly) return Deliver({0, 2, 0, 0}, cdb, dataIn, dataInLength);
      } else if (format == kTocFormatToc && !toc.empty()) {
        return Deliver(toc, cdb, dataIn, dataInLength);
      }
    }
    if (!m_behind) return MmcResult::CheckCondition(kSenseIllegalRequest, 0x20, 0);
    return m_behind->Execute(cdb, dataIn, dataInLength);
  }
  int64_t ReadPlain(uint64_t offset, uint8_t* buffer, size_t length) override {
    return m_behind ? m_behind->ReadPlain(offset, buffer, length) : -1;
  }
  std::string DevicePath() const override { return "front"; }
  uint32_t MaxTransferBytes() const override { return 65536; }

  std::vector<uint8_t> toc;
  CdText cdText = CdText::PassOn;
  int cdTextAsked = 0;

 private:
  // Behaves like a drive with a limited transfer: it copies no more than the answer holds, the
  // command's allocation length (bytes 7 and 8) allows and the caller's buffer takes. The
  // announced length inside the answer stays as it is, so a 20-byte answer asked for with 4 bytes
  // still announces 18.
  static MmcResult Deliver(const std::vector<uint8_t>& a, const Cdb& cdb, uint8_t* dataIn, uint32_t length) {
    MmcResult r;
    const size_t n = std::min<size_t>({a.size(), cdb.GetBe16(7), length});
    std::memcpy(dataIn, a.data(), n);
    r.transferred = n;
    return r;
  }
  std::shared_ptr<MmcDevice> m_behind;
};

// A READ TOC format 0 answer with MSF addresses: (control, track, M, S, F) descriptors.
struct Desc {
  uint8_t control, track, m, s, f;
};
// Builds the 4-byte header and 8 bytes for each descriptor. The length field leaves out its own
// two bytes: two descriptors make 20 bytes and announce 18. announcedExtra is added to that number
// alone, so the answer can claim more than it holds.
std::vector<uint8_t> MsfTocAnswer(uint8_t first, uint8_t last, const std::vector<Desc>& ds,
                                  int announcedExtra = 0) {
  std::vector<uint8_t> a{0, 0, first, last};
  // The second byte has ADR 1 in its high half and the control bits in its low half, where 4 marks
  // a data track. The address takes the last three bytes, behind a reserved zero.
  for (const Desc& d : ds) a.insert(a.end(), {0, static_cast<uint8_t>(0x10 | d.control), d.track, 0, 0, d.m, d.s, d.f});
  const int announced = static_cast<int>(a.size()) - 2 + announcedExtra;
  a[0] = static_cast<uint8_t>(announced >> 8);
  a[1] = static_cast<uint8_t>(announced);
  return a;
}

// A scan session of its own with its scan context and results store; the context reports to
// the counting sink.
class AudioTracks : public ::testing::Test {
 protected:
  // Tests that loop over cases call this again after TearDown and InitScanContext, so it must
  // build the whole starting state, including the context's links to session, sink and store.
  void SetUp() override {
    session.m_pDriveList = std::make_unique<DriveList>();
    session.m_bStopRequested = 0;
    session.m_bBusy = 0;
    session.m_bAudioCd = 1;
    for (auto& t : session.m_szTrackText) t.clear();
    context.session = &session;
    context.sink = &sink;
    context.store = &store;
  }
  // Also called between the cases of a test. The context is released first, while the session
  // still has its source and its drive list; after that the session's flags and track texts go
  // back to empty.
  void TearDown() override {
    ReleaseScanContext(session);
    session.m_hSource.reset();
    session.m_pDriveList.reset();
    session.m_bStopRequested = 0;
    session.m_bBusy = 0;
    session.m_bAudioCd = 0;
    for (auto& t : session.m_szTrackText) t.clear();
  }

  // Identifies the emulated drive of `description` as the selected drive and the open source.
  DriveInfo& UseDrive(const std::string& description, std::shared_ptr<FrontDevice>* front = nullptr) {
    std::string error;
    std::shared_ptr<MmcDevice> device = EmulatedDrive::FromJsonFile(description, &error);
    // ASSERT macros need a function that returns void, so a description that cannot be loaded is
    // reported by throwing, which googletest turns into a failure of the test.
    if (!device) throw std::runtime_error(error);
    // The right side is evaluated first, so the front holds the emulated drive before `device`
    // comes to mean the front. From here on the identification goes through the front as well.
    if (front) device = *front = std::make_shared<FrontDevice>(device);
    OpticalDeviceEntry entry;
    entry.devicePath = device->DevicePath();
    entry.emulated = device;
    DriveList& list = *session.m_pDriveList;
    AddOpticalDrive(0, {entry}, list);
    // This points into the session's drive list, as does the returned reference, so both are valid
    // only until TearDown or SetDriveList replaces that list.
    list.selectedDrive = &list.drives.back();
    session.m_hSource = device;
    SetScanSource(session, context, 0);
    context.mediaClass = list.selectedDrive->mediaClass;
    return *list.selectedDrive;
  }

  std::vector<FoundEntry> Entries() const {
    std::vector<FoundEntry> out(store.EntryCount());
    for (size_t i = 0; i < out.size(); ++i) store.GetEntry(i, out[i]);
    return out;
  }
  // Keeps the order of the store, so the tests can compare the result with the tracks of the disc
  // index by index. The root, session and file entries drop out.
  std::vector<FoundEntry> AudioEntries() const {
    std::vector<FoundEntry> out;
    for (const FoundEntry& e : Entries())
      if (e.attributes == ATTR_AUDIO_TRACK) out.push_back(e);
    return out;
  }
  static std::vector<std::string> Names(const std::vector<FoundEntry>& entries) {
    std::vector<std::string> out;
    for (const FoundEntry& e : entries) out.push_back(Utf16ToUtf8(e.name));
    return out;
  }

  // Three sox tracks: 10 s (750 sectors), 100 and 37 sectors.
  std::vector<fixture::AudioTrackSource> SoxTracks(const std::string& dir) {
    // Laid end to end the tracks start at sectors 0, 750 and 850, and the lead-out is at 887. The
    // third has neither title nor performer, which makes its listing fall back to the numbered
    // name.
    return {{fixture::MakeSoxWav(dir + "/1.wav", 750, 440), "Intro", "The Band"},
            {fixture::MakeSoxWav(dir + "/2.wav", 100, 660), "A Much Longer Second Title", "Guest Singer"},
            {fixture::MakeSoxWav(dir + "/3.wav", 37, 880), "", ""}};
  }

  CountingSink sink;
  // Must stay above `context` and `store`: members are initialised in the order of declaration,
  // and both of those are made from the session.
  ScanSession session;
  ScanContext& context = MakeScanContext(session, nullptr, nullptr, false);
  FoundEntryStore& store = session.store;
};

}  // namespace

// Follows the samples all the way round: WAV files become a disc, the listing turns its table of
// contents into entries, and the sectors those entries name are read back and compared with the
// WAV data.
TEST_F(AudioTracks, AnAudioCdListsItsTracksWithCdTextNamesAndTheirSamples) {
  if (!fixture::ToolAvailable("sox")) GTEST_SKIP() << "sox missing";
  const std::string dir = fixture::MakeTempDir("audio-cd");
  const auto sources = SoxTracks(dir);
  const fixture::MadeDisc disc = fixture::MakeAudioCd(dir, sources, {"Test Album", "The Band"});
  const DriveInfo& drive = UseDrive(disc.description);
  ASSERT_EQ(drive.diskType, DISK_AUDIO);

  ScanAudioTracks(0, context, 0, 0);

  const std::vector<FoundEntry> entries = Entries();
  // Stops here if there are fewer than two entries, because the next lines index the root and the
  // session node directly.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, u"Audio CD");
  const FoundEntry& sessionNode = entries[1];
  EXPECT_EQ(sessionNode.id, kFirstSessionId);
  const std::vector<FoundEntry> tracks = AudioEntries();
  EXPECT_EQ(Names(tracks), (std::vector<std::string>{"Intro", "A Much Longer Second Title", "Track 3"}));
  ASSERT_EQ(tracks.size(), 3u);
  uint64_t total = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tracks[i].startLba, disc.tracks[i].start);  // track 1 at 00:02:00 is LBA 0
    EXPECT_EQ(tracks[i].size, uint64_t{disc.tracks[i].length} * 2352u);  // the last from the lead-out
    EXPECT_EQ(tracks[i].id, kFirstEntryId + static_cast<int64_t>(i));
    EXPECT_EQ(tracks[i].parentId, sessionNode.id);
    EXPECT_EQ(tracks[i].sectorMode, MODE_AUDIO);
    total += tracks[i].size;
    // The sectors the entry names hold the samples sox made.
    std::vector<uint8_t> bytes(tracks[i].size);
    ASSERT_TRUE(session.source->ReadCdDaSectors(disc.tracks[i].length, disc.tracks[i].start, bytes.data()));
    std::vector<uint8_t> samples = fixture::WavSamples(sources[i].wavPath);
    // Compared as a plain condition, since EXPECT_EQ would print both buffers on a mismatch and
    // the first track alone has over 1.7 million bytes.
    EXPECT_TRUE(bytes == samples);
  }
  // 750 sectors of 2,352 bytes, the same as 10 seconds of 44,100 stereo samples of 4 bytes.
  EXPECT_EQ(tracks[0].size, 1764000u);  // 10 seconds
  EXPECT_EQ(context.totalBytes, total);
  EXPECT_EQ(context.entryCount, 4);  // the session (with the root) and three tracks
  EXPECT_EQ(context.fileCount, 3);
  EXPECT_EQ(context.nextId, kFirstEntryId + 3);
  EXPECT_EQ(context.albumTitle, u"Test Album");
  EXPECT_EQ(context.albumPerformer, u"The Band");
  EXPECT_EQ(sink.rangeHigh, 3);
  EXPECT_EQ(sink.steps, 3);
  EXPECT_EQ(sink.statuses.front(), "Reading Audio Tracks...");
  EXPECT_EQ(sink.statuses.back(), "4 Entries Found");
  // The scratch holds the last track: 37 sectors from 850, 00:13:25 to 00:13:62.
  EXPECT_EQ(context.trackNumber, 3);
  EXPECT_EQ(context.trackStart, 850);
  EXPECT_EQ(context.trackLength, 37);
  EXPECT_EQ(context.trackBytes, 37 * 2352);
  // An MSF address counts from 150 frames before LBA 0. Sector 850 is therefore frame 1,000, or 13
  // x 75 + 25. The end address below is the first sector after the track: 887 + 150 = 1,037, or 13
  // x 75 + 62.
  EXPECT_EQ(context.trackStartMinute * 60 * 75 + context.trackStartSecond * 75 + context.trackStartFrame, 850 + 150);
  EXPECT_EQ(context.trackEndMinute * 60 * 75 + context.trackEndSecond * 75 + context.trackEndFrame, 887 + 150);
}

TEST_F(AudioTracks, WithoutUsableCdTextTracksAreNamedTrackN) {
  if (!fixture::ToolAvailable("sox")) GTEST_SKIP() << "sox missing";
  const std::string dir = fixture::MakeTempDir("audio-nocdtext");
  const auto sources = SoxTracks(dir);
  const std::string withText = fixture::MakeAudioCd(dir, sources, {"Album", "Band"}).description;
  const std::string sub = dir + "/plain";
  fixture::MakeFolder(sub, {{"x", ""}});
  // Made in a subfolder, so that this disc and the one with texts exist side by side for the cases
  // below.
  const std::string withoutText = fixture::MakeAudioCd(sub, sources, {"", "", false}).description;
  struct Case {
    const char* what;
    const std::string* description;
    FrontDevice::CdText answer;
    // Three means one request for each of the three tracks: an answer without texts does not stop
    // the next track from asking. After a medium error the context remembers the failure and the
    // other two tracks do not ask.
    int askedTimes;  // CD-Text requests of the listing
    int failedAfter;
  };
  const Case cases[] = {
      {"the drive refuses the request", &withoutText, FrontDevice::CdText::PassOn, 3, 0},
      {"a medium error: not asked again", &withText, FrontDevice::CdText::MediumError, 1, 1},
      {"only the 4-byte header", &withText, FrontDevice::CdText::HeaderOnly, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The order matters: TearDown releases what the last case left in the context, InitScanContext
    // resets it, and only then does SetUp link it again. The framework's own TearDown at the end
    // matches the last SetUp.
    TearDown();
    InitScanContext(context);
    sink = CountingSink();
    SetUp();
    std::shared_ptr<FrontDevice> front;
    UseDrive(*c.description, &front);
    front->cdText = c.answer;
    // UseDrive identifies the drive through the front, so CD-Text may already have been asked for.
    // Starting again from 0 leaves only the requests of the listing.
    front->cdTextAsked = 0;

    ScanAudioTracks(0, context, 0, 0);

    EXPECT_EQ(Names(AudioEntries()), (std::vector<std::string>{"Track 1", "Track 2", "Track 3"}));
    EXPECT_EQ(front->cdTextAsked, c.askedTimes);
    EXPECT_EQ(context.cdTextFailed, c.failedAfter);
  }
}

TEST_F(AudioTracks, AMixedModeDiscListsItsAudioTracksAndReadsItsDataTrack) {
  if (!fixture::ToolAvailable("sox") || !fixture::ToolAvailable("xorriso")) GTEST_SKIP() << "sox or xorriso missing";
  const std::string dir = fixture::MakeTempDir("audio-mixed");
  fixture::MakeFolder(dir + "/src", {{"readme.txt", "mixed mode data track\n"}, {"docs/a.txt", "aaa"}});
  fixture::MakeIso(dir + "/src", dir + "/data.iso");
  const fixture::MadeDisc disc = fixture::MakeMixedModeCd(
      dir, dir + "/data.iso",
      {{fixture::MakeSoxWav(dir + "/1.wav", 150, 440), "First Song", "Band"},
       {fixture::MakeSoxWav(dir + "/2.wav", 75, 550), "Second Song", "Band"}},
      {"Enhanced", "Band"});
  DriveInfo& drive = UseDrive(disc.description);
  ASSERT_EQ(drive.diskType, DISK_MIXED);
  // SetUp turns this on for the pure audio discs; a mixed disc is scanned with it off.
  session.m_bAudioCd = 0;

  ScanDiscFileSystems(context);

  const std::vector<FoundEntry> tracks = AudioEntries();
  EXPECT_EQ(Names(tracks), (std::vector<std::string>{"First Song", "Second Song"}));
  ASSERT_EQ(tracks.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The disc's track 0 is the data track, so audio entry i belongs to disc track i + 1.
    EXPECT_EQ(tracks[i].startLba, disc.tracks[i + 1].start);
    EXPECT_EQ(tracks[i].size, uint64_t{disc.tracks[i + 1].length} * 2352u);
    EXPECT_EQ(tracks[i].parentId, kFirstSessionId);  // under the session node
  }
  std::set<std::string> names;
  for (const FoundEntry& e : Entries()) names.insert(Utf16ToUtf8(e.name));
  // The same file may be listed under its ISO 9660 name, with or without the version suffix, or
  // under its long lower-case name, and any of the three will do.
  EXPECT_TRUE(names.count("README.TXT;1") || names.count("README.TXT") || names.count("readme.txt"))
      << "the data track's files are found";
}

TEST_F(AudioTracks, AnImageListsItsFirstSessionTracksWithTheStoredNames) {
  DriveInfo d;
  d.diskType = DISK_AUDIO;
  d.mediaClass = MEDIA_CD;
  SessionInfo& s = d.sessionList.emplace_back();
  s.sectorMode = MODE_AUDIO;
  // Four, although six records follow. The progress range is expected to come from this count, yet
  // the listing must still reach track 4, which is the sixth record.
  s.trackCount = 4;
  auto track = [&](uint8_t number, SectorMode mode, uint32_t start, uint32_t length) {
    TrackInfo& t = s.trackList.emplace_back();
    t.trackNumber = number;
    t.sectorMode = mode;
    t.startLba = start;
    t.length = length;
    t.endLba = start + length;
  };
  track(1, MODE_AUDIO, 0, 750);
  track(2, MODE_AUDIO, 750, 100);
  track(0, MODE_AUDIO, 850, 10);    // no slot: not listed, nothing written
  track(120, MODE_AUDIO, 860, 10);  // no slot either
  track(3, MODE_1, 870, 10);        // a data track is never an audio entry
  track(4, MODE_AUDIO, 880, 20);
  DriveList& list = *session.m_pDriveList;
  list.drives.push_back(std::move(d));
  list.selectedDrive = &list.drives.back();
  // Track n keeps its name in slot n - 1, so this is the name of track 1. Track 0 would mean slot
  // -1 and track 120 slot 119, both outside the 99 slots.
  session.m_szTrackText[0] = u"Opening";
  // The slot of track 99, which none of the records names. It must come through unchanged, showing
  // that the odd track numbers wrote nothing here.
  session.m_szTrackText[98] = u"untouched";
  context.imageSource = 1;

  ScanAudioTracks(0, context, 0, 0);  // goes on to ScanImageAudioTracks

  const std::vector<FoundEntry> tracks = AudioEntries();
  EXPECT_EQ(Names(tracks), (std::vector<std::string>{"Opening", "Track 2", "Track 4"}));
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[2].startLba, 880u);
  EXPECT_EQ(tracks[2].size, 20u * 2352u);
  EXPECT_EQ(session.m_szTrackText[1], u"Track 2");  // an empty slot keeps the name it was given
  // Track 3 is a data track, so it is given no fallback name and its slot stays empty.
  EXPECT_EQ(session.m_szTrackText[2], u"");
  EXPECT_EQ(session.m_szTrackText[98], u"untouched");
  EXPECT_EQ(sink.rangeHigh, 4);

  // Range 1, as the file-system scan of a mixed image asks: only tracks 2 to 4 (3 is data).
  FoundEntryStore secondStore;
  // Has a store of its own, so the entries of the first listing do not count. The session is
  // shared, and with it the name "Track 2" that the first listing put into slot 1.
  ScanContext second;
  second.session = &session;
  second.store = &secondStore;
  second.imageSource = 1;
  ScanImageAudioTracks(2, second, 1, 4);
  std::vector<std::string> names;
  for (size_t i = 0; i < secondStore.EntryCount(); ++i) {
    FoundEntry e;
    if (secondStore.GetEntry(i, e) && e.attributes == ATTR_AUDIO_TRACK) names.push_back(Utf16ToUtf8(e.name));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Track 2", "Track 4"}));
}

TEST_F(AudioTracks, TheProgramsOwnImageOfAnAudioCdListsItsTracksUnderTheStoredNames) {
  if (!fixture::ToolAvailable("sox")) GTEST_SKIP() << "sox missing";
  const std::string dir = fixture::MakeTempDir("audio-own-image");
  const fixture::MadeDisc disc = fixture::MakeAudioCd(dir, SoxTracks(dir), {"", "", false});
  // Taken as a copy, so it does not depend on the session's drive list, which is replaced further
  // down.
  DriveInfo drive = UseDrive(disc.description);
  ASSERT_EQ(drive.diskType, DISK_AUDIO);
  session.m_hSource.reset();
  fixture::OwnImageOptions options;
  // Track 2 is stored with an empty name on purpose: the listing has to fill in "Track 2" while
  // tracks 1 and 3 keep the names from the image.
  options.trackNames = [](const SessionInfo&, const TrackInfo& t) {
    return t.trackNumber == 2 ? std::u16string() : u"Song " + Utf8ToUtf16(std::to_string(t.trackNumber));
  };
  const std::string image = dir + "/audio.img";
  fixture::WrapOwnImage(disc.image, image, drive, options);
  // Starts from an empty list, so what is listed comes from the records in the image and not from
  // the emulated drive identified above. The image source can only be made after the records are
  // loaded, because it needs the selected drive.
  session.SetDriveList(std::make_unique<DriveList>());
  ASSERT_EQ(LoadImageRecords(image, *session.m_pDriveList, session.m_szTrackText, 99), ImageLoadError::None);
  session.source = std::make_unique<ImageSectorSource>(image, session.SelectedDrive());
  context.imageSource = 1;

  ScanAudioTracks(0, context, 0, 0);

  const std::vector<FoundEntry> tracks = AudioEntries();
  EXPECT_EQ(Names(tracks), (std::vector<std::string>{"Song 1", "Track 2", "Song 3"}));
  ASSERT_EQ(tracks.size(), 3u);
  for (size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(tracks[i].startLba, disc.tracks[i].start);
    EXPECT_EQ(tracks[i].size, uint64_t{disc.tracks[i].length} * 2352u);
  }
}

TEST_F(AudioTracks, HostileTablesOfContentsListOnlyTheTracksThatFit) {
  struct Case {
    const char* what;
    std::vector<uint8_t> toc;
    // Expected entries as LBA and sector count. An LBA is the frame count of the address less 150:
    // a track at 00:02:00 starts at 0, and with the lead-out at 00:04:00 it has 150 sectors.
    std::vector<std::pair<uint64_t, uint64_t>> listed;  // start, sectors
  };
  // A track needs a start at or after 00:02:00 and a later start behind it. In the fourth case
  // track 1 starts too early, and track 2 at 9 s is followed by 5 s, so only track 3 is left:
  // start 225, length 1,125. In the third case track 2 has nothing after it to end it. The last
  // case gives 1,151,849 sectors, about 2.7 billion bytes, more than a signed 32-bit number holds.
  const Case cases[] = {
      {"first above last lists nothing", MsfTocAnswer(5, 2, {{0, 2, 0, 2, 0}, {0, 0xAA, 0, 10, 0}}), {}},
      {"last - first of 98 with two descriptors delivered",
       MsfTocAnswer(1, 99, {{0, 1, 0, 2, 0}, {0, 0xAA, 0, 4, 0}}), {{0, 150}}},
      {"announced beyond what was delivered", MsfTocAnswer(1, 2, {{0, 1, 0, 2, 0}, {0, 2, 0, 3, 0}}, 400),
       {{0, 75}}},
      {"below 00:02:00 and a next start before this one",
       MsfTocAnswer(1, 3, {{0, 1, 0, 1, 0}, {0, 2, 0, 9, 0}, {0, 3, 0, 5, 0}, {0, 0xAA, 0, 20, 0}}),
       {{(5 - 2) * 75, 15 * 75}}},
      {"a data track is passed over",
       MsfTocAnswer(1, 2, {{4, 1, 0, 2, 0}, {0, 2, 0, 12, 0}, {0, 0xAA, 1, 0, 0}}), {{750, 3600}}},
      {"a huge address is sized in 64 bits",
       MsfTocAnswer(1, 1, {{0, 1, 0, 2, 0}, {0, 0xAA, 255, 59, 74}}), {{0, (255 * 60 + 59) * 75 + 74 - 150}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    InitScanContext(context);
    SetUp();
    // Nothing stands behind this front, so the listing has only the canned table to go by. The
    // header-only CD-Text set below adds no names.
    auto front = std::make_shared<FrontDevice>();
    front->toc = c.toc;
    front->cdText = FrontDevice::CdText::HeaderOnly;
    session.m_hSource = front;

    ScanAudioTracks(0, context, 0, 0);

    std::vector<std::pair<uint64_t, uint64_t>> listed;
    for (const FoundEntry& e : AudioEntries()) listed.push_back({e.startLba, e.size / 2352});
    EXPECT_EQ(listed, c.listed);
  }

  // At most the 804 bytes of 100 descriptors are parsed.
  std::vector<Desc> many(300, Desc{0, 1, 0, 2, 0});
  MsfToc toc;
  const std::vector<uint8_t> big = MsfTocAnswer(1, 1, many);
  ASSERT_TRUE(ParseMsfToc(big.data(), big.size(), toc));
  EXPECT_EQ(toc.entries.size(), 100u);
}

TEST_F(AudioTracks, AStopRequestIsKeptAndEndsTheListingBeforeTheNextTrack) {
  auto front = std::make_shared<FrontDevice>();
  front->toc = MsfTocAnswer(1, 3, {{0, 1, 0, 2, 0}, {0, 2, 0, 3, 0}, {0, 3, 0, 4, 0}, {0, 0xAA, 0, 5, 0}});
  front->cdText = FrontDevice::CdText::HeaderOnly;
  session.m_hSource = front;

  session.m_bStopRequested = 1;  // pressed before the listing
  ScanAudioTracks(0, context, 0, 0);
  EXPECT_TRUE(AudioEntries().empty());
  // The listing must leave the request standing, so that whatever runs after it in the same scan
  // can see it too.
  EXPECT_EQ(session.m_bStopRequested.load(), 1);

  TearDown();
  InitScanContext(context);
  SetUp();
  // TearDown dropped the session's hold on the front, but the local pointer kept it alive with its
  // table, so it can be used again.
  session.m_hSource = front;
  // Asks for the stop while the first track is being counted. That track is still listed, and
  // tracks 2 and 3 are not.
  sink.onStep = [this](int step) {
    if (step == 1) session.m_bStopRequested = 1;
  };
  ScanAudioTracks(0, context, 0, 0);
  EXPECT_EQ(Names(AudioEntries()), (std::vector<std::string>{"Track 1"}));
}

// --- CD-Text packs ------------------------------------------------------------------------

namespace {

using fixture::MakeCdTextBytes;

// Puts the 4-byte header before the 18-byte packs and announces all but the length field itself:
// one pack makes 22 bytes and announces 20.
std::vector<uint8_t> Answer(const std::vector<fixture::CdTextPack>& packs) {
  std::vector<uint8_t> a{0, 0, 0, 0};
  for (const auto& p : packs) a.insert(a.end(), p.begin(), p.end());
  const size_t announced = a.size() - 2;
  a[0] = static_cast<uint8_t>(announced >> 8);
  a[1] = static_cast<uint8_t>(announced);
  return a;
}

// The length is given because the texts contain zeros, and a string made from the pointer alone
// would end at the first one.
std::string S(const char* bytes, size_t n) { return std::string(bytes, n); }

}  // namespace

TEST(CdText, PacksOfARecorderDecodeIntoTheTextsTheyWereMadeFrom) {
  // Index 0 is the album and index n is track n. The empty texts check that a missing name does
  // not shift the later ones to the wrong track.
  const std::vector<std::string> titles{"An Album With A Long Name", "One", "", "Third Track Title Here",
                                        "Fourth"};
  const std::vector<std::string> performers{"Someone", "", "Other", "", "Someone"};
  const std::vector<uint8_t> a = Answer(fixture::CdTextPacks(titles, performers));
  CdTextTables tables;
  ASSERT_TRUE(DecodeCdTextPacks(a.data(), a.size(), 4, tables));
  for (int t = 0; t <= 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Utf16ToUtf8(tables.Text(CDTEXT_TITLE, t)), titles[static_cast<size_t>(t)]);
    EXPECT_EQ(Utf16ToUtf8(tables.Text(CDTEXT_PERFORMER, t)), performers[static_cast<size_t>(t)]);
  }
}

TEST(CdText, HandMadePacksSplitCarryAndJoinTexts) {
  struct Case {
    const char* what;
    // The arguments are pack type, track of the first character, sequence number, position byte
    // and text. The low four bits of the position byte say how many characters of the text came in
    // earlier packs, with 15 for 15 or more; the next three are the block, and the top bit marks
    // double-byte text. In the first case "Song O" is carried over, so the second pack has 6.
    std::vector<fixture::CdTextPack> packs;
    int lastTrack;
    std::vector<std::u16string> titles;  // tracks 0..lastTrack
  };
  const Case cases[] = {
      {"the end of one title, a zero and the start of the next, carried into the next pack",
       {MakeCdTextBytes(0x80, 0, 0, 0, S("Album\0Song O", 12)), MakeCdTextBytes(0x80, 1, 1, 6, S("ne\0Second S", 11)),
        MakeCdTextBytes(0x80, 2, 2, 8, S("ong\0", 4))},
       2,
       {u"Album", u"Song One", u"Second Song"}},
      {"two single zeros: the whole short title goes to the next track at once",
       {MakeCdTextBytes(0x80, 1, 0, 0, S("ab\0cd\0efghij", 12)), MakeCdTextBytes(0x80, 3, 1, 6, S("kl\0", 3))},
       3,
       {u"", u"ab", u"cd", u"efghijkl"}},
      {"three zeros in one pack lose no title",
       {MakeCdTextBytes(0x80, 1, 0, 0, S("a\0bb\0cc\0dddd", 12)), MakeCdTextBytes(0x80, 4, 1, 4, S("e\0", 2))},
       4,
       {u"", u"a", u"bb", u"cc", u"dddde"}},
      {"a title over three packs, the last marked 15 or more",
       {MakeCdTextBytes(0x80, 1, 0, 0, "ABCDEFGHIJKL"), MakeCdTextBytes(0x80, 1, 1, 12, "MNOPQRSTUVWX"),
        MakeCdTextBytes(0x80, 1, 2, 15, S("YZ\0", 3))},
       1,
       {u"", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ"}},
      {"track numbers past the listing are passed over, also within a pack",
       {MakeCdTextBytes(0x80, 50, 0, 0, S("nope\0", 5)), MakeCdTextBytes(0x80, 1, 1, 0, S("x\0y\0z\0w\0", 8)),
        MakeCdTextBytes(0x80, 0x7F, 2, 0, S("far\0", 4))},
       2,
       {u"", u"x", u"y"}},
      {"blocks 1 to 7 are not mixed into block 0",
       {MakeCdTextBytes(0x80, 1, 0, 0, S("English\0", 8)), MakeCdTextBytes(0x80, 1, 0, 0x10, S("Deutsch\0", 8)),
        MakeCdTextBytes(0x80, 1, 0, 0x70, S("Other\0", 6))},
       1,
       {u"", u"English"}},
      {"a TAB repeats the previous track's text",
       {MakeCdTextBytes(0x80, 1, 0, 0, S("Same\0\t\0", 7))},
       2,
       {u"", u"Same", u"Same"}},
      {"Windows-1252 bytes and UTF-8 both decode",
       {MakeCdTextBytes(0x80, 1, 0, 0, S("Caf\xE9\0Caf\xC3\xA9\0", 11))},
       2,
       {u"", u"Caf\u00E9", u"Caf\u00E9"}},
      {"double-byte packs: MS-JIS characters and a two-byte terminator",
       {MakeCdTextBytes(0x80, 1, 0, 0x80, S("\x93\xFA\x96\x7B\0\0\x82\xA0\0\0", 10))},
       2,
       {u"", u"\u65E5\u672C", u"\u3042"}},
      {"other pack types do not disturb the titles",
       {MakeCdTextBytes(0x81, 1, 0, 0, S("Perf\0Carried", 12)), MakeCdTextBytes(0x80, 1, 1, 0, S("Title\0", 6)),
        MakeCdTextBytes(0x8F, 0, 2, 0, S("\x01\x01\x02", 3)), MakeCdTextBytes(0x20, 1, 3, 0, S("junk\0", 5))},
       2,
       {u"", u"Title", u""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> a = Answer(c.packs);
    // Fresh tables for each case, so that no text from the case before can stand in for a missing
    // one.
    CdTextTables tables;
    ASSERT_TRUE(DecodeCdTextPacks(a.data(), a.size(), c.lastTrack, tables));
    std::vector<std::u16string> titles;
    for (int t = 0; t <= c.lastTrack; ++t) titles.push_back(tables.Text(CDTEXT_TITLE, t));
    EXPECT_EQ(titles, c.titles);
  }
}

TEST(CdText, HostileLengthsAreBounded) {
  // A title that never ends: the field holds 259 characters.
  std::vector<fixture::CdTextPack> endless;
  // 40 packs of 12 characters make 480 without a single terminator. The first pack has position 0
  // and the others 15, so they all continue the same title.
  for (int i = 0; i < 40; ++i) endless.push_back(MakeCdTextBytes(0x80, 1, uint8_t(i), i ? 15 : 0, "ABCDEFGHIJKL"));
  std::vector<uint8_t> a = Answer(endless);
  CdTextTables tables;
  ASSERT_TRUE(DecodeCdTextPacks(a.data(), a.size(), 1, tables));
  EXPECT_EQ(tables.Text(CDTEXT_TITLE, 1).size(), kCdTextMaxChars);

  // The header announces less than was delivered, or more: only whole packs within both count.
  const std::vector<uint8_t> two = Answer({MakeCdTextBytes(0x80, 1, 0, 0, S("first\0", 6)),
                                           MakeCdTextBytes(0x80, 2, 1, 0, S("second\0", 7))});
  std::vector<uint8_t> shortAnnounced = two;
  // 20 covers the two header bytes after the length field and one pack. The second pack is
  // delivered but not announced, so it must be left out.
  shortAnnounced[1] = 2 + 18;
  ASSERT_TRUE(DecodeCdTextPacks(shortAnnounced.data(), shortAnnounced.size(), 2, tables));
  // The same tables are used for every decoding in this test, so these lines also show that a new
  // answer replaces the old texts: title 1 held the endless text before.
  EXPECT_EQ(tables.Text(CDTEXT_TITLE, 2), u"");
  EXPECT_EQ(tables.Text(CDTEXT_TITLE, 1), u"first");
  ASSERT_TRUE(DecodeCdTextPacks(two.data(), two.size() - 1, 2, tables));  // the last pack cut short
  EXPECT_EQ(tables.Text(CDTEXT_TITLE, 2), u"");
  // One byte short of the first whole pack, so there is nothing to decode and the call reports
  // failure.
  EXPECT_FALSE(DecodeCdTextPacks(two.data(), 4 + 17, 2, tables));
  std::vector<uint8_t> wrapped = two;
  wrapped[0] = wrapped[1] = 0xFF;  // 65,535 + 2 does not wrap to 0
  ASSERT_TRUE(DecodeCdTextPacks(wrapped.data(), wrapped.size(), 2, tables));
  EXPECT_EQ(tables.Text(CDTEXT_TITLE, 2), u"second");
  // A listing of more than 99 tracks keeps to 99.
  ASSERT_TRUE(DecodeCdTextPacks(two.data(), two.size(), 500, tables));
  EXPECT_EQ(tables.LastTrack(), 99);
  EXPECT_EQ(tables.Text(CDTEXT_TITLE, 100), u"");

  // Random answers: never a read outside what was delivered (the sanitizer build watches).
  std::mt19937 rng(7);
  for (int i = 0; i < 1500; ++i) {
    std::vector<uint8_t> junk(rng() % 400);
    // Two bytes in three fall between 0x80 and 0x8F, the range of the pack types, so many of the
    // random packs get past a check of the type byte. The rest take any value.
    for (auto& b : junk) b = static_cast<uint8_t>(rng() % 3 ? 0x80 + rng() % 16 : rng());
    // About half of the answers get a header that matches their size; the others keep a random
    // announced length.
    if (junk.size() >= 2 && rng() % 2) {
      junk[0] = static_cast<uint8_t>((junk.size() - 2) >> 8);
      junk[1] = static_cast<uint8_t>(junk.size() - 2);
    }
    // Last tracks run from -10 to 109, beyond both ends of the 0 to 99 range. The result is not
    // checked, as a random answer may be accepted or refused.
    DecodeCdTextPacks(junk.data(), junk.size(), static_cast<int>(rng() % 120) - 10, tables);
  }
}

TEST_F(AudioTracks, ReadCdTextLeavesATrackPastTheListingAsItWas) {
  // With no device behind it, this front refuses CD-Text as an illegal request. Unlike a medium
  // error that is not remembered as a failure, so the drive set further down is still asked.
  auto front = std::make_shared<FrontDevice>();
  session.m_hSource = front;
  // No CD-Text from this device at all: 0, nothing failed.
  EXPECT_EQ(ReadCdText(context, 1), 0);
  EXPECT_EQ(context.cdTextFailed, 0);

  const std::string dir = fixture::MakeTempDir("audio-cdtext-past");
  // Ten sectors of silence as raw audio are enough here, so this test does not need sox.
  fixture::WriteFileBytes(dir + "/a.cdda", std::vector<uint8_t>(2352 * 10));
  fixture::DriveDescription description(dir + "/a.cdda");
  description.Layout("cdda").Set(
      "cdText", fixture::CdTextHex(fixture::CdTextPacks({"Album", "One", "Two", "Three"}, {"P", "", "", ""})));
  std::string error;
  std::shared_ptr<MmcDevice> drive = EmulatedDrive::FromJsonFile(description.WriteTo(dir + "/d.json"), &error);
  ASSERT_TRUE(drive) << error;
  session.m_hSource = drive;
  // The disc has a title for track 3, but the listing ends at 2. Asking for 3 must return 0 and
  // leave the track title alone, while the album title is still taken over.
  context.lastTrackNumber = 2;
  context.trackTitle = u"kept";
  EXPECT_EQ(ReadCdText(context, 3), 0);
  EXPECT_EQ(context.trackTitle, u"kept");
  EXPECT_EQ(context.albumTitle, u"Album");
  // Comes after the check for "kept", because this call succeeds and overwrites the track title.
  EXPECT_EQ(ReadCdText(context, 2), 1);
  EXPECT_EQ(context.trackTitle, u"Two");
  EXPECT_EQ(context.albumPerformer, u"P");
}
