#include "solve/gather_scatter.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "core/vector_kernels.h"
#include "core/work_teams.h"

namespace vdx::solve {

namespace {

using Size = std::int64_t;

// Vector elements each thread of a gather, scatter or copy is given at least: moving an
// element through the maps costs a few loads and a multiply, so a team pays for its start
// only on long vectors (and on a loaded machine it may wait for every member to get a core).
constexpr Size kElementsPerThread = Size{1} << 17;

// The team for `elements` elements on at most `limit` threads of the call's m.nproc.
int team_for(const VectorMaps& m, Size elements, int limit) noexcept {
  return core::team_for_work_units(std::min(m.nproc, limit), static_cast<std::int64_t>(elements), kElementsPerThread);
}

// Caller row and weight of internal row i (1-based), by the tables of the
// header.
struct Source {
  int k = 0;
  double w = 1.0;
};

bool uses_scaling(const VectorMaps& m) noexcept { return m.matching > 0; }
bool uses_matching_perm(const VectorMaps& m, bool gather) noexcept {
  return m.matching > 0 && m.kind.general_pattern() && (gather ? !m.transposed : m.transposed);
}

// Unchecked: valid once check_maps has passed.
Source source_of(const VectorMaps& m, int i, bool gather) noexcept {
  Source s;
  s.k = m.perm[static_cast<std::size_t>(i - 1)];
  if (!uses_scaling(m)) return s;
  if (uses_matching_perm(m, gather)) {
    s.k = m.matching_perm[static_cast<std::size_t>(s.k - 1)];
    s.w = m.scaling[static_cast<std::size_t>(m.n + s.k - 1)];
  } else {
    s.w = m.scaling[static_cast<std::size_t>(s.k - 1)];
  }
  return s;
}

// 1-based position of the caller's row k in a column of b.
int caller_position(const VectorMaps& m, int k) noexcept {
  return m.compact() ? k - m.compact_shift[static_cast<std::size_t>(k - 1)] : k;
}

// The layout sizes alone.
bool check_layout(const VectorMaps& m, int nrhs) noexcept {
  if (m.n < 0 || nrhs < 0) return false;
  if (m.compact() && (m.partial_rows < 1 || m.partial_rows > m.n)) return false;
  return true;
}

// Every index the mapping of this call produces lies inside its array.
bool check_maps(const VectorMaps& m, bool gather) noexcept {
  const int n = m.n, rows = m.rows();
  if (m.perm.size() < static_cast<std::size_t>(n)) return false;
  const bool matched = uses_matching_perm(m, gather);
  if (matched && m.matching_perm.size() < static_cast<std::size_t>(n)) return false;
  if (uses_scaling(m) && m.scaling.size() < 2 * static_cast<std::size_t>(n)) return false;
  if (m.compact() && m.compact_shift.size() < static_cast<std::size_t>(n)) return false;
  for (int i = n - rows + 1; i <= n; ++i) {
    int k = m.perm[static_cast<std::size_t>(i - 1)];
    if (k < 1 || k > n) return false;
    if (matched) {
      k = m.matching_perm[static_cast<std::size_t>(k - 1)];
      if (k < 1 || k > n) return false;
    }
    const int p = caller_position(m, k);
    if (p < 1 || p > rows) return false;
  }
  return true;
}

// Every internal row maps to a caller's row inside 1..n, and every marked one to a position
// of the caller's layout.
bool check_marked_maps(const VectorMaps& m, std::span<const char> marked, bool gather) noexcept {
  const int n = m.n, rows = m.rows();
  if (marked.size() < static_cast<std::size_t>(n) || m.perm.size() < static_cast<std::size_t>(n)) return false;
  const bool matched = uses_matching_perm(m, gather);
  if (matched && m.matching_perm.size() < static_cast<std::size_t>(n)) return false;
  if (uses_scaling(m) && m.scaling.size() < 2 * static_cast<std::size_t>(n)) return false;
  if (m.compact() && m.compact_shift.size() < static_cast<std::size_t>(n)) return false;
  for (int i = 1; i <= n; ++i) {
    int k = m.perm[static_cast<std::size_t>(i - 1)];
    if (k < 1 || k > n) return false;
    if (matched) {
      k = m.matching_perm[static_cast<std::size_t>(k - 1)];
      if (k < 1 || k > n) return false;
    }
    if (!marked[static_cast<std::size_t>(k - 1)]) continue;
    const int p = caller_position(m, k);
    if (p < 1 || p > rows) return false;
  }
  return true;
}

template <class T>
void copy_columns(const VectorMaps& m, int nrhs, const T* from, T* to) noexcept {
  // The rows split over the threads when the vectors are long enough to pay for a team.
  const core::Count count = static_cast<core::Count>(m.rows()) * nrhs;
  core::vector_copy(count, from, to, team_for(m, count, m.nproc));
}

}  // namespace

template <class T>
int gather(const VectorMaps& m, int nrhs, T* x, const T* b) noexcept {
  if (!check_layout(m, nrhs)) return kSolveInvalidLayout;
  const Size rows = m.rows();
  if (nrhs == 0 || rows == 0) return kSolveOk;
  if (x == nullptr || b == nullptr) return kSolveInvalidLayout;
  if (gather_copies(m.solve_phase_code)) {
    copy_columns(m, nrhs, b, x);
    return kSolveOk;
  }
  if (!check_maps(m, true)) return kSolveInvalidLayout;
  const int first = m.n - static_cast<int>(rows) + 1;  // first internal row held
  // x(i) = b(k) w, internal row i at position i - first + 1.
  auto column = [&](int c, Size r0, Size r1) {
    const T* bc = b + static_cast<Size>(c) * rows;
    T* xc = x + static_cast<Size>(c) * rows;
    for (Size r = r0; r < r1; ++r) {
      const Source s = source_of(m, first + static_cast<int>(r), true);
      xc[r] = bc[caller_position(m, s.k) - 1] * s.w;
    }
  };
  if (nrhs == 1) {
    // One column: the rows split over a team sized by the length (no team for short ones).
    core::for_each_block(rows, team_for(m, rows, m.nproc), core::grain_of<T>,
                         [&](Size r0, Size r1) { column(0, r0, r1); });
  } else {
    const int nt = team_for(m, rows * nrhs, nrhs);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
    for (int c = 0; c < nrhs; ++c) column(c, 0, rows);
  }
  return kSolveOk;
}

template <class T>
int scatter(const VectorMaps& m, int nrhs, T* x, T* b, T* buffer, int chunk) noexcept {
  if (!check_layout(m, nrhs)) return kSolveInvalidLayout;
  const Size rows = m.rows();
  if (nrhs == 0 || rows == 0) return kSolveOk;
  if (x == nullptr || (m.solution_target == 1 && b == nullptr)) return kSolveInvalidLayout;
  if (scatter_copies(m.solve_phase_code)) {
    if (m.solution_target == 1) copy_columns(m, nrhs, static_cast<const T*>(x), b);
    return kSolveOk;
  }
  if (!check_maps(m, false)) return kSolveInvalidLayout;
  if (m.solution_target != 1 && (buffer == nullptr || chunk < 1)) return kSolveInvalidLayout;
  const int first = m.n - static_cast<int>(rows) + 1;
  // The solution entry of internal row i goes to the caller's row k, times w.
  auto place = [&](const T* xc, T* to) {
    for (Size r = 0; r < rows; ++r) {
      const Source s = source_of(m, first + static_cast<int>(r), false);
      to[caller_position(m, s.k) - 1] = xc[r] * s.w;
    }
  };
  // One team member per column: a single column runs on the calling thread (its entries go
  // to positions the map chooses, which a row split could not give disjointly).
  const int nt = team_for(m, rows * nrhs, nrhs);
  const bool team = nt > 1;
  if (m.solution_target == 1) {
#pragma omp parallel for schedule(static) num_threads(nt) if (team)
    for (int c = 0; c < nrhs; ++c) place(x + static_cast<Size>(c) * rows, b + static_cast<Size>(c) * rows);
    return kSolveOk;
  }
  // Through the buffer, chunk columns at a time; the loop's end is the barrier
  // before the next chunk reuses the buffer.
  for (int c0 = 0; c0 < nrhs; c0 += chunk) {
    const int c1 = std::min(nrhs, c0 + chunk);
#pragma omp parallel for schedule(static) num_threads(nt) if (team && c1 - c0 > 1)
    for (int c = c0; c < c1; ++c) {
      T* xc = x + static_cast<Size>(c) * rows;
      T* buf = buffer + static_cast<Size>(c - c0) * rows;
      place(xc, buf);
      for (Size r = 0; r < rows; ++r) xc[r] = buf[r];
    }
  }
  return kSolveOk;
}

int first_marked_row(const VectorMaps& m, std::span<const char> marked, bool gather) noexcept {
  if (m.n < 1 || !check_marked_maps(m, marked, gather)) return 0;
  for (int i = 1; i <= m.n; ++i)
    if (marked[static_cast<std::size_t>(source_of(m, i, gather).k - 1)]) return i;
  return m.n + 1;
}

template <class T>
int gather_marked(const VectorMaps& m, std::span<const char> marked, int nrhs, T* inner, const T* b) noexcept {
  if (!check_layout(m, nrhs)) return kSolveInvalidLayout;
  const Size n = m.n, rows = m.rows();
  if (nrhs == 0 || n == 0) return kSolveOk;
  if (inner == nullptr || b == nullptr || !check_marked_maps(m, marked, true)) return kSolveInvalidLayout;
  auto column = [&](int c, Size r0, Size r1) {
    const T* bc = b + static_cast<Size>(c) * rows;
    T* xc = inner + static_cast<Size>(c) * n;
    for (Size r = r0; r < r1; ++r) {
      const Source s = source_of(m, static_cast<int>(r) + 1, true);
      xc[r] = marked[static_cast<std::size_t>(s.k - 1)] ? bc[caller_position(m, s.k) - 1] * s.w : T(0);
    }
  };
  if (nrhs == 1) {
    core::for_each_block(n, team_for(m, n, m.nproc), core::grain_of<T>, [&](Size r0, Size r1) { column(0, r0, r1); });
  } else {
    const int nt = team_for(m, n * nrhs, nrhs);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
    for (int c = 0; c < nrhs; ++c) column(c, 0, n);
  }
  return kSolveOk;
}

template <class T>
int scatter_marked(const VectorMaps& m, std::span<const char> marked, int nrhs, const T* inner, T* out) noexcept {
  if (!check_layout(m, nrhs)) return kSolveInvalidLayout;
  const Size n = m.n, rows = m.rows();
  if (nrhs == 0 || n == 0) return kSolveOk;
  if (inner == nullptr || out == nullptr || !check_marked_maps(m, marked, false)) return kSolveInvalidLayout;
  // One team member per column, as the plain scatter.
  const int nt = team_for(m, n * nrhs, nrhs);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
  for (int c = 0; c < nrhs; ++c) {
    const T* xc = inner + static_cast<Size>(c) * n;
    T* to = out + static_cast<Size>(c) * rows;
    for (Size r = 0; r < n; ++r) {
      const Source s = source_of(m, static_cast<int>(r) + 1, false);
      if (marked[static_cast<std::size_t>(s.k - 1)]) to[caller_position(m, s.k) - 1] = xc[r] * s.w;
    }
  }
  return kSolveOk;
}

template int gather<double>(const VectorMaps&, int, double*, const double*) noexcept;
template int gather<std::complex<double>>(const VectorMaps&, int, std::complex<double>*,
                                          const std::complex<double>*) noexcept;
template int scatter<double>(const VectorMaps&, int, double*, double*, double*, int) noexcept;
template int gather_marked<double>(const VectorMaps&, std::span<const char>, int, double*, const double*) noexcept;
template int gather_marked<std::complex<double>>(const VectorMaps&, std::span<const char>, int, std::complex<double>*,
                                                 const std::complex<double>*) noexcept;
template int scatter_marked<double>(const VectorMaps&, std::span<const char>, int, const double*, double*) noexcept;
template int scatter_marked<std::complex<double>>(const VectorMaps&, std::span<const char>, int,
                                                  const std::complex<double>*, std::complex<double>*) noexcept;
template int scatter<std::complex<double>>(const VectorMaps&, int, std::complex<double>*, std::complex<double>*,
                                           std::complex<double>*, int) noexcept;

int psol_fwgath_vandrix_(const VectorMaps& maps, int nrhs, double* x, const double* b) noexcept {
  return gather(maps, nrhs, x, b);
}
int c_psol_fwgath_vandrix_(const VectorMaps& maps, int nrhs, std::complex<double>* x,
                           const std::complex<double>* b) noexcept {
  return gather(maps, nrhs, x, b);
}
int psol_bwscat_vandrix_(const VectorMaps& maps, int nrhs, double* x, double* b, double* buffer, int chunk) noexcept {
  return scatter(maps, nrhs, x, b, buffer, chunk);
}
int c_psol_bwscat_vandrix_(const VectorMaps& maps, int nrhs, std::complex<double>* x, std::complex<double>* b,
                           std::complex<double>* buffer, int chunk) noexcept {
  return scatter(maps, nrhs, x, b, buffer, chunk);
}

}  // namespace vdx::solve
