/*
 * Reads sectors from a drive or an image into the caller's buffer, giving each sector a fixed
 * place and zeroing the place of one that fails. A drive read becomes a READ CD or READ(10)
 * command, and user data is cut out of raw sectors afterwards. An image read turns the sector
 * number into a byte offset, limits the run to the bytes that hold sectors, and fetches them
 * through an ImageBytes object backed by a file or by memory. The end of the sector data is
 * measured once and cached under a lock until UseCookedCopy changes the file.
 */
#include "disc/SectorSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "disc/DiscImageFile.h"
#include "disc/DiscRecords.h"
#include "platform/MmcDevice.h"

namespace {

// Largest run of sectors one image read takes into memory at a time.
constexpr uint32_t kImageChunkSectors = 256;

// Modes outside the four that are read: audio reads as the whole raw sector, anything else as
// Mode 1.
SectorMode ReadableMode(SectorMode mode) {
  switch (mode) {
    case MODE_RAW:
    case MODE_1:
    case MODE_2_FORM_1:
    case MODE_2_FORM_2:
      return mode;
    case MODE_AUDIO:
      return MODE_RAW;
    default:
      return MODE_1;
  }
}

// Offset and size of the user data of the current raw sector; a mode byte other than 1 or 2
// keeps the values of the sector before.
struct DataCursor {
  uint32_t offset;
  uint32_t size;
};

// Offset and size change together or not at all: when UserData finds no usable mode byte, the
// cursor is left as the caller passed it.
void FollowModeByte(const uint8_t* raw, DataCursor& cursor) {
  uint32_t offset = 0, size = 0;
  if (RawSectorView{raw}.UserData(offset, size)) cursor = {offset, size};
}

// Copies up to `slot` bytes of sector data into its place and zeroes the rest of the place.
// Returns the bytes placed.
uint32_t Place(uint8_t* slotStart, uint32_t slot, const uint8_t* data, uint32_t size) {
  const uint32_t n = std::min(size, slot);
  std::memcpy(slotStart, data, n);
  if (n < slot) std::memset(slotStart + n, 0, slot - n);
  return n;
}

// The sum is taken in 64 bits so that it cannot wrap. The last address is usable: lba 0xFFFFFFFF
// with count 1 fits, with count 2 it does not.
bool RunFitsLbaSpace(uint32_t lba, uint32_t count) { return uint64_t{lba} + count <= uint64_t{UINT32_MAX} + 1; }

void MarkAll(uint8_t* status, uint32_t count, SectorStatus value) {
  if (status && count) std::memset(status, value, count);
}

// --- image bytes ----------------------------------------------------------------------------

class FileBytes : public ImageBytes {
 public:
  explicit FileBytes(std::string path) : m_path(std::move(path)) {}
  ~FileBytes() override { Close(); }

  // The local shared pointer keeps the descriptor open for the whole read. A Close() from another
  // thread drops only the member's reference, and the descriptor is closed when the last reader
  // lets go.
  IoResult ReadAt(void* buffer, size_t size, uint64_t offset) override {
    const std::shared_ptr<const Handle> file = Get();
    if (!file) {
      IoResult r;
      r.wanted = size;
      r.error = m_openError ? m_openError : ENOENT;
      return r;
    }
    return ReadFullAt(file->fd, buffer, size, offset);
  }

  // Looks the file up by path without opening it. Anything but a regular file counts as having no
  // known size.
  bool Size(uint64_t& size) override {
    struct stat st {};
    if (m_path.empty() || ::stat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool Open() override { return Get() != nullptr; }

  void Close() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handle.reset();
  }

 private:
  // Sole owner of one descriptor. Copying is disabled because two owners would close the same
  // descriptor number twice, and by then it could belong to another file.
  struct Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    ~Handle() {
      if (fd >= 0) ::close(fd);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    const int fd;
  };

  // The file open for reading (O_RDONLY | O_CLOEXEC); null when it cannot be opened (a later
  // call tries again).
  std::shared_ptr<const Handle> Get() {
    // Held across the open, so that two threads making the first read share one handle instead of
    // each opening the file.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_handle) return m_handle;
    if (m_path.empty()) return nullptr;
    int fd;
    do {
      fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      m_openError = errno;
      return nullptr;
    }
    m_handle = std::make_shared<const Handle>(fd);
    return m_handle;
  }

  const std::string m_path;
  std::mutex m_lock;
  std::shared_ptr<const Handle> m_handle;
  int m_openError = 0;
};

class MemoryBytes : public ImageBytes {
 public:
  explicit MemoryBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) : m_bytes(std::move(bytes)) {}

