/*
 * Turns a drive record and a footer into the bytes that end an image file, and reads them back.
 * Writing runs forward: WriteDiscImageTrailer builds the metadata block with EncodeImageMetadata,
 * notes its length in the footer, then writes block and footer. Reading runs from the end of the
 * file: ReadDiscImageFooter must come first, because its metadataLength is what lets
 * ReadDiscImageMetadata find the block and pass it to DecodeImageMetadata. StoreTrackNames then
 * spreads the decoded names over per-track slots. Encoder and decoder must agree on when names are
 * present, since the block itself carries no flag for it.
 */
#include "disc/DiscImageFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/FileIo.h"
#include "base/RecordLayout.h"

namespace {

// The field table of the footer; bytes 593-1023 are zero.
template <class R, class F>
void FooterFields(R& f, F&& field) {
  // The fields are packed without gaps: 32 date units end at 64, 260 path units at 584, and the
  // last length word at 593.
  field(0, f.dateText);
  field(64, f.path);
  field(584, f.fileKind);
  field(585, f.aborted);
  field(589, f.metadataLength);
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Reads errno, so it has to run straight after the failing call, before anything else can change
// it.
std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset, std::string* error) {
  const IoResult r = WriteFullAt(fd, data, size, offset);
  if (r.Complete()) return true;
  SetError(error, std::string("write failed: ") + std::strerror(r.error ? r.error : EIO));
  // Set after the message is built, because building it can itself change errno.
  errno = r.error ? r.error : EIO;  // a short write without an error counts as EIO
  return false;
}

bool ReadAll(int fd, uint8_t* data, size_t size, uint64_t offset, std::string* error) {
  const IoResult r = ReadFullAt(fd, data, size, offset);
  if (r.Complete()) return true;
  // An incomplete read with no error code means that the end of the file was reached, so it gets
  // its own text.
  SetError(error, r.error ? std::string("read failed: ") + std::strerror(r.error) : "read failed: the file ends early");
  return false;
}

bool FileSize(int fd, uint64_t& size, std::string* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetError(error, ErrnoText("cannot read the file's size"));
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Track number 7 gives "Track 7". The longest result, "Track 255", fits the buffer easily.
std::u16string DefaultTrackName(const TrackInfo& track) {
  char text[32];
  std::snprintf(text, sizeof text, "Track %d", static_cast<int>(track.trackNumber));
  return Utf8ToUtf16(text);
}

}  // namespace

// --- Footer ----------------------------------------------------------------------------------

void EncodeDiscImageFooter(const DiscImageFooter& f, uint8_t* out) {
  // The same table drives encoding and decoding, so an offset changed there changes in both
  // directions at once.
  EncodeRecord(f, out, kDiscImageFooterSize, [](auto& r, auto& field) { FooterFields(r, field); });
}

void DecodeDiscImageFooter(const uint8_t* in, DiscImageFooter& f) {
  DecodeRecord(in, f, [](auto& r, auto& field) { FooterFields(r, field); });
}

std::string FormatFooterDate(std::time_t when) {
  // Month names are fixed, not the user's locale, so that the text reads the same everywhere.
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm {};
  // A time that cannot be converted gives an empty text, which SetFooterDate stores as an all-zero
  // field.
  if (!::localtime_r(&when, &tm)) return std::string();
  char text[32];
  // tm_mon counts from 0 and tm_year from 1900: day 5, month 0, year 125 gives "05-Jan-2025", 11
  // units.
  std::snprintf(text, sizeof text, "%02d-%s-%d", tm.tm_mday, kMonths[tm.tm_mon % 12],
                tm.tm_year + 1900);
  return text;
}

void SetFooterDate(DiscImageFooter& footer, std::time_t when) {
  std::u16string text = Utf8ToUtf16(FormatFooterDate(when));
  if (text.size() > kFooterDateUnits) text.resize(kFooterDateUnits);
  SetText(footer.dateText, std::u16string_view(text));
}

void SetFooterPath(DiscImageFooter& footer, std::string_view utf8Path) {
  std::u16string text = Utf8ToUtf16(utf8Path);
  // The field has 260 units, so this cut to 130 is what limits the text, not the capacity check in
  // SetFixedText.
  if (text.size() > kFooterPathUnits) text.resize(kFooterPathUnits);
  SetText(footer.path, std::u16string_view(text));
}

// --- Metadata block --------------------------------------------------------------------------

std::vector<uint8_t> EncodeImageMetadata(const DriveInfo& drive, MetadataLayout layout,
                                         const TrackNameSource& trackName) {
  // Only a purely audio disc gets names; a mixed disc does not. DecodeImageMetadata repeats this
  // test, and the two must stay the same or every record after the first track is read from the
  // wrong place.
  const bool named = layout == MetadataLayout::DiscImage && drive.diskType == DISK_AUDIO;
  // A sessionCount of 3 with two sessions held writes two. The result never exceeds 255, because
  // sessionCount is one byte.
  const size_t sessions = std::min<size_t>(drive.sessionCount, drive.sessionList.size());

  std::vector<uint8_t> block;
  block.resize(kDriveInfoSize);
  EncodeDriveInfo(drive, block.data());
  // Byte 6 is the offset of sessionCount in the drive record. Patching the encoded bytes leaves
  // the caller's `drive` untouched.
  block[6] = static_cast<uint8_t>(sessions);  // sessionCount as written

  for (size_t s = 0; s < sessions; ++s) {
    const SessionInfo& session = drive.sessionList[s];
    const size_t tracks = std::min<size_t>(session.trackCount, session.trackList.size());
    // Kept as an offset rather than a pointer, because each resize may move the block's memory.
    size_t at = block.size();
    block.resize(at + kSessionInfoSize);
    EncodeSessionInfo(session, block.data() + at);
    // trackCount also lies at byte 6, here counted from the start of the session record.
    block[at + 6] = static_cast<uint8_t>(tracks);  // trackCount as written
    for (size_t t = 0; t < tracks; ++t) {
      const TrackInfo& track = session.trackList[t];
      at = block.size();
      block.resize(at + kTrackInfoSize);
      EncodeTrackInfo(track, block.data() + at);
      if (!named) continue;
      // The source is tested first because calling an empty std::function throws.
      std::u16string name = trackName ? trackName(session, track) : std::u16string();
      if (name.empty()) name = DefaultTrackName(track);
      // Up to 130 units, NUL-filled; a name of the full length carries no terminator.
      char16_t field[kTrackNameUnits] = {};
      // Copying stops at an embedded NUL, so nothing after it reaches the file.
      for (size_t i = 0; i < kTrackNameUnits && i < name.size() && name[i] != 0; ++i)
        field[i] = name[i];
      at = block.size();
      block.resize(at + 2 * kTrackNameUnits);
      for (size_t i = 0; i < kTrackNameUnits; ++i)
        PutLe16(block.data() + at + 2 * i, static_cast<uint16_t>(field[i]));
    }
  }
  return block;
}

bool DecodeImageMetadata(const uint8_t* data, size_t size, MetadataLayout layout,
                         DriveInfo& drive, std::vector<DiscImageTrackName>* names,
                         size_t* consumed, std::string* error) {
  if (names) names->clear();
  if (consumed) *consumed = 0;
  // Every failure leaves through here, so a caller never sees a half-decoded drive or a partial
  // list of names.
  auto fail = [&](std::string text) {
    drive = DriveInfo{};
    if (names) names->clear();
    SetError(error, std::move(text));
    return false;
  };
  if (!data || size < kDriveInfoSize) return fail("the metadata block is shorter than a drive record");

  // This also empties the session list, so the sessions appended below are the only ones in it.
  DecodeDriveInfo(data, drive);
  size_t at = kDriveInfoSize;
  const bool named = layout == MetadataLayout::DiscImage && drive.diskType == DISK_AUDIO;
  // The step from one track to the next: 35 bytes, or 35 + 260 = 295 with a name.
  const size_t trackBytes = kTrackInfoSize + (named ? 2 * kTrackNameUnits : 0);

  for (unsigned s = 0; s < drive.sessionCount; ++s) {
    // `at` never passes `size`, so the subtraction cannot wrap around.
    if (size - at < kSessionInfoSize)
      return fail("the metadata block ends inside session " + std::to_string(s + 1));
    SessionInfo& session = drive.sessionList.emplace_back();
    DecodeSessionInfo(data + at, session);
    at += kSessionInfoSize;
    // Checks all tracks of the session at once, so the loop below needs no bounds checks. With 600
    // bytes left and named tracks, 600 / 295 = 2, so a trackCount of 3 fails.
    if ((size - at) / trackBytes < session.trackCount)
      return fail("the metadata block ends inside the tracks of session " +
                  std::to_string(s + 1));
    session.trackList.reserve(session.trackCount);
    for (unsigned t = 0; t < session.trackCount; ++t) {
      TrackInfo& track = session.trackList.emplace_back();
      DecodeTrackInfo(data + at, track);
      at += kTrackInfoSize;
      if (!named) continue;
      if (names) {
        char16_t field[kTrackNameUnits];
        for (size_t i = 0; i < kTrackNameUnits; ++i)
          field[i] = static_cast<char16_t>(Le16(data + at + 2 * i));
        // GetFixedText stops at 130 units, so a name that fills its field without a NUL is still
        // read correctly.
        names->push_back({track.trackNumber, GetFixedText(field, kTrackNameUnits)});
      }
      // The name is stepped over even when the caller did not ask for names; otherwise the next
      // track record would be read from name bytes.
      at += 2 * kTrackNameUnits;
    }
  }
  // Set on success only; after a failure it keeps the 0 stored at the start.
  if (consumed) *consumed = at;
  return true;
}

void StoreTrackNames(const std::vector<DiscImageTrackName>& names, std::u16string* slots,
                     size_t slotCount) {
  for (size_t i = 0; i < slotCount; ++i) slots[i].clear();
  // Number 5 goes to slots[4]. The lower bound keeps number 0 from indexing before the array, and
  // of two names with the same number the later one stays.
  for (const DiscImageTrackName& n : names)
    if (n.trackNumber >= 1 && n.trackNumber <= slotCount) slots[n.trackNumber - 1] = n.name;
}

// --- Files -----------------------------------------------------------------------------------

bool WriteDiscImageTrailer(int fd, uint64_t offset, const DriveInfo* drive,
                           DiscImageFooter& footer, const TrackNameSource& trackName,
                           std::string* error) {
  std::vector<uint8_t> block;
  if (drive) block = EncodeImageMetadata(*drive, MetadataLayout::DiscImage, trackName);
  // Must precede the encoding of the footer. The caller's footer keeps this length even if a write
  // then fails.
  footer.metadataLength = static_cast<uint32_t>(block.size());
  if (!block.empty() && !WriteAll(fd, block.data(), block.size(), offset, error)) return false;
  uint8_t raw[kDiscImageFooterSize];
  EncodeDiscImageFooter(footer, raw);
  // The footer follows the block directly. An audio disc with one session of one track has a block
  // of 2791 + 4676 + 295 = 7762 bytes, so its footer starts at offset + 7762.
  return WriteAll(fd, raw, sizeof raw, offset + block.size(), error);
}

int64_t DiscImageMetadataOffset(uint64_t fileSize, const DiscImageFooter& footer) {
  if (fileSize < kDiscImageFooterSize) return -1;
  const uint64_t beforeFooter = fileSize - kDiscImageFooterSize;
  // Compared before subtracting, so the unsigned result cannot wrap. A 10,000-byte file with a
  // length of 7762 gives 8976 - 7762 = 1214.
  if (footer.metadataLength > beforeFooter) return -1;
  return static_cast<int64_t>(beforeFooter - footer.metadataLength);
}

bool ReadDiscImageFooter(int fd, DiscImageFooter& footer, uint64_t* fileSize,
                         std::string* error) {
  footer = DiscImageFooter{};
  uint64_t size = 0;
  if (!FileSize(fd, size, error)) return false;
  // Stored before the length check, so the caller learns the size even of a file too short for a
  // footer.
  if (fileSize) *fileSize = size;
  if (size < kDiscImageFooterSize) {
    SetError(error, "the file is shorter than a footer");
    return false;
  }
  uint8_t raw[kDiscImageFooterSize];
  if (!ReadAll(fd, raw, sizeof raw, size - kDiscImageFooterSize, error)) return false;
  DecodeDiscImageFooter(raw, footer);
  return true;
}

bool ReadDiscImageMetadata(int fd, const DiscImageFooter& footer, DriveInfo& drive,
                           std::vector<DiscImageTrackName>* names, std::string* error) {
  drive = DriveInfo{};
  if (names) names->clear();
  uint64_t size = 0;
  if (!FileSize(fd, size, error)) return false;
  const int64_t start = DiscImageMetadataOffset(size, footer);
  if (start < 0) {
    SetError(error, "the metadata length does not fit the file");
    return false;
  }
  // A zero length passes the offset check above, so the image without a drive record is told apart
  // here.
  if (footer.metadataLength == 0) {
    SetError(error, "the image holds no drive record");
    return false;
  }
  // The length comes from the file, so it is capped at 20,377,546 bytes before memory is allocated
  // for it.
  if (footer.metadataLength > kMaxImageMetadataSize) {
    SetError(error, "the metadata length is larger than any block can be");
    return false;
  }
  std::vector<uint8_t> block(footer.metadataLength);
  if (!ReadAll(fd, block.data(), block.size(), static_cast<uint64_t>(start), error)) return false;
  return DecodeImageMetadata(block.data(), block.size(), MetadataLayout::DiscImage, drive, names,
                             nullptr, error);
}
