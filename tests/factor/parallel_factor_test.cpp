// The parallel supernodal LU and Cholesky factorizations against the sequential drivers on
// the same analysis: both schedules (dataflow, two-level over the analysis's domains and over
// hand-made domain lists), thread counts above and below the domain count, empty domains, no
// separator, repeated runs under a watchdog, injected failures, and phase 13 end to end.
#include <gtest/gtest.h>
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
#include "driver/control_block.h"
#include "driver/parallel_factorization.h"
#include "factor/cholesky_parallel.h"
#include "factor/factor_layout.h"
#include "factor/lu_parallel.h"
#include "support/dense_reference.h"
#include "support/entry_handle.h"
#include "support/factor_oracle.h"
#include "support/generators.h"
#include "support/lu_binding.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace vdx {
namespace {

using test::CsrMatrix;
using Z = std::complex<double>;

// 3D convection-diffusion on an nx x ny x nz grid: the 7-point Laplacian plus central
// differences of a wind w (1, 1/2, 1/3): structurally symmetric, unsymmetric values,
// diagonally dominant for |w| < 2.
CsrMatrix convection_diffusion_3d(int nx, int ny, int nz, double wind) {
  std::vector<test::Triplet> t;
  // Ids are 1-based with i running fastest: on a grid with nx = 14, the point (1, 2, 0) gets 1 + 1
  // + 14 * 2 = 30.
  const auto id = [&](int i, int j, int k) { return 1 + i + nx * (j + ny * k); };
  const double w[3] = {wind, wind / 2, wind / 3};
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int r = id(i, j, k);
        t.push_back({r, r, 6.0});
        const int c[3] = {i, j, k}, lim[3] = {nx, ny, nz};
        // Along each axis the two neighbours get -1 - w and -1 + w, so the pair sums to -2
        // whatever the wind. With wind 0.6 the x pair is -1.6 and -0.4. An interior row therefore
        // sums to 0, and a row on the boundary to more than 0 as long as |w| < 1.
        for (int d = 0; d < 3; ++d) {
          int lo[3] = {i, j, k}, hi[3] = {i, j, k};
          --lo[d];
          ++hi[d];
          // The bounds tests must come before id(): a coordinate outside the grid would still give
          // a number, often that of a point at the end of a neighbouring grid line, and would
          // couple unrelated unknowns.
          if (c[d] > 0) t.push_back({r, id(lo[0], lo[1], lo[2]), -1.0 - w[d]});
          if (c[d] + 1 < lim[d]) t.push_back({r, id(hi[0], hi[1], hi[2]), -1.0 + w[d]});
        }
      }
  return test::csr_from_triplets(nx * ny * nz, false, t, test::Storage::full);
}

// A solver handle through the public entry, analysed for nproc threads.
struct Handle : test::EntryHandle {
  // The parameters are set here but read by the phases, so a test may still change iparm or perm
  // before run(11). iparm[2] is the thread count and iparm[23] asks for the two-level schedule.
  // The right-hand side cycles from 1.00 to 1.16, so no entry is zero; for a complex matrix b
  // holds real and imaginary parts as separate doubles and both are filled.
  Handle(const CsrMatrix& matrix, int kind, int nproc, int two_level) : EntryHandle(matrix, kind) {
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 1.0 + 0.01 * static_cast<double>(i % 17);
    iparm[0] = 1;
    iparm[2] = nproc;
    iparm[23] = two_level;
  }
};

// Largest entrywise difference over the largest magnitude in a, so the reference goes first; b
// must be at least as long as a. For a = {2, -4} and b = {2, -3} the result is 1 / 4 = 0.25. If a
// is all zero or empty, the absolute difference is returned instead of dividing by 0.
double relative_difference(std::span<const double> a, std::span<const double> b) {
  double diff = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = std::max(diff, std::fabs(a[i] - b[i]));
    scale = std::max(scale, std::fabs(a[i]));
  }
  return scale > 0 ? diff / scale : diff;
}
template <class T>
std::span<const double> as_doubles(const std::vector<T>& v) {
  // The standard lays out std::complex<double> as two adjacent doubles, so n complex entries read
  // as 2n doubles and real and imaginary parts are compared separately. The other branch compiles
  // for double only, which is why float factors are widened by their test.
  if constexpr (std::is_same_v<T, Z>)
    return {reinterpret_cast<const double*>(v.data()), 2 * v.size()};
  else
    return {v.data(), v.size()};
}

// ------------------------------------------------------------------------------ LU ------

template <class T>
struct LuFactor {
  // These arrays are the storage that ctx is pointed at: the drivers write through ctx and the
  // tests read the result here. The object has to stay in place between lu_factor and any later
  // driver call on its ctx.
  std::vector<T> lnz, unz;
  std::vector<int> pivot, jpiv;
  factor::LuSequentialContext<T> ctx;
};

