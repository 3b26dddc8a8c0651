/*
 * Lists audio tracks as found entries under a session node, from a drive's table of contents or
 * from an image's stored track records. Both scans run in the same order: StartListing clears the
 * per-track fields of the context, the range is clamped and stored in lastTrackNumber, and an
 * AudioListing takes each track with its name. The order matters because StartListing zeroes
 * lastTrackNumber, which ReadCdText later uses to size its tables. The context's entryCount
 * decides whether the listing makes its own session node or joins the one made before it.
 */
#include "fs/AudioTracks.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "base/Msf.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "disc/ReaderSupport.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fs/CdText.h"
#include "platform/MmcCommands.h"
#include "results/FoundEntry.h"
#include "results/FoundEntryStore.h"

namespace {

constexpr int kFirstTrack = 1;
constexpr int kLastTrack = 99;
constexpr int64_t kSectorsPerSecond = 75;


// Saturates instead of wrapping. A track of 913,046 sectors is 2,147,484,192 bytes, just over the
// int32 maximum, and is held as 2,147,483,647.
int32_t ClampInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::u16string TrackName(int number) { return Utf8ToUtf16("Track " + std::to_string(number)); }

// The minute, second and frame of an LBA (LBA 0 is 00:02:00), each kept to a byte.
void ToMsf(int64_t lba, uint8_t& m, uint8_t& s, uint8_t& f) {
  const Msf msf = LbaToMsf(lba);
  m = msf.MinuteByte();
  s = msf.second;
  f = msf.frame;
}

// Points into the drive's own sessionList, so it holds only while that list is unchanged. Null
// without application state, a selected drive or sessions.
const SessionInfo* FirstSession(const ScanContext& context) {
  const DriveInfo* drive = context.session ? context.session->SelectedDrive() : nullptr;
  return drive && !drive->sessionList.empty() ? &drive->sessionList.front() : nullptr;
}

// What every listing does before its first track: busy, the status text, and the per-track
// scratch cleared (the album texts stay).
void StartListing(ScanContext& context) {
  if (context.session) context.session->m_bBusy = 1;
  context.Sink().SetStatusText(LoadString(IDS_READING_AUDIO_TRACKS));
  context.cdTextFailed = 0;
  context.lastTrackNumber = 0;
  context.trackStart = context.trackLength = context.trackSeconds = context.trackBytes = 0;
  context.trackStartMinute = context.trackStartSecond = context.trackStartFrame = 0;
  context.trackEndMinute = context.trackEndSecond = context.trackEndFrame = 0;
  context.trackNumber = 0;
  context.trackTitle.clear();
  context.trackPerformer.clear();
}

// Works from the unclamped start and length; the end is the first sector after the track. For
// start 0 and length 22,500 this gives 300 seconds, 52,920,000 bytes, start 00:02:00 and end
// 05:02:00. A part of a second is dropped.
void FillScratch(ScanContext& context, int number, int64_t start, int64_t length) {
  context.trackNumber = static_cast<uint8_t>(number);
  context.trackStart = ClampInt32(start);
  context.trackLength = ClampInt32(length);
  context.trackSeconds = ClampInt32(length / kSectorsPerSecond);
  context.trackBytes = ClampInt32(length * kCdDaSectorSize);
  ToMsf(start, context.trackStartMinute, context.trackStartSecond, context.trackStartFrame);
  ToMsf(start + length, context.trackEndMinute, context.trackEndSecond, context.trackEndFrame);
}

// The entries of one listing, under the session node: the one it makes itself when the
// listing is the scan's first entry (an audio CD), else the file-system scan's current one.
class AudioListing {
 public:
  AudioListing(ScanContext& context, int lastTrack) : m_context(context), m_lastTrack(lastTrack) {
    const SessionInfo* first = FirstSession(m_context);
    m_sectorMode = first ? first->sectorMode : MODE_AUDIO;
    // Entries already present mean that a session node exists: its id is adopted, and m_started
    // keeps Add from making a second one.
    if (m_context.entryCount != 0) {
      m_sessionNumber = static_cast<uint8_t>(std::min<size_t>(m_context.sessionNodes.size(), 255));
      m_sessionId = CurrentSessionNodeId();
      m_started = true;
    }
  }

