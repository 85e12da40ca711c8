// The sequential supernodal LU: phase 11 through the solver entry gives the analysis, the
// driver factors it, and the factor is checked in the factor's own order (M = P B P^T, B the
// rows of A in the matching order, scaled when the analysis scales):
//   - the factor reproduces M: |M' - L U| <= k n eps (|L| |U|) entry by entry, where M' is M
//     with the perturbed pivots replaced (at most `perturbed` entries of M differ, each by at
//     most the perturbation threshold);
//   - without perturbation the solve with the factor has a small backward error;
//   - log|det| matches the dense LU of M, the trailing Schur block the dense Schur complement;
//   - NaN or infinite entries and inconsistent inputs fail instead of succeeding.
#include "factor/lu_sequential.h"

#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "factor/factor_layout.h"
#include "support/dense_reference.h"
#include "support/entry_handle.h"
#include "support/factor_oracle.h"
#include "support/generators.h"
#include "support/lu_binding.h"
#include "support/test_support.h"

namespace {

using namespace vdx;
using test::CsrMatrix;

// Multiples of n eps in the accuracy checks.
constexpr double kFactorTolerance = 10.0;   // entrywise, against (|L||U|)_ij
// For the 24 by 17 grid below, n is 408 and the bound is 50 * 408 * 2.2e-16, about 4.5e-12.
constexpr double kBackwardTolerance = 50.0; // backward error of the solve

// Phase 11 of one matrix through the entry point, kept alive for the factorization.
struct Analysed : test::EntryHandle {
  // The constructor already runs phase 11 and drops its return value, so a caller must check
  // `error` before using the store. A negative matching leaves iparm(13) as the base class set it,
  // while nschur is written even when it is 0.
  Analysed(const CsrMatrix& matrix, int kind, int matching, int nschur) : EntryHandle(matrix, kind) {
    iparm[0] = 1;
    if (matching >= 0) iparm[12] = matching;
    iparm[37] = nschur;
    run(11);
  }
  int tmpsiz() const { return cb().tmpsiz; }
};

// The matrix M that the driver factors, in the factor's order, as CSR.
CsrMatrix factored_matrix(const CsrMatrix& a, const driver::AnalysisStore& s, bool scaled) {
  // Rebuilds M from the input and the analysis alone, without reading the factor, so that the
  // checks have an independent reference. Indices in the arrays are 1-based, hence the many "- 1".
  const int n = a.n;
  const auto& f = s.symbolic;
  std::vector<int> match_inv(static_cast<std::size_t>(n));
  // matching_perm gives the input row at each matched position; the inverse gives the position of
  // each input row. For {2, 3, 1} the result is {3, 1, 2}. An empty permutation stands for the
  // identity.
  for (int k = 1; k <= n; ++k) {
    const int row = s.matching_perm.empty() ? k : s.matching_perm[static_cast<std::size_t>(k - 1)];
    match_inv[static_cast<std::size_t>(row - 1)] = k;
  }
  std::vector<test::Triplet> t;
  for (int i = 1; i <= n; ++i) {
    for (int p = a.ia[static_cast<std::size_t>(i - 1)]; p < a.ia[static_cast<std::size_t>(i)]; ++p) {
      const int j = a.ja[static_cast<std::size_t>(p - 1)];
      // Complex values are stored as interleaved pairs: entry p = 3 has its real part at index 4
      // and its imaginary part at index 5.
      std::complex<double> v =
          a.is_complex ? std::complex<double>(a.values[2 * static_cast<std::size_t>(p - 1)],
                                              a.values[2 * static_cast<std::size_t>(p - 1) + 1])
                       : std::complex<double>(a.values[static_cast<std::size_t>(p - 1)], 0.0);
      // The first n factors scale columns and the next n scale rows, both indexed by the input
      // numbering. With n = 5, entry (2, 4) takes factors 3 and 6. Using the matched row here
      // would scale the wrong row.
      if (scaled)
        v *= s.scaling_factors[static_cast<std::size_t>(j - 1)] *
             s.scaling_factors[static_cast<std::size_t>(n + i - 1)];
      // A row passes through the matching and then through invp, a column through invp only. An
      // entry whose row is matched to its column therefore gets r == c and lands on the diagonal
      // of M.
      const int r = f.invp[static_cast<std::size_t>(match_inv[static_cast<std::size_t>(i - 1)] - 1)];
      const int c = f.invp[static_cast<std::size_t>(j - 1)];
      t.push_back({r, c, v});
    }
  }
  return test::csr_from_triplets(n, a.is_complex, t, test::Storage::full);
}

// Storage and context of one factorization. The context's lnz, unz, pivot and jpiv refer to the
// vectors in `storage`, so a copied context still points at the storage of the run it came from.
template <class T>
struct LuRun {
  factor::FactorShape shape;
  factor::FactorStorage<T> storage;
  factor::LuSequentialContext<T> ctx;
  // Reads the arrays from `storage` and takes only the pivoting kind from the context, which is
  // why it also works on a run whose storage was copied and changed.
  factor::FactorView<const T> view() const {
    return {shape, ctx.complete_pivoting ? factor::FactorKind::lu_complete : factor::FactorKind::lu_partial, false,
            storage.lnz, storage.unz, storage.pivot, storage.jpiv};
  }
};

// Reinterprets the stored doubles as the driver's input type without copying. The length counts
// matrix entries, so for complex data nnz elements cover 2 * nnz doubles. The matrix must outlive
// the span.
template <class T>
std::span<const factor::LuInputValue<T>> input_values(const CsrMatrix& m) {
  using V = factor::LuInputValue<T>;
  return {reinterpret_cast<const V*>(m.values.data()), static_cast<std::size_t>(m.nnz())};
}

// Binds the driver to an analysis and a value array and runs it.
template <class T>
void factor_matrix(LuRun<T>& run, const Analysed& an, const CsrMatrix& values, bool complete, double eps,
                   int nschur = 0, bool logdet = true) {
  // The driver's return code is not passed on; callers look at run.ctx.error. The context keeps
  // referring to `values` and to the analysis afterwards, so both must stay alive if a test calls
  // the driver again on the same context.
  const driver::AnalysisStore& s = an.store();
  const auto& f = s.symbolic;
  run.shape = {f.n, f.nsuper, f.xsuper, f.xlindx, f.lindx, f.xlnz, f.xunz};
  const factor::FactorKind kind = complete ? factor::FactorKind::lu_complete : factor::FactorKind::lu_partial;
  // Allocation has to come before the spans are bound further down, since a later reallocation
  // would leave them pointing at freed memory.
  run.storage = factor::FactorStorage<T>::allocate(run.shape, kind);
  auto& c = run.ctx;
  // Clears results and settings of an earlier run before the new inputs are bound.
  c = {};
  c.symbolic = f.view();
  c.complete_pivoting = complete;
  c.values = input_values<T>(values);
  c.ja = values.ja;
  test::bind_entry_map(c, s);
  c.eps = eps;
  c.nschur = nschur;
  c.logdet = logdet;
  // The work block gets the size found by the analysis; a test that wants updates to fail lowers
  // it afterwards.
  c.tmpsiz = an.tmpsiz();
  c.lnz = run.storage.lnz;
  c.unz = run.storage.unz;
  c.pivot = run.storage.pivot;
  c.jpiv = run.storage.jpiv;
  factor::lu_factorize_sequential(c);
}

// std::abs covers real and complex values alike, and the result is widened to double so that float
// factors are compared in double too.
template <class T>
double magnitude(T v) {
  return std::abs(v);
}

// |M' - L U| <= k n eps (|L||U|) entrywise, except at most `perturbed` entries that may differ
// by up to the perturbation threshold (plus the same tolerance).
template <class T>
void expect_factor_reproduces(const LuRun<T>& run, const CsrMatrix& m, double eps_perturb, const std::string& what) {
  using R = core::real_type_t<T>;
  const int n = m.n;
  const auto dense = test::dense_from_csr<T>(m, test::Mirror::none);
  // Multiplies the factor back into a dense array that is compared with the dense M index by
  // index.
  const std::vector<T> lu = test::oracle_expand(run.view());
  // |L| |U|: the expansion of the factor with every value replaced by its modulus.
  LuRun<T> abs_run;
  // Only the numerical values are replaced by moduli. The pivots stay as they are, so each entry
  // of `bound` belongs to the entry of `lu` at the same index.
  abs_run.shape = run.shape;
  abs_run.storage = run.storage;
  abs_run.ctx = run.ctx;
  for (auto& v : abs_run.storage.lnz) v = T(magnitude(v));
  for (auto& v : abs_run.storage.unz) v = T(magnitude(v));
  const std::vector<T> bound = test::oracle_expand(abs_run.view());
  // The unit follows the precision of the factor, not of the matrix: for n = 408 it is about
  // 9.1e-13 in double and 4.9e-4 in float.
  const double unit = kFactorTolerance * n * std::numeric_limits<R>::epsilon();
  std::int64_t outside = 0;
  double worst_outside = 0.0;
  for (std::size_t k = 0; k < lu.size(); ++k) {
    const double diff = magnitude(T(lu[k] - dense.a[k]));
    // The tiny constant keeps the tolerance positive where |L||U| is zero; an entry there passes
    // only if it is practically exact.
    const double tol = unit * magnitude(bound[k]) + 1e-300;
    // Written as a negated comparison so that a NaN difference counts as outside; `diff > tol`
    // would be false for NaN and let it through.
    if (!(diff <= tol)) {
      ++outside;
      worst_outside = std::max(worst_outside, diff - tol);
    }
  }
  // With no perturbed pivots this demands that every entry lies within the tolerance.
  EXPECT_LE(outside, run.ctx.perturbed) << what;
  // The factor 1 + 1e-8 leaves room for rounding when a replaced pivot moves by the full
  // threshold.
  EXPECT_LE(worst_outside, eps_perturb * (1 + 1e-8)) << what;
}

// Solves for a right-hand side made from a known vector with entries between 0.5 and 1.5. The
// solve overwrites x, so b is kept for the residual. The known vector is not compared with x,
// because the error in x would also depend on the conditioning of M.
template <class T>
double solve_backward_error(const LuRun<T>& run, const CsrMatrix& m) {
  const int n = m.n;
  std::vector<T> xt(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) xt[static_cast<std::size_t>(i)] = T(1.0 + 0.5 * std::sin(1.0 + i));
  std::vector<T> b = test::csr_multiply<T>(m, test::Mirror::none, xt);
  std::vector<T> x = b;
  test::oracle_solve(run.view(), std::span<T>(x));
  return test::backward_error<T>(m, test::Mirror::none, x, b);
}

// One collection matrix with its analysis settings and the checks that apply. A false
// expect_perturbed makes no claim: for kind 11 pivots may still be replaced.
struct Case {
  const char* file;
  int mtype;
  int matching;          // iparm(13); -1: the default
  bool expect_perturbed; // zero diagonals without matching
  bool well_conditioned; // check the solve's backward error
};

TEST(LuSequential, RealMatricesFromTheCollection) {
  // Some matrices appear with and without matching. For west0479 without it, replaced pivots are
  // required and the solve is not checked; for arc130 without it, neither is, and the comparison
  // with M carries the test.
  const Case cases[] = {
      {"pores_1.mtx", 11, -1, false, true},    {"arc130.mtx", 11, -1, false, true},
      {"west0479.mtx", 11, -1, false, true},   {"utm300.mtx", 11, -1, false, true},
      {"olm1000.mtx", 11, -1, false, true},    {"watt_2.mtx", 11, -1, false, true},
      {"west0479.mtx", 11, 0, true, false},    {"arc130.mtx", 11, 0, false, false},
      {"pores_1.mtx", 11, 0, false, true},     {"cage5.mtx", 1, -1, false, true},
      {"pde900.mtx", 1, -1, false, true},      {"cage5.mtx", 11, -1, false, true},
      {"pde900.mtx", 11, 0, false, true},
  };
  // Serves both as the driver's perturbation setting and as the largest change the comparison with
  // M accepts, so the two must stay equal.
  const double eps = 1e-13;
  for (const Case& c : cases) {
    const std::string what = std::string(c.file) + " kind " + std::to_string(c.mtype) + " matching " +
                             std::to_string(c.matching);
    const CsrMatrix a = test::read_matrix_market(test::matrix_path(c.file), false);
    Analysed an(a, c.mtype, c.matching, 0);
    ASSERT_EQ(an.error, 0) << what;
    const bool complete = c.mtype == 11;
    LuRun<double> run;
    factor_matrix(run, an, a, complete, eps);
    ASSERT_EQ(run.ctx.error, factor::kLuOk) << what;
    // A non-empty map_row is taken as the sign that the analysis scales; the reference must be
    // scaled in exactly those cases or every comparison would fail.
    const CsrMatrix m = factored_matrix(a, an.store(), !an.store().map_row.empty());
    if (c.expect_perturbed) {
      EXPECT_GT(run.ctx.perturbed, 0) << what;
    }
    if (!complete) {
      EXPECT_EQ(run.ctx.perturbed, 0) << what;
    }
    // The pivot array holds n column entries followed by one perturbation count per supernode. For
    // n = 100 the count of supernode 1 is at index 100.
    std::int64_t sum = 0;
    for (int J = 1; J <= run.shape.nsuper; ++J) sum += run.storage.pivot[static_cast<std::size_t>(a.n + J - 1)];
    EXPECT_EQ(sum, run.ctx.perturbed) << what;
    expect_factor_reproduces(run, m, eps, what);
    // A factor with replaced pivots belongs to M' rather than M, so its solve is not held to this
    // bound.
    if (c.well_conditioned && run.ctx.perturbed == 0) {
      EXPECT_LT(solve_backward_error(run, m), kBackwardTolerance * a.n * std::numeric_limits<double>::epsilon())
          << what;
    }
  }
}

TEST(LuSequential, GeneratedConvectionDiffusionBothKinds) {
  const CsrMatrix a = test::convection_diffusion_2d(24, 17, 1.5);
  for (int kind : {1, 11}) {
    Analysed an(a, kind, -1, 0);
    ASSERT_EQ(an.error, 0);
    LuRun<double> run;
    factor_matrix(run, an, a, kind == 11, 1e-13);
    ASSERT_EQ(run.ctx.error, 0) << kind;
    EXPECT_EQ(run.ctx.perturbed, 0) << kind;
    EXPECT_EQ(run.ctx.schur_entries, 0) << kind;
    const CsrMatrix m = factored_matrix(a, an.store(), !an.store().map_row.empty());
    EXPECT_LT(solve_backward_error(run, m), kBackwardTolerance * a.n * std::numeric_limits<double>::epsilon());
    expect_factor_reproduces(run, m, 0.0, "convection-diffusion");
    // The named driver of the kind gives the same factor bit for bit.
    const std::vector<double> lnz = run.storage.lnz, unz = run.storage.unz;
    const std::vector<int> pivot = run.storage.pivot;
    // The flag is deliberately set to the opposite kind, so the next checks can only pass if the
    // named driver sets it itself. The second run writes into the same storage, which is why
    // copies were taken first.
    run.ctx.complete_pivoting = kind != 11;
    EXPECT_EQ(kind == 11 ? blklu_unsym_vandrix_(run.ctx) : blklu_vandrix_(run.ctx), 0);
    EXPECT_EQ(run.ctx.complete_pivoting, kind == 11);
    EXPECT_EQ(run.storage.lnz, lnz);
    EXPECT_EQ(run.storage.unz, unz);
    EXPECT_EQ(run.storage.pivot, pivot);
  }
}

TEST(LuSequential, SinglePrecisionFactorFromDoubleValues) {
  const CsrMatrix a = test::convection_diffusion_2d(15, 11, 1.2);
  for (int kind : {1, 11}) {
    Analysed an(a, kind, -1, 0);
    ASSERT_EQ(an.error, 0);
    LuRun<float> run;
    // The perturbation setting is raised from 1e-13 to 1e-6 to suit float.
    factor_matrix(run, an, a, kind == 11, 1e-6);
    ASSERT_EQ(run.ctx.error, 0) << kind;
    EXPECT_EQ(run.ctx.perturbed, 0) << kind;
    const CsrMatrix m = factored_matrix(a, an.store(), !an.store().map_row.empty());
    std::vector<double> xt(static_cast<std::size_t>(a.n), 1.0);
    const std::vector<double> b = test::csr_multiply<double>(m, test::Mirror::none, xt);
    // The right-hand side is rounded to float for the solve, but the backward error is computed in
    // double against the unrounded one. For n = 165 the bound is about 9.8e-4.
    std::vector<float> xf(b.begin(), b.end());
    test::oracle_solve(run.view(), std::span<float>(xf));
    const std::vector<double> x(xf.begin(), xf.end());
    EXPECT_LT(test::backward_error<double>(m, test::Mirror::none, x, b),
              kBackwardTolerance * a.n * std::numeric_limits<float>::epsilon())
        << kind;
  }
}

TEST(LuSequential, LogDeterminantMatchesDenseLu) {
  struct LogCase {
    const char* file;
    int mtype;
  };
  for (const LogCase& c : {LogCase{"pores_1.mtx", 11}, LogCase{"utm300.mtx", 11}, LogCase{"cage5.mtx", 1},
                           LogCase{"pde900.mtx", 1}}) {
    const CsrMatrix a = test::read_matrix_market(test::matrix_path(c.file), false);
    Analysed an(a, c.mtype, -1, 0);
    ASSERT_EQ(an.error, 0) << c.file;
    LuRun<double> run;
    factor_matrix(run, an, a, c.mtype == 11, 1e-13);
    ASSERT_EQ(run.ctx.error, 0) << c.file;
    // The determinant is compared with that of M, not of A, because permutations change its sign
    // and scaling its size.
    const CsrMatrix m = factored_matrix(a, an.store(), !an.store().map_row.empty());
    const test::LogDeterminant ref = test::log_determinant(test::dense_from_csr<double>(m, test::Mirror::none));
    ASSERT_FALSE(ref.singular);
    // The tolerance is relative for large logarithms and absolute, 1e-10, when the logarithm is
    // below 1 in size.
    EXPECT_NEAR(run.ctx.log_abs_det, ref.log_abs, 1e-10 * std::max(1.0, std::fabs(ref.log_abs))) << c.file;
    // The sign: each interchange and each negative pivot adds pi.
    const double sign = std::cos(run.ctx.log_det_phase);
    // For a real matrix the phase is a multiple of pi, so the cosine gives the sign: three
    // contributions of pi give -1.
    EXPECT_NEAR(sign, ref.phase.real(), 1e-9) << c.file;
  }
}

TEST(LuSequential, TrailingSchurBlockHoldsTheSchurComplement) {
  const CsrMatrix a = test::convection_diffusion_2d(12, 10, 0.8);
  const int nschur = 9;
  for (int kind : {1, 11}) {
    Analysed an(a, kind, 0, nschur);
    ASSERT_EQ(an.error, 0);
    LuRun<double> run;
    factor_matrix(run, an, a, kind == 11, 1e-13, nschur);
    ASSERT_EQ(run.ctx.error, 0);
    const CsrMatrix m = factored_matrix(a, an.store(), !an.store().map_row.empty());
    const auto dense = test::dense_from_csr<double>(m, test::Mirror::none);
    const auto schur = test::schur_complement(dense, nschur);
    double smax = 0.0;
    for (double v : schur.a) smax = std::max(smax, std::fabs(v));
    // With n = 120 and nschur = 9 the border is 111: columns 112 to 120 form the Schur block, and
    // column 112 maps to index 0 of the dense complement.
    const int n = a.n, border = n - nschur;
    std::int64_t entries = 0;
    const auto view = run.view();
    for (int J = 1; J <= run.shape.nsuper; ++J) {
      const auto b = view.block(J);
      // Supernodes that end at or before the border are eliminated normally. The others lie wholly
      // behind it, since the driver refuses a border inside a supernode.
      if (b.lstcol <= border) continue;
      // Counts the full lower panel plus the U part to the right of the diagonal block: nc = 3 and
      // nr = 5 give 15 + 6 = 21.
      entries += static_cast<std::int64_t>(b.nc) * b.nr + static_cast<std::int64_t>(b.nr - b.nc) * b.nc;
      for (int j = 0; j < b.nc; ++j) {
        const int col = b.fstcol + j;
        for (int i = 0; i < b.nr; ++i)
          EXPECT_NEAR(b.at(i, j), schur(b.rows[static_cast<std::size_t>(i)] - border - 1, col - border - 1),
                      1e-12 * smax);
        // The U part is stored transposed: index k selects the column, through the row list after
        // the diagonal block, and j selects the row.
        for (int k = 0; k < b.nr - b.nc; ++k)
          EXPECT_NEAR(b.u_at(k, j), schur(col - border - 1, b.rows[static_cast<std::size_t>(b.nc + k)] - border - 1),
                      1e-12 * smax);
        // No interchange is made in the Schur block, so its pivot entries stay 0.
        EXPECT_EQ(run.storage.pivot[static_cast<std::size_t>(col - 1)], 0);
      }
    }
    // Guards against a loop that found no Schur supernode and therefore checked nothing.
    EXPECT_GT(entries, 0);
    EXPECT_EQ(run.ctx.schur_entries, entries);
  }
}

TEST(LuSequential, NonFiniteEntriesNeverSucceed) {
  const CsrMatrix a = test::convection_diffusion_2d(9, 8, 0.5);
  for (int kind : {1, 11}) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
      for (int entry : {0, a.nnz() / 2, a.nnz() - 1}) {
        // The analysis sees the finite matrix; the bad value enters only through the copy given to
        // the factorization, so a failure must come from the driver.
        Analysed an(a, kind, -1, 0);
        ASSERT_EQ(an.error, 0);
        CsrMatrix v = a;
        v.values[static_cast<std::size_t>(entry)] = bad;
        LuRun<double> run;
        factor_matrix(run, an, v, kind == 11, 1e-13);
        EXPECT_EQ(run.ctx.error, factor::kLuSingularBlock) << kind << " entry " << entry << " value " << bad;
        EXPECT_GT(run.ctx.failed_supernode, 0);
        EXPECT_EQ(run.ctx.log_abs_det, 0.0);
      }
    }
  }
}

