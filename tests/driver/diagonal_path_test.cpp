// The diagonal fast path: through the solver entry and through diagonal_fast_path itself.
#include "driver/diagonal_path.h"

#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/matrix_kind.h"
#include "support/test_support.h"

namespace {

using Complex = std::complex<double>;
using vdx::driver::diagonal_fast_path;
using vdx::test::capture_fd;

// True for the real kinds 1, 2, -2, 11 (a known kind whose values are single doubles).
bool is_real_matrix_kind(int mtype) {
  // A kind that decode does not recognise gives false as well, so false means complex only for a
  // known kind.
  const auto kind = vdx::core::MatrixKind::decode(mtype);
  return kind && !kind->complex;
}

constexpr double eps = std::numeric_limits<double>::epsilon();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();
// Each row of a diagonal solve is one division (a few operations for Smith's form), so the
// backward error stays within a small multiple of eps whatever n is.
constexpr double k_backward = 4.0;

// Turns the 1-based parameter numbers used in the comments into array positions, so the tests can
// write iparm(22) as iparm[at(22)].
int at(int k) { return VANDRIX_INDEX(k); }

// One call of the solver entry on a diagonal system: values per entry 1 (real) or 2 (complex).
struct DiagonalCall {
  // A handle with every slot null is the starting state; handle_is_empty later checks that all 64
  // slots are still, or again, null.
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  // The error starts at 12345, a value the tests never expect as a result, so finding it
  // afterwards proves that a call did not write the error.
  int maxfct = 1, mnum = 1, mtype = 11, phase = 13, n = 0, nrhs = 1, msglvl = 0, error = 12345;
  std::vector<int> ia, ja, perm;
  std::vector<double> a, b, x;

  // diag(values) of kind `kind`, nrhs columns of b from `rhs` (one column repeated when it holds
  // n entries only).
  DiagonalCall(int kind, std::vector<double> values, std::vector<double> rhs, int columns = 1)
      : mtype(kind), nrhs(columns), a(std::move(values)) {
    // An unknown kind would be counted as two doubles per entry and give the wrong n. Tests for
    // bad kinds therefore construct with 11 and change mtype afterwards.
    const int per = is_real_matrix_kind(kind) ? 1 : 2;
    n = static_cast<int>(a.size()) / per;
    // The pattern is 1-based with one entry per row: n = 3 gives ia = {1, 2, 3, 4} and ja = {1, 2,
    // 3}.
    for (int i = 1; i <= n + 1; ++i) ia.push_back(i);
    for (int i = 1; i <= n; ++i) ja.push_back(i);
    perm.assign(static_cast<size_t>(n), 0);
    // With n = 3 real rows and nrhs = 2, a rhs of 3 values is copied twice into b. A rhs of
    // another length is taken as it is, so an empty one leaves b and x empty for calls that do not
    // solve.
    if (rhs.size() == static_cast<size_t>(n * per))
      for (int k = 0; k < nrhs; ++k) b.insert(b.end(), rhs.begin(), rhs.end());
    else
      b = std::move(rhs);
    // The fill value marks entries of x that no solve has written; several tests look for it to
    // prove that x was left alone.
    x.assign(b.size(), -777.0);
    int solver = 0, err = 0;
    // The parameters are set up here, so a test changes iparm, phase or msglvl after construction
    // and before run.
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
  }
  // The destructor releases what pt holds, so a copy sharing the same handle would release it a
  // second time.
  DiagonalCall(const DiagonalCall&) = delete;
  DiagonalCall& operator=(const DiagonalCall&) = delete;
  // Whatever a call left in the handle is released.
  ~DiagonalCall() {
    // Release uses its own phase and error variables, which leaves the members as the test set
    // them. It also runs when an ASSERT ends a test early.
    int release = -1, err = 0;
    vandrix(pt, &maxfct, &mnum, &mtype, &release, &n, a.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
            &msglvl, b.data(), x.data(), &err, dparm);
  }
  int run() {
    // All arguments are read from the members at the time of the call, so a test can edit them
    // between two runs on the same handle.
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
            &msglvl, b.data(), x.data(), &error, dparm);
    return error;
  }
  // The same arguments given straight to the fast path.
  bool run_fast_path() {
    // The fast path gets no handle, perm, maxfct or mnum. It returns true when it has dealt with
    // the call, including by reporting an input error, and false when the call belongs to the
    // general driver.
    return diagonal_fast_path(&mtype, &phase, &n, a.data(), ia.data(), ja.data(), &nrhs, iparm, &msglvl, b.data(),
                              x.data(), &error, dparm);
  }
  bool handle_is_empty() const {
    return std::all_of(std::begin(pt), std::end(pt), [](void* p) { return p == nullptr; });
  }
};