// Factors the handle's matrix sequentially (schedule null) or in parallel.
template <class T>
void lu_factor(LuFactor<T>& f, const Handle& h, const CsrMatrix& values, factor::ParallelSchedule* schedule) {
  // The store is filled by the analysis, so run(11) must have succeeded on h. The values argument
  // may be a changed copy of the analysed matrix, but needs the same pattern, since the map from
  // entries to factor slots comes from the store.
  const auto& s = h.store();
  const auto& sym = s.symbolic;
  // assign zeroes the arrays even when f already holds a factor, so one LuFactor can serve several
  // runs without leftovers. unz keeps at least one element when the factor has no U part outside
  // the diagonal blocks.
  f.lnz.assign(static_cast<std::size_t>(sym.lnz_length), T{});
  f.unz.assign(static_cast<std::size_t>(std::max<std::int64_t>(sym.unz_length, 1)), T{});
  f.pivot.assign(static_cast<std::size_t>(sym.n + sym.nsuper), 0);
  f.jpiv.assign(static_cast<std::size_t>(sym.n), 0);
  auto& c = f.ctx;
  // Clears the error code, perturbation count and log determinant of an earlier run; everything
  // the driver needs is then bound again below.
  c = {};
  c.symbolic = sym.view();
  // Kinds 11 and 13 pivot on rows and columns, and jpiv then matters; kinds 1 and 3 take partial
  // pivoting.
  c.complete_pivoting = h.mtype == 11 || h.mtype == 13;
  c.values = {reinterpret_cast<const factor::LuInputValue<T>*>(values.values.data()),
              static_cast<std::size_t>(values.nnz())};
  c.ja = values.ja;
  test::bind_entry_map(c, s);
  // The perturbation threshold is stored as a decimal exponent: 13 gives 1e-13.
  c.eps = std::pow(10.0, -static_cast<double>(h.cb().perturbation_exponent));
  c.logdet = true;
  // The temporary must hold the largest update the symbolic phase counted, so the larger of the
  // two sizes is taken. A test that wants it too small has to overwrite ctx.tmpsiz after this
  // function.
  c.tmpsiz = std::max(h.cb().tmpsiz, sym.tmpsiz);
  c.lnz = f.lnz;
  c.unz = f.unz;
  c.pivot = f.pivot;
  c.jpiv = f.jpiv;
  if (schedule)
    factor::lu_factorize_parallel(c, *schedule);
  else
    factor::lu_factorize_sequential(c);
}

// The matrix M that the LU drivers factor (matching, scaling and ordering applied), as CSR.
CsrMatrix factored_matrix(const CsrMatrix& a, const driver::AnalysisStore& s) {
  const int n = a.n;
  const auto& f = s.symbolic;
  const bool scaled = !s.map_row.empty();
  // matching_perm gives the row matched to column k, and the loop inverts it: {2, 3, 1} becomes
  // match_inv = {3, 1, 2}. Without a matching this is the identity.
  std::vector<int> match_inv(static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k) {
    const int row = s.matching_perm.empty() ? k : s.matching_perm[static_cast<std::size_t>(k - 1)];
    match_inv[static_cast<std::size_t>(row - 1)] = k;
  }
  std::vector<test::Triplet> t;
  for (int i = 1; i <= n; ++i)
    for (int p = a.ia[static_cast<std::size_t>(i - 1)]; p < a.ia[static_cast<std::size_t>(i)]; ++p) {
      const int j = a.ja[static_cast<std::size_t>(p - 1)];
      double v = a.values[static_cast<std::size_t>(p - 1)];
      // The first n scaling factors belong to columns and the next n to rows, both indexed by the
      // original numbers, so scaling is applied before the permutation.
      if (scaled)
        v *= s.scaling_factors[static_cast<std::size_t>(j - 1)] * s.scaling_factors[static_cast<std::size_t>(n + i - 1)];
      // The row goes through the inverse matching and then the fill-reducing order, the column
      // through the order alone. An entry matched to column k thus gets invp[k - 1] for both
      // indices and lands on the diagonal.
      t.push_back({f.invp[static_cast<std::size_t>(match_inv[static_cast<std::size_t>(i - 1)] - 1)],
                   f.invp[static_cast<std::size_t>(j - 1)], v});
    }
  return test::csr_from_triplets(n, false, t, test::Storage::full);
}

