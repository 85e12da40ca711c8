// The rurovADEZE saddle-point entries as a host calls them (every argument by address, 1-based
// upper triangle): solves through phase 13 and again through phase 33 with the kept set-up,
// residuals rechecked by vandrix_residual, for the plain entry and the bounds variant with the
// dense block at several places of the leading block; the refusals (x and the kept set-up as
// the table says, the caller's arrays unchanged), phase -1 twice, one problem per entry, and
// refused allocations.
#include "iterative/multilevel/solver_vandrix.h"

#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/alloc_injection.h"
#include "support/temp_cwd.h"

namespace {

using Entry = int (*)(const int*, const int*, const int*, const int*, const int*, const double*, const double*,
                      double*);

// A saddle-point matrix of blocks e, k, e: D diagonal, H dense and symmetric positive
// definite, B (e x e) nonsingular and unsymmetric, C (e x k) dense, the (1,2), (2,1) and (3,3)
// blocks zero. The logical order is (D rows, H rows, constraint rows); the stored order puts
// the H rows at rows nD .. nD + k - 1 of the leading k + e rows (nD = e: the middle, the
// plain entry's layout). 1-based upper triangle; with zero_diagonal the constraint rows store
// their zero diagonal.
struct Saddle {
  int n = 0, k = 0, e = 0;
  std::vector<int> ia, ja;
  std::vector<double> a;
  std::map<std::pair<int, int>, double> entries;  // 0-based stored (row <= col) -> value

