// The body of the solver entry, its name forms, the residual entry and the entries whose
// services are not built yet.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "support/temp_cwd.h"
#include "support/test_support.h"

namespace {

using SolverForm = void (*)(void*, const int*, const int*, const int*, const int*, const int*, void*, const int*,
                            const int*, int*, const int*, int*, const int*, void*, void*, int*, double*) noexcept;
using InitForm = void (*)(void*, const int*, const int*, int*, double*, int*) noexcept;

// All twelve names are held as pointers of one type, so each form must have exactly the same
// argument list and be noexcept.
const SolverForm solver_forms[] = {vandrix,   vandrix_,   VANDRIX,   VANDRIX_,   vandrix_d, vandrix_d_,
                                   VANDRIX_D, VANDRIX_D_, vandrix_z, vandrix_z_, VANDRIX_Z, VANDRIX_Z_};
const InitForm init_forms[] = {vandrixinit,    vandrixinit_,    VANDRIXINIT,    VANDRIXINIT_,
                               vandrixinit_d,  vandrixinit_d_,  VANDRIXINIT_D,  VANDRIXINIT_D_,
                               vandrixinit_z,  vandrixinit_z_,  VANDRIXINIT_Z,  VANDRIXINIT_Z_};

// One call of a solver form on a small system with everything else held in the fixture.
struct Call {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  // error starts at a value no test expects, so a call that leaves it alone is noticed.
  int maxfct = 1, mnum = 1, mtype = 11, phase = 13, n = 3, nrhs = 1, msglvl = 0, error = 12345;
  std::vector<int> ia, ja, perm;
  std::vector<double> a, b, x;

