// The multilevel incomplete LDL^T kind MILDLT.
#include "iterative/kinds/ildlt/precon_mildlt.h"

#include <omp.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "iterative/kinds/ildlt/condest.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_factorize.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_kernels.h"
#include "iterative/kinds/reorder/equilibrate.h"
#include "iterative/kinds/reorder/matching.h"
#include "iterative/kinds/reorder/ordering.h"
#include "iterative/kinds/reorder/sym2x2.h"
#include "iterative/linalg/level_sets.h"
#include "iterative/linalg/smat_filter.h"
#include "iterative/linalg/vec_kernels.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/mork_runtime.h"

// The threaded substitutions of a level. The factor's units are its pivots (a 2x2 block one
// unit of two columns), unit u covering the columns unit_col[u] .. unit_col[u + 1] - 1, cut into
// tasks of consecutive units (level_sets.h). The backward solve runs its tasks by the level
// sets of its order, each pivot formed as the sequential sweep forms it; the forward solve runs
// by rows (the factor by rows, rows), each row formed as the sequential scatter forms it, its
// tasks by the level sets of the forward order. So both give the sequential sweeps' bits on
// every thread count. An order whose levels hold too few tasks to pay for the threads keeps the
// sequential sweep (its sets left empty).
struct mildlt_sweeps {
  vdx::mork::MorkArray<std::int32_t> unit_col;
  vdx::mork::OrderSchedule forward, backward;
  vdx::mork::RowForm<double> rows;
  vdx::mork::RowForm<std::complex<double>> rows_cpx;

  std::size_t bytes() const noexcept {
    return sizeof(*this) + unit_col.bytes() + forward.bytes() + backward.bytes() + rows.bytes() + rows_cpx.bytes();
  }
};

