/*
 * Stores arrays of real or complex doubles as text, one value per line, and accepts them back only
 * when they match what was recorded at writing. write_values formats into a buffer, hashes and
 * flushes it in chunks, then puts line count, byte size and checksum into the caller's
 * OutOfCoreFiles; read_values needs that record and recomputes the three from the bytes it reads.
 * Process-wide tables behind one mutex hold the last owner of a path, the cost counters and the
 * read counts. files.owner must be set before writing, since remove_files goes by it.
 */
#include "domain/out_of_core_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>
#include <vector>

#include "core/private_files.h"

namespace vdx::domain {

namespace {

constexpr std::size_t kChunk = 1 << 16;

// Guards writers(), counters() and reads() together. It is not recursive, so a function that holds
// it must not call another one here that locks it.
std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
// Path -> the owner that last wrote it.
std::map<std::string, std::uint64_t>& writers() {
  static std::map<std::string, std::uint64_t> w;
  return w;
}
FileCounters& counters() {
  static FileCounters c;
  return c;
}
std::map<std::string, int>& reads() {
  static std::map<std::string, int> r;
  return r;
}

// Per thread, so that a failure in one thread does not replace the name another is about to
// report. A later success leaves it as it is.
thread_local std::string failure_name;
std::atomic<void (*)(const std::string&)> after_write_hook{nullptr};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 64-bit FNV-1a. Passing h back in continues the sum, so writer and reader get the same result
// even when they cut the file into different pieces.
std::uint64_t fnv1a(std::uint64_t h, const char* p, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(p[i]);
    h *= 1099511628211ULL;
  }
  return h;
}
constexpr std::uint64_t kFnvStart = 14695981039346656037ULL;

std::string base_name(const std::string& path) {
  const auto k = path.rfind('/');
  return k == std::string::npos ? path : path.substr(k + 1);
}

const factor::OutOfCoreFile* find_record(const factor::OutOfCoreFiles& files, const std::string& path) {
  for (const auto& f : files.files)
    if (f.path == path) return &f;
  return nullptr;
}

int fail(int code, const std::string& path) {
  note_file_failure(path);
  return code;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // write may take fewer bytes than asked, so p and n move on by what was taken and the loop
    // asks again; a call interrupted before it wrote anything is repeated.
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// "%24.16e" of one double at out (room for at least 32 characters): the shortest correctly
// rounded form of 17 significant digits by to_chars, right-aligned in 24 columns, the same
// characters printf writes, several times faster. Returns the characters written.
int format_e(char* out, double v) {
  char digits[40];
  // Precision 16 gives 17 digits in all. 1.0 becomes 1.0000000000000000e+00, 22 characters, so two
  // blanks go in front; a negative value with a three-digit exponent fills the 24 columns exactly.
  const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::scientific, 16);
  if (r.ec != std::errc()) return -1;
  const int len = static_cast<int>(r.ptr - digits);
  const int pad = len < 24 ? 24 - len : 0;
  std::memset(out, ' ', static_cast<std::size_t>(pad));
  std::memcpy(out + pad, digits, static_cast<std::size_t>(len));
  return pad + len;
}

template <class T>
int format_value(char* out, std::size_t room, const T& v, LineFormat format) {
  // The longest line is 51 characters: two fields of 24, the blank between them, the coupling
  // blank and the line end. One check here covers the writes below.
  if (room < 80) return -1;
  char* p = out;
  if constexpr (std::is_same_v<T, double>) {
    (void)format;
    const int k = format_e(p, v);
    if (k < 0) return -1;
    p += k;
  } else {
    int k = format_e(p, v.real());
    if (k < 0) return -1;
    p += k;
    *p++ = ' ';
    k = format_e(p, v.imag());
    if (k < 0) return -1;
    p += k;
    if (format == LineFormat::coupling) *p++ = ' ';
  }
  *p++ = '\n';
  return static_cast<int>(p - out);
}

// One line [begin, end) (no line end) into a value; false when it is none.
const char* skip_blanks(const char* p, const char* end) {
  while (p < end && *p == ' ') ++p;
  return p;
}
template <class T>
bool parse_line(const char* begin, const char* end, T& v) {
  const char* p = skip_blanks(begin, end);
  double re = 0.0;
  // from_chars does not skip leading blanks itself, and unlike strtod it ignores the locale.
  auto r = std::from_chars(p, end, re);
  if (r.ec != std::errc() || r.ptr == p) return false;
  p = r.ptr;
  if constexpr (std::is_same_v<T, double>) {
    v = re;
  } else {
    p = skip_blanks(p, end);
    double im = 0.0;
    r = std::from_chars(p, end, im);
    if (r.ec != std::errc() || r.ptr == p) return false;
    p = r.ptr;
    v = T(re, im);
  }
  // Trailing blanks are allowed, which covers the extra one of the coupling format, so one parser
  // serves both formats; other text after the number makes the line invalid.
  return skip_blanks(p, end) == end;
}

}  // namespace

