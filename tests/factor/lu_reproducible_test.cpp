// The reproducible parallel LU on the domains of a phase-11 analysis with four threads:
//   - the analysis gives four domains and the single-level update lists;
//   - lnz, unz, pivot and jpiv are bitwise identical for 1 to 8 threads and over 20 runs,
//     through the driver and through phase 22 of the entry point;
//   - the factor agrees with the sequential driver's to 1e-12 (relative to its largest entry);
//   - phase 13 through the entry point reaches a backward error below k n eps;
//   - empty domains and an empty separator change nothing;
//   - an exactly zero pivot (kind 1) in a domain or in the separator returns -1 promptly,
//     the first error is kept, and an inconsistent schedule is refused before any write;
//   - a request that cannot be honoured is reported at a positive message level;
//   - the indefinite kinds (-2, 6, -4) give the same bitwise identity through phase 22.
#include "factor/lu_reproducible.h"

#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "analysis/schedules.h"
#include "driver/analysis.h"
#include "driver/control_block.h"
#include "driver/factorization.h"
#include "driver/reproducible_route.h"
#include "factor/factor_layout.h"
#include "factor/lu_sequential.h"
#include "support/bitwise.h"
#include "support/dense_reference.h"
#include "support/entry_handle.h"
#include "support/factor_oracle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using namespace vdx;
using test::CsrMatrix;

constexpr int kAnalysisThreads = 4;      // the analysis splits into this many domains
constexpr int kMaxThreads = 8;
constexpr int kRepeats = 20;
constexpr double kAgreement = 1e-12;     // with the sequential factor, relative
constexpr double kBackwardFactor = 50.0; // phase 13: backward error below k n eps

// A handle through the entry point, analysed with a thread count and iparm(34).
struct Handle : test::EntryHandle {
  Handle(const CsrMatrix& matrix, int kind, int nproc, int reproducible, int ordering = -1)
      : EntryHandle(matrix, kind) {
    b.assign(static_cast<std::size_t>(m.n), 1.0);
    x.assign(b.size(), 0.0);
    iparm[0] = 1;
    iparm[2] = nproc;
    iparm[33] = reproducible;
    if (ordering >= 0) iparm[1] = ordering;
  }
};

struct Problem {
  std::string name;
  CsrMatrix m;
  int kind;
};

std::vector<Problem> problems() {
  return {{"convection-diffusion 24x24", test::convection_diffusion_2d(24, 24, 8.0), 1},
          {"convection-diffusion 24x24", test::convection_diffusion_2d(24, 24, 8.0), 11},
          {"west0479", test::read_matrix_market(test::matrix_path("west0479.mtx"), false), 11},
          {"pde900", test::read_matrix_market(test::matrix_path("pde900.mtx"), false), 1}};
}

// One factorization of a handle's analysis: the storage and the driver's context.
struct FactorRun {
  factor::FactorShape shape;
  factor::FactorStorage<double> storage;
  factor::LuSequentialContext<double> ctx;
  int code = 12345;
};

// Binds the context to the analysis of h and the values `values` (the handle's matrix by
// default).
void bind(FactorRun& r, const Handle& h, const CsrMatrix& values, int tmpsiz = -1) {
  const driver::AnalysisStore& s = h.store();
  const auto& f = s.symbolic;
  r.shape = {f.n, f.nsuper, f.xsuper, f.xlindx, f.lindx, f.xlnz, f.xunz};
  const bool complete = h.mtype == 11;
  r.storage = factor::FactorStorage<double>::allocate(
      r.shape, complete ? factor::FactorKind::lu_complete : factor::FactorKind::lu_partial);
  if (r.storage.unz.empty()) r.storage.unz.assign(1, 0.0);
  if (r.storage.jpiv.empty()) r.storage.jpiv.assign(static_cast<std::size_t>(f.n), 0);
  auto& c = r.ctx;
  c = {};
  factor::bind_factor_inputs(c, s, values.nnz());
  c.complete_pivoting = complete;
  c.values = std::span<const double>(values.values.data(), static_cast<std::size_t>(values.nnz()));
  c.ja = values.ja;
  c.u_map_ptr = s.u_map_ptr;
  if (h.cb().scaling == 1 && !s.map_row.empty()) {
    c.map_row = std::span<const int>(s.map_row.data(), static_cast<std::size_t>(values.nnz()));
    c.scaling = s.scaling_factors;
  }
  c.eps = std::pow(10.0, -h.iparm[9]);
  c.tmpsiz = tmpsiz >= 0 ? tmpsiz : std::max(h.cb().tmpsiz, f.tmpsiz);
  c.lnz = r.storage.lnz;
  c.unz = r.storage.unz;
  c.pivot = r.storage.pivot;
  c.jpiv = r.storage.jpiv;
}

