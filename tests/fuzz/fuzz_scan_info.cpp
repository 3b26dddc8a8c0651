// libFuzzer target: a scan-information file a user hands the Resume tab, damaged or forged. The
// first byte picks what the rest is: 0 a header alone (its codec and its recognisers), 1 the
// entries of a file whose header, metadata block and footer are good, 2 a whole file. Files are
// loaded through the scan worker's resume, the drive of their records found again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "disc/DiscImageFile.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "platform/EmulatedDrive.h"
#include "save/ScanInfoFile.h"
#include "scan/ScanThread.h"

namespace {

// A drive record of a one-session data disc of 1,000 sectors.
DriveInfo SmallDrive() {
  DriveInfo d;
  d.diskType = DISK_DATA;
  d.mediaClass = MEDIA_DVD;
  d.sessionCount = 1;
  d.trackCount = 1;
  d.sizeSectors = 1000;
  d.sizeBytes = 1000 * 2048;
  SessionInfo& s = d.sessionList.emplace_back();
  s.sessionNumber = 1;
  s.trackCount = 1;
  s.length = 1000;
  TrackInfo& t = s.trackList.emplace_back();
  t.trackNumber = 1;
  t.sectorMode = MODE_1;
  t.length = 1000;
  t.endLba = 1000;
  return d;
}

// A good file around `entries`: header, metadata block, the bytes, footer.
std::vector<uint8_t> AroundEntries(const uint8_t* entries, size_t n) {
  ScanInfoHeader h;
  h.sectorsPerBlock = 1;
  std::memcpy(h.productText, kScanInfoProductText, sizeof kScanInfoProductText);
  std::memcpy(h.noticeText, kScanInfoNoticeText, sizeof kScanInfoNoticeText);
  h.diskType = DISK_DATA;
  std::vector<uint8_t> file(kScanInfoHeaderSize);
  EncodeScanInfoHeader(h, file.data());
  const std::vector<uint8_t> block = EncodeImageMetadata(SmallDrive(), MetadataLayout::ScanInfo);
  file.insert(file.end(), block.begin(), block.end());
  file.insert(file.end(), entries, entries + n);
  DiscImageFooter footer;
  footer.fileKind = FILE_KIND_SCAN_INFO;
  footer.metadataLength = static_cast<uint32_t>(block.size());
  uint8_t tail[kDiscImageFooterSize];
  EncodeDiscImageFooter(footer, tail);
  file.insert(file.end(), tail, tail + sizeof tail);
  return file;
}

// The drive of the loaded records is found again, holding a blank image.
void FindTheLoadedDrive(ScanSession& session) {
  static const std::string blank = [] {
    const int fd = ::memfd_create("blank", 0);
    std::vector<uint8_t> zeros(64 * 2048, 0);
    if (fd >= 0 && ::write(fd, zeros.data(), zeros.size()) < 0) return std::string();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  SourceDriveAccess access;
  access.enumerate = [&session](DriveList& list) {
    if (const DriveInfo* d = session.SelectedDrive()) {
      list.drives.push_back(*d);
      list.drives.back().sessionList.clear();
    }
  };
  access.open = [](const DriveList&, const DriveInfo&) -> std::shared_ptr<MmcDevice> {
    return EmulatedDrive::FromImageFile(blank);
  };
  SetSourceDriveAccess(access);
}

void Load(const std::vector<uint8_t>& file) {
  const int fd = ::memfd_create("scan-info", 0);
  if (fd < 0) return;
  if (::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size())) {
    ScanSession session;
    FindTheLoadedDrive(session);
    session.m_strResumePath = "/proc/self/fd/" + std::to_string(fd);
    session.m_nScanKind = SCAN_RESUME;
    ScanThreadProc(session, NullSink(), NullPrompter());
    ReleaseScan(session);
  }
  ::close(fd);
}

}  // namespace

// The profile values a load writes go to a scratch configuration folder, not the user's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/fuzz-scan-info-XXXXXX";
  if (::mkdtemp(dir)) ::setenv("XDG_CONFIG_HOME", dir, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* in = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 3) {
    case 0: {
      uint8_t raw[kScanInfoHeaderSize] = {};
      std::memcpy(raw, in, n < sizeof raw ? n : sizeof raw);
      ScanInfoHeader h;
      DecodeScanInfoHeader(raw, h);
      uint8_t again[kScanInfoHeaderSize];
      EncodeScanInfoHeader(h, again);
      (void)HasScanInfoTexts(raw);
      (void)IsVolumeListHeader(raw);
      break;
    }
    case 1:
      Load(AroundEntries(in, n));
      break;
    case 2:
      Load(std::vector<uint8_t>(in, in + n));
      break;
  }
  return 0;
}
