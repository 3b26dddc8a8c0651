#pragma once
// On-disc structures of ISO 9660 (ECMA-119), its Joliet supplement, the System Use Sharing
// Protocol with the Rock Ridge Interchange Protocol (IEEE P1281 / P1282) and El Torito boot
// catalogs. Each structure is a small value type with a Parse over a byte buffer of a given
// size; Parse never reads outside that buffer and says false when the bytes cannot be that
// structure. Multi-byte numbers of "both-byte order" fields (ECMA-119 7.2.3, 7.3.3) keep both
// copies so that callers can check them against each other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ByteOrder.h"
#include "base/SectorFormat.h"
#include "base/Text.h"

inline constexpr uint32_t kIsoSectorSize = kPlainSectorSize;  // ECMA-119 6.1.2: a logical sector


// ECMA-119 9.1: a directory record.
struct IsoDirectoryRecord {
  static constexpr size_t kFixedSize = 33;   // bytes before the file identifier
  static constexpr size_t kMinLength = 34;   // the fixed part and a one-byte identifier

  uint8_t length = 0;             // BP 1
  uint8_t extAttrLength = 0;      // BP 2
  uint32_t extentLe = 0;          // BP 3-6
  uint32_t extentBe = 0;          // BP 7-10
  uint32_t dataLengthLe = 0;      // BP 11-14
  uint32_t dataLengthBe = 0;      // BP 15-18
  uint8_t recordingTime[7] = {};  // BP 19-25 (9.1.5)
  uint8_t flags = 0;              // BP 26 (9.1.6): bit 1 directory, bit 7 multi-extent
  uint8_t nameLength = 0;         // BP 33
  const uint8_t* name = nullptr;  // into the parsed buffer
  const uint8_t* systemUse = nullptr;
  size_t systemUseLength = 0;

  // The extent and length as this reader takes them: the little-endian copy, or the big-endian
  // one when the little-endian value is below 16 (an extent) or 0 (a length).
  uint32_t extentLba = 0;
  uint32_t dataLength = 0;

  static constexpr uint8_t kFlagDirectory = 0x02;
  static constexpr uint8_t kFlagMultiExtent = 0x80;

  bool IsDirectory() const { return (flags & kFlagDirectory) != 0; }
  bool IsMultiExtent() const { return (flags & kFlagMultiExtent) != 0; }
  // The "." (0x00) and ".." (0x01) records (6.8.2.2).
  bool IsSelfOrParent() const { return nameLength == 1 && name && (name[0] == 0 || name[0] == 1); }

  // Parses the record at p, of which `available` bytes may be read. False unless
  // 34 <= length <= available and 33 + name length <= length.
  bool Parse(const uint8_t* p, size_t available);
};

// ECMA-119 8.4 (primary) and 8.5 (supplementary) volume descriptors: the plain fields.
struct IsoVolumeDescriptorFields {
  uint8_t type = 0;                 // BP 1: 1 primary, 2 supplementary
  uint8_t standardId[5] = {};       // BP 2-6 "CD001"
  uint8_t version = 0;              // BP 7
  uint8_t volumeFlags = 0;          // BP 8 (supplementary)
  uint8_t systemId[32] = {};        // BP 9-40
  uint8_t volumeId[32] = {};        // BP 41-72
  uint32_t volumeSpaceSize = 0;     // BP 81-88
  uint8_t escapeSequences[32] = {}; // BP 89-120 (supplementary)
  uint16_t volumeSetSize = 0;       // BP 121-124
  uint16_t sequenceNumber = 0;      // BP 125-128
  uint16_t logicalBlockSize = 0;    // BP 129-132
  uint32_t pathTableSize = 0;       // BP 133-140
  uint32_t lPathTableLba = 0;       // BP 141-144 (little-endian)
  uint32_t lPathTableCopyLba = 0;   // BP 145-148
  uint32_t mPathTableLba = 0;       // BP 149-152 (big-endian)
  uint32_t mPathTableCopyLba = 0;   // BP 153-156
  uint8_t rootRecordBytes[34] = {}; // BP 157-190
  uint8_t volumeSetId[128] = {};    // BP 191-318
  uint8_t publisherId[128] = {};    // BP 319-446
  uint8_t preparerId[128] = {};     // BP 447-574
  uint8_t applicationId[128] = {};  // BP 575-702
  uint8_t copyrightFileId[37] = {}; // BP 703-739
  uint8_t abstractFileId[37] = {};  // BP 740-776
  uint8_t biblioFileId[37] = {};    // BP 777-813
  uint8_t creationDate[17] = {};    // BP 814-830 (8.4.26.1)
  uint8_t modificationDate[17] = {};
  uint8_t expirationDate[17] = {};
  uint8_t effectiveDate[17] = {};
};

