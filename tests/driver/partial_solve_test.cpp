// Partial solves (iparm(31)) through the solver entry: the right-hand side is nonzero on the
// rows marked in perm only, and the marked entries of the solution are those of the full
// solve. Mode 1 passes full-length vectors, mode 2 compact ones that hold the marked rows
// alone. The unsymmetric matrices below get a row matching that is not the identity under the
// defaults of vandrixinit (iparm(13) = 1), so their factor's rows are not the rows of the
// solution; the other kinds are checked on generated matrices.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <type_traits>
#include <vector>

#include "driver/solve_runner.h"
#include "support/generators.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::SolveRunner;
using vdx::test::Storage;
using C = std::complex<double>;

constexpr double kAgreement = 1e-10;

enum class Marks { scattered, single, all };

const char* name_of(Marks m) {
  return m == Marks::scattered ? "scattered" : m == Marks::single ? "single" : "all";
}

std::vector<int> marks_for(Marks pattern, int n) {
  std::vector<int> marks(static_cast<std::size_t>(n), 0);
  switch (pattern) {
    case Marks::scattered:
      // A handful of rows spread over the matrix, the first and the last among them.
      for (int i = 0; i < n; i += std::max(1, n / 6)) marks[static_cast<std::size_t>(i)] = 1;
      marks[static_cast<std::size_t>(n - 1)] = 1;
      marks[static_cast<std::size_t>(n / 3 + 1)] = 1;
      break;
    case Marks::single:
      marks[static_cast<std::size_t>(n / 2)] = 1;
      break;
    case Marks::all:
      std::fill(marks.begin(), marks.end(), 1);
      break;
  }
  return marks;
}

template <class T>
T value_at(int i, int k) {
  const double re = (1.0 + 0.03 * i) * (k % 2 ? -1.0 : 1.0) * (k + 1);
  if constexpr (std::is_same_v<T, double>) {
    return re;
  } else {
    return T(re, 0.5 - 0.01 * i);
  }
}

// The options of one partial solve.
struct Options {
  int mode = 1;        // iparm(31)
  int transposed = 0;  // iparm(12)
  int target = 0;      // iparm(6): 1 writes the solution over b
};

// Right-hand sides of the checks: up to kWide columns, the first nrhs of them for fewer.
constexpr int kWide = 3;

// n x nrhs right-hand sides, nonzero on the marked rows only.
template <class T>
std::vector<T> sparse_rhs(const std::vector<int>& marks, int nrhs) {
  const int n = static_cast<int>(marks.size());
  std::vector<T> b(static_cast<std::size_t>(n) * nrhs, T(0));
  for (int k = 0; k < nrhs; ++k)
    for (int i = 0; i < n; ++i)
      if (marks[static_cast<std::size_t>(i)]) b[static_cast<std::size_t>(k) * n + i] = value_at<T>(i, k);
  return b;
}

// The marked entries of each column of a full-length block, column after column.
template <class T>
std::vector<T> marked_entries(const std::vector<int>& marks, const std::vector<T>& v, int nrhs) {
  const std::size_t n = marks.size();
  std::vector<T> out;
  for (int k = 0; k < nrhs; ++k)
    for (std::size_t i = 0; i < n; ++i)
      if (marks[i]) out.push_back(v[static_cast<std::size_t>(k) * n + i]);
  return out;
}

// The full solve (iparm(31) = 0) of the kWide sparse right-hand sides, marked entries only.
template <class T>
std::vector<T> full_solution(const CsrMatrix& m, int kind, const std::vector<int>& marks, int transposed) {
  SolveRunner<T> r(m, kind);
  r.ip(12) = transposed;
  std::vector<T> b = sparse_rhs<T>(marks, kWide), x;
  EXPECT_EQ(r.solve(13, kWide, b, x), 0) << "reference solve, kind " << kind;
  return marked_entries(marks, x, kWide);
}

// A handle analysed and factored for a partial solve on the marks.
template <class T>
struct PartialHandle {
  SolveRunner<T> r;
  const std::vector<int>& marks;
  Options o;
  int error = 0;

