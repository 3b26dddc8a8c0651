#include "disc/SectorReading.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/AppState.h"
#include "base/FileIo.h"
#include "base/StringTable.h"
#include "disc/ScanContext.h"
#include "platform/Folders.h"
#include "platform/MmcDevice.h"

namespace {

constexpr int kStrProcessingImage = 598;       // "Processing image file..."
constexpr int kStrTempImageNotCreated = 7031;  // the cooked image could not be created
constexpr int kStrTempImageNotWritten = 7032;  // the cooked image could not be written

// Largest run of sectors one image read takes into memory at a time.
constexpr uint32_t kImageChunkSectors = 256;
// Files larger than this many sectors are refused when the medium's size is not known.
constexpr uint64_t kMaxSectorsUnknownMedium = uint64_t{1} << 26;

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

const DriveInfo* SelectedDrive() {
  const AppState& app = GetAppState();
  return app.m_pDriveList ? app.m_pDriveList->selectedDrive : nullptr;
}

MediaClass EffectiveClass(MediaClass callerClass) {
  const DriveInfo* drive = SelectedDrive();
  if (drive && drive->mediaClass != MEDIA_CD) return drive->mediaClass;
  return callerClass;
}

bool IsForm2(const uint8_t* raw) { return (raw[18] & 0x20) != 0; }

// Offset and size of the user data of the current raw sector; a mode byte other than 1 or 2
// keeps the values of the sector before.
struct DataCursor {
  uint32_t offset;
  uint32_t size;
};

void FollowModeByte(const uint8_t* raw, DataCursor& cursor) {
  if (raw[15] == 1) {
    cursor = {16, kPlainSectorSize};
  } else if (raw[15] == 2) {
    cursor = {24, IsForm2(raw) ? kForm2DataSize : kPlainSectorSize};
  }
}

// Copies up to `slot` bytes of sector data into its place and zeroes the rest of the place.
// Returns the bytes placed.
uint32_t Place(uint8_t* slotStart, uint32_t slot, const uint8_t* data, uint32_t size) {
  const uint32_t n = std::min(size, slot);
  std::memcpy(slotStart, data, n);
  if (n < slot) std::memset(slotStart + n, 0, slot - n);
  return n;
}

bool RunFitsLbaSpace(uint32_t lba, uint32_t count) {
  return uint64_t{lba} + count <= uint64_t{UINT32_MAX} + 1;
}

// One drive command for the whole run (the body of ReadSectors).
bool ReadRunFromDrive(uint8_t* buffer, uint32_t lba, uint32_t count, SectorMode mode,
                      MediaClass mediaClass) {
  AppState& app = GetAppState();
  mode = ReadableMode(mode);
  mediaClass = EffectiveClass(mediaClass);
  const bool cd = mediaClass == MEDIA_CD;
  // Media other than CD are read with READ(10): their sectors are plain 2,048-byte blocks,
  // placed one after the other whatever the mode.
  const uint32_t slot = cd ? SectorSlotSize(mode) : kPlainSectorSize;
  const size_t runBytes = size_t{count} * slot;
  app.m_nSectorDataSize = static_cast<int>(SectorSlotSize(mode));
  if (count == 0) return false;

  const std::shared_ptr<MmcDevice> device = app.m_hSource;
  if (!device || !RunFitsLbaSpace(lba, count)) {
    std::memset(buffer, 0, runBytes);
    return false;
  }

  const bool raw = cd && mode != MODE_1;
  MmcResult result;
  uint64_t expected;
  std::vector<uint8_t> transfer;
  if (raw) {
    expected = uint64_t{count} * kRawSectorSize;
    transfer.assign(expected, 0);
    result = device->ReadCd(lba, count, kReadCdAnyType, kReadCdRawSector, kRawSectorSize, transfer.data());
  } else {
    expected = uint64_t{count} * kPlainSectorSize;
    result = device->Read10(lba, count, buffer);
  }

  if (result.IsGood() && result.transferred == expected) {
    if (!raw) {
      app.m_nSectorDataSize = static_cast<int>(expected);
    } else if (mode == MODE_RAW) {
      std::memcpy(buffer, transfer.data(), expected);
      app.m_nSectorDataSize = static_cast<int>(expected);
    } else {
      DataCursor cursor{24, SectorSlotSize(mode)};
      uint32_t last = cursor.size;
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* sector = transfer.data() + size_t{i} * kRawSectorSize;
        FollowModeByte(sector, cursor);
        last = Place(buffer + size_t{i} * slot, slot, sector + cursor.offset, cursor.size);
      }
      app.m_nSectorDataSize = static_cast<int>(last);
    }
    return true;
  }

