// The iterative library's client of the direct solver: analysis, factorization and solves of
// MORK matrices of the four kinds, the defaults and the custom parameter text, the diagonal
// perturbation, the generic front end and the coarse-level calls by phase.
#include "iterative/precon/direct_solver.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <vandrix.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"
#include "support/test_support.h"

// The host's stand-ins for the public entry (the link wraps both names): they count the calls
// and forward them to the library's entry.
namespace {
std::atomic<int> host_entry_calls{0};
}

#define HOST_STAND_IN(name)                                                                                      \
  extern "C" void __real_##name(void* pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase,  \
                                const int* n, void* a, const int* ia, const int* ja, int* perm, const int* nrhs,  \
                                int* iparm, const int* msglvl, void* b, void* x, int* error, double* dparm);      \
  extern "C" void __wrap_##name(void* pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase,  \
                                const int* n, void* a, const int* ia, const int* ja, int* perm, const int* nrhs,  \
                                int* iparm, const int* msglvl, void* b, void* x, int* error, double* dparm) {     \
    ++host_entry_calls;                                                                                          \
    __real_##name(pt, maxfct, mnum, mtype, phase, n, a, ia, ja, perm, nrhs, iparm, msglvl, b, x, error, dparm);   \
  }
HOST_STAND_IN(vandrix)
HOST_STAND_IN(vandrix_)
#undef HOST_STAND_IN

namespace {

using cplx = std::complex<double>;

// A test matrix in both forms: the MORK matrix the client works on (0-based, upper triangle
// for the symmetric kinds) and the full 1-based pattern the residuals are computed from.
struct TestMatrix {
  vdx::test::CsrMatrix full;
  smat* A = nullptr;
  std::vector<std::int32_t> ia0, ja0;  // A's index arrays as made
  TestMatrix() = default;
  TestMatrix(const TestMatrix&) = delete;
  TestMatrix& operator=(const TestMatrix&) = delete;
  ~TestMatrix() {
    if (A) smat_free(A);
  }
  int n() const { return full.n; }
  bool index_arrays_as_made() const {
    return std::equal(ia0.begin(), ia0.end(), A->ia) && std::equal(ja0.begin(), ja0.end(), A->ja);
  }
};

// The MORK matrix of a 1-based CSR matrix (the stored part as given).
smat* mork_matrix(const vdx::test::CsrMatrix& m, bool symmetric) {
  const int type = (m.is_complex ? 2 : 0) + (symmetric ? 1 : 0);
  smat* A = smat_new_nnz(static_cast<std::uint32_t>(m.n), static_cast<std::uint32_t>(m.n),
                         static_cast<std::uint32_t>(m.nnz()), type);
  for (int i = 0; i <= m.n; ++i) A->ia[i] = m.ia[i] - 1;
  for (int k = 0; k < m.nnz(); ++k) A->ja[k] = m.ja[k] - 1;
  std::copy(m.values.begin(), m.values.end(), A->a);
  return A;
}

void load(TestMatrix& t, const std::string& file, bool symmetric) {
  const std::string path = vdx::test::matrix_path(file);
  t.full = vdx::test::read_matrix_market(path, false);
  t.A = mork_matrix(symmetric ? vdx::test::read_matrix_market(path, true) : t.full, symmetric);
  t.ia0.assign(t.A->ia, t.A->ia + t.n() + 1);
  t.ja0.assign(t.A->ja, t.A->ja + t.A->ia[t.n()]);
}

cplx value(const vdx::test::CsrMatrix& m, int k) {
  return m.is_complex ? cplx(m.values[2 * k], m.values[2 * k + 1]) : cplx(m.values[k], 0.0);
}

// ||b - A x||_inf / (||A||_inf ||x||_inf + ||b||_inf) on the full pattern; x and b hold n
// values (2n doubles for a complex matrix).
double backward_error(const vdx::test::CsrMatrix& m, const double* x, const double* b) {
  const int w = m.is_complex ? 2 : 1;
  auto at = [&](const double* v, int i) { return m.is_complex ? cplx(v[2 * i], v[2 * i + 1]) : cplx(v[i], 0.0); };
  double r = 0, a = 0, xn = 0, bn = 0;
  for (int i = 0; i < m.n; ++i) {
    cplx ri = at(b, i);
    double row = 0;
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k) {
      ri -= value(m, k) * at(x, m.ja[k] - 1);
      row += std::abs(value(m, k));
    }
    r = std::max(r, std::abs(ri));
    a = std::max(a, row);
    xn = std::max(xn, std::abs(at(x, i)));
    bn = std::max(bn, std::abs(at(b, i)));
  }
  (void)w;
  return r / (a * xn + bn);
}