TEST(LuSequential, ExactZeroPivotFailsForPartialPivotingAndIsPerturbedForComplete) {
  // Rows 1 and 2 equal: singular, and every block that holds both has a zero pivot.
  CsrMatrix a = test::convection_diffusion_2d(6, 5, 0.0);
  std::vector<test::Triplet> t;
  for (int i = 1; i <= a.n; ++i)
    for (int p = a.ia[static_cast<std::size_t>(i - 1)]; p < a.ia[static_cast<std::size_t>(i)]; ++p)
      t.push_back({i, a.ja[static_cast<std::size_t>(p - 1)], a.values[static_cast<std::size_t>(p - 1)]});
  // Make the matrix singular: zero every entry of the last row.
  for (auto& e : t)
    if (e.row == a.n) e.value = 0.0;
  const CsrMatrix s = test::csr_from_triplets(a.n, false, t, test::Storage::full);
  {
    Analysed an(s, 1, -1, 0);
    ASSERT_EQ(an.error, 0);
    LuRun<double> run;
    factor_matrix(run, an, s, false, 0.0);
    // Partial pivoting has no replacement for a zero pivot, so the zero row must end in an error,
    // whereas complete pivoting below carries on.
    EXPECT_EQ(run.ctx.error, factor::kLuSingularBlock);
  }
  {
    Analysed an(s, 11, 0, 0);
    ASSERT_EQ(an.error, 0);
    LuRun<double> run;
    factor_matrix(run, an, s, true, 0.0);
    EXPECT_EQ(run.ctx.error, factor::kLuOk);
    EXPECT_GE(run.ctx.perturbed, 1);
    // eps = 0: exact zeros become 1e-13.
    expect_factor_reproduces(run, factored_matrix(s, an.store(), false), 1e-13, "singular");
  }
}