// ||b - A x||_inf / (||A||_inf ||x||_inf + ||b||_inf) over every column of a diagonal system.
template <class T>
double diagonal_backward_error(const std::vector<double>& a, const std::vector<double>& b,
                               const std::vector<double>& x) {
  // T is double or Complex. A std::complex<double> is two consecutive doubles, real part first,
  // which is how the vectors store complex entries.
  const auto* av = reinterpret_cast<const T*>(a.data());
  const auto* bv = reinterpret_cast<const T*>(b.data());
  const auto* xv = reinterpret_cast<const T*>(x.data());
  // Entry counts follow from the byte size: 12 doubles are 12 * 8 / 16 = 6 complex entries. The
  // total covers all columns of b, while n is the length of one.
  const size_t n = a.size() * sizeof(double) / sizeof(T), total = b.size() * sizeof(double) / sizeof(T);
  double res = 0, anorm = 0, xnorm = 0, bnorm = 0;
  for (size_t i = 0; i < n; ++i) anorm = std::max(anorm, std::abs(av[i]));
  for (size_t j = 0; j < total; ++j) {
    // Columns are stored one after the other, so j % n finds the diagonal entry of the row: with n
    // = 3, j = 4 is the second row of the second column.
    res = std::max(res, std::abs(bv[j] - av[j % n] * xv[j]));
    xnorm = std::max(xnorm, std::abs(xv[j]));
    bnorm = std::max(bnorm, std::abs(bv[j]));
  }
  return res / (anorm * xnorm + bnorm);
}

// ---------------------------------------------------------------------------------------
// Real kinds.

TEST(DiagonalPath, RealSolveGivesSolutionInertiaAndLogDeterminant) {
  // Kind 2 gets the same diagonal with a negative entry as the others; the fast path is expected
  // to solve it and count the sign, not to reject it.
  for (int kind : {1, 2, -2, 11}) {
    SCOPED_TRACE(kind);
    DiagonalCall c(kind, {4, -2, 0.5}, {8, 8, 8});
    ASSERT_EQ(c.run(), 0);
    EXPECT_EQ(c.x, (std::vector<double>{2, -4, 16}));  // exact in binary
    EXPECT_EQ(c.b, (std::vector<double>{8, 8, 8}));    // iparm(6) = 0: b is kept
    // iparm(22) counts the positive entries and iparm(23) the negative ones: 4 and 0.5 against -2.
    EXPECT_EQ(c.iparm[at(22)], 2);
    EXPECT_EQ(c.iparm[at(23)], 1);
    EXPECT_NEAR(c.dparm[at(33)], std::log(4.0), 4 * eps);  // log(4 * 2 * 0.5)
    // The value -1 in iparm(12) marks a call answered by the fast path; tests of declined or
    // rejected calls check that it is absent.
    EXPECT_EQ(c.iparm[at(12)], -1);
    EXPECT_EQ(c.iparm[at(18)], 3);
    EXPECT_EQ(c.iparm[at(19)], 0);
    for (int k : {15, 16, 17, 20}) EXPECT_EQ(c.iparm[at(k)], 0) << k;
    // The fast path keeps no factor between calls, so nothing is left in the handle to release.
    EXPECT_TRUE(c.handle_is_empty());
  }
}

TEST(DiagonalPath, SeveralRightHandSidesAndSolutionOverB) {
  // The nine values are three columns, (8, 8, 8), (4, -6, 1) and (-12, 0, 3). Since 9 is not n =
  // 3, the constructor does not repeat them.
  DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8, 4, -6, 1, -12, 0, 3}, 3);
  c.iparm[at(6)] = 1;
  ASSERT_EQ(c.run(), 0);
  // The second column is 4 / 4, -6 / -2, 1 / 0.5. The entry 0 / -2 is a negative zero, but ==
  // treats both zeros as equal, so its sign is not tested.
  const std::vector<double> expected = {2, -4, 16, 1, 3, 2, -3, -0.0, 6};
  EXPECT_EQ(c.x, expected);
  EXPECT_EQ(c.b, expected);
  EXPECT_EQ(c.iparm[at(22)], 2);
  EXPECT_EQ(c.iparm[at(23)], 1);
  EXPECT_NEAR(c.dparm[at(33)], std::log(4.0), 4 * eps);
}

