#pragma once
// The disc records: one drive and its medium (DriveInfo), one session (SessionInfo), one track
// (TrackInfo) and the in-memory list that holds them (DriveList), with the value sets of drives
// and media (the sector modes and media classes are base/SectorFormat.h's).
//
// On disk (disc image files and scan-information files) the three records have a fixed packed
// little-endian layout: see kDriveInfoSize and the Encode/Decode functions. In memory they are
// ordinary structs; the list links of the file layout are containers here (a drive owns its
// sessions, a session owns its tracks). The link words of the file layout are written as 0 and
// never read back.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/SectorFormat.h"
#include "base/Text.h"

class MmcDevice;

// What the tracks of a medium hold.
enum DiskType : uint8_t {
  DISK_AUDIO = 1,  // audio tracks only
  DISK_DATA = 2,   // data tracks only
  DISK_MIXED = 3,  // both, and also when the drive does not answer the question
};

// The state of the medium, shown with DiscStatusText.
enum DiscStatus : uint8_t {
  DISC_EMPTY = 0,      // "Empty"
  DISC_OPEN = 1,       // "Open"
  DISC_FINALISED = 2,  // "Finalised"
  DISC_OTHER = 3,      // "Other"
};

// "Empty", "Open", "Finalised" or "Other"; values above 3 read as "Other".
const char* DiscStatusText(uint8_t status);

// Sizes of the records in files.
inline constexpr size_t kDriveInfoSize = 2791;
inline constexpr size_t kSessionInfoSize = 4676;
inline constexpr size_t kTrackInfoSize = 35;

// Index k of DriveInfo::canRead / canWrite.
enum MediumCapability : int {
  CAP_CD_R = 0,
  CAP_CD_RW = 1,
  CAP_DVD_ROM = 6,
  CAP_DVD_PLUS_R = 7,
  CAP_DVD_PLUS_R_DL = 8,
  CAP_DVD_PLUS_RW = 9,
  CAP_DVD_MINUS_R = 11,
  CAP_DVD_MINUS_R_DL = 12,
  CAP_DVD_MINUS_RW = 13,
  CAP_DVD_RAM = 14,
  CAP_COUNT = 15,
};

// One track of a session. File layout: 35 bytes (offsets in the comments).
struct TrackInfo {
  //                                      0  uint32 link to the next track (0 in files)
  uint8_t trackNumber = 0;             // 4
  SectorMode sectorMode = MODE_RAW;    // 5
  uint8_t readable = 0;                // 6  1 = the first sector could be read at identification
  int32_t nextWritableValid = 0;       // 7
  int32_t lastRecordedValid = 0;       // 11
  uint32_t length = 0;                 // 15 sectors of the track
  uint32_t nextWritable = 0;           // 19
  uint32_t lastRecorded = 0;           // 23
  uint32_t startLba = 0;               // 27 first sector
  uint32_t endLba = 0;                 // 31 startLba + length: one past the last sector
};

// One session of the medium. File layout: 4,676 bytes.
struct SessionInfo {
  //                                      0  uint32 link to the next session (0 in files)
  uint8_t sessionNumber = 0;           // 4  from 1
  uint8_t lastTrackState = 0;          // 5  1 = last track open, 3 = closed
  uint8_t trackCount = 0;              // 6
  SectorMode sectorMode = MODE_RAW;    // 7  mode of the first track
  uint32_t udfAnchorLba = 0;           // 8  anchor found at the probe base; 0 = none
  uint32_t probeBase = 0;              // 12 track start whose sectors were probed
  uint32_t length = 0;                 // 16 endLba - startLba + 1
  uint32_t startLba = 0;               // 20
  uint32_t endLba = 0;                 // 24 start plus length of the last track
  uint32_t nextWritable = 0;           // 28
  uint32_t lastRecorded = 0;           // 32

  // Bytes 36-60: the HFS reader's state; 61-68 the HFS partition in 512-byte blocks.
  uint8_t hfsKind = 0;                 // 36
  uint32_t hfsPartitionSector = 0;     // 37
  uint32_t hfsCatalogHeaderSector = 0; // 41
  uint32_t hfsExtentsHeaderSector = 0; // 45
  uint32_t hfsBlockSize = 0;           // 49
  uint32_t hfsNodeSize = 0;            // 53
  uint32_t hfsTotalBlocks = 0;         // 57
  uint32_t hfsPartitionStart = 0;      // 61
  uint32_t hfsPartitionLength = 0;     // 65

