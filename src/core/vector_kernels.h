// Threaded vector kernels of the solver core: clears, copies, sums and scaled sums, dot
// products and squared norms of long vectors (permutations, symbolic arrays, factor,
// right-hand-side and solution vectors).
//
// Threads. Every threaded kernel takes the thread count of the call as its last argument
// (`nproc`: the count the driver settled for this call, never the runtime default) and opens
// at most one parallel region with `num_threads(t)`, where
//   t = min(nproc, n / grain)   (at least 1),
// so that each thread gets at least `grain` elements (about 64 KiB; a shorter vector is not
// worth a team). When the caller is already inside an active parallel region the kernel runs
// on the calling thread alone and never opens a nested team. nproc < 1 counts as 1.
//
// Split. Elements 0..n-1 go to the T threads of the team in contiguous blocks: with
// q = n div T and r = n mod T, thread t takes q + 1 elements from t(q + 1) when t < r, else q
// elements from r + t q; a thread with no elements does nothing. T is the size of the team
// the runtime actually formed, so the split stays complete if it grants fewer threads.
//
// Results. Clears, copies and element-wise updates give the same values for every thread
// count. Reductions sum each block in index order and then add the block sums in thread
// order after the region, so a result depends on n and the team size only, never on timing;
// it equals the sequential sum within rounding.
//
// Counts are 64-bit; a count of 0 or less does nothing and the reductions return 0. In
// every copy the second argument is the source and the third the destination. Vectors may be
// the same array where the operation allows it (x == y), but must not overlap partially.
#pragma once

#include <omp.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/scalar_traits.h"

namespace vdx::core {

using Count = std::int64_t;

// Half-open range [begin, end) of element indices.
struct Block {
  Count begin = 0;
  Count end = 0;
};

// Block of thread t (0-based) in the static contiguous split of n elements over nthreads.
constexpr Block static_split(Count n, int nthreads, int t) noexcept {
  if (n <= 0 || nthreads < 1 || t < 0 || t >= nthreads) return {};
  const Count q = n / nthreads;
  const Count r = n % nthreads;
  if (t < r) {
    const Count begin = t * (q + 1);
    return {begin, begin + q + 1};
  }
  const Count begin = r + t * q;
  return {begin, begin + q};
}

// Elements below which one more thread costs more than it saves: about 64 KiB of data.
template <class T>
inline constexpr Count grain_of = std::max<Count>(1, Count{65536} / Count{sizeof(T)});

// Team size for n elements on at most nproc threads with at least `grain` elements each;
// 1 inside an active parallel region.
inline int team_size(Count n, int nproc, Count grain) noexcept {
  if (n <= 0 || nproc <= 1 || omp_in_parallel()) return 1;
  const Count by_size = grain < 1 ? n : n / grain;
  return static_cast<int>(std::clamp<Count>(by_size, 1, nproc));
}

// Runs body(begin, end) once for every non-empty block of the static split of [0, n) over
// team_size(n, nproc, grain) threads. The body must not throw.
template <class Body>
void for_each_block(Count n, int nproc, Count grain, Body&& body) noexcept {
  if (n <= 0) return;
  const int t = team_size(n, nproc, grain);
  if (t == 1) {
    body(Count{0}, n);
    return;
  }
#pragma omp parallel num_threads(t)
  {
    const Block b = static_split(n, omp_get_num_threads(), omp_get_thread_num());
    if (b.begin < b.end) body(b.begin, b.end);
  }
}

// Largest team a reduction uses (its block sums live on the caller's stack).
inline constexpr int max_reduction_team = 256;

// Sum over the blocks of the static split of partial(begin, end) -> R: each thread sums its
// own block, and the block sums are added in thread order after the region (deterministic
// for a given team size). Returns R{} for n <= 0. `partial` must not throw.
template <class R, class Partial>
R sum_blocks(Count n, int nproc, Count grain, Partial&& partial) noexcept {
  if (n <= 0) return R{};
  const int t = std::min(team_size(n, nproc, grain), max_reduction_team);
  if (t == 1) return partial(Count{0}, n);
  R sums[max_reduction_team];
  int formed = t;
#pragma omp parallel num_threads(t)
  {
    const int nt = omp_get_num_threads();
    const int id = omp_get_thread_num();
    if (id == 0) formed = nt;
    const Block b = static_split(n, nt, id);
    sums[id] = b.begin < b.end ? partial(b.begin, b.end) : R{};
  }
  R total{};
  for (int i = 0; i < formed; ++i) total += sums[i];
  return total;
}

// Sum over the fixed blocks [k block, min((k + 1) block, n)) of [0, n) of partial(begin, end)
// -> R, the block sums added in block order (total := add(total, sum), from the first block's
// sum): the result depends on n and the block size only, the same bit for bit on every team;
// n <= block is partial(0, n) itself. Up to nproc threads form the sums of max_reduction_team
// blocks at a time (they live on the caller's stack), one block each at least, and never a
// nested team. Returns R{} for n <= 0. `partial` and `add` must not throw.
template <class R, class Partial, class Add>
R sum_fixed_blocks(Count n, int nproc, Count block, Partial&& partial, Add&& add) noexcept {
  if (n <= 0) return R{};
  if (block < 1 || n <= block) return partial(Count{0}, n);
  const Count blocks = (n - 1) / block + 1;
  R sums[max_reduction_team];
  R total{};
  for (Count first = 0; first < blocks; first += max_reduction_team) {
    const int count = static_cast<int>(std::min<Count>(max_reduction_team, blocks - first));
    const int t = nproc <= 1 || omp_in_parallel() ? 1 : std::min(nproc, count);
    const auto form = [&](int j) {
      const Count b = (first + j) * block;
      sums[j] = partial(b, std::min(b + block, n));
    };
    if (t == 1) {
      for (int j = 0; j < count; ++j) form(j);
    } else {
#pragma omp parallel for num_threads(t) schedule(static)
      for (int j = 0; j < count; ++j) form(j);
    }
    for (int j = 0; j < count; ++j) total = first == 0 && j == 0 ? sums[0] : add(total, sums[j]);
  }
  return total;
}

// x_i := 0
template <class T>
void vector_clear(Count n, T* x, int nproc) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  for_each_block(n, nproc, grain_of<T>, [=](Count b, Count e) { std::fill(x + b, x + e, T{}); });
}