// The backward error of a solve with a real LU factor of the handle's analysis.
double oracle_backward_error(const LuFactor<double>& f, const Handle& h, const CsrMatrix& a) {
  // This check judges a factor by what it solves, not by its entries, so it also holds for a
  // factor with other pivots than the sequential one. It works on the permuted and scaled matrix,
  // because that is what L and U multiply back to.
  const auto& sym = h.store().symbolic;
  const factor::FactorShape shape{sym.n, sym.nsuper, sym.xsuper, sym.xlindx, sym.lindx, sym.xlnz, sym.xunz};
  const factor::FactorView<const double> view{
      shape, f.ctx.complete_pivoting ? factor::FactorKind::lu_complete : factor::FactorKind::lu_partial, false,
      f.lnz, f.unz, f.pivot, f.jpiv};
  const CsrMatrix m = factored_matrix(a, h.store());
  std::vector<double> xt(static_cast<std::size_t>(m.n));
  // The components lie between 0.5 and 1.5, so none vanishes and every column of M contributes to
  // b.
  for (int i = 0; i < m.n; ++i) xt[static_cast<std::size_t>(i)] = 1.0 + 0.5 * std::sin(1.0 + i);
  const std::vector<double> b = test::csr_multiply<double>(m, test::Mirror::none, xt);
  // The oracle solves in place, so x starts as a copy and b survives for the residual.
  std::vector<double> x = b;
  test::oracle_solve(view, std::span<double>(x));
  return test::backward_error<double>(m, test::Mirror::none, x, b);
}

// A nonzero error ends this helper only, since a gtest ASSERT returns from the function it stands
// in; the caller goes on with its next case. Pivots must agree exactly, because one different
// interchange moves whole rows and makes the entrywise comparison pointless. The log determinant
// is compared relatively with a floor: a magnitude of 250 allows 2.5e-10, one below 1 allows
// 1e-12.
template <class T>
void expect_same_lu(const LuFactor<T>& seq, const LuFactor<T>& par, double tol, const std::string& what) {
  ASSERT_EQ(par.ctx.error, 0) << what;
  EXPECT_EQ(par.pivot, seq.pivot) << what;
  if (seq.ctx.complete_pivoting) {
    EXPECT_EQ(par.jpiv, seq.jpiv) << what;
  }
  EXPECT_LE(relative_difference(as_doubles(seq.lnz), as_doubles(par.lnz)), tol) << what;
  EXPECT_LE(relative_difference(as_doubles(seq.unz), as_doubles(par.unz)), tol) << what;
  EXPECT_EQ(par.ctx.perturbed, seq.ctx.perturbed) << what;
  EXPECT_NEAR(par.ctx.log_abs_det, seq.ctx.log_abs_det, 1e-12 * std::max(1.0, std::fabs(seq.ctx.log_abs_det)))
      << what;
}

// Tables and domain list come from the analysis; only the thread count is replaced. That lets a
// test run 15 threads on an analysis made for 4 domains, or 1 thread on the same.
factor::ParallelSchedule schedule_of(const Handle& h, int nthreads) {
  factor::ParallelSchedule s = driver::parallel_schedule_of(h.store(), h.cb(), h.options());
  s.nthreads = nthreads;
  return s;
}

// Against an analysis for 4 threads these are fewer threads than domains (1, 2), as many (4) and
// more (8, 15).
const int kThreadCounts[] = {1, 2, 4, 8, 15};

// One sequential factor per handle is the reference for all five thread counts. Besides the
// numbers, the test checks which schedule the driver reports, so a silent fallback to dataflow
// fails even if the factor is right.
TEST(ParallelLuThreaded, ConvectionDiffusion3dMatchesSequentialForEveryThreadCountAndSchedule) {
  const CsrMatrix a = convection_diffusion_3d(14, 14, 14, 0.6);
  for (const int kind : {1, 11}) {
    for (const int nproc : {1, 4}) {  // tables: none, and those of 4 domains
      for (const int two_level : {0, 1}) {
        Handle h(a, kind, nproc, two_level);
        ASSERT_EQ(h.run(11), 0);
        // Keeps the 2744 unknowns split into enough supernodes for the threads to have real work
        // to share.
        ASSERT_GT(h.store().symbolic.nsuper, 1000);
        LuFactor<double> seq;
        lu_factor(seq, h, a, nullptr);
        ASSERT_EQ(seq.ctx.error, 0);
        for (const int t : kThreadCounts) {
          const std::string what = "kind " + std::to_string(kind) + " nproc " + std::to_string(nproc) +
                                   " two_level " + std::to_string(two_level) + " threads " + std::to_string(t);
          // A new schedule for each run, since the driver writes its choice back into used and
          // derived_tables.
          factor::ParallelSchedule sched = schedule_of(h, t);
          LuFactor<double> par;
          lu_factor(par, h, a, &sched);
          expect_same_lu(seq, par, 1e-12, what);
          // An analysis for one thread has no domains to work on, so asking for two levels there
          // still ends in dataflow.
          const bool two = nproc > 1 && two_level == 1;
          EXPECT_EQ(sched.used, two ? factor::ScheduleKind::two_level : factor::ScheduleKind::dataflow) << what;
          // Tables are derived only where the analysis built none.
          EXPECT_EQ(sched.derived_tables, nproc == 1) << what;
        }
      }
    }
  }
}

