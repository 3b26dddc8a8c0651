#include "save/ImageCreation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

#include "base/FileIo.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fs/CdText.h"
#include "platform/MachineValues.h"
#include "platform/SessionLog.h"

namespace {

std::string Str(int id) { return LoadString(id); }

std::string Number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Decimal(uint64_t value) { return std::to_string(value); }

std::string TimeNow() { return sessionlog::FormatLogTime(std::time(nullptr)); }

// `text` with its "%s" replaced by `value`.
std::string WithValue(std::string text, const std::string& value) {
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

double Megabytes(uint64_t sectors, uint32_t sectorSize) {
  return static_cast<double>(sectors) * sectorSize / (1024.0 * 1024.0);
}

// The copy of one disc.
class ImageCopy {
 public:
  ImageCopy(ScanSession& session, ImageCreationSink& sink) : m_session(session), m_sink(sink) {}
  ImageCreationOutcome Run();

 private:
  void LogStart();
  // Copies the cells of the map; false once the copy ended early (stop or failed write).
  void CopyCells(int fd);
  // Copies `sectors` sectors of one cell; sets m_stopped or m_writeError to end the copy.
  void CopyCell(int fd, uint64_t sectors, bool& unreadable);
  // Reads `count` sectors from `lba` into `buffer`; those that cannot be read are zeros and
  // recorded. Returns the sectors handled (fewer than `count` after a stop request).
  uint32_t ReadRun(uint32_t lba, uint32_t count, uint8_t* buffer, bool& unreadable);
  void NoteUnreadable(uint64_t lba);
  // Writes the metadata block and footer after the sector data; makes room by dropping sectors
  // when the first try does not fit. False when not even that could be written.
  bool WriteTrailer(int fd);
  void LogEnd();

  ScanSession& m_session;
  ImageCreationSink& m_sink;
  ImageCreationOutcome m_out;
  const DriveInfo* m_drive = nullptr;
  SectorSource* m_source = nullptr;
  ScanContext* m_context = nullptr;
  SectorMode m_mode = MODE_RAW;
  MediaClass m_class = MEDIA_CD;
  uint64_t m_start = 0;
  uint64_t m_total = 0;        // end - start
  uint64_t m_processed = 0;    // m_nProcessed: sectors written to the image
  uint32_t m_perCell = 0;      // g_nSectorsPerCell
  bool m_stopped = false;
  int m_writeError = 0;
  std::vector<uint8_t> m_buffer;  // one piece
  uint8_t m_status[kMaxSectorsPerCommand] = {};
  DiscImageFooter m_footer;
  // Track names asked once: a second try of the trailer does not ask the drive again.
  std::map<std::pair<const SessionInfo*, const TrackInfo*>, std::u16string> m_names;
  const SessionInfo* m_namedSession = nullptr;
};

void ImageCopy::LogStart() {
  const DriveInfo* d = m_drive;
  const std::u16string letter(1, d && d->driveLetter ? d->driveLetter : u' ');
  const std::string fileSystem =
      d && !d->sessionList.empty() ? GetTextUtf8(d->sessionList.front().fileSystemName) : std::string();
  const std::string volume = Str(IDS_LOGICAL_VOLUME) + ": " + Utf16ToUtf8(letter) + ":  " +
                             Str(IDS_IMAGE_LOG_FILE_SYSTEM) + ": " + fileSystem + "   " + Str(IDS_IMAGE_LOG_SIZE) +
                             Decimal(d ? d->sizeBytes : 0);
  m_sink.AddLogLine(Str(IDS_CREATING_IMAGE_FILE), true);
  m_sink.AddLogLine(volume, false);
  m_sink.AddLogLine(Str(IDS_IMAGE_LOG_PATH) + m_out.imagePath, false);
  m_sink.AddLogLine(Str(IDS_IMAGE_START_SECTOR) + Decimal(m_start), false);
  m_sink.AddLogLine(Str(IDS_IMAGE_END_SECTOR) + Decimal(m_start + m_total), false);
  m_sink.AddLogLine(Str(IDS_PROCESS_STARTED), false);
  m_sink.AddLogLine(Str(IDS_STARTED_ON) + TimeNow(), false);
}

void ImageCopy::NoteUnreadable(uint64_t lba) {
  std::vector<SectorRun>& runs = m_out.unreadable;
  if (!runs.empty() && runs.back().last + 1 == lba) runs.back().last = lba;
  else runs.push_back({lba, lba});
}

uint32_t ImageCopy::ReadRun(uint32_t lba, uint32_t count, uint8_t* buffer, bool& unreadable) {
  if (m_source->Read(lba, count, m_mode, m_class, buffer, m_status)) return count;
  // The run failed: which sectors did is learnt by reading each one the run did not deliver
  // again on its own (a drive marks a whole failed command).
  const uint32_t size = m_out.sectorSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (m_status[i] == SECTOR_GOOD) continue;
    if (m_session.StopRequested()) {
      m_stopped = true;
      return i;
    }
    uint8_t* place = buffer + size_t{i} * size;
    if (!m_source->Read(lba + i, 1, m_mode, m_class, place)) {
      std::memset(place, 0, size);
      unreadable = true;
      NoteUnreadable(uint64_t{lba} + i);
    }
  }
  return count;
}

void ImageCopy::CopyCell(int fd, uint64_t sectors, bool& unreadable) {
  const uint32_t size = m_out.sectorSize;
  for (uint64_t cellDone = 0; cellDone < sectors && !m_stopped && !m_writeError;) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(sectors - cellDone, kImageReadUnit));
    uint32_t handled = 0;
    while (handled < piece) {
      // The stop request is looked at before every drive command.
      if (m_session.StopRequested()) {
        m_stopped = true;
        break;
      }
      const uint32_t n = std::min(piece - handled, kMaxSectorsPerCommand);
      const uint64_t lba = m_start + m_processed + handled;
      m_sink.Progress(lba, m_processed + handled, m_total);
      const uint32_t got = ReadRun(static_cast<uint32_t>(lba), n, m_buffer.data() + size_t{handled} * size, unreadable);
      handled += got;
      if (got < n) break;
    }
    if (handled == 0) break;
    const size_t bytes = size_t{handled} * size;
    const IoResult w = WriteFullAt(fd, m_buffer.data(), bytes, (m_processed) * size);
    if (!w.Complete()) {
      m_writeError = w.error ? w.error : EIO;
      handled = static_cast<uint32_t>(w.done / size);  // whole sectors that reached the file
    }
    m_processed += handled;
    cellDone += handled;
    m_sink.Progress(m_start + m_processed, m_processed, m_total);
  }
}