  IoResult ReadAt(void* buffer, size_t size, uint64_t offset) override {
    IoResult r;
    r.wanted = size;
    // This check also keeps the subtraction on the next line from wrapping. An offset at or past
    // the end leaves the buffer untouched.
    if (!m_bytes || offset >= m_bytes->size()) return r;
    r.done = static_cast<size_t>(std::min<uint64_t>(size, m_bytes->size() - offset));
    std::memcpy(buffer, m_bytes->data() + offset, r.done);
    return r;
  }

  bool Size(uint64_t& size) override {
    size = m_bytes ? m_bytes->size() : 0;
    return true;
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> m_bytes;
};

// One sector, tried twice.
bool ReadSectorAgain(ImageBytes& bytes, uint8_t* out, uint32_t sectorSize, uint64_t offset) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const IoResult r = bytes.ReadAt(out, sectorSize, offset);
    if (r.Complete()) return true;
    if (!r.Failed()) return false;  // end of the file: a second try reads nothing more
  }
  return false;
}

// Where the sector data of an image of `size` bytes ends: before the metadata block when the
// image ends with the footer of the program's own disc image file and that block decodes; else at
// its end.
uint64_t OwnImageDataEnd(ImageBytes& bytes, uint64_t size) {
  // Without this check the footer offset, size minus the footer size, would wrap for a very small
  // file.
  if (size < kDiscImageFooterSize) return size;
  uint8_t raw[kDiscImageFooterSize];
  if (!bytes.ReadAt(raw, sizeof raw, size - kDiscImageFooterSize).Complete()) return size;
  DiscImageFooter footer;
  DecodeDiscImageFooter(raw, footer);
  const int64_t start = DiscImageMetadataOffset(size, footer);
  // The length from the footer is checked before it sizes the block below, which bounds the
  // allocation. Any check that fails makes the whole file count as sector data.
  if (footer.fileKind != FILE_KIND_DISC_IMAGE || start < 0 || footer.metadataLength > kMaxImageMetadataSize)
    return size;
  std::vector<uint8_t> block(footer.metadataLength);
  if (!bytes.ReadAt(block.data(), block.size(), static_cast<uint64_t>(start)).Complete()) return size;
  DriveInfo drive;
  // Only the success of the decoding matters here; the decoded record is dropped.
  if (!DecodeImageMetadata(block.data(), block.size(), MetadataLayout::DiscImage, drive, nullptr)) return size;
  return static_cast<uint64_t>(start);
}

// The bytes of `count` sectors of `sectorSize` from byte `offset` that lie before `limit`.
size_t BytesBefore(uint64_t limit, uint64_t offset, uint64_t count, uint32_t sectorSize) {
  // The early return keeps limit - offset from wrapping. The result may end inside a sector: with
  // limit 5,000, offset 4,096 and two sectors of 2,048 bytes it is min(4,096, 904) = 904.
  if (offset >= limit) return 0;
  return static_cast<size_t>(std::min(count * sectorSize, limit - offset));
}

}  // namespace

std::unique_ptr<ImageBytes> ImageFileBytes(std::string path) { return std::make_unique<FileBytes>(std::move(path)); }

std::unique_ptr<ImageBytes> ImageMemoryBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  return std::make_unique<MemoryBytes>(std::move(bytes));
}

uint32_t SectorSlotSize(SectorMode mode) {
  // Going through ReadableMode gives audio the raw size and unknown modes the plain size, the same
  // choice the read methods make.
  switch (ReadableMode(mode)) {
    case MODE_RAW:
      return kRawSectorSize;
    case MODE_2_FORM_2:
      return kForm2DataSize;
    default:
      return kPlainSectorSize;
  }
}

MediaClass SectorSource::EffectiveClass(MediaClass callerClass) const {
  if (m_drive && m_drive->mediaClass != MEDIA_CD) return m_drive->mediaClass;
  return callerClass;
}

// --- drives ---------------------------------------------------------------------------------

DriveSectorSource::DriveSectorSource(std::shared_ptr<MmcDevice> device, const DriveInfo* drive)
    : SectorSource(drive), m_device(std::move(device)) {}

uint64_t DriveSectorSource::SizeSectors(MediaClass) const { return Drive() ? Drive()->sizeSectors : 0; }