// Right-hand sides of n values each (2n doubles when complex).
std::vector<double> right_hand_sides(const TestMatrix& t, int nrhs) {
  std::vector<double> b(static_cast<std::size_t>(nrhs) * t.n() * (t.full.is_complex ? 2 : 1));
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::sin(0.37 * static_cast<double>(i) + 0.1) + 0.5;
  return b;
}

// A vector view of a buffer.
vec view(std::vector<double>& v, int n, bool complex) { return vec{n, v.data(), 0, complex ? 1 : 0}; }

struct KindCase {
  const char* file;
  bool symmetric;
  int mtype;
};

class DirectSolver : public vdx::test::MorkRecords {};

class DirectSolverKinds : public DirectSolver, public ::testing::WithParamInterface<KindCase> {};

// Analysis, factorization, one solve and four at once; the index arrays are 0-based and
// unchanged after every call.
TEST_P(DirectSolverKinds, AnalyseFactorizeSolveGiveSmallResiduals) {
  const KindCase c = GetParam();
  TestMatrix t;
  load(t, c.file, c.symmetric);
  const bool cx = t.full.is_complex;
  int error = 99;
  direct_factorization* F = mork_vandrix_analyse(t.A, nullptr, nullptr, &error);
  ASSERT_NE(F, nullptr) << take_log();
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(t.index_arrays_as_made());
  EXPECT_EQ(F->state->mtype, c.mtype);
  EXPECT_STREQ(F->method, "VAND_LU");
  EXPECT_STREQ(F->solver, "VANDRIX");
  ASSERT_EQ(mork_vandrix_factorize(F, t.A, nullptr, nullptr), 0) << take_log();
  EXPECT_TRUE(t.index_arrays_as_made());
  EXPECT_GT(F->state->iparm[17], 0) << "the factor's entries are in the state";
  if (c.mtype == -2) {
    EXPECT_EQ(t.A->npos + t.A->nneg, t.n());
    EXPECT_EQ(t.A->npos, F->state->iparm[21]);
  } else {
    EXPECT_EQ(t.A->npos, 0);
    EXPECT_EQ(t.A->nneg, 0);
  }

  std::vector<double> b = right_hand_sides(t, 1), x(b.size(), 0.0);
  vec xv = view(x, t.n(), cx), bv = view(b, t.n(), cx);
  ASSERT_EQ(direct_solve(F, &xv, &bv), 0) << take_log();
  EXPECT_TRUE(t.index_arrays_as_made());
  EXPECT_LT(backward_error(t.full, x.data(), b.data()), 1e-12);

  const int nrhs = 4;
  std::vector<double> B = right_hand_sides(t, nrhs), X(B.size(), 0.0);
  ASSERT_EQ(direct_solve_multiple_rhs(F, nrhs, X.data(), B.data()), 0) << take_log();
  EXPECT_TRUE(t.index_arrays_as_made());
  const std::size_t stride = static_cast<std::size_t>(t.n()) * (cx ? 2 : 1);
  for (int k = 0; k < nrhs; ++k) {
    EXPECT_LT(backward_error(t.full, X.data() + k * stride, B.data() + k * stride), 1e-12) << "column " << k;
  }
  direct_free(F);
}

INSTANTIATE_TEST_SUITE_P(FourKinds, DirectSolverKinds,
                         ::testing::Values(KindCase{"A_spd01.mtx", true, -2}, KindCase{"qc324.mtx", true, 6},
                                           KindCase{"watt_2.mtx", false, 11}, KindCase{"c_west0067.mtx", false, 13}),
                         [](const auto& info) { return std::string("kind") + std::to_string(info.index); });

// The upper triangle of a small real symmetric indefinite matrix: tridiagonal 4, 1 with a
// negative block at the end.
TestMatrix& small_indefinite(TestMatrix& t, int n = 12) {
  vdx::test::CsrMatrix& m = t.full;
  m.n = n;
  m.ia.assign(1, 1);
  for (int i = 0; i < n; ++i) {
    for (int j = std::max(0, i - 1); j <= std::min(n - 1, i + 1); ++j) {
      m.ja.push_back(j + 1);
      m.values.push_back(i == j ? (i < n - 3 ? 4.0 : -4.0) : 1.0);
    }
    m.ia.push_back(static_cast<int>(m.ja.size()) + 1);
  }
  vdx::test::CsrMatrix upper;
  upper.n = n;
  upper.ia.assign(1, 1);
  for (int i = 0; i < n; ++i) {
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k)
      if (m.ja[k] - 1 >= i) {
        upper.ja.push_back(m.ja[k]);
        upper.values.push_back(m.values[k]);
      }
    upper.ia.push_back(static_cast<int>(upper.ja.size()) + 1);
  }
  t.A = mork_matrix(upper, true);
  t.ia0.assign(t.A->ia, t.A->ia + n + 1);
  t.ja0.assign(t.A->ja, t.A->ja + t.A->ia[n]);
  return t;
}

