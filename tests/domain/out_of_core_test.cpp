// The out-of-core LDL^T factorization and solve (iparm(50) >= 1) through the solver entry, as a
// host calls it: agreement with a separate in-core analysis and factorization of the same
// matrix, the files it writes and their checks, the memory it holds, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vandrix.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "analysis/analysis_store.h"
#include "domain/out_of_core_blocks.h"
#include "domain/out_of_core_files.h"
#include "factor/numeric_factor.h"
#include "driver/control_block.h"
#include "selinv/schur.h"
#include "support/dense_reference.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::Storage;
namespace fs = std::filesystem;

// A 7-point Laplacian minus sigma on its diagonal (upper storage): indefinite for sigma in (0, 12).
CsrMatrix shifted_laplacian_3d(int nx, int ny, int nz, double sigma) {
  // In upper storage each row starts with its diagonal entry, and ia is 1-based, so ia[i] - 1 is
  // the position of that diagonal in values.
  CsrMatrix m = vdx::test::laplacian_3d(nx, ny, nz, Storage::upper);
  for (int i = 0; i < m.n; ++i) m.values[static_cast<std::size_t>(m.ia[i] - 1)] -= sigma;
  return m;
}

// One handle of the solver over a matrix, released at the end.
struct Handle {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int mtype;
  int maxfct = 1;
  CsrMatrix m;
  std::vector<int> perm;

  Handle(const CsrMatrix& matrix, int type, int ooc, int pivoting, int max_factors = 1)
      : mtype(type), maxfct(max_factors), m(matrix), perm(static_cast<std::size_t>(matrix.n), 0) {
    // The entries are set after vandrixinit, which receives the same iparm array. Refinement is
    // off so that a solution shows the accuracy of the factor itself; tests that want refinement
    // raise it before their solve.
    int solver = 0, err = 0;
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
    iparm[VANDRIX_IPARM_USER_VALUES - 1] = 1;
    iparm[VANDRIX_IPARM_THREADS - 1] = 1;
    iparm[VANDRIX_IPARM_PIVOTING - 1] = pivoting;
    iparm[VANDRIX_IPARM_OOC_LEVEL - 1] = ooc;
    iparm[VANDRIX_IPARM_LOGDET - 1] = 1;
    iparm[VANDRIX_IPARM_MAX_REFINE - 1] = 0;
  }
  // Some tests release with phase -1 themselves to look at the directory afterwards, so this call
  // can come second on the same handle.
  ~Handle() { release(-1); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // A complex entry takes two consecutive doubles in values, b and x.
  std::size_t values_per_entry() const { return m.is_complex ? 2 : 1; }
  int call(int phase, std::vector<double>& b, std::vector<double>& x, int nrhs = 1, int mnum = 1, int msglvl = 0) {
    // A start value that is no success: a call that never sets the error cannot pass for one
    // returning 0.
    int error = 12345;
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
            iparm, &msglvl, b.data(), x.data(), &error, dparm);
    return error;
  }
  // For phases whose solution the test does not look at: b is all ones, x is dropped, and both
  // have full length because phases such as 13 and 23 also solve.
  int call(int phase, int mnum = 1) {
    std::vector<double> b(static_cast<std::size_t>(m.n) * values_per_entry(), 1.0), x(b.size(), 0.0);
    return call(phase, b, x, 1, mnum);
  }
  // A release needs no right-hand side, so two doubles, room for one complex value, stand for b
  // and x. The error is dropped because the destructor comes through here too.
  void release(int phase, int mnum = 1) {
    std::vector<double> b(2, 0.0), x(2, 0.0);
    int error = 0, nrhs = 1, msglvl = 0;
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
            iparm, &msglvl, b.data(), x.data(), &error, dparm);
  }
  // These read what the last call left in iparm and dparm, so a test must look before it makes
  // another call on the handle.
  int positive() const { return iparm[VANDRIX_IPARM_POSITIVE - 1]; }
  int negative() const { return iparm[VANDRIX_IPARM_NEGATIVE - 1]; }
  int perturbed() const { return iparm[VANDRIX_IPARM_PERTURBED - 1]; }
  double logdet() const { return dparm[VANDRIX_DPARM_LOGDET - 1]; }
};

// Right-hand sides: nrhs columns of distinct values.
std::vector<double> right_hand_sides(const CsrMatrix& m, int nrhs) {
  const std::size_t vpe = m.is_complex ? 2 : 1;
  std::vector<double> b(static_cast<std::size_t>(m.n) * vpe * nrhs);
  // The index runs on through all columns, so no column repeats another; a solve that handled only
  // the first column, or mixed them up, would show.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::sin(0.37 * static_cast<double>(i) + 0.1) + 0.05;
  return b;
}

// Largest difference over all columns, relative to the largest entry of the reference y: x = {1,
// 2.002} against y = {1, 2} gives 0.002 / 2 = 0.001. The floor of 1e-300 avoids a division by zero
// when y is all zero. y must be at least as long as x.
double relative_difference(const std::vector<double>& x, const std::vector<double>& y) {
  double d = 0.0, s = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    d = std::max(d, std::fabs(x[i] - y[i]));
    s = std::max(s, std::fabs(y[i]));
  }
  return d / std::max(s, 1e-300);
}

// Residual check that needs no second solve. mtype decides how the stored triangle is mirrored.
// For complex matrices the doubles are viewed in pairs, which the layout of std::complex<double>
// allows, so each span has half as many elements.
double backward_error_of(const CsrMatrix& m, int mtype, const std::vector<double>& x, const std::vector<double>& b,
                         int nrhs) {
  const auto mirror = vdx::test::mirror_of(mtype);
  if (m.is_complex) {
    using C = std::complex<double>;
    const std::span<const C> xs(reinterpret_cast<const C*>(x.data()), x.size() / 2);
    const std::span<const C> bs(reinterpret_cast<const C*>(b.data()), b.size() / 2);
    return vdx::test::backward_error<C>(m, mirror, xs, bs, nrhs);
  }
  return vdx::test::backward_error<double>(m, mirror, std::span<const double>(x), std::span<const double>(b), nrhs);
}

// Sorted, because a directory iterator gives no fixed order and the tests compare whole lists of
// names.
std::vector<std::string> files_here() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::current_path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A factor file has one line per value, also for complex values, so this is its number of values.
// A file that cannot be opened counts 0.
std::int64_t line_count(const std::string& name) {
  std::ifstream in(name);
  std::int64_t lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  return lines;
}

