/*
 * Builds the list of optical drives and identifies the medium in each. Block devices found through
 * sysfs, followed by emulated drives, go one at a time through AddOpticalDrive, which records what
 * the drive reports about itself and then calls IdentifyMedia. That runs an Identifier, whose
 * steps share the drive entry, the list, the profile and the table of contents. Each step builds
 * on values left by earlier ones, so their order matters: size and counts come first, then session
 * and track nodes, then the sessions built from those nodes. A missing size or table of contents
 * can end the run early with notIdentified set.
 */
#include "disc/DriveIdentification.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "disc/EmulatedDrives.h"
#include "disc/VolumeProbe.h"
#include "platform/MmcCommands.h"
#include "platform/SessionLog.h"
#include "platform/SgIoDevice.h"

namespace {

namespace fs = std::filesystem;

struct ProfileName {
  uint8_t profile;
  const char* name;
};

// Media names by profile (MMC-6 5.3.1), the low byte of the profile number.
constexpr ProfileName kProfileNames[] = {
    {0x08, "CD-ROM"},     {0x09, "CD-R"},       {0x0A, "CD-RW"},      {0x10, "DVD-ROM"},
    {0x11, "DVD-R"},      {0x12, "DVD-RAM"},    {0x13, "DVD-RW"},     {0x14, "DVD RW"},
    {0x15, "DVD-R DL"},   {0x16, "DVD-R LJ"},   {0x1A, "DVD+RW"},     {0x1B, "DVD+R"},
    {0x2A, "DVD+RW DL"},  {0x2B, "DVD+R DL"},   {0x40, "BD-R"},       {0x41, "BD-R"},
    {0x42, "BD-R"},       {0x43, "BD-RE"},      {0x50, "HD DVD-ROM"}, {0x51, "HD DVD-R"},
    {0x52, "HD DVD-RAM"}, {0x53, "HD DVD-RW"},  {0x58, "HD DVD-R DL"}, {0x5A, "HD DVD-RW DL"},
};

// Indexed by the bus number that BusTypeOfBlockDevice returns: 7 gives "USB", 4 "IEEE 1394", 2
// "ATAPI", 1 "SCSI" and 0 "UNKNOWN". Reordering the names breaks that mapping.
constexpr const char* kBusNames[] = {"UNKNOWN", "SCSI", "ATAPI", "ATA", "IEEE 1394",
                                     "SSA",     "FIBRE", "USB",  "RAID"};

// Bytes per sector in the size arithmetic. A capacity of exactly one block is also a special case
// in ReadTableOfContents.
constexpr uint64_t kBlock = 2048;

void Log(const std::string& text) { GetSessionLog().AddToLog(text, 0); }

// A count of the drive's answers as the one-byte fields of the records hold it.
uint8_t CountByte(uint32_t value, const char* what) {
  // A plain cast would wrap: 256 would become 0 and the loops over sessions or tracks would find
  // nothing. Clamping turns 300 into 255 and logs it.
  if (value <= 255) return static_cast<uint8_t>(value);
  Log(std::string("The medium reports ") + std::to_string(value) + " " + what +
      "; identification stops at 255.");
  return 255;
}

// The casts to unsigned char are required because std::isspace is undefined for negative char
// values. Text that is all whitespace comes back empty.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Reads at most 4096 bytes; anything beyond is dropped. An empty file still returns true, with an
// empty string.
bool ReadSmallFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(4096, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  // A file shorter than the buffer leaves the stream in a failed state, so the byte count decides
  // the length, not the stream's state.
  out.resize(static_cast<size_t>(in.gcount()));
  return true;
}

bool Contains(const std::u16string& text, std::u16string_view part) {
  return text.find(part) != std::u16string::npos;
}

// The state of one identification run. It holds references, so the list, the drive entry and the
// device must outlive it. IdentifyMedia initializes it by position, so the order of the fields has
// to match that call.
struct Identifier {
  DriveList& list;
  DriveInfo& drive;
  MmcDevice& device;
  // Set when the configuration command fails, as opposed to returning an empty profile list. It
  // makes ReadSize guess the medium and lets ReadDiscState rename an erasable one.
  bool configFailed = false;
  uint8_t profile = 0;  // the remembered current profile (low byte)
  bool tocOk = false;
  Toc toc;

  // Mode probe of a node's start: "m" starts at `initial`; a track that starts before 16 and
  // reads as Form 2 is probed at 16 instead. Returns m.
  SectorMode ProbeMode(uint32_t start, SectorMode initial) {
    SectorMode m = initial;
    ProbeSector(list, device, start, &m);
    if (start < 16 && m == MODE_2_FORM_2) ProbeSector(list, device, 16, &m);
    return m;
  }

