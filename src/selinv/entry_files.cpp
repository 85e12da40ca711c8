/*
 * Saves an array of doubles to a file in the working directory and later restores it, accepting
 * the file only if its size, length markers and checksum all match. Writing fills a SavedValues,
 * which reading needs together with the same count. The subrecord size is a process-wide atomic
 * setting that both directions use to work out the framing, so it must not change between a write
 * and its read.
 */
#include "selinv/entry_files.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <vector>

#include "core/private_files.h"

namespace vdx::selinv {
namespace {

constexpr std::uint64_t default_subrecord_bytes = 0x7ffffff8ULL;  // 2^31 - 8: whole doubles
std::atomic<std::uint64_t> subrecord_bytes_setting{default_subrecord_bytes};

// Rounds down to whole doubles: 20 becomes 16, and 5 becomes 0 and then 8. The result is never 0,
// which would divide by zero in file_bytes_for and keep the write loop from advancing.
std::uint64_t subrecord_bytes() noexcept {
  const std::uint64_t b = subrecord_bytes_setting.load() & ~std::uint64_t{7};
  return b == 0 ? 8 : b;
}

// Total bytes of the file for a given data size: every subrecord adds its two markers.
std::uint64_t file_bytes_for(std::uint64_t data) noexcept {
  const std::uint64_t per = subrecord_bytes();
  // Empty data still takes one record, hence 8 bytes. With 16-byte subrecords, 40 data bytes need
  // 3 records and a file of 64 bytes.
  const std::uint64_t records = data == 0 ? 1 : (data + per - 1) / per;
  return data + 8 * records;
}

// Shifting instead of copying memory gives the same bytes on any host: 16 is stored as 16, 0, 0,
// 0.
void little_endian(std::int32_t v, unsigned char out[4]) noexcept {
  const auto u = static_cast<std::uint32_t>(v);
  for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(u >> (8 * k));
}
std::int32_t from_little_endian(const unsigned char in[4]) noexcept {
  std::uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(in[k]) << (8 * k);
  return static_cast<std::int32_t>(u);
}

// write may accept fewer bytes than asked, so the loop continues from where it stopped. An
// interrupted call is repeated, and a return of 0 counts as failure so that the loop cannot spin.
bool write_all(int fd, const void* data, std::uint64_t bytes) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  while (bytes > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, 1u << 30));
    const ssize_t w = ::write(fd, p, chunk);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    bytes -= static_cast<std::uint64_t>(w);
  }
  return true;
}

// Counterpart of write_all; here a return of 0 is the end of the file, so a short file fails.
bool read_all(int fd, void* data, std::uint64_t bytes) noexcept {
  auto* p = static_cast<unsigned char*>(data);
  while (bytes > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, 1u << 30));
    const ssize_t r = ::read(fd, p, chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    bytes -= static_cast<std::uint64_t>(r);
  }
  return true;
}

std::string absolute_path(const char* name) {
  std::vector<char> buffer(4096);
  // Doubles the buffer while the directory name does not fit, up to 2 MiB. Any other error falls
  // back to the relative name.
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return name;
    buffer.resize(buffer.size() * 2);
  }
  std::string path(buffer.data());
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

}  // namespace

std::uint64_t values_checksum(const double* values, std::size_t count) noexcept {
  // Four independent multiply-xor lanes over the 64-bit words, folded at the end.
  constexpr std::uint64_t prime = 0x100000001b3ULL;
  // Each step is invertible, so changing a single word always changes its lane. The words left
  // over after the groups of four go to lane 0: with 6 values, the last two do.
  std::uint64_t h[4] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL, 0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL};
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4)
    for (int l = 0; l < 4; ++l) {
      std::uint64_t w;
      std::memcpy(&w, values + k + l, sizeof w);
      h[l] = (h[l] ^ w) * prime;
      h[l] ^= h[l] >> 29;
    }
  for (; k < count; ++k) {
    std::uint64_t w;
    std::memcpy(&w, values + k, sizeof w);
    h[0] = (h[0] ^ w) * prime;
    h[0] ^= h[0] >> 29;
  }
  // Starting from the count makes the length part of the checksum.
  std::uint64_t r = count;
  for (int l = 0; l < 4; ++l) r = (r ^ h[l]) * 0x9e3779b97f4a7c15ULL, r ^= r >> 31;
  return r;
}

int write_values(const char* name, const double* values, std::size_t count, SavedValues& saved) noexcept {
  try {
    saved.path = absolute_path(name);
  } catch (const std::exception&) {
    return file_cannot_create;
  }
  // A FIFO, device or directory planted at the name is refused without blocking.
  const int fd = core::create_regular_file(saved.path.c_str(), 0600);
  if (fd < 0) return file_cannot_create;
  // A file that existed keeps its mode through O_CREAT: set it.
  bool ok = ::fchmod(fd, 0600) == 0;
  const std::uint64_t data = static_cast<std::uint64_t>(count) * sizeof(double);
  const std::uint64_t per = subrecord_bytes();
  const auto* bytes = reinterpret_cast<const unsigned char*>(values);
  std::uint64_t done = 0;
  // The body runs at least once, so empty data still gets its pair of markers, as file_bytes_for
  // and read_values expect.
  do {
    const std::uint64_t len = std::min(per, data - done);
    unsigned char marker[4];
    little_endian(static_cast<std::int32_t>(len), marker);
    ok = ok && write_all(fd, marker, 4) && write_all(fd, bytes + done, len) && write_all(fd, marker, 4);
    done += len;
  } while (ok && done < data);
  // close comes first in the expression so that the descriptor is released even after a failed
  // write; its own error also counts.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(saved.path.c_str());
    return file_write_failed;
  }
  saved.file_bytes = file_bytes_for(data);
  saved.checksum = values_checksum(values, count);
  return 0;
}

int read_values(const SavedValues& saved, double* values, std::size_t count) noexcept {
  const int fd = core::open_regular_file(saved.path.c_str());
  if (fd < 0) return file_cannot_open;
  const std::uint64_t data = static_cast<std::uint64_t>(count) * sizeof(double);
  struct stat st {};
  // Checked before anything is read, so a file of the wrong size leaves values untouched. The last
  // comparison also catches a different count.
  bool ok = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == saved.file_bytes &&
            saved.file_bytes == file_bytes_for(data);
  const std::uint64_t per = subrecord_bytes();
  auto* bytes = reinterpret_cast<unsigned char*>(values);
  std::uint64_t done = 0;
  while (ok) {
    const std::uint64_t len = std::min(per, data - done);
    unsigned char lead[4], trail[4];
    ok = read_all(fd, lead, 4) && from_little_endian(lead) == static_cast<std::int32_t>(len) &&
         read_all(fd, bytes + done, len) && read_all(fd, trail, 4) &&
         from_little_endian(trail) == static_cast<std::int32_t>(len);
    done += len;
    if (done >= data) break;
  }
  ::close(fd);
  if (!ok) return file_read_failed;
  // By now values has been overwritten, so on a mismatch the caller must discard it.
  return values_checksum(values, count) == saved.checksum ? 0 : file_data_changed;
}

void remove_values_file(const std::string& path) noexcept {
  if (!path.empty()) ::unlink(path.c_str());
}

void testing::set_subrecord_bytes(std::uint64_t bytes) noexcept {
  // Larger sizes are capped because a length must fit the signed 32-bit marker.
  subrecord_bytes_setting.store(bytes == 0 ? default_subrecord_bytes : std::min(bytes, default_subrecord_bytes));
}

}  // namespace vdx::selinv
