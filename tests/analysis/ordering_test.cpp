// The ordering front end: every ordering choice and the caller's permutation give inverse
// permutations with a fill close to AMD's; the domain lists of the single-level and the
// two-level layouts; the Schur block and the partial-solve rows at the end; the failures.
#include "analysis/ordering.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "analysis/metis_drivers.h"
#include "analysis/symbolic.h"
#include "driver/analysis_adapters.h"
#include "nd/metis_interim.h"
#include "support/generators.h"
#include "support/graphs.h"

namespace {

using vdx::analysis::OrderingContext;
using vdx::driver::control_block;
using vdx::test::CsrMatrix;
using vdx::test::Graph;

// A matrix as the analysis receives it, with the graph of its pattern (A + A^T without the
// diagonal) that the fill counts use.
struct Problem {
  std::string name;
  int mtype = 2;
  CsrMatrix a;
  Graph g;
};

Problem collection(const std::string& file, int mtype) {
  Problem p;
  p.name = file.substr(0, file.find('.'));
  p.mtype = mtype;
  const bool upper = mtype == 2 || mtype == -2;
  p.a = vdx::test::read_matrix_market(vdx::test::matrix_path(file), upper);
  p.g = vdx::test::graph_of_matrix(p.a);
  return p;
}

// A generated Laplacian in the storage of the symmetric positive definite kind.
Problem generated(const std::string& name, CsrMatrix a) {
  Problem p;
  p.name = name;
  p.mtype = 2;
  p.a = std::move(a);
  p.g = vdx::test::graph_of_matrix(p.a);
  return p;
}

Problem laplace_2d(int nx, int ny) {
  return generated("laplace2d_" + std::to_string(nx) + "x" + std::to_string(ny),
                   vdx::test::laplacian_2d(nx, ny, vdx::test::Storage::upper));
}

Problem laplace_3d(int nx, int ny, int nz) {
  return generated("laplace3d_" + std::to_string(nx) + "x" + std::to_string(ny) + "x" + std::to_string(nz),
                   vdx::test::laplacian_3d(nx, ny, nz, vdx::test::Storage::upper));
}

// The options of one call, as the input check leaves them in the control block.
struct Options {
  int preprocessing = 0;
  int nproc = 1;
  int user_perm_mode = 0;
  int ndomains = 1;
  int nschur = 0;
  int partial_solve_mode = 0;
  int mpp_mode = 0;
  int mpp_nodes = 1;
  int matching = 0;
  std::vector<int> user{};      // the caller's permutation or partial-solve marks
  std::vector<int> matching_perm{};
  std::vector<int> ddist_in{};  // domain list handed in (matching path)
  int ddist_length = -1;      // -1: as the front end sizes it
};

struct Result {
  int rc = -1;
  std::unique_ptr<control_block> cb = std::make_unique<control_block>();
  std::vector<int> perm, invp, ddist, partial_map, perm_before_symbolic, xadj, adjncy;
  std::int64_t nnz = 0;
  int ndomains = 0, trailing = -1, two_level = -1, p = 0, g = 0;