  void add(int r, int c, double v) { entries[{std::min(r, c), std::max(r, c)}] = v; }
  void build() {
    ia.assign(1, 1);
    ja.clear();
    a.clear();
    auto it = entries.begin();
    for (int i = 0; i < n; ++i) {
      for (; it != entries.end() && it->first.first == i; ++it) {
        ja.push_back(it->first.second + 1);
        a.push_back(it->second);
      }
      ia.push_back(static_cast<int>(ja.size()) + 1);
    }
  }
};

struct Shape {
  int e, k;
  int nD;               // first stored row of H (e: the middle)
  bool dense_c = true;  // C dense, else every other entry of C left out
  bool zero_diagonal = true;
};

Saddle saddle(const Shape& s) {
  Saddle m;
  m.e = s.e;
  m.k = s.k;
  m.n = 2 * s.e + s.k;
  auto pos = [&](int logical) {
    if (logical < s.e) return logical < s.nD ? logical : logical + s.k;
    if (logical < s.e + s.k) return s.nD + (logical - s.e);
    return logical;
  };
  const int c0 = s.e + s.k;  // first constraint row
  for (int i = 0; i < s.e; ++i) m.add(pos(i), pos(i), (i % 2 == 0 ? 2.0 : -3.0) + 0.1 * i);
  for (int i = 0; i < s.k; ++i)
    for (int j = i; j < s.k; ++j) m.add(pos(s.e + i), pos(s.e + j), i == j ? 4.0 + s.k : 1.0 / (1.0 + j - i));
  // B: 5 on the diagonal, 1 right and -2 left of it, one far entry per row.
  for (int i = 0; i < s.e; ++i) {
    m.add(pos(c0 + i), pos(i), 5.0 + 0.01 * i);
    if (i + 1 < s.e) m.add(pos(c0 + i), pos(i + 1), 1.0);
    if (i > 0) m.add(pos(c0 + i), pos(i - 1), -2.0);
    if (s.e > 4) m.add(pos(c0 + i), pos((i + s.e / 2) % s.e), 0.5);
  }
  for (int i = 0; i < s.e; ++i)
    for (int j = 0; j < s.k; ++j)
      if (s.dense_c || (i + j) % 2 == 0) m.add(pos(c0 + i), pos(s.e + j), std::sin(1.0 + i + 2.0 * j));
  if (s.zero_diagonal)
    for (int i = 0; i < s.e; ++i) m.add(pos(c0 + i), pos(c0 + i), 0.0);
  m.build();
  return m;
}

std::vector<double> rhs(int n, double shift) {
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = std::cos(0.7 * i + shift) + 0.5;
  return b;
}

// ||b - A x|| / ||b|| by the public residual entry (real symmetric, upper triangle).
double relative_residual(const Saddle& m, const std::vector<double>& b, const std::vector<double>& x) {
  const int mtype = -2;
  std::vector<double> y(m.n);
  double normb = 0.0, normr = 0.0;
  vandrix_residual(&mtype, &m.n, m.a.data(), m.ia.data(), m.ja.data(), b.data(), x.data(), y.data(), &normb, &normr);
  return normr / normb;
}

int call(Entry entry, int phase, const Saddle& m, const std::vector<double>& b, std::vector<double>& x) {
  return entry(&phase, &m.n, &m.k, m.ia.data(), m.ja.data(), m.a.data(), b.data(), x.data());
}

int release(Entry entry) {
  const int phase = -1;
  return entry(&phase, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Releases both entries' kept set-ups at the end of a test, also when it fails.
struct ReleaseAtEnd {
  ~ReleaseAtEnd() {
    release(xxzaroxxvozerivuzov_);
    release(xxzaroxxvozerivuzovbounds_);
  }
};

struct SolveCase {
  const char* name;
  Entry entry;
  Shape shape;
};

class SaddleSolve : public testing::TestWithParam<SolveCase> {};

// Phase 13 and then phase 33 with another right-hand side on the kept set-up solve the whole
// system (residual against the caller's matrix, rechecked by vandrix_residual); the caller's
// arrays stay as they were.
TEST_P(SaddleSolve, Phase13ThenPhase33) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const ReleaseAtEnd cleanup;
  const SolveCase& c = GetParam();
  const Saddle m = saddle(c.shape);
  const Saddle original = m;
  const double tol = 1e-10;
  for (const auto& [phase, shift] : std::vector<std::pair<int, double>>{{13, 0.0}, {33, 1.3}, {23, 2.1}, {33, 0.4}}) {
    const std::vector<double> b = rhs(m.n, shift);
    std::vector<double> x(m.n, 0.0);
    ASSERT_EQ(call(c.entry, phase, m, b, x), 1) << "phase " << phase;
    EXPECT_LT(relative_residual(m, b, x), tol) << "phase " << phase;
    EXPECT_EQ(m.ia, original.ia);
    EXPECT_EQ(m.ja, original.ja);
    EXPECT_EQ(m.a, original.a);
  }
  // Set up alone (12, 22), then solve.
  for (int phase : {12, 22}) {
    std::vector<double> x(m.n, 7.0);
    const std::vector<double> b = rhs(m.n, 0.9);
    ASSERT_EQ(call(c.entry, phase, m, b, x), 1);
    EXPECT_EQ(x, std::vector<double>(m.n, 7.0)) << "a set-up phase writes no x";
    ASSERT_EQ(call(c.entry, 33, m, b, x), 1);
    EXPECT_LT(relative_residual(m, b, x), tol);
  }
  // A set-up alone needs no b and no x.
  {
    const int phase = 12;
    ASSERT_EQ(c.entry(&phase, &m.n, &m.k, m.ia.data(), m.ja.data(), m.a.data(), nullptr, nullptr), 1);
    const std::vector<double> b = rhs(m.n, 0.1);
    std::vector<double> x(m.n);
    ASSERT_EQ(call(c.entry, 33, m, b, x), 1);
    EXPECT_LT(relative_residual(m, b, x), tol);
    EXPECT_EQ(c.entry(&phase, &m.n, &m.k, m.ia.data(), m.ja.data(), m.a.data(), b.data(), nullptr), 1);
    const int solve = 33;
    EXPECT_EQ(c.entry(&solve, &m.n, &m.k, m.ia.data(), m.ja.data(), m.a.data(), b.data(), nullptr), -1)
        << "a solve needs x";
  }
  // Released twice: nothing further, and phase 33 has nothing to solve with.
  EXPECT_EQ(release(c.entry), 1);
  EXPECT_EQ(release(c.entry), 1);
  const std::vector<double> b = rhs(m.n, 0.0);
  std::vector<double> x(m.n, 7.0);
  EXPECT_EQ(call(c.entry, 33, m, b, x), -1);
  EXPECT_EQ(x, std::vector<double>(m.n, 7.0));
}

const Entry kPlain = xxzaroxxvozerivuzov_;
const Entry kBounds = xxzaroxxvozerivuzovbounds_;

INSTANTIATE_TEST_SUITE_P(Entries, SaddleSolve,
                         testing::Values(SolveCase{"plain", kPlain, {12, 3, 12}},
                                         SolveCase{"plain_k1", kPlain, {7, 1, 7}},
                                         SolveCase{"plain_no_middle", kPlain, {6, 0, 6}},
                                         SolveCase{"plain_no_stored_zeros", kPlain, {10, 4, 10, true, false}},
                                         SolveCase{"bounds_inside", kBounds, {12, 3, 5}},
                                         SolveCase{"bounds_at_row_1", kBounds, {9, 4, 1}},
                                         SolveCase{"bounds_at_row_0", kBounds, {9, 4, 0}},
                                         SolveCase{"bounds_in_the_middle", kBounds, {8, 3, 8}},
                                         SolveCase{"bounds_sparse_c", kBounds, {12, 3, 4, false}}),
                         [](const testing::TestParamInfo<SolveCase>& info) { return std::string(info.param.name); });

// Each entry keeps a problem of its own: a set-up of one leaves the other's in place.
TEST(SaddleEntries, OneProblemPerEntry) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const ReleaseAtEnd cleanup;
  const Saddle p = saddle({10, 2, 10}), q = saddle({8, 3, 2});
  const std::vector<double> bp = rhs(p.n, 0.2), bq = rhs(q.n, 0.5);
  std::vector<double> xp(p.n), xq(q.n);
  ASSERT_EQ(call(kPlain, 12, p, bp, xp), 1);
  ASSERT_EQ(call(kBounds, 12, q, bq, xq), 1);
  ASSERT_EQ(call(kPlain, 33, p, bp, xp), 1);
  ASSERT_EQ(call(kBounds, 33, q, bq, xq), 1);
  EXPECT_LT(relative_residual(p, bp, xp), 1e-10);
  EXPECT_LT(relative_residual(q, bq, xq), 1e-10);
}

// Values in the blocks the elimination does not read ((3,3): one entry of a regularisation;
// (1,2): a coupling of a D row and an H row) give 2 in place of 1 on every solving phase, with x the
// solution of the system without them.
TEST(SaddleEntries, UnreadBlocksReturnTwo) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const ReleaseAtEnd cleanup;
  struct Case {
    Entry entry;
    Shape shape;
    std::pair<int, int> at;  // the stored entry given a value
  };
  // Order 14: D rows 0..5, H rows 6, 7 (bounds: 3, 4), constraint rows 8..13. (For the bounds
  // variant a (1,2) coupling would be taken for the start of the dense block.)
  for (const Case& c : {Case{kPlain, {6, 2, 6}, {12, 12}}, Case{kPlain, {6, 2, 6}, {1, 7}},
                        Case{kBounds, {6, 2, 3}, {12, 12}}, Case{kBounds, {6, 2, 3}, {9, 13}}}) {
    const Saddle clean = saddle(c.shape);
    Saddle m = clean;
    m.add(c.at.first, c.at.second, -0.5);
    m.build();
    const std::vector<double> b = rhs(m.n, 0.6);
    for (int phase : {13, 33, 23}) {
      std::vector<double> x(m.n);
      EXPECT_EQ(call(c.entry, phase, m, b, x), 2) << phase;
      EXPECT_LT(relative_residual(clean, b, x), 1e-10) << phase;
    }
    std::vector<double> x(m.n, 1.0);
    EXPECT_EQ(call(c.entry, 12, m, b, x), 1) << "a set-up alone solves nothing";
  }
}