  // Converts one answer of the drive into a node, clamping the two numbers to a byte. The status
  // is left for ApplyNodeRules, which may also correct the size and the mode.
  TrackInfoNode Node(const TrackInformation& a) {
    TrackInfoNode n;
    n.sessionNumber = CountByte(a.sessionNumber, "as a session number");
    n.trackNumber = CountByte(a.trackNumber, "as a track number");
    n.dataMode = a.dataMode;
    n.nextWritableValid = a.nextWritableValid ? 1 : 0;
    n.lastRecordedValid = a.lastRecordedValid ? 1 : 0;
    n.trackStart = a.trackStart;
    n.nextWritable = a.nextWritable;
    n.trackSize = a.trackSize;
    n.lastRecorded = a.lastRecorded;
    return n;
  }

  // The node rules: open or closed, the size of an open node, and the mode probe.
  void ApplyNodeRules(TrackInfoNode& n, bool isLast, bool probe) {
    // Two ways to be open: the last node of an open disc whose last session has state 1, or a
    // single-session disc whose capacity is smaller than the track. With 1000 sectors of capacity
    // and a track size of 2000 the node is open; a capacity below 2 sectors says nothing here. The
    // drive's counts and size must therefore be set before this is called.
    const bool open =
        (isLast && drive.discStatus == DISC_OPEN && drive.lastSessionState == 1) ||
        (drive.sessionCount == 1 && drive.sizeSectors >= 2 && drive.sizeSectors < n.trackSize);
    if (open) {
      n.status = 1;
      if (n.lastRecordedValid) {
        // The last recorded address is the last sector written: the track holds one more.
        const uint64_t v = n.lastRecorded;
        // Start 100 and last address 199 give 100 sectors. The sum is done in 64 bits because
        // start 0 with last address UINT32_MAX would wrap to 0; it is clamped instead. An address
        // before the start leaves the reported size alone.
        if (v >= n.trackStart) n.trackSize = static_cast<uint32_t>(std::min<uint64_t>(v - n.trackStart + 1, UINT32_MAX));
      } else if (n.nextWritableValid && n.nextWritable != 0) {
        // The next writable address lies one past the written data, so no sector is added: start
        // 100 and next 200 give 100. An address at or before a nonzero start changes nothing.
        const uint32_t v = n.nextWritable;
        if (n.trackStart == 0) n.trackSize = v;
        else if (v > n.trackStart) n.trackSize = v - n.trackStart;
      }
    } else {
      n.status = 3;
    }
    if (probe) {
      // A result of MODE_RAW does not replace the node's own mode; any other result does,
      // including one set by the caller beforehand.
      const SectorMode m = ProbeMode(n.trackStart, MODE_UNKNOWN);
      if (m != MODE_RAW) n.dataMode = m;
    }
  }

  // A session's or track's mode from its node: the node's data mode, or the probe's from Mode 1
  // when that is Mode 2 or undetermined.
  SectorMode ChosenMode(const TrackInfoNode& n) {
    // Modes other than these two are taken without touching the disc. The rest cost another probe,
    // and if that gives MODE_RAW the node's mode stands.
    if (n.dataMode != MODE_2_FORM_1 && n.dataMode != MODE_UNKNOWN) return static_cast<SectorMode>(n.dataMode);
    const SectorMode m = ProbeMode(n.trackStart, MODE_1);
    return m != MODE_RAW ? m : static_cast<SectorMode>(n.dataMode);
  }

  // Turns listed profiles into flags. One index serves both canRead and canWrite, and profiles
  // without a case here leave the flags as the mode page set them.
  void Capabilities(const Configuration& config) {
    for (uint16_t listed : config.profiles) {
      int k = -1;
      switch (listed & 0xFF) {
        case 0x13: k = CAP_DVD_MINUS_RW; break;
        case 0x15: k = CAP_DVD_MINUS_R_DL; break;
        case 0x1A: k = CAP_DVD_PLUS_RW; break;
        case 0x1B: k = CAP_DVD_PLUS_R; break;
        case 0x2B: k = CAP_DVD_PLUS_R_DL; break;
        default: break;
      }
      if (k < 0) continue;
      drive.canRead[k] = 1;
      // Writing is granted only if the DVD-RAM write flag is already set. AddOpticalDrive fills
      // that flag from the mode page before it calls IdentifyMedia, so the two must stay in that
      // order.
      if (drive.canWrite[CAP_DVD_RAM]) drive.canWrite[k] = 1;
    }
  }