TEST(DiagonalPath, FactorPhasesGiveInertiaWithoutSolving) {
  for (int phase : {12, 22}) {
    SCOPED_TRACE(phase);
    // Two entries of each sign; the log determinant is taken over absolute values, here log(3 * 1
    // * 5 * 0.25) = log(3.75).
    DiagonalCall c(-2, {-3, -1, 5, 0.25}, {1, 1, 1, 1});
    c.phase = phase;
    ASSERT_EQ(c.run(), 0);
    EXPECT_EQ(c.iparm[at(22)], 2);
    EXPECT_EQ(c.iparm[at(23)], 2);
    EXPECT_NEAR(c.dparm[at(33)], std::log(3.0 * 5 * 0.25), 8 * eps);
    EXPECT_TRUE(std::all_of(c.x.begin(), c.x.end(), [](double v) { return v == -777.0; }));
    EXPECT_EQ(c.b, (std::vector<double>{1, 1, 1, 1}));
  }
}

TEST(DiagonalPath, SolvingPhasesSolve) {
  // Phases 23 and 33 run on a fresh handle with no earlier call. This works because the solve
  // divides by the caller's values directly and needs no stored factor.
  for (int phase : {13, 23, 33}) {
    SCOPED_TRACE(phase);
    DiagonalCall c(2, {4, 2, 0.5}, {8, 8, 8});
    c.phase = phase;
    ASSERT_EQ(c.run(), 0);
    EXPECT_EQ(c.x, (std::vector<double>{2, 4, 16}));
  }
}

TEST(DiagonalPath, LogDeterminantIsOptionalWhenDparmIsMissing) {
  DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8});
  // With a null dparm the log determinant has nowhere to go; the solve must still complete.
  ASSERT_TRUE(diagonal_fast_path(&c.mtype, &c.phase, &c.n, c.a.data(), c.ia.data(), c.ja.data(), &c.nrhs, c.iparm,
                                 &c.msglvl, c.b.data(), c.x.data(), &c.error, nullptr));
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(c.x, (std::vector<double>{2, -4, 16}));
}

// ---------------------------------------------------------------------------------------
// Complex kinds.

TEST(DiagonalPath, ComplexSolveMatchesComplexDivision) {
  // The last two entries rule out the textbook formula: the squared modulus of 1e200 overflows a
  // double and that of 2e-200 underflows to zero, while the quotients themselves are ordinary
  // numbers.
  const std::vector<Complex> d = {{3, -4}, {1e-3, 2e5}, {-7, 0}, {0, 0.5}, {1e200, -3e199}, {2e-200, 1e-201}};
  const std::vector<Complex> rhs = {{1, 1}, {-2, 5}, {3, -0.5}, {0, 1}, {4e150, 1e150}, {1e-150, 0}};
  for (int kind : {3, 4, -4, 6, 13}) {
    for (int nrhs : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " nrhs " << nrhs);
      std::vector<double> a, b;
      for (const Complex& v : d) a.insert(a.end(), {v.real(), v.imag()});
      // Column k is the first column times k + 1, so with two columns a solver that reused the
      // first solution would be caught.
      for (int k = 0; k < nrhs; ++k)
        for (const Complex& v : rhs) b.insert(b.end(), {v.real() * (k + 1), v.imag() * (k + 1)});
      DiagonalCall c(kind, a, b, nrhs);
      // The sentinel 99 shows below that the inertia entries are not written, which a zero would
      // not prove.
      c.iparm[at(22)] = c.iparm[at(23)] = 99;
      ASSERT_EQ(c.run(), 0);
      const auto* x = reinterpret_cast<const Complex*>(c.x.data());
      const auto* bb = reinterpret_cast<const Complex*>(c.b.data());
      for (size_t j = 0; j < d.size() * nrhs; ++j) {
        const Complex expected = bb[j] / d[j % d.size()];
        // The bound is relative to each quotient, so tiny and huge entries are held to the same
        // accuracy; an absolute bound would hide errors in the small ones.
        EXPECT_LE(std::abs(x[j] - expected), 4 * eps * std::abs(expected)) << j;
      }
      EXPECT_LE(diagonal_backward_error<Complex>(c.a, c.b, c.x), k_backward * eps);
      EXPECT_EQ(c.iparm[at(22)], 99);  // no inertia for the complex kinds
      EXPECT_EQ(c.iparm[at(12)], -1);
    }
  }
}

