/*
 * Holds the byte layout of the track, session and drive records, and the upkeep of the in-memory
 * drive list. Each layout is one table that hands every stored field with its offset to a
 * callback; EncodeRecord and DecodeRecord supply that callback, so both directions share the same
 * offsets. The tables cover single records only: the session and track lists are not in them, and
 * a caller has to walk those lists and place the records one after another.
 */
#include "disc/DiscRecords.h"

#include <algorithm>
#include <cstring>

#include "base/RecordLayout.h"

namespace {

// The field tables of the file layout (offsets in bytes from the record's start). The link
// words (track 0; session 0 and 4670; drive 0, 1711, 1715 and 1719) and the reserved bytes are
// left out: written as 0, never read.

template <class R, class F>
void TrackInfoFields(R& t, F&& field) {
  // Fields are packed without alignment, so 4-byte values start at odd offsets such as 7. The last
  // one ends at 31 + 4 = 35, which is kTrackInfoSize.
  field(4, t.trackNumber);
  field(5, t.sectorMode);
  field(6, t.readable);
  field(7, t.nextWritableValid);
  field(11, t.lastRecordedValid);
  field(15, t.length);
  field(19, t.nextWritable);
  field(23, t.lastRecorded);
  field(27, t.startLba);
  field(31, t.endLba);
}

// An array or text takes one entry, and its size in memory decides how many bytes it covers.
// Changing an array's length in SessionInfo therefore changes the file layout too.
template <class R, class F>
void SessionInfoFields(R& s, F&& field) {
  field(4, s.sessionNumber);
  field(5, s.lastTrackState);
  field(6, s.trackCount);
  // EncodeImageMetadata overwrites this byte by its number, so the offset 6 must change there as
  // well if it moves.
  field(7, s.sectorMode);
  field(8, s.udfAnchorLba);
  field(12, s.probeBase);
  field(16, s.length);
  field(20, s.startLba);
  field(24, s.endLba);
  field(28, s.nextWritable);
  field(32, s.lastRecorded);
  field(36, s.hfsKind);
  field(37, s.hfsPartitionSector);
  field(41, s.hfsCatalogHeaderSector);
  field(45, s.hfsExtentsHeaderSector);
  field(49, s.hfsBlockSize);
  field(53, s.hfsNodeSize);
  field(57, s.hfsTotalBlocks);
  field(61, s.hfsPartitionStart);
  field(65, s.hfsPartitionLength);
  field(69, s.udfVirtual);
  field(73, s.udfMetadata);
  field(77, s.udfVdsLocation);
  field(81, s.udfPartitionStart);
  field(85, s.udfFsdLocation);
  field(89, s.udfRootEntry);
  field(93, s.udfRootDir);
  field(97, s.udfVatTable);
  field(101, s.udfMetadataExtent);
  // 65 words of 4 bytes end at 365, where the first reserved stretch begins.
  field(105, s.udfOlderVds);
  field(1145, s.udfVersion);
  // 130 texts of 6 units take 1,560 bytes and end at 2717, where the second reserved stretch
  // begins.
  field(1157, s.udfOlderVersion);
  field(4277, s.isoRootLba);
  field(4281, s.jolietRootLba);
  field(4285, s.isoPathTableLba);
  field(4289, s.jolietPathTableLba);
  field(4293, s.hasIso9660);
  field(4297, s.hasUdf);
  field(4301, s.hasHfs);
  field(4305, s.beaLba);
  field(4309, s.nsrLba);
  field(4313, s.teaLba);
  field(4317, s.nsrVersion);
  field(4318, s.pvdCount);
  field(4322, s.svdCount);
  field(4326, s.hasBootRecord);
  field(4330, s.hasTerminator);
  field(4334, s.pvdLbas);
  field(4366, s.svdLbas);
  field(4398, s.bootRecordLba);
  field(4402, s.terminatorLba);
  field(4406, s.pvdRootLba);
  field(4410, s.svdRootLba);
  field(4414, s.fileSystemName);
  field(4542, s.volumeLabel);
  field(4674, s.firstAudioTrack);
  field(4675, s.lastAudioTrack);
}

template <class R, class F>
void DriveInfoFields(R& d, F&& field) {
  field(4, d.driveIndex);
  field(5, d.trackCount);
  // Also patched by its number in EncodeImageMetadata.
  field(6, d.sessionCount);
  field(7, d.lastSessionState);
  field(8, d.discStatus);
  field(11, d.diskType);
  field(12, d.mediaClass);
  field(13, d.erasable);
  field(17, d.elTorito);
  field(21, d.sizeKnown);
  field(25, d.notIdentified);
  field(29, d.deviceType);
  field(157, d.modeName);
  field(285, d.vendor);
  field(413, d.product);
  field(541, d.revision);
  field(669, d.mediaName);
  field(797, d.formatName);
  field(925, d.imagePath);
  field(1445, d.driveLetter);
  field(1447, d.busType);
  field(1575, d.sizeBytes);
  field(1583, d.sizeSectors);
  // Fifteen 4-byte flags fill 60 bytes up to canWrite at 1651, so CAP_COUNT is part of the file
  // layout.
  field(1591, d.canRead);
  field(1651, d.canWrite);
  field(1723, d.volumeName);
  field(2245, d.fileSystemName);
  field(2767, d.volumeSerial);
  field(2775, d.stateTableMarked);
  field(2779, d.stateTableUnplaced);
  field(2783, d.stateTableLba);
  field(2787, d.stateTableValue);
}

}  // namespace

