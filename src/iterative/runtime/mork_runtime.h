// The iterative library's runtime: memory, the log file and its levels, timing, the
// library's failure and its always-on check macro.
//
// Memory. _mork_malloc, _mork_calloc and _mork_realloc never return null and never end the
// process: a refused request (or a byte count that overflows) writes its message and a short
// backtrace to the log and raises vdx::mork::Failure with status 7 (a memory failure).
// Blocks go back with _mork_free (std::free).
//
// Log. Messages go to "./vandrix-ml.out" in the working directory, opened for every single
// message (append, no symlink followed) and closed again, so the file is complete at any
// moment; when it cannot be opened the message goes to standard error. The level
// _mork_debug_level (initial 1) filters them: 0 writes nothing, 1 writes error, warning
// and statistics messages, 2 and more also iteration and debug messages. The caller's
// format and arguments are formatted first and then written after the prefix as plain text.
//
// Failures. Nothing in the library ends the host's process: a violated precondition
// (VANDRIX_MORK_CHECK), a refused allocation or an unavailable operation raises Failure, and
// every exported entry of the iterative library catches it (run_guarded) and returns -2 for
// memory, -1 otherwise. Its process-wide records are guarded by one recursive lock
// (iterative_path_mutex).
//
// Threads. The products with A and the vector kernels run their parallel regions on
// mork_threads() threads: the count a live ThreadCount of the calling thread set (the path sets
// the count its call settled, iparm(3)), else the OpenMP default. Their sums are formed over
// blocks of a fixed size, so that a result is the same bit for bit on every count.
#pragma once

#include <sys/time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "core/lean_types.h"

// The library-wide verbosity of the log (exported).
extern "C" __attribute__((visibility("default"))) std::int32_t _mork_debug_level;

namespace vdx::mork {

// The log file, in the working directory.
inline constexpr char kLogFile[] = "./vandrix-ml.out";

// The thread count of the library's parallel regions on the calling thread (at least 1).
int mork_threads() noexcept;

// Sets the calling thread's count for its lifetime (a count below 1: the OpenMP default), and
// puts back the one before.
class ThreadCount {
 public:
  explicit ThreadCount(int nproc) noexcept;
  ~ThreadCount();
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  int previous_;
};

// What went wrong, and so which error an exported entry returns.
enum class FailureKind {
  precondition,     // a violated condition of an operation (-1)
  memory,           // a refused or overflowing allocation (-2)
  not_implemented,  // an operation the library does not provide (-1)
};

// Process exit status that the failure replaces.
inline constexpr int kStatusPrecondition = 1;
inline constexpr int kStatusMemory = 7;
inline constexpr int kStatusNotImplemented = 7;

// The library's one failure: carries its status and kind; what() is the logged text (cut
// to 511 characters). It allocates nothing, so a memory failure is always reported as one.
class Failure : public std::exception {
 public:
  Failure(FailureKind kind, int status, const char* what) noexcept : kind_(kind), status_(status) {
    std::snprintf(what_, sizeof what_, "%s", what ? what : "");
  }
  const char* what() const noexcept override { return what_; }
  FailureKind kind() const noexcept { return kind_; }
  int status() const noexcept { return status_; }
  // The public error code of an exported entry: -2 for memory, -1 otherwise.
  int error_code() const noexcept { return kind_ == FailureKind::memory ? -2 : -1; }

