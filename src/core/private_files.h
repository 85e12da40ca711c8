// Opening the library's own files (the factor files written out of core, the kept factor of a
// selected inversion) so that nothing planted at their names can hurt or stop a call: a
// symbolic link is never followed, and a FIFO, device, socket or directory is refused at once
// instead of blocking the open or a read. Both return an open descriptor of a regular file
// (close-on-exec, blocking again) or -1 with errno set (ENXIO, ELOOP, EISDIR, ... or EINVAL
// for a file of another kind, which is closed again).
#pragma once

#include <sys/types.h>

namespace vdx::core {

// For reading an existing file.
int open_regular_file(const char* path) noexcept;

// For writing: created with `mode` when missing, truncated when it is a regular file. A file
// of another kind is left as it is (a FIFO without a reader is never opened for writing).
int create_regular_file(const char* path, mode_t mode) noexcept;

}  // namespace vdx::core
