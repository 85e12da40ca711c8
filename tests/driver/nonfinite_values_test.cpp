// Non-finite numbers through the solver entry: a NaN or infinity in the right-hand side, in
// a matrix value that reaches the factor, or in the solution never ends in success, for
// every matrix kind, the diagonal matrices included; the handle stays usable afterwards.
// Also the unchecked inputs next to them: a diagonal matrix solved without a, b or x, and
// the checker's first row pointer.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "driver/control_block.h"
#include "driver/error_report.h"
#include "driver/input_check.h"
#include "driver/parameters.h"
#include "driver/solve_runner.h"
#include "support/generators.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::SolveRunner;
using vdx::test::Storage;
using C = std::complex<double>;

const double kEps = std::numeric_limits<double>::epsilon();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Backward errors of a direct solve stay below this multiple of n eps.
constexpr double kBackward = 50.0;

constexpr int kKinds[] = {1, 2, -2, 3, 4, -4, 6, 11, 13};

bool complex_kind(int mtype) { return mtype == 3 || mtype == 4 || mtype == -4 || mtype == 6 || mtype == 13; }
bool hermitian_kind(int mtype) { return mtype == 4 || mtype == -4; }

// A small well-conditioned matrix of each kind on an nx x ny grid (n = nx ny).
CsrMatrix matrix_of(int mtype, int nx = 3, int ny = 3) {
  switch (mtype) {
    case 1: return vdx::test::laplacian_2d(nx, ny, Storage::full);
    case 2: return vdx::test::laplacian_2d(nx, ny, Storage::upper);
    case -2: return vdx::test::shifted_indefinite_laplacian_2d(nx, ny, 1.3, Storage::upper);
    case 3: return vdx::test::complex_shifted_laplacian_2d(nx, ny, C(0.5, 0.5), Storage::full);
    case 4:
    case -4: return vdx::test::hermitian_positive_definite_2d(nx, ny, Storage::upper);
    case 6: return vdx::test::complex_shifted_laplacian_2d(nx, ny, C(0.5, 0.5), Storage::upper);
    case 11: return vdx::test::convection_diffusion_2d(nx, ny, 0.7);
    default: return vdx::test::random_unsymmetric(nx * ny, 2, 7, true);
  }
}

// diag(1, 2, ..., n) (complex kinds: k + 0.5i).
CsrMatrix diagonal_of(int mtype, int n) {
  std::vector<vdx::test::Triplet> t;
  for (int k = 1; k <= n; ++k) t.push_back({k, k, complex_kind(mtype) ? C(k, 0.5) : C(k, 0.0)});
  return vdx::test::csr_from_triplets(n, complex_kind(mtype), t, Storage::full);
}

// Calls f.template operator()<T>() with the element type of the kind.
template <class F>
void with_type(int mtype, F&& f) {
  if (complex_kind(mtype))
    f.template operator()<C>();
  else
    f.template operator()<double>();
}

// Positions of a flat array of `count` entries: first, middle, last.
std::vector<std::size_t> positions(std::size_t count) { return {0, count / 2, count - 1}; }

// Sets part `imag` of entry k of an array of T to v.
template <class T>
void poison(std::vector<T>& v, std::size_t k, bool imag, double bad) {
  if constexpr (std::is_same_v<T, double>) {
    v[k] = bad;
  } else {
    v[k] = imag ? T(v[k].real(), bad) : T(bad, v[k].imag());
  }
}

// The row (1-based) of value slot p of CSR storage.
int row_of(const CsrMatrix& m, std::size_t p) {
  for (int i = 0; i < m.n; ++i)
    if (p >= static_cast<std::size_t>(m.ia[i] - 1) && p < static_cast<std::size_t>(m.ia[i + 1] - 1)) return i + 1;
  return 0;
}

// True when value slot p of CSR storage is a diagonal entry.
bool diagonal_entry(const CsrMatrix& m, std::size_t p) { return m.ja[p] == row_of(m, p); }

// ---------------------------------------------------------------------------------------
// Right-hand sides.