// DISC_OTHER shares the default with values outside the enum. The result is a string literal, so
// the caller must not free it.
const char* DiscStatusText(uint8_t status) {
  switch (status) {
    case DISC_EMPTY: return "Empty";
    case DISC_OPEN: return "Open";
    case DISC_FINALISED: return "Finalised";
    default: return "Other";
  }
}

// --- DriveList -------------------------------------------------------------------------------

uint32_t SessionLeadOutOfTrack(const DriveInfo& drive, uint8_t trackNumber) {
  // Walks the lists actually held, not the stored counts. The first session that lists the number
  // wins.
  for (const SessionInfo& s : drive.sessionList)
    for (const TrackInfo& t : s.trackList)
      if (t.trackNumber == trackNumber) return s.endLba;
  return 0;
}

void InitDriveList(DriveList& list) {
  // The pointers go first, since clearing the drives destroys what they point to.
  list.currentSession = nullptr;
  list.selectedDrive = nullptr;
  list.drives.clear();
  list.driveCount = 0;
  list.sizedCount = 0;
  list.probeDataOffset = 0;
  list.bootIdStart = 0;
  list.bootIdEnd = 0;
  list.rootLbaOffset = 0;
  list.volumeIdOffset = 0;
  list.terminatorSeen = 0;
  list.sizeFromTracks = 0;
  list.osShortName.clear();
}

// Counts, offsets and osShortName keep their values here; InitDriveList is what resets them.
void ClearDriveList(DriveList& list) {
  list.currentSession = nullptr;
  list.selectedDrive = nullptr;
  // Swapping with empty containers gives the memory back, not only the elements.
  std::deque<DriveInfo>().swap(list.drives);
}

void DeleteDriveList(std::unique_ptr<DriveList>& list) {
  // A null pointer is accepted, so a second call does nothing.
  if (!list) return;
  ClearDriveList(*list);
  list.reset();
}

// --- Codecs ----------------------------------------------------------------------------------

void EncodeTrackInfo(const TrackInfo& t, uint8_t* out) {
  // The generic lambda is needed because a function template cannot be passed as an argument. It
  // also lets one table take a const record for encoding and a writable one for decoding.
  EncodeRecord(t, out, kTrackInfoSize, [](auto& r, auto& f) { TrackInfoFields(r, f); });
}

void DecodeTrackInfo(const uint8_t* in, TrackInfo& t) {
  DecodeRecord(in, t, [](auto& r, auto& f) { TrackInfoFields(r, f); });
}

void EncodeSessionInfo(const SessionInfo& s, uint8_t* out) {
  EncodeRecord(s, out, kSessionInfoSize, [](auto& r, auto& f) { SessionInfoFields(r, f); });
}

void DecodeSessionInfo(const uint8_t* in, SessionInfo& s) {
  // The track list ends empty even when trackCount is not 0; DecodeImageMetadata fills it from the
  // records that follow.
  DecodeRecord(in, s, [](auto& r, auto& f) { SessionInfoFields(r, f); });
}

void EncodeDriveInfo(const DriveInfo& d, uint8_t* out) {
  EncodeRecord(d, out, kDriveInfoSize, [](auto& r, auto& f) { DriveInfoFields(r, f); });
}

void DecodeDriveInfo(const uint8_t* in, DriveInfo& d) {
  // The device path and the emulated device are not in the table, so a decoded drive has neither.
  DecodeRecord(in, d, [](auto& r, auto& f) { DriveInfoFields(r, f); });
}