  int pair_first(int pair) const { return ddist[2 * pair - 2]; }
  int pair_last(int pair) const { return ddist[2 * pair - 1]; }
};

Result run(const Problem& pr, const Options& o) {
  Result r;
  const int n = pr.a.n;
  control_block& cb = *r.cb;
  std::memset(static_cast<void*>(&cb), 0, sizeof cb);
  cb.n = n;
  cb.row_pointer_length = n + 1;
  cb.kind = vdx::core::MatrixKind::decode(pr.mtype).value();
  cb.mtype = pr.mtype;
  cb.preprocessing = o.preprocessing;
  cb.nproc = o.nproc;
  cb.mmd_maxint = 2147483647;
  cb.cmd_release = 1;
  cb.user_perm_mode = o.user_perm_mode;
  cb.ndomains = o.ndomains;
  // As the front end sizes it (kept small for the requests the failure cases make up).
  const std::int64_t sized = std::max<std::int64_t>(8LL * o.ndomains, 12) + 4;
  cb.ddist_length = o.ddist_length >= 0 ? o.ddist_length : static_cast<int>(std::min<std::int64_t>(sized, 4096));
  cb.nschur = o.nschur;
  cb.partial_solve_mode = o.partial_solve_mode;
  cb.mpp_mode = o.mpp_mode;
  cb.mpp_nodes = o.mpp_nodes;
  cb.matching = o.matching;
  cb.internal_error = 777;

  r.perm.assign(n, -5);
  r.invp.assign(n, -5);
  r.ddist.assign(cb.ddist_length, -9);
  std::copy(o.ddist_in.begin(), o.ddist_in.end(), r.ddist.begin());
  r.partial_map.assign(n, -5);
  r.perm_before_symbolic.assign(n, -5);
  r.xadj.assign(n + 1, -5);
  r.adjncy.assign(vdx::analysis::ordering_adjacency_capacity(n, pr.a.ia.data()), -5);

  OrderingContext ctx;
  ctx.n = n;
  ctx.ia = pr.a.ia.data();
  ctx.ja = pr.a.ja.data();
  ctx.user_perm = o.user.empty() ? nullptr : o.user.data();
  ctx.matching_perm = o.matching_perm.empty() ? nullptr : o.matching_perm.data();
  ctx.perm = r.perm;
  ctx.invp = r.invp;
  ctx.ddist = r.ddist;
  ctx.partial_map = r.partial_map;
  ctx.perm_before_symbolic = r.perm_before_symbolic;
  ctx.xadj = r.xadj;
  ctx.adjncy = r.adjncy;
  r.rc = reorder1_vandrix_(ctx, cb);
  r.nnz = ctx.nnz;
  r.ndomains = ctx.ndomains;
  r.trailing = ctx.trailing_size;
  r.two_level = ctx.two_level;
  r.p = ctx.group_size;
  r.g = ctx.groups;
  return r;
}

// What every successful run leaves: inverse permutations, their copy, the control words.
void expect_valid(const Problem& pr, const Result& r) {
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.cb->internal_error, 0);
  vdx::test::expect_inverse_permutations(r.perm, r.invp);
  EXPECT_EQ(r.perm_before_symbolic, r.perm);
  EXPECT_EQ(r.nnz, pr.a.nnz());
  EXPECT_EQ(r.cb->ndomains, r.ndomains);
  EXPECT_EQ(r.xadj.front(), 1);
  EXPECT_EQ(r.cb->adj_length, r.xadj.back() - 1);
  EXPECT_EQ(r.cb->adj_length, 2 * pr.g.edges());
}

// The default layout (1, n-1, n, n) with one domain.
void expect_default_layout(const Result& r, int n) {
  EXPECT_EQ(r.ndomains, 1);
  EXPECT_EQ(std::vector<int>(r.ddist.begin(), r.ddist.begin() + 4), (std::vector<int>{1, n - 1, n, n}));
}

// The problems of the parameterized cases, by name: the cases are named from this table
// alone, and the matrices are read only when a case runs.
struct ProblemEntry {
  const char* name;
  Problem (*make)();
};

const ProblemEntry problem_table[] = {
    {"bcsstk16", [] { return collection("bcsstk16.mtx", 2); }},
    {"nos6", [] { return collection("nos6.mtx", 2); }},
    {"tumorAntiAngiogenesis_2", [] { return collection("tumorAntiAngiogenesis_2.mtx", -2); }},
    {"sqd_ksip_2x2_it0", [] { return collection("sqd_ksip_2x2_it0.mtx", -2); }},
    {"cage5", [] { return collection("cage5.mtx", 1); }},
    {"west0479", [] { return collection("west0479.mtx", 11); }},
    {"arc130", [] { return collection("arc130.mtx", 11); }},
    {"laplace2d_50x50", [] { return laplace_2d(50, 50); }},
    {"laplace3d_12x12x12", [] { return laplace_3d(12, 12, 12); }},
};
constexpr int problem_count = static_cast<int>(std::size(problem_table));

std::vector<Problem> problems() {
  std::vector<Problem> p;
  for (const ProblemEntry& e : problem_table) p.push_back(e.make());
  return p;
}

const std::vector<Problem>& all_problems() {
  static const std::vector<Problem> p = problems();
  return p;
}

class OrderingChoices : public ::testing::TestWithParam<int> {};

