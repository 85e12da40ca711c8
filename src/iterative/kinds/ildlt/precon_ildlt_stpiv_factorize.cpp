// The incomplete LDL^T factorization with tentative 1x1/2x2 pivoting: set-up lines, the main
// loop with the pivot choice and acceptance, dropping, fill limit and diagonal compensation,
// storing a pivot, delays, the Schur part and the statistics block.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "iterative/kinds/ildlt/condest.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_factorize.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_kernels.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/utils_sort.h"

namespace vdx::mork::ildlt {

namespace {

// The unit named in the debug lines and the name in the statistics block, by variant.
constexpr const char* kUnits[] = {"src/MORK/corelib/precon_ildlt_stpiv", "src/MORK/corelib/precon_ildlt_colpiv",
                                  "src/MORK/corelib/precon_ildlt_wspiv"};
constexpr const char* kNames[] = {"STPIV", "COLPIV", "WSPIV"};
constexpr double kEigenThreshold = 0.01;
constexpr double kLargest = 1.7976931348623157e308;
constexpr std::int64_t kInt32Limit = 2147483647;

template <class T>
double mag(T x) {
  return std::abs(x);
}

// The inverse-based drop threshold of a column: drop·|pivot| over the column's largest entry
// times the running estimate of ||L^-1||. A zero over zero (an empty column before any
// estimate) drops nothing.
double inverse_based_threshold(double drop, double pivot, double column_max, double est_max) {
  const double tau = drop * pivot / (column_max * est_max);
  return std::isnan(tau) ? 0.0 : tau;
}

// The counters and extrema of the statistics block (64-bit inside).
struct Stats {
  std::int64_t n2x2 = 0;
  std::int64_t perturbed = 0, first_perturbed = -1;
  std::int64_t delayed_pairs = 0;
  std::int64_t bad = 0;
  double smallest_bad = kLargest;
  std::int64_t delayed_eig1 = 0, delayed_eig2 = 0;
  std::int64_t first_delayed = -1;
  std::int64_t dropped11 = 0, kept21 = 0, dropped21 = 0;
  std::int64_t clipped = 0, clipped_rows = 0;
  double est_max = 0.0;
  std::int64_t exchanges = 0;                    // column partners moved next to the pivot
  std::int64_t skipped = 0, first_skipped = -1;  // skipped variant
};

// The eigenvalues of the real block [[d, a], [a, e]] (closed form; the smaller one from the
// determinant when the larger one dominates).
void block_eigenvalues(double d, double a, double e, double& lo, double& hi) {
  const double mean = 0.5 * (d + e), rad = std::hypot(0.5 * (d - e), a);
  if (mean >= 0) {
    hi = mean + rad;
    lo = hi != 0.0 ? (d * e - a * a) / hi : 0.0;
  } else {
    lo = mean - rad;
    hi = lo != 0.0 ? (d * e - a * a) / lo : 0.0;
  }
  if (lo > hi) std::swap(lo, hi);
}

}  // namespace

// The fill limit from the average row length: (nnz_full fill / n), nnz_full the entries of the
// full pattern; fill <= 0 stands for n. A column keeps at most n - 1 entries, so a larger limit
// (a huge or infinite fill factor) is n, which clips nothing either.
std::int64_t ildlt_max_fill(const smat* A, double fill) {
  const std::int64_t n = A->m, nnz = A->ia[n];
  if (n == 0) return 0;
  if (fill <= 0) fill = static_cast<double>(n);
  const std::int64_t nnz_full = A->sym ? 2 * nnz - n : nnz;
  const double limit = static_cast<double>(nnz_full) * fill / static_cast<double>(n);
  return limit < static_cast<double>(n) ? static_cast<std::int64_t>(limit) : n;
}

namespace {

int as_int(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -kInt32Limit - 1, kInt32Limit)); }

template <class T>
class Factorization {
 public:
  Factorization(ildlt_info* info, const ildlt_args& args, const smat* A)
      : own_(std::make_unique<IldltCore<T>>(info, A)), c_(*own_), g_(args), info_(info), A_(A), n_(A->m) {
    init(args);
  }
  // One part of a partitioned factorization on the caller's core; below: the cores of the
  // parts whose columns update it.
  Factorization(IldltCore<T>& core, const ildlt_args& args, const std::vector<IldltCore<T>*>& below)
      : c_(core), g_(args), info_(core.info_), A_(core.A_), n_(core.n_), below_(&below) {
    init(args);
  }
  ~Factorization() {
    vec_release(cond_r_);
    perm_free(cond_cnt_);
  }
  Factorization(const Factorization&) = delete;
  Factorization& operator=(const Factorization&) = delete;

  std::int64_t max_fill() const { return max_fill_; }
  int run();
  IldltPartCounts run_part(std::int64_t first, std::int64_t end);

