#pragma once
// The tail of the program's own disc image files and scan-information files.
//
// A disc image file is, in this order (little-endian):
//   1. the sector data: sectors 0 .. N-1, 2,352 bytes each for a CD (raw), else 2,048;
//   2. the metadata block: the DriveInfo record, then for each session its SessionInfo record
//      directly followed by its TrackInfo records; on an audio disc (DISK_AUDIO) each TrackInfo
//      is directly followed by the track's name, 130 UTF-16 units, NUL-filled. The block is
//      empty when the image was made without a drive record;
//   3. the DiscImageFooter, 1,024 bytes.
// A scan-information file ends with the same footer (kind 11) and holds a metadata block
// without track names after its header.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/DiscRecords.h"

inline constexpr size_t kDiscImageFooterSize = 1024;
inline constexpr size_t kDiscImageFooterFieldBytes = 593;  // bytes 593..1023 are zero
inline constexpr size_t kTrackNameUnits = 130;             // a track name in the metadata block
inline constexpr size_t kFooterDateUnits = 16;             // units of the date text stored
inline constexpr size_t kFooterPathUnits = 130;            // units of the path stored

// DiscImageFooter::fileKind.
enum DiscImageFileKind : uint8_t {
  FILE_KIND_NONE = 0,         // an image made without a drive record
  FILE_KIND_DISC_IMAGE = 8,
  FILE_KIND_SCAN_INFO = 11,
};

// The 1,024-byte footer that ends a disc image and a scan-information file.
struct DiscImageFooter {
  char16_t dateText[32] = {};   // 0   "%d-%b-%Y" of the local date, first 16 units
  char16_t path[260] = {};      // 64  the file's own path, first 130 units
  uint8_t fileKind = FILE_KIND_NONE;  // 584 DiscImageFileKind
  uint32_t aborted = 0;         // 585 1 = the copy was stopped by the user
  uint32_t metadataLength = 0;  // 589 bytes of the metadata block that ends where the footer begins
};

// Writes exactly kDiscImageFooterSize bytes (593 field bytes, then zeros).
void EncodeDiscImageFooter(const DiscImageFooter& footer, uint8_t* out);
// Reads kDiscImageFooterSize bytes; both texts end in a NUL in their last unit.
void DecodeDiscImageFooter(const uint8_t* in, DiscImageFooter& footer);

// "18-Dec-2026": the local date of `when` in the form "%d-%b-%Y" (English month names).
std::string FormatFooterDate(std::time_t when);
// Stores the first 16 units of FormatFooterDate(when); the rest of the field is zero.
void SetFooterDate(DiscImageFooter& footer, std::time_t when);
// Stores the first 130 units of the UTF-8 path; the rest of the field is zero.
void SetFooterPath(DiscImageFooter& footer, std::string_view utf8Path);

// Which metadata block: a disc image's carries track names on audio discs, a scan-information
// file's never does.
enum class MetadataLayout { DiscImage, ScanInfo };

// The name of one audio track read from a disc image's metadata block, in file order.
struct DiscImageTrackName {
  uint8_t trackNumber = 0;  // as stored; may lie outside 1..99
  std::u16string name;
};

// Gives the name stored after a track of an audio disc; an empty function, or an empty answer,
// gives "Track %d" with the track number.
using TrackNameSource = std::function<std::u16string(const SessionInfo&, const TrackInfo&)>;

// Encodes the metadata block of `drive`: min(sessionCount, sessions held) sessions, and of each
// min(trackCount, tracks held) tracks, with the counts in the written records set to what was
// written so that the block always reads back.
std::vector<uint8_t> EncodeImageMetadata(const DriveInfo& drive, MetadataLayout layout,
                                         const TrackNameSource& trackName = {});

// Largest block EncodeImageMetadata can make (255 sessions of 255 named tracks).
inline constexpr size_t kMaxImageMetadataSize =
    kDriveInfoSize + 255 * (kSessionInfoSize + 255 * (kTrackInfoSize + 2 * kTrackNameUnits));

// Decodes a metadata block of `size` bytes into `drive` (its sessions and tracks). Returns false
// when the block is shorter than its counts require; `drive` is then reset and `names` empty.
// Bytes after the last record are ignored. `consumed` (optional) receives the bytes used.
bool DecodeImageMetadata(const uint8_t* data, size_t size, MetadataLayout layout,
                         DriveInfo& drive, std::vector<DiscImageTrackName>* names,
                         size_t* consumed = nullptr, std::string* error = nullptr);

// Empties `slotCount` per-track texts and puts each name into the slot of its track number
// (slot number - 1); a name whose number has no slot is skipped.
void StoreTrackNames(const std::vector<DiscImageTrackName>& names, std::u16string* slots,
                     size_t slotCount);

// --- Files -----------------------------------------------------------------------------------

// Writes the metadata block (empty when `drive` is null) and the footer at byte `offset` of the
// open file: footer.metadataLength is set to the block's length first. Returns false (with
// `error`, and errno saying why: ENOSPC, EFBIG, ...) on any failed or short write.
bool WriteDiscImageTrailer(int fd, uint64_t offset, const DriveInfo* drive,
                           DiscImageFooter& footer, const TrackNameSource& trackName = {},
                           std::string* error = nullptr);

// Reads the footer from the last 1,024 bytes of the open file. False when the file is shorter
// than a footer or cannot be read. `fileSize` (optional) receives the file's size.
bool ReadDiscImageFooter(int fd, DiscImageFooter& footer, uint64_t* fileSize = nullptr,
                         std::string* error = nullptr);

// Reads the metadata block that ends where the footer begins, as footer.metadataLength gives
// it, and decodes it with the disc-image layout. False when the length does not fit the file,
// the block is empty, or its counts run past it.
bool ReadDiscImageMetadata(int fd, const DiscImageFooter& footer, DriveInfo& drive,
                           std::vector<DiscImageTrackName>* names, std::string* error = nullptr);

// Byte offset at which the metadata block starts (the end of the sector data), or -1 when the
// footer's metadataLength does not fit a file of `fileSize` bytes.
int64_t DiscImageMetadataOffset(uint64_t fileSize, const DiscImageFooter& footer);