TEST(ParallelLuThreaded, RealMatricesOfTheCollection) {
  struct Case {
    const char* file;
    int kind;
  };
  for (const Case& c : {Case{"pde900.mtx", 1}, Case{"west0479.mtx", 11}, Case{"arc130.mtx", 11},
                        Case{"pores_1.mtx", 11}}) {
    const CsrMatrix a = test::read_matrix_market(test::matrix_path(c.file), false);
    for (const int two_level : {0, 1}) {
      Handle h(a, c.kind, 4, two_level);
      ASSERT_EQ(h.run(11), 0) << c.file;
      LuFactor<double> seq;
      lu_factor(seq, h, a, nullptr);
      ASSERT_EQ(seq.ctx.error, 0) << c.file;
      for (const int t : {2, 8}) {
        factor::ParallelSchedule sched = schedule_of(h, t);
        LuFactor<double> par;
        lu_factor(par, h, a, &sched);
        const std::string what = std::string(c.file) + " threads " + std::to_string(t);
        // Only complete pivoting gets this way out; for kind 1 a changed pivot fails in
        // expect_same_lu. Both factors must then solve to 100 * n * eps, about 1.1e-11 for n =
        // 479, and the entrywise comparison is skipped because factors with different pivots
        // differ legitimately.
        if (c.kind == 11 && (par.pivot != seq.pivot || par.jpiv != seq.jpiv)) {
          // Complete pivoting between entries equal up to rounding may choose another pivot
          // when the updates arrive in another order: then the factor must solve as well.
          ASSERT_EQ(par.ctx.error, 0) << what;
          EXPECT_LT(oracle_backward_error(par, h, a), 100.0 * a.n * std::numeric_limits<double>::epsilon()) << what;
          EXPECT_LT(oracle_backward_error(seq, h, a), 100.0 * a.n * std::numeric_limits<double>::epsilon()) << what;
          continue;
        }
        expect_same_lu(seq, par, 1e-12, what);
      }
    }
  }
}

TEST(ParallelLuThreaded, ComplexAndSinglePrecisionInstantiations) {
  const CsrMatrix z = test::complex_shifted_laplacian_2d(20, 20, Z(0.5, 0.3), test::Storage::full);
  for (const int kind : {3, 13}) {
    Handle h(z, kind, 4, 1);
    ASSERT_EQ(h.run(11), 0);
    LuFactor<Z> seq, par;
    lu_factor(seq, h, z, nullptr);
    factor::ParallelSchedule sched = schedule_of(h, 3);
    lu_factor(par, h, z, &sched);
    expect_same_lu(seq, par, 1e-12, "complex kind " + std::to_string(kind));
  }
  const CsrMatrix a = test::convection_diffusion_2d(20, 20, 0.5);
  Handle h(a, 11, 2, 0);
  ASSERT_EQ(h.run(11), 0);
  LuFactor<float> seq, par;
  lu_factor(seq, h, a, nullptr);
  factor::ParallelSchedule sched = schedule_of(h, 4);
  lu_factor(par, h, a, &sched);
  ASSERT_EQ(par.ctx.error, 0);
  EXPECT_EQ(par.pivot, seq.pivot);
  // Widened to double for relative_difference. The bound is 1e-5 rather than 1e-12 because single
  // precision rounds at about 1e-7 and updates arriving in another order add up differently.
  std::vector<double> l1(seq.lnz.begin(), seq.lnz.end()), l2(par.lnz.begin(), par.lnz.end());
  EXPECT_LE(relative_difference(l1, l2), 1e-5);
}