 private:
  void init(const ildlt_args& args) {
    cpx_ = is_complex_v<T> ? 1 : 0;
    w1v_ = values<T>(c_.w1_);
    w2v_ = values<T>(c_.w2_);
    kappa_ = args.kappa > 0 ? args.kappa : kLargest;
    variant_ = args.variant;
    unit_ = kUnits[variant_];
    if (variant_ == kIldltColumnPartner) moved_.assign(static_cast<std::size_t>(n_), 0);
    max_fill_ = ildlt_max_fill(A_, args.fill);
    if (args.compensation != 0) {
      comp_.assign(static_cast<std::size_t>(n_), T(0.0));
      target_ = values<T>(args.compens_target);
    }
    keep_idx_.assign(static_cast<std::size_t>(n_ + 1), 0);
    keep_val_.assign(static_cast<std::size_t>(2 * (n_ + 1)), 0.0);
    // The estimator's work records last; a refused allocation between them releases the first
    // (the destructor does not run for a constructor that throws).
    cond_r_ = vec_new_zero(static_cast<std::uint32_t>(2 * n_), cpx_);
    cond_r_->n = static_cast<std::int32_t>(n_);
    try {
      cond_cnt_ = perm_new(static_cast<std::uint32_t>(2 * n_));
    } catch (...) {
      vec_release(cond_r_);
      throw;
    }
    perm_clear(cond_cnt_);
  }
  // Advance past row r: the columns of the parts below, then the own ones.
  void advance_all(std::int32_t orig, std::int64_t r) {
    if (below_)
      for (IldltCore<T>* s : *below_) s->advance(orig, r);
    c_.advance(orig, r);
  }
  std::int32_t dd() const { return c_.delay_diff_; }
  std::int32_t row_at(std::int64_t p) const { return c_.inv_perm_[static_cast<std::size_t>(p + dd())]; }
  void clear_mrk1(std::int64_t k, std::int64_t cnt) {
    for (std::int64_t i = 0; i < cnt; ++i) mark_unset(c_.mrk1_, c_.pos1_[i]);
    mark_unset(c_.mrk1_, k);
  }
  void clear_mrk2(std::int64_t k1, std::int64_t cnt) {
    for (std::int64_t i = 0; i < cnt; ++i) mark_unset(c_.mrk2_, c_.pos2_[i]);
    mark_unset(c_.mrk2_, k1);
  }
  // The tentative column k + 1 into w2 (w2 cleared at the positions listed for column k).
  std::int64_t assemble_tentative(std::int64_t k, std::int32_t orig1, std::int64_t cnt1) {
    for (std::int64_t i = 0; i < cnt1; ++i) w2v_[c_.pos1_[i]] = T(0.0);
    return c_.do_updates(k + 1, orig1, w2v_, c_.mrk2_, c_.pos2_.data(), true);
  }
  // Positions of column k + 1 not in column k join w1 (value 0) and its list.
  std::int64_t merge(std::int64_t k, std::int64_t cnt1, std::int64_t cnt2) {
    for (std::int64_t i = 0; i < cnt2; ++i) {
      const std::int32_t p = c_.pos2_[i];
      if (!mark_is_set(c_.mrk1_, p)) {
        mark_set(c_.mrk1_, p);
        w1v_[p] = T(0.0);
        c_.pos1_[cnt1++] = p;
      }
    }
    clear_mrk2(k + 1, cnt2);
    return cnt1;
  }
  void compensate1(std::int32_t orig, std::int64_t p, T w) {
    const std::int32_t i = row_at(p);
    const T rho = quotient(target_[i], target_[orig]);
    comp_[orig] += w * rho;
    comp_[i] += quotient(w, rho);
  }
  void compensate2(std::int32_t orig, std::int32_t orig1, std::int64_t p, T v1, T v2) {
    const std::int32_t i = row_at(p);
    const T rho1 = quotient(target_[i], target_[orig]), rho2 = quotient(target_[i], target_[orig1]);
    comp_[orig] += v1 * rho1;
    comp_[orig1] += v2 * rho2;
    comp_[i] += quotient(v1, rho1) + quotient(v2, rho2);
  }
  T kept_value(std::int64_t i) const {
    if constexpr (is_complex_v<T>)
      return {keep_val_[2 * i], keep_val_[2 * i + 1]};
    else
      return keep_val_[i];
  }
  void put_kept(std::int64_t i, T v) {
    if constexpr (is_complex_v<T>) {
      keep_val_[2 * i] = v.real();
      keep_val_[2 * i + 1] = v.imag();
    } else {
      keep_val_[i] = v;
    }
  }
  void move_estimate(std::int64_t k) {
    T* r = values<T>(cond_r_);
    const std::int64_t to = n_ + dd(), from = k + dd();
    r[to] = r[from];
    cond_cnt_->p[to] = cond_cnt_->p[from];
  }
  void note_delay(std::int64_t k) {
    if (st_.first_delayed < 0) st_.first_delayed = k;
  }
  [[noreturn]] void zero_pivot(std::int64_t k) {
    _mork_print_error_msg("Zero complex pivot at %d.", as_int(k));
    check_failed("complex pivot != 0", "precon_ildlt_stpiv_factorize", __FILE__, __LINE__);
  }

  bool choose_2x2(std::int64_t k, std::int32_t orig1, std::int64_t& cnt1, std::int64_t& cnt2);
  bool choose_partner(std::int64_t k, std::int64_t cnt1);
  bool try_1x1(std::int64_t k, std::int32_t orig, std::int64_t cnt1);
  bool accept_tentative(std::int64_t k, std::int32_t orig, std::int64_t cnt1, bool delay, T d);
  bool accept_column(std::int64_t k, std::int32_t orig, std::int64_t cnt1, bool delay, T d, double& eta);
  bool accept_skipped(std::int64_t k, std::int32_t orig, std::int64_t cnt1, bool small, T d);
  void delay_1x1(std::int64_t k, std::int32_t orig, std::int64_t cnt1) {
    if (k < n_ - dd() - 1) move_estimate(k);
    note_delay(k);
    c_.delay_row(orig, k);
    clear_mrk1(k, cnt1);
  }
  void count_bad(T d) {
    ++st_.bad;
    st_.smallest_bad = std::min(st_.smallest_bad, mag(d));
  }
  int try_2x2(std::int64_t k, std::int32_t orig, std::int32_t orig1, std::int64_t cnt1_plain, std::int64_t cnt1,
              bool assembled, std::int64_t cnt2);
  bool accept_2x2(std::int64_t k, std::int32_t orig, std::int32_t orig1, std::int64_t cnt1, T d, T a, T e);
  std::int64_t keep_2x2(std::int64_t k, std::int32_t orig, std::int32_t orig1, std::int64_t cnt1, T d, T a, T e);
  void store_2x2(std::int64_t k, std::int32_t orig, std::int32_t orig1, std::int64_t m, T d, T a, T e);
  std::int64_t limit_1x1(std::int32_t orig, std::int64_t m);
  void store_1x1(std::int64_t k, std::int32_t orig, std::int64_t m);
  int schur_part(std::int64_t k);
  void statistics(double secs) const;

  std::unique_ptr<IldltCore<T>> own_;
  IldltCore<T>& c_;
  ildlt_args g_;
  ildlt_info* info_;
  const smat* A_;
  std::int64_t n_;
  int cpx_ = 0;
  T* w1v_;
  T* w2v_;
  double kappa_;
  int variant_ = kIldltTentative;
  const char* unit_ = nullptr;
  std::vector<std::uint8_t> moved_;  // the exchange's marks (column variant)
  std::int64_t max_fill_ = 0;
  std::vector<T> comp_;
  const T* target_ = nullptr;
  vec* cond_r_ = nullptr;
  ::perm* cond_cnt_ = nullptr;
  std::vector<std::int32_t> keep_idx_;
  std::vector<double> keep_val_;
  Stats st_;
  timeval start_{};
  // A part of a partitioned factorization: the parts below it (else null).
  const std::vector<IldltCore<T>*>* below_ = nullptr;
};

