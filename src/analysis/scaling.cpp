// Scaling factors from log-scalings, moduli of complex values, connected sets and the copy
// of the subdomain list (see scaling.h).
#include "analysis/scaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/vector_kernels.h"

namespace {

using vdx::analysis::kScalingBound;

// A factor in [1/B, B]; NaN becomes 1.
double clamp_factor(double x) noexcept {
  constexpr double lower = 1.0 / kScalingBound;
  if (std::isnan(x)) return 1.0;
  if (x >= kScalingBound) return kScalingBound;
  if (x <= lower) return lower;
  return x;
}

// The factors of one index from its column and row log-scalings.
//   unsymmetric kinds: (exp(v), exp(u));   symmetric kinds: (sqrt(exp(v) exp(u)), exp(u)).
// The product of two exponentials can overflow or give inf * 0 when exp(u) and exp(v) do
// separately; exp((u + v) / 2) is the same factor without the intermediate.
void factor_pair(double log_col, double log_row, bool symmetric, double& first, double& second) noexcept {
  second = std::exp(log_row);
  const double e1 = std::exp(log_col);
  if (!symmetric) {
    first = e1;
    return;
  }
  first = std::sqrt(e1 * second);
  if (!std::isfinite(first) || first == 0.0) first = std::exp(0.5 * log_col + 0.5 * log_row);
}

void fill_factors(int mode, int n, const int* matched, const double* logs, double* sf, bool symmetric,
                  int nschur) noexcept {
  const std::int64_t nn = n;  // 2n may pass 2^31
  const std::int64_t limit = nn - nschur;
  std::int64_t p = 0;
  // Indices of the leading block, in increasing order: position p <= i, so when logs and sf
  // are one array every log is read before its place is overwritten.
  for (std::int64_t i = 0; i < nn; ++i) {
    if (matched[i] > limit) continue;
    double first = 1.0, second = 1.0;
    if (mode != vdx::analysis::kScalingMatchOnly) factor_pair(logs[i], logs[nn + i], symmetric, first, second);
    sf[p] = first;
    sf[nn + p] = second;
    ++p;
  }
  for (std::int64_t i = 0; i < nn; ++i) {
    if (matched[i] <= limit) continue;
    sf[p] = 1.0;
    sf[nn + p] = 1.0;
    ++p;
  }
  for (std::int64_t q = 0; q < 2 * nn; ++q) sf[q] = clamp_factor(sf[q]);
}

}  // namespace

namespace vdx::analysis {

void copy_matching_scaling(int mode, int n, const int* match, const double* logs, int* matching_perm,
                           double* scaling_factors, bool symmetric, int nschur) noexcept {
  if (n <= 0) return;
  if (mode == vdx::analysis::kScalingNoMatching) {
    for (int i = 0; i < n; ++i) matching_perm[i] = i + 1;
    for (std::int64_t q = 0; q < 2 * static_cast<std::int64_t>(n); ++q) scaling_factors[q] = 1.0;
    return;
  }
  if (match != matching_perm) std::memmove(matching_perm, match, static_cast<std::size_t>(n) * sizeof(int));
  fill_factors(mode, n, matching_perm, logs, scaling_factors, symmetric, nschur);
}

void copy_scaling_factors(int mode, int n, const int* matching_perm, const double* logs, double* scaling_factors,
                          bool symmetric, int nschur) noexcept {
  if (n <= 0) return;
  if (mode == vdx::analysis::kScalingNoMatching) {
    for (std::int64_t q = 0; q < 2 * static_cast<std::int64_t>(n); ++q) scaling_factors[q] = 1.0;
    return;
  }
  fill_factors(mode, n, matching_perm, logs, scaling_factors, symmetric, nschur);
}

}  // namespace vdx::analysis

namespace {
// The named routines take the caller's code: one that names no kind has the unsymmetric scaling.
bool symmetric_scaling_code(int mtype) noexcept {
  const auto kind = vdx::core::MatrixKind::decode(mtype);
  return kind && vdx::analysis::symmetric_scaling_kind(*kind);
}
}  // namespace

void rr33adcopy_(int mode, int n, const int* match, const double* logs, int* matching_perm, double* scaling_factors,
                 int mtype, int nschur) noexcept {
  vdx::analysis::copy_matching_scaling(mode, n, match, logs, matching_perm, scaling_factors,
                                       symmetric_scaling_code(mtype), nschur);
}

void rr33adcopy2_(int mode, int n, const int* matching_perm, const double* logs, double* scaling_factors, int mtype,
                  int nschur) noexcept {
  vdx::analysis::copy_scaling_factors(mode, n, matching_perm, logs, scaling_factors, symmetric_scaling_code(mtype),
                                      nschur);
}

void convert2abs_(std::int64_t n, const double* z, double* r) noexcept {
  // r_k is written after z_k (at 2k and 2k + 1) has been read, and k <= 2k.
  for (std::int64_t k = 0; k < n; ++k) r[k] = std::hypot(z[2 * k], z[2 * k + 1]);
}

void connected_sets_fc_(int n, const int* ia, const int* ja, int* mark, int* order, int& nsets, int* sizes,
                        int* starts, int& largest, int& largest_size, int& largest_end, int& maxdeg,
                        int& incomplete) noexcept {
  const int capacity = nsets;
  maxdeg = 0;
  largest = 0;
  largest_size = 0;
  largest_end = 1;
  incomplete = 0;
  nsets = 0;
  if (n <= 0) return;
  for (int i = 0; i < n; ++i) {
    maxdeg = std::max(maxdeg, ia[i + 1] - ia[i]);
    mark[i] = 0;
  }
  long skipped = 0;
  int placed = 0;    // nodes in order
  int head = 0;      // next position of order to visit
  int next_free = 0; // smallest node that may still have mark 0 (0-based)
  int k = 1;
  order[placed++] = 1;
  for (;;) {
    const int set_first = head;
    // Breadth-first search of set k: the set's first node (mark 0) or a queued node (mark -1)
    // gets mark k, and its unmarked neighbours are queued.
    while (head < placed) {
      const int node = order[head++];
      mark[node - 1] = k;
      for (int e = ia[node - 1]; e < ia[node]; ++e) {
        const int c = ja[e - 1];
        if (c < 1 || c > n) {
          ++skipped;
          continue;
        }
        if (mark[c - 1] == 0) {
          mark[c - 1] = -1;
          order[placed++] = c;
        }
      }
    }
    const int size = placed - set_first;
    if (k <= capacity) {
      starts[k - 1] = order[set_first];
      sizes[k - 1] = size;
    }
    if (size > largest_size) {
      largest = k;
      largest_size = size;
      largest_end = placed + 1;
    }
    while (next_free < n && mark[next_free] != 0) ++next_free;
    if (next_free >= n) break;
    order[placed++] = next_free + 1;
    ++k;
  }
  nsets = k;
  if (placed != n || skipped != 0) incomplete = -placed;
}

void ddist_init_vandrix_(int n, int ndomains, int nproc, std::int32_t* iwork, const std::int32_t* ddist) noexcept {
  const std::int64_t count = 2 * static_cast<std::int64_t>(ndomains) + 2;
  pi4movxy_(count, ddist, iwork + ddist_workspace_offset(n), nproc);
}