// The directory belongs to the fixture while handles are locals of the test body, so every handle
// is released, and its files removed, before the directory goes.
class OutOfCore : public ::testing::Test {
 protected:
  vdx::test::TemporaryWorkingDirectory dir;
};

// `ooc` goes to iparm(50) and `pivoting` to iparm(21); the in-core handle of a case shares
// everything but the level.
struct AgreementCase {
  std::string name;
  CsrMatrix m;
  int mtype;
  int ooc;
  int pivoting;
  bool matching = false;  // iparm(11) = 1 and iparm(13) = 1
};

// For each case an in-core handle gives the reference solution, inertia and log determinant, and a
// second handle that shares nothing with it repeats the work through files.
TEST_F(OutOfCore, Phase13AgreesWithTheInCoreFactorAndSolve) {
  const std::vector<AgreementCase> cases = {
      {"laplace3d_L1_bk", shifted_laplacian_3d(8, 8, 7, 1.3), -2, 1, 1},
      {"laplace3d_L2_bk", shifted_laplacian_3d(8, 8, 7, 1.3), -2, 2, 1},
      {"laplace3d_L1_diag", shifted_laplacian_3d(8, 8, 7, 1.3), -2, 1, 0},
      {"laplace3d_L2_diag", shifted_laplacian_3d(8, 8, 7, 1.3), -2, 2, 0},
      {"kkt_L1_bk", vdx::test::kkt_saddle_point(160, 60, 7, 0.0, Storage::upper), -2, 1, 1, true},
      {"kkt_L2_bk", vdx::test::kkt_saddle_point(160, 60, 7, 0.0, Storage::upper), -2, 2, 1, true},
      {"helmholtz_L1_bk", vdx::test::helmholtz_2d(18, 17, 6.0, 0.05, Storage::upper), 6, 1, 1},
      {"helmholtz_L2_diag", vdx::test::helmholtz_2d(18, 17, 6.0, 0.05, Storage::upper), 6, 2, 0},
  };
  const int nrhs = 4;
  for (const AgreementCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<double> b = right_hand_sides(k.m, nrhs);
    std::vector<double> x_in(b.size(), 0.0), x_out(b.size(), 0.0);
    Handle in(k.m, k.mtype, 0, k.pivoting);
    auto configure = [&](Handle& h) {
      if (!k.matching) return;
      h.iparm[VANDRIX_IPARM_SCALING - 1] = 1;
      h.iparm[VANDRIX_IPARM_MATCHING - 1] = 1;
    };
    configure(in);
    // Each call gets its own copy, so `b` stays the reference for the later comparisons and
    // residuals.
    std::vector<double> bi = b;
    ASSERT_EQ(0, in.call(13, bi, x_in, nrhs));
    // A perturbed pivot means that a changed matrix was factored, and then the close agreement
    // asked for below could not be expected.
    ASSERT_EQ(0, in.perturbed()) << "a fixture without perturbed pivots";
    {
      // The inner scope ends the handle before the last check of the case, so that check sees the
      // directory after phase -1. The in-core handle is still alive there, which shows that it
      // wrote no file either.
      Handle out(k.m, k.mtype, k.ooc, k.pivoting);
      configure(out);
      std::vector<double> bo = b;
      ASSERT_EQ(0, out.call(13, bo, x_out, nrhs));
      EXPECT_EQ(bo, b) << "b is left alone";
      EXPECT_LT(relative_difference(x_out, x_in), 1e-10);
      EXPECT_EQ(0, out.perturbed());
      EXPECT_EQ(in.positive(), out.positive());
      EXPECT_EQ(in.negative(), out.negative());
      EXPECT_NEAR(in.logdet(), out.logdet(), 1e-10 * std::fabs(in.logdet()));
      // Without this, two log determinants left at zero would pass the comparison above, whose
      // tolerance is relative.
      EXPECT_NE(0.0, out.logdet());
      // Every column is solved: refinement brings each to the backward error of the in-core solve.
      out.iparm[VANDRIX_IPARM_MAX_REFINE - 1] = 2;
      std::vector<double> x_ref(b.size(), 0.0);
      bo = b;
      ASSERT_EQ(0, out.call(33, bo, x_ref, nrhs));
      // The bound grows with the order of the matrix: for the 8 x 8 x 7 grid, n = 448 gives 100 *
      // 448 * 2.2e-16, about 1e-11.
      EXPECT_LT(backward_error_of(k.m, k.mtype, x_ref, b, nrhs), 100.0 * k.m.n * 2.2e-16);
      EXPECT_FALSE(files_here().empty());
    }
    EXPECT_TRUE(files_here().empty()) << "phase -1 leaves no file";
  }
}

bool holds_analysis(Handle& h) { return vdx::driver::handle_slot(h.pt, vdx::driver::slot_symbolic) != nullptr; }
// Looks at slot 1 only. The table is tested first because a refused call may leave the handle
// without one.
bool holds_a_factor(Handle& h) {
  return vdx::driver::handle_factor_table(h.pt) && vdx::driver::holds_factor(vdx::driver::handle_factor_table(h.pt)[0]);
}