  // The steps of identification, in order.
  void Run();
  void ReadProfile();
  bool ReadSize();
  void ReadSessionTable();
  void ReadDiscState();
  bool ReadTableOfContents();
  void ReadTrackNodes();
  void BuildAudioSession();
  void BuildSessions();
  void ProbeSession(SessionInfo& s);
  void TakeVolumeName();
};

void Identifier::Run() {
  list.osShortName = GetOsShortName();
  ReadProfile();
  if (!ReadSize()) return;
  ReadSessionTable();
  ReadDiscState();
  if (!ReadTableOfContents()) return;
  ReadTrackNodes();
  drive.notIdentified = 0;
  // Dropping the sessions invalidates a pointer into them, so currentSession is reset with them.
  // The builders below set it again for each session they add.
  drive.sessionList.clear();
  list.currentSession = nullptr;
  if (drive.diskType == DISK_AUDIO) BuildAudioSession();
  else BuildSessions();
  TakeVolumeName();
}

// The profile: the current one names the medium; the listed ones refine the capabilities.
void Identifier::ReadProfile() {
  Configuration config;
  // Only a failed command sets configFailed. A good answer with an empty list leaves profile at 0
  // and the name untouched.
  if (!GetConfiguration(device, config).IsGood()) {
    configFailed = true;
  } else if (!config.profiles.empty()) {
    profile = static_cast<uint8_t>(config.currentProfile & 0xFF);
    if (const char* name = MediaNameOfProfile(profile)) SetText(drive.mediaName, name);
    Capabilities(config);
  }
}

// The size; without it the medium is not identified (false). A drive that gave no profile has
// its medium guessed from its sectors.
bool Identifier::ReadSize() {
  Capacity capacity;
  if (!ReadCapacity(device, capacity).IsGood()) {
    drive.sizeKnown = 0;
    drive.notIdentified = 1;
    return false;
  }
  // Widened before adding 1, since a last address of 0xFFFFFFFF would wrap to 0 in 32 bits. A last
  // address of 0 gives 2048 bytes, the one-block size tested in ReadTableOfContents.
  drive.sizeBytes = (uint64_t{capacity.lastLba} + 1) * kBlock;
  drive.sizeSectors = (drive.sizeBytes + kBlock - 1) / kBlock;
  drive.sizeKnown = 1;
  if (list.sizedCount < 255) ++list.sizedCount;
  // Provisional: ReadTableOfContents can set it back to 1.
  drive.notIdentified = 0;

  // The guessed profile matters later as well as the name: if the disc proves erasable,
  // ReadDiscState turns 0x08 into "CD-RW" and 0x10 into "DVD-RW".
  if (configFailed) {
    if (GuessMediaClass(device) == MEDIA_CD) {
      SetText(drive.mediaName, "CD-R");
      profile = 0x08;
    } else {
      SetText(drive.mediaName, "DVD-R");
      profile = 0x10;
    }
  }
  return true;
}

// The session table: the last complete session and the first track of it; the medium's class
// from its name.
void Identifier::ReadSessionTable() {
  SessionToc sessions;
  // The first track of the last session serves as a provisional track count, which ReadDiscState
  // and ReadTrackNodes can raise. If the command fails, both counts stay as they were.
  if (ReadTocSessionInfo(device, sessions).IsGood()) {
    drive.sessionCount = sessions.lastSession;
    drive.trackCount = sessions.firstTrackOfLastSession;
  }

  // Needs the name that ReadProfile or ReadSize has set. Names starting with another letter, such
  // as "HD DVD-ROM", leave the class unchanged.
  switch (drive.mediaName[0]) {
    case u'B': drive.mediaClass = MEDIA_BD; break;
    case u'C': drive.mediaClass = MEDIA_CD; break;
    case u'D': drive.mediaClass = MEDIA_DVD; break;
    default: break;
  }
}

// The disc's state and the session nodes; an erasable medium's name.
void Identifier::ReadDiscState() {
  DiscInformation disc;
  if (ReadDiscInformation(device, disc).IsGood()) {
    drive.erasable = disc.erasable ? 1 : 0;
    drive.discStatus = static_cast<DiscStatus>(disc.discStatus);
    drive.lastSessionState = disc.lastSessionState;
    drive.sessionNodes.clear();
    const uint8_t n = CountByte(disc.sessionCount, "sessions");
    const uint8_t t = CountByte(disc.lastTrackLastSession, "tracks");
    // With an unfinished last session the session table lags behind, so the larger session count
    // is taken whole: 1 in the table and 2 reported gives 2. With a single session the track count
    // is held to 2 at most.
    if (drive.sessionCount < n && drive.discStatus == DISC_OPEN && drive.lastSessionState == 1) {
      drive.sessionCount = n;
      drive.trackCount = drive.sessionCount == 1 && t > 2 ? 2 : t;
    } else {
      // Otherwise a count is raised only when the drive reports at least two more, and then to one
      // less than reported. With 2 sessions known, a report of 3 changes nothing and a report of 4
      // gives 3.
      if (n > drive.sessionCount + 1) drive.sessionCount = static_cast<uint8_t>(n - 1);
      if (t > drive.trackCount + 1) drive.trackCount = static_cast<uint8_t>(t - 1);
    }
    // The counter is wider than a byte because sessionCount can be 255; a uint8_t would wrap and
    // the loop would not end.
    for (unsigned j = 1; j <= drive.sessionCount; ++j) {
      TrackInformation a;  // a failed command leaves a zeroed answer
      ReadTrackInformation(device, kTrackAddressSession, j, a);
      TrackInfoNode node = Node(a);
      ApplyNodeRules(node, j == drive.sessionCount, true);
      drive.sessionNodes.push_back(node);
    }
  }

  if (drive.erasable && profile <= 0x0A) SetText(drive.mediaName, "CD-RW");
  if (drive.erasable && profile > 0x0F && configFailed) SetText(drive.mediaName, "DVD-RW");
}

// The table of contents, and from its tracks the disc's type; a blank medium's size from its
// first session. False when the medium cannot be identified without a table of contents.
bool Identifier::ReadTableOfContents() {
  tocOk = ReadToc(device, toc).IsGood();
  // Mixed is the default when the table of contents is unreadable or lists no tracks.
  drive.diskType = DISK_MIXED;
  if (tocOk && !toc.tracks.empty()) {
    const bool data = std::any_of(toc.tracks.begin(), toc.tracks.end(), [](const TocTrack& t) { return t.IsData(); });
    const bool audio = std::any_of(toc.tracks.begin(), toc.tracks.end(), [](const TocTrack& t) { return !t.IsData(); });
    drive.diskType = data && audio ? DISK_MIXED : data ? DISK_DATA : DISK_AUDIO;
  }
  // The flag belongs to the list, which all drives share, so it is cleared before the early
  // return; otherwise the previous drive's value would carry over.
  list.sizeFromTracks = 0;
  // A failed table of contents is tolerated only when the capacity is exactly one block.
  if (!tocOk && drive.sizeBytes != kBlock) {
    drive.notIdentified = 1;
    return false;
  }
  if (drive.sizeBytes == kBlock && drive.discStatus != DISC_EMPTY && !drive.sessionNodes.empty() &&
      drive.sessionNodes.front().trackSize > 1) {
    const TrackInfoNode& first = drive.sessionNodes.front();
    // The next writable address is preferred and the track size is the fallback: an address of
    // 5000 gives 10,240,000 bytes.
    drive.sizeBytes = uint64_t{first.nextWritable ? first.nextWritable : first.trackSize} * kBlock;
    drive.sizeSectors = (drive.sizeBytes + kBlock - 1) / kBlock;
    list.sizeFromTracks = 1;
  }
  return true;
}

// The track nodes, each with its mode.
void Identifier::ReadTrackNodes() {
  drive.trackNodes.clear();
  const uint8_t tocLast = tocOk ? toc.lastTrack : 0;
  // The larger of the two counts is walked, and trackCount is raised to match it: 3 known tracks
  // and a last track of 5 give 5 for both.
  const unsigned count = std::max<unsigned>(drive.trackCount, tocLast);
  if (tocLast >= drive.trackCount) drive.trackCount = tocLast;
  for (unsigned i = 1; i <= count; ++i) {
    TrackInformation a;
    ReadTrackInformation(device, kTrackAddressTrack, i, a);
    TrackInfoNode node = Node(a);
    const unsigned previous = drive.trackNodes.empty() ? 0 : drive.trackNodes.back().sessionNumber;
    // Session numbers may rise by at most one from track to track, so 1 followed by 3 becomes 1,
    // 2. A failed command yields number 0, and BuildSessions, which counts from 1, then leaves
    // that track out.
    node.sessionNumber = static_cast<uint8_t>(std::min<unsigned>(node.sessionNumber, previous + 1));
    // This and the DVD/BD setting below are starting values; the probe in ApplyNodeRules can
    // replace them.
    if (node.dataMode == 0x0F) node.dataMode = drive.diskType == DISK_MIXED ? MODE_AUDIO : MODE_UNKNOWN;
    if (drive.mediaClass == MEDIA_DVD || drive.mediaClass == MEDIA_BD) node.dataMode = MODE_1;
    // A track the table of contents marks as audio (CONTROL bit 2 clear) stays audio: its
    // first sector holds samples, not a mode byte.
    const TocTrack* entry = tocOk ? toc.Track(static_cast<uint8_t>(i)) : nullptr;
    const bool audio = drive.mediaClass == MEDIA_CD && entry && !entry->IsData();
    // Audio tracks still get their status and size, but no probe. Their mode is set afterwards so
    // that it stands whatever the drive reported.
    ApplyNodeRules(node, i == count, !audio);
    if (audio) node.dataMode = MODE_AUDIO;
    drive.trackNodes.push_back(node);
  }
}

// What the system would report for the mounted volume: the label and file system of the last
// session that holds one, taken from the medium itself.
void Identifier::TakeVolumeName() {
  // Walks from the newest session back and stops at the first with a file system. UDF wins where a
  // session also has ISO 9660. If none qualifies, both names stay as they were.
  for (auto it = drive.sessionList.rbegin(); it != drive.sessionList.rend(); ++it) {
    if (!it->hasIso9660 && !it->hasUdf && !it->hasHfs) continue;
    SetText(drive.volumeName, GetText(it->volumeLabel));
    SetText(drive.fileSystemName, it->hasUdf ? "UDF" : it->hasIso9660 ? "CDFS" : "HFS");
    break;
  }
}

// Puts all track nodes into one session, whatever session number they carry, and numbers it with
// the drive's session count. No sector is read here.
void Identifier::BuildAudioSession() {
  SessionInfo& s = drive.sessionList.emplace_back();
  list.currentSession = &s;
  s.sessionNumber = drive.sessionCount;
  s.lastTrackState = drive.lastSessionState;
  s.trackCount = static_cast<uint8_t>(std::min<size_t>(drive.trackNodes.size(), 255));
  s.sectorMode = MODE_AUDIO;
  s.startLba = 0;
  drive.elTorito = 0;
  drive.trackCount = s.trackCount;
  SetText(drive.formatName, "CD-DA/CD-ROM");
  SetText(s.fileSystemName, "CDDA");
  SetText(s.volumeLabel, "Audio CD");
  SetText(drive.modeName, "Audio Mode");
  for (const TrackInfoNode& n : drive.trackNodes) {
    TrackInfo& t = s.trackList.emplace_back();
    t.trackNumber = n.trackNumber;
    t.sectorMode = static_cast<SectorMode>(n.dataMode);
    t.startLba = n.trackStart;
    t.length = n.trackSize;
    t.endLba = n.trackStart + n.trackSize;
  }
  if (!s.trackList.empty()) {
    s.endLba = s.trackList.back().endLba;
    s.nextWritable = s.trackList.back().nextWritable;
    s.lastRecorded = s.trackList.back().lastRecorded;
  }
  s.length = s.endLba + 1;
}

void Identifier::BuildSessions() {
  for (unsigned u = 1; u <= drive.sessionCount; ++u) {
    SessionInfo& s = drive.sessionList.emplace_back();
    // Pointed at the new entry on each pass, since adding an entry to the list may move the
    // earlier ones. The entry must be current before ChosenMode and ProbeSession probe the disc.
    list.currentSession = &s;
    s.sessionNumber = static_cast<uint8_t>(u);
    // This flag lives in the list, not in the session, so it has to be cleared for each one.
    list.terminatorSeen = 0;
    bool first = true;
    for (const TrackInfoNode& n : drive.trackNodes) {
      if (n.sessionNumber != u) continue;
      if (s.trackCount < 255) ++s.trackCount;
      // The end, state and addresses are overwritten by each matching track, so the last one
      // decides them. The start and the sector mode come from the first.
      s.endLba = n.trackStart + n.trackSize;
      s.lastTrackState = n.status;
      s.lastRecorded = n.lastRecorded;
      s.nextWritable = n.nextWritable;
      const SectorMode mode = ChosenMode(n);
      if (first) {
        s.firstAudioTrack = 0;
        s.startLba = n.trackStart;
        s.sectorMode = mode;
        first = false;
      }
      TrackInfo& t = s.trackList.emplace_back();
      t.sectorMode = mode;
      t.nextWritableValid = n.nextWritableValid;
      t.lastRecordedValid = n.lastRecordedValid;
      t.trackNumber = n.trackNumber;
      t.startLba = n.trackStart;
      t.length = n.trackSize;
      t.endLba = n.trackStart + n.trackSize;
      t.nextWritable = n.nextWritable;
      t.lastRecorded = n.lastRecorded;
      t.readable = 1;
      // An address marked valid but equal to 0 makes the track unreadable, and ProbeSession then
      // passes it over.
      if ((n.nextWritableValid && n.nextWritable == 0) || (n.lastRecordedValid && n.lastRecorded == 0)) t.readable = 0;
      // On a mixed disc any mode outside these three counts as audio. Track 1 as Mode 1 with
      // tracks 2 and 3 as audio gives first 2, last 3; a first of 0 means none found yet.
      if (drive.diskType == DISK_MIXED && n.dataMode != MODE_1 && n.dataMode != MODE_2_FORM_1 &&
          n.dataMode != MODE_2_FORM_2) {
        if (s.firstAudioTrack == 0) s.firstAudioTrack = n.trackNumber;
        s.lastAudioTrack = n.trackNumber;
      }
    }
    ProbeSession(s);
  }
}

// Fills in a session after its tracks are listed: it settles the probe base, probes the sectors
// where file systems announce themselves, then names what was found.
void Identifier::ProbeSession(SessionInfo& s) {
  s.length = s.endLba - s.startLba + 1;
  s.udfAnchorLba = 0;
  s.hasUdf = 0;
  s.hasIso9660 = 0;
  s.probeBase = s.startLba;
  // The probe base: the first readable data track whose sector 16 holds a volume descriptor
  // (ECMA-119 6.2.1: a volume's descriptors begin there), else the first readable data track.
  // Audio tracks hold no volume descriptors, and a track whose start cannot be read does not
  // become the base. Every data track's start is probed, which also tells whether it can be
  // read; when the size came from the tracks only the first readable one is.
  std::optional<uint32_t> firstReadable, withDescriptors;
  for (TrackInfo& t : s.trackList) {
    if (!t.readable || t.sectorMode == MODE_AUDIO) continue;
    // Cleared first and restored only if the start can be read, so a failed probe needs no extra
    // branch.
    t.readable = 0;
    s.probeBase = t.startLba;
    if (ProbeSector(list, device, t.startLba, nullptr)) {
      t.readable = 1;
      if (!firstReadable) firstReadable = t.startLba;
      // The range check keeps the address from wrapping around for a track near the top of the
      // 32-bit range.
      if (!withDescriptors && t.startLba <= UINT32_MAX - kVolumeDescriptorsLba &&
          HoldsVolumeDescriptor(list, device, t.startLba + kVolumeDescriptorsLba))
        withDescriptors = t.startLba;
      if (list.sizeFromTracks) break;
    }
  }
  // With readable data tracks at 0 and 20000 and descriptors in the second alone, the base is
  // 20000. With descriptors in neither it is 0, the first readable one.
  s.probeBase = withDescriptors.value_or(firstReadable.value_or(s.startLba));

  // The volume descriptors.
  const std::u16string media = GetText(drive.mediaName);
  // Matches "BD-RE", "DVD-RW" and "DVD+RW" but not "CD-RW". Reading media[0] is in range because a
  // match means the text is not empty.
  if (Contains(media, u"RE") || (Contains(media, u"RW") && media[0] != u'C'))
    ProbeSector(list, device, 15, nullptr);
  // Offsets are relative to the base: a base of 20000 probes 20016 to 20031.
  for (uint32_t k = 16; k <= 31; ++k) ProbeSector(list, device, s.probeBase + k, nullptr);
  ProbeSector(list, device, s.probeBase, nullptr);
  // UDF keeps an anchor volume descriptor pointer at sector 256.
  ProbeSector(list, device, s.probeBase + 256, nullptr);
  // Cleared after the probes above, so that only the last probe of the base can count for HFS.
  s.hasHfs = 0;
  ProbeSector(list, device, s.probeBase, nullptr);
  SetSessionFileSystemName(s);
}

}  // namespace