namespace {

constexpr char kUnit[] = "src/MORK/corelib/precon_mildlt";

// A run of levels with fewer tasks than this many per thread runs on one thread.
constexpr std::int64_t kNarrowPerThread = 1;
// Units (pivots) per task at most: a task's columns are read as one stream.
constexpr std::int64_t kTaskUnits = 128;

const char* const kPreorderStyleNames[] = {"Identity", "Metis + Equilibration", "AMD + Equilibration",
                                           "Metis + 2x2 Matching + Scaling", "AMD + 2x2 Matching + Scaling"};

mildlt_data* data_of(const precon* P) { return static_cast<mildlt_data*>(P->M); }

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The times of the set-up running on this thread: the matching and ordering steps of the 2x2
// symmetrisation are timed through these wrappers of the functions it is given.
thread_local mildlt_times* running_times = nullptr;
template <auto fn, double mildlt_times::*part, typename... Args>
void timed(Args... args) {
  const auto t0 = Clock::now();
  fn(args...);
  if (running_times) running_times->*part += seconds_since(t0);
}

// The coarse level A_c on P's direct-solver record, by P's phase: analysed on phases 11, 12
// and 13, factorized on every other (analysed again when its dimension or pattern changed).
// The settings are the direct solver's defaults for A_c, with the log-determinant asked for.
// Returns the direct solver's code.
int coarse_build(precon* P, smat* Ac, mildlt_times& times) {
  std::int32_t iparm[kDirectParams];
  double dparm[kDirectParams];
  std::int32_t mtype = 0;
  vandrix_set_default(Ac, iparm, dparm, &mtype);
  iparm[32] = 1;
  auto t0 = Clock::now();
  const int e = direct_analyze_vandrix(P, Ac, iparm, dparm);
  times.coarse_analysis = seconds_since(t0);
  if (e) return e;
  t0 = Clock::now();
  const int f = direct_factorize_vandrix(P, Ac, iparm, dparm);
  times.coarse_factor = seconds_since(t0);
  return f;
}

void drop_coarse(precon* P) noexcept {
  direct_free(P->direct);
  P->direct = nullptr;
  P->direct_state = nullptr;
}

// Entries of a row-oriented value array (two doubles per complex value).
int width(const smat* A) { return A->is_complex ? 2 : 1; }

// A := S A S, S = diag(s), in place.
void scale_sym(smat* A, const vec* s) {
  const int w = width(A);
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (std::int32_t p = A->ia[i]; p < A->ia[i + 1]; ++p) {
      const double f = s->v[i] * s->v[A->ja[p]];
      for (int k = 0; k < w; ++k) A->a[w * static_cast<std::int64_t>(p) + k] *= f;
    }
}

// Releases what a level holds; keep0 keeps a level's permutation and scaling.
void release_level(mildlt_level& l, bool keep_perm) noexcept {
  delete l.sweeps;
  if (l.info) precon_ildlt_stpiv_fact_free(l.info, 0);
  if (l.V) smat_free(l.V);
  if (l.A) smat_free(l.A);
  vec_release(l.t);
  vec_release(l.u);
  ::perm* p = l.perm;
  vec* s = l.scaling;
  if (!keep_perm) {
    perm_free(p);
    vec_release(s);
    p = nullptr;
    s = nullptr;
  }
  l = mildlt_level{};
  l.perm = p;
  l.scaling = s;
}

void release_levels(mildlt_data* d, bool keep_level0) noexcept {
  for (int i = 0; i < kMildltMaxLevels; ++i) release_level(d->levels[i], keep_level0 && i == 0);
  d->nlevels = 0;
}

// The level's permutation and scaling by the preordering style.
void preorder(int style, const smat* A, ::perm* p, vec** scaling) {
  const std::uint32_t m = A->m;
  *scaling = nullptr;
  switch (style) {
    case 0:
      perm_ident(p);
      return;
    case 1:
    case 2:
      if (style == 1)
        timed<smat_reordering_metis, &mildlt_times::ordering>(A, p);
      else
        timed<smat_reordering_amd, &mildlt_times::ordering>(A, p);
      *scaling = smat_equilibrate(A);
      return;
    case 3:
    case 4: {
      vec* s = vec_new(m);
      bitvec* x1 = nullptr;
      try {
        x1 = bitvec_new(m);
        smat_symmetrize_combine_2x2_frr(
            A, p, s, timed<smat_unsym_reordering_mps, &mildlt_times::matching, const smat*, ::perm*, vec*, vec*>,
            style == 3 ? timed<smat_reordering_metis, &mildlt_times::ordering, const smat*, ::perm*>
                       : timed<smat_reordering_amd, &mildlt_times::ordering, const smat*, ::perm*>,
            x1, nullptr);
      } catch (...) {
        vec_release(s);
        bitvec_release(x1);
        throw;
      }
      bitvec_release(x1);
      *scaling = s;
      return;
    }
    default:
      _mork_print_error_msg("Unknown reordering `%d'.", style);
      throw vdx::mork::Failure(vdx::mork::FailureKind::precondition, 1, "MILDLT: unknown reordering");
  }
}

ildlt_args args_of(const precon* P, const vec* target) {
  ildlt_args a;
  a.drop_style = P->ipar[0];
  a.small_pivot_mode = P->ipar[1];
  a.max_fill_strat = P->ipar[2];
  a.mode_2x2 = P->ipar[3];
  a.compensation = P->ipar[7];
  a.drop = P->dpar[0];
  a.t1x1 = P->dpar[1];
  a.fill = P->dpar[2];
  a.kappa = P->dpar[3];
  a.t2x2 = P->dpar[5];
  a.compens_target = target;
  a.condest_strat = static_cast<int>(P->dpar[7]);
  a.schur_flag = 1;
  return a;
}

// Checks a level's factor once for the apply, in O(n + slots): what the substitutions index
// with (the column starts and 2x2 blocks, every slot's row below its column), and records the
// parts it checked.
template <class T>
mildlt_checked_factor check_factor(const ildlt_info& info) {
  using namespace vdx::mork::ildlt;
  const Factor<T> f = factor_of<T>(&info);
  check_rows(f);
  return {info.L, f.ia, f.ja, reinterpret_cast<const double*>(f.a), reinterpret_cast<const double*>(f.D),
          reinterpret_cast<const double*>(f.E), f.bits, f.n, f.ia[f.n]};
}
void check_for_apply(mildlt_level& l) {
  l.checked = l.info->is_complex ? check_factor<std::complex<double>>(*l.info) : check_factor<double>(*l.info);
}

template <class T>
vdx::mork::RowForm<T>& rows_of(mildlt_sweeps& sw) {
  if constexpr (vdx::mork::ildlt::is_complex_v<T>)
    return sw.rows_cpx;
  else
    return sw.rows;
}

// The level's schedules for the threaded substitutions, from its checked factor f.
template <class T>
void build_sweeps(mildlt_level& l, const vdx::mork::ildlt::Factor<T>& f) {
  using namespace vdx::mork;
  auto sw = std::make_unique<mildlt_sweeps>();
  std::int64_t units = 0;
  for (std::int64_t j = 0; j < f.n; j += f.is_2x2(j) ? 2 : 1) ++units;
  sw->unit_col = MorkArray<std::int32_t>(units + 1);
  units = 0;
  for (std::int64_t j = 0; j < f.n; j += f.is_2x2(j) ? 2 : 1) sw->unit_col[units++] = static_cast<std::int32_t>(j);
  sw->unit_col[units] = static_cast<std::int32_t>(f.n);
  const UnitPattern p{f.n, units, sw->unit_col.data(), f.ia, f.ja};
  sw->backward = backward_schedule(p, kTaskUnits);
  sw->forward = forward_schedule(p, kTaskUnits);
  if (sw->forward.threaded) rows_of<T>(*sw) = row_form(p, f.a);
  if (!sw->forward.threaded && !sw->backward.threaded) sw->unit_col = MorkArray<std::int32_t>();
  if (sw->forward.threaded || sw->backward.threaded)
    _mork_print_stat_msg("MILDLT: the threaded substitutions' schedules hold %.1f MB.",
                         static_cast<double>(sw->bytes()) / 1048576.0);
  l.sweeps = sw.release();
}
void build_sweeps(mildlt_level& l) {
  using namespace vdx::mork::ildlt;
  if (l.info->is_complex)
    build_sweeps(l, factor_of<std::complex<double>>(l.info));
  else
    build_sweeps(l, factor_of<double>(l.info));
}

void make_work(mildlt_level& l, int is_complex) {
  const auto n = static_cast<std::uint32_t>(l.n);
  l.t = is_complex ? vec_new_cpx(n) : vec_new(n);
  l.u = is_complex ? vec_new_cpx(n) : vec_new(n);
}

// The working compensation target of mode 1: a copy of the record's target, or, for a record
// that was given none (made by name), the vector of ones, for which the levels keep the row
// sums of the matrix.
vec* working_target(const mildlt_data* d, const smat* A) {
  const vec* t = d->compens_target;
  if (t) {
    vec* ct = t->is_complex ? vec_new_cpx(static_cast<std::uint32_t>(t->n)) : vec_new(static_cast<std::uint32_t>(t->n));
    vec_copy(ct, t);
    return ct;
  }
  vec* ct = A->is_complex ? vec_new_cpx(A->m) : vec_new(A->m);
  if (A->is_complex)
    vec_set_cpx(ct, 1.0, 0.0);
  else
    vec_set(ct, 1.0);
  return ct;
}

// Owns a vector or matrix of the set-up until it is handed on.
struct SetupTemps {
  smat* Ai = nullptr;   // the level matrix being factored
  vec* ct = nullptr;    // the working compensation target
  ildlt_info* info = nullptr;
  ~SetupTemps() {
    if (Ai) smat_free(Ai);
    vec_release(ct);
    if (info) precon_ildlt_stpiv_fact_free(info, 0);
  }
};

// What the set-up adds up over its levels for the statistics: the inertia, the perturbed
// pivots of the coarse level and log|det A|.
struct LevelTotals {
  std::int64_t npos = 0, nneg = 0, nperturbed = 0;
  double log_det = 0.0;
};

// Refuses what the set-up cannot honour: a matrix not stored as symmetric, an unknown or
// unavailable compensation, a target not of the matrix's length and kind. False after the message.
bool settings_admitted(const precon* P, const mildlt_data* d, const smat* A) {
  if (!A->sym) {
    _mork_print_error_msg("MILDLT: the matrix must be stored as symmetric (upper triangle).");
    return false;
  }
  const int compensation = P->ipar[7];
  if (compensation == 2) {
    _mork_print_error_msg("MILDLT: compensation by an eigenvector target is not available.");
    return false;
  }
  if (compensation != 0 && compensation != 1) {
    _mork_print_error_msg("MILDLT: unknown diagonal compensation %d.", compensation);
    return false;
  }
  const vec* target = d->compens_target;
  if (compensation == 1 && target &&
      (target->n != static_cast<std::int32_t>(A->m) || (target->is_complex != 0) != (A->is_complex != 0))) {
    _mork_print_error_msg("MILDLT: the compensation target is not of the matrix's length and kind.");
    return false;
  }
  return true;
}

// The settings of the set-up into the log, one debug line each.
void log_settings(const precon* P, int max_levels, int style) {
  _mork_print_stat_msg("Setting up MILDL^T ML precon ...");
  vdx::mork::debug_line(kUnit, "  - max. # levels:      %d", max_levels);
  vdx::mork::debug_line(kUnit, "  - min. level size:    %d", P->ipar[6]);
  vdx::mork::debug_line(kUnit, "  - level preordering:  %s",
                        style >= 0 && style <= 4 ? kPreorderStyleNames[style] : "unknown");
  vdx::mork::debug_line(kUnit, "  - max fill per col:   %.1f", P->dpar[2]);
  vdx::mork::debug_line(kUnit, "  - drop thresh:        % .2e", P->dpar[0]);
  vdx::mork::debug_line(kUnit, "  - sparsify Schur:     % .2e", P->dpar[4]);
  vdx::mork::debug_line(kUnit, "  - kappa:              %.2f", P->dpar[3]);
  const int strat = static_cast<int>(P->dpar[7]);
  vdx::mork::debug_line(kUnit, "  - L^(-1) cond. est.:  %s",
                        strat >= 0 && strat < kCondestStrategies ? mork_condest_strat_names[strat] : "unknown");
}

// The working target of the next level: the Schur part of the permuted target, moved to the front.
void target_of_schur(vec* ct, const ::perm* p, std::int32_t nF, std::int32_t nC) {
  vec_permute(ct, p);
  const std::size_t w = ct->is_complex ? 2 : 1;
  std::memmove(ct->v, ct->v + w * nF, sizeof(double) * w * static_cast<std::size_t>(nC));
  ct->n = nC;
}

// Incomplete level i of tmp.Ai: preorders it (level 0 keeps a permutation it kept), scales it,
// factors it with Schur-complement delays and hands the sparsified Schur complement on as
// tmp.Ai, the next level's matrix. Returns the level's nF, or -1 when the factorization failed.
std::int32_t factor_level(precon* P, mildlt_data* d, int i, bool keep_perm, SetupTemps& tmp, LevelTotals& tot) {
  const std::uint32_t m = tmp.Ai->m;
  mildlt_level& l = d->levels[i];
  if (!keep_perm) {
    const auto t0 = Clock::now();
    l.perm = perm_new(m);
    preorder(P->ipar[4], tmp.Ai, l.perm, &l.scaling);
    d->times.preorder += seconds_since(t0);
  }
  const auto level_start = Clock::now();
  if (l.scaling) {
    scale_sym(tmp.Ai, l.scaling);
    for (std::uint32_t q = 0; q < m; ++q) tot.log_det -= std::log(l.scaling->v[q] * l.scaling->v[q]);
    if (tmp.ct) vec_scale_vec_recip(tmp.ct, l.scaling);
  }
  tmp.info = static_cast<ildlt_info*>(_mork_calloc(1, sizeof(ildlt_info)));
  tmp.info->is_complex = tmp.Ai->is_complex;
  tmp.info->perm = l.perm;
  tmp.info->own_perm = 0;
  if (precon_ildlt_stpiv_factorize_args(tmp.info, args_of(P, tmp.ct), tmp.Ai) == 0) {
    _mork_print_error_msg("MILDLT: the factorization of level %d failed.", i);
    return -1;
  }
  const std::int32_t nC = tmp.info->n_delayed;
  const std::int32_t nF = static_cast<std::int32_t>(m) - nC;
  tot.npos += tmp.info->n_pos;
  tot.nneg += tmp.info->n_neg;
  tot.log_det += tmp.info->log_det;
  smat* S = nullptr;
  precon_ildlt_stpiv_fc_split(tmp.info, nF, &l.V, &S);
  // The Schur complement S is the next level's matrix, held by the temporaries from here.
  const int level_complex = tmp.Ai->is_complex;
  smat_free(tmp.Ai);
  tmp.Ai = S;
  l.info = tmp.info;
  tmp.info = nullptr;
  l.info->perm = nullptr;
  l.info->n_delayed = 0;
  l.n = static_cast<std::int32_t>(m);
  l.nF = nF;
  l.nC = nC;
  smat_scale_scalar(l.V, -1.0);
  check_for_apply(l);
  if (vdx::mork::mork_threads() > 1) build_sweeps(l);
  make_work(l, level_complex);
  if (nC > 0) {
    if (!tmp.ct) {
      smat_filter(S, P->dpar[4]);
    } else {
      target_of_schur(tmp.ct, l.perm, nF, nC);
      smat_sparsify_compens_sym(S, tmp.ct, P->dpar[4]);
    }
  }
  d->times.levels += seconds_since(level_start);
  return nF;
}

// The coarse level k, tmp.Ai (A itself when no level was incomplete), on the direct solver;
// the level takes the matrix. False when the direct solver failed.
bool factor_coarse(precon* P, const smat* A, int k, SetupTemps& tmp, LevelTotals& tot) {
  mildlt_data* d = data_of(P);
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Factorizing coarse grid matrix ...");
  if (k == 0) {
    // The copy first: a refused copy leaves tmp owning the matrix it had.
    smat* copy = smat_copy(A);
    smat_free(tmp.Ai);
    tmp.Ai = copy;
  }
  mildlt_level& c = d->levels[k];
  if (k == 0) release_level(c, false);
  if (const int e = coarse_build(P, tmp.Ai, d->times); e != 0 || !P->direct) {
    _mork_print_error_msg("MILDLT: the direct solver failed on the coarse level (error %d).", e);
    drop_coarse(P);
    return false;
  }
  c.A = tmp.Ai;
  tmp.Ai = nullptr;
  c.n = static_cast<std::int32_t>(c.A->m);
  c.direct = P->direct;
  const mork_vandrix_state* st = P->direct->state;
  if (P->phase != 11) {
    tot.npos += st->iparm[21];
    tot.nneg += st->iparm[22];
    tot.log_det += st->dparm[32];
    tot.nperturbed = st->iparm[13];
  }
  return true;
}

// The level summary into the log, and the statistics into the record's ipar and dpar.
void report_levels(precon* P, const smat* A, const LevelTotals& tot) {
  const mildlt_data* d = data_of(P);
  const int phase = P->phase;
  if (phase == 11) {
    _mork_print_stat_msg(" Level Summary (without incomplete factorization):");
    _mork_print_stat_msg(" =================================================");
  } else {
    _mork_print_stat_msg(" Level Summary:");
    _mork_print_stat_msg(" ==============");
  }
  const double nA = A->m > 0 ? static_cast<double>(A->m) : 1.0;
  const double nnzA = A->ia[A->m] > 0 ? static_cast<double>(A->ia[A->m]) : 1.0;
  std::int64_t total = 0;
  for (int i = 0; i < d->nlevels; ++i) {
    const mildlt_level& l = d->levels[i];
    std::int64_t size = 0, count = 0;
    if (l.direct) {
      size = l.A->m;
      count = phase == 11 ? 0 : l.direct->state->iparm[17];
    } else {
      size = l.nF + l.nC;
      count = static_cast<std::int64_t>(l.info->L->ia[l.info->L->m]) + l.V->ia[l.V->m];
    }
    total += count;
    _mork_print_stat_msg("  Level %d: %7d (%3.0f%%),  nnz(fact+V):%10d (%7.2f%%)", i, static_cast<int>(size),
                         100.0 * static_cast<double>(size) / nA, static_cast<int>(count),
                         100.0 * static_cast<double>(count) / nnzA);
  }
  _mork_print_stat_msg("                              tot. nnz.:%10d (%7.2f%%)", static_cast<int>(total),
                       100.0 * static_cast<double>(total) / nnzA);
  if (phase != 11) {
    _mork_print_stat_msg("%s", "");
    _mork_print_stat_msg("Total number of positive eig.:     %8d", static_cast<int>(tot.npos));
    _mork_print_stat_msg("Total number of negative eig.:     %8d", static_cast<int>(tot.nneg));
    _mork_print_stat_msg("Total number of perturbed_pivot.:     %8d", static_cast<int>(tot.nperturbed));
  }
  P->ipar[8] = static_cast<std::int32_t>(total);
  P->ipar[10] = static_cast<std::int32_t>(tot.npos);
  P->ipar[11] = static_cast<std::int32_t>(tot.nneg);
  P->ipar[12] = static_cast<std::int32_t>(tot.nperturbed);
  P->dpar[32] = tot.log_det;
}

int setup(precon* P, smat* A) {
  mildlt_data* d = data_of(P);
  const int phase = P->phase;
  const bool keep0 = (phase == 22 || phase == 23) && d->set_up == 1 && d->levels[0].perm != nullptr;
  release_levels(d, keep0);
  d->set_up = 0;
  if (!settings_admitted(P, d, A)) return 0;
  P->is_complex = A->is_complex;
  P->A = A;
  const auto start = Clock::now();
  d->times = mildlt_times{};
  struct TimesOn {
    explicit TimesOn(mildlt_times* t) { running_times = t; }
    ~TimesOn() { running_times = nullptr; }
  } times_on(&d->times);
  int max_levels = P->ipar[5];
  if (max_levels > kMildltMaxLevels) {
    _mork_print_stat_msg("MILDLT: %d levels asked for, %d built at most.", max_levels, kMildltMaxLevels);
    max_levels = kMildltMaxLevels;
  }
  log_settings(P, max_levels, P->ipar[4]);

  SetupTemps tmp;
  tmp.Ai = smat_copy(A);
  vdx::mork::debug_line(kUnit, "  A->nnz  %d %d", A->ia[A->m], A->sym);
  // Only the incomplete levels compensate.
  if (P->ipar[7] == 1 && max_levels > 1) tmp.ct = working_target(d, A);
  LevelTotals tot;
  int k = 0;
  const auto min_size = static_cast<std::uint32_t>(P->ipar[6]);
  if (max_levels > 1) {
    for (int i = 0;; ++i) {
      if (min_size >= tmp.Ai->m) break;
      _mork_print_stat_msg("%s", "");
      _mork_print_stat_msg("Factorizing level %d ...", i);
      const std::int32_t nF = factor_level(P, d, i, i == 0 && keep0, tmp, tot);
      if (nF < 0) return 0;
      k = i + 1;
      if (nF == 0 || i + 1 == max_levels - 1) break;
    }
  }
  if (tmp.Ai->m > 0) {
    if (!factor_coarse(P, A, k, tmp, tot)) return 0;
    ++k;
  }
  d->nlevels = k;
  if (d->nlevels > 0) d->levels[0].n = static_cast<std::int32_t>(A->m);
  const double secs = seconds_since(start);
  // Every line, the empty ones too, goes out as a line of the log with its prefix.
  _mork_print_stat_msg("MILDLT took %f secs (%d levels).", secs, d->nlevels);
  _mork_print_stat_msg("%s", "");
  report_levels(P, A, tot);
  d->set_up = 1;
  return 1;
}

// The values of a vector view: n entries from entry `first` of v.
vec view(const vec* v, std::int32_t first, std::int32_t n) {
  const int w = v->is_complex ? 2 : 1;
  return vec{n, v->v + static_cast<std::int64_t>(w) * first, 0, v->is_complex};
}

// dst[p[k]] := src[k] (scatter) or dst[k] := src[p[k]] (gather), with the scaling s by the
// source's (scatter) or the destination's (gather) index.
// (On the library's threads: p is a bijection, so every entry is written once.)
void scatter_scaled(vec* dst, const vec* src, const ::perm* p, const vec* s) {
  const int w = src->is_complex ? 2 : 1;
  vdx::mork::vec_detail::for_ranges(src->n, [=](std::int64_t first, std::int64_t end) {
    for (std::int64_t k = first; k < end; ++k) {
      const double f = s ? s->v[k] : 1.0;
      for (int c = 0; c < w; ++c) dst->v[w * static_cast<std::int64_t>(p->p[k]) + c] = f * src->v[w * k + c];
    }
  });
}
void gather_scaled(vec* dst, const vec* src, const ::perm* p, const vec* s) {
  const int w = src->is_complex ? 2 : 1;
  vdx::mork::vec_detail::for_ranges(dst->n, [=](std::int64_t first, std::int64_t end) {
    for (std::int64_t k = first; k < end; ++k) {
      const double f = s ? s->v[k] : 1.0;
      for (int c = 0; c < w; ++c) dst->v[w * k + c] = f * src->v[w * static_cast<std::int64_t>(p->p[k]) + c];
    }
  });
}

void solve_rec(int i, vec* x, mildlt_data* d, const vec* b);

// The factor of an incomplete level for the unchecked substitutions: the parts the set-up
// checked, still in the record.
template <class T>
vdx::mork::ildlt::Factor<T> checked_factor(const mildlt_level& l) {
  VANDRIX_MORK_CHECK(l.info != nullptr);
  const auto f = vdx::mork::ildlt::factor_view<T>(*l.info);
  const mildlt_checked_factor& c = l.checked;
  VANDRIX_MORK_CHECK(c.L == l.info->L && c.ia == f.ia && c.ja == f.ja && c.bits == f.bits);
  VANDRIX_MORK_CHECK(c.a == reinterpret_cast<const double*>(f.a) && c.D == reinterpret_cast<const double*>(f.D) &&
                     c.E == reinterpret_cast<const double*>(f.E));
  VANDRIX_MORK_CHECK(c.n == f.n && c.n == l.nF && c.slots == f.ia[f.n]);
  return f;
}

// An incomplete level, with t and u the level's work vectors in the factor's numbering:
//   t := P (s .* b); t_F := L^-1 t_F;
//   with a next level: t_C := t_C + V^T t_F, u_C := that level's solve of t_C,
//                      u_F := L^-T (D^-1 t_F + V u_C);
//   without one:       u_F := L^-T D^-1 t_F;
//   x := s .* P^T u.
// (The block solve's L^-T D^-1 t_F + L^-T V u_C, formed in one backward sweep: by linearity
// it is the sum of the two sweeps.)
template <class T>
void level_solve(int i, vec* x, mildlt_data* d, const vec* b) {
  using namespace vdx::mork::ildlt;
  mildlt_level& l = d->levels[i];
  const Factor<T> f = checked_factor<T>(l);
  vec* t = l.t;
  vec* u = l.u;
  VANDRIX_MORK_CHECK(l.nF >= 0 && l.nC >= 0 && l.nF + l.nC == l.n && b->n == l.n && x->n == l.n);
  VANDRIX_MORK_CHECK(t != nullptr && u != nullptr && t->n == l.n && u->n == l.n);
  VANDRIX_MORK_CHECK((t->is_complex != 0) == is_complex_v<T> && (u->is_complex != 0) == is_complex_v<T> &&
                     (b->is_complex != 0) == is_complex_v<T> && (x->is_complex != 0) == is_complex_v<T>);
  VANDRIX_MORK_CHECK(l.perm != nullptr && l.perm->n == static_cast<std::uint32_t>(l.n));
  scatter_scaled(t, b, l.perm, l.scaling);
  T* tv = values<T>(t);
  T* uv = values<T>(u);
  // (Inside a caller's parallel region the sweeps run sequentially.)
  const int threads = omp_in_parallel() ? 1 : vdx::mork::mork_threads();
  if (threads > 1 && !l.sweeps) build_sweeps(l, f);
  mildlt_sweeps* sw = threads > 1 ? l.sweeps : nullptr;
  const std::int64_t narrow = kNarrowPerThread * threads;
  if (sw && sw->forward.threaded) {
    const vdx::mork::RowForm<T>& rows = rows_of<T>(*sw);
    const std::int32_t* unit_col = sw->unit_col.data();
    const std::int32_t* first = sw->forward.tasks.data();
    vdx::mork::run_levels(sw->forward.levels, threads, narrow, [&](std::int32_t task) {
      for (std::int64_t r = unit_col[first[task]]; r < unit_col[first[task + 1]]; ++r)
        vdx::mork::forward_row(rows.ptr.data(), rows.col.data(), rows.val.data(), tv, r);
    });
  } else {
    forward<T, false>(f, tv);
  }
  // u_F := L^-T (D^-1 t_F + g)
  const auto sweep_back = [&](const T* g) {
    if (sw && sw->backward.threaded) {
      const std::int32_t* unit_col = sw->unit_col.data();
      const std::int32_t* first = sw->backward.tasks.data();
      vdx::mork::run_levels(sw->backward.levels, threads, narrow, [&](std::int32_t task) {
        for (std::int64_t unit = first[task + 1] - 1; unit >= first[task]; --unit)
          backward_pivot<T, true, false>(f, tv, uv, g, unit_col[unit], unit_col[unit + 1] - unit_col[unit] == 2);
      });
    } else {
      backward<T, true, false>(f, tv, uv, g);
    }
  };
  vec tF = view(t, 0, l.nF), tC = view(t, l.nF, l.nC), uF = view(u, 0, l.nF), uC = view(u, l.nF, l.nC);
  if (i + 1 < d->nlevels && l.nC > 0) {
    smat_vecaddmul_trans(&tC, l.V, &tF);
    solve_rec(i + 1, &uC, d, &tC);
    smat_vecmul(&uF, l.V, &uC);
    sweep_back(uv);
  } else {
    sweep_back(nullptr);
    // Delayed rows without a level to solve them (never left by a set-up): left at zero.
    if (l.nC > 0) std::memset(uC.v, 0, sizeof(T) * static_cast<std::size_t>(l.nC));
  }
  gather_scaled(x, u, l.perm, l.scaling);
}

void solve_rec(int i, vec* x, mildlt_data* d, const vec* b) {
  mildlt_level& l = d->levels[i];
  if (l.direct) {
    VANDRIX_MORK_CHECK(l.direct->factorized == 1);
    const int e = direct_solve(l.direct, x, const_cast<vec*>(b));
    if (e != 0) {
      _mork_print_error_msg("MILDLT: the coarse level's solve failed (error %d).", e);
      throw vdx::mork::Failure(e == -2 ? vdx::mork::FailureKind::memory : vdx::mork::FailureKind::precondition, 1,
                               "MILDLT: coarse solve");
    }
    return;
  }
  if (x->is_complex)
    level_solve<std::complex<double>>(i, x, d, b);
  else
    level_solve<double>(i, x, d, b);
}

}  // namespace