const std::string& last_file_failure() noexcept { return failure_name; }
void note_file_failure(const std::string& path) {
  try {
    failure_name = path;
  } catch (...) {
  }
}

std::uint64_t new_owner() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

std::string in_working_directory(const std::string& name) {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) break;
    // Only a buffer that is too small is worth another try. It doubles from 4096 bytes, and once 2
    // MiB has failed too, the bare name is returned, as for other errors.
    if (errno != ERANGE || buf.size() > (1u << 20)) return name;
    buf.resize(buf.size() * 2);
  }
  std::string dir(buf.data());
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + name;
}

std::string recorded_path(const factor::OutOfCoreFiles& files, const std::string& name) {
  // Compares names without their directory and takes the first match, which keeps a file reachable
  // after the process has changed its working directory.
  for (const auto& f : files.files)
    if (base_name(f.path) == name) return f.path;
  return in_working_directory(name);
}

template <class T>
int write_values(const std::string& path, std::span<const T> values, LineFormat format,
                 factor::OutOfCoreFiles& files) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = core::create_regular_file(path.c_str(), 0600);
  if (fd < 0) return fail(kOocFileCreate, path);
  {
    // The name is ours from the moment it was truncated.
    std::lock_guard<std::mutex> lock(table_mutex());
    writers()[path] = files.owner;
  }
  // A record of the name is made before the first byte, so that a failure still removes it.
  factor::OutOfCoreFile* rec = nullptr;
  for (auto& f : files.files)
    if (f.path == path) rec = &f;
  if (!rec) {
    files.files.push_back(factor::OutOfCoreFile{path, 0, 0, 0});
    rec = &files.files.back();
  }
  // Zero until the file is complete: after a failed write the record has 0 lines, so read_values
  // refuses it for a non-empty span.
  rec->lines = rec->bytes = 0;
  rec->checksum = 0;
  // A flush follows as soon as used reaches kChunk, so before a value is formatted used is at most
  // 65535 and at least 257 bytes remain, more than the 80 format_value asks for.
  std::vector<char> buf(kChunk + 256);
  std::size_t used = 0;
  std::uint64_t h = kFnvStart;
  std::int64_t bytes = 0;
  bool ok = true;
  for (const T& v : values) {
    const int k = format_value(buf.data() + used, buf.size() - used, v, format);
    if (k <= 0 || static_cast<std::size_t>(k) >= buf.size() - used) {
      ok = false;
      break;
    }
    used += static_cast<std::size_t>(k);
    if (used >= kChunk) {
      h = fnv1a(h, buf.data(), used);
      if (!write_all(fd, buf.data(), used)) {
        ok = false;
        break;
      }
      bytes += static_cast<std::int64_t>(used);
      used = 0;
    }
  }
  if (ok && used > 0) {
    h = fnv1a(h, buf.data(), used);
    ok = write_all(fd, buf.data(), used);
    bytes += static_cast<std::int64_t>(used);
  }
  // close can report a write error that was delayed, so its result counts as part of the writing.
  if (::close(fd) != 0) ok = false;
  if (!ok) return fail(kOocFileWrite, path);
  rec->lines = static_cast<std::int64_t>(values.size());
  rec->bytes = bytes;
  rec->checksum = h;
  {
    std::lock_guard<std::mutex> lock(table_mutex());
    counters().bytes_written += bytes;
    counters().write_seconds += seconds_since(t0);
  }
  // Called with the mutex released, so that the hook can use the counter functions without a
  // deadlock.
  if (auto hook = after_write_hook.load()) hook(path);
  return 0;
}

