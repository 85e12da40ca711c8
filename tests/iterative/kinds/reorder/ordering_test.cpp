// Orderings for preconditioners: nested dissection and AMD against the natural order by the
// Cholesky fill of a 100 x 100 grid (counted by the brute-force symbolic factorization), the
// pruning word for a dense vertex, the domain list of the parallel dissection, the k-way
// partition, RCM on a shuffled band matrix, the adjacency graph and the reorderings the
// library does not offer.
#include "iterative/kinds/reorder/ordering.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "iterative/kinds/reorder/reorder_fixture.h"
#include "support/brute_force_symbolic.h"
#include "support/generators.h"
#include "vandrix_nd.h"

namespace {

using namespace vdx::test::reorder;

// Each test builds a small sparse matrix, asks the library for an order of its rows and checks
// that order by a property that can be computed independently: fill, bandwidth, a reference order,
// group boundaries or a logged line. Matrices and orders come from the fixture's helpers as owning
// pointers, so a test that stops at a failed assertion still frees them. Unless a test says
// otherwise, p[old] = new and both sides count from 0. The adjacency arrays are plain pointers and
// have to be given back with _mork_free. Several tests also search the log text kept by the base
// class, so the exact wording of those messages is part of what is checked.
class Ordering : public vdx::test::MorkRecords {};

// Entries of the Cholesky factor of A's pattern in the order p (p[old] = new).
long long cholesky_fill(const smat* A, const perm* p) {
  // The brute-force routine takes 1-based neighbour lists and a 1-based order, while smat and perm
  // count from 0. That is why 1 is added to vertices below but not to the indices of graph and
  // order.
  const int n = static_cast<int>(A->m);
  std::vector<std::vector<int>> graph(n);
  for (int i = 0; i < n; ++i)
    for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const int j = A->ja[k];
      // The diagonal is no edge of the graph; the count of c * r below brings it back in.
      if (j == i) continue;
      // Both directions are stored, so an upper triangle and a general matrix give the same kind
      // of symmetric graph.
      graph[i].push_back(j + 1);
      graph[j].push_back(i + 1);
    }
  for (auto& row : graph) {
    // A general matrix holding both (i, j) and (j, i) pushes each neighbour twice. Sorting puts
    // the copies side by side, which std::unique needs to drop them.
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
  }
  std::vector<int> order(n);
  // This inverts p: order[position] is the vertex placed there. With p = {2, 0, 1}, order becomes
  // {2, 3, 1}.
  for (int v = 0; v < n; ++v) order[p->p[v]] = v + 1;
  const vdx::test::BruteSymbolic s = vdx::test::brute_force_symbolic(graph, order, n);
  long long total = 0;
  for (int J = 0; J < s.nsuper; ++J) {
    // A supernode has c columns, and its first column has r entries with the diagonal; each
    // further column is one entry shorter. For c = 3 and r = 5 that is 5 + 4 + 3 = 12 = 3 * 5 - 3.
    const long long c = s.xsuper[J + 1] - s.xsuper[J], r = s.xlindx[J + 1] - s.xlindx[J];
    total += c * r - c * (c - 1) / 2;
  }
  return total;
}

TEST_F(Ordering, NestedDissectionAndAmdFillLessThanTheNaturalOrderOnAGrid) {
  Smat A = from_csr(vdx::test::laplacian_2d(100, 100, vdx::test::Storage::upper), 1);
  Perm natural = new_perm(A->m);
  perm_ident(natural.get());
  const long long natural_fill = cholesky_fill(A.get(), natural.get());
  Perm nd = new_perm(A->m), amd = new_perm(A->m);
  smat_reordering_metis(A.get(), nd.get());
  smat_reordering_amd(A.get(), amd.get());
  // A broken order would make cholesky_fill index out of range or count a wrong graph, so both are
  // checked before the fill is taken.
  ASSERT_TRUE(is_permutation(nd.get()));
  ASSERT_TRUE(is_permutation(amd.get()));
  const long long nd_fill = cholesky_fill(A.get(), nd.get()), amd_fill = cholesky_fill(A.get(), amd.get());
  EXPECT_LT(nd_fill, natural_fill / 2) << "natural " << natural_fill;
  EXPECT_LT(amd_fill, natural_fill / 2) << "natural " << natural_fill;
  EXPECT_NE(log().find("METIS reordering took"), std::string::npos);
  EXPECT_NE(log().find("AMD reordering took"), std::string::npos);
}