TEST(DiagonalPath, ComplexSolutionOverB) {
  DiagonalCall c(13, {0, 2, 1, 1}, {2, 4, 2, 0});
  c.iparm[at(6)] = 1;
  ASSERT_EQ(c.run(), 0);
  // (2 + 4i) / 2i = 2 - i, (2 + 0i) / (1 + i) = 1 - i: exact in binary.
  EXPECT_EQ(c.x, (std::vector<double>{2, -1, 1, -1}));
  EXPECT_EQ(c.b, c.x);
}

// ---------------------------------------------------------------------------------------
// Phase -22: the inverse in place.

TEST(DiagonalPath, InverseInPlaceReal) {
  DiagonalCall c(-2, {4, -2, 0.5}, {8, 8, 8});
  c.phase = -22;
  // Inversion must leave every iparm entry as it was, including iparm(12), so the -1 mark cannot
  // be used to recognise this phase.
  const std::vector<int> iparm_before(std::begin(c.iparm), std::end(c.iparm));
  ASSERT_EQ(c.run(), 0);
  EXPECT_EQ(c.a, (std::vector<double>{0.25, -0.5, 2}));
  EXPECT_EQ(std::vector<int>(std::begin(c.iparm), std::end(c.iparm)), iparm_before);
  EXPECT_TRUE(c.handle_is_empty());
}

TEST(DiagonalPath, InverseInPlaceComplex) {
  // The entries are 3 - 4i, 1e-3 + 2e5i, -0.5i and 1e200 + 3e199i. The first inverts to 0.12 +
  // 0.16i, and the last would overflow if its modulus were squared.
  const std::vector<double> a = {3, -4, 1e-3, 2e5, 0, -0.5, 1e200, 3e199};
  DiagonalCall c(6, a, {1, 0, 1, 0, 1, 0, 1, 0});
  c.phase = -22;
  ASSERT_EQ(c.run(), 0);
  for (size_t i = 0; i < a.size() / 2; ++i) {
    const Complex expected = 1.0 / Complex(a[2 * i], a[2 * i + 1]);
    EXPECT_LE(std::abs(Complex(c.a[2 * i], c.a[2 * i + 1]) - expected), 4 * eps * std::abs(expected)) << i;
  }
}

// ---------------------------------------------------------------------------------------
// Phase 11 and the release phase.

TEST(DiagonalPath, AnalysisOnlyWritesStatisticsAndReleaseReturnsAtOnce) {
  DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8});
  c.phase = 11;
  const std::vector<int> iparm_before(std::begin(c.iparm), std::end(c.iparm));
  const std::vector<double> dparm_before(std::begin(c.dparm), std::end(c.dparm));
  const auto a = c.a, b = c.b, x = c.x;
  ASSERT_EQ(c.run(), 0);
  // All 64 entries are checked, so this switch is the full list of what analysis may write: 12 and
  // 15 to 20. A new statistic has to be added here as well.
  for (int k = 1; k <= 64; ++k) {
    switch (k) {
      case 12: EXPECT_EQ(c.iparm[at(k)], -1); break;
      case 18: EXPECT_EQ(c.iparm[at(k)], 3); break;
      case 15: case 16: case 17: case 19: case 20: EXPECT_EQ(c.iparm[at(k)], 0); break;
      default: EXPECT_EQ(c.iparm[at(k)], iparm_before[at(k)]) << k;
    }
  }
  // The log determinant belongs to the phases that read the values, so analysis leaves dparm
  // alone.
  EXPECT_EQ(std::vector<double>(std::begin(c.dparm), std::end(c.dparm)), dparm_before);
  EXPECT_EQ(c.a, a);
  EXPECT_EQ(c.b, b);
  EXPECT_EQ(c.x, x);
  EXPECT_TRUE(c.handle_is_empty());

  c.phase = -1;
  // The sentinel is put back so that the 0 below must come from the release call and not from the
  // analysis before it.
  c.error = 12345;
  EXPECT_EQ(c.run(), 0);
  EXPECT_TRUE(c.handle_is_empty());
}

TEST(DiagonalPath, AnalysisStatisticsOfALargeDiagonal) {
  // The empty right-hand side leaves b and x without elements, which phase 11 accepts because it
  // does not use them.
  DiagonalCall c(1, std::vector<double>(2500000, 1.0), {});
  c.phase = 11;
  ASSERT_EQ(c.run(), 0);
  EXPECT_EQ(c.iparm[at(18)], 2500000);
  // The expected values here are 0 for 3 rows, 1 for 1000000 and 2 for 2500000, in line with whole
  // millions of rows, rounded down.
  EXPECT_EQ(c.iparm[at(19)], 2);
}