extern "C" {

constinit const precon mildlt_class = {
    "MILDLT",
    precon_mildlt_apply,
    precon_mildlt_apply,
    precon_mildlt_create,
    precon_mildlt_setup,
    precon_mildlt_free,
    nullptr,
    nullptr,
    {1e-4, 1e-4, 10.0, 0.0, 0.0, 0.0},
    {0, 0, 1, 0, 0, 0, 0, 0},
    0,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

precon* precon_mildlt_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] {
    auto* d = static_cast<mildlt_data*>(_mork_calloc(1, sizeof(mildlt_data)));
    precon* P = nullptr;
    try {
      P = vdx::mork::precon_from_template(mildlt_class);
    } catch (...) {
      _mork_free(d);
      throw;
    }
    P->M = d;
    vdx::mork::debug_line(kUnit, "MILDLT preconditioner created.");
    return P;
  });
}

precon* precon_mildlt_create_param(int drop_style, int preorder, int max_levels, int min_size, int max_fill_strat,
                                   int compensation, double kappa, double fill, double drop, double schur_drop,
                                   double t1x1, double t2x2, vec* compens_target, int condest_strat,
                                   int small_pivot_mode, int mode_2x2, int is_complex, std::int32_t* iparm,
                                   double* dparm) {
  precon* P = precon_mildlt_create();
  if (!P) return nullptr;
  P->ipar[0] = drop_style;
  P->ipar[4] = preorder;
  P->ipar[5] = max_levels;
  P->ipar[6] = min_size;
  P->ipar[2] = max_fill_strat;
  P->ipar[7] = compensation;
  P->dpar[3] = kappa;
  P->dpar[2] = fill;
  P->dpar[0] = drop;
  P->dpar[4] = schur_drop;
  P->dpar[1] = t1x1;
  P->dpar[5] = t2x2;
  data_of(P)->compens_target = compens_target;
  P->dpar[7] = static_cast<double>(condest_strat);
  P->ipar[1] = small_pivot_mode;
  P->ipar[3] = mode_2x2;
  P->is_complex = is_complex ? 1 : 0;
  P->iparm = iparm;
  P->dparm = dparm;
  return P;
}