 private:
  FailureKind kind_;
  int status_;
  char what_[512];
};

// Logs "routine: check "condition" failed (file:line)" as an error and raises Failure
// (precondition). Used through VANDRIX_MORK_CHECK.
[[noreturn]] void check_failed(const char* condition, const char* routine, const char* file, int line);

// The lock of the iterative library's process-wide records (the iterative path's records
// and the statics of the saddle-point entries); defined here so that every level below the
// path can take it. The driver's bridge holds it from filling morkPars to reading the results.
std::recursive_mutex& iterative_path_mutex() noexcept;

// Runs body() and turns every failure into an error code: 0 when body returns normally,
// Failure::error_code() for the library's failure, -2 for std::bad_alloc, -1 for any other
// exception. For the exported entries of the iterative library.
template <class Body>
int run_guarded(Body&& body) noexcept {
  try {
    body();
    return 0;
  } catch (const Failure& f) {
    return f.error_code();
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (...) {
    return -1;
  }
}

// A failure that a guarded operation of the library turned into its error value (a null, a
// 0) leaves a note on its thread, so that the code receiving the value raises the same kind
// again: a refused allocation answered as a null stays a memory failure (-2) instead of
// becoming a failed check. A memory note stays until forgotten; the receiver forgets before
// the call it judges.
void note_caught_failure(FailureKind kind) noexcept;
bool memory_failure_caught() noexcept;
void forget_caught_failure() noexcept;

}  // namespace vdx::mork

// Always on, in release builds too: a false condition is logged with its text and raises
// vdx::mork::Failure.
#define VANDRIX_MORK_CHECK(cond)                                                   \
  do {                                                                            \
    if (!(cond)) ::vdx::mork::check_failed(#cond, __func__, __FILE__, __LINE__);  \
  } while (0)

// ---------------------------------------------------------------------------------------
// Memory. count x size bytes; a request for 0 bytes gives a valid block.
void* _mork_malloc(std::size_t count, std::size_t size);
void* _mork_calloc(std::size_t count, std::size_t size);
// On failure the block stays valid and owned by the caller.
void* _mork_realloc(void* block, std::size_t count, std::size_t size);
void _mork_free(void* block) noexcept;  // null is ignored

namespace vdx::mork {

// An owning array of the library's allocator.
template <class T>
class MorkArray {
 public:
  MorkArray() = default;
  explicit MorkArray(std::int64_t count)
      : data_(static_cast<T*>(_mork_malloc(static_cast<std::size_t>(std::max<std::int64_t>(count, 1)), sizeof(T)))),
        count_(count) {}
  MorkArray(MorkArray&& o) noexcept : data_(o.data_), count_(o.count_) {
    o.data_ = nullptr;
    o.count_ = 0;
  }
  MorkArray& operator=(MorkArray&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(count_, o.count_);
    return *this;
  }
  MorkArray(const MorkArray&) = delete;
  MorkArray& operator=(const MorkArray&) = delete;
  ~MorkArray() { _mork_free(data_); }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T& operator[](std::int64_t i) noexcept { return data_[i]; }
  const T& operator[](std::int64_t i) const noexcept { return data_[i]; }
  std::int64_t size() const noexcept { return count_; }
  std::size_t bytes() const noexcept { return sizeof(T) * static_cast<std::size_t>(count_); }

 private:
  T* data_ = nullptr;
  std::int64_t count_ = 0;
};

}  // namespace vdx::mork

// ---------------------------------------------------------------------------------------
// Log.
void mork_debug_set_level(std::int32_t level) noexcept;
std::int32_t mork_debug_get_level() noexcept;

// "[VANDRIX/ML]>> ERROR: " + text + "\n", at level 1 and more.
void _mork_print_error_msg(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// "[VANDRIX/ML]>> WARNING: " + text + "\n", at level 1 and more.
void _mork_print_warn_msg(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// "[VANDRIX/ML]>> " + text + "\n", at level 1 and more.
void _mork_print_stat_msg(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// "[VANDRIX/ML]>> " + text + "\n", at level 2 and more.
void _mork_print_iter_msg(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
// The text as formatted (no prefix, no newline), at level 2 and more.
void _mork_print_debug_msg(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Starts a new, empty "./vandrix-ml.out". A name that is not a regular file (a symlink, a
// directory) is left alone; when the file cannot be created a line goes to standard output.
void mork_log_init() noexcept;

// The calling thread's backtrace (at most 16 frames) to the log.
void print_trace() noexcept;

// Reports "Function not implemented." and raises Failure (not_implemented, status 7).
[[noreturn]] void mork_not_implemented();

// ---------------------------------------------------------------------------------------
// Timing: wall-clock seconds since start_timing.
void start_timing(timeval* t) noexcept;
double get_time_span(const timeval* t) noexcept;

// ---------------------------------------------------------------------------------------
// The runtime of the shared typed records (bitvec, perm, ...) for the iterative library:
// the _mork_ allocators, messages through the log writers, strict checks that log the
// condition and raise Failure.
const vdx::core::TypesRuntime& mork_types_runtime() noexcept;