// Domain lists made by hand on one analysis: the schedule derives the lists it needs.
TEST(ParallelLuThreaded, HandMadeDomainListsEmptyDomainsAndNoSeparator) {
  // Three independent blocks: the supernodal forest has three trees.
  const CsrMatrix one = convection_diffusion_3d(6, 6, 5, 0.4);
  // Each block has 180 rows, shifted by blk * 180 in both indices, so nothing couples two blocks:
  // row 1 of the last block becomes row 361. The values are multiplied by 1.0, 1.1 and 1.2.
  std::vector<test::Triplet> t;
  for (int blk = 0; blk < 3; ++blk)
    for (int r = 1; r <= one.n; ++r)
      for (int k = one.ia[r - 1]; k < one.ia[r]; ++k)
        t.push_back({r + blk * one.n, one.ja[k - 1] + blk * one.n, one.values[k - 1] * (1.0 + 0.1 * blk)});
  const CsrMatrix a = test::csr_from_triplets(3 * one.n, false, t, test::Storage::full);
  // The caller's ordering, block by block, keeps every tree of the forest contiguous.
  Handle h(a, 11, 1, 0);
  // Must be set before run(11), which reads the ordering from perm.
  h.iparm[4] = 1;
  for (int i = 0; i < a.n; ++i) h.perm[static_cast<std::size_t>(i)] = i + 1;
  ASSERT_EQ(h.run(11), 0);
  const auto& sym = h.store().symbolic;
  // A supernode with parent 0 is the root of a tree. As each tree is contiguous and a parent
  // follows its children, the three roots are the last supernodes of their trees, and the third
  // one is nsuper. The splits below depend on this.
  std::vector<int> roots;
  for (int J = 1; J <= sym.nsuper; ++J)
    if (sym.sparent[J - 1] == 0) roots.push_back(J);
  ASSERT_EQ(roots.size(), 3u);
  LuFactor<double> seq;
  lu_factor(seq, h, a, nullptr);
  ASSERT_EQ(seq.ctx.error, 0);
  const int ns = sym.nsuper;
  struct Split {
    const char* name;
    std::vector<int> ddist;
  };
  const int r1 = roots[0], r2 = roots[1];
  // A list holds inclusive 1-based pairs, first and last supernode, one pair per domain and a
  // final pair for the separator. A pair whose last is first - 1 is empty, such as 1, 0 or ns + 1,
  // ns. In the last split the second domain takes tree two and supernode r2 + 1, which only
  // updates supernodes after it in its own tree, all in the separator, so the domains stay
  // independent.
  const std::vector<Split> splits = {
      {"three domains, no separator", {1, r1, r1 + 1, r2, r2 + 1, ns, ns + 1, ns}},
      {"an empty domain first", {1, 0, 1, r1, r1 + 1, r2, r2 + 1, ns, ns + 1, ns}},
      {"an empty domain between", {1, r1, r1 + 1, r1, r1 + 1, r2, r2 + 1, ns - 1, ns, ns}},
      {"two domains, the last tree's root as separator", {1, r1, r1 + 1, r2, r2 + 1, ns}},
      {"two domains, the third tree but its first supernode as separator", {1, r1, r1 + 1, r2 + 1, r2 + 2, ns}},
  };
  for (const Split& sp : splits) {
    for (const int threads : {1, 2, 3, 8}) {
      factor::ParallelSchedule sched;
      sched.nthreads = threads;
      sched.two_level = true;
      // The last pair is the separator and does not count: 8 numbers give 3 domains, 10 give 4 and
      // 6 give 2.
      sched.ndomains = static_cast<int>(sp.ddist.size() / 2) - 1;
      sched.ddist = sp.ddist;
      LuFactor<double> par;
      lu_factor(par, h, a, &sched);
      const std::string what = std::string(sp.name) + " threads " + std::to_string(threads);
      expect_same_lu(seq, par, 1e-12, what);
      EXPECT_EQ(sched.used, factor::ScheduleKind::two_level) << what;
    }
  }
  // A domain list whose domains are not independent falls back to the dataflow schedule.
  const std::vector<int> crossing = {1, r1 - 1, r1, ns - 1, ns, ns};
  // Here root r1 sits in the second domain while the rest of its tree is in the first, so the
  // first domain would have to update the second while both are running.
  factor::ParallelSchedule sched;
  sched.nthreads = 4;
  sched.two_level = true;
  sched.ndomains = 2;
  sched.ddist = crossing;
  LuFactor<double> par;
  lu_factor(par, h, a, &sched);
  expect_same_lu(seq, par, 1e-12, "crossing domains");
  EXPECT_EQ(sched.used, factor::ScheduleKind::dataflow);
}

using vdx::test::under_watchdog;

// The values with every entry that lands in factor column 1 (L and U) set to 0: the first
// supernode's diagonal block is singular.
CsrMatrix zero_first_factor_column(const CsrMatrix& a, const driver::AnalysisStore& s, bool lu) {
  CsrMatrix z = a;
  // Pointers and entry numbers are 1-based: slots map_ptr[0] to map_ptr[1] - 1 belong to column 1,
  // and map_entry names the matrix value for each. Only values change, so the analysis still fits
  // the result. One double per entry is assumed, which holds for the real matrices passed in.
  for (int k = s.map_ptr[0]; k < s.map_ptr[1]; ++k) z.values[s.map_entry[k - 1] - 1] = 0.0;
  if (lu) {
    // The U slots follow all L slots in map_entry. With map_ptr.back() = 101 there are 100 L
    // slots, and U slot 1 is map_entry[100].
    const int l_slots = s.map_ptr.back() - 1;
    for (int k = s.u_map_ptr[0]; k < s.u_map_ptr[1]; ++k) z.values[s.map_entry[l_slots + k - 1] - 1] = 0.0;
  }
  return z;
}