TEST_F(Ordering, NestedDissectionIsTheLibrarysOwnDissectionOnAnyThreadCount) {
  // The preconditioners' nested dissection is the exported sequential dissection of the
  // adjacency graph (one domain, the option words of these orderings), and the same order on
  // every thread count: a 3D grid Laplacian (upper triangle) and an unsymmetric
  // convection-diffusion matrix (the graph of A + A^T), small ones and ones large enough for
  // the parallel form, which must give the sequential form's order on these grids.
  struct Case {
    const char* name;
    vdx::test::CsrMatrix c;
    // Must agree with how c is stored: 1 for an upper triangle, 0 for a general matrix.
    int type;
  };
  const Case cases[] = {{"laplacian 3d", vdx::test::laplacian_3d(14, 13, 12, vdx::test::Storage::upper), 1},
                        {"convection-diffusion 3d", vdx::test::convection_diffusion_3d(11, 12, 13, 0.8), 0},
                        {"large laplacian 3d", vdx::test::laplacian_3d(40, 40, 40, vdx::test::Storage::upper), 1},
                        {"large convection-diffusion 3d", vdx::test::convection_diffusion_3d(40, 40, 35, 0.8), 0}};
  // The loop changes the OpenMP thread count, so the value found here is kept to be put back after
  // the last case.
  const int threads_before = omp_get_max_threads();
  for (const Case& c : cases) {
    Smat A = from_csr(c.c, c.type);
    const int n = static_cast<int>(A->m);
    std::int32_t* xadj = nullptr;
    std::int32_t* adjncy = nullptr;
    smat_build_adjacency(A.get(), &xadj, &adjncy);
    std::vector<int> order(n), position(n), pair(2, -1);
    // xadj and adjncy count from 0, and so must position, since it is compared with p->p entry by
    // entry.
    const int numbering = 0;
    // error starts at -1, so the check for 0 below also fails if the call never writes it.
    int request = 1, nd = 0, error = -1, k = 1;
    METIS41VANDRIX_NodeND_vandrix(&n, xadj, adjncy, &numbering, kReorderMetisWords, order.data(), position.data(),
                                  &request, pair.data(), &nd, &error, &k);
    // Freed before the assertion, because a failing ASSERT leaves the test at once and these two
    // have no owner.
    _mork_free(xadj);
    _mork_free(adjncy);
    ASSERT_EQ(error, 0) << c.name;
    // The reference order is computed once per matrix; every thread count has to reproduce it
    // exactly, not merely give an order of equal quality.
    for (int t : {1, 4, 3, 7}) {
      omp_set_num_threads(t);
      Perm p = new_perm(A->m);
      smat_reordering_metis(A.get(), p.get());
      ASSERT_TRUE(is_permutation(p.get())) << c.name;
      EXPECT_TRUE(std::equal(position.begin(), position.end(), p->p)) << c.name << ", " << t << " threads";
    }
  }
  omp_set_num_threads(threads_before);
}

TEST_F(Ordering, PruningWordIs200WhenAVertexReachesMoreThanATenthOfTheGraph) {
  mork_debug_set_level(2);
  struct Case {
    // The degree of vertex 0. A tenth of 200 vertices is 20, so 10 stays below the limit and 30
    // goes over it.
    int hub_degree;
    const char* line;
  };
  // A path of 200 vertices; vertex 0 also joined to the first hub_degree others.
  for (const Case c :
       {Case{10, "Calling METIS (libvandrix, 0.0*afg) ..."}, Case{30, "Calling METIS (libvandrix, 20.0*afg) ..."}}) {
    std::vector<Entry> e;
    for (int i = 0; i < 200; ++i) {
      e.emplace_back(i, i, 4.0);
      if (i + 1 < 200) e.emplace_back(i, i + 1, -1.0);
    }
    // Starts at 2 because the path already joined 0 to 1. Starting at 1 would store that entry
    // twice.
    for (int j = 2; j <= c.hub_degree; ++j) e.emplace_back(0, j, -1.0);
    Smat A = from_entries(200, 200, e, 1);
    Perm p = new_perm(200);
    take_log();
    smat_reordering_metis(A.get(), p.get());
    EXPECT_TRUE(is_permutation(p.get()));
    const std::string text = log();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_NE(text.find("METIS Nested Dissection reordering ..."), std::string::npos);
  }
  // Tiny graphs are ordered without METIS.
  for (int n : {0, 1, 3}) {
    std::vector<Entry> e;
    for (int i = 0; i < n; ++i) e.emplace_back(i, i, 1.0);
    Smat A = from_entries(n, n, e, 1);
    Perm p = new_perm(n);
    smat_reordering_metis(A.get(), p.get());
    EXPECT_TRUE(perm_is_ident(p.get()));
  }
}

