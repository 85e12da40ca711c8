// The parallel supernodal LDL^T factorization against the sequential driver on the same
// analysis: the schedules (dataflow, two-level over the analysis's domains and over hand-made
// domain lists, and the reproducible form), every factor kind, thread counts below, at and
// above the domain count, empty domains, no separator, a trailing Schur block, repeated runs
// under a watchdog, forced failures, and a team larger than the requested thread count.
// The factors are compared norm-wise: the dataflow schedule adds each supernode's updates in
// arrival order, so the two agree to the rounding of the matrix, not bitwise.
#include <gtest/gtest.h>
#include <omp.h>
#include <vandrix.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/analysis.h"
#include "dense/blas.h"
#include "driver/control_block.h"
#include "factor/parallel_schedule.h"
#include "ldlt/ldlt_parallel.h"
#include "ldlt/ldlt_sequential.h"
#include "support/analysed_handle.h"
#include "support/generators.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace {

using vdx::dense::Hermitian;
using vdx::dense::Symmetric;
using vdx::factor::ParallelSchedule;
using vdx::factor::ScheduleKind;
using vdx::ldlt::LdltContext;
using vdx::test::CsrMatrix;
using vdx::test::Storage;
using Analysis = vdx::test::AnalysedHandle;
using Z = std::complex<double>;

template <class T>
using In = vdx::ldlt::input_value_t<T>;

// The diagonal of a real or Hermitian matrix in upper storage shifted by -sigma.
CsrMatrix shift_diagonal(CsrMatrix m, double sigma) {
  const int w = m.is_complex ? 2 : 1;
  for (int i = 0; i < m.n; ++i)
    for (int p = m.ia[i] - 1; p < m.ia[i + 1] - 1; ++p)
      if (m.ja[p] == i + 1) m.values[static_cast<std::size_t>(p) * w] -= sigma;
  return m;
}

// k independent copies of a matrix on the diagonal (each scaled a little differently): the
// supernodal forest has (at least) k trees.
CsrMatrix block_diagonal(const CsrMatrix& one, int k) {
  std::vector<vdx::test::Triplet> t;
  for (int blk = 0; blk < k; ++blk)
    for (int r = 1; r <= one.n; ++r)
      for (int p = one.ia[r - 1]; p < one.ia[r]; ++p)
        t.push_back({r + blk * one.n, one.ja[p - 1] + blk * one.n, one.values[p - 1] * (1.0 + 0.1 * blk)});
  return vdx::test::csr_from_triplets(k * one.n, false, t, Storage::upper);
}

template <class T>
struct Factor {
  std::vector<T> lnz;
  std::vector<int> pivot;
  LdltContext<T> ctx;
};

// Factors the analysed matrix with `values` sequentially (schedule null) or in parallel.
template <class T, class S>
void factorize(Factor<T>& f, const Analysis& an, const CsrMatrix& values, bool bunch_kaufman,
               ParallelSchedule* schedule, int nschur = 0, bool exact_order = false) {
  const auto& s = an.store();
  f.lnz.assign(static_cast<std::size_t>(s.symbolic.lnz_length), T{});
  f.pivot.assign(static_cast<std::size_t>(s.symbolic.n), -777);
  auto& c = f.ctx;
  c = {};
  vdx::factor::bind_factor_inputs(c, s, -1, nschur);
  c.a = {reinterpret_cast<const In<T>*>(values.values.data()), static_cast<std::size_t>(values.nnz())};
  c.map_row = s.map_row;
  c.bunch_kaufman = bunch_kaufman;
  c.eps = an.eps();
  c.logdet_request = true;
  c.tmpsiz = an.tmpsiz();
  c.lnz = f.lnz;
  c.pivot = f.pivot;
  if (schedule) {
    vdx::ldlt::ldlt_factorize_parallel<T, S>(c, *schedule, exact_order);
  } else {
    // As the phase driver runs it: BLAS on one thread for the small supernode blocks.
    const vdx::dense::BlasThreadLimit serial(1);
    vdx::ldlt::ldlt_factorize_sequential<T, S>(c);
  }
}

