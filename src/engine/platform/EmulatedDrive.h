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
// A list of sectors holds numbers and [first, last] pairs (both inclusive).
// Names kept for what the drive identification adds: "inquiry" (vendor, product, revision),
// "modePage2A", "profiles", "sessions" (with their tracks), "cdText" and "forcedSense" (answers
// forced per command). Keys this version does not know are ignored.
//
// Raw sectors synthesised from a plain image: sync (00, ten FF, 00), the address as BCD minute,
// second and frame of LBA + 150, the mode byte, then the data; EDC and ECC are left zero.
//
// Commands answered: READ(10) 0x28 and READ CD 0xBE (byte 9 0xF8: the 2,352-byte sector; 0x10:
// the user data only). Others give ILLEGAL REQUEST 05/20/00. Every command block received is
// logged (CommandLog), and so is every plain read (PlainReadLog).
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disc/DiscRecords.h"
#include "platform/MmcDevice.h"

enum class ImageLayout { Plain, Raw, CdDa };

// Inclusive range of sectors.
struct LbaRange {
  uint64_t first = 0;
  uint64_t last = 0;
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

  EmulatedDriveDescription m_desc;
  int m_fd = -1;
  uint64_t m_sectorCount = 0;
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

// The drives named by QUILLON_EMULATED_DRIVES: a ':'-separated list of JSON descriptions
// (ending in ".json") or image files. Entries that cannot be opened are left out, each with a
// line in `errors` when given. Empty when the variable is unset.
std::vector<std::shared_ptr<EmulatedDrive>> OpenEmulatedDrivesFromEnv(
    std::vector<std::string>* errors = nullptr);
