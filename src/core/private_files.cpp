#include "core/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vdx::core {

namespace {

// The descriptor when it refers to a regular file, with O_NONBLOCK cleared; else -1.
int keep_if_regular(int fd) noexcept {
  if (fd < 0) return -1;
  struct stat st {};
  int failure = 0;
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (!S_ISREG(st.st_mode)) {
    failure = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) failure = errno;
  }
  if (failure == 0) return fd;
  ::close(fd);
  errno = failure;
  return -1;
}

}  // namespace

int open_regular_file(const char* path) noexcept {
  return keep_if_regular(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

int create_regular_file(const char* path, mode_t mode) noexcept {
  // O_TRUNC has no effect on a FIFO or a device; a directory cannot be opened for writing.
  return keep_if_regular(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
}

}  // namespace vdx::core