// Each matrix kind or option that does not go with iparm(50) = 1 is tried at phase 11 and at phase
// 13. The refusal must come before any work, so the handle holds no analysis and no factor, and
// the directory stays empty.
TEST_F(OutOfCore, RefusedCallsAnalyseFactorAndWriteNothing) {
  struct Refused {
    std::string name;
    CsrMatrix m;
    int mtype;
    int iparm_index;  // 1-based iparm entry set besides iparm(50) = 1 (0: none)
    int value;
  };
  const CsrMatrix real = shifted_laplacian_3d(5, 5, 4, 1.3);
  const std::vector<Refused> cases = {
      {"hermitian_m4", vdx::test::hermitian_positive_definite_2d(6, 6, Storage::upper), -4, 0, 0},
      {"single_precision_m2", real, -2, VANDRIX_IPARM_SINGLE, 1},
      {"cholesky_2", vdx::test::laplacian_2d(6, 6, Storage::upper), 2, 0, 0},
      {"lu_11", vdx::test::random_unsymmetric(40, 3, 2, false), 11, 0, 0},
      {"lu_1", vdx::test::convection_diffusion_2d(6, 6, 0.8), 1, 0, 0},
      {"lu_3", vdx::test::complex_convection_diffusion_2d(6, 6, 0.8, 0.3, 0.5), 3, 0, 0},
      {"lu_13", vdx::test::random_unsymmetric(40, 3, 2, true), 13, 0, 0},
      {"cholesky_4", vdx::test::hermitian_positive_definite_2d(6, 6, Storage::upper), 4, 0, 0},
      {"schur_block", real, -2, VANDRIX_IPARM_SCHUR_SIZE, 10},
      {"partial_solve", real, -2, VANDRIX_IPARM_PARTIAL_SOLVE, 1},
  };
  for (const Refused& k : cases) {
    for (int phase : {11, 13}) {
      SCOPED_TRACE(k.name + " phase " + std::to_string(phase));
      // A fresh handle for each phase, so nothing from the phase 11 attempt can affect the phase
      // 13 attempt.
      Handle h(k.m, k.mtype, 1, 1);
      if (k.iparm_index > 0) h.iparm[k.iparm_index - 1] = k.value;
      std::fill(h.perm.begin(), h.perm.end(), 0);
      h.perm.back() = 1;  // one marked row for the partial solve
      EXPECT_EQ(VANDRIX_ERROR_INPUT, h.call(phase));
      EXPECT_FALSE(holds_analysis(h));
      EXPECT_FALSE(holds_a_factor(h));
      EXPECT_TRUE(files_here().empty());
    }
  }
}

// Analyses at level 0 or 1, asks for the other level at the factorization, then goes back. The
// refusals must leave the analysis usable, since phase 11 is not repeated.
TEST_F(OutOfCore, TheFactorizationFollowsTheLevelOfTheAnalysis) {
  const CsrMatrix m = shifted_laplacian_3d(6, 5, 5, 1.3);
  const std::vector<double> b = right_hand_sides(m, 1);
  for (int analysed : {0, 1}) {
    SCOPED_TRACE("analysed with iparm(50) = " + std::to_string(analysed));
    Handle h(m, -2, analysed, 1);
    ASSERT_EQ(0, h.call(11));
    // The other level at phase 22 or 23: refused, nothing factored or written.
    h.iparm[VANDRIX_IPARM_OOC_LEVEL - 1] = 1 - analysed;
    EXPECT_EQ(VANDRIX_ERROR_INPUT, h.call(22));
    EXPECT_FALSE(holds_a_factor(h));
    // Phase 23 factors and solves in one call, so it is a second way to the same refusal.
    std::vector<double> bb = b, x(b.size(), 0.0);
    EXPECT_EQ(VANDRIX_ERROR_INPUT, h.call(23, bb, x));
    EXPECT_FALSE(holds_a_factor(h));
    EXPECT_TRUE(files_here().empty());
    // Its own level factors.
    h.iparm[VANDRIX_IPARM_OOC_LEVEL - 1] = analysed;
    ASSERT_EQ(0, h.call(22));
    // Files appear exactly when the level is 1; the in-core factor leaves the directory empty.
    EXPECT_EQ(analysed == 1, !files_here().empty());
    // A solve reads the factor as it was made, whatever iparm(50) says now.
    std::vector<double> x0(b.size(), 0.0);
    ASSERT_EQ(0, h.call(33, bb, x0));
    h.iparm[VANDRIX_IPARM_OOC_LEVEL - 1] = 1 - analysed;
    std::vector<double> x1(b.size(), 0.0);
    ASSERT_EQ(0, h.call(33, bb, x1));
    // Compared exactly, without a tolerance: the same factor and the same right-hand side must
    // give the same bits whichever level iparm(50) shows.
    EXPECT_EQ(x0, x1);
    EXPECT_LT(backward_error_of(m, -2, x1, b, 1), 100.0 * m.n * 2.2e-16);
    // Released here, before the destructor, so that the directory can be checked inside the loop.
    h.release(-1);
    EXPECT_TRUE(files_here().empty());
  }
}

// Changes between nonzero levels are refused as well as a change to 0, so the level must match
// exactly; being out of core in both phases is not enough.
TEST_F(OutOfCore, AnotherOutOfCoreLevelAtTheFactorizationIsRefused) {
  struct LevelCase {
    std::string name;
    CsrMatrix m;
    int mtype;
    int analysed, factored;
  };
  const CsrMatrix real = shifted_laplacian_3d(6, 5, 5, 1.3);
  const CsrMatrix complex = vdx::test::helmholtz_2d(12, 11, 6.0, 0.05, Storage::upper);
  // The largest int checks that an extreme level is refused like any other and not wrapped or cut
  // to a level that would match.
  const int most = std::numeric_limits<int>::max();
  const std::vector<LevelCase> cases = {
      {"real 1 to 2", real, -2, 1, 2},          {"real 2 to 1", real, -2, 2, 1},
      {"real 1 to INT_MAX", real, -2, 1, most}, {"real 2 to 0", real, -2, 2, 0},
      {"complex 1 to 2", complex, 6, 1, 2},     {"complex 2 to 1", complex, 6, 2, 1},
      {"complex 1 to INT_MAX", complex, 6, 1, most},
  };
  for (const LevelCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<double> b = right_hand_sides(k.m, 1);
    Handle h(k.m, k.mtype, k.analysed, 1);
    ASSERT_EQ(0, h.call(11));
    h.iparm[VANDRIX_IPARM_OOC_LEVEL - 1] = k.factored;
    EXPECT_EQ(VANDRIX_ERROR_INPUT, h.call(22));
    EXPECT_FALSE(holds_a_factor(h));
    std::vector<double> bb = b, x(b.size(), 0.0);
    EXPECT_EQ(VANDRIX_ERROR_INPUT, h.call(23, bb, x));
    EXPECT_FALSE(holds_a_factor(h));
    EXPECT_TRUE(files_here().empty());
    // The level of the analysis factors, and a solve then follows the factor.
    h.iparm[VANDRIX_IPARM_OOC_LEVEL - 1] = k.analysed;
    // The two refused calls must not have harmed the analysis, which is used here without a new
    // phase 11.
    ASSERT_EQ(0, h.call(22));
    h.iparm[VANDRIX_IPARM_OOC_LEVEL - 1] = k.factored;
    bb = b;
    ASSERT_EQ(0, h.call(33, bb, x));
    EXPECT_LT(backward_error_of(k.m, k.mtype, x, b, 1), 100.0 * k.m.n * 2.2e-16);
    h.release(-1);
    EXPECT_TRUE(files_here().empty());
  }
}