// The pivot choice: true for a 2x2 trial on (k, k+1). For maximum dominance the tentative
// column is assembled (and merged) here: cnt2 is then its listed count, else -1.
template <class T>
bool Factorization<T>::choose_2x2(std::int64_t k, std::int32_t orig1, std::int64_t& cnt1, std::int64_t& cnt2) {
  cnt2 = -1;
  const T d = w1v_[k];
  if (variant_ == kIldltSkipped) return false;  // 1x1 pivots only
  if (g_.mode_2x2 == 2) return choose_partner(k, cnt1);
  if (g_.mode_2x2 == 1) {
    if (k + 1 >= n_ || !mark_is_set(c_.mrk1_, k + 1)) return false;
    const double a = mag(w1v_[k + 1]);
    if (!(g_.t2x2 * a * a > mag(d))) return false;
    return g_.schur_flag == 0 || k + 1 < n_ - dd();
  }
  // Maximum dominance (real).
  if (k + 1 >= n_) return false;
  double s1 = 0;
  for (std::int64_t i = 1; i < cnt1; ++i) {
    VANDRIX_MORK_CHECK(c_.pos1_[i] != k);  // fillin_pos1[i] != k_ind
    s1 += mag(w1v_[c_.pos1_[i]]);
  }
  const double rho1 = s1 / mag(d);
  const std::int64_t t2 = assemble_tentative(k, orig1, cnt1);
  for (std::int64_t i = 0; i < t2; ++i)
    if (!mark_is_set(c_.mrk1_, c_.pos2_[i])) w1v_[c_.pos2_[i]] = T(0.0);
  const T a = mark_is_set(c_.mrk1_, k + 1) ? w1v_[k + 1] : T(0.0);
  const T e = w2v_[k + 1];
  bool two = false;
  if (a != T(0.0)) {
    double s2 = s1;
    for (std::int64_t i = 1; i < t2; ++i) {
      VANDRIX_MORK_CHECK(c_.pos2_[i] != k);  // fillin_pos2[i] != k_ind
      s2 += mag(w2v_[c_.pos2_[i]]);
    }
    const double rho2 = s2 * std::max(mag(a) + mag(d), mag(a) + mag(e));
    two = rho2 > rho1;
  }
  if (g_.schur_flag != 0 && k + 1 >= n_ - dd()) two = false;
  if (!two) {
    clear_mrk2(k + 1, t2);
    return false;
  }
  cnt1 = merge(k, cnt1, t2);
  cnt2 = t2;
  return true;
}

// The column partner (real): the first listed position with the largest entry of column k; a
// 2x2 trial when t2x2 times its modulus exceeds |d|. A partner that is not at k+1 is exchanged
// into it, with its estimator entries.
template <class T>
bool Factorization<T>::choose_partner(std::int64_t k, std::int64_t cnt1) {
  if constexpr (is_complex_v<T>) {
    return false;
  } else {
    if (k + 1 >= n_) return false;
    if (g_.schur_flag != 0 && k + 1 >= n_ - dd()) return false;
    const std::int64_t limit = g_.schur_flag != 0 ? n_ - dd() : n_;  // delayed rows stay behind
    std::int64_t q = -1;
    double m = 0.0;
    for (std::int64_t i = 0; i < cnt1; ++i) {
      const std::int32_t p = c_.pos1_[i];
      if (p < limit && mag(w1v_[p]) > m) {
        m = mag(w1v_[p]);
        q = p;
      }
    }
    if (q < 0 || !(m * g_.t2x2 > mag(w1v_[k]))) return false;
    if (q != k + 1) {
      T* r = values<T>(cond_r_);
      std::swap(r[k + 1 + dd()], r[q + dd()]);
      std::swap(cond_cnt_->p[k + 1 + dd()], cond_cnt_->p[q + dd()]);
      exchange_in_L(c_, k, q, cnt1, moved_);
      ++st_.exchanges;
    }
    return true;
  }
}

template <class T>
bool Factorization<T>::try_1x1(std::int64_t k, std::int32_t orig, std::int64_t cnt1) {
  const T d = w1v_[k];
  T* D = c_.D_;
  bool delay = false;
  if (mag(d) < g_.t1x1) {
    if (g_.small_pivot_mode == 1) {
      if constexpr (is_complex_v<T>)
        D[k] = d != T(0.0) ? g_.t1x1 * (d / mag(d)) : T(g_.t1x1);
      else
        D[k] = D[k] > 0 ? g_.t1x1 : -g_.t1x1;
      ++st_.perturbed;
      if (st_.first_perturbed < 0) st_.first_perturbed = k;
    } else if (g_.small_pivot_mode == 2) {
      delay = true;
    }
  }
  if constexpr (is_complex_v<T>) {
    if (D[k] == T(0.0)) {
      if (g_.small_pivot_mode != 2) zero_pivot(k);
      delay = true;
    }
  }
  w1v_[k] = D[k];
  double eta = 0.0;
  const bool go_on = variant_ == kIldltTentative ? accept_tentative(k, orig, cnt1, delay, d)
                     : variant_ == kIldltColumnPartner ? accept_column(k, orig, cnt1, delay, d, eta)
                                                       : accept_skipped(k, orig, cnt1, delay, d);
  if (!go_on) return false;
  advance_all(orig, k);

  // Dropping.
  const double dk = mag(D[k]);
  double tau = g_.drop * dk;
  if (g_.drop_style == 1 && variant_ != kIldltTentative) {
    // The inverse-based rule of the column and skipped variants: drop |D[k]| / eta; with no
    // estimate (eta 0) nothing is kept.
    tau = eta > 0.0 ? g_.drop * dk / eta : std::numeric_limits<double>::infinity();
  } else if (g_.drop_style == 1 && cnt1 > 0) {
    double M = 0;
    for (std::int64_t i = 0; i < cnt1; ++i) M = std::max(M, mag(w1v_[c_.pos1_[i]]));
    tau = inverse_based_threshold(g_.drop, dk, M, st_.est_max);
  }
  std::int64_t m = 0;
  for (std::int64_t i = 0; i < cnt1; ++i) {
    const std::int32_t p = c_.pos1_[i];
    mark_unset(c_.mrk1_, p);
    const T v = w1v_[p];
    if (mag(v) > tau) {
      keep_idx_[m] = p;
      put_kept(m++, v);
    } else {
      ++st_.dropped11;
      if (!comp_.empty()) compensate1(orig, p, v);
    }
  }
  mark_unset(c_.mrk1_, k);
  m = limit_1x1(orig, m);
  store_1x1(k, orig, m);
  return true;
}