// The schedule description the phase driver hands over: thread count, domains, tables.
ParallelSchedule schedule_of(const Analysis& an, int nthreads, bool two_level) {
  const auto& s = an.store();
  const auto* cb = vdx::driver::handle_control_block(const_cast<void**>(an.pt));
  ParallelSchedule p;
  p.nthreads = nthreads;
  p.ndomains = cb->ndomains;
  p.two_level = two_level;
  p.ddist = s.symbolic.ddist;
  p.queue_start = s.queue_start;
  p.update_ptr = s.update_ptr;
  p.update_list = s.update_list;
  p.update_rows = s.update_rows;
  return p;
}

// ||a - b|| / ||a|| over all factor entries (Frobenius norms).
template <class T>
double relative_difference(const std::vector<T>& a, const std::vector<T>& b) {
  double diff = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(std::abs(a[i] - b[i])), v = static_cast<double>(std::abs(a[i]));
    diff += d * d;
    scale += v * v;
  }
  return scale > 0 ? std::sqrt(diff / scale) : std::sqrt(diff);
}

// The parallel factor is the sequential one up to the rounding of the update order.
// logdet_tol: relative tolerance of the log-determinant (a pivot near the perturbation
// threshold carries the relative rounding of its cancellation into the logarithm).
template <class T>
void expect_same(const Factor<T>& seq, const Factor<T>& par, double tol, const std::string& what,
                 double logdet_tol = 1e-12) {
  ASSERT_EQ(par.ctx.error, vdx::ldlt::kLdltOk) << what;
  EXPECT_EQ(par.ctx.failed_supernode, 0) << what;
  EXPECT_EQ(par.pivot, seq.pivot) << what;
  EXPECT_LE(relative_difference(seq.lnz, par.lnz), tol) << what;
  EXPECT_EQ(par.ctx.perturbed_pivots, seq.ctx.perturbed_pivots) << what;
  EXPECT_EQ(par.ctx.positive_pivots, seq.ctx.positive_pivots) << what;
  EXPECT_EQ(par.ctx.negative_pivots, seq.ctx.negative_pivots) << what;
  EXPECT_EQ(par.ctx.schur_entries, seq.ctx.schur_entries) << what;
  EXPECT_NEAR(par.ctx.log_determinant, seq.ctx.log_determinant,
              std::max(tol, logdet_tol) * std::max(1.0, std::fabs(seq.ctx.log_determinant)))
      << what;
}

using vdx::test::under_watchdog;

const int kThreadCounts[] = {1, 2, 4, 8, 15};

// One matrix of every kind, both pivoting forms, both schedules, 1 to 15 threads.
template <class T, class S>
void check_every_thread_count(const CsrMatrix& m, int kind, bool bunch_kaufman, double tol, const std::string& name,
                              double logdet_tol = 1e-12) {
  Analysis an(m, kind, 0, 4);
  ASSERT_EQ(an.error, 0) << name;
  Factor<T> seq;
  factorize<T, S>(seq, an, m, bunch_kaufman, nullptr);
  ASSERT_EQ(seq.ctx.error, 0) << name;
  ASSERT_GT(seq.ctx.negative_pivots + (kind == 6 ? 1 : 0), 0) << name << ": the matrix is meant to be indefinite";
  for (const bool two_level : {false, true}) {
    for (const int t : kThreadCounts) {
      const std::string what = name + (bunch_kaufman ? " bunch-kaufman" : " diagonal") +
                               (two_level ? " two-level" : " dataflow") + " threads " + std::to_string(t);
      ParallelSchedule sched = schedule_of(an, t, two_level);
      Factor<T> par;
      factorize<T, S>(par, an, m, bunch_kaufman, &sched);
      expect_same(seq, par, tol, what, logdet_tol);
      EXPECT_EQ(sched.used, two_level ? ScheduleKind::two_level : ScheduleKind::dataflow) << what;
    }
  }
}

TEST(LdltParallelThreaded, ShiftedLaplacian3dMatchesSequentialOnEveryThreadCount) {
  const CsrMatrix m = shift_diagonal(vdx::test::laplacian_3d(24, 24, 22, Storage::upper), 0.5);
  ASSERT_GE(m.n, 10000);
  check_every_thread_count<double, Symmetric>(m, -2, true, 1e-12, "laplace3d");
}

TEST(LdltParallelThreaded, KktWithZeroBlockBothPivotingForms) {
  const CsrMatrix m = vdx::test::kkt_saddle_point(3000, 600, 5u, 0.0, Storage::upper);
  // The zero block gives pivots at the perturbation threshold and just above it: their
  // logarithms carry the rounding of the cancellation that formed them.
  check_every_thread_count<double, Symmetric>(m, -2, true, 1e-12, "kkt", 1e-10);
  check_every_thread_count<double, Symmetric>(m, -2, false, 1e-12, "kkt", 1e-10);
}

