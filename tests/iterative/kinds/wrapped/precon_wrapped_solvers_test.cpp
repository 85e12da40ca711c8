// The kinds that wrap another solver (LU, AML, SMAGGR, CP_DIRECT and SCHILDERS), made by name
// or by their exported constructors, preconditioning GMRES through the exported solver
// object with every residual rechecked by the public vandrix_residual; the multilevel kinds'
// start from the content of the result vector; SCHILDERS's apply against a dense solve with
// its explicit constraint matrix; refusals and injected failures as failed set-ups with
// nothing kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/factorization.h"
#include "iterative/kinds/wrapped/precon_aml.h"
#include "iterative/kinds/wrapped/precon_cp_direct.h"
#include "iterative/kinds/wrapped/precon_lu.h"
#include "iterative/kinds/wrapped/precon_schilders.h"
#include "iterative/kinds/wrapped/precon_smaggr.h"
#include "iterative/krylov/solver.h"
#include "iterative/krylov_fixture.h"
#include "iterative/multilevel/solver_smaggr.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"
#include "support/dense_reference.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using vdx::test::Storage;
using vdx::test::Triplet;
using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

class WrappedKinds : public vdx::test::MorkRecords {};

// A preconditioner record released at the end of its scope.
struct Owned {
  precon* P;
  explicit Owned(precon* p) : P(p) {}
  ~Owned() { precon_free(P, -1); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// The 5-point Poisson matrix of a g x g grid in general storage.
void poisson_2d(System& s, int g) { vdx::test::krylov::convection_diffusion(s, g, 0.0); }

// Five unknowns per node of a g x g grid: the 5-point Laplacian on every unknown plus, at each
// node, the coupling of the five unknowns by the tridiagonal (-0.5, 1, -0.5); general storage,
// symmetric positive definite, the five unknowns of node k at 5k .. 5k + 4.
void five_per_node(System& s, int g) {
  s.n = 5 * g * g;
  s.sym = false;
  s.cpx = false;
  s.ia.assign(1, 0);
  auto add = [&](int col, double v) {
    s.ja.push_back(col);
    s.a.push_back(v);
  };
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j)
      for (int c = 0; c < 5; ++c) {
        const int node = i * g + j, r = 5 * node + c;
        if (i > 0) add(r - 5 * g, -1.0);
        if (j > 0) add(r - 5, -1.0);
        if (c > 0) add(r - 1, -0.5);
        add(r, 5.0);
        if (c < 4) add(r + 1, -0.5);
        if (j + 1 < g) add(r + 5, -1.0);
        if (i + 1 < g) add(r + 5 * g, -1.0);
        s.ia.push_back(static_cast<std::int32_t>(s.ja.size()));
      }
  s.finish();
}

struct GmresRun {
  int steps = 0;
  double residual = 0.0;
};

// GMRES (restart 100) through the solver object from zero with P on s to epsilon.
GmresRun gmres(const System& s, precon* P, double epsilon = 1e-10, int maxiter = 200) {
  Vec b(s.n, false), x(s.n, false);
  vdx::test::krylov::fill_rhs(b, 3);
  solver* S = solver_new("GMRES");
  solver_set_maxiter(S, maxiter);
  solver_set_epsilon(S, epsilon);
  solver_set_precon(S, P);
  GmresRun run;
  run.steps = solver_solve(S, s.A, x, b);
  solver_free(S);
  run.residual = s.relative_residual(x, b);
  return run;
}

// The hierarchy of a set-up SMAGGR kind.
const smaggr* hierarchy(const precon* P) { return static_cast<const smaggr*>(P->M); }

// Each kind by name: its template's name, parameters and transposed solve, and a failed
// apply before its set-up (null, the process alive).
TEST_F(WrappedKinds, MadeByName) {
  struct Case {
    const char* name;
    int ipar0;
    bool transposed;
  };
  const Case cases[] = {{"LU", 0, false},       {"AML", 0, false},       {"SMAGGR", 5, true},
                        {"CP_DIRECT", -1, false}, {"SCHILDERS", 0, true}};
  Vec b(10, false, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned k(precon_new_by_name(c.name));
    ASSERT_NE(k.P, nullptr);
    EXPECT_STREQ(k.P->name, c.name);
    EXPECT_EQ(k.P->ipar[0], c.ipar0);
    EXPECT_EQ(k.P->apply_trans != nullptr, c.transposed);
    EXPECT_EQ(precon_solve(nullptr, k.P, b), nullptr);
  }
  bool listed[5] = {};
  for (const precon_kind* row = preconditioners; row->name[0] != '\0'; ++row)
    for (int i = 0; i < 5; ++i) listed[i] = listed[i] || std::strcmp(row->name, cases[i].name) == 0;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(listed[i]) << cases[i].name;
}

// P preconditions GMRES to 1e-8 on the 2D Poisson matrix of a g x g grid (through more
// than one step: P is not exact).
void preconditions_poisson(precon* made, int g) {
  System s;
  poisson_2d(s, g);
  Owned k(made);
  ASSERT_NE(k.P, nullptr);
  ASSERT_EQ(precon_setup(k.P, s.A), 1);
  const GmresRun run = gmres(s, k.P, 1e-10, 400);
  EXPECT_GT(run.steps, 1);
  EXPECT_LT(run.residual, 1e-8) << run.steps << " steps";
  ::testing::Test::RecordProperty("gmres_steps", run.steps);
}

// AML on four levels, the smallest of at least 100 unknowns, with the kind's Galerkin
// projection and no smoothing steps (bench/ runs the 400 x 400 grid).
TEST_F(WrappedKinds, AmlPreconditionsGmresOnPoisson) {
  preconditions_poisson(precon_aml_create_param(4, 100, 1, 1, 0.005), 100);
}

// SMAGGR aggregating single unknowns down to 1,000 unknowns.
TEST_F(WrappedKinds, SmaggrPreconditionsGmresOnPoisson) {
  preconditions_poisson(precon_smaggr_create_param(1, 5, 1000, 2, 2, 0.08, 0.5, 2.0 / 3.0), 200);
}

// SMAGGR by name aggregates 5 x 5 blocks: on five unknowns per node of a 2D grid above its
// minimum size of 10,000 unknowns it builds a hierarchy and preconditions GMRES to 1e-8.
TEST_F(WrappedKinds, SmaggrByNameOnFiveUnknownsPerNode) {
  System s;
  five_per_node(s, 46);
  ASSERT_GT(s.n, 10000);
  Owned k(precon_new_by_name("SMAGGR"));
  ASSERT_EQ(precon_setup(k.P, s.A), 1);
  EXPECT_EQ(hierarchy(k.P)->bs, 5);
  EXPECT_GE(hierarchy(k.P)->nlevels, 2);
  const GmresRun run = gmres(s, k.P);
  EXPECT_LT(run.residual, 1e-8) << run.steps << " steps";
  RecordProperty("gmres_steps", run.steps);
}

// The exact kinds: LU, and AML and SMAGGR made by name on a matrix below their minimum size
// (one level, solved by the direct solver), make GMRES converge in one step; LU also on a
// symmetric indefinite matrix in upper-triangle storage.
TEST_F(WrappedKinds, ExactKindsConvergeInOneStep) {
  System poisson, blocks, kkt;
  poisson_2d(poisson, 30);
  five_per_node(blocks, 12);
  vdx::test::krylov::from_generated(kkt, vdx::test::kkt_saddle_point(120, 40, 7, 0.0, vdx::test::Storage::upper),
                                    true);
  struct Case {
    const char* name;
    precon* P;
    const System* s;
  };
  const Case cases[] = {{"LU on Poisson", precon_new_by_name("LU"), &poisson},
                        {"LU on a saddle point", precon_lu_create(), &kkt},
                        {"AML by name", precon_new_by_name("AML"), &poisson},
                        {"SMAGGR by name", precon_new_by_name("SMAGGR"), &blocks}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned k(c.P);
    ASSERT_NE(k.P, nullptr);
    ASSERT_EQ(precon_setup(k.P, c.s->A), 1);
    const GmresRun run = gmres(*c.s, k.P);
    EXPECT_EQ(run.steps, 1);
    EXPECT_LT(run.residual, 1e-12 * c.s->n);
  }
}

// CP_DIRECT made by name guesses the constraint size of a saddle-point matrix with a zero
// (2,2) block (the same factor as with the size given) and preconditions GMRES to 1e-8; with
// the size given it does so on an interior-point KKT matrix whose (2,2) block is not zero.
TEST_F(WrappedKinds, CpDirectPreconditionsGmresOnSaddlePoints) {
  const int np = 300, nd = 100;
  System kkt, sqd;
  vdx::test::krylov::from_generated(kkt, vdx::test::kkt_saddle_point(np, nd, 11, 0.0, vdx::test::Storage::upper),
                                    true);
  vdx::test::krylov::from_generated(
      sqd, vdx::test::read_matrix_market(vdx::test::matrix_path("sqd_cvxqp1_s_2x2_it0.mtx"), true), true);
  Owned guessed(precon_new_by_name("CP_DIRECT")), given(precon_cp_direct_create_param(nd));
  take_log();
  ASSERT_GT(precon_setup(guessed.P, kkt.A), 0);
  EXPECT_NE(take_log().find("Constraint size:  100"), std::string::npos);
  ASSERT_GT(precon_setup(given.P, kkt.A), 0);
  EXPECT_GT(guessed.P->ipar[7], kkt.n);
  EXPECT_EQ(guessed.P->ipar[7], given.P->ipar[7]);
  EXPECT_EQ(guessed.P->direct, guessed.P->M);
  EXPECT_NE(guessed.P->direct_state, nullptr);
  GmresRun run = gmres(kkt, guessed.P);
  EXPECT_LT(run.residual, 1e-8) << run.steps << " steps";
  RecordProperty("kkt_steps", run.steps);

  Owned constrained(precon_cp_direct_create_param(250));
  ASSERT_GT(precon_setup(constrained.P, sqd.A), 0);
  run = gmres(sqd, constrained.P);
  EXPECT_LT(run.residual, 1e-8) << run.steps << " steps";
  RecordProperty("sqd_steps", run.steps);
}

// precon_cp_direct_create_param(0) keeps no constraint rows: M is the diagonal of A.
TEST_F(WrappedKinds, CpDirectWithoutConstraintsIsTheDiagonal) {
  System kkt;
  vdx::test::krylov::from_generated(kkt, vdx::test::kkt_saddle_point(40, 10, 5, 0.5, vdx::test::Storage::upper),
                                    true);
  Owned k(precon_cp_direct_create_param(0));
  ASSERT_GT(precon_setup(k.P, kkt.A), 0);
  EXPECT_EQ(k.P->ipar[7], kkt.n);
  Vec b(kkt.n, false), x(kkt.n, false);
  vdx::test::krylov::fill_rhs(b, 2);
  ASSERT_EQ(precon_solve(x, k.P, b), x.v);
  for (int i = 0; i < kkt.n; ++i) {
    const double d = kkt.a[static_cast<std::size_t>(kkt.ia[i])];  // upper storage: the diagonal first
    EXPECT_NEAR(x->v[i], b->v[i] / d, 1e-14 * std::abs(b->v[i] / d)) << i;
  }
}

// The multilevel kinds start their cycle from the content of x: the cycle is the affine map
// x0 -> x0 + C (b - A x0) of its zero-start operator C, and precon_solve without x starts it
// from zero.
TEST_F(WrappedKinds, MultilevelKindsStartFromTheGivenVector) {
  System s;
  poisson_2d(s, 24);
  struct Case {
    const char* name;
    precon* P;
  };
  const Case cases[] = {{"AML", precon_aml_create_param(3, 40, 1, 1, 0.005)},
                        {"SMAGGR", precon_smaggr_create_param(1, 3, 40, 1, 1, 0.08, 0.5, 2.0 / 3.0)}};
  const int n = s.n;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned k(c.P);
    ASSERT_EQ(precon_setup(k.P, s.A), 1);
    Vec b(n, false), x0(n, false), ax0(n, false), from_x0(n, false), zero_b(n, false), zero_ax0(n, false);
    vdx::test::krylov::fill_rhs(b, 4);
    vdx::test::krylov::fill_rhs(x0, 9);
    smat_vecmul(ax0, s.A, x0);
    vec_copy(from_x0, x0);
    ASSERT_EQ(k.P->apply(from_x0, k.P, b), from_x0.v);
    ASSERT_EQ(k.P->apply(zero_b, k.P, b), zero_b.v);
    ASSERT_EQ(k.P->apply(zero_ax0, k.P, ax0), zero_ax0.v);
    double diff = 0.0, dev = 0.0, size = 0.0;
    for (int i = 0; i < n; ++i) {
      const double affine = x0->v[i] + zero_b->v[i] - zero_ax0->v[i];
      diff = std::max(diff, std::abs(from_x0->v[i] - affine));
      dev = std::max(dev, std::abs(from_x0->v[i] - zero_b->v[i]));
      size = std::max(size, std::abs(from_x0->v[i]));
    }
    EXPECT_LT(diff, 1e-10 * size);
    EXPECT_GT(dev, 1e-3 * size);  // the start mattered
    vec* fresh = precon_solve(nullptr, k.P, b);
    ASSERT_NE(fresh, nullptr);
    for (int i = 0; i < n; ++i) EXPECT_EQ(fresh->v[i], zero_b->v[i]) << i;
    vec_release(fresh);
  }
}