TEST_F(Ordering, DomainListOfTheParallelDissectionIsContiguousAndDisjoint) {
  Smat A = from_csr(vdx::test::laplacian_2d(40, 40, vdx::test::Storage::upper), 1);
  for (std::uint32_t domains : {1u, 2u, 4u}) {
    SCOPED_TRACE(domains);
    Perm p = new_perm(A->m);
    // The length of ddist is both request and result: two slots per wanted domain go in, and the
    // call may leave a shorter length when it makes fewer domains.
    Perm ddist = new_perm(2 * domains);
    ASSERT_EQ(smat_reordering_metis_ddist(A.get(), p.get(), ddist.get()), 0);
    ASSERT_TRUE(is_permutation(p.get()));
    ASSERT_EQ(ddist->n % 2, 0u);
    ASSERT_GE(ddist->n, 2u);
    ASSERT_LE(ddist->n, 2 * domains);
    // -1 lets the first domain start at position 0.
    std::int32_t previous_last = -1;
    for (std::uint32_t d = 0; d < ddist->n; d += 2) {
      // Both ends are inclusive, so a domain of one vertex has first == last. Positions between
      // two domains may belong to none of them, which is where separators go.
      const std::int32_t first = ddist->p[d], last = ddist->p[d + 1];
      EXPECT_LE(first, last);
      EXPECT_GT(first, previous_last);  // disjoint, in increasing positions
      EXPECT_LT(last, static_cast<std::int32_t>(A->m));
      previous_last = last;
    }
  }
  // An odd list is refused, with the process alive.
  Perm p = new_perm(A->m);
  Perm odd = new_perm(3);
  EXPECT_EQ(smat_reordering_metis_ddist(A.get(), p.get(), odd.get()), -1);
  EXPECT_EQ(smat_reordering_metis_ddist(A.get(), nullptr, odd.get()), -1);
}

TEST_F(Ordering, PartGraphKwayGroupsThePartsInIncreasingVertexOrder) {
  Smat A = from_csr(vdx::test::laplacian_2d(20, 20, vdx::test::Storage::upper), 1);
  const std::int32_t n = static_cast<std::int32_t>(A->m);
  for (std::int32_t nparts : {1, 4}) {
    SCOPED_TRACE(nparts);
    Perm p = new_perm(n);
    // part_ptr has one slot more than there are parts. The fill value -7 is no valid offset, so
    // the end checks below notice slots that were not written.
    std::vector<std::int32_t> part_ptr(nparts + 1, -7);
    ASSERT_EQ(smat_reordering_metis_PartGraphKway(A.get(), p.get(), nparts, part_ptr.data()), 0);
    ASSERT_TRUE(is_permutation(p.get()));
    EXPECT_EQ(part_ptr[0], 0);
    EXPECT_EQ(part_ptr[nparts], n);
    for (std::int32_t q = 0; q < nparts; ++q) {
      EXPECT_LT(part_ptr[q], part_ptr[q + 1]);
      // Here p is read by position, unlike in the other tests: slots part_ptr[q] to part_ptr[q +
      // 1] - 1 list the vertices of part q.
      for (std::int32_t k = part_ptr[q] + 1; k < part_ptr[q + 1]; ++k) EXPECT_LT(p->p[k - 1], p->p[k]);
    }
    if (nparts == 1) {
      // With one part the increasing run covers all 400 slots, and a permutation that only
      // increases is the identity.
      EXPECT_TRUE(perm_is_ident(p.get()));
    }
  }
  EXPECT_NE(log().find("METIS PartGraphKway edge cut"), std::string::npos);
}

