#pragma once
// The emulated MMC drive: answers command blocks from a backing image file, so that reading,
// drive identification, imaging and read-error handling run without hardware. It is chosen only
// explicitly, through QUILLON_EMULATED_DRIVES (OpenEmulatedDrivesFromEnv), never by default.
//
// A drive is made from a JSON description or from an image file alone. Description keys:
//
//   "image"            string, required. The backing image; a relative path is taken from the
//                      folder of the description file.
//   "layout"           "plain" (2,048-byte sectors), "raw" (2,352-byte CD sectors with sync and
//                      headers) or "cdda" (2,352-byte audio sectors). Default: detected as for
//                      an image alone (see DetectImageLayout).
//   "mediaClass"       "cd", "dvd", "bd" or "other". Default "cd". READ CD is answered on CD
//                      media only.
//   "mode"             1 or 2: the mode byte of raw sectors synthesised from a plain image.
//                      Default 1. In mode 2 every sector carries a subheader (submode 0x08,
//                      Form 1) unless listed in "form2".
//   "form2"            list of sectors synthesised as Mode 2 Form 2 (submode 0x20, 2,324 data
//                      bytes: the 2,048 image bytes and zeros). Needs "mode": 2.
//   "badLbas"          list of sectors answered with CHECK CONDITION, MEDIUM ERROR 03/11/00.
//   "strict"           true: reserved bits set in a command block are refused with ILLEGAL
//                      REQUEST 05/24/00. Default false.
//   "maxTransferBytes" the largest data-in transfer of one command (MaxTransferBytes); a larger
//                      one is refused by the transport (EINVAL). Default 0: no limit.
//
//   "busType"          the bus the drive is on, as a bus number (0 unknown, 1 SCSI,
//                      2 ATAPI, 3 ATA, 4 IEEE 1394, 5 SSA, 6 fibre, 7 USB, 8 RAID). Default 0.
//
// The drive and its medium, for the identification commands:
//
//   "inquiry"          {"vendor": 8 chars, "product": 16, "revision": 4}; padded with blanks.
//                      Default "QUILLON ", "EMULATED DRIVE  ", "1.00".
//   "modePage2A"       the capabilities page 2Ah as a list of bytes from its page code on.
//                      Default a reader of CD-R/RW, DVD-ROM, DVD-R and DVD-RAM that writes none.
//   "profiles"         {"current": n, "list": [n, ...]}: GET CONFIGURATION's current profile
//                      and Profile List. Default by "mediaClass": CD-ROM 08h, DVD-ROM 10h, BD-R
//                      40h, none for "other"; the list defaults to the current profile.
//   "disc"             {"status": 0-3, "lastSessionState": 0-3, "erasable": bool}: READ DISC
//                      INFORMATION. Default 2 (finalised), 3 (complete), false. A disc that is
//                      open (1) with an empty last session (0) counts one session and one track
//                      more than "sessions" lists: the empty session a recorder writes next.
//   "capacity"         sectors READ CAPACITY reports (last LBA + 1; 0 reports last LBA 0).
//                      Default the end of the last track.
//   "noMedium"         true: every medium command answers NOT READY 02/3A/00.
//   "sessions"         [{"tracks": [track, ...]}, ...] in disc order; tracks are numbered from 1
//                      across the sessions. A track: {"start", "length", "kind": "mode1" |
//                      "mode2" | "audio", "control" (CONTROL nibble; default 4 for data, 0 for
//                      audio), "nextWritable", "nextWritableValid", "lastRecorded",
//                      "lastRecordedValid", "dataMode" (READ TRACK INFORMATION's data mode;
//                      default 1, 2 or 0Fh by kind)}. Sectors of an audio track are audio
//                      whatever the image holds there. Default: one session with one track over
//                      the whole image, of the image's kind; an empty list: a blank disc.
//                      The last session is complete unless "disc" gives its state as 1; READ TOC
//                      lists the tracks of the complete sessions only (none: INVALID FIELD).
//   "cdText"           list of CD-Text packs, each 36 hex digits (18 bytes); READ TOC format 5
//                      answers them after its 4-byte header. Without the key format 5 is refused.
//   "forcedSense"      {"0x46": [key, asc, ascq], ...}: commands of that operation code (hex
//                      "0x.." or decimal) answer CHECK CONDITION with that sense.
//
// A list of sectors holds numbers and [first, last] pairs (both inclusive). Keys this version
// does not know are ignored.
//
// Raw sectors synthesised from a plain image: sync (00, ten FF, 00), the address as BCD minute,
// second and frame of LBA + 150, the mode byte, then the data; EDC and ECC are left zero.
//
// Commands answered: READ(10) 0x28 and READ CD 0xBE (byte 9 0xF8: the 2,352-byte sector; 0x10:
// the user data only); INQUIRY 12h, MODE SENSE(6) 1Ah page 2Ah, PREVENT ALLOW MEDIUM REMOVAL 1Eh,
// READ CAPACITY 25h, READ TOC 43h formats 0, 1, 2 and 5, GET CONFIGURATION 46h, READ DISC
// INFORMATION 51h, READ TRACK INFORMATION 52h. Every answer of data follows the allocation
// length rule of MMC: the data length fields give the whole answer, and min(allocation length,
// answer) bytes are transferred (more than the buffer given: the transport overruns, EOVERFLOW).
// Others give ILLEGAL REQUEST 05/20/00. Every command block received is logged (CommandLog),
// and so is every plain read (PlainReadLog).
//
// An image file alone is a plain, raw or CD-DA image (DetectImageLayout). The program's own disc
// image files are described from their records by the disc layer (disc/EmulatedDrives.h).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/SectorFormat.h"
#include "platform/MmcDevice.h"