TEST(DiagonalPath, ReleasePhasesAreLeftToTheFrontEnd) {
  for (int phase : {0, -1}) {
    DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8});
    c.phase = phase;
    // Declining must not touch the error, since the general driver sets it afterwards.
    EXPECT_FALSE(c.run_fast_path());
    EXPECT_EQ(c.error, 12345);
  }
}

// ---------------------------------------------------------------------------------------
// What is not a diagonal matrix goes on to the general driver, untouched.

TEST(DiagonalPath, OnlyTheExactDiagonalPatternIsTaken) {
  struct Case {
    const char* what;
    std::vector<int> ia, ja;
  };
  // Each case breaks the pattern in one way. The first three have the row pointers of a diagonal,
  // so only ja gives them away; the empty row case has the right columns, so only ia does.
  const Case cases[] = {
      {"permutation (one entry per row, off the diagonal)", {1, 2, 3, 4}, {3, 1, 2}},
      {"one upper entry per row", {1, 2, 3, 4}, {2, 3, 3}},
      {"repeated column", {1, 2, 3, 4}, {1, 1, 3}},
      {"an empty row and a row of two", {1, 1, 3, 4}, {1, 2, 3}},
      {"ia(1) is not 1", {0, 1, 2, 3}, {1, 2, 3}},
      {"more entries than rows", {1, 2, 4, 5}, {1, 2, 3, 3}},
      {"column out of range", {1, 2, 3, 4}, {1, 2, 4}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    // Inversion is declined too: inverting the values one by one would be wrong for a matrix that
    // is not diagonal.
    for (int phase : {11, 13, 22, -22}) {
      DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8});
      // The case with ia = {1, 2, 4, 5} describes four entries, one more than the constructor
      // stored; n stays 3.
      c.a.push_back(9);  // room for a fourth entry
      c.ia = cs.ia;
      c.ja = cs.ja;
      c.phase = phase;
      const std::vector<int> iparm_before(std::begin(c.iparm), std::end(c.iparm));
      const auto a = c.a;
      EXPECT_FALSE(c.run_fast_path()) << phase;
      EXPECT_EQ(c.error, 12345);
      EXPECT_EQ(std::vector<int>(std::begin(c.iparm), std::end(c.iparm)), iparm_before);
      EXPECT_EQ(c.a, a);
      EXPECT_TRUE(std::all_of(c.x.begin(), c.x.end(), [](double v) { return v == -777.0; }));
    }
  }
}

TEST(DiagonalPath, PermutationMatrixGoesToTheGeneralDriver) {
  // Rows (1, 3), (2, 1), (3, 2): x(3) = 8 / 4, x(1) = 8 / -2, x(2) = 8 / 0.5.
  DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8});
  c.ja = {3, 1, 2};
  EXPECT_FALSE(c.run_fast_path());
  c.run();
  // The general driver either solves it or says why it cannot; it never gets a diagonal answer.
  if (c.error == 0) {
    // The true solution is (-4, 16, 2), so each term is the error of one component.
    EXPECT_LE(std::abs(c.x[0] + 4) + std::abs(c.x[1] - 16) + std::abs(c.x[2] - 2), 64 * eps);
  } else {
    EXPECT_NE(c.x, (std::vector<double>{2, -4, 16}));
  }
}

TEST(DiagonalPath, IterativePathSkipsInterceptionExceptForInversion) {
  DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8});
  // With iparm(32) = 1 the solve is left to the iterative path, although the matrix is diagonal.
  c.iparm[at(32)] = 1;
  EXPECT_FALSE(c.run_fast_path());
  EXPECT_EQ(c.error, 12345);
  EXPECT_NE(c.iparm[at(12)], -1);

  // The declined call above left the values as they were, so the inversion of the same object
  // starts from 4, -2, 0.5.
  c.phase = -22;
  EXPECT_TRUE(c.run_fast_path());
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(c.a, (std::vector<double>{0.25, -0.5, 2}));

  DiagonalCall d(11, {4, -2, 0.5}, {8, 8, 8});
  d.iparm[at(32)] = 1;
  // The result is deliberately not checked; what matters is that the inversion afterwards still
  // works on a handle that has been through this path.
  d.run();  // the iterative path answers
  d.phase = -22;
  EXPECT_EQ(d.run(), 0);
  EXPECT_EQ(d.a, (std::vector<double>{0.25, -0.5, 2}));
}

// ---------------------------------------------------------------------------------------
// Unusable diagonals and bad input.

