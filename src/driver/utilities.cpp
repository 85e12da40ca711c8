#include "driver/utilities.h"

#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/vector_kernels.h"

double timer_vandrix_() noexcept { return omp_get_wtime(); }

std::int64_t getj8_comi_(const std::int32_t* w) noexcept { return vdx::driver::load_int64_words(w); }

void setj8_comi_(std::int64_t v, std::int32_t* w) noexcept { vdx::driver::store_int64_words(v, w); }

namespace {

// True when the byte ranges [a, a + na) and [b, b + nb) share a byte.
bool overlap(const void* a, std::size_t na, const void* b, std::size_t nb) noexcept {
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  const std::less<const unsigned char*> before;
  return before(pa, pb + nb) && before(pb, pa + na);
}

// Copies m entries of `bytes` bytes each from src to dst: the threaded kernels when the
// ranges are apart, a plain move when they overlap (an in-place compaction).
void copy_entries(std::int64_t m, int bytes, const unsigned char* src, unsigned char* dst, int nproc) noexcept {
  if (m <= 0 || src == dst) return;
  const auto size = static_cast<std::size_t>(m) * static_cast<std::size_t>(bytes);
  if (overlap(src, size, dst, size)) {
    std::memmove(dst, src, size);
  } else if (bytes == 8) {
    pimovxy_(m, reinterpret_cast<const std::int64_t*>(src), reinterpret_cast<std::int64_t*>(dst), nproc);
  } else {
    pi4movxy_(m, reinterpret_cast<const std::int32_t*>(src), reinterpret_cast<std::int32_t*>(dst), nproc);
  }
}

}  // namespace

bool vmovup_fc_(int width, std::int64_t len, std::int64_t m, const void* src, void* dst, int nproc) noexcept {
  if ((width != 1 && width != 2) || m < 0 || m > len) return false;
  if (m == 0) return true;
  if (!src || !dst) return false;
  const int bytes = width == 1 ? 8 : 4;
  // Offsets of the second arrays, in units of 8 bytes.
  const std::int64_t src_second = (len + 1) / width;
  const std::int64_t dst_second = (m + 1) / width;
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  // The first array moves towards the start, the second too (dst_second <= src_second), so
  // copying the first before the second never overwrites what is still to be read.
  copy_entries(m, bytes, s, d, nproc);
  copy_entries(m, bytes, s + 8 * src_second, d + 8 * dst_second, nproc);
  return true;
}

int conv_atoi_(int len, const char* text, char* out) noexcept {
  int k = (text && len > 0) ? len : 0;
  // Characters of code 32 or less (blanks and control characters) end a padded field; the
  // codes are compared unsigned so that bytes above 127 are kept.
  while (k > 0 && static_cast<unsigned char>(text[k - 1]) <= 32) --k;
  if (!out) return k + 1;
  if (k > 0) std::memcpy(out, text, static_cast<std::size_t>(k));
  out[k] = '\0';
  return k + 1;
}

std::int64_t my_ftime_vandrix_(struct tms* buf, int& ticks) noexcept {
  if (ticks == 0) {
    const long per_second = sysconf(_SC_CLK_TCK);
    if (per_second > 0 && per_second <= 0x7fffffffL) ticks = static_cast<int>(per_second);
  }
  struct tms local;
  const clock_t r = times(buf ? buf : &local);
  if (r == static_cast<clock_t>(-1)) return -1;
  return static_cast<std::int64_t>(r);
}

int get_proc_vandrix_() noexcept {
  const char* value = std::getenv("OMP_NUM_THREADS");
  if (value) {
    // The first entry of the value: a decimal count, optionally followed by blanks or by the
    // further entries of a nested list ("4,2").
    errno = 0;
    char* end = nullptr;
    const long count = std::strtol(value, &end, 10);
    const bool parsed = end != value && errno == 0;
    while (parsed && (*end == ' ' || *end == '\t')) ++end;
    if (parsed && (*end == '\0' || *end == ',') && count >= 1 && count <= 0x7fffffffL) {
      const int p = static_cast<int>(count);
      std::printf("Using %d CPUS for the factorization \n ", p);
      std::fflush(stdout);
      return p;
    }
  }
  std::printf("Please set environment variable OMP_NUM_THREADS\n");
  std::fflush(stdout);
  return omp_get_max_threads();
}

void realvandrix_(const double& x, double& y) noexcept { y = x; }

void open_stat_(int& status) noexcept { status = 0; }

namespace vdx::driver {

double start_call_clock(double* real_block, bool first_after_setup) noexcept {
  const double now = timer_vandrix_();
  if (first_after_setup) {
    for (int k = real_clear_first; k <= real_clear_last; ++k) real_block[k] = 0.0;
  }
  real_block[real_boundary_time] = now;
  real_block[real_call_start] = now;
  real_block[real_between_stages] = 0.0;
  return now;
}

double open_stage(double* real_block, bool first_step_of_call) noexcept {
  const double now = timer_vandrix_();
  const double boundary = real_block[first_step_of_call ? real_call_start : real_boundary_time];
  real_block[real_between_stages] += now - boundary;
  return now;
}

double close_stage(double* real_block, StageClock stage, double t_start, bool accumulate) noexcept {
  const double now = timer_vandrix_();
  double& entry = real_block[static_cast<int>(stage)];
  entry = accumulate ? entry + (now - t_start) : now - t_start;
  real_block[real_boundary_time] = now;
  return now;
}

}  // namespace vdx::driver
