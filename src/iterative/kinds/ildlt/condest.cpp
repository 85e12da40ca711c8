// The incremental estimators of the rows of L^-1 (condest.h).
#include "iterative/kinds/ildlt/condest.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>

#include "iterative/kinds/ildlt/precon_ildlt_stpiv_kernels.h"
#include "iterative/runtime/mork_runtime.h"

// Grows, pivot by pivot, an estimate of how large the rows of L^-1 get, by solving L z = ±1 with
// signs picked to make z large. The vector r carries the finished columns times z, so step k reads
// r_k, compares the signs and lets the chosen multiplier add the new column to the rows after the
// pivot. The delayed cond_ estimates only propose a multiplier and their commits apply it; the
// condest_ steps commit at once, and some have an undo. Steps run upward from k = 0, because step
// 0 clears the r that later steps build on.
const char* const mork_condest_strat_names[kCondestStrategies] = {"max change 1", "max change 2", "max change 3",
                                                                  "Dravenau 1",   "Dravenau 2",   "Dravenau 3"};
const char* const mork_drop_style_names[kDropStyles] = {"diag-based", "inverse-based", "infinity-norm-based"};

namespace {

using vdx::mork::ildlt::quotient;
using vdx::mork::ildlt::values;
using cplx = std::complex<double>;

inline double modulus(double z) noexcept { return std::fabs(z); }
inline double modulus(cplx z) noexcept { return std::abs(z); }

// The entries r and the counters can be indexed with.
std::int64_t room(const vec* r) noexcept { return std::max<std::int64_t>(r->n, r->capacity); }

// One step's column: positions i >= first take part (first = k + 1, or k + 2 for a 2x2
// pivot); each such position must lie in w (and w2), its offset index in r and the counters,
// that is below `limit`. The first pass over the positions checks them (each_checked) and
// changes nothing, so that a refused position leaves everything as it was; later passes rely
// on it (each). A step that changes something before its first pass (the clearing step 0, an
// undo) checks every position first (check_all).
template <class T>
struct Step {
  const std::int32_t* P;
  std::int64_t cnt;
  std::int64_t first;  // the smallest position that takes part
  // Added to a position when indexing r and the counters, but not w: row i pairs w[i] with r[i +
  // dd].
  std::int64_t dd;
  std::int64_t limit;  // every position that takes part lies below it
  T* r;
  std::int32_t* counts;  // null: no counters