TEST(DiagonalPath, ZeroOrNonFiniteEntryIsErrorMinusSevenInEveryPhase) {
  for (double bad : {0.0, -0.0, nan_value, inf_value, -inf_value}) {
    for (int kind : {11, -2, 13, 6}) {
      // Phase 11 is absent because analysis does not read the values, as a later test shows.
      for (int phase : {12, 13, 22, 23, 33, 43, -22}) {
        SCOPED_TRACE(testing::Message() << "value " << bad << " kind " << kind << " phase " << phase);
        const bool real = is_real_matrix_kind(kind);
        // The complex rows are 4 + i, bad * i and 0.5. The second has a zero real part, so a zero
        // makes the whole entry zero, while one non-finite part alone is enough to make it
        // unusable.
        std::vector<double> a = real ? std::vector<double>{4, bad, 0.5} : std::vector<double>{4, 1, 0, bad, 0.5, 0};
        std::vector<double> b(a.size(), 8.0);
        DiagonalCall c(kind, a, b);
        c.phase = phase;
        c.msglvl = 1;
        c.iparm[at(22)] = c.iparm[at(23)] = 99;
        c.dparm[at(33)] = 99;
        const std::string out = capture_fd(1, [&] { c.run(); });
        EXPECT_EQ(c.error, -7);
        // The message counts rows from 1: the bad value at index 1 is row 2.
        EXPECT_NE(out.find("[VANDRIX] Diagonal entry of row 2 is zero or not finite"), std::string::npos) << out;
        EXPECT_TRUE(std::all_of(c.x.begin(), c.x.end(), [](double v) { return v == -777.0; }));
        EXPECT_EQ(c.b, b);
        // Nothing is inverted unless every row can be.
        for (size_t i = 0; i < a.size(); ++i) {
          // NaN never compares equal to itself, so the bad entry is skipped when it is a NaN; its
          // neighbours are still compared.
          if (!std::isnan(a[i])) {
            EXPECT_EQ(c.a[i], a[i]) << i;
          }
        }
        EXPECT_EQ(c.iparm[at(22)], 99);
        EXPECT_EQ(c.iparm[at(23)], 99);
        EXPECT_EQ(c.dparm[at(33)], 99);
        EXPECT_TRUE(c.handle_is_empty());
      }
    }
  }
}

TEST(DiagonalPath, UnusableRowIsSilentAtMessageLevelZero) {
  // The message level is 0 unless a test changes it; only the printed line depends on it, and the
  // error is still -7.
  DiagonalCall c(11, {4, 0.5, 0}, {8, 8, 8});
  const std::string out = capture_fd(1, [&] { c.run(); });
  EXPECT_EQ(c.error, -7);
  EXPECT_EQ(out, "");
}

TEST(DiagonalPath, AnalysisDoesNotLookAtTheValues) {
  // Both a zero and a NaN pass analysis. The same values give error -7 once a phase factors,
  // solves or inverts.
  DiagonalCall c(11, {4, 0, nan_value}, {8, 8, 8});
  c.phase = 11;
  EXPECT_EQ(c.run(), 0);
  EXPECT_EQ(c.iparm[at(12)], -1);
}

TEST(DiagonalPath, NoEquationsIsAnInputError) {
  for (int n : {0, -3}) {
    for (int phase : {11, 13, 22, -22}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " phase " << phase);
      DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8});
      // Only n is changed, so the arrays stay valid for three rows and the error can come from n
      // alone.
      c.n = n;
      c.phase = phase;
      c.msglvl = 1;
      // The fast path returns true for the bad n: it reports the error itself instead of passing
      // the call on.
      const std::string out = capture_fd(1, [&] { EXPECT_TRUE(c.run_fast_path()); });
      EXPECT_EQ(c.error, -1);
      EXPECT_NE(out.find("must be at least 1"), std::string::npos);
      EXPECT_NE(c.iparm[at(12)], -1);
      c.error = 12345;
      c.msglvl = 0;
      // The same input goes through the solver entry as well, which must give the same error and
      // leave no handle behind.
      EXPECT_EQ(c.run(), -1);
      EXPECT_TRUE(c.handle_is_empty());
    }
  }
}

TEST(DiagonalPath, UnknownMatrixKindIsAnInputError) {
  for (int kind : {0, -1, 5, 7, 10, 12, 14, -11, 21}) {
    for (int phase : {11, 13, -22}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " phase " << phase);
      DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8});
      // The kind is replaced after construction, so n and the arrays still describe three real
      // rows.
      c.mtype = kind;
      c.phase = phase;
      c.msglvl = 1;
      const std::string out = capture_fd(1, [&] { c.run(); });
      EXPECT_EQ(c.error, -1);
      EXPECT_NE(out.find("Matrix type " + std::to_string(kind) + " is not supported"), std::string::npos) << out;
      EXPECT_EQ(c.a, (std::vector<double>{4, -2, 0.5}));
      EXPECT_TRUE(std::all_of(c.x.begin(), c.x.end(), [](double v) { return v == -777.0; }));
    }
  }
}