// The descriptor with its root record parsed. Also used, zeroed but for the root record and the
// path-table fields, by the recovery searches.
struct IsoVolumeDescriptor : IsoVolumeDescriptorFields {
  IsoDirectoryRecord root;  // parsed from rootRecordBytes (its pointers point into them)

  IsoVolumeDescriptor() = default;
  IsoVolumeDescriptor(const IsoVolumeDescriptor& other) : IsoVolumeDescriptorFields(other) { ParseRoot(); }
  IsoVolumeDescriptor& operator=(const IsoVolumeDescriptor& other) {
    IsoVolumeDescriptorFields::operator=(other);
    ParseRoot();
    return *this;
  }
  void ParseRoot();

  // Parses a 2,048-byte descriptor sector. False unless it says "CD001" with type 1 or 2.
  bool Parse(const uint8_t* p, size_t available);
  // Takes `record` (34 bytes) as the root directory record.
  void SetRootRecord(const uint8_t* record);
  // A Joliet escape sequence (%/@, %/C or %/E: UCS-2 levels 1 to 3) in BP 89-120.
  bool HasJolietEscape() const;
};

// ECMA-119 8.2 with the El Torito boot record fields.
struct IsoBootRecord {
  uint8_t type = 0;
  uint8_t standardId[5] = {};
  uint8_t version = 0;
  uint8_t bootSystemId[32] = {};  // BP 8-39 "EL TORITO SPECIFICATION"
  uint32_t catalogLba = 0;        // BP 72-75 (El Torito 2.0)
  // False unless type 0 with "CD001".
  bool Parse(const uint8_t* p, size_t available);
};

// El Torito 2.1 validation entry and 2.2 initial/default entry (the first 64 bytes of the
// catalog sector).
struct ElToritoCatalog {
  uint8_t headerId = 0;        // 1
  uint8_t platformId = 0;
  uint8_t idString[24] = {};   // bytes 4-27
  uint16_t checksum = 0;       // bytes 28-29
  uint8_t key55 = 0, keyAA = 0;
  uint8_t bootIndicator = 0;   // byte 32: 0x88 bootable
  uint8_t bootMediaType = 0;   // byte 33, low nibble: 0 none, 1-3 floppies, 4 hard disk
  uint32_t loadLba = 0;        // bytes 40-43
  // Fills the fields from the first 64 bytes; false when fewer are given.
  bool Parse(const uint8_t* p, size_t available);
  // The size of the emulated image by media type; unknown types give 2,048.
  static uint64_t BootImageSize(uint8_t mediaType);
};

// ECMA-119 9.4: a path table record in either byte order.
struct IsoPathTableRecord {
  uint8_t nameLength = 0;
  uint8_t extAttrLength = 0;
  uint32_t extentLba = 0;
  uint16_t parentNumber = 0;
  const uint8_t* name = nullptr;
  size_t totalLength = 0;  // 8 + name + pad
  // False when the record does not fit in `available` bytes.
  bool Parse(const uint8_t* p, size_t available, bool bigEndian);
};

// --- System Use Sharing Protocol (IEEE P1281) and Rock Ridge (IEEE P1282) ----------------

// A continuation area (SUSP 5.1 "CE").
struct SuspContinuation {
  uint32_t lba = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  bool present = false;
};

