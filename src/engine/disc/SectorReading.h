#pragma once
// Sector reading: every byte the engine takes from a medium passes through here. Runs of
// sectors from the open drive (the application state's m_hSource, MMC READ CD / READ(10)), the
// same runs from a disc image file (the scan context's image), the sectors of one found entry,
// the block list of a found file, and the one-time conversion of a raw 2,352-byte CD image into
// a temporary image of plain 2,048-byte sectors.
//
// Buffers: a read of `count` sectors needs count x 2,352 bytes in MODE_RAW, count x 2,324 in
// MODE_2_FORM_2 and count x 2,048 otherwise; sector i is placed at i x that size (a sector that
// gives fewer bytes leaves the rest of its place zero, one that gives more is cut to it), so a
// read never writes past count x the size. A sector that could not be read leaves its place
// zero and makes the whole read report failure.
//
// Medium class: every read takes the class of the drive list's selected drive; only when that
// is MEDIA_CD (or there is no selected drive) the class the caller passes is used.
//
// After each read the application state's m_nSectorDataSize holds the user-data bytes the last
// sector gave (for a multi-sector raw or Mode 1 drive read: the byte count of the whole run).
//
// Raw sector (ECMA-130): bytes 0-11 sync, 12-14 address, 15 mode byte; Mode 2 subheader at
// 16-23 with the submode at 18, bit 5 (0x20) marking Form 2. User data at 16 (Mode 1) or 24
// (Mode 2: 2,048 bytes in Form 1, 2,324 in Form 2).
#include <cstdint>
#include <vector>

#include "disc/DiscRecords.h"

struct ScanContext;

// More sectors than this go one command per sector.
inline constexpr uint32_t kMaxSectorsPerCommand = 50;
// Attribute bit of a found entry that is an audio track.
inline constexpr uint8_t kAttributeAudioTrack = 0x40;

// The bytes one sector takes in the caller's buffer in `mode`: 2,352, 2,048, 2,048 or 2,324.
uint32_t SectorSlotSize(SectorMode mode);

// Reads `count` sectors from lba of the open drive. More than kMaxSectorsPerCommand go through
// ReadSectorsSingly. A MODE_1 read whose command fails with an error other than a medium or
// hardware error is read again as plain data at byte lba x 2,048.
bool ReadSectors(uint8_t* buffer, uint32_t lba, uint32_t count, SectorMode mode, MediaClass mediaClass);

// The same, one command per sector; false when any sector failed (0 sectors: false).
bool ReadSectorsSingly(uint32_t lba, uint32_t count, uint8_t* buffer, SectorMode mode,
                       MediaClass mediaClass);

// Reads `count` sectors from lba of the scan context's image file (kept open for the scan, one
// read per run). False when the image cannot be opened, `count` is 0 or any sector failed.
bool ReadImageSectors(ScanContext& context, uint32_t lba, uint32_t count, uint8_t* buffer,
                      SectorMode mode, MediaClass mediaClass);

// Reads the sectors of one found entry (`attributes` its attribute byte, `trackMode` its
// sectorMode) from the image or the drive. With `unwrapEmbedded`, a UDF File Entry or Extended
// File Entry with embedded data (ECMA-167 4/14.9, 4/14.17) at the start of the buffer is
// replaced by that data, taken only from within its 2,048-byte block. An audio entry of an
// image source is read as 2,352-byte sectors at lba x 2,352.
bool ReadItemSectors(uint32_t lba, ScanContext& context, uint8_t* buffer, uint32_t count,
                     bool unwrapEmbedded, uint8_t attributes, SectorMode trackMode);

// Reads `count` CD-DA sectors of 2,352 bytes (READ CD, expected sector type CD-DA).
bool ReadCdDaSectors(uint32_t count, uint32_t lba, uint8_t* buffer);

// The block numbers that hold a found file: `size` bytes from startLba, or, for a fragmented
// file, the extents of its FragmentList records. One entry per block of the scan context's
// sectors per block; `bytesUsed` receives 4 x the entries (the returned vector's size). A file
// larger than the medium is refused: empty result and bytesUsed 0.
std::vector<uint32_t> BuildExtentMap(uint8_t attributes, const ScanContext& context, uint32_t startLba,
                                     uint32_t& bytesUsed, uint64_t size, bool fragmented);

// Converts the scan context's raw CD image into a temporary image of 2,048-byte sectors in the
// program's private temporary folder and switches the context (and the selected drive's
// imagePath) to it; the context's release deletes it. The copy stops at the first sector that
// cannot be read. False, with a log line and a status text, when the temporary image cannot be
// created or written; the context is then left as it was.
bool ConvertRawImage(ScanContext& context);