// One drive command for the whole run (the body of ReadSectors).
bool DriveSectorSource::ReadRun(uint8_t* buffer, uint32_t lba, uint32_t count, SectorMode mode,
                                MediaClass mediaClass) {
  mode = ReadableMode(mode);
  mediaClass = EffectiveClass(mediaClass);
  const bool cd = mediaClass == MEDIA_CD;
  // Media other than CD are read with READ(10): their sectors are plain 2,048-byte blocks,
  // placed one after the other whatever the mode.
  const uint32_t slot = cd ? SectorSlotSize(mode) : kPlainSectorSize;
  const size_t runBytes = size_t{count} * slot;
  if (count == 0) return false;

  // Failure paths zero the whole run, so the caller finds no stale bytes in its buffer.
  if (!m_device || !RunFitsLbaSpace(lba, count)) {
    std::memset(buffer, 0, runBytes);
    return false;
  }

  const bool raw = cd && mode != MODE_1;
  MmcResult result;
  uint64_t expected;
  std::vector<uint8_t> transfer;
  if (raw) {
    expected = uint64_t{count} * kRawSectorSize;
    // Raw sectors need their own buffer because they are larger than the places of the data modes:
    // 50 sectors arrive as 117,600 bytes, while a MODE_2_FORM_1 caller provides only 102,400.
    transfer.assign(expected, 0);
    result = m_device->ReadCd(lba, count, kReadCdAnyType, kReadCdRawSector, kRawSectorSize, transfer.data());
  } else {
    expected = uint64_t{count} * kPlainSectorSize;
    result = m_device->Read10(lba, count, buffer);
  }

  // A good status alone is not enough: a command that moved fewer bytes than the run needs is
  // treated as failed.
  if (result.IsGood() && result.transferred == expected) {
    if (raw && mode == MODE_RAW) {
      std::memcpy(buffer, transfer.data(), expected);
    } else if (raw) {
      // The starting place applies until a sector has a usable mode byte. It is set anew for each
      // command, so nothing carries over from one run to the next.
      DataCursor cursor{RawSectorView::kMode2Data, SectorSlotSize(mode)};
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* sector = transfer.data() + size_t{i} * kRawSectorSize;
        FollowModeByte(sector, cursor);
        Place(buffer + size_t{i} * slot, slot, sector + cursor.offset, cursor.size);
      }
    }
    return true;
  }

  // The plain-data fallback: one read of the run as 2,048-byte blocks.
  if (mode == MODE_1 && m_bPlainFallback && !result.IsIoDeviceError()) {
    const size_t want = size_t{count} * kPlainSectorSize;
    const int64_t got = m_device->ReadPlain(uint64_t{lba} * kPlainSectorSize, buffer, want);
    // Unless short reads are set to fail, whatever arrived is accepted and the rest is zeroed. For
    // four sectors, 6,144 of 8,192 bytes succeed with the last 2,048 zero.
    if (got > 0 && (static_cast<size_t>(got) == want || m_bShortReadFails == 0)) {
      if (static_cast<size_t>(got) < want) std::memset(buffer + got, 0, want - static_cast<size_t>(got));
      return true;
    }
  }
  std::memset(buffer, 0, runBytes);
  return false;
}

bool DriveSectorSource::ReadSectors(uint8_t* buffer, uint32_t lba, uint32_t count, SectorMode mode,
                                    MediaClass mediaClass, uint8_t* status) {
  if (count > kMaxSectorsPerCommand) return ReadSectorsSingly(lba, count, buffer, mode, mediaClass, status);
  const bool ok = ReadRun(buffer, lba, count, mode, mediaClass);
  // A run is one command with one outcome, so one failure marks all its sectors. ReadSectorsSingly
  // gives a status for each sector instead.
  MarkAll(status, count, ok ? SECTOR_GOOD : SECTOR_FAILED);
  return ok;
}

bool DriveSectorSource::ReadSectorsSingly(uint32_t lba, uint32_t count, uint8_t* buffer, SectorMode mode,
                                          MediaClass mediaClass, uint8_t* status) {
  const bool cd = EffectiveClass(mediaClass) == MEDIA_CD;
  const uint32_t slot = cd ? SectorSlotSize(mode) : kPlainSectorSize;
  if (count == 0) return false;
  // A run that leaves the address space fails as a whole, yet the sectors that still fit are read.
  // From lba 0xFFFFFFFE with count 4, the first two are read and the last two are zeroed.
  bool allGood = RunFitsLbaSpace(lba, count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* place = buffer + size_t{i} * slot;
    bool ok = false;
    if (!RunFitsLbaSpace(lba, i + 1)) std::memset(place, 0, slot);
    else ok = ReadRun(place, lba + i, 1, mode, mediaClass);
    if (!ok) allGood = false;
    if (status) status[i] = ok ? SECTOR_GOOD : SECTOR_FAILED;
  }
  return allGood;
}