  // Bytes 69-364 and 1145-2716: the UDF reader's results.
  uint32_t udfVirtual = 0;             // 69
  uint32_t udfMetadata = 0;            // 73
  uint32_t udfVdsLocation = 0;         // 77
  uint32_t udfPartitionStart = 0;      // 81
  uint32_t udfFsdLocation = 0;         // 85
  uint32_t udfRootEntry = 0;           // 89
  uint32_t udfRootDir = 0;             // 93
  uint32_t udfVatTable = 0;            // 97
  uint32_t udfMetadataExtent = 0;      // 101
  uint32_t udfOlderVds[65] = {};       // 105 descriptor sequences of older states
  //                                      365 780 reserved bytes
  char16_t udfVersion[6] = {};         // 1145 revision text of the current state
  char16_t udfOlderVersion[130][6] = {};  // 1157 revision texts of the older states
  //                                      2717 1,560 reserved bytes

  uint32_t isoRootLba = 0;             // 4277
  uint32_t jolietRootLba = 0;          // 4281
  uint32_t isoPathTableLba = 0;        // 4285
  uint32_t jolietPathTableLba = 0;     // 4289
  int32_t hasIso9660 = 0;              // 4293 "CD001" found
  int32_t hasUdf = 0;                  // 4297 "BEA01" or a UDF primary volume descriptor found
  int32_t hasHfs = 0;                  // 4301
  uint32_t beaLba = 0;                 // 4305
  uint32_t nsrLba = 0;                 // 4309
  uint32_t teaLba = 0;                 // 4313
  uint8_t nsrVersion = 0;              // 4317 2 or 3; 0 = none
  uint32_t pvdCount = 0;               // 4318 primary volume descriptors found
  uint32_t svdCount = 0;               // 4322 supplementary volume descriptors found
  int32_t hasBootRecord = 0;           // 4326
  int32_t hasTerminator = 0;           // 4330
  uint32_t pvdLbas[8] = {};            // 4334 at most eight are recorded
  uint32_t svdLbas[8] = {};            // 4366
  uint32_t bootRecordLba = 0;          // 4398
  uint32_t terminatorLba = 0;          // 4402
  uint32_t pvdRootLba = 0;             // 4406
  uint32_t svdRootLba = 0;             // 4410
  char16_t fileSystemName[64] = {};    // 4414 file-system text shown for the session
  char16_t volumeLabel[64] = {};       // 4542
  //                                      4670 uint32 link to the first track (0 in files)
  uint8_t firstAudioTrack = 0;         // 4674 first non-data track of a mixed disc; 0 = none
  uint8_t lastAudioTrack = 0;          // 4675

  // In memory only: the session's tracks in order (the file's track link).
  std::vector<TrackInfo> trackList;
  // In memory only: 1 once svdRootLba (and a label) came from a supplementary descriptor with a
  // Joliet escape sequence, so that a later type-2 descriptor does not replace it.
  int32_t svdFromJoliet = 0;
};

// In memory only: a working node of media identification, one answer of READ TRACK
// INFORMATION (the DriveInfo's track- and session-information nodes).
struct TrackInfoNode {
  uint8_t sessionNumber = 0;
  uint8_t trackNumber = 0;
  uint8_t dataMode = 0;           // becomes the SectorMode
  uint8_t status = 0;             // 1 open, 3 closed
  int32_t nextWritableValid = 0;
  int32_t lastRecordedValid = 0;
  uint32_t trackSize = 0;
  uint32_t nextWritable = 0;
  uint32_t trackStart = 0;
  uint32_t lastRecorded = 0;
};

// One drive (or image standing for one) and its medium. File layout: 2,791 bytes.
struct DriveInfo {
  //                                      0  uint32 link to the next drive (0 in files)
  uint8_t driveIndex = 0;              // 4  enumeration order, from 0
  uint8_t trackCount = 0;              // 5
  uint8_t sessionCount = 0;            // 6
  uint8_t lastSessionState = 0;        // 7  0 empty, 1 incomplete, 2 reserved, 3 complete
  DiscStatus discStatus = DISC_EMPTY;  // 8
  //                                      9  2 reserved bytes
  DiskType diskType = DiskType{0};     // 11
  MediaClass mediaClass = MEDIA_OTHER; // 12
  int32_t erasable = 0;                // 13
  int32_t elTorito = 0;                // 17
  int32_t sizeKnown = 0;               // 21
  int32_t notIdentified = 0;           // 25 only the raw signature scan can sweep it
  char16_t deviceType[64] = {};        // 29  "CD-ROM", "DVD" or "Unknown"
  char16_t modeName[64] = {};          // 157
  char16_t vendor[64] = {};            // 285
  char16_t product[64] = {};           // 413
  char16_t revision[64] = {};          // 541
  char16_t mediaName[64] = {};         // 669 profile name ("CD-R", "DVD+RW", "BD-RE" ...)
  char16_t formatName[64] = {};        // 797
  char16_t imagePath[260] = {};        // 925 image file standing for the drive; empty for a drive
  char16_t driveLetter = 0;            // 1445 'A'..'Z', 0 when none
  char16_t busType[64] = {};           // 1447
  uint64_t sizeBytes = 0;              // 1575
  uint64_t sizeSectors = 0;            // 1583 sizeBytes / 2,048 rounded up
  int32_t canRead[CAP_COUNT] = {};     // 1591 indexed by MediumCapability
  int32_t canWrite[CAP_COUNT] = {};    // 1651
  //                                      1711 uint32 link to the track-information nodes
  //                                      1715 uint32 link to the session-information nodes
  //                                      1719 uint32 link to the first session
  char16_t volumeName[261] = {};       // 1723
  char16_t fileSystemName[261] = {};   // 2245
  uint32_t volumeSerial = 0;           // 2767
  //                                      2771 uint32 reserved
  int32_t stateTableMarked = 0;        // 2775 state sector begins with "CSMVPSMV"
  int32_t stateTableUnplaced = 0;      // 2779
  uint32_t stateTableLba = 0;          // 2783
  uint32_t stateTableValue = 0;        // 2787

