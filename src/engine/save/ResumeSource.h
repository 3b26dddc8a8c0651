#pragma once
// The main window's sources of a new scan, without the window: the file chosen on the
// Resume Recovery tab (a disc image, footer kind 8, or a scan-information file, kind 11), the
// records of a disc image loaded back into a one-drive list, the free-space rules before an
// image is written or a raw image is converted, and the small checks of the drive rows.
//
// Every value comes from a file the user picked and is treated as hostile: the footer's metadata
// length, the session and track counts and every read are checked before they are used.
#include <cstdint>
#include <string>
#include <string_view>

#include "disc/DiscImageFile.h"
#include "disc/DiscRecords.h"
#include "platform/Folders.h"  // FolderOfPath, the folder of a chosen file

// Bytes added to every free-space need (the image's own trailer and the program's files).
inline constexpr uint64_t kFreeSpaceMargin = 204800;
// The smallest medium a drive row can be continued with.
inline constexpr uint64_t kMinContinueBytes = 2049;
// Units of a path kept in DriveInfo::imagePath (the field holds 260 with the terminator).
inline constexpr size_t kMaxImagePathUnits = 259;

// A path typed into the Resume edit is looked at only when it is an absolute path that ends in
// ".img" (any case).
bool IsResumePathCandidate(std::string_view path);

// What CheckSelectedFile learns from a chosen file.
struct ResumeFileInfo {
  bool opened = false;      // the file could be opened for reading
  uint64_t size = 0;        // its size in bytes
  DiscImageFooter footer;   // the last 1,024 bytes; all zero (kind 0) for a shorter file
};

// Opens `path` read-only and reads its footer. False when it cannot be opened or is not a
// regular file (`info.opened` false). A file shorter than a footer, or whose last 1,024 bytes
// cannot be read, gives a zero footer (kind 0) and true.
bool ReadResumeFileInfo(const std::string& path, ResumeFileInfo& info);

// The resume file's kind as the main window uses it.
enum class ResumeKind { Other, DiscImage, ScanInfo };
ResumeKind ClassifyResumeFile(const ResumeFileInfo& info);

// Why recovery cannot be resumed from the file (the Resume tab says it in place of the file's
// type, size and date, which a file of another kind does not have): it cannot be opened, it is
// shorter than a footer, or its footer names neither kind. Empty for a disc image or scan
// information.
std::string ResumeRefusalText(const ResumeFileInfo& info);

// Why LoadImageRecords failed.
enum class ImageLoadError {
  None,
  CannotOpen,       // the file cannot be opened for reading
  BadTrailer,       // no footer, a metadata length that does not fit, a short read, or records
                    // that do not add up to the metadata length
};

// Rebuilds a one-drive list from a disc image's metadata block: `list` is cleared and gets one
// DriveInfo (driveHead and selectedDrive) with its sessions and tracks; the per-track texts are
// emptied and, on an audio disc, filled from the stored names (slot trackNumber - 1; a number
// outside 1..99 is read and dropped). The metadata length must lie between the size of a
// DriveInfo and the file size less the footer, and the records it holds must use exactly that
// many bytes. On failure `list` and the texts are left empty.
ImageLoadError LoadImageRecords(const std::string& path, DriveList& list,
                                std::u16string* trackTexts, size_t trackTextCount,
                                std::string* error = nullptr);

struct ScanSession;

// The image just created at `path` as the source of the next scan: the session's drive, source
// and scan are let go, the image's records become its only drive (selected), the per-track texts
// come from its track names, and the drive record's image path is the image (the console then
// scans it). 1 when the image was opened and its records loaded; 0 when it cannot be opened or
// its records cannot be loaded (the session keeps its drives when the file cannot be opened).
int ReopenCreatedImage(ScanSession& session, const std::string& path);

// Puts the UTF-8 path into drive.imagePath. False (nothing changed) when it needs more than
// kMaxImagePathUnits UTF-16 units, which the field cannot hold whole.
bool SetDriveImagePath(DriveInfo& drive, std::string_view utf8Path);
bool ImagePathFits(std::string_view utf8Path);

// Space available to this user on the file system that holds `folder` (statvfs f_bavail, not
// counting blocks reserved for root). False when the folder cannot be asked.
bool AvailableBytes(const std::string& folder, uint64_t& bytes);

// The bytes a disc image of `drive` takes: every sector at 2,352 bytes on a CD (the image holds
// raw sectors), at 2,048 otherwise; plus kFreeSpaceMargin.
uint64_t ImageCreationNeed(const DriveInfo& drive);
// The bytes the cooked copy of a raw image needs: its size plus kFreeSpaceMargin.
uint64_t RawConversionNeed(uint64_t imageSize);

// "Insufficient drive space at destination location.\n\nRequired space:\t%8d MB\nAvailable
// space:\t%8d MB" with both figures in whole MiB.
std::string InsufficientSpaceMessage(uint64_t requiredBytes, uint64_t availableBytes);

// The "Size (Bytes)" text of a drive row allows Continue: trimmed, a decimal number of at least
// 2,049 (a number too large for 64 bits counts as enough). Negative, empty or not a number: no.
bool DriveSizeAllowsContinue(std::string_view sizeText);

// The drive whose sizeBytes written in decimal equals `sizeText` (trimmed) and whose driveIndex
// is `driveIndex`; null when none.
DriveInfo* FindDriveByRow(DriveList& list, std::string_view sizeText, int driveIndex);

// "TAVEX_Image_%c_Drive" with the drive's display letter ('?' when it has none).
std::string DefaultImageName(char16_t driveLetter);

// Prepares the raw-scan definitions: when there are no enabled copies, reads the definitions
// file, copies the selected definitions and frees the full list again.
void PrepareRawScanDefinitions();