// A set-up never writes the caller's matrix: the kinds that factor through the direct
// solver's client (LU, AML, AMG and SMAGGR by name; the last three on a matrix whose coarse
// level is the matrix itself) on matrices with zero diagonal entries, among them diagonal ones
// that the client factors with a perturbed zero pivot, leave its row starts, columns and values
// bitwise as they were, in the apply too; the exact ones solve the nonsingular matrices.
TEST_F(WrappedKinds, SetUpsLeaveTheCallersMatrix) {
  struct Matrix {
    const char* name;
    int n;
    std::vector<double> rows;  // dense, row by row (zeros on the diagonal stored)
    bool singular;
  };
  const Matrix matrices[] = {
      {"diagonal_with_zeros", 5, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5}, true},
      {"zero_diagonal_entry", 4, {0, 1, 0, 0, 1, 2, 1, 0, 0, 1, 4, 1, 0, 0, 1, 4}, false},
      {"antidiagonal", 4, {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 0}, false},
  };
  for (const char* kind : {"LU", "AML", "AMG", "SMAGGR"})
    for (const Matrix& m : matrices) {
      SCOPED_TRACE(std::string(kind) + " on " + m.name);
      System s;
      std::vector<std::complex<double>> rows(m.rows.begin(), m.rows.end());
      vdx::test::krylov::dense_system(s, m.n, false, rows, false);
      const std::vector<std::int32_t> ia(s.A->ia, s.A->ia + s.n + 1);
      const std::vector<std::int32_t> ja(s.A->ja, s.A->ja + ia.back());
      const std::vector<double> a(s.A->a, s.A->a + ia.back());
      auto expect_unchanged = [&](const char* when) {
        EXPECT_EQ(std::memcmp(s.A->ia, ia.data(), sizeof(std::int32_t) * ia.size()), 0) << when;
        EXPECT_EQ(std::memcmp(s.A->ja, ja.data(), sizeof(std::int32_t) * ja.size()), 0) << when;
        EXPECT_EQ(std::memcmp(s.A->a, a.data(), sizeof(double) * a.size()), 0) << "the values changed " << when;
      };
      Owned k(precon_new_by_name(kind));
      ASSERT_NE(k.P, nullptr);
      const bool built = precon_setup(k.P, s.A) != 0;
      expect_unchanged("in the set-up");
      // (AMG and SMAGGR refuse the matrices with a stored zero diagonal entry.)
      if (!built) continue;
      Vec b(s.n, false), x(s.n, false);
      vdx::test::krylov::fill_rhs(b, 8);
      ASSERT_NE(precon_solve(x, k.P, b), nullptr);
      expect_unchanged("in the apply");
      if (!m.singular) {
        EXPECT_LT(s.relative_residual(x, b), 1e-13);
      }
    }
}