// mnum is 1-based. The slot stores the address of the factor as an integer, hence the cast. Null
// means an empty slot, but the table itself must exist, so call this only after a phase that made
// one. The factor stays the property of the handle.
const vdx::factor::NumericFactor* factor_of(Handle& h, int mnum = 1) {
  const auto& slot = vdx::driver::handle_factor_table(h.pt)[mnum - 1];
  if (!vdx::driver::holds_factor(slot)) return nullptr;
  return reinterpret_cast<const vdx::factor::NumericFactor*>(static_cast<std::uintptr_t>(slot.values));
}
// Dereferences the symbolic slot unchecked, so phase 11 must have succeeded on the handle.
const vdx::analysis::AnalysisStore& store_of(Handle& h) {
  return *static_cast<const vdx::analysis::AnalysisStore*>(vdx::driver::handle_slot(h.pt, vdx::driver::slot_symbolic));
}
// Rebuilds the block list from the analysis and the domain count recorded with the factor, so slot
// 1 must hold an out-of-core factor. The tests take file names and sizes from this list.
std::vector<vdx::domain::OutOfCoreBlock> blocks_of(Handle& h) {
  return vdx::domain::out_of_core_blocks(store_of(h).symbolic.view(), factor_of(h)->out_of_core_files.ndomains);
}
// symlink_status does not follow links, so a link whose target is missing still counts as
// existing.
bool exists(const std::string& name) { return fs::exists(fs::symlink_status(name)); }
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The stream closes on return, so the text is in the file before the next solver call reads it.
void write_file(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}
// One value of a file changed in its last digit before the exponent (the line keeps its form).
void alter_one_value(const std::string& name) {
  std::string text = read_file(name);
  // The first 'e' starts the exponent of the first value, and the digit before it is the last one
  // of the mantissa: 7 becomes 1, and 1 becomes 2. Length and line count stay the same, so only a
  // check of the content can notice.
  const auto e = text.find('e');
  ASSERT_NE(std::string::npos, e);
  text[e - 1] = text[e - 1] == '1' ? '2' : '1';
  write_file(name, text);
}

// Compares what is on disk with the block list: the exact set of names, one line per value, the
// line widths and the file mode. Along the way the count of factor entries is checked in iparm(18)
// and in the printed report.
TEST_F(OutOfCore, FilesCarryTheirNamesLineFormatsAndMode) {
  struct FormatCase {
    std::string name;
    CsrMatrix m;
    int mtype;
    int pivoting;
  };
  const std::vector<FormatCase> cases = {
      {"real_bk", shifted_laplacian_3d(8, 8, 7, 1.3), -2, 1},
      {"real_diag", shifted_laplacian_3d(8, 8, 7, 1.3), -2, 0},
      {"complex_bk", vdx::test::helmholtz_2d(18, 17, 6.0, 0.05, Storage::upper), 6, 1},
  };
  for (const FormatCase& k : cases) {
    SCOPED_TRACE(k.name);
    // iparm(18) asked for: the in-core count is nnz(L) plus what it adds for the kind.
    Handle in(k.m, k.mtype, 0, k.pivoting);
    in.iparm[VANDRIX_IPARM_FACTOR_ENTRIES - 1] = -1;
    ASSERT_EQ(0, in.call(11));
    // xlnz is 1-based, so its last entry less one is the number of entries of L. With a last entry
    // of 501 and a reported count of 520, the extra would be 520 - 500 = 20.
    const std::int64_t in_core_extra =
        in.iparm[VANDRIX_IPARM_FACTOR_ENTRIES - 1] - (store_of(in).symbolic.xlnz[static_cast<std::size_t>(k.m.n)] - 1);
    Handle h(k.m, k.mtype, 2, k.pivoting);
    h.iparm[VANDRIX_IPARM_FACTOR_ENTRIES - 1] = -1;
    ASSERT_EQ(0, h.call(12));
    const auto* f = factor_of(h);
    ASSERT_NE(nullptr, f);
    EXPECT_TRUE(f->out_of_core);
    EXPECT_EQ(0u, f->lnz.size()) << "no factor values in memory";
    const auto blocks = blocks_of(h);
    // The factor entries count every block, not only the last.
    std::int64_t entries = 0;
    // With several blocks the sizes must be added up, as each block counts its entries from its
    // own start.
    for (const auto& b : blocks) entries += b.size;
    EXPECT_EQ(entries + in_core_extra, h.iparm[VANDRIX_IPARM_FACTOR_ENTRIES - 1]);
    {
      // The analysis's statistics report prints the same count of L's entries.
      Handle r(k.m, k.mtype, 2, k.pivoting);
      std::vector<double> b(static_cast<std::size_t>(k.m.n) * r.values_per_entry(), 1.0), x(b.size(), 0.0);
      // The capture ends before the first assertion on the result; an ASSERT that left the
      // function in between would keep stdout redirected for the tests that follow.
      testing::internal::CaptureStdout();
      const int error = r.call(11, b, x, 1, 1, 1);
      const std::string report = testing::internal::GetCapturedStdout();
      ASSERT_EQ(0, error);
      const std::string key = "number of nonzeros in L ";
      const std::size_t at = report.find(key);
      ASSERT_NE(std::string::npos, at) << report;
      // stoll skips the spaces after the key and stops at the first character that is no digit.
      EXPECT_EQ(entries, std::stoll(report.substr(at + key.size())));
    }
    std::vector<std::string> expected = {vdx::domain::kDiagFile};
    // The second D file is written only with iparm(21) = 1.
    if (k.pivoting == 1) expected.push_back(vdx::domain::kDiag2File);
    bool coupled = false;
    for (const auto& b : blocks) {
      expected.push_back(b.factor_file());
      EXPECT_EQ(b.size, line_count(b.factor_file())) << b.factor_file();
      // Not every block needs a coupling file, so those present are taken into the expected list.
      // The top block has no later block to update and must have none.
      if (exists(b.coupling_file())) {
        expected.push_back(b.coupling_file());
        coupled = true;
        EXPECT_NE(vdx::domain::BlockKind::top, b.kind);
      }
    }
    // Since coupling files are accepted as optional above, this makes sure that the case wrote at
    // least one.
    EXPECT_TRUE(coupled);
    EXPECT_EQ(vdx::domain::BlockKind::top, blocks.back().kind);
    // The top separator is numbered after the domains: with two domains it is number 3.
    EXPECT_EQ(f->out_of_core_files.ndomains + 1, blocks.back().number);
    std::sort(expected.begin(), expected.end());
    // Equality of the whole lists also rules out stray files, such as temporary ones.
    EXPECT_EQ(expected, files_here());
    EXPECT_EQ(k.m.n, line_count(vdx::domain::kDiagFile));
    for (const std::string& name : files_here()) {
      SCOPED_TRACE(name);
      struct stat st {};
      // lstat looks at the entry itself, so a link would show its own mode. 0600 lets only the
      // owner read and write.
      ASSERT_EQ(0, ::lstat(name.c_str(), &st));
      EXPECT_EQ(0600u, st.st_mode & 0777u);
      std::ifstream in(name);
      std::string line;
      const bool coupling = name.rfind("small-", 0) == 0;
      while (std::getline(in, line)) {
        if (!k.m.is_complex) {
          // A real line is one field of 24 characters. A complex line has two fields and a space,
          // 24 + 1 + 24 = 49, and in a coupling file also the trailing space, 50.
          ASSERT_EQ(24u, line.size()) << line;
        } else if (coupling) {
          ASSERT_EQ(50u, line.size()) << "[" << line << "]";
          ASSERT_EQ(' ', line.back());
        } else {
          ASSERT_EQ(49u, line.size()) << line;
        }
      }
    }
    h.release(0);
    EXPECT_TRUE(files_here().empty()) << "phase 0 of the slot removes its files";
  }
}