bool DriveSectorSource::ReadCdDaSectors(uint32_t count, uint32_t lba, uint8_t* buffer) {
  const size_t bytes = size_t{count} * kRawSectorSize;
  if (count == 0) return false;
  if (m_device && RunFitsLbaSpace(lba, count)) {
    // CD-DA data fills the whole 2,352-byte sector, so it goes straight into the caller's buffer
    // with nothing to cut out.
    const MmcResult r = m_device->ReadCd(lba, count, kReadCdCdDa, kReadCdUserData, kRawSectorSize, buffer);
    if (r.IsGood() && r.transferred == bytes) return true;
  }
  std::memset(buffer, 0, bytes);
  return false;
}

// --- images ---------------------------------------------------------------------------------

ImageSectorSource::ImageSectorSource(std::string path, const DriveInfo* drive)
    : SectorSource(drive), m_path(std::move(path)), m_bytes(ImageFileBytes(m_path)) {}

ImageSectorSource::ImageSectorSource(std::shared_ptr<const std::vector<uint8_t>> bytes, const DriveInfo* drive)
    : SectorSource(drive), m_bytes(ImageMemoryBytes(std::move(bytes))) {}

void ImageSectorSource::UseCookedCopy(std::string path) {
  m_bytes->Close();
  m_path = std::move(path);
  m_bytes = ImageFileBytes(m_path);
  m_cooked = true;
  // The cached end of data belongs to the old file. Clearing it makes the next SectorDataBytes
  // call measure the copy; a stale value would cut reads at the wrong byte.
  std::lock_guard<std::mutex> lock(m_dataLock);
  m_dataKnown = false;
}

void ImageSectorSource::Close() { m_bytes->Close(); }

uint64_t ImageSectorSource::SectorDataBytes() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  if (m_dataKnown) return m_dataBytes;
  uint64_t size = 0;
  // This value is not cached. It also sets no limit in BytesBefore, so a read then ends only where
  // the file itself does.
  if (!m_bytes->Size(size)) return UINT64_MAX;  // asked again by the next read
  // The cooked copy holds plain sectors only.
  m_dataBytes = m_cooked ? size : OwnImageDataEnd(*m_bytes, size);
  m_dataKnown = true;
  return m_dataBytes;
}

uint64_t ImageSectorSource::SizeSectors(MediaClass callerClass) const {
  uint64_t sectors = Drive() ? Drive()->sizeSectors : 0;
  uint64_t size = 0;
  if (m_bytes->Size(size)) {
    size = std::min(size, SectorDataBytes());
    const uint64_t bytesPerSector = EffectiveClass(callerClass) == MEDIA_CD && !m_cooked ? kRawSectorSize
                                                                                         : kPlainSectorSize;
    const uint64_t fileSectors = size / bytesPerSector;
    // The smaller count wins. A record of 1,000 sectors over a raw CD file of 1,176,000 bytes
    // gives 500; a record of 0 takes the file's count, and an unknown file size leaves the
    // record's count.
    if (sectors == 0 || fileSectors < sectors) sectors = fileSectors;
  }
  return sectors;
}

bool ImageSectorSource::ReadCdDaSectors(uint32_t count, uint32_t lba, uint8_t* buffer) {
  const size_t bytes = size_t{count} * kRawSectorSize;
  if (count == 0) return false;
  if (!m_bytes->Open() || !RunFitsLbaSpace(lba, count)) {
    std::memset(buffer, 0, bytes);
    return false;
  }
  const uint64_t offset = uint64_t{lba} * kRawSectorSize;
  const size_t inData = BytesBefore(SectorDataBytes(), offset, count, kRawSectorSize);
  const IoResult r = inData ? m_bytes->ReadAt(buffer, inData, offset) : IoResult{};
  if (r.done < bytes) std::memset(buffer + r.done, 0, bytes - r.done);
  // Both tests are needed: a read shortened at the end of the data can be complete in itself and
  // still leave part of the request zeroed.
  return inData == bytes && r.Complete();
}