void factor_reproducible(FactorRun& r, const Handle& h, int nproc, const CsrMatrix& values, int tmpsiz = -1) {
  bind(r, h, values, tmpsiz);
  factor::LuDomainSchedule sched = driver::reproducible_schedule(h.cb(), h.store(), h.options());
  sched.nproc = nproc;
  r.code = factor::lu_factorize_reproducible(r.ctx, sched);
}

void factor_sequential(FactorRun& r, const Handle& h, const CsrMatrix& values) {
  bind(r, h, values);
  r.code = factor::lu_factorize_sequential(r.ctx);
}

using test::bitwise_equal;

void expect_identical(const FactorRun& a, const FactorRun& b, const std::string& what) {
  EXPECT_TRUE(bitwise_equal(a.storage.lnz, b.storage.lnz)) << what << ": lnz";
  EXPECT_TRUE(bitwise_equal(a.storage.unz, b.storage.unz)) << what << ": unz";
  EXPECT_TRUE(bitwise_equal(a.storage.pivot, b.storage.pivot)) << what << ": pivot";
  EXPECT_TRUE(bitwise_equal(a.storage.jpiv, b.storage.jpiv)) << what << ": jpiv";
}

// Runs body and fails the whole program if it does not return within the limit: a hang in
// a parallel region cannot be undone from outside.
template <class F>
void within_seconds(int seconds, F&& body, const std::string& what) {
  auto done = std::async(std::launch::async, std::forward<F>(body));
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return within %d s\n", what.c_str(), seconds);
    std::fflush(stderr);
    std::_Exit(1);
  }
  done.get();
}

TEST(LuReproducibleThreaded, PhaseElevenGivesFourDomainsAndTheFixedOrderRoute) {
  for (const Problem& p : problems()) {
    Handle h(p.m, p.kind, kAnalysisThreads, 1);
    ASSERT_EQ(h.run(11), 0) << p.name;
    EXPECT_EQ(h.cb().ndomains, 4) << p.name;
    EXPECT_EQ(h.cb().exact_order, 1) << p.name;
    const auto sched = driver::reproducible_schedule(h.cb(), h.store(), h.options());
    EXPECT_TRUE(factor::lu_domain_schedule_consistent(h.store().symbolic.view(), sched)) << p.name;
    const auto decision = driver::reproducible_decision(h.cb(), h.store(), h.options());
    EXPECT_EQ(decision.route, driver::ReproducibleRoute::fixed_order) << p.name << ": " << decision.reason;
    // Every domain holds supernodes and the separator is not empty.
    const auto& dd = h.store().symbolic.ddist;
    for (int d = 0; d < 4; ++d) EXPECT_LE(dd[2 * d], dd[2 * d + 1]) << p.name << " domain " << d + 1;
    EXPECT_LT(dd[7], h.store().symbolic.nsuper) << p.name;
  }
}

TEST(LuReproducibleThreaded, BitwiseIdenticalForOneToEightThreadsAndRepeatedRuns) {
  for (const Problem& p : problems()) {
    Handle h(p.m, p.kind, kAnalysisThreads, 1);
    ASSERT_EQ(h.run(11), 0) << p.name;
    FactorRun ref;
    factor_reproducible(ref, h, 1, p.m);
    ASSERT_EQ(ref.code, 0) << p.name;
    for (int t = 2; t <= kMaxThreads; ++t) {
      FactorRun r;
      factor_reproducible(r, h, t, p.m);
      ASSERT_EQ(r.code, 0) << p.name << " threads " << t;
      expect_identical(ref, r, p.name + " kind " + std::to_string(p.kind) + " threads " + std::to_string(t));
      EXPECT_EQ(r.ctx.perturbed, ref.ctx.perturbed);
    }
    for (int k = 0; k < kRepeats; ++k) {
      FactorRun r;
      const int t = 1 + k % kMaxThreads;
      factor_reproducible(r, h, t, p.m);
      ASSERT_EQ(r.code, 0) << p.name << " run " << k;
      expect_identical(ref, r, p.name + " run " + std::to_string(k) + " threads " + std::to_string(t));
    }
  }
}

