#pragma once
// The MMC commands of drive enumeration and media identification, each a short named helper
// over an MmcDevice: it builds the command block, asks with an allocation length equal to the
// buffer it passes, and parses the answer into a plain value. Only the bytes the drive actually
// delivered are parsed (the rest of the buffer is zero), every list is bounded by both its
// declared length and the delivered length, and all multi-byte fields are big-endian (MMC-6,
// SPC-4).
//
// Each helper returns the MmcResult of its (last) command; the value is filled only when that
// result IsGood().
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/MmcDevice.h"

// Operation codes (SPC-4, MMC-6).
inline constexpr uint8_t kOpInquiry = 0x12;
inline constexpr uint8_t kOpModeSense6 = 0x1A;
inline constexpr uint8_t kOpPreventAllowRemoval = 0x1E;
inline constexpr uint8_t kOpReadCapacity = 0x25;
inline constexpr uint8_t kOpReadToc = 0x43;
inline constexpr uint8_t kOpGetConfiguration = 0x46;
inline constexpr uint8_t kOpReadDiscInformation = 0x51;
inline constexpr uint8_t kOpReadTrackInformation = 0x52;

// READ TOC/PMA/ATIP formats (MMC-6 6.25).
inline constexpr uint8_t kTocFormatToc = 0;
inline constexpr uint8_t kTocFormatSessionInfo = 1;
inline constexpr uint8_t kTocFormatFullToc = 2;
inline constexpr uint8_t kTocFormatCdText = 5;

// READ TRACK INFORMATION address/number type (MMC-6 6.27, byte 1 bits 0-1).
inline constexpr uint8_t kTrackAddressLba = 0;
inline constexpr uint8_t kTrackAddressTrack = 1;
inline constexpr uint8_t kTrackAddressSession = 2;

// MODE SENSE page of the drive's capabilities (MMC-6 7.x, "MM Capabilities and Mechanical
// Status", page 2Ah).
inline constexpr uint8_t kCapabilitiesPage = 0x2A;

// Buffer sizes the helpers ask with.
inline constexpr uint32_t kInquiryLength = 96;
inline constexpr uint32_t kModeSenseLength = 192;
inline constexpr uint32_t kConfigurationLength = 2048;
inline constexpr uint32_t kDiscInformationLength = 34;
inline constexpr uint32_t kTrackInformationLength = 48;

// INQUIRY standard data (SPC-4 6.4.2).
struct InquiryData {
  uint8_t peripheralType = 0;  // byte 0 bits 0-4; 5 = CD/DVD device
  std::string vendor;          // bytes 8-15, as delivered (8 bytes, blanks kept)
  std::string product;         // bytes 16-31
  std::string revision;        // bytes 32-35
};

// Page 2Ah: the read and write capability bytes (page bytes 2 and 3) and the page itself.
struct CapabilitiesPage {
  uint8_t readBits = 0;   // bit 0 CD-R, 1 CD-RW, 3 DVD-ROM, 4 DVD-R, 5 DVD-RAM
  uint8_t writeBits = 0;  // bit 0 CD-R, 1 CD-RW, 4 DVD-R, 5 DVD-RAM
  std::vector<uint8_t> page;
};

// GET CONFIGURATION (MMC-6 6.6): the current profile of the header and the Profile List
// feature (0000h) with every profile descriptor it holds, in order.
struct Configuration {
  uint16_t currentProfile = 0;
  bool hasProfileList = false;
  std::vector<uint16_t> profiles;
};

// READ CAPACITY (SBC-3 5.15): the last logical block and the block length.
struct Capacity {
  uint32_t lastLba = 0;
  uint32_t blockLength = 0;
};

// READ TOC format 0, addresses as LBA.
struct TocTrack {
  uint8_t adrControl = 0;  // ADR in bits 4-7, CONTROL in bits 0-3 (bit 2: data track)
  uint8_t trackNumber = 0; // 0xAA = the lead-out
  uint32_t startLba = 0;
  bool IsData() const { return (adrControl & 0x04) != 0; }
};
struct Toc {
  uint8_t firstTrack = 0;
  uint8_t lastTrack = 0;
  std::vector<TocTrack> tracks;  // without the lead-out
  bool hasLeadOut = false;
  uint32_t leadOutLba = 0;
  // The entry of track `number`, or null.
  const TocTrack* Track(uint8_t number) const;
};

// READ TOC format 1: the first and last complete session and the first track of the last.
struct SessionToc {
  uint8_t firstSession = 0;
  uint8_t lastSession = 0;
  uint8_t firstTrackOfLastSession = 0;
  uint32_t firstTrackStartLba = 0;
};

// READ TOC format 2: the raw Q sub-channel entries of the lead-ins (11 bytes each).
struct FullTocEntry {
  uint8_t session = 0, adrControl = 0, tno = 0, point = 0;
  uint8_t min = 0, sec = 0, frame = 0, zero = 0, pmin = 0, psec = 0, pframe = 0;
};
struct FullToc {
  uint8_t firstSession = 0;
  uint8_t lastSession = 0;
  std::vector<FullTocEntry> entries;
};

