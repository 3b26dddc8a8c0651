/*
 * Walks the sessions and tracks of the selected drive, hands each data track to the ISO, UDF or
 * HFS reader that its flags call for, and builds the session and track nodes of the results tree.
 * The public entry point prepares the context, progress range and log, runs one DiscWalk, then
 * reports the end and completes the tree. The walk and the readers share the ScanContext: a
 * session's record is copied into a scan node, the readers work through that current node, and
 * their findings are copied back to the drive afterwards.
 */
#include "scan/FileSystemScan.h"

#include <algorithm>
#include <ctime>
#include <iterator>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "disc/ReaderSupport.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fs/AudioTracks.h"
#include "fs/HfsReader.h"
#include "fs/IsoReader.h"
#include "fs/IsoVolumeInfo.h"
#include "fs/UdfReader.h"
#include "platform/SessionLog.h"
#include "results/FoundEntry.h"
#include "results/FoundEntryStore.h"

namespace {


bool StopRequested(const ScanContext& context) { return reader::StopRequested(context); }

void Log(ScanContext& context, const std::string& text, bool heading) {
  context.Sink().AddLogLine(text, heading);
}

std::string TimeNow() { return sessionlog::FormatLogTime(std::time(nullptr)); }

// One walk over the sessions and tracks of the selected drive.
class DiscWalk {
 public:
  // The drive is held by reference and changed by the walk: its disk type may switch and its
  // session records receive what the readers found.
  DiscWalk(ScanContext& context, DriveInfo& drive) : m_context(context), m_drive(drive) {}

  void Run();

 private:
  void Session(uint8_t number, const SessionInfo& session);
  void Tracks(const SessionInfo& session);
  void DataTrack(const TrackInfo& track);
  void Form2Track(const TrackInfo& track);
  void CopyBack(SessionInfo& target, const SessionScanNode& node);
  void Count() {
    ++m_context.entryCount;
    ++m_context.folderCount;
  }
  void ShowStatus() { reader::ShowTotals(m_context); }

  ScanContext& m_context;
  DriveInfo& m_drive;
  // Set at the first session, so the volume name and the root are given to the store once for the
  // whole disc, not once per session.
  bool m_rootStarted = false;
  int m_trackNumber = 1;        // names the track nodes and Form 2 entries; never reset
  int64_t m_sessionNodeId = 0;  // id of the current session node
  uint8_t m_sessionNumber = 0;
};

// The stop request is tested only before a session starts, so a session cut short inside Tracks
// still has its partial findings copied back. Session sets currentSessionNode on every call, which
// makes the dereference after it valid.
void DiscWalk::Run() {
  // The session records that exist; a count of 0 scans nothing (and divides nothing).
  const size_t sessions = std::min<size_t>(m_drive.sessionCount, m_drive.sessionList.size());
  for (size_t u = 0; u < sessions; ++u) {
    if (StopRequested(m_context)) break;
    Session(static_cast<uint8_t>(u + 1), m_drive.sessionList[u]);
    CopyBack(m_drive.sessionList[u], *m_context.currentSessionNode);
  }
}

void DiscWalk::Session(uint8_t number, const SessionInfo& session) {
  m_context.isoNamedDirs = 0;
  m_context.jolietNamedDirs = 0;
  // The node takes its own copy of the session record. It must become the current node before
  // Tracks runs, because DataTrack reads the file system flags through that pointer.
  SessionScanNode& node = m_context.sessionNodes.emplace_back();
  node.session = session;
  m_context.currentSessionNode = &node;
  m_sessionNumber = number;

  // The directory sectors read in this session: the ISO reader lays its bitmap over the
  // session's sectors when it starts on the session.
  m_context.visitedSectors.Clear();

  FoundEntry record;
  record.attributes = ATTR_DIRECTORY;
  record.startLba = session.startLba;
  record.size = session.length;
  record.sectorMode = session.sectorMode;
  record.sessionNumber = number;
  FoundEntryStore* store = m_context.store;
  if (!m_rootStarted) {
    m_rootStarted = true;
    if (store) {
      store->SetVolumeName(GetText(m_drive.mediaName));
      store->StartRoot(m_context.session && m_context.session->m_bAudioCd == 1);
    }
    Count();
    ShowStatus();
  }
  // Cleared first, so that when the node is not added, Form 2 entries of this session get parent 0
  // instead of the id of the previous session.
  m_sessionNodeId = 0;
  if (reader::AddScanNode(m_context, record, NODE_SESSION, number)) m_sessionNodeId = record.id;
  Tracks(session);
}

// The disk type is tested again for each track because a Form 2 track can change it in mid-loop.
// On a mixed disc any mode other than audio and Form 2 goes to DataTrack, whereas the switch
// accepts only Mode 1 and Mode 2 Form 1.
void DiscWalk::Tracks(const SessionInfo& session) {
  const std::vector<TrackInfo>& tracks = session.trackList;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (StopRequested(m_context)) break;
    const TrackInfo& track = tracks[i];
    if (m_drive.diskType == DISK_MIXED) {
      if (track.sectorMode == MODE_AUDIO) {
        // One call lists the session's whole audio range. With track 1 as data and 2 to 5 as
        // audio, the call comes at i = 1, m_trackNumber becomes 6, i moves to 4 (track 5), and the
        // loop goes on at index 5.
        ScanAudioTracks(1, m_context, session.firstAudioTrack, session.lastAudioTrack);
        m_trackNumber = session.lastAudioTrack + 1;
        // Go on after the last audio track (the listing covered the tracks up to it).
        for (size_t j = i; j < tracks.size(); ++j)
          if (tracks[j].trackNumber == session.lastAudioTrack) {
            i = j;
            break;
          }
        continue;
      }
      if (track.sectorMode != MODE_2_FORM_2) {
        DataTrack(track);
        continue;
      }
      // A Form 2 track: from here on the disc counts, and is stored, as a data disc.
      m_drive.diskType = DISK_DATA;
    }
    // Reached on discs that are not mixed, and by the Form 2 track that has just switched the
    // type, so that same track is still handled here.
    switch (track.sectorMode) {
      case MODE_1:
      case MODE_2_FORM_1:
        DataTrack(track);
        break;
      case MODE_2_FORM_2:
        Form2Track(track);
        break;
      default:
        break;  // audio and unknown tracks of a data disc are passed over
    }
  }
}