  PartialHandle(const CsrMatrix& m, int kind, const std::vector<int>& marks_, const Options& options)
      : r(m, kind), marks(marks_), o(options) {
    r.ip(31) = o.mode;
    r.ip(12) = o.transposed;
    r.ip(6) = o.target;
    r.perm = marks;
    error = r.phase(12);
  }
  // Phase 33 on the full-length right-hand sides b_full (the marked rows alone in mode 2);
  // the marked entries of the solution, or nothing when the call fails (error set).
  std::vector<T> solve(const std::vector<T>& b_full, int nrhs) {
    std::vector<T> b = o.mode == 1 ? b_full : marked_entries(marks, b_full, nrhs);
    std::vector<T> x(b.size(), T(0));
    error = r.call(33, nrhs, b.data(), x.data());
    if (error != 0) return {};
    const std::vector<T>& sol = o.target == 1 ? b : x;
    return o.mode == 1 ? marked_entries(marks, sol, nrhs) : sol;
  }
};

// Largest column-wise relative difference of the marked entries (f per column) between got
// (nrhs columns) and the first nrhs columns of want.
template <class T>
double column_difference(const std::vector<T>& got, const std::vector<T>& want, int nrhs, std::size_t f) {
  if (nrhs < 1 || got.size() != f * nrhs || want.size() < f * nrhs) return 1.0;
  double worst = 0.0;
  for (int k = 0; k < nrhs; ++k) {
    double d = 0.0, s = 0.0;
    for (std::size_t i = k * f; i < (k + 1) * f; ++i)
      d = std::max(d, std::abs(got[i] - want[i])), s = std::max(s, std::abs(want[i]));
    worst = std::max(worst, s > 0 ? d / s : d);
  }
  return worst;
}

// One analysis and factorization for the partial solve; its solves with one right-hand side
// (one-column forms) and with kWide (column groups on the threads) against the full solve.
template <class T>
void check_partial(const CsrMatrix& m, int kind, Marks pattern, const Options& o, const std::string& label) {
  const std::vector<int> marks = marks_for(pattern, m.n);
  const std::size_t f = static_cast<std::size_t>(std::count(marks.begin(), marks.end(), 1));
  const std::string what = label + " kind " + std::to_string(kind) + " marks " + name_of(pattern) + " mode " +
                           std::to_string(o.mode) + " iparm(12) " + std::to_string(o.transposed) + " iparm(6) " +
                           std::to_string(o.target);
  const std::vector<T> want = full_solution<T>(m, kind, marks, o.transposed);
  PartialHandle<T> h(m, kind, marks, o);
  ASSERT_EQ(h.error, 0) << what;
  for (int nrhs : {1, kWide}) {
    const std::vector<T> got = h.solve(sparse_rhs<T>(marks, nrhs), nrhs);
    ASSERT_EQ(h.error, 0) << what << " nrhs " << nrhs;
    EXPECT_LT(column_difference(got, want, nrhs, f), kAgreement) << what << " nrhs " << nrhs;
  }
}

// Mode 1 takes the right-hand side as zero outside the marks, whatever those rows hold.
template <class T>
void check_unmarked_rows_ignored(const CsrMatrix& m, int kind, const std::string& label) {
  const std::vector<int> marks = marks_for(Marks::scattered, m.n);
  const std::size_t f = static_cast<std::size_t>(std::count(marks.begin(), marks.end(), 1));
  const std::vector<T> want = full_solution<T>(m, kind, marks, 0);
  PartialHandle<T> h(m, kind, marks, Options{1, 0, 0});
  ASSERT_EQ(h.error, 0) << label << " kind " << kind;
  for (int nrhs : {1, kWide}) {
    std::vector<T> noisy = sparse_rhs<T>(marks, nrhs);
    for (int k = 0; k < nrhs; ++k)
      for (int i = 0; i < m.n; ++i)
        if (!marks[static_cast<std::size_t>(i)]) noisy[static_cast<std::size_t>(k) * m.n + i] = value_at<T>(i + 7, k);
    const std::vector<T> got = h.solve(noisy, nrhs);
    ASSERT_EQ(h.error, 0) << label << " kind " << kind;
    EXPECT_LT(column_difference(got, want, nrhs, f), kAgreement) << label << " kind " << kind << " nrhs " << nrhs;
  }
}