TEST(LdltParallelThreaded, ComplexSymmetricHelmholtzAndHermitian) {
  const CsrMatrix h = vdx::test::helmholtz_2d(60, 60, 12.0, 0.05, Storage::upper);
  check_every_thread_count<Z, Symmetric>(h, 6, true, 1e-12, "helmholtz");
  check_every_thread_count<Z, Symmetric>(h, 6, false, 1e-12, "helmholtz");
  const CsrMatrix he = shift_diagonal(vdx::test::hermitian_positive_definite_2d(50, 50, Storage::upper), 1.0);
  check_every_thread_count<Z, Hermitian>(he, -4, true, 1e-12, "hermitian");
  check_every_thread_count<Z, Hermitian>(he, -4, false, 1e-12, "hermitian");
}

TEST(LdltParallelThreaded, SinglePrecisionFactor) {
  const CsrMatrix m = shift_diagonal(vdx::test::laplacian_3d(14, 14, 14, Storage::upper), 0.3);
  check_every_thread_count<float, Symmetric>(m, -2, true, 1e-5, "laplace3d float");
}

// 2, 4 and 8 domains of the analysis with fewer, as many and more threads than domains.
TEST(LdltParallelThreaded, AnalysisDomainsWithFewerEqualAndMoreThreads) {
  const CsrMatrix m = shift_diagonal(vdx::test::laplacian_3d(16, 16, 16, Storage::upper), 0.5);
  for (const int D : {2, 4, 8}) {
    Analysis an(m, -2, 0, D);
    ASSERT_EQ(an.error, 0);
    const auto* cb = vdx::driver::handle_control_block(an.pt);
    ASSERT_EQ(cb->ndomains, D);
    Factor<double> seq;
    factorize<double, Symmetric>(seq, an, m, true, nullptr);
    ASSERT_EQ(seq.ctx.error, 0);
    for (const int t : {std::max(1, D / 2), D, D + 3}) {
      const std::string what = std::to_string(D) + " domains, threads " + std::to_string(t);
      ParallelSchedule sched = schedule_of(an, t, true);
      Factor<double> par;
      factorize<double, Symmetric>(par, an, m, true, &sched);
      expect_same(seq, par, 1e-12, what);
      EXPECT_EQ(sched.used, ScheduleKind::two_level) << what;
    }
    // The same split with an empty domain put in front of the others.
    const auto& dd = an.store().symbolic.ddist;
    std::vector<int> with_empty = {1, 0};
    with_empty.insert(with_empty.end(), dd.begin(), dd.begin() + 2 * (D + 1));
    ParallelSchedule sched = schedule_of(an, 3, true);
    sched.ndomains = D + 1;
    sched.ddist = with_empty;
    Factor<double> par;
    factorize<double, Symmetric>(par, an, m, true, &sched);
    expect_same(seq, par, 1e-12, std::to_string(D) + " domains and an empty one");
    EXPECT_EQ(sched.used, ScheduleKind::two_level);
  }
}

