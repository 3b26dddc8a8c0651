#include "base/FileIo.h"

#include <unistd.h>

#include <cerrno>

namespace {

// One loop for the four calls: `step` moves bytes from `done` on and returns what the system
// call returned. A write that moves nothing fails with EIO (it would loop for ever).
template <typename Step>
IoResult Loop(size_t size, bool writing, Step step) {
  IoResult r;
  r.wanted = size;
  while (r.done < size) {
    const ssize_t n = step(r.done);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = errno ? errno : EIO;
      break;
    }
    if (n == 0) {
      if (writing) r.error = EIO;
      break;
    }
    r.done += static_cast<size_t>(n);
  }
  return r;
}

}  // namespace

IoResult ReadFullAt(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* p = static_cast<unsigned char*>(buffer);
  return Loop(size, false, [&](size_t done) {
    return ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
  });
}

IoResult WriteFullAt(int fd, const void* buffer, size_t size, uint64_t offset) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  return Loop(size, true, [&](size_t done) {
    return ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
  });
}

IoResult ReadFull(int fd, void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  return Loop(size, false, [&](size_t done) { return ::read(fd, p + done, size - done); });
}

IoResult WriteFull(int fd, const void* buffer, size_t size) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  return Loop(size, true, [&](size_t done) { return ::write(fd, p + done, size - done); });
}

int UniqueFd::Close() {
  const int fd = m_fd;
  m_fd = -1;
  return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}
