/*
 * Turns a raw CD image into a temporary file of plain 2,048-byte sectors and points the session's
 * source at that copy. A sector is read twice through the image source, first raw to see its mode
 * byte and then as user data, and the results are gathered and written in blocks. The stored path,
 * the drive record and the source change only after the temporary file has been written and
 * closed, so a failed write leaves the session on its old image.
 */
#include "disc/SectorReading.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/FileIo.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "platform/Folders.h"

bool ConvertRawImage(ScanSession& session) {
  if (!session.m_pScanContext) return false;
  ScanContext& context = *session.m_pScanContext;
  ScanSink& sink = context.Sink();
  auto* image = dynamic_cast<ImageSectorSource*>(session.source.get());
  if (!image) return false;
  if (image->Cooked()) return true;  // already plain sectors
  DriveInfo* drive = session.SelectedDrive();
  const MediaClass mediaClass = drive ? drive->mediaClass : MEDIA_CD;
  uint64_t sizeSectors = drive ? drive->sizeSectors : 0;
  struct stat st {};
  if (!drive && ::stat(image->ImagePath().c_str(), &st) == 0)
    sizeSectors = static_cast<uint64_t>(st.st_size) / kRawSectorSize;  // no record: the file's sectors

  sink.SetProgressPosition(0);
  sink.SetProgressRange(0, static_cast<int64_t>(std::min<uint64_t>(sizeSectors, INT64_MAX)));
  sink.SetProgressStep(1);

  auto report = [&](int stringId, const std::string& path, int error) {
    const std::string& text = LoadString(stringId);
    sink.SetStatusText(text);
    sink.AddLogLine(text + (path.empty() ? "" : " " + path) + " (" + std::strerror(error) + ")", false);
  };

  std::string path;
  const int out = MakeTempFile("raw-", &path, ".img");
  if (out < 0) {
    const int error = errno ? errno : EIO;
    report(IDS_TEMP_IMAGE_NOT_CREATED, TempFolder(), error);
    return false;
  }

  sink.SetStatusText(LoadString(IDS_PROCESSING_IMAGE));
  sink.EnableStop(false);

  constexpr size_t kFlushBytes = size_t{1} << 20;
  std::vector<uint8_t> pending;
  pending.reserve(kFlushBytes);
  uint8_t raw[kRawSectorSize];
  uint8_t plain[kPlainSectorSize];
  bool written = true;
  int writeError = 0;
  for (uint64_t i = 0; i < sizeSectors && i <= UINT32_MAX; ++i) {
    const uint32_t lba = static_cast<uint32_t>(i);
    // A failed read ends the loop but leaves written true, so the sectors copied so far still
    // become the new image.
    if (!image->ReadImageSectors(lba, 1, raw, MODE_RAW, mediaClass)) break;
    // Mode 2 sectors of a CD give the first 2,048 bytes at 24; all others are read as Mode 1.
    const SectorMode mode = mediaClass == MEDIA_CD && raw[15] == 2 ? MODE_2_FORM_1 : MODE_1;
    if (!image->ReadImageSectors(lba, 1, plain, mode, mediaClass)) break;
    pending.insert(pending.end(), plain, plain + sizeof plain);
    // 512 sectors of 2,048 bytes make exactly 1,048,576, so the buffer fills to its reserved size
    // and never has to grow.
    if (pending.size() >= kFlushBytes) {
      if (const IoResult r = WriteFull(out, pending.data(), pending.size()); !r.Complete()) {
        written = false;
        writeError = r.error;
        break;
      }
      pending.clear();
    }
    if ((i & 1023) == 1023) sink.SetProgressPosition(static_cast<int64_t>(i + 1));
  }
  if (written && !pending.empty()) {
    if (const IoResult r = WriteFull(out, pending.data(), pending.size()); !r.Complete()) {
      written = false;
      writeError = r.error;
    }
  }
  // close() runs whatever happened before and can itself report a delayed write error; an error
  // already noted is kept.
  if (::close(out) != 0 && written) {
    written = false;
    writeError = errno;
  }
  sink.EnableStop(true);
  if (!written) {
    ::unlink(path.c_str());
    report(IDS_TEMP_IMAGE_NOT_WRITTEN, path, writeError ? writeError : EIO);
    return false;
  }

  sink.SetProgressPosition(static_cast<int64_t>(std::min<uint64_t>(sizeSectors, INT64_MAX)));
  // The path comparison keeps the file just written from being deleted when it has the same name
  // as the earlier one.
  if (session.m_strRawImagePath.size() > 1 && session.m_strRawImagePath != path)
    ::unlink(session.m_strRawImagePath.c_str());  // an earlier cooked image nobody reads any more
  session.m_strRawImagePath = path;
  if (drive) SetText(drive->imagePath, std::string_view(path));
  // Cooked() is true from here on, so another call returns near the top without converting again.
  image->UseCookedCopy(path);
  return true;
}
