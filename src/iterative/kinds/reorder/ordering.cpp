// Fill-reducing and bandwidth orderings for the preconditioners.
#include "iterative/kinds/reorder/ordering.h"

#include <amd.h>
#include <metis.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "analysis/adjacency.h"
#include "analysis/metis_drivers.h"
#include "analysis/rcm.h"
#include "iterative/runtime/mork_runtime.h"
#include "nd/metis_interim.h"
#include "nd/nd_sequential.h"

// Computes permutations of a square sparse matrix from the graph of its symmetrised pattern
// without the diagonal. A working ordering checks its arguments, copies that graph into vectors
// through smat_build_adjacency, runs a dissection, partitioning, RCM or AMD on it, and checks the
// library's result before it reaches p. RCM and AMD share one path that shifts the graph to
// 1-based numbering, while the METIS calls read it 0-based. The first three orderings let a
// Failure reach their caller; the working extern "C" ones return the status of run_guarded. The
// assertion lets the 32-bit vectors be passed to METIS as idx_t arrays without a copy.
static_assert(sizeof(idx_t) == sizeof(std::int32_t), "METIS built with 32-bit indices");

namespace {

constexpr char kUnit[] = "src/MORK/corelib/smat_reorderings";

using vdx::mork::debug_line;
using vdx::mork::mork_threads;

// Fewest vertices of a graph the fill-reducing ordering dissects with the parallel form: below
// it the thread team costs more than it saves.
constexpr std::int32_t kParallelOrderVertices = 50000;

// The 0-based graph of A in vectors.
struct Graph {
  std::int32_t n = 0;
  // xadj has n + 1 entries and adjncy lists each edge from both ends. adjncy carries one extra
  // trailing entry, so the number of neighbours is xadj[n] (while 0-based), not adjncy.size().
  std::vector<std::int32_t> xadj, adjncy;
  // Largest neighbour count of a vertex; smat_reordering_metis compares it with n to decide on
  // pruning.
  int max_degree = 0;
};

void check_order_args(const smat* A, const perm* p) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(p != nullptr);
  // Every ordering writes A->m entries to p->p, so the caller must size p beforehand; nothing here
  // resizes it.
  VANDRIX_MORK_CHECK(p->n == A->m);
}

Graph graph_of(const smat* A) {
  Graph g;
  g.n = static_cast<std::int32_t>(A->m);
  std::int32_t* xadj = nullptr;
  std::int32_t* adjncy = nullptr;
  try {
    // Both pointers are null on entry, which makes smat_build_adjacency allocate them. It stores
    // each one as soon as it has it, so after a failure halfway the handler below still finds what
    // has to be released.
    g.max_degree = smat_build_adjacency(A, &xadj, &adjncy);
    g.xadj.assign(xadj, xadj + g.n + 1);
    g.adjncy.assign(adjncy, adjncy + g.xadj[g.n]);
  } catch (...) {
    _mork_free(xadj);
    _mork_free(adjncy);
    throw;
  }
  _mork_free(xadj);
  _mork_free(adjncy);
  g.adjncy.push_back(0);  // never empty: the ordering libraries take its address
  return g;
}

// The 1-based copy the analysis's orderings read.
void to_one_based(Graph& g) {
  for (auto& x : g.xadj) ++x;
  for (auto& x : g.adjncy) ++x;
}

// Prints the library's own status, then throws. The Failure carries only the memory or
// precondition status, so the original code survives in the printed message alone. Since it never
// returns, callers can use their results right after the test.
[[noreturn]] void refuse(const char* what, int status, bool memory) {
  _mork_print_error_msg("%s failed (status %d).", what, status);
  if (memory) throw vdx::mork::Failure(vdx::mork::FailureKind::memory, vdx::mork::kStatusMemory, what);
  throw vdx::mork::Failure(vdx::mork::FailureKind::precondition, vdx::mork::kStatusPrecondition, what);
}

// p[old] := new from a new-to-old list, after checking it is a bijection.
void invert_into(const std::vector<std::int32_t>& order, std::int32_t base, perm* p, const char* what) {
  const std::int32_t n = static_cast<std::int32_t>(p->n);
  std::vector<std::int32_t> pos(n, -1);
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t v = order[k] - base;
    // Range and duplicates are both tested here: pos[v] is still -1 unless v was seen before. n
    // distinct values in 0..n-1 are a bijection, so no second pass is needed, and p is written
    // only once all have passed. With base 1, the order {3, 1, 2} gives p = {1, 2, 0}.
    if (v < 0 || v >= n || pos[v] >= 0) refuse(what, -1, false);
    pos[v] = k;
  }
  std::copy(pos.begin(), pos.end(), p->p);
}

