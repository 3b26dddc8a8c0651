#pragma once
// One found item of a scan (the disc as root, a session, a track, a file-system node, a folder,
// a file, an audio or video track) and its 96-byte file layout.
//
// In memory a FoundEntry is an ordinary value: 64-bit ids, its own UTF-16 name and the number of
// its tree item. In a scan-information file the record has a fixed packed little-endian layout
// (FoundEntryCodec); the four pointer slots of that layout are written as 0 and never read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The file system a found entry belongs to (byte fileSystemKind of a found entry).
enum FileSystemKind : uint8_t {
  FS_NONE = 0,
  FS_ISO9660 = 1,
  FS_JOLIET = 2,
  FS_UDF = 3,
  FS_ROCK_RIDGE = 4,            // a Rock Ridge volume ...
  FS_ISO_LOST_FOLDER = 4,       // ... or the "ISO 9660 Lost Folder"
  FS_JOLIET_LOST_FOLDER = 5,    // the "JOLIET Lost Folder" ...
  FS_HFS = 5,                   // ... or HFS
};

// The check mark of an entry (byte checkState). The root starts at 0 and shows unchecked.
enum CheckState : uint8_t {
  CHECK_UNCHECKED = 1,
  CHECK_CHECKED = 2,
  CHECK_PARTIAL = 3,  // a container whose children are not all in the same state
};

// The kind argument of FoundEntryStore::AddNode.
enum TreeNodeKind : int {
  NODE_SESSION = 1,
  NODE_TRACK = 101,
  NODE_FILESYSTEM = 201,
};

// Bits of FoundEntry::attributes.
enum EntryAttribute : uint8_t {
  ATTR_DIRECTORY = 0x10,
  ATTR_FILE = 0x20,
  ATTR_AUDIO_TRACK = 0x40,
  ATTR_VIDEO_TRACK = 0x80,
  ATTR_CONTAINER_MASK = 0xD0,  // directory, audio or video track: has a tree item
};

// What a POSIX file other than a regular file or a folder is (byte specialKind), as Rock Ridge
// records it (RRIP PX file mode, SL). A symbolic link's target text lives beside the entry in
// the store (FoundEntryStore::LinkTarget); its size is the length of that text in UTF-8 bytes.
enum SpecialKind : uint8_t {
  SPECIAL_NONE = 0,
  SPECIAL_SYMLINK = 1,
  SPECIAL_CHAR_DEVICE = 2,
  SPECIAL_BLOCK_DEVICE = 3,
  SPECIAL_FIFO = 4,
  SPECIAL_SOCKET = 5,
};

// Id ranges. Sessions, tracks and file-system nodes take their ids from the store's counters;
// folders, files and media tracks from the scan context's next id.
inline constexpr int64_t kRootId = 0;
inline constexpr int64_t kFirstSessionId = 1;
inline constexpr int64_t kLastSessionId = 99;
inline constexpr int64_t kTrackIdBase = 100;       // the first track is 101
inline constexpr int64_t kLastTrackId = 199;
inline constexpr int64_t kFileSystemIdBase = 200;  // the first file-system node is 201
inline constexpr int64_t kLastFileSystemId = 499;
inline constexpr int64_t kFirstEntryId = 501;

inline constexpr int64_t kUnknownInstant = INT64_MIN;

struct FoundEntry {
  uint64_t size = 0;        // bytes; sessions and data tracks: length in sectors
  int64_t parentId = 0;     // -1 for the root
  int64_t id = 0;
  uint64_t startLba = 0;    // first sector of the data (sessions, tracks: start sector)
  uint64_t dataOffset = 0;  // byte offset of the data inside its first block
  std::u16string name;
  uint32_t viewIndex = 0;   // 1 + the number of the entry's tree item; 0 = no item
  // Decimal HHMMSS times and DDMMYYYY dates; HFS entries hold the HFS date in modifiedTime.
  uint32_t accessTime = 0;
  uint32_t accessDate = 0;
  uint32_t modifiedTime = 0;
  uint32_t modifiedDate = 0;
  uint32_t createdTime = 0;
  uint32_t createdDate = 0;
  // The instant of the modified time as the file system records it (seconds since 1970-01-01
  // UTC, its UTC offset applied); kUnknownInstant when it gives none or the entry came from a
  // scan-information file. The decimal fields above are what the list shows.
  int64_t modifiedInstant = kUnknownInstant;
  uint32_t embeddedData = 0;  // 1 = the bytes lie inside the UDF file entry
  uint32_t fragmented = 0;    // non-zero = blocks from the drive list's fragment list
  uint8_t attributes = 0;     // EntryAttribute bits
  uint8_t checkState = 0;     // CheckState
  uint8_t deleted = 0;
  uint8_t storageKind = 0;    // 1 compressed, 2 encrypted
  uint8_t synthetic = 0;      // made by the program, not read from a file system
  uint8_t fileSystemKind = 0; // FileSystemKind
  uint8_t sectorMode = 0;     // SectorMode of the entry's track
  uint8_t sessionNumber = 0;
  uint8_t specialKind = 0;    // SpecialKind

  bool IsContainer() const { return (attributes & ATTR_CONTAINER_MASK) != 0; }
  bool IsDirectory() const { return (attributes & ATTR_DIRECTORY) != 0; }
  bool IsMediaTrack() const { return (attributes & (ATTR_AUDIO_TRACK | ATTR_VIDEO_TRACK)) != 0; }
};

// The 96-byte record of a scan-information file. Offsets:
//   0 specialKind (older files write 0 there), 1-3, 4 prev, 8 tree item (pointer slots,
//   written 0, ignored on read)
//  12 size u64, 20 parentId i64, 28 id i64, 36 startLba u64, 44 dataOffset u64
//  52 name (pointer slot), 56 attributes, 57..80 six u32 times and dates
//  81 checkState, 82 deleted, 83 storageKind, 84 synthetic, 85 fileSystemKind, 86 sectorMode,
//  87 sessionNumber, 88 embeddedData u32, 92 fragmented u32
namespace FoundEntryCodec {

inline constexpr size_t kRecordSize = 96;
// The name that follows a record in a file is at most this many UTF-16 units: its length is
// one byte.
inline constexpr size_t kMaxStoredNameUnits = 255;

// Writes the record fields (not the name) at out[0..95].
void Encode(const FoundEntry& entry, uint8_t* out);
// Reads the record fields from in[0..95]; the name and viewIndex are left empty.
void Decode(const uint8_t* in, FoundEntry& entry);

// One ScanInfoEntry: the name length n as one byte, the record, then n UTF-16LE units of the
// name (n = min(name length, 255); a longer name is cut so the byte and the units agree).
std::vector<uint8_t> EncodeScanInfoEntry(const FoundEntry& entry);
// The same ScanInfoEntry appended to `out` (a writer's buffer, no buffer of its own).
void AppendScanInfoEntry(const FoundEntry& entry, std::vector<uint8_t>& out);
// Reads one ScanInfoEntry from `in` (`available` bytes). On success fills `entry` (with its name)
// and `consumed`; false when the bytes end before the entry does.
bool DecodeScanInfoEntry(const uint8_t* in, size_t available, FoundEntry& entry, size_t& consumed);

}  // namespace FoundEntryCodec
