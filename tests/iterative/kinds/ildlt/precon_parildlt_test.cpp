// The partitioned incomplete LDL^T kind PARILDLT on distributions and permutations from the
// library's partition-information ordering: SQMR and PCG to 1e-8 (the residual rechecked by
// the public interface), the apply against the monolithic 1x1 factorization in the same order,
// the order in which the parts are factored, a separator coupled to one subtree, the
// perturbed pivots, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "iterative/kinds/ildlt/precon_ildlt_sp.h"
#include "iterative/kinds/ildlt/precon_parildlt.h"
#include "iterative/krylov/solver.h"
#include "iterative/krylov_fixture.h"
#include "iterative/records_fixture.h"
#include "iterative/runtime/mork_runtime.h"
#include "nd/nd_partinf.h"
#include "support/alloc_injection.h"
#include "support/generators.h"

namespace {

using vdx::test::Storage;
using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

// A permutation or distribution owned by the test.
struct Perm {
  perm* p;
  explicit Perm(const std::vector<int>& v)
      : p(perm_new_copy_from(static_cast<std::uint32_t>(v.size()), reinterpret_cast<const std::int32_t*>(v.data()))) {}
  ~Perm() { perm_free(p); }
  Perm(const Perm&) = delete;
  Perm& operator=(const Perm&) = delete;
  std::vector<int> values() const { return std::vector<int>(p->p, p->p + p->n); }
};

struct PreconOwner {
  precon* P;
  explicit PreconOwner(precon* q) : P(q) {}
  ~PreconOwner() {
    if (P) precon_free(P, -1);
  }
  PreconOwner(const PreconOwner&) = delete;
  PreconOwner& operator=(const PreconOwner&) = delete;
};

// The ordering and the tree of N parts (N + 1 a power of two) of a system's graph: perm maps
// a row to its position (new = perm[old]), ddist holds the 4 N group entries.
struct Partition {
  std::vector<int> perm, ddist;
};

Partition partition(const System& s, int N) {
  std::vector<std::vector<int>> adj(static_cast<std::size_t>(s.n));
  for (int i = 0; i < s.n; ++i)
    for (int k = s.ia[i]; k < s.ia[i + 1]; ++k) {
      const int j = s.ja[k];
      if (j == i) continue;
      adj[i].push_back(j);
      if (s.sym) adj[j].push_back(i);
    }
  std::vector<int> xadj(1, 0), adjncy;
  for (auto& a : adj) {
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    adjncy.insert(adjncy.end(), a.begin(), a.end());
    xadj.push_back(static_cast<int>(adjncy.size()));
  }
  int levels = 0;
  while ((1 << (levels + 1)) - 1 < N) ++levels;
  Partition p;
  std::vector<int> order(s.n);
  p.perm.assign(s.n, 0);
  p.ddist.assign(4 * N, 0);
  EXPECT_EQ(METIS41VANDRIX_NodeND_partinf2(s.n, xadj.data(), adjncy.data(), 0, nullptr, order.data(), p.perm.data(),
                                           p.ddist.data(), levels),
            0);
  return p;
}

// The 2D Poisson matrix and the shifted indefinite one of side^2 unknowns, and a symmetric
// quasi-definite saddle-point matrix of 2022 rows.
enum class Grid { poisson, shifted, ksip };

void make(System& s, Grid g, int side = 100) {
  if (g == Grid::ksip)
    vdx::test::krylov::from_file_with_diagonal(s, "sqd_ksip_2x2_it0.mtx");
  else if (g == Grid::poisson)
    vdx::test::krylov::from_generated(s, vdx::test::laplacian_2d(side, side, Storage::upper), true);
  else
    vdx::test::krylov::from_generated(s, vdx::test::shifted_indefinite_laplacian_2d(side, side, 0.05, Storage::upper),
                                      true);
}

precon* make_parildlt(Perm& ddist, Perm& perm, int mode, double drop, double fill, int drop_style = 0) {
  return precon_parildlt_create_param(ddist.p, 0, drop_style, mode, 1, 0, drop, 1e-8, 0.1, fill, 1, perm.p);
}

struct KrylovCase {
  const char* name;
  const char* method;
  Grid grid;
  int N;
  int mode;
  int drop_style = 0;
};

class ParildltKrylov : public vdx::test::MorkRecords, public ::testing::WithParamInterface<KrylovCase> {};

// With its default drop and fill, PARILDLT made by parameters preconditions the method on the
// 100 x 100 grid to 1e-8, as the public interface's residual confirms.
TEST_P(ParildltKrylov, ConvergesToTheTolerance) {
  const KrylovCase& c = GetParam();
  System s;
  make(s, c.grid);
  const Partition part = partition(s, c.N);
  Perm ddist(part.ddist), perm(part.perm);
  PreconOwner P(make_parildlt(ddist, perm, c.mode, 1e-3, 10.0, c.drop_style));
  ASSERT_NE(P.P, nullptr);
  ASSERT_EQ(precon_setup(P.P, s.A), 1);
  Vec b(s.n, false), x(s.n, false);
  vdx::test::krylov::fill_rhs(b, 3);
  solver* S = solver_new(c.method);
  solver_set_maxiter(S, 500);
  solver_set_epsilon(S, 1e-8);
  solver_set_precon(S, P.P);
  const int steps = solver_solve(S, s.A, x, b);
  const double rel = s.relative_residual(x, b);
  EXPECT_LT(rel, 1e-8) << c.name << " after " << steps << " steps";
  EXPECT_GT(steps, 0);
  EXPECT_LT(steps, 500);
  solver_free(S);
  EXPECT_EQ(ddist.values(), part.ddist);
  EXPECT_EQ(perm.values(), part.perm);
}

const KrylovCase kKrylov[] = {
    {"sqmr_shifted_N3_mode0", "SQMR", Grid::shifted, 3, 0}, {"sqmr_shifted_N3_mode1", "SQMR", Grid::shifted, 3, 1},
    {"sqmr_shifted_N7_mode0", "SQMR", Grid::shifted, 7, 0}, {"sqmr_shifted_N7_mode1", "SQMR", Grid::shifted, 7, 1},
    {"pcg_poisson_N3_mode0", "PCG", Grid::poisson, 3, 0},   {"pcg_poisson_N3_mode1", "PCG", Grid::poisson, 3, 1},
    {"pcg_poisson_N7_mode0", "PCG", Grid::poisson, 7, 0},   {"pcg_poisson_N7_mode1", "PCG", Grid::poisson, 7, 1},
    {"sqmr_poisson_N7_mode1", "SQMR", Grid::poisson, 7, 1},
    {"sqmr_shifted_N7_inverse_based", "SQMR", Grid::shifted, 7, 1, 1},
    {"sqmr_ksip_N3_mode0", "SQMR", Grid::ksip, 3, 0},
    {"sqmr_ksip_N7_mode1", "SQMR", Grid::ksip, 7, 1},
    {"pcg_poisson_N3_inverse_based", "PCG", Grid::poisson, 3, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(Parildlt, ParildltKrylov, ::testing::ValuesIn(kKrylov),
                         [](const ::testing::TestParamInfo<KrylovCase>& i) { return std::string(i.param.name); });

struct MonolithicCase {
  const char* name;
  Grid grid;
  int side;
  int N;
  int mode;
  double drop;
  double fill;
};

class ParildltMonolithic : public vdx::test::MorkRecords, public ::testing::WithParamInterface<MonolithicCase> {};

// The apply equals that of the monolithic factorization with 1x1 pivots (ILDLT_SP with no 2x2
// trial) in the same order and small-pivot mode: exactly, and with diag-based dropping.
TEST_P(ParildltMonolithic, ApplyEqualsTheMonolithicFactor) {
  const MonolithicCase& c = GetParam();
  System s;
  make(s, c.grid, c.side);
  const Partition part = partition(s, c.N);
  Perm ddist(part.ddist), perm(part.perm), mono_perm(part.perm);
  PreconOwner P(make_parildlt(ddist, perm, c.mode, c.drop, c.fill));
  ASSERT_NE(P.P, nullptr);
  ASSERT_EQ(precon_setup(P.P, s.A), 1);
  PreconOwner M(precon_ildlt_stpiv_create_param(0, c.mode, 1, 1, 0, nullptr, c.drop, 1e-8, 0.0, c.fill, mono_perm.p, 0));
  ASSERT_NE(M.P, nullptr);
  ASSERT_GE(precon_setup(M.P, s.A), 1);
  // The monolithic factor postponed nothing: its order is the one it was given.
  ASSERT_EQ(mono_perm.values(), part.perm);
  EXPECT_EQ(P.P->ipar[7], M.P->ipar[7]) << "entries of L";
  for (unsigned seed : {1u, 2u, 3u}) {
    Vec b(s.n, false), x(s.n, false), y(s.n, false);
    vdx::test::krylov::fill_rhs(b, seed);
    ASSERT_EQ(precon_solve(x, P.P, b), x.v);
    ASSERT_EQ(precon_solve(y, M.P, b), y.v);
    double diff = 0, size = 0;
    for (int i = 0; i < s.n; ++i) {
      diff = std::max(diff, std::fabs(x->v[i] - y->v[i]));
      size = std::max(size, std::fabs(y->v[i]));
    }
    EXPECT_LE(diff, 1e-12 * size) << c.name << ", seed " << seed;
  }
}

const MonolithicCase kMonolithic[] = {
    {"exact_poisson_N3_mode0", Grid::poisson, 40, 3, 0, 0.0, -1.0},
    {"exact_shifted_N7_mode1", Grid::shifted, 40, 7, 1, 0.0, -1.0},
    {"poisson_N3_mode1", Grid::poisson, 100, 3, 1, 1e-3, 10.0},
    {"poisson_N7_mode0", Grid::poisson, 100, 7, 0, 1e-3, 10.0},
    {"shifted_N3_mode0", Grid::shifted, 100, 3, 0, 1e-3, 10.0},
    {"shifted_N7_mode1", Grid::shifted, 100, 7, 1, 1e-3, 10.0},
    {"shifted_N7_fill_limit", Grid::shifted, 100, 7, 1, 1e-4, 1.5},
};
INSTANTIATE_TEST_SUITE_P(Parildlt, ParildltMonolithic, ::testing::ValuesIn(kMonolithic),
                         [](const ::testing::TestParamInfo<MonolithicCase>& i) { return std::string(i.param.name); });

class Parildlt : public vdx::test::MorkRecords {};

// The leaves are factored first, in index order, then the separators level by level, each with
// the list of the parts below it.
TEST_F(Parildlt, FactorsTheLeavesBeforeTheSeparators) {
  struct Case {
    int N;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {3, {"fact part  1 (", "fact part  2 (", "unit prts  1,  2 \n", "fact sepr  0 (", "\n1 2 \n"}},
      {7,
       {"fact part  3 (", "fact part  4 (", "fact part  5 (", "fact part  6 (", "unit prts  3,  4 \n", "fact sepr  1 (",
        "\n3 4 \n", "unit prts  5,  6 \n", "fact sepr  2 (", "\n5 6 \n", "unit prts  1,  2 \n", "fact sepr  0 (",
        "\n1 3 4 2 5 6 \n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.N);
    System s;
    make(s, Grid::poisson, 30);
    const Partition part = partition(s, c.N);
    Perm ddist(part.ddist), perm(part.perm);
    PreconOwner P(make_parildlt(ddist, perm, 1, 1e-3, 10.0));
    testing::internal::CaptureStdout();
    const int ok = precon_setup(P.P, s.A);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1);
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t next = out.find(line, at);
      ASSERT_NE(next, std::string::npos) << "missing or out of order: \"" << line << "\" in\n" << out;
      at = next + line.size();
    }
    // The groups come first; the separators' ranges are theirs.
    char group[64];
    std::snprintf(group, sizeof group, " %5d %5d %5d %5d \n", part.ddist[0], part.ddist[1], part.ddist[2],
                  part.ddist[3]);
    EXPECT_EQ(out.rfind(group, 0), 0u) << out;
    char sepr[64];
    std::snprintf(sepr, sizeof sepr, "fact sepr  0 (%5d - %5d)", part.ddist[2], part.ddist[3]);
    EXPECT_NE(out.find(sepr), std::string::npos) << out;
    const std::string log = take_log();
    EXPECT_NE(log.find("[PARILDLT finished.  nnz(L): " + std::to_string(P.P->ipar[7]) + ","), std::string::npos)
        << log;
  }
}

// Two chains of four rows and a separator coupled to the left one alone: the separator's pivot
// is the one of the left chain and the separator factored by themselves, the right chain
// updates nothing, and with nothing dropped the apply is the exact inverse.
TEST_F(Parildlt, SeparatorTouchingOneSubtreeTakesItsUpdatesOnly) {
  auto chain = [](int n, const std::vector<std::pair<int, int>>& edges, const std::vector<double>& diag, System& s) {
    std::vector<std::complex<double>> rows(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i) rows[static_cast<std::size_t>(i) * n + i] = diag[i];
    for (auto [i, j] : edges) rows[static_cast<std::size_t>(std::min(i, j)) * n + std::max(i, j)] = -1.0;
    vdx::test::krylov::dense_system(s, n, true, rows, false);
  };
  // Rows 0-3 the left chain, 4-7 the right chain, 8 the separator (coupled to row 3).
  System s;
  chain(9, {{0, 1}, {1, 2}, {2, 3}, {3, 8}, {4, 5}, {5, 6}, {6, 7}}, {3, 3, 3, 3, 2.5, 2.5, 2.5, 2.5, 3}, s);
  Perm ddist(std::vector<int>{0, 4, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0});
  std::vector<int> ident(9);
  for (int i = 0; i < 9; ++i) ident[i] = i;
  Perm perm(ident);
  PreconOwner P(make_parildlt(ddist, perm, 0, 0.0, -1.0));
  ASSERT_EQ(precon_setup(P.P, s.A), 1);
  const auto* F = static_cast<const parildlt_info*>(P.P->M);
  ASSERT_EQ(F->N, 3);
  EXPECT_EQ(F->parts[0].first, 8);
  EXPECT_EQ(F->parts[1].end, 4);
  EXPECT_EQ(F->parts[2].first, 4);
  EXPECT_EQ(F->parts[2].nnz_L, 3);  // the right chain's L has no entry in the separator's row
  EXPECT_EQ(F->parts[1].nnz_L, 4);
  // The left chain with the separator alone.
  System sub;
  chain(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, {3, 3, 3, 3, 3}, sub);
  PreconOwner M(precon_ildlt_stpiv_create_param(0, 0, 1, 1, 0, nullptr, 0.0, 1e-8, 0.0, -1.0, nullptr, 0));
  ASSERT_GE(precon_setup(M.P, sub.A), 1);
  const auto* mono = static_cast<const ildlt_info*>(M.P->M);
  EXPECT_NEAR(F->parts[0].F->D->v[8], mono->D->v[4], 1e-14);
  smat* D = precon_parildlt_get_D(F);
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(D->ia[9], 9);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(D->ja[D->ia[k]], k);
  EXPECT_EQ(D->a[8], F->parts[0].F->D->v[8]);
  smat_free(D);
  EXPECT_EQ(precon_parildlt_get_mem(P.P), -1.0);
  // x = A^-1 b, also in place.
  Vec b(9, false), x(9, false);
  vdx::test::krylov::fill_rhs(b, 4);
  ASSERT_EQ(precon_solve(x, P.P, b), x.v);
  EXPECT_LT(s.relative_residual(x, b), 1e-14);
  ASSERT_EQ(precon_parildlt_apply(b, P.P, b), b.v);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(b->v[i], x->v[i], 1e-14);
}

// Small-pivot mode 1 replaces a pivot below t1x1 by -t1x1 (a zero one) or +t1x1, counted in
// its part, and postpones nothing; mode 0 keeps the zero pivot, whose factor is refused.
TEST_F(Parildlt, PerturbsSmallPivotsInModeOne) {
  // Row 1 (the left leaf's second row) has diagonal 1/3 + 1e-10 and becomes 1e-10 after the
  // update of row 0 (3, coupled by -1): below t1x1.
  std::vector<std::complex<double>> rows(25);
  const double d1 = 1.0 / 3.0 + 1e-10;
  const double diag[5] = {3, d1, 3, 3, 3};
  for (int i = 0; i < 5; ++i) rows[i * 5 + i] = diag[i];
  rows[0 * 5 + 1] = -1.0;
  rows[1 * 5 + 4] = -1.0;
  rows[2 * 5 + 3] = -1.0;
  rows[3 * 5 + 4] = -1.0;
  System s;
  vdx::test::krylov::dense_system(s, 5, true, rows, false);
  Perm ddist(std::vector<int>{0, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0}), perm(std::vector<int>{0, 1, 2, 3, 4});
  PreconOwner P(make_parildlt(ddist, perm, 1, 0.0, -1.0));
  ASSERT_EQ(precon_setup(P.P, s.A), 1);
  const auto* F = static_cast<const parildlt_info*>(P.P->M);
  EXPECT_EQ(F->parts[1].perturbed, 1);
  EXPECT_EQ(F->parts[1].first_perturbed, 1);
  EXPECT_EQ(F->parts[2].perturbed, 0);
  EXPECT_EQ(F->parts[1].F->D->v[1], 1e-8);
  const std::string log = take_log();
  std::size_t count = 0;
  for (std::size_t at = log.find("Delayed scalar pivots:"); at != std::string::npos;
       at = log.find("Delayed scalar pivots:", at + 1)) {
    char line[96];
    std::snprintf(line, sizeof line, "Delayed scalar pivots:       %8d    (first: %d)", 0, -1);
    EXPECT_EQ(log.compare(at, std::strlen(line), line), 0) << log.substr(at, 60);
    ++count;
  }
  EXPECT_EQ(count, 3u);
}

struct Refusal {
  const char* name;
  const char* line;  // the error line, or null
};

class ParildltRefusals : public vdx::test::MorkRecords, public ::testing::WithParamInterface<Refusal> {};

// Every refusal is a failed set-up or a null record, with its error line; the caller's
// distribution and permutation stay as they were, and the record can still be set up.
TEST_P(ParildltRefusals, FailTheSetUp) {
  const Refusal& c = GetParam();
  const std::string name = c.name;
  System s;
  make(s, Grid::poisson, 12);
  const Partition part = partition(s, 3);
  std::vector<int> dd = part.ddist, pp = part.perm;
  if (name == "one_part") dd.resize(4);
  if (name == "five_parts") dd.resize(20, 0);
  if (name == "ragged_distribution") dd.resize(13, 0);
  if (name == "group_out_of_order") std::swap(dd[1], dd[2]);
  if (name == "group_not_covering") dd[3] -= 1;
  if (name == "short_permutation") pp.pop_back();
  if (name == "not_a_bijection") pp[1] = pp[0];
  if (name == "separator_not_separating") {
    // The identity order with the grid cut into a top and a bottom half and an empty separator.
    for (int i = 0; i < s.n; ++i) pp[i] = i;
    dd[0] = 0, dd[1] = s.n / 2, dd[2] = s.n, dd[3] = s.n - 1;
  }
  Perm ddist(dd), perm(pp);
  const bool by_name = name == "by_name";
  int mode = 1, style = 0, fill_strat = 1, strategy = 0;
  if (name == "mode_2") mode = 2;
  if (name == "drop_style_2") style = 2;
  if (name == "drop_style_5") style = 5;
  if (name == "fill_strategy_0") fill_strat = 0;
  if (name == "estimate_strategy_6") strategy = 6;
  precon* made = by_name ? precon_parildlt_create()
                         : precon_parildlt_create_param(name == "no_distribution" ? nullptr : ddist.p, 0, style, mode, 1,
                                                        strategy, 1e-3, 1e-8, 0.1, 10.0, fill_strat,
                                                        name == "no_permutation" ? nullptr : perm.p);
  const bool at_create = name == "mode_2" || name == "drop_style_2" || name == "drop_style_5" ||
                         name == "fill_strategy_0" || name == "estimate_strategy_6";
  if (at_create) {
    EXPECT_EQ(made, nullptr);
    // The same values set on a record refuse its set-up.
    made = precon_parildlt_create_param(ddist.p, 0, 0, 1, 1, 0, 1e-3, 1e-8, 0.1, 10.0, 1, perm.p);
    made->ipar[2] = mode;
    made->ipar[0] = style;
    made->ipar[1] = fill_strat;
    made->ipar[4] = strategy;
  }
  PreconOwner P(made);
  ASSERT_NE(P.P, nullptr);
  System other;
  smat* A = s.A;
  if (name == "complex_matrix") {
    vdx::test::krylov::shifted_laplacian(other, 12, 0.1, true, 0.1);
    A = other.A;
  }
  if (name == "missing_diagonal") {
    // Row 0 holds (0, 1) alone.
    other.n = 4;
    other.sym = true;
    other.ia = {0, 1, 2, 3, 4};
    other.ja = {1, 1, 2, 3};
    other.a = {1.0, 2.0, 2.0, 2.0};
    other.finish();
    A = other.A;
  }
  Perm small_dd(std::vector<int>{0, 2, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0}), small_pp(std::vector<int>{0, 1, 2, 3});
  if (name == "missing_diagonal" || name == "zero_pivot_mode_0") {
    parildlt_info* F = static_cast<parildlt_info*>(P.P->M);
    F->ddist = small_dd.p;
    F->perm = small_pp.p;
  }
  if (name == "zero_pivot_mode_0") {
    std::vector<std::complex<double>> rows(16, 0.0);
    rows[0 * 4 + 0] = 0.0;
    rows[0 * 4 + 1] = 1.0;
    rows[1 * 4 + 1] = rows[2 * 4 + 2] = rows[3 * 4 + 3] = 2.0;
    vdx::test::krylov::dense_system(other, 4, true, rows, false);
    A = other.A;
    P.P->ipar[2] = 0;
  }
  const std::vector<int> small_dd_before = small_dd.values(), small_pp_before = small_pp.values();
  testing::internal::CaptureStdout();
  EXPECT_EQ(precon_setup(P.P, A), 0);
  testing::internal::GetCapturedStdout();
  const std::string log = take_log();
  if (c.line) {
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  EXPECT_EQ(ddist.values(), dd);
  EXPECT_EQ(perm.values(), pp);
  EXPECT_EQ(small_dd.values(), small_dd_before);
  EXPECT_EQ(small_pp.values(), small_pp_before);
  const auto* F = static_cast<const parildlt_info*>(P.P->M);
  EXPECT_EQ(F->parts, nullptr);
  EXPECT_EQ(F->inv_perm, nullptr);
  // An apply after the refusal answers null, x untouched.
  Vec b(s.n, false, 1.0), x(s.n, false, 7.0);
  EXPECT_EQ(precon_parildlt_apply(x, P.P, b), nullptr);
  EXPECT_EQ(x->v[0], 7.0);
  EXPECT_EQ(precon_parildlt_get_D(F), nullptr);
}

const Refusal kRefusals[] = {
    {"by_name", "Need a `metis_partinf2' reordering and partitioning!"},
    {"no_distribution", "Need a `metis_partinf2' reordering and partitioning!"},
    {"no_permutation", "Need a `metis_partinf2' reordering and partitioning!"},
    {"mode_2", "cannot be carried across parts"},
    {"drop_style_2", "Dropping style `2' not supported."},
    {"drop_style_5", "Unknown dropping style."},
    {"fill_strategy_0", "fill strategy 0 is not supported"},
    {"estimate_strategy_6", "unknown estimate strategy 6"},
    {"one_part", "is not a complete tree of parts"},
    {"five_parts", "is not a complete tree of parts"},
    {"ragged_distribution", "is not a complete tree of parts"},
    {"group_out_of_order", "does not split columns"},
    {"group_not_covering", "does not split columns"},
    {"short_permutation", "the permutation has 143 entries"},
    {"not_a_bijection", "is not a bijection"},
    {"separator_not_separating", "the distribution separates the coupled rows"},
    {"complex_matrix", "PARILDLT: real matrices only."},
    {"missing_diagonal", nullptr},
    {"zero_pivot_mode_0", "holds a non-finite value"},
};
INSTANTIATE_TEST_SUITE_P(Parildlt, ParildltRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// An apply before any set-up answers null and leaves x alone; a record set up twice keeps one
// factor.
TEST_F(Parildlt, ApplyBeforeSetUpAndRepeatedSetUp) {
  System s;
  make(s, Grid::shifted, 30);
  const Partition part = partition(s, 7);
  Perm ddist(part.ddist), perm(part.perm);
  PreconOwner P(make_parildlt(ddist, perm, 1, 1e-3, 10.0));
  Vec b(s.n, false, 1.0), x(s.n, false, 5.0);
  EXPECT_EQ(precon_parildlt_apply(x, P.P, b), nullptr);
  EXPECT_EQ(x->v[3], 5.0);
  ASSERT_EQ(precon_setup(P.P, s.A), 1);
  Vec y(s.n, false);
  ASSERT_EQ(precon_solve(y, P.P, b), y.v);
  ASSERT_EQ(precon_setup(P.P, s.A), 1);
  ASSERT_EQ(precon_solve(x, P.P, b), x.v);
  for (int i = 0; i < s.n; ++i) EXPECT_EQ(x->v[i], y->v[i]);
  // A vector of the wrong length is refused.
  Vec shorter(s.n - 1, false, 1.0);
  EXPECT_EQ(precon_parildlt_apply(nullptr, P.P, shorter), nullptr);
}

// A refused allocation anywhere in the set-up fails it (0), leaves nothing behind and the
// caller's distribution and permutation as they were; the record then sets up again.
TEST_F(Parildlt, RefusedAllocationsFailTheSetUp) {
  System s;
  make(s, Grid::shifted, 12);
  const Partition part = partition(s, 3);
  Perm ddist(part.ddist), perm(part.perm);
  PreconOwner P(make_parildlt(ddist, perm, 1, 1e-3, 10.0));
  testing::internal::CaptureStdout();
  std::int64_t total = 0;
  {
    vdx::test::InjectedAllocationFailure count;
    ASSERT_EQ(precon_setup(P.P, s.A), 1);
    total = count.allocations();
  }
  ASSERT_GT(total, 0);
  Vec b(s.n, false), want(s.n, false), x(s.n, false);
  vdx::test::krylov::fill_rhs(b, 6);
  ASSERT_EQ(precon_solve(want, P.P, b), want.v);
  const std::int64_t step = total > 80 ? total / 80 : 1;
  int failures = 0;
  for (std::int64_t k = 1; k <= total; k += step) {
    int ok = 0;
    {
      vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
      ok = precon_setup(P.P, s.A);
    }
    EXPECT_EQ(ddist.values(), part.ddist);
    EXPECT_EQ(perm.values(), part.perm);
    if (ok == 0) {
      ++failures;
      EXPECT_EQ(static_cast<const parildlt_info*>(P.P->M)->parts, nullptr) << "allocation " << k;
      continue;
    }
    ASSERT_EQ(precon_solve(x, P.P, b), x.v);
    for (int i = 0; i < s.n; ++i) ASSERT_EQ(x->v[i], want->v[i]) << "allocation " << k;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_GT(failures, 0);
  ASSERT_EQ(precon_setup(P.P, s.A), 1);
}

}  // namespace

namespace {

class ParildltByName : public vdx::test::MorkRecords {};

// The kind table's row "PARILDLT" makes a record without a tree of parts: its set-up is refused
// with its line until the caller has given the distribution and the permutation (and a
// small-pivot mode that delays nothing); then it factors as a record made by parameters does.
// get_L and get_D of the exact factor give back P A P^T = L D L^T, L's rows holding (k, 0) and
// then column k.
TEST_F(ParildltByName, WaitsForItsTreeThenFactorsAndExportsItsFactor) {
  System s;
  make(s, Grid::shifted, 12);
  const Partition part = partition(s, 3);
  Perm ddist(part.ddist), perm(part.perm);
  PreconOwner P(precon_new_by_name("parildlt"));
  ASSERT_NE(P.P, nullptr);
  EXPECT_STREQ(P.P->name, "PARILDLT");
  // The set-up's part lines go to standard output.
  auto setup = [&s](precon* R) {
    testing::internal::CaptureStdout();
    const int r = precon_setup(R, s.A);
    testing::internal::GetCapturedStdout();
    return r;
  };
  EXPECT_EQ(setup(P.P), 0);
  EXPECT_NE(take_log().find("Need a `metis_partinf2' reordering and partitioning!"), std::string::npos);
  auto* F = static_cast<parildlt_info*>(P.P->M);
  EXPECT_EQ(F->parts, nullptr);
  F->ddist = ddist.p;
  F->perm = perm.p;
  EXPECT_EQ(setup(P.P), 0);  // the template's small-pivot mode 2 delays
  EXPECT_NE(take_log().find("cannot be carried across parts"), std::string::npos);
  P.P->ipar[2] = 1;
  P.P->dpar[0] = 0.0;
  P.P->dpar[1] = -1.0;
  ASSERT_EQ(setup(P.P), 1);
  PreconOwner Q(make_parildlt(ddist, perm, 1, 0.0, -1.0));
  ASSERT_EQ(setup(Q.P), 1);
  Vec b(s.n, false), x(s.n, false), y(s.n, false);
  vdx::test::krylov::fill_rhs(b, 2);
  ASSERT_EQ(precon_solve(x, P.P, b), x.v);
  ASSERT_EQ(precon_solve(y, Q.P, b), y.v);
  for (int i = 0; i < s.n; ++i) ASSERT_EQ(x->v[i], y->v[i]) << i;
  EXPECT_LT(s.relative_residual(x, b), 1e-12);

  smat* L = precon_parildlt_get_L(F);
  smat* D = precon_parildlt_get_D(F);
  ASSERT_NE(L, nullptr);
  ASSERT_NE(D, nullptr);
  const int n = s.n;
  EXPECT_EQ(L->m, static_cast<std::uint32_t>(n));
  EXPECT_EQ(L->n, static_cast<std::uint32_t>(n));
  EXPECT_EQ(L->sym, 0);
  EXPECT_EQ(L->ia[n], n + P.P->ipar[7]);
  std::vector<double> Ld(static_cast<std::size_t>(n) * n, 0.0), Dd(static_cast<std::size_t>(n), 0.0);
  for (int k = 0; k < n; ++k) {
    ASSERT_LT(L->ia[k], L->ia[k + 1]);
    EXPECT_EQ(L->ja[L->ia[k]], k);
    EXPECT_EQ(L->a[L->ia[k]], 0.0);
    Ld[static_cast<std::size_t>(k) * n + k] = 1.0;
    for (int t = L->ia[k] + 1; t < L->ia[k + 1]; ++t) {
      ASSERT_GT(L->ja[t], k);
      ASSERT_LT(L->ja[t], n);
      Ld[static_cast<std::size_t>(L->ja[t]) * n + k] = L->a[t];
    }
    Dd[k] = D->a[D->ia[k]];
  }
  // P A P^T against L D L^T, entry by entry.
  std::vector<double> PAPt(static_cast<std::size_t>(n) * n, 0.0);
  double amax = 0;
  for (int i = 0; i < n; ++i)
    for (int t = s.ia[i]; t < s.ia[i + 1]; ++t) {
      const int j = s.ja[t], pi = part.perm[i], pj = part.perm[j];
      PAPt[static_cast<std::size_t>(pi) * n + pj] = PAPt[static_cast<std::size_t>(pj) * n + pi] = s.a[t];
      amax = std::max(amax, std::fabs(s.a[t]));
    }
  double err = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = 0;
      for (int k = 0; k <= j; ++k)
        v += Ld[static_cast<std::size_t>(i) * n + k] * Dd[k] * Ld[static_cast<std::size_t>(j) * n + k];
      err = std::max(err, std::fabs(v - PAPt[static_cast<std::size_t>(i) * n + j]));
    }
  EXPECT_LT(err, 1e-13 * amax);
  smat_free(L);
  smat_free(D);
  // Before a set-up (or after a refused one) there is nothing to export.
  PreconOwner R(precon_new_by_name("PARILDLT"));
  EXPECT_EQ(precon_parildlt_get_L(static_cast<const parildlt_info*>(R.P->M)), nullptr);
}

}  // namespace