  // The plain-data fallback: one read of the run as 2,048-byte blocks.
  if (mode == MODE_1 && !result.IsIoDeviceError()) {
    const size_t want = size_t{count} * kPlainSectorSize;
    const int64_t got = device->ReadPlain(uint64_t{lba} * kPlainSectorSize, buffer, want);
    const bool shortFails = app.m_bShortReadFails != 0;
    if (got > 0 && (static_cast<size_t>(got) == want || !shortFails)) {
      if (static_cast<size_t>(got) < want) std::memset(buffer + got, 0, want - static_cast<size_t>(got));
      app.m_nSectorDataSize = static_cast<int>(got);
      return true;
    }
  }
  std::memset(buffer, 0, runBytes);
  return false;
}

// Reads exactly `length` bytes at `offset`; returns the bytes read (fewer at the end of the
// file or on an error).
size_t PreadFull(int fd, uint8_t* out, size_t length, uint64_t offset, bool& error) {
  size_t done = 0;
  error = false;
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = true;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// One sector, tried twice.
bool PreadSector(int fd, uint8_t* out, uint32_t sectorSize, uint64_t offset) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool error = false;
    if (PreadFull(fd, out, sectorSize, offset, error) == sectorSize) return true;
    if (!error) return false;  // end of the file: a second try reads nothing more
  }
  return false;
}

// CD-DA sectors of an image: 2,352 bytes of samples each, sector n at byte n x 2,352 (an audio
// CD image has no sync or headers to skip). Failed or missing sectors are left zero.
bool ReadImageAudioSectors(ScanContext& context, uint32_t lba, uint32_t count, uint8_t* buffer) {
  const size_t bytes = size_t{count} * kRawSectorSize;
  if (count == 0) return false;
  GetAppState().m_nSectorDataSize = static_cast<int>(kRawSectorSize);
  const std::shared_ptr<const ScanImageFile::Handle> file = context.imageFile.Get(context.imagePath);
  if (!file || !RunFitsLbaSpace(lba, count)) {
    std::memset(buffer, 0, bytes);
    return false;
  }
  bool error = false;
  const size_t got = PreadFull(file->fd, buffer, bytes, uint64_t{lba} * kRawSectorSize, error);
  if (got < bytes) std::memset(buffer + got, 0, bytes - got);
  return got == bytes;
}

}  // namespace

uint32_t SectorSlotSize(SectorMode mode) {
  switch (ReadableMode(mode)) {
    case MODE_RAW:
      return kRawSectorSize;
    case MODE_2_FORM_2:
      return kForm2DataSize;
    default:
      return kPlainSectorSize;
  }
}

bool ReadSectors(uint8_t* buffer, uint32_t lba, uint32_t count, SectorMode mode, MediaClass mediaClass) {
  if (count > kMaxSectorsPerCommand) return ReadSectorsSingly(lba, count, buffer, mode, mediaClass);
  return ReadRunFromDrive(buffer, lba, count, mode, mediaClass);
}

bool ReadSectorsSingly(uint32_t lba, uint32_t count, uint8_t* buffer, SectorMode mode,
                       MediaClass mediaClass) {
  const bool cd = EffectiveClass(mediaClass) == MEDIA_CD;
  const uint32_t slot = cd ? SectorSlotSize(mode) : kPlainSectorSize;
  if (count == 0) return false;
  bool allGood = RunFitsLbaSpace(lba, count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* place = buffer + size_t{i} * slot;
    if (!RunFitsLbaSpace(lba, i + 1)) {
      std::memset(place, 0, slot);
      continue;
    }
    if (!ReadRunFromDrive(place, lba + i, 1, mode, mediaClass)) allGood = false;
  }
  return allGood;
}

