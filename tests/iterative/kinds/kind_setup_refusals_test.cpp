// Set-ups through the exported kind table as a host calls them (the record's own setup slot and
// precon_setup): every kind refuses a matrix its apply would turn into non-finite values or a
// refusal (a NaN or infinite entry, decreasing row starts, a column index outside the matrix, a
// complex matrix for a real kind, AMG's all-zero matrix) with its error line, leaving the
// caller's arrays, its parameters and an earlier set-up as they were; valid matrices of every
// storage still set up. And the parameters that asked for unbounded work: SOR's sweeps and
// relaxation factor, the pattern power of XFSAI and MFSAI, their pivot threshold.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "iterative/kinds/ildlt/precon_ildltpm.h"
#include "iterative/kinds/ildlt/precon_parildlt.h"
#include "iterative/krylov_fixture.h"
#include "iterative/precon/precon.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/records_fixture.h"

namespace {

using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct PreconFree {
  void operator()(precon* P) const { precon_free(P, -1); }
};
using PreconPtr = std::unique_ptr<precon, PreconFree>;
struct VecFree {
  void operator()(vec* v) const { vec_release(v); }
};
using VecPtr = std::unique_ptr<vec, VecFree>;

// The base matrices: order 9, general storage (convection-diffusion), the upper triangle of a
// symmetric one (Laplacian), and a complex symmetric one in the upper triangle.
enum class Base { general, upper, complex_upper };
const char* base_name(Base b) {
  return b == Base::general ? "general" : b == Base::upper ? "upper" : "complex upper";
}
void make(System& s, Base b) {
  switch (b) {
    case Base::general: vdx::test::krylov::convection_diffusion(s, 3, 1.0); break;
    case Base::upper: vdx::test::krylov::shifted_laplacian(s, 3, 0.0, false); break;
    case Base::complex_upper: vdx::test::krylov::shifted_laplacian(s, 3, 0.0, true, 0.5); break;
  }
}

// What is wrong with the matrix: one entry or one index of row 4 changed.
struct Fault {
  const char* name;
  std::function<void(System&)> apply;
};
std::int32_t position(const System& s, int row, bool diagonal) {
  for (std::int32_t k = s.ia[row]; k < s.ia[row + 1]; ++k)
    if ((s.ja[k] == row) == diagonal) return k;
  return -1;
}
const std::vector<Fault>& faults() {
  static const std::vector<Fault> all = {
      {"NaN diagonal", [](System& s) { s.a[static_cast<std::size_t>(position(s, 4, true)) * s.width()] = kNaN; }},
      {"infinite coupling", [](System& s) { s.a[static_cast<std::size_t>(position(s, 4, false)) * s.width()] = kInf; }},
      {"NaN imaginary part",
       [](System& s) { s.a[static_cast<std::size_t>(position(s, 4, true)) * s.width() + s.width() - 1] = kNaN; }},
      {"decreasing row starts", [](System& s) { std::swap(s.ia[4], s.ia[5]); }},
      {"column index n", [](System& s) { s.ja[static_cast<std::size_t>(s.ia[5] - 1)] = s.n; }},
      {"column index -1", [](System& s) { s.ja[static_cast<std::size_t>(s.ia[5] - 1)] = -1; }},
      {"row starts past the entries", [](System& s) { s.ia[static_cast<std::size_t>(s.n)] += 2; }},
  };
  return all;
}

// The kinds of the exported table that have a set-up (DUMMY has none and never reads A), and
// the two a host makes by their constructors only: ILDLT_PM, which has no row, and PARILDLT
// while its row is missing.
std::vector<precon_kind> kinds_with_setup() {
  std::vector<precon_kind> rows;
  for (const precon_kind* row = preconditioners; row->name[0] != '\0'; ++row) {
    PreconPtr P(row->create());
    if (P && P->setup) rows.push_back(*row);
  }
  for (const precon_kind& extra : {precon_kind{"ILDLT_PM", precon_ildltpm_create},
                                   precon_kind{"PARILDLT", precon_parildlt_create}}) {
    bool listed = false;
    for (const precon_kind& row : rows) listed = listed || std::string(row.name) == extra.name;
    if (!listed) rows.push_back(extra);
  }
  return rows;
}

// The kinds that set up on each valid base matrix by name (the others need more than a matrix:
// block sizes, a saddle-point structure, parts; or are not available).
const std::set<std::string>& sets_up(Base b) {
  static const std::set<std::string> general = {"XFSAI", "MFSAI",  "AUGBLOCK", "CP_DIRECT", "SPAINDIAG", "SPAIONE",
                                                "ILUT",  "ILU0",   "ILUC",     "LU",        "DIAG",      "SOR",
                                                "AML",   "AMG",    "BLOCKGS",  "ICHOL",     "ILDLT_CP",  "ILDLT_SP",
                                                "ILDLT_WS", "ILDLT_BK", "ILDLT", "MPS_DIAG"};
  static const std::set<std::string> upper = {"AUGBLOCK", "CP_DIRECT", "SPAINDIAG", "SPAIONE", "LU",
                                              "DIAG",     "SOR",       "AML",       "AMG",     "BLOCKGS",
                                              "ICHOL",    "ILDLT_CP",  "ILDLT_SP",  "ILDLT_WS", "ILDLT_BK",
                                              "ILDLT",    "MPS_DIAG"};
  static const std::set<std::string> complex_upper = {"DIAG", "ILDLT_SP", "MPS_DIAG"};
  return b == Base::general ? general : b == Base::upper ? upper : complex_upper;
}

// The caller's arrays of a system, to compare bit for bit.
struct Snapshot {
  std::vector<std::int32_t> ia, ja;
  std::vector<double> a;
  explicit Snapshot(const System& s) : ia(s.ia), ja(s.ja), a(s.a) {}
  bool same(const System& s) const {
    return ia == s.ia && ja == s.ja && a.size() == s.a.size() &&
           std::memcmp(a.data(), s.a.data(), sizeof(double) * a.size()) == 0;
  }
};

// M^-1 b for b = 1, through precon_solve into a fresh vector; empty when refused.
std::vector<double> applied(precon* P, int n, bool cpx) {
  Vec b(n, cpx, 1.0);
  VecPtr x(precon_solve(nullptr, P, b));
  if (!x) return {};
  return std::vector<double>(x->v, x->v + static_cast<std::ptrdiff_t>(n) * (cpx ? 2 : 1));
}

bool all_finite(const std::vector<double>& v) {
  for (double t : v)
    if (!std::isfinite(t)) return false;
  return !v.empty();
}

class KindSetupRefusals : public vdx::test::MorkRecords {};

// Every kind × every base × every fault: both routes refuse with the kind's error line; the
// caller's arrays and the record's parameters stay as they were; a kind set up before on the
// valid matrix keeps that set-up and applies it as before.
TEST_F(KindSetupRefusals, EveryKindRefusesAMatrixItCannotServe) {
  for (const precon_kind& kind_row : kinds_with_setup()) {
    const precon_kind* row = &kind_row;
    for (Base base : {Base::general, Base::upper, Base::complex_upper}) {
      const bool cpx = base == Base::complex_upper;
      for (const Fault& fault : faults()) {
        if (!cpx && std::string(fault.name) == "NaN imaginary part") continue;
        SCOPED_TRACE(std::string(row->name) + ", " + base_name(base) + ", " + fault.name);
        System good, bad;
        make(good, base);
        make(bad, base);
        fault.apply(bad);
        const Snapshot before(bad);
        PreconPtr P(row->create());
        ASSERT_NE(P, nullptr);
        // A record set up on the valid matrix first, where the kind can be.
        const bool earlier = sets_up(base).count(row->name) != 0;
        std::vector<double> reference;
        if (earlier) {
          ASSERT_NE(P->setup(P.get(), good.A), 0);
          reference = applied(P.get(), good.n, cpx);
          ASSERT_TRUE(all_finite(reference));
        }
        std::vector<std::int32_t> ipar(P->ipar, P->ipar + kPreconParams);
        std::vector<double> dpar(P->dpar, P->dpar + kPreconParams);
        const smat* kept = P->A;
        take_log();
        EXPECT_EQ(P->setup(P.get(), bad.A), 0);
        EXPECT_EQ(precon_setup(P.get(), bad.A), 0);
        EXPECT_NE(log().find(std::string(P->name) + ": "), std::string::npos) << log();
        EXPECT_TRUE(before.same(bad));
        EXPECT_EQ(std::vector<std::int32_t>(P->ipar, P->ipar + kPreconParams), ipar);
        EXPECT_EQ(0, std::memcmp(dpar.data(), P->dpar, sizeof(double) * kPreconParams));
        EXPECT_EQ(P->A, kept);
        if (earlier) {
          EXPECT_EQ(applied(P.get(), good.n, cpx), reference);
        }
      }
    }
  }
}

// A complex matrix goes only to the kinds that serve complex values: LU, which used to set up
// and then refuse every apply, and every other real kind refuse it; the kinds that serve
// complex values set up and apply finite values. Valid matrices of every storage set up.
TEST_F(KindSetupRefusals, ValidMatricesOfEveryStorageSetUpWhereTheKindServesThem) {
  for (const precon_kind& kind_row : kinds_with_setup()) {
    const precon_kind* row = &kind_row;
    for (Base base : {Base::general, Base::upper, Base::complex_upper}) {
      SCOPED_TRACE(std::string(row->name) + ", " + base_name(base));
      const bool valid = sets_up(base).count(row->name) != 0;
      // A kind without a row (ILDLT_PM) serves real values.
      const vdx::mork::KindRow* kind = vdx::mork::find_kind(row->name);
      const bool refused = base == Base::complex_upper && !(kind && kind->serves(true));
      if (!valid && !refused) continue;
      System s;
      make(s, base);
      PreconPtr P(row->create());
      ASSERT_NE(P, nullptr);
      const int result = P->setup(P.get(), s.A);
      if (valid) {
        EXPECT_NE(result, 0);
        EXPECT_TRUE(all_finite(applied(P.get(), s.n, base == Base::complex_upper)));
      } else {
        EXPECT_EQ(result, 0);
      }
    }
  }
  System s;
  make(s, Base::complex_upper);
  PreconPtr lu(precon_new_by_name("LU"));
  take_log();
  EXPECT_EQ(precon_setup(lu.get(), s.A), 0);
  EXPECT_NE(log().find("LU preconditioner: complex matrices are not served."), std::string::npos) << log();
}

// AMG's cycle cannot smooth on a zero operator: the all-zero matrix is refused at the set-up
// (it used to set up and then refuse every apply), in both storages.
TEST_F(KindSetupRefusals, AmgRefusesTheAllZeroMatrix) {
  for (Base base : {Base::general, Base::upper}) {
    SCOPED_TRACE(base_name(base));
    System s;
    make(s, base);
    for (double& v : s.a) v = 0.0;
    PreconPtr P(precon_new_by_name("AMG"));
    take_log();
    EXPECT_EQ(precon_setup(P.get(), s.A), 0);
    EXPECT_NE(log().find("AMG: the matrix has no nonzero value."), std::string::npos) << log();
  }
}

// tridiag(-1, 4, -1) of order 40 in general storage (the order on which the unbounded
// parameters used to run for minutes).
void tridiagonal(System& s, int n) {
  std::vector<std::complex<double>> rows(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    rows[static_cast<std::size_t>(i) * n + i] = 4.0;
    if (i > 0) rows[static_cast<std::size_t>(i) * n + i - 1] = -1.0;
    if (i + 1 < n) rows[static_cast<std::size_t>(i) * n + i + 1] = -1.0;
  }
  vdx::test::krylov::dense_system(s, n, false, rows, false);
}

// ||b - A y||_inf / ||b||_inf for y = M^-1 b, b = 1.
double relative_residual(const System& s, const std::vector<double>& y) {
  double r = 0.0;
  for (int i = 0; i < s.n; ++i) {
    double ri = 1.0;
    for (std::int32_t k = s.ia[i]; k < s.ia[i + 1]; ++k) ri -= s.a[k] * y[s.ja[k]];
    r = std::max(r, std::fabs(ri));
  }
  return r;
}

// A parameter at its limit: the record's change, whether the set-up takes it, the apply's
// relative residual bound for b = 1 (0: none), and a record whose apply it must equal.
struct Limit {
  const char* name;
  const char* kind;
  std::function<void(precon*)> set;
  bool sets_up;
  double residual = 0.0;
  const char* same_as_kind = nullptr;
  std::function<void(precon*)> same_as = nullptr;
};

TEST_F(KindSetupRefusals, ParametersAtTheirLimitsAreBoundedOrRefused) {
  constexpr int n = 40;
  const double exact = 100 * n * std::numeric_limits<double>::epsilon();
  // The power of the pattern is capped where the pattern of A's graph is complete (n + 1):
  // INT_MAX gives what n + 1 gives, an approximate inverse.
  const auto capped_power = [](precon* P) { P->ipar[2] = n + 1; };
  const std::vector<Limit> limits = {
      {"SOR sweeps INT_MAX", "SOR", [](precon* P) { P->ipar[0] = INT_MAX; }, false},
      {"SOR sweeps 1001", "SOR", [](precon* P) { P->ipar[0] = 1001; }, false},
      {"SOR sweeps 1000", "SOR", [](precon* P) { P->ipar[0] = 1000; }, true, exact},
      {"SOR sweeps INT_MIN", "SOR", [](precon* P) { P->ipar[0] = INT_MIN; }, true},
      {"SOR omega NaN", "SOR", [](precon* P) { P->dpar[0] = kNaN; }, false},
      {"SOR omega Inf", "SOR", [](precon* P) { P->dpar[0] = kInf; }, false},
      {"SOR omega -Inf", "SOR", [](precon* P) { P->dpar[0] = -kInf; }, false},
      {"XFSAI L INT_MAX", "XFSAI", [](precon* P) { P->ipar[2] = INT_MAX; }, true, 0.25, "XFSAI", capped_power},
      {"XFSAI L INT_MAX, QR, no row cap", "XFSAI",
       [](precon* P) {
         P->ipar[2] = INT_MAX;
         P->ipar[3] = 0;
         P->dpar[1] = 1e9;
       },
       true, 0.1, "XFSAI",
       [](precon* P) {
         P->ipar[2] = n + 1;
         P->ipar[3] = 0;
         P->dpar[1] = 1e9;
       }},
      {"MFSAI L INT_MAX", "MFSAI", [](precon* P) { P->ipar[0] = INT_MAX; }, true, 0.25, "XFSAI", capped_power},
      {"XFSAI eps Inf", "XFSAI", [](precon* P) { P->dpar[3] = kInf; }, false},
      {"XFSAI eps NaN", "XFSAI", [](precon* P) { P->dpar[3] = kNaN; }, false},
      {"XFSAI eps -1", "XFSAI", [](precon* P) { P->dpar[3] = -1.0; }, false},
      {"XFSAI eps 0", "XFSAI", [](precon* P) { P->dpar[3] = 0.0; }, true, 0.25},
      {"MFSAI eps Inf", "MFSAI", [](precon* P) { P->dpar[3] = kInf; }, false},
      {"MFSAI eps NaN", "MFSAI", [](precon* P) { P->dpar[3] = kNaN; }, false},
  };
  System s;
  tridiagonal(s, n);
  for (const Limit& c : limits) {
    SCOPED_TRACE(c.name);
    PreconPtr P(precon_new_by_name(c.kind));
    ASSERT_NE(P, nullptr);
    c.set(P.get());
    take_log();
    const int result = precon_setup(P.get(), s.A);
    if (!c.sets_up) {
      EXPECT_EQ(result, 0);
      EXPECT_NE(log().find(std::string(P->name) + ": "), std::string::npos) << log();
      continue;
    }
    ASSERT_NE(result, 0);
    const std::vector<double> y = applied(P.get(), s.n, false);
    ASSERT_TRUE(all_finite(y));
    RecordProperty(c.name, std::to_string(relative_residual(s, y)));
    if (c.residual > 0.0) {
      EXPECT_LE(relative_residual(s, y), c.residual);
    }
    if (c.same_as) {
      PreconPtr Q(precon_new_by_name(c.same_as_kind));
      c.same_as(Q.get());
      ASSERT_NE(precon_setup(Q.get(), s.A), 0);
      EXPECT_EQ(applied(Q.get(), s.n, false), y);
    }
  }
}

// SOR reads its parameters at every apply: raised past the bound after the set-up, the apply
// refuses (null, x unchanged) instead of running unbounded sweeps.
TEST_F(KindSetupRefusals, SorApplyRefusesParametersChangedPastTheBound) {
  System s;
  tridiagonal(s, 40);
  PreconPtr P(precon_new_by_name("SOR"));
  ASSERT_EQ(precon_setup(P.get(), s.A), 1);
  for (const auto& change : std::vector<std::function<void(precon*)>>{
           [](precon* Q) { Q->ipar[0] = INT_MAX; }, [](precon* Q) { Q->dpar[0] = kNaN; }}) {
    P->ipar[0] = 2;
    P->dpar[0] = 1.0;
    change(P.get());
    Vec b(s.n, false, 1.0), x(s.n, false, 3.0);
    EXPECT_EQ(P->apply(x, P.get(), b), nullptr);
    for (int i = 0; i < s.n; ++i) EXPECT_EQ(x->v[i], 3.0) << i;
    EXPECT_EQ(precon_solve(x, P.get(), b), nullptr);
  }
}

}  // namespace