// Refusals and failures of the direct solver are failed set-ups (0) with their error line; the
// kind then refuses its apply, a later set-up on good input succeeds, and nothing is left
// allocated (the records are freed by their owners).
TEST_F(WrappedKinds, RefusedSetUps) {
  System s, odd;
  poisson_2d(s, 10);
  poisson_2d(odd, 7);  // 49 unknowns: not a multiple of SMAGGR's block size 5
  struct Case {
    const char* name;
    precon* P;
    const System* s;
    bool inject;              // the direct solver's factor allocation fails
    const char* message;      // in the log
    bool then_succeeds;       // a second set-up on s succeeds
  };
  const Case cases[] = {
      {"SCHILDERS by name without constraint rows", precon_new_by_name("SCHILDERS"), &s, false, "out of range",
       false},
      {"SCHILDERS split where B has empty rows", precon_schilders_create_param(50), &s, false,
       "without a matched column", false},
      {"SMAGGR block size 5 of order 49", precon_new_by_name("SMAGGR"), &odd, false, "", false},
      {"CP_DIRECT size above the order", precon_cp_direct_create_param(101), &s, false, "constraint size 101", false},
      {"LU, failed factorization", precon_new_by_name("LU"), &s, true, "", true},
      {"AML, failed factorization", precon_new_by_name("AML"), &s, true, "", true},
      {"AML on levels, failed factorization", precon_aml_create_param(3, 20, 1, 1, 0.005), &s, true, "", true},
      {"SMAGGR, failed factorization", precon_smaggr_create_param(1, 3, 20, 1, 1, 0.08, 0.5, 2.0 / 3.0), &s, true,
       "", true},
      {"CP_DIRECT, failed factorization", precon_cp_direct_create_param(20), &s, true, "", true},
  };
  Vec b(s.n, false, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned k(c.P);
    ASSERT_NE(k.P, nullptr);
    take_log();
    if (c.inject) vdx::driver::testing::fail_next_factor_allocation();
    EXPECT_EQ(precon_setup(k.P, c.s->A), 0);
    const std::string text = take_log();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(precon_solve(nullptr, k.P, b), nullptr);
    if (c.then_succeeds) {
      EXPECT_GT(precon_setup(k.P, s.A), 0);
      Vec x(s.n, false);
      EXPECT_EQ(precon_solve(x, k.P, b), x.v);
    }
  }
}