void ImageCopy::CopyCells(int fd) {
  for (int cell = 0; cell < kImageMapCells; ++cell) {
    if (m_processed >= m_total) {
      m_sink.CellChanged(cell, ImageCellState::DONE);
      continue;
    }
    const uint64_t sectors = std::min<uint64_t>(m_perCell, m_total - m_processed);
    m_sink.CellChanged(cell, ImageCellState::CURRENT);
    bool unreadable = false;
    CopyCell(fd, sectors, unreadable);
    m_sink.CellChanged(cell, unreadable ? ImageCellState::UNREADABLE : ImageCellState::DONE);
    if (m_stopped || m_writeError) break;
  }
}

bool ImageCopy::WriteTrailer(int fd) {
  const uint32_t size = m_out.sectorSize;
  TrackNameSource names = [this](const SessionInfo& session, const TrackInfo& track) -> std::u16string {
    const auto key = std::make_pair(&session, &track);
    if (auto it = m_names.find(key); it != m_names.end()) return it->second;
    std::u16string& name = m_names[key];
    // The CD-Text state of each session starts afresh; a medium error ends the requests.
    if (&session != m_namedSession) {
      m_namedSession = &session;
      m_context->cdTextFailed = 0;
      m_context->lastTrackNumber = m_drive->trackCount;
    }
    if (m_context->cdTextFailed) return name;
    m_context->trackTitle.clear();
    if (ReadCdText(*m_context, track.trackNumber) != 0) name = m_context->trackTitle;
    return name;  // empty: "Track %d"
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint64_t dataEnd = m_processed * size;
    // A write that failed in the middle of a sector leaves no part of it behind.
    if (::ftruncate(fd, static_cast<off_t>(dataEnd)) != 0 && !m_writeError) m_writeError = errno;
    m_footer.aborted = m_stopped || m_writeError ? 1 : 0;
    std::string why;
    if (WriteDiscImageTrailer(fd, dataEnd, m_drive, m_footer, m_drive ? names : TrackNameSource{}, &why)) {
      m_out.metadataLength = m_footer.metadataLength;
      return true;
    }
    if (!m_writeError) m_writeError = errno ? errno : EIO;
    // Room for the trailer: as many whole sectors as it takes, and one more.
    const uint64_t trailer = uint64_t{m_footer.metadataLength} + kDiscImageFooterSize;
    const uint64_t drop = std::min<uint64_t>(m_processed, trailer / size + 2);
    if (drop == 0) break;
    m_processed -= drop;
  }
  ::ftruncate(fd, static_cast<off_t>(m_processed * size));
  return false;
}

