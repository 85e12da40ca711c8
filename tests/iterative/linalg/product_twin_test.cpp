// The products over the row-wise twin (the symmetric product and the transposed product of
// general storage on several threads) against the one-thread products, bit for bit, through
// the exported products and the fused product with dot products of the Krylov methods; and a
// refused allocation of the twin as the solver object's memory failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "iterative/krylov/solver.h"
#include "iterative/krylov/solver_kernels.h"
#include "iterative/linalg/product_twin.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/mork_runtime.h"
#include "support/alloc_injection.h"
#include "support/temp_cwd.h"

namespace {

namespace twin = vdx::mork::smat_detail;
using cplx = std::complex<double>;

// The twin for every matrix a test arms, on three threads, for the scope's lifetime.
class ForcedTwin {
 public:
  ForcedTwin() : threads_(3), before_(twin::set_twin_min_rows(1)) {}
  ~ForcedTwin() { twin::set_twin_min_rows(before_); }

 private:
  vdx::mork::ThreadCount threads_;
  std::int64_t before_;
};

struct SmatFree {
  void operator()(smat* A) const noexcept { smat_free(A); }
};
using Matrix = std::unique_ptr<smat, SmatFree>;
struct VecFree {
  void operator()(vec* v) const noexcept { vec_release(v); }
};
using Vector = std::unique_ptr<vec, VecFree>;

// What a sparse pattern holds: the shapes the twin must keep in their stored order.
struct Shape {
  bool sym = true;
  bool below = false;  // symmetric storage with one entry below the diagonal (row 7)
  bool cpx = false;
  int m = 0, n = 0;
};

// A random matrix of the shape: rows of 0 to 6 entries in no order (rows 5 and 3 mod 97 empty),
// columns within a band of 400 above the diagonal for symmetric storage and anywhere for
// general; a diagonal stored once, twice or not at all; values of magnitudes 1e-3 to 1e3, so
// that an addition in another order rounds differently.
Matrix random_matrix(const Shape& s, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> v(-1.0, 1.0), mag(-3.0, 3.0);
  std::uniform_int_distribution<int> count(0, 6), band(0, 400), any(0, s.n - 1), diag(0, 2);
  std::vector<std::vector<std::pair<int, cplx>>> rows(static_cast<std::size_t>(s.m));
  const auto value = [&] {
    const double scale = std::pow(10.0, mag(gen));
    return cplx(v(gen) * scale, s.cpx ? v(gen) * scale : 0.0);
  };
  for (int i = 0; i < s.m; ++i) {
    if (i == 5 || i % 97 == 3) continue;
    auto& r = rows[static_cast<std::size_t>(i)];
    const int off = count(gen);
    for (int k = 0; k < off; ++k) r.emplace_back(s.sym ? std::min(s.n - 1, i + 1 + band(gen)) : any(gen), value());
    if (s.sym || i < s.n) {
      const int d = diag(gen);  // 0, 1 or 2 stored diagonals
      for (int k = 0; k < d; ++k) r.emplace_back(i, value());
    }
    std::shuffle(r.begin(), r.end(), gen);
  }
  if (s.below) rows[7].emplace_back(2, value());
  std::uint32_t nnz = 0;
  for (const auto& r : rows) nnz += static_cast<std::uint32_t>(r.size());
  Matrix A(smat_new_nnz(static_cast<std::uint32_t>(s.m), static_cast<std::uint32_t>(s.n), nnz,
                        (s.cpx ? 2 : 0) + (s.sym ? 1 : 0)));
  std::uint32_t k = 0;
  for (int i = 0; i < s.m; ++i) {
    A->ia[i] = static_cast<std::int32_t>(k);
    for (const auto& [j, z] : rows[static_cast<std::size_t>(i)]) {
      A->ja[k] = j;
      if (s.cpx) {
        A->a[2 * k] = z.real();
        A->a[2 * k + 1] = z.imag();
      } else {
        A->a[k] = z.real();
      }
      ++k;
    }
  }
  A->ia[s.m] = static_cast<std::int32_t>(k);
  return A;
}

Vector random_vector(int n, bool cpx, unsigned seed) {
  Vector x(vec_new_zero(static_cast<std::uint32_t>(n), cpx ? 1 : 0));
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  for (int k = 0; k < n * (cpx ? 2 : 1); ++k) x->v[k] = v(gen);
  return x;
}

std::vector<double> bits(const vec* y) { return {y->v, y->v + y->n * (y->is_complex ? 2 : 1)}; }

// Every product of A as a host's method forms it: y := A x, y := 2 A x, y := y - A x,
// y := 0.5 A x - 0.75 y, and y := A x with (w_0, y) and (w_1, y) fused, for symmetric storage;
// y := A^T x, y := y + A^T x, y := 1.5 A^T x - 0.75 y for general storage. The results in one
// array, the fused dot products at its end.
template <class T>
std::vector<double> products(const smat* A, const vec* x, const vec* y0, const vec* w) {
  std::vector<double> out;
  const auto take = [&out](const vec* y) {
    const std::vector<double> b = bits(y);
    out.insert(out.end(), b.begin(), b.end());
  };
  const bool cpx = A->is_complex != 0;
  const int rows = static_cast<int>(A->sym ? A->m : A->n);
  Vector y(vec_new_zero(static_cast<std::uint32_t>(rows), cpx ? 1 : 0));
  const auto reset = [&] { std::memcpy(y->v, y0->v, bits(y0).size() * sizeof(double)); };
  if (A->sym) {
    smat_vecmul(y.get(), A, x);
    take(y.get());
    smat_gemv(A, x, y.get(), 2.0, 0.0);
    take(y.get());
    reset();
    smat_gemv(A, x, y.get(), -1.0, 1.0);
    take(y.get());
    reset();
    smat_gemv(A, x, y.get(), 0.5, -0.75);
    take(y.get());
    const vec* const ws[2] = {w, nullptr};
    T d[2];
    vdx::mork::krylov::product_dots<T, 2>(y.get(), A, x, ws, d);
    take(y.get());
    for (const T& v : d) {
      const cplx z(v);
      out.push_back(z.real());
      out.push_back(z.imag());
    }
  } else {
    smat_vecmul_trans(y.get(), A, x);
    take(y.get());
    reset();
    smat_vecaddmul_trans(y.get(), A, x);
    take(y.get());
    reset();
    smat_gemv_trans(A, x, y.get(), 1.5, -0.75);
    take(y.get());
  }
  return out;
}

std::string describe(const Shape& s) {
  return std::string(s.sym ? "symmetric" : "general") + (s.below ? " with an entry below the diagonal" : "") +
         (s.cpx ? ", complex" : ", real") + ", " + std::to_string(s.m) + " x " + std::to_string(s.n);
}

// y := A x of the stored entries, symmetric storage applied as the full matrix, in long double.
std::vector<std::complex<long double>> reference_product(const smat* A, const vec* x) {
  const bool cpx = A->is_complex != 0;
  const auto at = [cpx](const double* v, std::int64_t k) {
    return cpx ? std::complex<long double>(v[2 * k], v[2 * k + 1]) : std::complex<long double>(v[k], 0.0L);
  };
  std::vector<std::complex<long double>> y(A->m);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      y[i] += at(A->a, k) * at(x->v, j);
      if (A->sym && j != i) y[j] += at(A->a, k) * at(x->v, i);
    }
  return y;
}