// A refused allocation anywhere in a kind's creation and set-up leaves a failed creation
// (null) or a failed set-up (0) and nothing allocated once the record is freed (SMAGGR on
// levels, CP_DIRECT with constraint rows).
TEST_F(WrappedKinds, RefusedAllocationsLeaveNothing) {
  System s;
  poisson_2d(s, 4);
  const char* const names[] = {"LU", "AML", "CP_DIRECT", "SCHILDERS", "SMAGGR"};
  auto make = [&](const std::string& name) -> precon* {
    if (name == "SMAGGR") return precon_smaggr_create_param(1, 3, 6, 1, 1, 0.08, 0.5, 2.0 / 3.0);
    if (name == "CP_DIRECT") return precon_cp_direct_create_param(4);
    return precon_new_by_name(name.c_str());
  };
  std::vector<std::string> kinds(std::begin(names), std::end(names));
  for (const std::string& name : kinds) {
    SCOPED_TRACE(name);
    int result = 0;
    const std::int64_t total = vdx::test::count_allocations([&] {
      Owned k(make(name));
      result = precon_setup(k.P, s.A);
    });
    EXPECT_EQ(result > 0, name != "SCHILDERS");
    ASSERT_GT(total, 0);
    int failed = 0;
    for (std::int64_t n = 1; n <= total; ++n) {
      vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, n);
      Owned k(make(name));
      if (!k.P || precon_setup(k.P, s.A) <= 0) ++failed;
    }
    EXPECT_GT(failed, 0);
  }
}

