// The drivers of ordering choices 2 (nested dissection with subdomain list), 3 (METIS 5.1
// with subdomain list) and 4 (AMD): orderings, fill against the natural order and against
// METIS_NodeND called directly, domain lists, option words, error paths.
#include "analysis/metis_drivers.h"

#include <amd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "nd/metis_interim.h"
#include "support/graphs.h"

namespace {

using vdx::analysis::MetisDriverInput;

using vdx::test::add_grid;
using vdx::test::from_lists;
using vdx::test::Graph;

// The graph with its vertices renumbered by a fixed pseudo-random permutation (a
// Fisher-Yates shuffle driven by splitmix64), so that the natural order carries no structure.
Graph relabelled(const Graph& g) {
  // label[v] is the new 0-based number of vertex v; it starts as the identity and the shuffle
  // below permutes it in place.
  std::vector<int> label(g.n);
  for (int i = 0; i < g.n; ++i) label[i] = i;
  // A constant seed makes the relabelling the same on each run, so the fill ratios checked against
  // fixed factors do not depend on chance.
  std::uint64_t state = 20240611;
  const auto next = [&state] {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  // Position i swaps with a position in 0..i, itself included, so i = 2 draws from 0, 1, 2. Going
  // downwards fixes one final position per step and keeps label a permutation throughout.
  for (int i = g.n - 1; i > 0; --i) std::swap(label[i], label[static_cast<int>(next() % (i + 1))]);
  std::vector<std::vector<int>> lists(g.n);
  // The graph's arrays are 1-based and the lists are 0-based, hence the three subtractions. A
  // vertex with xadj values 1 and 3 has its neighbours at positions 0 and 1 of adjncy. Both ends
  // of an edge pass through label, so the structure stays the same and just the numbering changes.
  for (int v = 0; v < g.n; ++v)
    for (int q = g.xadj[v] - 1; q < g.xadj[v + 1] - 1; ++q) lists[label[v]].push_back(label[g.adjncy[q] - 1]);
  return from_lists(lists);
}

// What one driver call left behind. perm and invp are 1-based, and perm may carry negative entries
// as separator marks. ddist holds a (first, last) pair of 1-based positions for each of the nd
// domains. k is passed in and may be changed by the driver; nd = -1 means that no driver has set
// it.
struct Ordering {
  std::vector<int> perm, invp, ddist;
  int nd = -1, k = 1, status = 0;
};

// Both nested dissection values call the same entry point and differ in the parallel_metis flag
// alone.
enum class Driver { nested_dissection, parallel_nested_dissection, metis51, amd };

// The text goes into failure messages and also into the names of the parameterized tests, so two
// drivers must not share a string.
const char* driver_name(Driver d) {
  switch (d) {
    case Driver::nested_dissection: return "choice 2";
    case Driver::parallel_nested_dissection: return "choice 2 parallel";
    case Driver::metis51: return "choice 3";
    case Driver::amd: return "choice 4";
  }
  // Reached just for a value outside the enumerators; it gives the function a result on that path
  // too.
  return "";
}

// Runs one driver on g and collects its outputs, so the tests can treat all four alike. request is
// the wanted number of domains, and user_words, when not null, are the eight option words. The AMD
// branch uses neither of them, nor k.
Ordering order(Driver driver, const Graph& g, int request, int k = 1, const int* user_words = nullptr) {
  Ordering o;
  o.k = k;
  // The fill values act as sentinels. An order the driver failed to write would repeat -99 and
  // could not pass as a bijection on more than one vertex; on a single vertex 99 is out of range.
  o.perm.assign(g.n, -99);
  o.invp.assign(g.n, -99);
  // Room for 64 pairs, more than any request here needs. Entries still at 555 afterwards show how
  // far the driver wrote.
  o.ddist.assign(2 * 64, 555);
  MetisDriverInput in;
  in.n = g.n;
  in.xadj = g.xadj.data();
  in.adjncy = g.adjncy.data();
  in.ndom_request = request;
  in.ddist_length = static_cast<std::int64_t>(o.ddist.size());
  in.metis_options = user_words;
  switch (driver) {
    case Driver::nested_dissection:
    case Driver::parallel_nested_dissection:
      in.parallel_metis = driver == Driver::parallel_nested_dissection ? 1 : 0;
      o.status = gepmetis_vandrix_(in, o.invp.data(), o.perm.data(), o.nd, o.ddist.data(), o.k);
      break;
    case Driver::metis51:
      o.status = gepmetis51_vandrix_(in, o.invp.data(), o.perm.data(), o.nd, o.ddist.data(), o.k);
      break;
    case Driver::amd:
      // AMD has its own status codes. They are first mapped to the internal code, where 0 covers
      // both AMD_OK and AMD_OK_BUT_JUMBLED, and then to METIS_OK or METIS_ERROR, so callers can
      // compare every driver's status with METIS_OK.
      o.status = vdx::analysis::ordering_internal_code(
                     4, vdx::analysis::amd_ordering(g.n, g.xadj.data(), g.adjncy.data(), o.perm.data(),
                                                    o.invp.data(), nullptr)) == 0
                     ? METIS_OK
                     : METIS_ERROR;
      // AMD gives no domain list, so ddist keeps its sentinels and the tests skip the domain
      // checks for this driver.
      o.nd = 0;
      break;
  }
  return o;
}

// Also applied to orders whose perm has negative separator marks, so a sign must not count against
// the bijection.
void expect_inverse_bijection(const Ordering& o) {
  vdx::test::expect_inverse_permutations(o.perm, o.invp, 1, true);
}

void expect_consistent_domains(const Graph& g, const Ordering& o) {
  vdx::test::check_domains(g, o.invp, o.ddist.data(), o.nd);
}

struct FillCase {
  const char* matrix;
  bool relabel;  // bcsstk16 comes in a band order that already beats nested dissection
  Driver driver;
  int request;
  double factor;  // allowed ratio to the fill of METIS_NodeND called directly
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of FillCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const FillCase& c, std::ostream* os) {
  *os << c.matrix << (c.relabel ? " relabelled, " : ", ") << driver_name(c.driver) << ", request " << c.request;
}

class MetisDriversFill : public ::testing::TestWithParam<FillCase> {};

// Judges an ordering by the size of the factor it leads to, not by its exact permutation, so a
// different but equally good order still passes. The fill must not exceed that of the given
// numbering, and must stay within the case's factor of a direct METIS_NodeND call.
TEST_P(MetisDriversFill, NoWorseThanNaturalOrderAndCloseToMetis) {
  const FillCase c = GetParam();
  const Graph g = c.relabel ? relabelled(vdx::test::graph_of_matrix(c.matrix)) : vdx::test::graph_of_matrix(c.matrix);
  // Kept to show that the driver leaves the caller's graph unchanged, including any temporary
  // change of its numbering base.
  const Graph copy = g;
  const Ordering o = order(c.driver, g, c.request);
  ASSERT_EQ(o.status, METIS_OK);
  expect_inverse_bijection(o);
  EXPECT_EQ(g.xadj, copy.xadj);
  EXPECT_EQ(g.adjncy, copy.adjncy);
  if (c.driver != Driver::amd) {
    EXPECT_GE(o.nd, 1);
    EXPECT_LE(o.nd, std::max(1, c.request));
    expect_consistent_domains(g, o);
  }
  const std::int64_t fill = vdx::test::factor_nonzeros(g, o.perm);
  // For a relabelled graph the natural order is the shuffled one, not the order of the matrix
  // file.
  const std::int64_t natural = vdx::test::factor_nonzeros(g, vdx::test::identity_order(g.n));
  const std::int64_t metis = vdx::test::factor_nonzeros(g, vdx::test::metis_nodend_order(g));
  // Stores the count in the test report, so that drift below the limits can be seen as well.
  RecordProperty("fill", std::to_string(fill));
  EXPECT_LE(fill, natural) << driver_name(c.driver) << ": " << fill << " vs natural order " << natural;
  EXPECT_LE(static_cast<double>(fill), c.factor * static_cast<double>(metis))
      << driver_name(c.driver) << ": " << fill << " vs METIS_NodeND " << metis;
}

// The allowed ratio follows the constraint on the order: 1.15 for a single domain, 1.3 when
// several domains are requested, since the top separators are then imposed, and 1.5 for AMD, which
// is a different method.
INSTANTIATE_TEST_SUITE_P(
    MetisDrivers, MetisDriversFill,
    ::testing::Values(FillCase{"bcsstk16.mtx", true, Driver::nested_dissection, 1, 1.15},
                      FillCase{"bcsstk16.mtx", true, Driver::nested_dissection, 4, 1.3},
                      FillCase{"bcsstk16.mtx", true, Driver::parallel_nested_dissection, 8, 1.3},
                      FillCase{"bcsstk16.mtx", true, Driver::metis51, 1, 1.15},
                      FillCase{"bcsstk16.mtx", true, Driver::metis51, 8, 1.3},
                      FillCase{"bcsstk16.mtx", true, Driver::amd, 1, 1.5},
                      FillCase{"1138_bus.mtx", false, Driver::nested_dissection, 2, 1.3},
                      FillCase{"1138_bus.mtx", false, Driver::parallel_nested_dissection, 4, 1.3},
                      FillCase{"1138_bus.mtx", false, Driver::metis51, 1, 1.15},
                      FillCase{"1138_bus.mtx", false, Driver::metis51, 4, 1.3},
                      FillCase{"1138_bus.mtx", false, Driver::amd, 1, 1.5}),
    [](const ::testing::TestParamInfo<FillCase>& info) {
      // Matrix name up to its first dot, driver and request together must be unique within the
      // suite. The case 1138_bus.mtx, choice 2 parallel, request 4 becomes
      // 1138_bus_choice_2_parallel_4 once the loop below has replaced the spaces.
      std::string name = std::string(info.param.matrix).substr(0, std::string(info.param.matrix).find('.')) + "_" +
                         driver_name(info.param.driver) + "_" + std::to_string(info.param.request);
      // Test names may hold just letters, digits and underscores. The cast matters because isalnum
      // is undefined for negative char values.
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Every driver on graphs that are easy to get wrong: n = 1, isolated vertices only, two
// grids and isolated vertices side by side.
TEST(MetisDrivers, DegenerateGraphs) {
  // 144 grid vertices, 7 isolated ones added by the resize as empty lists, and 153 more grid
  // vertices: 304 in three groups without edges between them.
  std::vector<std::vector<int>> disconnected;
  add_grid(disconnected, 12, 12);
  disconnected.resize(disconnected.size() + 7);
  add_grid(disconnected, 9, 17);
  const struct {
    const char* name;
    Graph g;
  } cases[] = {
      {"n=1", from_lists({{}})},
      {"isolated", from_lists(std::vector<std::vector<int>>(12))},
      {"disconnected", from_lists(disconnected)},
  };
  for (const auto& c : cases)
    for (Driver d : {Driver::nested_dissection, Driver::parallel_nested_dissection, Driver::metis51, Driver::amd})
      for (int request : {1, 2, 4}) {
        SCOPED_TRACE(std::string(c.name) + ", " + driver_name(d) + ", request " + std::to_string(request));
        const Ordering o = order(d, c.g, request);
        ASSERT_EQ(o.status, METIS_OK);
        expect_inverse_bijection(o);
        if (d != Driver::amd) {
          EXPECT_GE(o.nd, 1);
          expect_consistent_domains(c.g, o);
        }
      }
}

// Ordering choice 3 with small halves: a 14 x 14 grid bisects into two parts of at most 120
// vertices, which become the domains; a request of 4 also gives 2 pairs. k is 1 on return.
TEST(MetisDrivers, Metis51DomainList) {
  const Graph g = vdx::test::grid_2d(14, 14);
  // With one domain requested the list is the single pair 1..196, covering the whole graph, and
  // the k = 4 passed in must come back as 1.
  const Ordering one = order(Driver::metis51, g, 1, 4);
  ASSERT_EQ(one.status, METIS_OK);
  ASSERT_EQ(one.nd, 1);
  EXPECT_EQ(one.ddist[0], 1);
  EXPECT_EQ(one.ddist[1], g.n);
  EXPECT_EQ(one.k, 1);
  for (int request : {2, 4}) {
    const Ordering o = order(Driver::metis51, g, request, 2);
    ASSERT_EQ(o.status, METIS_OK);
    EXPECT_EQ(o.nd, 2);
    EXPECT_EQ(o.k, 1);
    expect_inverse_bijection(o);
    expect_consistent_domains(g, o);
    // Unused pairs of the requested list read -1. For request 4 with two domains these are entries
    // 4 to 7, and entry 8 must still hold its sentinel; for request 2 the loop is empty and entry
    // 4 is the first untouched one.
    for (int i = 2 * o.nd; i < 2 * request; ++i) EXPECT_EQ(o.ddist[i], -1);
    EXPECT_EQ(o.ddist[2 * request], 555);
    // Unlike choice 2, this driver leaves no negative separator marks in perm.
    for (int x : o.perm) EXPECT_GT(x, 0);
  }
  // A request of 3 presets 8 entries (four pairs).
  const Ordering three = order(Driver::metis51, vdx::test::grid_2d(40, 40), 3);
  ASSERT_EQ(three.status, METIS_OK);
  EXPECT_LE(three.nd, 4);
  for (int i = 2 * three.nd; i < 8; ++i) EXPECT_EQ(three.ddist[i], -1);
  EXPECT_EQ(three.ddist[8], 555);
}

// Ordering choice 2 keeps the separator marks in perm and the split-level count rule.
TEST(MetisDrivers, NestedDissectionMarksAndSplitLevels) {
  const Graph g = vdx::test::grid_2d(40, 40);
  const Ordering marked = order(Driver::nested_dissection, g, 4, 4);
  ASSERT_EQ(marked.status, METIS_OK);
  ASSERT_EQ(marked.nd, 4);
  EXPECT_EQ(marked.k, 4);
  expect_inverse_bijection(marked);
  expect_consistent_domains(g, marked);
  // Each comparison adds 0 or 1, so this counts the marked entries. One is enough, as the exact
  // separator size depends on METIS.
  int negative = 0;
  for (int x : marked.perm) negative += x < 0;
  EXPECT_GT(negative, 0);

  // Fewer domains than asked for with k = 2: reordered with a smaller request, k := 1.
  const Ordering fewer = order(Driver::nested_dissection, vdx::test::grid_2d(20, 20), 8, 2);
  ASSERT_EQ(fewer.status, METIS_OK);
  EXPECT_EQ(fewer.nd, 2);
  EXPECT_EQ(fewer.k, 1);
  // The parallel ordering does not take k.
  const Ordering parallel = order(Driver::parallel_nested_dissection, vdx::test::grid_2d(20, 20), 8, 2);
  ASSERT_EQ(parallel.status, METIS_OK);
  EXPECT_EQ(parallel.k, 2);
}

TEST(MetisDrivers, Metis4OptionWords) {
  const Graph path = vdx::test::path(40);  // max degree 2 < 40 / 8
  const Graph star = vdx::test::star(16);  // max degree 15 >= 16 / 8
  // The first word decides whether the user's words count: 1 takes all eight, 0 ignores the rest
  // and falls back to the choice by vertex degree.
  const int user[8] = {1, 1, 2, 1, 0, 0, 50, 2};
  const int unset[8] = {0, 1, 2, 1, 0, 0, 50, 2};
  using W = std::array<int, 8>;
  const W zeros{}, dense{1, 3, 1, 2, 0, 1, 200, 1}, users{1, 1, 2, 1, 0, 0, 50, 2};
  // Without user words the path gets zeros and the star the dense set, as its degree 15 reaches 16
  // / 8 = 2. The parallel rows show that user words are then ignored: the path gets zeros although
  // user is given.
  const struct {
    const Graph* g;
    const int* words;
    int parallel;
    W expected;
  } table[] = {
      {&path, nullptr, 0, zeros}, {&star, nullptr, 0, dense}, {&star, unset, 0, dense},
      {&path, user, 0, users},    {&path, user, 1, zeros},    {&star, nullptr, 1, dense},
  };
  for (const auto& row : table)
    EXPECT_EQ(vdx::analysis::metis4_option_words(row.g->n, row.g->xadj.data(), row.words, row.parallel),
              row.expected);
  // The result is never below 1, even for no vertices, where the null pointer must not be read, or
  // for a lone vertex of degree 0.
  EXPECT_EQ(vdx::analysis::max_degree(0, nullptr), 1);
  EXPECT_EQ(vdx::analysis::max_degree(star.n, star.xadj.data()), 15);
  EXPECT_EQ(vdx::analysis::max_degree(1, std::vector<int>{1, 1}.data()), 1);
}

TEST(MetisDrivers, Metis51Options) {
  const Graph path = vdx::test::grid_2d(40, 1), star = vdx::test::star(16);
  idx_t defaults[METIS_NOPTIONS], o[METIS_NOPTIONS];
  METIS_SetDefaultOptions(defaults);

  // Degree 2 lies below 40 / 8 = 5, so everything but the numbering must stay at METIS's defaults.
  // Numbering is 1 because the graphs here are 1-based.
  vdx::analysis::metis51_options(path.n, path.xadj.data(), nullptr, o);
  for (int i = 0; i < METIS_NOPTIONS; ++i)
    if (i != METIS_OPTION_NUMBERING) {
      EXPECT_EQ(o[i], defaults[i]) << "option " << i;
    }
  EXPECT_EQ(o[METIS_OPTION_NUMBERING], 1);

  vdx::analysis::metis51_options(star.n, star.xadj.data(), nullptr, o);
  EXPECT_EQ(o[METIS_OPTION_PFACTOR], 200);

  // Words 1 to 7 map in order to the seven options. For coarsening, 1 gives RM, 2 and 3 give SHEM,
  // and the unknown 9 keeps the default. For compression, 1 and 5 switch it on while 0 keeps the
  // default.
  const struct {
    int words[8];
    idx_t ctype, ptype, rtype, dbglvl, compress, pfactor, nseps;
  } table[] = {
      {{1, 1, 1, 2, 0, 1, 200, 1}, METIS_CTYPE_RM, 1, 2, 0, 1, 200, 1},
      {{1, 3, 0, 3, 0, 0, 0, 2}, METIS_CTYPE_SHEM, 0, 3, 0, defaults[METIS_OPTION_COMPRESS], 0, 2},
      {{1, 2, 1, 2, 0, 5, 10, 1}, METIS_CTYPE_SHEM, 1, 2, 0, 1, 10, 1},
      {{1, 9, 1, 2, 0, 0, 0, 1}, defaults[METIS_OPTION_CTYPE], 1, 2, 0, defaults[METIS_OPTION_COMPRESS], 0, 1},
  };
  // The star alone would get a pruning factor of 200, so the rows expecting 0 or 10 also prove
  // that user words override the degree rule.
  for (const auto& row : table) {
    vdx::analysis::metis51_options(star.n, star.xadj.data(), row.words, o);
    EXPECT_EQ(o[METIS_OPTION_CTYPE], row.ctype);
    EXPECT_EQ(o[METIS_OPTION_PTYPE], row.ptype);
    EXPECT_EQ(o[METIS_OPTION_RTYPE], row.rtype);
    EXPECT_EQ(o[METIS_OPTION_DBGLVL], row.dbglvl);
    EXPECT_EQ(o[METIS_OPTION_COMPRESS], row.compress);
    EXPECT_EQ(o[METIS_OPTION_PFACTOR], row.pfactor);
    EXPECT_EQ(o[METIS_OPTION_NSEPS], row.nseps);
    EXPECT_EQ(o[METIS_OPTION_NUMBERING], 1);
  }

  // The user words of the defaults order a grid like the defaults do, through the driver.
  const int words[8] = {1, 3, 1, 2, 0, 1, 200, 1};
  const Graph g = vdx::test::grid_2d(30, 30);
  const Ordering with_words = order(Driver::metis51, g, 2, 1, words);
  ASSERT_EQ(with_words.status, METIS_OK);
  expect_inverse_bijection(with_words);
  expect_consistent_domains(g, with_words);
}

TEST(MetisDrivers, FailuresAreOrderingErrors) {
  using vdx::analysis::ordering_internal_code;
  const Graph g = vdx::test::grid_2d(10, 10);
  // The domain list cannot hold 2 * P entries.
  for (Driver d : {Driver::nested_dissection, Driver::metis51}) {
    Ordering o;
    o.perm.assign(g.n, 0);
    o.invp.assign(g.n, 0);
    o.ddist.assign(6, 555);
    // Positional initialization, so the order of the struct's members matters: request 4 needs 8
    // list entries, but the stated length is 6.
    MetisDriverInput in{g.n, g.xadj.data(), g.adjncy.data(), 4, 6, nullptr, 0};
    o.status = d == Driver::metis51 ? gepmetis51_vandrix_(in, o.invp.data(), o.perm.data(), o.nd, o.ddist.data(), o.k)
                                    : gepmetis_vandrix_(in, o.invp.data(), o.perm.data(), o.nd, o.ddist.data(), o.k);
    EXPECT_EQ(o.status, METIS_ERROR_INPUT);
    // The refusal must come before the -1 preset of the list, which would otherwise run past its
    // end.
    EXPECT_EQ(o.ddist, std::vector<int>(6, 555));
  }
  // A neighbour out of range.
  Graph bad = g;
  bad.adjncy[3] = g.n + 5;
  EXPECT_EQ(order(Driver::nested_dissection, bad, 2).status, METIS_ERROR_INPUT);
  EXPECT_EQ(order(Driver::metis51, bad, 2).status, METIS_ERROR_INPUT);
  // Refinement word 0 is a scheme METIS 5.1 does not take for orderings.
  const int rejected[8] = {1, 3, 1, 0, 0, 1, 0, 1};
  Ordering r;
  // The message goes to standard output, descriptor 1; capturing it keeps the test log readable,
  // and its text is not checked.
  vdx::test::capture_fd(1, [&] { r = order(Driver::metis51, g, 2, 1, rejected); });  // METIS names the option
  EXPECT_EQ(r.status, METIS_ERROR_INPUT);
  EXPECT_EQ(ordering_internal_code(3, r.status), vdx::analysis::ordering_metis51_input);

  std::vector<int> perm(g.n), invp(g.n);
  EXPECT_EQ(vdx::analysis::amd_ordering(g.n, bad.xadj.data(), bad.adjncy.data(), perm.data(), invp.data(), nullptr),
            AMD_INVALID);
  Graph bad_start = g;
  // A 1-based pointer array has to start at 1.
  bad_start.xadj[0] = 2;
  EXPECT_EQ(vdx::analysis::amd_ordering(g.n, bad_start.xadj.data(), bad_start.adjncy.data(), perm.data(),
                                        invp.data(), nullptr),
            AMD_INVALID);
  EXPECT_EQ(vdx::analysis::amd_ordering(0, nullptr, nullptr, nullptr, nullptr, nullptr), AMD_OK);

  using namespace vdx::analysis;
  // The choice is needed to read a status, because METIS and AMD number theirs separately: -2 is
  // an input error in both but maps to different internal codes. A jumbled input still yields a
  // valid order and so counts as success.
  const struct {
    int choice, status, code;
  } codes[] = {
      {2, METIS_OK, 0},
      {2, METIS_ERROR_INPUT, ordering_metis4_input},
      {2, METIS_ERROR_MEMORY, ordering_metis4_memory},
      {2, METIS_ERROR, ordering_metis4_failed},
      {3, METIS_OK, 0},
      {3, METIS_ERROR_INPUT, ordering_metis51_input},
      {3, METIS_ERROR_MEMORY, ordering_metis51_memory},
      {3, METIS_ERROR, ordering_metis51_failed},
      {4, AMD_OK, 0},
      {4, AMD_OK_BUT_JUMBLED, 0},
      {4, AMD_INVALID, ordering_amd_input},
      {4, AMD_OUT_OF_MEMORY, ordering_amd_memory},
  };
  for (const auto& row : codes) EXPECT_EQ(ordering_internal_code(row.choice, row.status), row.code);
}

TEST(MetisDrivers, AmdStatistics) {
  const Graph g = vdx::test::graph_of_matrix("1138_bus.mtx");
  std::vector<int> perm(g.n), invp(g.n);
  double info[AMD_INFO];
  ASSERT_EQ(vdx::analysis::amd_ordering(g.n, g.xadj.data(), g.adjncy.data(), perm.data(), invp.data(), info), AMD_OK);
  EXPECT_EQ(info[AMD_STATUS], AMD_OK);
  EXPECT_EQ(info[AMD_N], g.n);
  // AMD's own count of L's strictly lower entries matches the symbolic count of its order.
  EXPECT_EQ(static_cast<std::int64_t>(info[AMD_LNZ]), vdx::test::factor_nonzeros(g, perm) - g.n);
}

// The 64-bit entry gives what the 32-bit sequential service gives, and refuses values
// beyond 32 bits instead of wrapping them.
TEST(MetisDrivers, SixtyFourBitEntry) {
  const Graph g = vdx::test::grid_2d(30, 30);
  const Ordering ref = order(Driver::nested_dissection, g, 4, 1);
  std::vector<std::int64_t> xadj(g.xadj.begin(), g.xadj.end()), adjncy(g.adjncy.begin(), g.adjncy.end());
  std::vector<std::int64_t> perm(g.n), iperm(g.n), ddist(8, 7);
  std::int64_t options[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // This entry takes finished option words, so they are built here by the degree rule for the same
  // graph, and the copy widens them to 64 bits.
  const std::array<int, 8> words = vdx::analysis::metis4_option_words(g.n, g.xadj.data(), nullptr, 0);
  std::copy(words.begin(), words.end(), options);
  // nd and error start at -1, so the checks cannot pass on values the call never wrote.
  std::int64_t request = 4, nd = -1, error = -1, k = 1;
  i8metis_(g.n, static_cast<std::int64_t>(adjncy.size()), xadj.data(), adjncy.data(), options, perm.data(),
           iperm.data(), request, 8, ddist.data(), nd, error, 0, k);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(nd, ref.nd);
  // Compared with their signs, so the separator marks must agree as well.
  for (int i = 0; i < g.n; ++i) {
    EXPECT_EQ(perm[i], ref.perm[i]);
    EXPECT_EQ(iperm[i], ref.invp[i]);
  }
  for (int i = 0; i < 2 * ref.nd; ++i) EXPECT_EQ(ddist[i], ref.ddist[i]);

  // After truncation the value would be a valid vertex, 2 of 900, and no later range check could
  // notice it; the test therefore needs the refusal to happen before narrowing.
  std::vector<std::int64_t> big = adjncy;
  big[0] = (std::int64_t{1} << 32) + 2;  // would wrap to vertex 2
  i8metis_(g.n, static_cast<std::int64_t>(big.size()), xadj.data(), big.data(), options, perm.data(), iperm.data(),
           request, 8, ddist.data(), nd, error, 0, k);
  EXPECT_EQ(error, vdx::nd::nd_invalid_input);
}

}  // namespace