// Unsorted rows, duplicate and absent diagonals and empty rows, over more sum blocks than a
// team (8192 rows a block): every product over the twin has the one-thread product's bits,
// and the twin served. A symmetric matrix with an entry below the diagonal gets no twin and
// its product is still the full matrix's.
TEST(ProductTwin, ProductsOverTheTwinHaveTheOneThreadBits) {
  const vdx::test::TemporaryWorkingDirectory cwd;  // the library's log
  const Shape shapes[] = {
      {true, false, false, 3 * 8192 + 77, 3 * 8192 + 77},
      {true, false, true, 2 * 8192 + 5, 2 * 8192 + 5},
      {true, false, false, 40, 40},
      {true, true, false, 8192 + 11, 8192 + 11},
      {false, false, false, 20011, 17003},
      {false, false, true, 9001, 12007},
  };
  unsigned seed = 11;
  for (const Shape& s : shapes) {
    const std::string what = describe(s);
    const Matrix A = random_matrix(s, ++seed);
    const int in = static_cast<int>(s.sym ? s.n : s.m), out = static_cast<int>(s.sym ? s.m : s.n);
    const Vector x = random_vector(in, s.cpx, ++seed), y0 = random_vector(out, s.cpx, ++seed),
                 w = random_vector(out, s.cpx, ++seed);
    const auto run = [&] {
      return s.cpx ? products<cplx>(A.get(), x.get(), y0.get(), w.get())
                   : products<double>(A.get(), x.get(), y0.get(), w.get());
    };
    const std::vector<double> one = run();
    std::vector<double> over;
    std::int64_t served = 0;
    {
      const ForcedTwin forced;
      const twin::TwinForRun armed(A.get());
      const std::int64_t before = twin::twin_products();
      over = run();
      served = twin::twin_products() - before;
      EXPECT_EQ(armed.bytes() > 0, !s.below) << what;
    }
    ASSERT_EQ(over.size(), one.size()) << what;
    EXPECT_EQ(std::memcmp(over.data(), one.data(), one.size() * sizeof(double)), 0) << what;
    EXPECT_EQ(served, s.below ? 0 : (s.sym ? 5 : 3)) << what;
    if (s.below) {
      Vector y(vec_new_zero(static_cast<std::uint32_t>(s.m), s.cpx ? 1 : 0));
      smat_vecmul(y.get(), A.get(), x.get());
      const auto ref = reference_product(A.get(), x.get());
      long double worst = 0.0L, scale = 0.0L;
      for (int i = 0; i < s.m; ++i) {
        const std::complex<long double> yi =
            s.cpx ? std::complex<long double>(y->v[2 * i], y->v[2 * i + 1]) : std::complex<long double>(y->v[i], 0.0L);
        worst = std::max(worst, std::abs(yi - ref[i]));
        scale = std::max(scale, std::abs(ref[i]));
      }
      EXPECT_LE(static_cast<double>(worst), 64.0 * 2.2e-16 * static_cast<double>(scale)) << what;
    }
  }
}