// ---------------------------------------------------------------------------------------
// SCHILDERS on saddle-point matrices [A B^T; B 0]: the apply against a dense solve with the
// explicit constraint matrix M = [D B^T; B 0], D diagonal: 0 on the columns the matching gives
// the constraint rows, A's diagonal (1 for a zero) on the others.

// A saddle-point matrix [A B^T; B 0] of order s + m with a known maximum-product matching:
// A random (symmetric for the upper-triangle storage) with diagonal 3..4 but for zeros on
// `zero_diagonals` of the columns no constraint row is matched to; B of full row rank, row r
// holding one dominant entry (10..11) in column matched[r] and two entries of modulus at
// most 1 elsewhere. Column 0 is never matched and holds no entry of B, so B's leading m x m
// block is singular: B1 needs the matching's column permutation. (With the dominant entries
// at least 10 and the others at most 1, the matching of largest product is the dominant one.)
struct Saddle {
  int s = 0, m = 0;
  std::vector<int> matched;       // the column of row r's dominant entry
  vdx::test::CsrMatrix csr;       // 1-based, the storage asked for
  std::vector<double> d;          // M's leading diagonal
  std::vector<Triplet> b_entries; // B's entries (1-based, rows from 1)
};

Saddle make_saddle(int s, int m, std::uint32_t seed, Storage storage, int zero_diagonals = 1) {
  Saddle k;
  k.s = s;
  k.m = m;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), pos(0.0, 1.0);
  std::vector<Triplet> t;
  std::vector<double> diag(static_cast<std::size_t>(s));
  for (int i = 0; i < s; ++i) diag[static_cast<std::size_t>(i)] = 3.0 + pos(rng);
  for (int i = 0; i < s; ++i) {
    for (int c = 0; c < 2; ++c) {
      const int j = static_cast<int>(rng() % static_cast<std::uint32_t>(s));
      if (j == i) continue;
      const double v = unit(rng);
      t.push_back({i + 1, j + 1, v});
      t.push_back({j + 1, i + 1, storage == Storage::upper ? v : unit(rng)});
    }
  }
  std::vector<int> columns;
  for (int j = 1; j < s; ++j) columns.push_back(j);
  if (m == s) columns.insert(columns.begin(), 0);
  std::shuffle(columns.begin(), columns.end(), rng);
  k.matched.assign(columns.begin(), columns.begin() + m);
  std::vector<char> is_matched(static_cast<std::size_t>(s), 0);
  for (int c : k.matched) is_matched[static_cast<std::size_t>(c)] = 1;
  int zeros = 0;
  for (int j = s - 1; j >= 0 && zeros < zero_diagonals; --j)
    if (!is_matched[static_cast<std::size_t>(j)]) {
      diag[static_cast<std::size_t>(j)] = 0.0;
      ++zeros;
    }
  for (int i = 0; i < s; ++i) t.push_back({i + 1, i + 1, diag[static_cast<std::size_t>(i)]});
  for (int r = 0; r < m; ++r) {
    std::vector<std::pair<int, double>> row = {{k.matched[static_cast<std::size_t>(r)], 10.0 + pos(rng)}};
    for (int c = 0; c < 2; ++c) {
      const int j = 1 + static_cast<int>(rng() % static_cast<std::uint32_t>(s - 1 > 0 ? s - 1 : 1));
      if (j < s && j != k.matched[static_cast<std::size_t>(r)]) row.push_back({j, unit(rng)});
    }
    for (const auto& [j, v] : row) {
      k.b_entries.push_back({r + 1, j + 1, v});
      t.push_back({s + r + 1, j + 1, v});
      t.push_back({j + 1, s + r + 1, v});
    }
    t.push_back({s + r + 1, s + r + 1, 0.0});
  }
  k.csr = vdx::test::csr_from_triplets(s + m, false, t, storage);
  k.d.resize(static_cast<std::size_t>(s));
  for (int j = 0; j < s; ++j) {
    const double a = diag[static_cast<std::size_t>(j)];
    k.d[static_cast<std::size_t>(j)] = is_matched[static_cast<std::size_t>(j)] ? 0.0 : (a == 0.0 ? 1.0 : a);
  }
  return k;
}