// y_i := x_i
template <class T>
void vector_copy(Count n, const T* x, T* y, int nproc) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  if (x == y) return;
  for_each_block(n, nproc, grain_of<T>,
                 [=](Count b, Count e) { std::memcpy(y + b, x + b, static_cast<std::size_t>(e - b) * sizeof(T)); });
}

// y_i := x_i on the calling thread (one block copy), for callers inside a parallel region
// and for short vectors.
template <class T>
void vector_copy_serial(Count n, const T* x, T* y) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  if (n <= 0 || x == y) return;
  std::memcpy(y, x, static_cast<std::size_t>(n) * sizeof(T));
}

// y_i := y_i + x_i
template <class T>
void vector_add(Count n, const T* x, T* y, int nproc) noexcept {
  for_each_block(n, nproc, grain_of<T>, [=](Count b, Count e) {
    for (Count i = b; i < e; ++i) y[i] += x[i];
  });
}

// y_i := y_i - x_i
template <class T>
void vector_subtract(Count n, const T* x, T* y, int nproc) noexcept {
  for_each_block(n, nproc, grain_of<T>, [=](Count b, Count e) {
    for (Count i = b; i < e; ++i) y[i] -= x[i];
  });
}

// z_i := x_i + y_i
template <class T>
void vector_sum(Count n, const T* x, const T* y, T* z, int nproc) noexcept {
  for_each_block(n, nproc, grain_of<T>, [=](Count b, Count e) {
    for (Count i = b; i < e; ++i) z[i] = x[i] + y[i];
  });
}

// y_i := y_i + a x_i
template <class T>
void vector_axpy(Count n, T a, const T* x, T* y, int nproc) noexcept {
  for_each_block(n, nproc, grain_of<T>, [=](Count b, Count e) {
    for (Count i = b; i < e; ++i) y[i] += scalar_traits<T>::mul(a, x[i]);
  });
}