struct MatchedCase {
  const char* file;
  int kind;
};

CsrMatrix from_file(const char* name) {
  return vdx::test::read_matrix_market(vdx::test::matrix_path(name), false);
}

// ---------------------------------------------------------------------------------------
// Kinds 11 and 13 with the default row matching and scaling.

TEST(PartialSolveThreaded, MatchedKindsGiveTheMarkedEntriesOfTheFullSolve) {
  const MatchedCase cases[] = {{"west0479.mtx", 11}, {"c_west0067.mtx", 13}, {"w156.mtx", 13}};
  for (const MatchedCase& c : cases) {
    const CsrMatrix m = from_file(c.file);
    for (Marks pattern : {Marks::scattered, Marks::single, Marks::all})
      for (int mode : {1, 2}) {
        if (c.kind == 11)
          check_partial<double>(m, c.kind, pattern, {mode, 0, 0}, c.file);
        else
          check_partial<C>(m, c.kind, pattern, {mode, 0, 0}, c.file);
      }
  }
}

TEST(PartialSolveThreaded, MatchedKindsGiveTheMarkedEntriesOfTransposedSolves) {
  // A^T x = b (and A^H x = b for the complex kind): the matching now acts on the solution's
  // side; the solution can also be delivered over b (iparm(6) = 1).
  const MatchedCase cases[] = {{"west0479.mtx", 11}, {"c_west0067.mtx", 13}, {"w156.mtx", 13}};
  for (const MatchedCase& c : cases) {
    const CsrMatrix m = from_file(c.file);
    for (int transposed : {1, 2}) {
      if (transposed == 2 && c.kind == 11) continue;
      for (Marks pattern : {Marks::scattered, Marks::single})
        for (int mode : {1, 2})
          for (int target : {0, 1}) {
            if (c.kind == 11)
              check_partial<double>(m, c.kind, pattern, {mode, transposed, target}, c.file);
            else
              check_partial<C>(m, c.kind, pattern, {mode, transposed, target}, c.file);
          }
    }
  }
}

TEST(PartialSolve, MatchedKindsDeliverTheSolutionOverTheRightHandSide) {
  // iparm(6) = 1 with the plain solve: the marked entries arrive in b.
  const CsrMatrix m = from_file("west0479.mtx");
  for (int mode : {1, 2}) check_partial<double>(m, 11, Marks::scattered, {mode, 0, 1}, "west0479.mtx");
}

TEST(PartialSolve, MatchedKindsComposeSplitCodesWithFullLengthVectors) {
  // Mode 1 keeps the internal order in the caller's full-length vectors between the split
  // steps (iparm(26)); compact vectors cannot hold it once the matching moved the marked rows,
  // and those calls are refused before anything is written.
  const CsrMatrix m = from_file("west0479.mtx");
  const std::vector<int> marks = marks_for(Marks::scattered, m.n);
  const std::size_t f = static_cast<std::size_t>(std::count(marks.begin(), marks.end(), 1));
  const std::vector<double> want = full_solution<double>(m, 11, marks, 0);
  for (int nrhs : {1, kWide}) {
    const std::vector<double> b0 = sparse_rhs<double>(marks, nrhs);
    for (const std::vector<int>& sequence : {std::vector<int>{1, 2}, std::vector<int>{-1, -2, -3}}) {
      PartialHandle<double> h(m, 11, marks, Options{1, 0, 1});  // each step leaves its result over b
      ASSERT_EQ(h.error, 0);
      std::vector<double> b = b0, x(b0.size(), 0.0);
      for (int code : sequence) {
        h.r.ip(26) = code;
        ASSERT_EQ(h.r.call(33, nrhs, b.data(), x.data()), 0) << "code " << code << " nrhs " << nrhs;
      }
      EXPECT_LT(column_difference(marked_entries(marks, b, nrhs), want, nrhs, f), kAgreement)
          << "sequence from " << sequence.front() << " nrhs " << nrhs;
    }
  }
  SolveRunner<double> r(m, 11);
  r.ip(31) = 2;
  r.perm = marks;
  ASSERT_EQ(r.phase(12), 0);
  const std::vector<double> b0 = marked_entries(marks, sparse_rhs<double>(marks, 1), 1);
  for (int code : {1, 2, -1, -2, -3}) {
    r.ip(26) = code;
    std::vector<double> b = b0, x(b0.size(), 7.0);
    EXPECT_EQ(r.call(33, 1, b.data(), x.data()), VANDRIX_ERROR_INPUT) << code;
    EXPECT_EQ(b, b0) << code;
    EXPECT_EQ(x, std::vector<double>(b0.size(), 7.0)) << code;
  }
}

