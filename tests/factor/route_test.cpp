// The route of a factorization from its typed options alone (no control block): when the
// parallel drivers run, what the schedules receive, and whether a reproducible request is
// honoured, refused or met by the sequential drivers.
#include "factor/route.h"

#include <gtest/gtest.h>

#include <string>

#include "analysis/analysis_store.h"
#include "core/matrix_kind.h"
#include "factor/factorization_options.h"

namespace {

using vdx::core::MatrixKind;
using vdx::factor::FactorizationOptions;
using vdx::factor::ReproducibleRoute;

// The four parameters are all int, so swapped arguments still compile: the order is threads,
// domains, two-level, exact order. Every other field keeps its default; the tests set mpp_mode,
// mpp_nodes or messages on the result afterwards.
FactorizationOptions options(int nproc, int ndomains, int two_level, int exact_order) {
  FactorizationOptions o;
  o.nproc = nproc;
  o.ndomains = ndomains;
  o.two_level = two_level;
  o.exact_order = exact_order;
  return o;
}

// Uses the overload without a matrix kind, under which a selective request alone turns the
// parallel drivers off.
TEST(FactorizationRoute, ParallelDriversRunOnSeveralThreadsInMemoryWithoutSelectiveRefactor) {
  struct Case {
    int nproc, ooc, selective;
    bool parallel;
  };
  // The last three rows each change one field of {8, 0, 0, true}, so a failure points at a single
  // condition. A thread count of zero counts as sequential, like one.
  const Case cases[] = {{1, 0, 0, false}, {2, 0, 0, true},  {8, 0, 0, true},
                        {8, 1, 0, false}, {8, 0, 1, false}, {0, 0, 0, false}};
  for (const Case& c : cases) {
    FactorizationOptions o;
    o.nproc = c.nproc;
    o.ooc_level = c.ooc;
    o.selective_refactor = c.selective;
    EXPECT_EQ(vdx::factor::parallel_factorization_selected(o), c.parallel)
        << c.nproc << " " << c.ooc << " " << c.selective;
  }
}

// With the kind passed in, a selective request no longer forces the sequential drivers for kinds
// 11, 1, 13, 2 and 4, while -2 and 6 still fall back to them.
TEST(FactorizationRoute, SelectiveRefactorizationKeepsTheParallelLuAndCholeskyDrivers) {
  struct Case {
    int mtype, nproc, ooc, selective;
    bool parallel;
  };
  // One thread or a nonzero ooc level still wins over the kind, as {11, 1, 0, 1} and {2, 8, 1, 1}
  // show. Kind -4 runs in parallel here because its row asks for no selective refactorization.
  const Case cases[] = {{11, 8, 0, 1, true},  {1, 2, 0, 1, true},   {13, 4, 0, 1, true}, {2, 8, 0, 1, true},
                        {4, 8, 0, 1, true},   {11, 1, 0, 1, false}, {2, 8, 1, 1, false}, {-2, 8, 0, 1, false},
                        {6, 8, 0, 1, false},  {-4, 8, 0, 0, true},  {2, 8, 0, 0, true}};
  for (const Case& c : cases) {
    FactorizationOptions o;
    o.nproc = c.nproc;
    o.ooc_level = c.ooc;
    o.selective_refactor = c.selective;
    // The decoded kind is dereferenced unchecked, so a row may only name an mtype that decode
    // accepts.
    EXPECT_EQ(vdx::factor::parallel_factorization_selected(o, *MatrixKind::decode(c.mtype)), c.parallel)
        << c.mtype << " " << c.nproc << " " << c.ooc << " " << c.selective;
  }
}

// The team of a factorization without a fixed order follows its operation count, and a team
// of one takes the sequential drivers unless a selective refactorization is asked for.
TEST(FactorizationRoute, ASmallFactorizationRunsOnTheTeamItsWorkNeeds) {
  struct Team {
    int nproc;
    double gflop;
    int team;
  };
  // One thread's share of work in the unit team_for_work takes; the rows built on it follow the
  // constant if it is tuned.
  const double per = vdx::factor::kTeamWorkPerThread * 1e-9;
  // The team is the number of whole shares, at least one and at most nproc: 1.9 shares give 1, 2.1
  // give 2 and 5.5 give 5. The factors stay away from whole numbers, so rounding in the product
  // cannot change a result. Zero and negative counts give one.
  const Team teams[] = {{1, 100.0, 1},       {8, 0.0, 1},        {8, 1.9 * per, 1}, {8, 2.1 * per, 2},
                        {8, 5.5 * per, 5},   {8, 100.0, 8},      {2, 0.0, 1},       {4, -1.0, 1}};
  for (const Team& t : teams)
    EXPECT_EQ(vdx::factor::team_for_work(t.nproc, t.gflop), t.team) << t.nproc << " " << t.gflop;
  struct Case {
    int mtype, nproc, team, selective;
    bool parallel;
  };
  // For kind 11 on 8 threads, a team of one is sequential without a selective request and parallel
  // with one. Kind -2 goes the other way: a team of three is parallel until a selective request is
  // made. With nproc 1 even a selective request stays sequential.
  const Case cases[] = {{11, 8, 1, 0, false}, {11, 8, 2, 0, true},  {11, 8, 1, 1, true}, {2, 4, 1, 0, false},
                        {2, 4, 1, 1, true},   {-2, 8, 1, 0, false}, {-2, 8, 3, 0, true}, {-2, 8, 3, 1, false},
                        {11, 1, 1, 1, false}};
  for (const Case& c : cases) {
    FactorizationOptions o;
    o.nproc = c.nproc;
    o.selective_refactor = c.selective;
    EXPECT_EQ(vdx::factor::parallel_route_selected(o, *MatrixKind::decode(c.mtype), c.team), c.parallel)
        << c.mtype << " " << c.nproc << " " << c.team << " " << c.selective;
  }
}

TEST(FactorizationRoute, TheSchedulesReceiveTheCallsThreadsAndTheAnalysisTables) {
  vdx::analysis::AnalysisStore store;
  store.symbolic.ddist = {1, 2, 3, 3, 4, 5};
  store.update_ptr = {1, 2};
  store.update_list = {7};
  store.update_rows = {3};
  store.queue_start = {1, 1};
  FactorizationOptions o = options(0, 2, 1, 1);
  // The schedule points into the store's own vectors, which the data() comparisons below check, so
  // the store must outlive it and its vectors must not be reallocated meanwhile.
  const auto s = vdx::factor::parallel_schedule_of(store, o);
  EXPECT_EQ(s.nthreads, 1);  // a thread count below one runs on one
  EXPECT_EQ(s.ndomains, 2);
  EXPECT_TRUE(s.two_level);
  EXPECT_EQ(s.ddist.size(), 6u);
  EXPECT_EQ(s.update_list.data(), store.update_list.data());
  EXPECT_EQ(s.queue_start.data(), store.queue_start.data());
  o.nproc = 3;
  const auto r = vdx::factor::reproducible_schedule(o, store);
  EXPECT_EQ(r.nproc, 3);
  EXPECT_EQ(r.ndomains, 2);
  EXPECT_EQ(r.update_ptr.data(), store.update_ptr.data());
  EXPECT_EQ(r.update_rows.data(), store.update_rows.data());
}

TEST(FactorizationRoute, ReproducibleRequestByKindDomainsAndThreads) {
  const vdx::analysis::AnalysisStore empty;  // no update lists
  struct Case {
    int mtype, nproc, ndomains, two_level, mpp_mode, exact_order;
    ReproducibleRoute route;
    std::string reason;  // a part of the reason
  };
  // Kinds 2 and 3 have rows with identical options against the same empty store, yet 2 gets the
  // fixed order and 3 is refused. A nonzero mpp_mode is refused as single-level even with
  // two_level set. On one thread, kinds 6 and 4 with four domains keep the fixed order, while kind
  // 11 goes sequential.
  const Case cases[] = {
      {11, 8, 4, 1, 0, 0, ReproducibleRoute::not_requested, ""},
      {-2, 8, 4, 1, 0, 1, ReproducibleRoute::fixed_order, ""},
      {6, 1, 4, 1, 0, 1, ReproducibleRoute::fixed_order, ""},
      {-4, 8, 1, 1, 0, 1, ReproducibleRoute::not_honoured, "only one domain"},
      {-2, 8, 4, 0, 0, 1, ReproducibleRoute::not_honoured, "single-level"},
      {-2, 8, 4, 1, 1, 1, ReproducibleRoute::not_honoured, "single-level"},
      {-2, 1, 1, 1, 0, 1, ReproducibleRoute::sequential, ""},
      {2, 8, 4, 1, 0, 1, ReproducibleRoute::fixed_order, ""},
      {4, 1, 4, 1, 0, 1, ReproducibleRoute::fixed_order, ""},
      {2, 7, 1, 1, 0, 1, ReproducibleRoute::not_honoured, "only one domain"},
      {4, 8, 4, 0, 0, 1, ReproducibleRoute::not_honoured, "single-level"},
      {2, 8, 4, 1, 2, 1, ReproducibleRoute::not_honoured, "single-level"},
      {2, 1, 1, 1, 0, 1, ReproducibleRoute::sequential, ""},
      {1, 8, 1, 1, 0, 1, ReproducibleRoute::not_honoured, "only one domain"},
      {13, 8, 4, 0, 0, 1, ReproducibleRoute::not_honoured, "single-level"},
      {3, 8, 4, 1, 0, 1, ReproducibleRoute::not_honoured, "do not match"},
      {11, 1, 4, 1, 0, 1, ReproducibleRoute::sequential, ""},
  };
  for (const Case& c : cases) {
    const auto kind = MatrixKind::decode(c.mtype);
    // Must stop the test here, since dereferencing an empty optional below is undefined.
    ASSERT_TRUE(kind.has_value());
    FactorizationOptions o = options(c.nproc, c.ndomains, c.two_level, c.exact_order);
    o.mpp_mode = c.mpp_mode;
    const auto d = vdx::factor::reproducible_decision(o, *kind, empty);
    EXPECT_EQ(d.route, c.route) << "kind " << c.mtype << " threads " << c.nproc << " domains " << c.ndomains;
    // An empty expected text is found in any string, so this checks only the refused rows; the
    // exact comparison below covers the others.
    EXPECT_NE(std::string(d.reason).find(c.reason), std::string::npos) << d.reason;
    if (c.route != ReproducibleRoute::not_honoured) {
      EXPECT_STREQ(d.reason, "");
    }
  }
  // More than one process is never met by the sequential drivers.
  FactorizationOptions o = options(1, 1, 1, 1);
  // The same options with kind -2 give the sequential route in the table above, so the node count
  // alone causes the refusal.
  o.mpp_nodes = 2;
  EXPECT_EQ(vdx::factor::reproducible_decision(o, *MatrixKind::decode(-2), empty).route,
            ReproducibleRoute::not_honoured);
}

TEST(FactorizationRoute, ARefusedRequestIsReportedOnlyWithMessages) {
  const vdx::analysis::AnalysisStore empty;
  const auto kind = *MatrixKind::decode(2);
  FactorizationOptions o = options(4, 1, 1, 1);
  // Each capture must be ended by GetCapturedStdout before the next begins, because GoogleTest
  // allows one stdout capture at a time.
  testing::internal::CaptureStdout();
  vdx::factor::report_reproducible_request(o, kind, empty);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  o.messages = true;
  testing::internal::CaptureStdout();
  // The decision is returned as well as printed, so a caller need not evaluate it again.
  const auto d = vdx::factor::report_reproducible_request(o, kind, empty);
  EXPECT_EQ(d.route, ReproducibleRoute::not_honoured);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[VANDRIX] reproducible factorization (iparm(34)) not honoured: the analysis found only one domain\n");
  // A request that is honoured says nothing.
  o.ndomains = 4;
  // Messages are still on, so the silence comes from the request being honoured and not from the
  // switch.
  testing::internal::CaptureStdout();
  vdx::factor::report_reproducible_request(o, *MatrixKind::decode(-2), empty);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