template <class T>
int read_values(const std::string& path, std::span<T> values, const factor::OutOfCoreFiles& files) {
  const auto t0 = std::chrono::steady_clock::now();
  const factor::OutOfCoreFile* rec = find_record(files, path);
  if (!rec) return fail(kOocFileUnknown, path);
  // From here on values has one slot per recorded line; together with the test of lines in the
  // loop this keeps the index into values in range.
  if (rec->lines != static_cast<std::int64_t>(values.size())) return fail(kOocFileMismatch, path);
  // A FIFO or device planted at the name is refused here, before any read could block.
  const int fd = core::open_regular_file(path.c_str());
  if (fd < 0) return fail(kOocFileOpen, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::int64_t>(st.st_size) != rec->bytes) {
    ::close(fd);
    return fail(kOocFileMismatch, path);
  }
  std::vector<char> buf(kChunk);
  std::string line;
  std::uint64_t h = kFnvStart;
  std::int64_t bytes = 0, lines = 0;
  int code = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      code = kOocFileOpen;
      break;
    }
    if (r == 0) break;
    h = fnv1a(h, buf.data(), static_cast<std::size_t>(r));
    bytes += r;
    if (bytes > rec->bytes) {
      code = kOocFileMismatch;
      break;
    }
    const char* p = buf.data();
    const char* end = p + r;
    while (p < end && code == 0) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!nl) {
        // No line end in the rest of the chunk, so the piece waits for the next read. With real
        // values of 25 bytes a line, a full chunk of 65536 holds 2621 lines and 11 bytes of the
        // next.
        line.append(p, end);
        break;
      }
      if (lines >= rec->lines) {
        code = kOocFileMismatch;
        break;
      }
      T& v = values[static_cast<std::size_t>(lines)];
      if (line.empty()) {
        if (!parse_line(p, nl, v)) code = kOocFileParse;
      } else {
        // A line that began in the previous chunk.
        line.append(p, nl);
        if (!parse_line(line.data(), line.data() + line.size(), v)) code = kOocFileParse;
        line.clear();
      }
      p = nl + 1;
      ++lines;
    }
    if (code != 0) break;
  }
  ::close(fd);
  // A non-empty line here is text after the last line end. The checksum can be judged only now,
  // when values is already filled, which is why a failure has to wipe it.
  if (code == 0 && (bytes != rec->bytes || lines != rec->lines || !line.empty() || h != rec->checksum))
    code = kOocFileMismatch;
  if (code != 0) {
    // The values read so far are not to be used.
    std::fill(values.begin(), values.end(), T{});
    return fail(code, path);
  }
  std::lock_guard<std::mutex> lock(table_mutex());
  counters().bytes_read += bytes;
  counters().read_seconds += seconds_since(t0);
  reads()[base_name(path)] += 1;
  return 0;
}

void remove_files(factor::OutOfCoreFiles& files) noexcept {
  try {
    std::lock_guard<std::mutex> lock(table_mutex());
    for (const auto& f : files.files) {
      auto it = writers().find(f.path);
      // A path since rewritten by another factorization carries that one's number and is skipped,
      // though its record is still cleared below.
      if (it == writers().end() || it->second != files.owner) continue;
      ::unlink(f.path.c_str());
      writers().erase(it);
    }
  } catch (...) {
  }
  files.files.clear();
}

FileCounters file_counters() noexcept {
  std::lock_guard<std::mutex> lock(table_mutex());
  return counters();
}

void reset_file_counters() noexcept {
  std::lock_guard<std::mutex> lock(table_mutex());
  // writers() is left alone: it says who owns files that may still be on disk, and resetting
  // statistics must not change that.
  counters() = FileCounters{};
  reads().clear();
}

int read_count(const std::string& name) {
  std::lock_guard<std::mutex> lock(table_mutex());
  const auto it = reads().find(name);
  return it == reads().end() ? 0 : it->second;
}

void note_value_buffer(std::int64_t entries) noexcept {
  std::lock_guard<std::mutex> lock(table_mutex());
  counters().largest_value_buffer = std::max(counters().largest_value_buffer, entries);
}

void testing::set_after_write_hook(void (*hook)(const std::string& path)) noexcept { after_write_hook.store(hook); }

template int write_values<double>(const std::string&, std::span<const double>, LineFormat, factor::OutOfCoreFiles&);
template int write_values<std::complex<double>>(const std::string&, std::span<const std::complex<double>>, LineFormat,
                                                factor::OutOfCoreFiles&);
template int read_values<double>(const std::string&, std::span<double>, const factor::OutOfCoreFiles&);
template int read_values<std::complex<double>>(const std::string&, std::span<std::complex<double>>,
                                               const factor::OutOfCoreFiles&);

}  // namespace vdx::domain