// The environment variable set (or unset) for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(DirectSolver, DefaultsFollowTheMatrixKind) {
  const EnvGuard threads("OMP_NUM_THREADS", "3");
  struct Row {
    int type, mtype, refine, perturbation, pivoting;
  };
  for (const Row r : {Row{1, -2, 0, 8, 1}, Row{3, 6, 0, 8, 1}, Row{0, 11, 2, 13, 0}, Row{2, 13, 2, 13, 0}}) {
    smat* A = smat_new(4, 4, r.type);
    std::int32_t iparm[64];
    double dparm[64];
    std::fill(iparm, iparm + 64, 77);
    std::fill(dparm, dparm + 64, 7.0);
    std::int32_t mtype = 0;
    vandrix_set_default(A, iparm, dparm, &mtype);
    EXPECT_EQ(mtype, r.mtype);
    std::int32_t expected[64] = {};
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 3;
    expected[7] = r.refine;
    expected[9] = r.perturbation;
    expected[10] = 1;
    expected[12] = 1;
    expected[17] = -1;
    expected[18] = -1;
    expected[20] = r.pivoting;
    expected[23] = 1;
    expected[24] = 1;
    expected[34] = 10;
    for (int k = 0; k < 64; ++k) {
      EXPECT_EQ(iparm[k], expected[k]) << "type " << r.type << " iparm[" << k << "]";
      EXPECT_EQ(dparm[k], 0.0);
    }
    smat_free(A);
  }
}

// No thread count, one that is not a number and zero fall back to the runtime's count, with
// the log line; the client still analyses, factorizes and solves.
TEST_F(DirectSolver, MissingOrInvalidThreadCountFallsBackToTheRuntimes) {
  for (const char* value : {static_cast<const char*>(nullptr), "abc", "0", "2x", "99999999999999999999"}) {
    const EnvGuard threads("OMP_NUM_THREADS", value);
    TestMatrix t;
    small_indefinite(t);
    take_log();
    direct_factorization* F = direct_factorize(t.A);
    ASSERT_NE(F, nullptr) << (value ? value : "unset") << take_log();
    EXPECT_EQ(F->state->iparm[2], omp_get_max_threads()) << (value ? value : "unset");
    EXPECT_NE(log().find("[VANDRIX/ML]>> Set OMP_NUM_THREADS by e.g. export OMP_NUM_THREADS=1"), std::string::npos);
    std::vector<double> b = right_hand_sides(t, 1), x(b.size());
    vec xv = view(x, t.n(), false), bv = view(b, t.n(), false);
    ASSERT_EQ(direct_solve(F, &xv, &bv), 0);
    EXPECT_LT(backward_error(t.full, x.data(), b.data()), 1e-12);
    direct_free(F);
  }
}

TEST_F(DirectSolver, CustomParameterText) {
  struct Row {
    const char* text;
    int result;
    std::vector<std::pair<int, int>> stored;  // (index, value); nothing else changes
    const char* line;                         // a line of the log
  };
  const std::vector<Row> rows = {
      {"3:2,7:-1", 0, {{3, 2}, {7, -1}}, "Setting  iparam[ 3] = 2"},
      {"3;2", -1, {}, "Invalid IPARM string.  Expected `:', found `;'."},
      {"3:", -1, {}, "Invalid IPARM string.  Expected value, found"},
      {"3:2;4:1", -1, {}, "Invalid IPARM string.  Expected `,', found `;'."},
      {"3:2,4", -1, {}, "Invalid IPARM string.  Expected `:', found"},
      {"64:1", -1, {}, "Invalid IPARM string.  Index 64 outside 0..63."},
      {"-1:1", -1, {}, "Invalid IPARM string.  Index -1 outside 0..63."},
      {"3:99999999999", -1, {}, "Invalid IPARM string.  Value 99999999999 outside the 32-bit range."},
      {"0:2147483647,63:-2147483648", 0, {{0, 2147483647}, {63, -2147483647 - 1}}, "Setting  iparam[63] = -2147483648"},
      {"5:1,5:2", 0, {{5, 2}}, "Setting  iparam[ 5] = 2"},
      {"12:4,", 0, {{12, 4}}, "Setting  iparam[12] = 4"},
      {"", 0, {}, nullptr},
  };
  for (const Row& r : rows) {
    take_log();
    std::int32_t iparm[64];
    for (int k = 0; k < 64; ++k) iparm[k] = 1000 + k;
    EXPECT_EQ(vandrix_set_custom_iparam(iparm, r.text), r.result) << r.text;
    std::int32_t expected[64];
    for (int k = 0; k < 64; ++k) expected[k] = 1000 + k;
    for (const auto& [index, value] : r.stored) expected[index] = value;
    for (int k = 0; k < 64; ++k) EXPECT_EQ(iparm[k], expected[k]) << r.text << " iparm[" << k << "]";
    const std::string text = log();
    if (r.line) {
      EXPECT_NE(text.find(r.line), std::string::npos) << r.text << "\n" << text;
    }
    if (r.result != 0) {
      EXPECT_EQ(text.find("Setting"), std::string::npos) << r.text;
    }
  }
  // A bad text given to the analysis refuses it: no record, -1, index arrays unchanged.
  TestMatrix t;
  small_indefinite(t);
  int error = 0;
  EXPECT_EQ(mork_vandrix_analyse_iparam(t.A, "3:2;4:1", 0, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, -1);
  EXPECT_TRUE(t.index_arrays_as_made());
  // A good one is in force for the analysis.
  direct_factorization* F = mork_vandrix_analyse_iparam(t.A, "1:0,20:0", 0, nullptr, nullptr, &error);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->state->iparm[1], 0);
  EXPECT_EQ(F->state->iparm[20], 0);
  direct_free(F);
}