bool ImageSectorSource::ReadImageSectors(uint32_t lba, uint32_t count, uint8_t* buffer, SectorMode mode,
                                         MediaClass mediaClass, uint8_t* status) {
  mode = ReadableMode(mode);
  mediaClass = EffectiveClass(mediaClass);
  const bool cd = mediaClass == MEDIA_CD;
  const bool formMode = mode == MODE_2_FORM_1 || mode == MODE_2_FORM_2;

  // Sector size in the file, and where the data of a sector starts and how long it is.
  uint32_t sectorSize = kRawSectorSize;
  DataCursor cursor{0, kRawSectorSize};
  switch (mode) {
    case MODE_RAW:
      break;
    case MODE_1:
      if (cd) cursor = {RawSectorView::kMode1Data, kPlainSectorSize};
      else sectorSize = kPlainSectorSize, cursor = {0, kPlainSectorSize};
      break;
    case MODE_2_FORM_1:
      cursor = {RawSectorView::kMode2Data, kPlainSectorSize};
      break;
    default:  // MODE_2_FORM_2
      cursor = {RawSectorView::kMode2Data, kForm2DataSize};
      break;
  }
  // In a raw scan the size is fixed here and followModeByte is off below, so the data of each
  // sector is taken from the Mode 2 offset whatever its subheader says.
  if (formMode && m_rawScan) cursor.size = kPlainSectorSize;
  // Comes after the mode choices because it overrides them all: the copy has no headers, so
  // whatever mode is asked for, each sector gives its 2,048 bytes.
  if (m_cooked) {
    sectorSize = kPlainSectorSize;
    cursor = {0, kPlainSectorSize};
  }
  // Every sector of such a read gives the same size, which is also its place in the buffer.
  const uint32_t slot = cursor.size;
  if (count == 0) return false;
  if (!m_bytes->Open()) {
    std::memset(buffer, 0, size_t{count} * slot);
    MarkAll(status, count, SECTOR_FAILED);
    return false;
  }

  // Sectors whose data is the whole sector are read straight into the buffer.
  const bool direct = cursor.offset == 0 && cursor.size == sectorSize;
  const bool followModeByte = !m_cooked && ((mode == MODE_1 && cd) || (formMode && !m_rawScan));
  // Raw sectors are read into a buffer of the calling thread's, kept between calls.
  thread_local std::vector<uint8_t> scratch;
  // At most 256 raw sectors, 602,112 bytes, are held at a time. The buffer grows when needed and
  // is never shrunk, and being per thread it needs no lock.
  const size_t scratchBytes = size_t{std::min(count, kImageChunkSectors)} * sectorSize;
  if (!direct && scratch.size() < scratchBytes) scratch.resize(scratchBytes);

  bool allGood = true;
  const uint64_t dataEnd = SectorDataBytes();
  for (uint32_t first = 0; first < count;) {
    const uint32_t n = std::min(count - first, kImageChunkSectors);
    uint8_t* const target = direct ? buffer + size_t{first} * slot : scratch.data();
    const uint64_t offset = (uint64_t{lba} + first) * sectorSize;
    const size_t inData = BytesBefore(dataEnd, offset, n, sectorSize);
    const IoResult r = inData ? m_bytes->ReadAt(target, inData, offset) : IoResult{};
    // Only whole sectors count as read; a partly read one is handled as failed.
    const uint32_t good = static_cast<uint32_t>(r.done / sectorSize);
    const uint32_t whole = static_cast<uint32_t>(inData / sectorSize);  // sectors inside the data

    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t i = first + k;
      uint8_t* const sector = target + size_t{k} * sectorSize;
      bool ok = k < good;
      // Retries stop at the last sector inside the data. If 250 of 256 raw sectors lie inside it
      // and the read fails after 235,200 bytes, sectors 0 to 99 are good, 100 to 249 are tried
      // again one by one, and 250 to 255 are zeroed without another read.
      if (!ok && r.Failed() && k < whole)
        ok = ReadSectorAgain(*m_bytes, sector, sectorSize, offset + uint64_t{k} * sectorSize);
      uint8_t* const place = buffer + size_t{i} * slot;
      if (status) status[i] = ok ? SECTOR_GOOD : SECTOR_FAILED;
      if (!ok) {
        // In a direct read this place is also where the bytes were read to, so it wipes any
        // partial data. The cursor is not moved, and the next sector starts from the place of the
        // last good one.
        std::memset(place, 0, slot);
        allGood = false;
        continue;
      }
      if (followModeByte) {
        // FollowModeByte may change both fields, so it works on a copy. MODE_1 takes over only the
        // offset and still copies 2,048 bytes.
        DataCursor next = cursor;
        FollowModeByte(sector, next);
        cursor.offset = next.offset;
        // The size may now differ from slot, which stays fixed for the whole read. Place settles
        // the difference: 2,324 bytes are cut to a 2,048-byte place, and 2,048 bytes in a
        // 2,324-byte place are followed by 276 zeros.
        if (formMode) cursor.size = next.size;
      }
      if (!direct) Place(place, slot, sector + cursor.offset, cursor.size);
    }
    first += n;
  }
  return allGood;
}