int precon_mildlt_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  if (!P || !P->M || !A) {
    _mork_print_error_msg("MILDLT: set-up without a record or a matrix.");
    return 0;
  }
  const int result = vdx::mork::guarded(0, [&] { return setup(P, A); });
  if (result != 1) {
    mildlt_data* d = data_of(P);
    release_levels(d, false);
    d->set_up = 0;
    drop_coarse(P);
  }
  return result;
}

vec* precon_mildlt_apply(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(P->M != nullptr);
    VANDRIX_MORK_CHECK(b != nullptr);
    mildlt_data* d = data_of(P);
    VANDRIX_MORK_CHECK(d->nlevels > 0 && d->levels[0].n == b->n);
    vec* out = x;
    if (!out) out = b->is_complex ? vec_new_cpx(static_cast<std::uint32_t>(b->n)) : vec_new(static_cast<std::uint32_t>(b->n));
    try {
      solve_rec(0, out, d, b);
    } catch (...) {
      if (!x) vec_release(out);
      throw;
    }
    return out;
  });
}

void precon_mildlt_free(precon* P, int phase) {
  if (!P) {
    _mork_print_error_msg("precon_mildlt_free: check \"precon != NULL\" failed.");
    return;
  }
  mildlt_data* d = data_of(P);
  const bool all = phase == 11 || phase == 12 || phase == 13 || phase == -1;
  if (d) {
    release_levels(d, !all);
    if (all) _mork_free(d);
  }
  if (all) {
    drop_coarse(P);
    _mork_free(P);
  }
}

double precon_mildlt_get_mem(const precon* P) {
  if (!P || !P->M) return 0.0;
  const mildlt_data* d = data_of(P);
  return static_cast<double>(sizeof(mildlt_data)) +
         static_cast<double>(sizeof(mildlt_level)) * static_cast<double>(d->nlevels);
}

int precon_mildlt_ready(const precon* P) {
  if (!P || !P->M) return 0;
  const mildlt_data* d = data_of(P);
  // A phase-11 set-up is an analysis: its coarse level is not factorized, and a solve after it
  // alone is refused even when every level was factored incompletely.
  if (d->set_up != 1 || d->nlevels < 1 || P->phase == 11) return 0;
  for (int i = 0; i < d->nlevels; ++i)
    if (d->levels[i].direct && d->levels[i].direct->factorized != 1) return 0;
  return 1;
}

}  // extern "C"

double mildlt_sweep_bytes(const precon* P) {
  if (!P || !P->M) return 0.0;
  const mildlt_data* d = data_of(P);
  double bytes = 0.0;
  for (int i = 0; i < d->nlevels; ++i)
    if (d->levels[i].sweeps) bytes += static_cast<double>(d->levels[i].sweeps->bytes());
  return bytes;
}