// Hand-made domain lists on a forest of three trees: no separator, empty domains, and a split
// whose domains are not independent (the dataflow schedule runs instead).
TEST(LdltParallelThreaded, HandMadeDomainListsNoSeparatorAndEmptyDomains) {
  const CsrMatrix m = block_diagonal(shift_diagonal(vdx::test::laplacian_3d(7, 7, 6, Storage::upper), 0.5), 3);
  Analysis an(m, -2, 0, 1);
  ASSERT_EQ(an.error, 0);
  // Analysed again in the natural order, so that each block's tree is a contiguous range.
  an.iparm[4] = 1;
  for (int i = 0; i < m.n; ++i) an.perm[static_cast<std::size_t>(i)] = i + 1;
  {
    int phase = 11;
    vandrix(an.pt, &an.maxfct, &an.mnum, &an.mtype, &phase, &an.m.n, an.m.values.data(), an.m.ia.data(),
            an.m.ja.data(), an.perm.data(), &an.nrhs, an.iparm, &an.msglvl, an.b.data(), an.x.data(), &an.error,
            an.dparm);
    ASSERT_EQ(an.error, 0);
  }
  const auto& sym = an.store().symbolic;
  std::vector<int> roots;
  for (int J = 1; J <= sym.nsuper; ++J)
    if (sym.sparent[J - 1] == 0) roots.push_back(J);
  ASSERT_EQ(roots.size(), 3u);
  Factor<double> seq;
  factorize<double, Symmetric>(seq, an, m, true, nullptr);
  ASSERT_EQ(seq.ctx.error, 0);
  const int ns = sym.nsuper, r1 = roots[0], r2 = roots[1];
  struct Split {
    const char* name;
    std::vector<int> ddist;
    ScheduleKind used;
  };
  const std::vector<Split> splits = {
      {"three domains, no separator", {1, r1, r1 + 1, r2, r2 + 1, ns, ns + 1, ns}, ScheduleKind::two_level},
      {"an empty domain first", {1, 0, 1, r1, r1 + 1, r2, r2 + 1, ns, ns + 1, ns}, ScheduleKind::two_level},
      {"an empty domain between", {1, r1, r1 + 1, r1, r1 + 1, r2, r2 + 1, ns - 1, ns, ns}, ScheduleKind::two_level},
      {"two domains, the last tree's root as separator", {1, r1, r1 + 1, r2, r2 + 1, ns}, ScheduleKind::two_level},
      {"domains that are not independent", {1, r1 - 1, r1, ns - 1, ns, ns}, ScheduleKind::dataflow},
  };
  for (const Split& sp : splits) {
    for (const int t : {1, 2, 3, 8}) {
      ParallelSchedule sched;
      sched.nthreads = t;
      sched.two_level = true;
      sched.ndomains = static_cast<int>(sp.ddist.size() / 2) - 1;
      sched.ddist = sp.ddist;
      Factor<double> par;
      factorize<double, Symmetric>(par, an, m, true, &sched);
      const std::string what = std::string(sp.name) + " threads " + std::to_string(t);
      expect_same(seq, par, 1e-12, what);
      EXPECT_EQ(sched.used, sp.used) << what;
    }
  }
}

// A trailing Schur block: loaded and updated, never factored; the same entries and count.
TEST(LdltParallelThreaded, TrailingSchurBlock) {
  const CsrMatrix m = shift_diagonal(vdx::test::laplacian_3d(12, 12, 12, Storage::upper), 0.5);
  const int nschur = 40;
  Analysis an(m, -2, nschur, 4);
  ASSERT_EQ(an.error, 0);
  Factor<double> seq;
  factorize<double, Symmetric>(seq, an, m, true, nullptr, nschur);
  ASSERT_EQ(seq.ctx.error, 0);
  ASSERT_GT(seq.ctx.schur_entries, 0);
  for (const bool two_level : {false, true})
    for (const int t : {2, 8}) {
      ParallelSchedule sched = schedule_of(an, t, two_level);
      Factor<double> par;
      factorize<double, Symmetric>(par, an, m, true, &sched, nschur);
      // The Schur columns' pivot entries are not written: both keep the fill value.
      expect_same(seq, par, 1e-12, std::string(two_level ? "two-level" : "dataflow") + " " + std::to_string(t));
    }
}

// The reproducible form: bitwise the same factor, pivots and statistics on every thread count
// and in every run, for every kind, and the sequential factor up to rounding.
template <class T, class S>
void check_reproducible(const CsrMatrix& m, int kind, double tol, const std::string& name) {
  Analysis an(m, kind, 0, 4);
  ASSERT_EQ(an.error, 0) << name;
  Factor<T> seq, first;
  factorize<T, S>(seq, an, m, true, nullptr);
  ASSERT_EQ(seq.ctx.error, 0) << name;
  ParallelSchedule s1 = schedule_of(an, 1, true);
  factorize<T, S>(first, an, m, true, &s1, 0, true);
  expect_same(seq, first, tol, name + " reproducible, one thread");
  ASSERT_EQ(s1.used, ScheduleKind::two_level) << name;
  under_watchdog(120, "reproducible runs", [&] {
    for (const int t : {2, 3, 4, 8, 15, 8, 8, 3}) {
      ParallelSchedule sched = schedule_of(an, t, true);
      Factor<T> par;
      factorize<T, S>(par, an, m, true, &sched, 0, true);
      const std::string what = name + " reproducible, threads " + std::to_string(t);
      ASSERT_EQ(par.ctx.error, 0) << what;
      EXPECT_TRUE(par.lnz == first.lnz) << what;  // bitwise
      EXPECT_EQ(par.pivot, first.pivot) << what;
      EXPECT_EQ(par.ctx.perturbed_pivots, first.ctx.perturbed_pivots) << what;
      EXPECT_EQ(par.ctx.negative_pivots, first.ctx.negative_pivots) << what;
      EXPECT_EQ(par.ctx.log_determinant, first.ctx.log_determinant) << what;
    }
  });
  // A failure in the last separator supernode ends every thread with its code.
  ParallelSchedule inj = schedule_of(an, 8, true);
  inj.fail_supernode = an.store().symbolic.nsuper;
  inj.fail_code = vdx::ldlt::kLdltWorkTooSmall;
  Factor<T> par;
  under_watchdog(30, "failing reproducible run", [&] { factorize<T, S>(par, an, m, true, &inj, 0, true); });
  EXPECT_EQ(par.ctx.error, vdx::ldlt::kLdltWorkTooSmall) << name;
  // Without a domain split the dataflow schedule runs.
  ParallelSchedule flow = schedule_of(an, 4, false);
  factorize<T, S>(par, an, m, true, &flow, 0, true);
  expect_same(seq, par, tol, name + " exact order without two-level");
  EXPECT_EQ(flow.used, ScheduleKind::dataflow);
}

