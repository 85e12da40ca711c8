// Phase 11 end to end through the solver entry: every ordering choice on real and complex
// matrices of every kind, the factor size and operation count it reports, the handle it
// leaves, and the statistics report.
#include <gtest/gtest.h>
#include <vandrix.h>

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
      // The column counts of the supernodes equal a brute-force elimination.
      EXPECT_EQ(handle_control_block(a.pt)->l_nonzeros.get(), vdx::test::factor_nonzeros(graph, f.perm))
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