// What one System Use area (and its continuations) says of a record.
struct RockRidgeInfo {
  bool sawSp = false;          // SP: SUSP in use (root "." record)
  uint8_t spSkip = 0;          // SP's LEN_SKP
  bool sawRockRidge = false;   // RR, PX, PN, SL, NM, CL, PL, RE, TF or SF seen, or an RRIP ER
  bool hasName = false;        // an NM entry gave a name
  bool nameCurrent = false;    // NM with CURRENT (".")
  bool nameParent = false;     // NM with PARENT ("..")
  bool nameContinues = false;  // the last NM piece had CONTINUE set
  std::string name;            // the NM bytes, pieces joined
  bool relocated = false;      // RE: this record is the relocated copy; hide it
  bool hasChildLink = false;   // CL: the directory lives at childLinkLba
  uint32_t childLinkLba = 0;
  bool hasMode = false;        // PX gave the POSIX file mode
  uint32_t mode = 0;           // st_mode as recorded (RRIP 4.1.1)
  bool hasDevice = false;      // PN gave a device number (RRIP 4.1.2)
  uint32_t deviceHigh = 0;
  uint32_t deviceLow = 0;
  bool hasLink = false;        // an SL entry gave (part of) a symbolic link's target
  bool linkContinues = false;  // the last SL entry had CONTINUE set: the next SL goes on with it
  bool linkSlashPending = false;  // the last component ended: a '/' goes before the next one
  std::string linkTarget;      // the target's bytes, components joined with '/'
  SuspContinuation next;       // a CE to follow
};

// Caps that keep a name, a link target and the chain of continuation areas bounded.
inline constexpr size_t kMaxRockRidgeNameBytes = 1024;
inline constexpr size_t kMaxRockRidgeLinkBytes = 4095;  // PATH_MAX less its NUL
inline constexpr int kMaxSuspContinuations = 16;

// POSIX file types of the PX file mode (RRIP 4.1.1, the values of POSIX st_mode).
inline constexpr uint32_t kPosixTypeMask = 0170000;
inline constexpr uint32_t kPosixSocket = 0140000;
inline constexpr uint32_t kPosixSymlink = 0120000;
inline constexpr uint32_t kPosixRegular = 0100000;
inline constexpr uint32_t kPosixBlockDevice = 0060000;
inline constexpr uint32_t kPosixDirectory = 0040000;
inline constexpr uint32_t kPosixCharDevice = 0020000;
inline constexpr uint32_t kPosixFifo = 0010000;

// What the Rock Ridge entries make of a record that is not a directory: a SpecialKind value
// (results/FoundEntry.h) - a symbolic link when PX says so or SL gave a target, a device, FIFO
// or socket by the PX file type, else SPECIAL_NONE (0).
uint8_t RockRidgeSpecialKind(const RockRidgeInfo& info);

// Parses the SUSP entries of one area into `info`. Entries are checked: 4 <= length <= what is
// left; an entry of another length ends the area. `info.next` receives the area's CE. ST ends
// the area.
void ParseSystemUseArea(const uint8_t* area, size_t length, RockRidgeInfo& info);

// --- names, identifiers and dates ----------------------------------------------------------

// The name of a directory record with its version suffix cut: when the next-to-last character
// is ';' the name ends there (and a control character before it goes too); otherwise a last
// character below 32 is cut (so "." and ".." become empty).
void CutVersionSuffix(std::u16string& name);
// The name of a primary volume: up to the first zero byte, cut after the last character that is
// not a blank (blanks only keep one blank).
std::u16string PrimaryVolumeName(const uint8_t* id, size_t length);
// The name of a Joliet volume: UTF-16BE up to the first NUL, trailing blanks kept.
std::u16string JolietVolumeName(const uint8_t* id, size_t length);
// Name kind of a directory record name: 2 (UCS-2) when its length is even and it has a zero byte
// at an even position, or is not printable ASCII throughout; else 1.
uint8_t NameKindOf(const uint8_t* name, size_t length);

// ECMA-119 9.1.5 recording time as local time, written as decimal HHMMSS and DDMMYYYY; with
// `instant`, also the instant itself (seconds since 1970 UTC). An all-zero time gives 0 and 0
// and leaves `instant`.
void RecordingTimeToDecimal(const uint8_t time[7], uint32_t& hhmmss, uint32_t& ddmmyyyy,
                            int64_t* instant = nullptr);