// x_i := a x_i + y_i
template <class T>
void vector_scale_add(Count n, T a, T* x, const T* y, int nproc) noexcept {
  for_each_block(n, nproc, grain_of<T>, [=](Count b, Count e) {
    for (Count i = b; i < e; ++i) x[i] = scalar_traits<T>::mul(a, x[i]) + y[i];
  });
}

// sum of x_i y_i, unconjugated for complex values (the bilinear form of complex symmetric
// systems, not the inner product).
template <class T>
T vector_dot(Count n, const T* x, const T* y, int nproc) noexcept {
  return sum_blocks<T>(n, nproc, grain_of<T>, [=](Count b, Count e) {
    T s{};
    for (Count i = b; i < e; ++i) s += scalar_traits<T>::mul(x[i], y[i]);
    return s;
  });
}

// sum of |x_i|^2 (the square of the 2-norm; callers take the root).
template <class T>
real_type_t<T> vector_norm2_squared(Count n, const T* x, int nproc) noexcept {
  using R = real_type_t<T>;
  return sum_blocks<R>(n, nproc, grain_of<T>, [=](Count b, Count e) {
    R s{};
    for (Count i = b; i < e; ++i) s += scalar_traits<T>::abs2(x[i]);
    return s;
  });
}

}  // namespace vdx::core

// The solver core's named kernels: thin instantiations of the templates above. The count
// comes first, then the scalar where there is one, then the vectors, then the call's thread
// count. Complex vectors are std::complex<double> (pairs of doubles, real part first).
void pvclri_(std::int64_t n, std::int32_t* x, int nproc) noexcept;
void pvclrr_(std::int64_t n, double* x, int nproc) noexcept;
void pvclrr_32_(std::int64_t n, float* x, int nproc) noexcept;
void cclrr_(std::int64_t n, std::complex<double>* x, int nproc) noexcept;

void pvmovxy_(std::int64_t n, const double* x, double* y, int nproc) noexcept;
void pvmovxy_32_(std::int64_t n, const float* x, float* y, int nproc) noexcept;
void cmovxy_(std::int64_t n, const std::complex<double>* x, std::complex<double>* y, int nproc) noexcept;
void pimovxy_(std::int64_t n, const std::int64_t* x, std::int64_t* y, int nproc) noexcept;
void pi4movxy_(std::int64_t n, const std::int32_t* x, std::int32_t* y, int nproc) noexcept;
void pjmovxy_(std::int64_t n, const std::int64_t* x, std::int64_t* y, int nproc) noexcept;
void pj4movxy_(std::int64_t n, const std::int32_t* x, std::int32_t* y, int nproc) noexcept;
// One-thread block copies, for callers inside a parallel region or with short vectors.
void pimrvxy_(std::int64_t n, const std::int64_t* x, std::int64_t* y) noexcept;
void pi4mrvxy_(std::int64_t n, const std::int32_t* x, std::int32_t* y) noexcept;

void pvaxyry_(std::int64_t n, const double* x, double* y, int nproc) noexcept;                   // y := y + x
void pvsxyry_(std::int64_t n, const double* x, double* y, int nproc) noexcept;                   // y := y - x
void pvaxyrz_(std::int64_t n, const double* x, const double* y, double* z, int nproc) noexcept;  // z := x + y
void pvrmxay_(std::int64_t n, double a, const double* x, double* y, int nproc) noexcept;         // y := y + a x
void pvrxayx_(std::int64_t n, double a, double* x, const double* y, int nproc) noexcept;         // x := a x + y

double pdscap1_(std::int64_t n, const double* x, const double* y, int nproc) noexcept;  // sum x_i y_i
// sum x_i y_i, unconjugated
std::complex<double> zscap1_(std::int64_t n, const std::complex<double>* x, const std::complex<double>* y,
                             int nproc) noexcept;
double pvnorm2_(std::int64_t n, const double* x, int nproc) noexcept;               // sum x_i^2
double cnorm2_(std::int64_t n, const std::complex<double>* x, int nproc) noexcept;  // sum re^2 + im^2