// Each ordering choice, with its own bound on the fill relative to AMD's: the minimum degree
// orderings and AMD itself close to it, the constrained ordering (interface held back on four
// threads) and nested dissection (better on large meshes, worse on small irregular graphs)
// within a small factor.
TEST_P(OrderingChoices, GiveBijectionsWithFillCloseToAmd) {
  const Problem& pr = all_problems()[GetParam()];
  SCOPED_TRACE(pr.name);
  const CsrMatrix original = pr.a;
  const std::int64_t amd_fill = vdx::test::factor_nonzeros(pr.g, vdx::test::amd_reference_order(pr.g));
  const struct {
    int choice, nproc, ndomains;
    double factor;
  } cases[] = {{0, 1, 1, 1.3}, {1, 1, 1, 1.3}, {1, 4, 1, 2.0}, {2, 1, 1, 1.5},
               {2, 1, 4, 1.5}, {3, 1, 1, 1.5}, {3, 1, 4, 1.5}, {4, 1, 1, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("choice " + std::to_string(c.choice) + ", nproc " + std::to_string(c.nproc) + ", request " +
                 std::to_string(c.ndomains));
    Options o;
    o.preprocessing = c.choice;
    o.nproc = c.nproc;
    o.ndomains = c.ndomains;
    const Result r = run(pr, o);
    expect_valid(pr, r);
    const std::int64_t fill = vdx::test::factor_nonzeros(pr.g, r.perm);
    EXPECT_LE(static_cast<double>(fill), c.factor * static_cast<double>(amd_fill))
        << "fill " << fill << " AMD " << amd_fill;
    EXPECT_EQ(r.cb->partial_rows[0], pr.a.n);
    EXPECT_EQ(r.cb->partial_rows[1], pr.a.n);
    EXPECT_EQ(r.trailing, 0);
    EXPECT_EQ(r.two_level, 0);
  }
  // The caller's arrays are only read.
  EXPECT_EQ(pr.a.ia, original.ia);
  EXPECT_EQ(pr.a.ja, original.ja);
}

// iparm(5) = 1: the caller's permutation is the ordering, the domain list the default
// layout, whatever the ordering choice.
TEST_P(OrderingChoices, CallerPermutationIsTakenAsItIs) {
  const Problem& pr = all_problems()[GetParam()];
  SCOPED_TRACE(pr.name);
  Options o;
  o.user_perm_mode = 1;
  o.user = vdx::test::amd_reference_order(pr.g);
  std::reverse(o.user.begin(), o.user.end());
  const std::vector<int> copy = o.user;
  for (const int choice : {0, 2, 3, 4}) {
    o.preprocessing = choice;
    o.ndomains = choice == 2 || choice == 3 ? 4 : 1;
    const Result r = run(pr, o);
    expect_valid(pr, r);
    EXPECT_EQ(r.perm, copy);
    expect_default_layout(r, pr.a.n);
  }
  EXPECT_EQ(o.user, copy);
}

// METIS 5.1 through the front end orders as METIS_NodeND does on the same graph.
TEST_P(OrderingChoices, Metis51WithinTenPercentOfNodeNd) {
  const Problem& pr = all_problems()[GetParam()];
  SCOPED_TRACE(pr.name);
  Options o;
  o.preprocessing = 3;
  const Result r = run(pr, o);
  expect_valid(pr, r);
  const std::int64_t fill = vdx::test::factor_nonzeros(pr.g, r.perm);
  const std::int64_t metis = vdx::test::factor_nonzeros(pr.g, vdx::test::metis_nodend_order(pr.g));
  EXPECT_LE(static_cast<double>(fill), 1.10 * static_cast<double>(metis)) << "fill " << fill << " NodeND " << metis;
}

INSTANTIATE_TEST_SUITE_P(Matrices, OrderingChoices, ::testing::Range(0, problem_count),
                         [](const auto& info) { return std::string(problem_table[info.param].name); });

// Requests 1, 2, 4 and 8 for both nested-dissection choices: the domains are disjoint, in
// position order and contiguous, no edge joins two of them, the separators come after them,
// and the final separator runs to n.
TEST(OrderingDomains, SingleLevelLayoutSeparatesTheDomains) {
  const Problem grid = laplace_2d(60, 60);
  const Problem cube = laplace_3d(14, 14, 14);
  const Problem stiff = collection("bcsstk16.mtx", 2);
  for (const Problem* pr : {&grid, &cube, &stiff}) {
    const int n = pr->a.n;
    for (const int choice : {2, 3}) {
      for (const int request : {1, 2, 4, 8}) {
        SCOPED_TRACE(pr->name + ", choice " + std::to_string(choice) + ", request " + std::to_string(request));
        Options o;
        o.preprocessing = choice;
        o.ndomains = request;
        const Result r = run(*pr, o);
        expect_valid(*pr, r);
        const int d = r.ndomains;
        if (request == 1) {
          expect_default_layout(r, n);
          continue;
        }
        EXPECT_GE(d, 2);
        EXPECT_LE(d, request);
        vdx::test::check_domains(pr->g, r.invp, r.ddist.data(), d);
        EXPECT_EQ(r.pair_first(1), 1);
        for (int pair = 2; pair <= d + 1; ++pair) EXPECT_EQ(r.pair_first(pair), r.pair_last(pair - 1) + 1);
        EXPECT_EQ(r.pair_last(d + 1), n);
        EXPECT_GT(r.pair_last(d + 1), r.pair_first(d + 1));  // a separator of two or more
        int largest = 0;
        for (int pair = 1; pair <= d + 1; ++pair)
          largest = std::max(largest, r.pair_last(pair) - r.pair_first(pair) + 1);
        EXPECT_EQ(r.cb->max_block_size, largest);
        // Nothing past the layout and the driver's 2 * P entries is written.
        const std::size_t untouched = std::max<std::size_t>(2 * d + 2, 2 * vdx::nd::domain_slots(request));
        for (std::size_t i = untouched; i < r.ddist.size(); ++i) EXPECT_EQ(r.ddist[i], -9) << "entry " << i;
      }
    }
  }
}

// Domain-split mode on 2 x 2: G = 2 groups of P = 2 domains. Every group lists its two
// domains, then its separator; the final separator holds the marked top-level separator.
// A domain touches only itself, its group's separator and the final separator; a group
// separator only its own group and the final separator.
TEST(OrderingDomains, TwoLevelLayoutGroupsTheDomains) {
  const Problem pr = laplace_2d(60, 60);
  const int n = pr.a.n;
  Options o;
  o.preprocessing = 2;
  o.nproc = 2;
  o.mpp_mode = 2;
  o.mpp_nodes = 2;
  o.ndomains = 4;
  const Result r = run(pr, o);
  expect_valid(pr, r);
  ASSERT_EQ(r.two_level, 2);
  ASSERT_EQ(r.p, 2);
  ASSERT_EQ(r.g, 2);
  EXPECT_EQ(r.ndomains, 4);
  EXPECT_EQ(r.cb->mpp_mode, 2);
  EXPECT_EQ(r.cb->mpp_domains, 2);
  EXPECT_EQ(r.cb->mpptest_mode, 2);
  // 7 contiguous pairs: d1 d2 s1 d3 d4 s2 final.
  const int pairs = r.g * (r.p + 1) + 1;
  EXPECT_EQ(r.pair_first(1), 1);
  for (int pair = 2; pair <= pairs; ++pair) EXPECT_EQ(r.pair_first(pair), r.pair_last(pair - 1) + 1);
  EXPECT_EQ(r.pair_last(pairs), n);
  // Block of every position: 0..6 in layout order.
  std::vector<int> block(n, -1);
  for (int pair = 1; pair <= pairs; ++pair)
    for (int pos = r.pair_first(pair); pos <= r.pair_last(pair); ++pos) block[pos - 1] = pair - 1;
  const auto group_of = [&](int b) { return b == pairs - 1 ? -1 : b / (r.p + 1); };
  const auto is_separator = [&](int b) { return b == pairs - 1 || b % (r.p + 1) == r.p; };
  for (int v = 1; v <= n; ++v) {
    const int bv = block[r.invp[v - 1] - 1];
    for (int q = pr.g.xadj[v - 1]; q < pr.g.xadj[v]; ++q) {
      const int bu = block[r.invp[pr.g.adjncy[q - 1] - 1] - 1];
      if (bu == bv || bu == pairs - 1 || bv == pairs - 1) continue;
      ASSERT_EQ(group_of(bu), group_of(bv)) << "edge between groups";
      EXPECT_TRUE(is_separator(bu) || is_separator(bv)) << "edge between two domains";
    }
  }
  int group_separators = 0;
  for (int g = 1; g <= r.g; ++g) group_separators += r.pair_last(g * (r.p + 1)) - r.pair_first(g * (r.p + 1)) + 1;
  EXPECT_EQ(r.cb->group_separators_size, group_separators);
  EXPECT_EQ(r.cb->final_separator_size, n - r.pair_first(pairs) + 1);
  EXPECT_GT(r.cb->final_separator_size, 0);
  int largest = r.cb->final_separator_size;
  for (int g = 1; g <= r.g; ++g)
    largest = std::max(largest, r.pair_last(g * (r.p + 1)) - r.pair_first(g * (r.p + 1)) + 1);
  EXPECT_EQ(r.cb->max_block_size, largest);
}

// The domain-split mode is dropped wherever the layout it needs is not produced: METIS 5.1
// reports one split level, the minimum degree and a Schur block give no groups.
TEST(OrderingDomains, DomainSplitModeDroppedWithoutTwoLevelLayout) {
  const Problem pr = laplace_2d(40, 40);
  const struct {
    int choice, nschur;
  } cases[] = {{3, 0}, {0, 0}, {4, 0}, {2, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE("choice " + std::to_string(c.choice) + ", nschur " + std::to_string(c.nschur));
    Options o;
    o.preprocessing = c.choice;
    o.nproc = 2;
    o.mpp_mode = 2;
    o.mpp_nodes = 2;
    o.ndomains = 4;
    o.nschur = c.nschur;
    const Result r = run(pr, o);
    expect_valid(pr, r);
    EXPECT_EQ(r.two_level, 0);
    EXPECT_EQ(r.cb->mpp_mode, 0);
    EXPECT_EQ(r.cb->mpp_domains, 1);
    EXPECT_EQ(r.cb->mpptest_mode, 0);
    for (int x : r.perm) EXPECT_GT(x, 0);
  }
}

// iparm(38) = s: the input indices n-s+1..n end the order in increasing order, outside every
// domain, for every ordering choice.
TEST(OrderingTrailingBlock, SchurBlockEndsTheOrder) {
  const Problem pr = laplace_2d(40, 40);
  const int n = pr.a.n;
  for (const int s : {1, 7, 100}) {
    for (const int choice : {0, 1, 2, 3, 4, -1}) {
      SCOPED_TRACE("s " + std::to_string(s) + ", choice " + std::to_string(choice));
      Options o;
      o.nschur = s;
      o.nproc = choice == 1 ? 4 : 1;
      if (choice < 0) {
        o.user_perm_mode = 1;
        o.user = vdx::test::identity_order(n);
        std::reverse(o.user.begin(), o.user.end());
      } else {
        o.preprocessing = choice;
      }
      o.ndomains = choice == 2 || choice == 3 ? 4 : 1;
      const Result r = run(pr, o);
      expect_valid(pr, r);
      for (int i = 0; i < s; ++i) EXPECT_EQ(r.perm[n - s + i], n - s + i + 1);
      EXPECT_EQ(r.trailing, s);
      EXPECT_EQ(r.partial_map, std::vector<int>(n, 0));
      if (r.ndomains > 1) {
        vdx::test::check_domains(pr.g, r.invp, r.ddist.data(), r.ndomains);
        EXPECT_LE(r.pair_last(r.ndomains), n - s);
        EXPECT_EQ(r.pair_last(r.ndomains + 1), n);
      } else {
        // One domain: the Schur block lies in the final separator.
        EXPECT_EQ(r.pair_first(1), 1);
        EXPECT_EQ(r.pair_first(2), r.pair_last(1) + 1);
        EXPECT_LE(r.pair_last(1), n - s);
        EXPECT_EQ(r.pair_last(2), n);
      }
    }
  }
}

// Partial solve: the rows marked 1 end the order in the order the ordering gave them; the
// others keep their order before them; the default layout; partial_rows = their count.
TEST(OrderingTrailingBlock, MarkedRowsEndTheOrderStably) {
  const Problem pr = collection("nos6.mtx", 2);
  const int n = pr.a.n;
  std::vector<int> marks(n, 0);
  for (int i = 0; i < n; i += 7) marks[i] = 1;
  const int f = static_cast<int>(std::count(marks.begin(), marks.end(), 1));
  for (const int choice : {0, 3, 4}) {
    for (const int mode : {1, 2}) {
      SCOPED_TRACE("choice " + std::to_string(choice) + ", mode " + std::to_string(mode));
      Options plain;
      plain.preprocessing = choice;
      const Result reference = run(pr, plain);
      expect_valid(pr, reference);
      std::vector<int> expected;
      for (int v : reference.perm)
        if (marks[v - 1] == 0) expected.push_back(v);
      for (int v : reference.perm)
        if (marks[v - 1] == 1) expected.push_back(v);

      Options o = plain;
      o.partial_solve_mode = mode;
      o.user = marks;
      const Result r = run(pr, o);
      expect_valid(pr, r);
      EXPECT_EQ(r.perm, expected);
      EXPECT_EQ(r.cb->partial_rows[0], f);
      EXPECT_EQ(r.cb->partial_rows[1], f);
      EXPECT_EQ(r.trailing, f);
      expect_default_layout(r, n);
      if (mode == 1) {
        EXPECT_EQ(r.partial_map, std::vector<int>(n, 0));
      } else {
        int zeros = 0;
        for (int i = 0; i < n; ++i) {
          zeros += marks[i] == 0;
          ASSERT_EQ(r.partial_map[i], zeros) << "row " << i + 1;
        }
      }
    }
  }
}

// The symmetric matching's ordering is taken as it is for the symmetric indefinite kinds.
TEST(OrderingMatching, SymmetricMatchingOrderIsTaken) {
  const Problem pr = collection("tumorAntiAngiogenesis_2.mtx", -2);
  const int n = pr.a.n;
  for (const int choice : {0, 1, 3, 4}) {
    SCOPED_TRACE(choice);
    Options o;
    o.preprocessing = choice;
    o.matching = 1;
    o.matching_perm = vdx::test::amd_reference_order(pr.g);
    std::rotate(o.matching_perm.begin(), o.matching_perm.begin() + 11, o.matching_perm.end());
    o.ddist_in = {1, n - 1, n, n};
    const Result r = run(pr, o);
    expect_valid(pr, r);
    EXPECT_EQ(r.perm, o.matching_perm);
    expect_default_layout(r, n);
  }
}

// Small orders: n = 1 and n = 2 keep the default layout (blocks of one column).
TEST(OrderingLayout, TinyMatricesKeepTheDefaultLayout) {
  for (const int n : {1, 2}) {
    const Problem pr = laplace_2d(n, 1);
    for (const int choice : {0, 1, 2, 3, 4}) {
      Options o;
      o.preprocessing = choice;
      const Result r = run(pr, o);
      expect_valid(pr, r);
      expect_default_layout(r, n);
    }
  }
}

// Failures return the ordering error with its internal code and leave the caller's arrays as
// they were; nothing after the failure runs.
TEST(OrderingFailures, AreReportedWithTheirInternalCode) {
  using namespace vdx::analysis;
  const Problem pr = laplace_2d(12, 12);
  const int n = pr.a.n;
  std::vector<int> duplicate = vdx::test::identity_order(n);
  duplicate[5] = duplicate[6];
  std::vector<int> with_zero = vdx::test::identity_order(n);
  with_zero[0] = 0;
  std::vector<int> bad_marks(n, 0);
  bad_marks[3] = 2;
  std::vector<int> marks(n, 0);
  marks[3] = 1;
  const struct {
    const char* name;
    Options o;
    int code;
  } cases[] = {
      {"duplicate in the caller's permutation", {.user_perm_mode = 1, .user = duplicate}, ordering_user_perm_invalid},
      {"zero in the caller's permutation", {.user_perm_mode = 1, .user = with_zero}, ordering_user_perm_invalid},
      {"missing caller's permutation", {.user_perm_mode = 1}, ordering_arguments},
      {"marks other than 0 and 1", {.partial_solve_mode = 1, .user = bad_marks}, ordering_marks_invalid},
      {"partial solve with a Schur block", {.nschur = 3, .partial_solve_mode = 1, .user = marks},
       ordering_partial_with_schur},
      {"unknown ordering choice", {.preprocessing = 7}, ordering_choice_unknown},
      {"domain request beyond the domain list, choice 2", {.preprocessing = 2, .ndomains = (1 << 30) + 1},
       ordering_metis4_input},
      {"domain request beyond the domain list, choice 3", {.preprocessing = 3, .ndomains = (1 << 30) + 1},
       ordering_metis51_input},
      {"domain list too short", {.ddist_length = 3}, ordering_arguments},
      {"matching ordering not a permutation", {.matching = 1, .matching_perm = duplicate},
       ordering_matching_invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = pr;
    if (c.o.matching > 0) p.mtype = -2;
    const std::vector<int> user = c.o.user;
    const Result r = run(p, c.o);
    EXPECT_EQ(r.rc, c.code);
    EXPECT_EQ(r.cb->internal_error, c.code);
    EXPECT_EQ(c.o.user, user);
    EXPECT_EQ(p.a.ia, pr.a.ia);
    EXPECT_EQ(p.a.ja, pr.a.ja);
  }

  // A pattern with a column outside 1..n, and an unsymmetric kind whose row permutation is
  // not a bijection.
  Problem bad = pr;
  bad.a.ja[1] = n + 3;
  EXPECT_EQ(run(bad, {}).rc, ordering_graph_invalid);
  Problem unsym = collection("arc130.mtx", 11);
  Options rows;
  rows.matching_perm = vdx::test::identity_order(unsym.a.n);
  rows.matching_perm[0] = 2;
  EXPECT_EQ(run(unsym, rows).rc, ordering_matching_invalid);
  EXPECT_EQ(reorder1_vandrix_(*std::make_unique<OrderingContext>()), ordering_arguments);
}

// What the front end returns is what the symbolic initialisation takes next: for every
// layout it accepts the ordering and counts the fill of that ordering.
TEST(OrderingHandOff, SymbolicInitialisationTakesTheResult) {
  const Problem pr = laplace_2d(60, 60);
  const int n = pr.a.n;
  std::vector<int> marks(n, 0);
  for (int i = 0; i < n; i += 5) marks[i] = 1;
  const struct {
    const char* name;
    Options o;
  } cases[] = {
      {"default layout", {.preprocessing = 0}},
      {"single level", {.preprocessing = 3, .ndomains = 8}},
      {"two level", {.preprocessing = 2, .nproc = 2, .ndomains = 4, .mpp_mode = 2, .mpp_nodes = 2}},
      {"Schur block", {.preprocessing = 2, .ndomains = 4, .nschur = 40}},
      {"partial solve", {.preprocessing = 4, .partial_solve_mode = 2, .user = marks}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run(pr, c.o);
    expect_valid(pr, r);
    std::vector<int> colcnt(n), snode(n), xsuper(n + 1), work(vdx::analysis::sfinit_work_length(n));
    vdx::analysis::SymbolicInit s;
    s.n = n;
    s.xadj = r.xadj;
    s.adjncy = std::span<const int>(r.adjncy.data(), r.xadj[n] - 1);
    s.perm = r.perm;
    s.invp = r.invp;
    s.ndomains = r.ndomains;
    s.maxsup = 64;
    s.trailing = r.trailing;
    s.two_level = r.two_level;
    s.domains_per_group = r.p;
    s.groups = r.g;
    s.nproc = c.o.nproc;
    s.ddist = r.ddist;
    s.colcnt = colcnt;
    s.snode = snode;
    s.xsuper = xsuper;
    s.work = work;
    ASSERT_EQ(sfinit_vandrix_(s), vdx::analysis::kSymbolicOk);
    EXPECT_EQ(s.l_nonzeros, vdx::test::factor_nonzeros(pr.g, r.perm));
  }
}

// The graph and the orderings that do not depend on the thread count give the same result
// on one thread and on the team.
TEST(OrderingThreaded, ResultDoesNotDependOnTheThreadCount) {
  const Problem pr = collection("bcsstk16.mtx", 2);
  for (const int choice : {0, 3, 4}) {
    SCOPED_TRACE(choice);
    Options o;
    o.preprocessing = choice;
    const Result one = run(pr, o);
    o.nproc = omp_get_max_threads();
    const Result team = run(pr, o);
    expect_valid(pr, one);
    expect_valid(pr, team);
    EXPECT_EQ(team.xadj, one.xadj);
    EXPECT_EQ(team.adjncy, one.adjncy);
    EXPECT_EQ(team.perm, one.perm);
  }
}

}  // namespace