bool ReadImageSectors(ScanContext& context, uint32_t lba, uint32_t count, uint8_t* buffer,
                      SectorMode mode, MediaClass mediaClass) {
  AppState& app = GetAppState();
  mode = ReadableMode(mode);
  mediaClass = EffectiveClass(mediaClass);
  const bool cd = mediaClass == MEDIA_CD;
  const bool formMode = mode == MODE_2_FORM_1 || mode == MODE_2_FORM_2;
  const bool rawScan = app.m_nScanKind == SCAN_RAW;

  // Sector size in the file, and where the data of a sector starts and how long it is.
  uint32_t sectorSize = kRawSectorSize;
  DataCursor cursor{0, kRawSectorSize};
  switch (mode) {
    case MODE_RAW:
      break;
    case MODE_1:
      if (cd) cursor = {16, kPlainSectorSize};
      else sectorSize = kPlainSectorSize, cursor = {0, kPlainSectorSize};
      break;
    case MODE_2_FORM_1:
      cursor = {24, kPlainSectorSize};
      break;
    default:  // MODE_2_FORM_2
      cursor = {24, kForm2DataSize};
      break;
  }
  if (formMode && rawScan) cursor.size = kPlainSectorSize;
  if (context.cookedImage) {
    sectorSize = kPlainSectorSize;
    cursor = {0, kPlainSectorSize};
  }
  // Every sector of such a read gives the same size, which is also its place in the buffer.
  const uint32_t slot = cursor.size;
  app.m_nSectorDataSize = static_cast<int>(cursor.size);
  if (count == 0) return false;

  const std::shared_ptr<const ScanImageFile::Handle> file = context.imageFile.Get(context.imagePath);
  if (!file) {
    std::memset(buffer, 0, size_t{count} * slot);
    return false;
  }

  // Sectors whose data is the whole sector are read straight into the buffer.
  const bool direct = cursor.offset == 0 && cursor.size == sectorSize;
  const bool followModeByte = !context.cookedImage && ((mode == MODE_1 && cd) || (formMode && !rawScan));
  // Raw sectors are read into a buffer of the calling thread's, kept between calls.
  thread_local std::vector<uint8_t> scratch;
  const size_t scratchBytes = size_t{std::min(count, kImageChunkSectors)} * sectorSize;
  if (!direct && scratch.size() < scratchBytes) scratch.resize(scratchBytes);

  bool allGood = true;
  for (uint32_t first = 0; first < count;) {
    const uint32_t n = std::min(count - first, kImageChunkSectors);
    uint8_t* const target = direct ? buffer + size_t{first} * slot : scratch.data();
    const uint64_t offset = (uint64_t{lba} + first) * sectorSize;
    bool error = false;
    const size_t got = PreadFull(file->fd, target, size_t{n} * sectorSize, offset, error);
    uint32_t good = static_cast<uint32_t>(got / sectorSize);

    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t i = first + k;
      uint8_t* const sector = target + size_t{k} * sectorSize;
      bool ok = k < good;
      if (!ok && error) ok = PreadSector(file->fd, sector, sectorSize, offset + uint64_t{k} * sectorSize);
      uint8_t* const place = buffer + size_t{i} * slot;
      if (!ok) {
        std::memset(place, 0, slot);
        allGood = false;
        continue;
      }
      if (followModeByte) {
        DataCursor next = cursor;
        FollowModeByte(sector, next);
        cursor.offset = next.offset;
        if (formMode) cursor.size = next.size;
      }
      if (!direct) Place(place, slot, sector + cursor.offset, cursor.size);
      app.m_nSectorDataSize = static_cast<int>(std::min(cursor.size, slot));
    }
    first += n;
  }
  return allGood;
}

