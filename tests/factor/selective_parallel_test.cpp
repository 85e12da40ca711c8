// Selective refactorization on the parallel LU and Cholesky schedules, through the entry: with
// change marks behind the column indices and iparm(41) = 1, phase 22 on several threads runs
// the parallel (or, with iparm(34) = 1, the fixed-order) driver, recomputes only the
// supernodes a changed value reaches, and solves to a backward error of k n eps. With
// iparm(34) = 1 the factor, the pivots, the perturbed count and the log-determinant are
// bitwise those of a full fixed-order factorization of the same values, on every thread count.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/bitwise.h"
#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using namespace vdx;
using test::bitwise_equal;
using test::CsrMatrix;
using test::Storage;
using FactorDriver = factor::FactorDriver;

constexpr int kAnalysisThreads = 4;       // the analysis splits into domains
constexpr double kBackwardFactor = 50.0;  // backward error below k n eps
const int kThreads[] = {1, 2, 4, 7};

struct Problem {
  std::string name;
  CsrMatrix m;
  int kind;
  bool single = false;  // the single-precision factor (iparm(29))
};

std::vector<Problem> problems() {
  return {
      {"3D Poisson 12^3 (kind 2)", test::laplacian_3d(12, 12, 12, Storage::upper), 2},
      {"Hermitian 2D 28x28 (kind 4)", test::hermitian_positive_definite_2d(28, 28, Storage::upper), 4},
      {"convection-diffusion 30x30 (kind 1)", test::convection_diffusion_2d(30, 30, 8.0), 1},
      {"convection-diffusion 30x30 (kind 11)", test::convection_diffusion_2d(30, 30, 8.0), 11},
      {"random unsymmetric (kind 13)", test::random_unsymmetric(600, 4, 5, true), 13},
      {"convection-diffusion 30x30 (kind 11, single precision)", test::convection_diffusion_2d(30, 30, 8.0), 11,
       true},
  };
}

// A handle whose ja carries nnz change marks after the column indices, analysed on
// kAnalysisThreads threads, with the log-determinant asked for.
struct Marked : test::EntryHandle {
  std::vector<double> original;  // the values of the first factorization
  int nnz;

  Marked(const Problem& p, int reproducible, int two_level)
      : EntryHandle(p.m, p.kind), nnz(p.m.ia[static_cast<std::size_t>(p.m.n)] - 1) {
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 1.0 + static_cast<double>((i * 7919) % 23) / 11.0;
    m.ja.resize(2 * static_cast<std::size_t>(nnz), 0);
    original = m.values;
    iparm[0] = 1;
    iparm[2] = kAnalysisThreads;
    iparm[23] = two_level;
    iparm[32] = 1;
    iparm[33] = reproducible;
    iparm[28] = p.single ? 1 : 0;
  }
  int width() const { return m.is_complex ? 2 : 1; }
  int marks_set() const {
    return static_cast<int>(std::count_if(m.ja.begin() + nnz, m.ja.end(), [](int v) { return v != 0; }));
  }
  // Scales the real part of entry e (0-based) and marks it.
  void change(int e, double factor) {
    m.values[static_cast<std::size_t>(e) * static_cast<std::size_t>(width())] *= factor;
    m.ja[static_cast<std::size_t>(nnz + e)] = 1;
  }
  factor::NumericFactor& held() { return *const_cast<factor::NumericFactor*>(factor()); }
};

// Which values change, on the handle's analysis, and how many supernodes a selective call
// then recomputes (-1: more than one and fewer than all).
struct Change {
  std::string name;
  std::function<void(Marked&)> apply;
  std::function<std::int64_t(std::int64_t nsuper)> recomputed;
};

// An input entry (0-based) that the entry map places in factor column c (1-based): the first
// slot of the column, which lies in the diagonal block of c's supernode.
int entry_of_column(const Marked& h, int c) {
  const auto& store = h.store();
  return store.map_entry[static_cast<std::size_t>(store.map_ptr[static_cast<std::size_t>(c - 1)] - 1)] - 1;
}

