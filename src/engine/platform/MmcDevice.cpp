/*
 * Builds the READ(10) and READ CD command blocks, carries long reads to the device in several
 * commands, and turns status and sense bytes into results that callers can test. Read10 and ReadCd
 * each hand SplitTransfer a small block builder; SplitTransfer asks the device for its limit,
 * calls Execute for one piece after another and adds up the bytes delivered.
 */
#include "platform/MmcDevice.h"

#include <algorithm>
#include <cerrno>

#include "base/ByteOrder.h"

void Cdb::PutBe16(size_t at, uint16_t value) { ::PutBe16(&bytes[at], value); }
void Cdb::PutBe24(size_t at, uint32_t value) { ::PutBe24(&bytes[at], value); }
void Cdb::PutBe32(size_t at, uint32_t value) { ::PutBe32(&bytes[at], value); }
uint16_t Cdb::GetBe16(size_t at) const { return Be16(&bytes[at]); }
uint32_t Cdb::GetBe24(size_t at) const { return Be24(&bytes[at]); }
uint32_t Cdb::GetBe32(size_t at) const { return Be32(&bytes[at]); }

bool MmcResult::IsGood() const {
  // The transport error has to be tested too: TransportFailure leaves the status at its default,
  // GOOD.
  return transportError == 0 && status == kScsiStatusGood &&
         (senseKey == kSenseNoSense || senseKey == kSenseRecoveredError);
}

bool MmcResult::IsIoDeviceError() const {
  return transportError == 0 && status == kScsiStatusCheckCondition &&
         (senseKey == kSenseMediumError || senseKey == kSenseHardwareError);
}

MmcResult MmcResult::CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
  MmcResult r;
  r.status = kScsiStatusCheckCondition;
  r.senseKey = key;
  r.asc = asc;
  r.ascq = ascq;
  return r;
}

MmcResult MmcResult::TransportFailure(int error) {
  MmcResult r;
  // An error of 0 becomes EIO, since a result with transportError 0 would pass IsGood.
  r.transportError = error ? error : EIO;
  return r;
}

void ParseSenseData(const uint8_t* sense, size_t length, MmcResult& result) {
  if (!sense || length < 2) return;
  // Bit 7 is not part of the response code, so 0xF0 is taken as 0x70.
  const uint8_t code = sense[0] & 0x7F;
  if (code == 0x70 || code == 0x71) {  // fixed format: key at 2, ASC/ASCQ at 12/13
    if (length < 3) return;
    result.senseKey = sense[2] & 0x0F;
    // Short fixed-format data still gives its key; an ASC or ASCQ that was not delivered reads as
    // 0.
    result.asc = length > 12 ? sense[12] : 0;
    result.ascq = length > 13 ? sense[13] : 0;
  } else if (code == 0x72 || code == 0x73) {  // descriptor format: key, ASC, ASCQ at 1..3
    if (length < 4) return;
    result.senseKey = sense[1] & 0x0F;
    result.asc = sense[2];
    result.ascq = sense[3];
  }
}

Cdb MmcDevice::Read10Cdb(uint32_t lba, uint16_t count) {
  Cdb cdb(kOpRead10, 10);
  cdb.PutBe32(2, lba);
  cdb.PutBe16(7, count);
  return cdb;  // byte 1 (RDPROTECT, DPO, FUA), group number and control stay 0
}

Cdb MmcDevice::ReadCdCdb(uint32_t lba, uint32_t count, uint8_t expectedType, uint8_t fields) {
  Cdb cdb(kOpReadCd, 12);
  // The type sits in bits 2-4: kReadCdMode1 (2) gives 0x08.
  cdb[1] = static_cast<uint8_t>((expectedType & 0x07) << 2);
  cdb.PutBe32(2, lba);
  cdb.PutBe24(6, count);
  cdb[9] = fields;
  return cdb;  // byte 10 (no sub-channel data) and control stay 0
}

template <typename MakeCdb>
MmcResult MmcDevice::SplitTransfer(uint32_t lba, uint32_t count, uint32_t bytesPerSector,
                                   uint32_t maxCount, uint8_t* buffer, MakeCdb makeCdb) {
  MmcResult total;
  if (count == 0) return total;
  const uint32_t limit = MaxTransferBytes();
  // Whole sectors only: a limit of 65,536 bytes at 2,352 per sector gives 27, so 60 sectors go out
  // as 27, 27 and 6.
  uint32_t perCommand = std::max<uint32_t>(1, limit / bytesPerSector);
  perCommand = std::min(perCommand, maxCount);
  uint32_t done = 0;
  while (done < count) {
    const uint32_t n = std::min(perCommand, count - done);
    uint8_t* at = buffer + static_cast<size_t>(done) * bytesPerSector;
    MmcResult r = Execute(makeCdb(lba + done, n), at, n * bytesPerSector);
    // Summed before the check, so that a failing result also counts what its own command and the
    // earlier ones delivered.
    const uint64_t delivered = total.transferred + r.transferred;
    if (!r.IsGood()) {
      r.transferred = delivered;
      return r;
    }
    // Status and sense come from the latest command; the assignment overwrites the running sum,
    // which is then put back.
    total = r;
    total.transferred = delivered;
    done += n;
  }
  return total;
}

MmcResult MmcDevice::Read10(uint32_t lba, uint32_t count, uint8_t* buffer) {
  // The cap is the largest count the 16-bit field holds, so the cast below loses nothing.
  return SplitTransfer(lba, count, kPlainSectorSize, 0xFFFF, buffer,
                       [](uint32_t at, uint32_t n) {
                         return Read10Cdb(at, static_cast<uint16_t>(n));
                       });
}

MmcResult MmcDevice::ReadCd(uint32_t lba, uint32_t count, uint8_t expectedType, uint8_t fields,
                            uint32_t bytesPerSector, uint8_t* buffer) {
  // SplitTransfer divides by this size.
  if (bytesPerSector == 0) return MmcResult::TransportFailure(EINVAL);
  return SplitTransfer(lba, count, bytesPerSector, 0xFFFFFF, buffer,
                       [&](uint32_t at, uint32_t n) {
                         return ReadCdCdb(at, n, expectedType, fields);
                       });
}