// Compares the low byte alone. An unlisted profile gives nullptr, which callers must check; a name
// points to static text and need not be freed.
const char* MediaNameOfProfile(uint16_t profile) {
  for (const ProfileName& p : kProfileNames)
    if (p.profile == (profile & 0xFF)) return p.name;
  return nullptr;
}

// The first match in the table wins, so "BD-R", listed three times, gives 0x40. An unknown name
// gives 0.
uint16_t ProfileOfMediaName(std::u16string_view mediaName) {
  for (const ProfileName& p : kProfileNames)
    if (Utf8ToUtf16(p.name) == mediaName) return p.profile;
  return 0;
}

// The bound must equal the number of entries in kBusNames; larger numbers fall back to "UNKNOWN".
const char* BusTypeName(uint32_t busType) { return busType < 9 ? kBusNames[busType] : kBusNames[0]; }

// Derives the name from the session's flags and descriptor counts, so the probes must have run
// before. Only a pure ISO 9660 session is split further by its descriptors.
void SetSessionFileSystemName(SessionInfo& s) {
  const bool iso = s.hasIso9660 != 0, udf = s.hasUdf != 0, hfs = s.hasHfs != 0;
  const char* name = "";
  if (iso && !udf && !hfs) {
    // Only a supplementary descriptor with a Joliet escape sequence makes a Joliet volume; one
    // without (an ISO 9660:1999 enhanced volume descriptor, version 2) holds 8-bit names.
    const bool joliet = s.svdFromJoliet != 0;
    // One primary and one Joliet descriptor with different root directories give "ISO
    // 9660+Joliet"; with the same root the result is "ISO 9660:1999". With neither kind counted
    // the name stays empty.
    if (s.pvdCount > 0 && s.svdCount == 0) name = "ISO 9660";
    else if (s.pvdCount > 0 && s.svdCount > 0) name = joliet && s.pvdRootLba != s.svdRootLba ? "ISO 9660+Joliet" : "ISO 9660:1999";
    else if (s.svdCount > 0) name = joliet ? "Joliet" : "ISO 9660:1999";
  } else if (iso && udf && !hfs) {
    name = "ISO 9660/UDF";
  } else if (!iso && udf) {
    // Reached with HFS present too; the name then mentions UDF alone.
    name = "UDF";
  } else if (iso && udf && hfs) {
    name = "HFS/UDF/ISO 9660";
  } else if (iso && hfs) {
    name = "HFS/ISO 9660";
  } else if (hfs) {
    name = "HFS";
  } else {
    // No file system found. TakeVolumeName skips such a session, so this name does not reach the
    // drive.
    name = "CDFS";
  }
  SetText(s.fileSystemName, name);
}

