// The library's acceptance table: phase 13 through the public entry with the settings of
// vandrixinit for each of the nine matrix kinds, one matrix per kind, at one and at eight
// threads. Every run must give a backward error at the level of rounding, the inertia of the
// dense reference where the kind defines one, and the dense log-determinant on request
// (when no pivot was perturbed).
// New capabilities extend this table.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "support/dense_reference.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::Storage;

// Backward error allowed after refinement, as a multiple of n eps.
constexpr double backward_error_factor = 20.0;

CsrMatrix collection(const char* name, bool upper) {
  return vdx::test::read_matrix_market(vdx::test::matrix_path(name), upper);
}

// The Hermitian positive definite grid operator shifted into indefiniteness.
CsrMatrix hermitian_indefinite_2d(int nx, int ny, double shift) {
  // Complex values lie as (real, imaginary) pairs, so stored entry k has its real part at index
  // 2k. Only the real part of the diagonal moves, which keeps the matrix Hermitian and lowers
  // every eigenvalue by exactly the shift. The row bounds and columns are 1-based while i and k
  // count from zero, hence the - 1 on ia and the comparison with i + 1.
  CsrMatrix m = vdx::test::hermitian_positive_definite_2d(nx, ny, Storage::upper);
  for (int i = 0; i < m.n; ++i)
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k)
      if (m.ja[k] == i + 1) m.values[2 * static_cast<std::size_t>(k)] -= shift;
  return m;
}

// What one run reports. After a failed solve only the error is meaningful: the other fields keep
// their zeros, so a caller must check the error before comparing them.
struct Outcome {
  int error = 0;
  double backward_error = 0.0;
  int positive = 0, negative = 0, perturbed = 0;
  double log_abs = 0.0;
};

// T has to match the storage of m: double for a real matrix, std::complex<double> for a complex
// one. The callers choose it from is_complex, not from mtype.
template <class T>
Outcome solve_with_defaults(const CsrMatrix& m, int mtype, int threads, int nrhs, int reproducible = 0,
                            int single = 0) {
  // The same pt goes to the solving call and to the releasing call below, which is how the second
  // one finds what the first one built.
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int solver = 0, err = 0;
  // The defaults are written first and the settings under test afterwards; in the opposite order
  // the initialisation could overwrite them.
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
  iparm[VANDRIX_IPARM_THREADS - 1] = threads;
  iparm[VANDRIX_IPARM_LOGDET - 1] = 1;
  iparm[VANDRIX_IPARM_REPRODUCIBLE - 1] = reproducible;
  iparm[VANDRIX_IPARM_SINGLE - 1] = single;
  int maxfct = 1, mnum = 1, phase = 13, msglvl = 0, n = m.n;
  std::vector<int> perm(n, 0);
  // The fixed seed gives runs with the same n, nrhs and T the same right-hand sides, so results at
  // different thread counts are for the same problem.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<T> b(static_cast<std::size_t>(n) * nrhs), x(b.size(), T(0));
  for (T& v : b) {
    if constexpr (std::is_same_v<T, double>) v = u(rng);
    else v = T(u(rng), u(rng));
  }
  // The residual is measured against this copy, so it stays meaningful whatever the solver does
  // with b.
  const std::vector<T> b0 = b;
  // Working copies go to the solver, and the originals in m serve afterwards to show that it wrote
  // to none of the three arrays.
  std::vector<double> values = m.values;
  std::vector<int> ia = m.ia, ja = m.ja;
  Outcome out;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
          &msglvl, b.data(), x.data(), &out.error, dparm);
  if (out.error == 0) {
    out.backward_error = vdx::test::backward_error<T>(m, vdx::test::mirror_of(mtype), std::span<const T>(x),
                                                      std::span<const T>(b0), nrhs);
    out.positive = iparm[VANDRIX_IPARM_POSITIVE - 1];
    out.negative = iparm[VANDRIX_IPARM_NEGATIVE - 1];
    out.perturbed = iparm[VANDRIX_IPARM_PERTURBED - 1];
    out.log_abs = dparm[VANDRIX_DPARM_LOGDET - 1];
  }
  // The caller's arrays are read only.
  EXPECT_EQ(values, m.values);
  EXPECT_EQ(ia, m.ia);
  EXPECT_EQ(ja, m.ja);
  // The release runs after a failed solve too. It reports into err rather than out.error, so it
  // cannot hide the result of the solve.
  phase = -1;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
          &msglvl, b.data(), x.data(), &err, dparm);
  return out;
}

// Values computed from the dense matrix, independent of the sparse solver. The inertia keeps its
// default for kinds that do not define one.
struct Reference {
  vdx::test::Inertia inertia;
  double log_abs = 0.0;
};

template <class T>
Reference dense_reference(const CsrMatrix& m, int mtype) {
  const auto dense = vdx::test::dense_from_csr<T>(m, vdx::test::mirror_of(mtype));
  Reference r;
  r.log_abs = vdx::test::log_determinant(dense).log_abs;
  // Inertia counts the signs of real eigenvalues, so it is taken just for the real symmetric and
  // Hermitian kinds. The complex symmetric kind 6 is left out because its eigenvalues need not be
  // real.
  if (mtype == 2 || mtype == -2 || mtype == 4 || mtype == -4) r.inertia = vdx::test::inertia(dense);
  return r;
}

struct Kind {
  int mtype;
  std::string name;
  CsrMatrix m;
};