void ImageCopy::LogEnd() {
  const uint64_t inImage = m_out.sectorsInImage;
  uint64_t count = 0;
  for (const SectorRun& r : m_out.unreadable) {
    count += r.last - r.first + 1;
    const std::string range = r.first == r.last ? Decimal(r.first) : Decimal(r.first) + " - " + Decimal(r.last);
    m_sink.AddLogLine(Str(IDS_IMAGE_UNREADABLE_SECTORS) + range, false);
  }
  if (count) m_sink.AddLogLine(Str(IDS_IMAGE_UNREADABLE_TOTAL) + Decimal(count), false);
  const std::string size = Str(IDS_IMAGE_SIZE) + Number("%.2f MB", Megabytes(inImage, m_out.sectorSize));
  switch (m_out.result) {
    case ImageCreationResult::COMPLETED:
      m_sink.AddLogLine(Str(IDS_PROCESS_COMPLETED), false);
      m_sink.AddLogLine(Str(IDS_COMPLETED_ON) + TimeNow(), false);
      break;
    case ImageCreationResult::ABORTED:
      m_sink.AddLogLine(Str(IDS_PROCESS_ABORTED), false);
      m_sink.AddLogLine(Str(IDS_ABORTED_ON) + TimeNow(), false);
      break;
    default:
      m_sink.AddLogLine(Str(IDS_IMAGE_WRITE_ERROR) + std::strerror(m_out.error), false);
      m_sink.AddLogLine(Str(IDS_IMAGE_SECTORS_WRITTEN) + Decimal(inImage), false);
      m_sink.AddLogLine(Str(IDS_PROCESS_FAILED), false);
      m_sink.AddLogLine(Str(IDS_ENDED_ON) + TimeNow(), false);
      break;
  }
  m_sink.AddLogLine(size, false);
}

ImageCreationOutcome ImageCopy::Run() {
  ScanSession& s = m_session;
  s.m_bStopRequested = 0;
  // A file-size limit shows as a failed write (EFBIG), not as the end of the program.
  std::signal(SIGXFSZ, SIG_IGN);
  m_drive = s.SelectedDrive();
  m_out.imagePath = s.m_strImageFilePath;
  // The context's CD-Text state and a source over the open drive.
  m_context = &MakeScanContext(s, nullptr, nullptr, false);
  m_source = s.source.get();
  auto* drive = dynamic_cast<DriveSectorSource*>(m_source);

  m_footer = DiscImageFooter{};
  SetFooterDate(m_footer, std::time(nullptr));
  SetFooterPath(m_footer, m_out.imagePath);
  m_out.sectorSize = kRawSectorSize;
  if (m_drive) {
    if (drive) drive->m_bShortReadFails = 1;
    m_footer.fileKind = FILE_KIND_DISC_IMAGE;
    m_class = m_drive->mediaClass;
    if (m_class != MEDIA_CD) {
      m_out.sectorSize = kPlainSectorSize;
      m_mode = MODE_1;
    }
    // LBAs are 32-bit: a medium holds no more sectors than that.
    m_total = std::min<uint64_t>(m_drive->sizeSectors, uint64_t{UINT32_MAX} + 1);
  }
  LogStart();
  m_perCell = SectorsPerCell(m_total);
  m_sink.CopyStarted(m_start, m_start + m_total, m_perCell, m_out.sectorSize);

  int fd;
  do {
    fd = m_out.imagePath.empty() ? -1 : ::open(m_out.imagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    m_out.error = m_out.imagePath.empty() ? ENOENT : errno;
    m_out.result = ImageCreationResult::NOT_CREATED;
    m_out.imageNotCreated = true;
  } else {
    UniqueFd file(fd);
    m_buffer.resize(size_t{std::min<uint64_t>(std::max<uint64_t>(m_perCell, 1), kImageReadUnit)} * m_out.sectorSize);
    CopyCells(fd);
    const bool trailer = WriteTrailer(fd);
    // A failed close is a write the file system reports late; after EINTR the file is closed
    // all the same.
    if (const int closeError = file.Close(); closeError && closeError != EINTR && !m_writeError)
      m_writeError = closeError;
    m_out.sectorsInImage = m_processed;
    m_out.imageNotCreated = !trailer;
    m_out.error = m_writeError;
    m_out.diskFull = m_writeError == ENOSPC || m_writeError == EDQUOT;
    m_out.result = m_writeError ? ImageCreationResult::WRITE_FAILED
                   : m_stopped  ? ImageCreationResult::ABORTED
                                : ImageCreationResult::COMPLETED;
    m_out.imageComplete = m_out.result == ImageCreationResult::COMPLETED;
    // Only the sectors the image holds.
    std::vector<SectorRun>& bad = m_out.unreadable;
    const uint64_t end = m_start + m_processed;
    bad.erase(std::remove_if(bad.begin(), bad.end(), [end](const SectorRun& r) { return r.first >= end; }), bad.end());
    if (!bad.empty() && bad.back().last >= end) bad.back().last = end - 1;
    LogEnd();
    if (trailer) WriteMachineValue(machine::kScanPath, m_out.imagePath);  // a failure is ignored
  }
  if (drive) drive->m_bShortReadFails = 0;
  m_sink.Finished(m_out);
  return m_out;
}

}  // namespace

