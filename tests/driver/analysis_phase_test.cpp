// Phase 11 end to end through the solver entry: every ordering choice on real and complex
// matrices of every kind, the factor size and operation count it reports, the handle it
// leaves, and the statistics report.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "support/graphs.h"
#include "support/test_support.h"

namespace {

using namespace vdx::driver;

struct Case {
  const char* file;
  int mtype;
};

bool upper_storage(int mtype) { return mtype == 2 || mtype == -2 || mtype == 4 || mtype == -4 || mtype == 6; }

struct Analysis {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1, mnum = 1, mtype, nrhs = 1, msglvl = 0, error = 12345;
  vdx::test::CsrMatrix m;
  std::vector<int> perm;
  std::vector<double> b, x;

  Analysis(const vdx::test::CsrMatrix& matrix, int kind) : mtype(kind), m(matrix) {
    perm.assign(m.n, 0);
    const int width = m.is_complex ? 2 : 1;
    b.assign(static_cast<size_t>(m.n) * width, 1.0);
    x.assign(b.size(), 0.0);
    int solver = 0, err = 0;
    iparm[2] = 0;
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
  }
  Analysis(const Analysis&) = delete;
  ~Analysis() { run(-1); }
  int run(int phase) {
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
            iparm, &msglvl, b.data(), x.data(), &error, dparm);
    return error;
  }
  const AnalysisStore& store() { return *static_cast<AnalysisStore*>(pt[slot_symbolic]); }
};

// Entries of the supernodal storage: every column of a supernode holds all its rows (L), and
// for the LU kinds U holds the off-diagonal rows once more.
std::int64_t supernodal_entries(const vdx::analysis::SymbolicFactor& f, bool with_u) {
  std::int64_t total = 0;
  for (int J = 1; J <= f.nsuper; ++J) {
    const std::int64_t nc = f.xsuper[J] - f.xsuper[J - 1];
    const std::int64_t nr = f.xlindx[J] - f.xlindx[J - 1];
    total += nc * nr + (with_u ? nc * (nr - nc) : 0);
  }
  return total;
}

// Row i of the result is row order(i) of m (1-based order).
vdx::test::CsrMatrix rows_in_order(const vdx::test::CsrMatrix& m, const std::vector<int>& order) {
  vdx::test::CsrMatrix b;
  b.n = m.n;
  b.is_complex = m.is_complex;
  b.ia.push_back(1);
  for (int i = 0; i < m.n; ++i) {
    const int r = order[i] - 1;
    for (int p = m.ia[r] - 1; p < m.ia[r + 1] - 1; ++p) b.ja.push_back(m.ja[p]);
    b.ia.push_back(static_cast<int>(b.ja.size()) + 1);
  }
  return b;
}

TEST(AnalysisPhase, EveryOrderingChoiceOnEveryKind) {
  const Case cases[] = {{"bcsstk01.mtx", 2},      {"nos6.mtx", 2},     {"tumorAntiAngiogenesis_2.mtx", -2},
                        {"sqd_dual1_2x2_it0.mtx", -2}, {"cage5.mtx", 1}, {"pde900.mtx", 1},
                        {"west0479.mtx", 11},    {"arc130.mtx", 11},  {"c30up.mtx", 4},
                        {"c30up.mtx", -4},       {"qc324.mtx", 6},    {"c_west0067.mtx", 13},
                        {"arrowc.mtx", 3}};
  for (const Case& c : cases) {
    const auto matrix = vdx::test::read_matrix_market(vdx::test::matrix_path(c.file), upper_storage(c.mtype));
    const vdx::test::Graph graph = vdx::test::graph_of_matrix(matrix);
    for (int choice : {0, 1, 2, 3, 4}) {
      Analysis a(matrix, c.mtype);
      a.iparm[1] = choice;
      a.iparm[17] = -1;  // report the factor entries
      a.iparm[18] = -1;  // report the operation count
      ASSERT_EQ(a.run(11), 0) << c.file << " kind " << c.mtype << " choice " << choice;
      const AnalysisStore& s = a.store();
      const auto& f = s.symbolic;
      ASSERT_TRUE(vdx::test::is_bijection(f.perm)) << c.file << " choice " << choice;
      // The column counts of the supernodes equal a brute-force elimination on the graph of
      // B + B^T, B the rows of A in the order of the matching.
      const vdx::test::Graph matched =
          s.matching_perm.empty() ? graph : vdx::test::graph_of_matrix(rows_in_order(matrix, s.matching_perm));
      EXPECT_EQ(handle_control_block(a.pt)->l_nonzeros.get(), vdx::test::factor_nonzeros(matched, f.perm))
          << c.file << " choice " << choice;
      // L holds every row of its supernodes; U (LU kinds) the off-diagonal rows once more; the
      // symmetric-storage kinds count one entry of U. iparm(18) reports nnz(L) + nnz(U).
      const control_block& cb = *handle_control_block(a.pt);
      EXPECT_EQ(cb.lnz_length.get(), supernodal_entries(f, false)) << c.file << " choice " << choice;
      const std::int64_t u = upper_storage(c.mtype) ? 1 : supernodal_entries(f, true) - supernodal_entries(f, false);
      EXPECT_EQ(cb.unz_length.get(), u) << c.file << " choice " << choice;
      EXPECT_EQ(a.iparm[17], cb.lnz_length.get() + cb.unz_length.get()) << c.file << " choice " << choice;
      EXPECT_GE(a.iparm[18], 0);
      EXPECT_GT(a.iparm[14], 0);
      EXPECT_GT(a.iparm[15], 0);
      EXPECT_GT(a.iparm[16], 0);
    }
  }
}