TEST(LdltParallelThreaded, ReproducibleFormIsBitwiseIndependentOfTheThreadCount) {
  check_reproducible<double, Symmetric>(shift_diagonal(vdx::test::laplacian_3d(14, 14, 14, Storage::upper), 0.5), -2,
                                        1e-12, "laplace3d");
  check_reproducible<float, Symmetric>(shift_diagonal(vdx::test::laplacian_3d(10, 10, 10, Storage::upper), 0.3), -2,
                                       1e-5, "laplace3d float");
  check_reproducible<Z, Symmetric>(vdx::test::helmholtz_2d(40, 40, 12.0, 0.05, Storage::upper), 6, 1e-12, "helmholtz");
  check_reproducible<Z, Hermitian>(
      shift_diagonal(vdx::test::hermitian_positive_definite_2d(50, 50, Storage::upper), 1.0), -4, 1e-12, "hermitian");
}

// The values with every entry that lands in factor column 1 set to NaN.
CsrMatrix poison_first_factor_column(const CsrMatrix& a, const vdx::driver::AnalysisStore& s) {
  CsrMatrix z = a;
  for (int k = s.map_ptr[0]; k < s.map_ptr[1]; ++k)
    z.values[static_cast<std::size_t>(s.map_entry[k - 1] - 1)] = std::numeric_limits<double>::quiet_NaN();
  return z;
}

TEST(LdltParallelThreaded, RepeatedRunsAndForcedFailuresEndEveryThread) {
  const CsrMatrix m = shift_diagonal(vdx::test::laplacian_3d(12, 12, 12, Storage::upper), 0.5);
  Analysis an(m, -2, 0, 8);
  ASSERT_EQ(an.error, 0);
  Factor<double> seq;
  factorize<double, Symmetric>(seq, an, m, true, nullptr);
  ASSERT_EQ(seq.ctx.error, 0);
  const CsrMatrix poisoned = poison_first_factor_column(m, an.store());
  const int first_task = std::abs(an.store().symbolic.pnlsch[0]);
  for (const bool two_level : {false, true}) {
    under_watchdog(240, "200 parallel LDL^T runs", [&] {
      for (int rep = 0; rep < 200; ++rep) {
        ParallelSchedule sched = schedule_of(an, 8, two_level);
        Factor<double> par;
        factorize<double, Symmetric>(par, an, m, true, &sched);
        ASSERT_EQ(par.ctx.error, 0) << rep;
        ASSERT_EQ(par.pivot, seq.pivot) << rep;
        ASSERT_LE(relative_difference(seq.lnz, par.lnz), 1e-12) << rep;
        ASSERT_EQ(par.ctx.negative_pivots, seq.ctx.negative_pivots) << rep;
      }
    });
    under_watchdog(60, "failing parallel LDL^T runs", [&] {
      for (int rep = 0; rep < 10; ++rep) {
        // A NaN pivot: the invalid-pivot code and the supernode of column 1.
        ParallelSchedule sched = schedule_of(an, 8, two_level);
        Factor<double> par;
        factorize<double, Symmetric>(par, an, poisoned, true, &sched);
        EXPECT_EQ(par.ctx.error, vdx::ldlt::kLdltInvalidPivot) << rep;
        EXPECT_EQ(par.ctx.failed_supernode, 1) << rep;
        // Forced codes in the first task: the region ends with exactly that code.
        for (const int code : {vdx::ldlt::kLdltOutOfMemory, vdx::ldlt::kLdltWorkTooSmall}) {
          ParallelSchedule inj = schedule_of(an, 8, two_level);
          inj.fail_supernode = first_task;
          inj.fail_code = code;
          factorize<double, Symmetric>(par, an, m, true, &inj);
          EXPECT_EQ(par.ctx.error, code) << rep;
        }
      }
    });
    // A work block too small for the updates, on one and on many threads.
    for (const int t : {1, 8}) {
      ParallelSchedule sched = schedule_of(an, t, two_level);
      Factor<double> par;
      factorize<double, Symmetric>(par, an, m, true, &sched);
      ASSERT_EQ(par.ctx.error, 0);
      par.ctx.tmpsiz = 2;
      vdx::ldlt::ldlt_factorize_parallel<double, Symmetric>(par.ctx, sched);
      EXPECT_EQ(par.ctx.error, vdx::ldlt::kLdltWorkTooSmall) << t;
      EXPECT_GT(par.ctx.failed_supernode, 0) << t;
    }
    ParallelSchedule alloc = schedule_of(an, 8, two_level);
    alloc.fail_allocation = true;
    Factor<double> par;
    factorize<double, Symmetric>(par, an, m, true, &alloc);
    EXPECT_EQ(par.ctx.error, vdx::ldlt::kLdltOutOfMemory);
  }
}

