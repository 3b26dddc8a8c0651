#pragma once
// The one gate for every sector the engine reads. A source is a drive (MMC READ CD and READ(10)
// through its MmcDevice) or an image (a file kept open for the scan, or bytes in memory laid out
// as such a file): plain 2,048-byte sectors, raw 2,352-byte CD sectors, the sector data of the
// program's own image file, or the cooked copy of a raw CD image. The scan session holds the
// source of its scan; readers, the sweep, saving and the previews read through it and reach no
// device or image by any other road.
//
// Buffers: a read of `count` sectors needs count x 2,352 bytes in MODE_RAW, count x 2,324 in
// MODE_2_FORM_2 and count x 2,048 otherwise; sector i is placed at i x that size (a sector that
// gives fewer bytes leaves the rest of its place zero, one that gives more is cut to it), so a
// read never writes past count x the size. A sector that could not be read leaves its place
// zero and makes the whole read report failure. `status`, when given, receives one byte per
// sector: SECTOR_GOOD or SECTOR_FAILED (a drive command that fails for a run marks the whole run).
//
// Medium class: every read takes the class of the selected drive's medium; only when that is
// MEDIA_CD (or there is no selected drive) the class the caller passes is used.
//
// Raw sectors (base/SectorFormat.h): the user data of each sector is found from its own mode
// byte and subheader; a mode byte other than 1 or 2 keeps the place of the sector before.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/FileIo.h"
#include "base/SectorFormat.h"

class MmcDevice;
struct DriveInfo;

// More sectors than this go one command per sector.
inline constexpr uint32_t kMaxSectorsPerCommand = 50;

enum SectorStatus : uint8_t {
  SECTOR_FAILED = 0,
  SECTOR_GOOD = 1,
};

// The bytes one sector takes in the caller's buffer in `mode`: 2,352, 2,048, 2,048 or 2,324.
uint32_t SectorSlotSize(SectorMode mode);

class SectorSource {
 public:
  virtual ~SectorSource() = default;
  SectorSource(const SectorSource&) = delete;
  SectorSource& operator=(const SectorSource&) = delete;

  virtual bool IsImage() const = 0;
  // `count` sectors from `lba`: a drive reads by ReadSectors' rules, an image by
  // ReadImageSectors' rules.
  virtual bool Read(uint32_t lba, uint32_t count, SectorMode mode, MediaClass callerClass, uint8_t* buffer,
                    uint8_t* status = nullptr) = 0;
  // `count` CD-DA sectors of 2,352 bytes: READ CD with expected sector type CD-DA from a drive;
  // from an image the samples at lba x 2,352 (an audio CD image has no sync or headers).
  virtual bool ReadCdDaSectors(uint32_t count, uint32_t lba, uint8_t* buffer) = 0;
  // Sectors of the medium as far as the source knows it; 0 when unknown. An image holds no more
  // than its file does (in the sector size `callerClass` gives it).
  virtual uint64_t SizeSectors(MediaClass callerClass = MEDIA_CD) const = 0;

  // The selected drive's record (its class and size), or null.
  const DriveInfo* Drive() const { return m_drive; }
  void SetDrive(const DriveInfo* drive) { m_drive = drive; }
  // The class a read takes when the caller asks for `callerClass`.
  MediaClass EffectiveClass(MediaClass callerClass) const;

 protected:
  explicit SectorSource(const DriveInfo* drive) : m_drive(drive) {}

 private:
  const DriveInfo* m_drive;
};

// A drive: READ CD for raw, Mode 2 and CD-DA sectors of a CD, READ(10) for Mode 1 and for
// every sector of other media.
class DriveSectorSource : public SectorSource {
 public:
  DriveSectorSource(std::shared_ptr<MmcDevice> device, const DriveInfo* drive);

  bool IsImage() const override { return false; }
  bool Read(uint32_t lba, uint32_t count, SectorMode mode, MediaClass callerClass, uint8_t* buffer,
            uint8_t* status = nullptr) override {
    return ReadSectors(buffer, lba, count, mode, callerClass, status);
  }
  bool ReadCdDaSectors(uint32_t count, uint32_t lba, uint8_t* buffer) override;
  uint64_t SizeSectors(MediaClass callerClass = MEDIA_CD) const override;