TEST(AnalysisPhase, TheCallersPermutationIsUsedAndTheOrderingReturnedOnRequest) {
  const auto matrix = vdx::test::read_matrix_market(vdx::test::matrix_path("bcsstk01.mtx"), true);
  {
    Analysis a(matrix, 2);
    for (int k = 0; k < matrix.n; ++k) a.perm[k] = matrix.n - k;
    a.iparm[4] = 1;
    ASSERT_EQ(a.run(11), 0);
    EXPECT_EQ(a.store().symbolic.perm, a.perm);
  }
  {
    Analysis a(matrix, 2);
    a.iparm[4] = -1;
    ASSERT_EQ(a.run(11), 0);
    EXPECT_EQ(a.perm, a.store().symbolic.perm);
    EXPECT_TRUE(vdx::test::is_bijection(a.perm));
  }
  {
    // A caller's permutation that repeats an index is an input error, not an ordering.
    Analysis a(matrix, 2);
    for (int k = 0; k < matrix.n; ++k) a.perm[k] = k + 1;
    a.perm[3] = 1;
    a.iparm[4] = 1;
    EXPECT_EQ(a.run(11), -1);
  }
}

TEST(AnalysisPhase, ASchurBlockEndsTheOrder) {
  const auto matrix = vdx::test::read_matrix_market(vdx::test::matrix_path("nos6.mtx"), true);
  Analysis a(matrix, 2);
  a.iparm[0] = 1;
  a.iparm[37] = 25;
  ASSERT_EQ(a.run(11), 0);
  const auto& perm = a.store().symbolic.perm;
  for (int k = 0; k < 25; ++k) EXPECT_EQ(perm[matrix.n - 25 + k], matrix.n - 25 + k + 1);
}

TEST(AnalysisPhase, ANewAnalysisReplacesTheOldOneAndReleaseFreesIt) {
  const auto m1 = vdx::test::read_matrix_market(vdx::test::matrix_path("bcsstk01.mtx"), true);
  Analysis a(m1, 2);
  ASSERT_EQ(a.run(11), 0);
  const void* first = a.pt[slot_symbolic];
  ASSERT_EQ(a.run(11), 0);
  EXPECT_NE(a.pt[slot_symbolic], nullptr);
  (void)first;
  EXPECT_EQ(a.run(-1), 0);
  for (void* p : a.pt) EXPECT_EQ(p, nullptr);
}

TEST(AnalysisPhase, TheStatisticsReportFollowsAnAnalysisAtAPositiveMessageLevel) {
  const auto matrix = vdx::test::read_matrix_market(vdx::test::matrix_path("bcsstk01.mtx"), true);
  Analysis a(matrix, 2);
  a.msglvl = 1;
  a.iparm[17] = -1;
  const std::string out = vdx::test::capture_fd(1, [&] { ASSERT_EQ(a.run(11), 0); });
  EXPECT_NE(out.find("#equations:                                     48"), std::string::npos) << out;
  EXPECT_NE(out.find("number of nonzeros in L"), std::string::npos) << out;
  EXPECT_NE(out.find("Summary VANDRIX"), std::string::npos) << out;
  a.msglvl = 0;
  const std::string silent = vdx::test::capture_fd(1, [&] { ASSERT_EQ(a.run(11), 0); });
  EXPECT_EQ(silent, "");
}

}  // namespace