  void Add(int64_t start, int64_t lengthSectors, const std::u16string& name) {
    // Made with the first track only, so a listing that finds no tracks leaves no session node of
    // its own.
    if (!m_started) StartTree();
    FoundEntry record;
    record.attributes = ATTR_AUDIO_TRACK;
    record.startLba = static_cast<uint64_t>(start);
    record.size = static_cast<uint64_t>(lengthSectors) * kCdDaSectorSize;
    record.sectorMode = m_sectorMode;
    record.sessionNumber = m_sessionNumber;
    record.parentId = m_sessionId;
    record.id = m_context.nextId++;
    ++m_context.entryCount;
    ++m_context.fileCount;
    if (m_context.store) m_context.store->AddEntry(record, name);
    reader::ShowEntriesFound(m_context);
    m_context.totalBytes += record.size;
  }

  void Finish() {
    if (m_context.store) m_context.store->CompleteTree();
  }

 private:
  void StartTree() {
    m_started = true;
    m_context.Sink().SetProgressRange(0, std::max(0, m_lastTrack));
    m_context.Sink().SetProgressStep(1);
    FoundEntry session;
    session.attributes = ATTR_DIRECTORY;
    session.sessionNumber = 1;
    session.sectorMode = m_sectorMode;
    if (const SessionInfo* first = FirstSession(m_context)) {
      session.startLba = first->startLba;
      session.size = first->length;
    }
    m_sessionNumber = 1;
    if (FoundEntryStore* store = m_context.store) {
      store->StartRoot(m_context.session && m_context.session->m_bAudioCd == 1);
      std::string refusal;
      // session.id is read only after AddNode succeeds. When it is refused, m_sessionId stays
      // kRootId and the tracks go directly under the root.
      if (store->AddNode(u"", session, NODE_SESSION, 1, &refusal)) m_sessionId = session.id;
      else if (!refusal.empty()) reader::Log(m_context, refusal);
      reader::ShowTotals(m_context);
    }
    ++m_context.entryCount;
    ++m_context.folderCount;
  }

  // The session node the file-system scan made last: session node n has id n (the store gives
  // session ids from 1 in order); when that entry is not there, the latest session entry.
  int64_t CurrentSessionNodeId() const {
    const FoundEntryStore* store = m_context.store;
    if (!store) return 0;
    const int64_t guess = static_cast<int64_t>(m_context.sessionNodes.size());
    if (guess >= kFirstSessionId && guess <= kLastSessionId && store->FindEntryById(guess) >= 0) return guess;
    for (size_t i = store->EntryCount(); i-- > 0;) {
      FoundEntry e;
      if (store->GetEntry(i, e) && e.id >= kFirstSessionId && e.id <= kLastSessionId && e.IsDirectory())
        return e.id;
    }
    return kRootId;
  }

  ScanContext& m_context;
  int m_lastTrack;
  bool m_started = false;
  int64_t m_sessionId = kRootId;
  uint8_t m_sessionNumber = 0;
  uint8_t m_sectorMode = MODE_AUDIO;
};

// The tracks asked for, within 1..99; empty (first > last) when none.
void ClampRange(int& first, int& last) {
  // A request for 0 to 120 becomes 1 to 99. A last track of -1 is left alone, which makes the
  // range 1 to -1 and the callers' loops empty.
  first = std::max(first, kFirstTrack);
  last = std::min(last, kLastTrack);
}

}  // namespace

// 02:03:04 gives (2 x 60 + 3) x 75 + 4 - 150 = 9,079.
int64_t MsfTocEntry::Lba() const {
  return MsfToLba(minute, second, frame);
}

bool ParseMsfToc(const uint8_t* data, size_t length, MsfToc& out) {
  out = MsfToc();
  if (!data || length < 4) return false;
  // The length field does not count its own two bytes. Two tracks and a lead-out announce 26,
  // which makes 28: the 4-byte header and three 8-byte descriptors.
  const size_t announced = (size_t{data[0]} << 8 | data[1]) + 2;
  const size_t end = std::min({length, announced, kMsfTocMaxBytes});
  out.firstTrack = data[2];
  out.lastTrack = data[3];
  // A descriptor cut off by the end is dropped. With none whole the result is still true, with the
  // track numbers from the header alone.
  for (size_t at = 4; at + 8 <= end; at += 8) {
    MsfTocEntry e;
    e.adrControl = data[at + 1];
    e.trackNumber = data[at + 2];
    e.minute = data[at + 5];
    e.second = data[at + 6];
    e.frame = data[at + 7];
    out.entries.push_back(e);
  }
  return true;
}