// A NaN or infinity anywhere in b (first, middle, last entry; either part of a complex
// value; one and three right-hand sides) is bad input in each solving phase, for every
// kind; the factor stays, and a finite b then solves on the same handle. (Phases 13 and 23
// factor before they solve: they run on the middle entry only.)
TEST(NonfiniteValues, NonfiniteRightHandSideIsBadInputForEveryKind) {
  for (const int kind : kKinds) {
    for (const bool diagonal : {false, true}) {
      const CsrMatrix m = diagonal ? diagonal_of(kind, 9) : matrix_of(kind);
      with_type(kind, [&]<class T>() {
        SolveRunner<T> r(m, kind);
        ASSERT_EQ(r.phase(12), 0) << kind;
        for (const int nrhs : {1, 3}) {
          const std::vector<T> b0 = vdx::test::random_block<T>(m.n, nrhs, 3);
          for (const std::size_t k : positions(b0.size()))
            for (const double bad : {kNaN, kInf, -kInf})
              for (const bool imag : {false, true}) {
                if (imag && !complex_kind(kind)) continue;
                for (const int phase : {33, 23, 13}) {
                  if (phase != 33 && (k != b0.size() / 2 || !std::isnan(bad))) continue;
                  std::vector<T> b = b0, x;
                  poison(b, k, imag, bad);
                  EXPECT_EQ(r.solve(phase, nrhs, b, x), VANDRIX_ERROR_INPUT)
                      << "kind " << kind << (diagonal ? " diagonal" : "") << " phase " << phase << " nrhs " << nrhs
                      << " entry " << k << (imag ? " imag " : " real ") << bad;
                }
              }
          std::vector<T> b = b0, x;
          ASSERT_EQ(r.solve(33, nrhs, b, x), 0) << kind;
          EXPECT_LT(r.backward_error(x, b0, nrhs), kBackward * m.n * kEps) << kind;
        }
      });
    }
  }
}

// With iparm(6) = 1 the solution goes over b: a refused b is left as the caller gave it.
TEST(NonfiniteValues, RefusedRightHandSideIsLeftUnchanged) {
  for (const int kind : {2, 11}) {
    const CsrMatrix m = matrix_of(kind);
    SolveRunner<double> r(m, kind);
    r.ip(6) = 1;
    ASSERT_EQ(r.phase(12), 0);
    std::vector<double> b = vdx::test::random_block<double>(m.n, 1, 5);
    b[4] = kNaN;
    const std::vector<double> b0 = b;
    std::vector<double> x(b.size(), 0.0);
    EXPECT_EQ(r.call(33, 1, b.data(), x.data()), VANDRIX_ERROR_INPUT);
    for (std::size_t k = 0; k < b.size(); ++k)
      EXPECT_TRUE(b[k] == b0[k] || (std::isnan(b[k]) && std::isnan(b0[k]))) << k;
  }
}

// A finite b whose solution overflows (a matrix of scale 1e-300, b of scale 1e300) is not
// a success either: the solution is not finite, which the factorization alone cannot see.
TEST(NonfiniteValues, OverflowingSolutionIsNotASuccess) {
  for (const int kind : {2, -2, 11, 13}) {
    CsrMatrix m = matrix_of(kind);
    for (double& v : m.values) v *= 1e-300;
    with_type(kind, [&]<class T>() {
      SolveRunner<T> r(m, kind);
      ASSERT_EQ(r.phase(12), 0) << kind;
      std::vector<T> b(static_cast<std::size_t>(m.n), T(1e300)), x;
      EXPECT_EQ(r.solve(33, 1, b, x), VANDRIX_ERROR_ZERO_PIVOT) << kind;
    });
  }
  // The diagonal path: 1e300 / 1e-300.
  CsrMatrix d = diagonal_of(11, 4);
  for (double& v : d.values) v *= 1e-300;
  SolveRunner<double> r(d, 11);
  std::vector<double> b(4, 1e300), x;
  EXPECT_EQ(r.solve(13, 1, b, x), VANDRIX_ERROR_ZERO_PIVOT);
}