TEST(DiagonalPath, MissingArraysAreInputErrors) {
  // Which argument is null, and the phase that needs it.
  struct Case {
    const char* name;
    int phase;
  };
  // Each phase is one that reads the argument: a is not needed at 11 but is at 12, 13 and -22,
  // while b, x and nrhs matter only when solving. The names must match the spelling in the printed
  // message, which is searched for below.
  const Case cases[] = {{"mtype", 11}, {"n", 11}, {"ia", 11}, {"ja", 11}, {"a", 12}, {"a", 13},
                        {"a", -22},   {"b", 13}, {"x", 23},  {"nrhs", 33}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.name << " phase " << cs.phase);
    DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8});
    c.phase = cs.phase;
    c.msglvl = 1;
    const std::string name = cs.name;
    // These locals equal the members except for the one named by the case, which becomes null; the
    // object keeps its own arrays for the release at the end.
    const int* mtype = name == "mtype" ? nullptr : &c.mtype;
    const int* n = name == "n" ? nullptr : &c.n;
    const int* ia = name == "ia" ? nullptr : c.ia.data();
    const int* ja = name == "ja" ? nullptr : c.ja.data();
    const int* nrhs = name == "nrhs" ? nullptr : &c.nrhs;
    double* a = name == "a" ? nullptr : c.a.data();
    double* b = name == "b" ? nullptr : c.b.data();
    double* x = name == "x" ? nullptr : c.x.data();
    std::string out = capture_fd(1, [&] {
      EXPECT_TRUE(diagonal_fast_path(mtype, &c.phase, n, a, ia, ja, nrhs, c.iparm, &c.msglvl, b, x, &c.error,
                                     c.dparm));
    });
    EXPECT_EQ(c.error, -1);
    EXPECT_NE(out.find("Argument " + name + " is missing"), std::string::npos) << out;
    c.error = 12345;
    c.msglvl = 0;
    vandrix(c.pt, &c.maxfct, &c.mnum, mtype, &c.phase, n, a, ia, ja, c.perm.data(), nrhs, c.iparm, &c.msglvl, b, x,
            &c.error, c.dparm);
    EXPECT_EQ(c.error, -1);
  }
}

TEST(DiagonalPath, ArraysThatThePhaseDoesNotNeedMayBeMissing) {
  DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8});
  c.phase = 11;
  // Analysis runs with a, nrhs, msglvl, b, x and dparm all null. Phase 22 below additionally needs
  // only a.
  EXPECT_TRUE(diagonal_fast_path(&c.mtype, &c.phase, &c.n, nullptr, c.ia.data(), c.ja.data(), nullptr, c.iparm,
                                 nullptr, nullptr, nullptr, &c.error, nullptr));
  EXPECT_EQ(c.error, 0);
  c.phase = 22;
  EXPECT_TRUE(diagonal_fast_path(&c.mtype, &c.phase, &c.n, c.a.data(), c.ia.data(), c.ja.data(), nullptr, c.iparm,
                                 nullptr, nullptr, nullptr, &c.error, nullptr));
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(c.iparm[at(22)], 2);
}

TEST(DiagonalPath, NoRightHandSideIsAnInputErrorWhenSolving) {
  for (int nrhs : {0, -1}) {
    DiagonalCall c(11, {4, -2, 0.5}, {8, 8, 8});
    // The change comes after construction, so b and x still hold one full column.
    c.nrhs = nrhs;
    EXPECT_EQ(c.run(), -1);
    c.phase = 22;  // no solve: nrhs is not read
    EXPECT_EQ(c.run(), 0);
  }
}

// ---------------------------------------------------------------------------------------
// The named routines.

TEST(DiagonalPath, NamedRoutinesReportTheFirstUnusableRow) {
  // Rows 3 and 4 are both unusable. The routines return the first one as a negative 1-based row
  // number, -3, whereas the solver entry reports -7 for any such row.
  std::vector<double> a = {1, 2, 0, nan_value};
  vdx::driver::DiagonalSystem s;
  s.n = 4;
  s.a = a.data();
  vdx::driver::DiagonalInertia inertia;
  EXPECT_EQ(diag_vandrix_(s, inertia), -3);
  EXPECT_EQ(diag_vandrix_inv_(4, a.data()), -3);
  EXPECT_EQ(a[0], 1.0);
  // As complex pairs these are 1, 0 and inf + i, so the first unusable row is 2.
  std::vector<double> z = {1, 0, 0, 0, inf_value, 1};
  s.n = 3;
  s.a = z.data();
  EXPECT_EQ(c_diag_vandrix_(s), -2);
  EXPECT_EQ(c_diag_vandrix_inv_(3, z.data()), -2);
}