TEST(LuSequential, UpdateLargerThanTheTemporaryFails) {
  // pores_1 needs scattered updates (through temp): with no room for them the driver stops.
  const CsrMatrix a = test::read_matrix_market(test::matrix_path("pores_1.mtx"), false);
  Analysed an(a, 11, 0, 0);
  ASSERT_EQ(an.error, 0);
  LuRun<double> run;
  // The first run shows that the analysed work size is enough, which ties the later failure to
  // tmpsiz alone.
  factor_matrix(run, an, a, true, 1e-13);
  ASSERT_EQ(run.ctx.error, 0);
  run.ctx.tmpsiz = 0;
  EXPECT_EQ(factor::lu_factorize_sequential(run.ctx), factor::kLuUpdateTooLarge);
  // Supernode 1 has no earlier supernode to receive an update from, so the failure must come
  // later.
  EXPECT_GT(run.ctx.failed_supernode, 1);
  EXPECT_EQ(run.ctx.log_abs_det, 0.0);
  // The counts per supernode and the total must agree even when the driver stops halfway.
  std::int64_t sum = 0;
  for (int J = 1; J <= run.shape.nsuper; ++J) sum += run.storage.pivot[static_cast<std::size_t>(a.n + J - 1)];
  EXPECT_EQ(sum, run.ctx.perturbed);
}

