// Memory, log, timing and failures of the iterative library (see mork_runtime.h).
#include "iterative/runtime/mork_runtime.h"

#include <execinfo.h>
#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/allocation_hook.h"

extern "C" {
__attribute__((visibility("default"))) std::int32_t _mork_debug_level = 1;
}

namespace {

constexpr char kPrefix[] = "[VANDRIX/ML]>> ";
constexpr char kErrorPrefix[] = "[VANDRIX/ML]>> ERROR: ";
constexpr char kWarnPrefix[] = "[VANDRIX/ML]>> WARNING: ";

// Writes all of the pieces to fd, resuming after partial writes and interruptions.
void write_all(int fd, iovec* parts, int count) noexcept {
  while (count > 0) {
    const ssize_t done = ::writev(fd, parts, count);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::size_t left = static_cast<std::size_t>(done);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
}

// One message: prefix, text, newline (each may be empty), appended to the log file, or to
// standard error when the file cannot be opened. The file is opened and closed per message.
void emit(const char* prefix, const char* text, std::size_t length, bool newline) noexcept {
  iovec parts[3];
  parts[0].iov_base = const_cast<char*>(prefix);
  parts[0].iov_len = std::strlen(prefix);
  parts[1].iov_base = const_cast<char*>(text);
  parts[1].iov_len = length;
  parts[2].iov_base = const_cast<char*>("\n");
  parts[2].iov_len = newline ? 1 : 0;
  int fd = -1;
  do {
    fd = ::open(vdx::mork::kLogFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    write_all(STDERR_FILENO, parts, 3);
    return;
  }
  write_all(fd, parts, 3);
  ::close(fd);
}

// Formats the caller's format and arguments (into a stack buffer, or a heap buffer for long
// texts) and emits the result as plain text. When the long buffer cannot be had, the text is
// cut to the stack buffer.
void emit_formatted(const char* prefix, bool newline, const char* format, std::va_list args) noexcept {
  char small[1024];
  std::va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(small, sizeof small, format, args);
  if (needed < 0) {
    va_end(again);
    return;
  }
  const std::size_t length = static_cast<std::size_t>(needed);
  if (length < sizeof small) {
    va_end(again);
    emit(prefix, small, length, newline);
    return;
  }
  char* big = static_cast<char*>(std::malloc(length + 1));
  if (!big) {
    va_end(again);
    emit(prefix, small, sizeof small - 1, newline);
    return;
  }
  std::vsnprintf(big, length + 1, format, again);
  va_end(again);
  emit(prefix, big, length, newline);
  std::free(big);
}

// The allocation-failure report and the failure it raises.
[[noreturn]] void allocation_failed(const char* message) {
  _mork_print_stat_msg("%s", message);
  print_trace();
  throw vdx::mork::Failure(vdx::mork::FailureKind::memory, vdx::mork::kStatusMemory, message);
}

bool byte_count(std::size_t count, std::size_t size, std::size_t& bytes) noexcept {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return false;
  bytes = count * size;
  // Beyond PTRDIFF_MAX no object can exist; such a request is refused here.
  return bytes <= static_cast<std::size_t>(PTRDIFF_MAX);
}

// The typed records' runtime.
void* types_allocate(std::size_t bytes) { return _mork_malloc(bytes, 1); }
void* types_allocate_zeroed(std::size_t count, std::size_t size) { return _mork_calloc(count, size); }
void* types_reallocate(void* p, std::size_t bytes) { return _mork_realloc(p, bytes, 1); }
void types_release(void* p) noexcept { _mork_free(p); }
void types_message(vdx::core::MessageKind kind, const char* text) {
  if (kind == vdx::core::MessageKind::error)
    _mork_print_error_msg("%s", text);
  else
    _mork_print_stat_msg("%s", text);
}
void types_check_failed(const char* condition, const char* routine) {
  vdx::mork::check_failed(condition, routine, nullptr, 0);
}

constexpr vdx::core::TypesRuntime kMorkRuntime{types_allocate, types_allocate_zeroed, types_reallocate,
                                               types_release,  types_message,         types_check_failed,
                                               true};

}  // namespace

namespace vdx::mork {

namespace {
thread_local int t_threads = 0;  // 0: the OpenMP default
}  // namespace

int mork_threads() noexcept { return t_threads > 0 ? t_threads : std::max(1, omp_get_max_threads()); }

ThreadCount::ThreadCount(int nproc) noexcept : previous_(t_threads) { t_threads = nproc > 0 ? nproc : 0; }
ThreadCount::~ThreadCount() { t_threads = previous_; }

std::recursive_mutex& iterative_path_mutex() noexcept {
  static std::recursive_mutex m;
  return m;
}

void check_failed(const char* condition, const char* routine, const char* file, int line) {
  char text[512];
  if (file)
    std::snprintf(text, sizeof text, "%s: check \"%s\" failed (%s:%d)", routine ? routine : "?",
                  condition ? condition : "?", file, line);
  else
    std::snprintf(text, sizeof text, "%s: check \"%s\" failed", routine ? routine : "?", condition ? condition : "?");
  _mork_print_error_msg("%s", text);
  throw Failure(FailureKind::precondition, kStatusPrecondition, text);
}

namespace {
thread_local bool memory_caught = false;
}  // namespace

void note_caught_failure(FailureKind kind) noexcept {
  if (kind == FailureKind::memory) memory_caught = true;
}
bool memory_failure_caught() noexcept { return memory_caught; }
void forget_caught_failure() noexcept { memory_caught = false; }

}  // namespace vdx::mork

// ---------------------------------------------------------------------------------------
// Memory.
void* _mork_malloc(std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (byte_count(count, size, bytes) && !vdx::core::allocation_refused()) {
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  }
  allocation_failed("ERROR during memory allocation!");
}

void* _mork_calloc(std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (byte_count(count, size, bytes) && !vdx::core::allocation_refused()) {
    if (void* p = bytes == 0 ? std::calloc(1, 1) : std::calloc(count, size)) return p;
  }
  allocation_failed("ERROR during cleared memory allocation!");
}

void* _mork_realloc(void* block, std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (byte_count(count, size, bytes) && !vdx::core::allocation_refused()) {
    if (void* p = std::realloc(block, bytes == 0 ? 1 : bytes)) return p;
  }
  allocation_failed("ERROR during memory RE-allocation!");
}

void _mork_free(void* block) noexcept { std::free(block); }

// ---------------------------------------------------------------------------------------
// Log.
void mork_debug_set_level(std::int32_t level) noexcept { _mork_debug_level = level; }
std::int32_t mork_debug_get_level() noexcept { return _mork_debug_level; }

#define VANDRIX_MORK_WRITER(name, min_level, prefix, newline) \
  void name(const char* format, ...) noexcept {               \
    if (_mork_debug_level < (min_level)) return;              \
    std::va_list args;                                        \
    va_start(args, format);                                   \
    emit_formatted(prefix, newline, format, args);            \
    va_end(args);                                             \
  }

VANDRIX_MORK_WRITER(_mork_print_error_msg, 1, kErrorPrefix, true)
VANDRIX_MORK_WRITER(_mork_print_warn_msg, 1, kWarnPrefix, true)
VANDRIX_MORK_WRITER(_mork_print_stat_msg, 1, kPrefix, true)
VANDRIX_MORK_WRITER(_mork_print_iter_msg, 2, kPrefix, true)
VANDRIX_MORK_WRITER(_mork_print_debug_msg, 2, "", false)

#undef VANDRIX_MORK_WRITER

void mork_log_init() noexcept {
  struct stat st;
  if (::lstat(vdx::mork::kLogFile, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(vdx::mork::kLogFile);
  // Another process starting its log in the same working directory may create the file
  // between the removal and the creation, or remove the one it found: a regular file at the
  // name is then what this call asked for (the processes' messages append to it alike), and a
  // name gone again is created anew. Removing the other's file once more would drop its
  // first lines.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int fd = ::open(vdx::mork::kLogFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) break;
    if (::lstat(vdx::mork::kLogFile, &st) == 0) {
      if (S_ISREG(st.st_mode)) return;
      break;
    }
    if (errno != ENOENT) break;
  }
  std::fputs("Error while opening file ./vandrix-ml.out", stdout);
  std::fflush(stdout);
}

void print_trace() noexcept {
  void* frames[16];
  const int count = ::backtrace(frames, 16);
  _mork_print_stat_msg("Obtained %d stack frames.", count);
  char** names = ::backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    if (names)
      _mork_print_stat_msg("%s", names[i]);
    else
      _mork_print_stat_msg("%p", frames[i]);
  }
  std::free(names);
}

void mork_not_implemented() {
  _mork_print_error_msg("%s", "Function not implemented.");
  throw vdx::mork::Failure(vdx::mork::FailureKind::not_implemented, vdx::mork::kStatusNotImplemented,
                           "Function not implemented.");
}

// ---------------------------------------------------------------------------------------
// Timing.
void start_timing(timeval* t) noexcept { ::gettimeofday(t, nullptr); }

double get_time_span(const timeval* t) noexcept {
  timeval now;
  ::gettimeofday(&now, nullptr);
  const double seconds = static_cast<double>(now.tv_sec - t->tv_sec);
  const double micro = static_cast<double>(now.tv_usec - t->tv_usec);
  return seconds + micro / 1e6;
}

const vdx::core::TypesRuntime& mork_types_runtime() noexcept { return kMorkRuntime; }