enum class ImageLayout { Plain, Raw, CdDa };

// Inclusive range of sectors.
struct LbaRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

enum class EmulatedTrackKind : uint8_t { Mode1, Mode2, Audio };

struct EmulatedTrack {
  uint32_t start = 0;
  uint32_t length = 0;
  EmulatedTrackKind kind = EmulatedTrackKind::Mode1;
  uint8_t control = 4;
  uint8_t dataMode = 1;
  uint32_t nextWritable = 0;
  bool nextWritableValid = false;
  uint32_t lastRecorded = 0;
  bool lastRecordedValid = false;
  // Filled when the drive opens: the track's number (from 1) and session (from 1).
  uint16_t number = 0;
  uint16_t session = 0;
};

struct EmulatedSession {
  std::vector<EmulatedTrack> tracks;
};

struct ForcedSense {
  uint8_t opcode = 0;
  uint8_t key = 0, asc = 0, ascq = 0;
};

// The parsed description.
struct EmulatedDriveDescription {
  std::string imagePath;
  bool layoutGiven = false;                // false: detect from the image
  ImageLayout layout = ImageLayout::Plain;
  MediaClass mediaClass = MEDIA_CD;
  uint8_t mode = 1;                        // mode byte of synthesised raw sectors
  std::vector<LbaRange> form2;
  std::vector<LbaRange> badLbas;
  bool strict = false;
  uint32_t maxTransferBytes = 0;           // 0 = no limit
  std::string sourcePath;                  // the description file, when there was one
  uint8_t busType = 0;

  std::string vendor = "QUILLON ";
  std::string product = "EMULATED DRIVE  ";
  std::string revision = "1.00";
  std::vector<uint8_t> modePage2A;         // empty: the default page
  bool profilesGiven = false;
  uint16_t currentProfile = 0;
  std::vector<uint16_t> profiles;
  uint8_t discStatus = 2;
  uint8_t lastSessionState = 3;
  bool erasable = false;
  bool capacityGiven = false;
  uint64_t capacity = 0;
  bool noMedium = false;
  bool sessionsGiven = false;              // false: one track over the image
  std::vector<EmulatedSession> sessions;
  bool cdTextGiven = false;
  std::vector<std::array<uint8_t, 18>> cdText;
  std::vector<ForcedSense> forcedSense;
  uint64_t imageDataBytes = 0;             // bytes of the image that hold sectors; 0 = all
};

// Parses a description; `baseFolder` resolves a relative "image". Returns false with a reason.
bool ParseDriveDescription(const std::string& jsonText, const std::string& baseFolder,
                           EmulatedDriveDescription& out, std::string* error);

// For an image alone: "raw" when the sector at 0 (or at 16) of 2,352-byte sectors begins with
// the CD sync pattern, else "plain" when the size is a multiple of 2,048, else "cdda" when it is
// a multiple of 2,352, else "plain".
ImageLayout DetectImageLayout(int fd, uint64_t size);