  template <class Body>
  void each(Body&& body) const {
    for (std::int64_t t = 0; t < cnt; ++t) {
      const std::int64_t i = P[t];
      if (i >= first) body(i);
    }
  }
  template <class Body>
  void each_checked(Body&& body) const {
    for (std::int64_t t = 0; t < cnt; ++t) {
      const std::int64_t i = P[t];
      if (i < first) continue;
      VANDRIX_MORK_CHECK(i < limit);
      body(i);
    }
  }
  void check_all() const {
    each_checked([](std::int64_t) {});
  }
};

// The step's records checked (the positions are checked by the passes, above).
template <class T>
Step<T> checked_step(const std::int32_t* P, std::int32_t cnt, const vec* w, const vec* w2, vec* r, ::perm* counts,
                     std::int32_t k, std::int32_t pivot_rows, std::int32_t delay_diff) {
  constexpr int complex_flag = vdx::mork::ildlt::is_complex_v<T> ? 1 : 0;
  VANDRIX_MORK_CHECK(w != nullptr && r != nullptr);
  VANDRIX_MORK_CHECK(cnt >= 0 && (cnt == 0 || P != nullptr));
  VANDRIX_MORK_CHECK(k >= 0 && delay_diff >= 0);
  VANDRIX_MORK_CHECK(w->is_complex == complex_flag && r->is_complex == complex_flag);
  if (w2) VANDRIX_MORK_CHECK(w2->is_complex == complex_flag && w2->n == w->n);
  // Widened to 64 bits before the addition, so that a k near the top of the 32-bit range cannot
  // overflow.
  const std::int64_t first = static_cast<std::int64_t>(k) + pivot_rows;
  const std::int64_t r_room = room(r);
  // The pivot rows themselves.
  VANDRIX_MORK_CHECK(first <= w->n && first - 1 + delay_diff < r_room);
  // Position i needs both w[i] and r[i + delay_diff]. With w->n = 10, room for 11 entries in r and
  // an offset of 3, the limit is min(10, 8) = 8, and position 7 reaches r[10], the last entry.
  std::int64_t limit = std::min<std::int64_t>(w->n, r_room - delay_diff);
  if (counts) {
    VANDRIX_MORK_CHECK(counts->p != nullptr || counts->n == 0);
    // The counters narrow the range even in steps that leave their values alone. An empty counter
    // record gives a limit of at most 0, so every position that takes part is refused, while an
    // empty column still passes.
    limit = std::min<std::int64_t>(limit, static_cast<std::int64_t>(counts->n) - delay_diff);
  }
  return {P, cnt, first, delay_diff, limit, values<T>(r), counts ? counts->p : nullptr};
}

// Step 0 of a factorization: r and the counters cleared.
template <class T>
void clear(vec* r, ::perm* counts) {
  // Clears up to the capacity and not merely n, since the range test accepts offset positions in
  // that whole room.
  const std::int64_t n = room(r);
  if (n > 0) std::memset(r->v, 0, static_cast<std::size_t>(n) * sizeof(T));
  if (counts && counts->n > 0) std::memset(counts->p, 0, std::size_t{counts->n} * sizeof(std::int32_t));
}

// Multipliers travel through double pointers. A complex one takes two consecutive doubles, real
// part first, so complex callers must provide room for two.
inline void put(double* out, double x) noexcept { out[0] = x; }
inline void put(double* out, cplx x) noexcept {
  out[0] = x.real();
  out[1] = x.imag();
}
// The second argument carries no information; its type alone picks the overload.
inline double get(const double* in, double) noexcept { return in[0]; }
inline cplx get(const double* in, cplx) noexcept { return {in[0], in[1]}; }

// The count rule of strategies 3 to 5: M_i the candidate's modulus, X_i the reference.
inline int count_step(double m, double x) noexcept {
  // Scores +1 when m is more than twice x and -1 when x is more than twice m, with 0.5 as a floor
  // that keeps small values neutral. So m = 3, x = 1 gives 1; m = 1, x = 3 gives -1; m = 0.4, x =
  // 0 gives 0.
  return (m > std::max(2.0 * x, 0.5) ? 1 : 0) - (x > std::max(2.0 * m, 0.5) ? 1 : 0);
}

// Complex values have strategy 3 only: every other defined strategy becomes 3.
template <class T>
std::int32_t effective_strategy(std::int32_t strat) noexcept {
  // An undefined number passes through unchanged and ends in the last branch of the estimators,
  // which proposes 0.
  if (vdx::mork::ildlt::is_complex_v<T> && strat >= 0 && strat < kCondestStrategies) return 3;
  return strat;
}

// Estimates step k for a 1x1 pivot d = w[k]. Both candidates solve d u = ±1 - r_k, one pass
// measures what each would leave in the rows below, and the strategy picks one by sum or by count.
// With d = 2 and r_k = 0.5, p = 0.25 and m = -0.75. The multiplier goes to chosen for commit11;
// apart from the clearing at step 0, r is not changed here.
template <class T>
double est11(const std::int32_t* P, const vec* w, std::int32_t cnt, std::int32_t strat, vec* r, ::perm* counts,
             std::int32_t k, double* chosen, std::int32_t delay_diff, double* recorded, double kappa) {
  const Step<T> st = checked_step<T>(P, cnt, w, nullptr, r, counts, k, 1, delay_diff);
  VANDRIX_MORK_CHECK(chosen != nullptr && recorded != nullptr);
  strat = effective_strategy<T>(strat);
  const T* wv = values<T>(w);
  const T d = wv[k];
  if constexpr (vdx::mork::ildlt::is_complex_v<T>) VANDRIX_MORK_CHECK(d != T(0.0));  // before r is cleared
  if (k == 0) {
    // Tested before the clearing, because the pass further down would meet a bad position only
    // after r had been wiped.
    st.check_all();
    clear<T>(r, counts);
  }
  // Read after the clearing, so that step 0 sees 0 and not a leftover of an earlier factorization.
  const T rk = st.r[k + st.dd];
  const T p = quotient(T(1.0) - rk, d), m = quotient(T(-1.0) - rk, d);

  // One pass over the column: sums, maxima and counts of both candidates.
  double sp = 0, sm = 0, max_p = 0, max_m = 0;
  std::int64_t listed = 0, np = 0, nm = 0;
  const bool counting = strat >= 3;  // the counts decide strategies 3 to 5 only
  st.each_checked([&](std::int64_t i) {
    const T wi = wv[i], rho = st.r[i + st.dd];
    // The moduli that r would hold in this row after committing p or m.
    const double ai = modulus(p * wi + rho), bi = modulus(m * wi + rho);
    sp += ai;
    sm += bi;
    max_p = std::max(max_p, ai);
    max_m = std::max(max_m, bi);
    ++listed;
    if (counting) {
      // Strategy 3 measures growth against the row's present sum, the other two against |d w_i|,
      // which does not depend on earlier steps.
      const double xi = strat == 3 ? modulus(rho) : modulus(d * wi);
      np += count_step(ai, xi);
      nm += count_step(bi, xi);
    }
  });

  if constexpr (!vdx::mork::ildlt::is_complex_v<T>) {
    if (strat >= 0 && strat <= 2) {
      // The multiplier's own modulus joins the sum, and a tie goes to m. Step 0 is such a tie,
      // since r is zero and p = -m.
      const bool take_m = modulus(m) + sm >= modulus(p) + sp;
      const double u = take_m ? m : p;
      double x = u, rec = u;
      if (strat == 1) x = rec = d * u;
      // Strategy 2 adds the mean modulus over the listed rows to u, while the recorded value stays
      // the bare u. An empty column has mean 0, which avoids a division by zero.
      if (strat == 2) x = u + (listed > 0 ? (take_m ? sm : sp) / static_cast<double>(listed) : 0.0);
      put(chosen, x);
      *recorded = rec;
      return strat == 1 ? modulus(d * u) : modulus(u);
    }
    if (strat == 4 || strat == 5) {
      // A tie in the counts goes to m here, but to p under strategy 3.
      const double x = np > nm ? p : m;
      put(chosen, x);
      *recorded = x;
      return modulus(x);
    }
  }
  if (strat == 3) {
    const bool first_p = sp >= sm;
    const T c0 = first_p ? p : m;
    // d * c0 is ±1 - r_k, the solution value in the pivot row itself, so that row is held to the
    // limit along with the listed ones.
    const double t = std::max(first_p ? max_p : max_m, modulus(d * c0));
    // Above kappa the proposal is 0 and the return value shows the excess. The recorded value is
    // not written on this path, so the caller must not read it.
    if (t > kappa) {
      put(chosen, T(0.0));
      return t;
    }
    // The counts may keep the other candidate than the one compared with kappa; the recorded and
    // returned values belong to the one kept.
    const bool take_m = nm > np;
    const T u = take_m ? m : p;
    const double du = modulus(d * u);
    *recorded = du;
    put(chosen, u);
    return std::max(take_m ? max_m : max_p, du);
  }
  // Reached for undefined strategies: nothing is recorded, and committing the proposed 0 adds
  // nothing to r.
  put(chosen, T(0.0));
  return 0.0;
}

// Adds the column times the multiplier from est11 to the rows below the pivot. It needs the same
// P, w, cnt, k and offset as the estimate and must run before the next step, whose r_k depends on
// it. The counter values stay as they are. A position listed twice is added twice.
template <class T>
void commit11(const std::int32_t* P, const vec* w, std::int32_t cnt, vec* r, ::perm* counts, std::int32_t k,
              const double* chosen, std::int32_t delay_diff) {
  const Step<T> st = checked_step<T>(P, cnt, w, nullptr, r, counts, k, 1, delay_diff);
  VANDRIX_MORK_CHECK(chosen != nullptr);
  const T x = get(chosen, T{});
  const T* wv = values<T>(w);
  st.each_checked([&](std::int64_t i) { st.r[i + st.dd] += wv[i] * x; });
}

// Estimates step k for the 2x2 pivot B = [d a; a e], read from rows k and k + 1 of the two
// columns. The four sign pairs give the right-hand sides (±1 - r_k, ±1 - r_{k+1}), and B^-1 turns
// each into multipliers x1, x2 of the columns. As in est11, the result is a proposal that commit22
// has to apply, and r changes only by the clearing at step 0.
template <class T>
double est22(const std::int32_t* P, const vec* w1, const vec* w2, std::int32_t cnt, std::int32_t strat, vec* r,
             ::perm* counts, std::int32_t k, double* chosen1, double* chosen2, std::int32_t delay_diff,
             double* recorded1, double* recorded2, double kappa) {
  const Step<T> st = checked_step<T>(P, cnt, w1, w2, r, counts, k, 2, delay_diff);
  VANDRIX_MORK_CHECK(w2 != nullptr);
  VANDRIX_MORK_CHECK(chosen1 != nullptr && chosen2 != nullptr && recorded1 != nullptr && recorded2 != nullptr);
  strat = effective_strategy<T>(strat);
  const T* a1 = values<T>(w1);
  const T* a2 = values<T>(w2);
  const T d = a1[k], a = a1[k + 1], e = a2[k + 1];
  // B^-1 with every division by a (a complex zero divisor is refused before r is cleared).
  const T q1 = quotient(d, a), q2 = quotient(e, a);
  // g equals a / (d e - a^2), so g q2 and g q1 are the diagonal entries of B^-1 and -g the other
  // two. For d = e = 1 and a = 2, q1 = q2 = 0.5 and g = -2/3; with r zero and signs (1, 1), x1 =
  // x2 = 1/3, and d x1 + a x2 = 1 as wanted.
  const T g = quotient(quotient(T(1.0), q1 * q2 - T(1.0)), a);
  if (k == 0) {
    st.check_all();
    clear<T>(r, counts);
  }
  const T rk = st.r[k + st.dd], rk1 = st.r[k + 1 + st.dd];

  // One sign pair: its multipliers x, the product y = B x, and the sum, maximum and count of the
  // moduli it would leave in the listed rows.
  struct Candidate {
    T x1, x2, y1, y2;
    double sum = 0, max = 0;
    std::int64_t count = 0;
  };
  Candidate c[4];
  // The order settles ties, since the first of equal scores is kept: at step 0, where opposite
  // pairs score the same, (1, 1) wins over (-1, -1).
  const double signs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  for (int j = 0; j < 4; ++j) {
    const T rhs1 = T(signs[j][0]) - rk, rhs2 = T(signs[j][1]) - rk1;
    c[j].x1 = g * (q2 * rhs1 - rhs2);
    c[j].x2 = g * (q1 * rhs2 - rhs1);
    // Gives back the right-hand sides up to rounding, which are the solution values in the two
    // pivot rows; strategy 3 includes them in its maximum.
    c[j].y1 = d * c[j].x1 + a * c[j].x2;
    c[j].y2 = a * c[j].x1 + e * c[j].x2;
  }
  st.each_checked([&](std::int64_t i) {
    const T v1 = a1[i], v2 = a2[i], rho = st.r[i + st.dd];
    // Row i of the two columns times B^-1, that is, the entries this row gets in L. The sum of
    // their moduli is the reference of the count for every strategy, unlike in est11.
    const T l1 = g * (q2 * v1 - v2), l2 = g * (q1 * v2 - v1);
    const double xi = modulus(l1) + modulus(l2);
    for (Candidate& cj : c) {
      const double ai = modulus(cj.x1 * v1 + cj.x2 * v2 + rho);
      cj.sum += ai;
      cj.max = std::max(cj.max, ai);
      cj.count += count_step(ai, xi);
    }
  });
  // The first candidate with the largest score.
  auto best = [&](auto score) {
    int b = 0;
    for (int j = 1; j < 4; ++j)
      if (score(c[j]) > score(c[b])) b = j;
    return b;
  };
  auto by_count = [](const Candidate& cj) { return static_cast<double>(cj.count); };

  if constexpr (!vdx::mork::ildlt::is_complex_v<T>) {
    if (strat >= 0 && strat <= 2) {
      const Candidate& u = c[best([](const Candidate& cj) { return modulus(cj.x1) + modulus(cj.x2) + cj.sum; })];
      put(chosen1, u.x1);
      put(chosen2, u.x2);
      *recorded1 = u.x1;
      *recorded2 = u.x2;
      return strat == 1 ? std::max(u.y1, u.y2) : std::max(u.x1, u.x2);
    }
    if (strat == 4 || strat == 5) {
      const Candidate& u = c[best(by_count)];
      put(chosen1, u.x1);
      put(chosen2, u.x2);
      *recorded1 = u.x1;
      *recorded2 = u.x2;
      return std::max(u.x1, u.x2);
    }
  }
  if (strat == 3) {
    const Candidate& c0 = c[best([](const Candidate& cj) { return cj.sum; })];
    const double t = std::max({c0.max, modulus(c0.y1), modulus(c0.y2)});
    // Both multipliers become 0, so a commit adds nothing, and neither recorded value is written.
    if (t > kappa) {
      put(chosen1, T(0.0));
      put(chosen2, T(0.0));
      return t;
    }
    const Candidate& u = c[best(by_count)];
    put(chosen1, u.x1);
    put(chosen2, u.x2);
    *recorded1 = modulus(u.y1);
    *recorded2 = modulus(u.y2);
    return std::max({u.max, modulus(u.y1), modulus(u.y2)});
  }
  put(chosen1, T(0.0));
  put(chosen2, T(0.0));
  return 0.0;
}

// The 2x2 counterpart of commit11: both columns are added in one pass to the rows from k + 2 on.
// The entries of r for the two pivot rows are left alone, as no later step reads them.
template <class T>
void commit22(const std::int32_t* P, const vec* w1, const vec* w2, std::int32_t cnt, vec* r, ::perm* counts,
              std::int32_t k, const double* chosen1, const double* chosen2, std::int32_t delay_diff) {
  const Step<T> st = checked_step<T>(P, cnt, w1, w2, r, counts, k, 2, delay_diff);
  VANDRIX_MORK_CHECK(w2 != nullptr && chosen1 != nullptr && chosen2 != nullptr);
  const T x1 = get(chosen1, T{}), x2 = get(chosen2, T{});
  const T* a1 = values<T>(w1);
  const T* a2 = values<T>(w2);
  st.each_checked([&](std::int64_t i) { st.r[i + st.dd] += a1[i] * x1 + a2[i] * x2; });
}

// The step of the forms that commit at once (condest_L_k_delayed, condest_L_k_indexed): with
// the pivot's reciprocal `recip` (1 without a pivot) p = (1 - r'_k) recip, m = (-1 - r'_k)
// recip; x = p when m's sum is smaller, else m; the counters of the listed rows grow and
// r += w_i x. Step 0 clears r and the counters and commits x = 1. Returns max(|p|, |m|) and x.
double committed_step(const Step<double>& st, const double* wv, vec* r, ::perm* counts, std::int32_t k, double recip,
                      double& x) {
  double est = 1.0;
  if (k == 0) {
    st.check_all();
    clear<double>(r, counts);
    x = 1.0;
  } else {
    const double rk = st.r[k + st.dd];
    const double p = (1.0 - rk) * recip, m = (-1.0 - rk) * recip;
    double sp = 0, sm = 0;
    st.each_checked([&](std::int64_t i) {
      const double rho = st.r[i + st.dd];
      sp += std::fabs(wv[i] * p + rho);
      sm += std::fabs(wv[i] * m + rho);
    });
    // The sums over the whole column must be known before the first update, so measuring and
    // updating cannot share one loop. A tie goes to p.
    x = sm < sp ? p : m;
    est = std::max(std::fabs(p), std::fabs(m));
  }
  const double xv = x;
  st.each([&](std::int64_t i) {
    if (st.counts) ++st.counts[i + st.dd];
    st.r[i + st.dd] += wv[i] * xv;
  });
  return est;
}

// The take-back of a committed step: r -= w_i x scale, counters shrink.
void undo_step(const Step<double>& st, const double* wv, double x, double scale) {
  st.check_all();
  st.each([&](std::int64_t i) {
    // Reverses the addition up to rounding. What step 0 cleared does not come back.
    st.r[i + st.dd] -= wv[i] * x * scale;
    if (st.counts) --st.counts[i + st.dd];
  });
}

// One step of the row estimate with the modulus of each update added (condest_U_k_indexed,
// condest_L_k): the column's entries (position, value) come from `measure` (the first pass,
// which checks them) and `again`; first_est is est[0]. Step 0 expects r cleared.
template <class Measure, class Again>
double modulus_step(Measure&& measure, Again&& again, double* r, double* est, std::int64_t k, double s,
                    double first_est) {
  if (k == 0) {
    // Assigned with its sign, where later steps add moduli; rows outside the column keep the zero
    // of the clearing.
    again([&](std::int64_t i, double v) { r[i] = v * s; });
    est[0] = first_est;
    return 1.0;
  }
  const double p = 1.0 - r[k], m = -1.0 - r[k];
  double sp = 0, sm = 0;
  measure([&](std::int64_t i, double v) {
    sp += std::fabs(v * s * p + r[i]);
    sm += std::fabs(v * s * m + r[i]);
  });
  const double x = sm < sp ? p : m;
  again([&](std::int64_t i, double v) { r[i] += std::fabs(v * s * x); });
  // Equals 1 + |r_k| whichever candidate was taken: r_k = -0.5 gives p = 1.5, m = -0.5 and an
  // estimate of 1.5.
  est[k] = std::max(std::fabs(p), std::fabs(m));
  return est[k];
}

// L real, square, with values; row k's entries below the diagonal lie inside the matrix.
void check_factor_row(const smat* L, std::int64_t k) {
  for (std::int64_t s = L->ia[k]; s < L->ia[k + 1]; ++s)
    VANDRIX_MORK_CHECK(L->ja[s] >= 0 && static_cast<std::uint32_t>(L->ja[s]) < L->m);
}
void check_factor(const smat* L) {
  VANDRIX_MORK_CHECK(L != nullptr);
  VANDRIX_MORK_CHECK(L->m == L->n && L->is_complex == 0 && L->a != nullptr);
  VANDRIX_MORK_CHECK(L->ia != nullptr && L->ia[0] >= 0);
  // With a first offset of at least 0 and a last one of at most nnz, rising offsets keep each
  // row's range within the stored entries. This has to hold before check_factor_row reads ja.
  for (std::int64_t k = 0; k < L->m; ++k) VANDRIX_MORK_CHECK(L->ia[k] <= L->ia[k + 1]);
  VANDRIX_MORK_CHECK(L->ia[L->m] <= static_cast<std::int64_t>(L->nnz));
}

// condest_L_k after its checks.
double factor_step(const smat* L, double* est, double* r, std::int64_t k) {
  if (k == 0) std::memset(r, 0, std::size_t{L->m} * sizeof(double));
  // Serves both passes, because the callers have already run check_factor_row. Entries up to index
  // k are skipped, so the diagonal is not read and counts as 1.
  auto each = [&](auto&& body) {
    for (std::int64_t s = L->ia[k]; s < L->ia[k + 1]; ++s)
      if (L->ja[s] > k) body(static_cast<std::int64_t>(L->ja[s]), L->a[s]);
  };
  return modulus_step(each, each, r, est, k, 1.0, 0.0);
}

// A vector of n real zeros released with the guard.
struct Scratch {
  vec* v;
  explicit Scratch(std::uint32_t n) : v(vec_new_zero(n, 0)) {}
  ~Scratch() { vec_release(v); }
  // Two copies of the guard would release the same vector twice.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// The exported forms' error value: -1, or -2 for a refused allocation.
template <class Body>
double guarded_estimate(Body&& body) noexcept {
  double result = 0.0;
  const int error = vdx::mork::run_guarded([&] { result = body(); });
  return error != 0 ? static_cast<double>(error) : result;
}

}  // namespace

// The flag picks the value type, and the step is refused unless w and r carry the same flag.
double cond_Lk11_delayed_est(const std::int32_t* P, const vec* w, std::int32_t cnt, std::int32_t strat, vec* r,
                             ::perm* counts, std::int32_t k, double* chosen, std::int32_t delay_diff, double* recorded,
                             std::int32_t is_complex, double kappa) {
  VANDRIX_MORK_CHECK(is_complex == 0 || is_complex == 1);
  return is_complex ? est11<cplx>(P, w, cnt, strat, r, counts, k, chosen, delay_diff, recorded, kappa)
                    : est11<double>(P, w, cnt, strat, r, counts, k, chosen, delay_diff, recorded, kappa);
}

void cond_Lk11_delayed_commit(const std::int32_t* P, const vec* w, std::int32_t cnt, vec* r, ::perm* counts,
                              std::int32_t k, const double* chosen, std::int32_t delay_diff, std::int32_t is_complex) {
  VANDRIX_MORK_CHECK(is_complex == 0 || is_complex == 1);
  if (is_complex)
    commit11<cplx>(P, w, cnt, r, counts, k, chosen, delay_diff);
  else
    commit11<double>(P, w, cnt, r, counts, k, chosen, delay_diff);
}

double cond_Lk22_delayed_est(const std::int32_t* P, const vec* w1, const vec* w2, std::int32_t cnt,
                             std::int32_t strat, vec* r, ::perm* counts, std::int32_t k, double* chosen1,
                             double* chosen2, std::int32_t delay_diff, double* recorded1, double* recorded2,
                             std::int32_t is_complex, double kappa) {
  VANDRIX_MORK_CHECK(is_complex == 0 || is_complex == 1);
  return is_complex ? est22<cplx>(P, w1, w2, cnt, strat, r, counts, k, chosen1, chosen2, delay_diff, recorded1,
                                  recorded2, kappa)
                    : est22<double>(P, w1, w2, cnt, strat, r, counts, k, chosen1, chosen2, delay_diff, recorded1,
                                    recorded2, kappa);
}

void cond_Lk22_delayed_commit(const std::int32_t* P, const vec* w1, const vec* w2, std::int32_t cnt, vec* r,
                              ::perm* counts, std::int32_t k, const double* chosen1, const double* chosen2,
                              std::int32_t delay_diff, std::int32_t is_complex) {
  VANDRIX_MORK_CHECK(is_complex == 0 || is_complex == 1);
  if (is_complex)
    commit22<cplx>(P, w1, w2, cnt, r, counts, k, chosen1, chosen2, delay_diff);
  else
    commit22<double>(P, w1, w2, cnt, r, counts, k, chosen1, chosen2, delay_diff);
}

// Takes the same arguments as the delayed estimate but touches none of them: chosen and recorded
// keep their old contents, and step 0 does not clear r.
double cond_Lk11_skipped_est(const std::int32_t*, const vec*, std::int32_t, std::int32_t, vec*, ::perm*, std::int32_t,
                             double*, std::int32_t, double*, std::int32_t, double) {
  return 0.0;
}
void cond_Lk11_skipped_commit(const std::int32_t*, const vec*, std::int32_t, vec*, ::perm*, std::int32_t, const double*,
                              std::int32_t, std::int32_t) {}
double cond_Lk22_skipped_est(const std::int32_t*, const vec*, const vec*, std::int32_t, std::int32_t, vec*, ::perm*,
                             std::int32_t, double*, double*, std::int32_t, double*, double*, std::int32_t, double) {
  return 0.0;
}
void cond_Lk22_skipped_commit(const std::int32_t*, const vec*, const vec*, std::int32_t, vec*, ::perm*, std::int32_t,
                              const double*, const double*, std::int32_t, std::int32_t) {}

// Estimates and commits in one call, with L's entries formed as w_i / d. For d = 4 and r_k = 0.5,
// p = 0.125 and m = -0.375, so the return value is 0.375 * 4 = 1.5.
double condest_L_k_delayed(const std::int32_t* P, const vec* w, std::int32_t cnt, vec* r, ::perm* counts,
                           std::int32_t k, double* chosen, std::int32_t delay_diff) {
  const Step<double> st = checked_step<double>(P, cnt, w, nullptr, r, counts, k, 1, delay_diff);
  const double d = w->v[k];
  const double recip = 1.0 / d;
  // An infinite d would give a zero reciprocal and make both candidates vanish. Step 0 commits x =
  // 1 without using the reciprocal, so it is exempt.
  if (k > 0) VANDRIX_MORK_CHECK(recip != 0.0);
  double x = 0.0;
  const double est = committed_step(st, w->v, r, counts, k, recip, x);
  // Hands out d x and not the multiplier x; the undo expects this scaled value and divides by the
  // diagonal again.
  if (chosen) *chosen = d * x;
  return k == 0 ? est : est * d;
}

void condest_L_k_delayed_undo(const std::int32_t* P, const vec* w, std::int32_t cnt, vec* r, ::perm* counts,
                              std::int32_t k, double x, std::int32_t delay_diff) {
  const Step<double> st = checked_step<double>(P, cnt, w, nullptr, r, counts, k, 1, delay_diff);
  const double diag = w->v[k];
  VANDRIX_MORK_CHECK(diag != 0.0);
  undo_step(st, w->v, x, 1.0 / diag);
}

// Row estimate with each entry of v scaled by s; v[k] itself is not used. The result is stored in
// est[k] too, except that step 0 stores and returns 1.
double condest_U_k_indexed(const std::int32_t* P, const vec* v, std::int32_t cnt, vec* est, vec* r, std::int32_t k,
                           double s) {
  const Step<double> st = checked_step<double>(P, cnt, v, nullptr, r, nullptr, k, 1, 0);
  VANDRIX_MORK_CHECK(est != nullptr && est->is_complex == 0 && k < est->n);
  if (k == 0) {
    // Step 0 runs only the unchecked pass, so the positions have to be tested here; later steps
    // test them while measuring.
    st.check_all();
    clear<double>(r, nullptr);
  }
  auto measure = [&](auto&& body) { st.each_checked([&](std::int64_t i) { body(i, v->v[i]); }); };
  auto again = [&](auto&& body) { st.each([&](std::int64_t i) { body(i, v->v[i]); }); };
  return modulus_step(measure, again, st.r, est->v, k, s, 1.0);
}

extern "C" {

// The form for a unit diagonal: the reciprocal is 1, so chosen receives the multiplier itself, and
// the undo below takes it back with scale 1.
double condest_L_k_indexed(const std::int32_t* P, const vec* v, std::int32_t cnt, vec* r, ::perm* counts,
                           std::int32_t k, double* chosen) {
  return guarded_estimate([&] {
    const Step<double> st = checked_step<double>(P, cnt, v, nullptr, r, counts, k, 1, 0);
    double x = 0.0;
    const double est = committed_step(st, v->v, r, counts, k, 1.0, x);
    if (chosen) *chosen = x;
    return est;
  });
}

int condest_L_k_indexed_undo(const std::int32_t* P, const vec* v, std::int32_t cnt, vec* r, ::perm* counts,
                             std::int32_t k, double x) {
  return vdx::mork::run_guarded([&] {
    const Step<double> st = checked_step<double>(P, cnt, v, nullptr, r, counts, k, 1, 0);
    undo_step(st, v->v, x, 1.0);
  });
}

// One step on a stored factor, where row k of the storage supplies the entries at indices above k.
// Calls must go k = 0, 1, 2 and so on with the same est and r, since step 0 clears r and each
// later step reads what the earlier ones left in it.
double condest_L_k(const smat* L, vec* est, vec* r, std::int32_t k) {
  return guarded_estimate([&] {
    check_factor(L);
    VANDRIX_MORK_CHECK(est != nullptr && r != nullptr && est->is_complex == 0 && r->is_complex == 0);
    VANDRIX_MORK_CHECK(k >= 0 && static_cast<std::uint32_t>(k) < L->m);
    VANDRIX_MORK_CHECK(est->n >= static_cast<std::int64_t>(L->m) && r->n >= static_cast<std::int64_t>(L->m));
    check_factor_row(L, k);
    return factor_step(L, est->v, r->v, k);
  });
}

// Returns the norm of L times the largest row estimate and prints each step's value to standard
// output. The first printed value is 1 while est[0] holds 0; this leaves the maximum unchanged
// once there is a second row, as later estimates are at least 1.
double condest_L(const smat* L) {
  return guarded_estimate([&] {
    check_factor(L);
    // All rows are checked before the first step, so a bad index is refused before anything is
    // printed.
    for (std::int64_t k = 0; k < L->m; ++k) check_factor_row(L, k);
    Scratch est(L->m), r(L->m);
    for (std::int64_t k = 0; k < L->m; ++k) std::printf("%e\n", factor_step(L, est.v->v, r.v->v, k));
    return smat_inf_norm(L) * vec_inf_norm(est.v);
  });
}

// A cheaper variant without the look ahead: each step takes the candidate of larger modulus, a tie
// going to m, and adds the signed products to r. For a unit 2x2 factor with coupling 2, x = -1
// gives r_1 = -2, then p = 3 and m = 1, so the estimate is 3, which is the exact infinity norm of
// L^-1.
double condest_L_simple(const smat* L) {
  return guarded_estimate([&] {
    check_factor(L);
    for (std::int64_t k = 0; k < L->m; ++k) check_factor_row(L, k);
    Scratch est(L->m), r(L->m);
    double* rv = r.v->v;
    for (std::int64_t k = 0; k < L->m; ++k) {
      const double p = 1.0 - rv[k], m = -1.0 - rv[k];
      const double x = std::fabs(p) > std::fabs(m) ? p : m;
      est.v->v[k] = x;
      for (std::int64_t s = L->ia[k]; s < L->ia[k + 1]; ++s)
        if (L->ja[s] > k) rv[L->ja[s]] += x * L->a[s];
    }
    return smat_inf_norm(L) * vec_inf_norm(est.v);
  });
}

}  // extern "C"