TEST(LuReproducibleThreaded, AgreesWithTheSequentialFactor) {
  for (const Problem& p : problems()) {
    Handle h(p.m, p.kind, kAnalysisThreads, 1);
    ASSERT_EQ(h.run(11), 0) << p.name;
    FactorRun seq, par;
    factor_sequential(seq, h, p.m);
    factor_reproducible(par, h, kAnalysisThreads, p.m);
    ASSERT_EQ(seq.code, 0) << p.name;
    ASSERT_EQ(par.code, 0) << p.name;
    EXPECT_EQ(par.storage.pivot, seq.storage.pivot) << p.name;
    EXPECT_EQ(par.storage.jpiv, seq.storage.jpiv) << p.name;
    for (const auto* pair : {&seq.storage.lnz, &seq.storage.unz}) {
      const auto& a = *pair;
      const auto& b = pair == &seq.storage.lnz ? par.storage.lnz : par.storage.unz;
      double scale = 1.0, worst = 0.0;
      for (double v : a) scale = std::max(scale, std::fabs(v));
      for (std::size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::fabs(a[k] - b[k]));
      EXPECT_LE(worst, kAgreement * scale) << p.name;
    }
    EXPECT_EQ(par.ctx.perturbed, seq.ctx.perturbed) << p.name;
  }
}

TEST(LuReproducibleThreaded, PhaseThirteenThroughTheEntryPoint) {
  for (const Problem& p : problems()) {
    Handle h(p.m, p.kind, kAnalysisThreads, 1);
    std::vector<double> xt(static_cast<std::size_t>(p.m.n));
    for (int i = 0; i < p.m.n; ++i) xt[static_cast<std::size_t>(i)] = 1.0 + 0.5 * std::sin(1.0 + i);
    h.b = test::csr_multiply<double>(p.m, test::Mirror::none, xt);
    const std::vector<double> rhs = h.b;
    ASSERT_EQ(h.run(13), 0) << p.name;
    EXPECT_EQ(driver::reproducible_decision(h.cb(), h.store(), h.options()).route,
              driver::ReproducibleRoute::fixed_order);
    const double berr = test::backward_error<double>(p.m, test::Mirror::none, h.x, rhs);
    EXPECT_LT(berr, kBackwardFactor * p.m.n * std::numeric_limits<double>::epsilon()) << p.name;
  }
}

TEST(LuReproducibleThreaded, PhaseTwentyTwoGivesTheSameFactorForEveryThreadCount) {
  for (const Problem& p : problems()) {
    Handle h(p.m, p.kind, kAnalysisThreads, 1);
    ASSERT_EQ(h.run(11), 0) << p.name;
    driver::NumericFactor first;
    for (int t = 1; t <= kMaxThreads; ++t) {
      h.iparm[2] = t;
      ASSERT_EQ(h.run(22), 0) << p.name << " threads " << t;
      const driver::NumericFactor* f = h.factor();
      ASSERT_NE(f, nullptr);
      if (t == 1) {
        first = *f;
        continue;
      }
      const std::string what = p.name + " threads " + std::to_string(t);
      EXPECT_TRUE(bitwise_equal(f->lnz, first.lnz)) << what;
      EXPECT_TRUE(bitwise_equal(f->unz, first.unz)) << what;
      EXPECT_TRUE(bitwise_equal(f->pivot, first.pivot)) << what;
      EXPECT_TRUE(bitwise_equal(f->jpiv, first.jpiv)) << what;
    }
  }
}