TEST(LuSequential, InconsistentInputsAreRefused) {
  const CsrMatrix a = test::convection_diffusion_2d(5, 5, 0.5);
  Analysed an(a, 11, 0, 0);
  ASSERT_EQ(an.error, 0);
  const auto& s = an.store();
  {
    // Each block starts from a run with valid inputs, then spoils one of them and calls the driver
    // again. The changes are made to copies or to the context, so the shared analysis stays intact
    // for the next block.
    std::vector<int> entries = s.map_entry;
    entries[entries.size() / 2] = a.nnz() + 5;
    LuRun<double> run;
    factor_matrix(run, an, a, true, 1e-13);
    run.ctx.map_entry = entries;
    EXPECT_EQ(factor::lu_factorize_sequential(run.ctx), factor::kLuInvalidArgument);
  }
  {
    std::vector<std::int64_t> pos = s.map_pos;
    // 2^40 lies far beyond the end of this small factor.
    pos[0] = static_cast<std::int64_t>(1) << 40;
    LuRun<double> run;
    factor_matrix(run, an, a, true, 1e-13);
    run.ctx.map_pos = pos;
    EXPECT_EQ(factor::lu_factorize_sequential(run.ctx), factor::kLuInvalidArgument);
  }
  {
    LuRun<double> run;
    factor_matrix(run, an, a, true, 1e-13);
    run.ctx.lnz = run.ctx.lnz.first(run.ctx.lnz.size() - 1);
    EXPECT_EQ(factor::lu_factorize_sequential(run.ctx), factor::kLuInvalidArgument);
  }
  {
    // A Schur border inside a supernode (the analysis was made without it).
    LuRun<double> run;
    factor_matrix(run, an, a, true, 1e-13);
    const auto& f = s.symbolic;
    int straddle = 0;
    // Takes the first supernode with more than one column and puts the border right after its
    // first column. With n = 25 and columns 10 to 12, nschur is 15 and the border is 10, which
    // cuts off columns 11 and 12.
    for (int J = 1; J <= f.nsuper && straddle == 0; ++J)
      if (f.xsuper[static_cast<std::size_t>(J)] - f.xsuper[static_cast<std::size_t>(J - 1)] > 1)
        straddle = a.n - f.xsuper[static_cast<std::size_t>(J - 1)];
    ASSERT_GT(straddle, 0);
    run.ctx.nschur = straddle;
    EXPECT_EQ(factor::lu_factorize_sequential(run.ctx), factor::kLuInvalidArgument);
  }
  {
    std::vector<int> nmod(s.symbolic.nmod);
    nmod.back() += 1;  // more descendants than the lists will hold
    LuRun<double> run;
    factor_matrix(run, an, a, true, 1e-13);
    run.ctx.symbolic.nmod = nmod;
    EXPECT_EQ(factor::lu_factorize_sequential(run.ctx), factor::kLuInvalidArgument);
  }
}