// Analysis (checked by check_analysis), factorization and a solve of t with a caller's
// arrays: the residual is small, and b and the caller's arrays are as they were.
void solve_with_callers_arrays(TestMatrix& t, const std::int32_t* iparm, const double* dparm,
                               const std::function<void(const direct_factorization*)>& check_analysis) {
  std::int32_t iparm0[64];
  double dparm0[64];
  std::memcpy(iparm0, iparm, sizeof iparm0);
  std::memcpy(dparm0, dparm, sizeof dparm0);
  direct_factorization* F = mork_vandrix_analyse(t.A, iparm, dparm);
  ASSERT_NE(F, nullptr);
  check_analysis(F);
  EXPECT_EQ(F->state->iparm[5], 0) << "the client's solves never write over b";
  EXPECT_EQ(F->state->iparm[31], 0) << "the client's calls are the direct path's";
  ASSERT_EQ(mork_vandrix_factorize(F, t.A, iparm, dparm), 0);
  std::vector<double> b = right_hand_sides(t, 1), b0 = b, x(b.size());
  vec xv = view(x, t.n(), t.full.is_complex), bv = view(b, t.n(), t.full.is_complex);
  ASSERT_EQ(mork_vandrix_solve(F, &xv, &bv), 0);
  EXPECT_EQ(b, b0);
  EXPECT_LT(backward_error(t.full, x.data(), b.data()), 1e-12);
  EXPECT_EQ(std::memcmp(iparm, iparm0, sizeof iparm0), 0);
  EXPECT_EQ(std::memcmp(dparm, dparm0, sizeof dparm0), 0);
  direct_free(F);
}

// A caller's arrays with iparm(1) = 1 are settings; with iparm(1) = 0 the defaults hold.
// Neither is written.
TEST_F(DirectSolver, CallersParametersAreReadNeverWritten) {
  const EnvGuard threads("OMP_NUM_THREADS", "2");
  for (const int user_values : {1, 0}) {
    TestMatrix t;
    small_indefinite(t);
    std::int32_t iparm[64];
    double dparm[64];
    for (int k = 0; k < 64; ++k) {
      iparm[k] = 0;
      dparm[k] = 0.5 * k;
    }
    iparm[0] = user_values;
    iparm[1] = 0;   // minimum degree ordering
    iparm[2] = 1;   // one thread: the analysis keeps the environment's count
    iparm[5] = 1;   // solution over b: the client's solves never are
    iparm[9] = 8;
    iparm[20] = 1;
    iparm[31] = 1;  // the iterative path
    solve_with_callers_arrays(t, iparm, dparm, [&](const direct_factorization* F) {
      if (user_values == 1) {
        EXPECT_EQ(F->state->iparm[1], 0);
        EXPECT_EQ(F->state->iparm[2], 2) << "the analysis keeps the environment's thread count";
      } else {
        EXPECT_EQ(F->state->iparm[1], 2);
      }
    });
  }
}