// The parallel LDL^T drivers keep the fixed order too: the same factor and pivots for every
// thread count through phase 22, for each indefinite kind.
TEST(LdltReproducibleThreaded, PhaseTwentyTwoGivesTheSameFactorForEveryThreadCount) {
  CsrMatrix hermitian = test::hermitian_positive_definite_2d(20, 20, test::Storage::upper);
  for (int i = 0; i < hermitian.n; ++i)
    for (int k = hermitian.ia[i] - 1; k < hermitian.ia[i + 1] - 1; ++k)
      if (hermitian.ja[k] == i + 1) hermitian.values[2 * static_cast<std::size_t>(k)] -= 4.0;
  const std::vector<Problem> indefinite = {
      {"shifted Laplacian", test::shifted_indefinite_laplacian_2d(24, 24, 1.3, test::Storage::upper), -2},
      {"Helmholtz", test::helmholtz_2d(20, 20, 8.0, 0.1, test::Storage::upper), 6},
      {"shifted Hermitian", hermitian, -4},
  };
  for (const Problem& p : indefinite) {
    Handle h(p.m, p.kind, kAnalysisThreads, 1);
    ASSERT_EQ(h.run(11), 0) << p.name;
    ASSERT_GT(h.cb().ndomains, 1) << p.name;
    driver::NumericFactor first;
    for (int t = 1; t <= kMaxThreads; ++t) {
      h.iparm[2] = t;
      ASSERT_EQ(h.run(22), 0) << p.name << " threads " << t;
      EXPECT_EQ(driver::reproducible_decision(h.cb(), h.store(), h.options()).route,
                driver::ReproducibleRoute::fixed_order);
      const driver::NumericFactor* f = h.factor();
      ASSERT_NE(f, nullptr);
      if (t == 1) {
        first = *f;
        continue;
      }
      const std::string what = p.name + " threads " + std::to_string(t);
      EXPECT_TRUE(bitwise_equal(f->lnz, first.lnz)) << what;
      EXPECT_TRUE(bitwise_equal(f->pivot, first.pivot)) << what;
      EXPECT_EQ(f->negative_pivots, first.negative_pivots) << what;
    }
  }
}

// Update lists of the single-level form for a domain list of one's own.
struct OwnSchedule {
  std::vector<int> ddist;
  std::vector<std::int64_t> queue_start, update_ptr;
  std::vector<int> update_list, update_rows;
  factor::LuDomainSchedule schedule;
};

void build_schedule(OwnSchedule& o, const analysis::SymbolicFactorView& f, int D, int nproc) {
  analysis::UpdateTableContext uc;
  analysis::bind_symbolic(uc, f);
  uc.ddist = o.ddist;
  uc.ndomains = D;
  uc.two_level = 1;
  uc.nproc = nproc;
  uc.mpp_mode = 0;
  analysis::UpdateTableShape shape;
  ASSERT_EQ(analysis::update_table_shape(uc, shape), 0);
  o.queue_start.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.queue_start_length, 0)), 0);
  o.update_ptr.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.update_ptr_length, 1)), 0);
  o.update_list.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.list_capacity, 1)), 0);
  o.update_rows.assign(o.update_list.size(), 0);
  uc.queue_start = o.queue_start;
  uc.update_ptr = o.update_ptr;
  uc.update_list = o.update_list;
  uc.update_rows = o.update_rows;
  ASSERT_EQ(analysis::reorder3_vandrix_(uc), 0);
  o.schedule = {nproc, D, o.ddist, o.update_ptr, o.update_list, o.update_rows};
}

TEST(LuReproducibleThreaded, EmptyDomainsAndAnEmptySeparatorChangeNothing) {
  const CsrMatrix m = test::convection_diffusion_2d(24, 24, 8.0);
  Handle h(m, 11, kAnalysisThreads, 1);
  ASSERT_EQ(h.run(11), 0);
  const auto view = h.store().symbolic.view();
  const int nsuper = view.nsuper;
  FactorRun four;
  factor_reproducible(four, h, kAnalysisThreads, m);
  ASSERT_EQ(four.code, 0);
  // An empty domain between domains 2 and 3 adds empty lists only: the same sums.
  OwnSchedule widened;
  const auto& dd = h.store().symbolic.ddist;
  widened.ddist = {dd[0], dd[1], dd[2], dd[3], dd[3] + 1, dd[3], dd[4], dd[5], dd[6], dd[7], dd[8], dd[9]};
  build_schedule(widened, view, 5, 3);
  ASSERT_FALSE(HasFailure());
  for (int t : {1, 3, kMaxThreads}) {
    FactorRun r;
    bind(r, h, m);
    auto sched = widened.schedule;
    sched.nproc = t;
    ASSERT_EQ(factor::lu_factorize_reproducible(r.ctx, sched), 0) << "threads " << t;
    expect_identical(four, r, "an empty fifth domain, threads " + std::to_string(t));
  }
  // All supernodes in one domain, an empty second one and no separator: the domain pass alone
  // (one thread) gives the sequential factor up to rounding.
  OwnSchedule whole;
  whole.ddist = {1, nsuper, nsuper + 1, nsuper, nsuper + 1, nsuper};
  build_schedule(whole, view, 2, 2);
  ASSERT_FALSE(HasFailure());
  FactorRun seq, r;
  factor_sequential(seq, h, m);
  bind(r, h, m);
  auto sched = whole.schedule;
  sched.nproc = kMaxThreads;
  ASSERT_EQ(factor::lu_factorize_reproducible(r.ctx, sched), 0);
  EXPECT_EQ(r.storage.pivot, seq.storage.pivot);
  double scale = 1.0, worst = 0.0;
  for (double v : seq.storage.lnz) scale = std::max(scale, std::fabs(v));
  for (std::size_t k = 0; k < seq.storage.lnz.size(); ++k)
    worst = std::max(worst, std::fabs(seq.storage.lnz[k] - r.storage.lnz[k]));
  EXPECT_LE(worst, kAgreement * scale);
}