// An ordering of the analysis on the 1-based graph of A: run(g, order) fills order (1-based,
// new-to-old); p receives its inverse.
template <class Run>
void one_based_order(const smat* A, perm* p, const char* opening, const char* what, Run run) {
  check_order_args(A, p);
  debug_line(kUnit, "%s", opening);
  timeval t;
  start_timing(&t);
  Graph g = graph_of(A);
  // An empty matrix skips the library call, and p has no entries to fill. run has to throw on
  // failure, because its order is inverted as soon as it returns.
  if (g.n > 0) {
    to_one_based(g);
    std::vector<int> order(g.n);
    run(g, order.data());
    invert_into(order, 1, p, what);
  }
  _mork_print_stat_msg("%s took %f secs.", what, get_time_span(&t));
}

}  // namespace

// A null *xadj or *adjncy is allocated here and then belongs to the caller; a non-null one is
// filled in place and must already hold n + 1 entries or all neighbours. Returns the largest
// neighbour count. Arrays allocated before a failure stay in the caller's pointers.
int smat_build_adjacency(const smat* A, std::int32_t** xadj, std::int32_t** adjncy) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(xadj != nullptr && adjncy != nullptr);
  debug_line(kUnit, "Building adjacency structure ...");
  timeval t;
  start_timing(&t);
  const std::uint32_t n = A->m;
  std::uint32_t missing = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    bool found = false;
    // Counted on A itself and used only for the warning: the graph leaves the diagonal out, so a
    // missing entry does not change the result.
    for (std::int32_t k = A->ia[i]; k < A->ia[i + 1] && !found; ++k) found = A->ja[k] == static_cast<std::int32_t>(i);
    missing += !found;
  }
  smat* S = smat_copy_structure(A);
  int largest = 0;
  try {
    smat_symmetrize_structure(S);
    // A counting pass first, so that adjncy gets its exact size, with the same off-diagonal test
    // as the filling loop; the two must stay alike or the fill would overrun the array. If the
    // rows of S are {0, 1}, {0, 2}, {1}, total is 4, x becomes {0, 1, 3, 4}, adj {1, 0, 2, 1}, and
    // 2 is returned.
    std::int64_t total = 0;
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::int32_t k = S->ia[i]; k < S->ia[i + 1]; ++k) total += S->ja[k] != static_cast<std::int32_t>(i);
    if (!*xadj) *xadj = static_cast<std::int32_t*>(_mork_malloc(n + 1, sizeof(std::int32_t)));
    if (!*adjncy)
      *adjncy = static_cast<std::int32_t*>(_mork_malloc(static_cast<std::size_t>(total), sizeof(std::int32_t)));
    std::int32_t* x = *xadj;
    std::int32_t* adj = *adjncy;
    std::int32_t pos = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      x[j] = pos;
      for (std::int32_t k = S->ia[j]; k < S->ia[j + 1]; ++k)
        if (S->ja[k] != static_cast<std::int32_t>(j)) adj[pos++] = S->ja[k];
      largest = std::max(largest, pos - x[j]);
    }
    x[n] = pos;
  } catch (...) {
    smat_free(S);
    throw;
  }
  smat_free(S);
  if (missing) _mork_print_warn_msg("Matrix has %u missing diagonal elements.", missing);
  debug_line(kUnit, "Building adjacency structure took %f secs.", get_time_span(&t));
  return largest;
}