// A diagonal matrix with zeros on its diagonal is factorized with 10^-iparm(10) there (one
// line per real zero), in the record's copy of its values: the matrix's own values stay as
// they were; it is then solved.
TEST_F(DirectSolver, ZeroDiagonalOfADiagonalMatrixIsPerturbed) {
  for (const bool cx : {false, true}) {
    const int n = 6;
    vdx::test::CsrMatrix m;
    m.n = n;
    m.is_complex = cx;
    for (int i = 0; i < n; ++i) {
      m.ia.push_back(i + 1);
      m.ja.push_back(i + 1);
      const double d = (i == 2 || i == 4) ? 0.0 : 1.0 + i;
      m.values.push_back(d);
      if (cx) m.values.push_back(0.0);
    }
    m.ia.push_back(n + 1);
    smat* A = mork_matrix(m, true);
    take_log();
    direct_factorization* F = direct_factorize(A);
    ASSERT_NE(F, nullptr) << take_log();
    const int w = cx ? 2 : 1;
    ASSERT_NE(F->values, nullptr);
    EXPECT_EQ(F->values[w * 2], 1e-8);
    EXPECT_EQ(F->values[w * 4], 1e-8);
    EXPECT_EQ(F->values[w * 1], 2.0);
    for (int i = 0; i < w * n; ++i)
      EXPECT_EQ(std::memcmp(&A->a[i], &m.values[static_cast<std::size_t>(i)], sizeof(double)), 0) << i;
    const std::string text = log();
    const std::string line = "Coarse Grid Diagonal Matrix is singularin row 2 apply perturbation with 1.000000e-08";
    if (cx) {
      EXPECT_EQ(text.find("Coarse Grid Diagonal"), std::string::npos);
    } else {
      EXPECT_NE(text.find(line), std::string::npos) << text;
      EXPECT_NE(text.find("singularin row 4"), std::string::npos);
      EXPECT_EQ(A->nperturbed, 2 + F->state->iparm[13]) << "the perturbed values are counted";
    }
    std::vector<double> b(static_cast<std::size_t>(w * n), 1.0), x(b.size());
    vec xv{n, x.data(), 0, cx ? 1 : 0}, bv{n, b.data(), 0, cx ? 1 : 0};
    ASSERT_EQ(direct_solve(F, &xv, &bv), 0);
    EXPECT_NEAR(x[w * 2], 1e8, 1e-4);
    EXPECT_NEAR(x[w * 5], 1.0 / 6.0, 1e-15);
    direct_free(F);
    smat_free(A);
  }
}

// The front end: factorize + solve give A^-1 b; "vandrix" in any case is the direct solver,
// another name is none; a missing record answers -1.
TEST_F(DirectSolver, GenericFrontEnd) {
  TestMatrix t;
  load(t, "A_spd01.mtx", true);
  const int n = t.n();
  std::vector<double> xs(static_cast<std::size_t>(n)), b(xs.size(), 0.0);
  for (int i = 0; i < n; ++i) xs[i] = std::cos(0.1 * i);
  for (int i = 0; i < n; ++i)
    for (int k = t.full.ia[i] - 1; k < t.full.ia[i + 1] - 1; ++k) b[i] += t.full.values[k] * xs[t.full.ja[k] - 1];
  auto forward_error = [&](const std::vector<double>& x) {
    double e = 0, s = 0;
    for (int i = 0; i < n; ++i) {
      e = std::max(e, std::abs(x[i] - xs[i]));
      s = std::max(s, std::abs(xs[i]));
    }
    return e / s;
  };
  for (const char* name : {"VANDRIX", "vandrix", "Vandrix"}) {
    direct_factorization* F = direct_factorize_using(t.A, name);
    ASSERT_NE(F, nullptr) << name;
    std::vector<double> x(xs.size(), 0.0);
    vec xv = view(x, n, false), bv = view(b, n, false);
    ASSERT_EQ(direct_solve(F, &xv, &bv), 0);
    EXPECT_LT(forward_error(x), 1e-12) << name;
    direct_free(F);
  }
  std::vector<double> x(xs.size(), 0.0);
  vec xv = view(x, n, false), bv = view(b, n, false);
  ASSERT_EQ(direct_fact_solve_using(t.A, &xv, &bv, "vandrix"), 0);
  EXPECT_LT(forward_error(x), 1e-12);
  std::vector<double> y = b;
  vec yv = view(y, n, false);
  ASSERT_EQ(mork_vandrix_fact_solve(t.A, &yv, nullptr, nullptr), 0) << "x is the right-hand side on entry";
  EXPECT_LT(forward_error(y), 1e-12);
  EXPECT_TRUE(t.index_arrays_as_made());

  take_log();
  EXPECT_EQ(direct_factorize_using(t.A, "other"), nullptr);
  EXPECT_NE(log().find("Direct solver other not available!"), std::string::npos);
  EXPECT_EQ(direct_fact_solve_using(t.A, &xv, &bv, "other"), -1);
  EXPECT_EQ(direct_solve(nullptr, &xv, &bv), -1);
  EXPECT_EQ(direct_solve_multiple_rhs(nullptr, 1, x.data(), b.data()), -1);
  direct_free(nullptr);
  vdx::test::expect_failure([] { direct_factorize(nullptr); });
}

