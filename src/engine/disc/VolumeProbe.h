#pragma once
// The volume descriptor probe of media identification: reads single sectors of a drive and
// recognises what they hold (the sector mode of a track start; ISO 9660 volume descriptors
// (ECMA-119 8), the El Torito boot record, the UDF volume recognition sequence, anchor and
// primary volume descriptor (ECMA-167 2/9, 3/10.1, 3/10.2), an Apple partition map or an
// HFS / HFS+ / HFSX volume header (Apple TN1150), and the state-table sectors that point to
// older volume states of a multisession disc). What it finds goes into the drive list's
// current session (`currentSession`) and the drive at the list's tail.
//
// Every sector is seen as a 2,352-byte raw CD sector: a CD sector is read raw (READ CD), a DVD
// or BD sector (READ(10), 2,048 bytes) is placed at byte 16 of a zeroed view whose mode byte is
// 1. "Data" is the view from the list's probeDataOffset on.
//
// A probe that follows a pointer (the state table, an anchor's main volume descriptor
// sequence) remembers the sectors it has looked at and goes at most kMaxProbeFollows deep, so
// pointers that lead back never loop.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "disc/DiscRecords.h"

class MmcDevice;

inline constexpr int kMaxProbeFollows = 8;

// Where ISO 9660 keeps its volume descriptors (ECMA-119 6.2.1, 8: from sector 16 of a session)
// and the El Torito boot record volume descriptor (El Torito 2.0: sector 17), and what they say.
inline constexpr uint32_t kVolumeDescriptorsLba = 16;
inline constexpr uint32_t kBootRecordLba = 17;
inline constexpr char kIsoStandardId[] = "CD001";
inline constexpr char kElToritoSystemId[] = "EL TORITO SPECIFICATION";

// Reads and recognises the sector a recogniser points to (an anchor's descriptor sequence, the
// state table).
using ProbeFollower = std::function<void(uint32_t lba)>;
// Reads the 2,048 bytes of user data of sector `lba` into `out` (for a structure that spans more
// than one sector, such as an Apple partition map of 2,048-byte blocks); false when it cannot be
// read.
using ProbeDataReader = std::function<bool(uint32_t lba, uint8_t* out)>;

// The recognisers, one per structure, in the order they look at a sector. Each reads the view
// of one sector and fills the list's tail drive and current session.
namespace probe {

enum class ProbeStep {
  Next,  // the next recogniser looks at the sector too
  Done,  // nothing more is looked for in this sector
};

// One sector as the recognisers see it. "Data" is the view from the probe data offset on, as
// the first recogniser sets it from the mode name.
struct ProbeSector {
  DriveList& list;
  const uint8_t* view;  // 2,352 bytes
  uint32_t lba;
  const ProbeFollower& follow;
  const ProbeDataReader& readData;
  uint8_t dataOffset = 0;

