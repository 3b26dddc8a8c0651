#pragma once
// The member listings of archives found on a disc (ZIP, RAR, ARJ, LZH, TAR, CAB, ALZ) and of
// backup sets in Microsoft Tape Format (.bkf). Each format has a walk of its own over the
// archive's headers, read at offsets through the previews' reader (preview/PreviewReader.h);
// nothing is decompressed or restored. The walks stop at the first header that does not check
// out and at the end of the file; a damaged archive gives a short listing, never an error.
//
// Members come in walk order; the lists show them last first.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "preview/PreviewReader.h"

// Which walk a name's last four characters choose (".zip", ".rar", ... without regard to case).
enum class ArchiveFormat : uint8_t { None, Zip, Rar, Arj, Lzh, Tar, Cab, Alz };
ArchiveFormat ArchiveFormatOfName(std::u16string_view name);

// Names of members are at most this many bytes of the archive (longer ones are cut).
inline constexpr uint32_t kMaxMemberNameBytes = 260;

// One row of an archive's listing.
struct ArchiveMember {
  std::u16string name;      // up to its first 0, at most kMaxMemberNameBytes bytes
  bool folder = false;      // the uncompressed size the format gives is 0
  uint64_t uncompressed = 0;
  uint64_t compressed = 0;  // TAR and CAB give one size: both columns show it
  bool hasRatio = true;     // false for TAR and CAB (the column stays empty)
  std::string date;         // FormatArchiveTime; empty when the header's date is not a date
};

// The listing of one archive: its rows in walk order, their count and the sum of their
// uncompressed sizes.
struct ContainerListing {
  uint64_t totalBytes = 0;
  int32_t entryCount = 0;
  std::vector<ArchiveMember> members;
};

// Where the walks read: the found file's bytes at offsets (ReadFoundFileBytes), its size, and
// where its first byte lies in its first sector (a read that fails goes on at the next sector).
struct ListingBytes {
  PreviewReader& reader;
  uint64_t size = 0;
  uint64_t dataOffset = 0;
};

// Lists the archive `name` (its walk chosen by ArchiveFormatOfName) into `listing`, which it
// resets first. Nothing is walked for a file whose bytes lie inside its UDF file entry.
void ListContainer(std::u16string_view name, const PreviewDescriptor& descriptor, ListingBytes bytes,
                   ContainerListing& listing);
// One walk by itself.
void ListArchive(ArchiveFormat format, ListingBytes bytes, ContainerListing& listing);

// "%m/%d/%Y, %I:%M:%p" of a broken-down time (at most 128 characters).
std::string FormatArchiveTime(const std::tm& time);
// An MS-DOS date and time (local time) as FormatArchiveTime writes it; empty when the fields
// are not a date and time of day.
std::string DosDateTimeText(uint16_t date, uint16_t time);
// Seconds since 1 January 1970 UTC, in local time.
std::string UnixTimeText(int64_t seconds);
// The Ratio column: "%.2f %%" of (uncompressed - compressed) x 100 / uncompressed, negative
// when the member grew; 0.00 when either size is 0; empty for the formats without it.
std::string RatioText(const ArchiveMember& member);

// An MTF date: 5 bytes packing year, month, day, hour, minute and second.
struct MtfDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
MtfDate UnpackMtfDate(const uint8_t* bytes);
// "9:5:7  3/14/2008": hour, minute, second, two blanks, month, day, year, no zero padding.
std::string MtfDateText(const MtfDate& date);
// The Size column: "%d Bytes", "%.2f KB", "%.2f MB" or "%.2f GB".
std::string MtfSizeText(uint64_t bytes);

// One file of a backup set.
struct BackupFile {
  std::u16string name;  // UTF-16 from the FILE block, at most kMaxMemberNameBytes characters
  uint64_t size = 0;    // the block's displayable size
  MtfDate modified, created, accessed;
};

struct BackupListing {
  std::vector<BackupFile> files;  // walk order
  uint32_t blocks = 0;            // descriptor blocks (SSET, VOLB, DIRB, FILE) found
};

// Lists the backup set `name` into `listing`; true when the list is shown: the name ends in
// ".bkf" (without regard to case), its bytes do not lie inside its UDF file entry and the file
// holds MTF descriptor blocks. False leaves the file to the hex view.
bool ListBackupFile(std::u16string_view name, const PreviewDescriptor& descriptor, ListingBytes bytes,
                    BackupListing& listing);
// The walk by itself: descriptor blocks at each 1,024-byte boundary; the FILE blocks of each
// data set listed while their file IDs count 1, 2, 3, ...
void WalkMtfBlocks(ListingBytes bytes, BackupListing& listing);