// A thread left waiting for an update that never comes would hang rather than fail, hence the
// watchdog around the loops. The failure cases matter most: the thread that meets the error must
// release all the others, and the driver must return that error code.
TEST(ParallelLuThreaded, RepeatedRunsAndInjectedFailuresEndEveryThread) {
  const CsrMatrix a = convection_diffusion_3d(10, 10, 10, 0.5);
  for (const int two_level : {0, 1}) {
    Handle h(a, 1, 8, two_level);
    ASSERT_EQ(h.run(11), 0);
    LuFactor<double> seq;
    lu_factor(seq, h, a, nullptr);
    under_watchdog(120, "50 parallel LU runs", [&] {
      // Timing between threads differs from run to run, so repetition reaches more interleavings
      // than one run would. An ASSERT in the lambda leaves the lambda only.
      for (int rep = 0; rep < 50; ++rep) {
        factor::ParallelSchedule sched = schedule_of(h, 8);
        LuFactor<double> par;
        lu_factor(par, h, a, &sched);
        ASSERT_EQ(par.ctx.error, 0) << rep;
        ASSERT_LE(relative_difference(as_doubles(seq.lnz), as_doubles(par.lnz)), 1e-12) << rep;
      }
    });
    const CsrMatrix singular = zero_first_factor_column(a, h.store(), true);
    under_watchdog(60, "failing parallel LU runs", [&] {
      for (int rep = 0; rep < 10; ++rep) {
        factor::ParallelSchedule sched = schedule_of(h, 8);
        LuFactor<double> par;
        lu_factor(par, h, singular, &sched);
        EXPECT_EQ(par.ctx.error, factor::kLuSingularBlock) << rep;
        EXPECT_EQ(par.ctx.log_abs_det, 0.0);
        // An injected failure in an early supernode returns its own code.
        factor::ParallelSchedule inj = schedule_of(h, 8);
        // Entries of pnlsch can carry a sign, so the absolute value gives the supernode number.
        // The valid matrix is used here, so the injected code is the only error that can come
        // back. lu_factor resets par after the singular run.
        inj.fail_supernode = std::abs(h.store().symbolic.pnlsch[0]);
        inj.fail_code = factor::kLuUpdateTooLarge;
        lu_factor(par, h, a, &inj);
        EXPECT_EQ(par.ctx.error, factor::kLuUpdateTooLarge) << rep;
      }
    });
    factor::ParallelSchedule alloc = schedule_of(h, 8);
    alloc.fail_allocation = true;
    LuFactor<double> par;
    lu_factor(par, h, a, &alloc);
    EXPECT_EQ(par.ctx.error, factor::kLuOutOfMemory);
    // A temporary that is too small fails on every thread count.
    for (const int t : {1, 8}) {
      factor::ParallelSchedule small = schedule_of(h, t);
      LuFactor<double> p2;
      lu_factor(p2, h, a, &small);
      ASSERT_EQ(p2.ctx.error, 0);
      // The first run binds the context and shows that it works. The driver is then called
      // directly, because lu_factor would set tmpsiz back to the required size.
      p2.ctx.tmpsiz = 1;
      factor::lu_factorize_parallel(p2.ctx, small);
      EXPECT_EQ(p2.ctx.error, factor::kLuUpdateTooLarge) << t;
    }
  }
}

TEST(ParallelLuThreaded, InconsistentTablesAreNotUsed) {
  const CsrMatrix a = convection_diffusion_3d(8, 8, 8, 0.5);
  Handle h(a, 11, 4, 0);
  ASSERT_EQ(h.run(11), 0);
  LuFactor<double> seq;
  lu_factor(seq, h, a, nullptr);
  const auto& s = h.store();
  // Without tables from the analysis, derived_tables would be true for another reason and rows[0]
  // would not exist.
  ASSERT_FALSE(s.update_ptr.empty());
  // A copy is damaged, so the store stays intact for the later runs; it has to live until the
  // driver returns. The driver must notice the mismatch, build its own tables and still give the
  // sequential factor.
  std::vector<int> rows(s.update_rows);
  rows[0] += 1;  // a wrong row count
  factor::ParallelSchedule sched = schedule_of(h, 4);
  sched.update_rows = rows;
  LuFactor<double> par;
  lu_factor(par, h, a, &sched);
  expect_same_lu(seq, par, 1e-12, "damaged table");
  EXPECT_TRUE(sched.derived_tables);
  // Inconsistent symbolic counts are refused.
  std::vector<int> nmod(s.symbolic.nmod);
  // The tables can be rebuilt from the symbolic data, but nothing can replace the symbolic counts
  // themselves, so this is an error and not a fallback. The change is made after lu_factor, which
  // binds the symbolic view anew.
  nmod.back() += 1;
  LuFactor<double> bad;
  lu_factor(bad, h, a, nullptr);
  bad.ctx.symbolic.nmod = nmod;
  factor::ParallelSchedule s2 = schedule_of(h, 4);
  factor::lu_factorize_parallel(bad.ctx, s2);
  EXPECT_EQ(bad.ctx.error, factor::kLuInvalidArgument);
}

