/*
 * Decides whether a file can be resumed and turns a finished disc image back into a drive list. A
 * file is opened, its footer read from the end, and the footer's kind picks between scan
 * information, disc image and refusal. For an image, the footer's metadata length locates the
 * block before it, which is decoded into the single drive of the list. The rest works out the free
 * space a save needs, finds a drive from its displayed row, and loads the header definitions for a
 * raw scan.
 */
#include "save/ResumeSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/FileIo.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/ScanSession.h"
#include "platform/Folders.h"
#include "rawscan/HeaderFile.h"
#include "save/ContinuePlan.h"

namespace {

// Opens an existing regular file for reading; -1 otherwise.
int OpenRegularFile(const std::string& path) {
  if (path.empty()) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  // The check is made on the open descriptor, not on the path, so the file examined is the one
  // later read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

bool IsResumePathCandidate(std::string_view path) {
  // Five characters are the least that hold the slash and the extension, which also keeps the
  // substr below within range.
  if (path.size() < 5 || path.front() != '/') return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".img";
}

bool ReadResumeFileInfo(const std::string& path, ResumeFileInfo& info) {
  info = ResumeFileInfo{};
  UniqueFd fd(OpenRegularFile(path));
  if (fd.get() < 0) return false;
  info.opened = true;
  struct stat st {};
  // If fstat fails or the file is empty, size stays 0 and the function still returns true: the
  // file was opened, and the footer read is skipped.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) info.size = static_cast<uint64_t>(st.st_size);
  // A file shorter than a footer has none: it stays all zero (kind 0), never read before byte 0.
  DiscImageFooter footer;
  if (info.size >= kDiscImageFooterSize && ReadDiscImageFooter(fd.get(), footer, nullptr, nullptr))
    info.footer = footer;
  return true;
}

ResumeKind ClassifyResumeFile(const ResumeFileInfo& info) {
  if (!info.opened) return ResumeKind::Other;
  switch (info.footer.fileKind) {
    case FILE_KIND_SCAN_INFO:
      return ResumeKind::ScanInfo;
    case FILE_KIND_DISC_IMAGE:
      return ResumeKind::DiscImage;
    default:
      return ResumeKind::Other;
  }
}

// The order of the tests matters: a file too short for a footer also classifies as Other, so size
// is looked at afterwards to choose the more exact message.
std::string ResumeRefusalText(const ResumeFileInfo& info) {
  if (!info.opened) return LoadString(IDS_RESUME_CANNOT_OPEN);
  if (ClassifyResumeFile(info) != ResumeKind::Other) return std::string();
  if (info.size < kDiscImageFooterSize) return LoadString(IDS_RESUME_TOO_SHORT);
  return LoadString(IDS_RESUME_UNKNOWN_FILE);
}

ImageLoadError LoadImageRecords(const std::string& path, DriveList& list,
                                std::u16string* trackTexts, size_t trackTextCount,
                                std::string* error) {
  // Clearing comes before anything that can fail, so no error return leaves the earlier drives or
  // track names behind. trackTextCount must be 0 when trackTexts is null.
  ClearDriveList(list);
  for (size_t i = 0; i < trackTextCount; ++i) trackTexts[i].clear();

  UniqueFd fd(OpenRegularFile(path));
  if (fd.get() < 0) {
    SetError(error, "cannot open " + path + ": " + std::strerror(errno));
    return ImageLoadError::CannotOpen;
  }
  DiscImageFooter footer;
  uint64_t size = 0;
  std::string why;
  if (!ReadDiscImageFooter(fd.get(), footer, &size, &why)) {
    SetError(error, "no footer: " + why);
    return ImageLoadError::BadTrailer;
  }
  // The metadata block must hold at least a drive record and fit before the footer.
  const uint64_t length = footer.metadataLength;
  // The size test stands before the subtraction, which would otherwise wrap for a file shorter
  // than a footer and let a huge length pass. The bound also limits the allocation below to the
  // size of the file.
  if (length < kDriveInfoSize || size < kDiscImageFooterSize || length > size - kDiscImageFooterSize) {
    SetError(error, "metadata length " + std::to_string(length) + " does not fit a file of " +
                        std::to_string(size) + " bytes");
    return ImageLoadError::BadTrailer;
  }
  const uint64_t offset = size - kDiscImageFooterSize - length;
  std::vector<uint8_t> block(static_cast<size_t>(length));
  if (!ReadFullAt(fd.get(), block.data(), block.size(), offset).Complete()) {
    SetError(error, "short read of the metadata block");
    return ImageLoadError::BadTrailer;
  }
  DriveInfo drive;
  std::vector<DiscImageTrackName> names;
  size_t consumed = 0;
  if (!DecodeImageMetadata(block.data(), block.size(), MetadataLayout::DiscImage, drive, &names,
                           &consumed, &why)) {
    SetError(error, "metadata block: " + why);
    return ImageLoadError::BadTrailer;
  }
  // The counts must account for the whole block: records that end early mean the counts lie.
  if (consumed != block.size()) {
    SetError(error, "the records use " + std::to_string(consumed) + " of " +
                        std::to_string(block.size()) + " metadata bytes");
    return ImageLoadError::BadTrailer;
  }
  drive.trackNodes.clear();
  drive.sessionNodes.clear();
  drive.devicePath.clear();
  drive.emulatedDevice.reset();
  list.drives.push_back(std::move(drive));
  // Taken from the list after the push, because the local drive has been moved from and ends with
  // this function.
  list.selectedDrive = &list.drives.front();
  list.driveCount = 1;
  if (list.selectedDrive->sizeKnown) list.sizedCount = 1;
  if (list.selectedDrive->diskType == DISK_AUDIO && trackTexts)
    StoreTrackNames(names, trackTexts, trackTextCount);
  return ImageLoadError::None;
}

// Gives 1 only when the image loads, a drive is selected and the path fits its field; the path is
// stored last, on the drive the load has just selected.
int ReopenCreatedImage(ScanSession& session, const std::string& path) {
  if (LoadImageSource(session, path) != ImageLoadError::None) return 0;
  DriveInfo* drive = session.SelectedDrive();
  return drive && SetDriveImagePath(*drive, path) ? 1 : 0;
}

bool ImagePathFits(std::string_view utf8Path) {
  // The limit counts UTF-16 units, not bytes: "é" is two bytes but one unit, while a character
  // beyond U+FFFF is four bytes and two units.
  return Utf8ToUtf16(utf8Path).size() <= kMaxImagePathUnits;
}

bool SetDriveImagePath(DriveInfo& drive, std::string_view utf8Path) {
  const std::u16string units = Utf8ToUtf16(utf8Path);
  // A path that is too long is refused whole and the drive keeps its old one; it is never cut
  // short.
  if (units.size() > kMaxImagePathUnits) return false;
  SetText(drive.imagePath, std::u16string_view(units));
  return true;
}

bool AvailableBytes(const std::string& folder, uint64_t& bytes) {
  bytes = 0;
  struct statvfs vfs {};
  if (folder.empty() || ::statvfs(folder.c_str(), &vfs) != 0) return false;
  // f_bavail is counted in f_frsize units, and f_bsize serves only when that is 0. The product is
  // capped at UINT64_MAX instead of wrapping to a small figure.
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  const uint64_t blocks = vfs.f_bavail;
  if (unit != 0 && blocks > UINT64_MAX / unit)
    bytes = UINT64_MAX;
  else
    bytes = blocks * unit;
  return true;
}

namespace {
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
}  // namespace

// For a CD without a sector count, the size is rounded up to whole 2,048-byte sectors: 2,049 bytes
// make 2 sectors, so 4,704 raw bytes plus the margin.
uint64_t ImageCreationNeed(const DriveInfo& drive) {
  uint64_t bytes = drive.sizeBytes;
  if (drive.mediaClass == MEDIA_CD) {
    // A CD image holds raw 2,352-byte sectors.
    const uint64_t sectors = drive.sizeSectors ? drive.sizeSectors : (drive.sizeBytes + 2047) / 2048;
    bytes = sectors > UINT64_MAX / 2352 ? UINT64_MAX : sectors * 2352;
  }
  return SaturatingAdd(bytes, kFreeSpaceMargin);
}

uint64_t RawConversionNeed(uint64_t imageSize) { return SaturatingAdd(imageSize, kFreeSpaceMargin); }

std::string InsufficientSpaceMessage(uint64_t requiredBytes, uint64_t availableBytes) {
  char required[64];
  char available[64];
  // The division rounds down, so a shortfall of less than 1 MB can show the same figure on both
  // lines.
  std::snprintf(required, sizeof required, "\t%8" PRIu64 " MB\n", requiredBytes / (1024 * 1024));
  std::snprintf(available, sizeof available, "\t%8" PRIu64 " MB", availableBytes / (1024 * 1024));
  return LoadString(IDS_MAIN_NO_SPACE) + "\n\n" + LoadString(IDS_MAIN_REQUIRED_SPACE) + required +
         LoadString(IDS_MAIN_AVAILABLE_SPACE) + available;
}

bool DriveSizeAllowsContinue(std::string_view sizeText) {
  const std::string_view text = Trim(sizeText);
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps: for 18446744073709551616, value is
    // 1844674407370955161 at the last digit 6, above the limit of 1844674407370955160.
    if (value > (UINT64_MAX - digit) / 10) return true;  // too large for 64 bits: enough
    value = value * 10 + digit;
  }
  return value >= kMinContinueBytes;
}

// Index and size must both match, so a row whose index now belongs to a drive of another size
// finds nothing. Sizes are compared as text, so "0700" does not match 700. The pointer refers into
// the list.
DriveInfo* FindDriveByRow(DriveList& list, std::string_view sizeText, int driveIndex) {
  const std::string_view text = Trim(sizeText);
  for (DriveInfo& drive : list.drives)
    if (drive.driveIndex == driveIndex && std::to_string(drive.sizeBytes) == text) return &drive;
  return nullptr;
}

// Only capitals A to Z are used as they are; a lower-case letter or 0 gives '?'.
std::string DefaultImageName(char16_t driveLetter) {
  const char letter =
      (driveLetter >= u'A' && driveLetter <= u'Z') ? static_cast<char>(driveLetter) : '?';
  return std::string("TAVEX_Image_") + letter + "_Drive";
}

void PrepareRawScanDefinitions() {
  HeaderLists& lists = GetHeaderLists();
  // Once headers are enabled, further calls do nothing. Otherwise the enabled list is built
  // between loading the file and freeing the header list, and that order must stay.
  if (!lists.enabledHeaders.empty()) return;
  LoadHeaderFile();
  BuildEnabledHeaders();
  FreeHeaderList();
}