// The acceptance of a 1x1 pivot of the tentative variant: the estimate and its commit, kappa,
// the eigenvalue rule; false when the row was delayed.
template <class T>
bool Factorization<T>::accept_tentative(std::int64_t k, std::int32_t orig, std::int64_t cnt1, bool delay, T d) {
  T* D = c_.D_;
  double chosen[2] = {0.0, 0.0};
  double recorded = 0.0;
  if (!delay) {
    const double eta = cond_Lk11_delayed_est(c_.pos1_.data(), c_.w1_, static_cast<std::int32_t>(cnt1),
                                             g_.condest_strat, cond_r_, cond_cnt_, static_cast<std::int32_t>(k), chosen,
                                             dd(), &recorded, cpx_, kappa_);
    // A part of a partitioned factorization postpones nothing by its estimate.
    if (below_ == nullptr) {
      if (eta > kappa_) {
        delay = true;
      } else if (!cpx_ && mag(D[k]) < kEigenThreshold) {
        delay = true;
        ++st_.delayed_eig1;
      }
    }
  }
  if (delay) {
    if (k < n_ - dd() - 1 || g_.schur_flag != 0) {
      delay_1x1(k, orig, cnt1);
      return false;
    }
    _mork_print_error_msg("SHOULD NOT HAPPEN...");
    if (g_.small_pivot_mode == 2) count_bad(d);
    if constexpr (is_complex_v<T>)
      if (D[k] == T(0.0)) zero_pivot(k);
  }
  cond_Lk11_delayed_commit(c_.pos1_.data(), c_.w1_, static_cast<std::int32_t>(cnt1), cond_r_, cond_cnt_,
                           static_cast<std::int32_t>(k), chosen, dd(), cpx_);
  st_.est_max = std::max(st_.est_max, std::fabs(recorded));
  return true;
}

// The column variant (real): a small pivot in mode 2 is delayed while rows follow it (the last
// one is taken as a bad pivot without an estimate); otherwise condest_L_k_delayed updates the
// estimate at once and is taken back when eta exceeds kappa and the row is delayed.
template <class T>
bool Factorization<T>::accept_column(std::int64_t k, std::int32_t orig, std::int64_t cnt1, bool delay, T d,
                                     double& eta) {
  if constexpr (is_complex_v<T>) {
    return false;
  } else {
    const bool can_delay = k < n_ - dd() - 1 || g_.schur_flag != 0;
    eta = 0.0;
    if (delay) {
      if (can_delay) {
        delay_1x1(k, orig, cnt1);
        return false;
      }
      count_bad(d);
      return true;
    }
    const auto c1 = static_cast<std::int32_t>(cnt1);
    const auto kk = static_cast<std::int32_t>(k);
    double x = 0.0;
    // The estimate of row k of L^-1 is the modulus: condest_L_k_delayed returns it with the
    // pivot's sign (a negative pivot must neither escape kappa nor drop its whole column).
    eta = std::fabs(condest_L_k_delayed(c_.pos1_.data(), c_.w1_, c1, cond_r_, cond_cnt_, kk, &x, dd()));
    if (eta > kappa_) {
      if (can_delay) {
        condest_L_k_delayed_undo(c_.pos1_.data(), c_.w1_, c1, cond_r_, cond_cnt_, kk, x, dd());
        delay_1x1(k, orig, cnt1);
        return false;
      }
      if (g_.small_pivot_mode == 2) count_bad(d);
    }
    st_.est_max = std::max(st_.est_max, eta);
    return true;
  }
}

// The skipped variant: the row at position 1 of the starting order, and a small pivot in mode 2,
// are skipped (counted, and as bad in mode 2) and move to the end of the order unless they
// already stand last; a row that came back from the end is factored as it is.
template <class T>
bool Factorization<T>::accept_skipped(std::int64_t k, std::int32_t orig, std::int64_t cnt1, bool small, T d) {
  const bool returned = k + dd() >= n_;
  if (returned || !(small || k + dd() == 1)) return true;
  ++st_.skipped;
  if (st_.first_skipped < 0) st_.first_skipped = k + dd();
  if (g_.small_pivot_mode == 2) count_bad(d);
  if (k < n_ - dd() - 1) {
    note_delay(k);
    c_.delay_row(orig, k);
    clear_mrk1(k, cnt1);
    return false;
  }
  return true;
}

template <class T>
std::int64_t Factorization<T>::limit_1x1(std::int32_t orig, std::int64_t m) {
  if (m <= max_fill_) return m;
  split_factor_row_by_abs_value(keep_idx_.data(), keep_val_.data(), m, max_fill_, cpx_);
  ++st_.clipped_rows;
  st_.clipped += m - max_fill_;
  if (!comp_.empty())
    for (std::int64_t i = max_fill_; i < m; ++i) compensate1(orig, keep_idx_[i], kept_value(i));
  return max_fill_;
}

template <class T>
void Factorization<T>::store_1x1(std::int64_t k, std::int32_t orig, std::int64_t m) {
  T* D = c_.D_;
  if (!comp_.empty()) D[k] += comp_[orig];
  if constexpr (!is_complex_v<T>) {
    info_->log_det += std::log(std::fabs(D[k]));
    if (D[k] >= 0)
      ++info_->n_pos;
    else
      ++info_->n_neg;
  }
  c_.reserve(3 * m, false);
  std::int32_t* ja = c_.L_rows();
  T* a = c_.L_values();
  const T inv = quotient(T(1.0), D[k]);
  // The kept entries go in by row (the order sort_pending keeps); their values are still in w1.
  std::sort(keep_idx_.begin(), keep_idx_.begin() + m);
  std::int64_t s = c_.slots_;
  for (std::int64_t i = 0; i < m; ++i, ++s) {
    const std::int32_t p = keep_idx_[i];
    ja[s] = p + dd();
    a[s] = w1v_[p] * inv;
  }
  c_.slots_ = s;
  c_.L_starts()[k + 1] = static_cast<std::int32_t>(s);
  c_.firstL_[static_cast<std::size_t>(k)] = c_.L_starts()[k];
  c_.sort_pending(k, c_.L_starts()[k]);
  c_.perm_[orig] -= dd();
  c_.release_row_list(orig);
  c_.register_column(k, false);
}