// The damage done to the files of a factorization before its next solve.
enum class Damage { truncate_factor, alter_factor, alter_diag, alter_diag2, remove_diag, foreign };

// Each kind of damage is done between a good phase 12 and a solve, which must answer with the file
// error and name the file in its report.
TEST_F(OutOfCore, DamagedOrForeignFilesGiveMinusTenNeverAWrongSolution) {
  const CsrMatrix m = shifted_laplacian_3d(6, 6, 6, 1.3);
  CsrMatrix other = m;
  // Same pattern, scaled values: one analysis serves both matrices, but their factors differ, so a
  // solve that used the files of the other slot would be off by a factor of 1.5.
  for (double& v : other.values) v *= 1.5;
  const std::vector<double> b = right_hand_sides(m, 1);
  const std::vector<std::pair<std::string, Damage>> cases = {
      {"truncated factor file", Damage::truncate_factor}, {"altered factor file", Damage::alter_factor},
      {"altered D file", Damage::alter_diag},             {"altered D2 file", Damage::alter_diag2},
      {"missing D file", Damage::remove_diag},            {"files of another slot", Damage::foreign},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    // Room for two factors, which the case with the foreign files needs.
    Handle h(m, -2, 1, 1, 2);
    ASSERT_EQ(0, h.call(12, 1));
    const std::string first = blocks_of(h).front().factor_file();
    switch (damage) {
      case Damage::truncate_factor: {
        const std::string t = read_file(first);
        // 25 bytes are one real line of 24 characters and its line end, so the file loses exactly
        // its last value and every remaining line is well formed.
        write_file(first, t.substr(0, t.size() - 25));
        break;
      }
      case Damage::alter_factor: alter_one_value(first); break;
      case Damage::alter_diag: alter_one_value(vdx::domain::kDiagFile); break;
      case Damage::alter_diag2: alter_one_value(vdx::domain::kDiag2File); break;
      case Damage::remove_diag: fs::remove(vdx::domain::kDiagFile); break;
      case Damage::foreign: {
        // Slot 2 factors other values: same names, its own content.
        Handle* hp = &h;
        // call() passes h.m, so the swap makes phase 22 factor the other values into slot 2.
        // Swapping back restores the matrix of slot 1 for the solve below.
        std::swap(hp->m, other);
        ASSERT_EQ(0, h.call(22, 2));
        std::swap(hp->m, other);
        break;
      }
    }
    std::vector<double> bb = b, x(b.size(), 0.0);
    std::string report;
    int error = 0;
    // The inner capture keeps stdout out of the log and drops it; `report` gets only what went to
    // stderr. Message level 1 asks for the report.
    report = vdx::test::capture_fd(2, [&] { vdx::test::capture_fd(1, [&] { error = h.call(33, bb, x, 1, 1, 1); }); });
    EXPECT_EQ(VANDRIX_ERROR_OOC_FILE, error);
    EXPECT_NE(std::string::npos, report.find("vandrix-")) << "the report names the file: " << report;
    if (damage == Damage::foreign) {
      // The other slot's files are its own: it solves, and survives the release of slot 1.
      std::swap(h.m, other);
      std::vector<double> x2(b.size(), 0.0);
      bb = b;
      ASSERT_EQ(0, h.call(33, bb, x2, 1, 2));
      // Slot 1 recorded files under the same names, so its release must see that their content now
      // belongs to slot 2 and leave them; the solve after it proves that they are still complete.
      h.release(0, 1);
      EXPECT_FALSE(files_here().empty());
      bb = b;
      ASSERT_EQ(0, h.call(33, bb, x2, 1, 2));
      EXPECT_LT(backward_error_of(h.m, -2, x2, b, 1), 100.0 * m.n * 2.2e-16);
      std::swap(h.m, other);
    }
    h.release(-1);
    EXPECT_TRUE(files_here().empty());
  }
}

// A link is planted once at a factor file and once at the D file. Its target must keep its text,
// which shows that nothing was written through the link.
TEST_F(OutOfCore, ASymlinkAtAFileNameIsNotFollowedAndTheFactorizationLeavesNothing) {
  const CsrMatrix m = shifted_laplacian_3d(6, 6, 6, 1.3);
  for (const std::string planted : {"vandrix-ooc-domain-1.mat", "vandrix-factor-diag.mat"}) {
    SCOPED_TRACE(planted);
    write_file("target.txt", "keep\n");
    fs::create_symlink("target.txt", planted);
    Handle h(m, -2, 1, 1);
    std::vector<double> b = right_hand_sides(m, 1), x(b.size(), 0.0);
    int error = 0;
    const std::string report =
        vdx::test::capture_fd(2, [&] { vdx::test::capture_fd(1, [&] { error = h.call(13, b, x, 1, 1, 1); }); });
    EXPECT_EQ(VANDRIX_ERROR_OOC_FILE, error);
    EXPECT_NE(std::string::npos, report.find(planted)) << report;
    EXPECT_EQ("keep\n", read_file("target.txt"));
    EXPECT_FALSE(holds_a_factor(h));
    // The link itself stays too: the factorization neither replaces it nor removes it while
    // clearing up its own files.
    const std::vector<std::string> left = {"target.txt", planted};
    std::vector<std::string> sorted = left;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, files_here()) << "the failed factorization removed what it wrote";
    // Removes the link, not its target, so the next round starts in an empty directory.
    fs::remove(planted);
    fs::remove("target.txt");
  }
}