// The matrix with input column j (1-based) set to zero: the factor column invp(j) of every
// reduced matrix stays zero, so partial pivoting inside its block meets an exact zero pivot.
CsrMatrix without_column(const CsrMatrix& m, int j) {
  CsrMatrix z = m;
  for (int k = 0; k < z.nnz(); ++k)
    if (z.ja[static_cast<std::size_t>(k)] == j) z.values[static_cast<std::size_t>(k)] = 0.0;
  return z;
}

TEST(LuReproducibleThreaded, AZeroPivotInADomainOrTheSeparatorReturnsPromptly) {
  const CsrMatrix m = test::convection_diffusion_2d(24, 24, 8.0);
  Handle h(m, 1, kAnalysisThreads, 1);
  ASSERT_EQ(h.run(11), 0);
  const auto& f = h.store().symbolic;
  const int n = f.n;
  // Factor column 1 lies in domain 1, factor column n in the last separator supernode.
  const int domain_column = f.perm[0];
  const int separator_column = f.perm[static_cast<std::size_t>(n - 1)];
  struct Injection {
    const char* where;
    CsrMatrix values;
  };
  const std::vector<Injection> cases = {
      {"domain", without_column(m, domain_column)},
      {"separator", without_column(m, separator_column)},
      {"both", without_column(without_column(m, domain_column), separator_column)},
  };
  for (const Injection& c : cases) {
    for (int t = 1; t <= kMaxThreads; ++t) {
      FactorRun r;
      within_seconds(20, [&] { factor_reproducible(r, h, t, c.values); },
                     std::string("zero pivot in the ") + c.where);
      EXPECT_EQ(r.code, factor::kLuSingularBlock) << c.where << " threads " << t;
      EXPECT_GE(r.ctx.failed_supernode, 1) << c.where;
    }
  }
}

TEST(LuReproducibleThreaded, TheFirstErrorIsKeptAndNoSeparatorBlockIsFactoredAfterIt) {
  // Without a work block every update through temp fails (-2) before any separator
  // supernode is factored; the zero pivot of the last supernode must then not replace it.
  const CsrMatrix m = test::convection_diffusion_2d(24, 24, 8.0);
  Handle h(m, 1, kAnalysisThreads, 1);
  ASSERT_EQ(h.run(11), 0);
  const auto& f = h.store().symbolic;
  const CsrMatrix z = without_column(m, f.perm[static_cast<std::size_t>(f.n - 1)]);
  FactorRun seq;
  bind(seq, h, m, 0);
  ASSERT_EQ(factor::lu_factorize_sequential(seq.ctx), factor::kLuUpdateTooLarge) << "the fixture needs temp";
  for (int t = 1; t <= kMaxThreads; ++t) {
    FactorRun r;
    within_seconds(20, [&] { factor_reproducible(r, h, t, z, 0); }, "work block too small");
    EXPECT_EQ(r.code, factor::kLuUpdateTooLarge) << "threads " << t;
    // The last supernode (separator) was never factored: its pivot entries stay 0.
    const int last = f.nsuper;
    EXPECT_EQ(r.storage.pivot[static_cast<std::size_t>(f.xsuper[static_cast<std::size_t>(last - 1)] - 1)], 0);
  }
}