// The acceptance of the 2x2 pivot (d a; a e) on (k, k+1): the estimate, kappa and the
// eigenvalue rule when the Schur part may take delays, then the estimate's commit; false when
// the pair was delayed to the end.
template <class T>
bool Factorization<T>::accept_2x2(std::int64_t k, std::int32_t orig, std::int32_t orig1, std::int64_t cnt1, T d, T a,
                                  T e) {
  double x1[2] = {0, 0}, x2[2] = {0, 0};
  double eps1 = 0.0, eps2 = 0.0;  // the recorded values are signed; an estimate left alone stays 0
  bool estimated = false;
  const auto c1 = static_cast<std::int32_t>(cnt1);
  const auto kk = static_cast<std::int32_t>(k);
  if (g_.schur_flag != 0) {
    const double eta = cond_Lk22_delayed_est(c_.pos1_.data(), c_.w1_, c_.w2_, c1, g_.condest_strat, cond_r_,
                                             cond_cnt_, kk, x1, x2, dd(), &eps1, &eps2, cpx_, kappa_);
    estimated = true;
    bool small = false;
    if constexpr (!is_complex_v<T>) {
      double lo, hi;
      block_eigenvalues(d, a, e, lo, hi);
      if (std::fabs(lo) < kEigenThreshold) {
        ++st_.delayed_eig2;
        small = true;
      }
      if (std::fabs(hi) < kEigenThreshold) {
        ++st_.delayed_eig2;
        small = true;
      }
    }
    if (eta > kappa_ || small) {
      // The pair moves to the end in its order.
      T* r = values<T>(cond_r_);
      const std::int64_t to = n_ + dd();
      r[to] = r[k + dd()];
      r[to + 1] = r[k + 1 + dd()];
      cond_cnt_->p[to] = cond_cnt_->p[k + dd()];
      cond_cnt_->p[to + 1] = cond_cnt_->p[k + 1 + dd()];
      note_delay(k);
      c_.delay_row(orig, k);
      c_.delay_row(orig1, k);
      clear_mrk1(k, cnt1);
      ++st_.delayed_pairs;
      return false;
    }
  }
  if (g_.drop_style == 1 && !estimated) {
    cond_Lk22_delayed_est(c_.pos1_.data(), c_.w1_, c_.w2_, c1, g_.condest_strat, cond_r_, cond_cnt_, kk, x1, x2, dd(),
                          &eps1, &eps2, cpx_, kappa_);
    estimated = true;
  }
  if (estimated) {
    // As for a 1x1 pivot: the norm estimate takes the recorded values' moduli, and the accepted
    // pair always enters the running estimate (a negative recorded value is as valid as a
    // positive one; skipping it left est_max at 0 on a leading 2x2 pivot, so the inverse-based
    // threshold below became 0/0 and dropped the whole column even with drop 0).
    st_.est_max = std::max({st_.est_max, std::fabs(eps1), std::fabs(eps2)});
    cond_Lk22_delayed_commit(c_.pos1_.data(), c_.w1_, c_.w2_, c1, cond_r_, cond_cnt_, kk, x1, x2, dd(), cpx_);
  }
  return true;
}

// The rows the pair keeps, by the 2x2 dropping rules and the fill limit, into keep_idx_ (the
// dropped ones compensated); clears the pair's marks. Returns their count.
template <class T>
std::int64_t Factorization<T>::keep_2x2(std::int64_t k, std::int32_t orig, std::int32_t orig1, std::int64_t cnt1, T d,
                                        T a, T e) {
  const double bmax = std::max({mag(d), mag(a), mag(e)});
  double tau = g_.drop * bmax;
  if (g_.drop_style == 1) {
    double M2 = cnt1 > 0 ? 0.0 : -1.0;
    for (std::int64_t i = 0; i < cnt1; ++i) {
      const std::int32_t p = c_.pos1_[i];
      M2 = std::max(M2, std::max(mag(w1v_[p]), mag(w2v_[p])));
    }
    tau = inverse_based_threshold(g_.drop, bmax, M2, st_.est_max);
  }
  std::int64_t m = 0;
  for (std::int64_t i = 0; i < cnt1; ++i) {
    const std::int32_t p = c_.pos1_[i];
    mark_unset(c_.mrk1_, p);
    if (p == k + 1) continue;
    const double x = std::max(mag(w1v_[p]), mag(w2v_[p]));
    if (x > tau) {
      keep_idx_[m] = p;
      keep_val_[m++] = x;
      ++st_.kept21;
    } else {
      ++st_.dropped21;
      if (!comp_.empty()) compensate2(orig, orig1, p, w1v_[p], w2v_[p]);
    }
  }
  mark_unset(c_.mrk1_, k);
  if (m > max_fill_) {
    split_factor_row_by_abs_value(keep_idx_.data(), keep_val_.data(), m, max_fill_, 0);
    ++st_.clipped_rows;
    st_.clipped += 2 * (m - max_fill_);
    if (!comp_.empty())
      for (std::int64_t i = max_fill_; i < m; ++i) {
        const std::int32_t p = keep_idx_[i];
        compensate2(orig, orig1, p, w1v_[p], w2v_[p]);
      }
    m = max_fill_;
  }
  return m;
}

// The pair's pivot block into D and E (compensated), its inertia and log-determinant, and its
// m kept rows of L by row: columns k and k+1 interleaved, the second marked as the filler.
template <class T>
void Factorization<T>::store_2x2(std::int64_t k, std::int32_t orig, std::int32_t orig1, std::int64_t m, T d, T a, T e) {
  T* D = c_.D_;
  T* E = c_.E_;
  if (!comp_.empty()) {
    d += comp_[orig];
    e += comp_[orig1];
  }
  D[k] = d;
  D[k + 1] = e;
  E[k] = a;
  if constexpr (!is_complex_v<T>) {
    info_->log_det += std::log(std::fabs(d * e - a * a));
    double lo, hi;
    block_eigenvalues(d, a, e, lo, hi);
    for (double l : {lo, hi}) {
      if (l > 0)
        ++info_->n_pos;
      else
        ++info_->n_neg;
    }
  }
  c_.reserve(3 * m, true);
  std::int32_t* ja = c_.L_rows();
  T* av = c_.L_values();
  const T q1 = quotient(d, a), q2 = quotient(e, a);
  const T gg = quotient(quotient(T(1.0), q1 * q2 - T(1.0)), a);
  std::sort(keep_idx_.begin(), keep_idx_.begin() + m);  // by row, as in store_1x1
  std::int64_t s = c_.slots_;
  for (std::int64_t i = 0; i < m; ++i) {
    const std::int32_t p = keep_idx_[i];
    const T v1 = w1v_[p], v2 = w2v_[p];
    ja[s] = p + dd();
    av[s++] = gg * (q2 * v1 - v2);
    ja[s] = kIldltFiller;
    av[s++] = gg * (q1 * v2 - v1);
  }
  c_.slots_ = s;
  ++st_.n2x2;
  std::int32_t* ia = c_.L_starts();
  ia[k + 1] = ia[k + 2] = static_cast<std::int32_t>(s);
  mark_set(info_->is_2x2, k);
  mark_set(info_->is_2x2, k + 1);
  c_.firstL_[static_cast<std::size_t>(k)] = c_.firstL_[static_cast<std::size_t>(k + 1)] = ia[k];
  c_.sort_pending(k, ia[k]);
  c_.advance(orig, k);
  c_.advance(orig1, k + 1);
  c_.perm_[orig] -= dd();
  c_.perm_[orig1] -= dd();
  c_.release_row_list(orig);
  c_.release_row_list(orig1);
  c_.register_column(k, true);
}