std::vector<Change> changes() {
  return {
      {"nothing changed", [](Marked&) {}, [](std::int64_t) { return std::int64_t{0}; }},
      {"every value changed",
       [](Marked& h) {
         for (int e = 0; e < h.nnz; ++e) h.change(e, 1.0 + 1.0 / 64);
       },
       [](std::int64_t nsuper) { return nsuper; }},
      // Column 1 lies in supernode 1, a leaf; column n in the root.
      {"a leaf changed", [](Marked& h) { h.change(entry_of_column(h, 1), 1.25); },
       [](std::int64_t) { return std::int64_t{-1}; }},
      {"the root changed", [](Marked& h) { h.change(entry_of_column(h, h.m.n), 1.25); },
       [](std::int64_t) { return std::int64_t{1}; }},
      {"1 % of the values in a few leaves",
       [](Marked& h) {
         // The first columns of every eighth of the order, one value each.
         const int per_part = std::max(1, h.nnz / 100 / 8);
         for (int part = 0; part < 8; ++part)
           for (int c = 1; c <= per_part; ++c) h.change(entry_of_column(h, part * (h.m.n / 8) + c), 1.0 + 1.0 / 32);
       },
       [](std::int64_t) { return std::int64_t{-1}; }},
  };
}

// The values after `change`, the handle left with its original values and no marks.
std::vector<double> changed_values(Marked& h, const Change& change) {
  h.m.values = h.original;
  change.apply(h);
  std::vector<double> v = h.m.values;
  h.m.values = h.original;
  std::fill(h.m.ja.begin() + h.nnz, h.m.ja.end(), 0);
  return v;
}

// What a factorization leaves: the factor arrays and the statistics.
struct Snapshot {
  std::vector<double> lnz, unz;
  std::vector<float> lnz32, unz32;
  std::vector<int> pivot, jpiv;
  int perturbed = 0;
  double logdet = 0.0, phase = 0.0;
};

Snapshot snapshot(Marked& h) {
  Snapshot s;
  const factor::NumericFactor* f = h.factor();
  if (!f) return s;
  s.lnz.assign(f->lnz.begin(), f->lnz.end());
  s.unz.assign(f->unz.begin(), f->unz.end());
  s.lnz32.assign(f->lnz32.begin(), f->lnz32.end());
  s.unz32.assign(f->unz32.begin(), f->unz32.end());
  s.pivot = f->pivot;
  s.jpiv = f->jpiv;
  s.perturbed = h.iparm[13];
  s.logdet = h.dparm[VANDRIX_DPARM_LOGDET - 1];
  s.phase = h.dparm[VANDRIX_DPARM_LOGDET_PHASE - 1];
  return s;
}

void expect_bitwise(const Snapshot& a, const Snapshot& b, const std::string& what) {
  EXPECT_TRUE(bitwise_equal(a.lnz, b.lnz)) << what << ": lnz";
  EXPECT_TRUE(bitwise_equal(a.unz, b.unz)) << what << ": unz";
  EXPECT_TRUE(bitwise_equal(a.lnz32, b.lnz32)) << what << ": lnz (single)";
  EXPECT_TRUE(bitwise_equal(a.unz32, b.unz32)) << what << ": unz (single)";
  EXPECT_EQ(a.pivot, b.pivot) << what;
  EXPECT_EQ(a.jpiv, b.jpiv) << what;
  EXPECT_EQ(a.perturbed, b.perturbed) << what;
  EXPECT_TRUE(bitwise_equal(std::vector<double>{a.logdet, a.phase}, std::vector<double>{b.logdet, b.phase}))
      << what << ": log-determinant";
}