// Joins ID and VERSION_ID: ID=debian with VERSION_ID="12" gives "debian12". If neither file can be
// read, or both values are empty, the result is "Linux".
std::string GetOsShortName(const std::string& osReleasePath) {
  std::string text;
  if (!ReadSmallFile(osReleasePath, text) && !ReadSmallFile("/usr/lib/os-release", text)) return "Linux";
  std::string id, version;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(at, end - at));
    // Steps past the newline; on a last line without one it passes the end of the text and stops
    // the loop.
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = Trim(line.substr(eq + 1));
    // Quotes are removed only as a matching pair, and the size check keeps a lone quote character
    // from being taken for both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // Keep the name plain: letters, digits and a few separators.
    value.erase(std::remove_if(value.begin(), value.end(),
                               [](unsigned char c) { return !std::isalnum(c) && c != '.' && c != '-' && c != '_'; }),
                value.end());
    const std::string key = line.substr(0, eq);
    if (key == "ID") id = value;
    else if (key == "VERSION_ID") version = value;
  }
  const std::string name = (id + version).substr(0, 63);
  return name.empty() ? "Linux" : name;
}

uint8_t BusTypeOfBlockDevice(const std::string& sysRoot, const std::string& name) {
  std::error_code ec;
  // Resolves the link to the full device path, whose parent directories reveal the bus. A failure
  // gives 0, the unknown bus.
  const fs::path real = fs::canonical(fs::path(sysRoot) / "class" / "block" / name / "device", ec);
  if (ec) return 0;
  const std::string p = real.string() + "/";
  // The order matters: USB and ATA drives also sit below "/host" and "/target" directories, so
  // those generic SCSI marks are tested last. A path with "/usb1/" and "/host6/" gives 7, not 1.
  if (p.find("/usb") != std::string::npos) return 7;
  if (p.find("/firewire") != std::string::npos || p.find("/fw") != std::string::npos ||
      p.find("ieee1394") != std::string::npos)
    return 4;
  if (p.find("/ata") != std::string::npos) return 2;
  if (p.find("/host") != std::string::npos || p.find("/target") != std::string::npos) return 1;
  return 0;
}