TEST(LuReproducibleThreaded, AnInconsistentScheduleIsRefusedBeforeAnythingIsWritten) {
  const CsrMatrix m = test::convection_diffusion_2d(24, 24, 8.0);
  Handle h(m, 11, kAnalysisThreads, 1);
  ASSERT_EQ(h.run(11), 0);
  const auto good = driver::reproducible_schedule(h.cb(), h.store(), h.options());
  std::vector<int> ddist(good.ddist.begin(), good.ddist.end());
  std::vector<std::int64_t> ptr(good.update_ptr.begin(), good.update_ptr.end());
  std::vector<int> list(good.update_list.begin(), good.update_list.end());
  struct Fault {
    const char* what;
    std::function<void(factor::LuDomainSchedule&)> apply;
  };
  std::vector<int> bad_ddist = ddist;
  bad_ddist[1] += 1;  // domain 1 reaches into domain 2
  std::vector<std::int64_t> short_ptr(ptr.begin(), ptr.end() - 1);
  std::vector<int> bad_list = list;
  ASSERT_GT(ptr.back(), 1) << "the fixture needs list entries";
  bad_list[0] = 0;  // a source that does not exist
  const std::vector<Fault> faults = {
      {"no threads", [](factor::LuDomainSchedule& s) { s.nproc = 0; }},
      {"overlapping domains", [&](factor::LuDomainSchedule& s) { s.ddist = bad_ddist; }},
      {"short list pointers", [&](factor::LuDomainSchedule& s) { s.update_ptr = short_ptr; }},
      {"a source out of range", [&](factor::LuDomainSchedule& s) { s.update_list = bad_list; }},
  };
  for (const Fault& fault : faults) {
    FactorRun r;
    bind(r, h, m);
    auto sched = good;
    fault.apply(sched);
    std::fill(r.storage.lnz.begin(), r.storage.lnz.end(), 7.0);
    EXPECT_EQ(factor::lu_factorize_reproducible(r.ctx, sched), factor::kLuInvalidArgument) << fault.what;
    EXPECT_TRUE(std::all_of(r.storage.lnz.begin(), r.storage.lnz.end(), [](double v) { return v == 7.0; }))
        << fault.what;
  }
}

TEST(LuReproducibleThreaded, ARequestThatCannotBeHonouredIsReported) {
  struct Case {
    const char* what;
    CsrMatrix m;
    int kind;
    int ordering;  // -1: the default (nested dissection)
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"Cholesky, one domain (approximate minimum degree)", test::laplacian_2d(16, 16, test::Storage::upper), 2, 4,
       "one domain"},
      {"one domain (approximate minimum degree)", test::convection_diffusion_2d(16, 16, 4.0), 11, 4, "one domain"},
  };
  for (const Case& c : cases) {
    for (int msglvl : {0, 1}) {
      Handle h(c.m, c.kind, kAnalysisThreads, 1, c.ordering);
      h.msglvl = msglvl;
      const std::string out = test::capture_fd(1, [&] { h.run(12); });
      ASSERT_EQ(h.error, 0) << c.what;
      const auto d = driver::reproducible_decision(h.cb(), h.store(), h.options());
      EXPECT_EQ(d.route, driver::ReproducibleRoute::not_honoured) << c.what;
      EXPECT_NE(std::string(d.reason).find(c.reason), std::string::npos) << c.what << ": " << d.reason;
      const bool said = out.find("[VANDRIX] reproducible factorization (iparm(34)) not honoured") != std::string::npos;
      EXPECT_EQ(said, msglvl != 0) << c.what << " msglvl " << msglvl << "\n" << out;
    }
  }
  // One thread: every driver is sequential and reproducible; nothing to report.
  Handle one(test::convection_diffusion_2d(16, 16, 4.0), 11, 1, 1);
  one.msglvl = 1;
  const std::string out = test::capture_fd(1, [&] { one.run(12); });
  ASSERT_EQ(one.error, 0);
  EXPECT_EQ(driver::reproducible_decision(one.cb(), one.store(), one.options()).route,
            driver::ReproducibleRoute::sequential);
  EXPECT_EQ(out.find("not honoured"), std::string::npos);
}

}  // namespace