// ---------------------------------------------------------------------------------------
// Matrix values.

// One non-finite value (first, middle, last entry; either part of a complex value but the
// unread imaginary part of a Hermitian diagonal) in every phase that factors: 12 and 13, and
// 22, 23 and 33 after a valid phase 12. Each is -4 (a diagonal matrix: -7, its unusable row),
// the slot keeps no factor to solve with, and phases 22 and 33 with the valid values then
// succeed on the same handle.
TEST(NonfiniteValues, NonfiniteValueFailsTheFactorizationForEveryKind) {
  for (const int kind : kKinds) {
    for (const bool diagonal : {false, true}) {
      const CsrMatrix m = diagonal ? diagonal_of(kind, 9) : matrix_of(kind);
      const int width = complex_kind(kind) ? 2 : 1;
      with_type(kind, [&]<class T>() {
        SolveRunner<T> r(m, kind);
        ASSERT_EQ(r.phase(12), 0) << kind;
        for (const std::size_t k : positions(static_cast<std::size_t>(m.nnz())))
          for (const double bad : {kNaN, kInf})
            for (const int part : {0, 1}) {
              if (part >= width || (part == 1 && hermitian_kind(kind) && diagonal_entry(m, k))) continue;
              // Phases 12 and 13 with the value, then 22, 23 and 33 after a valid analysis.
              r.values = m.values;
              r.values[k * width + part] = bad;
              const int expected = diagonal ? VANDRIX_ERROR_DIAGONAL : VANDRIX_ERROR_ZERO_PIVOT;
              for (const int phase : {12, 13})
                EXPECT_EQ(r.phase(phase), expected) << "kind " << kind << " phase " << phase << " entry " << k;
              r.values = m.values;
              ASSERT_EQ(r.phase(12), 0) << kind;
              r.values[k * width + part] = bad;
              for (const int phase : {22, 23, 33})
                EXPECT_EQ(r.phase(phase), expected) << "kind " << kind << " phase " << phase << " entry " << k;
              r.values = m.values;
              ASSERT_EQ(r.phase(22), 0) << kind;
              const std::vector<T> b0 = vdx::test::random_block<T>(m.n, 1, 9);
              std::vector<T> b = b0, x;
              ASSERT_EQ(r.solve(33, 1, b, x), 0) << kind;
              EXPECT_LT(r.backward_error(x, b0, 1), kBackward * m.n * kEps) << kind;
            }
      });
    }
  }
}

// Every value slot of a Hermitian matrix of order 8 in turn (real part, and imaginary part
// off the diagonal): 12 with valid values, 22 with a NaN there, then 33 with the valid
// values; also with a trailing Schur block of 3 rows, whose entries are never factored. The
// imaginary part of a Hermitian diagonal entry is not read by the factorization: a NaN there
// is no error, and the solve is that of the matrix with a real diagonal.
TEST(NonfiniteValues, EveryValueSlotOfAHermitianMatrix) {
  for (const int kind : {4, -4})
    for (const int schur : {0, 3}) {
      const CsrMatrix m = matrix_of(kind, 4, 2);
      ASSERT_EQ(m.n, 8);
      for (std::size_t k = 0; k < static_cast<std::size_t>(m.nnz()); ++k)
        for (const int part : {0, 1}) {
          SolveRunner<C> r(m, kind);
          r.ip(1) = 1;
          r.ip(38) = schur;
          ASSERT_EQ(r.phase(12), 0);
          r.values[2 * k + part] = kNaN;
          const bool diagonal_imag = part == 1 && diagonal_entry(m, k);
          if (diagonal_imag && row_of(m, k) > m.n - schur) continue;  // kept in the Schur block
          const bool unread = diagonal_imag;
          EXPECT_EQ(r.phase(22), unread ? 0 : VANDRIX_ERROR_ZERO_PIVOT)
              << "kind " << kind << " Schur rows " << schur << " slot " << 2 * k + part;
          r.values = m.values;
          if (schur != 0) {
            EXPECT_EQ(r.phase(22), 0);
            continue;
          }
          const std::vector<C> b0 = vdx::test::random_block<C>(m.n, 1, 4);
          std::vector<C> b = b0, x;
          ASSERT_EQ(r.solve(33, 1, b, x), 0) << kind;
          EXPECT_LT(r.backward_error(x, b0, 1), kBackward * m.n * kEps) << kind;
        }
    }
}