// Something that is no regular file planted at a factor file's name: a FIFO (whose open or
// read would wait for a writer for ever) or a character device of /dev/zero's kind (endless
// zeros). Planted after the factorization, the solve answers -10 at once; planted before it,
// the factorization does, removes what it wrote and leaves the planted node alone. The
// watchdog ends the test program should a call block.
enum class Planted { fifo, zero_device };
bool plant(Planted kind, const std::string& name) {
  if (kind == Planted::fifo) return ::mkfifo(name.c_str(), 0600) == 0;
  // On Linux, major 1 and minor 5 are the numbers of /dev/zero.
  return ::mknod(name.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;  // needs root, as in CI
}
// lstat does not follow a link, so a link or a regular file put in place of the node would not
// pass; a missing name gives false.
bool is_planted_kind(Planted kind, const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return false;
  return kind == Planted::fifo ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode);
}

// Runs both node kinds, planted before the factorization or between it and the solve, for a real
// and a complex matrix.
TEST_F(OutOfCore, AFifoOrDeviceAtAFileNameGivesMinusTenWithoutBlocking) {
  struct Case {
    std::string name;
    CsrMatrix m;
    int mtype;
  };
  const std::vector<Case> kinds = {
      {"real_m2", shifted_laplacian_3d(6, 6, 6, 1.3), -2},
      {"complex_6", vdx::test::helmholtz_2d(14, 13, 6.0, 0.05, Storage::upper), 6},
  };
  for (const Case& k : kinds)
    for (Planted kind : {Planted::fifo, Planted::zero_device})
      for (bool before_factorization : {false, true}) {
        const std::string what = k.name + (kind == Planted::fifo ? " fifo" : " device") +
                                 (before_factorization ? " before phase 22" : " before phase 33");
        SCOPED_TRACE(what);
        const std::vector<double> b = right_hand_sides(k.m, 1);
        Handle h(k.m, k.mtype, 1, 1);
        ASSERT_EQ(0, h.call(11));
        // Before a factorization the D file is the name to use, because blocks_of needs a factor
        // to list the factor files.
        std::string name = vdx::domain::kDiagFile;
        if (!before_factorization) {
          ASSERT_EQ(0, h.call(22));
          name = blocks_of(h).front().factor_file();
          // The real file has to go first, as neither mkfifo nor mknod replaces an existing name.
          ASSERT_TRUE(fs::remove(name));
        }
        if (!plant(kind, name)) {
          // Only this combination is passed over; the others still run, and the handle cleans up
          // as it leaves the scope.
          std::printf("[ SKIPPED ] %s: cannot create the node (%s)\n", what.c_str(), std::strerror(errno));
          continue;
        }
        std::vector<double> bb = b, x(b.size(), 0.0);
        int error = 0;
        vdx::test::under_watchdog(60, what.c_str(), [&] { error = h.call(before_factorization ? 23 : 33, bb, x); });
        EXPECT_EQ(VANDRIX_ERROR_OOC_FILE, error);
        // The failure is recorded with its full path, so the bare name is completed before
        // comparing.
        EXPECT_EQ(vdx::domain::in_working_directory(name), vdx::domain::last_file_failure()) << "the file reported";
        EXPECT_TRUE(is_planted_kind(kind, name)) << "the planted node is left as it was";
        if (before_factorization) {
          EXPECT_FALSE(holds_a_factor(h));
        }
        h.release(-1);
        // A name the factorization made is removed with its files, whatever now stands there;
        // a name it never made is not.
        if (before_factorization) {
          EXPECT_EQ(std::vector<std::string>{name}, files_here()) << "only the planted node is left";
          // The handle does not remove this node, and the next round needs an empty directory.
          fs::remove(name);
        } else {
          EXPECT_TRUE(files_here().empty());
        }
      }
}

// The hook is a plain function without captured state, so the path it altered is kept here. Empty
// means that no file has been altered yet.
std::string altered_coupling;
// Runs after each file the solver writes, but acts only on the first coupling file, so exactly one
// file is damaged.
void alter_coupling_once(const std::string& path) {
  if (!altered_coupling.empty() || path.find("small-ooc-") == std::string::npos) return;
  altered_coupling = path;
  alter_one_value(path);
}

// Later blocks read the coupling files back while the factorization is still running, so the
// damage must end phase 12 itself and not wait for a solve.
TEST_F(OutOfCore, AnAlteredCouplingFileStopsTheFactorizationAndRemovesItsFiles) {
  const CsrMatrix m = shifted_laplacian_3d(6, 6, 6, 1.3);
  Handle h(m, -2, 1, 1);
  altered_coupling.clear();
  vdx::domain::testing::set_after_write_hook(&alter_coupling_once);
  const int error = h.call(12);
  // Taken out before any check, so that neither the second factorization nor another test runs
  // with it.
  vdx::domain::testing::set_after_write_hook(nullptr);
  // Shows that the hook found a coupling file; otherwise the error would not come from the damage
  // under test.
  EXPECT_FALSE(altered_coupling.empty());
  EXPECT_EQ(VANDRIX_ERROR_OOC_FILE, error);
  EXPECT_FALSE(holds_a_factor(h));
  EXPECT_TRUE(files_here().empty());
  // The next factorization succeeds.
  EXPECT_EQ(0, h.call(12));
}