void ScanAudioTracks(int range, ScanContext& context, int firstTrack, int lastTrack) {
  if (context.imageSource) {
    // The arguments stand in a different order here, and three of them are ints, so the compiler
    // does not notice a swap.
    ScanImageAudioTracks(firstTrack, context, range, lastTrack);
    return;
  }
  MsfToc toc;
  bool tocOk = false;
  if (const std::shared_ptr<MmcDevice> device = context.session ? context.session->m_hSource : nullptr) {
    std::vector<uint8_t> answer;
    tocOk = ReadTocAnswer(*device, kTocFormatToc, true, 0, answer).IsGood() &&
            ParseMsfToc(answer.data(), answer.size(), toc);
  }
  // The stop request is left as it stands: a Stop pressed before the listing still counts.
  StartListing(context);
  if (range == 0) {
    // A table of contents that could not be read gives 0 to -1, which ClampRange turns into an
    // empty range.
    firstTrack = tocOk ? toc.firstTrack : 0;
    lastTrack = tocOk ? toc.lastTrack : -1;
  }
  ClampRange(firstTrack, lastTrack);
  context.lastTrackNumber = std::max(0, lastTrack);

  AudioListing listing(context, lastTrack);
  for (int t = firstTrack; tocOk && t <= lastTrack; ++t) {
    if (reader::StopRequested(context)) break;
    // This track's descriptor and the next one (the next track or the lead-out).
    size_t i = 0;
    while (i < toc.entries.size() && toc.entries[i].trackNumber != t) ++i;
    // Covers a track that is not in the table (i equals the size) and one without a descriptor
    // after it, whose length could not be worked out.
    if (i + 1 >= toc.entries.size() || toc.entries[i].IsData()) continue;
    const int64_t start = toc.entries[i].Lba();
    int64_t length = toc.entries[i + 1].Lba() - start;
    // The last track of a session ends at that session's lead-out, not at the next session's
    // first track (the data session of a CD-Extra).
    if (const DriveInfo* drive = context.session ? context.session->SelectedDrive() : nullptr)
      if (const int64_t end = SessionLeadOutOfTrack(*drive, static_cast<uint8_t>(t)); end > start)
        length = std::min(length, end - start);
    // An address below 00:02:00 gives a negative start, and Add would turn it into a huge unsigned
    // number.
    if (start < 0 || length <= 0) continue;
    FillScratch(context, t, start, length);
    context.lastTrackNumber = lastTrack;

    std::u16string name;
    // trackTitle is used only after a result of 1, since otherwise it may still hold the previous
    // track's title. Once cdTextFailed is set, the rest of the listing does without further
    // requests.
    if (context.cdTextFailed == 0 && ReadCdText(context, t) == 1) name = context.trackTitle;
    if (name.empty()) name = TrackName(t);
    listing.Add(start, length, name);
  }
  // Reached after a stop or with an unread table of contents too, so a store has its tree
  // completed then as well.
  listing.Finish();
}

void ScanImageAudioTracks(int firstTrack, ScanContext& context, int range, int lastTrack) {
  StartListing(context);
  const SessionInfo* session = FirstSession(context);
  std::u16string scratch[kTrackTextSlots];
  std::u16string* texts = context.session ? context.session->m_szTrackText : scratch;
  if (range == 0) {
    firstTrack = 1;
    lastTrack = session ? session->trackCount : 0;
  }
  ClampRange(firstTrack, lastTrack);
  context.lastTrackNumber = std::max(0, lastTrack);

  AudioListing listing(context, lastTrack);
  if (session) {
    for (const TrackInfo& track : session->trackList) {
      if (reader::StopRequested(context)) break;
      const int t = track.trackNumber;
      if (t < firstTrack || t > lastTrack) continue;  // also keeps t within the 99 slots
      if (track.sectorMode == MODE_1 || track.sectorMode == MODE_2_FORM_1 ||
          track.sectorMode == MODE_2_FORM_2 || track.length == 0)
        continue;
      FillScratch(context, t, track.startLba, track.length);
      std::u16string& slot = texts[t - 1];
      if (slot.empty()) slot = TrackName(t);
      listing.Add(track.startLba, track.length, slot);
    }
  }
  listing.Finish();
}