// READ DISC INFORMATION, standard disc information (MMC-6 6.22.3.1). Counts take their most
// significant bytes (9-11) into account.
struct DiscInformation {
  uint8_t discStatus = 0;         // byte 2 bits 0-1
  uint8_t lastSessionState = 0;   // byte 2 bits 2-3
  bool erasable = false;          // byte 2 bit 4
  uint8_t firstTrack = 0;         // byte 3
  uint16_t sessionCount = 0;      // bytes 9 and 4
  uint16_t firstTrackLastSession = 0;  // bytes 10 and 5
  uint16_t lastTrackLastSession = 0;   // bytes 11 and 6
};

// READ TRACK INFORMATION (MMC-6 6.27.3).
struct TrackInformation {
  uint16_t trackNumber = 0;   // bytes 32 and 2
  uint16_t sessionNumber = 0; // bytes 33 and 3
  uint8_t trackMode = 0;      // byte 5 bits 0-3 (the CONTROL nibble)
  uint8_t dataMode = 0;       // byte 6 bits 0-3 (1 Mode 1, 2 Mode 2, 0Fh unknown)
  bool blank = false;         // byte 6 bit 6
  bool nextWritableValid = false;  // byte 7 bit 0
  bool lastRecordedValid = false;  // byte 7 bit 1
  uint32_t trackStart = 0;    // 8-11
  uint32_t nextWritable = 0;  // 12-15
  uint32_t freeBlocks = 0;    // 16-19
  uint32_t trackSize = 0;     // 24-27
  uint32_t lastRecorded = 0;  // 28-31
};

// --- Command blocks ---------------------------------------------------------------------------
Cdb InquiryCdb(uint16_t allocationLength);
Cdb ModeSense6Cdb(uint8_t page, uint8_t allocationLength);  // DBD set: no block descriptors
Cdb GetConfigurationCdb(uint8_t requestType, uint16_t startingFeature, uint16_t allocationLength);
Cdb ReadCapacityCdb();
Cdb ReadTocCdb(uint8_t format, bool msf, uint8_t trackOrSession, uint16_t allocationLength);
Cdb ReadDiscInformationCdb(uint16_t allocationLength);
Cdb ReadTrackInformationCdb(uint8_t addressType, uint32_t number, uint16_t allocationLength);
Cdb PreventAllowRemovalCdb(bool prevent);

// --- Parsers of the answers (`length` = bytes delivered) --------------------------------------
bool ParseInquiry(const uint8_t* data, size_t length, InquiryData& out);
bool ParseModeSenseCapabilities(const uint8_t* data, size_t length, CapabilitiesPage& out);
bool ParseConfiguration(const uint8_t* data, size_t length, Configuration& out);
bool ParseCapacity(const uint8_t* data, size_t length, Capacity& out);
bool ParseToc(const uint8_t* data, size_t length, Toc& out);
bool ParseSessionToc(const uint8_t* data, size_t length, SessionToc& out);
bool ParseFullToc(const uint8_t* data, size_t length, FullToc& out);
bool ParseDiscInformation(const uint8_t* data, size_t length, DiscInformation& out);
bool ParseTrackInformation(const uint8_t* data, size_t length, TrackInformation& out);

// --- Commands --------------------------------------------------------------------------------
MmcResult Inquiry(MmcDevice& device, InquiryData& out);
MmcResult ModeSenseCapabilities(MmcDevice& device, CapabilitiesPage& out);
// All features from feature 0 (request type 0).
MmcResult GetConfiguration(MmcDevice& device, Configuration& out);
MmcResult ReadCapacity(MmcDevice& device, Capacity& out);
// The whole answer of one READ TOC format: first the 4-byte header for the answer's length,
// then that many bytes (bounded by the 16-bit allocation field and the device's transfer limit).
MmcResult ReadTocAnswer(MmcDevice& device, uint8_t format, bool msf, uint8_t trackOrSession,
                        std::vector<uint8_t>& answer);
MmcResult ReadToc(MmcDevice& device, Toc& out);                // format 0, from the first track
MmcResult ReadTocSessionInfo(MmcDevice& device, SessionToc& out);  // format 1
MmcResult ReadFullToc(MmcDevice& device, FullToc& out);        // format 2
// Format 5: the answer as delivered (4-byte header, then 18-byte packs); `track` in byte 6.
MmcResult ReadTocCdText(MmcDevice& device, uint8_t track, std::vector<uint8_t>& answer);
MmcResult ReadDiscInformation(MmcDevice& device, DiscInformation& out);
MmcResult ReadTrackInformation(MmcDevice& device, uint8_t addressType, uint32_t number,
                               TrackInformation& out);
MmcResult PreventAllowMediumRemoval(MmcDevice& device, bool prevent);