  DriveInfo& Drive() const { return list.drives.back(); }
  SessionInfo& Session() const { return *list.currentSession; }
  const uint8_t* Data() const { return view + dataOffset; }
  size_t DataSize() const { return kRawSectorSize - dataOffset; }
  void Follow(uint32_t next) const {
    if (follow) follow(next);
  }
  // The user data of a further sector; false without a reader or when it cannot be read.
  bool ReadData(uint32_t at, uint8_t* out) const { return readData && readData(at, out); }
};

using Recogniser = ProbeStep (*)(ProbeSector& sector);

ProbeStep FormatNames(ProbeSector& sector);          // the format and mode names, the offsets
ProbeStep VolumeIdentifier(ProbeSector& sector);     // CD001, BEA01, NSR02/03, TEA01 (ECMA-119 8.1, ECMA-167 2/9.1)
ProbeStep PrimaryVolume(ProbeSector& sector);        // label and root of the PVD at the base + 16
ProbeStep SupplementaryVolume(ProbeSector& sector);  // root (and label) of the Joliet SVD
ProbeStep ElToritoRecord(ProbeSector& sector);       // the El Torito boot record at the base + 17
ProbeStep AnchorAtBase(ProbeSector& sector);         // a UDF anchor at the base: its sequence followed
ProbeStep StateSector(ProbeSector& sector);          // sector 15: the older-state table followed (Done)
ProbeStep StateTable(ProbeSector& sector);           // the "CSMVPSMV" table itself
ProbeStep AnchorAt256(ProbeSector& sector);          // a UDF anchor at the base + 256: followed
ProbeStep UdfPrimaryVolume(ProbeSector& sector);     // a UDF primary volume descriptor: the label
ProbeStep AppleVolume(ProbeSector& sector);          // an Apple partition map (read whole) or HFS volume at the base

// The table, in order.
const std::array<Recogniser, 11>& Recognisers();

// The checks of single structures the recognisers share with the file-system readers (the UDF
// tag and dstring checks are disc/UdfTags.h's).
// An ECMA-119 volume identifier (32 bytes) as the probe shows it.
std::u16string IdentifierLabel(const uint8_t* field);
// An HFS master directory block and an HFS+ / HFSX volume header that look sane (TN1150).
bool SaneMasterDirectoryBlock(const uint8_t* mdb);
bool SaneVolumeHeader(const uint8_t* vh);
// A volume structure descriptor's standard identifier at bytes 1-5 of `d`: "CD001" (ECMA-119
// 8.1.2) or one of the volume recognition sequence (ECMA-167 2/9.1.2: "BEA01", "BOOT2",
// "CDW02", "NSR02", "NSR03", "TEA01").
bool IsVolumeStructureDescriptor(const uint8_t* d);
// The block size of an Apple partition map at the start of `data` (Inside Macintosh: Devices,
// "Driver Descriptor Record": sbBlkSize, big-endian at 2, after the signature "ER") when a map
// entry ("PM") begins at that block; else 512, the size of a map without a usable driver
// descriptor record.
uint32_t ApplePartitionBlockSize(const uint8_t* data, size_t size);
// How many bytes from the start of `data` the recognition of an Apple partition map looks at:
// the driver descriptor record's block and the map's entries (pmMapBlkCnt of its first entry),
// at most kMaxPartitionMapBytes; 0 when `data` shows no map. With fewer bytes than the answer,
// ask again once more bytes are there (the first entry's count is read from them).
size_t ApplePartitionMapBytes(const uint8_t* data, size_t size);
inline constexpr size_t kMaxPartitionMapBytes = 64 * 1024;

}  // namespace probe

// Runs the recognisers over one 2,352-byte sector view at `lba` into the list's tail drive and
// current session; `follow` reads and recognises a sector a recogniser points to (null: none is
// followed), `readData` reads the user data of a further sector (null: only this sector is
// looked at). 1 when they ran; 0 without a drive or a current session. The media probe and the
// fuzzers call it.
int RecogniseSector(DriveList& list, const uint8_t* view, uint32_t lba, const ProbeFollower& follow,
                    const ProbeDataReader& readData = {});

// Reads sector `lba` of `device` (through a sector source over it) in the class of the list's
// tail drive. With `modeOut` it only reports the sector's mode; without it runs the recognisers
// over it into the records. Returns nonzero when the sector was read; a failed read changes
// nothing. Without a drive in the list
// (or, for descriptors, without a current session) nothing is read and 0 is returned.
int ProbeSector(DriveList& list, MmcDevice& device, uint32_t lba, SectorMode* modeOut);

// Reads sector `lba` of `device` as ProbeSector does and says whether it holds a volume structure
// descriptor (probe::IsVolumeStructureDescriptor), recording nothing: media identification asks
// it of sector 16 of each data track to choose the session's probe base.
bool HoldsVolumeDescriptor(DriveList& list, MmcDevice& device, uint32_t lba);

// The HFS part of the probe over the data of the probe base (`size` bytes from `data`; at least
// three 512-byte blocks are needed): 1 when the current session holds an HFS, HFS+ or HFSX
// volume (a partition map naming "Apple_HFS", or a master directory block or volume header with
// a sane header), else 0. Sets the session's label and HFS partition fields as it goes. The map's
// blocks are of the size its driver descriptor record gives (ApplePartitionBlockSize); the
// partition's start and length are recorded in 512-byte blocks whatever that size.
int DetectHfsPartition(DriveList& list, const uint8_t* data, size_t size);

// The five probe offsets from a mode name: "Mode 1", "DVD Mode", "BD Mode" give 16, 23, 57,
// 174, 56; "Mode 2 Form1" gives 24, 31, 65, 182, 64; any other name leaves them.
void SetProbeOffsets(DriveList& list, const std::u16string& modeName);
