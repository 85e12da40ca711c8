// The text files of the out-of-core LDL^T factor: written once by the factorization, read
// back by the separators (coupling files) and by every solve (factor and D files).
//
// Every value is one line: "%24.16e\n" for a real value; a complex value "%24.16e %24.16e\n"
// in the factor and D files and "%24.16e %24.16e \n" (a blank before the line end) in the
// coupling files. 17 significant digits read every double back unchanged.
//
// Safety. A file is created in the working directory with O_CREAT | O_TRUNC | O_NOFOLLOW |
// O_CLOEXEC and mode 0600 (a symlink planted at the name is refused, its target untouched; a
// FIFO, device, socket or directory at the name is refused without blocking, when the file
// is written and when it is read back);
// the writer records the file's line count, byte size and a checksum of its bytes
// (factor::OutOfCoreFile) under its absolute path, and every reader checks all three before a
// value is used, so that a missing, short, altered or foreign file is an error, never a wrong
// value. A process-wide table remembers which factorization last wrote each path: a factor
// removes only the files that are still its own.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>

#include "factor/numeric_factor.h"

namespace vdx::domain {

// Internal codes of the out-of-core files (public -10).
inline constexpr int kOocFileCreate = -1001;    // a file cannot be created (or is a symlink)
inline constexpr int kOocFileWrite = -1002;     // a write failed
inline constexpr int kOocFileOpen = -1003;      // a file to read back cannot be opened
inline constexpr int kOocFileMismatch = -1004;  // size, lines or checksum differ from the record
inline constexpr int kOocFileUnknown = -1005;   // no record of the file in the factor
inline constexpr int kOocFileParse = -1006;     // a line that is no value

// Whether an internal code is one of the file codes above.
constexpr bool out_of_core_file_code(int code) noexcept { return code <= kOocFileCreate && code >= kOocFileParse; }

// The name of the file of the last file failure of this thread ("" when none).
const std::string& last_file_failure() noexcept;
void note_file_failure(const std::string& path);

// A fresh number for the files of one factorization.
std::uint64_t new_owner() noexcept;

// The absolute path of a name in the working directory (the name itself when the working
// directory is unknown).
std::string in_working_directory(const std::string& name);

// The path under which `files` recorded the file `name` (the working directory of the
// factorization that wrote it), or `name` in the current working directory when there is no
// such record.
std::string recorded_path(const factor::OutOfCoreFiles& files, const std::string& name);

// Line formats.
enum class LineFormat {
  plain,    // "%24.16e\n" or "%24.16e %24.16e\n"
  coupling  // complex: "%24.16e %24.16e \n"
};

// Writes `values` to `path` (created as above) and records it in `files` under `owner`
// (a record of the same path is replaced). Returns 0 or a file code.
template <class T>
int write_values(const std::string& path, std::span<const T> values, LineFormat format, factor::OutOfCoreFiles& files);

// Reads the file recorded under `path` into `values` (exactly its line count, which must be
// values.size()) after checking it against the record. Returns 0 or a file code.
template <class T>
int read_values(const std::string& path, std::span<T> values, const factor::OutOfCoreFiles& files);

// Removes every file of the record that is still the record's own, and clears the record.
void remove_files(factor::OutOfCoreFiles& files) noexcept;

// What the files of the process have cost, for the benchmark and the tests.
struct FileCounters {
  std::int64_t bytes_written = 0;
  std::int64_t bytes_read = 0;
  double write_seconds = 0.0;
  double read_seconds = 0.0;
  std::int64_t largest_value_buffer = 0;  // entries of the largest value buffer allocated
};
FileCounters file_counters() noexcept;
void reset_file_counters() noexcept;
// How often `name` (the file name, no directory) was read since the last reset.
int read_count(const std::string& name);
// A value buffer of `entries` entries was allocated.
void note_value_buffer(std::int64_t entries) noexcept;

namespace testing {
// Called with the path of every file once it is written and recorded (nullptr: none), so that
// a test can damage a file between the writer and its reader.
void set_after_write_hook(void (*hook)(const std::string& path)) noexcept;
}  // namespace testing

}  // namespace vdx::domain