// The region runs on the thread count of the call even when the default team is larger, and
// never indexes a slice beyond it (the address-sanitizer build checks the bounds).
TEST(LdltParallelThreaded, DefaultTeamLargerThanTheCallsThreadCount) {
  const CsrMatrix m = shift_diagonal(vdx::test::laplacian_3d(10, 10, 10, Storage::upper), 0.5);
  Analysis an(m, -2, 0, 2);
  ASSERT_EQ(an.error, 0);
  Factor<double> seq;
  factorize<double, Symmetric>(seq, an, m, true, nullptr);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(16);
  for (const bool two_level : {false, true}) {
    ParallelSchedule sched = schedule_of(an, 2, two_level);
    Factor<double> par;
    factorize<double, Symmetric>(par, an, m, true, &sched);
    expect_same(seq, par, 1e-12, two_level ? "two-level" : "dataflow");
    EXPECT_EQ(sched.nthreads, 2);
  }
  omp_set_num_threads(saved);
}

TEST(LdltParallelThreaded, EmptyMatrixAndInconsistentInput) {
  const CsrMatrix m = shift_diagonal(vdx::test::laplacian_3d(6, 6, 6, Storage::upper), 0.5);
  Analysis an(m, -2, 0, 2);
  ASSERT_EQ(an.error, 0);
  Factor<double> f;
  ParallelSchedule sched = schedule_of(an, 4, false);
  factorize<double, Symmetric>(f, an, m, true, &sched);
  ASSERT_EQ(f.ctx.error, 0);
  // nmod that promises more updates than the row lists give is refused, not waited for.
  std::vector<int> nmod(an.store().symbolic.nmod);
  nmod.back() += 1;
  f.ctx.symbolic.nmod = nmod;
  under_watchdog(30, "inconsistent nmod", [&] { vdx::ldlt::ldlt_factorize_parallel<double, Symmetric>(f.ctx, sched); });
  EXPECT_EQ(f.ctx.error, vdx::ldlt::kLdltInvalidInput);
  // A factor array that is too short.
  f.ctx.symbolic = an.store().symbolic.view();
  f.ctx.lnz = std::span<double>(f.lnz.data(), f.lnz.size() - 1);
  EXPECT_EQ((vdx::ldlt::ldlt_factorize_parallel<double, Symmetric>(f.ctx, sched)), vdx::ldlt::kLdltInvalidInput);
  // n = 0.
  LdltContext<double> empty;
  ParallelSchedule s0;
  s0.nthreads = 4;
  EXPECT_EQ((vdx::ldlt::ldlt_factorize_parallel<double, Symmetric>(empty, s0)), vdx::ldlt::kLdltOk);
  EXPECT_EQ(empty.perturbed_pivots + empty.positive_pivots + empty.negative_pivots, 0);
}

}  // namespace