// ---------------------------------------------------------------------------------------
// A large diagonal at several team sizes: the same answer at every thread count.

TEST(DiagonalPathThreaded, LargeRealDiagonal) {
  const int n = 1000000;
  std::vector<double> a(n), b(2 * static_cast<size_t>(n));
  // Every seventh entry is negative and magnitudes run from 0.5 to 0.5 + 1012 * 0.37 = 374.94, so
  // no entry is zero.
  for (int i = 0; i < n; ++i) a[i] = (i % 7 == 3 ? -1.0 : 1.0) * (0.5 + (i % 1013) * 0.37);
  for (size_t j = 0; j < b.size(); ++j) b[j] = std::sin(0.001 * static_cast<double>(j)) + 2.0;
  int negatives = 0;
  for (int i = 0; i < n; ++i) negatives += a[i] < 0;
  std::vector<double> reference;
  double reference_logdet = 0;
  // The single-thread run must come first, because its result is the reference for the other team
  // sizes.
  for (int threads : {1, 2, 3, 8, 0}) {
    SCOPED_TRACE(threads);
    DiagonalCall c(-2, a, b, 2);
    c.iparm[at(3)] = threads;
    c.iparm[at(6)] = 1;
    ASSERT_EQ(c.run(), 0);
    EXPECT_EQ(c.b, c.x);
    // The original b is used because iparm(6) = 1 has overwritten c.b with the solution.
    EXPECT_LE(diagonal_backward_error<double>(c.a, b, c.x), k_backward * eps);
    EXPECT_EQ(c.iparm[at(22)], n - negatives);
    EXPECT_EQ(c.iparm[at(23)], negatives);
    EXPECT_EQ(c.iparm[at(19)], 1);
    if (reference.empty()) {
      reference = c.x;
      reference_logdet = c.dparm[at(33)];
    } else {
      EXPECT_EQ(c.x, reference);                      // identical for every team size
      // Equality is exact, and floating-point addition depends on order, so adding up one partial
      // sum per thread could change the last bits and fail here.
      EXPECT_EQ(c.dparm[at(33)], reference_logdet);   // summed in row order
    }
  }
}

TEST(DiagonalPathThreaded, LargeComplexDiagonal) {
  const int n = 1000000;
  std::vector<double> a(2 * static_cast<size_t>(n)), b(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The real part runs from 1 to 26, so no entry is zero even where the imaginary part is.
    a[2 * i] = 1.0 + (i % 101) * 0.25;
    a[2 * i + 1] = (i % 3 == 0 ? -1.0 : 1.0) * (i % 17) * 0.5;
    b[2 * i] = std::cos(0.001 * i);
    b[2 * i + 1] = 1.0 - std::sin(0.002 * i);
  }
  std::vector<double> reference;
  for (int threads : {1, 3, 8, 0}) {
    SCOPED_TRACE(threads);
    DiagonalCall c(13, a, b, 1);
    c.iparm[at(3)] = threads;
    ASSERT_EQ(c.run(), 0);
    EXPECT_LE(diagonal_backward_error<Complex>(c.a, b, c.x), k_backward * eps);
    if (reference.empty()) {
      reference = c.x;
    } else {
      EXPECT_EQ(c.x, reference);
    }
  }
}

TEST(DiagonalPathThreaded, LargeUnusableRowIsFoundAtEveryThreadCount) {
  const int n = 1000000;
  std::vector<double> a(n, 2.0);
  // Index n - 5 is row 999996 and index n - 2 is row 999999. Whichever thread meets which, the
  // lower row must be the one reported.
  a[n - 5] = 0.0;
  a[n - 2] = nan_value;
  for (int threads : {1, 3, 8}) {
    DiagonalCall c(11, a, std::vector<double>(n, 1.0));
    c.iparm[at(3)] = threads;
    c.msglvl = 1;
    const std::string out = capture_fd(1, [&] { c.run(); });
    EXPECT_EQ(c.error, -7);
    // The space after the number keeps a longer number with the same leading digits from matching.
    EXPECT_NE(out.find("row " + std::to_string(n - 4) + " "), std::string::npos) << out;
  }
}

}  // namespace