TEST_F(OutOfCore, AWideTopSeparatorIsCoupledChunkByChunkWithinTheMemoryOfOneBlock) {
  // Supernodes of one column: the top separator of the 6x6x6 grid has 36 of them (two chunks
  // of at most 31), and the last supernodes of the first domain reach into both chunks.
  const CsrMatrix m = shifted_laplacian_3d(6, 6, 6, 1.3);
  const std::vector<double> b = right_hand_sides(m, 2);
  std::vector<double> x_in(b.size(), 0.0), x_out(b.size(), 0.0), bb = b;
  Handle in(m, -2, 0, 1);
  in.iparm[VANDRIX_IPARM_MAX_SUPERNODE - 1] = 1;
  ASSERT_EQ(0, in.call(13, bb, x_in, 2));
  Handle h(m, -2, 1, 1);
  h.iparm[VANDRIX_IPARM_MAX_SUPERNODE - 1] = 1;
  // Reset after the in-core run, so the counters cover only the out-of-core factorization and
  // solve.
  vdx::domain::reset_file_counters();
  bb = b;
  ASSERT_EQ(0, h.call(13, bb, x_out, 2));
  EXPECT_LT(relative_difference(x_out, x_in), 1e-10);
  EXPECT_EQ(in.negative(), h.negative());
  EXPECT_NEAR(in.logdet(), h.logdet(), 1e-10 * std::fabs(in.logdet()));

  const auto blocks = blocks_of(h);
  ASSERT_GE(blocks.size(), 2u);
  const auto& top = blocks.back();
  ASSERT_EQ(vdx::domain::BlockKind::top, top.kind);
  ASSERT_GT(top.last - top.first + 1, 31) << "a top separator of more than one chunk";
  // Each coupling file: read at most once per chunk of the later blocks, and the first
  // domain's in both chunks of the top separator.
  std::int64_t largest_block = 0, total = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    largest_block = std::max(largest_block, blocks[i].size);
    total += blocks[i].size;
    int later_chunks = 0;
    // Chunks of at most 31 supernodes, rounded up: for 36 supernodes last - first is 35 and (35 +
    // 31) / 31 = 2, for 31 it is (30 + 31) / 31 = 1. For the top block the sum is 0, so it may
    // have no coupling read at all.
    for (std::size_t j = i + 1; j < blocks.size(); ++j) later_chunks += (blocks[j].last - blocks[j].first + 31) / 31;
    const int reads = vdx::domain::read_count(blocks[i].coupling_file());
    EXPECT_LE(reads, later_chunks) << blocks[i].coupling_file();
    if (i == 0) {
      EXPECT_EQ(2, reads) << "the first domain updates both chunks of the top separator";
    }
  }
  // The largest value buffer of the factorization and the solve: one block, or one coupling
  // file, or O(n); never the whole factor.
  std::int64_t largest_coupling = 0;
  for (const auto& b : blocks)
    if (exists(b.coupling_file())) largest_coupling = std::max(largest_coupling, line_count(b.coupling_file()));
  const std::int64_t largest = vdx::domain::file_counters().largest_value_buffer;
  EXPECT_LE(largest, std::max({largest_block, largest_coupling, static_cast<std::int64_t>(m.n)}));
  // Without this, the bound above would say little if one block made up nearly the whole factor.
  EXPECT_LT(largest, total);
  // The analysis stores a bound for the largest group, and no block may exceed it.
  EXPECT_LE(largest_block, store_of(h).symbolic.max_group_lnz);
  EXPECT_EQ(0u, factor_of(h)->lnz.size());
}

// The output of each partial solve is the right-hand side of the next one, and after the third the
// result must match the single full solve. The order 1, -2, -3 matters, as each stage works on
// what the one before it left.
TEST_F(OutOfCore, SplitSolveCodesInSequenceGiveTheFullSolve) {
  const CsrMatrix m = shifted_laplacian_3d(6, 6, 5, 1.3);
  const std::vector<double> b = right_hand_sides(m, 3);
  for (int pivoting : {0, 1}) {
    SCOPED_TRACE("iparm(21) = " + std::to_string(pivoting));
    Handle h(m, -2, 1, pivoting);
    std::vector<double> bb = b, x(b.size(), 0.0);
    ASSERT_EQ(0, h.call(13, bb, x, 3));
    std::vector<double> y = b;
    for (int code : {1, -2, -3}) {
      h.iparm[VANDRIX_IPARM_SOLVE_PHASE - 1] = code;
      std::vector<double> out(b.size(), 0.0);
      ASSERT_EQ(0, h.call(33, y, out, 3)) << code;
      y = out;
    }
    // Tighter than the comparison with an in-core factor, because both solutions here come from
    // the same factor files.
    EXPECT_LT(relative_difference(y, x), 1e-13);
    // The codes that join two stages are refused for a factor in files.
    for (int code : {-12, -23}) {
      h.iparm[VANDRIX_IPARM_SOLVE_PHASE - 1] = code;
      std::vector<double> out(b.size(), 0.0);
      bb = b;
      EXPECT_EQ(VANDRIX_ERROR_INPUT, h.call(33, bb, out, 3)) << code;
    }
  }
}

// The blocks of a grouped layout by hand: domains 1 and 2, a supernode between them and
// one after the second, then the top separator; every group start stored negated.
TEST(OutOfCoreBlocks, FollowTheGroupsOfTheLayoutAndTheDomainList) {
  // Seven supernodes of one column each (n = 7), column lengths 3, 2, 2, 2, 1, 2, 1, in the
  // groups {1, 2} {3} {4} {5} {6, 7}.
  const std::vector<int> xsuper = {1, 2, 3, 4, 5, 6, 7, 8};
  // A negated entry starts a new group, whose columns count from 1 again, and its magnitude is the
  // end of the group before. Group {1, 2} starts at 1, column 2 at 1 + 3 = 4, and it ends at 6: 5
  // entries. Group {3} ends at 3: 2 entries. The last group ends at 4: 3 entries.
  const std::vector<std::int64_t> xlnz = {-1, 4, -6, -3, -3, -2, 3, 4};
  // Domains (1, 2) and (4, 4), the top separator (6, 7).
  const std::vector<int> ddist = {1, 2, 4, 4, 6, 7};
  vdx::analysis::SymbolicFactorView v;
  v.n = 7;
  v.nsuper = 7;
  v.xsuper = xsuper;
  v.xlnz = xlnz;
  v.ddist = ddist;
  const auto blocks = vdx::domain::out_of_core_blocks(v, 2);
  ASSERT_EQ(5u, blocks.size());
  // A block between takes the number of the domain before it, and the top separator takes the
  // number after the last domain, here 3.
  const std::vector<std::string> names = {"vandrix-ooc-domain-1.mat", "vandrix-sep-domain-1.mat",
                                          "vandrix-ooc-domain-2.mat", "vandrix-sep-domain-2.mat",
                                          "vandrix-ooc-domain-3.mat"};
  const std::vector<std::int64_t> sizes = {5, 2, 2, 1, 3};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(names[i], blocks[i].factor_file()) << i;
    EXPECT_EQ(sizes[i], blocks[i].size) << i;
  }
  EXPECT_EQ(vdx::domain::BlockKind::between, blocks[1].kind);
  EXPECT_EQ("small-ooc-sep-1.mat", blocks[1].coupling_file());
  EXPECT_EQ("small-ooc-domain-2.mat", blocks[2].coupling_file());
  EXPECT_EQ(vdx::domain::BlockKind::top, blocks.back().kind);
  // A pointer that passes the 32-bit range is no layout of the form.
  std::vector<std::int64_t> huge = xlnz;
  // Replaces the end pointer of the last group, 4, by 2^33 = 8589934592, beyond the largest 32-bit
  // int. The answer is an empty list, not a block of that size.
  huge[7] = std::int64_t{1} << 33;
  v.xlnz = huge;
  EXPECT_TRUE(vdx::domain::out_of_core_blocks(v, 2).empty());
}