// M^-1 r by a dense LU of the explicit M = [D B^T; B 0].
std::vector<double> dense_reference(const Saddle& k, const std::vector<double>& r) {
  const int n = k.s + k.m;
  vdx::test::DenseMatrix<double> M(n, n);
  for (int j = 0; j < k.s; ++j) M(j, j) = k.d[static_cast<std::size_t>(j)];
  for (const Triplet& e : k.b_entries) {
    M(k.s + e.row - 1, e.col - 1) += e.value.real();
    M(e.col - 1, k.s + e.row - 1) += e.value.real();
  }
  const auto f = vdx::test::lu_factor(M);
  EXPECT_EQ(f.info, 0);
  return vdx::test::lu_solve(f, r);
}

double relative_difference(const vec* x, const std::vector<double>& ref) {
  double diff = 0.0, size = 0.0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    diff = std::max(diff, std::abs(x->v[i] - ref[i]));
    size = std::max(size, std::abs(ref[i]));
  }
  return diff / size;
}

// The 2D Stokes problem on the MAC grid of g x g cells: the 5-point Laplacian of each velocity
// component on its interior faces, B the divergence (+-1) of every cell but the last (whose
// row would make B^T 1 = 0), upper-triangle storage with explicit zero pressure diagonals.
vdx::test::CsrMatrix stokes_2d(int g) {
  const int nu = (g - 1) * g, s = 2 * nu;
  auto u = [&](int i, int j) { return (i - 1) * g + j; };       // face x = i (1..g-1), row j
  auto v = [&](int i, int j) { return nu + i * (g - 1) + j - 1; };  // face y = j (1..g-1), column i
  std::vector<Triplet> t;
  auto laplace = [&](int rows, int cols, auto&& index) {  // rows x cols grid of one component
    for (int a = 0; a < rows; ++a)
      for (int c = 0; c < cols; ++c) {
        const int r = index(a, c);
        t.push_back({r + 1, r + 1, 4.0});
        if (a + 1 < rows) t.push_back({r + 1, index(a + 1, c) + 1, -1.0});
        if (c + 1 < cols) t.push_back({r + 1, index(a, c + 1) + 1, -1.0});
      }
  };
  laplace(g - 1, g, [&](int a, int c) { return u(a + 1, c); });
  laplace(g, g - 1, [&](int a, int c) { return v(a, c + 1); });
  int p = s;
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j) {
      if (i == g - 1 && j == g - 1) continue;
      auto couple = [&](int col, double val) { t.push_back({col + 1, p + 1, val}); };
      if (i + 1 < g) couple(u(i + 1, j), 1.0);
      if (i > 0) couple(u(i, j), -1.0);
      if (j + 1 < g) couple(v(i, j + 1), 1.0);
      if (j > 0) couple(v(i, j), -1.0);
      t.push_back({p + 1, p + 1, 0.0});
      ++p;
    }
  return vdx::test::csr_from_triplets(p, false, t, Storage::upper);
}

// The apply equals the dense solve with the explicit M, in both storages, on sizes where B is
// square (no B2), nearly square and much wider than tall; so do the transposed apply and the
// apply in place.
TEST_F(WrappedKinds, SchildersApplyIsTheDenseSolveWithTheConstraintMatrix) {
  struct Case {
    int s, m;
    std::uint32_t seed;
    Storage storage;
  };
  const Case cases[] = {{2, 1, 1, Storage::upper}, {6, 3, 2, Storage::upper},  {10, 4, 3, Storage::full},
                        {12, 12, 4, Storage::upper}, {9, 9, 5, Storage::full}, {20, 7, 6, Storage::full},
                        {40, 13, 7, Storage::upper}, {30, 1, 8, Storage::upper}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "s " << c.s << " m " << c.m << (c.storage == Storage::upper ? " upper" : " full"));
    const Saddle k = make_saddle(c.s, c.m, c.seed, c.storage);
    System sys;
    vdx::test::krylov::from_generated(sys, k.csr, c.storage == Storage::upper);
    const std::vector<double> values_before = sys.a;
    Owned P(precon_schilders_create_param(c.s));
    ASSERT_NE(P.P, nullptr);
    ASSERT_EQ(precon_setup(P.P, sys.A), 1);
    EXPECT_EQ(sys.a, values_before);  // the caller's matrix is not written
    const int n = c.s + c.m;
    for (unsigned seed : {1u, 2u}) {
      Vec r(n, false), x(n, false), xt(n, false), inplace(n, false);
      vdx::test::krylov::fill_rhs(r, seed);
      const std::vector<double> rv(r->v, r->v + n);
      const std::vector<double> ref = dense_reference(k, rv);
      ASSERT_EQ(precon_solve(x, P.P, r), x.v);
      EXPECT_LT(relative_difference(x, ref), 1e-12);
      ASSERT_EQ(precon_solve_trans(xt, P.P, r), xt.v);
      EXPECT_LT(relative_difference(xt, ref), 1e-12);
      std::copy(rv.begin(), rv.end(), inplace->v);
      ASSERT_EQ(P.P->apply(inplace, P.P, inplace), inplace.v);
      EXPECT_LT(relative_difference(inplace, ref), 1e-12);
      vec* fresh = precon_solve(nullptr, P.P, r);
      ASSERT_NE(fresh, nullptr);
      EXPECT_LT(relative_difference(fresh, ref), 1e-12);
      vec_release(fresh);
    }
    // A second set-up on the same record replaces the first.
    ASSERT_EQ(precon_setup(P.P, sys.A), 1);
  }
}

