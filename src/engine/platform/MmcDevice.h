#pragma once
// An MMC device: something that takes SCSI command blocks (MMC-6, SPC-4) with a data-in buffer
// and answers with a status and sense data. A real optical drive (SgIoDevice, Linux SG_IO) and
// the emulated drive (EmulatedDrive) both stand behind this interface.
//
// Shape: Cdb builds a command block; Execute carries one block to the device; every MMC command
// the engine uses is one short named method below (Read10, ReadCd) that builds its block, splits
// the transfer to the device's limit and returns a plain MmcResult. New commands (INQUIRY,
// MODE SENSE, GET CONFIGURATION, READ TOC ...) are added the same way.
//
// Success is judged by the SCSI status and the sense data (MmcResult::IsGood), never by whether
// the transport call itself returned without error.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/SectorFormat.h"

// SCSI status byte values (SAM-5).
inline constexpr uint8_t kScsiStatusGood = 0x00;
inline constexpr uint8_t kScsiStatusCheckCondition = 0x02;

// Sense keys (SPC-4 4.5.6).
inline constexpr uint8_t kSenseNoSense = 0x0;
inline constexpr uint8_t kSenseRecoveredError = 0x1;
inline constexpr uint8_t kSenseNotReady = 0x2;
inline constexpr uint8_t kSenseMediumError = 0x3;
inline constexpr uint8_t kSenseHardwareError = 0x4;
inline constexpr uint8_t kSenseIllegalRequest = 0x5;
inline constexpr uint8_t kSenseUnitAttention = 0x6;

// Operation codes (MMC-6).
inline constexpr uint8_t kOpRead10 = 0x28;
inline constexpr uint8_t kOpReadCd = 0xBE;

// READ CD byte 1, bits 2-4: expected sector type (MMC-6 6.19).
inline constexpr uint8_t kReadCdAnyType = 0;
inline constexpr uint8_t kReadCdCdDa = 1;
inline constexpr uint8_t kReadCdMode1 = 2;
inline constexpr uint8_t kReadCdMode2Formless = 3;
inline constexpr uint8_t kReadCdMode2Form1 = 4;
inline constexpr uint8_t kReadCdMode2Form2 = 5;
// READ CD byte 9: which fields of each sector are returned.
inline constexpr uint8_t kReadCdRawSector = 0xF8;  // sync, all headers, user data, EDC/ECC: 2,352 bytes
inline constexpr uint8_t kReadCdUserData = 0x10;   // user data only (2,048, 2,324 or 2,352 for CD-DA)


// One command descriptor block of 6, 10, 12 or 16 bytes; unused bytes are zero.
struct Cdb {
  std::array<uint8_t, 16> bytes{};
  uint8_t length = 0;

  Cdb() = default;
  Cdb(uint8_t opcode, uint8_t cdbLength) : length(cdbLength) { bytes[0] = opcode; }

  uint8_t& operator[](size_t i) { return bytes[i]; }
  uint8_t operator[](size_t i) const { return bytes[i]; }
  uint8_t Opcode() const { return bytes[0]; }
  // Big-endian fields, as all MMC command fields are.
  void PutBe16(size_t at, uint16_t value);
  void PutBe24(size_t at, uint32_t value);
  void PutBe32(size_t at, uint32_t value);
  uint16_t GetBe16(size_t at) const;
  uint32_t GetBe24(size_t at) const;
  uint32_t GetBe32(size_t at) const;
};

// The answer to one command.
struct MmcResult {
  uint8_t status = kScsiStatusGood;  // SCSI status byte
  uint8_t senseKey = 0;
  uint8_t asc = 0;                   // additional sense code
  uint8_t ascq = 0;                  // additional sense code qualifier
  uint64_t transferred = 0;          // data-in bytes actually delivered
  // 0 when the command reached the device and came back; otherwise an errno value saying why it
  // did not (EINVAL: refused by the transport, ETIMEDOUT: timed out, EIO: host or driver error).
  int transportError = 0;
  uint16_t hostStatus = 0;           // the host adapter's status, kept for log lines

  // Status GOOD, the transport delivered it, and the sense (if any) is no error.
  bool IsGood() const;
  // CHECK CONDITION with MEDIUM ERROR or HARDWARE ERROR: the drive could not read the medium.
  // Every other failure (ILLEGAL REQUEST, NOT READY, a transport or host error) is another error.
  bool IsIoDeviceError() const;

  static MmcResult CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq);
  static MmcResult TransportFailure(int error);
};

// Sense data (SPC-4 4.5): fills key/ASC/ASCQ of `result` from fixed (0x70/0x71) or descriptor
// (0x72/0x73) format bytes; leaves it unchanged when `length` is too short for the format.
void ParseSenseData(const uint8_t* sense, size_t length, MmcResult& result);

class MmcDevice {
 public:
  virtual ~MmcDevice() = default;

  // Carries one command block to the device with `dataIn` (`dataInLength` bytes; may be 0) as
  // the data-in buffer. The transfer must not exceed MaxTransferBytes().
  virtual MmcResult Execute(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) = 0;

  // Plain read of the medium as 2,048-byte blocks: `length` bytes at the 64-bit byte offset
  // `offset` (both multiples of 2,048). Returns the bytes read (fewer at the end of the medium or
  // before an unreadable block), or -1 when nothing could be read.
  virtual int64_t ReadPlain(uint64_t offset, uint8_t* buffer, size_t length) = 0;

  // The path the device was opened by ("/dev/sr0", or the emulated drive's description).
  virtual std::string DevicePath() const = 0;

  // The largest data-in transfer of one command, in bytes.
  virtual uint32_t MaxTransferBytes() const = 0;

  // --- MMC commands ----------------------------------------------------------------------
  // Each splits a run that exceeds MaxTransferBytes() into several commands and stops at the
  // first that fails; `transferred` of the result is the sum delivered. `buffer` holds
  // count x the bytes per sector.

  // READ(10) (MMC-6 6.21 / SBC-3): `count` 2,048-byte blocks from `lba`.
  MmcResult Read10(uint32_t lba, uint32_t count, uint8_t* buffer);

  // READ CD (MMC-6 6.19): `count` sectors from `lba` with `expectedType` (kReadCd... types) in
  // byte 1 and `fields` in byte 9; `bytesPerSector` is the size each sector gives (2,352 for
  // kReadCdRawSector and for CD-DA user data).
  MmcResult ReadCd(uint32_t lba, uint32_t count, uint8_t expectedType, uint8_t fields,
                   uint32_t bytesPerSector, uint8_t* buffer);

  // The command blocks themselves (also used by the emulated drive's tests).
  static Cdb Read10Cdb(uint32_t lba, uint16_t count);
  static Cdb ReadCdCdb(uint32_t lba, uint32_t count, uint8_t expectedType, uint8_t fields);

 private:
  template <typename MakeCdb>
  MmcResult SplitTransfer(uint32_t lba, uint32_t count, uint32_t bytesPerSector, uint32_t maxCount,
                          uint8_t* buffer, MakeCdb makeCdb);
};
