#pragma once
// Audio tracks as found entries. They are not files of a file system: the scan lists them from
// the disc's table of contents (for an image, from the first session's track records), each as
// a FoundEntry with the audio attribute (0x40) whose size is its sectors x 2,352 bytes, named
// from the disc's CD-Text (fs/CdText.h) or an image's stored track names, else "Track n".
//
// The scan thread lists every track of an audio CD (range 0); the file-system scan lists the
// audio tracks of a mixed disc (range 1, firstTrack to lastTrack) under its current session.
// Data tracks (CONTROL bit 2 in the table of contents; a data mode in an image's records) are
// never listed here.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/SectorFormat.h"

struct ScanContext;

inline constexpr uint32_t kCdDaSectorSize = kRawSectorSize;  // a CD-DA sector: 588 stereo samples
inline constexpr size_t kMsfTocMaxBytes = 804;  // header and 100 descriptors (99 tracks, lead-out)
inline constexpr uint8_t kLeadOutTrack = 0xAA;

// One descriptor of READ TOC format 0 with MSF addresses (MMC-6 6.25.3.2): address as minute,
// second and frame (binary) at bytes 5-7.
struct MsfTocEntry {
  uint8_t adrControl = 0;
  uint8_t trackNumber = 0;  // 0xAA = the lead-out
  uint8_t minute = 0, second = 0, frame = 0;
  bool IsData() const { return (adrControl & 0x04) != 0; }
  // (M x 60 + S) x 75 + F - 150: 00:02:00 is LBA 0. Negative below 00:02:00.
  int64_t Lba() const;
};

struct MsfToc {
  uint8_t firstTrack = 0;
  uint8_t lastTrack = 0;
  std::vector<MsfTocEntry> entries;  // in the order delivered, the lead-out included
};

// Parses `length` delivered bytes: the descriptors the header announces that were delivered,
// at most kMsfTocMaxBytes in all. False when not even the header is there.
bool ParseMsfToc(const uint8_t* data, size_t length, MsfToc& out);

// Lists the audio tracks of the source: `range` 0 every track of the table of contents, 1 the
// tracks firstTrack to lastTrack. An image source goes to ScanImageAudioTracks. The stop
// request is polled before each track (and left as it stands); a track whose length is not
// positive is passed over.
void ScanAudioTracks(int range, ScanContext& context, int firstTrack, int lastTrack);

// The same for an image source: the track records of the first session (range 0: tracks 1 to
// its track count), named from the application state's m_szTrackText (slot n - 1; an empty
// slot gets "Track n", which is stored in it). Nothing is read from the image.
void ScanImageAudioTracks(int firstTrack, ScanContext& context, int range, int lastTrack);