TEST(LuSequential, ComplexUnsymmetricMatrices) {
  using Z = std::complex<double>;
  for (const char* file : {"c_west0067.mtx", "ctina.mtx"}) {
    const CsrMatrix a = test::read_matrix_market(test::matrix_path(file), false);
    ASSERT_TRUE(a.is_complex);
    Analysed an(a, 13, -1, 0);
    ASSERT_EQ(an.error, 0) << file;
    LuRun<Z> run;
    factor_matrix(run, an, a, true, 1e-13);
    ASSERT_EQ(run.ctx.error, 0) << file;
    const CsrMatrix m = factored_matrix(a, an.store(), !an.store().map_row.empty());
    expect_factor_reproduces(run, m, 1e-13, file);
    // The solve and the determinant describe M itself, so they are checked only when no pivot was
    // replaced.
    if (run.ctx.perturbed == 0) {
      EXPECT_LT(solve_backward_error(run, m), kBackwardTolerance * a.n * std::numeric_limits<double>::epsilon())
          << file;
      const auto ref = test::log_determinant(test::dense_from_csr<Z>(m, test::Mirror::none));
      EXPECT_NEAR(run.ctx.log_abs_det, ref.log_abs, 1e-10 * std::max(1.0, std::fabs(ref.log_abs))) << file;
      // Comparing points on the unit circle makes multiples of 2 pi irrelevant: phases 0.1 and 0.1
      // + 2 pi agree.
      const Z phase = std::polar(1.0, run.ctx.log_det_phase);
      EXPECT_LT(std::abs(phase - ref.phase), 1e-9) << file;
    }
  }
  // Kind 3: partial pivoting inside the blocks, complex symmetric values.
  const CsrMatrix h = test::complex_shifted_laplacian_2d(9, 7, {0.3, 0.7}, test::Storage::full);
  Analysed an(h, 3, -1, 0);
  ASSERT_EQ(an.error, 0);
  LuRun<Z> run;
  factor_matrix(run, an, h, false, 0.0);
  ASSERT_EQ(run.ctx.error, 0);
  const CsrMatrix m = factored_matrix(h, an.store(), false);
  EXPECT_LT(solve_backward_error(run, m), kBackwardTolerance * h.n * std::numeric_limits<double>::epsilon());
}

}  // namespace