// Adds the track's node, then chooses the readers from the session's flags. The size stored here
// is the track length in sectors, unlike the byte size of a Form 2 entry.
void DiscWalk::DataTrack(const TrackInfo& track) {
  FoundEntry record;
  record.attributes = ATTR_DIRECTORY;
  record.startLba = track.startLba;
  record.size = track.length;
  record.sectorMode = track.sectorMode;
  record.sessionNumber = m_sessionNumber;
  const uint8_t number = static_cast<uint8_t>(m_trackNumber);
  ++m_trackNumber;
  reader::AddScanNode(m_context, record, NODE_TRACK, number);
  ShowStatus();

  // A reference to the node's copy: iso and udf are fixed here, while hasHfs is read again after
  // the other readers have run and so shows its value at that time.
  const SessionInfo& copy = m_context.currentSessionNode->session;
  const bool iso = copy.hasIso9660 != 0;
  const bool udf = copy.hasUdf != 0;
  const bool readable = track.readable != 0;
  // With ISO alone the reader runs even if the track is marked unreadable; the other ISO and UDF
  // branches require readable. When both are present, ISO goes first and a stop is honoured
  // between the two.
  if (iso && !udf) {
    if (!StopRequested(m_context)) ReadIsoVolumes(m_context);
  } else if (iso && udf) {
    if (readable && !StopRequested(m_context)) ReadIsoVolumes(m_context);
    if (readable && !StopRequested(m_context)) ScanUdfVolume(m_context);
  } else if (udf) {
    if (readable && !StopRequested(m_context)) ScanUdfVolume(m_context);
  } else if (readable && copy.hasHfs == 0 && !StopRequested(m_context)) {
    // No descriptor was recognised on a track that reads: the ISO reader's recovery searches
    // look for roots and folders on it.
    ReadIsoVolumes(m_context);
  }
  // Independent of the branches above, so a disc that carries both ISO and HFS is read by both,
  // and readable is not asked for.
  if (copy.hasHfs != 0 && !StopRequested(m_context)) ScanHfsVolume(m_context);
}

// No file system is looked for on such a track: the whole track becomes one entry, named for
// example "Track 3", under the session node.
void DiscWalk::Form2Track(const TrackInfo& track) {
  FoundEntry record;
  record.attributes = ATTR_VIDEO_TRACK;
  // Sectors to bytes at 2,048 each, so 1,000 sectors give 2,048,000. Widening comes before the
  // multiplication, otherwise tracks of 4 GiB or more could wrap in 32 bits.
  record.size = uint64_t{track.length} * 2048u;
  record.startLba = track.startLba;
  record.sectorMode = MODE_2_FORM_2;
  record.sessionNumber = m_sessionNumber;
  record.parentId = m_sessionNodeId;
  record.id = m_context.nextId++;
  const std::u16string name = Utf8ToUtf16("Track " + std::to_string(m_trackNumber));
  ++m_trackNumber;
  Count();
  if (m_context.store) m_context.store->AddEntry(record, name);
  m_context.totalBytes += record.size;
  reader::ShowEntriesFound(m_context);
}

