// The copying factor exports and the pointer export of export.h.
#include "selinv/export.h"

#include <algorithm>
#include <complex>
#include <cstdint>
#include <span>
#include <type_traits>

#include "core/matrix_kind.h"

namespace vdx::selinv {
namespace {

using analysis::SymbolicFactor;
using factor::NumericFactor;

// The factor's values are all in memory in the ungrouped layout the walk reads.
bool values_in_memory(const ExportSource& src, const core::MatrixKind& kind) noexcept {
  if (src.ooc_level >= 1) return false;
  const SymbolicFactor& s = src.store->symbolic;
  // The walk reads xsuper and xlindx at index nsuper and xlnz at index n, so each needs one entry
  // more than its count. The sign test on nsuper has to come first: -1 cast to size_t and
  // increased by 1 wraps to 0, which any array size would satisfy.
  if (s.nsuper < 0 || s.n != src.n || s.xsuper.size() < static_cast<std::size_t>(s.nsuper) + 1 ||
      s.xlindx.size() < static_cast<std::size_t>(s.nsuper) + 1 || s.xlnz.size() < static_cast<std::size_t>(s.n) + 1 ||
      s.perm.size() < static_cast<std::size_t>(s.n))
    return false;
  for (const std::int64_t p : s.xlnz)
    if (p < 0) return false;  // a grouped layout is the out-of-core form's
  // xlnz holds 1-based starts, so its last entry less 1 is the number of stored entries: starts 1,
  // 4, 6 for n = 2 give 5.
  const std::int64_t length = s.xlnz[static_cast<std::size_t>(s.n)] - 1;
  const NumericFactor& f = *src.factor;
  if (f.single_precision) return !kind.complex && static_cast<std::int64_t>(f.lnz32.size()) == length;
  const std::int64_t vpe = kind.complex ? 2 : 1;
  // lnz counts doubles, not entries, so a complex factor of 5 entries must hold exactly 10.
  return f.values_per_entry == vpe && static_cast<std::int64_t>(f.lnz.size()) == vpe * length;
}

// The checks every export makes before it writes anything.
int check_source(const ExportSource& src, core::MatrixKind& kind, bool inverse) noexcept {
  // The order matters: each test relies on the pointers checked before it. kind is already
  // assigned when the later tests refuse, so it is only meaningful to the caller after a return of
  // 0.
  if (!src.store) return export_no_analysis;
  if (!src.factor) return export_no_factor;
  // Compares addresses, not contents: an equal analysis in another object still counts as stale.
  if (src.factor->analysis != src.store) return export_stale_factor;
  kind = src.factor->kind;
  if (!kind.known()) return export_no_factor;
  if (!values_in_memory(src, kind)) return export_values_not_in_memory;
  // The inverse flag only lifts this test. It does not demand a selected inverse, so the inverse
  // export also copies an ordinary factor as it stands.
  if (!inverse && src.factor->selected_inverse) return export_selected_inverse;
  return 0;
}

// Copies count values of the factor from entry p on into x (single precision widened).
template <class T>
inline void copy_values(const NumericFactor& f, std::int64_t p, std::int64_t count, T* x) noexcept {
  // Single precision is tested in the double branch alone, because values_in_memory refuses a
  // complex kind with single-precision values.
  if constexpr (std::is_same_v<T, double>) {
    if (f.single_precision)
      std::copy_n(f.lnz32.data() + p, count, x);
    else
      std::copy_n(f.lnz.data() + p, count, x);
  } else {
    // The cast comes before the addition, so p counts complex entries: p = 3 starts at double 6 of
    // lnz.
    std::copy_n(reinterpret_cast<const T*>(f.lnz.data()) + p, count, x);
  }
}

// The walk of the lower structure: starts (counted from base), rows and values of every
// column, the values in storage order. Returns nnz_x.
template <class T>
std::int64_t walk(const SymbolicFactor& s, const NumericFactor& f, int base, T* x, int* p, int* rows) noexcept {
  // k is both the number of entries written so far and the next write position in rows and x,
  // which keeps the two arrays aligned.
  std::int64_t k = 0;
  // Runs on across supernodes and is never reset, since their columns are numbered consecutively.
  int column = 1;
  for (int J = 1; J <= s.nsuper; ++J) {
    const int nc = s.xsuper[static_cast<std::size_t>(J)] - s.xsuper[static_cast<std::size_t>(J) - 1];
    const std::int64_t first = s.xlindx[static_cast<std::size_t>(J) - 1] - 1;
    const int m = static_cast<int>(s.xlindx[static_cast<std::size_t>(J)] - 1 - first);
    const int* list = s.lindx.data() + first;
    for (int t = 0; t < nc; ++t, ++column) {
      p[column - 1] = static_cast<int>(k) + base;
      // Every stored column has the full m rows of its supernode, so v is the block's top row, and
      // the diagonal of the column at offset t lies t entries further on.
      const std::int64_t v = s.xlnz[static_cast<std::size_t>(column) - 1] - 1;
      // With nc = 2 and m = 4 the two columns give 4 and 3 entries, 7 in all.
      const int count = m - t;
      std::copy_n(list + t, count, rows + k);
      copy_values(f, v + t, count, x + k);
      k += count;
    }
  }
  // The closing start lets a reader take the length of the last column as p[n] - p[n - 1].
  p[s.n] = static_cast<int>(k) + base;
  return k;
}

// Lets the walk fill Lx, Lp and Li, then takes the diagonal out of Lx in place, so the walk must
// run first. It checks nothing itself; export_factor_csc has done that.
template <class T>
void factor_csc(const ExportSource& src, const core::MatrixKind& kind, T* Lx, int* Lp, int* Li, T* Dx, int* Dp,
                int* Di, int* perm, int* pivot, int* xsuper, int* nsuper) noexcept {
  const SymbolicFactor& s = src.store->symbolic;
  const NumericFactor& f = *src.factor;
  const int n = s.n;
  walk<T>(s, f, 1, Lx, Lp, Li);
  for (int j = 1; j <= n; ++j) {
    // The walk puts the diagonal first in each column, so the column's 1-based start less 1 is its
    // index. The value must be saved to Dx before the 1 overwrites it.
    const int d = Lp[j - 1] - 1;
    Dx[j - 1] = Lx[d];
    Lx[d] = T(1);
    Dp[j - 1] = j;
    Di[j - 1] = j;
  }
  Dp[n] = n + 1;
  for (int j = 0; j < n; ++j) perm[j] = s.perm[static_cast<std::size_t>(j)];
  *nsuper = s.nsuper;
  for (int J = 0; J <= s.nsuper; ++J) xsuper[J] = s.xsuper[static_cast<std::size_t>(J)];
  // For xsuper = 1, 3, 4 the Cholesky branch writes pivot = 1, 2, 1, the count restarting at each
  // supernode.
  if (kind.is_cholesky()) {
    // No interchanges: the local identity of every diagonal block.
    for (int J = 1; J <= s.nsuper; ++J)
      for (int c = s.xsuper[static_cast<std::size_t>(J) - 1]; c < s.xsuper[static_cast<std::size_t>(J)]; ++c)
        pivot[c - 1] = c - s.xsuper[static_cast<std::size_t>(J) - 1] + 1;
  } else {
    // Positions beyond the end of the stored record are written as 0, so all n outputs are
    // defined.
    for (int j = 0; j < n; ++j)
      pivot[j] = static_cast<std::size_t>(j) < f.pivot.size() ? f.pivot[static_cast<std::size_t>(j)] : 0;
  }
}

}  // namespace

const char* export_refusal_text(int code) noexcept {
  switch (code) {
    case export_no_analysis: return "the handle holds no analysis";
    case export_slot_range: return "mnum is outside 1..maxfct";
    case export_no_factor: return "the factor slot holds no factor";
    case export_stale_factor: return "the factor does not belong to the current analysis";
    case export_values_not_in_memory: return "the factor values are not held in memory";
    case export_selected_inverse: return "the factor slot holds a selected inverse, not a factor";
    case export_single_precision: return "the factor holds single-precision values";
    case export_missing_array: return "an output array is absent";
    default: return "";
  }
}

std::int64_t exported_entries(const SymbolicFactor& s) noexcept {
  std::int64_t total = 0;
  for (int J = 1; J <= s.nsuper; ++J) {
    const std::int64_t nc = s.xsuper[static_cast<std::size_t>(J)] - s.xsuper[static_cast<std::size_t>(J) - 1];
    const std::int64_t m = s.xlindx[static_cast<std::size_t>(J)] - s.xlindx[static_cast<std::size_t>(J) - 1];
    // Column t loses the t rows above its diagonal, and those sum to nc (nc - 1) / 2. The operands
    // are 64-bit, so the product is not formed in int.
    total += nc * m - nc * (nc - 1) / 2;
  }
  return total;
}

int export_factor_csc(const ExportSource& src, void* Lx, int* Lp, int* Li, void* Dx, int* Dp, int* Di, int* perm,
                      int* pivot, int* xsuper, int* nsuper) noexcept {
  core::MatrixKind kind;
  if (const int code = check_source(src, kind, false)) return code;
  if (!Lx || !Lp || !Li || !Dx || !Dp || !Di || !perm || !pivot || !xsuper || !nsuper) return export_missing_array;
  if (kind.complex)
    factor_csc(src, kind, static_cast<std::complex<double>*>(Lx), Lp, Li, static_cast<std::complex<double>*>(Dx),
               Dp, Di, perm, pivot, xsuper, nsuper);
  else
    factor_csc(src, kind, static_cast<double*>(Lx), Lp, Li, static_cast<double*>(Dx), Dp, Di, perm, pivot, xsuper,
               nsuper);
  return 0;
}

// Only the column starts use base 0; the rows are copied from lindx and stay 1-based. For complex
// kinds Vx is viewed as pairs of doubles, the layout std::complex guarantees.
int export_inverse_csc(const ExportSource& src, double* Vx, int* Vp, int* Vi, int* perm) noexcept {
  core::MatrixKind kind;
  if (const int code = check_source(src, kind, true)) return code;
  if (!Vx || !Vp || !Vi || !perm) return export_missing_array;
  const SymbolicFactor& s = src.store->symbolic;
  if (kind.complex)
    walk(s, *src.factor, 0, reinterpret_cast<std::complex<double>*>(Vx), Vp, Vi);
  else
    walk(s, *src.factor, 0, Vx, Vp, Vi);
  for (int j = 0; j < s.n; ++j) perm[j] = s.perm[static_cast<std::size_t>(j)];
  return 0;
}

int factor_pointers(const ExportSource& src, FactorPointers& out, bool& applies) noexcept {
  // Cleared before the checks, so a refusal also leaves it false.
  applies = false;
  core::MatrixKind kind;
  if (const int code = check_source(src, kind, false)) return code;
  // Comes after check_source, so another kind still gets a refusal code when its source fails a
  // check.
  if (kind.mtype != 1 && kind.mtype != 2) return 0;
  if (src.factor->single_precision) return export_single_precision;
  const SymbolicFactor& s = src.store->symbolic;
  // The pointers are borrowed: they hold only as long as the store and factor live and their
  // arrays are not reallocated.
  out.nsuper = s.nsuper;
  out.values = src.factor->lnz.data();
  out.xsuper = s.xsuper.data();
  out.xlnz = s.xlnz.data();
  out.xlindx = s.xlindx.data();
  out.lindx = s.lindx.data();
  out.perm = s.perm.data();
  applies = true;
  return 0;
}

}  // namespace vdx::selinv
