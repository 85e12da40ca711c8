// Debug bit 1 of the ordering's option words: the timers of the multilevel dissection are
// printed on standard output once per ordering call, through `vandrix`'s METIS ordering
// (iparm(2) = 2 with the caller's option words iparm(55..62)) and through every exported
// ordering; without the bit nothing is printed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/generators.h"
#include "support/graphs.h"
#include "support/test_support.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::Storage;

// Each label carries its exact indentation, since expect_one_timer_block looks for it at the start
// of a line. The whole call's label must stay first: its time becomes the bound for those after
// it.
const char* const kTimerLabels[] = {" Multilevel:",         "     Coarsening:",          "            Matching:",
                                    "            Contract:", "     Initial Partition:",  "     Construct Separator:",
                                    "     Uncoarsening:",     "          Refinement:",     "          Projection:",
                                    "     Splitting:"};

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int k = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++k;
  return k;
}

// The printed timers: one block, every label once with a time of the form "%7.3f", the
// whole call's time at least each part's.
void expect_one_timer_block(const std::string& out) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its next case.
  ASSERT_EQ(1, count_of(out, "Timing Information ---")) << out;
  // The newline is part of the pattern, so a line of many stars counts once, not once per shifted
  // match.
  EXPECT_EQ(1, count_of(out, "\n****")) << out;
  double total = -1.0;
  for (const char* label : kTimerLabels) {
    SCOPED_TRACE(label);
    // The leading newline and trailing blank pin the label to a whole line start, so a label with
    // other indentation does not match.
    const auto at = out.find(std::string("\n") + label + " ");
    ASSERT_NE(std::string::npos, at) << out;
    double seconds = -1.0;
    // The hit is at the newline, so the number is read from one past it plus the label's length:
    // for "\n Multilevel:" at 0, from offset 1 + 12 = 13. The conversion skips the padding blanks
    // itself.
    ASSERT_EQ(1, std::sscanf(out.c_str() + at + 1 + std::string(label).size(), "%lf", &seconds));
    EXPECT_GE(seconds, 0.0);
    // Only the first label finds total negative and sets it; a total printed as 0.000 is kept as
    // well. The slack below is one unit of the last printed digit: against a total of 0.012, a
    // part of 0.014 fails.
    if (total < 0.0) total = seconds;
    EXPECT_LE(seconds, total + 1e-3);
  }
}

// Phase 11 of kind -2 with the METIS ordering and the given option words (word 0 = 0: the
// driver's own choice); what it printed on standard output.
std::string analyse(const CsrMatrix& matrix, const std::vector<int>& words, int& error) {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int mtype = -2, solver = 0, err = 0, maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0, phase = 11;
  // The solver's interface takes pointers to non-const data, so it works on a copy and the
  // caller's matrix stays constant.
  CsrMatrix m = matrix;
  std::vector<int> perm(m.n, 0);
  std::vector<double> b(m.n, 1.0), x(m.n, 0.0);
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
  // These entries are set after vandrixinit, which fills iparm with defaults. The constants are
  // 1-based parameter numbers, hence the - 1.
  iparm[VANDRIX_IPARM_USER_VALUES - 1] = 1;
  iparm[VANDRIX_IPARM_ORDERING - 1] = 2;
  iparm[VANDRIX_IPARM_PARALLEL_METIS - 1] = 0;
  for (std::size_t k = 0; k < words.size(); ++k) iparm[VANDRIX_IPARM_METIS_FIRST - 1 + k] = words[k];
  // Only phase 11 runs under the capture, so anything printed by initialisation or release stays
  // out of the result.
  const std::string out = vdx::test::capture_fd(1, [&] {
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
            iparm, &msglvl, b.data(), x.data(), &error, dparm);
    // Text still in the stdio buffer must be flushed while descriptor 1 is redirected; otherwise
    // it would come out after the capture and be missing from the result.
    std::fflush(stdout);
  });
  // The release needs the same pt as the analysis. Its status goes to a separate variable so that
  // error keeps the analysis's result for the caller.
  phase = -1;
  int release_error = 0;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
          iparm, &msglvl, b.data(), x.data(), &release_error, dparm);
  return out;
}