// Copies location fields by group, each only if its file system was flagged in the node's copy;
// the target keeps its old values for the rest.
void DiscWalk::CopyBack(SessionInfo& target, const SessionScanNode& node) {
  const SessionInfo& copy = node.session;
  if (copy.hasUdf) {
    target.udfVirtual = copy.udfVirtual;
    target.udfMetadata = copy.udfMetadata;
    target.udfVdsLocation = copy.udfVdsLocation;
    target.udfPartitionStart = copy.udfPartitionStart;
    target.udfFsdLocation = copy.udfFsdLocation;
    target.udfRootEntry = copy.udfRootEntry;
    target.udfRootDir = copy.udfRootDir;
    target.udfVatTable = copy.udfVatTable;
    target.udfMetadataExtent = copy.udfMetadataExtent;
    std::copy(std::begin(copy.udfOlderVds), std::end(copy.udfOlderVds), std::begin(target.udfOlderVds));
    SetText(target.udfVersion, GetText(copy.udfVersion));
    for (size_t i = 0; i < std::size(copy.udfOlderVersion); ++i)
      SetText(target.udfOlderVersion[i], GetText(copy.udfOlderVersion[i]));
  }
  if (copy.hasHfs) {
    target.hfsKind = copy.hfsKind;
    target.hfsPartitionSector = copy.hfsPartitionSector;
    target.hfsCatalogHeaderSector = copy.hfsCatalogHeaderSector;
    target.hfsExtentsHeaderSector = copy.hfsExtentsHeaderSector;
    target.hfsBlockSize = copy.hfsBlockSize;
    target.hfsNodeSize = copy.hfsNodeSize;
    target.hfsTotalBlocks = copy.hfsTotalBlocks;
  }
  // Without an ISO object there are no volumes to ask, so the ISO and Joliet fields stay as they
  // were. Anything added below this return is skipped in that case.
  if (!node.iso) return;
  target.isoRootLba = node.iso->isoVolume.rootLba();
  target.isoPathTableLba = node.iso->isoVolume.lPathTableLba();
  target.jolietRootLba = node.iso->jolietVolume.rootLba();
  target.jolietPathTableLba = node.iso->jolietVolume.lPathTableLba();
}

}  // namespace

// Puts the drive letter in place of the first "%c": "Drive %c:" with E gives "Drive E:". A zero
// letter removes the placeholder, and a text without one is returned unchanged.
std::string ScanningDriveHeading(char16_t driveLetter) {
  std::string text = LoadString(IDS_SCANNING_DRIVE);
  const size_t at = text.find("%c");
  if (at != std::string::npos)
    text.replace(at, 2, driveLetter ? Utf16ToUtf8(std::u16string(1, driveLetter)) : std::string());
  return text;
}

// Returns without logging or touching the store when there is no session or no selected drive.
void ScanDiscFileSystems(ScanContext& context) {
  ScanSession* session = context.session;
  DriveInfo* drive = session ? session->SelectedDrive() : nullptr;
  if (!drive) return;
  ScanSink& sink = context.Sink();

  context.visitedSectors.Clear();
  context.advancedSearch = 0;
  context.mediaClass = drive->mediaClass;
  context.driveIndex = drive->driveIndex;
  session->m_bBusy = 1;
  // Must come before the walk, whose first act for a session is to test for a stop.
  session->m_bStopRequested = 0;

  // One step per 50 sectors of a session; a disc that reports no session is one.
  int64_t high = 0;
  if (drive->sizeSectors != 0) {
    const uint64_t sessions = std::max<uint64_t>(drive->sessionCount, 1);
    // For example, 360,000 sectors in 2 sessions give 360,000 / 100 = 3,600 steps. Taking at least
    // one session avoids a division by zero; with an unknown size the range is left alone and high
    // stays 0.
    high = static_cast<int64_t>(drive->sizeSectors / (sessions * 50));
    sink.SetProgressRange(0, high);
    sink.SetProgressStep(1);
  }
  sink.SetStatusText(LoadString(IDS_SEARCHING_CRITICAL));

  Log(context, ScanningDriveHeading(drive->driveLetter), true);
  Log(context, LoadString(IDS_CREATING_TREE), true);
  Log(context, LoadString(IDS_PROCESS_STARTED), false);
  Log(context, LoadString(IDS_STARTED_ON) + TimeNow(), false);

  DiscWalk(context, *drive).Run();

  sink.SetProgressPosition(high);
  // Asked afresh after the walk, so a stop that arrives during the last track is also logged as
  // aborted.
  if (StopRequested(context)) {
    Log(context, LoadString(IDS_PROCESS_ABORTED), false);
    Log(context, LoadString(IDS_ABORTED_ON) + TimeNow(), false);
  } else {
    Log(context, LoadString(IDS_PROCESS_COMPLETED), false);
    Log(context, LoadString(IDS_COMPLETED_ON) + TimeNow(), false);
  }
  // Runs after a stop as well, so the entries found up to then are completed into a tree too.
  if (context.store) context.store->CompleteTree();
}