// Hosts calling one entry from several threads are served one call at a time: every phase 13
// sets up and solves its own problem whole.
TEST(SaddleEntries, ThreadedHostsAreServedOneAtATime) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const ReleaseAtEnd cleanup;
  const std::vector<Saddle> problems{saddle({10, 2, 10}), saddle({7, 3, 7}), saddle({12, 4, 12})};
  std::vector<int> bad(problems.size(), 0);
  std::vector<std::thread> hosts;
  for (std::size_t t = 0; t < problems.size(); ++t)
    hosts.emplace_back([&, t] {
      const Saddle& m = problems[t];
      for (int round = 0; round < 6; ++round) {
        const std::vector<double> b = rhs(m.n, 0.3 * round + t);
        std::vector<double> x(m.n);
        if (call(kPlain, 13, m, b, x) != 1 || !(relative_residual(m, b, x) < 1e-10)) ++bad[t];
      }
    });
  for (auto& h : hosts) h.join();
  EXPECT_EQ(bad, std::vector<int>(problems.size(), 0));
}

// A refusal of the table: how to spoil the good problem (or the call), and whether the set-up
// kept from before the call survives it (argument refusals come before anything is released,
// a failed set-up has released the earlier one).
struct Refusal {
  const char* name;
  Entry entry;
  int phase;
  std::function<void(Saddle&)> spoil;
  bool keeps_setup;
};

class SaddleRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(SaddleRefusal, ReturnsMinusOneWithXUntouched) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const ReleaseAtEnd cleanup;
  const Refusal& c = GetParam();
  const Saddle good = saddle({8, 3, c.entry == kBounds ? 2 : 8});
  const std::vector<double> b = rhs(good.n, 0.3);
  std::vector<double> x(good.n, 0.0);
  ASSERT_EQ(call(c.entry, 12, good, b, x), 1);

  Saddle bad = good;
  c.spoil(bad);
  const Saddle before = bad;
  std::vector<double> sentinel(bad.n, -7.5);
  x = sentinel;
  EXPECT_EQ(c.entry(&c.phase, &bad.n, &bad.k, bad.ia.data(), bad.ja.data(), bad.a.data(), b.data(), x.data()), -1);
  EXPECT_EQ(x, sentinel);
  EXPECT_EQ(bad.ia, before.ia) << "ia back in 1-based form";
  EXPECT_EQ(bad.ja, before.ja) << "ja back in 1-based form";
  EXPECT_EQ(0, std::memcmp(bad.a.data(), before.a.data(), sizeof(double) * bad.a.size())) << "a unchanged";

  x.assign(good.n, 0.0);
  EXPECT_EQ(call(c.entry, 33, good, b, x), c.keeps_setup ? 1 : -1);
  if (c.keeps_setup) {
    EXPECT_LT(relative_residual(good, b, x), 1e-10);
  }
}

// Position (0-based) of the stored entry (r, c) in m's arrays.
std::size_t at(const Saddle& m, int r, int c) {
  for (int p = m.ia[r] - 1; p < m.ia[r + 1] - 1; ++p)
    if (m.ja[p] == c + 1) return static_cast<std::size_t>(p);
  ADD_FAILURE() << "no entry (" << r << ", " << c << ")";
  return 0;
}