// Refused and failed calls return their error and leave A's index arrays 0-based.
TEST_F(DirectSolver, FailedCallsReturnTheirErrorWithIndexArraysRestored) {
  TestMatrix t;
  small_indefinite(t);
  const int n = t.n();
  int error = 0;
  // The direct solver refuses an ordering it does not know: its code, no record.
  EXPECT_EQ(mork_vandrix_analyse_iparam(t.A, "1:97", 0, nullptr, nullptr, &error), nullptr);
  EXPECT_LT(error, 0);
  EXPECT_NE(log().find("VANDRIX error in analysis: "), std::string::npos);
  EXPECT_TRUE(t.index_arrays_as_made());

  // A malformed matrix is refused before the call.
  t.A->ja[1] = n + 3;
  EXPECT_EQ(mork_vandrix_analyse(t.A, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, -1);
  t.A->ja[1] = t.ja0[1];

  direct_factorization* F = mork_vandrix_analyse(t.A, nullptr, nullptr, &error);
  ASSERT_NE(F, nullptr);
  std::vector<double> b = right_hand_sides(t, 1), x(b.size(), 3.0);
  vec xv = view(x, n, false), bv = view(b, n, false);
  EXPECT_EQ(direct_solve(F, &xv, &bv), -1) << "no factorization yet";
  EXPECT_EQ(x, std::vector<double>(b.size(), 3.0));

  // Another pattern than the analysed one is refused.
  TestMatrix other;
  small_indefinite(other, n - 1);
  EXPECT_EQ(mork_vandrix_factorize(F, other.A, nullptr, nullptr), -1);
  EXPECT_TRUE(other.index_arrays_as_made());

  ASSERT_EQ(mork_vandrix_factorize(F, t.A, nullptr, nullptr), 0);
  vec short_x{n - 1, x.data(), 0, 0};
  EXPECT_EQ(direct_solve(F, &short_x, &bv), -1);
  EXPECT_NE(log().find("sol->n == rhs->n"), std::string::npos);
  std::vector<double> cx(2 * b.size());
  vec complex_x{n, cx.data(), 0, 1};
  EXPECT_EQ(direct_solve(F, &complex_x, &bv), -1);
  EXPECT_TRUE(t.index_arrays_as_made());
  ASSERT_EQ(direct_solve(F, &xv, &bv), 0);
  EXPECT_LT(backward_error(t.full, x.data(), b.data()), 1e-12);
  direct_free(F);
}

// A record made without an analysis, with a caller's permutation handed to the direct solver;
// the iterative solve; the statistics line.
TEST_F(DirectSolver, SetUpWithAPermutationThenAnalyseFactorizeSolve) {
  TestMatrix t;
  load(t, "A_spd01.mtx", true);
  const int n = t.n();
  std::vector<std::int32_t> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[i] = n - 1 - i;
  perm p{static_cast<std::uint32_t>(n), order.data()};
  direct_factorization* F = mork_vandrix_setup(t.A, &p);
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->state->iparm[4], 1);
  ASSERT_NE(F->inv_perm, nullptr);
  EXPECT_EQ(F->inv_perm->p[0], n);
  ASSERT_EQ(mork_vandrix_analyse_fct(F, t.A), 1) << take_log();
  ASSERT_EQ(mork_vandrix_factorize(F, t.A, nullptr, nullptr), 0);
  std::vector<double> b = right_hand_sides(t, 1), x(b.size()), y(b.size());
  vec xv = view(x, n, false), bv = view(b, n, false), yv = view(y, n, false);
  ASSERT_EQ(direct_solve(F, &xv, &bv), 0);
  EXPECT_LT(backward_error(t.full, x.data(), b.data()), 1e-12);
  ASSERT_EQ(mork_vandrix_solve_iterative(F, &yv, &bv), 0) << take_log();
  EXPECT_LT(backward_error(t.full, y.data(), b.data()), 1e-12);
  EXPECT_EQ(F->state->iparm[3], 0) << "iparm(4) is reset after the iterative solve";
  EXPECT_TRUE(t.index_arrays_as_made());
  vandrix_print_solv_stats(F->state);
  direct_free(F);

  perm wrong{static_cast<std::uint32_t>(n - 1), order.data()};
  EXPECT_EQ(mork_vandrix_setup(t.A, &wrong), nullptr);
  EXPECT_NE(log().find("A->m == perm->n"), std::string::npos);
}

