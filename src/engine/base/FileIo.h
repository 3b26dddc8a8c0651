#pragma once
// Full POSIX reads and writes (64-bit offsets): each call goes on after a short transfer and
// retries on EINTR, and gives one result: the bytes asked, the bytes moved and, when it stopped
// on a failure, the errno of that failure. A read that reaches the end of the file stops with
// error 0 and fewer bytes than asked.
#include <cstddef>
#include <cstdint>

struct IoResult {
  size_t wanted = 0;
  size_t done = 0;
  int error = 0;  // errno of the failing call; 0 when none failed

  bool Complete() const { return done == wanted; }
  bool Failed() const { return error != 0; }
};

IoResult ReadFullAt(int fd, void* buffer, size_t size, uint64_t offset);   // pread
IoResult WriteFullAt(int fd, const void* buffer, size_t size, uint64_t offset);  // pwrite
IoResult ReadFull(int fd, void* buffer, size_t size);                      // read
IoResult WriteFull(int fd, const void* buffer, size_t size);               // write

// An open file descriptor owned by one scope: closed when the scope ends, or earlier by Close().
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : m_fd(fd) {}
  ~UniqueFd() { Close(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return m_fd; }
  // Closes it (once): 0, or the errno of a failed close.
  int Close();

 private:
  int m_fd;
};
