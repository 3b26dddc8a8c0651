/*
 * Sets up and tears down the state of one scan. MakeScanContext builds a context, gives it to the
 * session and lets SetScanSource put a sector source over an image or the open drive; ReleaseScan
 * undoes this. ReopenSourceDrive works on a context that already exists and restores its source
 * from a scan-information header. It finds drives through one access record shared by the whole
 * process. The session's m_hSource must be set before a drive source is made, since the source
 * receives it at construction.
 */
#include "disc/ScanContext.h"

#include <unistd.h>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "platform/MmcDevice.h"

void InitScanContext(ScanContext& context) { context = ScanContext{}; }

ScanContext& MakeScanContext(ScanSession& session, ScanSink* sink, ScanPrompter* prompter, bool imageSource) {
  auto context = std::make_unique<ScanContext>();
  InitScanContext(*context);
  context->session = &session;
  context->sink = sink;
  context->prompter = prompter;
  context->store = &session.store;
  // Ownership passes to the session here and the local pointer becomes empty, so the code below
  // reaches the context through the session.
  session.m_pScanContext = std::move(context);
  SetScanSource(session, *session.m_pScanContext, imageSource ? 1 : 0);
  return *session.m_pScanContext;
}

void SetScanSource(ScanSession& session, ScanContext& context, uint8_t imageSource) {
  context.Sink().SetProgressPosition(0);
  context.session = &session;
  const DriveInfo* drive = session.SelectedDrive();
  if (imageSource) {
    auto image = std::make_unique<ImageSectorSource>(drive ? GetTextUtf8(drive->imagePath) : std::string(), drive);
    // The scan kind is read once, here, so the session must already hold it when the source is
    // made.
    image->SetRawScan(session.m_nScanKind == SCAN_RAW);
    session.source = std::move(image);
  } else {
    session.source = std::make_unique<DriveSectorSource>(session.m_hSource, drive);
  }
  context.imageSource = imageSource;
}

namespace {

// PREVENT ALLOW MEDIUM REMOVAL (SPC-4 / MMC-6 6.12) with Prevent 0: the drive may eject again.
void AllowMediumRemoval(MmcDevice& device) {
  Cdb cdb(0x1E, 6);
  device.Execute(cdb, nullptr, 0);
}

// The drives as enumeration finds them, each opened read-only by its device.
SourceDriveAccess DefaultDriveAccess() {
  SourceDriveAccess access;
  access.enumerate = [](DriveList& list) { EnumerateOpticalDrives(list); };
  access.open = [](const DriveList&, const DriveInfo& drive) { return OpenDriveDevice(drive); };
  return access;
}

SourceDriveAccess& DriveAccess() {
  static SourceDriveAccess access = DefaultDriveAccess();
  return access;
}

}  // namespace

void ReleaseScanContext(ScanSession& session) {
  // Moving the pointer out leaves m_hSource null. The local reference ends with this block, and
  // the drive closes once no other holder is left.
  if (std::shared_ptr<MmcDevice> device = std::move(session.m_hSource)) {
    for (int i = 0; i < 3; ++i) AllowMediumRemoval(*device);
  }
  if (ScanContext* context = session.m_pScanContext.get()) {
    // Cleared together with the nodes, because the pointer would otherwise refer to an element
    // that no longer exists.
    context->currentSessionNode = nullptr;
    context->sessionNodes.clear();
    context->lostVolume = nullptr;
    context->stateEntries.clear();
    context->visitedSectors.Clear();
  }
  session.source.reset();  // closes the image file
  if (session.m_strRawImagePath.size() > 1) {
    ::unlink(session.m_strRawImagePath.c_str());
    session.m_strRawImagePath.clear();
  }
}

void ReleaseScan(ScanSession& session) {
  if (session.m_pScanContext) {
    // Must run before the reset, since it finds the context through m_pScanContext.
    ReleaseScanContext(session);
    session.m_pScanContext.reset();
  }
  session.m_pUdfReader.reset();
  session.m_pHfsReader.reset();
}

void SetSourceDriveAccess(SourceDriveAccess access) {
  DriveAccess() = access.enumerate && access.open ? std::move(access) : DefaultDriveAccess();
}
const SourceDriveAccess& GetSourceDriveAccess() { return DriveAccess(); }

int ReopenSourceDrive(const uint8_t* header, size_t headerSize, ScanSession& session) {
  ScanContext* context = session.m_pScanContext.get();
  if (!header || headerSize < kScanInfoHeaderMinSize || !context) return 0;
  context->driveIndex = header[1];
  context->sectorsPerBlock = header[3];
  std::u16string path;
  for (size_t i = 0; i < 260; ++i) {
    // The low byte comes first: bytes 41 00 (hex) give 0x0041, the letter A. The last unit ends at
    // byte 869, inside the minimum header size checked above, so the loop needs no bounds check of
    // its own.
    const char16_t unit = static_cast<char16_t>(header[350 + 2 * i] | (header[351 + 2 * i] << 8));
    if (unit == 0) break;
    path.push_back(unit);
  }
  const std::string imagePath = Utf16ToUtf8(path);
  session.source.reset();
  // With an empty path the source stays null until a drive has been opened at the end.
  if (!imagePath.empty()) session.source = std::make_unique<ImageSectorSource>(imagePath, session.SelectedDrive());
  context->entryCount = 0;
  context->folderCount = 0;
  context->fileCount = 0;
  context->totalBytes = 0;

  const uint8_t diskType = header[945];
  if (diskType >= 6 && diskType <= 10) return 1;

  const DriveInfo* loaded = session.SelectedDrive();
  if (!loaded) return 0;
  const SourceDriveAccess& access = DriveAccess();
  DriveList found;
  InitDriveList(found);
  if (access.enumerate) access.enumerate(found);
  std::shared_ptr<MmcDevice> device;
  for (const DriveInfo& drive : found.drives) {
    if (drive.sessionCount != loaded->sessionCount || drive.trackCount != loaded->trackCount ||
        drive.sizeBytes != loaded->sizeBytes || drive.sizeSectors != loaded->sizeSectors)
      continue;
    // The drive that holds the medium now, whatever letter the file recorded.
    if (access.open) device = access.open(found, drive);
    // Only the first match is tried. If it does not open, the search still stops and the prompt
    // below appears.
    break;
  }
  // `loaded` belongs to the session's own list, not to this temporary one, so it can still be used
  // below.
  ClearDriveList(found);
  if (!device) {
    context->Prompter().Ask(LoadString(IDS_SOURCE_MEDIA_NOT_FOUND), PROMPT_OK, PROMPT_ERROR);
    return 0;
  }
  session.m_hSource = std::move(device);
  // A source made from the image path above is kept; the drive becomes the source only when there
  // was no such path.
  if (!session.source) session.source = std::make_unique<DriveSectorSource>(session.m_hSource, loaded);
  return 1;
}