TEST(OrderingTimers, TheAnalysisPrintsThemOnlyWithDebugBitOne) {
  const CsrMatrix m = vdx::test::laplacian_3d(12, 12, 12, Storage::upper);
  struct Case {
    const char* name;
    std::vector<int> words;
    bool printed;
  };
  // The fifth word is the debug level and only its lowest bit counts: 3 is binary 11 and prints, 2
  // is binary 10 and does not. The last case has that bit set, but its first word 0 makes the
  // driver ignore the caller's words.
  const Case cases[] = {
      {"debug level 1", {1, 3, 1, 2, 1, 1, 0, 1}, true},
      {"debug level 3 (bit 1 and another)", {1, 3, 1, 2, 3, 1, 0, 1}, true},
      {"debug level 1 without compression", {1, 3, 1, 2, 1, 0, 0, 1}, true},
      {"debug level 0", {1, 3, 1, 2, 0, 1, 0, 1}, false},
      {"debug level 2 (bit 1 clear)", {1, 3, 1, 2, 2, 1, 0, 1}, false},
      {"words not set (word 0 = 0)", {0, 3, 1, 2, 1, 1, 0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = -99;
    const std::string out = analyse(m, c.words, error);
    ASSERT_EQ(0, error);
    if (c.printed) {
      expect_one_timer_block(out);
    } else {
      EXPECT_EQ(0, count_of(out, "Timing Information")) << out;
    }
  }
}

using SeqFn = void (*)(const int*, const int*, const int*, const int*, const int*, int*, int*, int*, int*, int*,
                       int*, int*);
using PartinfFn = void (*)(const int*, const int*, const int*, const int*, const int*, int*, int*, int*, int);
using ParFn = void (*)(const int*, const int*, const int*, const int*, const int*, int*, int*, const int*, int*,
                       int*, int*);
using KitFn = void (*)(const int*, const int*, const int*, const int*, const int*, int*, int*);

// Every entry is looked up by its exported name in the shared library and run with the debug bit
// set and then clear, each call under its own capture, so a block printed twice by one call is
// seen.
TEST(OrderingTimers, EveryExportedOrderingPrintsThemOncePerCall) {
  void* lib = dlopen(VANDRIX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  const vdx::test::Graph g = vdx::test::grid_3d(12, 12, 12);
  const int n = g.n, numbering = 1;
  // The parallel ordering with the top-level subgraphs of `threads` threads.
  const auto parallel = [&](const int* options, int threads) {
    // Two entries per subgraph. This suits the counts used here, 1 and 4; a request for 3 threads
    // takes four slots and would need 8 entries, not 6.
    std::vector<int> perm(n), invp(n), ddist(2 * static_cast<std::size_t>(threads));
    int nd = 0, error = 0;
    reinterpret_cast<ParFn>(dlsym(lib, "METIS41PARALLELVANDRIX_NodeND_vandrix"))(
        &n, g.xadj.data(), g.adjncy.data(), &numbering, options, perm.data(), invp.data(), &threads, ddist.data(), &nd,
        &error);
  };
  for (int debug : {1, 0}) {
    const int options[9] = {1, 3, 1, 2, debug, 1, 0, 1, 1};
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"sequential",
         [&] {
           // ddist holds a first and last position for each of the 4 domains. With k = 2 the
           // ordering can run a second time within the call, and still one block is expected.
           std::vector<int> perm(n), invp(n), ddist(8);
           int ndom = 4, nd = 0, error = 0, k = 2;
           reinterpret_cast<SeqFn>(dlsym(lib, "metis41vandrix_nodend_vandrix_"))(
               &n, g.xadj.data(), g.adjncy.data(), &numbering, options, perm.data(), invp.data(), &ndom,
               ddist.data(), &nd, &error, &k);
         }},
        {"partition information",
         [&] {
           // Four entries per tree node: the level argument 2 gives 2^3 - 1 = 7 nodes.
           std::vector<int> perm(n), invp(n), partinf(4 * 7);
           reinterpret_cast<PartinfFn>(dlsym(lib, "METIS41VANDRIX_NodeND_partinf2"))(
               &n, g.xadj.data(), g.adjncy.data(), &numbering, options, perm.data(), invp.data(), partinf.data(), 2);
         }},
        {"parallel, one subgraph", [&] { parallel(options, 1); }},
        {"parallel, four subgraphs", [&] { parallel(options, 4); }},
        {"without subdomains",
         [&] {
           std::vector<int> perm(n), invp(n);
           reinterpret_cast<KitFn>(dlsym(lib, "METIS41PARALLELVANDRIX_NodeND"))(
               &n, g.xadj.data(), g.adjncy.data(), &numbering, options, perm.data(), invp.data());
         }},
    };
    // The closures refer to this iteration's options, so they have to be called before it ends.
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(name + " debug " + std::to_string(debug));
      const std::string out = vdx::test::capture_fd(1, [&] {
        call();
        std::fflush(stdout);
      });
      if (debug == 1) {
        expect_one_timer_block(out);
      } else {
        EXPECT_EQ(0, count_of(out, "Timing Information")) << out;
      }
    }
  }
  dlclose(lib);
}

// With several top-level subgraphs (four threads) the subgraphs' timers ran side by side and
// are left out, but the top levels' own bisections are the call's: the parts of the printed
// block are measured, not all 0.000, on a graph whose top-level bisection takes milliseconds.
TEST(OrderingTimers, TheTopLevelBisectionsAreTimedWithSeveralSubgraphs) {
  void* lib = dlopen(VANDRIX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  const vdx::test::Graph g = vdx::test::grid_3d(50, 50, 50);
  const int n = g.n, numbering = 1, options[9] = {1, 3, 1, 2, 1, 1, 0, 1, 1};
  int threads = 4, nd = 0, error = 0;
  std::vector<int> perm(n), invp(n), ddist(2 * static_cast<std::size_t>(threads));
  const std::string out = vdx::test::capture_fd(1, [&] {
    reinterpret_cast<ParFn>(dlsym(lib, "METIS41PARALLELVANDRIX_NodeND_vandrix"))(
        &n, g.xadj.data(), g.adjncy.data(), &numbering, options, perm.data(), invp.data(), &threads, ddist.data(), &nd,
        &error);
    std::fflush(stdout);
  });
  // The library is closed before the assertions, because a failing ASSERT returns at once and
  // would leave it open. The captured text is a string of the test's own.
  dlclose(lib);
  ASSERT_EQ(0, error);
  ASSERT_GT(nd, 1) << "the fixture needs several top-level subgraphs";
  expect_one_timer_block(out);
  // A missing label or unreadable number leaves -1, which fails the checks below just as a zero
  // time does.
  const auto seconds_of = [&](const std::string& label) {
    const auto at = out.find("\n" + label + " ");
    double seconds = -1.0;
    if (at != std::string::npos) std::sscanf(out.c_str() + at + 1 + label.size(), "%lf", &seconds);
    return seconds;
  };
  // Times have three decimals, so a phase under about half a millisecond prints as 0.000 and fails
  // here; a much smaller grid could do that.
  EXPECT_GT(seconds_of("     Coarsening:"), 0.0) << out;
  EXPECT_GT(seconds_of("     Splitting:"), 0.0) << out;
}

}  // namespace
