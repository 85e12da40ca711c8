// Selective refactorization through the solver entry: after one value changes and is marked
// behind the column indices, phase 22 with iparm(41) = 1 recomputes the supernodes on the
// path from that value's column to the root and keeps the others; the factor is bitwise the
// factor of a full refactorization, the statistics cover the whole factor, and the marks are
// cleared only by a successful factorization.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/control_block.h"
#include "driver/factorization.h"
#include "factor/selective_refactor.h"
#include "support/bitwise.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using namespace vdx::driver;
using vdx::test::CsrMatrix;
using vdx::test::Storage;

// A handle on one matrix whose ja carries nnz change marks after the column indices.
struct Marked {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1, mnum = 1, mtype, nrhs = 1, msglvl = 0, error = 12345;
  CsrMatrix m;
  std::vector<int> ja;  // column indices, then the marks
  std::vector<int> perm;
  std::vector<double> b, x;

  Marked(const CsrMatrix& matrix, int kind, bool single = false) : mtype(kind), m(matrix) {
    ja = m.ja;
    ja.resize(2 * m.ja.size(), 0);
    perm.assign(m.n, 0);
    b.assign(static_cast<size_t>(m.n) * (m.is_complex ? 2 : 1), 1.0);
    x.assign(b.size(), 0.0);
    int solver = 0, err = 0;
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
    iparm[0] = 1;
    iparm[2] = 1;   // one thread: the sequential drivers
    iparm[32] = 1;  // log-determinant
    if (single) iparm[28] = 1;
  }
  Marked(const Marked&) = delete;
  ~Marked() { run(-1); }
  int run(int phase) {
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), ja.data(), perm.data(), &nrhs,
            iparm, &msglvl, b.data(), x.data(), &error, dparm);
    return error;
  }
  NumericFactor* factor() {
    const factor_slot& s = handle_factor_table(pt)[mnum - 1];
    if (!holds_factor(s)) return nullptr;
    return reinterpret_cast<NumericFactor*>(static_cast<std::uintptr_t>(s.values));
  }
  // Changes value e (0-based; complex: its real part) by delta and marks it.
  void change(int e, double delta) {
    const int width = m.is_complex ? 2 : 1;
    m.values[static_cast<size_t>(e) * width] += delta;
    ja[m.ja.size() + e] = 1;
  }
  int marks_set() const {
    return static_cast<int>(std::count_if(ja.begin() + static_cast<long>(m.ja.size()), ja.end(), [](int v) { return v != 0; }));
  }
};

using vdx::test::bitwise_equal;

void expect_same_factor(const NumericFactor& a, const NumericFactor& b) {
  EXPECT_EQ(a.single_precision, b.single_precision);
  ASSERT_EQ(a.lnz.size(), b.lnz.size());
  ASSERT_EQ(a.unz.size(), b.unz.size());
  ASSERT_EQ(a.lnz32.size(), b.lnz32.size());
  ASSERT_EQ(a.unz32.size(), b.unz32.size());
  EXPECT_TRUE(bitwise_equal(a.lnz, b.lnz)) << "lnz differs";
  EXPECT_TRUE(bitwise_equal(a.unz, b.unz)) << "unz differs";
  EXPECT_TRUE(bitwise_equal(a.lnz32, b.lnz32)) << "lnz differs";
  EXPECT_TRUE(bitwise_equal(a.unz32, b.unz32)) << "unz differs";
  EXPECT_EQ(a.pivot, b.pivot);
  EXPECT_EQ(a.jpiv, b.jpiv);
  EXPECT_EQ(a.perturbed_pivots, b.perturbed_pivots);
  EXPECT_EQ(a.positive_pivots, b.positive_pivots);
  EXPECT_EQ(a.negative_pivots, b.negative_pivots);
  EXPECT_EQ(a.log_determinant, b.log_determinant);
}

// The index of the first stored entry of row r (0-based), its diagonal for the kinds stored
// by upper triangle.
int entry_of_row(const CsrMatrix& m, int r) { return m.ia[static_cast<size_t>(r)] - 1; }

struct Case {
  std::string name;
  CsrMatrix m;
  int mtype;
  bool single;
};