// The coarse level of a multilevel kind by phase: 11 analyses, 22 factorizes (re-analysing
// a matrix of another pattern), 33 changes nothing.
TEST_F(DirectSolver, CoarseLevelCallsFollowThePhase) {
  precon P{};
  TestMatrix t;
  small_indefinite(t, 12);
  P.phase = 11;
  ASSERT_EQ(direct_analyze_vandrix(&P, t.A, nullptr, nullptr), 0);
  ASSERT_NE(P.direct, nullptr);
  EXPECT_EQ(P.direct_state, P.direct->state);
  EXPECT_EQ(direct_factorize_vandrix(&P, t.A, nullptr, nullptr), 0) << "phase 11 factorizes nothing";
  EXPECT_FALSE(P.direct->factorized);
  P.phase = 22;
  const direct_factorization* analysed = P.direct;
  EXPECT_EQ(direct_analyze_vandrix(&P, t.A, nullptr, nullptr), 0);
  EXPECT_EQ(P.direct, analysed) << "phase 22 keeps the analysis";
  ASSERT_EQ(direct_factorize_vandrix(&P, t.A, nullptr, nullptr), 0);
  EXPECT_TRUE(P.direct->factorized);

  // The coarse matrix changed its size: re-analysed, factorized, solved.
  TestMatrix bigger;
  small_indefinite(bigger, 20);
  ASSERT_EQ(direct_factorize_vandrix(&P, bigger.A, nullptr, nullptr), 0);
  EXPECT_EQ(P.direct->analysed_n, 20u);
  std::vector<double> b = right_hand_sides(bigger, 1), x(b.size());
  vec xv = view(x, 20, false), bv = view(b, 20, false);
  ASSERT_EQ(direct_solve(P.direct, &xv, &bv), 0);
  EXPECT_LT(backward_error(bigger.full, x.data(), b.data()), 1e-12);
  EXPECT_EQ(P.direct->state->mtype, -2);
  EXPECT_EQ(bigger.A->npos, 17);
  EXPECT_EQ(bigger.A->nneg, 3);

  // Phase 13 analyses and factorizes at once.
  P.phase = 13;
  ASSERT_EQ(direct_analyze_vandrix(&P, t.A, nullptr, nullptr), 0);
  ASSERT_EQ(direct_factorize_vandrix(&P, t.A, nullptr, nullptr), 0);
  EXPECT_TRUE(P.direct->factorized);
  P.phase = 33;
  const direct_factorization* kept = P.direct;
  EXPECT_EQ(direct_analyze_vandrix(&P, bigger.A, nullptr, nullptr), 0);
  EXPECT_EQ(direct_factorize_vandrix(&P, bigger.A, nullptr, nullptr), 0);
  EXPECT_EQ(P.direct, kept);
  EXPECT_EQ(P.direct->analysed_n, 12u) << "phase 33 keeps the factorization of the matrix of order 12";

  // Phase 0, a record set up outside the iterative path, analyses and factorizes at once too.
  direct_free(P.direct);
  P = precon{};
  ASSERT_EQ(direct_analyze_vandrix(&P, bigger.A, nullptr, nullptr), 0);
  ASSERT_NE(P.direct, nullptr);
  ASSERT_EQ(direct_factorize_vandrix(&P, bigger.A, nullptr, nullptr), 0);
  EXPECT_TRUE(P.direct->factorized);
  std::fill(x.begin(), x.end(), 0.0);
  ASSERT_EQ(direct_solve(P.direct, &xv, &bv), 0);
  EXPECT_LT(backward_error(bigger.full, x.data(), b.data()), 1e-12);
  direct_free(P.direct);
}