// The flag given to collection follows the storage of the kind: true, for the upper triangle, with
// the symmetric and Hermitian kinds 2, -2, 4, -4 and 6, and false, for full rows, with 1, 3, 11
// and 13. A new row has to keep this pairing.
std::vector<Kind> one_matrix_per_kind() {
  return {
      {1, "pde900", collection("pde900.mtx", false)},
      {2, "bcsstk01", collection("bcsstk01.mtx", true)},
      {-2, "tumorAntiAngiogenesis_2", collection("tumorAntiAngiogenesis_2.mtx", true)},
      {3, "arrowc", collection("arrowc.mtx", false)},
      {4, "c30up", collection("c30up.mtx", true)},
      {-4, "hermitian-indefinite", hermitian_indefinite_2d(14, 14, 4.0)},
      {6, "cg20", collection("cg20.mtx", true)},
      {11, "west0479", collection("west0479.mtx", false)},
      {13, "c_west0067", collection("c_west0067.mtx", false)},
  };
}

TEST(Acceptance, EveryKindSolvesWithItsDefaultsAtOneAndEightThreads) {
  const double eps = std::numeric_limits<double>::epsilon();
  for (const Kind& k : one_matrix_per_kind()) {
    const bool is_complex = k.m.is_complex;
    // The dense reference depends on neither threads nor nrhs, so it is computed once per matrix,
    // outside the inner loops.
    const Reference ref = is_complex ? dense_reference<std::complex<double>>(k.m, k.mtype)
                                     : dense_reference<double>(k.m, k.mtype);
    for (int threads : {1, 8}) {
      for (int nrhs : {1, 8}) {
        SCOPED_TRACE(k.name + " kind " + std::to_string(k.mtype) + " threads " + std::to_string(threads) +
                     " nrhs " + std::to_string(nrhs));
        const Outcome out = is_complex ? solve_with_defaults<std::complex<double>>(k.m, k.mtype, threads, nrhs)
                                       : solve_with_defaults<double>(k.m, k.mtype, threads, nrhs);
        // A solver error ends the whole test, since the remaining fields would be zeros; the
        // checks below only record a failure and let the other combinations run.
        ASSERT_EQ(out.error, 0);
        // The bound grows with the order: for n = 196 it is 20 * 196 * 2.2e-16, about 8.7e-13.
        EXPECT_LE(out.backward_error, backward_error_factor * k.m.n * eps);
        if (k.mtype == 2 || k.mtype == -2 || k.mtype == 4 || k.mtype == -4) {
          EXPECT_EQ(out.positive, ref.inertia.positive);
          EXPECT_EQ(out.negative, ref.inertia.negative);
        }
        // A perturbed pivot makes the factor that of a nearby matrix, whose determinant it gives.
        if (out.perturbed == 0) {
          // The tolerance is relative for large logarithms and absolute for small ones: a
          // reference of 500 allows 5e-8, while one of 0.2 still allows 1e-10 instead of shrinking
          // towards zero.
          EXPECT_NEAR(out.log_abs, ref.log_abs, 1e-10 * std::max(1.0, std::abs(ref.log_abs)));
        }
      }
    }
  }
}

// The LU kinds in the fixed update order (iparm(34) = 1) and with the single-precision
// factor (iparm(29) = 1, refined in double), at one and at eight threads.
TEST(Acceptance, TheLuKindsSolveInTheFixedOrderAndWithTheSingleFactor) {
  const double eps = std::numeric_limits<double>::epsilon();
  // Full storage lets the same matrix serve both complex LU kinds, 3 and 13, in the table below.
  const CsrMatrix shifted = vdx::test::complex_shifted_laplacian_2d(20, 20, {-1.5, 0.7}, Storage::full);
  struct Row {
    int mtype;
    std::string name;
    CsrMatrix m;
    int reproducible, single;
  };
  // The last two numbers of a row are reproducible and single. The first four rows test the fixed
  // order alone, the next two the single factor alone, and the last row both together.
  const std::vector<Row> rows = {
      {1, "pde900", collection("pde900.mtx", false), 1, 0},
      {11, "west0479", collection("west0479.mtx", false), 1, 0},
      {3, "complex shifted Laplacian", shifted, 1, 0},
      {13, "complex shifted Laplacian", shifted, 1, 0},
      {1, "pde900", collection("pde900.mtx", false), 0, 1},
      {11, "convection-diffusion", vdx::test::convection_diffusion_2d(20, 20, 0.8), 0, 1},
      {11, "convection-diffusion", vdx::test::convection_diffusion_2d(20, 20, 0.8), 1, 1},
  };
  for (const Row& k : rows) {
    const bool is_complex = k.m.is_complex;
    const Reference ref = is_complex ? dense_reference<std::complex<double>>(k.m, k.mtype)
                                     : dense_reference<double>(k.m, k.mtype);
    for (int threads : {1, 8}) {
      SCOPED_TRACE(k.name + " kind " + std::to_string(k.mtype) + " iparm(34) " + std::to_string(k.reproducible) +
                   " iparm(29) " + std::to_string(k.single) + " threads " + std::to_string(threads));
      const Outcome out =
          is_complex ? solve_with_defaults<std::complex<double>>(k.m, k.mtype, threads, 1, k.reproducible, k.single)
                     : solve_with_defaults<double>(k.m, k.mtype, threads, 1, k.reproducible, k.single);
      ASSERT_EQ(out.error, 0);
      // The bound is the same as for a double factor, because refinement in double has to recover
      // the digits that a single factor lacks.
      EXPECT_LE(out.backward_error, backward_error_factor * k.m.n * eps);
      // A single factor's log-determinant carries single-precision digits.
      const double tolerance = k.single ? 1e-5 : 1e-10;
      if (out.perturbed == 0) {
        EXPECT_NEAR(out.log_abs, ref.log_abs, tolerance * std::max(1.0, std::abs(ref.log_abs)));
      }
    }
  }
}

}  // namespace