std::vector<Case> cases() {
  using vdx::test::helmholtz_2d;
  std::vector<Case> c;
  c.push_back({"spd_2", vdx::test::laplacian_2d(9, 8, Storage::upper), 2, false});
  c.push_back({"hpd_4", vdx::test::hermitian_positive_definite_2d(7, 8, Storage::upper), 4, false});
  c.push_back({"indefinite_m2", vdx::test::shifted_indefinite_laplacian_2d(9, 8, 1.3, Storage::upper), -2, false});
  c.push_back({"kkt_m2", vdx::test::kkt_saddle_point(40, 15, 7, 0.0, Storage::upper), -2, false});
  c.push_back({"single_m2", vdx::test::shifted_indefinite_laplacian_2d(9, 8, 1.3, Storage::upper), -2, true});
  c.push_back({"hermitian_m4", vdx::test::hermitian_positive_definite_2d(7, 8, Storage::upper), -4, false});
  c.push_back({"complex_symmetric_6", helmholtz_2d(8, 8, 9.0, 0.1, Storage::upper), 6, false});
  c.push_back({"structsym_1", vdx::test::convection_diffusion_2d(9, 8, 0.7), 1, false});
  c.push_back({"unsym_11", vdx::test::random_unsymmetric(70, 3, 11, false), 11, false});
  c.push_back({"single_11", vdx::test::random_unsymmetric(70, 3, 11, false), 11, true});
  c.push_back({"single_1", vdx::test::convection_diffusion_2d(9, 8, 0.7), 1, true});
  c.push_back({"complex_13", vdx::test::random_unsymmetric(60, 3, 5, true), 13, false});
  return c;
}

TEST(SelectiveRefactorization, OneChangedValueGivesTheFullFactorBitwise) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    // Values in the first, a middle and the last row: leaves, inner and root supernodes.
    for (int row : {0, k.m.n / 2, k.m.n - 1}) {
      SCOPED_TRACE("row " + std::to_string(row));
      Marked sel(k.m, k.mtype, k.single);
      ASSERT_EQ(0, sel.run(12));
      const int e = entry_of_row(k.m, row);
      sel.change(e, 0.25);
      sel.iparm[40] = 1;
      ASSERT_EQ(0, sel.run(22));
      EXPECT_EQ(0, sel.marks_set()) << "the marks are consumed";
      const int perturbed = sel.iparm[13], positive = sel.iparm[21], negative = sel.iparm[22];
      const double logdet = sel.dparm[32];

      // The full refactorization of the changed values on the same analysis (the matching
      // and scaling of kinds 11 and 13 come from the values of the analysis).
      Marked full(k.m, k.mtype, k.single);
      ASSERT_EQ(0, full.run(12));
      full.m.values = sel.m.values;
      ASSERT_EQ(0, full.run(22));
      ASSERT_NE(sel.factor(), nullptr);
      ASSERT_NE(full.factor(), nullptr);
      expect_same_factor(*sel.factor(), *full.factor());
      EXPECT_EQ(perturbed, full.iparm[13]);
      EXPECT_EQ(positive, full.iparm[21]);
      EXPECT_EQ(negative, full.iparm[22]);
      EXPECT_EQ(logdet, full.dparm[32]);
    }
  }
}

TEST(SelectiveRefactorization, WithoutMarksNothingIsRecomputedAndTheStatisticsCoverTheFactor) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    Marked sel(k.m, k.mtype, k.single);
    ASSERT_EQ(0, sel.run(12));
    const int positive = sel.iparm[21], negative = sel.iparm[22], perturbed = sel.iparm[13];
    const double logdet = sel.dparm[32];
    // A value changes but is not marked: a selective call keeps the old factor, so its lnz
    // still belongs to the unchanged matrix.
    const NumericFactor before = *sel.factor();
    sel.m.values[0] += 1.0;
    sel.iparm[40] = 1;
    ASSERT_EQ(0, sel.run(22));
    expect_same_factor(before, *sel.factor());
    EXPECT_EQ(positive, sel.iparm[21]);
    EXPECT_EQ(negative, sel.iparm[22]);
    EXPECT_EQ(perturbed, sel.iparm[13]);
    EXPECT_EQ(logdet, sel.dparm[32]);
  }
}