// The client's names stay inside the library: a host that defines the direct solver's entry
// or names of its own like them cannot receive its calls or replace it.
TEST(DirectSolverExports, NamesAreNotExported) {
  void* lib = dlopen(VANDRIX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"vandrix_set_default", "vandrix_set_custom_iparam", "mork_vandrix_analyse",
                           "mork_vandrix_factorize", "mork_vandrix_solve", "mork_vandrix_free", "direct_factorize",
                           "direct_solve", "direct_free", "direct_factorization_new", "vandrix_f_", "vandrixinit_f_"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  EXPECT_NE(dlsym(lib, "vandrix_"), nullptr) << "the exported entry itself is there";
  dlclose(lib);
}

// A refused allocation anywhere in analysis, factorization or solve (the client's own or the
// direct solver's) is a memory failure or a nonzero code, or, where the refused storage has a
// fallback, a success with the right solution; A's index arrays are 0-based afterwards either
// way and the next cycle works.
TEST_F(DirectSolver, RefusedAllocationsFailTheCallAndRestoreTheIndexArrays) {
  TestMatrix t;
  small_indefinite(t, 12);
  std::vector<double> b = right_hand_sides(t, 1), x(b.size());
  vec xv = view(x, t.n(), false), bv = view(b, t.n(), false);
  auto cycle = [&]() {
    int error = 0;
    direct_factorization* F = mork_vandrix_analyse(t.A, nullptr, nullptr, &error);
    if (!F) return error;
    // A refused allocation inside raises the library's failure: the record goes either way.
    const std::unique_ptr<direct_factorization, void (*)(direct_factorization*)> owned(F, direct_free);
    error = mork_vandrix_factorize(F, t.A, nullptr, nullptr);
    if (error == 0) error = direct_solve(F, &xv, &bv);
    return error;
  };
  const std::int64_t total = vdx::test::count_allocations([&] { EXPECT_EQ(cycle(), 0); });
  ASSERT_GT(total, 3);
  const std::int64_t step = std::max<std::int64_t>(1, total / 40);
  int refused = 0, failed = 0;
  for (std::int64_t k = 1; k <= total; k += step) {
    int error = 0;
    bool raised = false;
    std::fill(x.begin(), x.end(), 0.0);
    {
      vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
      try {
        error = cycle();
      } catch (const vdx::mork::Failure& f) {
        raised = true;
        EXPECT_EQ(f.kind(), vdx::mork::FailureKind::memory) << k;
      }
      if (fail.failures() == 0) continue;
    }
    ++refused;
    EXPECT_TRUE(t.index_arrays_as_made()) << k;
    if (raised || error != 0) {
      ++failed;
      continue;
    }
    // The refused storage had a fallback (an optional buffer of the analysis, which one thread
    // may do without): the call succeeded, with the right solution.
    EXPECT_LT(backward_error(t.full, x.data(), b.data()), 1e-12) << "allocation " << k << " of " << total;
  }
  EXPECT_GT(refused, 3) << total << " allocations";
  EXPECT_GT(failed, 3) << refused << " refused allocations";
  std::fill(x.begin(), x.end(), 0.0);
  ASSERT_EQ(cycle(), 0);
  EXPECT_LT(backward_error(t.full, x.data(), b.data()), 1e-12);
}

// The iterative path's defaults (vandrixinit(kind, solver 1), iparm(1) = 1, iparm(32) = 1) as
// the caller's arrays of a coarse level: the direct path runs on them, and they stay as they were.
TEST_F(DirectSolver, IterativePathDefaultsServeAsSettings) {
  for (const int kind : {-2, 6}) {
    TestMatrix t;
    if (kind == -2) small_indefinite(t);
    else load(t, "qc324.mtx", true);
    void* pt[64] = {};
    int iparm[64] = {}, err = 0;
    double dparm[64] = {};
    const int solver = 1;
    vandrixinit(pt, &kind, &solver, iparm, dparm, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(iparm[0], 1);
    solve_with_callers_arrays(t, iparm, dparm, [](const direct_factorization*) {});
  }
}

// A host that defines the public entry's names receives none of the client's calls: they go
// to the direct solver on the library's internal entry.
TEST_F(DirectSolver, AHostsEntryReceivesNoneOfTheClientsCalls) {
  TestMatrix t;
  small_indefinite(t);
  {
    // The stand-ins are in place: a host's own call reaches them.
    void* pt[64] = {};
    int iparm[64] = {}, error = 0, mtype = -2, solver = 0;
    double dparm[64] = {};
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
    const int before = host_entry_calls;
    const int phase = -1, one = 1, zero = 0;
    vandrix_(pt, &one, &one, &mtype, &phase, &zero, nullptr, nullptr, nullptr, nullptr, &one, iparm, &zero, nullptr,
             nullptr, &error, dparm);
    ASSERT_EQ(host_entry_calls, before + 1);
  }
  const int before = host_entry_calls;
  direct_factorization* F = direct_factorize(t.A);
  ASSERT_NE(F, nullptr);
  std::vector<double> b = right_hand_sides(t, 1), x(b.size());
  vec xv = view(x, t.n(), false), bv = view(b, t.n(), false);
  ASSERT_EQ(direct_solve(F, &xv, &bv), 0);
  ASSERT_EQ(direct_solve_multiple_rhs(F, 1, x.data(), b.data()), 0);
  direct_free(F);
  EXPECT_EQ(host_entry_calls, before);
  EXPECT_LT(backward_error(t.full, x.data(), b.data()), 1e-12);
}

}  // namespace