// 1: the pair is factored; 0: it is delayed; -1: a complex block whose term p q - 1 is exactly
// 0 is not a pivot, and column k goes on as a 1x1 trial with its own cnt1_plain positions.
template <class T>
int Factorization<T>::try_2x2(std::int64_t k, std::int32_t orig, std::int32_t orig1, std::int64_t cnt1_plain,
                              std::int64_t cnt1, bool assembled, std::int64_t cnt2) {
  if (!assembled) {
    cnt2 = assemble_tentative(k, orig1, cnt1);
    cnt1 = merge(k, cnt1, cnt2);
  }
  const T d = w1v_[k];
  const T a = w1v_[k + 1];
  const T e = w2v_[k + 1];
  if (is_complex_v<T> || variant_ == kIldltColumnPartner) {
    if (quotient(d, a) * quotient(e, a) - T(1.0) == T(0.0)) {
      for (std::int64_t i = cnt1_plain; i < cnt1; ++i) mark_unset(c_.mrk1_, c_.pos1_[i]);
      return -1;
    }
  }
  if (!accept_2x2(k, orig, orig1, cnt1, d, a, e)) return 0;
  const std::int64_t m = keep_2x2(k, orig, orig1, cnt1, d, a, e);
  store_2x2(k, orig, orig1, m, d, a, e);
  return 1;
}

template <class T>
int Factorization<T>::schur_part(std::int64_t k) {
  timeval t2;
  start_timing(&t2);
  vdx::mork::debug_line(unit_, "Building Schur complement of size ... %d", as_int(n_ - k));
  info_->n_delayed = static_cast<std::int32_t>(dd());
  T* D = c_.D_;
  for (std::int64_t j = k; j < n_; ++j) {
    const std::int32_t orig = row_at(j);
    const std::int64_t cnt = c_.do_updates(j, orig, w1v_, c_.mrk1_, c_.pos1_.data(), false);
    D[j] = w1v_[j];
    // The column variant keeps its Schur rows undropped.
    const double tau = variant_ == kIldltColumnPartner ? -1.0 : 0.5 * g_.drop * mag(w1v_[j]);
    if (!comp_.empty()) D[j] += comp_[orig];
    c_.advance(orig, j);
    const std::int64_t s0 = c_.slots_;
    if (s0 >= kInt32Limit - 3 * cnt) {
      _mork_print_stat_msg("32-bit integer overflow problem! Lnnz %d fillin_keep %d Limit %d", as_int(s0),
                           as_int(cnt), as_int(kInt32Limit));
      clear_mrk1(j, cnt);
      return 0;
    }
    if (s0 + 3 * cnt >= static_cast<std::int64_t>(info_->L->nnz)) {
      if (s0 >= kInt32Limit - c_.nnzA_) {
        _mork_print_stat_msg("32-bit integer overflow problem! Lnnz %d A->nnz %d Limit %d", as_int(s0),
                             as_int(c_.nnzA_), as_int(kInt32Limit));
        clear_mrk1(j, cnt);
        return 0;
      }
      c_.reserve(3 * cnt, true);
    }
    std::int32_t* ja = c_.L_rows();
    T* a = c_.L_values();
    std::int64_t s = s0;
    for (std::int64_t i = 0; i < cnt; ++i) {
      const std::int32_t p = c_.pos1_[i];
      mark_unset(c_.mrk1_, p);
      const T v = w1v_[p];
      const double size = is_complex_v<T> ? mag(v) : std::sqrt(mag(v));
      if (size > tau) {
        ja[s] = p;
        a[s++] = v;
      }
    }
    mark_unset(c_.mrk1_, j);
    c_.slots_ = s;
    c_.L_starts()[j + 1] = static_cast<std::int32_t>(s);
    c_.firstL_[static_cast<std::size_t>(j)] = c_.L_starts()[j];
    c_.sort_pending(j, c_.L_starts()[j]);
    c_.release_row_list(orig);
  }
  // Pending slots of the factored columns (rows of the Schur part) take their final rows.
  std::int32_t* ja = c_.L_rows();
  const std::int32_t* ia = c_.L_starts();
  for (std::int64_t q = 0; q < k; ++q) {
    const std::int64_t step = c_.is_2x2(q) ? 2 : 1;
    for (std::int64_t s = c_.firstL_[static_cast<std::size_t>(q)]; s < ia[q + 1]; s += step) ja[s] -= dd();
    if (step == 2) ++q;
  }
  for (std::int64_t j = k; j < n_; ++j) c_.perm_[row_at(j)] -= dd();
  perm_is_consistent(info_->perm);
  vdx::mork::debug_line(unit_, "Building Schur took %.2f secs.", get_time_span(&t2));
  return 1;
}

