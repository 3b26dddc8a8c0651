#pragma once
// Copying a disc into the program's own disc image file (disc/DiscImageFile.h): every sector of
// the selected drive from 0 to its sizeSectors, 2,352 bytes a sector read raw from a CD (audio
// tracks included), 2,048 bytes from any other medium; then the drive's metadata block (with the
// track names of an audio disc from its CD-Text, else "Track %d") and the footer of kind 8.
//
// The worker (ImageCreationThreadProc) reads through the session's sector source over the open
// drive (m_hSource) in runs of kMaxSectorsPerCommand sectors; a run that fails is read again one
// sector at a time, so that exactly the sectors that cannot be read are written as zeros and
// marked. The stop request is polled before every drive command; the image then ends after the
// last sector copied and its footer says it was stopped (aborted 1). Every write is checked: a
// failed write (a full disk, a file-size limit) ends the copy, and the image is closed as a
// partial image (aborted 1) when its trailer still fits, so that nothing says "completed" that
// was not.
//
// The worker never touches a window: it reports the map of 42 x 42 blocks, its progress, log
// lines and the outcome through an ImageCreationSink; the GUI decides what the dialog shows.
#include <cstdint>
#include <string>
#include <vector>

#include "disc/DiscImageFile.h"

struct ScanSession;

// The block map: 42 x 42 cells, each standing for g_nSectorsPerCell sectors, filled row by row.
inline constexpr int kImageMapColumns = 42;
inline constexpr int kImageMapRows = 42;
inline constexpr int kImageMapCells = kImageMapColumns * kImageMapRows;
// The disc is spread over this many cells (the sectors of one cell: ceil(sectors / 1763)).
inline constexpr uint64_t kImageMapSpread = 1763;
// Sectors of one piece of a block: the piece is written to the image in one write.
inline constexpr uint32_t kImageReadUnit = 2048;

enum class ImageCellState : uint8_t {
  EMPTY,       // not reached yet
  CURRENT,     // being copied
  DONE,        // copied whole (or past the end of the disc)
  UNREADABLE,  // copied with at least one sector that could not be read (written as zeros)
};

enum class ImageCreationResult : uint8_t {
  COMPLETED,     // every sector copied, the trailer written
  ABORTED,       // a stop request ended the copy; the partial image has its trailer
  WRITE_FAILED,  // a write failed; the copy ended (the image is partial when its trailer fits)
  NOT_CREATED,   // the image file could not be created: nothing was written
};

// Sectors first..last (inclusive).
struct SectorRun {
  uint64_t first = 0;
  uint64_t last = 0;
  bool operator==(const SectorRun& o) const { return first == o.first && last == o.last; }
};

struct ImageCreationOutcome {
  ImageCreationResult result = ImageCreationResult::COMPLETED;
  // g_bImageComplete: the copy ran to its end and the image was closed whole.
  bool imageComplete = false;
  // m_bImageNotCreated: there is no image to scan (not created, or not even its trailer could be
  // written).
  bool imageNotCreated = true;
  uint64_t sectorsInImage = 0;          // sectors the image holds
  uint32_t sectorSize = 0;              // 2,352 or 2,048
  uint32_t metadataLength = 0;          // m_nMetadataLength: the footer's metadataLength
  std::vector<SectorRun> unreadable;    // sectors written as zeros, in order
  int error = 0;                        // errno of the failed create or write
  bool diskFull = false;                // the write failed for want of space (ENOSPC)
  std::string imagePath;                // UTF-8
};

// What the copy reports. Calls come from the worker thread; an implementation carries them to the
// interface thread without waiting.
class ImageCreationSink {
 public:
  virtual ~ImageCreationSink() = default;
  // The copy of sectors start..end starts, `sectorsPerCell` sectors a cell (0 for an empty disc),
  // each sector taking `sectorSize` bytes of the image.
  virtual void CopyStarted(uint64_t startSector, uint64_t endSector, uint32_t sectorsPerCell, uint32_t sectorSize) {
    (void)startSector, (void)endSector, (void)sectorsPerCell, (void)sectorSize;
  }
  // Cell `cell` (0 .. kImageMapCells - 1, row by row) now shows `state`.
  virtual void CellChanged(int cell, ImageCellState state) { (void)cell, (void)state; }
  // The sector about to be read, and the sectors copied so far (processed) of `total`.
  virtual void Progress(uint64_t readingSector, uint64_t processed, uint64_t total) {
    (void)readingSector, (void)processed, (void)total;
  }
  // One entry of the session log.
  virtual void AddLogLine(const std::string& text, bool heading) { (void)text, (void)heading; }
  // The copy ended; the last call of a run.
  virtual void Finished(const ImageCreationOutcome& outcome) { (void)outcome; }
};

// Copies the selected drive of `session` (read through session.m_hSource) into the image at
// session.m_strImageFilePath, as the header says. Clears the stop request at the start and polls
// it before every drive command. Makes a new scan context on the session (for the CD-Text of
// audio tracks). Writes "ScanPath" when the image was closed with its trailer. Reports through
// `sink` and returns the outcome it gave to Finished.
ImageCreationOutcome ImageCreationThreadProc(ScanSession& session, ImageCreationSink& sink);

// --- texts of the dialog and the log ---------------------------------------------------------

// ceil(sectors / 1763): the sectors one cell stands for (0 for no sectors).
uint32_t SectorsPerCell(uint64_t sectors);
// "Block size:" and " %.2f MB" of sectorsPerCell / 512 when that is above 1.0, else " %.2f KB"
// of sectorsPerCell x 2.
std::string BlockSizeText(uint32_t sectorsPerCell);
// "Reading sector:" and " %d" of the sector.
std::string ReadingSectorText(uint64_t sector);
// "Processed:" and " %.1f MB" of the bytes copied so far.
std::string ProcessedText(uint64_t sectors, uint32_t sectorSize);
// "Image Size:" and " %.1f MB" of the bytes the whole image's sectors take.
std::string ImageSizeText(uint64_t sectors, uint32_t sectorSize);
// The image path as a message shows it: whole when it has at most 50 characters, else its first
// 25 characters, "...\...", a line break, "..." and its last 35 characters.
std::string ImageDisplayPath(const std::string& utf8Path);
// The message the dialog shows at the end of a copy that created an image (completed, stopped, or
// ended by a failed write); empty for NOT_CREATED.
std::string ImageCreationEndMessage(const ImageCreationOutcome& outcome);
