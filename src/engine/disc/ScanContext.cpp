#include "disc/ScanContext.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "AppState.h"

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

void ReleaseScanContext(ScanContext& context) {
  context.imageFile.Close();
  AppState& app = GetAppState();
  if (app.m_strRawImagePath.size() > 1) {
    ::unlink(app.m_strRawImagePath.c_str());
    app.m_strRawImagePath.clear();
  }
}