  // Reads `count` sectors from lba. More than kMaxSectorsPerCommand go through
  // ReadSectorsSingly. A MODE_1 read whose command fails with an error other than a medium or
  // hardware error is read again as plain data at byte lba x 2,048 (unless the plain fallback
  // is off).
  bool ReadSectors(uint8_t* buffer, uint32_t lba, uint32_t count, SectorMode mode, MediaClass mediaClass,
                   uint8_t* status = nullptr);
  // The same, one command per sector; false when any sector failed (0 sectors: false).
  bool ReadSectorsSingly(uint32_t lba, uint32_t count, uint8_t* buffer, SectorMode mode, MediaClass mediaClass,
                         uint8_t* status = nullptr);

  const std::shared_ptr<MmcDevice>& Device() const { return m_device; }
  // While 1, a short plain read counts as failed (the disc-image copy sets it for its run).
  int m_bShortReadFails = 0;
  // The plain-data fallback of Mode 1 reads; media identification probes without it.
  bool m_bPlainFallback = true;

 private:
  bool ReadRun(uint8_t* buffer, uint32_t lba, uint32_t count, SectorMode mode, MediaClass mediaClass);

  std::shared_ptr<MmcDevice> m_device;
};

// Where an image's bytes come from: a file (opened on first use, kept open until closed or
// until another path is asked for; a reader that holds it keeps it valid even when the scan
// closes it meanwhile), or a block of memory.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  // Reads `size` bytes at `offset`; fewer at the end. A source that cannot be opened fails
  // with its errno.
  virtual IoResult ReadAt(void* buffer, size_t size, uint64_t offset) = 0;
  // Bytes the image holds; false when unknown (a file that cannot be looked at).
  virtual bool Size(uint64_t& size) = 0;
  // The bytes can be read (a file is opened now when it is not open yet).
  virtual bool Open() { return true; }
  virtual void Close() {}
};

std::unique_ptr<ImageBytes> ImageFileBytes(std::string path);
std::unique_ptr<ImageBytes> ImageMemoryBytes(std::shared_ptr<const std::vector<uint8_t>> bytes);

// An image. Sector n of a CD image lies at n x 2,352 (user data at 16 in Mode 1, at 24 in
// Mode 2), of any other image, and of the cooked copy, at n x 2,048. The program's own disc
// image file (a footer of kind 8 whose metadata block decodes, disc/DiscImageFile.h) holds
// sectors only before its metadata block: a sector that reaches past it is not read (it fails
// and its place is zero), and the image's size counts only those bytes.
class ImageSectorSource : public SectorSource {
 public:
  // `path` is the image file (UTF-8); it is opened on the first read.
  ImageSectorSource(std::string path, const DriveInfo* drive);
  // An image held in memory (readers' tests and the fuzzers).
  ImageSectorSource(std::shared_ptr<const std::vector<uint8_t>> bytes, const DriveInfo* drive);

  bool IsImage() const override { return true; }
  bool Read(uint32_t lba, uint32_t count, SectorMode mode, MediaClass callerClass, uint8_t* buffer,
            uint8_t* status = nullptr) override {
    return ReadImageSectors(lba, count, buffer, mode, callerClass, status);
  }
  bool ReadCdDaSectors(uint32_t count, uint32_t lba, uint8_t* buffer) override;
  uint64_t SizeSectors(MediaClass callerClass = MEDIA_CD) const override;

  // Reads `count` sectors from lba of the image (one read per run of up to 256 sectors; a run
  // that fails is read again sector by sector). False when the image cannot be opened, `count`
  // is 0 or any sector failed. In a raw signature scan (SetRawScan) the Mode 2 sectors give
  // 2,048 bytes whatever their form.
  bool ReadImageSectors(uint32_t lba, uint32_t count, uint8_t* buffer, SectorMode mode, MediaClass mediaClass,
                        uint8_t* status = nullptr);

  // The image read (UTF-8 path; empty for an image in memory).
  const std::string& ImagePath() const { return m_path; }
  // 1 once ConvertRawImage replaced the image by its 2,048-byte copy.
  bool Cooked() const { return m_cooked; }
  // From now on the image is the cooked copy at `path`.
  void UseCookedCopy(std::string path);
  void SetRawScan(bool rawScan) { m_rawScan = rawScan; }
  // Closes the image file (the scan's teardown); a later read opens it again.
  void Close();
  // The bytes of the image that hold sectors: up to the metadata block of the program's own
  // image file, else the whole image (UINT64_MAX while the image cannot be looked at).
  uint64_t SectorDataBytes() const;

 private:
  std::string m_path;
  std::unique_ptr<ImageBytes> m_bytes;
  mutable std::mutex m_dataLock;     // m_dataKnown, m_dataBytes
  mutable bool m_dataKnown = false;  // found once the image could be looked at
  mutable uint64_t m_dataBytes = 0;
  bool m_cooked = false;
  bool m_rawScan = false;
};