// Both operations need factor values in memory. They must refuse without harming the factor, which
// solves again at the end.
TEST_F(OutOfCore, SelectedInversionAndTheFactorExportRefuseAFactorInFiles) {
  const CsrMatrix m = shifted_laplacian_3d(5, 5, 4, 1.3);
  Handle h(m, -2, 1, 1);
  ASSERT_EQ(0, h.call(12));
  // How the factor was made decides, not the call's iparm(50).
  h.iparm[VANDRIX_IPARM_OOC_LEVEL - 1] = 0;
  std::string out;
  int error = 0;
  // The captures only keep the messages of the refused call out of the test log.
  out = vdx::test::capture_fd(1, [&] { vdx::test::capture_fd(2, [&] { error = h.call(-22); }); });
  EXPECT_EQ(VANDRIX_ERROR_INPUT, error);
  EXPECT_TRUE(holds_a_factor(h));
  // Generous room for the exported arrays, so an export that did take place would have space for
  // its values and be noticed by the checks below.
  const std::size_t nnz = m.values.size() * 4 + static_cast<std::size_t>(m.n);
  std::vector<double> Lx(nnz, 0.0), Dx(static_cast<std::size_t>(m.n) * 2, 0.0);
  std::vector<int> Lp(static_cast<std::size_t>(m.n) + 1), Li(nnz), Dp(Lp.size()), Di(Dx.size()),
      perm(static_cast<std::size_t>(m.n)), pivot(static_cast<std::size_t>(m.n)), xsuper(static_cast<std::size_t>(m.n) + 1);
  // Starts at -1, so the 0 expected later must have been written by the call.
  int nsuper = -1;
  out = vdx::test::capture_fd(1, [&] {
    vdx::test::capture_fd(2, [&] {
      vandrix_get_factor_csc(h.pt, Lx.data(), Lp.data(), Li.data(), Dx.data(), Dp.data(), Di.data(), perm.data(),
                             pivot.data(), xsuper.data(), &nsuper, 1);
    });
  });
  EXPECT_EQ(0, nsuper);
  EXPECT_TRUE(std::all_of(Lx.begin(), Lx.end(), [](double v) { return v == 0.0; }));
  // The factor still solves.
  std::vector<double> b = right_hand_sides(m, 1), bb = b, x(b.size(), 0.0);
  ASSERT_EQ(0, h.call(33, bb, x));
  EXPECT_LT(backward_error_of(m, -2, x, b, 1), 100.0 * m.n * 2.2e-16);
}

// The Schur entries read factor values in memory: on a factor in files they write nothing,
// and the addition is refused.
// The input check keeps a trailing block away from this form, so the factor is given one
// here to reach the check on where its values are.
TEST_F(OutOfCore, TheSchurEntriesRefuseAFactorInFiles) {
  const CsrMatrix m = shifted_laplacian_3d(5, 5, 4, 1.3);
  Handle h(m, -2, 1, 1);
  ASSERT_EQ(0, h.call(12));
  // The factor is changed in place inside the handle, so nschur has to be 0 again before the solve
  // at the end.
  auto* f = const_cast<vdx::factor::NumericFactor*>(factor_of(h));
  ASSERT_NE(nullptr, f);
  ASSERT_TRUE(f->out_of_core);
  const int nr = 3;
  for (int block : {0, nr}) {
    SCOPED_TRACE("trailing block of " + std::to_string(block));
    f->nschur = block;
    // Every array starts with a fill value that the checks expect to find unchanged.
    // vandrix_get_schur has no error argument, so untouched arrays are the sign that it refused.
    std::vector<double> S(64, 7.0), T(static_cast<std::size_t>(nr) * nr, 5.0);
    std::vector<int> IS(nr + 1, -3), JS(64, -3);
    // Rows and columns 1 to 3 form the window, and `last` also serves as the leading dimension of
    // T.
    int mnum = 1, error = 12345, one = 1, last = nr;
    const double alpha = 1.0, beta = 1.0;
    const std::string out = vdx::test::capture_fd(1, [&] {
      vandrix_get_schur(h.pt, &h.maxfct, &mnum, &h.mtype, S.data(), IS.data(), JS.data());
      vandrix_add_schur(&one, &one, &last, &last, &alpha, &beta, T.data(), &last, h.pt, &h.maxfct, &mnum, &h.mtype,
                        &error);
    });
    // Without a block the addition has no window to add; with one, the values are refused.
    EXPECT_EQ(block > 0 ? VANDRIX_ERROR_INPUT : 0, error);
    EXPECT_EQ(std::vector<double>(64, 7.0), S);
    EXPECT_EQ(std::vector<int>(nr + 1, -3), IS);
    EXPECT_EQ(std::vector<int>(64, -3), JS);
    EXPECT_EQ(std::vector<double>(static_cast<std::size_t>(nr) * nr, 5.0), T);
    if (block > 0) {
      // The internal code tells this refusal apart from other input errors that give the same
      // public code.
      EXPECT_EQ(vdx::selinv::schur_values_not_in_memory, vdx::driver::handle_control_block(h.pt)->internal_error);
    }
  }
  f->nschur = 0;
  // The factor still solves.
  std::vector<double> b = right_hand_sides(m, 1), bb = b, x(b.size(), 0.0);
  ASSERT_EQ(0, h.call(33, bb, x));
  EXPECT_LT(backward_error_of(m, -2, x, b, 1), 100.0 * m.n * 2.2e-16);
}

}  // namespace