// The factorization drivers behind the front end: sequential and parallel, fixed update
// order, single precision, selective refactorization, a trailing Schur block. A NaN value
// fails each of them, and each factors the valid values again afterwards.
struct DriverCase {
  const char* name;
  int kind;
  int threads;      // iparm(3)
  int reproducible; // iparm(34)
  int single;       // iparm(29)
  int selective;    // iparm(41)
  int schur;        // iparm(38)
};

TEST(NonfiniteValues, EveryFactorizationDriverRefusesANaNValueThreaded) {
  const DriverCase cases[] = {
      {"sequential Cholesky", 2, 1, 0, 0, 0, 0},    {"parallel Cholesky", 2, 3, 0, 0, 0, 0},
      {"sequential LDL^T", -2, 1, 0, 0, 0, 0},      {"parallel LDL^T", -2, 3, 0, 0, 0, 0},
      {"sequential LU", 11, 1, 0, 0, 0, 0},         {"parallel LU", 11, 3, 0, 0, 0, 0},
      {"fixed-order LU", 11, 3, 1, 0, 0, 0},        {"fixed-order Cholesky", 2, 3, 1, 0, 0, 0},
      {"single-precision LU", 11, 1, 0, 1, 0, 0},   {"single-precision LDL^T", -2, 1, 0, 1, 0, 0},
      {"selective LU", 11, 1, 0, 0, 1, 0},          {"selective Cholesky", 2, 1, 0, 0, 1, 0},
      {"Schur block Cholesky", 2, 1, 0, 0, 0, 4},   {"Schur block LU", 11, 1, 0, 0, 0, 4},
      {"complex Hermitian parallel", 4, 3, 0, 0, 0, 0}, {"complex LU parallel", 13, 3, 0, 0, 0, 0},
  };
  for (const DriverCase& d : cases) {
    const CsrMatrix m = matrix_of(d.kind, 8, 8);
    const int width = complex_kind(d.kind) ? 2 : 1;
    with_type(d.kind, [&]<class T>() {
      SolveRunner<T> r(m, d.kind);
      r.ip(1) = 1;
      r.ip(3) = d.threads;
      r.ip(34) = d.reproducible;
      r.ip(29) = d.single;
      r.ip(41) = d.selective;
      r.ip(38) = d.schur;
      // Selective refactorization reads one change mark per entry after the column indices.
      const std::size_t nnz = static_cast<std::size_t>(m.nnz());
      if (d.selective) r.m.ja.resize(2 * nnz, 0);
      ASSERT_EQ(r.phase(12), 0) << d.name;
      // The last entries belong to the last rows, which a trailing Schur block holds.
      for (const std::size_t k : positions(nnz)) {
        r.values = m.values;
        r.values[k * width] = kNaN;
        if (d.selective) r.m.ja[nnz + k] = 1;
        EXPECT_EQ(r.phase(22), VANDRIX_ERROR_ZERO_PIVOT) << d.name << " entry " << k;
        r.values = m.values;
        if (d.selective) r.m.ja[nnz + k] = 1;
        ASSERT_EQ(r.phase(22), 0) << d.name;
        if (d.schur == 0) {
          const std::vector<T> b0 = vdx::test::random_block<T>(m.n, 1, 2);
          std::vector<T> b = b0, x;
          ASSERT_EQ(r.solve(33, 1, b, x), 0) << d.name;
          EXPECT_LT(r.backward_error(x, b0, 1), kBackward * m.n * kEps * (d.single ? 1e8 : 1.0)) << d.name;
        }
      }
    });
  }
}

// ---------------------------------------------------------------------------------------
// Unchecked inputs of the diagonal path and the checker.