bool ReadItemSectors(uint32_t lba, ScanContext& context, uint8_t* buffer, uint32_t count,
                     bool unwrapEmbedded, uint8_t attributes, SectorMode trackMode) {
  const AppState& app = GetAppState();
  const DriveInfo* drive = SelectedDrive();
  MediaClass mediaClass = drive ? drive->mediaClass : MEDIA_OTHER;
  const SectorMode mode = mediaClass == MEDIA_CD ? trackMode : MODE_1;
  if (app.m_nScanKind == SCAN_RAW && context.imageSource) mediaClass = MEDIA_DVD;
  const bool audio = (attributes & kAttributeAudioTrack) != 0;

  bool ok;
  if (context.imageSource) {
    if (audio) return ReadImageAudioSectors(context, lba, count, buffer);
    ok = ReadImageSectors(context, lba, count, buffer, mode, mediaClass);
  } else {
    ok = audio ? ReadCdDaSectors(count, lba, buffer) : ReadSectors(buffer, lba, count, mode, mediaClass);
  }

  // Data embedded in a UDF File Entry (ECMA-167 4/14.9: L_EA at 168, L_AD at 172, data at 176)
  // or Extended File Entry (4/14.17: at 208, 212 and 216), file type 5 in the ICB tag (byte 27).
  if (unwrapEmbedded && count > 0) {
    const bool fileEntry = buffer[0] == 0x05 && buffer[1] == 0x01;
    const bool extendedEntry = buffer[0] == 0x0A && buffer[1] == 0x01;
    if ((fileEntry || extendedEntry) && buffer[27] == 5) {
      const uint64_t base = fileEntry ? 176 : 216;
      auto le32 = [&](uint64_t at) {
        return uint32_t{buffer[at]} | uint32_t{buffer[at + 1]} << 8 | uint32_t{buffer[at + 2]} << 16 |
               uint32_t{buffer[at + 3]} << 24;
      };
      const uint64_t start = base + le32(base - 8);
      const uint64_t length = le32(base - 4);
      uint8_t moved[kPlainSectorSize] = {};
      if (start < kPlainSectorSize) {
        const uint64_t take = std::min<uint64_t>(length, kPlainSectorSize - start);
        std::memcpy(moved, buffer + start, static_cast<size_t>(take));
      }
      std::memset(buffer, 0, 4);
      std::memcpy(buffer, moved, sizeof moved);
    }
  }
  return ok;
}

bool ReadCdDaSectors(uint32_t count, uint32_t lba, uint8_t* buffer) {
  const std::shared_ptr<MmcDevice> device = GetAppState().m_hSource;
  const size_t bytes = size_t{count} * kRawSectorSize;
  if (count == 0) return false;
  if (device && RunFitsLbaSpace(lba, count)) {
    const MmcResult r = device->ReadCd(lba, count, kReadCdCdDa, kReadCdUserData, kRawSectorSize, buffer);
    if (r.IsGood() && r.transferred == bytes) return true;
  }
  std::memset(buffer, 0, bytes);
  return false;
}

std::vector<uint32_t> BuildExtentMap(uint8_t attributes, const ScanContext& context, uint32_t startLba,
                                     uint32_t& bytesUsed, uint64_t size, bool fragmented) {
  bytesUsed = 0;
  const uint64_t sectorSize = (attributes & kAttributeAudioTrack) ? kRawSectorSize : kPlainSectorSize;
  const uint64_t perBlock = context.SectorsPerBlock();
  const int64_t unit = static_cast<int64_t>(sectorSize * perBlock);
  const uint64_t blocks = size / sectorSize + (size % sectorSize ? 1 : 0);
  const uint64_t entries = blocks / perBlock + (blocks % perBlock ? 1 : 0);

  // A file cannot hold more sectors than the medium.
  const AppState& app = GetAppState();
  const DriveInfo* drive = SelectedDrive();
  const uint64_t limit = drive && drive->sizeSectors ? drive->sizeSectors : kMaxSectorsUnknownMedium;
  if (blocks > limit) return {};

  std::vector<uint32_t> map;
  map.reserve(static_cast<size_t>(entries));
  if (!fragmented) {
    int64_t remaining = static_cast<int64_t>(size);
    for (uint64_t i = 0; remaining > 0 && i < entries; ++i) {
      map.push_back(static_cast<uint32_t>(startLba + i));
      remaining -= unit;
    }
  } else if (app.m_pDriveList) {
    for (const FragmentList* list : FindFragmentLists(*app.m_pDriveList, startLba)) {
      const size_t extents = std::min(list->extentLengths.size(), list->extentLbas.size());
      for (size_t e = 0; e < extents && map.size() < entries; ++e) {
        uint32_t lba = list->extentLbas[e];
        for (int64_t remaining = list->extentLengths[e]; remaining > 0 && map.size() < entries;
             remaining -= unit)
          map.push_back(lba++);
      }
    }
  }
  bytesUsed = static_cast<uint32_t>(map.size() * sizeof(uint32_t));
  return map;
}

