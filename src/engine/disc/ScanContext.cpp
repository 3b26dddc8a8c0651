#include "disc/ScanContext.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/AppState.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "platform/MmcDevice.h"

namespace {
constexpr int kStrSourceMediaNotFound = 424;
}  // namespace

ScanImageFile::Handle::~Handle() {
  if (fd >= 0) ::close(fd);
}

ScanImageFile::ScanImageFile() : m_state(std::make_unique<State>()) {}
ScanImageFile::~ScanImageFile() = default;
ScanImageFile::ScanImageFile(ScanImageFile&&) noexcept = default;
ScanImageFile& ScanImageFile::operator=(ScanImageFile&&) noexcept = default;

std::shared_ptr<const ScanImageFile::Handle> ScanImageFile::Get(const std::string& path) {
  if (!m_state) m_state = std::make_unique<State>();
  std::lock_guard<std::mutex> lock(m_state->lock);
  if (m_state->handle && m_state->path == path) return m_state->handle;
  m_state->handle.reset();
  m_state->path.clear();
  if (path.empty()) return nullptr;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  m_state->handle = std::make_shared<const Handle>(fd);
  m_state->path = path;
  return m_state->handle;
}

void ScanImageFile::Close() {
  if (!m_state) return;
  std::lock_guard<std::mutex> lock(m_state->lock);
  m_state->handle.reset();
  m_state->path.clear();
}

void InitScanContext(ScanContext& context) {
  context = ScanContext{};
}

void SetScanSource(ScanContext& context, uint8_t imageSource) {
  context.Sink().SetProgressPosition(0);
  AppState& app = GetAppState();
  const DriveInfo* drive = app.m_pDriveList ? app.m_pDriveList->selectedDrive : nullptr;
  context.imagePath = drive ? GetTextUtf8(drive->imagePath) : std::string();
  context.imageFile.Close();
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

void ReleaseScanContext(ScanContext& context) {
  AppState& app = GetAppState();
  if (std::shared_ptr<MmcDevice> source = std::move(app.m_hSource)) {
    for (int i = 0; i < 3; ++i) AllowMediumRemoval(*source);
  }
  context.currentSessionNode = nullptr;
  context.sessionNodes.clear();
  context.lostVolume = nullptr;
  context.stateEntries.clear();
  context.visitedSectors.Clear();
  context.imageFile.Close();
  if (app.m_strRawImagePath.size() > 1) {
    ::unlink(app.m_strRawImagePath.c_str());
    app.m_strRawImagePath.clear();
  }
}

void SetSourceDriveAccess(SourceDriveAccess access) {
  DriveAccess() = access.enumerate && access.open ? std::move(access) : DefaultDriveAccess();
}
const SourceDriveAccess& GetSourceDriveAccess() { return DriveAccess(); }

int ReopenSourceDrive(const uint8_t* header, size_t headerSize, ScanContext& context) {
  if (!header || headerSize < kScanInfoHeaderMinSize) return 0;
  context.driveIndex = header[1];
  context.sectorsPerBlock = header[3];
  std::u16string path;
  for (size_t i = 0; i < 260; ++i) {
    const char16_t unit = static_cast<char16_t>(header[350 + 2 * i] | (header[351 + 2 * i] << 8));
    if (unit == 0) break;
    path.push_back(unit);
  }
  context.imagePath = Utf16ToUtf8(path);
  context.imageFile.Close();
  context.entryCount = 0;
  context.folderCount = 0;
  context.fileCount = 0;
  context.totalBytes = 0;

  const uint8_t diskType = header[945];
  if (diskType >= 6 && diskType <= 10) return 1;

  AppState& app = GetAppState();
  const DriveInfo* loaded = app.m_pDriveList ? app.m_pDriveList->selectedDrive : nullptr;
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
    break;
  }
  ClearDriveList(found);
  if (!device) {
    context.Prompter().Ask(LoadString(kStrSourceMediaNotFound), PROMPT_OK, PROMPT_ERROR);
    return 0;
  }
  app.m_hSource = std::move(device);
  return 1;
}