  Call(std::vector<int> ia_, std::vector<int> ja_, std::vector<double> a_)
      : ia(std::move(ia_)), ja(std::move(ja_)), perm(3, 0), a(std::move(a_)), b(3, 8.0), x(3, 0.0) {
    // The order comes from the number of row starts. perm, b and x always have three elements, so
    // the system may have at most three rows.
    n = static_cast<int>(ia.size()) - 1;
    int solver = 0, err = 0;
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
  }
  // The destructor releases what pt refers to, and a copy would release it a second time.
  // Returning a Call by value still works, because the object is built directly in its
  // destination.
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  // Whatever a call left in the handle is released.
  ~Call() {
    // The release has its own phase and error variables, so the fixture's phase and error keep
    // what the test stored in them.
    int release = -1, err = 0;
    vandrix(pt, &maxfct, &mnum, &mtype, &release, &n, a.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
            &msglvl, b.data(), x.data(), &err, dparm);
  }
  // Repeated runs on one object go on with the same handle and arrays; a test that needs a clean
  // start builds a new Call.
  int run(SolverForm form = vandrix) {
    form(pt, &maxfct, &mnum, &mtype, &phase, &n, a.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm, &msglvl,
         b.data(), x.data(), &error, dparm);
    return error;
  }
};

// Kind 11 stores the full matrix, so both triangles are listed: 2 on the diagonal and -1 beside
// it, 7 entries in three rows.
Call tridiagonal() { return Call({1, 3, 6, 8}, {1, 2, 1, 2, 3, 2, 3}, {2, -1, -1, 2, -1, -1, 2}); }

TEST(SolverEntry, QueriesAnswerWithoutLookingAtTheOtherArguments) {
  // Besides phase, only iparm and error are passed. Reading any other argument would follow a null
  // pointer.
  int phase = -2, error = 0;
  int iparm[64] = {};
  vandrix(nullptr, nullptr, nullptr, nullptr, &phase, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, iparm,
          nullptr, nullptr, nullptr, &error, nullptr);
  // For a query the error argument carries the answer, so a value other than zero is no failure
  // here.
  EXPECT_EQ(error, 18);
  EXPECT_EQ(iparm[0], 23);
  phase = -3;
  // Phase -3 is answered even with a null iparm and writes only to error.
  vandrix(nullptr, nullptr, nullptr, nullptr, &phase, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr, &error, nullptr);
  EXPECT_EQ(error, 700000);
}

TEST(SolverEntry, MissingArgumentsAreInputErrors) {
  // The first call lacks even the phase; the second has a phase but nothing to work on. Both must
  // report through error.
  int error = 0, phase = 13;
  vandrix(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr, &error, nullptr);
  EXPECT_EQ(error, -1);
  vandrix(nullptr, nullptr, nullptr, nullptr, &phase, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr, &error, nullptr);
  EXPECT_EQ(error, -1);
  // No error argument: nothing to report, and no crash.
  vandrix(nullptr, nullptr, nullptr, nullptr, &phase, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(SolverEntry, EveryNameFormGivesTheSameResult) {
  // A diagonal system (answered without analysis) and a tridiagonal one (the general driver).
  for (bool diagonal : {true, false}) {
    // The right-hand side is 8 in every row, so the diagonal system has the solution 2, -4 and 16.
    Call reference = diagonal ? Call({1, 2, 3, 4}, {1, 2, 3}, {4, -2, 0.5}) : tridiagonal();
    const int expected = reference.run();
    for (SolverForm form : solver_forms) {
      // Every form gets a new object, so no factor or changed iparm from an earlier form can
      // affect its result.
      Call c = diagonal ? Call({1, 2, 3, 4}, {1, 2, 3}, {4, -2, 0.5}) : tridiagonal();
      EXPECT_EQ(c.run(form), expected);
      // The vectors are compared exactly, without a tolerance: the forms are names for the same
      // computation on the same input.
      EXPECT_EQ(c.x, reference.x);
      EXPECT_EQ(std::vector<int>(c.iparm, c.iparm + 64), std::vector<int>(reference.iparm, reference.iparm + 64));
    }
  }
}

TEST(InitEntry, EveryNameFormWritesTheSameDefaults) {
  const vdx::test::TemporaryWorkingDirectory cwd;  // the iterative path starts its log here
  for (int mtype : {1, 2, -2, 3, 4, -4, 6, 11, 13}) {
    for (int solver : {0, 1}) {
      int ref_iparm[64], ref_error = 0;
      double ref_dparm[64];
      // Every slot is filled with 7 first. Slots that the entry leaves alone then compare equal
      // too, and a form that writes one slot more or less than the reference stands out.
      for (int k = 0; k < 64; ++k) ref_iparm[k] = 7, ref_dparm[k] = 7.0;
      void* pt[64];
      vandrixinit(pt, &mtype, &solver, ref_iparm, ref_dparm, &ref_error);
      for (InitForm form : init_forms) {
        int iparm[64], error = 0;
        double dparm[64];
        for (int k = 0; k < 64; ++k) iparm[k] = 7, dparm[k] = 7.0;
        form(pt, &mtype, &solver, iparm, dparm, &error);
        EXPECT_EQ(error, ref_error);
        for (int k = 0; k < 64; ++k) {
          EXPECT_EQ(iparm[k], ref_iparm[k]) << "mtype " << mtype << " iparm(" << k + 1 << ")";
          EXPECT_EQ(dparm[k], ref_dparm[k]) << "mtype " << mtype << " dparm(" << k + 1 << ")";
        }
      }
    }
  }
}

// Releasing a handle that holds nothing succeeds.
TEST(UnavailableServices, ReleasingAHandleThatHoldsNothingSucceeds) {
  // Both release phases are tried on a handle that was initialised but never analysed.
  for (int phase : {0, -1}) {
    Call c = tridiagonal();
    c.phase = phase;
    EXPECT_EQ(c.run(), 0);
  }
}

TEST(UnavailableServices, SchurAndFactorExportEntriesSayTheyAreMissing) {
  void* pt[64] = {};
  // nsuper starts at 5 so that the 0 checked later can only come from the call itself.
  int one = 1, mtype = 11, error = 0, is[2] = {}, js[1] = {}, nsuper = 5;
  double s[1] = {}, alpha = 1, beta = 0, dense[1] = {};
  // The Schur entries are built: on a handle without analysis they refuse and write nothing.
  std::string out = vdx::test::capture_fd(1, [&] { vandrix_get_schur(pt, &one, &one, &mtype, s, is, js); });
  EXPECT_NE(out.find("vandrix_get_schur: the handle holds no analysis"), std::string::npos) << out;
  // is was zero before the call, so a zero here means the refused entry stored no row start.
  EXPECT_EQ(is[0], 0);
  out = vdx::test::capture_fd(1, [&] {
    vandrix_add_schur(&one, &one, &one, &one, &alpha, &beta, dense, &one, pt, &one, &one, &mtype, &error);
  });
  EXPECT_EQ(error, -1);
  EXPECT_EQ(dense[0], 0.0);
  // The factor exports refuse a handle that holds nothing (tests/selinv/export_test.cpp).
  out = vdx::test::capture_fd(1, [&] {
    // The output pointers are null and only nsuper can be written; a refused export sets it to 0
    // and reports on standard output.
    vandrix_get_factor_csc(pt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &nsuper, 1);
  });
  EXPECT_EQ(nsuper, 0);
  EXPECT_NE(out.find("vandrix_get_factor_csc: refused"), std::string::npos);
  out = vdx::test::capture_fd(1, [&] { vandrix_get_inverse_factor_csc(pt, nullptr, nullptr, nullptr, nullptr, 1); });
  EXPECT_NE(out.find("vandrix_get_inverse_factor_csc: refused"), std::string::npos);
  // These two calls have no result to compare; the test only requires that they return.
  vandrix_exist_parallel();
  vandrix_ipopt_newinterface();
}

// ---------------------------------------------------------------------------------------
// vandrix_residual.

// Dense reference of y = A x for a CSR matrix given as (row, col, value) triplets.
template <class T>
std::vector<T> dense_product(int n, const std::vector<int>& ia, const std::vector<int>& ja, const std::vector<T>& a,
                             const std::vector<T>& x, bool mirror, bool transpose) {
  // Entries are added one at a time. mirror also applies each off-diagonal entry at its reflected
  // place, without conjugating it, which fits complex symmetric code 6. mirror and transpose are
  // not used together here.
  std::vector<T> y(n, T(0));
  for (int i = 0; i < n; ++i)
    for (int p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
      const int j = ja[p] - 1;
      if (transpose) y[j] += a[p] * x[i];
      else y[i] += a[p] * x[j];
      if (mirror && i != j) y[j] += a[p] * x[i];
    }
  return y;
}

// std::abs gives the modulus for complex numbers, so one template serves both value types. v must
// have at least as many elements as u.
template <class T>
double max_diff(const std::vector<T>& u, const T* v) {
  double d = 0;
  for (size_t i = 0; i < u.size(); ++i) d = std::max(d, std::abs(u[i] - v[i]));
  return d;
}

TEST(ResidualEntry, ProductsAndNormsForEveryCode) {
  // Upper triangle of a symmetric 3x3 and a general 3x3.
  const std::vector<int> ia_u = {1, 4, 6, 7}, ja_u = {1, 2, 3, 2, 3, 3};
  // Both patterns hold six entries, so the same six values serve either one: as an upper triangle,
  // or as a general matrix with columns 1 3, 1 2 and 2 3 in its rows.
  const std::vector<int> ia_g = {1, 3, 5, 7}, ja_g = {1, 3, 1, 2, 2, 3};
  const double eps = 1e-14;
  struct RealCase {
    int code;
    bool upper, transpose;
  };
  for (const RealCase& k : {RealCase{2, true, false}, RealCase{-2, true, false}, RealCase{11, false, false},
                            RealCase{111, false, true}}) {
    const auto& ia = k.upper ? ia_u : ia_g;
    const auto& ja = k.upper ? ja_u : ja_g;
    const std::vector<double> a = {4, -1, 2, 5, 0.5, 3};
    const std::vector<double> x = {1, -2, 3}, b = {0.5, 1, -1};
    // 99 in every element marks a product that was never written.
    std::vector<double> y(3, 99.0);
    double normb = -1, normr = -1;
    int n = 3;
    vandrix_residual(&k.code, &n, a.data(), ia.data(), ja.data(), b.data(), x.data(), y.data(), &normb, &normr);
    // For code 2 the rows are (4, -1, 2), (-1, 5, 0.5) and (2, 0.5, 3), which with x = (1, -2, 3)
    // give 12, -9.5 and 10. Code 111 reads the arrays of code 11 as the transpose and gives 0,
    // -8.5 and 8.
    const auto ref = dense_product(3, ia, ja, a, x, k.upper, k.transpose);
    EXPECT_LT(max_diff(ref, y.data()), eps) << "code " << k.code;
    double r2 = 0;
    for (int i = 0; i < 3; ++i) r2 += (ref[i] - b[i]) * (ref[i] - b[i]);
    EXPECT_NEAR(normb, std::sqrt(0.25 + 1 + 1), eps);  // the ninth argument is the norm of b
    // The tolerance is ten times wider because this norm is larger and gathers the rounding of the
    // product. For code 2 the differences are 11.5, -10.5 and 11, a norm of about 19.
    EXPECT_NEAR(normr, std::sqrt(r2), 10 * eps);
  }
  using C = std::complex<double>;
  for (const RealCase& k : {RealCase{6, true, false}, RealCase{13, false, false}, RealCase{131, false, true}}) {
    const auto& ia = k.upper ? ia_u : ia_g;
    const auto& ja = k.upper ? ja_u : ja_g;
    const std::vector<C> a = {{4, 1}, {-1, 2}, {2, 0}, {5, -1}, {0.5, 0.5}, {3, 3}};
    const std::vector<C> x = {{1, 1}, {-2, 0}, {3, -1}}, b = {{0.5, 0}, {1, 1}, {-1, 2}};
    std::vector<C> y(3, C(99, 99));
    double normb = -1, normr = -1;
    int n = 3;
    vandrix_residual_z(&k.code, &n, a.data(), ia.data(), ja.data(), b.data(), x.data(), y.data(), &normb, &normr);
    const auto ref = dense_product(3, ia, ja, a, x, k.upper, k.transpose);
    EXPECT_LT(max_diff(ref, y.data()), eps) << "code " << k.code;
    double r2 = 0, b2 = 0;
    // std::norm is the squared modulus, so the square root is taken once, after the sum.
    for (int i = 0; i < 3; ++i) r2 += std::norm(ref[i] - b[i]), b2 += std::norm(b[i]);
    EXPECT_NEAR(normb, std::sqrt(b2), eps);
    EXPECT_NEAR(normr, std::sqrt(r2), 10 * eps);
  }
}

TEST(ResidualEntry, UnknownCodesAndBadInputReturnZeroNormsWithoutEndingTheProcess) {
  const std::vector<int> ia = {1, 2, 3}, ja = {1, 2};
  const std::vector<double> a = {1, 1}, x = {1, 1}, b = {1, 1};
  std::vector<double> y(2, 5.0);
  int n = 2;
  // Several of these codes are valid matrix kinds for vandrixinit, but the residual entry handles
  // none of them.
  for (int code : {1, 3, 4, -4, 0, 12}) {
    // A norm cannot be -1, so the zeros below must have been written by the call.
    double normb = -1, normr = -1;
    const std::string out = vdx::test::capture_fd(1, [&] {
      vandrix_residual(&code, &n, a.data(), ia.data(), ja.data(), b.data(), x.data(), y.data(), &normb, &normr);
    });
    // The whole output is compared, so anything printed besides this one line fails the test.
    EXPECT_EQ(out, "[VANDRIX] This option is not yet available\n") << "code " << code;
    EXPECT_EQ(normb, 0.0);
    EXPECT_EQ(normr, 0.0);
  }
  // n <= 0: both norms 0 and y untouched.
  int code = 11, zero = 0;
  double normb = -1, normr = -1;
  vandrix_residual(&code, &zero, a.data(), ia.data(), ja.data(), b.data(), x.data(), y.data(), &normb, &normr);
  EXPECT_EQ(normb, 0.0);
  EXPECT_EQ(normr, 0.0);
  // y has not been reset since the start, so the 5 also shows that the six unknown codes above
  // left this element alone.
  EXPECT_EQ(y[0], 5.0);
  // A column index out of range is refused, not followed.
  const std::vector<int> bad_ja = {1, 7};
  // With n = 2, following column 7 would read x[6] from a vector of two elements. The output is
  // captured to keep it out of the test log and is not compared.
  vdx::test::capture_fd(1, [&] {
    vandrix_residual(&code, &n, a.data(), ia.data(), bad_ja.data(), b.data(), x.data(), y.data(), &normb, &normr);
  });
  EXPECT_EQ(normb, 0.0);
  EXPECT_EQ(normr, 0.0);
}

}  // namespace