template <class T>
void Factorization<T>::statistics(double secs) const {
  const std::int64_t slots = c_.slots_;
  const std::int64_t nnz = c_.nnzA_;
  const bool tentative = variant_ == kIldltTentative, skipped = variant_ == kIldltSkipped;
  const char* const name = kNames[variant_];
  _mork_print_stat_msg("[ILDLT_%s finished.  nnz(L): %d,  mat: %d  (%7.2f%%).]", name, as_int(slots), as_int(nnz),
                       nnz > 0 ? 100.0 * static_cast<double>(slots) / static_cast<double>(nnz) : 0.0);
  _mork_print_stat_msg("ILDLT_%s took %f secs.", name, secs);
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Number of 2x2 pivots:        %8d", as_int(st_.n2x2));
  _mork_print_stat_msg("Perms for 2x2 pivoting:      %8d    (%6.2f%%)", as_int(st_.exchanges),
                       st_.n2x2 > 0 ? 100.0 * static_cast<double>(st_.exchanges) / static_cast<double>(st_.n2x2) : 0.0);
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Perturbed scalar pivots:     %8d    (first: %d)", as_int(st_.perturbed),
                       as_int(st_.first_perturbed));
  if (skipped)
    _mork_print_stat_msg("Skipped scalar pivots:       %8d    (first: %d)", as_int(st_.skipped),
                         as_int(st_.first_skipped));
  else
    _mork_print_stat_msg("Delayed scalar pivots:       %8d    (first: %d)", as_int(c_.delay_diff_),
                         as_int(st_.first_delayed));
  if (variant_ != kIldltColumnPartner)
    _mork_print_stat_msg("Delayed  2x2   pivots:       %8d", as_int(st_.delayed_pairs));
  _mork_print_stat_msg("Bad delayed scalar pivots:   %8d    (smallest: %.2e)", as_int(st_.bad), st_.smallest_bad);
  if (tentative) {
    _mork_print_stat_msg("Delayed 1x1 eigenvalues:     %8d", as_int(st_.delayed_eig1));
    _mork_print_stat_msg("Delayed 2x2 eigenvalues:     %8d", as_int(st_.delayed_eig2));
  }
  _mork_print_stat_msg("%s", "");
  const std::int64_t sum11 = st_.dropped11 + slots;
  _mork_print_stat_msg("Dropped 1x1 entries:         %8d / %8d (%6.2f%%)", as_int(st_.dropped11), as_int(sum11),
                       100.0 * static_cast<double>(st_.dropped11) / static_cast<double>(std::max<std::int64_t>(1, sum11)));
  const std::int64_t sum21 = st_.kept21 + st_.dropped21;
  _mork_print_stat_msg("Dropped 2x1 entries:         %8d / %8d (%6.2f%%)", as_int(st_.dropped21), as_int(sum21),
                       100.0 * static_cast<double>(st_.dropped21) / static_cast<double>(std::max<std::int64_t>(1, sum21)));
  _mork_print_stat_msg("%s", "");
  const std::int64_t sumc = st_.clipped + slots;
  _mork_print_stat_msg("Number of clipped entries:   %8d / %8d (%6.2f%%)", as_int(st_.clipped), as_int(sumc),
                       sumc > 0 ? 100.0 * static_cast<double>(st_.clipped) / static_cast<double>(sumc) : 0.0);
  _mork_print_stat_msg("Number of clipped rows:      %8d", as_int(st_.clipped_rows));
  _mork_print_stat_msg("%s", "");
  if (variant_ != kIldltColumnPartner) {
    _mork_print_stat_msg("Est. norm ||L^(-1)||:        %8.2e", st_.est_max);
    _mork_print_stat_msg("%s", "");
  }
  if (tentative) {
    _mork_print_stat_msg("Number of positive eig.:     %8d", info_->n_pos);
    _mork_print_stat_msg("Number of negative eig.:     %8d", info_->n_neg);
    _mork_print_stat_msg("Log of determinate     :     %8.2e", info_->log_det);
    _mork_print_stat_msg("%s", "");
  }
  _mork_print_stat_msg("Size of SCHUR complement:    %8d    (%6.2f%%)", info_->n_delayed,
                       n_ > 0 ? 100.0 * info_->n_delayed / static_cast<double>(n_) : 0.0);
}

template <class T>
int Factorization<T>::run() {
  start_timing(&start_);
  int status = 1;
  std::int64_t k = 0;
  while (k < n_) {
    if (g_.schur_flag != 0 && k >= n_ - dd()) break;
    const std::int32_t orig = row_at(k);
    const std::int32_t orig1 = k + 1 < n_ ? row_at(k + 1) : -1;
    std::int64_t cnt1 = c_.do_updates(k, orig, w1v_, c_.mrk1_, c_.pos1_.data(), false);
    const std::int64_t cnt1_plain = cnt1;
    c_.D_[k] = w1v_[k];
    std::int64_t cnt2 = -1;
    const bool two = choose_2x2(k, orig1, cnt1, cnt2);
    const int outcome = two ? try_2x2(k, orig, row_at(k + 1), cnt1_plain, cnt1, cnt2 >= 0, cnt2) : -1;
    if (outcome == 1)
      k += 2;
    else if (outcome == -1 && try_1x1(k, orig, cnt1_plain))
      k += 1;
  }
  if (g_.schur_flag != 0 && k < n_) status = schur_part(k);
  if (g_.schur_flag == 0) info_->n_delayed = 0;
  smat* L = info_->L;
  if (c_.slots_ == 0) {
    _mork_print_stat_msg("Factor is DIAGONAL!");
    // The column variant keeps nnz(A) slots (its set-up reports them).
    const std::int64_t keep = variant_ == kIldltColumnPartner ? std::max<std::int64_t>(c_.nnzA_, 1) : 1;
    smat_realloc(L, static_cast<std::uint32_t>(keep));
  } else {
    smat_realloc(L, static_cast<std::uint32_t>(c_.slots_));
  }
  // Rows past a stop keep an empty column.
  for (std::int64_t j = k; j < n_; ++j)
    if (L->ia[j + 1] < L->ia[j]) L->ia[j + 1] = L->ia[j];
  statistics(get_time_span(&start_));
  const int cpx = cpx_;
  info_->y = vec_new_zero(static_cast<std::uint32_t>(n_), cpx);
  info_->w = vec_new_zero(static_cast<std::uint32_t>(n_), cpx);
  return status;
}