// Rebuilds m from its entries after an edit of the map.
void edit(Saddle& m, const std::function<void(std::map<std::pair<int, int>, double>&)>& f) {
  f(m.entries);
  m.build();
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, SaddleRefusal,
    testing::Values(
        // Structural failures of the set-up (phase 13: no x is written either).
        Refusal{"zero_in_D", kPlain, 13, [](Saddle& m) { m.a[at(m, 3, 3)] = 0.0; }, false},
        Refusal{"missing_diagonal_of_D", kPlain, 13, [](Saddle& m) { edit(m, [](auto& e) {
                                                                       e.erase({5, 5});
                                                                     }); },
                false},
        Refusal{"D_not_diagonal", kPlain, 13, [](Saddle& m) { m.add(1, 4, 0.5), m.build(); }, false},
        Refusal{"H_not_dense", kPlain, 13, [](Saddle& m) { edit(m, [](auto& e) {
                                                             e.erase({8, 10});
                                                           }); }, false},
        Refusal{"C_not_dense", kPlain, 13, [](Saddle& m) { edit(m, [](auto& e) {
                                                             e.erase({9, 12});
                                                           }); }, false},
        Refusal{"bounds_zero_in_D", kBounds, 13, [](Saddle& m) { m.a[at(m, 6, 6)] = 0.0; }, false},
        Refusal{"bounds_H_not_dense", kBounds, 13, [](Saddle& m) { edit(m, [](auto& e) {
                                                                     e.erase({2, 4});
                                                                   }); }, false},
        // An error of the direct solver (a NaN in B fails its factorization).
        Refusal{"direct_solver_error", kPlain, 13, [](Saddle& m) { m.a[at(m, 0, 11)] = kNaN; }, false},
        Refusal{"bounds_direct_solver_error", kBounds, 23, [](Saddle& m) { m.a[at(m, 0, 11)] = kNaN; }, false},
        // A singular B (its column 2 zero): the direct solver perturbs pivots instead of
        // factoring B itself.
        Refusal{"singular_B", kPlain, 13,
                [](Saddle& m) {
                  for (int p = m.ia[2] - 1; p < m.ia[3] - 1; ++p)
                    if (m.ja[p] > 11) m.a[static_cast<std::size_t>(p)] = 0.0;
                },
                false},
        // Arguments refused before anything is released.
        Refusal{"n_minus_k_odd", kPlain, 13, [](Saddle& m) { m.k = 2; }, true},
        Refusal{"bounds_n_minus_k_odd", kBounds, 13, [](Saddle& m) { m.k = 4; }, true},
        Refusal{"k_above_n", kPlain, 13, [](Saddle& m) { m.k = m.n + 2; }, true},
        Refusal{"negative_k", kPlain, 13, [](Saddle& m) { m.k = -2; }, true},
        Refusal{"k_int_min", kPlain, 13, [](Saddle& m) { m.k = std::numeric_limits<int>::min(); }, true},
        Refusal{"bounds_k_int_min", kBounds, 12, [](Saddle& m) { m.k = std::numeric_limits<int>::min(); }, true},
        Refusal{"no_constraint_block", kPlain, 13, [](Saddle& m) { m.k = m.n; }, true},
        Refusal{"ia_not_1_based", kPlain, 13, [](Saddle& m) { m.ia[0] = 0; }, true},
        Refusal{"entry_below_diagonal", kPlain, 13, [](Saddle& m) { m.ja[m.ia[12] - 1] = 1; }, true},
        Refusal{"unknown_phase", kPlain, 11, [](Saddle&) {}, true},
        Refusal{"phase_33_with_another_k", kPlain, 33, [](Saddle& m) { m.k = 1; }, true},
        Refusal{"bounds_phase_33_with_another_n", kBounds, 33,
                [](Saddle& m) {
                  m.n += 2;  // two empty rows more, n - k still even
                  m.ia.push_back(m.ia.back());
                  m.ia.push_back(m.ia.back());
                },
                true}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Phase 33 before any set-up has nothing to solve with.
TEST(SaddleEntries, Phase33WithoutSetUp) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const ReleaseAtEnd cleanup;
  release(kPlain);
  release(kBounds);
  const Saddle m = saddle({6, 2, 6});
  const std::vector<double> b = rhs(m.n, 0.0);
  for (Entry entry : {kPlain, kBounds}) {
    std::vector<double> x(m.n, 3.0);
    EXPECT_EQ(call(entry, 33, m, b, x), -1);
    EXPECT_EQ(x, std::vector<double>(m.n, 3.0));
  }
}

// A refused allocation in phase 13 is an error (-2, or -1 for the direct solver's own
// allocations) with x untouched; a set-up that failed keeps nothing (phase 33 refuses), one
// whose solve failed is kept whole (phase 33 solves); the next call works. Every allocation of
// the set-up and solve up to the 120th is refused once, then every few.
class SaddleAllocation : public testing::TestWithParam<Entry> {};

TEST_P(SaddleAllocation, RefusedAllocations) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const ReleaseAtEnd cleanup;
  const Entry entry = GetParam();
  const Saddle m = saddle({4, 2, entry == kBounds ? 1 : 4});
  const std::vector<double> b = rhs(m.n, 0.0);
  std::vector<double> x(m.n);
  const std::int64_t total = vdx::test::count_allocations([&] { ASSERT_EQ(call(entry, 13, m, b, x), 1); });
  ASSERT_GT(total, 0);
  int failed = 0;
  for (std::int64_t k = 1; k <= total; k += k < 120 ? 1 : 7) {
    std::vector<double> y(m.n, 5.0);
    int result = 0;
    {
      vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
      result = call(entry, 13, m, b, y);
    }
    if (result == 1) continue;
    ++failed;
    EXPECT_LT(result, 0) << k;
    EXPECT_EQ(y, std::vector<double>(m.n, 5.0)) << k;
    const int again = call(entry, 33, m, b, y);
    EXPECT_TRUE(again == -1 || (again == 1 && relative_residual(m, b, y) < 1e-10)) << k;
  }
  EXPECT_GT(failed, 0);
  ASSERT_EQ(call(entry, 13, m, b, x), 1);
  EXPECT_LT(relative_residual(m, b, x), 1e-10);
}

INSTANTIATE_TEST_SUITE_P(Entries, SaddleAllocation, testing::Values(kPlain, kBounds),
                         [](const testing::TestParamInfo<Entry>& info) {
                           return std::string(info.param == kPlain ? "plain" : "bounds");
                         });

}  // namespace