// GMRES preconditioned by SCHILDERS made by name (the split guessed from the zero trailing
// diagonal) converges on a 2D Stokes problem and on a KKT matrix, in both storages.
TEST_F(WrappedKinds, SchildersPreconditionsGmresOnSaddlePoints) {
  struct Case {
    const char* name;
    vdx::test::CsrMatrix csr;
    bool upper;
    int constraints;
  };
  const vdx::test::CsrMatrix stokes = stokes_2d(8);
  const vdx::test::CsrMatrix kkt = vdx::test::kkt_saddle_point(300, 120, 11, 0.0, Storage::upper);
  const Case cases[] = {{"Stokes 8 x 8, upper", stokes, true, 63},
                        {"Stokes 8 x 8, full", vdx::test::expand_upper(stokes, false), false, 63},
                        {"KKT 300 + 120, upper", kkt, true, 120},
                        {"KKT 300 + 120, full", vdx::test::expand_upper(kkt, false), false, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    System sys;
    vdx::test::krylov::from_generated(sys, c.csr, c.upper);
    Owned P(precon_new_by_name("SCHILDERS"));
    ASSERT_NE(P.P, nullptr);
    take_log();
    ASSERT_EQ(precon_setup(P.P, sys.A), 1);
    const std::string text = take_log();
    EXPECT_NE(text.find("Split size:  " + std::to_string(sys.n - c.constraints)), std::string::npos) << text;
    // GMRES stops on its preconditioned residual; the solver object's verdict follows the true
    // one, which on Stokes ends a little above 1e-10 (-100), so the run is judged below by it.
    const GmresRun run = gmres(sys, P.P, 1e-10, 300);
    EXPECT_TRUE(run.steps > 0 || run.steps == -100) << run.steps;
    EXPECT_LT(run.residual, 1e-8) << run.steps << " steps";
    RecordProperty("gmres_steps", run.steps);
  }
}

// What the kind cannot serve is refused at the set-up: 0, the error line, nothing kept (the
// apply refused), and the record set up afterwards on a good matrix.
TEST_F(WrappedKinds, SchildersRefusedSetUps) {
  const Saddle good = make_saddle(8, 4, 21, Storage::upper);
  System ok;
  vdx::test::krylov::from_generated(ok, good.csr, true);

  // B with an empty row (wider than tall, and square), and B with two equal rows (full structure, rank 3 of 4).
  auto with_b = [](const std::vector<std::vector<std::pair<int, double>>>& rows, int s) {
    std::vector<Triplet> t;
    for (int i = 0; i < s; ++i) t.push_back({i + 1, i + 1, 4.0});
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const int row = s + static_cast<int>(r) + 1;
      for (const auto& [j, v] : rows[r]) {
        t.push_back({row, j + 1, v});
        t.push_back({j + 1, row, v});
      }
      t.push_back({row, row, 0.0});
    }
    return vdx::test::csr_from_triplets(s + static_cast<int>(rows.size()), false, t, Storage::upper);
  };
  System empty_row, square_empty_row, equal_rows, nan_value, inf_value, bad_column, bad_starts, complex, poisson;
  vdx::test::krylov::from_generated(empty_row, with_b({{{0, 1.0}}, {}, {{2, 1.0}, {3, 1.0}}}, 6), true);
  vdx::test::krylov::from_generated(square_empty_row, with_b({{{0, 1.0}}, {}, {{1, 1.0}, {2, 1.0}}}, 3), true);
  vdx::test::krylov::from_generated(
      equal_rows, with_b({{{0, 2.0}, {1, 1.0}}, {{0, 2.0}, {1, 1.0}}, {{2, 1.0}}, {{4, 1.0}, {5, 1.0}}}, 6), true);
  vdx::test::krylov::from_generated(nan_value, good.csr, true);
  nan_value.A->a[3] = std::nan("");
  vdx::test::krylov::from_generated(inf_value, good.csr, true);
  inf_value.A->a[nan_value.n] = INFINITY;
  vdx::test::krylov::from_generated(bad_column, good.csr, true);
  for (int i = 0; i < bad_column.n; ++i)
    if (bad_column.A->ia[i + 1] - bad_column.A->ia[i] >= 2) {
      bad_column.A->ja[bad_column.A->ia[i + 1] - 1] = bad_column.n;  // the last entry of the row
      break;
    }
  vdx::test::krylov::from_generated(bad_starts, good.csr, true);
  bad_starts.A->ia[3] = bad_starts.A->ia[1];
  vdx::test::krylov::from_generated(
      complex, vdx::test::complex_shifted_laplacian_2d(4, 4, {0.5, 0.1}, Storage::upper), true);
  vdx::test::krylov::from_generated(poisson, vdx::test::laplacian_2d(5, 5, Storage::upper), true);

  struct Case {
    const char* name;
    precon* P;
    const System* s;
    const char* message;
  };
  const Case cases[] = {
      {"B with an empty row", precon_schilders_create_param(6), &empty_row, "without a matched column"},
      {"a square B with an empty row", precon_schilders_create_param(3), &square_empty_row,
       "without a matched column"},
      {"B with two equal rows", precon_schilders_create_param(6), &equal_rows, "perturbed pivots"},
      {"a NaN value", precon_schilders_create_param(8), &nan_value, "not finite"},
      {"an infinite value", precon_schilders_create_param(8), &inf_value, "not finite"},
      {"a column index at the order", precon_schilders_create_param(8), &bad_column, "column index"},
      {"decreasing row starts", precon_schilders_create_param(8), &bad_starts, "row starts"},
      {"a complex matrix", precon_new_by_name("SCHILDERS"), &complex, "complex"},
      {"split at the order", precon_schilders_create_param(12), &ok, "out of range"},
      {"split above the order", precon_schilders_create_param(13), &ok, "out of range"},
      {"split below half the order", precon_schilders_create_param(5), &ok, "out of range"},
      {"a negative split", precon_schilders_create_param(-3), &ok, "out of range"},
      {"by name without constraint rows", precon_new_by_name("SCHILDERS"), &poisson, "out of range"},
  };
  Vec b(ok.n, false, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned k(c.P);
    ASSERT_NE(k.P, nullptr);
    take_log();
    EXPECT_EQ(precon_setup(k.P, c.s->A), 0);
    const std::string text = take_log();
    EXPECT_NE(text.find("SCHILDERS"), std::string::npos) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    const auto* d = static_cast<const schilders_data*>(k.P->M);
    EXPECT_EQ(d->B1, nullptr);
    EXPECT_EQ(d->direct, nullptr);
    EXPECT_EQ(d->B2, nullptr);
    EXPECT_EQ(precon_solve(nullptr, k.P, b), nullptr);
  }
  // A refused set-up leaves a record that sets up on a good matrix.
  Owned later(precon_schilders_create_param(8));
  EXPECT_EQ(precon_setup(later.P, nan_value.A), 0);
  ASSERT_EQ(precon_setup(later.P, ok.A), 1);
  Vec x(ok.n, false);
  ASSERT_EQ(precon_solve(x, later.P, b), x.v);
  const std::vector<double> ref = dense_reference(good, std::vector<double>(static_cast<std::size_t>(ok.n), 1.0));
  EXPECT_LT(relative_difference(x, ref), 1e-12);
}

