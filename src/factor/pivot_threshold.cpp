#include "factor/pivot_threshold.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <span>

namespace vdx::factor {

namespace {

using analysis::AnalysisStore;

// Running maxima and the smallest nonzero diagonal magnitude; a NaN changes none of them.
struct Maxima {
  LoadedMagnitudes m;
  void add(double v, bool on_diagonal) noexcept {
    double& to = on_diagonal ? m.diagonal : m.off_diagonal;
    if (v > to) to = v;
    if (on_diagonal && v > 0.0 && (m.smallest_diagonal == 0.0 || v < m.smallest_diagonal)) m.smallest_diagonal = v;
  }
};

// The walk over the entry map: every slot's entry, its scale factor (1 without scaling) and
// whether it lands on the diagonal of the loaded matrix. An L slot of column t lands on the
// diagonal when its place in the column is t's own place in its supernode's block; the U
// slots of the LU kinds lie right of the diagonal blocks. A map that does not fit the values
// or the symbolic factor gives no magnitudes (the drivers refuse it).
template <class V>
LoadedMagnitudes walk(const AnalysisStore& s, const core::MatrixKind& kind, const FactorizationOptions& o,
                      const V* a, const int* ja) {
  const auto sym = s.symbolic.view();
  const int n = sym.n;
  const std::int64_t nnz = o.nnz;
  if (n <= 0 || n != o.n || !a || nnz <= 0) return {};
  const auto N = static_cast<std::size_t>(n);
  const bool lu = !kind.symmetric_storage;
  if (s.map_ptr.size() < N + 1 || (lu && s.u_map_ptr.size() < N + 1)) return {};
  if (sym.snode.size() < N || sym.xlnz.size() < N + 1 || sym.xsuper.size() < static_cast<std::size_t>(sym.nsuper) + 1)
    return {};
  const std::int64_t l_slots = s.map_ptr[N] - 1, u_slots = lu ? s.u_map_ptr[N] - 1 : 0;
  if (l_slots < 0 || u_slots < 0) return {};
  const auto slots = static_cast<std::size_t>(l_slots + u_slots);
  if (s.map_entry.size() < slots || s.map_pos.size() < static_cast<std::size_t>(l_slots)) return {};
  // The scaling the drivers apply: column factors, then row factors, for the LU kinds with
  // complete pivoting (entry e in slot k: col(ja(e)) a(e) row(map_row(k))); the symmetric
  // factors s(perm(t)) s(map_row(k)) for the LDL^T kinds.
  bool scaled = false;
  if (o.scaling == 1 && !s.map_row.empty()) {
    if (lu && kind.general_pattern())
      scaled = !s.scaling_factors.empty() && s.scaling_factors.size() >= 2 * N && ja;
    else if (kind.is_ldlt())
      scaled = s.scaling_factors.size() >= 2 * N && sym.perm.size() >= N;
  }
  if (scaled && s.map_row.size() < slots) return {};
  const std::span<const double> f(s.scaling_factors);
  const auto row_of = [&](std::size_t k) -> int {
    const int r = s.map_row[k];
    return r >= 1 && r <= n ? r : 0;
  };
  Maxima out;
  for (int t = 1; t <= n; ++t) {
    const int J = sym.snode[static_cast<std::size_t>(t - 1)];
    if (J < 1 || J > sym.nsuper) return {};
    const std::int64_t start = sym.lnz_start(t), own = t - sym.first_column(J);
    double column_factor = 1.0;
    if (scaled && !lu) {
      const int c = sym.perm[static_cast<std::size_t>(t - 1)];
      if (c < 1 || c > n) return {};
      column_factor = f[static_cast<std::size_t>(c - 1)];
    }
    for (int k = s.map_ptr[static_cast<std::size_t>(t - 1)]; k < s.map_ptr[static_cast<std::size_t>(t)]; ++k) {
      const auto slot = static_cast<std::size_t>(k - 1);
      const int e = s.map_entry[slot];
      if (e < 1 || e > nnz) return {};
      V v = a[static_cast<std::size_t>(e - 1)];
      if (scaled) {
        const int r = row_of(slot);
        if (r == 0) return {};
        if (lu) {
          const int c = ja[static_cast<std::size_t>(e - 1)];
          if (c < 1 || c > n) return {};
          v *= f[static_cast<std::size_t>(c - 1)] * f[N + static_cast<std::size_t>(r - 1)];
        } else {
          v *= column_factor * f[static_cast<std::size_t>(r - 1)];
        }
      }
      const std::int64_t p = s.map_pos[slot];
      out.add(std::abs(v), (p < 0 ? -p : p) - start == own);
    }
  }
  for (std::size_t slot = static_cast<std::size_t>(l_slots); slot < slots; ++slot) {
    const int e = s.map_entry[slot];
    if (e < 1 || e > nnz) return {};
    V v = a[static_cast<std::size_t>(e - 1)];
    if (scaled) {
      const int r = row_of(slot), c = ja[static_cast<std::size_t>(e - 1)];
      if (r == 0 || c < 1 || c > n) return {};
      v *= f[static_cast<std::size_t>(c - 1)] * f[N + static_cast<std::size_t>(r - 1)];
    }
    out.add(std::abs(v), false);
  }
  return out.m;
}

// sqrt(u v) for u, v > 0, from the mantissas and exponents apart: it neither overflows nor
// underflows, and 2^j u, 2^j v give exactly 2^j sqrt(u v) (the mantissas are the same, and
// the exponents' sum keeps its parity).
double geometric_mean(double u, double v) {
  int eu = 0, ev = 0;
  const double fu = std::frexp(u, &eu), fv = std::frexp(v, &ev);
  const int e = eu + ev;
  const int odd = e % 2 != 0 ? 1 : 0;
  return std::ldexp(std::sqrt(std::ldexp(fu * fv, odd)), (e - odd) / 2);
}

}  // namespace

LoadedMagnitudes loaded_magnitudes(const AnalysisStore& store, const core::MatrixKind& kind,
                                   const FactorizationOptions& options, const void* a, const int* ja) {
  if (kind.complex)
    return walk(store, kind, options, static_cast<const std::complex<double>*>(a), ja);
  return walk(store, kind, options, static_cast<const double*>(a), ja);
}

LoadedMagnitudes caller_magnitudes(const core::MatrixKind& kind, int n, const void* a, const int* ia,
                                   const int* ja) {
  Maxima out;
  if (!a || !ia || !ja) return out.m;
  const double* v = static_cast<const double*>(a);
  for (int i = 0; i < n; ++i)
    for (int e = ia[i] - 1; e < ia[i + 1] - 1; ++e) {
      const auto k = static_cast<std::size_t>(e);
      out.add(kind.complex ? std::abs(std::complex<double>(v[2 * k], v[2 * k + 1])) : std::fabs(v[k]),
              ja[k] == i + 1);
    }
  return out.m;
}

PivotThreshold pivot_threshold(int perturbation_exponent, const LoadedMagnitudes& loaded) {
  PivotThreshold t;
  const double F = loaded.off_diagonal, D = loaded.diagonal, m = loaded.smallest_diagonal;
  if (F > 0.0)
    t.size = m > 0.0 && m < F ? geometric_mean(F, m) : F;
  else if (D > 0.0)
    t.size = D;
  if (!std::isfinite(t.size)) t.size = 1.0;  // an infinite entry fails the factorization anyway
  const int k = perturbation_exponent;
  if (k != 0) {
    t.eps = std::pow(10.0, -static_cast<double>(std::abs(k))) * t.size;
    // A replaced pivot must be a normal number: its reciprocal scales the column below it.
    t.eps = std::max(t.eps, std::numeric_limits<double>::min());
  }
  return t;
}

}  // namespace vdx::factor