// One received command block.
struct LoggedCommand {
  Cdb cdb;
  uint32_t dataInLength = 0;
  uint8_t Opcode() const { return cdb.Opcode(); }
  uint32_t Lba() const { return cdb.GetBe32(2); }  // READ(10) and READ CD
  uint32_t Count() const;                          // sectors asked by READ(10) / READ CD
};

struct LoggedPlainRead {
  uint64_t offset = 0;
  size_t length = 0;
};

class EmulatedDrive : public MmcDevice {
 public:
  // Null (and a reason in `error`) when the description is invalid or the image cannot be opened.
  static std::shared_ptr<EmulatedDrive> FromDescription(const EmulatedDriveDescription& description,
                                                        std::string* error = nullptr);
  static std::shared_ptr<EmulatedDrive> FromJsonFile(const std::string& path,
                                                     std::string* error = nullptr);
  static std::shared_ptr<EmulatedDrive> FromImageFile(const std::string& path,
                                                      std::string* error = nullptr);

  ~EmulatedDrive() override;
  EmulatedDrive(const EmulatedDrive&) = delete;
  EmulatedDrive& operator=(const EmulatedDrive&) = delete;

  MmcResult Execute(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) override;
  int64_t ReadPlain(uint64_t offset, uint8_t* buffer, size_t length) override;
  std::string DevicePath() const override;
  uint32_t MaxTransferBytes() const override;

  const EmulatedDriveDescription& Description() const { return m_desc; }
  ImageLayout Layout() const { return m_desc.layout; }
  uint64_t SectorCount() const { return m_sectorCount; }

  std::vector<LoggedCommand> CommandLog() const;
  std::vector<LoggedPlainRead> PlainReadLog() const;
  void ClearLogs();

  // The sessions and tracks the drive answers from (the description's, or the default one).
  const std::vector<EmulatedSession>& Sessions() const { return m_desc.sessions; }
  // PREVENT ALLOW MEDIUM REMOVAL: whether removal is prevented now.
  bool RemovalPrevented() const { return m_prevented; }

  // One raw 2,352-byte sector as the medium holds it (synthesised for a plain image).
  // False for a sector past the end or one that cannot be read from the image.
  bool RawSector(uint64_t lba, uint8_t* out) const;

 protected:
  explicit EmulatedDrive(EmulatedDriveDescription description);

 private:
  struct SectorKind {
    bool audio = false;
    uint8_t mode = 1;   // mode byte
    bool form2 = false;
  };

  bool Open(std::string* error);
  bool IsBad(uint64_t lba) const;
  bool IsForm2(uint64_t lba) const;
  bool Kind(uint64_t lba, const uint8_t* raw, SectorKind& kind) const;
  bool PlainSector(uint64_t lba, uint8_t* out) const;  // the 2,048 bytes READ(10) gives
  MmcResult DoRead10(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength);
  MmcResult DoReadCd(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength);
  MmcResult DoInquiry(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength);
  MmcResult DoModeSense(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength);
  MmcResult DoGetConfiguration(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength);
  MmcResult DoReadCapacity(uint8_t* dataIn, uint32_t dataInLength);
  MmcResult DoReadToc(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength);
  MmcResult DoReadDiscInformation(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength);
  MmcResult DoReadTrackInformation(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength);
  const EmulatedTrack* TrackAt(uint64_t lba) const;
  bool SessionComplete(size_t index) const;
  uint32_t EndOfTracks() const;

  EmulatedDriveDescription m_desc;
  int m_fd = -1;
  uint64_t m_sectorCount = 0;
  std::atomic<bool> m_prevented{false};
  bool m_hasAudio = false;  // some track is an audio track
  std::vector<const EmulatedTrack*> m_tracksByStart;  // every track, sorted by start
  mutable std::mutex m_logLock;
  std::vector<LoggedCommand> m_commands;
  std::vector<LoggedPlainRead> m_plainReads;
};

// Fills `out` (2,352 bytes) with a raw CD sector around `data`: sync, BCD address of lba + 150,
// mode byte; Mode 1 data at 16; Mode 2 a doubled subheader (submode 0x08, or 0x20 for Form 2)
// and data at 24 (2,048 bytes, or 2,324 for Form 2). `dataLength` bytes of `data` are used, the
// rest of the data field is zero; EDC and ECC are zero.
void SynthesiseRawSector(uint64_t lba, uint8_t mode, bool form2, const uint8_t* data,
                         size_t dataLength, uint8_t* out);