// The columns first .. end-1 with 1x1 pivots, assembled from A, from the parts below (in their
// order) and from the part's earlier columns; a delay cannot be carried to another part.
template <class T>
IldltPartCounts Factorization<T>::run_part(std::int64_t first, std::int64_t end) {
  VANDRIX_MORK_CHECK(0 <= first && first <= end && end <= n_ && dd() == 0);
  for (std::int64_t k = first; k < end; ++k) {
    const std::int32_t orig = row_at(k);
    std::int64_t cnt = c_.assemble_row(k, orig, w1v_, c_.mrk1_, c_.pos1_.data());
    for (const IldltCore<T>* s : *below_) cnt = s->add_updates(k, orig, w1v_, c_.mrk1_, c_.pos1_.data(), cnt, false);
    cnt = c_.add_updates(k, orig, w1v_, c_.mrk1_, c_.pos1_.data(), cnt, false);
    c_.D_[k] = w1v_[k];
    if (!try_1x1(k, orig, cnt)) check_failed("delay_diff == 0", "factor_cols", __FILE__, __LINE__);
  }
  // The columns outside the part stay empty.
  smat* L = info_->L;
  for (std::int64_t j = end; j < n_; ++j) L->ia[j + 1] = L->ia[end];
  smat_realloc(L, static_cast<std::uint32_t>(std::max<std::int64_t>(c_.slots_, 1)));
  IldltPartCounts out;
  out.slots = c_.slots_;
  out.dropped = st_.dropped11;
  out.clipped_rows = st_.clipped_rows;
  out.clipped = st_.clipped;
  out.perturbed = st_.perturbed;
  out.first_perturbed = st_.first_perturbed;
  out.est_max = st_.est_max;
  return out;
}

template <class T>
int factorize(ildlt_info* info, const ildlt_args& args, const smat* A) {
  Factorization<T> f(info, args, A);
  return f.run();
}

}  // namespace

IldltPartCounts ildlt_factor_part(IldltCore<double>& core, const ildlt_args& args, std::int64_t first,
                                  std::int64_t end, const std::vector<IldltCore<double>*>& below) {
  ildlt_args part = args;
  part.mode_2x2 = 1;
  part.t2x2 = 0.0;
  part.compensation = 0;
  part.compens_target = nullptr;
  part.schur_flag = 0;
  part.kappa = 1e32;
  Factorization<double> f(core, part, below);
  return f.run_part(first, end);
}

}  // namespace vdx::mork::ildlt

int precon_ildlt_stpiv_factorize_args(ildlt_info* info, const ildlt_args& args, const smat* A) {
  using namespace vdx::mork::ildlt;
  VANDRIX_MORK_CHECK(info != nullptr);
  VANDRIX_MORK_CHECK(args.variant >= kIldltTentative && args.variant <= kIldltSkipped);
  const char* const unit = kUnits[args.variant];
  const bool tentative = args.variant == kIldltTentative;
  _mork_print_stat_msg("Setting up incomplete LDL^T %s (drop: %4.1e, %4.1e;  1x1: %4.1e;  2x2: %4.1e) ...",
                       kNames[args.variant], args.drop, args.fill, args.t1x1, args.t2x2);
  check_args(args, A);
  if (!A->sym) _mork_print_warn_msg("Use ILDL^T only with really symmetric matrices!");
  vdx::mork::debug_line(unit, "  - Determine max_fill on avg. row length (max: %d).",
                        static_cast<int>(std::min<std::int64_t>(ildlt_max_fill(A, args.fill), 2147483647)));
  if (args.drop_style >= 0 && args.drop_style < kDropStyles)
    vdx::mork::debug_line(unit, "  - Use %s dropping.", mork_drop_style_names[args.drop_style]);
  switch (args.small_pivot_mode) {
    case 1:
      vdx::mork::debug_line(unit, tentative ? "  - Perturb scalar pivots smaller than %.2e"
                                            : "  - Perturb scalar pivots smaller than %.2e ",
                            args.t1x1);
      break;
    case 2:
      vdx::mork::debug_line(unit, "  - Delay scalar pivots smaller than %.2e", args.t1x1);
      break;
    case 0:
      vdx::mork::debug_line(unit, "  - Ignore small scalar pivots");
      break;
    default:
      break;
  }
  if (args.mode_2x2 == 1)
    vdx::mork::debug_line(
        unit, tentative ? "  - Tri-diagonal 2x2 pivoting (%.2e)" : "  - Tri-diagonal 2x2 pivoting (%.2e) ", args.t2x2);
  else if (args.mode_2x2 == 2)
    vdx::mork::debug_line(unit, "  - Column 2x2 pivoting (%.2e) ", args.t2x2);
  else
    vdx::mork::debug_line(unit, "  - Maximum DOMINANCE 2x2 pivoting.");
  if (args.compensation == 1)
    vdx::mork::debug_line(unit, "  - COMPENSATE diagonal for target vector.");
  else if (args.compensation == 2)
    vdx::mork::debug_line(unit, tentative ? "  - COMPENSATE diagonal for eigenvector target vector."
                                          : "  - COMPENSATE diagonal for eigen target vector.");
  else
    vdx::mork::debug_line(unit, "  - NO diagonal compensation.");
  if (args.kappa > 0) vdx::mork::debug_line(unit, "  - Postponing for |L^(-1)(k,:)| > kappa (%.2e).", args.kappa);
  return A->is_complex ? factorize<std::complex<double>>(info, args, A) : factorize<double>(info, args, A);
}

int ildlt_factorize_variant(int variant, ildlt_info* info, int drop_style, int max_fill_strat, int small_pivot_mode,
                            int mode_2x2, int compensation, double drop, double fill, double t1x1, double t2x2,
                            double kappa, const vec* compens_target, int condest_strat, int schur_flag, const smat* A) {
  ildlt_args args;
  args.drop_style = drop_style;
  args.max_fill_strat = max_fill_strat;
  args.small_pivot_mode = small_pivot_mode;
  args.mode_2x2 = mode_2x2;
  args.compensation = compensation;
  args.drop = drop;
  args.fill = fill;
  args.t1x1 = t1x1;
  args.t2x2 = t2x2;
  args.kappa = kappa;
  args.compens_target = compens_target;
  args.condest_strat = condest_strat;
  args.schur_flag = schur_flag;
  args.variant = variant;
  return precon_ildlt_stpiv_factorize_args(info, args, A);
}

int precon_ildlt_stpiv_factorize(ildlt_info* info, int drop_style, int max_fill_strat, int small_pivot_mode,
                                 int mode_2x2, int compensation, double drop, double fill, double t1x1, double t2x2,
                                 double kappa, const vec* compens_target, int condest_strat, int schur_flag,
                                 const smat* A) {
  return ildlt_factorize_variant(kIldltTentative, info, drop_style, max_fill_strat, small_pivot_mode, mode_2x2,
                                 compensation, drop, fill, t1x1, t2x2, kappa, compens_target, condest_strat,
                                 schur_flag, A);
}