ImageCreationOutcome ImageCreationThreadProc(ScanSession& session, ImageCreationSink& sink) {
  ImageCopy copy(session, sink);
  return copy.Run();
}

// --- texts -----------------------------------------------------------------------------------

uint32_t SectorsPerCell(uint64_t sectors) {
  return static_cast<uint32_t>((sectors + kImageMapSpread - 1) / kImageMapSpread);
}

std::string BlockSizeText(uint32_t sectorsPerCell) {
  const double mb = sectorsPerCell / 512.0;
  return Str(IDS_IMAGE_BLOCK_SIZE) +
         (mb > 1.0 ? Number(" %.2f MB", mb) : Number(" %.2f KB", sectorsPerCell * 2.0));
}

std::string ReadingSectorText(uint64_t sector) { return Str(IDS_IMAGE_READING_SECTOR) + " " + Decimal(sector); }

std::string ProcessedText(uint64_t sectors, uint32_t sectorSize) {
  return Str(IDS_IMAGE_PROCESSED) + Number(" %.1f MB", Megabytes(sectors, sectorSize));
}

std::string ImageSizeText(uint64_t sectors, uint32_t sectorSize) {
  return Str(IDS_IMAGE_SIZE) + Number(" %.1f MB", Megabytes(sectors, sectorSize));
}

std::string ImageDisplayPath(const std::string& utf8Path) {
  const std::u16string path = Utf8ToUtf16(utf8Path);
  if (path.size() <= 50) return utf8Path;
  // Cut between characters, never inside a surrogate pair.
  auto isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  size_t head = 25;
  if (isLow(path[head])) ++head;
  size_t tail = path.size() - 35;
  if (isLow(path[tail])) ++tail;
  return Utf16ToUtf8(path.substr(0, head)) + "...\\...\n..." + Utf16ToUtf8(path.substr(tail));
}

std::string ImageCreationEndMessage(const ImageCreationOutcome& outcome) {
  const std::string shown = ImageDisplayPath(outcome.imagePath);
  switch (outcome.result) {
    case ImageCreationResult::COMPLETED:
      return Str(IDS_IMAGE_COMPLETED) + shown;
    case ImageCreationResult::ABORTED:
      return Str(IDS_IMAGE_ABORTED) + shown;
    case ImageCreationResult::WRITE_FAILED:
      if (outcome.imageNotCreated) return WithValue(Str(IDS_IMAGE_NOT_WRITTEN), std::strerror(outcome.error)) + shown;
      if (outcome.diskFull) return Str(IDS_IMAGE_DISK_FULL) + shown;
      return WithValue(Str(IDS_IMAGE_WRITE_FAILED), std::strerror(outcome.error)) + shown;
    case ImageCreationResult::NOT_CREATED:
      break;
  }
  return std::string();
}