void smat_reordering_metis(const smat* A, perm* p) {
  VANDRIX_MORK_CHECK(p != nullptr);
  check_order_args(A, p);
  debug_line(kUnit, "METIS Nested Dissection reordering ...");
  timeval t;
  start_timing(&t);
  Graph g = graph_of(A);
  int words[8];
  // A local copy, because the next line may change word 6 and the shared table must keep its
  // values for other calls.
  std::copy(kReorderMetisWords, kReorderMetisWords + 8, words);
  // A vertex joined to more than a tenth of all others turns pruning on: with n = 1000, a degree
  // of 101 sets the word to 200, logged as 20.0*afg. This also rules out the parallel form below,
  // whatever the size of the graph.
  if (g.max_degree > 0.1 * g.n) words[6] = 200;
  debug_line(kUnit, "Calling METIS (libvandrix, %.1f*afg) ...", 0.1 * words[6]);
  // Without edges every order is equally good, so the identity is taken and the dissection is not
  // called.
  if (g.n <= 1 || g.xadj[g.n] == 0) {
    perm_ident(p);
  } else {
    // The library's own dissection, deterministic for a given graph (no random numbers). A
    // large graph without pruning is ordered by the parallel form on the call's threads, whose
    // result does not depend on the thread count (at every count, one thread included, so
    // that the preconditioner is the same whatever the count); pruning and small graphs take
    // the sequential form, one domain and no separator marks.
    std::vector<std::int32_t> order(g.n), position(g.n);
    int error = 0;
    if (g.n >= kParallelOrderVertices && words[6] == 0) {
      const int threads = std::min(mork_threads(), 128);
      // Two entries for each slot the parallel form may use. The pairs and position are discarded
      // here; p comes from order, which invert_into also validates.
      std::vector<std::int32_t> pairs(2 * static_cast<std::size_t>(vdx::nd::parallel_slots(threads)), -1);
      int nd = 0;
      const int team = omp_get_max_threads();
      omp_set_num_threads(threads);
      METIS41PARALLELVANDRIX_NodeND_vandrix(g.n, g.xadj.data(), g.adjncy.data(), 0, words, order.data(),
                                            position.data(), threads, pairs.data(), nd, error);
      // omp_set_num_threads also affects later parallel regions started from this thread, so the
      // earlier setting is put back once the dissection returns.
      omp_set_num_threads(team);
    } else {
      std::vector<std::int32_t> pair(2, -1);
      int request = 1, nd = 0, k = 1;
      METIS41VANDRIX_NodeND_vandrix(g.n, g.xadj.data(), g.adjncy.data(), 0, words, order.data(), position.data(),
                                    request, pair.data(), nd, error, k);
    }
    if (error != 0) refuse("METIS reordering", error, error == vdx::nd::nd_out_of_memory);
    invert_into(order, 0, p, "METIS reordering");
  }
  _mork_print_stat_msg("METIS reordering took %f secs.", get_time_span(&t));
}

void smat_reordering_rcm(const smat* A, perm* p) {
  one_based_order(A, p, "Reverse Cuthill-Mckee reordering ...", "RCM reordering", [](Graph& g, int* order) {
    // mask and xls are work arrays for the routine; only order is used afterwards.
    std::vector<int> mask(g.n), xls(g.n + 1);
    const int rc = genrcmvandrix_(g.n, g.xadj.data(), g.adjncy.data(), order, mask.data(), xls.data());
    if (rc != vdx::analysis::graph_ok) refuse("RCM reordering", rc, rc == vdx::analysis::graph_out_of_memory);
  });
}

void smat_reordering_amd(const smat* A, perm* p) {
  one_based_order(A, p, "AMD reordering ...", "AMD reordering", [](Graph& g, int* order) {
    std::vector<int> inverse(g.n);
    const int rc = vdx::analysis::amd_ordering(g.n, g.xadj.data(), g.adjncy.data(), order, inverse.data(), nullptr);
    // AMD_OK_BUT_JUMBLED still comes with a valid ordering; it only says that the input columns
    // were unsorted or held duplicates. The inverse AMD returns is dropped, as invert_into builds
    // and checks its own.
    if (rc != AMD_OK && rc != AMD_OK_BUT_JUMBLED) refuse("AMD reordering", rc, rc == AMD_OUT_OF_MEMORY);
  });
}