// One selective refactorization at `threads` threads: a full phase 22 of the original values,
// then the change, marked, and phase 22 with iparm(41) = 1. Checks the driver that ran, the
// supernodes recomputed, the marks consumed and the solution.
Snapshot selective_run(Marked& h, const Change& change, int threads, FactorDriver expected, const std::string& what) {
  h.iparm[2] = threads;
  h.iparm[40] = 0;
  h.m.values = h.original;
  std::fill(h.m.ja.begin() + h.nnz, h.m.ja.end(), 0);
  EXPECT_EQ(h.run(22), 0) << what;
  change.apply(h);
  h.iparm[40] = 1;
  EXPECT_EQ(h.run(22), 0) << what;
  const factor::NumericFactor* f = h.factor();
  EXPECT_NE(f, nullptr) << what;
  if (!f) return {};
  EXPECT_EQ(f->driver, expected) << what << ": the driver that ran";
  EXPECT_NE(f->driver, FactorDriver::sequential) << what;
  const std::int64_t nsuper = h.store().symbolic.nsuper;
  const std::int64_t want = change.recomputed(nsuper);
  if (want >= 0) {
    EXPECT_EQ(f->recomputed_supernodes, want) << what;
  } else {
    EXPECT_GT(f->recomputed_supernodes, 1) << what;
    EXPECT_LT(f->recomputed_supernodes, nsuper) << what;
  }
  EXPECT_EQ(h.marks_set(), 0) << what << ": the marks are consumed";
  Snapshot s = snapshot(h);
  std::fill(h.x.begin(), h.x.end(), 0.0);
  h.iparm[40] = 0;
  EXPECT_EQ(h.run(33), 0) << what;
  EXPECT_LT(h.backward_error(), kBackwardFactor * h.m.n * std::numeric_limits<double>::epsilon()) << what;
  return s;
}

// A full phase 22 of `values` at `threads` threads, without marks.
Snapshot full_run(Marked& h, const std::vector<double>& values, int threads) {
  h.iparm[2] = threads;
  h.iparm[40] = 0;
  h.m.values = values;
  std::fill(h.m.ja.begin() + h.nnz, h.m.ja.end(), 0);
  EXPECT_EQ(h.run(22), 0);
  return snapshot(h);
}

// iparm(34) = 1: the selective factor equals the full fixed-order factor of the changed
// values, bit for bit, on 1, 2, 4 and 7 threads.
TEST(SelectiveParallelThreaded, ReproducibleSelectiveRefactorizationIsTheFullFactorBitwise) {
  for (const Problem& p : problems()) {
    Marked h(p, 1, 1);
    ASSERT_EQ(h.run(11), 0) << p.name;
    ASSERT_GT(h.cb().ndomains, 1) << p.name;
    for (const Change& c : changes()) {
      const std::string name = p.name + ", " + c.name;
      std::vector<Snapshot> selective;
      for (int t : kThreads)
        selective.push_back(selective_run(h, c, t, FactorDriver::fixed_order, name + ", threads " + std::to_string(t)));
      const Snapshot full = full_run(h, changed_values(h, c), 1);
      ASSERT_NE(h.factor(), nullptr) << name;
      EXPECT_EQ(h.factor()->driver, FactorDriver::fixed_order) << name;
      for (std::size_t k = 0; k < selective.size(); ++k)
        expect_bitwise(selective[k], full, name + ", threads " + std::to_string(kThreads[k]));
      h.m.values = h.original;
    }
  }
}

// Without iparm(34) the dataflow (iparm(24) = 0) and the two-level schedule (iparm(24) = 1)
// take the selective form on several threads.
TEST(SelectiveParallelThreaded, DataflowAndTwoLevelSchedulesRefactorSelectively) {
  for (const Problem& p : problems()) {
    for (int two_level : {0, 1}) {
      Marked h(p, 0, two_level);
      ASSERT_EQ(h.run(11), 0) << p.name;
      const int t = two_level == 0 ? 3 : 7;
      for (const Change& c : changes())
        selective_run(h, c, t, FactorDriver::parallel,
                      p.name + ", " + c.name + ", iparm(24) " + std::to_string(two_level) + ", threads " +
                          std::to_string(t));
    }
  }
}