TEST(SelectiveRefactorization, OnlyTheSupernodesOnThePathToTheRootAreRecomputed) {
  // A poisoned supernode outside the path keeps its poison; with the mark on its own column
  // it is recomputed.
  const CsrMatrix a = vdx::test::laplacian_2d(10, 10, Storage::upper);
  Marked sel(a, 2);
  ASSERT_EQ(0, sel.run(12));
  NumericFactor& f = *sel.factor();
  const auto& xlnz = f.analysis->symbolic.xlnz;
  const auto& perm = f.analysis->symbolic.perm;
  // The first column of the factor is a leaf; its row in the input numbering is perm(1).
  const int leaf_row = perm[0] - 1;
  const double poison = 12345.0;
  f.lnz[static_cast<size_t>(xlnz[0] - 1)] = poison;
  // Mark a value of the last column of the factor (the root): the leaf is not on its path.
  const int root_row = perm[static_cast<size_t>(a.n - 1)] - 1;
  sel.change(entry_of_row(a, root_row), 0.5);
  sel.iparm[40] = 1;
  ASSERT_EQ(0, sel.run(22));
  EXPECT_EQ(poison, sel.factor()->lnz[static_cast<size_t>(xlnz[0] - 1)]);
  // Now the leaf's own diagonal.
  sel.change(entry_of_row(a, leaf_row), 0.0);
  ASSERT_EQ(0, sel.run(22));
  EXPECT_NE(poison, sel.factor()->lnz[static_cast<size_t>(xlnz[0] - 1)]);
}

TEST(SelectiveRefactorization, AFailedFactorizationKeepsTheMarksAndTheNextOneFactorsInFull) {
  const CsrMatrix a = vdx::test::laplacian_2d(8, 8, Storage::upper);
  Marked sel(a, 2);
  ASSERT_EQ(0, sel.run(12));
  // The last diagonal made negative: no longer positive definite.
  const int last_diag = entry_of_row(a, a.n - 1);
  sel.change(last_diag, -100.0);
  sel.iparm[40] = 1;
  EXPECT_EQ(VANDRIX_ERROR_ZERO_PIVOT, sel.run(22));
  EXPECT_EQ(nullptr, sel.factor()) << "a failed factorization leaves the slot empty";
  EXPECT_EQ(1, sel.marks_set()) << "the marks survive a failure";
  // Restored value, marks kept: the slot is empty, so this factors in full.
  sel.m.values[static_cast<size_t>(last_diag)] += 100.0;
  ASSERT_EQ(0, sel.run(22));
  EXPECT_EQ(0, sel.marks_set());
  Marked full(a, 2);
  ASSERT_EQ(0, full.run(12));
  expect_same_factor(*sel.factor(), *full.factor());
}

TEST(SelectiveRefactorization, ARecomputedScalingFactorsInFull) {
  // iparm(21) = 2 or 3: the numerical phases recompute the symmetric matching and scaling,
  // so every value may have changed: a selective call factors in full even without marks.
  const CsrMatrix a = vdx::test::shifted_indefinite_laplacian_2d(8, 8, 1.3, Storage::upper);
  for (int pivoting : {2, 3}) {
    SCOPED_TRACE(pivoting);
    Marked sel(a, -2);
    sel.iparm[20] = pivoting;
    ASSERT_EQ(0, sel.run(12));
    sel.m.values[0] += 0.75;  // not marked
    sel.iparm[40] = 1;
    ASSERT_EQ(0, sel.run(22));
    Marked full(a, -2);
    full.iparm[20] = pivoting;
    ASSERT_EQ(0, full.run(12));
    full.m.values = sel.m.values;
    ASSERT_EQ(0, full.run(22));
    expect_same_factor(*sel.factor(), *full.factor());
  }
}

TEST(SelectiveRefactorization, ColumnMarksFollowTheMap) {
  // Three columns; slots of column 1: entries 1, 2; column 2: entry 3; column 3: entry 4 and
  // (LU) one U slot reading entry 5.
  const std::vector<int> map_ptr = {1, 3, 4, 5};
  const std::vector<int> u_map_ptr = {1, 1, 1, 2};
  const std::vector<int> map_entry = {1, 2, 3, 4, 5};
  std::vector<int> changed = {0, 1, 0, 0, 0};
  auto marks = vdx::factor::changed_columns(3, map_ptr, {}, map_entry, changed);
  EXPECT_EQ((std::vector<char>{1, 0, 0}), marks);
  changed = {0, 0, 0, 0, 1};
  marks = vdx::factor::changed_columns(3, map_ptr, u_map_ptr, map_entry, changed);
  EXPECT_EQ((std::vector<char>{0, 0, 1}), marks);
  // Entries outside 1..nnz are never read.
  const std::vector<int> bad_entry = {0, 9, 3, 4, 5};
  changed = {1, 1, 0, 0, 0};
  marks = vdx::factor::changed_columns(3, map_ptr, {}, bad_entry, changed);
  EXPECT_EQ((std::vector<char>{0, 0, 0}), marks);
}

}  // namespace