extern "C" {

// ddist->n is both input and output: on entry the capacity, two entries per requested domain, on
// success twice the number of pairs written. A caller reusing the record must restore n first, or
// the next call requests only as many domains as the last one delivered.
int smat_reordering_metis_ddist(const smat* A, perm* p, perm* ddist) {
  return vdx::mork::run_guarded([&] {
    check_order_args(A, p);
    VANDRIX_MORK_CHECK(ddist != nullptr);
    VANDRIX_MORK_CHECK((ddist->n & 1) == 0);
    VANDRIX_MORK_CHECK(ddist->n >= 2 && ddist->p != nullptr);
    const int request = static_cast<int>(ddist->n / 2);
    // The request must be a count that parallel_slots leaves unchanged, since pairs and the
    // caller's buffer are sized by the request itself and not by a rounded value.
    VANDRIX_MORK_CHECK(request <= 128 && vdx::nd::parallel_slots(request) == request);
    debug_line(kUnit, "METIS Nested Dissection reordering ...");
    timeval t;
    start_timing(&t);
    Graph g = graph_of(A);
    debug_line(kUnit, "Calling METIS (ddist) ...");
    std::vector<std::int32_t> order(std::max(g.n, 1)), position(std::max(g.n, 1)), pairs(2 * request, -1);
    int nd = 0;
    if (g.n <= 1 || g.xadj[g.n] == 0) {
      // With no edges the identity forms a single pair holding the first and last position, 0 and
      // n - 1; for n = 0 that is 0 and -1, an empty range.
      for (std::int32_t v = 0; v < g.n; ++v) position[v] = v;
      pairs[0] = 0;
      pairs[1] = g.n - 1;
      nd = 1;
    } else {
      int error = 0;
      METIS41PARALLELVANDRIX_NodeND_vandrix(g.n, g.xadj.data(), g.adjncy.data(), 0, kReorderMetisWords, order.data(),
                                            position.data(), request, pairs.data(), nd, error);
      if (error != 0) refuse("METIS (ddist) reordering", error, error == 1);
      // Bounds the copy of 2 * nd entries into ddist->p, which holds 2 * request.
      VANDRIX_MORK_CHECK(nd >= 1 && nd <= request);
    }
    perm tmp{p->n, position.data()};
    // position already maps old to new, so it is copied to p without inversion, but only after
    // this check; tmp merely borrows the vector's storage.
    VANDRIX_MORK_CHECK(perm_is_consistent(&tmp));
    std::copy(position.begin(), position.begin() + g.n, p->p);
    std::copy(pairs.begin(), pairs.begin() + 2 * nd, ddist->p);
    ddist->n = static_cast<std::uint32_t>(2 * nd);
    _mork_print_stat_msg("METIS (ddist) reordering took %f secs.", get_time_span(&t));
  });
}

int smat_reordering_metis_PartGraphKway(const smat* A, perm* p, std::int32_t nparts, std::int32_t* part_ptr) {
  return vdx::mork::run_guarded([&] {
    check_order_args(A, p);
    VANDRIX_MORK_CHECK(nparts >= 1);
    VANDRIX_MORK_CHECK(part_ptr != nullptr);
    debug_line(kUnit, "METIS PartGraphKway reordering ...");
    timeval t;
    start_timing(&t);
    Graph g = graph_of(A);
    debug_line(kUnit, "Calling METIS PartGraphKway (libvandrix, %.1f*afg) ...", 0.0);
    std::vector<idx_t> part(std::max(g.n, 1), 0);
    idx_t edgecut = 0;
    // With one part METIS is skipped and part stays all zero, which yields the identity and an
    // edge cut of 0.
    if (nparts > 1 && g.n > 0) {
      idx_t nv = g.n, ncon = 1, np = nparts;
      idx_t options[METIS_NOPTIONS];
      METIS_SetDefaultOptions(options);
      options[METIS_OPTION_NUMBERING] = 0;
      const int rc = METIS_PartGraphKway(&nv, &ncon, g.xadj.data(), g.adjncy.data(), nullptr, nullptr, nullptr, &np,
                                         nullptr, nullptr, options, &edgecut, part.data());
      if (rc != METIS_OK) refuse("METIS PartGraphKway reordering", rc, rc == METIS_ERROR_MEMORY);
      for (std::int32_t v = 0; v < g.n; ++v)
        if (part[v] < 0 || part[v] >= nparts) refuse("METIS PartGraphKway reordering", -1, false);
    }
    _mork_print_stat_msg("METIS PartGraphKway edge cut %d edgecut", static_cast<int>(edgecut));
    // Parts one after the other, vertices in increasing order within a part.
    perm parts{static_cast<std::uint32_t>(g.n), part.data()};
    std::int32_t* start = nullptr;
    // Replaces the part numbers in place by new positions and allocates the starts. For parts {1,
    // 0, 1, 0} and nparts = 2, part becomes {2, 0, 3, 1} and start {0, 2, 4}; part_ptr therefore
    // needs nparts + 1 entries.
    build_permutation(nparts, &parts, &start);
    std::copy(part.begin(), part.begin() + g.n, p->p);
    std::copy(start, start + nparts + 1, part_ptr);
    _mork_free(start);
    _mork_print_stat_msg("METIS PartGraphKway reordering took %f secs.", get_time_span(&t));
  });
}

// Like the three functions below, it only reports an error and returns -1, leaving its arguments
// untouched, so p must not be used after the call without checking the status.
int smat_unsym_reordering_mc64(const smat*, perm*, vec*, vec*) {
  _mork_print_error_msg("MC64 reordering not available!");
  return -1;
}

int smat_reordering_mc13(const smat*, perm*) {
  _mork_print_error_msg("MC13 reordering not available!");
  return -1;
}

int smat_reordering_metis_partinf(const smat*, perm*, perm*) {
  _mork_print_error_msg("metis_partinf not available.");
  return -1;
}

int smat_reordering_metis_partinf2(const smat*, perm*, perm*) {
  _mork_print_error_msg("metis_partinf2 not available.");
  return -1;
}

}  // extern "C"
