// The preconditioner kind table, the dispatch and its aliasing rules, and the DUMMY, DIAG and
// SOR kinds.
#include "iterative/precon/precon.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "iterative/kinds/simple/precon_diag.h"
#include "iterative/kinds/simple/precon_dummy.h"
#include "iterative/kinds/simple/precon_sor.h"
#include "iterative/krylov_fixture.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/records_fixture.h"
#include "support/temp_cwd.h"

namespace {

using vdx::test::krylov::System;
using vdx::test::krylov::Vec;
using cplx = std::complex<double>;

class Precon : public vdx::test::MorkRecords {};

// Names by case-insensitive search; kinds not built, and the kind that has no row, give none.
TEST_F(Precon, KindTableFindsNamesIgnoringCase) {
  struct Case {
    const char* asked;
    const char* record;  // nullptr: no record
  };
  const Case cases[] = {
      {"dummy", "DUMMY"}, {"Diag", "DIAG"},     {"SOR", "SOR"},    {"sOr", "SOR"},      {"ILDLT_PM", nullptr},
      {"ICHOL", "CHOLESKY"}, {"MILDLT", "MILDLT"}, {"iluc", "ILUC"}, {"nonsense", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    precon* P = precon_new_by_name(c.asked);
    if (!c.record) {
      EXPECT_EQ(P, nullptr) << c.asked;
      continue;
    }
    ASSERT_NE(P, nullptr) << c.asked;
    EXPECT_STREQ(P->name, c.record);
    EXPECT_NE(P->create, nullptr);
    precon_free(P, 11);
  }
  EXPECT_EQ(precon_new_by_name(nullptr), nullptr);
  // Every row's constructor makes a record of the row's name (the incomplete Cholesky and LDL^T
  // templates and those of ILDLT_SP, ILDLT_CP and ILDLT_WS carry names of their own).
  for (const precon_kind* row = preconditioners; row->create; ++row) {
    precon* P = row->create();
    ASSERT_NE(P, nullptr);
    const std::string name = row->name;
    EXPECT_STREQ(P->name, name == "ICHOL"      ? "CHOLESKY"
                          : name == "ILDLT"    ? "LDLT"
                          : name == "ILDLT_SP" ? "ILDLT_STPIV"
                          : name == "ILDLT_CP" ? "ILDLT_COLPIV"
                          : name == "ILDLT_WS" ? "ILDLT_WSPIV"
                                               : row->name);
    EXPECT_EQ(P->create, row->create);
    precon_free(P, -1);
  }
  precon_free(nullptr, 11);
}

// The templates' operations and defaults.
TEST_F(Precon, TemplatesCarryTheirOperationsAndDefaults) {
  EXPECT_EQ(dummy_class.setup, nullptr);
  EXPECT_EQ(dummy_class.apply_trans, dummy_class.apply);
  EXPECT_DOUBLE_EQ(dummy_class.dpar[0], 0.001);
  EXPECT_EQ(dummy_class.ipar[0], 20);
  EXPECT_EQ(diag_class.apply_trans, nullptr);
  EXPECT_EQ(sor_class.apply_trans, nullptr);
  precon* sor = precon_sor_create();
  EXPECT_EQ(sor->ipar[0], 2);
  EXPECT_DOUBLE_EQ(sor->dpar[0], 1.0);
  precon_free(sor, 11);
  precon* sor3 = precon_sor_create_param(3, 1.5);
  EXPECT_EQ(sor3->ipar[0], 3);
  EXPECT_DOUBLE_EQ(sor3->dpar[0], 1.5);
  precon_free(sor3, 11);
}

// No preconditioner acts as the identity; a solve into b equals a solve into a separate
// vector, for every kind.
TEST_F(Precon, SolveStandsInForIdentityAndAllowsAliasing) {
  System s;
  vdx::test::krylov::shifted_laplacian(s, 4, 0.5, false);
  Vec b(s.n, false);
  vdx::test::krylov::fill_rhs(b);

  vec* copy = precon_solve(nullptr, nullptr, b);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, b.v);
  EXPECT_EQ(0, std::memcmp(copy->v, b->v, sizeof(double) * s.n));
  vec_release(copy);
  Vec into(s.n, false, 7.0);
  EXPECT_EQ(precon_solve(into, nullptr, b), into.v);
  EXPECT_EQ(0, std::memcmp(into->v, b->v, sizeof(double) * s.n));

  for (const char* name : {"DUMMY", "DIAG", "SOR"}) {
    precon* P = precon_new_by_name(name);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(precon_setup(P, s.A), 1) << name;
    vec* separate = precon_solve(nullptr, P, b);
    ASSERT_NE(separate, nullptr) << name;
    Vec alias(s.n, false);
    vec_copy(alias, b);
    EXPECT_EQ(precon_solve(alias, P, alias), alias.v);
    for (int k = 0; k < s.n; ++k) EXPECT_EQ(alias->v[k], separate->v[k]) << name << " entry " << k;
    vec_release(separate);
    precon_free(P, 11);
  }
  // The set-up of DUMMY changes nothing.
  precon* D = precon_dummy_create();
  precon before = *D;
  EXPECT_EQ(precon_setup(D, s.A), 1);
  EXPECT_EQ(0, std::memcmp(&before, D, sizeof(precon)));
  // DUMMY has a transposed solve: it copies b.
  Vec t(s.n, false);
  EXPECT_EQ(precon_solve_trans(t, D, b), t.v);
  EXPECT_EQ(0, std::memcmp(t->v, b->v, sizeof(double) * s.n));
  precon_free(D, 11);
}

// DIAG inverts the diagonal; a zero or unstored diagonal entry becomes 1.
TEST_F(Precon, DiagInvertsTheDiagonalRealAndComplex) {
  System r;
  // diag(2, 0, -4) with an off-diagonal entry; row 1 stores no diagonal.
  r.n = 3;
  r.sym = true;
  r.ia = {0, 2, 3, 4};
  r.ja = {0, 1, 2, 2};
  r.a = {2.0, 1.0, 5.0, -4.0};
  r.finish();
  precon* P = precon_diag_create();
  ASSERT_EQ(precon_setup(P, r.A), 1);
  const vec* M = static_cast<const vec*>(P->M);
  EXPECT_DOUBLE_EQ(M->v[0], 0.5);
  EXPECT_DOUBLE_EQ(M->v[1], 1.0);
  EXPECT_DOUBLE_EQ(M->v[2], -0.25);
  Vec b(3, false, 1.0), x(3, false);
  precon_solve(x, P, b);
  EXPECT_DOUBLE_EQ(x->v[0], 0.5);
  EXPECT_DOUBLE_EQ(x->v[1], 1.0);
  EXPECT_DOUBLE_EQ(x->v[2], -0.25);
  precon_free(P, 11);

  System c;
  vdx::test::krylov::dense_system(c, 2, true, {cplx(3, 4), cplx(1, 1), 0.0, cplx(0, 0)}, true);
  precon* Q = precon_new_by_name("diag");
  ASSERT_EQ(precon_setup(Q, c.A), 1);
  EXPECT_EQ(Q->is_complex, 1);
  const vec* N = static_cast<const vec*>(Q->M);
  EXPECT_NEAR(N->v[0], 0.12, 1e-15);
  EXPECT_NEAR(N->v[1], -0.16, 1e-15);
  EXPECT_EQ(N->v[2], 1.0);
  EXPECT_EQ(N->v[3], 0.0);
  // x = M b with complex products: (0.12 - 0.16 i)(1 + 2 i) = 0.44 + 0.08 i.
  Vec bc(2, true), xc(2, true);
  bc->v[0] = 1.0, bc->v[1] = 2.0, bc->v[2] = 3.0, bc->v[3] = -1.0;
  precon_solve(xc, Q, bc);
  EXPECT_NEAR(xc->v[0], 0.44, 1e-15);
  EXPECT_NEAR(xc->v[1], 0.08, 1e-15);
  EXPECT_EQ(xc->v[2], 3.0);
  EXPECT_EQ(xc->v[3], -1.0);
  // A real vector for a complex preconditioner is refused, not misread.
  Vec wrong(2, false);
  EXPECT_EQ(precon_solve(nullptr, Q, wrong), nullptr);
  precon_free(Q, 11);
}

// SOR with omega 1 and one sweep on a diagonal matrix gives D^-1 b; no sweep leaves x.
TEST_F(Precon, SorSweepsFromTheCurrentVector) {
  System d;
  vdx::test::krylov::dense_system(d, 3, true, {2.0, 0.0, 0.0, 0.0, 4.0, 0.0, 0.0, 0.0, -8.0}, false);
  Vec b(3, false, 1.0);
  precon* P = precon_sor_create_param(1, 1.0);
  ASSERT_EQ(precon_setup(P, d.A), 1);
  vec* x = precon_solve(nullptr, P, b);
  ASSERT_NE(x, nullptr);
  EXPECT_DOUBLE_EQ(x->v[0], 0.5);
  EXPECT_DOUBLE_EQ(x->v[1], 0.25);
  EXPECT_DOUBLE_EQ(x->v[2], -0.125);
  vec_release(x);
  precon_free(P, 11);

  precon* none = precon_sor_create_param(0, 1.0);
  ASSERT_EQ(precon_setup(none, d.A), 1);
  Vec start(3, false, 9.0);
  EXPECT_EQ(precon_sor(start, none, b), start.v);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(start->v[k], 9.0);
  precon_free(none, 11);

  // Symmetric sweeps on a tridiagonal matrix: a sweep is one forward and one backward
  // Gauss-Seidel pass over the stored rows, checked against the passes written out.
  System t;
  vdx::test::krylov::dense_system(t, 3, false, {4.0, -1.0, 0.0, -1.0, 4.0, -1.0, 0.0, -1.0, 4.0}, false);
  precon* S = precon_sor_create_param(1, 1.0);
  ASSERT_EQ(precon_setup(S, t.A), 1);
  vec* y = precon_solve(nullptr, S, b);
  double r[3] = {0.0, 0.0, 0.0};
  r[0] = (1.0 + r[1]) / 4.0;
  r[1] = (1.0 + r[0] + r[2]) / 4.0;
  r[2] = (1.0 + r[1]) / 4.0;
  r[2] = (1.0 + r[1]) / 4.0;
  r[1] = (1.0 + r[0] + r[2]) / 4.0;
  r[0] = (1.0 + r[1]) / 4.0;
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(y->v[k], r[k]);
  vec_release(y);
  precon_free(S, 11);
}

// The kind table has a row for each of the 30 kinds; a row marked available has its
// constructor, and the exported table holds exactly the available rows, in the same order.
TEST_F(Precon, TheExportedTableHoldsTheAvailableRowsOfTheKindTable) {
  const auto rows = vdx::mork::kind_table();
  EXPECT_EQ(rows.size(), 30u);
  std::size_t k = 0;
  for (const vdx::mork::KindRow& row : rows) {
    EXPECT_EQ(row.available(), row.create != nullptr) << row.name;
    if (!row.available()) continue;
    EXPECT_STREQ(preconditioners[k].name, row.name);
    EXPECT_EQ(preconditioners[k].create, row.create) << row.name;
    ++k;
  }
  EXPECT_EQ(preconditioners[k].name[0], '\0');
  EXPECT_EQ(preconditioners[k].create, nullptr);
}

// A transposed solve on a kind without one is refused: null, x unchanged, the error in the
// log; the process goes on and the record stays usable. Set up or not, for every such kind.
TEST_F(Precon, TransposedSolveOnAKindWithoutOneIsRefused) {
  System s;
  vdx::test::krylov::shifted_laplacian(s, 3, 0.0, false);
  for (const char* name : {"DIAG", "SOR"}) {
    for (const bool set_up : {false, true}) {
      precon* P = precon_new_by_name(name);
      ASSERT_NE(P, nullptr) << name;
      if (set_up) {
        ASSERT_EQ(precon_setup(P, s.A), 1) << name;
      }
      Vec b(s.n, false, 1.0), x(s.n, false, 7.0);
      EXPECT_EQ(precon_solve_trans(x, P, b), nullptr) << name;
      for (int k = 0; k < s.n; ++k) EXPECT_EQ(x->v[k], 7.0) << name;
      EXPECT_EQ(precon_solve_trans(nullptr, P, b), nullptr) << name;
      EXPECT_NE(log().find("Preconditioner doesn't support transposed solution."), std::string::npos);
      if (set_up) {
        EXPECT_NE(precon_solve(x, P, b), nullptr) << name << ": the record stays usable";
      }
      precon_free(P, 11);
    }
  }
}

// The same through the shared library's exported names, as a host calls them.
TEST(PreconExports, TransposedSolveOnAKindWithoutOneAnswersNull) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  void* lib = dlopen(VANDRIX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using ByName = precon* (*)(const char*);
  using SolveTrans = vec* (*)(vec*, precon*, vec*);
  using Free = void (*)(precon*, int);
  auto by_name = reinterpret_cast<ByName>(dlsym(lib, "precon_new_by_name"));
  auto solve_trans = reinterpret_cast<SolveTrans>(dlsym(lib, "precon_solve_trans"));
  auto release = reinterpret_cast<Free>(dlsym(lib, "precon_free"));
  ASSERT_TRUE(by_name && solve_trans && release);
  for (const char* name : {"DIAG", "SOR"}) {
    precon* P = by_name(name);
    ASSERT_NE(P, nullptr) << name;
    std::vector<double> bv(4, 1.0), xv(4, 7.0);
    vec b{4, bv.data(), 0, 0}, x{4, xv.data(), 0, 0};
    EXPECT_EQ(solve_trans(&x, P, &b), nullptr) << name;
    EXPECT_EQ(xv, std::vector<double>(4, 7.0)) << name;
    release(P, -1);
  }
  dlclose(lib);
}

// Violated preconditions of a direct call come back as failures, not crashes.
TEST_F(Precon, MissingArgumentsAreRefused) {
  Vec b(3, false, 1.0);
  EXPECT_EQ(precon_solve(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(precon_setup(nullptr, nullptr), 0);
  precon* P = precon_diag_create();
  EXPECT_EQ(precon_setup(P, nullptr), 0);
  EXPECT_EQ(precon_solve(nullptr, P, b), nullptr);  // not set up
  precon_free(P, 11);
  EXPECT_EQ(precon_dummy(nullptr, nullptr, b), nullptr);
}

}  // namespace