// A run that is not armed, on one thread, or below the threshold builds nothing.
TEST(ProductTwin, OnlyAnArmedRunOnSeveralThreadsBuildsIt) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const Matrix A = random_matrix({true, false, false, 300, 300}, 3);
  const Vector x = random_vector(300, false, 4);
  Vector y(vec_new_zero(300, 0));
  const std::int64_t before = twin::twin_products();
  {
    const ForcedTwin forced;
    smat_vecmul(y.get(), A.get(), x.get());  // not armed
  }
  {
    const ForcedTwin forced;
    const vdx::mork::ThreadCount one(1);
    const twin::TwinForRun armed(A.get());
    smat_vecmul(y.get(), A.get(), x.get());
    EXPECT_EQ(armed.bytes(), 0u);
  }
  {
    const vdx::mork::ThreadCount three(3);
    const twin::TwinForRun armed(A.get());  // 300 rows, below the default threshold
    smat_vecmul(y.get(), A.get(), x.get());
    EXPECT_EQ(armed.bytes(), 0u);
  }
  EXPECT_EQ(twin::twin_products(), before);
}

// Every allocation of a solve over the twin refused in turn (the twin's own among them): the
// solver object answers -2 and leaves x as it was, and the sanitized build sees no block left.
TEST(ProductTwin, ARefusedAllocationOfTheTwinIsTheSolversMemoryFailure) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const ForcedTwin forced;
  const int n = 60;
  Matrix A(smat_new_nnz(n, n, 2 * n - 1, 1));
  std::uint32_t k = 0;
  for (int i = 0; i < n; ++i) {
    A->ia[i] = static_cast<std::int32_t>(k);
    A->ja[k] = i;
    A->a[k++] = 4.0;
    if (i + 1 < n) {
      A->ja[k] = i + 1;
      A->a[k++] = -1.0;
    }
  }
  A->ia[n] = static_cast<std::int32_t>(k);
  const Vector b = random_vector(n, false, 9);
  solver* S = solver_new("PCG");
  solver_set_maxiter(S, 200);
  solver_set_epsilon(S, 1e-10);
  const auto solve = [&](vec* x) { return solver_solve(S, A.get(), x, b.get()); };
  std::int64_t count = 0;
  {
    const Vector x(vec_new_zero(n, 0));
    const std::int64_t before = twin::twin_products();
    count = vdx::test::count_allocations([&] { EXPECT_GT(solve(x.get()), 0); });
    ASSERT_GT(twin::twin_products(), before) << "the solve did not run over the twin";
  }
  ASSERT_GT(count, 3);
  for (std::int64_t j = 1; j <= count; ++j) {
    const Vector x = random_vector(n, false, 10);
    const std::vector<double> x0 = bits(x.get());
    int result = 0;
    {
      const vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, j);
      result = solve(x.get());
    }
    EXPECT_EQ(result, -2) << "allocation " << j << " of " << count;
    EXPECT_EQ(bits(x.get()), x0) << "allocation " << j;
  }
  solver_free(S);
}

}  // namespace