// The supernodes a change does not reach are neither loaded nor factored again: a value
// planted in the leaf's block survives a change of the root, and the root is recomputed.
TEST(SelectiveParallelThreaded, KeptSupernodesAreLeftUntouched) {
  for (const Problem& p : problems()) {
    for (int reproducible : {0, 1}) {
      const std::string name = p.name + ", iparm(34) " + std::to_string(reproducible);
      Marked h(p, reproducible, 1);
      ASSERT_EQ(h.run(11), 0) << name;
      h.iparm[2] = 4;
      ASSERT_EQ(h.run(22), 0) << name;
      factor::NumericFactor& f = h.held();
      const auto& sym = h.store().symbolic;
      const auto w = static_cast<std::size_t>(h.width());
      const std::size_t leaf = static_cast<std::size_t>(sym.xlnz[0] - 1) * w;
      // The block of the root supernode (the last), entries root_first .. root_end - 1.
      const int root_column = sym.xsuper[static_cast<std::size_t>(sym.nsuper - 1)];
      const std::size_t root_first =
          static_cast<std::size_t>(sym.xlnz[static_cast<std::size_t>(root_column - 1)] - 1) * w;
      const std::size_t root_end = static_cast<std::size_t>(sym.xlnz[static_cast<std::size_t>(h.m.n)] - 1) * w;
      // The factor values in double or, for a single-precision factor, in float.
      auto value = [](const factor::NumericFactor& g, std::size_t i) {
        return g.single_precision ? static_cast<double>(g.lnz32[i]) : g.lnz[i];
      };
      const double planted = 12345.0;
      if (f.single_precision)
        f.lnz32[leaf] = static_cast<float>(planted);
      else
        f.lnz[leaf] = planted;
      auto root_block = [&](const factor::NumericFactor& g) {
        std::vector<double> v;
        for (std::size_t i = root_first; i < root_end; ++i) v.push_back(value(g, i));
        return v;
      };
      const std::vector<double> root_before = root_block(f);
      h.change(entry_of_column(h, h.m.n), 1.25);
      h.iparm[40] = 1;
      ASSERT_EQ(h.run(22), 0) << name;
      ASSERT_NE(h.factor(), nullptr) << name;
      EXPECT_NE(h.factor()->driver, FactorDriver::sequential) << name;
      EXPECT_EQ(value(*h.factor(), leaf), planted) << name;
      EXPECT_NE(root_block(*h.factor()), root_before) << name << ": the root is recomputed";
    }
  }
}

// A reproducible request keeps supernodes only of a factor that the fixed order computed: a
// factor of another order (the timing-dependent schedule, the sequential drivers of a small
// factorization on several threads) is refactored in full.
TEST(SelectiveParallelThreaded, AReproducibleRequestKeepsOnlyAFactorOfTheFixedOrder) {
  for (const Problem& p : problems()) {
    Marked h(p, 1, 1);
    ASSERT_EQ(h.run(11), 0) << p.name;
    const std::vector<Change> all = changes();
    const Change& leaf = all[2];
    const Snapshot full = full_run(h, changed_values(h, leaf), 1);
    // The first factorization without the fixed order (the timing-dependent schedule; the
    // sequential drivers, where a factorization too small for a team takes them, are another
    // order too), the selective one with it.
    h.iparm[33] = 0;
    full_run(h, h.original, 4);
    ASSERT_NE(h.factor(), nullptr) << p.name;
    EXPECT_EQ(h.factor()->driver, FactorDriver::parallel) << p.name;
    leaf.apply(h);
    h.iparm[33] = 1;
    h.iparm[40] = 1;
    ASSERT_EQ(h.run(22), 0) << p.name;
    EXPECT_EQ(h.factor()->driver, FactorDriver::fixed_order) << p.name;
    EXPECT_EQ(h.factor()->recomputed_supernodes, h.store().symbolic.nsuper) << p.name;
    expect_bitwise(snapshot(h), full, p.name);
  }
}