TEST_F(Ordering, ReverseCuthillMcKeeBringsAShuffledBandMatrixBackToItsBand) {
  for (int band : {1, 2, 3}) {
    SCOPED_TRACE(band);
    const int n = 300;
    std::vector<int> shuffle(n);
    std::iota(shuffle.begin(), shuffle.end(), 0);
    // The seed is the band itself, so each band gets its own shuffle and repeats it on every run.
    std::shuffle(shuffle.begin(), shuffle.end(), std::mt19937(band));
    std::vector<Entry> e;
    for (int i = 0; i < n; ++i)
      for (int j = i; j <= std::min(n - 1, i + band); ++j) {
        // The shuffle can turn an upper entry into a lower one. Taking min as row and max as
        // column keeps the triangle that type 1 expects.
        const int a = shuffle[i], b = shuffle[j];
        e.emplace_back(std::min(a, b), std::max(a, b), i == j ? 4.0 : -1.0);
      }
    Smat A = from_entries(n, n, e, 1);
    const auto bandwidth = [&](const perm* p) {
      int w = 0;
      for (int i = 0; i < n; ++i)
        for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k) w = std::max(w, std::abs(p->p[i] - p->p[A->ja[k]]));
      return w;
    };
    Perm id = new_perm(n);
    perm_ident(id.get());
    EXPECT_GT(bandwidth(id.get()), 10 * band);
    Perm p = new_perm(n);
    smat_reordering_rcm(A.get(), p.get());
    ASSERT_TRUE(is_permutation(p.get()));
    // No order can do better: an inner vertex has 2 * band neighbours, and at most band of them
    // fit on each side within distance band.
    EXPECT_LE(bandwidth(p.get()), band);
  }
}

TEST_F(Ordering, AdjacencyCountsMissingDiagonalsAndReturnsTheLargestDegree) {
  // General 4 x 4: rows 1 and 3 lack their diagonal; vertex 0 touches 1, 2, 3.
  Smat A = from_entries(4, 4, {{0, 0, 1.0}, {0, 1, 1.0}, {1, 2, 1.0}, {2, 0, 1.0}, {2, 2, 1.0}, {3, 0, 1.0}}, 0);
  std::int32_t* xadj = nullptr;
  std::int32_t* adjncy = nullptr;
  // The graph joins i and j if either (i, j) or (j, i) is stored, which gives degrees 3, 2, 2 and
  // 1; the return value is the largest.
  EXPECT_EQ(smat_build_adjacency(A.get(), &xadj, &adjncy), 3);
  // x is declared first because its last entry, 8, gives the length of adj.
  const std::vector<std::int32_t> x(xadj, xadj + 5), adj(adjncy, adjncy + x[4]);
  EXPECT_EQ(x, (std::vector<std::int32_t>{0, 3, 5, 7, 8}));
  EXPECT_EQ(adj, (std::vector<std::int32_t>{1, 2, 3, 0, 2, 0, 1, 0}));
  _mork_free(xadj);
  _mork_free(adjncy);
  EXPECT_NE(log().find("Matrix has 2 missing diagonal elements."), std::string::npos);
}

TEST_F(Ordering, ReorderingsNotOfferedReportAndLeaveTheirArguments) {
  Smat A = from_entries(2, 2, {{0, 0, 1.0}, {1, 1, 1.0}}, 1);
  Perm p = new_perm(2);
  // The swap is chosen because it is not the identity, so a call that reset p would be seen.
  p->p[0] = 1;
  p->p[1] = 0;
  Perm ddist = new_perm(2);
  EXPECT_EQ(smat_unsym_reordering_mc64(A.get(), p.get(), nullptr, nullptr), -1);
  EXPECT_EQ(smat_reordering_mc13(A.get(), p.get()), -1);
  EXPECT_EQ(smat_reordering_metis_partinf(A.get(), p.get(), ddist.get()), -1);
  EXPECT_EQ(smat_reordering_metis_partinf2(A.get(), p.get(), ddist.get()), -1);
  EXPECT_EQ(p->p[0], 1);
  const std::string text = log();
  for (const char* line : {"MC64 reordering not available!", "MC13 reordering not available!",
                           "metis_partinf not available.", "metis_partinf2 not available."})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
