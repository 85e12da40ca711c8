// The exported nested-dissection orderings as a host calls them: every argument by address,
// every name form looked up in the shared library and leading to the same routine.
#include "vandrix_nd.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/graphs.h"

namespace {

using namespace vdx::test;

using SeqFn = void (*)(const int*, const int*, const int*, const int*, const int*, int*, int*, int*, int*, int*,
                       int*, int*);
using PartinfFn = void (*)(const int*, const int*, const int*, const int*, const int*, int*, int*, int*, int);
using ParFn = void (*)(const int*, const int*, const int*, const int*, const int*, int*, int*, const int*, int*,
                       int*, int*);
using ParOrdFn = void (*)(const int*, const int*, const int*, const int*, const int*, int*, int*, const int*, int*,
                          int*, const int*, const int*, int*, const float*);
using KitFn = void (*)(const int*, const int*, const int*, const int*, const int*, int*, int*);
using DdecompFn = void (*)(const int*, const int*, const int*, const int*, int*, int*, int*, int*);

// The shared library opened once per test, as a host's loader would.
class SharedLibrary {
 public:
  // RTLD_NOW resolves the library's undefined symbols while it is opened, so a missing function
  // dependency makes the open fail here and not in the middle of a later call. RTLD_LOCAL keeps
  // its symbols out of the global scope, which leaves the handle as the way to find them.
  SharedLibrary() : handle_(dlopen(VANDRIX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  // A failed open leaves a null handle, which must not reach dlclose. Function pointers taken from
  // get() are unusable once this has run, so the object has to outlive every call made through
  // them.
  ~SharedLibrary() {
    if (handle_) dlclose(handle_);
  }
  // The object owns the handle. A copy would close it a second time.
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Check this before calling get(): on Linux a null handle equals RTLD_DEFAULT, so dlsym would
  // search the whole process instead of this library.
  bool ok() const { return handle_ != nullptr; }
  // dlsym knows nothing about types, so Fn has to match the argument list of the exported routine
  // exactly; a wrong alias compiles and then passes the arguments wrongly. A name that is not
  // exported comes back as null, which callers test before the call.
  template <class Fn>
  Fn get(const std::string& name) const {
    return reinterpret_cast<Fn>(dlsym(handle_, name.c_str()));
  }

 private:
  void* handle_;
};

// The outputs of one ordering call. The counters start at -1 so that a routine that leaves them
// unwritten is noticed, and a negative nd also tells the tests that no reference result has been
// stored yet.
struct Ordering {
  std::vector<int> perm, invp, ddist;
  int nd = -1, error = -1;
};

// Compares the whole ddist array, including entries behind the last domain pair. Both sides must
// therefore be allocated with the same length and the same fill value before the call.
bool same(const Ordering& a, const Ordering& b) {
  return a.perm == b.perm && a.invp == b.invp && a.ddist == b.ddist && a.nd == b.nd && a.error == b.error;
}

// 729 vertices, numbered from 1 as the callers pass it. That is well above the default leaf size
// of 200, so the dissection has something to split.
Graph test_graph() { return grid_3d(9, 9, 9); }

TEST(NdExports, SequentialFormsLeadToOneRoutine) {
  SharedLibrary lib;
  ASSERT_TRUE(lib.ok()) << dlerror();
  const Graph g = test_graph();
  // Kept to prove that the routines leave the host's graph alone: const in the function type is
  // only a promise on this side of the C interface.
  const std::vector<int> xadj0 = g.xadj, adjncy0 = g.adjncy;
  const int n = g.n, numbering = 1;
  Ordering first;
  // The names differ in case and trailing underscores, the ways in which Fortran compilers spell
  // an external name. The first one sets the reference and the others must reproduce it exactly,
  // which also requires the ordering to be deterministic.
  for (const char* name : {"METIS41VANDRIX_NodeND_vandrix", "METIS41VANDRIX_NODEND_vandrix",
                           "metis41vandrix_nodend_vandrix", "metis41vandrix_nodend_vandrix_",
                           "metis41vandrix_nodend_vandrix__", "METIS41VANDRIX_NODEND_VANDRIX__",
                           "METIS41VANDRIX_NODEND_VANDRIX_", "METIS41VANDRIX_NODEND_VANDRIX"}) {
    SCOPED_TRACE(name);
    const auto fn = lib.get<SeqFn>(name);
    ASSERT_NE(fn, nullptr);
    Ordering o;
    o.perm.assign(n, 0);
    o.invp.assign(n, 0);
    // Two entries, first and last position, for each of the 4 requested domains.
    o.ddist.assign(8, 0);
    // Both are passed by writable address and can come back changed, so every name starts with
    // fresh values. With k = 1 the request is expected to stay 4.
    int ndom = 4, k = 1;
    fn(&n, g.xadj.data(), g.adjncy.data(), &numbering, nullptr, o.perm.data(), o.invp.data(), &ndom, o.ddist.data(),
       &o.nd, &o.error, &k);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(ndom, 4);
    // The last argument makes the check read perm by absolute value, so a negated separator entry
    // still counts as its vertex.
    expect_inverse_permutations(o.perm, o.invp, 1, true);
    check_domains(g, o.invp, o.ddist.data(), o.nd);
    EXPECT_EQ(g.xadj, xadj0);
    EXPECT_EQ(g.adjncy, adjncy0);
    // nd is still -1 only until the first name has stored its result.
    if (first.nd < 0)
      first = o;
    else
      EXPECT_TRUE(same(o, first));
  }
}

TEST(NdExports, SeparatorMarksFormMarksTheSeparatorsOutsideTheDomains) {
  SharedLibrary lib;
  ASSERT_TRUE(lib.ok()) << dlerror();
  using SepFn = void (*)(const int*, const int*, const int*, const int*, const int*, int*, int*, int*, int*, int*,
                         int*, int*, int*);
  const auto fn = lib.get<SepFn>("METIS41VANDRIX_NodeND_vandrix_sep");
  ASSERT_NE(fn, nullptr);
  const Graph g = test_graph();
  const int n = g.n, numbering = 1;
  // 7 is neither of the two legal marks, so an entry the routine never writes fails the check in
  // the loop below.
  std::vector<int> perm(n), invp(n), ddist(4), isep(n, 7);
  // With k equal to the request, the separator between the two domains is marked. Getting nd = 2
  // back means that the request was met and no second run with a smaller k took place.
  int ndom = 2, k = 2, nd = -1, error = -1;
  fn(&n, g.xadj.data(), g.adjncy.data(), &numbering, nullptr, perm.data(), invp.data(), &ndom, ddist.data(), &nd,
     &error, &k, isep.data());
  ASSERT_EQ(error, 0);
  ASSERT_EQ(nd, 2);
  // Gives the domain of each position, counted from 0, or -1 for a position outside all domains.
  const std::vector<int> domain = check_domains(g, invp, ddist.data(), nd);
  int marked = 0;
  for (int v = 0; v < n; ++v) {
    ASSERT_TRUE(isep[v] == 0 || isep[v] == -1);
    // A marked vertex lies outside both domains, and its position in perm is negated.
    if (isep[v] == -1) {
      ++marked;
      EXPECT_EQ(domain[invp[v] - 1], -1);
      // invp holds positions from 1 while the vectors are indexed from 0. If vertex index 10 is
      // marked and invp[10] is 729, then domain[728] must be -1 and perm[728] must be -11.
      EXPECT_EQ(perm[invp[v] - 1], -(v + 1));
    }
  }
  // Without this the loop would also pass when nothing was marked at all.
  EXPECT_GT(marked, 0);
}

TEST(NdExports, PartitionInformationFormsRecordTheTopLevels) {
  SharedLibrary lib;
  ASSERT_TRUE(lib.ok()) << dlerror();
  const Graph g = test_graph();
  // L is the one scalar this form takes by value. L = 1 gives 2^2 - 1 = 3 tree nodes with four
  // entries each, so 12 entries are written.
  const int n = g.n, numbering = 1, L = 1;
  std::vector<int> first;
  for (const char* name : {"METIS41VANDRIX_NodeND_partinf2", "METIS41VANDRIX_NODEND_PARTINF2",
                           "METIS41VANDRIX_NODEND_PARTINF2_", "METIS41VANDRIX_NODEND_PARTINF2__",
                           "metis41vandrix_nodend_partinf2", "metis41vandrix_nodend_partinf2_",
                           "metis41vandrix_nodend_partinf2__"}) {
    SCOPED_TRACE(name);
    const auto fn = lib.get<PartinfFn>(name);
    ASSERT_NE(fn, nullptr);
    // The thirteenth entry is a guard that the routine must leave at 555.
    std::vector<int> perm(n), invp(n), partinf(4 * 3 + 1, 555);
    fn(&n, g.xadj.data(), g.adjncy.data(), &numbering, nullptr, perm.data(), invp.data(), partinf.data(), L);
    expect_inverse_permutations(perm, invp, 1);
    EXPECT_EQ(partinf[12], 555) << "written past 4 (2^(L+1) - 1) entries";
    // The root: left part, right part, separator, end of the separator = the last position.
    EXPECT_EQ(partinf[0], 0);
    // The bounds are positions counted from 0, even though the graph is numbered from 1. The left
    // part covers partinf[0] to partinf[1] - 1 and the right part partinf[1] to partinf[2] - 1, so
    // the strict comparisons require both to be non-empty.
    EXPECT_LT(partinf[0], partinf[1]);
    EXPECT_LT(partinf[1], partinf[2]);
    EXPECT_EQ(partinf[3], n - 1);
    // Adds one entry of the ordering to the compared vector, so the name forms must agree on it as
    // well as on the tree.
    partinf.push_back(perm[0]);
    if (first.empty())
      first = partinf;
    else
      EXPECT_EQ(partinf, first);
  }
}

TEST(NdExports, ParallelFormsLeadToOneRoutine) {
  SharedLibrary lib;
  ASSERT_TRUE(lib.ok()) << dlerror();
  const Graph g = test_graph();
  const std::vector<int> xadj0 = g.xadj, adjncy0 = g.adjncy;
  const int n = g.n, numbering = 1, nthreads = 3;
  Ordering first;
  for (const char* name : {"METIS41PARALLELVANDRIX_NodeND_vandrix", "METIS41PARALLELVANDRIX_NODEND_VANDRIX",
                           "METIS41PARALLELVANDRIX_NODEND_vandrix", "metis41parallelvandrix_nodend_vandrix",
                           "metis41parallelvandrix_nodend_vandrix_", "metis41parallelvandrix_nodend_vandrix__"}) {
    SCOPED_TRACE(name);
    const auto fn = lib.get<ParFn>(name);
    ASSERT_NE(fn, nullptr);
    Ordering o;
    o.perm.assign(n, 0);
    o.invp.assign(n, 0);
    o.ddist.assign(8, 0);  // 3 threads: 4 subgraphs
    fn(&n, g.xadj.data(), g.adjncy.data(), &numbering, nullptr, o.perm.data(), o.invp.data(), &nthreads,
       o.ddist.data(), &o.nd, &o.error);
    EXPECT_EQ(o.error, 0);
    // Three threads round up to the next power of two, and this grid is large enough to fill all
    // four subgraphs.
    EXPECT_EQ(o.nd, 4);
    // No absolute values here: this form marks no separators, so perm has to be positive
    // throughout.
    expect_inverse_permutations(o.perm, o.invp, 1);
    check_domains(g, o.invp, o.ddist.data(), o.nd);
    EXPECT_EQ(g.xadj, xadj0);
    EXPECT_EQ(g.adjncy, adjncy0);
    if (first.nd < 0)
      first = o;
    else
      EXPECT_TRUE(same(o, first));
  }
}

// The _ord forms take the leaf rule, the imbalance and the compression switch.
TEST(NdExports, ParallelOrdFormsTakeTheLeafRuleAndImbalance) {
  SharedLibrary lib;
  ASSERT_TRUE(lib.ok()) << dlerror();
  const Graph g = test_graph();
  const int n = g.n, numbering = 1, nthreads = 2;
  // The ninth word is the compression switch. It is read even though the first word is 0, as the
  // compression test shows by changing only this word.
  const int options[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  // leaf_mmd selects the leaf ordering, 1 for minimum degree and 0 for RCM. The parameters are
  // local copies, so their addresses can be handed to a routine that takes every scalar by
  // address.
  auto run = [&](const char* name, int leaf_mmd, int leaf_size, float imbalance) {
    const auto fn = lib.get<ParOrdFn>(name);
    Ordering o;
    EXPECT_NE(fn, nullptr) << name;
    // The ASSERT macros return void and so cannot be used in a lambda that returns a value. A
    // missing name instead yields an empty Ordering, which fails the checks that follow.
    if (!fn) return o;
    o.perm.assign(n, 0);
    o.invp.assign(n, 0);
    o.ddist.assign(4, 0);
    fn(&n, g.xadj.data(), g.adjncy.data(), &numbering, options, o.perm.data(), o.invp.data(), &nthreads,
       o.ddist.data(), &o.nd, &leaf_mmd, &leaf_size, &o.error, &imbalance);
    return o;
  };
  const Ordering ref = run("METIS41PARALLELVANDRIX_NodeND_vandrix_ord", 1, 200, 1.1f);
  ASSERT_EQ(ref.error, 0);
  expect_inverse_permutations(ref.perm, ref.invp, 1);
  EXPECT_EQ(ref.nd, 2);
  check_domains(g, ref.invp, ref.ddist.data(), ref.nd);
  for (const char* name : {"METIS41PARALLELVANDRIX_NODEND_vandrix_ord", "metis41parallelvandrix_nodend_vandrix_ord",
                           "metis41parallelvandrix_nodend_vandrix_ord_", "metis41parallelvandrix_nodend_vandrix_ord__"})
    EXPECT_TRUE(same(run(name, 1, 200, 1.1f), ref)) << name;

  // The default leaf rule gives the plain parallel entry's ordering.
  const auto par = lib.get<ParFn>("METIS41PARALLELVANDRIX_NodeND_vandrix");
  ASSERT_NE(par, nullptr);
  Ordering plain;
  plain.perm.assign(n, 0);
  plain.invp.assign(n, 0);
  plain.ddist.assign(4, 0);
  // Gets the same options array as the _ord calls, so a difference could come only from the three
  // arguments this form does not take.
  par(&n, g.xadj.data(), g.adjncy.data(), &numbering, options, plain.perm.data(), plain.invp.data(), &nthreads,
      plain.ddist.data(), &plain.nd, &plain.error);
  EXPECT_TRUE(same(plain, ref));

  // Other leaves and imbalances: still orderings with valid domains.
  struct Case {
    int leaf_mmd, leaf_size;
    float imbalance;
  };
  // The cases change the leaf rule, shrink the leaves down to a single vertex, and let one leaf
  // exceed the 729 vertices. An imbalance of exactly 1.0 is the tightest value tried and must
  // still be accepted.
  for (const Case c : {Case{0, 200, 1.1f}, Case{1, 40, 1.1f}, Case{0, 1, 1.3f}, Case{1, 100000, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << c.leaf_mmd << " " << c.leaf_size << " " << c.imbalance);
    const Ordering o = run("METIS41PARALLELVANDRIX_NodeND_vandrix_ord", c.leaf_mmd, c.leaf_size, c.imbalance);
    ASSERT_EQ(o.error, 0);
    expect_inverse_permutations(o.perm, o.invp, 1);
    check_domains(g, o.invp, o.ddist.data(), o.nd);
    // A leaf as large as the graph is one block ordered by minimum degree: one domain.
    if (c.leaf_size >= n) {
      EXPECT_EQ(o.nd, 1);
    }
  }
  // RCM leaves differ from minimum-degree leaves.
  EXPECT_NE(run("METIS41PARALLELVANDRIX_NodeND_vandrix_ord", 0, 200, 1.1f).perm, ref.perm);

  // Unusable leaf sizes and imbalances: error 2, identity, no domains.
  for (const Case c : {Case{1, 0, 1.1f}, Case{1, -5, 1.1f}, Case{1, 200, 0.5f}, Case{1, 200, std::nanf("")}}) {
    SCOPED_TRACE(testing::Message() << c.leaf_size << " " << c.imbalance);
    const Ordering o = run("METIS41PARALLELVANDRIX_NodeND_vandrix_ord", c.leaf_mmd, c.leaf_size, c.imbalance);
    EXPECT_EQ(o.error, 2);
    EXPECT_EQ(o.nd, 0);
    // run() fills perm with zeros, so the identity must have been written by the routine. ASSERT
    // stops at the first wrong entry instead of reporting hundreds.
    for (int i = 0; i < n; ++i) ASSERT_EQ(o.perm[i], i + 1);
  }
}

// The compression switch: three identical copies of every vertex stay together when it is on.
TEST(NdExports, ParallelOrdCompressionSwitch) {
  SharedLibrary lib;
  ASSERT_TRUE(lib.ok()) << dlerror();
  const auto fn = lib.get<ParOrdFn>("METIS41PARALLELVANDRIX_NodeND_vandrix_ord");
  ASSERT_NE(fn, nullptr);
  // A 12 x 12 grid with three mutually adjacent copies of every node, each joined to every copy
  // of the node's neighbours.
  const Graph base = grid_2d(12, 12);
  // Copy c of grid node v becomes vertex 3 * v + c, which makes 3 * 144 = 432 vertices.
  std::vector<std::vector<int>> lists(3 * base.n);
  for (int v = 0; v < base.n; ++v)
    for (int c = 0; c < 3; ++c) {
      auto& l = lists[3 * v + c];
      // Joining a copy to its two siblings makes all three have the same neighbourhood once each
      // vertex counts itself. This is what allows compression to treat them as one.
      for (int d = 0; d < 3; ++d)
        if (d != c) l.push_back(3 * v + d);
      // The base grid is numbered from 1, so offsets and neighbours both drop by 1. Neighbour
      // number 5 is node 4 and adds vertices 12, 13 and 14.
      for (int p = base.xadj[v] - 1; p < base.xadj[v + 1] - 1; ++p)
        for (int d = 0; d < 3; ++d) l.push_back(3 * (base.adjncy[p] - 1) + d);
      std::sort(l.begin(), l.end());
    }
  const Graph g = from_lists(lists, 1);
  const int n = g.n, numbering = 1, nthreads = 1, leaf_mmd = 1, leaf_size = 200;
  const float imbalance = 1.1f;
  // True only if the copies of every node take three consecutive positions in the order 3v, 3v +
  // 1, 3v + 2. Copies that are adjacent but in another order count as apart.
  auto groups_together = [&](int compress) {
    const int options[9] = {0, 0, 0, 0, 0, 0, 0, 0, compress};
    std::vector<int> perm(n), invp(n), ddist(2);
    int nd = -1, error = -1;
    fn(&n, g.xadj.data(), g.adjncy.data(), &numbering, options, perm.data(), invp.data(), &nthreads, ddist.data(),
       &nd, &leaf_mmd, &leaf_size, &error, &imbalance);
    EXPECT_EQ(error, 0);
    expect_inverse_permutations(perm, invp, 1);
    for (int v = 0; v < base.n; ++v) {
      const int p = invp[3 * v];
      if (invp[3 * v + 1] != p + 1 || invp[3 * v + 2] != p + 2) return false;
    }
    return true;
  };
  EXPECT_TRUE(groups_together(1));
  // Shows that the switch has an effect: if the groups stayed together without compression too,
  // the check above would prove nothing.
  EXPECT_FALSE(groups_together(0));
}

TEST(NdExports, KitStyleFormsOrderWithoutDomains) {
  SharedLibrary lib;
  ASSERT_TRUE(lib.ok()) << dlerror();
  const Graph g = test_graph();
  const std::vector<int> xadj0 = g.xadj, adjncy0 = g.adjncy;
  const int n = g.n;
  std::vector<int> first;
  for (const char* name : {"METIS41PARALLELVANDRIX_NodeND", "METIS41PARALLELVANDRIX_NODEND",
                           "metis41parallelvandrix_nodend", "metis41parallelvandrix_nodend_",
                           "metis41parallelvandrix_nodend__"}) {
    SCOPED_TRACE(name);
    const auto fn = lib.get<KitFn>(name);
    ASSERT_NE(fn, nullptr);
    for (int numbering : {0, 1}) {
      // Each pass works on its own copy, because the numbering from 0 needs both arrays shifted
      // down by 1.
      std::vector<int> xadj = g.xadj, adjncy = g.adjncy;
      if (numbering == 0) {
        for (int& x : xadj) --x;
        for (int& a : adjncy) --a;
      }
      std::vector<int> perm(n), invp(n);
      fn(&n, xadj.data(), adjncy.data(), &numbering, nullptr, perm.data(), invp.data());
      expect_inverse_permutations(perm, invp, numbering);
      // Shifts the result to numbering from 1 so that it can be compared with the other runs. This
      // has to follow the inverse check, which needs perm and invp in the same numbering.
      if (numbering == 0)
        for (int& p : perm) ++p;
      // The first name with numbering 0 sets the reference, so every later comparison also shows
      // that the numbering does not influence the ordering.
      if (first.empty())
        first = perm;
      else
        EXPECT_EQ(perm, first);
    }
  }
  EXPECT_EQ(g.xadj, xadj0);
  EXPECT_EQ(g.adjncy, adjncy0);
  // Much less fill than the natural order of the grid.
  EXPECT_LT(factor_nonzeros(g, first), factor_nonzeros(g, identity_order(n)) / 2);
}

// Scalars the host leaves out are refused with error 2, never a crash.
TEST(NdExports, MissingScalarsAreRefused) {
  SharedLibrary lib;
  ASSERT_TRUE(lib.ok()) << dlerror();
  const Graph g = test_graph();
  const int n = g.n, numbering = 1, nthreads = 2;
  std::vector<int> perm(n), invp(n), ddist(4);
  int nd = 0, error = -1;
  // The null pointer stands in the place of the thread count.
  lib.get<ParFn>("metis41parallelvandrix_nodend_vandrix_")(&n, g.xadj.data(), g.adjncy.data(), &numbering, nullptr,
                                                            perm.data(), invp.data(), nullptr, ddist.data(), &nd,
                                                            &error);
  EXPECT_EQ(error, 2);
  // Reset so that the 2 left by the previous call cannot satisfy the next check.
  error = -1;
  int ndom = 2;
  // Here the missing scalar is k, the last argument; the requested number of domains is present.
  lib.get<SeqFn>("metis41vandrix_nodend_vandrix_")(&n, g.xadj.data(), g.adjncy.data(), &numbering, nullptr,
                                                    perm.data(), invp.data(), &ndom, ddist.data(), &nd, &error,
                                                    nullptr);
  EXPECT_EQ(error, 2);
  (void)nthreads;
}

// The domain decomposition, 0-based: every name form gives one result, the interior of each
// part and then the interface as the part starts say, with no edge between the interiors of
// two parts.
struct Decomposition {
  std::vector<int> perm, invp, starts;
  // -2 is neither the refusal value -1 nor a possible cut, so it shows an unwritten result and
  // also marks a reference that has not been filled yet.
  int edgecut = -2;
  // Compares all three vectors and the cut, including the spare entry at the end of starts.
  bool operator==(const Decomposition&) const = default;
};

// Takes a graph numbered from 0, as this routine has no numbering argument. perm and invp are
// filled with 7 so that an identity found afterwards must have been written by the call.
Decomposition decompose(DdecompFn fn, const Graph& g0, int nparts) {
  Decomposition d;
  d.perm.assign(g0.n, 7);
  d.invp.assign(g0.n, 7);
  // nparts + 1 starts and one guard entry: 4 parts give 6 entries, the last of which must stay 0.
  // A negative nparts is raised to 0 before the cast, since -3 + 2 would otherwise turn into a
  // huge unsigned size.
  d.starts.assign(static_cast<std::size_t>(std::max(nparts, 0)) + 2, 0);
  fn(&g0.n, g0.xadj.data(), g0.adjncy.data(), &nparts, d.perm.data(), d.invp.data(), d.starts.data(), &d.edgecut);
  return d;
}

// Works on its own copy and expects numbering from 1. base is changed along with the arrays so
// that the graph still describes itself correctly to code that reads it.
Graph zero_based(Graph g) {
  for (int& v : g.xadj) --v;
  for (int& v : g.adjncy) --v;
  g.base = 0;
  return g;
}

TEST(NdExports, DomainDecompositionFormsLeadToOneRoutine) {
  SharedLibrary lib;
  ASSERT_TRUE(lib.ok()) << dlerror();
  const Graph g = zero_based(grid_2d(20, 15));
  const Graph kept = g;
  const int nparts = 4;
  Decomposition first;
  for (const char* name : {"METIS41VANDRIX_ddecomp_", "METIS41VANDRIX_DDECOMP_", "METIS41VANDRIX_DDECOMP",
                           "metis41vandrix_ddecomp", "metis41vandrix_ddecomp_", "metis41vandrix_ddecomp__"}) {
    SCOPED_TRACE(name);
    const auto fn = lib.get<DdecompFn>(name);
    ASSERT_NE(fn, nullptr);
    const Decomposition d = decompose(fn, g, nparts);
    EXPECT_EQ(g.xadj, kept.xadj);
    EXPECT_EQ(g.adjncy, kept.adjncy);
    expect_inverse_permutations(d.perm, d.invp, 0);
    // The grid is connected, so splitting it into several non-empty parts must cut at least one
    // edge.
    EXPECT_GT(d.edgecut, 0);
    EXPECT_EQ(d.starts[0], 0);
    // The interior of part p is perm[starts[p]] to perm[starts[p + 1] - 1], and the interface
    // fills the positions from starts[nparts] to the end.
    for (int p = 0; p < nparts; ++p) EXPECT_LT(d.starts[p], d.starts[p + 1]) << "part " << p << " has an interior";
    EXPECT_LT(d.starts[nparts], g.n) << "a grid cut in four has an interface";
    EXPECT_EQ(d.starts[nparts + 1], 0) << "written past nparts + 1 entries";
    // The part of each interior vertex; no edge joins the interiors of two parts.
    std::vector<int> part(g.n, -1);
    // Turns positions back into vertices through perm. Interface vertices keep -1.
    for (int p = 0; p < nparts; ++p)
      for (int k = d.starts[p]; k < d.starts[p + 1]; ++k) part[d.perm[k]] = p;
    for (int v = 0; v < g.n; ++v)
      for (int i = g.xadj[v]; i < g.xadj[v + 1]; ++i) {
        const int u = g.adjncy[i];
        // Edges with an end in the interface are left out, since the interface may touch every
        // part.
        if (part[v] >= 0 && part[u] >= 0) {
          EXPECT_EQ(part[v], part[u]) << v << " - " << u;
        }
      }
    // Inside each block the vertices keep their index order.
    for (int p = 0; p < nparts; ++p)
      for (int k = d.starts[p] + 1; k < d.starts[p + 1]; ++k) EXPECT_LT(d.perm[k - 1], d.perm[k]);
    if (first.edgecut == -2)
      first = d;
    else
      EXPECT_TRUE(d == first);
  }
}

// Arguments it cannot use give edge cut -1 and the identity, never a crash or a partial result.
TEST(NdExports, DomainDecompositionRefusesUnusableArguments) {
  SharedLibrary lib;
  ASSERT_TRUE(lib.ok()) << dlerror();
  const auto fn = lib.get<DdecompFn>("metis41vandrix_ddecomp_");
  ASSERT_NE(fn, nullptr);
  const Graph good = zero_based(grid_2d(6, 5));
  Graph one_based = grid_2d(6, 5);
  Graph out_of_range = good;
  // Valid neighbours run from 0 to good.n - 1, so this is the first value past the range.
  out_of_range.adjncy[3] = good.n;
  Graph falling = good;
  // Vertex 2 has neighbours, so its two offsets differ and swapping them makes xadj decrease at
  // that point.
  std::swap(falling.xadj[2], falling.xadj[3]);
  struct Case {
    const char* name;
    const Graph* g;
    int nparts;
  };
  const Case cases[] = {{"no parts", &good, 0},
                        {"negative parts", &good, -3},
                        {"xadj from 1", &one_based, 2},
                        {"neighbour out of range", &out_of_range, 2},
                        {"xadj falling", &falling, 2}};
  // One expected order serves all cases, because every graph in the table has the same 30
  // vertices.
  std::vector<int> identity(good.n);
  for (int i = 0; i < good.n; ++i) identity[i] = i;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decomposition d = decompose(fn, *c.g, c.nparts);
    EXPECT_EQ(d.edgecut, -1);
    EXPECT_EQ(d.perm, identity);
    EXPECT_EQ(d.invp, identity);
    // The number of entries checked follows nparts: 0 parts leaves just starts[0], and with -3 the
    // loop does not run.
    for (int p = 0; p <= c.nparts; ++p) EXPECT_EQ(d.starts[p], 0);
  }
  // Missing arrays.
  int n = good.n, nparts = 2, edgecut = 5;
  std::vector<int> perm(n), invp(n), starts(3);
  fn(&n, nullptr, good.adjncy.data(), &nparts, perm.data(), invp.data(), starts.data(), &edgecut);
  EXPECT_EQ(edgecut, -1);
  // Set again so that the -1 from the previous call cannot be taken for this one's result.
  edgecut = 5;
  fn(&n, good.xadj.data(), good.adjncy.data(), &nparts, perm.data(), invp.data(), nullptr, &edgecut);
  EXPECT_EQ(edgecut, -1);
  // With no address for the edge cut the routine cannot report anything, so the call only has to
  // return.
  fn(nullptr, good.xadj.data(), good.adjncy.data(), &nparts, perm.data(), invp.data(), starts.data(), nullptr);
  // An empty graph is decomposed: nothing to place.
  n = 0;
  edgecut = 5;
  // Filled with 9 so that the zeros expected below, nparts + 1 = 3 of them, must come from the
  // routine.
  starts.assign(3, 9);
  // With n = 0 the neighbour list and both orderings have no entries, so null is accepted for
  // them. The edge cut is 0 here, which tells this case apart from a refusal with -1.
  fn(&n, good.xadj.data(), nullptr, &nparts, nullptr, nullptr, starts.data(), &edgecut);
  EXPECT_EQ(edgecut, 0);
  EXPECT_EQ(starts, std::vector<int>(3, 0));
}

}  // namespace