// The LDL^T kinds refactor selectively on the sequential driver only: under the fixed order a
// call with change marks factors in full, in that order, so that it is still the full factor.
TEST(SelectiveParallelThreaded, SymmetricIndefiniteKindsUnderTheFixedOrderFactorInFull) {
  const Problem p{"indefinite 2D 30x30 (kind -2)", test::shifted_indefinite_laplacian_2d(30, 30, 1.3, Storage::upper),
                  -2};
  Marked h(p, 1, 1);
  ASSERT_EQ(h.run(11), 0);
  ASSERT_GT(h.cb().ndomains, 1);
  const std::vector<Change> all = changes();
  const Change& leaf = all[2];
  const Snapshot full = full_run(h, changed_values(h, leaf), 1);
  for (int t : kThreads) {
    const std::string what = p.name + ", threads " + std::to_string(t);
    full_run(h, h.original, t);
    leaf.apply(h);
    h.iparm[40] = 1;
    ASSERT_EQ(h.run(22), 0) << what;
    EXPECT_EQ(h.factor()->driver, FactorDriver::fixed_order) << what;
    EXPECT_EQ(h.factor()->recomputed_supernodes, h.store().symbolic.nsuper) << what;
    EXPECT_EQ(h.marks_set(), 0) << what;
    expect_bitwise(snapshot(h), full, what);
  }
}

// A selective request on a domain-split analysis (kind -2, iparm(51) = 2): the domain-split
// driver has no selective form, so phase 22 with change marks factors every supernode on it,
// consumes the marks and solves the changed matrix to a backward error of k n eps.
TEST(SelectiveParallelThreaded, DomainSplitAnalysisFactorsInFull) {
  const Problem p{"indefinite 2D 30x30 (kind -2, domain split)",
                  test::shifted_indefinite_laplacian_2d(30, 30, 1.3, Storage::upper), -2};
  Marked h(p, 0, 1);
  h.iparm[1] = 2;   // nested dissection
  h.iparm[2] = 2;   // two threads
  h.iparm[50] = 2;  // the domain-split mode
  h.iparm[51] = 2;  // two groups
  ASSERT_EQ(h.run(11), 0);
  ASSERT_EQ(h.cb().mpptest_mode, 2) << "the analysis keeps the domain-split mode";
  const Change few = changes()[4];  // a copy: changes() returns a new list
  for (int t : {2, 4}) {
    const std::string what = p.name + ", threads " + std::to_string(t);
    h.iparm[2] = t;
    h.iparm[40] = 0;
    h.m.values = h.original;
    std::fill(h.m.ja.begin() + h.nnz, h.m.ja.end(), 0);
    ASSERT_EQ(h.run(22), 0) << what;
    ASSERT_TRUE(h.factor()->domain_split) << what;
    few.apply(h);
    ASSERT_GT(h.marks_set(), 0) << what;
    h.iparm[40] = 1;
    ASSERT_EQ(h.run(22), 0) << what;
    const factor::NumericFactor* f = h.factor();
    ASSERT_NE(f, nullptr) << what;
    EXPECT_TRUE(f->domain_split) << what;
    EXPECT_EQ(f->recomputed_supernodes, h.store().symbolic.nsuper) << what;
    EXPECT_EQ(h.marks_set(), 0) << what << ": the marks are consumed";
    std::fill(h.x.begin(), h.x.end(), 0.0);
    h.iparm[40] = 0;
    ASSERT_EQ(h.run(33), 0) << what;
    EXPECT_LT(h.backward_error(), kBackwardFactor * h.m.n * std::numeric_limits<double>::epsilon()) << what;
  }
}

}  // namespace