  // In memory only: the medium's sessions in order (the file's session link). A deque, so that
  // a pointer to a session (DriveList::currentSession) stays valid while more are added.
  std::deque<SessionInfo> sessionList;
  // In memory only: the track- and session-information nodes of media identification (the
  // file's links at 1711 and 1715).
  std::vector<TrackInfoNode> trackNodes;
  std::vector<TrackInfoNode> sessionNodes;
  // In memory only: where the drive is opened. A real drive keeps its device path ("/dev/sr0")
  // beside its display letter; an emulated drive keeps the device object itself (and its
  // "emulated:..." path). Neither is written to files.
  std::string devicePath;
  std::shared_ptr<MmcDevice> emulatedDevice;
};

// The drives, the chosen one, and working state of media identification. In memory only.
struct DriveList {
  DriveList() = default;
  // Not copyable: currentSession and selectedDrive point into the lists. A move keeps them valid
  // (the deques hand over their elements in place).
  DriveList(const DriveList&) = delete;
  DriveList& operator=(const DriveList&) = delete;
  DriveList(DriveList&&) = default;
  DriveList& operator=(DriveList&&) = default;

  SessionInfo* currentSession = nullptr;  // the session being built by media identification
  std::deque<DriveInfo> drives;           // in enumeration order
  DriveInfo* selectedDrive = nullptr;     // the drive (or image) the user chose
  uint8_t driveCount = 0;                 // drives enumerated so far (next driveIndex)
  uint8_t sizedCount = 0;                 // drives whose medium size was read
  // Offsets into a 2,352-byte sector view while probing descriptors:
  // 16, 23, 57, 174, 56 for Mode 1, DVD and BD; 24, 31, 65, 182, 64 for Mode 2 Form 1.
  uint8_t probeDataOffset = 0;
  uint8_t bootIdStart = 0;
  uint8_t bootIdEnd = 0;
  uint8_t rootLbaOffset = 0;
  uint8_t volumeIdOffset = 0;
  int32_t terminatorSeen = 0;   // 1 while the last probed sector was a set terminator
  int32_t sizeFromTracks = 0;   // 1 = the size came from the first session's tracks
  std::string osShortName;      // short name of the operating system
};

// The lead-out of the session that holds track `trackNumber`: that session's endLba (one past
// the last sector of its last track) as identification recorded it; 0 when no session lists
// the track. A track ends at the next track of its own session or there, never in a later
// session (after a session's lead-out come the next session's lead-in and pre-gap).
uint32_t SessionLeadOutOfTrack(const DriveInfo& drive, uint8_t trackNumber);

// Empty lists, counts and offsets 0, empty osShortName.
void InitDriveList(DriveList& list);
// Frees every drive with its sessions and tracks; the list ends empty and the pointers into it
// are cleared.
void ClearDriveList(DriveList& list);
// Releases the list object itself (callers clear it first; a left-over content is freed too).
void DeleteDriveList(std::unique_ptr<DriveList>& list);

// Codecs of the file layout. Encode writes exactly k...Size bytes (links and reserved bytes 0);
// Decode reads exactly k...Size bytes, resets the record (its in-memory lists end empty) and
// ends every text with a NUL in its last unit.
void EncodeDriveInfo(const DriveInfo& drive, uint8_t* out);
void DecodeDriveInfo(const uint8_t* in, DriveInfo& drive);
void EncodeSessionInfo(const SessionInfo& session, uint8_t* out);
void DecodeSessionInfo(const uint8_t* in, SessionInfo& session);
void EncodeTrackInfo(const TrackInfo& track, uint8_t* out);
void DecodeTrackInfo(const uint8_t* in, TrackInfo& track);