// A refused allocation anywhere in the creation and the set-up gives a failed creation (null)
// or a failed set-up (0) and nothing left allocated once the record is freed; a set-up that
// still succeeds (an allocation with a fallback) applies the same preconditioner.
TEST_F(WrappedKinds, SchildersRefusedAllocationsLeaveNothing) {
  const Saddle k = make_saddle(10, 4, 31, Storage::upper);
  System sys;
  vdx::test::krylov::from_generated(sys, k.csr, true);
  Vec r(sys.n, false);
  vdx::test::krylov::fill_rhs(r, 5);
  const std::vector<double> ref = dense_reference(k, std::vector<double>(r->v, r->v + sys.n));
  int result = 0;
  const std::int64_t total = vdx::test::count_allocations([&] {
    Owned P(precon_schilders_create_param(10));
    result = precon_setup(P.P, sys.A);
  });
  ASSERT_EQ(result, 1);
  ASSERT_GT(total, 0);
  int failed = 0;
  for (std::int64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    precon* made = nullptr;
    int setup = 0;
    {
      vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, n);
      made = precon_schilders_create_param(10);
      if (made) setup = precon_setup(made, sys.A);
    }
    Owned P(made);
    if (!made || setup == 0) {
      ++failed;
      continue;
    }
    EXPECT_EQ(setup, 1);
    Vec x(sys.n, false);
    ASSERT_EQ(precon_solve(x, P.P, r), x.v);
    EXPECT_LT(relative_difference(x, ref), 1e-12);
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