bool ConvertRawImage(ScanContext& context) {
  AppState& app = GetAppState();
  ScanSink& sink = context.Sink();
  if (context.cookedImage) return true;  // already plain sectors
  DriveInfo* drive = app.m_pDriveList ? app.m_pDriveList->selectedDrive : nullptr;
  const MediaClass mediaClass = drive ? drive->mediaClass : MEDIA_CD;
  uint64_t sizeSectors = drive ? drive->sizeSectors : 0;
  struct stat st {};
  if (!drive && ::stat(context.imagePath.c_str(), &st) == 0)
    sizeSectors = static_cast<uint64_t>(st.st_size) / kRawSectorSize;  // no record: the file's sectors

  sink.SetProgressPosition(0);
  sink.SetProgressRange(0, static_cast<int64_t>(std::min<uint64_t>(sizeSectors, INT64_MAX)));
  sink.SetProgressStep(1);

  auto report = [&](int stringId, const std::string& path, int error) {
    const std::string& text = LoadString(stringId);
    sink.SetStatusText(text);
    sink.AddLogLine(text + (path.empty() ? "" : " " + path) + " (" + std::strerror(error) + ")", false);
  };

  std::string path;
  const int out = MakeTempFile("raw-", &path, ".img");
  if (out < 0) {
    const int error = errno ? errno : EIO;
    report(kStrTempImageNotCreated, TempFolder(), error);
    return false;
  }

  sink.SetStatusText(LoadString(kStrProcessingImage));
  sink.EnableStop(false);

  constexpr size_t kFlushBytes = size_t{1} << 20;
  std::vector<uint8_t> pending;
  pending.reserve(kFlushBytes);
  uint8_t raw[kRawSectorSize];
  uint8_t plain[kPlainSectorSize];
  bool written = true;
  int writeError = 0;
  for (uint64_t i = 0; i < sizeSectors && i <= UINT32_MAX; ++i) {
    const uint32_t lba = static_cast<uint32_t>(i);
    if (!ReadImageSectors(context, lba, 1, raw, MODE_RAW, mediaClass)) break;
    // Mode 2 sectors of a CD give the first 2,048 bytes at 24; all others are read as Mode 1.
    const SectorMode mode = mediaClass == MEDIA_CD && raw[15] == 2 ? MODE_2_FORM_1 : MODE_1;
    if (!ReadImageSectors(context, lba, 1, plain, mode, mediaClass)) break;
    pending.insert(pending.end(), plain, plain + sizeof plain);
    if (pending.size() >= kFlushBytes) {
      if (!WriteFull(out, pending.data(), pending.size()).Complete()) {
        written = false;
        writeError = errno;
        break;
      }
      pending.clear();
    }
    if ((i & 1023) == 1023) sink.SetProgressPosition(static_cast<int64_t>(i + 1));
  }
  if (written && !pending.empty() && !WriteFull(out, pending.data(), pending.size()).Complete()) {
    written = false;
    writeError = errno;
  }
  if (::close(out) != 0 && written) {
    written = false;
    writeError = errno;
  }
  sink.EnableStop(true);
  if (!written) {
    ::unlink(path.c_str());
    report(kStrTempImageNotWritten, path, writeError ? writeError : EIO);
    return false;
  }

  sink.SetProgressPosition(static_cast<int64_t>(std::min<uint64_t>(sizeSectors, INT64_MAX)));
  if (app.m_strRawImagePath.size() > 1 && app.m_strRawImagePath != path)
    ::unlink(app.m_strRawImagePath.c_str());  // an earlier cooked image nobody reads any more
  app.m_strRawImagePath = path;
  context.imagePath = path;
  if (drive) SetText(drive->imagePath, std::string_view(path));
  context.cookedImage = 1;
  context.imageFile.Close();
  return true;
}