// ---------------------------------------------------------------------------------------
// The other kinds keep their partial solves.

// A Hermitian indefinite matrix: the positive definite one with its diagonal shifted into the
// spectrum.
CsrMatrix hermitian_indefinite(int nx, int ny) {
  CsrMatrix m = vdx::test::hermitian_positive_definite_2d(nx, ny, Storage::upper);
  for (int i = 0; i < m.n; ++i)
    for (int p = m.ia[i] - 1; p < m.ia[i + 1] - 1; ++p)
      if (m.ja[p] == i + 1) m.values[2 * static_cast<std::size_t>(p)] -= 4.0;
  return m;
}

struct KindCase {
  int kind;
  CsrMatrix m;
};

std::vector<KindCase> real_kind_cases() {
  return {
      {1, vdx::test::convection_diffusion_2d(11, 12, 0.7)},
      {11, vdx::test::random_unsymmetric(150, 3, 5, false)},
      {2, vdx::test::laplacian_2d(11, 12, Storage::upper)},
      {-2, vdx::test::shifted_indefinite_laplacian_2d(11, 12, 0.6, Storage::upper)},
  };
}

std::vector<KindCase> complex_kind_cases() {
  return {
      {3, vdx::test::complex_shifted_laplacian_2d(11, 12, C(0.3, 0.7), Storage::full)},
      {13, vdx::test::random_unsymmetric(150, 3, 9, true)},
      {4, vdx::test::hermitian_positive_definite_2d(11, 12, Storage::upper)},
      {-4, hermitian_indefinite(11, 12)},
      {6, vdx::test::helmholtz_2d(11, 12, 9.0, 0.1, Storage::upper)},
  };
}

TEST(PartialSolve, EveryKindGivesTheMarkedEntriesOfTheFullSolve) {
  const std::vector<KindCase> real_cases = real_kind_cases(), complex_cases = complex_kind_cases();
  for (Marks pattern : {Marks::scattered, Marks::single, Marks::all})
    for (int mode : {1, 2}) {
      for (const KindCase& c : real_cases) check_partial<double>(c.m, c.kind, pattern, {mode, 0, 0}, "generated");
      for (const KindCase& c : complex_cases) check_partial<C>(c.m, c.kind, pattern, {mode, 0, 0}, "generated");
    }
}

TEST(PartialSolve, EveryKindIgnoresTheUnmarkedRowsOfAFullLengthRightHandSide) {
  check_unmarked_rows_ignored<double>(from_file("west0479.mtx"), 11, "west0479.mtx");
  check_unmarked_rows_ignored<C>(from_file("c_west0067.mtx"), 13, "c_west0067.mtx");
  check_unmarked_rows_ignored<C>(from_file("w156.mtx"), 13, "w156.mtx");
  for (const KindCase& c : real_kind_cases()) check_unmarked_rows_ignored<double>(c.m, c.kind, "generated");
  for (const KindCase& c : complex_kind_cases()) check_unmarked_rows_ignored<C>(c.m, c.kind, "generated");
}

}  // namespace