// A diagonal matrix solved without its values, right-hand side or solution: -1, whether
// the entry answers the call or the front end's own diagonal branch does.
TEST(NonfiniteValues, DiagonalSolveWithoutAnArrayIsBadInput) {
  for (const int kind : {11, 13, -2}) {
    const CsrMatrix m = diagonal_of(kind, 5);
    with_type(kind, [&]<class T>() {
      SolveRunner<T> r(m, kind);
      std::vector<T> b(5, T(1)), x(5);
      for (const int phase : {13, 23, 33})
        for (const int missing : {0, 1, 2}) {
          void* a = missing == 0 ? nullptr : static_cast<void*>(r.values.data());
          T* bp = missing == 1 ? nullptr : b.data();
          T* xp = missing == 2 ? nullptr : x.data();
          int error = 12345, nrhs = 1;
          vandrix(r.pt, &r.maxfct, &r.mnum, &r.mtype, &phase, &r.n, a, r.m.ia.data(), r.m.ja.data(),
                  r.perm.data(), &nrhs, r.iparm, &r.msglvl, bp, xp, &error, r.dparm);
          EXPECT_EQ(error, VANDRIX_ERROR_INPUT) << kind << " phase " << phase << " missing " << missing;
        }
    });
  }
}

TEST(NonfiniteValues, FrontEndDiagonalBranchRefusesMissingArrays) {
  using namespace vdx::driver;
  const CsrMatrix m = diagonal_of(11, 5);
  std::vector<double> a = m.values, b(5, 1.0), x(5, 0.0);
  for (const int phase : {13, 23, 33})
    for (const int missing : {0, 1, 2}) {
      void* pt[64] = {};
      int iparm[64] = {}, solver = 0, error = 0, mtype = 11;
      double dparm[64] = {};
      vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
      control_block cb{};
      factor_slot table[1];
      ini_basic_fc_(pt, 0, true, iparm, cb, 1, table, vdx::core::MatrixKind::decode(mtype));
      CallCopies copies;
      int flags[stage_flag_count];
      CallArguments args;
      args.maxfct = args.mnum = args.nrhs = 1;
      args.mtype = 11;
      args.kind = vdx::core::MatrixKind::decode(11);
      args.phase = phase;
      args.n = 5;
      args.nnz = 5;
      cb.nnz = 5;
      args.ia = m.ia.data();
      args.ja = m.ja.data();
      args.a = missing == 0 ? nullptr : a.data();
      args.b = missing == 1 ? nullptr : b.data();
      args.x = missing == 2 ? nullptr : x.data();
      EXPECT_EQ(check_input_fc_(pt, args, copies, iparm, cb, flags), structure_missing_array)
          << "phase " << phase << " missing " << missing;
      // With every array the branch solves: x = b / a.
      args.a = a.data(), args.b = b.data(), args.x = x.data();
      EXPECT_EQ(check_input_fc_(pt, args, copies, iparm, cb, flags), 99);
      EXPECT_DOUBLE_EQ(x[4], 0.2);
      x.assign(5, 0.0);
    }
}

// Row pointers that do not start at 1 are a broken row start for every kind.
TEST(NonfiniteValues, CheckerReportsAFirstRowPointerOtherThanOne) {
  for (const int kind : kKinds) {
    const CsrMatrix m = matrix_of(kind);
    std::vector<int> ia = m.ia;
    // Every row start moves by one: ia(1) = 2 and rows 1..n still non-decreasing and inside ja.
    ia[0] = 2;
    int error = 12345;
    const int n = m.n;
    const std::string err = vdx::test::capture_fd(2, [&] {
      if (complex_kind(kind))
        vandrix_chkmatrix_z(&kind, &n, m.values.data(), ia.data(), m.ja.data(), &error);
      else
        vandrix_chkmatrix(&kind, &n, m.values.data(), ia.data(), m.ja.data(), &error);
    });
    EXPECT_EQ(error, 100) << kind;
    EXPECT_NE(err.find("CSR pointer array"), std::string::npos) << err;
  }
}

}  // namespace