namespace {

// The matching of the unsymmetric kinds: with scaling, the matched entries of Dr·A·Dc become
// 1 in magnitude and no entry exceeds 1.
TEST(MatchingStage, UnsymmetricKindsGetAMaximumProductMatchingAndScaling) {
  for (const char* file : {"west0479.mtx", "impcol_a.mtx", "c_west0067.mtx"}) {
    const auto m = vdx::test::read_matrix_market(vdx::test::matrix_path(file), false);
    const int kind = m.is_complex ? 13 : 11;
    Analysis a(m, kind);  // vandrixinit: iparm(13) = 1, iparm(11) = 1
    ASSERT_EQ(a.run(11), 0) << file;
    const AnalysisStore& s = a.store();
    ASSERT_TRUE(vdx::test::is_bijection(s.matching_perm)) << file;
    const int n = m.n;
    const double* col = s.scaling_factors.data();
    const double* row = s.scaling_factors.data() + n;
    std::vector<int> position(n);  // matched row of A -> row of B
    for (int i = 0; i < n; ++i) position[s.matching_perm[i] - 1] = i;
    std::vector<double> diagonal(n, 0.0);
    double largest = 0.0;
    for (int r = 0; r < n; ++r)
      for (int p = m.ia[r] - 1; p < m.ia[r + 1] - 1; ++p) {
        const int c = m.ja[p] - 1;
        const double mag = m.is_complex ? std::hypot(m.values[2 * p], m.values[2 * p + 1]) : std::abs(m.values[p]);
        const double scaled = mag * row[r] * col[c];
        largest = std::max(largest, scaled);
        if (position[r] == c) diagonal[c] = scaled;
      }
    EXPECT_LE(largest, 1.0 + 1e-12) << file;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(diagonal[i], 1.0, 1e-12) << file << " row " << i;
  }
}

TEST(MatchingStage, ModesWithoutMatchingAndUnknownModes) {
  const auto m = vdx::test::read_matrix_market(vdx::test::matrix_path("arc130.mtx"), false);
  {
    Analysis a(m, 11);
    a.iparm[12] = 0;
    ASSERT_EQ(a.run(11), 0);
    for (int i = 0; i < m.n; ++i) EXPECT_EQ(a.store().matching_perm[i], i + 1);
    for (double f : a.store().scaling_factors) EXPECT_EQ(f, 1.0);
  }
  {
    Analysis a(m, 11);
    a.iparm[12] = 5;
    EXPECT_EQ(a.run(11), -6);
  }
  {
    const auto s = vdx::test::read_matrix_market(vdx::test::matrix_path("tumorAntiAngiogenesis_2.mtx"), true);
    Analysis a(s, -2);
    a.iparm[12] = 1;
    EXPECT_EQ(a.run(11), 0);  // the symmetric 2x2 matching orders the matrix
    EXPECT_EQ(a.store().matching_perm.size(), static_cast<std::size_t>(s.n));
  }
}

}  // namespace

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

TEST(AnalysisPhase, DumpVariablesWriteTheMatrixBeforeTheAnalysis) {
  const auto matrix = vdx::test::read_matrix_market(vdx::test::matrix_path("bcsstk01.mtx"), true);
  char dir_template[] = "/tmp/vandrix-dumps-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  setenv("VANDRIX_WRITE_MAT", "1", 1);
  setenv("VANDRIX_WRITE_PREFIX", "case", 1);
  {
    Analysis a(matrix, 2);
    // A symlink planted at the next name is refused, never followed.
    std::filesystem::create_symlink("/tmp/vandrix-should-not-exist", dir / "case_000-phase-11.iajaa");
    ASSERT_EQ(a.run(11), 0);
    ASSERT_EQ(a.run(11), 0);
  }
  unsetenv("VANDRIX_WRITE_MAT");
  unsetenv("VANDRIX_WRITE_PREFIX");
  std::filesystem::current_path(previous);
  EXPECT_FALSE(std::filesystem::exists("/tmp/vandrix-should-not-exist"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "case_001-phase-11.iajaa"));
  std::filesystem::remove_all(dir);
}

}  // namespace
