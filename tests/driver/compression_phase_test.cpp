// Structure compression through the solver entry: a pattern of dense 3 x 3
// blocks (3 degrees of freedom per node) analysed with iparm(53) = 3, and
// trailing dense columns with iparm(54), give the same solution as the scalar
// analysis; the supernodes come in whole blocks; the caller's arrays are never
// changed; a pattern without the declared shape is refused.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "driver/analysis.h"
#include "support/dense_reference.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::Storage;
using vdx::test::Triplet;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kBackwardErrorFactor = 20.0;

// G dof per node of an nx x ny grid (5-point couplings), each coupling a dense
// G x G block; then m dense columns (and rows) coupled to everything.
// Diagonally dominant: SPD for symmetric values, nonsingular otherwise.
CsrMatrix block_matrix(int nx, int ny, int G, int m, bool symmetric_values, Storage storage, unsigned seed) {
  const int nodes = nx * ny, np = nodes * G, n = np + m;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Triplet> t;
  std::vector<double> rowsum(n, 0.0);
  auto add = [&](int i, int j, double v) {  // 0-based
    t.push_back({i + 1, j + 1, v});
    rowsum[i] += std::fabs(v);
  };
  auto node = [&](int x, int y) { return x + nx * y; };
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      const int I = node(x, y);
      std::vector<int> nbrs{I};
      if (x + 1 < nx) nbrs.push_back(node(x + 1, y));
      if (y + 1 < ny) nbrs.push_back(node(x, y + 1));
      for (int J : nbrs)
        for (int a = 0; a < G; ++a)
          for (int b = 0; b < G; ++b) {
            const int i = I * G + a, j = J * G + b;
            if (J == I && b <= a) continue;  // the diagonal block: strictly upper, mirrored
            const double v = u(rng);
            add(i, j, v);
            add(j, i, symmetric_values ? v : u(rng));
          }
    }
  for (int i = 0; i < np; ++i)
    for (int c = 0; c < m; ++c) {
      const double v = 0.5 * u(rng);
      add(i, np + c, v);
      add(np + c, i, symmetric_values ? v : 0.5 * u(rng));
    }
  for (int c = 0; c < m; ++c)
    for (int d = c + 1; d < m; ++d) {
      const double v = u(rng);
      add(np + c, np + d, v);
      add(np + d, np + c, symmetric_values ? v : u(rng));
    }
  for (int i = 0; i < n; ++i) t.push_back({i + 1, i + 1, rowsum[i] + 1.0});
  return vdx::test::csr_from_triplets(n, false, t, storage);
}

struct SolveRun {
  int error = 12345;
  std::vector<double> x;
  double berr = 1.0;
  bool arrays_unchanged = false;
  std::vector<int> xsuper;
  int n_after = 0;
};

SolveRun solve(const CsrMatrix& m, int mtype, int G, int dense, int matching = 0) {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int solver = 0, error = 0;
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  iparm[2] = 2;
  iparm[12] = matching;
  iparm[10] = matching ? 1 : 0;
  iparm[52] = G;
  iparm[53] = dense;
  int maxfct = 1, mnum = 1, phase = 13, msglvl = 0, n = m.n, nrhs = 1;
  std::vector<int> perm(n, 0), ia = m.ia, ja = m.ja;
  std::vector<double> values = m.values;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> b(n), x(n, 0.0);
  for (double& v : b) v = u(rng);
  const std::vector<double> b0 = b;
  SolveRun r;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
          &msglvl, b.data(), x.data(), &r.error, dparm);
  r.arrays_unchanged = ia == m.ia && ja == m.ja && values == m.values;
  if (r.error == 0) {
    r.x = x;
    r.berr = vdx::test::backward_error<double>(m, vdx::test::mirror_of(mtype), std::span<const double>(x),
                                               std::span<const double>(b0));
    const auto* store = static_cast<const vdx::driver::AnalysisStore*>(pt[7]);
    r.xsuper = store->symbolic.xsuper;
    r.n_after = store->symbolic.n;
  }
  phase = -1;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
          &msglvl, b.data(), x.data(), &error, dparm);
  return r;
}

double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0, s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i])), s = std::max(s, std::fabs(a[i]));
  return d / std::max(s, 1.0);
}

TEST(CompressionPhase, BlocksAndDenseColumnsGiveTheScalarSolution) {
  struct Case {
    std::string name;
    int mtype, G, dense;
    bool symmetric_values;
  };
  const std::vector<Case> cases = {
      {"spd blocks", 2, 3, 0, true},           {"spd dense columns", 2, 1, 2, true},
      {"spd blocks and dense", 2, 3, 2, true}, {"indefinite blocks", -2, 3, 0, true},
      {"unsym blocks", 11, 3, 0, false},       {"unsym dense columns", 11, 1, 3, false},
      {"structsym blocks", 1, 3, 0, false},
  };
  for (const Case& c : cases) {
    const bool upper = c.mtype == 2 || c.mtype == -2;
    const CsrMatrix m =
        block_matrix(7, 6, c.G == 1 ? 3 : c.G, c.dense, c.symmetric_values, upper ? Storage::upper : Storage::full, 17);
    const SolveRun scalar = solve(m, c.mtype, 1, 0);
    const SolveRun compressed = solve(m, c.mtype, c.G, c.dense);
    ASSERT_EQ(scalar.error, 0) << c.name;
    ASSERT_EQ(compressed.error, 0) << c.name;
    EXPECT_TRUE(compressed.arrays_unchanged) << c.name;
    EXPECT_EQ(compressed.n_after, m.n) << c.name;
    EXPECT_LT(compressed.berr, kBackwardErrorFactor * m.n * kEps) << c.name;
    EXPECT_LT(max_difference(compressed.x, scalar.x), 1e3 * m.n * kEps) << c.name;
    if (c.G > 1) {
      // Supernodes of the block part start at a block boundary.
      const int np = m.n - c.dense;
      for (int first : compressed.xsuper) {
        if (first <= np) {
          EXPECT_EQ((first - 1) % c.G, 0) << c.name << " first column " << first;
        }
      }
    }
  }
}

// With a matching (the default of kind 11) the compression is declined: same
// solution.
TEST(CompressionPhase, DeclinedWithAMatching) {
  const CsrMatrix m = block_matrix(5, 5, 3, 0, false, Storage::full, 5);
  const SolveRun r = solve(m, 11, 3, 0, 1);
  ASSERT_EQ(r.error, 0);
  EXPECT_LT(r.berr, kBackwardErrorFactor * m.n * kEps);
}

// A pattern without the declared shape is refused with the reordering error;
// the caller's arrays stay as they were.
TEST(CompressionPhase, PatternWithoutTheShapeIsRefused) {
  const CsrMatrix m = vdx::test::laplacian_2d(6, 6, Storage::upper);  // no 3 x 3 blocks
  const SolveRun r = solve(m, 2, 3, 0);
  EXPECT_EQ(r.error, VANDRIX_ERROR_REORDERING);
  EXPECT_TRUE(r.arrays_unchanged);
  const SolveRun d = solve(m, 2, 1, 2);  // the last two columns are not dense
  EXPECT_EQ(d.error, VANDRIX_ERROR_REORDERING);
  EXPECT_TRUE(d.arrays_unchanged);
}

}  // namespace