std::vector<OpticalDeviceEntry> FindOpticalDevices(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<std::pair<unsigned long, OpticalDeviceEntry>> found;
  std::error_code ec;
  const fs::path block = fs::path(sysRoot) / "class" / "block";
  // The error_code overloads do not throw, so a missing directory simply yields an empty result.
  for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Accepts "sr" followed by one to six digits, which also keeps std::stoul below from
    // overflowing or failing.
    if (name.size() < 3 || name.size() > 8 || name.compare(0, 2, "sr") != 0 ||
        !std::all_of(name.begin() + 2, name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    std::string type;
    // Type 5 is the SCSI device type for CD and DVD drives.
    if (!ReadSmallFile((it->path() / "device" / "type").string(), type) || Trim(type) != "5") continue;
    OpticalDeviceEntry e;
    e.name = name;
    e.devicePath = devRoot + "/" + name;
    e.busType = BusTypeOfBlockDevice(sysRoot, name);
    // The number is kept beside the entry so that sorting is numeric: sr2 comes before sr10, which
    // sorting by name would reverse.
    found.emplace_back(std::stoul(name.substr(2)), std::move(e));
    if (found.size() >= 255) break;
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OpticalDeviceEntry> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// Emulated drives are appended after the real ones, so real drives take the lower indexes and
// letters.
void EnumerateOpticalDrives(DriveList& list, const std::string& sysRoot, const std::string& devRoot) {
  std::vector<OpticalDeviceEntry> set = FindOpticalDevices(sysRoot, devRoot);
  std::vector<std::string> errors;
  for (auto& drive : OpenEmulatedDrivesFromEnv(&errors)) {
    OpticalDeviceEntry e;
    // The path and bus type are read before the pointer is moved into the entry, because it is
    // null afterwards.
    e.devicePath = drive->DevicePath();
    e.busType = drive->Description().busType;
    e.emulated = std::move(drive);
    set.push_back(std::move(e));
  }
  for (const std::string& error : errors) Log("Emulated drive left out: " + error);
  // Ends at the first 0. A drive that cannot be opened still returns 1, so it does not hide those
  // after it.
  for (size_t i = 0; AddOpticalDrive(i, set, list); ++i) {
  }
}

// Emulated drives hand out their shared device; others are opened by path on each call. On failure
// the result is null, and error may be null if the caller does not want the reason.
std::shared_ptr<MmcDevice> OpenDriveDevice(const DriveInfo& drive, std::string* error) {
  if (drive.emulatedDevice) return drive.emulatedDevice;
  if (drive.devicePath.empty()) {
    if (error) *error = "the drive has no device path";
    return nullptr;
  }
  return SgIoDevice::Open(drive.devicePath, error);
}

int AddOpticalDrive(size_t memberIndex, const std::vector<OpticalDeviceEntry>& deviceInfoSet, DriveList& list) {
  // Returning 0 ends the enumeration, either past the last entry or at 255 drives.
  if (memberIndex >= deviceInfoSet.size() || list.driveCount == 255) return 0;
  const OpticalDeviceEntry& entry = deviceInfoSet[memberIndex];
  DriveInfo& drive = list.drives.emplace_back();
  drive.driveIndex = list.driveCount++;
  // Index 0 gives D and index 22 gives Z; later drives have no letter, stored as 0.
  drive.driveLetter = drive.driveIndex < 23 ? static_cast<char16_t>(u'D' + drive.driveIndex) : 0;
  drive.devicePath = entry.devicePath;
  drive.emulatedDevice = entry.emulated;

  std::shared_ptr<MmcDevice> device = OpenDriveDevice(drive);
  // The entry stays in the list with its path even though nothing more is known of it.
  if (!device) return 1;

  SetText(drive.deviceType, GetMediaDeviceType(*device));
  SetText(drive.busType, BusTypeName(entry.busType));

  InquiryData inquiry;
  if (Inquiry(*device, inquiry).IsGood()) {
    // Each byte widened to one character.
    auto widen = [](const std::string& bytes) {
      std::u16string text;
      for (unsigned char c : bytes) text.push_back(static_cast<char16_t>(c));
      return text;
    };
    SetText(drive.vendor, widen(inquiry.vendor));
    SetText(drive.product, widen(inquiry.product));
    SetText(drive.revision, widen(inquiry.revision));
  }

  CapabilitiesPage caps;
  if (ModeSenseCapabilities(*device, caps).IsGood()) {
    const uint8_t r = caps.readBits, w = caps.writeBits;
    auto bit = [](uint8_t v, int b) { return static_cast<int32_t>((v >> b) & 1); };
    // A group without any bit set leaves its flags untouched instead of clearing them. For DVD, a
    // read byte of 0x18 sets DVD-ROM and, through bit 4, the four DVD-R, -RW, +R and +RW flags,
    // while DVD-RAM becomes 0.
    if (r & 0x03) {
      drive.canRead[CAP_CD_R] = bit(r, 0);
      drive.canRead[CAP_CD_RW] = bit(r, 1);
    }
    if (w & 0x03) {
      drive.canWrite[CAP_CD_R] = bit(w, 0);
      drive.canWrite[CAP_CD_RW] = bit(w, 1);
    }
    if (r & 0x38) {
      drive.canRead[CAP_DVD_ROM] = bit(r, 3);
      drive.canRead[CAP_DVD_MINUS_R] = bit(r, 4);
      drive.canRead[CAP_DVD_RAM] = bit(r, 5);
      drive.canRead[CAP_DVD_MINUS_RW] = bit(r, 4);
      drive.canRead[CAP_DVD_PLUS_R] = bit(r, 4);
      drive.canRead[CAP_DVD_PLUS_RW] = bit(r, 4);
    }
    if (w & 0x30) {
      // Page 2Ah byte 3: bit 4 DVD-R (and -RW) write, bit 5 DVD-RAM write. It has no bits for
      // DVD+R and DVD+RW; those come from the profile list alone.
      drive.canWrite[CAP_DVD_MINUS_R] = bit(w, 4);
      drive.canWrite[CAP_DVD_RAM] = bit(w, 5);
      drive.canWrite[CAP_DVD_MINUS_RW] = bit(w, 4);
    }
  }
  // Gives up this handle before IdentifyMedia opens the drive again.
  device.reset();
  IdentifyMedia(list, drive.driveLetter);
  return 1;
}

// Results go into the last drive of the list; the letter only chooses which drive's device is
// read. A letter of 0, or one not found, means the last drive itself.
void IdentifyMedia(DriveList& list, char16_t driveLetter) {
  if (list.drives.empty()) return;
  DriveInfo& drive = list.drives.back();
  const DriveInfo* source = &drive;
  if (driveLetter)
    for (const DriveInfo& d : list.drives)
      if (d.driveLetter == driveLetter) {
        source = &d;
        break;
      }
  std::shared_ptr<MmcDevice> device = OpenDriveDevice(*source);
  if (!device) return;
  Identifier identifier{list, drive, *device, false, 0, false, Toc{}};
  identifier.Run();
  // The pointer leads into the drive's session list and is meant for the probes during the run, so
  // it is not left behind.
  list.currentSession = nullptr;
}

const char* GetMediaDeviceType(MmcDevice& device) {
  Configuration config;
  if (GetConfiguration(device, config).IsGood() && !config.profiles.empty()) {
    // Any profile from 0x10 up counts, so a Blu-ray drive is also reported as "DVD"; 0xFFFF is
    // excluded. Without a profile list the DVD read bits of the mode page decide.
    const bool dvd = std::any_of(config.profiles.begin(), config.profiles.end(),
                                 [](uint16_t p) { return p >= 0x10 && p != 0xFFFF; });
    return dvd ? "DVD" : "CD-ROM";
  }
  CapabilitiesPage caps;
  if (ModeSenseCapabilities(device, caps).IsGood()) return (caps.readBits & 0x38) ? "DVD" : "CD-ROM";
  return "Unknown";
}

uint8_t GuessMediaClass(MmcDevice& device) {
  uint8_t sector[kRawSectorSize];
  for (uint32_t lba = 0; lba < 50; ++lba) {
    // Unreadable sectors are skipped, and the first readable one among the first 50 decides.
    if (!device.ReadCd(lba, 1, kReadCdAnyType, kReadCdRawSector, kRawSectorSize, sector).IsGood()) continue;
    // A raw CD data sector begins with 12 sync bytes and a 4-byte header, so a nonzero byte among
    // the first 16 points to a CD.
    return std::any_of(sector, sector + 16, [](uint8_t b) { return b != 0; }) ? MEDIA_CD : MEDIA_DVD;
  }
  return MEDIA_DVD;
}