// ------------------------------------------------------------------------- Cholesky ------

template <class T>
struct CholFactor {
  // One triangle is enough: there is no U array and no pivot vector. As with LuFactor, ctx works
  // on this storage.
  std::vector<T> lnz;
  factor::CholeskyContext<T> ctx;
};

template <class T>
void chol_factor(CholFactor<T>& f, const Handle& h, const CsrMatrix& values, factor::ParallelSchedule* schedule) {
  const auto& s = h.store();
  const auto& sym = s.symbolic;
  f.lnz.assign(static_cast<std::size_t>(sym.lnz_length), T{});
  auto& c = f.ctx;
  c = {};
  factor::bind_factor_inputs(c, s, values.nnz());
  // For T = Z each pair of doubles is one entry, so the length is nnz() and not the number of
  // doubles.
  c.a = {reinterpret_cast<const T*>(values.values.data()), static_cast<std::size_t>(values.nnz())};
  c.compute_log_determinant = true;
  c.tmpsiz = std::max<std::int64_t>(h.cb().tmpsiz, sym.tmpsiz);
  c.lnz = f.lnz;
  if (schedule)
    factor::cholesky_parallel(c, *schedule);
  else
    factor::cholesky_sequential(c);
}

// Cholesky has no pivot choice, so the thread order can change only rounding; the bound is 1e-13
// for every case and there is no way out as for complete pivoting.
TEST(ParallelCholeskyThreaded, BothKindsBothSchedulesMatchSequential) {
  struct Case {
    const char* name;
    CsrMatrix m;
    int kind;
  };
  std::vector<Case> cases = {
      {"laplace3d", test::laplacian_3d(13, 13, 13, test::Storage::upper), 2},
      {"bcsstk16", test::read_matrix_market(test::matrix_path("bcsstk16.mtx"), true), 2},
      {"nos6", test::read_matrix_market(test::matrix_path("nos6.mtx"), true), 2},
      {"hpd2d", test::hermitian_positive_definite_2d(30, 30, test::Storage::upper), 4},
      {"c30up", test::read_matrix_market(test::matrix_path("c30up.mtx"), true), 4},
  };
  for (const Case& c : cases) {
    for (const int two_level : {0, 1}) {
      Handle h(c.m, c.kind, 4, two_level);
      ASSERT_EQ(h.run(11), 0) << c.name;
      for (const int t : {1, 3, 8, 15}) {
        const std::string what = std::string(c.name) + " two_level " + std::to_string(two_level) + " threads " +
                                 std::to_string(t);
        factor::ParallelSchedule sched = schedule_of(h, t);
        // The scalar type is a template argument while the kind is known only at run time, so the
        // same checks stand once for double and once for complex.
        if (c.kind == 2) {
          CholFactor<double> seq, par;
          chol_factor(seq, h, c.m, nullptr);
          ASSERT_EQ(seq.ctx.error, 0) << what;
          chol_factor(par, h, c.m, &sched);
          ASSERT_EQ(par.ctx.error, 0) << what;
          EXPECT_LE(relative_difference(as_doubles(seq.lnz), as_doubles(par.lnz)), 1e-13) << what;
          EXPECT_NEAR(par.ctx.log_determinant, seq.ctx.log_determinant,
                      1e-12 * std::max(1.0, std::fabs(seq.ctx.log_determinant)))
              << what;
        } else {
          CholFactor<Z> seq, par;
          chol_factor(seq, h, c.m, nullptr);
          ASSERT_EQ(seq.ctx.error, 0) << what;
          chol_factor(par, h, c.m, &sched);
          ASSERT_EQ(par.ctx.error, 0) << what;
          EXPECT_LE(relative_difference(as_doubles(seq.lnz), as_doubles(par.lnz)), 1e-13) << what;
          EXPECT_NEAR(par.ctx.log_determinant, seq.ctx.log_determinant,
                      1e-12 * std::max(1.0, std::fabs(seq.ctx.log_determinant)))
              << what;
        }
        // All handles are analysed for 4 threads and so have domains; the request alone decides
        // the schedule, even with 1 thread.
        EXPECT_EQ(sched.used, two_level ? factor::ScheduleKind::two_level : factor::ScheduleKind::dataflow) << what;
      }
    }
  }
}

TEST(ParallelCholeskyThreaded, NotPositiveDefiniteEndsEveryThread) {
  const CsrMatrix a = test::laplacian_3d(12, 12, 12, test::Storage::upper);
  for (const int two_level : {0, 1}) {
    Handle h(a, 2, 8, two_level);
    ASSERT_EQ(h.run(11), 0);
    // Only the L slots are cleared, as a symmetric matrix has no separate U map. The first
    // diagonal entry becomes 0, so the factorization must stop at column 1 (1-based) whichever
    // thread gets there.
    const CsrMatrix bad = zero_first_factor_column(a, h.store(), false);
    under_watchdog(60, "failing parallel Cholesky runs", [&] {
      for (int rep = 0; rep < 10; ++rep) {
        factor::ParallelSchedule sched = schedule_of(h, 8);
        CholFactor<double> par;
        chol_factor(par, h, bad, &sched);
        EXPECT_EQ(par.ctx.error, factor::kCholeskyNotPositiveDefinite);
        EXPECT_EQ(par.ctx.failed_column, 1);
      }
    });
    factor::ParallelSchedule alloc = schedule_of(h, 8);
    alloc.fail_allocation = true;
    CholFactor<double> par;
    chol_factor(par, h, a, &alloc);
    EXPECT_EQ(par.ctx.error, factor::kCholeskyOutOfMemory);
  }
}

// ---------------------------------------------------------------- through the entry ------

TEST(ParallelFactorizationThreaded, Phase13SolvesWithSmallBackwardError) {
  struct Case {
    const char* name;
    CsrMatrix m;
    int kind;
  };
  std::vector<Case> cases = {
      {"convection3d", convection_diffusion_3d(14, 14, 14, 0.6), 11},
      {"convection3d-partial", convection_diffusion_3d(10, 10, 10, 0.6), 1},
      {"west0479", test::read_matrix_market(test::matrix_path("west0479.mtx"), false), 11},
      {"laplace3d", test::laplacian_3d(12, 12, 12, test::Storage::upper), 2},
      {"hpd2d", test::hermitian_positive_definite_2d(25, 25, test::Storage::upper), 4},
  };
  for (const Case& c : cases) {
    for (const int t : kThreadCounts) {
      for (const int two_level : {0, 1}) {
        Handle h(c.m, c.kind, t, two_level);
        ASSERT_EQ(h.run(13), 0) << c.name << " threads " << t;
        const double bound = c.m.n * std::numeric_limits<double>::epsilon();
        double be;
        // The handle keeps x and b as plain doubles, so n complex unknowns are read as n pairs.
        // mirror_of tells the residual how to complete a matrix stored as its upper triangle only.
        if (c.m.is_complex)
          be = test::backward_error<Z>(
              c.m, test::mirror_of(c.kind),
              std::span<const Z>(reinterpret_cast<const Z*>(h.x.data()), static_cast<std::size_t>(c.m.n)),
              std::span<const Z>(reinterpret_cast<const Z*>(h.b.data()), static_cast<std::size_t>(c.m.n)));
        else
          be = test::backward_error<double>(c.m, test::mirror_of(c.kind), h.x, h.b);
        EXPECT_LT(be, bound) << c.name << " threads " << t << " two_level " << two_level;
      }
    }
  }
}

// The thread count of phase 22 differs from that of the analysis: the factorization runs on
// the count of the call, with the analysis's tables where they fit and derived ones where not.
TEST(ParallelFactorizationThreaded, ThreadCountChangedAfterTheAnalysis) {
  const CsrMatrix a = convection_diffusion_3d(10, 10, 10, 0.6);
  struct Change {
    int analysed, factored, two_level;
  };
  // The pairs cover no tables at all (1 to 8), more threads than domains (2 to 8, 4 to 15), fewer
  // (8 to 3) and a single thread on a two-level analysis (8 to 1).
  for (const Change c : {Change{1, 8, 0}, Change{2, 8, 1}, Change{8, 3, 1}, Change{4, 15, 0}, Change{8, 1, 1}}) {
    Handle h(a, 11, c.analysed, c.two_level);
    ASSERT_EQ(h.run(11), 0);
    // Changed between the phases on the same handle, so the factorization meets an analysis made
    // for another count. The check on cb().nproc shows that the new value was taken over.
    h.iparm[2] = c.factored;
    ASSERT_EQ(h.run(22), 0) << c.analysed << " -> " << c.factored;
    ASSERT_EQ(h.cb().nproc, c.factored);
    ASSERT_EQ(h.run(33), 0);
    EXPECT_LT(test::backward_error<double>(a, test::Mirror::none, h.x, h.b),
              a.n * std::numeric_limits<double>::epsilon())
        << c.analysed << " -> " << c.factored;
  }
}

}  // namespace
}  // namespace vdx
